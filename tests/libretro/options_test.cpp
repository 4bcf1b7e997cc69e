// The core options: what each frontend is given (version 2, version 1 or the
// old variables, with the 35 translation tables), the per-game options shown
// and hidden, and read_options' table of values.

#include "libretro/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/log.h"
#include "libretro/core.h"
#include "linked_core.h"

namespace vesk {
namespace {

using testfe::OptionCopy;
using testfe::TestFrontend;

// Copies the US table into owned OptionCopy records, walking definitions until the entry with a
// null key that ends the array. A null desc or info becomes nullopt rather than an empty string,
// so a missing text and an empty one stay distinct. The registration tests compare what the
// frontend recorded against this list, so field order and content must match what the test
// frontend copies.
std::vector<OptionCopy> us_copies() {
  std::vector<OptionCopy> list;
  for (const retro_core_option_v2_definition* d = us_options().definitions; d->key; ++d) {
    OptionCopy c{d->key,
                 d->desc ? std::optional<std::string>(d->desc) : std::nullopt,
                 d->info ? std::optional<std::string>(d->info) : std::nullopt,
                 {},
                 std::string(d->default_value)};
    // Each value list also ends at an entry whose value is null; a null label is kept as nullopt,
    // which the table test checks on vesk_threaded.
    for (size_t i = 0; d->values[i].value; ++i)
      c.values.push_back({d->values[i].value, d->values[i].label
                                                  ? std::optional<std::string>(d->values[i].label)
                                                  : std::nullopt});
    list.push_back(c);
  }
  return list;
}

// Linear search by key. A missing key records a non-fatal failure naming the key and returns a
// reference to a default-built static record, so the caller's later checks fail on empty fields
// instead of crashing.
const OptionCopy& find(const std::vector<OptionCopy>& list, const std::string& key) {
  for (const OptionCopy& c : list)
    if (c.key == key) return c;
  static OptionCopy none;
  ADD_FAILURE() << key;
  return none;
}

// Links the test frontend to the core's API built into this binary, then attaches it; the
// registration tests read fe.registrations right after this, so registration happens during
// attach.
void attach(TestFrontend& fe) {
  fe.use(test::linked_core_api());
  fe.attach();
}

TEST(OptionsTable, HoldsTheTwentyThreeKeysInOrderWithTheirDefaultsAndLevelLabels) {
  const std::vector<OptionCopy> us = us_copies();
  const char* const keys[] = {"vesk_renderer",
                              "vesk_scale",
                              "vesk_upscale_mode",
                              "vesk_threaded",
                              "vesk_rumble",
                              "vesk_pharrier_sound_mode",
                              "vesk_pharrier_option_level",
                              "vesk_swracer_sound_mode",
                              "vesk_swracer_option_level",
                              "vesk_sgnascar_sound_mode",
                              "vesk_sgnascar_option_level",
                              "vesk_atvtrack_sound_mode",
                              "vesk_atvtrack_option_level",
                              "vesk_atvtrack_woofer_cutoff",
                              "vesk_gfootbal_sound_mode",
                              "vesk_gfootbal_option_level",
                              "vesk_gfootbal_woofer_cutoff",
                              "vesk_smashdrv_sound_mode",
                              "vesk_smashdrv_option_level",
                              "vesk_smashdrv_woofer_cutoff",
                              "vesk_smashdrv_start_volume",
                              "vesk_anisotropy",
                              "vesk_audio_thread"};
  // The count is asserted first so the indexed loop below never reads past the end of us.
  ASSERT_EQ(us.size(), 23u);
  for (size_t k = 0; k < 23; ++k) EXPECT_EQ(us[k].key, keys[k]);
  // No categories: the categorised texts are null, the category list empty.
  for (const retro_core_option_v2_definition* d = us_options().definitions; d->key; ++d) {
    EXPECT_EQ(d->desc_categorized, nullptr);
    EXPECT_EQ(d->info_categorized, nullptr);
    EXPECT_EQ(d->category_key, nullptr);
  }
  // The category list ends at a null key too, so an empty list is one whose first entry has a null
  // key.
  EXPECT_EQ(us_options().categories[0].key, nullptr);

  // The NASCAR level runs from -24 to 0 in 1 dB steps, giving 25 entries, with -12 as the default.
  const OptionCopy& nascar = find(us, "vesk_sgnascar_option_level");
  ASSERT_EQ(nascar.values.size(), 25u);
  EXPECT_EQ(nascar.values.front(), std::make_pair(std::string("-24"), std::optional<std::string>("-24 dB")));
  EXPECT_EQ(nascar.values.back(), std::make_pair(std::string("0"), std::optional<std::string>("0 dB")));
  EXPECT_EQ(nascar.default_value, "-12");
  // This list spans -12 to +12 instead, so index 13 is 13 steps above -12, that is +1 dB; positive
  // labels carry a plus sign.
  const OptionCopy& harrier = find(us, "vesk_pharrier_option_level");
  ASSERT_EQ(harrier.values.size(), 25u);
  EXPECT_EQ(harrier.values[13].second, "+1 dB");
  EXPECT_EQ(harrier.values[24].second, "+12 dB");
  EXPECT_EQ(harrier.values[0].second, "-12 dB");
  const OptionCopy& threaded = find(us, "vesk_threaded");
  EXPECT_EQ(threaded.values[0].second, std::nullopt);  // the frontend shows the value
  // rfind from position 0 is a prefix test; value_or turns a null info into a failed match instead
  // of an exception.
  EXPECT_EQ(find(us, "vesk_swracer_sound_mode").info.value_or("").rfind("Star Wars Racer Arcade has", 0), 0u);
  EXPECT_EQ(find(us, "vesk_smashdrv_option_level").info,
            "The woofer of Smashing Drive against the speakers, with Sound Mode Both, 4.0 or Woofer Only.");
}

TEST(OptionsRegistration, VersionTwoGetsTheUsTablesAndTheLanguagesOwn) {
  // Languages 1 through 35 each have a translation table; 0 and 36 lie outside that range and get
  // the US table alone.
  for (unsigned language : {0u, 1u, 30u, 35u, 36u}) {
    testfe::Config config;
    config.language = language;
    TestFrontend fe(config);
    attach(fe);
    ASSERT_EQ(fe.registrations.size(), 1u);
    const auto& r = fe.registrations[0];
    EXPECT_EQ(r.command, unsigned(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL));
    EXPECT_EQ(r.us, us_copies());
    EXPECT_EQ(r.local.has_value(), language >= 1 && language <= 35) << language;
  }
}

TEST(OptionsRegistration, TranslationsRepeatKeysValuesAndDefaultsWithOnlyTheListedLabels) {
  const std::vector<OptionCopy> us = us_copies();
  // Each translation mirrors the US table entry by entry: the same keys, values and defaults in
  // the same order, null desc and info, and labels only on some values.
  for (unsigned language = 1; language <= 35; ++language) {
    const retro_core_options_v2* table = local_options(language);
    ASSERT_NE(table, nullptr) << language;
    EXPECT_EQ(table->categories[0].key, nullptr);
    size_t k = 0;
    for (const retro_core_option_v2_definition* d = table->definitions; d->key; ++d, ++k) {
      ASSERT_LT(k, us.size());
      EXPECT_EQ(us[k].key, d->key);
      EXPECT_EQ(d->desc, nullptr);
      EXPECT_EQ(d->info, nullptr);
      EXPECT_EQ(us[k].default_value, d->default_value);
      size_t labels = 0;
      for (size_t i = 0; d->values[i].value; ++i) {
        EXPECT_EQ(us[k].values[i].first, d->values[i].value);
        // A label a translation does give must equal the US label for the same value index.
        if (d->values[i].label) {
          ++labels;
          EXPECT_EQ(us[k].values[i].second, d->values[i].label);
        }
      }
      const std::string key = d->key;
      // Expected label counts: one on each woofer cut-off list, five on the start volume list, one
      // on anisotropy and none elsewhere, so a label on any other key fails here.
      const size_t expected = key.ends_with("_woofer_cutoff")       ? 1
                              : key == "vesk_smashdrv_start_volume" ? 5
                              : key == "vesk_anisotropy"            ? 1
                                                                    : 0;
      EXPECT_EQ(labels, expected) << key;
    }
    // k counts the definitions walked, so this confirms each translation holds all 23 entries and
    // no more.
    EXPECT_EQ(k, 23u);
  }
  // Outside 1 to 35 the lookup returns null, which matches languages 0 and 36 registering without
  // a local table.
  EXPECT_EQ(local_options(0), nullptr);
  EXPECT_EQ(local_options(36), nullptr);
}

// A version 1 frontend gets the v1 international command. The local list still holds 23 copies:
// for language 30 the first anisotropy value has a translated label while scale keeps a null
// description.
TEST(OptionsRegistration, VersionOneGetsCopiesWithoutCategories) {
  testfe::Config config;
  config.options_version = 1;
  config.language = 30;
  TestFrontend fe(config);
  attach(fe);
  ASSERT_EQ(fe.registrations.size(), 1u);
  const auto& r = fe.registrations[0];
  EXPECT_EQ(r.command, unsigned(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL));
  EXPECT_EQ(r.us, us_copies());
  ASSERT_TRUE(r.local.has_value());
  ASSERT_EQ(r.local->size(), 23u);
  EXPECT_EQ(find(*r.local, "vesk_anisotropy").values[0].second, "Off");
  EXPECT_EQ(find(*r.local, "vesk_scale").desc, std::nullopt);

  // The config is reused with language 0, so the same version 1 frontend registers without a local
  // table.
  config.language = 0;
  TestFrontend plain(config);
  attach(plain);
  EXPECT_FALSE(plain.registrations.at(0).local.has_value());
}

TEST(OptionsRegistration, TheOldVariablesPutTheDefaultFirst) {
  // An explicit version 0 and an empty optional, standing for a failed version query, both take
  // the old variable strings.
  for (std::optional<unsigned> version : {std::optional<unsigned>(0), std::optional<unsigned>()}) {
    testfe::Config config;
    config.options_version = version;  // a failed call counts as version 0
    TestFrontend fe(config);
    attach(fe);
    ASSERT_EQ(fe.registrations.size(), 1u);
    const auto& vars = fe.registrations[0].variables;
    // Each variable reads "Description; default|others", with the remaining values in table order.
    // For example, the NASCAR level becomes -12 first, then -24 to -13 and -11 to 0, which the
    // loop below builds.
    ASSERT_EQ(vars.size(), 23u);
    EXPECT_EQ(vars[1],
              std::make_pair(std::string("vesk_scale"), std::string("Internal Resolution; 1|2|3|4|5|6")));
    std::string nascar = "Optional Board Level; -12";
    for (int level = -24; level <= 0; ++level)
      if (level != -12) nascar += "|" + std::to_string(level);
    EXPECT_EQ(vars[10], std::make_pair(std::string("vesk_sgnascar_option_level"), nascar));
    EXPECT_EQ(vars[22].second, "Audio Thread (Restart); disabled|enabled");
    // 120 is the cut-off default, so it leads and the others follow.
    EXPECT_EQ(vars[13].second, "Woofer Cutoff; 120|80|160|200|off");
  }
}

// Set names choose a group by prefix: "sgnascaro" and "smashdrvb" fall into their base groups.
// Shorter names such as "swrace" and "atvtrac", unknown names and the empty string have none.
TEST(OptionGroups, NamePrefixesChooseTheGroupAndItsOptionsAreShownInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"pharrier", "pharrier"},  {"sgnascaro", "sgnascar"},
      {"smashdrvb", "smashdrv"}, {"swracer", "swracer"},
      {"gfootbal", "gfootbal"},  {"airtrix", nullptr},
      {"swrace", nullptr},       {"atvtrac", nullptr},
      {"braveff", nullptr},      {"", nullptr},
  };
  for (auto [set, group] : cases) {
    const auto found = option_group(set);
    EXPECT_EQ(found.has_value(), group != nullptr) << set;
    if (group && found) EXPECT_EQ(*found, group);
  }

  TestFrontend fe;
  attach(fe);
  // The display list is cleared after attach, so only the calls made by show_game_options are
  // counted.
  fe.option_display.clear();
  // smashdrv sets visibility on all 16 per-game keys in table order, and only the last four, its
  // own group's, are shown; hence the check k >= 12.
  show_game_options("smashdrv");
  ASSERT_EQ(fe.option_display.size(), 16u);
  const char* const order[] = {
      "vesk_pharrier_sound_mode",  "vesk_pharrier_option_level", "vesk_swracer_sound_mode",
      "vesk_swracer_option_level", "vesk_sgnascar_sound_mode",   "vesk_sgnascar_option_level",
      "vesk_atvtrack_sound_mode",  "vesk_atvtrack_option_level", "vesk_atvtrack_woofer_cutoff",
      "vesk_gfootbal_sound_mode",  "vesk_gfootbal_option_level", "vesk_gfootbal_woofer_cutoff",
      "vesk_smashdrv_sound_mode",  "vesk_smashdrv_option_level", "vesk_smashdrv_woofer_cutoff",
      "vesk_smashdrv_start_volume"};
  for (size_t k = 0; k < 16; ++k) {
    EXPECT_EQ(fe.option_display[k].first, order[k]);
    EXPECT_EQ(fe.option_display[k].second, k >= 12) << order[k];
  }
}

// One row: the text given to both vesk_scale and vesk_anisotropy, then the scale and anisotropy
// expected after reading it.
struct ReadCase {
  const char* value;
  uint32_t scale, anisotropy;
};

TEST(ReadOptions, ScaleAndAnisotropyTakeOnlyTheirListedValues) {
  // A listed value is taken; anything else is the default (1 for both).
  // atoi read "-1" as the largest scale and "2x" as 2 before.
  const ReadCase scales[] = {{"1", 1, 1},  {"3", 3, 1},  {"6", 6, 1},     {"7", 1, 1},      {"16", 1, 16},
                             {"8", 1, 8},  {"17", 1, 1}, {"0", 1, 1},     {"x", 1, 1},      {"-1", 1, 1},
                             {"2x", 1, 1}, {"99999", 1, 1}, {"", 1, 1},   {"2", 2, 2},      {" 2", 1, 1}};
  // The same text goes to both options, so each row is checked against both lists. In these rows
  // scale takes 1, 2, 3 and 6, anisotropy takes 1, 2, 8 and 16, and texts with spaces, signs or
  // suffixes fall back to 1.
  for (const ReadCase& c : scales) {
    testfe::Config config;
    config.variables["vesk_scale"] = c.value;
    config.variables["vesk_anisotropy"] = c.value;
    TestFrontend fe(config);
    attach(fe);
    CoreSettings s;
    // Both fields start at 4, a value no row expects, which shows a rejected text sets the default
    // instead of leaving the old value.
    s.scale = 4;
    s.anisotropy = 4;
    read_options(s, "");
    EXPECT_EQ(s.scale, c.scale) << c.value;
    EXPECT_EQ(s.anisotropy, c.anisotropy) << c.value;
  }
  // Unset options leave the settings as they were.
  TestFrontend fe;
  attach(fe);
  CoreSettings s;
  s.scale = 4;
  s.anisotropy = 8;
  s.upscale_mode = 0;
  read_options(s, "");
  EXPECT_EQ(s.scale, 4u);
  EXPECT_EQ(s.anisotropy, 8u);
  EXPECT_EQ(s.upscale_mode, 0u);
}

TEST(ReadOptions, TheGroupOfTheSetNameChoosesWhichSoundOptionsAreRead) {
  testfe::Config config;
  config.variables = {{"vesk_sgnascar_sound_mode", "quad"},   {"vesk_sgnascar_option_level", "-7"},
                      {"vesk_smashdrv_sound_mode", "option"}, {"vesk_smashdrv_option_level", "3"},
                      {"vesk_smashdrv_woofer_cutoff", "off"}, {"vesk_smashdrv_start_volume", "25"},
                      {"vesk_upscale_mode", "native"},        {"vesk_rumble", "large"}};
  TestFrontend fe(config);
  attach(fe);
  CoreSettings nascar;
  // The sgnascar group reads only its own sound keys, so the smashdrv entries in the same config
  // are ignored. The shared keys give an upscale mode of 2 for "native", and rumble on without the
  // weak motor for "large".
  read_options(nascar, "sgnascaro");
  EXPECT_EQ(nascar.sound_mode, "quad");
  EXPECT_EQ(nascar.option_level, -7.0);
  EXPECT_EQ(nascar.upscale_mode, 2u);
  EXPECT_TRUE(nascar.rumble);
  EXPECT_FALSE(nascar.weak_motor);
  EXPECT_EQ(nascar.last_strength[0], 0xFFFF);
  EXPECT_EQ(nascar.last_strength[1], 0xFFFF);
  EXPECT_EQ(nascar.woofer.cutoff, 0.0);  // no woofer in that group

  CoreSettings smash;
  // The smashdrv group reads its four keys. A start volume of "25" is stored as 1, and cut-off
  // "off" leaves a zero cut-off with b0 at 1.
  read_options(smash, "smashdrvb");
  EXPECT_EQ(smash.sound_mode, "option");
  EXPECT_EQ(smash.option_level, 3.0);
  EXPECT_EQ(smash.start_volume, 1u);
  EXPECT_EQ(smash.woofer.cutoff, 0.0);
  EXPECT_EQ(smash.woofer.b0, 1.0);

  // A game without a group: main, 0 dB, whatever the options say.
  CoreSettings air;
  air.sound_mode = "mix";
  air.option_level = 4;
  // Values already set on air are overwritten, not kept, when the set has no group.
  read_options(air, "airtrix");
  EXPECT_EQ(air.sound_mode, "main");
  EXPECT_EQ(air.option_level, 0.0);

  // An unknown start volume text gives the default, 75.
  fe.config.variables["vesk_smashdrv_start_volume"] = "30";
  // The stored start volume is an index, not a percentage: "25" gave 1, and the default 75 gives
  // 3.
  read_options(smash, "smashdrv");
  EXPECT_EQ(smash.start_volume, 3u);
  fe.config.variables["vesk_upscale_mode"] = "anything";
  fe.config.variables["vesk_rumble"] = "disabled";
  read_options(smash, "smashdrv");
  // An unknown upscale text gives 1, and "disabled" rumble turns rumble off while setting
  // weak_motor.
  EXPECT_EQ(smash.upscale_mode, 1u);
  EXPECT_FALSE(smash.rumble);
  EXPECT_TRUE(smash.weak_motor);
}

// Values no list holds (a level past the range, not a number, a cut-off of
// "nan") are the option's default, told once in the log; they never reach
// the sound's arithmetic.
TEST(ReadOptions, UnlistedSoundValuesAreTheDefaultToldOnce) {
  // One row per bad value: the key, its text, the group to read it with, and the level, cut-off
  // and mode expected afterwards, which are the defaults (-12 dB for the NASCAR level, 0 dB and
  // 120 Hz otherwise).
  struct SoundCase {
    const char* key;
    const char* value;
    const char* group;
    double level, cutoff;
    const char* mode;
  };
  const SoundCase cases[] = {
      {"vesk_smashdrv_option_level", "400", "smashdrv", 0, 120, "main"},
      {"vesk_smashdrv_option_level", "nan", "smashdrv", 0, 120, "main"},
      {"vesk_smashdrv_option_level", "13", "smashdrv", 0, 120, "main"},
      {"vesk_smashdrv_option_level", "1e308", "smashdrv", 0, 120, "main"},
      {"vesk_sgnascar_option_level", "1", "sgnascar", -12, 0, "main"},
      {"vesk_sgnascar_option_level", "-25", "sgnascar", -12, 0, "main"},
      {"vesk_atvtrack_woofer_cutoff", "nan", "atvtrack", 0, 120, "main"},
      {"vesk_atvtrack_woofer_cutoff", "-5", "atvtrack", 0, 120, "main"},
      {"vesk_atvtrack_woofer_cutoff", "inf", "atvtrack", 0, 120, "main"},
      {"vesk_atvtrack_sound_mode", "surround", "atvtrack", 0, 120, "mix"},
  };
  for (const SoundCase& c : cases) {
    testfe::Config config;
    config.variables[c.key] = c.value;
    TestFrontend fe(config);
    attach(fe);
    CoreSettings s;
    set_log_sink(nullptr);  // the lines on standard error, whatever frontend ran before
    testing::internal::CaptureStderr();
    // Reading twice with the same bad value checks that the warning is logged once, not on every
    // read.
    read_options(s, c.group);
    read_options(s, c.group);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.option_level, c.level) << c.key << " " << c.value;
    EXPECT_EQ(s.sound_mode, c.mode) << c.key << " " << c.value;
    if (std::string_view(c.group) == "atvtrack") EXPECT_EQ(s.woofer.cutoff, c.cutoff) << c.value;
    std::string line = "option " + std::string(c.key) + ": '" + c.value + "' is not one of its values";
    // A second search starting one past the first match finds any repeated line.
    const size_t at = told.find(line);
    EXPECT_NE(at, std::string::npos) << told;
    EXPECT_EQ(told.find(line, at + 1), std::string::npos) << "told twice: " << told;
    // "nan" and "1e308" must not leak into the level as a non-finite or huge value.
    EXPECT_TRUE(std::isfinite(s.option_level));
  }
}

// The filter keeps its running state while its cut-off stays the same, and is reset when the
// cut-off changes.
TEST(ReadOptions, TheWooferFilterStartsAgainOnlyWhenItsCutoffChanges) {
  TestFrontend fe;
  attach(fe);  // the cut-off option unset: 120 Hz
  CoreSettings s;
  read_options(s, "atvtrack");
  EXPECT_EQ(s.woofer.cutoff, 120.0);
  EXPECT_NEAR(s.woofer.b0, 0.00013461001265551405, 1e-15);
  // b1 is exactly twice b0, as in a second-order low-pass. The tolerances are absolute: tighter
  // for the tiny feed-forward terms, looser for the feedback terms near 2 and 1.
  EXPECT_NEAR(s.woofer.b1, 0.0002692200253110281, 1e-15);
  EXPECT_NEAR(s.woofer.a1, -1.9669160329571955, 1e-13);
  EXPECT_NEAR(s.woofer.a2, 0.9674544730078176, 1e-13);
  // A nonzero y1 stands for a filter that is mid-signal; rereading the same cut-off must leave it.
  s.woofer.y1 = 123;  // the filter is running
  read_options(s, "atvtrack");
  EXPECT_EQ(s.woofer.y1, 123.0);
  fe.config.variables["vesk_atvtrack_woofer_cutoff"] = "80";
  read_options(s, "atvtrack");
  EXPECT_EQ(s.woofer.cutoff, 80.0);
  // The new 80 Hz cut-off redesigns the filter and clears its history.
  EXPECT_EQ(s.woofer.y1, 0.0);
  // Half the rate or above passes through.
  s.woofer.design(20000);
  EXPECT_EQ(s.woofer.b0, 1.0);
  EXPECT_EQ(s.woofer.a1, 0.0);
}

}  // namespace
}  // namespace vesk

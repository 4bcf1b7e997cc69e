/*
 * Builds the core's option tables, registers them with the frontend in whichever core-options
 * version it takes, and reads the chosen values back into CoreSettings. option_specs holds the
 * English texts; OptionTables turns them into one English table and one table for each language
 * slot 1 to 35, and tables() builds them once on first use. register_options hands over the
 * version-2 tables, version-1 copies of them, or plain "Description; default|values" variables.
 * read_options checks each value against the English table through listed_value, falls back to the
 * default, and fills the settings; game options are keyed by the group found at the start of the
 * set name.
 */
#include "libretro/options.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "common/log.h"
#include "libretro/frontend.h"
#include "libretro/libretro_extra.h"

namespace vesk {

namespace {

struct ValueSpec {
  const char* value;
  const char* label;  // null: the frontend shows the value
};

// One option as written here. Its values are copied into the frontend's fixed values array without
// a bound check, so a list must stay below RETRO_NUM_CORE_OPTION_VALUES_MAX; that leaves a null
// slot for value_count to stop at. The longest lists here hold 25 values.
struct OptionSpec {
  const char* key;
  const char* desc;
  const char* info;
  std::vector<ValueSpec> values;
  const char* default_value;
};

// The prefixes option_group matches a set name against, and the middle part of each game option
// key, as in "vesk_atvtrack_sound_mode".
const char* const kGroups[] = {"pharrier", "swracer", "sgnascar", "atvtrack", "gfootbal", "smashdrv"};

// These three groups get a _woofer_cutoff key and the woofer texts; the other groups get an
// optional board instead.
bool has_woofer(std::string_view group) {
  return group == "atvtrack" || group == "gfootbal" || group == "smashdrv";
}

// Every text the tables point at lives here for the life of the process.
std::deque<std::string>& text_store() {
  // A deque never moves its elements when one is added at the end, so every c_str() handed out
  // earlier stays valid.
  static std::deque<std::string> store;
  return store;
}
// Each call stores a new copy, even of a text already kept. The five calls to level_values(-12,
// 12) store their numbers five times over.
const char* keep(std::string text) { return text_store().emplace_back(std::move(text)).c_str(); }

// Every whole number from `low` to `high`, labelled in dB with a sign before
// positive numbers.
std::vector<ValueSpec> level_values(int low, int high) {
  std::vector<ValueSpec> values;
  // level_values(-12, 12) gives 25 entries: "-12" labelled "-12 dB", "0" labelled "0 dB", "5"
  // labelled "+5 dB".
  for (int level = low; level <= high; ++level) {
    const std::string number = std::to_string(level);
    values.push_back({keep(number), keep((level > 0 ? "+" : "") + number + " dB")});
  }
  return values;
}

// The result is a temporary std::string; option_specs passes it through keep, because the table
// holds only char pointers.
std::string sound_mode_info(const char* game) {
  return std::string(game) +
         " has an optional sound board: Main, the main board alone; Both, the two mixed, the optional one at "
         "Optional Board Level; 4.0, as the desktop's Quad: four channels, the main board in the front "
         "speakers, "
         "the optional one in the rear at Optional Board Level (RetroArch folds them for stereo; a RetroArch "
         "without multi-channel sound gets Both); Optional Only, the optional board alone.";
}

std::string woofer_mode_info(const char* game) {
  return std::string(game) +
         " has a woofer, fed by the board's second pair of channels: Main, the speakers alone; Both, the "
         "woofer's lows mixed in at Woofer Level, as the desktop plays it; 4.0, four channels, the speakers "
         "in "
         "front and the woofer's channel in the rear (RetroArch folds them for stereo; a RetroArch without "
         "multi-channel sound gets Both); Woofer Only, the woofer alone: its channel's lows below Woofer "
         "Cutoff.";
}

std::string woofer_level_info(const char* game) {
  return "The woofer of " + std::string(game) +
         " against the speakers, with Sound Mode Both, 4.0 or Woofer Only.";
}

// Shared by all three woofer cutoff options.
const char* const kCutoffInfo =
    "The lows of the woofer's channel played with Sound Mode Both and Woofer Only: below that many Hz, or "
    "all of it "
    "(Off).";

// Each default is one of its option's listed values, so listed_value's fallback always gives a
// listed value. The frontend is given the options in this order, since the tables keep it.
std::vector<OptionSpec> option_specs() {
  const std::vector<ValueSpec> sound_modes = {
      {"main", "Main"}, {"mix", "Both"}, {"quad", "4.0"}, {"option", "Optional Only"}};
  const std::vector<ValueSpec> woofer_modes = {
      {"main", "Main"}, {"mix", "Both"}, {"quad", "4.0"}, {"option", "Woofer Only"}};
  const std::vector<ValueSpec> cutoffs = {
      {"80", "80 Hz"}, {"120", "120 Hz"}, {"160", "160 Hz"}, {"200", "200 Hz"}, {"off", "Off"}};
  // Kept for the same reason as the info builders. NASCAR Arcade writes its own text instead,
  // since its range is -24 to 0.
  auto optional_level = [](const char* game) {
    return keep("The optional sound board of " + std::string(game) +
                " against the main one, with Sound Mode Both.");
  };
  return {
      {"vesk_renderer",
       "Renderer (Restart)",
       "OpenGL or Vulkan. Automatic takes the one of RetroArch's video driver (glcore or vulkan).",
       {{"auto", "Automatic"}, {"opengl", "OpenGL"}, {"vulkan", "Vulkan"}},
       "auto"},
      {"vesk_scale",
       "Internal Resolution",
       "The 3D drawn that many times finer than the board's 640x480 screen; the 2D layers stay as they are.",
       {{"1", "1x (640x480)"},
        {"2", "2x (1280x960)"},
        {"3", "3x (1920x1440)"},
        {"4", "4x (2560x1920)"},
        {"5", "5x (3200x2400)"},
        {"6", "6x (3840x2880)"}},
       "1"},
      {"vesk_upscale_mode",
       "HUD at Higher Resolutions",
       "How the meshes flat to the screen (the HUD, its text) are drawn above 1x: Snap, their corners on the "
       "board's pixels (default); Native, over the pixels they cover there; Raw, as fine as the rest.",
       {{"snap", "Snap"}, {"native", "Native"}, {"raw", "Raw"}},
       "snap"},
      {"vesk_threaded",
       "Threaded Board (Restart)",
       "The board runs the next frame on a thread of its own while the frame before is drawn, as the desktop "
       "Vesk "
       "does: faster on most machines, one frame more of latency. Off: each frame is run and drawn in turn.",
       {{"enabled", nullptr}, {"disabled", nullptr}},
       "enabled"},
      {"vesk_rumble",
       "Rumble",
       "The pads shake as the cabinet does: its rumble outputs, the vibration device the optional sound "
       "board "
       "drives (Star Wars Racer Arcade) and the shocks of the steering wheel (NASCAR Arcade), as the desktop "
       "Vesk "
       "shakes a gamepad. Large Motor Only leaves the small motor still, for a pad where the shocks of the "
       "wheel "
       "are too much on it.",
       {{"enabled", nullptr}, {"large", "Large Motor Only"}, {"disabled", nullptr}},
       "enabled"},
      {"vesk_pharrier_sound_mode", "Sound Mode", keep(sound_mode_info("Planet Harriers")), sound_modes,
       "mix"},
      {"vesk_pharrier_option_level", "Optional Board Level", optional_level("Planet Harriers"),
       level_values(-12, 12), "0"},
      {"vesk_swracer_sound_mode", "Sound Mode", keep(sound_mode_info("Star Wars Racer Arcade")), sound_modes,
       "mix"},
      {"vesk_swracer_option_level", "Optional Board Level", optional_level("Star Wars Racer Arcade"),
       level_values(-12, 12), "0"},
      {"vesk_sgnascar_sound_mode", "Sound Mode", keep(sound_mode_info("NASCAR Arcade")), sound_modes, "mix"},
      {"vesk_sgnascar_option_level", "Optional Board Level",
       "The optional sound board of NASCAR Arcade against the main one, with Sound Mode Both or 4.0: -24 dB "
       "to 0 dB "
       "(its engines are loud).",
       level_values(-24, 0), "-12"},
      {"vesk_atvtrack_sound_mode", "Sound Mode", keep(woofer_mode_info("ATV Track")), woofer_modes, "mix"},
      {"vesk_atvtrack_option_level", "Woofer Level", keep(woofer_level_info("ATV Track")),
       level_values(-12, 12), "0"},
      {"vesk_atvtrack_woofer_cutoff", "Woofer Cutoff", kCutoffInfo, cutoffs, "120"},
      {"vesk_gfootbal_sound_mode", "Sound Mode", keep(woofer_mode_info("Gaelco Football")), woofer_modes,
       "mix"},
      {"vesk_gfootbal_option_level", "Woofer Level", keep(woofer_level_info("Gaelco Football")),
       level_values(-12, 12), "0"},
      {"vesk_gfootbal_woofer_cutoff", "Woofer Cutoff", kCutoffInfo, cutoffs, "120"},
      {"vesk_smashdrv_sound_mode", "Sound Mode", keep(woofer_mode_info("Smashing Drive")), woofer_modes,
       "mix"},
      {"vesk_smashdrv_option_level", "Woofer Level", keep(woofer_level_info("Smashing Drive")),
       level_values(-12, 12), "0"},
      {"vesk_smashdrv_woofer_cutoff", "Woofer Cutoff", kCutoffInfo, cutoffs, "120"},
      {"vesk_smashdrv_start_volume",
       "Start Volume",
       "The volume Smashing Drive is set to at each power-on, as an operator would with VOLUME - and VOLUME "
       "+ (the "
       "board keeps none of its own at first).",
       {{"0", "0"}, {"25", "25"}, {"50", "50"}, {"75", "75"}, {"96", "96"}},
       "75"},
      {"vesk_anisotropy",
       "Anisotropic Filtering",
       "Of the texture filter; Off as on the board.",
       {{"1", "Off"}, {"2", "2x"}, {"4", "4x"}, {"8", "8x"}, {"16", "16x"}},
       "1"},
      {"vesk_audio_thread",
       "Audio Thread (Restart)",
       "The sound handed to RetroArch's audio thread as the board makes it, instead of in each frame: "
       "RetroArch "
       "then plays what is buffered while a frame takes long (a shader compiled), where the frames' own "
       "sound "
       "would stutter. Off by default.",
       {{"disabled", nullptr}, {"enabled", nullptr}},
       "disabled"},
  };
}

// The labels a translation repeats: every other text of a local table is null.
bool label_kept_in_translations(std::string_view key, std::string_view value) {
  // Only "Off" is kept for a cutoff: "120" keeps no label, while "off" keeps "Off". Anisotropy
  // keeps "Off" for "1" only, and the start volumes keep all of theirs.
  if (key.ends_with("_woofer_cutoff")) return value == "off";
  if (key == "vesk_smashdrv_start_volume") return true;
  if (key == "vesk_anisotropy") return value == "1";
  return false;
}

// The options structs point into this object's own vectors and arrays. It is therefore built in
// place once, by tables(), and its vectors never grow after data() is taken. Slot 0 of the local
// arrays stays zeroed, because local_options refuses language 0.
struct OptionTables {
  // An empty category list: one all-null entry.
  retro_core_option_v2_category no_categories[1] = {{nullptr, nullptr, nullptr}};
  std::vector<retro_core_option_v2_definition> us;
  retro_core_options_v2 us_options{};
  std::array<std::vector<retro_core_option_v2_definition>, kRetroLanguageSlots> local;
  std::array<retro_core_option_v2_category, kRetroLanguageSlots> local_categories{};
  std::array<retro_core_options_v2, kRetroLanguageSlots> local_options{};

  OptionTables() {
    const std::vector<OptionSpec> specs = option_specs();
    for (const OptionSpec& spec : specs) {
      // Zero-initialised, so every value slot after the listed ones is null and ends the list for
      // value_count.
      retro_core_option_v2_definition d{};
      d.key = spec.key;
      d.desc = spec.desc;
      d.info = spec.info;
      for (size_t i = 0; i < spec.values.size(); ++i)
        d.values[i] = {spec.values[i].value, spec.values[i].label};
      d.default_value = spec.default_value;
      us.push_back(d);
    }
    // The all-null entry ends the list; v1_copy and the loops over definitions stop at its null
    // key.
    us.push_back(retro_core_option_v2_definition{});
    us_options = {no_categories, us.data()};
    for (unsigned language = 1; language < kRetroLanguageSlots; ++language) {
      auto& table = local[language];
      for (const OptionSpec& spec : specs) {
        // The translated entries carry no desc or info, and their labels come from
        // label_kept_in_translations.
        retro_core_option_v2_definition d{};
        d.key = spec.key;
        for (size_t i = 0; i < spec.values.size(); ++i) {
          const bool kept = label_kept_in_translations(spec.key, spec.values[i].value);
          d.values[i] = {spec.values[i].value, kept ? spec.values[i].label : nullptr};
        }
        d.default_value = spec.default_value;
        table.push_back(d);
      }
      table.push_back(retro_core_option_v2_definition{});
      local_categories[language] = {nullptr, nullptr, nullptr};
      local_options[language] = {&local_categories[language], table.data()};
    }
  }
};

// A function-local static, built on the first call and alive for the process, so pointers into it
// stay valid.
const OptionTables& tables() {
  static const OptionTables built;
  return built;
}

// The values before the first null value, at most RETRO_NUM_CORE_OPTION_VALUES_MAX; vesk_renderer
// gives 3.
size_t value_count(const retro_core_option_v2_definition& d) {
  size_t n = 0;
  while (n < RETRO_NUM_CORE_OPTION_VALUES_MAX && d.values[n].value) ++n;
  return n;
}

// Version-1 copies of a version-2 list (category fields dropped), ended by an
// all-null entry.
std::unique_ptr<retro_core_option_definition[]> v1_copy(const retro_core_option_v2_definition* list) {
  // Counts up to the null-key entry that ends the list.
  size_t count = 0;
  while (list[count].key) ++count;
  // The () value-initialises every entry, so the extra last one is all null and ends the copy.
  // Only pointers are copied, and they point into the static tables.
  std::unique_ptr<retro_core_option_definition[]> copy(new retro_core_option_definition[count + 1]());
  for (size_t k = 0; k < count; ++k) {
    copy[k].key = list[k].key;
    copy[k].desc = list[k].desc;
    copy[k].info = list[k].info;
    // All slots are copied, the null ones too, so the copy's value list ends where the original's
    // does.
    for (size_t i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX; ++i)
      copy[k].values[i] = {list[k].values[i].value, list[k].values[i].label};
    copy[k].default_value = list[k].default_value;
  }
  return copy;
}

// The language's table number, or 0 for none.
unsigned frontend_language() {
  // 0 is English, a failed query, or a number at or beyond 36; for each of these local_options
  // then gives null.
  unsigned language = 0;
  if (!environment(RETRO_ENVIRONMENT_GET_LANGUAGE, &language)) return 0;
  return language >= 1 && language < kRetroLanguageSlots ? language : 0;
}

const char* read_variable(const char* key) {
  retro_variable variable{key, nullptr};
  // Null when the query fails, as well as when the frontend holds no value.
  if (!environment(RETRO_ENVIRONMENT_GET_VARIABLE, &variable)) return nullptr;
  return variable.value;
}

// atoi's value of a listed value, kept to 1..bound all the same.
uint32_t bounded_setting(const char* text, uint32_t bound) {
  // "4" gives 4; "0" or a non-number gives 1; "16" with bound 6 gives 6. A negative number turns
  // into a large unsigned one and gives bound.
  const int value = std::atoi(text);
  if (value == 0) return 1;
  if (uint32_t(value) > bound) return bound;
  return uint32_t(value);
}

}  // namespace

// The first group the set name starts with, so a set name starting with "smashdrv" gives
// "smashdrv". The view points at the static literal, not into set_name.
std::optional<std::string_view> option_group(std::string_view set_name) {
  for (const char* group : kGroups)
    if (set_name.starts_with(group)) return std::string_view(group);
  return std::nullopt;
}

const std::vector<GameOptionKey>& game_option_keys() {
  // Built once: each group's _sound_mode and _option_level, then _woofer_cutoff for the three
  // woofer groups and _start_volume for smashdrv. That makes 16 keys, the same as the game options
  // in option_specs.
  static const std::vector<GameOptionKey> keys = [] {
    std::vector<GameOptionKey> list;
    for (const char* group : kGroups) {
      for (const char* suffix : {"_sound_mode", "_option_level", "_woofer_cutoff", "_start_volume"}) {
        const std::string_view s = suffix;
        if (s == "_woofer_cutoff" && !has_woofer(group)) continue;
        if (s == "_start_volume" && std::string_view(group) != "smashdrv") continue;
        list.push_back({group, "vesk_" + std::string(group) + suffix});
      }
    }
    return list;
  }();
  return keys;
}

void show_game_options(std::string_view group) {
  for (const GameOptionKey& option : game_option_keys()) {
    // Shows only the loaded group's options and hides every other game's; an empty group hides all
    // 16. Options not tied to a game are left as they are.
    retro_core_option_display display{option.key.c_str(), !group.empty() && option.group == group};
    environment(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY, &display);
  }
}

const retro_core_options_v2& us_options() { return tables().us_options; }

const retro_core_options_v2* local_options(unsigned language) {
  if (language < 1 || language >= kRetroLanguageSlots) return nullptr;
  return &tables().local_options[language];
}

void register_options() {
  unsigned version = 0;
  // A failed query counts as version 0, the plain variables.
  if (!environment(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, &version)) version = 0;
  if (version >= 2) {
    const unsigned language = frontend_language();
    // The casts only fit the frontend struct's non-const fields. The local pointer is null for
    // English or an unknown language.
    retro_core_options_v2_intl intl{const_cast<retro_core_options_v2*>(&us_options()),
                                    const_cast<retro_core_options_v2*>(local_options(language))};
    environment(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, &intl);
  } else if (version == 1) {
    const unsigned language = frontend_language();
    // The copies live until the end of this block, after the frontend call returns.
    auto us = v1_copy(us_options().definitions);
    std::unique_ptr<retro_core_option_definition[]> local;
    if (const retro_core_options_v2* table = local_options(language)) local = v1_copy(table->definitions);
    retro_core_options_intl intl{us.get(), local.get()};
    environment(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL, &intl);
  } else {
    // "Description; default|other|values", the default first.
    std::vector<std::string> texts;
    const retro_core_option_v2_definition* list = us_options().definitions;
    for (size_t k = 0; list[k].key; ++k) {
      // For vesk_renderer this gives "Renderer (Restart); auto|opengl|vulkan". The labels and info
      // texts are lost in this form.
      std::string text = std::string(list[k].desc) + "; " + list[k].default_value;
      for (size_t i = 0; i < value_count(list[k]); ++i)
        if (std::strcmp(list[k].values[i].value, list[k].default_value) != 0)
          text += std::string("|") + list[k].values[i].value;
      texts.push_back(std::move(text));
    }
    // Built only after texts is complete, because a vector that grows can move its short strings
    // and change their c_str().
    std::vector<retro_variable> variables;
    for (size_t k = 0; k < texts.size(); ++k) variables.push_back({list[k].key, texts[k].c_str()});
    variables.push_back({nullptr, nullptr});
    environment(RETRO_ENVIRONMENT_SET_VARIABLES, variables.data());
  }
}

namespace {

// The option's value when it is one of the values its table lists; any
// other text (a number out of range, "nan", a word) gives the option's
// default, told once in the log. Null when the frontend gives none.
const char* listed_value(const char* key) {
  // Given "9" for vesk_scale, the warning is logged and "1" comes back. A key missing from the
  // table gets the frontend's text unchanged.
  const char* value = read_variable(key);
  if (!value) return nullptr;
  for (const retro_core_option_v2_definition* d = us_options().definitions; d->key; ++d) {
    if (std::strcmp(d->key, key) != 0) continue;
    for (size_t i = 0; i < value_count(*d); ++i)
      if (std::strcmp(d->values[i].value, value) == 0) return value;
    static const char kUnlisted[] = "option %s: '%s' is not one of its values: the default '%s' is used\n";
    char text[512];
    // snprintf cuts the text at 511 characters.
    std::snprintf(text, sizeof text, kUnlisted, key, value, d->default_value);
    if (should_tell(d->key, text)) log_warning("%s", text);  // up to 8 texts an option
    return d->default_value;
  }
  return value;
}

}  // namespace

void read_options(CoreSettings& settings, std::string_view set_name) {
  // Scale and anisotropy keep their earlier values when the frontend gives none.
  if (const char* value = listed_value("vesk_scale")) settings.scale = bounded_setting(value, 6);
  if (const char* value = listed_value("vesk_anisotropy")) settings.anisotropy = bounded_setting(value, 16);
  // Reset on every call, so a set with no group, or no set name, plays the main board at 0 dB.
  settings.sound_mode = "main";
  settings.option_level = 0;
  const std::optional<std::string_view> group = set_name.empty() ? std::nullopt : option_group(set_name);
  if (group) {
    const std::string prefix = "vesk_" + std::string(*group);
    if (const char* value = listed_value((prefix + "_sound_mode").c_str())) settings.sound_mode = value;
    if (const char* value = listed_value((prefix + "_option_level").c_str()))
      settings.option_level = std::atof(value);
    if (has_woofer(*group)) {
      // Used when the frontend gives no value. "off" gives 0 and "80" gives 80.
      double cutoff = 120;
      if (const char* value = listed_value((prefix + "_woofer_cutoff").c_str()))
        cutoff = std::strcmp(value, "off") == 0 ? 0 : std::atof(value);
      // The same cut-off again keeps the filter running without a click.
      if (cutoff != settings.woofer.cutoff) settings.woofer.design(cutoff);
    }
    if (*group == "smashdrv") {
      if (const char* value = listed_value("vesk_smashdrv_start_volume")) {
        // The index of the value in this list, so "75" gives 3; start_volume stays unchanged when
        // nothing matches.
        const char* const volumes[] = {"0", "25", "50", "75", "96"};
        for (uint32_t index = 0; index < 5; ++index)
          if (std::strcmp(value, volumes[index]) == 0) settings.start_volume = index;
      }
    }
  }
  if (const char* value = listed_value("vesk_rumble")) {
    // "large" leaves rumble on with the small motor still; "disabled" turns rumble off and leaves
    // weak_motor true.
    settings.rumble = std::strcmp(value, "disabled") != 0;
    settings.weak_motor = std::strcmp(value, "large") != 0;
    // Both ports are sent again at the next rumble update.
    settings.last_strength[0] = settings.last_strength[1] = 0xFFFF;
  }
  if (const char* value = listed_value("vesk_upscale_mode"))
    settings.upscale_mode = std::strcmp(value, "native") == 0 ? 2 : std::strcmp(value, "raw") == 0 ? 0 : 1;
}

}  // namespace vesk

// The core as a frontend sees it, loaded from the shared object through
// vesk-testfe: its exports, its system information and every way a load can
// fail, with the exact log lines, on-screen messages and their frame counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "hikaru/boot_fixture.h"
#include "support/rom_sets.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "tools/vesk-testfe/testfe.h"

namespace vesk {
namespace {

using testfe::Config;
using testfe::TestFrontend;

// Lists the core's dynamic symbols with `nm -D --defined-only` and compares them, as a set, with
// testfe::kExportNames; any extra defined symbol in the shared object, or any missing entry point,
// makes the two sets differ.
TEST(CoreExports, TheSharedObjectExportsTheTwentyFiveFunctionsAndNothingElse) {
  const std::string listing = test::run_command("nm -D --defined-only '" VESK_CORE "'").output;
  std::set<std::string> exported;
  size_t start = 0;
  while (start < listing.size()) {
    const size_t end = listing.find('\n', start);
    const std::string line = listing.substr(start, end - start);
    // When no newline follows, `end` is npos: substr then takes the rest of the listing and
    // `start` jumps to the end, so the last line is read once and the loop stops.
    start = end == std::string::npos ? listing.size() : end + 1;
    // The symbol name is the last space-separated field of an nm line; a line with no space, such
    // as an empty one, adds nothing.
    const size_t space = line.rfind(' ');
    if (space != std::string::npos) exported.insert(line.substr(space + 1));
  }
  const std::set<std::string> expected(std::begin(testfe::kExportNames), std::end(testfe::kExportNames));
  // Pins the expected list itself, so a shortened kExportNames cannot make the comparison below
  // pass by matching a core that lost functions.
  EXPECT_EQ(expected.size(), 25u);
  EXPECT_EQ(exported, expected) << listing;
}

// The content path names a ZIP in a fresh temporary folder that holds no files, so the program's
// run is a refused load: it reports the core's error line and its message, and exits with 1.
TEST(CoreExports, TheTestFrontendProgramLoadsTheCoreAndTellsWhatItSaid) {
  test::TempDir dir;
  const test::CommandRun r = test::run_command("'" VESK_TESTFE "' --system '" + dir.file("system") +
                                               "' '" VESK_CORE "' '" + dir.file("AIRTRIX.ZIP") + "'");
  EXPECT_NE(r.output.find("log 3: [Vesk] airtrix: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("message (600 frames): Vesk: files missing from "), std::string::npos) << r.output;
  EXPECT_EQ(r.status, 1) << r.output;
  // A core path that cannot be opened ends with status 1; no arguments at all ends with 2, with
  // standard error folded into the output.
  EXPECT_EQ(test::run_command("'" VESK_TESTFE "' '" + dir.file("nosuch.so") + "' x").status, 1);
  EXPECT_EQ(test::run_command("'" VESK_TESTFE "' 2>&1").status, 2);
}

// Opened only: neither init nor any load has run, so everything here is what the core answers with
// no game.
TEST(CoreExports, ReportsItselfAndItsDefaultsBeforeAnyLoad) {
  TestFrontend fe;
  ASSERT_TRUE(fe.open(VESK_CORE)) << fe.error;
  EXPECT_EQ(fe.api().api_version(), 1u);
  retro_system_info info{};
  fe.api().get_system_info(&info);
  EXPECT_STREQ(info.library_name, "Vesk");
  EXPECT_STREQ(info.valid_extensions, "zip|7z");
  EXPECT_TRUE(info.need_fullpath);
  EXPECT_TRUE(info.block_extract);
  EXPECT_NE(std::string(info.library_version).find(' '), std::string::npos)
      << info.library_version;  // version and revision

  retro_system_av_info av{};
  fe.api().get_system_av_info(&av);
  EXPECT_EQ(av.geometry.base_width, 640u);
  EXPECT_EQ(av.geometry.base_height, 480u);
  EXPECT_EQ(av.geometry.max_width, 3840u);
  EXPECT_EQ(av.geometry.max_height, 2880u);
  EXPECT_FLOAT_EQ(av.geometry.aspect_ratio, 4.0f / 3.0f);
  EXPECT_EQ(av.timing.fps, 60.0);
  EXPECT_EQ(av.timing.sample_rate, 44100.0);
  EXPECT_EQ(fe.api().get_region(), 0u);
  // Special loads are refused, and memory type 0 has no data and size zero while no game is
  // loaded.
  EXPECT_FALSE(fe.api().load_game_special(0, nullptr, 0));
  EXPECT_EQ(fe.api().get_memory_data(0), nullptr);
  EXPECT_EQ(fe.api().get_memory_size(0), 0u);
}

// attach() calls the core's set_environment; commands() gives the environment commands it made, in
// order.
TEST(CoreExports, SetEnvironmentAsksForLogAndContentAndOffersTwoPortsOfPadOrGun) {
  TestFrontend fe;
  ASSERT_TRUE(fe.open(VESK_CORE)) << fe.error;
  fe.attach();
  const std::vector<unsigned> commands = fe.commands();
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(commands[0], unsigned(RETRO_ENVIRONMENT_GET_LOG_INTERFACE));
  EXPECT_EQ(commands[1], unsigned(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME));
  EXPECT_EQ(fe.env_calls[1].decoded, "no game: false");
  EXPECT_EQ(commands.back(), unsigned(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO));
  const std::vector<std::pair<std::string, unsigned>> devices = {{"RetroPad", 1}, {"Light Gun", 4}};
  ASSERT_EQ(fe.controller_info.size(), 2u);
  EXPECT_EQ(fe.controller_info[0], devices);
  EXPECT_EQ(fe.controller_info[1], devices);
  // Every per-game option hidden.
  EXPECT_EQ(fe.option_display.size(), 16u);
  // Each recorded display call pairs an option key with its visibility; none of the 16 made at
  // attach shows its option.
  EXPECT_TRUE(
      std::none_of(fe.option_display.begin(), fe.option_display.end(), [](auto& d) { return d.second; }));
}

// A frontend on a temporary system folder, the core from the shared object.
struct LoadFixture : ::testing::Test {
  test::TempDir dir;
  TestFrontend fe;
  void SetUp() override {
    fe.config.system_directory = dir.file("system");
    ASSERT_TRUE(fe.open(VESK_CORE)) << fe.error;
    fe.attach();
    // The core is initialised only after attach, so its environment and log callbacks are already
    // set.
    fe.api().init();
  }
  void TearDown() override {
    // Runs after every test, including those whose load was refused or that unloaded already.
    fe.api().unload_game();
    fe.api().deinit();
  }
  // After a refused load the core is as before it: a frame does nothing.
  void expect_no_core() {
    // A refused load leaves retro_run doing nothing: two frames poll no inputs and hand over no
    // video, and the geometry is still the 640-wide default.
    const unsigned polls = fe.polls;
    fe.run_frames(2);
    EXPECT_EQ(fe.polls, polls);
    EXPECT_TRUE(fe.frames.empty());
    retro_system_av_info av{};
    fe.api().get_system_av_info(&av);
    EXPECT_EQ(av.geometry.base_width, 640u);
  }
};

// A null info pointer and an info whose path is null are both refused before the core makes any
// environment call, as the unchanged call count shows.
TEST_F(LoadFixture, NoGameInfoOrPathIsRefusedAtOnce) {
  const size_t calls = fe.env_calls.size();
  EXPECT_FALSE(fe.api().load_game(nullptr));
  retro_game_info info{nullptr, nullptr, 0, nullptr};
  EXPECT_FALSE(fe.api().load_game(&info));
  EXPECT_EQ(fe.env_calls.size(), calls);
  expect_no_core();
}

TEST_F(LoadFixture, AnUnknownSetIsRefusedWithItsLineAndThreeHundredFramesOfMessage) {
  // Only the last extension goes: "pharrier.tar" is no set.
  EXPECT_FALSE(fe.load(dir.file("pharrier.tar.zip")));
  // log_of(3) gives the lines logged at libretro's error level; the unknown set yields exactly
  // one.
  ASSERT_EQ(fe.log_of(3).size(), 1u);
  EXPECT_EQ(fe.log_of(3)[0],
            "[Vesk] 'pharrier.tar' is not a game Vesk knows (a MAME set name: airtrix, braveff, pharrier, "
            "sgnascar, "
            "swracer, von4, atvtrack, gfootbal, smashdrv...)\n");
  ASSERT_EQ(fe.messages.size(), 1u);
  EXPECT_EQ(fe.messages[0].text,
            "Vesk: not a Hikaru or Gaelco game set (airtrix, braveff, pharrier, atvtrack, smashdrv...)");
  // 300 frames is five seconds at the core's 60 frames a second.
  EXPECT_EQ(fe.messages[0].frames, 300u);
  expect_no_core();
}

TEST_F(LoadFixture, MissingFilesAreToldOneALineWithTheArchivesOnScreenForSixHundredFrames) {
  // The BOOTROM set with its own folder but none of the BIOS and MIE files.
  std::filesystem::create_directories(dir.path() / "roms" / "bootrom");
  // The archive name is upper case and the archive itself does not exist; the log lines name the
  // set `bootrom`, read from the folder beside it.
  EXPECT_FALSE(fe.load((dir.path() / "roms" / "BOOTROM.ZIP").string()));
  const std::vector<std::string> errors = fe.log_of(3);
  EXPECT_NE(std::find(errors.begin(), errors.end(),
                      "[Vesk] bootrom: 315-6146.bin is missing; MAME keeps it in mie.zip\n"),
            errors.end());
  EXPECT_NE(std::find(errors.begin(), errors.end(),
                      "[Vesk] bootrom: hikaru_0.96.bin is missing; MAME keeps it in hikaru.zip\n"),
            errors.end());
  ASSERT_EQ(fe.messages.size(), 1u);
  // Each set once, in the order of the missing files.
  const std::string& text = fe.messages[0].text;
  // Either order of the two archives is accepted, since the test does not fix which missing file
  // is found first.
  EXPECT_TRUE(text == "Vesk: files missing from mie.zip, hikaru.zip (beside the game or in system/vesk)" ||
              text == "Vesk: files missing from hikaru.zip, mie.zip (beside the game or in system/vesk)")
      << text;
  EXPECT_EQ(fe.messages[0].frames, 600u);
  expect_no_core();
}

TEST_F(LoadFixture, AnUnreadableGameListRefusesTheLoad) {
  // A plain file where the system/vesk folder belongs makes writing the game list inside it fail,
  // and then opening it fail too.
  test::write_file(dir.path() / "system" / "vesk", "a file where the list folder belongs");
  EXPECT_FALSE(fe.load(dir.file("bootrom.zip")));
  // The list's file that cannot be written, and then not read, is told in
  // the frontend's log.
  const std::string list = (dir.path() / "system" / "vesk" / "vesk-games.json").string();
  EXPECT_EQ(fe.log_of(3), (std::vector<std::string>{"[Vesk] ERROR: cannot write '" + list + "'\n",
                                                    "[Vesk] ERROR: could not open game list '" + list + "'\n",
                                                    "[Vesk] the game list could not be read\n"}));
  // This failure is only logged: nothing is shown on screen.
  EXPECT_TRUE(fe.messages.empty());
  expect_no_core();
}

// Loads the BOOTROM sets as ZIPs; the system and save folders are switched to the sets' own after
// the base SetUp has attached and initialised the core.
struct BootromLoad : LoadFixture {
  test::BootromSets sets{test::SetForm::zip};
  void SetUp() override {
    LoadFixture::SetUp();
    fe.config.system_directory = sets.system.string();
    fe.config.save_directory = (sets.dir.path() / "saves").string();
  }
};

TEST_F(BootromLoad, NoContextRefusesTheLoadWithItsLineAndSixHundredFramesOfMessage) {
  // An empty accepted set makes the frontend refuse every hardware context the core asks for.
  fe.config.accepted_contexts = {};
  EXPECT_FALSE(fe.load(sets.content));
  // OpenGL asked first (the frontend prefers it), then Vulkan.
  EXPECT_EQ(fe.hw_requests, (std::vector<unsigned>{RETRO_HW_CONTEXT_OPENGL_CORE, RETRO_HW_CONTEXT_VULKAN}));
  EXPECT_EQ(fe.log_of(3), std::vector<std::string>{
                              "[Vesk] the frontend gave neither Vulkan nor an OpenGL 4.3 core context\n"});
  ASSERT_EQ(fe.messages.size(), 1u);
  EXPECT_EQ(fe.messages[0].text,
            "Vesk needs Vulkan 1.3 or OpenGL 4.3: set Settings > Drivers > Video to vulkan or glcore");
  EXPECT_EQ(fe.messages[0].frames, 600u);
  expect_no_core();
}

// One renderer negotiation: the vesk_renderer value (unset when empty), the frontend's preferred
// context (none when empty), the contexts it grants, the requests expected in order, the
// info-level line naming the renderer, and the fallback message.
struct ContextCase {
  std::optional<std::string> renderer_option;
  std::optional<unsigned> preferred;
  std::set<unsigned> accepted;
  std::vector<unsigned> asked;
  const char* log_line;  // level 1
  const char* message;   // null: none
};

TEST_F(BootromLoad, TheContextIsChosenByTheOptionAndThePreferenceAndTheOtherIsAskedForWhenRefused) {
  const unsigned gl = RETRO_HW_CONTEXT_OPENGL_CORE, vk = RETRO_HW_CONTEXT_VULKAN;
  // For example "vulkan" with only OpenGL granted asks for Vulkan, is refused, asks for OpenGL,
  // and says so on screen for 300 frames; with no option and no preference Vulkan is asked for
  // first and taken.
  const ContextCase cases[] = {
      {"opengl", vk, {gl, vk}, {gl}, "[Vesk] renderer: OpenGL\n", nullptr},
      {"vulkan", gl, {gl, vk}, {vk}, "[Vesk] renderer: Vulkan\n", nullptr},
      {"auto", RETRO_HW_CONTEXT_OPENGLES3, {gl, vk}, {gl}, "[Vesk] renderer: OpenGL\n", nullptr},
      {"auto", vk, {gl, vk}, {vk}, "[Vesk] renderer: Vulkan\n", nullptr},
      {std::nullopt, std::nullopt, {gl, vk}, {vk}, "[Vesk] renderer: Vulkan\n", nullptr},
      {"auto", RETRO_HW_CONTEXT_DIRECT3D, {gl, vk}, {vk}, "[Vesk] renderer: Vulkan\n", nullptr},
      {"vulkan",
       gl,
       {gl},
       {vk, gl},
       "[Vesk] renderer: OpenGL\n",
       "Vesk: RetroArch could not give the core Vulkan; running on OpenGL"},
      {"opengl",
       gl,
       {vk},
       {gl, vk},
       "[Vesk] renderer: Vulkan\n",
       "Vesk: RetroArch could not give the core OpenGL; running on Vulkan"},
  };
  for (const ContextCase& c : cases) {
    SCOPED_TRACE(c.log_line);
    // Every piece of frontend state a case reads is reset, so each case sees only its own load's
    // requests, messages and log.
    fe.config.variables.clear();
    if (c.renderer_option) fe.config.variables["vesk_renderer"] = *c.renderer_option;
    fe.config.variables["vesk_threaded"] = "disabled";
    fe.config.preferred_context = c.preferred;
    fe.config.accepted_contexts = c.accepted;
    fe.hw_requests.clear();
    fe.messages.clear();
    fe.log.clear();
    fe.negotiation_given = false;
    // The board's standard output during the load is captured and dropped.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fe.load(sets.content));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fe.hw_requests, c.asked);
    const std::vector<std::string> info = fe.log_of(1);
    EXPECT_NE(std::find(info.begin(), info.end(), c.log_line), info.end());
    if (c.message) {
      ASSERT_EQ(fe.messages.size(), 1u);
      EXPECT_EQ(fe.messages[0].text, c.message);
      EXPECT_EQ(fe.messages[0].frames, 300u);
    } else {
      EXPECT_TRUE(fe.messages.empty());
    }
    // Vulkan comes with the negotiation interface, version 2.
    const bool vulkan = std::string(c.log_line).find("Vulkan") != std::string::npos;
    EXPECT_EQ(fe.negotiation_given, vulkan);
    if (vulkan) EXPECT_EQ(fe.negotiation_version, 2u);
    ASSERT_TRUE(fe.hw_render.has_value());
    if (!vulkan) {
      // The OpenGL context is asked for as a 4.3 core profile with a depth buffer and a
      // bottom-left origin.
      EXPECT_EQ(fe.hw_render->version_major, 4u);
      EXPECT_EQ(fe.hw_render->version_minor, 3u);
      EXPECT_TRUE(fe.hw_render->depth);
      EXPECT_TRUE(fe.hw_render->bottom_left_origin);
    } else {
      EXPECT_EQ(fe.hw_render->version_major, 0x403000u);
    }
    // Unloaded so the next case negotiates its context from a fresh load.
    fe.api().unload_game();
  }
}

TEST_F(BootromLoad, ALoadedGameTellsItselfAndRunsNoBoardFrameWithoutADrawing) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(fe.load(sets.content));
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> info = fe.log_of(1);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back(), "[Vesk] Hikaru BIOS (bootrom) loaded, the board on a thread of its own\n");
  // The board's own lines reach the frontend's log too.
  EXPECT_NE(std::find(info.begin(), info.end(), "[Vesk] main board EEPROM: no image, blank\n"), info.end());
  // XRGB8888 asked for, and the descriptors of the default pad.
  bool pixel_format = false;
  for (const auto& call : fe.env_calls) pixel_format |= call.decoded == "pixel format 1";
  EXPECT_TRUE(pixel_format);
  EXPECT_FALSE(fe.descriptors.empty());
  // The bootrom set has no option group: every per-game option stays hidden
  // and no multi-channel sound is asked for.
  ASSERT_GE(fe.option_display.size(), 32u);
  // Entries 16 to 31 are the display calls made by the load, after the 16 made at attach.
  for (size_t k = 16; k < 32; ++k) EXPECT_FALSE(fe.option_display[k].second);
  const std::vector<unsigned> commands = fe.commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 65630u), 0);

  // RetroArch 1.14 sets an environment that refuses everything after the
  // load; the log callback stays.
  fe.attach_refusing_environment();
  // Without a context there is no drawing: every frame polls the inputs and
  // hands over an empty 640 x 480 frame.
  fe.run_frames(3);
  EXPECT_EQ(fe.polls, 3u);
  ASSERT_EQ(fe.frames.size(), 3u);
  for (const auto& frame : fe.frames) {
    EXPECT_FALSE(frame.has_data);
    EXPECT_EQ(frame.width, 640u);
    EXPECT_EQ(frame.height, 480u);
    // No data and a zero pitch: each frame hands over only its 640 x 480 size.
    EXPECT_EQ(frame.pitch, 0u);
  }
  // No audio frames reach the frontend while the board runs no frames.
  EXPECT_EQ(fe.audio_frames, 0u);

  // Unloading twice: the second does nothing.
  fe.api().unload_game();
  // The log size after the first unload, whose last line is the one checked below.
  const size_t lines = fe.log.size();
  fe.api().unload_game();
  EXPECT_EQ(fe.log.size(), lines);
  EXPECT_EQ(fe.log.back().text, "[Vesk] content unloaded\n");
}

// SetUp attached with the log interface given; this second attach has GET_LOG_INTERFACE refused.
TEST_F(BootromLoad, TheLogCallbackIsKeptWhenALaterRequestFails) {
  fe.config.give_log = false;
  fe.attach();  // GET_LOG_INTERFACE fails this time
  // A set name with no entry in the game list, so the load fails and logs an error.
  EXPECT_FALSE(fe.load(dir.file("nosuchset.zip")));
  // The refused load still logs through the first log callback.
  ASSERT_EQ(fe.log_of(3).size(), 1u);
  EXPECT_NE(fe.log_of(3)[0].find("'nosuchset' is not a game Vesk knows"), std::string::npos);
}

// Sets of any built-in game, every file zeros of its listed size (the list
// keeps no checksums), beside the content in folders.
struct GameSets : LoadFixture {
  // Returns the set's folder under roms; callers pass it as it is or with ".zip" appended.
  std::string write(const char* set) {
    EXPECT_FALSE(test::write_builtin_sets(set, dir.path() / "roms", test::SetForm::folder).empty());
    return (dir.path() / "roms" / set).string();
  }
  // The SET_CORE_OPTIONS_DISPLAY calls of the load (after the 16 of
  // retro_set_environment), as the keys shown.
  std::vector<std::string> shown_at_load() {
    std::vector<std::string> shown;
    EXPECT_GE(fe.option_display.size(), 32u);
    // Only the keys the load made visible are kept; the bounds also stop at a short list, which
    // the check above reports.
    for (size_t k = 16; k < 32 && k < fe.option_display.size(); ++k)
      if (fe.option_display[k].second) shown.push_back(fe.option_display[k].first);
    return shown;
  }
};

TEST_F(GameSets, AGameWithAnOptionGroupShowsItsOptionsAndAsksForMultiChannelSound) {
  const std::string content = write("pharrier");
  for (bool offered : {false, true}) {
    SCOPED_TRACE(offered);
    fe.config.offer_multichannel = offered;
    fe.config.variables["vesk_threaded"] = "disabled";
    // Cutting the list back to the 16 attach calls drops those of the previous pass's load and
    // unload, so indexes 16 to 31 are again this load's.
    fe.option_display.resize(16);
    fe.log.clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(fe.load(content + ".zip"));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown_at_load(),
              (std::vector<std::string>{"vesk_pharrier_sound_mode", "vesk_pharrier_option_level"}));
    const std::vector<std::string> info = fe.log_of(1);
    const std::string line = offered ? "[Vesk] sound: multi-channel taken (4.0 has four channels)\n"
                                     : "[Vesk] sound: multi-channel not offered (4.0 is Both)\n";
    EXPECT_NE(std::find(info.begin(), info.end(), line), info.end());
    EXPECT_EQ(info.back(), "[Vesk] Planet Harriers (pharrier) loaded\n");
    fe.api().unload_game();
    // Unloading hides them again.
    ASSERT_GE(fe.option_display.size(), 48u);
    // Entries 32 to 47 are the unload's display calls; every one hides its option.
    for (size_t k = 32; k < 48; ++k) EXPECT_FALSE(fe.option_display[k].second) << fe.option_display[k].first;
  }
}

// Both shapes of Gaelco set load with their board: the NAND chips and FPGA
// configuration of atvtrack, the program units of smashdrv.
TEST_F(GameSets, GaelcoGamesLoadWithTheirBoardAndOptions) {
  struct Case {
    const char* set;
    const char* title;
    std::vector<std::string> shown;
  };
  // Each case lists the option keys its load shows, in the order the load shows them.
  const Case cases[] = {
      {"atvtrack", "ATV Track",
       {"vesk_atvtrack_sound_mode", "vesk_atvtrack_option_level", "vesk_atvtrack_woofer_cutoff"}},
      {"smashdrv", "Smashing Drive",
       {"vesk_smashdrv_sound_mode", "vesk_smashdrv_option_level", "vesk_smashdrv_woofer_cutoff",
        "vesk_smashdrv_start_volume"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const std::string content = write(c.set);
    fe.option_display.resize(16);
    fe.log.clear();
    fe.config.variables["vesk_threaded"] = "disabled";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The result is kept and both captures are ended before the assertion, so a failed load does
    // not return with standard output and error still captured.
    const bool loaded = fe.load(content);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(shown_at_load(), c.shown);
    // A Gaelco load logs nothing at the error level.
    EXPECT_TRUE(fe.log_of(3).empty());
    ASSERT_FALSE(fe.log_of(1).empty());
    EXPECT_EQ(fe.log_of(1).back(), std::string("[Vesk] ") + c.title + " (" + c.set + ") loaded\n");
    fe.api().unload_game();
  }
}

}  // namespace
}  // namespace vesk

// The frame loop through vesk-testfe with stand-ins for the renderer and the
// Gaelco game: the order of each retro_run for both board families with and
// without the board thread, the empty first frame, the screen's pending flag,
// context loss, and the order of reset and unload.

#include <gtest/gtest.h>

#include <algorithm>

#include "hikaru/boot_fixture.h"
#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "linked_core.h"
#include "stand_ins.h"

namespace vesk {
namespace {

using Lines = std::vector<std::string>;

using test::take;

struct HikaruLoop : ::testing::Test {
  test::BootromSets sets{test::SetForm::folder};
  testfe::TestFrontend fe;
  test::BoardLog log;

  void SetUp() override {
    test::attach_with_stand_in_renderer(fe, log, sets.system.string(), (sets.dir.path() / "saves").string());
  }
  void TearDown() override { test::detach_stand_in_core(fe); }
  void load(bool threaded, const char* scale = "1") {
    fe.config.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
    fe.config.variables["vesk_scale"] = scale;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fe.load(sets.content));
    testing::internal::GetCapturedStdout();
    take(fe.timeline);
  }
  void context_reset() { fe.hw_render->context_reset(); }
  void context_destroy() { fe.hw_render->context_destroy(); }
  Lines frame() {
    fe.run_frames(1);
    return take(fe.timeline);
  }
};

TEST_F(HikaruLoop, WithoutAContextNoBoardFrameRunsAndAnEmptyFrameIsHandedOver) {
  load(true);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(frame(), (Lines{"poll", "video 640x480 empty"}));
  EXPECT_EQ(current_core()->hikaru->frame_number(), 0u);
  EXPECT_TRUE(log.take().empty());  // no renderer made
}

TEST_F(HikaruLoop, UnthreadedEachRunRunsDrawsAndHandsOverItsOwnFrameThenItsSound) {
  load(false);
  context_reset();
  EXPECT_EQ(log.take(), Lines{"renderer made"});
  EXPECT_EQ(frame(), (Lines{"poll", "rotate", "take 1", "options 1", "draw", "picture", "audio"}));
  EXPECT_EQ(frame(), (Lines{"poll", "rotate", "take 2", "options 1", "draw", "picture", "audio"}));
  // Two frames of the sound board at 44,100 a second: about 735 each.
  EXPECT_NEAR(double(fe.audio_frames), 2 * 735.0, 4.0);
}

TEST_F(HikaruLoop, ThreadedTheFirstRunHandsOverAnEmptyFrameThenEachDrawsTheFrameBefore) {
  load(true, "2");
  context_reset();
  // No frame run yet: pending cleared, the lists rotated, the board started,
  // an empty frame of the internal size, no sound.
  EXPECT_EQ(frame(), (Lines{"poll", "rotate", "video 1280x960 empty"}));
  // The frame run during the first call is taken, its sound sent, and it is
  // drawn with the screen pending while the board runs the next.
  EXPECT_EQ(frame(), (Lines{"poll", "take 1", "rotate", "audio", "options 2", "draw (pending)", "picture"}));
  EXPECT_EQ(frame(), (Lines{"poll", "take 2", "rotate", "audio", "options 2", "draw (pending)", "picture"}));
  EXPECT_FALSE(current_core()->screen.pending());
}

TEST_F(HikaruLoop, LosingTheContextDropsTheRendererAndTheNextFramesStartEmpty) {
  load(true);
  context_reset();
  frame();
  frame();
  context_destroy();
  // The test BOOTROM sent its scene's texture by IDMA during those frames.
  EXPECT_EQ(log.take(), (Lines{"renderer made", "invalidate 0", "renderer gone"}));
  const uint32_t frames = current_core()->hikaru->frame_number();
  EXPECT_EQ(frame(), (Lines{"poll", "video 640x480 empty"}));
  EXPECT_EQ(current_core()->hikaru->frame_number(), frames);  // no board frame without a drawing
  context_reset();
  EXPECT_EQ(frame(), (Lines{"poll", "rotate", "video 640x480 empty"}));
  EXPECT_EQ(frame()[1], "take " + std::to_string(frames + 1));
}

TEST_F(HikaruLoop, ResetStopsTheBoardWritesItsSavesAndBuildsItAgain) {
  load(true);
  context_reset();
  frame();
  frame();
  log.take();
  Hikaru* old_board = current_core()->hikaru.get();
  const auto saves = sets.dir.path() / "saves" / "vesk" / "bootrom";
  EXPECT_FALSE(std::filesystem::exists(saves / "nvram"));
  testing::internal::CaptureStdout();
  fe.api().reset();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::filesystem::exists(saves / "nvram"));
  EXPECT_EQ(log.take(), (Lines{"renderer gone", "renderer made"}));  // the context is ready
  EXPECT_NE(current_core()->hikaru.get(), nullptr);
  EXPECT_EQ(current_core()->hikaru->frame_number(), 0u);
  EXPECT_EQ(fe.log.back().text, "[Vesk] reset: the board made again\n");
  (void)old_board;
  // The first run after a reset hands over no picture.
  EXPECT_EQ(frame(), (Lines{"poll", "rotate", "video 640x480 empty"}));
  EXPECT_EQ(frame()[1], "take 1");
}

// A board that cannot be built again leaves the core without one: the user
// is told on screen and in the log, once, and the frames return at once.
TEST_F(HikaruLoop, ABoardThatCannotBeRebuiltIsToldOnceOnScreenAndInTheLog) {
  load(true);
  context_reset();
  frame();
  frame();
  log.take();
  current_core()->game->io = "nonesuch";  // the board refuses the game now
  const size_t messages = fe.messages.size();
  testing::internal::CaptureStdout();
  fe.api().reset();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.take(), Lines{"renderer gone"});
  EXPECT_EQ(current_core()->hikaru, nullptr);
  const Lines errors = fe.log_of(3);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[errors.size() - 2], "[Vesk] ERROR: the I/O board nonesuch of 'bootrom' is not known\n");
  EXPECT_EQ(errors.back(), "[Vesk] reset: the board could not be made again\n");
  ASSERT_EQ(fe.messages.size(), messages + 1);
  EXPECT_EQ(fe.messages.back().text, "Vesk: the board could not be made again; load the game again");
  EXPECT_EQ(fe.messages.back().frames, 600u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(frame(), Lines{});
  fe.api().reset();  // no board: nothing to reset, nothing told again
  EXPECT_EQ(fe.messages.size(), messages + 1);
  EXPECT_EQ(fe.log_of(3).size(), errors.size());
}

TEST_F(HikaruLoop, UnloadStopsTheBoardWritesItsSavesAndDropsTheRendererBeforeTheBoard) {
  load(false);
  context_reset();
  frame();
  log.take();
  fe.api().unload_game();
  EXPECT_EQ(log.take(), Lines{"renderer gone"});
  EXPECT_TRUE(std::filesystem::exists(sets.dir.path() / "saves" / "vesk" / "bootrom" / "nvram"));
  EXPECT_EQ(current_core(), nullptr);
  // Every per-game option hidden again.
  ASSERT_GE(fe.option_display.size(), 16u);
  for (size_t k = fe.option_display.size() - 16; k < fe.option_display.size(); ++k)
    EXPECT_FALSE(fe.option_display[k].second);
  EXPECT_EQ(frame(), Lines{});  // no core: nothing, not even a poll
}

TEST_F(HikaruLoop, DeinitWithoutUnloadStopsTheBoardThreadFirst) {
  load(true);
  context_reset();
  frame();
  frame();
  fe.api().deinit();
  EXPECT_EQ(current_core(), nullptr);
  // The texture write is the test BOOTROM's IDMA.
  EXPECT_EQ(log.take(), (Lines{"renderer made", "invalidate 0", "renderer gone"}));
}

TEST_F(HikaruLoop, ChangedOptionsAreReadBeforeTheNextFrameAndTheSizeFollowsTheScale) {
  load(false, "2");
  context_reset();
  retro_system_av_info av{};
  fe.api().get_system_av_info(&av);
  EXPECT_EQ(av.geometry.base_width, 1280u);
  EXPECT_EQ(av.geometry.base_height, 960u);
  EXPECT_EQ(av.timing.fps, 60.0);
  EXPECT_EQ(frame()[3], "options 2");
  fe.config.variables["vesk_scale"] = "3";
  EXPECT_EQ(frame()[3], "options 2");  // not reported as changed: not read
  fe.config.variables_updated = true;
  EXPECT_EQ(frame()[3], "options 3");
}

TEST_F(HikaruLoop, TheBoardsStateCarriesTheScreensPicturesAndValues) {
  load(false);
  context_reset();
  frame();
  frame();
  log.take();
  Hikaru& board = *current_core()->hikaru;
  const std::string path = (sets.dir.path() / "state").string();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(board.save_state(path));
  Lines saved = log.take();
  EXPECT_EQ(saved, (Lines{"finish list", "save pictures"}));
  ASSERT_TRUE(board.load_state(path));
  testing::internal::GetCapturedStdout();
  const Lines loaded = log.take();
  // The pictures and values are read back once the whole state was checked.
  auto at = std::find(loaded.begin(), loaded.end(), "load pictures");
  ASSERT_NE(at, loaded.end());
  EXPECT_EQ(Lines(at, at + 4), (Lines{"load pictures", "forget list", "drop 0", "drop 1"}));
}

TEST_F(HikaruLoop, ASecondLoadReplacesTheCoreWholeAfterItsBoardStopped) {
  load(true);
  context_reset();
  frame();
  frame();
  LibretroCore* first = current_core();
  log.take();
  load(true);  // the first core's board thread stops and its renderer goes
  EXPECT_NE(current_core(), first);
  EXPECT_EQ(log.take(), Lines{"renderer gone"});
  context_reset();
  EXPECT_EQ(frame(), (Lines{"poll", "rotate", "video 640x480 empty"}));
  EXPECT_EQ(frame()[1], "take 1");
}

TEST_F(HikaruLoop, ChoosingAPortsDeviceSendsTheDescriptorsAgain) {
  load(true);
  auto sent = [&] {
    size_t n = 0;
    for (const auto& call : fe.env_calls) n += call.command == RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS;
    return n;
  };
  const size_t before = sent();
  EXPECT_EQ(before, 1u);
  fe.api().set_controller_port_device(1, RETRO_DEVICE_LIGHTGUN);
  EXPECT_EQ(sent(), 2u);
  fe.api().set_controller_port_device(2, RETRO_DEVICE_LIGHTGUN);  // other ports are ignored
  EXPECT_EQ(sent(), 2u);
  EXPECT_EQ(port_devices()[1], unsigned(RETRO_DEVICE_LIGHTGUN));
  fe.api().set_controller_port_device(1, RETRO_DEVICE_JOYPAD);
}

TEST_F(HikaruLoop, OnTheAudioThreadTheSoundWaitsInABufferOfOneSecondAtMost) {
  fe.config.variables["vesk_audio_thread"] = "enabled";
  load(false);
  EXPECT_TRUE(fe.audio_callback_set);
  const std::vector<std::string> info = fe.log_of(1);
  EXPECT_NE(std::find(info.begin(), info.end(), "[Vesk] sound: on RetroArch's audio thread\n"), info.end());
  context_reset();
  // The frames leave their sound in the buffer, not in the batch function.
  EXPECT_EQ(frame(), (Lines{"poll", "rotate", "take 1", "options 1", "draw", "picture"}));
  EXPECT_EQ(fe.audio_frames, 0u);
  const size_t one_frame = audio_buffer_frames();
  EXPECT_NEAR(double(one_frame), 735.0, 2.0);
  // The audio thread takes 1024 frames at most per call.
  fe.run_frames(2);
  take(fe.timeline);
  const size_t held = audio_buffer_frames();
  fe.audio_callback.callback();
  EXPECT_EQ(fe.audio_frames, 1024u);
  EXPECT_EQ(audio_buffer_frames(), held - 1024);
  // A frontend that does not drain it: the newest second stays.
  fe.run_frames(62);
  EXPECT_EQ(audio_buffer_frames(), 44100u);
  // Drained: an empty buffer sends nothing.
  while (audio_buffer_frames() > 0) fe.audio_callback.callback();
  const size_t sent = fe.audio_frames;
  fe.audio_callback.callback();
  EXPECT_EQ(fe.audio_frames, sent);
}

TEST_F(HikaruLoop, AFrontendThatRefusesTheAudioCallbackGetsTheSoundInEachFrame) {
  fe.config.variables["vesk_audio_thread"] = "enabled";
  fe.config.accept_audio_callback = false;
  load(false);
  const std::vector<std::string> info = fe.log_of(1);
  EXPECT_EQ(std::find(info.begin(), info.end(), "[Vesk] sound: on RetroArch's audio thread\n"), info.end());
  context_reset();
  EXPECT_EQ(frame().back(), "audio");
}

TEST_F(HikaruLoop, UnloadStopsTheMotorsTheLastUpdateLeftRunning) {
  fe.config.variables["vesk_rumble"] = "enabled";  // read at load: both ports sent again at the next update
  load(true);
  fe.api().unload_game();
  using Call = std::tuple<unsigned, unsigned, uint16_t>;
  EXPECT_EQ(fe.rumble, (std::vector<Call>{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}));

  // Without the option read, the last strengths are 0: nothing to stop.
  fe.rumble.clear();
  fe.config.variables.erase("vesk_rumble");
  load(true);
  fe.api().unload_game();
  EXPECT_TRUE(fe.rumble.empty());
}

// A Gaelco game of stand-ins, made current as retro_load_game makes it.
struct GaelcoLoop : ::testing::Test {
  testfe::TestFrontend fe;
  test::BoardLog log;
  test::StandInGaelco* machine = nullptr;
  bool rebuild = true;

  void SetUp() override {
    fe.use(test::linked_core_api());
    fe.attach();
    set_gaelco_factory([this](LibretroCore&) -> std::unique_ptr<GaelcoMachine> {
      if (!rebuild) return nullptr;
      auto made = std::make_unique<test::StandInGaelco>(log);
      machine = made.get();
      return made;
    });
    set_gaelco_drawing_factory(
        [this] { return std::make_unique<test::StandInGaelcoDrawing>(fe.timeline, log); });
  }
  void TearDown() override {
    fe.api().unload_game();
    fe.api().deinit();
    set_gaelco_factory(nullptr);
    set_gaelco_drawing_factory(nullptr);
  }
  void start(bool threaded, uint32_t scale = 1) {
    auto core = std::make_unique<LibretroCore>();
    core->game.emplace();
    core->game->name = "atvtrack";
    core->game->mach = "atvtrack";
    core->threaded = threaded;
    core->settings.scale = scale;
    core->gaelco = make_gaelco(*core);
    core->panel.set_controls(*core->game);
    make_current(std::move(core));
    start_board_thread(*current_core());
    log.take();
  }
  Lines frame() {
    fe.run_frames(1);
    return take(fe.timeline);
  }
  // Runs frames, lets the board finish, and forgets what they did.
  void run_frames(unsigned count) {
    fe.run_frames(count);
    current_core()->board_thread.wait_idle();
    take(fe.timeline);
    log.take();
  }
};

TEST_F(GaelcoLoop, UnthreadedTheSoundGoesBeforeThePicture) {
  start(false, 2);
  EXPECT_EQ(frame(), (Lines{"poll", "video 640x480 empty"}));  // no drawing yet
  current_core()->context_ready = true;
  EXPECT_EQ(frame(), (Lines{"poll", "audio", "scale 2", "draw scene", "picture"}));
  EXPECT_EQ(frame(), (Lines{"poll", "audio", "draw scene", "picture"}));
  EXPECT_EQ(log.take(), (Lines{"drawing made", "run 1 coins 0 scale 2 upscale 1 lists",
                               "run 2 coins 0 scale 2 upscale 1 lists"}));
}

TEST_F(GaelcoLoop, ThreadedTheFirstRunIsEmptyAndTheNextShowTheFrameBefore) {
  start(true);
  current_core()->context_ready = true;
  EXPECT_EQ(frame(), (Lines{"poll", "video 640x480 empty"}));
  EXPECT_EQ(frame(), (Lines{"poll", "audio", "draw scene", "picture"}));
  current_core()->board_thread.wait_idle();
  machine->blank = true;  // read when the next frame is taken
  EXPECT_EQ(frame(), (Lines{"poll", "audio", "draw scene", "black picture"}));
  current_core()->board_thread.wait_idle();
  const Lines runs = log.take();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0], "drawing made");
  EXPECT_EQ(runs[3], "run 3 coins 0 scale 1 upscale 1 lists");
}

TEST_F(GaelcoLoop, ACoinReachesTheGaelcoFrameOnce) {
  start(true);
  current_core()->context_ready = true;
  fe.config.input = [](unsigned frame, unsigned port, unsigned device, unsigned index,
                       unsigned id) -> int16_t {
    return port == 0 && device == 1 && id == 2;  // SELECT held throughout
  };
  fe.run_frames(4);
  current_core()->board_thread.wait_idle();
  const Lines runs = log.take();
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[1], "run 1 coins 1 scale 1 upscale 1 lists");
  EXPECT_EQ(runs[2], "run 2 coins 0 scale 1 upscale 1 lists");
  EXPECT_EQ(runs[4], "run 4 coins 0 scale 1 upscale 1 lists");
}

TEST_F(GaelcoLoop, TheSpeedLineComesAtThe601stRunAndThenEvery600) {
  start(false);
  current_core()->context_ready = true;
  auto speed_lines = [&] {
    size_t n = 0;
    for (const std::string& line : fe.log_of(1)) n += line.rfind("[Vesk] speed: ", 0) == 0;
    return n;
  };
  fe.run_frames(600);
  EXPECT_EQ(speed_lines(), 0u);
  fe.run_frames(1);
  ASSERT_EQ(speed_lines(), 1u);
  const std::string line = fe.log_of(1).back();
  EXPECT_NE(line.find(" frames a second (60 is full speed), frame 601\n"), std::string::npos) << line;
  fe.run_frames(599);
  EXPECT_EQ(speed_lines(), 1u);
  fe.run_frames(1);
  EXPECT_EQ(speed_lines(), 2u);
}

TEST_F(GaelcoLoop, ResetAndUnloadWriteTheFlashOnlyAfterTheBoardThreadStopped) {
  start(true);
  current_core()->context_ready = true;
  run_frames(3);
  fe.api().reset();
  // The drawing stays across a reset.
  EXPECT_EQ(log.take(), (Lines{"nvram", "machine gone", "machine made"}));
  EXPECT_EQ(frame(), (Lines{"poll", "video 640x480 empty"}));
  fe.run_frames(2);
  fe.api().unload_game();
  const Lines teardown = log.take();
  ASSERT_GE(teardown.size(), 3u);
  EXPECT_EQ(Lines(teardown.end() - 3, teardown.end()), (Lines{"nvram", "drawing gone", "machine gone"}));
}

// A rebuilt board's scene builder starts with no images while the drawing
// keeps the old board's textures: they go with the next scene. A new
// drawing holds no texture: the board makes every image again.
TEST_F(GaelcoLoop, AResetDropsTheOldImagesAndANewDrawingHasTheBoardForgetThem) {
  start(false);
  current_core()->context_ready = true;
  frame();
  EXPECT_EQ(machine->images_forgotten, 1);
  machine->keys = {7, 9};
  fe.api().reset();
  EXPECT_EQ(machine->images_forgotten, 0);
  EXPECT_EQ(current_core()->gaelco_dropped_images, (std::vector<uint32_t>{7, 9}));
  frame();
  EXPECT_EQ(current_core()->gaelco_scene.dropped_images, (std::vector<uint32_t>{7, 9}));
  EXPECT_TRUE(current_core()->gaelco_dropped_images.empty());
  current_core()->gaelco_drawing.reset();  // as a lost context leaves it
  frame();
  EXPECT_EQ(machine->images_forgotten, 1);
}

TEST_F(GaelcoLoop, ABoardThatCannotBeRebuiltLeavesACoreWhoseFramesReturn) {
  start(true);
  current_core()->context_ready = true;
  run_frames(2);
  rebuild = false;
  fe.api().reset();
  EXPECT_EQ(fe.log.back().text, "[Vesk] reset: the board could not be made again\n");
  ASSERT_EQ(fe.messages.size(), 1u);
  EXPECT_EQ(fe.messages[0].text, "Vesk: the board could not be made again; load the game again");
  EXPECT_EQ(frame(), Lines{});
  fe.api().reset();  // nothing to reset
  EXPECT_EQ(fe.messages.size(), 1u);
  fe.api().unload_game();
  EXPECT_EQ(current_core(), nullptr);
}

}  // namespace
}  // namespace vesk

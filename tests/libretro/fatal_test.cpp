// A fatal emulation error on the board's side stops the board, not the
// frontend: the message is logged and shown, retro_run keeps returning with
// the last picture, no saves are written from the stopped board, and reset
// and unload still work. Both with and without the threaded option, with a
// stand-in Gaelco game and with the Hikaru board running a BOOTROM of zeros.

#include <gtest/gtest.h>

#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "linked_core.h"
#include "stand_ins.h"
#include "support/rom_sets.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using Lines = std::vector<std::string>;

using test::take;

class FatalGaelco : public ::testing::TestWithParam<bool> {
 protected:
  testfe::TestFrontend fe;
  test::BoardLog log;
  uint32_t fail_on = 2;

  void SetUp() override {
    fe.use(test::linked_core_api());
    fe.attach();
    set_gaelco_factory([this](LibretroCore&) -> std::unique_ptr<GaelcoMachine> {
      auto made = std::make_unique<test::StandInGaelco>(log);
      made->fail_on = fail_on;
      return made;
    });
    set_gaelco_drawing_factory(
        [this] { return std::make_unique<test::StandInGaelcoDrawing>(fe.timeline, log); });
    auto core = std::make_unique<LibretroCore>();
    core->game.emplace();
    core->game->name = "atvtrack";
    core->game->mach = "atvtrack";
    core->threaded = GetParam();
    core->context_ready = true;
    core->gaelco = make_gaelco(*core);
    core->panel.set_controls(*core->game);
    make_current(std::move(core));
    start_board_thread(*current_core());
  }
  void TearDown() override {
    fe.api().unload_game();
    fe.api().deinit();
    set_gaelco_factory(nullptr);
    set_gaelco_drawing_factory(nullptr);
  }
};

TEST_P(FatalGaelco, TheBoardStopsTheFrontendGoesOnAndNothingIsSaved) {
  testing::internal::CaptureStderr();
  fe.run_frames(5);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("FATAL: invalid instruction (0000FFFD) at 0C001234\n"), std::string::npos) << err;
  EXPECT_EQ(fe.log_of(3), Lines{"[Vesk] the board stopped: invalid instruction (0000FFFD) at 0C001234\n"});
  ASSERT_EQ(fe.messages.size(), 1u);
  EXPECT_EQ(fe.messages[0].text, "Vesk: the board stopped: invalid instruction (0000FFFD) at 0C001234");
  EXPECT_EQ(fe.messages[0].frames, 600u);
  // Every frame after the failure still polls and repeats the last picture.
  take(fe.timeline);
  fe.run_frames(2);
  EXPECT_EQ(take(fe.timeline), (Lines{"poll", "video 640x480 empty", "poll", "video 640x480 empty"}));
  EXPECT_EQ(fe.messages.size(), 1u);  // told once

  // Reset: the stopped machine is kept aside unsaved, a new one runs.
  log.take();
  fail_on = 0;
  fe.api().reset();
  EXPECT_EQ(log.take(), Lines{"machine made"});
  fe.run_frames(3);
  current_core()->board_thread.wait_idle();
  EXPECT_EQ(fe.log_of(3).size(), 1u);
  const Lines runs = log.take();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().rfind("run ", 0), 0u);
}

TEST_P(FatalGaelco, UnloadAfterTheFailureWritesNoFlashAndKeepsTheStoppedMachine) {
  testing::internal::CaptureStderr();
  fe.run_frames(4);
  testing::internal::GetCapturedStderr();
  log.take();
  fe.api().unload_game();
  EXPECT_EQ(log.take(), Lines{"drawing gone"});  // no "nvram", no "machine gone"
  EXPECT_EQ(current_core(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Threaded, FatalGaelco, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Threaded" : "Unthreaded"; });

// The real board on a BOOTROM of zeros: the master SH-4 meets an invalid
// instruction at its reset vector, in the interpreter or the translator.
class FatalHikaru : public ::testing::TestWithParam<bool> {
 protected:
  test::TempDir dir;
  testfe::TestFrontend fe;
  test::BoardLog log;

  void SetUp() override {
    ASSERT_FALSE(test::write_builtin_sets("bootrom", dir.path() / "roms", test::SetForm::folder).empty());
    std::filesystem::create_directories(dir.path() / "roms" / "bootrom");
    fe.config.variables["vesk_threaded"] = GetParam() ? "enabled" : "disabled";
    test::attach_with_stand_in_renderer(fe, log, dir.file("system"), dir.file("saves"));
    ASSERT_TRUE(fe.load((dir.path() / "roms" / "bootrom").string()));
    fe.hw_render->context_reset();
  }
  void TearDown() override { test::detach_stand_in_core(fe); }
};

TEST_P(FatalHikaru, AnInvalidInstructionStopsTheBoardWithItsContextAndTheFramesGoOn) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  fe.run_frames(4);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  const Lines errors = fe.log_of(3);
  ASSERT_EQ(errors.size(), 1u) << err;
  EXPECT_EQ(errors[0].rfind("[Vesk] the board stopped: sh4 M pc A0000000 ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("invalid instruction"), std::string::npos) << errors[0];
  take(fe.timeline);
  fe.run_frames(3);
  EXPECT_EQ(take(fe.timeline), (Lines{"poll", "video 640x480 empty", "poll", "video 640x480 empty", "poll",
                                      "video 640x480 empty"}));
  fe.api().unload_game();
  // No saves from a board that stopped this way.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "saves" / "vesk" / "bootrom" / "nvram"));
  EXPECT_EQ(current_core(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Threaded, FatalHikaru, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Threaded" : "Unthreaded"; });

}  // namespace
}  // namespace vesk

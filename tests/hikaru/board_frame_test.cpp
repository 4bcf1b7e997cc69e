// The frame loop: the scheduler's figures, the video timing from the GPU's
// registers, slices shortened by the command processor, the sound boards'
// order and silence, the drive board's command byte and the clocks kept with
// their remainders.

#include <gtest/gtest.h>

#include "board_fixture.h"

namespace vesk {
namespace {

TEST(Scheduler, AfterAResetTheFirstLineEndsAt6305CyclesWithItsRemainder) {
  test::TestBoard board;
  EXPECT_EQ(board->now, 0u);
  EXPECT_EQ(board->events[0], 6305u);
  EXPECT_EQ(board->dot_remainder, 2'336'550u);
  for (uint32_t i = 1; i < kEventSlots; ++i) EXPECT_EQ(board->events[i], kNoEvent) << i;
  EXPECT_EQ(board->frame_number(), 0u);
}

TEST(Scheduler, OneFrameIs528LineEventsAndAbout3329087Cycles) {
  test::TestBoard board;
  board->run_frame();
  EXPECT_EQ(board->frame_number(), 1u);
  EXPECT_EQ(board->now, 3'329'087u);
  EXPECT_EQ(board->slices, 528u);
  EXPECT_EQ(board.gpu->frames_ended, 1u);
  EXPECT_EQ(board->line, 0u);
  // The next frame's first line is scheduled from the frame's end.
  EXPECT_GT(board->events[0], board->now);
  EXPECT_LE(board->events[0] - board->now, 6306u);
  // Both CPUs ran every cycle of it.
  EXPECT_EQ(board->master_cpu->now, 3'329'087u);
  EXPECT_EQ(board->slave_cpu->now, 3'329'087u);
}

TEST(Scheduler, TheDotRemainderKeepsFramesLockedToTheDotClock) {
  test::TestBoard board;
  for (int i = 0; i < 60; ++i) board->run_frame();
  // 60 frames of 528 x 818 dots at 25,947,290 Hz in 200 MHz cycles, the
  // next line event already scheduled: exactly floor(total), never drifting.
  const uint64_t dots = 60ull * 528 * 818;
  EXPECT_EQ(board->now, dots * 200'000'000ull / kDotClock);
  EXPECT_EQ(board->frame_number(), 60u);
}

TEST(Scheduler, ACommandListThatStopsEarlyShortensTheSlice) {
  test::TestBoard board;
  board.gpu->cp_left = 10;
  ASSERT_FALSE(board->run_slice());
  EXPECT_EQ(board->now, 10u);
  EXPECT_EQ(board->master_cpu->now, 10u);
  EXPECT_EQ(board->slave_cpu->now, 10u);
  EXPECT_EQ(board.gpu->ends, 1u);
  EXPECT_EQ(board->line, 0u);  // the line event comes in a later slice
  ASSERT_FALSE(board->run_slice());
  EXPECT_EQ(board->now, 6305u);
  EXPECT_EQ(board->line, 1u);
  EXPECT_EQ(board.gpu->ends, 1u);
}

TEST(Scheduler, ACommandListThatStopsOnTheLastInstructionKeepsTheSlice) {
  test::TestBoard board;
  board.gpu->cp_left = 6305;
  ASSERT_FALSE(board->run_slice());
  EXPECT_EQ(board->now, 6305u);
  EXPECT_EQ(board.gpu->ends, 1u);
}

TEST(Scheduler, SoundBoardsGiveSilenceOfTheSameLengthWhilePortDBit5IsClear) {
  test::TestBoard playing;
  playing->run_frame();
  test::TestBoard silent;
  silent->mie_port_d = 0xDF;
  silent->run_frame();
  const auto& a = playing->sound_samples(0);
  const auto& b = silent->sound_samples(0);
  // 3,329,087 cycles at 200 MHz are 734 whole stereo samples of 44.1 kHz.
  EXPECT_EQ(a.size(), 2u * 734);
  EXPECT_EQ(b.size(), a.size());
  EXPECT_EQ(silent->sound_samples(1).size(), a.size());
  for (int16_t s : b) ASSERT_EQ(s, 0);
  // The vectors are emptied at each frame start.
  playing->run_frame();
  EXPECT_LE(playing->sound_samples(0).size(), 2u * 735);
}

TEST(Scheduler, TheDriveBoardTakesItsOutputsInvertedFromItsFirstOutput) {
  auto game = test::board_game();
  game->drive_first_output = 9;
  test::TestBoard board(std::move(game));
  ASSERT_NE(board->drive, nullptr);
  board.mie->out[1] = 0xA5;
  ASSERT_FALSE(board->run_slice());
  // Outputs 9-16 are byte 1 from its bit 7 down; bit j of the command is
  // output 9 + j, and the drive board's input port takes it inverted.
  std::array<uint8_t, Drive838_13366::kRecordBytes> record{};
  board->drive->save_record(record);
  EXPECT_EQ(record[8], 0x5A);
  // 6305 cycles at 200 MHz are 252 drive cycles at 8 MHz, remainder kept.
  EXPECT_EQ(board->drive_target, 252u);
  EXPECT_EQ(board->drive_remainder, 6305ull * 8'000'000 % 200'000'000);
}

TEST(Scheduler, TheMieClockKeepsItsRemainder) {
  test::TestBoard board;
  board->run_frame();
  const MieClock& c = board.mie->clock();
  EXPECT_EQ(c.time, 3'329'087ull * 16'000'000 / 200'000'000);
  EXPECT_EQ(c.remainder, 3'329'087ull * 16'000'000 % 200'000'000);
}

TEST(Timing, TheGpusDisplayRegistersSetTheFrame) {
  test::TestBoard board;
  board.gpu->dots = 818;
  board.gpu->lines = 528;
  board.gpu->window = 0x01F80018;  // lines 24 to 504
  board->run_frame();
  EXPECT_EQ(board->shown_lines, 480u);
  EXPECT_EQ(board->lines_per_frame, 528u);
}

TEST(TimingDeathTest, ScreensThatAreNotTheStandardOneStopTheProcess) {
  {
    test::TestBoard board;
    board.gpu->dots = 818;
    board.gpu->lines = 528;
    board.gpu->window = 600u << 16;
    EXPECT_DEATH(board->run_frame(), "FATAL: a screen of 528 lines with 600 shown");
  }
  {
    test::TestBoard board;
    board.gpu->dots = 640;
    board.gpu->lines = 528;
    board.gpu->window = 0x01E00000;
    EXPECT_DEATH(board->run_frame(),
                 "FATAL: A screen of 640 dots a line is not supported yet.\nVesk has only the 31 kHz one.");
  }
  {
    test::TestBoard board;
    board.gpu->lines = 300;  // dots 0 with other registers set
    EXPECT_DEATH(board->run_frame(), "FATAL: A screen of 0 dots a line");
  }
}

TEST(SchedulerDeathTest, TimeThatWouldMovePastAnEventStopsTheProcess) {
  test::TestBoard board;
  // An event slot dated before now: the slice's length, taken as u32, is
  // no run at all, and time cannot reach the event again.
  board->now = 200;
  board->events[0] = 100;
  EXPECT_DEATH(board->run_slice(), "FATAL: scheduler at 200: time moved past an event \\(200\\)");
}

}  // namespace
}  // namespace vesk

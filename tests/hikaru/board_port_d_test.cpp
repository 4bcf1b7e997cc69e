// The board's side of the MIE's port D: the GPU held in reset, the slave
// SH-4's reset line, the sound boards' reset, the video clock check; and the
// input poll that keeps the steering value.

#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"

namespace vesk::test {
namespace {

struct Step {
  uint8_t value;
  bool gpu_held, display_held;
  uint32_t slave_run_state;  // 0 running, 1 held in reset
  bool aica_cleared;         // the sound boards' registers were cleared by this value
};

void run_sequence(const std::vector<Step>& steps) {
  TestBoard tb;
  Hikaru& b = *tb;
  b.now = 12'345;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << std::hex << "port D " << int(s.value));
    for (auto& board : b.sound) board->write(0x700010, 2, 0x1234);
    b.write_port_d(s.value);
    EXPECT_EQ(b.mie_port_d, s.value);
    EXPECT_EQ(tb.gpu->gpu_held, s.gpu_held);
    EXPECT_EQ(tb.gpu->video_held, s.display_held);
    EXPECT_EQ(b.slave_cpu->run_state, s.slave_run_state);
    for (auto& board : b.sound) {
      uint64_t v = 0;
      ASSERT_TRUE(board->read(0x700010, 2, v));
      EXPECT_EQ(v, s.aica_cleared ? 0u : 0x1234u);
    }
  }
}

TEST(BoardPortD, SequencesOfValues) {
  // The slave is held from a falling bit 2 and goes on at the rising one.
  run_sequence({{0xFF, false, false, 0, false}, {0xFB, false, false, 1, false}, {0xFB, false, false, 1, false},
                {0xFF, false, false, 0, false}});
  // The sound boards are reset on the falling edge of bit 5 only.
  run_sequence({{0xFF, false, false, 0, false}, {0xDF, false, false, 0, true}, {0xDF, false, false, 0, false},
                {0xFF, false, false, 0, false}});
  // The GPU: held with bit 1 low; bit 4 low holds its display too.
  run_sequence({{0xFD, true, false, 0, false}, {0xED, true, true, 0, false}, {0xFF, false, false, 0, false},
                {0xEF, false, true, 0, false}, {0xFF, false, false, 0, false}});
}

TEST(BoardPortD, TheSlaveIsHeldAtTheBoardsTime) {
  TestBoard tb;
  tb->now = 777;
  tb->write_port_d(0xFB);
  EXPECT_EQ(tb->slave_cpu->now, 777u);
  EXPECT_EQ(tb->slave_cpu->tmu_time, 777u);
}

TEST(BoardPortDDeathTest, WhatTheBoardCannotDoStopsIt) {
  TestBoard tb;
  EXPECT_DEATH(tb->write_port_d(0x3F),
               "The 24 kHz screen is not supported yet \\(video clock 0\\).\nDISPLAY MODE 24KHz was not kept");
  EXPECT_DEATH(tb->write_port_d(0xBF), "video clock 2");
  EXPECT_DEATH(tb->write_port_d(0xFE), "resets 01 asked on port D of the MIE, which are not implemented");
  EXPECT_DEATH(tb->write_port_d(0xF6), "resets 09 asked");
}

// Hands over the same inputs at every poll.
struct HeldPanel final : HikaruPanel {
  CabinetInputs next;
  void poll(CabinetInputs& inputs) override { inputs = next; }
};

TEST(BoardPoll, ThePanelFillsTheInputsAndTheSteeringValueFollows) {
  auto game = board_game();
  Game::Control wheel;
  wheel.kind = Game::Control::Kind::analog;
  wheel.role = Game::Role::steer;
  wheel.channel = 3;
  game->controls.push_back(wheel);
  TestBoard tb(std::move(game));
  tb->build_mie();  // the real MIE board, with the game's controls
  EXPECT_EQ(tb->steering_channel, 3);
  HeldPanel panel;
  panel.next.analog[3] = 0x1357;
  panel.next.players[0] = 0x8000;
  tb->panel = &panel;
  CabinetInputs inputs;
  tb->poll_inputs(inputs);
  EXPECT_EQ(inputs.players[0], 0x8000);
  EXPECT_EQ(tb->steering, 0x1357);
}

}  // namespace
}  // namespace vesk::test

// Rumble: which outputs are lit, the drive board's and the wheel motor's
// torque, the strengths of the cabinets' rumble outputs, the optional
// board's vibration, the wheel's shocks, and the motors set only on change.

#include "libretro/rumble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "linked_core.h"
#include "stand_ins.h"

namespace vesk {
namespace {

using Calls = std::vector<std::tuple<unsigned, unsigned, uint16_t>>;  // port, motor, strength

Calls g_rumble;
bool record_rumble(unsigned port, retro_rumble_effect effect, uint16_t strength) {
  g_rumble.emplace_back(port, unsigned(effect), strength);
  return true;
}

Game::Output output(uint32_t number, Game::OutputRole role, uint8_t player = 0) {
  return {"output " + std::to_string(number), "", number, role, player};
}

// Output bytes with the given outputs lit.
std::vector<uint8_t> lit(std::initializer_list<uint32_t> numbers, size_t bytes = 4) {
  std::vector<uint8_t> out(bytes, 0);
  for (uint32_t n : numbers) out[(n - 1) / 8] |= uint8_t(0x80 >> ((n - 1) % 8));
  return out;
}

TEST(Outputs, OutputOneIsTheTopBitOfTheFirstByte) {
  const std::vector<uint8_t> bytes = {0x80, 0x01, 0x00, 0x40};
  const std::pair<uint32_t, bool> cases[] = {{1, true},   {2, false}, {8, false},  {16, true}, {26, true},
                                             {25, false}, {0, false}, {33, false}, {40, false}};
  for (const auto& [n, expected] : cases) EXPECT_EQ(output_lit(bytes, n), expected) << n;
}

TEST(Torque, TheDriveBoardsSevenBitsGiveMinus63To63) {
  // NASCAR Arcade: the drive board's first output is 15, so 22 says the value is meant.
  struct Case {
    std::vector<uint32_t> outputs;
    int32_t torque;
  };
  const Case cases[] = {
      {{22}, 63},                             // v = 0
      {{15, 16, 17, 18, 19, 20, 21, 22}, 0},  // v = 127
      {{15, 16, 17, 18, 19, 20}, 0},          // 22 not lit: no force whatever the value
      {{21, 22}, -63},                        // v = 64
      {{15, 16, 17, 18, 19, 20, 22}, 0},      // v = 63
      {{15, 16, 17, 18, 19, 22}, 32},         // v = 31: n = 96
      {{15, 22}, 62},                         // v = 1
      {{16, 21, 22}, -61},                    // v = 66: n = 61
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(4, 0);
    for (uint32_t n : c.outputs) bytes[(n - 1) / 8] |= uint8_t(0x80 >> ((n - 1) % 8));
    EXPECT_EQ(drive_board_torque(bytes, 15), c.torque) << ::testing::PrintToString(c.outputs);
  }
  EXPECT_EQ(drive_board_torque(lit({8}), 1), 63);
  EXPECT_EQ(drive_board_torque(lit({32}), 25), 63);
  EXPECT_EQ(drive_board_torque(lit({22}), 0), 0);   // no drive board
  EXPECT_EQ(drive_board_torque(lit({22}), 26), 0);  // beyond the outputs
}

TEST(Torque, TheWheelMotorsTwoBytesTruncateTowardZero) {
  const std::tuple<uint8_t, uint8_t, int32_t> cases[] = {{255, 0, 63},  {0, 255, -63}, {128, 0, 31},
                                                         {0, 128, -31}, {7, 3, 0},     {200, 200, 0},
                                                         {5, 0, 1},     {0, 5, -1}};
  for (const auto& [a, b, torque] : cases)
    EXPECT_EQ(wheel_motor_torque(a, b), torque) << int(a) << " " << int(b);
}

TEST(RumbleOutputs, BraveFirefightersNozzlesShakeTheirPlayersPads) {
  const std::vector<Game::Output> outputs = {output(1, Game::OutputRole::lamp),
                                             output(2, Game::OutputRole::rumble, 0),
                                             output(5, Game::OutputRole::rumble, 1)};
  struct Case {
    std::vector<uint8_t> bytes;
    std::array<uint16_t, 2> strengths;
  };
  const Case cases[] = {
      {lit({}), {0, 0}},       {lit({1}), {0, 0}},  // a lamp is no rumble
      {lit({2}), {0xC000, 0}}, {lit({5}), {0, 0xC000}}, {lit({2, 5}), {0xC000, 0xC000}},
  };
  for (const Case& c : cases) {
    RumbleState state;
    RumbleFrame frame;
    frame.outputs = c.bytes;
    frame.game_outputs = &outputs;
    EXPECT_EQ(rumble_strengths(state, frame), c.strengths) << ::testing::PrintToString(c.bytes);
  }
}

TEST(RumbleOutputs, GaelcoLevelsStepInTwelfths) {
  const std::vector<Game::Output> outputs = {output(3, Game::OutputRole::rumble, 0),
                                             output(4, Game::OutputRole::rumble, 0),
                                             output(26, Game::OutputRole::rumble, 1)};
  std::vector<uint8_t> levels(24, 0);
  levels[2] = 128;  // floor(12 x 128 / 255) = 6
  levels[3] = 21;   // floor(12 x 21 / 255) = 0
  RumbleState state;
  RumbleFrame frame;
  frame.game_outputs = &outputs;
  frame.levels = levels;
  std::vector<uint8_t> bytes = lit({3, 4, 26});
  frame.outputs = bytes;
  // Port 0 takes the highest lit level; output 26 has no level byte: 255.
  EXPECT_EQ(rumble_strengths(state, frame), (std::array<uint16_t, 2>{0x6000, 0xC000}));
  levels[3] = 254;  // floor(12 x 254 / 255) = 11
  EXPECT_EQ(rumble_strengths(state, frame), (std::array<uint16_t, 2>{0xB000, 0xC000}));
}

// A frame of the optional board at a constant loudness (both channels alike).
std::vector<int16_t> loud(int16_t value, size_t frames = 735) {
  return std::vector<int16_t>(2 * frames, value);
}

TEST(SoundVibration, TheOptionalBoardsLoudnessShakesPortZeroSmoothedOverFourFrames) {
  const std::vector<Game::Output> outputs = {output(7, Game::OutputRole::mute)};
  auto strength = [&](RumbleState& state, const std::vector<int16_t>& samples, bool muted = false) {
    RumbleFrame frame;
    frame.game_outputs = &outputs;
    std::vector<uint8_t> bytes = muted ? lit({7}) : lit({});
    frame.outputs = bytes;
    frame.sound_vibration = true;
    frame.vibration_samples = samples;
    return rumble_strengths(state, frame);
  };
  RumbleState silent;
  EXPECT_EQ(strength(silent, loud(0)), (std::array<uint16_t, 2>{0, 0}));
  EXPECT_EQ(strength(silent, {}), (std::array<uint16_t, 2>{0, 0}));  // no frames at all
  RumbleState quiet;
  for (int k = 0; k < 3; ++k) strength(quiet, loud(1023));  // just below 1/32 of full scale
  EXPECT_EQ(quiet.sound_vibration, 0);
  // Half of full scale and up is full strength: 65,535, entering a quarter a frame.
  RumbleState state;
  const uint16_t expected_levels[] = {16383, 28671, 37887, 44799, 49983};
  const uint16_t expected_strengths[] = {0x3000, 0x6000, 0x9000, 0xA000, 0xC000};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(strength(state, loud(16384)), (std::array<uint16_t, 2>{expected_strengths[k], 0})) << k;
    EXPECT_EQ(state.sound_vibration, expected_levels[k]) << k;
  }
  // At 1/32 of full scale: 2 x 1/32 x 65,535 = 4,095.9, so 4,096; a quarter of it first.
  RumbleState edge;
  strength(edge, loud(1024));
  EXPECT_EQ(edge.sound_vibration, 1024);
  // The mute output silences it (and the smoothing starts from 0 again).
  EXPECT_EQ(strength(state, loud(16384), true), (std::array<uint16_t, 2>{0, 0}));
  EXPECT_EQ(state.sound_vibration, 0);
  // Left and right in opposition cancel: m = (l + r) / 2.
  std::vector<int16_t> opposed;
  for (int k = 0; k < 735; ++k) opposed.insert(opposed.end(), {30000, -30000});
  RumbleState cancelled;
  EXPECT_EQ(strength(cancelled, opposed), (std::array<uint16_t, 2>{0, 0}));
}

TEST(WheelShock, ATorqueJumpShakesPortZeroUnlessTheWheelIsTurningQuickly) {
  auto step = [](RumbleState& state, int32_t torque, uint16_t steering = 0x8000) {
    RumbleFrame frame;
    frame.torque = torque;
    frame.steering = steering;
    return rumble_strengths(state, frame);
  };
  // 0 to 63 with the wheel at rest: t = 63 - 4 = 59, E = 65,535.
  RumbleState rest;
  EXPECT_EQ(step(rest, 63), (std::array<uint16_t, 2>{0xF000, 0}));
  EXPECT_EQ(rest.wheel_level, 65535);
  // Held: no new shock, the level decays by a quarter a frame.
  EXPECT_EQ(step(rest, 63), (std::array<uint16_t, 2>{0xB000, 0}));  // 49,151
  EXPECT_EQ(rest.wheel_level, 49151);
  EXPECT_EQ(step(rest, 63), (std::array<uint16_t, 2>{0x8000, 0}));  // 36,863
  // A torque that stays where it was gives nothing, whatever its size.
  RumbleState held;
  held.previous_torque = -63;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(step(held, -63), (std::array<uint16_t, 2>{0, 0}));
  // Changes of 4 or less are no shock.
  RumbleState small;
  EXPECT_EQ(step(small, 4), (std::array<uint16_t, 2>{0, 0}));
  // The wheel turned by 4,000 in a frame: 1,600 x 4,000 / 65,535 = 97.7, at most
  // 50 off; t = 59 - 50 = 9, E = round(18 / 63 x 65,535) = 18,724, so 0x4000.
  RumbleState turning;
  step(turning, 0, 0x8000 + 4000);
  EXPECT_EQ(step(turning, 63, 0x8000 + 4000), (std::array<uint16_t, 2>{0x4000, 0}));
  EXPECT_EQ(turning.wheel_level, 18724);
  // A turn is remembered for eight frames.
  RumbleState remembered;
  step(remembered, 0, 0x8000 + 4000);
  for (int k = 0; k < 6; ++k) step(remembered, 0, 0x8000 + 4000);
  EXPECT_EQ(step(remembered, 63, 0x8000 + 4000)[0], 0x4000);
  RumbleState forgotten;
  step(forgotten, 0, 0x8000 + 4000);
  for (int k = 0; k < 8; ++k) step(forgotten, 0, 0x8000 + 4000);
  EXPECT_EQ(step(forgotten, 63, 0x8000 + 4000)[0], 0xF000);
}

TEST(WheelShock, TheStrongerOfTheRumbleOutputAndTheShakeWinsOnPortZero) {
  const std::vector<Game::Output> outputs = {output(2, Game::OutputRole::rumble, 0)};
  std::vector<uint8_t> bytes = lit({2});
  RumbleState state;
  RumbleFrame frame;
  frame.outputs = bytes;
  frame.game_outputs = &outputs;
  frame.torque = 63;
  EXPECT_EQ(rumble_strengths(state, frame)[0], 0xF000);  // the shock is stronger than 0xC000
  frame.torque = 63;
  rumble_strengths(state, frame);                        // 0xB000
  EXPECT_EQ(rumble_strengths(state, frame)[0], 0xC000);  // 0x8000 now: the output wins
}

// update_rumble through a core with a Gaelco stand-in.
struct UpdateRumble : ::testing::Test {
  test::BoardLog log;
  LibretroCore core;
  test::StandInGaelco* machine = nullptr;
  void SetUp() override {
    g_rumble.clear();
    core.game.emplace();
    core.game->name = "atvtrack";
    core.game->outputs = {output(2, Game::OutputRole::rumble, 0), output(5, Game::OutputRole::rumble, 1)};
    auto made = std::make_unique<test::StandInGaelco>(log);
    machine = made.get();
    core.gaelco = std::move(made);
    machine->levels.fill(255);
    core.set_rumble_state = record_rumble;
  }
};

TEST_F(UpdateRumble, MotorsAreSetOnlyWhenTheStrengthChanges) {
  update_rumble(core);
  EXPECT_TRUE(g_rumble.empty());    // 0 was last sent
  machine->outputs = {0x40, 0, 0};  // output 2
  update_rumble(core);
  EXPECT_EQ(g_rumble, (Calls{{0, 0, 0xC000}, {0, 1, 0xC000}}));
  g_rumble.clear();
  update_rumble(core);
  EXPECT_TRUE(g_rumble.empty());
  machine->outputs = {0x08, 0, 0};  // output 5 only
  update_rumble(core);
  EXPECT_EQ(g_rumble, (Calls{{0, 0, 0}, {0, 1, 0}, {1, 0, 0xC000}, {1, 1, 0xC000}}));
  g_rumble.clear();
  stop_rumble(core);  // at unload: only the port still running
  EXPECT_EQ(g_rumble, (Calls{{1, 0, 0}, {1, 1, 0}}));
}

TEST_F(UpdateRumble, LargeKeepsTheWeakMotorsStillAndDisabledSendsZero) {
  core.settings.weak_motor = false;
  machine->outputs = {0x48, 0, 0};  // outputs 2 and 5
  update_rumble(core);
  EXPECT_EQ(g_rumble, (Calls{{0, 0, 0xC000}, {0, 1, 0}, {1, 0, 0xC000}, {1, 1, 0}}));
  g_rumble.clear();
  core.settings.rumble = false;
  update_rumble(core);
  EXPECT_EQ(g_rumble, (Calls{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}));
}

TEST_F(UpdateRumble, TheWheelMotorShakesPortZero) {
  core.game->outputs.clear();
  machine->motor_on = true;
  machine->motor = {255, 0, 0, 0};  // torque 63 from rest
  update_rumble(core);
  EXPECT_EQ(g_rumble, (Calls{{0, 0, 0xF000}, {0, 1, 0xF000}}));
  g_rumble.clear();
  machine->motor_on = false;  // a game without a motor: its bytes give no torque
  machine->motor = {0, 255, 0, 0};
  update_rumble(core);
  EXPECT_EQ(core.rumble.previous_torque, 0);
  EXPECT_TRUE(g_rumble.empty());  // the jump back to 0 is a shock as strong: nothing new to send
}

TEST_F(UpdateRumble, ReadingTheRumbleOptionSendsBothPortsAgain) {
  testfe::Config config;
  config.variables["vesk_rumble"] = "enabled";
  testfe::TestFrontend fe(config);
  fe.use(test::linked_core_api());
  fe.attach();
  update_rumble(core);
  EXPECT_TRUE(g_rumble.empty());
  read_options(core.settings, "atvtrack");
  update_rumble(core);
  EXPECT_EQ(g_rumble, (Calls{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}));
  g_rumble.clear();
  update_rumble(core);
  EXPECT_TRUE(g_rumble.empty());
  machine->outputs = {0x40, 0, 0};
  fe.config.variables["vesk_rumble"] = "disabled";
  read_options(core.settings, "atvtrack");
  update_rumble(core);
  EXPECT_EQ(g_rumble, (Calls{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}));
}

TEST_F(UpdateRumble, WithoutTheFrontendsRumbleFunctionNothingMoves) {
  core.set_rumble_state = nullptr;
  machine->outputs = {0x40, 0, 0};
  update_rumble(core);
  EXPECT_EQ(core.settings.last_strength[0], 0);
  EXPECT_EQ(core.rumble.movement_counter, 0u);
}

TEST(RumbleInTheFrameLoop, EachBoardFrameUpdatesTheMotorsOnceItsSoundIsMixed) {
  for (bool threaded : {false, true}) {
    g_rumble.clear();
    testfe::TestFrontend fe;
    fe.use(test::linked_core_api());
    fe.attach();
    test::BoardLog log;
    test::StandInGaelco* machine = nullptr;
    set_gaelco_drawing_factory(
        [&] { return std::make_unique<test::StandInGaelcoDrawing>(fe.timeline, log); });
    auto core = std::make_unique<LibretroCore>();
    core->game.emplace();
    core->game->name = "atvtrack";
    core->game->mach = "atvtrack";
    core->game->outputs = {output(2, Game::OutputRole::rumble, 0)};
    core->threaded = threaded;
    auto made = std::make_unique<test::StandInGaelco>(log);
    machine = made.get();
    machine->outputs = {0x40, 0, 0};
    machine->levels.fill(255);
    core->gaelco = std::move(made);
    core->panel.set_controls(*core->game);
    core->set_rumble_state = record_rumble;
    core->context_ready = true;
    make_current(std::move(core));
    start_board_thread(*current_core());
    fe.run_frames(1);
    // With the board thread the first run takes no frame yet.
    EXPECT_EQ(g_rumble.size(), threaded ? 0u : 2u) << threaded;
    fe.run_frames(2);
    EXPECT_EQ(g_rumble, (Calls{{0, 0, 0xC000}, {0, 1, 0xC000}})) << threaded;
    fe.api().unload_game();
    EXPECT_EQ(g_rumble.size(), 4u) << threaded;  // stopped at unload
    fe.api().deinit();
    set_gaelco_drawing_factory(nullptr);
  }
}

}  // namespace
}  // namespace vesk

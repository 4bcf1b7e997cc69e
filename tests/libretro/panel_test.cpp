// The cabinet's controls from the frontend's pads: the per-frame mapping by
// the game list's controls, coin pulses, gears, the light gun, the channel
// scaling and the input descriptors.

#include "libretro/panel.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <libretro.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <tuple>

#include "games/builtin_games.h"

namespace vesk {
namespace {

using Role = Game::Role;
using Kind = Game::Control::Kind;
using Low = Game::LowEnd;

// Scripted reads: (port, device, index, id) -> value; anything else 0.
struct Pads {
  std::map<std::tuple<unsigned, unsigned, unsigned, unsigned>, int16_t> values;
  void press(unsigned port, unsigned id) { values[{port, kDeviceJoypad, 0, id}] = 1; }
  void set(unsigned port, unsigned device, unsigned index, unsigned id, int16_t v) {
    values[{port, device, index, id}] = v;
  }
  InputReader reader() const {
    return [this](unsigned port, unsigned device, unsigned index, unsigned id) -> int16_t {
      auto found = values.find({port, device, index, id});
      return found == values.end() ? 0 : found->second;
    };
  }
};

Game::Control switch_control(const char* name, Role role, uint8_t player, uint16_t mask,
                             std::vector<std::string> pad = {}) {
  Game::Control c;
  c.name = name;
  c.kind = Kind::switch_;
  c.role = role;
  c.player = player;
  c.switch_code = {player, mask};
  c.pad = std::move(pad);
  return c;
}

Game::Control analog_control(const char* name, Role role, uint8_t channel, Low low, uint8_t player = 0) {
  Game::Control c;
  c.name = name;
  c.kind = Kind::analog;
  c.role = role;
  c.channel = channel;
  c.low = low;
  c.player = player;
  return c;
}

struct PanelFixture : ::testing::Test {
  Game game;
  LibretroPanel panel;
  Pads pads;
  std::array<unsigned, 2> devices{kDeviceJoypad, kDeviceJoypad};
  CabinetInputs frame() {
    panel.map_inputs(pads.reader(), devices);
    return panel.inputs();
  }
  void use(std::vector<Game::Control> controls) {
    game.controls = std::move(controls);
    panel.set_controls(game);
  }
};

struct ScaleCase {
  Low low;
  int32_t value;
  bool trigger;
  uint16_t expected;
};

TEST(ScaleAnalog, CentresSticksAndScalesTriggersWithReversedEnds) {
  const ScaleCase cases[] = {
      {Low::left, 0, false, 0x8000},
      {Low::left, 32767, false, 0xFFFF},
      {Low::left, -32768, false, 0x0000},
      {Low::right, 32767, false, 0x0001},
      {Low::right, -32768, false, 0xFFFF},
      {Low::up, -32767, false, 0x0001},
      {Low::down, -32767, false, 0xFFFF},
      {Low::right, 0, false, 0x8000},
      {Low::released, 0, true, 0x0000},
      {Low::released, 32767, true, 0xFFFF},
      {Low::pressed, 0, true, 0xFFFF},
      {Low::pressed, 32767, true, 0x0000},
      {Low::released, -100, true, 0x0000},
      {Low::released, 16384, true, 32768},  // 16,384 x 65,535 / 32,767 = 32,768.5, truncated
      {Low::released, 1, true, 2},
      {Low::pressed, 1, true, 0xFFFD},
  };
  for (const ScaleCase& c : cases)
    EXPECT_EQ(scale_analog(c.low, c.value, c.trigger), c.expected)
        << int(c.low) << " " << c.value << " " << c.trigger;
}

TEST(CabinetInputsBlock, StartsWithEveryChannelAtRest) {
  const CabinetInputs inputs;
  for (uint16_t channel : inputs.analog) EXPECT_EQ(channel, 0x8000);
  EXPECT_EQ(inputs.players[0], 0);
  EXPECT_EQ(inputs.system, 0);
  EXPECT_EQ(inputs.coins[0], 0u);
}

TEST_F(PanelFixture, AGameWithoutControlsGetsTheDefaultPadAndTheServiceSwitches) {
  use({});
  ASSERT_EQ(panel.controls().size(), 24u);
  EXPECT_EQ(panel.controls()[22].name, "1P SERVICE");
  EXPECT_EQ(panel.controls()[23].name, "2P SERVICE");
  const std::vector<InputDescriptor> list = input_descriptors(panel.controls(), devices);
  const unsigned pad_ids[] = {3, 4, 5, 6, 7, 0, 8, 1, 9, 10, 11};
  ASSERT_EQ(list.size(), 27u);
  for (unsigned port = 0; port < 2; ++port)
    for (size_t k = 0; k < 11; ++k)
      EXPECT_EQ(list[port * 11 + k], (InputDescriptor{port, 1, 0, pad_ids[k], ""}));
  EXPECT_EQ(list[22], (InputDescriptor{0, 1, 0, 14, "1P SERVICE"}));
  EXPECT_EQ(list[23], (InputDescriptor{1, 1, 0, 14, "2P SERVICE"}));
  EXPECT_EQ(list[24], (InputDescriptor{0, 1, 0, 2, "Coin 1"}));
  EXPECT_EQ(list[25], (InputDescriptor{1, 1, 0, 2, "Coin 2"}));
  EXPECT_EQ(list[26], (InputDescriptor{0, 1, 0, 15, "Test"}));

  // Port 1's START, port 0's PUSH1 (B) and service (L3), R3 for TEST.
  pads.press(1, 3);
  pads.press(0, 0);
  pads.press(0, 14);
  pads.press(0, 15);
  const CabinetInputs inputs = frame();
  EXPECT_EQ(inputs.players[0], 0x0200 | 0x4000);
  EXPECT_EQ(inputs.players[1], 0x8000);
  EXPECT_EQ(inputs.system, 0x80);
}

TEST_F(PanelFixture, PadNamesOverrideTheRoleAndAxisNamesCountPastTheThreshold) {
  use({switch_control("SHOOT", Role::button1, 0, 0x0200, {"y"}),  // north face: libretro X
       switch_control("CLIMB", Role::up, 0, 0x2000, {"dpup", "-lefty"}),
       switch_control("DIVE", Role::down, 0, 0x1000, {"+lefty"}),  // axis names only: the role's button
       switch_control("SAME BUTTON", Role::button4, 0, 0x0100, {"y"})});
  const std::vector<InputDescriptor> list = input_descriptors(panel.controls(), devices);
  EXPECT_EQ(list[0], (InputDescriptor{0, 1, 0, 9, "SHOOT"}));  // the first name on a button wins
  EXPECT_EQ(list[1], (InputDescriptor{0, 1, 0, 4, "CLIMB"}));  // only UP: axis names give none
  EXPECT_EQ(list[2], (InputDescriptor{0, 1, 0, 5, "DIVE"}));
  EXPECT_EQ(list[3].text, "1P SERVICE");

  EXPECT_EQ(frame().players[0], 0);
  pads.press(0, 0);  // B: not SHOOT's button any more
  EXPECT_EQ(frame().players[0], 0);
  pads.press(0, 9);  // X drives both controls on it
  EXPECT_EQ(frame().players[0], 0x0200 | 0x0100);
  pads.values.clear();
  pads.set(0, kDeviceAnalog, 0, 1, -0x4000);  // at the threshold: not held
  EXPECT_EQ(frame().players[0], 0);
  pads.set(0, kDeviceAnalog, 0, 1, -0x4001);
  EXPECT_EQ(frame().players[0], 0x2000);
  pads.values.clear();
  // DIVE names axes only: its role's button drives it, its axis does not.
  pads.set(0, kDeviceAnalog, 0, 1, 0x7000);
  EXPECT_EQ(frame().players[0], 0);
  pads.press(0, 5);
  EXPECT_EQ(frame().players[0], 0x1000);
}

TEST_F(PanelFixture, StickSwitchRolesTakeTheDpadOrTheStick) {
  use({switch_control("U", Role::stick_up, 0, 0x2000), switch_control("R2", Role::stick2_right, 0, 0x0400),
       switch_control("GEAR UP", Role::gear_up, 1, 0x0080)});
  pads.press(0, 4);
  EXPECT_EQ(frame().players[0], 0x2000);
  pads.values.clear();
  pads.set(0, kDeviceAnalog, 0, 1, -0x7000);
  pads.set(0, kDeviceAnalog, 1, 0, 0x4001);
  pads.press(1, 11);
  const CabinetInputs inputs = frame();
  EXPECT_EQ(inputs.players[0], 0x2000 | 0x0400);
  EXPECT_EQ(inputs.players[1], 0x0080);
}

TEST_F(PanelFixture, ACoinCountsOncePerPressAndNotWhileOneIsPending) {
  use({});
  pads.press(0, 2);
  frame();
  frame();  // held: still one pulse
  EXPECT_EQ(panel.coin_pulses()[0], 1);
  CabinetInputs polled;
  panel.poll(polled);
  EXPECT_EQ(polled.coins[0], 1u);
  EXPECT_EQ(polled.coins[1], 0u);
  panel.poll(polled);
  EXPECT_EQ(polled.coins[0], 0u);  // seen once
  frame();                         // still held after the poll: no new coin
  EXPECT_EQ(panel.coin_pulses()[0], 0);
  pads.values.clear();
  frame();
  pads.press(0, 2);
  frame();
  EXPECT_EQ(panel.coin_pulses()[0], 1);
  // Released and pressed again before the board polled: nothing added.
  pads.values.clear();
  frame();
  pads.press(0, 2);
  frame();
  panel.poll(polled);
  EXPECT_EQ(polled.coins[0], 1u);
  frame();
  EXPECT_EQ(panel.coin_pulses()[0], 0);
  // The second slot is port 1's SELECT.
  pads.values.clear();
  pads.press(1, 2);
  frame();
  EXPECT_EQ(panel.coin_pulses(), (std::array<uint8_t, 2>{0, 1}));
}

TEST_F(PanelFixture, AGearMovesOneStepPerPressDownBeforeUp) {
  Game::Control gear;
  gear.name = "SHIFT";
  gear.kind = Kind::positions;
  gear.role = Role::gear;
  gear.positions = {{"1", {{0, 0x0020}}}, {"2", {{0, 0x0010}}}, {"3", {{0, 0x0008}, {0, 0x0004}}}};
  use({gear});
  const std::vector<InputDescriptor> list = input_descriptors(panel.controls(), devices);
  EXPECT_EQ(list[0], (InputDescriptor{0, 1, 0, 10, "SHIFT down"}));
  EXPECT_EQ(list[1], (InputDescriptor{0, 1, 0, 11, "SHIFT up"}));

  EXPECT_EQ(frame().players[0], 0x0020);  // the first position at the start
  pads.press(0, 10);
  pads.press(0, 11);  // both at once at position 0: down does nothing, then up
  EXPECT_EQ(frame().players[0], 0x0010);
  EXPECT_EQ(frame().players[0], 0x0010);  // still held: no step
  pads.values.clear();
  frame();
  pads.press(0, 11);
  EXPECT_EQ(frame().players[0], 0x0008 | 0x0004);
  pads.values.clear();
  frame();
  pads.press(0, 11);
  EXPECT_EQ(frame().players[0], 0x0008 | 0x0004);  // the last position stays
  pads.values.clear();
  frame();
  pads.press(0, 10);
  pads.press(0, 11);  // at the last position: down first, then up again
  EXPECT_EQ(frame().players[0], 0x0008 | 0x0004);
  // A reset starts again at the first position.
  panel.set_controls(game);
  pads.values.clear();
  EXPECT_EQ(frame().players[0], 0x0020);
}

TEST_F(PanelFixture, AnalogRolesReadSticksTriggersAndTheDpad) {
  use({analog_control("WHEEL", Role::steer, 0, Low::left),
       analog_control("WHEEL R", Role::steer, 1, Low::right),
       analog_control("GAS", Role::accel, 2, Low::released),
       analog_control("BRAKE", Role::brake, 11, Low::pressed),
       analog_control("Y2", Role::stick2_y, 4, Low::up)});
  CabinetInputs inputs = frame();
  EXPECT_EQ(inputs.analog[0], 0x8000);
  EXPECT_EQ(inputs.analog[2], 0);
  EXPECT_EQ(inputs.analog[3], 0xFFFF);  // channel 11 & 7
  EXPECT_EQ(inputs.analog[5], 0x8000);  // no control
  pads.press(0, 6);                     // LEFT alone stands in for the stick
  pads.press(0, 13);                    // R2 without an analog value: full
  pads.set(0, kDeviceAnalog, 2, 12, 16384);
  pads.set(0, kDeviceAnalog, 1, 1, -32768);
  inputs = frame();
  EXPECT_EQ(inputs.analog[0], 0x0001);
  EXPECT_EQ(inputs.analog[1], 0xFFFF);
  EXPECT_EQ(inputs.analog[2], 0xFFFF);
  EXPECT_EQ(inputs.analog[3], 0xFFFF - 32768);
  EXPECT_EQ(inputs.analog[4], 0);
  pads.press(0, 7);  // LEFT and RIGHT together: centred
  EXPECT_EQ(frame().analog[0], 0x8000);
  pads.set(0, kDeviceAnalog, 0, 0, 1000);  // the stick wins over the d-pad
  EXPECT_EQ(frame().analog[0], 0x8000 + 1000);
}

TEST_F(PanelFixture, TheLightGunRoundsHalfAwayFromZeroAndAPadUsesItsStick) {
  use({analog_control("GUN X", Role::gun_x, 0, Low::left),
       analog_control("GUN Y", Role::gun_y, 1, Low::right),
       switch_control("RELOAD", Role::gun_offscreen, 0, 0x0100)});
  // On a pad the gun roles follow the left stick and have descriptors.
  std::vector<InputDescriptor> list = input_descriptors(panel.controls(), devices);
  EXPECT_EQ(list[0], (InputDescriptor{0, kDeviceAnalog, 0, 0, "GUN X"}));
  EXPECT_EQ(list[1], (InputDescriptor{0, kDeviceAnalog, 0, 1, "GUN Y"}));
  EXPECT_EQ(list[2].text, "1P SERVICE");  // none for the off-screen switch
  pads.set(0, kDeviceAnalog, 0, 0, -32767);
  pads.set(0, kDeviceLightGun, 0, RETRO_DEVICE_ID_LIGHTGUN_IS_OFFSCREEN, 1);
  CabinetInputs inputs = frame();
  EXPECT_EQ(inputs.analog[0], 0x0001);
  EXPECT_EQ(inputs.players[0], 0);  // off-screen counts on a gun port only

  devices[0] = kDeviceLightGun;
  list = input_descriptors(panel.controls(), devices);
  EXPECT_EQ(list[0].text, "1P SERVICE");  // gun ports get no gun descriptors
  struct GunCase {
    int16_t screen;
    uint16_t left, right;
  };
  const GunCase cases[] = {
      {-32767, 0x0000, 0xFFFF},  // the left edge
      {-32768, 0x0000, 0xFFFF},  // past it: kept to the edge
      {32767, 0xFFFF, 0x0001},
      {0, 0x8000, 0x8000},  // 32,767.5 rounds up: half away from zero
  };
  for (const GunCase& c : cases) {
    pads.values.clear();
    pads.set(0, kDeviceLightGun, 0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_X, c.screen);
    pads.set(0, kDeviceLightGun, 0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_Y, c.screen);
    inputs = frame();
    EXPECT_EQ(inputs.analog[0], c.left) << c.screen;
    EXPECT_EQ(inputs.analog[1], c.right) << c.screen;
  }
  pads.set(0, kDeviceLightGun, 0, RETRO_DEVICE_ID_LIGHTGUN_RELOAD, 1);
  EXPECT_EQ(frame().players[0], 0x0100);
}

TEST_F(PanelFixture, GroundedSwitchesAreAlwaysHeldAndWithoutReadsNothingElseIs) {
  game.grounded = {{1, 0x0001}, {0, 0x0002}};
  use({});
  const InputReader none = [](unsigned, unsigned, unsigned, unsigned) -> int16_t { return 0; };
  panel.map_inputs(none, devices);
  const CabinetInputs inputs = panel.inputs();
  EXPECT_EQ(inputs.players[0], 0x0002);
  EXPECT_EQ(inputs.players[1], 0x0001);
  EXPECT_EQ(panel.coin_pulses()[0], 0);
}

TEST_F(PanelFixture, ThePollOnTheBoardThreadSeesWholeBlocksAndEveryPulseOnce) {
  use({});
  std::atomic<bool> stop{false};
  uint32_t polled_coins = 0;
  bool torn = false;
  std::thread board([&] {
    auto poll_once = [&] {
      CabinetInputs in;
      panel.poll(in);
      polled_coins += in.coins[0];
      // Both players' START are written in one frame: never one without the other.
      if (bool(in.players[0] & 0x8000) != bool(in.players[1] & 0x8000)) torn = true;
    };
    while (!stop) poll_once();
    poll_once();
  });
  for (int k = 0; k < 4000; ++k) {
    pads.values.clear();
    if (k % 2 == 0) {
      pads.press(0, 2);
      pads.press(0, 3);
      pads.press(1, 3);
    }
    panel.map_inputs(pads.reader(), devices);
  }
  stop = true;
  board.join();
  EXPECT_FALSE(torn);
  // At most one coin per press (2000 presses), and the pulses reach the board.
  EXPECT_GT(polled_coins, 0u);
  EXPECT_LE(polled_coins, 2000u);
}

// Each game of the built-in list gets a card button of port 0 that none of
// its controls, the coins or the test switch reads: held alone, the cabinet
// sees what it sees with nothing held.
TEST(CardButton, IsAButtonNoControlOfTheGameReads) {
  const JsonRef list = read_game_list(builtin_game_list(), "vesk-games.json");
  ASSERT_NE(list, nullptr);
  json_t* roms = json_object_get(list.get(), "roms");
  const std::array<unsigned, 2> pads_only{kDeviceJoypad, kDeviceJoypad};
  std::map<std::string, int> chosen;
  for (size_t k = 0; k < json_array_size(roms); ++k) {
    const char* name = json_string_value(json_object_get(json_array_get(roms, k), "name"));
    ASSERT_NE(name, nullptr);
    const std::optional<Game> game = read_game_description(list.get(), name);
    ASSERT_TRUE(game) << name;
    LibretroPanel panel;
    panel.set_controls(*game, true);
    const int button = panel.card_button();
    ASSERT_GE(button, 0) << name;
    chosen[name] = button;
    Pads pads;
    panel.map_inputs(pads.reader(), pads_only);
    const CabinetInputs rest = panel.inputs();
    EXPECT_FALSE(panel.take_card_press()) << name;
    pads.press(0, unsigned(button));
    panel.map_inputs(pads.reader(), pads_only);
    const CabinetInputs held = panel.inputs();
    EXPECT_TRUE(panel.take_card_press()) << name;
    EXPECT_EQ(held.system, rest.system) << name;
    auto words = [](const auto& a) { return std::vector<uint16_t>(std::begin(a), std::end(a)); };
    EXPECT_EQ(words(held.players), words(rest.players)) << name;
    EXPECT_EQ(words(held.analog), words(rest.analog)) << name;
    EXPECT_EQ(panel.coin_pulses(), (std::array<uint8_t, 2>{0, 0})) << name;
    // Named once, on port 0, after the game's own descriptors.
    const std::vector<InputDescriptor> descriptors = input_descriptors(panel.controls(), pads_only, button);
    EXPECT_EQ(descriptors.back(), (InputDescriptor{0, kDeviceJoypad, 0, unsigned(button), kCardButtonText}))
        << name;
    EXPECT_EQ(std::count_if(descriptors.begin(), descriptors.end(),
                            [&](const InputDescriptor& d) {
                              return d.port == 0 && d.device == kDeviceJoypad && d.id == unsigned(button);
                            }),
              1)
        << name;
  }
  // Virtual-On's levers leave Y free; the default pad (the BIOS) leaves R2.
  EXPECT_EQ(chosen["von4"], RETRO_DEVICE_ID_JOYPAD_Y);
  EXPECT_EQ(chosen["bootrom"], RETRO_DEVICE_ID_JOYPAD_R2);
  EXPECT_GE(chosen.size(), 10u);
}

TEST_F(PanelFixture, TheCardButtonPressesOncePerPushAndOnlyWithAReader) {
  use({});
  EXPECT_EQ(panel.card_button(), -1);  // no card reader
  EXPECT_EQ(input_descriptors(panel.controls(), devices, panel.card_button()).size(), 27u);
  panel.set_controls(game, true);
  const unsigned button = unsigned(panel.card_button());
  pads.press(0, button);
  frame();
  EXPECT_TRUE(panel.take_card_press());
  for (int k = 0; k < 5; ++k) {
    frame();
    EXPECT_FALSE(panel.take_card_press());  // held: still the one press
  }
  pads.values.clear();
  frame();
  pads.press(1, button);  // the other port's button is the second player's
  frame();
  EXPECT_FALSE(panel.take_card_press());
  pads.press(0, button);
  frame();
  EXPECT_TRUE(panel.take_card_press());
  // A press not taken yet is forgotten when the controls are set again (a reset).
  pads.values.clear();
  frame();
  pads.press(0, button);
  frame();
  panel.set_controls(game, true);
  EXPECT_FALSE(panel.take_card_press());

  // A cabinet that reads every button the card could take has none.
  std::vector<Game::Control> busy;
  for (const char* pad : {"x", "y", "a", "b", "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
                          "start", "dpup", "dpdown", "dpleft", "dpright"})
    busy.push_back(switch_control(pad, Role::button1, 0, 0x0200, {pad}));
  game.controls = busy;
  panel.set_controls(game, true);
  EXPECT_EQ(panel.card_button(), -1);
  EXPECT_EQ(card_button(panel.controls()), -1);
}

}  // namespace
}  // namespace vesk

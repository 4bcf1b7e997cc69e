/*
 * Checks how game entries are read from JSON through jansson: switch names, switch lists, single
 * controls, outputs, and whole entries that go through the ReadGame fixture. Each control or
 * output test parses a literal with json() and compares the returned optional against the expected
 * fields, or just checks whether it has a value. The whole-entry suites build a hikaru or gaelco
 * entry and compare the error text it prints, where an empty string means the entry is accepted.
 * Together they pin down the switch bit layout, the rules for each control kind, the ids each
 * entry reserves or claims, and what each board takes.
 */
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>
#include <vector>

#include "games/game.h"
#include "tests/games/game_list_fixture.h"

namespace vesk {
namespace {

using test::EntryCase;
using test::json;
using test::label_name;
using test::ReadGame;
using Control = Game::Control;
using Kind = Game::Control::Kind;
using Role = Game::Role;
using LowEnd = Game::LowEnd;

// ---- Switch names ----

TEST(ReadSwitch, NamesAPlayerAndABitOfItsSwitchWord) {
  struct Case {
    // Raw JSON text for one value, so cases can also hold non-strings such as the number 5.
    const char* value;
    // nullopt means the value must be rejected; otherwise the player index and the single bit in
    // that player's switch word.
    std::optional<Game::SwitchCode> expected;
  } cases[] = {
      {R"("1P START")", Game::SwitchCode{0, 0x8000}},
      {R"("1P SERVICE")", Game::SwitchCode{0, 0x4000}},
      {R"("1P UP")", Game::SwitchCode{0, 0x2000}},
      {R"("2P RIGHT")", Game::SwitchCode{1, 0x0400}},
      {R"("1P PUSH1")", Game::SwitchCode{0, 0x0200}},
      {R"("2P PUSH10")", Game::SwitchCode{1, 0x0001}},
      {R"("1p up")", std::nullopt},
      {R"("1P up")", std::nullopt},
      {R"("3P UP")", std::nullopt},
      {R"("1PUP")", std::nullopt},
      {R"("1P UP ")", std::nullopt},
      {R"("1P  UP")", std::nullopt},
      {R"("1P PUSH11")", std::nullopt},
      {R"("1P PUSH0")", std::nullopt},
      {R"("1P ")", std::nullopt},
      {R"("1P")", std::nullopt},
      {R"(5)", std::nullopt},
  };
  // The cases give the layout: "1P"/"2P" picks word 0 or 1, and the names take falling bits from
  // START at 0x8000 through SERVICE, UP, DOWN, LEFT, RIGHT and PUSH1 at 0x0200 down to PUSH10 at
  // 0x0001. Matching is exact, so lower case, extra or missing spaces, 3P, PUSH0 and PUSH11 all
  // fail.
  for (const Case& c : cases) {
    JsonRef value = json(c.value);
    // Streaming the raw text names the failing case in the gtest output.
    EXPECT_EQ(read_switch(value.get()), c.expected) << c.value;
  }
}

// read_switch_list appends rather than replaces, so the {1, 1} already in codes has to survive at
// the front.
TEST(ReadSwitchList, AppendsSwitchesAndWithAPortListPortBits) {
  std::vector<Game::SwitchCode> codes{{1, 1}};
  std::vector<Game::PortBit> ports;
  // Switch names and "byte.bit" port strings are mixed here to show that each kind goes to its own
  // list.
  JsonRef mixed = json(R"(["1P START", "3.7", "0.0", "2P DOWN"])");
  // With a port list given, "3.7" and "0.0" go to ports as {byte, bit}, in their own order, while
  // the names go to codes.
  EXPECT_TRUE(read_switch_list(mixed.get(), codes, &ports));
  EXPECT_EQ(codes, (std::vector<Game::SwitchCode>{{1, 1}, {0, 0x8000}, {1, 0x1000}}));
  EXPECT_EQ(ports, (std::vector<Game::PortBit>{{3, 7}, {0, 0}}));

  // Without a port list only switch names are taken.
  std::vector<Game::SwitchCode> cabinet_codes;
  // With nullptr for the port list, a port string such as "3.7" makes the whole list fail instead
  // of being skipped.
  EXPECT_FALSE(read_switch_list(mixed.get(), cabinet_codes, nullptr));
  JsonRef names = json(R"(["1P START", "2P SERVICE"])");
  cabinet_codes.clear();
  EXPECT_TRUE(read_switch_list(names.get(), cabinet_codes, nullptr));
  EXPECT_EQ(cabinet_codes, (std::vector<Game::SwitchCode>{{0, 0x8000}, {1, 0x4000}}));

  // A missing value counts as an empty list and succeeds; the size check after it shows that
  // nothing was appended.
  EXPECT_TRUE(read_switch_list(nullptr, codes, &ports));  // absent: nothing to add
  EXPECT_EQ(codes.size(), 3u);
  // Rejected: a bare string or an object instead of an array, byte 4, bit 8, a comma, a trailing
  // space, and a non-string item. Bytes run 0 to 3 and bits 0 to 7.
  for (const char* bad : {R"("1P START")", R"({})", R"(["4.0"])", R"(["0.8"])", R"(["0,1"])", R"(["0.1 "])",
                          R"([1])"}) {
    JsonRef value = json(bad);
    EXPECT_FALSE(read_switch_list(value.get(), codes, &ports)) << bad;
  }
}

// ---- Controls ----

struct ControlCase {
  // Used only to name the generated test through label_name.
  const char* label;
  // Raw JSON for one control element.
  const char* element;
  // Whether read_control should return a value.
  bool reads;
};

// One parameterized body shared by every control suite below.
class ReadControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ReadControl, ReadsOnlyWhenEveryConditionHolds) {
  JsonRef element = json(GetParam().element);
  // Makes sure a malformed literal in the test data fails here, so it is not mistaken for
  // read_control rejecting a valid element.
  ASSERT_NE(element, nullptr) << GetParam().element;
  EXPECT_EQ(read_control(element.get()).has_value(), GetParam().reads) << GetParam().element;
}

// The macros hold object bodies without braces, so a case can add keys after a comma and wrap the
// result in "{" "}".
#define SW R"("name": "START", "id": "start", "switch": "1P START", "role": "start")"
#define AN R"("name": "WHEEL", "id": "wheel", "analog": 0, "low": "left", "role": "steer")"
// GEAR has no kind key of its own; a "positions" list has to be added to make it a shifter.
#define GEAR R"("name": "SHIFT", "id": "gear", "role": "gear")"

// A control must have exactly one kind: a string "switch", an analog channel, or positions. Having
// both, having none, or a "switch" that is not a string all fail, as does any element that is not
// an object.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadControl,
    ::testing::Values(
        ControlCase{"switch", "{" SW "}", true}, ControlCase{"analog", "{" AN "}", true},
        ControlCase{"shifter", "{" GEAR R"(, "positions": [{"name": "N", "switches": []}]})", true},
        ControlCase{"switch and analog", "{" SW R"(, "analog": 0, "low": "left"})", false},
        ControlCase{"no kind", R"({"name": "START", "id": "start", "role": "start"})", false},
        ControlCase{"switch a number", R"({"name": "START", "id": "start", "switch": 3, "role": "start"})", false},
        ControlCase{"switch null", R"({"name": "START", "id": "start", "switch": null, "role": "start"})", false},
        ControlCase{"not an object", R"(["START"])", false}),
    [](const auto& info) { return label_name(info.param.label); });

// Names must be non-empty. Ids accept lowercase letters, digits and underscores, but not capitals,
// dashes or an empty id. A role must fit the kind (steer is refused on a switch), and coin1 and
// board_service are never accepted as control roles. "player" must be the integer 1 or 2.
INSTANTIATE_TEST_SUITE_P(
    NamesRolesPlayers, ReadControl,
    ::testing::Values(
        ControlCase{"empty name", R"({"name": "", "id": "start", "switch": "1P START", "role": "start"})", false},
        ControlCase{"id with capital", R"({"name": "S", "id": "Start", "switch": "1P START", "role": "start"})",
                    false},
        ControlCase{"id with dash", R"({"name": "S", "id": "st-art", "switch": "1P START", "role": "start"})",
                    false},
        ControlCase{"id of digits", R"({"name": "S", "id": "a_1_9", "switch": "1P START", "role": "start"})",
                    true},
        ControlCase{"empty id", R"({"name": "S", "id": "", "switch": "1P START", "role": "start"})", false},
        ControlCase{"unknown role", R"({"name": "S", "id": "s", "switch": "1P START", "role": "jump"})", false},
        ControlCase{"role coin1", R"({"name": "S", "id": "s", "switch": "1P START", "role": "coin1"})", false},
        ControlCase{"role board_service",
                    R"({"name": "S", "id": "s", "switch": "1P START", "role": "board_service"})", false},
        ControlCase{"switch with analog role", R"({"name": "S", "id": "s", "switch": "1P START", "role": "steer"})",
                    false},
        ControlCase{"gun_offscreen switch",
                    R"({"name": "S", "id": "s", "switch": "1P START", "role": "gun_offscreen"})", true},
        ControlCase{"player 2", "{" SW R"(, "player": 2})", true},
        ControlCase{"player 0", "{" SW R"(, "player": 0})", false},
        ControlCase{"player 3", "{" SW R"(, "player": 3})", false},
        ControlCase{"player as text", "{" SW R"(, "player": "2"})", false}),
    [](const auto& info) { return label_name(info.param.label); });

// keys and pad must be non-empty arrays of non-empty strings. wheel can be any string, even empty,
// but must be a string. keys, wheel and port are accepted on switches only. A port follows the
// list rules: one byte 0 to 3, a dot, and one bit 0 to 7, so "0.10" and "0:1" fail.
INSTANTIATE_TEST_SUITE_P(
    SwitchKeys, ReadControl,
    ::testing::Values(ControlCase{"keys and pad", "{" SW R"(, "keys": ["X", "Left Ctrl"], "pad": ["a"]})", true},
                      ControlCase{"empty keys", "{" SW R"(, "keys": []})", false},
                      ControlCase{"empty key name", "{" SW R"(, "keys": ["X", ""]})", false},
                      ControlCase{"key a number", "{" SW R"(, "keys": [1]})", false},
                      ControlCase{"keys a string", "{" SW R"(, "keys": "X"})", false},
                      ControlCase{"empty pad", "{" SW R"(, "pad": []})", false},
                      ControlCase{"wheel", "{" SW R"(, "wheel": "gas"})", true},
                      ControlCase{"wheel empty text", "{" SW R"(, "wheel": ""})", true},
                      ControlCase{"wheel not text", "{" SW R"(, "wheel": 1})", false},
                      ControlCase{"keys on analog", "{" AN R"(, "keys": ["X"]})", false},
                      ControlCase{"wheel on analog", "{" AN R"(, "wheel": "gas"})", false},
                      ControlCase{"port on analog", "{" AN R"(, "port": "0.1"})", false},
                      ControlCase{"port", "{" SW R"(, "port": "3.7"})", true},
                      ControlCase{"port byte 4", "{" SW R"(, "port": "4.0"})", false},
                      ControlCase{"port bit 8", "{" SW R"(, "port": "0.8"})", false},
                      ControlCase{"port long", "{" SW R"(, "port": "0.10"})", false},
                      ControlCase{"port colon", "{" SW R"(, "port": "0:1"})", false}),
    [](const auto& info) { return label_name(info.param.label); });

// Analog channels are integers 0 to 7. "low" is required and is case-sensitive. Analog controls
// accept analog roles only. invertible must be a bool, and true is refused with a "released" or
// "pressed" low end. span is exactly two integers 0 to 255 in either order, and cannot sit beside
// ball. ball is "side" or "forward". span, ball and invertible are all refused on a switch.
INSTANTIATE_TEST_SUITE_P(
    AnalogKeys, ReadControl,
    ::testing::Values(
        ControlCase{"channel 7", R"({"name": "A", "id": "a", "analog": 7, "low": "up", "role": "gun_y"})", true},
        ControlCase{"channel 8", R"({"name": "A", "id": "a", "analog": 8, "low": "up", "role": "gun_y"})", false},
        ControlCase{"channel -1", R"({"name": "A", "id": "a", "analog": -1, "low": "up", "role": "gun_y"})",
                    false},
        ControlCase{"channel text", R"({"name": "A", "id": "a", "analog": "0", "low": "up", "role": "gun_y"})",
                    false},
        ControlCase{"no low", R"({"name": "A", "id": "a", "analog": 0, "role": "accel"})", false},
        ControlCase{"low unknown", R"({"name": "A", "id": "a", "analog": 0, "low": "Left", "role": "accel"})",
                    false},
        ControlCase{"analog with switch role", R"({"name": "A", "id": "a", "analog": 0, "low": "up", "role": "up"})",
                    false},
        ControlCase{"analog with gear role", R"({"name": "A", "id": "a", "analog": 0, "low": "up", "role": "gear"})",
                    false},
        ControlCase{"released not invertible",
                    R"({"name": "A", "id": "a", "analog": 1, "low": "released", "role": "accel", "invertible": true})",
                    false},
        ControlCase{"released kept upright",
                    R"({"name": "A", "id": "a", "analog": 1, "low": "released", "role": "accel", "invertible": false})",
                    true},
        ControlCase{"pressed not invertible",
                    R"({"name": "A", "id": "a", "analog": 1, "low": "pressed", "role": "brake", "invertible": true})",
                    false},
        ControlCase{"down invertible",
                    R"({"name": "A", "id": "a", "analog": 1, "low": "down", "role": "stick_y", "invertible": true})",
                    true},
        ControlCase{"invertible not bool", "{" AN R"(, "invertible": 1})", false},
        ControlCase{"span high first", "{" AN R"(, "span": [254, 2]})", true},
        ControlCase{"span 256", "{" AN R"(, "span": [0, 256]})", false},
        ControlCase{"span one value", "{" AN R"(, "span": [3]})", false},
        ControlCase{"span three values", "{" AN R"(, "span": [1, 2, 3]})", false},
        ControlCase{"span reals", "{" AN R"(, "span": [1.0, 2]})", false},
        ControlCase{"span and ball", "{" AN R"(, "span": [1, 2], "ball": "side"})", false},
        ControlCase{"ball forward", "{" AN R"(, "ball": "forward"})", true},
        ControlCase{"ball up", "{" AN R"(, "ball": "up"})", false},
        ControlCase{"span on switch", "{" SW R"(, "span": [1, 2]})", false},
        ControlCase{"ball on switch", "{" SW R"(, "ball": "side"})", false},
        ControlCase{"invertible on switch", "{" SW R"(, "invertible": false})", false}),
    [](const auto& info) { return label_name(info.param.label); });

// positions must be a non-empty array. Each entry needs a non-empty name and a switches array of
// valid switch names; an empty array is fine. Only the gear role is accepted, but an extra "low"
// key on a shifter is allowed.
INSTANTIATE_TEST_SUITE_P(
    Shifters, ReadControl,
    ::testing::Values(
        ControlCase{"no positions", "{" GEAR R"(, "positions": []})", false},
        ControlCase{"positions an object", "{" GEAR R"(, "positions": {}})", false},
        ControlCase{"position without name", "{" GEAR R"(, "positions": [{"switches": []}]})", false},
        ControlCase{"position with empty name", "{" GEAR R"(, "positions": [{"name": "", "switches": []}]})",
                    false},
        ControlCase{"position without switches", "{" GEAR R"(, "positions": [{"name": "1"}]})", false},
        ControlCase{"position with a bad switch",
                    "{" GEAR R"(, "positions": [{"name": "1", "switches": ["1P UP", "1P JUMP"]}]})", false},
        ControlCase{"shifter with another role",
                    R"({"name": "G", "id": "g", "role": "gear_up", "positions": [{"name": "N", "switches": []}]})",
                    false},
        ControlCase{"shifter with low", "{" GEAR R"(, "low": "up", "positions": [{"name": "N", "switches": []}]})",
                    true}),
    [](const auto& info) { return label_name(info.param.label); });

// Every switch-side field is filled from one element. The "low": "up" given here does not show up
// in the result.
TEST(ReadControlFields, ASwitchCarriesItsSwitchPortKeysAndPlayerMinusOne) {
  JsonRef element = json(R"({"name": "SHOT", "id": "shot", "switch": "2P PUSH2", "role": "button1", "player": 2,
                             "keys": ["Z", "X"], "pad": ["a", "righttrigger"], "wheel": "paddle_left",
                             "port": "1.6", "low": "up"})");
  std::optional<Control> control = read_control(element.get());
  ASSERT_TRUE(control.has_value());
  EXPECT_EQ(control->name, "SHOT");
  EXPECT_EQ(control->id, "shot");
  EXPECT_EQ(control->kind, Kind::switch_);
  // "2P PUSH2" gives word 1 and bit 0x0100, the bit just below PUSH1's 0x0200.
  EXPECT_EQ(control->switch_code, (Game::SwitchCode{1, 0x0100}));
  EXPECT_EQ(control->role, Role::button1);
  // player is stored zero-based, so "player": 2 becomes 1.
  EXPECT_EQ(control->player, 1);
  EXPECT_EQ(control->keys, (std::vector<std::string>{"Z", "X"}));
  EXPECT_EQ(control->pad, (std::vector<std::string>{"a", "righttrigger"}));
  EXPECT_EQ(control->wheel, "paddle_left");
  EXPECT_EQ(control->port, (Game::PortBit{1, 6}));
  // What belongs to other kinds stays zero.
  EXPECT_EQ(control->channel, 0);
  // Stays left even though the element says "up", because low is ignored for a switch.
  EXPECT_EQ(control->low, LowEnd::left);
  EXPECT_FALSE(control->span.has_value());
  EXPECT_TRUE(control->positions.empty());
}

// An analog element with no player, ball or invertible key, to show the defaults.
TEST(ReadControlFields, AnAnalogControlCarriesChannelLowSpanAndInvertible) {
  JsonRef element = json(R"({"name": "GAS", "id": "gas", "analog": 3, "low": "pressed", "role": "accel",
                             "span": [254, 2]})");
  std::optional<Control> control = read_control(element.get());
  ASSERT_TRUE(control.has_value());
  EXPECT_EQ(control->kind, Kind::analog);
  EXPECT_EQ(control->channel, 3);
  EXPECT_EQ(control->low, LowEnd::pressed);
  EXPECT_EQ(control->role, Role::accel);
  // With no "player" key the index is 0, the same as for player 1.
  EXPECT_EQ(control->player, 0);
  // span is kept in the order written, high value first, and is not sorted.
  EXPECT_EQ(control->span, (std::pair<uint8_t, uint8_t>{254, 2}));
  EXPECT_EQ(control->ball, Game::Ball::none);
  // invertible defaults to false when the key is absent.
  EXPECT_FALSE(control->invertible);

  // The second element reads a forward ball and an explicit invertible true, which is allowed
  // because the low end is "up".
  element = json(R"({"name": "KICK", "id": "kick", "analog": 1, "low": "up", "role": "stick_y", "ball": "forward",
                     "invertible": true})");
  control = read_control(element.get());
  ASSERT_TRUE(control.has_value());
  EXPECT_EQ(control->ball, Game::Ball::forward);
  EXPECT_TRUE(control->invertible);
  EXPECT_EQ(control->role, Role::stick_y);
}

// Positions keep their list order, and each one keeps its switch names in order.
TEST(ReadControlFields, AShifterKeepsItsPositionsInOrder) {
  JsonRef element = json(R"({"name": "SHIFT", "id": "shift", "role": "gear", "positions": [
      {"name": "N", "switches": []},
      {"name": "1", "switches": ["1P UP", "1P LEFT"]},
      {"name": "2", "switches": ["1P DOWN"]}]})");
  std::optional<Control> control = read_control(element.get());
  ASSERT_TRUE(control.has_value());
  EXPECT_EQ(control->kind, Kind::positions);
  EXPECT_EQ(control->role, Role::gear);
  ASSERT_EQ(control->positions.size(), 3u);
  EXPECT_EQ(control->positions[0], (Game::Position{"N", {}}));
  // "1P UP" and "1P LEFT" become {0, 0x2000} and {0, 0x0800} in the order written.
  EXPECT_EQ(control->positions[1], (Game::Position{"1", {{0, 0x2000}, {0, 0x0800}}}));
  EXPECT_EQ(control->positions[2], (Game::Position{"2", {{0, 0x1000}}}));
}

// Checks the numeric value of Role for each name, so reordering the enum would fail here.
TEST(ReadControlFields, ARoleNamesItsCodeInListOrder) {
  const char* analog[] = {"steer", "accel", "brake", "stick_x", "stick_y", "stick2_x", "stick2_y", "gun_x", "gun_y"};
  // The nine analog roles take consecutive codes from 25, for example gun_y at i = 8 gives 33.
  for (size_t i = 0; i < std::size(analog); ++i) {
    JsonRef element = json(std::string(R"({"name": "A", "id": "a", "analog": 0, "low": "up", "role": ")") +
                           analog[i] + "\"}");
    std::optional<Control> control = read_control(element.get());
    ASSERT_TRUE(control.has_value()) << analog[i];
    // Built by string concatenation because the role name changes on each pass.
    EXPECT_EQ(static_cast<int>(control->role), 25 + static_cast<int>(i)) << analog[i];
  }
  const char* switches[] = {"stick2_right", "gear_up", "gear_down", "button8", "stick_up"};
  // Codes paired by index with the switch role names above: stick2_right 21, gear_up 22, gear_down
  // 23, button8 13, stick_up 14.
  const int codes[] = {21, 22, 23, 13, 14};
  for (size_t i = 0; i < std::size(switches); ++i) {
    JsonRef element =
        json(std::string(R"({"name": "S", "id": "s", "switch": "1P UP", "role": ")") + switches[i] + "\"}");
    std::optional<Control> control = read_control(element.get());
    ASSERT_TRUE(control.has_value()) << switches[i];
    EXPECT_EQ(static_cast<int>(control->role), codes[i]) << switches[i];
  }
}

// Copying a control list must copy positions deeply, so changing the copy leaves the original
// unchanged.
TEST(ControlCopies, ACopiedControlListIsEqualAndIndependent) {
  JsonRef element = json(R"({"name": "SHIFT", "id": "shift", "role": "gear", "positions": [
      {"name": "1", "switches": ["1P UP"]}]})");
  // Dereferences without a check; the literal is a valid shifter, so read_control returns a value.
  std::vector<Control> controls{*read_control(element.get())};
  std::vector<Control> copy = controls;
  EXPECT_EQ(copy, controls);
  copy[0].positions[0].name = "R";
  EXPECT_EQ(controls[0].positions[0].name, "1");
}

// ---- Outputs ----

TEST(ReadOutput, TakesANumberFrom1To32ARoleAndAPlayer) {
  // Raw JSON for one output element.
  struct Case {
    const char* element;
    // nullopt means rejected; otherwise name, id, output number, role and zero-based player.
    std::optional<Game::Output> expected;
  } cases[] = {
      {R"({"name": "START LAMP", "id": "start_lamp", "output": 1, "role": "lamp"})",
       Game::Output{"START LAMP", "start_lamp", 1, Game::OutputRole::lamp, 0}},
      {R"({"name": "C", "id": "c2", "output": 32, "role": "counter", "player": 2})",
       Game::Output{"C", "c2", 32, Game::OutputRole::counter, 1}},
      {R"({"name": "M", "id": "m", "output": 5, "role": "mute", "player": 1})",
       Game::Output{"M", "m", 5, Game::OutputRole::mute, 0}},
      {R"({"name": "R", "id": "r", "output": 6, "role": "rumble"})",
       Game::Output{"R", "r", 6, Game::OutputRole::rumble, 0}},
      {R"({"name": "L", "id": "l", "output": 7, "role": "lock"})",
       Game::Output{"L", "l", 7, Game::OutputRole::lock, 0}},
      {R"({"name": "L", "id": "l", "output": 0, "role": "lamp"})", std::nullopt},
      {R"({"name": "L", "id": "l", "output": 33, "role": "lamp"})", std::nullopt},
      {R"({"name": "L", "id": "l", "output": "1", "role": "lamp"})", std::nullopt},
      {R"({"name": "L", "id": "l", "role": "lamp"})", std::nullopt},
      {R"({"name": "L", "id": "l", "output": 1, "role": "Lamp"})", std::nullopt},
      {R"({"name": "L", "id": "l", "output": 1, "role": "lamp", "player": 0})", std::nullopt},
      {R"({"name": "", "id": "l", "output": 1, "role": "lamp"})", std::nullopt},
      {R"({"name": "L", "id": "L", "output": 1, "role": "lamp"})", std::nullopt},
      {R"(3)", std::nullopt},
  };
  // Output numbers are integers 1 to 32 and are required. Roles are case-sensitive, player 0 is
  // refused and a given player is stored minus one. The name and id rules match those for
  // controls, and a non-object fails.
  for (const Case& c : cases) {
    JsonRef element = json(c.element);
    EXPECT_EQ(read_output(element.get()), c.expected) << c.element;
  }
}

// ---- Ids, and what each board takes (through the whole read) ----

std::string used_twice(const std::string& id) { return "ERROR: game 'g': the id '" + id + "' is used twice\n"; }

// The analog fixtures differ in low end: left, down and pressed, which decides which direction ids
// each one claims in the Ids suite.
const char* kRoll = R"({"name": "ROLL", "id": "roll", "analog": 0, "low": "left", "role": "stick_x"})";
const char* kPitch = R"({"name": "PITCH", "id": "pitch", "analog": 1, "low": "down", "role": "stick_y"})";
const char* kGas = R"({"name": "GAS", "id": "gas", "analog": 2, "low": "pressed", "role": "accel"})";
// A minimal valid shifter with id "gear" and one neutral position.
const char* kShifter = R"({"name": "SHIFT", "id": "gear", "role": "gear", "positions": [{"name": "N", "switches": []}]})";
// A switch with a chosen id, used to collide with ids claimed elsewhere.
std::string a_switch(const std::string& id) {
  return R"({"name": "S", "id": ")" + id + R"(", "switch": "1P PUSH1", "role": "button1"})";
}
// An output with a chosen id; outputs and controls share one id space.
std::string an_output(const std::string& id) {
  return R"({"name": "O", "id": ")" + id + R"(", "output": 1, "role": "lamp"})";
}
// Wraps a comma-joined list of elements as the "controls" key of an entry.
std::string controls(const std::string& list) { return R"("controls": [)" + list + "]"; }

// An analog control with low end left claims id_left and id_right as well as its own id, and one
// with low end down claims id_up. A pressed pedal claims no extra ids. The clash is found
// whichever comes first. A shifter claims gear_up and gear_down but not its own bare id. test,
// coin1, board_service and 1p_service are always taken. When both shifter ids clash, gear_down is
// the one reported.
INSTANTIATE_TEST_SUITE_P(
    Ids, ReadGame,
    ::testing::Values(
        EntryCase{"distinct ids",
                  test::hikaru_entry(controls(std::string(kRoll) + ", " + kPitch + ", " + kGas + ", " + kShifter) +
                                     R"(, "outputs": [)" + an_output("lamp") + "]"),
                  ""},
        EntryCase{"roll_left after roll", test::hikaru_entry(controls(std::string(kRoll) + ", " + a_switch("roll_left"))),
                  used_twice("roll_left")},
        EntryCase{"roll_right after roll",
                  test::hikaru_entry(controls(std::string(kRoll) + ", " + a_switch("roll_right"))),
                  used_twice("roll_right")},
        EntryCase{"pitch_up after pitch", test::hikaru_entry(controls(std::string(kPitch) + ", " + a_switch("pitch_up"))),
                  used_twice("pitch_up")},
        EntryCase{"pedal claims no direction",
                  test::hikaru_entry(controls(std::string(kGas) + ", " + a_switch("gas_up") + ", " +
                                              a_switch("gas_left"))),
                  ""},
        EntryCase{"roll before an analog roll",
                  test::hikaru_entry(controls(a_switch("roll_left") + ", " + kRoll)), used_twice("roll_left")},
        EntryCase{"shifter leaves its bare id",
                  test::hikaru_entry(controls(std::string(kShifter) + ", " + a_switch("gear"))), ""},
        EntryCase{"shifter claims gear_down first",
                  test::hikaru_entry(controls(a_switch("gear_down") + ", " + a_switch("gear_up") + ", " + kShifter)),
                  used_twice("gear_down")},
        EntryCase{"shifter claims gear_up",
                  test::hikaru_entry(controls(std::string(kShifter) + ", " + a_switch("gear_up"))),
                  used_twice("gear_up")},
        EntryCase{"a control named test", test::hikaru_entry(controls(a_switch("test"))), used_twice("test")},
        EntryCase{"an output named coin1", test::hikaru_entry(R"("outputs": [)" + an_output("coin1") + "]"),
                  used_twice("coin1")},
        EntryCase{"fixed ids", test::hikaru_entry(controls(a_switch("board_service"))), used_twice("board_service")},
        EntryCase{"1p_service", test::hikaru_entry(controls(a_switch("1p_service"))), used_twice("1p_service")},
        EntryCase{"output after control", test::hikaru_entry(controls(a_switch("x")) + R"(, "outputs": [)" +
                                                             an_output("x") + "]"),
                  used_twice("x")},
        EntryCase{"two outputs", test::hikaru_entry(R"("outputs": [)" + an_output("y") + ", " + an_output("y") + "]"),
                  used_twice("y")}),
    [](const auto& info) { return label_name(info.param.label); });

// Builds a player's kicking stick. A side kick gets low end left, because gaelco refuses a side
// ball on an up axis (see BoardFit), and a forward kick gets up.
std::string kick(const char* id, int player, const char* ball) {
  // Compared as std::string because comparing two const char* would only compare pointers.
  const char* low = std::string(ball) == "side" ? "left" : "up";
  return std::string(R"({"name": "K", "id": ")") + id + R"(", "analog": 0, "low": ")" + low +
         R"(", "role": "stick_x", "player": )" + std::to_string(player) + R"(, "ball": ")" + ball + "\"}";
}

// Error printed for the first control whose fields its board does not take.
std::string not_where(const std::string& id) {
  return "ERROR: game 'g': control '" + id + "' does not go where its board takes it\n";
}
// Printed when the kicking sticks do not form exactly one side and one forward for a player.
const std::string kKicks = "ERROR: game 'g': a stick that kicks has not one side and one forward\n";
// Printed when "grounded" holds the wrong kind of entry for the board.
const std::string kGroundedBoard = "ERROR: game 'g': \"grounded\" is not of its board\n";

// Gaelco needs a port on every switch, and a span or a ball on every analog. A span is only
// allowed on channels 0 to 3, so 3 passes and 4 fails. A side ball needs low end left, and
// shifters are refused. Machine "smashdrv" is read as gaelco, and an unrecognised machine is read
// as hikaru. Hikaru refuses port, span and ball but takes shifters. Only the first misfit is
// reported: t, not u.
INSTANTIATE_TEST_SUITE_P(
    BoardFit, ReadGame,
    ::testing::Values(
        EntryCase{"gaelco switch with port",
                  test::gaelco_entry(R"("controls": [{"name": "S", "id": "s", "switch": "1P UP", "role": "up", "port": "0.1"}])"),
                  ""},
        EntryCase{"gaelco switch without port",
                  test::gaelco_entry(R"("controls": [{"name": "S", "id": "s", "switch": "1P UP", "role": "up"}])"),
                  not_where("s")},
        EntryCase{"gaelco span on channel 3",
                  test::gaelco_entry(R"("controls": [{"name": "A", "id": "a", "analog": 3, "low": "left", "role": "steer", "span": [0, 255]}])"),
                  ""},
        EntryCase{"gaelco span on channel 4",
                  test::gaelco_entry(R"("controls": [{"name": "A", "id": "a", "analog": 4, "low": "left", "role": "steer", "span": [0, 255]}])"),
                  not_where("a")},
        EntryCase{"gaelco analog without span or ball",
                  test::gaelco_entry(R"("controls": [{"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer"}])"),
                  not_where("a")},
        EntryCase{"gaelco side kick on up",
                  test::gaelco_entry(R"("controls": [{"name": "A", "id": "a", "analog": 0, "low": "up", "role": "stick_x", "ball": "side"}])"),
                  not_where("a")},
        EntryCase{"gaelco shifter", test::gaelco_entry(controls(kShifter)), not_where("gear")},
        EntryCase{"smashdrv is gaelco",
                  R"({"name": "g", "mach": "smashdrv", "sections": [{}], "controls": [{"name": "S", "id": "s", "switch": "1P UP", "role": "up"}]})",
                  not_where("s")},
        EntryCase{"hikaru port",
                  test::hikaru_entry(R"("controls": [{"name": "S", "id": "s", "switch": "1P UP", "role": "up", "port": "0.1"}])"),
                  not_where("s")},
        EntryCase{"hikaru span",
                  test::hikaru_entry(R"("controls": [{"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer", "span": [0, 9]}])"),
                  not_where("a")},
        EntryCase{"hikaru ball", test::hikaru_entry(controls(kick("k", 1, "side"))), not_where("k")},
        EntryCase{"hikaru shifter", test::hikaru_entry(controls(kShifter)), ""},
        EntryCase{"unknown machine is hikaru",
                  R"({"name": "g", "mach": "Atvtrack", "sections": [{}], "controls": [{"name": "S", "id": "s", "switch": "1P UP", "role": "up", "port": "0.1"}]})",
                  not_where("s")},
        EntryCase{"first misfit named",
                  test::gaelco_entry(R"("controls": [{"name": "S", "id": "s", "switch": "1P UP", "role": "up", "port": "0.1"},)"
                                     R"({"name": "T", "id": "t", "switch": "1P UP", "role": "up"},)"
                                     R"({"name": "U", "id": "u", "switch": "1P UP", "role": "up"}])"),
                  not_where("t")}),
    [](const auto& info) { return label_name(info.param.label); });

// Each player with kicking sticks needs exactly one side and one forward, in any order. A lone
// side, a pair split across players, or two pairs for one player all fail.
INSTANTIATE_TEST_SUITE_P(
    Kicks, ReadGame,
    ::testing::Values(
        EntryCase{"a pair per player",
                  test::gaelco_entry(controls(kick("a", 1, "side") + ", " + kick("b", 1, "forward") + ", " +
                                              kick("c", 2, "forward") + ", " + kick("d", 2, "side"))),
                  ""},
        EntryCase{"side without forward", test::gaelco_entry(controls(kick("a", 1, "side"))), kKicks},
        EntryCase{"forward of the other player",
                  test::gaelco_entry(controls(kick("a", 1, "side") + ", " + kick("b", 2, "forward"))), kKicks},
        EntryCase{"two pairs for one player",
                  test::gaelco_entry(controls(kick("a", 1, "side") + ", " + kick("b", 1, "forward") + ", " +
                                              kick("c", 1, "side") + ", " + kick("d", 1, "forward"))),
                  kKicks}),
    [](const auto& info) { return label_name(info.param.label); });

// Hikaru grounds switch names and gaelco grounds port bits, and the wrong kind gives the board
// error. A value that is not a list, or an entry that is neither a switch nor a port, gives the
// list error, even on gaelco where the board check would otherwise apply.
INSTANTIATE_TEST_SUITE_P(
    Grounded, ReadGame,
    ::testing::Values(EntryCase{"hikaru switches", test::hikaru_entry(R"("grounded": ["1P PUSH3", "2P PUSH3"])"), ""},
                      EntryCase{"hikaru port bit", test::hikaru_entry(R"("grounded": ["1P PUSH3", "0.1"])"),
                                kGroundedBoard},
                      EntryCase{"gaelco port bits", test::gaelco_entry(R"("grounded": ["0.1", "3.7"])"), ""},
                      EntryCase{"gaelco switch", test::gaelco_entry(R"("grounded": ["1P START"])"), kGroundedBoard},
                      EntryCase{"not a list", test::hikaru_entry(R"("grounded": "1P START")"),
                                "ERROR: game 'g': \"grounded\" is not a list of switches\n"},
                      EntryCase{"a bad name", test::gaelco_entry(R"("grounded": ["0.1", "1P JUMP"])"),
                                "ERROR: game 'g': \"grounded\" is not a list of switches\n"}),
    [](const auto& info) { return label_name(info.param.label); });

// Grounded switches and port bits go into separate lists on the game, and the list the board does
// not use stays empty.
TEST(GroundedLists, SwitchesAndPortBitsGoToTheirOwnLists) {
  test::ReadOutcome hikaru = test::read_entry(test::hikaru_entry(R"("grounded": ["1P PUSH3", "2P START"])"));
  ASSERT_TRUE(hikaru.game.has_value()) << hikaru.errors;
  // "1P PUSH3" is word 0, bit 0x0080, one step below PUSH2's 0x0100. "2P START" is word 1, bit
  // 0x8000.
  EXPECT_EQ(hikaru.game->grounded, (std::vector<Game::SwitchCode>{{0, 0x0080}, {1, 0x8000}}));
  EXPECT_TRUE(hikaru.game->grounded_ports.empty());
  test::ReadOutcome gaelco = test::read_entry(test::gaelco_entry(R"("grounded": ["2.5"])"));
  ASSERT_TRUE(gaelco.game.has_value()) << gaelco.errors;
  // "2.5" becomes byte 2, bit 5.
  EXPECT_EQ(gaelco.game->grounded_ports, (std::vector<Game::PortBit>{{2, 5}}));
  EXPECT_TRUE(gaelco.game->grounded.empty());
  // A gaelco entry with only port bits also leaves grounded_analog empty.
  EXPECT_TRUE(gaelco.game->grounded_analog.empty());
}

}  // namespace
}  // namespace vesk

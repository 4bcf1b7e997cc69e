/*
 * Checks how one list entry is read into a Game, through fixture helpers that build an entry for
 * set g with hikaru_entry or gaelco_entry and return the Game together with the errors printed.
 * Each ReadGame case pairs an entry with the single error line expected, which is empty when the
 * entry must read; a Game comes back exactly when that line is empty. The suites cover the title,
 * the control, output and cabinet lists, the order in which faults are found, and cabinet changes.
 * They also cover sound options and parts, the drive board, card reader and link seat, and the ROM
 * board and MIE EEPROM. The file ends with section lookup and moving a Game.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games/game.h"
#include "tests/games/game_list_fixture.h"

namespace vesk {
namespace {

using test::gaelco_entry;
using test::hikaru_entry;
using test::label_name;
using test::read_entry;
using test::EntryCase;
using test::ReadGame;
using test::ReadOutcome;

// The outcome is one of two things: the expected error text and no game, or no text and a game.
TEST_P(ReadGame, GivesTheGameOrItsOneErrorLine) {
  ReadOutcome outcome = read_entry(GetParam().entry);
  EXPECT_EQ(outcome.errors, GetParam().error);
  EXPECT_EQ(outcome.game.has_value(), GetParam().error.empty());
}

// Names each instance after its case's label, through label_name.
auto case_name = [](const auto& info) { return label_name(info.param.label); };

// Every message about an entry starts with the set name, here g.
std::string error(const std::string& text) { return "ERROR: game 'g': " + text + "\n"; }

// Valid control and output entries reused below. Their ids start, steering_wheel and lamp are the
// ones the duplicate-id and cabinet-change cases refer to.
const char* kSwitch = R"({"name": "START", "id": "start", "switch": "1P START", "role": "start"})";
const char* kWheel = R"({"name": "WHEEL", "id": "steering_wheel", "analog": 0, "low": "left", "role": "steer"})";
const char* kLamp = R"({"name": "LAMP", "id": "lamp", "output": 1, "role": "lamp"})";

// ---- The entry as a whole ----

TEST(ReadGameEntry, ASetWithoutSectionsOrNotListedGivesNothingSilently) {
  // Sections that are empty, absent or not an array give no game and no message. The empty title
  // in the last entry goes unreported, so the sections are looked at before the title.
  for (const std::string& entry : {std::string(R"({"name": "g", "mach": "hikaru", "sections": []})"),
                                   std::string(R"({"name": "g", "mach": "hikaru"})"),
                                   std::string(R"({"name": "g", "mach": "hikaru", "sections": {"a": 1}})"),
                                   std::string(R"({"name": "g", "mach": "hikaru", "title": "", "sections": []})")}) {
    ReadOutcome outcome = read_entry(entry);
    EXPECT_FALSE(outcome.game.has_value()) << entry;
    EXPECT_EQ(outcome.errors, "") << entry;
  }
  // The list holds set g, but h is asked for; an unlisted set gives no game and no message.
  ReadOutcome outcome = test::read_from_list(test::list_text(hikaru_entry("")), "h");
  EXPECT_FALSE(outcome.game.has_value());
  EXPECT_EQ(outcome.errors, "");
}

TEST(ReadGameEntry, AMinimalEntryGivesTheDefaults) {
  // hikaru_entry with no extra keys gives the smallest entry that reads.
  ReadOutcome outcome = read_entry(hikaru_entry(""));
  ASSERT_TRUE(outcome.game.has_value()) << outcome.errors;
  const Game& game = *outcome.game;
  EXPECT_EQ(game.name, "g");
  // The title defaults to the name.
  EXPECT_EQ(game.title, "g");
  EXPECT_EQ(game.mach, "hikaru");
  EXPECT_EQ(game.parent, "");
  // io and cabinet take these values when absent.
  EXPECT_EQ(game.io, "837-13551");
  EXPECT_EQ(game.cabinet, "standard");
  EXPECT_TRUE(game.controls.empty() && game.outputs.empty() && game.cabinets.empty() && game.sound_parts.empty());
  EXPECT_TRUE(game.grounded.empty() && game.grounded_ports.empty() && game.grounded_analog.empty());
  EXPECT_TRUE(game.mie_eeprom.empty());
  EXPECT_FALSE(game.option_speakers || game.option_vibration || game.woofer || game.wheel_motor ||
               game.motion_platform || game.seated);
  EXPECT_EQ(game.option_level, 0.0);
  EXPECT_EQ(game.drive_first_output, 0u);
  EXPECT_EQ(game.card_reader, "");
  // Link defaults: no cabinets, no seat store, byte 0, shift 0, 8 bits, first 0 and no letter, in
  // the field order of the LinkFields cases.
  EXPECT_EQ(game.link, (Game::LinkSeat{0, Game::LinkSeat::Store::none, 0, 0, 8, 0, false}));
  EXPECT_FALSE(game.rom_board.has_value());
  EXPECT_TRUE(game.sections.empty());  // assembled later, with the ROM files
}

TEST(ReadGameEntry, IoIsAnyStringAndAnotherTypeCountsAsAbsent) {
  ReadOutcome other = read_entry(hikaru_entry(R"("io": "837-99999")"));
  ASSERT_TRUE(other.game.has_value());
  EXPECT_EQ(other.game->io, "837-99999");
  ReadOutcome number = read_entry(hikaru_entry(R"("io": 13741)"));
  ASSERT_TRUE(number.game.has_value()) << number.errors;
  // A number in io is dropped without a message, and the default stays.
  EXPECT_EQ(number.game->io, "837-13551");
}

TEST(ReadGameEntry, UnknownKeysAreIgnored) {
  // Unknown keys of any type neither fail the entry nor print anything.
  ReadOutcome outcome = read_entry(hikaru_entry(R"("comment": [1, 2], "crc": 5)"));
  EXPECT_TRUE(outcome.game.has_value());
  EXPECT_EQ(outcome.errors, "");
}

const std::string kTitle = error("\"title\" is not 1 to 48 printable ASCII characters");

// A title must be a string of 1 to 48 printable ASCII characters. 48 tildes pass, while 49
// characters, an empty string, a tab, DEL, a letter above 7E, a number or null are refused.
INSTANTIATE_TEST_SUITE_P(
    Title, ReadGame,
    ::testing::Values(EntryCase{"48 characters", hikaru_entry(R"("title": ")" + std::string(48, '~') + "\""), ""},
                      EntryCase{"49 characters", hikaru_entry(R"("title": ")" + std::string(49, 'a') + "\""), kTitle},
                      EntryCase{"empty", hikaru_entry(R"("title": "")"), kTitle},
                      EntryCase{"tab", hikaru_entry(R"("title": "Air\tTrix")"), kTitle},
                      EntryCase{"above 7E", hikaru_entry(R"("title": "Caf\u00e9")"), kTitle},
                      EntryCase{"DEL", hikaru_entry(R"("title": "a\u007f")"), kTitle},
                      EntryCase{"not a string", hikaru_entry(R"("title": 7)"), kTitle},
                      EntryCase{"null", hikaru_entry(R"("title": null)"), kTitle}),
    case_name);

// Each list key must hold an array. The message counts entries from 1, so a fault in the second
// control reads "control 2".
INSTANTIATE_TEST_SUITE_P(
    Lists, ReadGame,
    ::testing::Values(
        EntryCase{"controls an object", hikaru_entry(R"("controls": {})"), error("\"controls\" is not a list")},
        EntryCase{"controls empty", hikaru_entry(R"("controls": [])"), ""},
        EntryCase{"second control bad",
                  hikaru_entry(std::string(R"("controls": [)") + kSwitch + R"(, {"name": "X"}])"),
                  error("control 2 is not valid")},
        EntryCase{"outputs a string", hikaru_entry(R"("outputs": "lamp")"), error("\"outputs\" is not a list")},
        EntryCase{"first output bad", hikaru_entry(R"("outputs": [{"id": "x"}])"), error("output 1 is not valid")},
        EntryCase{"cabinets an object", hikaru_entry(R"("cabinets": {"id": "x"})"),
                  error("\"cabinets\" is not a list")}),
    case_name);

// Each pair holds two faults; only the one read first is told.
INSTANTIATE_TEST_SUITE_P(
    Order, ReadGame,
    ::testing::Values(
        EntryCase{"title before controls", hikaru_entry(R"("controls": [{}], "title": "")"), kTitle},
        EntryCase{"controls before outputs", hikaru_entry(R"("outputs": 1, "controls": 1)"),
                  error("\"controls\" is not a list")},
        EntryCase{"outputs before ids",
                  hikaru_entry(R"("controls": [)" + std::string(kSwitch) + ", " + kSwitch + R"(], "outputs": [1])"),
                  error("output 1 is not valid")},
        EntryCase{"ids before grounded",
                  hikaru_entry(R"("grounded": 1, "outputs": [)" + std::string(kLamp) + ", " + kLamp + "]"),
                  error("the id 'lamp' is used twice")},
        EntryCase{"grounded before cabinets", hikaru_entry(R"("cabinets": 1, "grounded": 1)"),
                  error("\"grounded\" is not a list of switches")},
        EntryCase{"cabinets before board fit",
                  gaelco_entry(R"("cabinets": 1, "controls": [)" + std::string(kSwitch) + "]"),
                  error("\"cabinets\" is not a list")},
        EntryCase{"board fit before kicks",
                  gaelco_entry(R"("controls": [{"name": "S", "id": "s", "switch": "1P UP", "role": "up"},)"
                               R"( {"name": "K", "id": "k", "analog": 0, "low": "left", "role": "stick_x", "ball": "side"}])"),
                  error("control 's' does not go where its board takes it")},
        EntryCase{"kicks before grounded",
                  gaelco_entry(R"("grounded": ["1P UP"], "controls": [)"
                               R"({"name": "K", "id": "k", "analog": 0, "low": "left", "role": "stick_x", "ball": "side"}])"),
                  error("a stick that kicks has not one side and one forward")},
        EntryCase{"board fit before sound options",
                  hikaru_entry(R"("woofer": 1, "grounded": ["0.0"])"), error("\"grounded\" is not of its board")},
        EntryCase{"sound options before sound parts",
                  hikaru_entry(R"("sound_parts": 1, "woofer": true, "option_speakers": true)"),
                  error("\"woofer\" with an optional sound board")},
        EntryCase{"seated before the parts list", hikaru_entry(R"("sound_parts": 1, "seated": 1)"),
                  error("\"seated\" is not true or false")},
        EntryCase{"sound parts before drive board", hikaru_entry(R"("drive_board": 1, "sound_parts": 1)"),
                  error("\"sound_parts\" is not a list")},
        EntryCase{"drive board before card reader", hikaru_entry(R"("card_reader": 1, "drive_board": 1)"),
                  error("\"drive_board\" has no \"first_output\" of 1 to 25")},
        EntryCase{"card reader before link", hikaru_entry(R"("link": 1, "card_reader": 1)"),
                  error("\"card_reader\" is not \"CRP-1231BR-10\"")},
        EntryCase{"link before rom board", hikaru_entry(R"("rom_board": 1, "link": 1)"),
                  error("\"link\" is not {\"cabinets\": 2 to 8, \"seat\": {\"in\": \"mie\" or \"backup\", \"byte\": "
                        "\"hhhh\", \"shift\", \"bits\", \"first\", \"letter\"}}")},
        EntryCase{"rom board before mie eeprom", hikaru_entry(R"("mie_eeprom": "00", "rom_board": {})"),
                  error("\"rom_board\" is not valid")}),
    case_name);

// ---- Cabinets ----

const std::string kCabinetInvalid = error("cabinet 2 is not valid");
// Every cabinet case starts from two controls, start and steering_wheel, and a valid deluxe
// cabinet, so the cabinet under test is cabinet 2. In change messages, control 1 is start and
// control 2 is the wheel.
std::string cabinets(const std::string& list) {
  return std::string(R"("controls": [)") + kSwitch + ", " + kWheel + R"(], "cabinets": [)" +
         R"({"id": "deluxe", "name": "Deluxe"}, )" + list + "]";
}

// A cabinet needs a lower-case id that is not standard and not used before, plus a non-empty name.
// Its controls key is an object of changes keyed by control id, and a change that renames or
// breaks a control is reported with that control's number. Port.bit grounded names are refused,
// grounded_analog lists channels 0 to 3, and nand_setting needs a four-digit byte, a value up to
// 255 and a standard one. seated and motion_platform faults carry no cabinet prefix.
INSTANTIATE_TEST_SUITE_P(
    Cabinets, ReadGame,
    ::testing::Values(
        EntryCase{"a plain cabinet", hikaru_entry(cabinets(R"({"id": "upright", "name": "Upright"})")), ""},
        EntryCase{"id standard", hikaru_entry(cabinets(R"({"id": "standard", "name": "S"})")), kCabinetInvalid},
        EntryCase{"id with capital", hikaru_entry(cabinets(R"({"id": "Upright", "name": "S"})")), kCabinetInvalid},
        EntryCase{"id used before", hikaru_entry(cabinets(R"({"id": "deluxe", "name": "S"})")), kCabinetInvalid},
        EntryCase{"no name", hikaru_entry(cabinets(R"({"id": "upright"})")), kCabinetInvalid},
        EntryCase{"empty name", hikaru_entry(cabinets(R"({"id": "upright", "name": ""})")), kCabinetInvalid},
        EntryCase{"controls an array", hikaru_entry(cabinets(R"({"id": "upright", "name": "U", "controls": []})")),
                  kCabinetInvalid},
        EntryCase{"grounded port bit",
                  hikaru_entry(cabinets(R"({"id": "upright", "name": "U", "grounded": ["0.1"]})")), kCabinetInvalid},
        EntryCase{"grounded port bit on gaelco",
                  gaelco_entry(R"("cabinets": [{"id": "a", "name": "A"}, {"id": "b", "name": "B", "grounded": ["0.1"]}])"),
                  kCabinetInvalid},
        EntryCase{"not an object", hikaru_entry(cabinets(R"("upright")")), kCabinetInvalid},
        EntryCase{"a change that renames",
                  hikaru_entry(cabinets(
                      R"({"id": "upright", "name": "U", "controls": {"steering_wheel": {"id": "wheel2"}}})")),
                  error("cabinet 'upright': control 2 is not valid")},
        EntryCase{"a change that breaks the control",
                  hikaru_entry(cabinets(R"({"id": "upright", "name": "U", "controls": {"start": {"role": "steer"}}})")),
                  error("cabinet 'upright': control 1 is not valid")},
        EntryCase{"a change that is not an object",
                  hikaru_entry(cabinets(R"({"id": "upright", "name": "U", "controls": {"start": 1}})")),
                  error("cabinet 'upright': control 1 is not valid")},
        EntryCase{"a change for an unknown id",
                  hikaru_entry(cabinets(
                      R"({"id": "upright", "name": "U", "controls": {"start": {"keys": ["X"]}, "horn": {}}})")),
                  error("cabinet 'upright': a control it changes is not in the list")},
        EntryCase{"a change in a game without controls",
                  hikaru_entry(R"("cabinets": [{"id": "u", "name": "U", "controls": {"start": {}}}])"),
                  error("cabinet 'u': a control it changes is not in the list")},
        EntryCase{"grounded_analog 2 and 3",
                  hikaru_entry(cabinets(R"({"id": "upright", "name": "U", "grounded_analog": [2, 3]})")), ""},
        EntryCase{"grounded_analog 4",
                  hikaru_entry(cabinets(R"({"id": "upright", "name": "U", "grounded_analog": [0, 4]})")),
                  error("cabinet 'upright': \"grounded_analog\" is not channels 0-3")},
        EntryCase{"grounded_analog a number",
                  hikaru_entry(cabinets(R"({"id": "upright", "name": "U", "grounded_analog": 2})")),
                  error("cabinet 'upright': \"grounded_analog\" is not a list")},
        EntryCase{"nand setting byte of three digits",
                  hikaru_entry(cabinets(
                      R"({"id": "u", "name": "U", "nand_setting": {"byte": "123", "value": 1, "standard": 0}})")),
                  error("cabinet 'u': \"nand_setting\" is not a byte, its value and the standard one")},
        EntryCase{"nand setting value 256",
                  hikaru_entry(cabinets(
                      R"({"id": "u", "name": "U", "nand_setting": {"byte": "0123", "value": 256, "standard": 0}})")),
                  error("cabinet 'u': \"nand_setting\" is not a byte, its value and the standard one")},
        EntryCase{"nand setting without standard",
                  hikaru_entry(cabinets(R"({"id": "u", "name": "U", "nand_setting": {"byte": "0123", "value": 1}})")),
                  error("cabinet 'u': \"nand_setting\" is not a byte, its value and the standard one")},
        EntryCase{"seated not a truth value",
                  hikaru_entry(cabinets(R"({"id": "u", "name": "U", "seated": "yes"})")),
                  error("\"seated\" is not true or false")},
        EntryCase{"motion platform before seated",
                  hikaru_entry(cabinets(R"({"id": "u", "name": "U", "seated": 1, "motion_platform": 1})")),
                  error("\"motion_platform\" is not true or false")},
        EntryCase{"outputs an object", hikaru_entry(cabinets(R"({"id": "u", "name": "U", "outputs": {}})")),
                  error("cabinet 'u': \"outputs\" is not a list")},
        EntryCase{"second output bad",
                  hikaru_entry(cabinets(R"({"id": "u", "name": "U", "outputs": [)" + std::string(kLamp) +
                                        R"(, {"id": "x"}]})")),
                  error("cabinet 'u': output 2 is not valid")}),
    case_name);

TEST(CabinetFields, AChangeAltersOnlyItsControl) {
  // The minideluxe cabinet changes only the wheel's low end and sets its own grounded switches,
  // channels, seated, outputs and nand_setting.
  ReadOutcome outcome = read_entry(hikaru_entry(cabinets(
      R"({"id": "minideluxe", "name": "Mini Deluxe", "controls": {"steering_wheel": {"low": "right"}},
          "grounded": ["1P PUSH5"], "grounded_analog": [2, 3], "seated": false, "outputs": [],
          "nand_setting": {"byte": "01E1", "value": 255, "standard": 0}})")));
  ASSERT_TRUE(outcome.game.has_value()) << outcome.errors;
  const Game& game = *outcome.game;
  ASSERT_EQ(game.cabinets.size(), 2u);
  const Game::Cabinet& plain = game.cabinets[0];
  EXPECT_EQ(plain.id, "deluxe");
  // A cabinet without changes holds the game's controls unchanged.
  EXPECT_EQ(plain.controls, game.controls);
  // Keys a cabinet leaves out stay empty optionals.
  EXPECT_FALSE(plain.outputs.has_value());
  EXPECT_FALSE(plain.seated.has_value());
  EXPECT_FALSE(plain.motion_platform.has_value());
  EXPECT_FALSE(plain.nand_setting.has_value());

  const Game::Cabinet& mini = game.cabinets[1];
  EXPECT_EQ(mini.id, "minideluxe");
  EXPECT_EQ(mini.name, "Mini Deluxe");
  ASSERT_EQ(mini.controls.size(), 2u);
  // start is untouched, and the wheel equals the game's wheel except that low is now right.
  EXPECT_EQ(mini.controls[0], game.controls[0]);
  Game::Control expected = game.controls[1];
  expected.low = Game::LowEnd::right;
  EXPECT_EQ(mini.controls[1], expected);
  EXPECT_EQ(game.controls[1].low, Game::LowEnd::left);  // the game's own control keeps its low end
  // The test expects "1P PUSH5" to read as port 0 with mask 0x0020.
  EXPECT_EQ(mini.grounded, (std::vector<Game::SwitchCode>{{0, 0x0020}}));
  EXPECT_EQ(mini.grounded_analog, (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(mini.seated, false);
  ASSERT_TRUE(mini.outputs.has_value());  // present and empty: the cabinet has no outputs
  EXPECT_TRUE(mini.outputs->empty());
  // The byte "01E1" reads as 0x01E1, with value 255 and standard 0.
  EXPECT_EQ(mini.nand_setting, (Game::NandSetting{0x01E1, 255, 0}));
}

TEST(CabinetFields, AChangeMayTurnAControlIntoAnotherKind) {
  ReadOutcome outcome = read_entry(hikaru_entry(cabinets(R"({"id": "u", "name": "U", "controls": {"steering_wheel":
      {"analog": null, "switch": "1P LEFT", "role": "left"}}})")));
  // "analog": null is still present: two kinds, so the change does not read.
  EXPECT_EQ(outcome.errors, error("cabinet 'u': control 2 is not valid"));
  // A change may replace what a control is: the start switch gets another switch, another role and
  // a pad list.
  outcome = read_entry(hikaru_entry(std::string(R"("controls": [)") + kSwitch +
                                    R"(], "cabinets": [{"id": "u", "name": "U", "controls": {"start":
      {"switch": "2P PUSH1", "role": "button1", "pad": ["a"]}}}])"));
  ASSERT_TRUE(outcome.game.has_value()) << outcome.errors;
  const Game::Control& changed = outcome.game->cabinets[0].controls[0];
  // The test expects "2P PUSH1" to read as port 1 with mask 0x0200.
  EXPECT_EQ(changed.switch_code, (Game::SwitchCode{1, 0x0200}));
  EXPECT_EQ(changed.role, Game::Role::button1);
  EXPECT_EQ(changed.pad, std::vector<std::string>{"a"});
}

TEST(CabinetFields, TheListIsLeftAsItWas) {
  // The cabinet's change is made on a copy: reading the game twice from the
  // same document gives the same controls.
  JsonRef list = read_game_list(test::list_text(hikaru_entry(cabinets(
                                    R"({"id": "u", "name": "U", "controls": {"steering_wheel": {"low": "right"}}})"))),
                                "list.json");
  ASSERT_NE(list, nullptr);
  // Two reads of one document.
  std::optional<Game> first = read_game_description(list.get(), "g");
  std::optional<Game> second = read_game_description(list.get(), "g");
  ASSERT_TRUE(first && second);
  // The second read still sees the game's wheel low at left, and both reads give equal cabinet
  // controls.
  EXPECT_EQ(second->controls[1].low, Game::LowEnd::left);
  EXPECT_EQ(second->cabinets[1].controls, first->cabinets[1].controls);
}

// ---- Sound ----

const std::string kLevel =
    error("\"option_level\" is not -60 to 12 dB for \"option_speakers\" or \"option_vibration\"");
// The message shared by every woofer clash.
const std::string kWoofer = error("\"woofer\" with an optional sound board");

// option_level must be a number from -60 to 12 dB, reals included, and is allowed only when
// option_speakers or option_vibration is true. woofer set to true cannot go with either optional
// board, while woofer false can. The truth keys must be JSON true or false, and option_speakers is
// checked before option_vibration.
INSTANTIATE_TEST_SUITE_P(
    SoundOptions, ReadGame,
    ::testing::Values(
        EntryCase{"level -13 with vibration", hikaru_entry(R"("option_vibration": true, "option_level": -13)"), ""},
        EntryCase{"level -60", hikaru_entry(R"("option_speakers": true, "option_level": -60)"), ""},
        EntryCase{"level 12.0", hikaru_entry(R"("option_speakers": true, "option_level": 12.0)"), ""},
        EntryCase{"level -60.5", hikaru_entry(R"("option_speakers": true, "option_level": -60.5)"), kLevel},
        EntryCase{"level 12.5", hikaru_entry(R"("option_speakers": true, "option_level": 12.5)"), kLevel},
        EntryCase{"level without a board", hikaru_entry(R"("option_level": 0)"), kLevel},
        EntryCase{"level with boards false",
                  hikaru_entry(R"("option_speakers": false, "option_vibration": false, "option_level": -3)"), kLevel},
        EntryCase{"level a string", hikaru_entry(R"("option_speakers": true, "option_level": "-3")"), kLevel},
        EntryCase{"woofer with speakers", hikaru_entry(R"("woofer": true, "option_speakers": true)"), kWoofer},
        EntryCase{"woofer with vibration", hikaru_entry(R"("option_vibration": true, "woofer": true)"), kWoofer},
        EntryCase{"woofer false with speakers", hikaru_entry(R"("woofer": false, "option_speakers": true)"), ""},
        EntryCase{"option_speakers a number", hikaru_entry(R"("option_speakers": 1)"),
                  error("\"option_speakers\" is not true or false")},
        EntryCase{"wheel_motor a string", hikaru_entry(R"("wheel_motor": "true")"),
                  error("\"wheel_motor\" is not true or false")},
        EntryCase{"speakers before vibration", hikaru_entry(R"("option_vibration": 0, "option_speakers": 0)"),
                  error("\"option_speakers\" is not true or false")},
        EntryCase{"motion_platform null", hikaru_entry(R"("motion_platform": null)"),
                  error("\"motion_platform\" is not true or false")}),
    case_name);

// The sound part cases put the faulty part second, so this message names part 2.
const std::string kPart2 = error("sound part 2 is not valid");
// The first part is a valid main-board speaker at front_left, so the part under test is part 2.
// keys adds the game settings that part needs.
std::string parts(const std::string& keys, const std::string& second) {
  return keys + R"(, "sound_parts": [{"part": "speaker", "at": "front_left", "board": "main"}, )" + second + "]";
}
// With the woofer on, the first part is the woofer on channel 3, and the part under test comes
// second.
std::string woofer_parts(const std::string& second) {
  return R"("woofer": true, "sound_parts": [{"part": "woofer", "at": "base", "channel": 3}, )" + second + "]";
}

// A part has a kind and a place; unwired takes no place. It has either a board or a channel, never
// both and never neither. The option board needs an optional board in the game. Channels 0 to 3
// need the woofer, which then rules out boards, and a cabinet must be standard or one listed.
INSTANTIATE_TEST_SUITE_P(
    SoundParts, ReadGame,
    ::testing::Values(
        EntryCase{"unwired on the option board",
                  hikaru_entry(parts(R"("option_speakers": true)", R"({"part": "unwired", "board": "option"})")), ""},
        EntryCase{"unwired with a place",
                  hikaru_entry(parts(R"("option_speakers": true)",
                                     R"({"part": "unwired", "at": "base", "board": "option"})")),
                  kPart2},
        EntryCase{"option board without one",
                  hikaru_entry(parts(R"("seated": true)", R"({"part": "shaker", "at": "seat", "board": "option"})")),
                  kPart2},
        EntryCase{"speaker without a place",
                  hikaru_entry(parts(R"("seated": true)", R"({"part": "speaker", "board": "main"})")), kPart2},
        EntryCase{"unknown place",
                  hikaru_entry(parts(R"("seated": true)", R"({"part": "speaker", "at": "roof", "board": "main"})")),
                  kPart2},
        EntryCase{"unknown part",
                  hikaru_entry(parts(R"("seated": true)", R"({"part": "horn", "at": "panel", "board": "main"})")),
                  kPart2},
        EntryCase{"unknown board",
                  hikaru_entry(parts(R"("seated": true)", R"({"part": "speaker", "at": "panel", "board": "sub"})")),
                  kPart2},
        EntryCase{"board and channel",
                  hikaru_entry(parts(R"("seated": true)",
                                     R"({"part": "speaker", "at": "panel", "board": "main", "channel": 0})")),
                  kPart2},
        EntryCase{"neither board nor channel",
                  hikaru_entry(parts(R"("seated": true)", R"({"part": "speaker", "at": "panel"})")), kPart2},
        EntryCase{"channel without woofer",
                  hikaru_entry(parts(R"("seated": true)", R"({"part": "speaker", "at": "panel", "channel": 0})")),
                  kPart2},
        EntryCase{"channel 0 with woofer", gaelco_entry(woofer_parts(R"({"part": "speaker", "at": "panel", "channel": 0})")),
                  ""},
        EntryCase{"channel 4", gaelco_entry(woofer_parts(R"({"part": "speaker", "at": "panel", "channel": 4})")),
                  kPart2},
        EntryCase{"channel -1", gaelco_entry(woofer_parts(R"({"part": "speaker", "at": "panel", "channel": -1})")),
                  kPart2},
        EntryCase{"board with woofer",
                  gaelco_entry(woofer_parts(R"({"part": "speaker", "at": "panel", "board": "main"})")), kPart2},
        EntryCase{"cabinet not listed",
                  hikaru_entry(parts(R"("seated": true)",
                                     R"({"part": "speaker", "at": "panel", "board": "main", "cabinet": "minideluxe"})")),
                  kPart2},
        EntryCase{"cabinet listed",
                  hikaru_entry(parts(R"("cabinets": [{"id": "minideluxe", "name": "Mini"}])",
                                     R"({"part": "speaker", "at": "panel", "board": "main", "cabinet": "minideluxe"})")),
                  ""},
        EntryCase{"cabinet standard",
                  hikaru_entry(parts(R"("seated": true)",
                                     R"({"part": "speaker", "at": "panel", "board": "main", "cabinet": "standard"})")),
                  ""},
        EntryCase{"cabinet a number",
                  hikaru_entry(parts(R"("seated": true)",
                                     R"({"part": "speaker", "at": "panel", "board": "main", "cabinet": 1})")),
                  kPart2},
        EntryCase{"part not an object", hikaru_entry(parts(R"("seated": true)", R"("speaker")")), kPart2},
        EntryCase{"parts an object", hikaru_entry(R"("sound_parts": {})"), error("\"sound_parts\" is not a list")}),
    case_name);

TEST(SoundFields, SettingsAndPartsAreStored) {
  // One entry sets every sound flag but speakers and woofer, with parts on both boards and one
  // limited to a cabinet.
  ReadOutcome outcome = read_entry(hikaru_entry(
      R"("option_vibration": true, "option_level": -13, "seated": true, "wheel_motor": true, "motion_platform": false,
         "cabinets": [{"id": "minideluxe", "name": "Mini Deluxe"}],
         "sound_parts": [{"part": "speaker", "at": "front_right", "board": "main"},
                         {"part": "shaker", "at": "seat_left", "board": "option", "cabinet": "minideluxe"},
                         {"part": "unwired", "board": "option"}])"));
  ASSERT_TRUE(outcome.game.has_value()) << outcome.errors;
  const Game& game = *outcome.game;
  EXPECT_TRUE(game.option_vibration);
  EXPECT_FALSE(game.option_speakers);
  EXPECT_EQ(game.option_level, -13.0);
  EXPECT_TRUE(game.seated);
  EXPECT_TRUE(game.wheel_motor);
  EXPECT_FALSE(game.motion_platform);
  using Part = Game::SoundPart;
  // Each part holds its kind, its place, whether it is on the option board, its channel (-1
  // without one) and its cabinet id (empty for every cabinet).
  EXPECT_EQ(game.sound_parts,
            (std::vector<Part>{{Part::Kind::speaker, Part::Place::front_right, false, -1, ""},
                               {Part::Kind::shaker, Part::Place::seat_left, true, -1, "minideluxe"},
                               {Part::Kind::unwired, Part::Place::none, true, -1, ""}}));

  // With the woofer, parts name channels instead of boards, so the option-board flag stays false.
  outcome = read_entry(gaelco_entry(
      R"("woofer": true, "sound_parts": [{"part": "woofer", "at": "base", "channel": 2}, {"part": "speaker", "at": "seat", "channel": 0}])"));
  ASSERT_TRUE(outcome.game.has_value()) << outcome.errors;
  EXPECT_TRUE(outcome.game->woofer);
  EXPECT_EQ(outcome.game->sound_parts, (std::vector<Part>{{Part::Kind::woofer, Part::Place::base, false, 2, ""},
                                                          {Part::Kind::speaker, Part::Place::seat, false, 0, ""}}));
}

// The woofer clash is found from the settings alone, with no sound part present.
TEST(SoundFields, AWooferWithAnOptionalBoardIsRefusedWithoutAnyPart) {
  ReadOutcome outcome = read_entry(hikaru_entry(R"("woofer": true, "option_speakers": true)"));
  EXPECT_FALSE(outcome.game.has_value());
  EXPECT_EQ(outcome.errors, kWoofer);
}

// ---- Drive board, card reader, link ----

const std::string kDrive = error("\"drive_board\" has no \"first_output\" of 1 to 25");
const std::string kCard = error("\"card_reader\" is not \"CRP-1231BR-10\"");
const std::string kLink = error(
    "\"link\" is not {\"cabinets\": 2 to 8, \"seat\": {\"in\": \"mie\" or \"backup\", \"byte\": \"hhhh\", \"shift\", "
    "\"bits\", \"first\", \"letter\"}}");

// first_output must be 1 to 25 inside an object. The card reader string must match exactly, in
// case and length, and link cabinets run from 2 to 8. A seat names its store (mie, backup, flash
// or nand) and a four-digit byte, and its bits, 1 to 8, must fit after shift: shift 6 with 4 bits
// makes 10 and is refused, while 2 bits makes 8 and passes. first must be a byte, and letter true
// or false.
INSTANTIATE_TEST_SUITE_P(
    DriveCardLink, ReadGame,
    ::testing::Values(
        EntryCase{"drive 25", hikaru_entry(R"("drive_board": {"first_output": 25})"), ""},
        EntryCase{"drive 26", hikaru_entry(R"("drive_board": {"first_output": 26})"), kDrive},
        EntryCase{"drive 0", hikaru_entry(R"("drive_board": {"first_output": 0})"), kDrive},
        EntryCase{"drive without first output", hikaru_entry(R"("drive_board": {})"), kDrive},
        EntryCase{"drive a number", hikaru_entry(R"("drive_board": 15)"), kDrive},
        EntryCase{"card reader", hikaru_entry(R"("card_reader": "CRP-1231BR-10")"), ""},
        EntryCase{"card reader lower case", hikaru_entry(R"("card_reader": "crp-1231br-10")"), kCard},
        EntryCase{"card reader longer", hikaru_entry(R"("card_reader": "CRP-1231BR-10 ")"), kCard},
        EntryCase{"link of 2", hikaru_entry(R"("link": {"cabinets": 2})"), ""},
        EntryCase{"link of 8", hikaru_entry(R"("link": {"cabinets": 8})"), ""},
        EntryCase{"link of 1", hikaru_entry(R"("link": {"cabinets": 1})"), kLink},
        EntryCase{"link of 9", hikaru_entry(R"("link": {"cabinets": 9})"), kLink},
        EntryCase{"link without cabinets", hikaru_entry(R"("link": {"seat": {"in": "mie", "byte": "0000"}})"), kLink},
        EntryCase{"link an array", hikaru_entry(R"("link": [2])"), kLink},
        EntryCase{"seat shift 6 bits 4",
                  hikaru_entry(R"("link": {"cabinets": 4, "seat": {"in": "mie", "byte": "0010", "shift": 6, "bits": 4}})"),
                  kLink},
        EntryCase{"seat shift 6 bits 2",
                  hikaru_entry(R"("link": {"cabinets": 4, "seat": {"in": "mie", "byte": "0010", "shift": 6, "bits": 2}})"),
                  ""},
        EntryCase{"seat shift 8", hikaru_entry(R"("link": {"cabinets": 4, "seat": {"in": "mie", "byte": "0010", "shift": 8, "bits": 0}})"),
                  kLink},
        EntryCase{"seat bits 0", hikaru_entry(R"("link": {"cabinets": 4, "seat": {"in": "mie", "byte": "0010", "bits": 0}})"),
                  kLink},
        EntryCase{"seat bits 9", hikaru_entry(R"("link": {"cabinets": 4, "seat": {"in": "mie", "byte": "0010", "bits": 9}})"),
                  kLink},
        EntryCase{"seat byte of one digit", hikaru_entry(R"("link": {"cabinets": 4, "seat": {"in": "mie", "byte": "7"}})"),
                  kLink},
        EntryCase{"seat byte a number", hikaru_entry(R"("link": {"cabinets": 4, "seat": {"in": "mie", "byte": 16}})"),
                  kLink},
        EntryCase{"seat without byte", hikaru_entry(R"("link": {"cabinets": 4, "seat": {"in": "nand"}})"), kLink},
        EntryCase{"seat in rom", hikaru_entry(R"("link": {"cabinets": 4, "seat": {"in": "rom", "byte": "0000"}})"),
                  kLink},
        EntryCase{"seat first 256",
                  hikaru_entry(R"("link": {"cabinets": 4, "seat": {"in": "flash", "byte": "0000", "first": 256}})"),
                  kLink},
        EntryCase{"seat letter 1",
                  hikaru_entry(R"("link": {"cabinets": 4, "seat": {"in": "flash", "byte": "0000", "letter": 1}})"),
                  kLink},
        EntryCase{"seat a string", hikaru_entry(R"("link": {"cabinets": 4, "seat": "mie"})"), kLink}),
    case_name);

TEST(LinkFields, ASeatIsReadWithItsDefaults) {
  using Store = Game::LinkSeat::Store;
  struct Case {
    const char* link;
    Game::LinkSeat expected;
  } cases[] = {
      {R"({"cabinets": 2})", {2, Store::none, 0, 0, 8, 0, false}},
      {R"({"cabinets": 4, "seat": {"in": "mie", "byte": "0010", "shift": 4, "bits": 4, "first": 1, "letter": true}})",
       {4, Store::mie, 0x10, 4, 4, 1, true}},
      {R"({"cabinets": 4, "seat": {"in": "backup", "byte": "2d0f"}})", {4, Store::backup, 0x2D0F, 0, 8, 0, false}},
      {R"({"cabinets": 2, "seat": {"in": "flash", "byte": "FFFF", "first": 255, "letter": false}})",
       {2, Store::flash, 0xFFFF, 0, 8, 255, false}},
      {R"({"cabinets": 8, "seat": {"in": "nand", "byte": "0001", "shift": 7, "bits": 1}})",
       {8, Store::nand, 1, 7, 1, 0, false}},
  };
  for (const Case& c : cases) {
    ReadOutcome outcome = read_entry(hikaru_entry(std::string(R"("link": )") + c.link));
    ASSERT_TRUE(outcome.game.has_value()) << c.link << outcome.errors;
    EXPECT_EQ(outcome.game->link, c.expected) << c.link;
  }
}

TEST(DriveAndCardFields, AreStored) {
  ReadOutcome outcome =
      read_entry(hikaru_entry(R"("drive_board": {"first_output": 15}, "card_reader": "CRP-1231BR-10")"));
  ASSERT_TRUE(outcome.game.has_value()) << outcome.errors;
  // Both values are kept as given.
  EXPECT_EQ(outcome.game->drive_first_output, 15u);
  EXPECT_EQ(outcome.game->card_reader, "CRP-1231BR-10");
}

// ---- ROM board and MIE EEPROM ----

const std::string kRomBoard = error("\"rom_board\" is not valid");
const std::string kEeprom = error("\"mie_eeprom\" is not 128 bytes in hexadecimal");

// eprom_mb must be the integer 2 or 4 and be the only key. mie_eeprom must be exactly 256 hex
// digits, that is 128 bytes; 254 or 258 digits, a 'g' or an array are refused.
INSTANTIATE_TEST_SUITE_P(
    RomBoardAndEeprom, ReadGame,
    ::testing::Values(
        EntryCase{"eprom 2", hikaru_entry(R"("rom_board": {"eprom_mb": 2})"), ""},
        EntryCase{"eprom 4", hikaru_entry(R"("rom_board": {"eprom_mb": 4})"), ""},
        EntryCase{"empty object", hikaru_entry(R"("rom_board": {})"), kRomBoard},
        EntryCase{"eprom 3", hikaru_entry(R"("rom_board": {"eprom_mb": 3})"), kRomBoard},
        EntryCase{"eprom 4.0", hikaru_entry(R"("rom_board": {"eprom_mb": 4.0})"), kRomBoard},
        EntryCase{"another key", hikaru_entry(R"("rom_board": {"eprom_mb": 4, "maskrom_mb": 16})"), kRomBoard},
        EntryCase{"a number", hikaru_entry(R"("rom_board": 4)"), kRomBoard},
        EntryCase{"eeprom of 256 digits", hikaru_entry(R"("mie_eeprom": ")" + std::string(256, 'a') + "\""), ""},
        EntryCase{"eeprom of 254 digits", hikaru_entry(R"("mie_eeprom": ")" + std::string(254, '0') + "\""),
                  kEeprom},
        EntryCase{"eeprom of 258 digits", hikaru_entry(R"("mie_eeprom": ")" + std::string(258, '0') + "\""),
                  kEeprom},
        EntryCase{"eeprom with a letter g",
                  hikaru_entry(R"("mie_eeprom": ")" + std::string(255, '0') + "g\""), kEeprom},
        EntryCase{"eeprom an array", hikaru_entry(R"("mie_eeprom": [0])"), kEeprom}),
    case_name);

TEST(RomBoardFields, AreStored) {
  std::string image;
  // Each pass appends two digits, one from each string, making 256. Byte 0 is '0','F' = 0x0F, byte
  // 1 is '1','E' = 0x1E, and byte 127 (127 mod 16 = 15) is 'f','0' = 0xF0.
  for (int i = 0; i < 128; ++i) image += "0123456789abcdef"[i % 16], image += "FEDCBA9876543210"[i % 16];
  ReadOutcome outcome = read_entry(hikaru_entry(R"("rom_board": {"eprom_mb": 2}, "mie_eeprom": ")" + image + "\""));
  ASSERT_TRUE(outcome.game.has_value()) << outcome.errors;
  ASSERT_TRUE(outcome.game->rom_board.has_value());
  EXPECT_EQ(outcome.game->rom_board->eprom_mb, 2u);
  ASSERT_EQ(outcome.game->mie_eeprom.size(), 128u);
  EXPECT_EQ(outcome.game->mie_eeprom[0], 0x0F);
  EXPECT_EQ(outcome.game->mie_eeprom[1], 0x1E);
  EXPECT_EQ(outcome.game->mie_eeprom[127], 0xF0);
}

// ---- Sections ----

TEST(FindSection, GivesTheFirstSectionOfANameOrAnEmptySpan) {
  // Each section is a name and its bytes, added by hand.
  Game game;
  game.sections.push_back({"eprom", {1, 2, 3}});
  game.sections.push_back({"maskrom", {4}});
  game.sections.push_back({"eprom", {5, 6}});
  // There are two sections named eprom, and the first, of 3 bytes, is found.
  std::span<const uint8_t> eprom = game.find_section("eprom");
  ASSERT_EQ(eprom.size(), 3u);
  EXPECT_EQ(eprom[2], 3);
  EXPECT_EQ(game.find_section("maskrom").size(), 1u);
  // Lookup is case-sensitive, and an absent name gives an empty span whose data is null.
  EXPECT_TRUE(game.find_section("Eprom").empty());
  EXPECT_TRUE(game.find_section("mie").empty());
  EXPECT_EQ(game.find_section("mie").data(), nullptr);

  // A moved Game takes its sections along.
  Game moved(std::move(game));
  EXPECT_EQ(moved.find_section("eprom").size(), 3u);
}

TEST(GameMove, TakesEveryMemberAndLeavesTheSourceEmpty) {
  // The entry sets nearly every field, so the move can be seen to carry each of them.
  ReadOutcome outcome = read_entry(hikaru_entry(
      R"("title": "T", "io": "837-13741", "controls": [{"name": "S", "id": "s", "switch": "1P UP", "role": "up"}],
         "outputs": [{"name": "L", "id": "l", "output": 2, "role": "lamp"}], "grounded": ["1P PUSH1"],
         "cabinets": [{"id": "c", "name": "C"}], "option_speakers": true, "option_level": -3, "wheel_motor": true,
         "motion_platform": true, "seated": true, "sound_parts": [{"part": "speaker", "at": "panel", "board": "main"}],
         "drive_board": {"first_output": 9}, "card_reader": "CRP-1231BR-10", "link": {"cabinets": 2},
         "rom_board": {"eprom_mb": 2}, "mie_eeprom": ")" + std::string(256, '1') + "\""));
  ASSERT_TRUE(outcome.game.has_value()) << outcome.errors;
  Game& source = *outcome.game;
  // A section is added by hand, since reading leaves sections empty.
  source.sections.push_back({"eprom", {1}});
  Game target;
  target = std::move(source);
  EXPECT_EQ(target.title, "T");
  EXPECT_EQ(target.io, "837-13741");
  EXPECT_EQ(target.controls.size(), 1u);
  EXPECT_EQ(target.outputs.size(), 1u);
  EXPECT_EQ(target.grounded.size(), 1u);
  EXPECT_EQ(target.cabinets.size(), 1u);
  EXPECT_EQ(target.mie_eeprom.size(), 128u);
  EXPECT_TRUE(target.option_speakers && target.wheel_motor && target.motion_platform && target.seated);
  EXPECT_EQ(target.option_level, -3.0);
  EXPECT_EQ(target.sound_parts.size(), 1u);
  EXPECT_EQ(target.drive_first_output, 9u);
  EXPECT_EQ(target.card_reader, "CRP-1231BR-10");
  EXPECT_EQ(target.link.cabinets, 2u);
  EXPECT_TRUE(target.rom_board.has_value());
  EXPECT_EQ(target.find_section("eprom").size(), 1u);

  // The moved-from Game is expected empty: strings and lists cleared, flags false, numbers zero
  // and no rom_board.
  EXPECT_TRUE(source.name.empty() && source.title.empty() && source.mach.empty() && source.io.empty());
  EXPECT_TRUE(source.controls.empty() && source.outputs.empty() && source.grounded.empty() &&
              source.cabinets.empty() && source.sound_parts.empty() && source.sections.empty());
  EXPECT_TRUE(source.cabinet.empty() && source.card_reader.empty() && source.mie_eeprom.empty());
  EXPECT_FALSE(source.option_speakers || source.wheel_motor || source.motion_platform || source.seated);
  EXPECT_EQ(source.option_level, 0.0);
  EXPECT_EQ(source.drive_first_output, 0u);
  EXPECT_EQ(source.link.cabinets, 0u);
  EXPECT_FALSE(source.rom_board.has_value());
}

}  // namespace
}  // namespace vesk

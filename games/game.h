#pragma once

// The description of one game as the board builders and the front end need it,
// read from the game list (a JSON document, format version 2), and the
// readers that turn a game list entry into it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/files.h"

// jansson's node type; only the game list sources include <jansson.h>.
struct json_t;

namespace vesk {

class RomSearch;

// The ROM board's settings from the entry's "rom_board". The Hikaru board's
// ROM board takes them as its configuration (`using Config = RomBoardConfig;`
// inside its `RomBoard`), so `RomBoard::Config` names this type there.
struct RomBoardConfig {
  uint32_t eprom_mb = 0;  // size of each EPROM in MB: 2 or 4
};

struct Game {
  // A board switch: player 0 ("1P") or 1 ("2P") and the switch's bit in the
  // player's 16-bit switch word (0x8000 >> number; START is 0, PUSH10 is 15).
  struct SwitchCode {
    uint8_t player = 0;
    uint16_t mask = 0;
    bool operator==(const SwitchCode&) const = default;
  };

  // A bit of the Gaelco board's input ports, written "d.b" in the list.
  struct PortBit {
    uint8_t byte = 0;  // 0 to 3
    uint8_t bit = 0;   // 0 to 7
    bool operator==(const PortBit&) const = default;
  };

  // What a control does; the code is the position in this list.
  enum class Role : uint8_t {
    start, service, up, down, left, right,                         // switch, 0-5
    button1, button2, button3, button4, button5, button6, button7, button8,  // switch, 6-13
    stick_up, stick_down, stick_left, stick_right,                 // switch, 14-17
    stick2_up, stick2_down, stick2_left, stick2_right,             // switch, 18-21
    gear_up, gear_down, gun_offscreen,                             // switch, 22-24
    steer, accel, brake,                                           // analog, 25-27
    stick_x, stick_y, stick2_x, stick2_y, gun_x, gun_y,            // analog, 28-33
    gear,                                                          // positions, 34
    coin1, coin2, test, board_test, board_service,                 // no control, 35-39
  };
  static constexpr size_t role_count = 40;

  // Which end of an analog control gives the channel's low values.
  enum class LowEnd : uint32_t { left = 0, right = 1, up = 2, down = 3, released = 4, pressed = 5 };

  // One axis of a stick that kicks a ball (Gaelco Football).
  enum class Ball : uint32_t { none = 0, side = 1, forward = 2 };

  // One position of a gear shifter and the switches it holds closed.
  struct Position {
    std::string name;
    std::vector<SwitchCode> switches;  // may be empty ("N")
    bool operator==(const Position&) const = default;
  };

  struct Control {
    enum class Kind : uint32_t { switch_ = 0, analog = 1, positions = 2 };

    std::string name;  // in the cabinet's words ("GAS PEDAL")
    std::string id;    // a-z, 0-9 and '_', unique in the game
    Kind kind = Kind::switch_;
    SwitchCode switch_code;  // kind switch
    uint8_t channel = 0;     // kind analog: 0 to 7
    LowEnd low = LowEnd::left;
    std::vector<Position> positions;  // kind positions
    Role role = Role::start;
    uint8_t player = 0;  // 0 for player 1, 1 for player 2
    std::vector<std::string> keys;
    std::vector<std::string> pad;
    std::string wheel;
    std::optional<PortBit> port;  // Gaelco: the input bit a switch sets
    // Gaelco: the converter's reading at the low end, then at the other end.
    std::optional<std::pair<uint8_t, uint8_t>> span;
    Ball ball = Ball::none;
    bool invertible = false;

    Control() = default;
    Control(const Control&) = default;
    Control(Control&&) noexcept = default;
    Control& operator=(const Control&) = default;
    Control& operator=(Control&&) noexcept = default;
    bool operator==(const Control&) const = default;
  };

  enum class OutputRole : uint32_t { lamp = 0, lock = 1, rumble = 2, mute = 3, counter = 4 };

  struct Output {
    std::string name;
    std::string id;
    uint32_t output = 0;  // driver output number, 1 to 32
    OutputRole role = OutputRole::lamp;
    uint8_t player = 0;
    bool operator==(const Output&) const = default;
  };

  // A settings byte of the Gaelco board's NAND flash that differs in a cabinet.
  struct NandSetting {
    uint32_t byte = 0;  // 16-bit byte address
    uint8_t value = 0;     // the byte in this cabinet
    uint8_t standard = 0;  // the byte in the standard cabinet
    bool operator==(const NandSetting&) const = default;
  };

  // Another cabinet the game was sold in: the entry's set-up with changes.
  struct Cabinet {
    std::string id;    // a-z, 0-9, '_'; never "standard"
    std::string name;  // for people ("Mini Deluxe")
    std::vector<Control> controls;  // one for one with Game::controls, changes applied
    std::vector<SwitchCode> grounded;
    std::optional<bool> motion_platform;
    std::optional<bool> seated;
    std::optional<std::vector<Output>> outputs;  // present (maybe empty) when the cabinet gives them
    std::vector<uint32_t> grounded_analog;       // channels 0 to 3 whose converter reads 0
    std::optional<NandSetting> nand_setting;
  };

  // Where a speaker, woofer or shaker sits and what drives it.
  struct SoundPart {
    enum class Kind : uint8_t { speaker = 0, woofer = 1, shaker = 2, unwired = 3 };
    enum class Place : uint8_t {
      none = 0, front_left = 1, front_right = 2, base = 3, panel = 4, seat_left = 5, seat_right = 6, seat = 7,
    };
    Kind part = Kind::speaker;
    Place place = Place::none;
    bool option_board = false;  // driven by the optional sound board ("option") rather than "main"
    int32_t channel = -1;       // the board's sound channel 0 to 3; -1 when a board is named
    std::string cabinet;        // empty: in every cabinet; else "standard" or a cabinet id
    bool operator==(const SoundPart&) const = default;
  };

  // How cabinets link and where a cabinet keeps its seat number.
  struct LinkSeat {
    enum class Store : uint32_t { none = 0, mie = 1, backup = 2, flash = 3, nand = 4 };
    uint32_t cabinets = 0;  // 2 to 8; 0 when the game does not link
    Store store = Store::none;
    uint32_t byte = 0;   // 16-bit address of the byte that holds the seat
    uint32_t shift = 0;  // lowest bit of the seat field, 0 to 7
    uint32_t bits = 8;   // field width 1 to 8; shift + bits <= 8
    uint32_t first = 0;  // the value stored for seat 1
    bool letter = false; // seats are named A, B, ... in the network board's messages
    bool operator==(const LinkSeat&) const = default;
  };

  // One assembled ROM image, asked for by name ("eprom", "maskrom", "mie", ...).
  struct Section {
    std::string name;
    Bytes bytes;
  };

  std::string name;    // the set name
  std::string title;   // for messages; the set name when the entry has none
  std::string mach;    // "hikaru", "atvtrack" or "smashdrv"
  std::string parent;  // the parent's set name, or empty
  std::string io = "837-13551";  // the JVS I/O board on the Hikaru board's MIE
  std::vector<Control> controls;
  std::vector<Output> outputs;
  std::vector<SwitchCode> grounded;     // Hikaru switches always closed
  std::vector<PortBit> grounded_ports;  // Gaelco input bits always set
  std::vector<Cabinet> cabinets;
  std::vector<uint32_t> grounded_analog;  // no key fills it; empty for every listed game
  std::string cabinet = "standard";       // id of the cabinet the game is set up as
  Bytes mie_eeprom;                       // 128 bytes when given
  bool option_speakers = false;
  double option_level = 0;  // dB
  bool option_vibration = false;
  bool woofer = false;
  bool wheel_motor = false;
  bool motion_platform = false;
  std::vector<SoundPart> sound_parts;
  bool seated = false;
  uint32_t drive_first_output = 0;  // 0: no drive board
  std::string card_reader;          // "CRP-1231BR-10" or empty
  LinkSeat link;
  std::optional<RomBoardConfig> rom_board;
  std::vector<Section> sections;

  Game() = default;
  // Every member moved; the source is left empty (strings and lists empty,
  // numbers and flags zero, no ROM board).
  Game(Game&& other) noexcept;
  Game& operator=(Game&& other) noexcept;
  Game(const Game&) = delete;  // read once, moved into the front end, never copied
  Game& operator=(const Game&) = delete;
  ~Game() = default;

  // The bytes of the first section of that name, or an empty span.
  std::span<const uint8_t> find_section(std::string_view section_name) const;
};

// ---- The game list document ----

struct JsonRelease {
  void operator()(json_t* value) const;
};
// An owned reference to a jansson node; the loaded game list is one.
using JsonRef = std::unique_ptr<json_t, JsonRelease>;

// Refreshes "<system_folder>/vesk/vesk-games.json" from the built-in game list
// text, reads it back, checks it and merges every clone's parent into it.
// Null after an "ERROR: " line on standard error.
JsonRef load_game_list(const std::string& system_folder);

// load_game_list with another built-in text (tests).
JsonRef load_game_list_from(const std::string& system_folder, std::string_view builtin_text);

// Parses, checks and merges a game list held in memory; `path` only names it
// in messages. The same checks and messages as load_game_list.
JsonRef read_game_list(std::string_view text, const std::string& path);

// The first entry of the list's "roms" whose "name" is `set_name`, or null.
json_t* find_game(json_t* list, std::string_view set_name);

// ---- Shared readers of an entry's values ----

// The default when `key` is absent; the value when it is an integer 0..bound;
// nothing otherwise.
std::optional<uint32_t> read_int_field(json_t* object, const char* key, uint32_t default_value, uint32_t bound);
// An integer from 0 to 255.
bool is_byte_value(json_t* value);
// Pairs of hexadecimal digits, high digit first; nothing for a null text, an
// odd count or another character.
std::optional<Bytes> read_hex(const char* text);
// A string of exactly 2n hexadecimal digits, first byte most significant (n is 1 to 4).
std::optional<uint32_t> read_hex_field(json_t* value, size_t byte_count);
// Absent: true, `place` untouched. true/false: stored, true. Otherwise the
// "is not true or false" message and false.
bool read_bool(json_t* object, const char* key, std::string_view set_name, bool& place);

// ---- Controls and outputs ----

std::optional<Game::SwitchCode> read_switch(json_t* value);
// `value` may be null (absent). Without `ports` only switch names are taken.
bool read_switch_list(json_t* value, std::vector<Game::SwitchCode>& codes, std::vector<Game::PortBit>* ports);
std::optional<Game::Control> read_control(json_t* element);
std::optional<Game::Output> read_output(json_t* element);
// Every id claimed once; the message names the first id claimed twice.
bool check_ids(const Game& game);
// The controls fit the board, the kicking sticks pair up, "grounded" fits the board.
bool check_board_fit(const Game& game);

// ---- Cabinets, sound, drive board, card reader, link, ROM board ----

// Element `index` (counting from 1) of "cabinets", appended to game.cabinets.
bool read_cabinet(json_t* element, size_t index, json_t* entry, Game& game);
bool read_sound_options(json_t* entry, Game& game);
bool read_sound_parts(json_t* entry, Game& game);
bool read_drive_board(json_t* entry, Game& game);
bool read_card_reader(json_t* entry, Game& game);
bool read_link(json_t* entry, Game& game);
// "rom_board", then "mie_eeprom".
bool read_rom_board(json_t* entry, Game& game);

// ---- The whole game ----

// Every key of the set's entry read and checked, without its ROM sections.
// Nothing when the set is not listed or has no sections (silent), or after
// one "ERROR: game '<set>': " line for the first fault.
std::optional<Game> read_game_description(json_t* list, std::string_view set_name);

// Section assembly: the entry's "sections" array, in list order, loaded
// through the ROM search and appended to game.sections. False when a required
// section cannot be assembled. Implemented with the ROM loading.
bool assemble_sections(json_t* sections, RomSearch& search, Game& game);

// read_game_description, then assemble_sections.
std::optional<Game> read_game(json_t* list, RomSearch& search, std::string_view set_name);

}  // namespace vesk

// The cabinet around the board as a game entry describes it: the other
// cabinets the game was sold in, the sound hardware and where its parts sit,
// the drive board, the card reader, the cabinet link and the ROM board.

#include "games/game.h"

#include <array>

#include <jansson.h>

#include "games/game_read_util.h"

namespace vesk {

namespace {

// Searches only the cabinets already appended to game.cabinets. read_cabinet uses it to reject a
// repeated id. read_sound_part uses it to accept a cabinet name, so a sound part can name a
// cabinet only if the cabinets were read before the sound parts.
bool is_listed_cabinet(const Game& game, std::string_view id) {
  for (const Game::Cabinet& cabinet : game.cabinets) {
    if (cabinet.id == id) return true;
  }
  return false;
}

// The index found here is cast straight to SoundPart::Kind, so this order must follow that enum.
// "unwired" is the kind that read_sound_part treats as having no place.
constexpr std::array<std::string_view, 4> kPartNames = {"speaker", "woofer", "shaker", "unwired"};
// Place codes start at 1; 0 is "none", which only an unwired part has.
constexpr std::array<std::string_view, 7> kPlaceNames = {"front_left", "front_right", "base",      "panel",
                                                         "seat_left",  "seat_right",  "seat"};
// read_seat stores the index plus one as the Store code. For example, "mie" at index 0 becomes
// code 1.
constexpr std::array<std::string_view, 4> kSeatStores = {"mie", "backup", "flash", "nand"};

// Returns false at the first bad key and may leave part partly filled; the caller then discards
// it. This reads game.woofer and the option flags, so read_sound_options must have run on the game
// first.
bool read_sound_part(json_t* element, const Game& game, Game::SoundPart& part) {
  if (!json_is_object(element)) return false;
  std::optional<size_t> kind = index_of(json_object_get(element, "part"), kPartNames);
  if (!kind) return false;
  part.part = static_cast<Game::SoundPart::Kind>(*kind);

  json_t* at = json_object_get(element, "at");
  if (part.part == Game::SoundPart::Kind::unwired) {
    if (at) return false;
    part.place = Game::SoundPart::Place::none;
  } else {
    std::optional<size_t> place = index_of(at, kPlaceNames);
    if (!place) return false;
    // Place codes are the index plus one, so 0 stays "none". For example, "base" at index 2
    // becomes place code 3.
    part.place = static_cast<Game::SoundPart::Place>(*place + 1);
  }

  // A Hikaru game names a sound board; a game with a woofer channel (the
  // Gaelco boards) names one of its four channels.
  json_t* board = json_object_get(element, "board");
  // A part is routed one of two ways: by "board" with no "channel" on a non-woofer game, or by an
  // integer "channel" from 0 to 3 on a woofer game. Any other mix returns false.
  json_t* channel = json_object_get(element, "channel");
  if (board) {
    std::optional<std::string_view> text = string_of(board);
    if (channel || game.woofer || !text) return false;
    // The "option" board is accepted only when the game has option_speakers or option_vibration.
    // Any text other than "option" or "main" fails.
    if (*text == "option") {
      if (!game.option_speakers && !game.option_vibration) return false;
      part.option_board = true;
    } else if (*text != "main") {
      return false;
    }
    // A channel of -1 marks a part routed by board rather than by woofer channel.
    part.channel = -1;
  } else {
    if (!json_is_integer(channel) || !game.woofer) return false;
    json_int_t number = json_integer_value(channel);
    if (number < 0 || number > 3) return false;
    part.channel = static_cast<int32_t>(number);
  }

  // "cabinet" is optional. "standard" is always accepted; any other name must already be in
  // game.cabinets.
  if (json_t* cabinet = json_object_get(element, "cabinet")) {
    std::optional<std::string_view> text = string_of(cabinet);
    if (!text || (*text != "standard" && !is_listed_cabinet(game, *text))) return false;
    part.cabinet = *text;
  }
  return true;
}

// All of "in", "byte", "shift", "bits" and "first" are required. Because "bits" is read with range
// 8 to 8, the check shift + bits <= 8 allows only shift 0; shift 1 gives 9 and fails. "letter" is
// optional and false when absent. link's seat fields are written only after every check passes.
bool read_seat(json_t* seat, Game::LinkSeat& link) {
  std::optional<size_t> store = index_of(json_object_get(seat, "in"), kSeatStores);
  std::optional<uint32_t> byte = read_hex_field(json_object_get(seat, "byte"), 2);
  std::optional<uint32_t> shift = read_int_field(seat, "shift", 0, 7);
  std::optional<uint32_t> bits = read_int_field(seat, "bits", 8, 8);
  std::optional<uint32_t> first = read_int_field(seat, "first", 0, 255);
  if (!store || !byte || !shift || !bits || *bits == 0 || !first || *shift + *bits > 8) return false;
  json_t* letter = json_object_get(seat, "letter");
  if (letter && !json_is_boolean(letter)) return false;
  link.store = static_cast<Game::LinkSeat::Store>(*store + 1);
  link.byte = *byte;
  link.shift = *shift;
  link.bits = *bits;
  link.first = *first;
  link.letter = json_is_true(letter);
  return true;
}

}  // namespace

// Validates the cabinet's id, name, "controls" object, "grounded" switches and unique id, then
// builds its controls, grounded channels, NAND setting, flags and outputs. The cabinet is appended
// only at the end, so game.cabinets is unchanged on any failure. The controls step expects
// game.controls to be read already from the same entry's "controls" list.
bool read_cabinet(json_t* element, size_t index, json_t* entry, Game& game) {
  Game::Cabinet cabinet;
  std::optional<std::string_view> id = string_of(json_object_get(element, "id"));
  std::optional<std::string_view> name = string_of(json_object_get(element, "name"));
  json_t* changes = json_object_get(element, "controls");
  // "standard" is kept out of the ids because sound parts use it to mean the base cabinet.
  // "grounded" is read with no port list, so only "1P …"/"2P …" switch names pass here.
  bool valid = id && is_id_text(*id) && *id != "standard" && name && !name->empty() &&
               (!changes || json_is_object(changes)) &&
               read_switch_list(json_object_get(element, "grounded"), cabinet.grounded, nullptr) &&
               !is_listed_cabinet(game, *id);
  if (!valid) {
    game_error(game.name, "cabinet %zu is not valid\n", index);
    return false;
  }
  cabinet.id = *id;
  cabinet.name = *name;

  // The cabinet's controls: the game's, each with this cabinet's change
  // merged over it, read again. A change cannot rename a control.
  json_t* controls = json_object_get(entry, "controls");
  size_t changes_used = 0;
  // The loop stops at the shorter of the entry's control list and game.controls. Error numbers are
  // 1-based.
  for (size_t i = 0; i < json_array_size(controls) && i < game.controls.size(); ++i) {
    // The merge is done on a deep copy, so the entry's own control JSON stays as it was for the
    // next cabinet.
    JsonRef copy(json_deep_copy(json_array_get(controls, i)));
    bool ok = copy != nullptr;
    if (ok) {
      std::optional<std::string_view> control_id = string_of(json_object_get(copy.get(), "id"));
      json_t* change = control_id ? json_object_get(changes, std::string(*control_id).c_str()) : nullptr;
      if (change) {
        ++changes_used;
        // json_object_update overwrites the copy's keys with the change's keys. A change that is
        // not an object fails the control.
        ok = json_is_object(change) && json_object_update(copy.get(), change) == 0;
      }
    }
    std::optional<Game::Control> control = ok ? read_control(copy.get()) : std::nullopt;
    // The re-read control must keep the id of the game's control at the same index. This is how a
    // change that sets "id" is rejected.
    if (!control || control->id != game.controls[i].id) {
      cabinet_error(game.name, cabinet.id, "control %zu is not valid\n", i + 1);
      return false;
    }
    cabinet.controls.push_back(std::move(*control));
  }
  // Each change matched to a control is counted once. If any key names no control, the counts
  // differ; for example, changes {"gas", "foo"} with only "gas" matching gives 1 against 2. An
  // absent "controls" has size 0.
  if (changes_used != json_object_size(changes)) {
    cabinet_error(game.name, cabinet.id, "a control it changes is not in the list\n");
    return false;
  }

  // Each grounded analog channel must be an integer from 0 to 3.
  if (json_t* grounded = json_object_get(element, "grounded_analog")) {
    if (!json_is_array(grounded)) {
      cabinet_error(game.name, cabinet.id, "\"grounded_analog\" is not a list\n");
      return false;
    }
    for (size_t i = 0; i < json_array_size(grounded); ++i) {
      json_t* channel = json_array_get(grounded, i);
      if (!json_is_integer(channel) || json_integer_value(channel) < 0 || json_integer_value(channel) > 3) {
        cabinet_error(game.name, cabinet.id, "\"grounded_analog\" is not channels 0-3\n");
        return false;
      }
      cabinet.grounded_analog.push_back(static_cast<uint32_t>(json_integer_value(channel)));
    }
  }

  // A "nand_setting" that is not an object gives no "byte", so it fails with the same message.
  if (json_t* nand = json_object_get(element, "nand_setting")) {
    std::optional<uint32_t> byte = read_hex_field(json_object_get(nand, "byte"), 2);
    json_t* value = json_object_get(nand, "value");
    json_t* standard = json_object_get(nand, "standard");
    if (!byte || !is_byte_value(value) || !is_byte_value(standard)) {
      cabinet_error(game.name, cabinet.id, "\"nand_setting\" is not a byte, its value and the standard one\n");
      return false;
    }
    cabinet.nand_setting = Game::NandSetting{*byte, static_cast<uint8_t>(json_integer_value(value)),
                                             static_cast<uint8_t>(json_integer_value(standard))};
  }

  // Each flag is read into a local and copied to the cabinet only when its key is present. An
  // absent key leaves the cabinet's default value.
  for (auto [key, place] : {std::pair{"motion_platform", &cabinet.motion_platform}, std::pair{"seated", &cabinet.seated}}) {
    bool value = false;
    if (!read_bool(element, key, game.name, value)) return false;
    if (json_object_get(element, key)) *place = value;
  }

  if (json_t* outputs = json_object_get(element, "outputs")) {
    if (!json_is_array(outputs)) {
      cabinet_error(game.name, cabinet.id, "\"outputs\" is not a list\n");
      return false;
    }
    // The optional is filled even for an empty list, so "outputs": [] is kept apart from no
    // "outputs" at all.
    cabinet.outputs.emplace();
    for (size_t i = 0; i < json_array_size(outputs); ++i) {
      std::optional<Game::Output> output = read_output(json_array_get(outputs, i));
      if (!output) {
        cabinet_error(game.name, cabinet.id, "output %zu is not valid\n", i + 1);
        return false;
      }
      cabinet.outputs->push_back(std::move(*output));
    }
  }

  game.cabinets.push_back(std::move(cabinet));
  return true;
}

// Must run before read_sound_parts, which reads woofer and the option flags set here. The woofer
// channel and the optional sound board exclude each other.
bool read_sound_options(json_t* entry, Game& game) {
  if (!read_bool(entry, "option_speakers", game.name, game.option_speakers) ||
      !read_bool(entry, "option_vibration", game.name, game.option_vibration) ||
      !read_bool(entry, "woofer", game.name, game.woofer) ||
      !read_bool(entry, "wheel_motor", game.name, game.wheel_motor) ||
      !read_bool(entry, "motion_platform", game.name, game.motion_platform)) {
    return false;
  }
  // The woofer channel belongs to boards without the optional sound board.
  if (game.woofer && (game.option_speakers || game.option_vibration)) {
    game_error(game.name, "\"woofer\" with an optional sound board\n");
    return false;
  }
  if (json_t* level = json_object_get(entry, "option_level")) {
    constexpr double kLowest = -60, kHighest = 12;
    // The range is inclusive: -60 and 12 pass, 12.5 fails. A level is allowed only when there is
    // an optional board to apply it to.
    double value = json_number_value(level);
    if (!json_is_number(level) || (!game.option_speakers && !game.option_vibration) || !(value >= kLowest) ||
        !(value <= kHighest)) {
      game_error(game.name,
                 "\"option_level\" is not %g to %g dB for \"option_speakers\" or \"option_vibration\"\n", kLowest,
                 kHighest);
      return false;
    }
    game.option_level = value;
  }
  return true;
}

// With no "sound_parts" this returns true and adds no parts. Each part is checked against flags
// and cabinets already set on the game. Failure numbers are 1-based.
bool read_sound_parts(json_t* entry, Game& game) {
  if (!read_bool(entry, "seated", game.name, game.seated)) return false;
  json_t* parts = json_object_get(entry, "sound_parts");
  if (!parts) return true;
  if (!json_is_array(parts)) {
    game_error(game.name, "\"sound_parts\" is not a list\n");
    return false;
  }
  for (size_t i = 0; i < json_array_size(parts); ++i) {
    Game::SoundPart part;
    if (!read_sound_part(json_array_get(parts, i), game, part)) {
      game_error(game.name, "sound part %zu is not valid\n", i + 1);
      return false;
    }
    game.sound_parts.push_back(std::move(part));
  }
  return true;
}

bool read_drive_board(json_t* entry, Game& game) {
  json_t* drive = json_object_get(entry, "drive_board");
  if (!drive) return true;
  // The drive board's command byte is eight outputs from the first one, so it ends by output 32.
  std::optional<uint32_t> first = json_is_object(drive) ? read_int_field(drive, "first_output", 0, 25) : std::nullopt;
  if (!first || *first == 0) {
    game_error(game.name, "\"drive_board\" has no \"first_output\" of 1 to 25\n");
    return false;
  }
  game.drive_first_output = *first;
  return true;
}

bool read_card_reader(json_t* entry, Game& game) {
  json_t* reader = json_object_get(entry, "card_reader");
  if (!reader) return true;
  // The optional returned by string_of compares unequal when empty, so a non-string value fails
  // too.
  if (string_of(reader) != "CRP-1231BR-10") {
    game_error(game.name, "\"card_reader\" is not \"CRP-1231BR-10\"\n");
    return false;
  }
  game.card_reader = "CRP-1231BR-10";
  return true;
}

bool read_link(json_t* entry, Game& game) {
  json_t* link = json_object_get(entry, "link");
  if (!link) return true;
  Game::LinkSeat seat;
  // The range 0 to 8 plus the check for at least 2 leaves 2 to 8 cabinets. Without "seat", the
  // seat fields keep LinkSeat's defaults. game.link is set only on success.
  std::optional<uint32_t> cabinets = json_is_object(link) ? read_int_field(link, "cabinets", 0, 8) : std::nullopt;
  bool ok = cabinets && *cabinets >= 2;
  if (ok) {
    seat.cabinets = *cabinets;
    if (json_t* seat_value = json_object_get(link, "seat")) ok = read_seat(seat_value, seat);
  }
  if (!ok) {
    game_error(game.name,
               "\"link\" is not {\"cabinets\": 2 to 8, \"seat\": {\"in\": \"mie\" or \"backup\", \"byte\": "
               "\"hhhh\", \"shift\", \"bits\", \"first\", \"letter\"}}\n");
    return false;
  }
  game.link = seat;
  return true;
}

bool read_rom_board(json_t* entry, Game& game) {
  if (json_t* board = json_object_get(entry, "rom_board")) {
    json_t* size = json_object_get(board, "eprom_mb");
    // The board must be an object whose only key is "eprom_mb", set to 2 or 4.
    if (!json_is_object(board) || json_object_size(board) != 1 || !json_is_integer(size) ||
        (json_integer_value(size) != 2 && json_integer_value(size) != 4)) {
      game_error(game.name, "\"rom_board\" is not valid\n");
      return false;
    }
    game.rom_board = RomBoardConfig{static_cast<uint32_t>(json_integer_value(size))};
  }
  if (json_t* image = json_object_get(entry, "mie_eeprom")) {
    // The MIE's 93C46 holds 64 words of 16 bits.
    std::optional<Bytes> bytes = read_hex(json_string_value(image));
    // 64 words times 2 bytes gives the required 128 bytes.
    if (!bytes || bytes->size() != 128) {
      game_error(game.name, "\"mie_eeprom\" is not 128 bytes in hexadecimal\n");
      return false;
    }
    game.mie_eeprom = std::move(*bytes);
  }
  return true;
}

}  // namespace vesk

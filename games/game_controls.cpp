// Controls and outputs of a game entry: board switch names, the control and
// output records, the id check and the checks that each control goes where
// its board takes it.

#include "games/game.h"

#include <array>
#include <cstring>
#include <set>

#include <jansson.h>

#include "games/game_read_util.h"

namespace vesk {

namespace {

using Role = Game::Role;
using Kind = Game::Control::Kind;
using LowEnd = Game::LowEnd;

// The sixteen switch names of a player's switch word; number n is mask 0x8000 >> n.
constexpr std::array<std::string_view, 16> kSwitchNames = {
    "START", "SERVICE", "UP",    "DOWN",  "LEFT",  "RIGHT", "PUSH1", "PUSH2",
    "PUSH3", "PUSH4",   "PUSH5", "PUSH6", "PUSH7", "PUSH8", "PUSH9", "PUSH10",
};

// Role names by code.
constexpr std::array<std::string_view, Game::role_count> kRoleNames = {
    "start",     "service",    "up",          "down",         "left",         "right",       "button1",
    "button2",   "button3",    "button4",     "button5",      "button6",      "button7",     "button8",
    "stick_up",  "stick_down", "stick_left",  "stick_right",  "stick2_up",    "stick2_down", "stick2_left",
    "stick2_right", "gear_up", "gear_down",   "gun_offscreen", "steer",       "accel",       "brake",
    "stick_x",   "stick_y",    "stick2_x",    "stick2_y",     "gun_x",        "gun_y",       "gear",
    "coin1",     "coin2",      "test",        "board_test",   "board_service",
};
// Keeps kRoleNames in step with Role, ending at board_service, so casting a name's index to Role
// stays valid.
static_assert(static_cast<size_t>(Role::board_service) + 1 == Game::role_count);

// The indexes into these two tables are cast to LowEnd and OutputRole, so each order must follow
// its enum.
constexpr std::array<std::string_view, 6> kLowEndNames = {"left", "right", "up", "down", "released", "pressed"};
constexpr std::array<std::string_view, 5> kOutputRoleNames = {"lamp", "lock", "rumble", "mute", "counter"};

// "d.b": a port byte 0-3 and a bit 0-7.
std::optional<Game::PortBit> read_port_bit(json_t* value) {
  std::optional<std::string_view> text = string_of(value);
  // Exactly three characters. For example, "2.5" gives byte 2, bit 5; "4.0" and "2.8" fail.
  if (!text || text->size() != 3) return std::nullopt;
  char byte = (*text)[0], dot = (*text)[1], bit = (*text)[2];
  if (byte < '0' || byte > '3' || dot != '.' || bit < '0' || bit > '7') return std::nullopt;
  return Game::PortBit{static_cast<uint8_t>(byte - '0'), static_cast<uint8_t>(bit - '0')};
}

// "player", when present, the integer 1 or 2; stored as 0 or 1.
std::optional<uint8_t> read_player(json_t* object) {
  json_t* value = json_object_get(object, "player");
  // Returns an optional holding 0, not nullopt, so an absent "player" is player 1, not an error.
  if (!value) return 0;
  if (!json_is_integer(value)) return std::nullopt;
  json_int_t number = json_integer_value(value);
  if (number != 1 && number != 2) return std::nullopt;
  return static_cast<uint8_t>(number - 1);
}

// An array with at least one element, every element a non-empty string.
std::optional<std::vector<std::string>> read_name_list(json_t* value) {
  if (!json_is_array(value) || json_array_size(value) == 0) return std::nullopt;
  std::vector<std::string> names;
  for (size_t i = 0; i < json_array_size(value); ++i) {
    std::optional<std::string_view> text = string_of(json_array_get(value, i));
    if (!text || text->empty()) return std::nullopt;
    names.emplace_back(*text);
  }
  return names;
}

std::optional<std::pair<uint8_t, uint8_t>> read_span(json_t* value) {
  // Both ends must be byte values. low is not required to be below high.
  if (!json_is_array(value) || json_array_size(value) != 2) return std::nullopt;
  json_t* low = json_array_get(value, 0);
  json_t* high = json_array_get(value, 1);
  if (!is_byte_value(low) || !is_byte_value(high)) return std::nullopt;
  return std::pair{static_cast<uint8_t>(json_integer_value(low)), static_cast<uint8_t>(json_integer_value(high))};
}

std::optional<std::vector<Game::Position>> read_positions(json_t* value) {
  // At least one position is needed. Each needs a non-empty name and a "switches" array, which may
  // be empty. Switches are read by read_switch only, so port bits are not allowed.
  if (!json_is_array(value) || json_array_size(value) == 0) return std::nullopt;
  std::vector<Game::Position> positions;
  for (size_t i = 0; i < json_array_size(value); ++i) {
    json_t* element = json_array_get(value, i);
    std::optional<std::string_view> name = string_of(json_object_get(element, "name"));
    json_t* switches = json_object_get(element, "switches");
    if (!name || name->empty() || !json_is_array(switches)) return std::nullopt;
    Game::Position position{std::string(*name), {}};
    for (size_t k = 0; k < json_array_size(switches); ++k) {
      std::optional<Game::SwitchCode> code = read_switch(json_array_get(switches, k));
      if (!code) return std::nullopt;
      position.switches.push_back(*code);
    }
    positions.push_back(std::move(position));
  }
  return positions;
}

// Inclusive range on role codes. This relies on kRoleNames order: switch roles run from start to
// gun_offscreen and analog roles from steer to gun_y.
bool is_code_in(Role role, Role first, Role last) {
  return static_cast<uint8_t>(role) >= static_cast<uint8_t>(first) &&
         static_cast<uint8_t>(role) <= static_cast<uint8_t>(last);
}

// The mach names picked out here decide which fit rules control_fits and check_board_fit apply.
bool is_gaelco(const Game& game) { return game.mach == "atvtrack" || game.mach == "smashdrv"; }

bool control_fits(const Game::Control& control, bool gaelco) {
  // On non-Gaelco boards a control may have no port, span or ball. On Gaelco boards a switch needs
  // a port, and a spanned analog must use channel 0 to 3. An unspanned analog must be a kicking
  // axis: side with low left, or forward with low up. Positions never fit.
  if (!gaelco) return !control.port && !control.span && control.ball == Game::Ball::none;
  switch (control.kind) {
    case Kind::switch_:
      return control.port.has_value();
    case Kind::analog:
      if (control.span) return control.channel <= 3;
      return (control.ball == Game::Ball::side && control.low == LowEnd::left) ||
             (control.ball == Game::Ball::forward && control.low == LowEnd::up);
    case Kind::positions:
      return false;
  }
  return false;
}

}  // namespace

std::optional<Game::SwitchCode> read_switch(json_t* value) {
  std::optional<std::string_view> text = string_of(value);
  // Needs a "1P " or "2P " prefix, then an exact, case-sensitive name. For example, "2P PUSH3"
  // gives player 1 and n 8, so mask 0x8000 >> 8 = 0x0080.
  if (!text || text->size() < 3) return std::nullopt;
  uint8_t player;
  if (text->starts_with("1P ")) {
    player = 0;
  } else if (text->starts_with("2P ")) {
    player = 1;
  } else {
    return std::nullopt;
  }
  std::string_view rest = text->substr(3);
  for (size_t n = 0; n < kSwitchNames.size(); ++n) {
    if (kSwitchNames[n] == rest) return Game::SwitchCode{player, static_cast<uint16_t>(0x8000u >> n)};
  }
  return std::nullopt;
}

// An absent value is an empty list. Each element is a switch name or, only when ports is given, a
// "d.b" port bit. Codes are appended to what the vectors already hold, and entries before a bad
// element stay appended.
bool read_switch_list(json_t* value, std::vector<Game::SwitchCode>& codes, std::vector<Game::PortBit>* ports) {
  if (!value) return true;
  if (!json_is_array(value)) return false;
  for (size_t i = 0; i < json_array_size(value); ++i) {
    json_t* element = json_array_get(value, i);
    if (std::optional<Game::SwitchCode> code = read_switch(element)) {
      codes.push_back(*code);
      continue;
    }
    std::optional<Game::PortBit> bit = ports ? read_port_bit(element) : std::nullopt;
    if (!bit) return false;
    ports->push_back(*bit);
  }
  return true;
}

std::optional<Game::Control> read_control(json_t* element) {
  std::optional<std::string_view> name = string_of(json_object_get(element, "name"));
  std::optional<std::string_view> id = string_of(json_object_get(element, "id"));
  if (!name || name->empty() || !id || !is_id_text(*id)) return std::nullopt;

  json_t* switch_value = json_object_get(element, "switch");
  json_t* analog_value = json_object_get(element, "analog");
  json_t* positions_value = json_object_get(element, "positions");
  // Each bool counts as 0 or 1, so exactly one of the three kind keys must be present.
  if ((switch_value != nullptr) + (analog_value != nullptr) + (positions_value != nullptr) != 1) return std::nullopt;

  std::optional<size_t> role = index_of(json_object_get(element, "role"), kRoleNames);
  if (!role) return std::nullopt;
  std::optional<uint8_t> player = read_player(element);
  if (!player) return std::nullopt;

  Game::Control control;
  control.name = *name;
  control.id = *id;
  control.role = static_cast<Role>(*role);
  control.player = *player;

  // Keys that belong to a switch.
  json_t* keys = json_object_get(element, "keys");
  json_t* pad = json_object_get(element, "pad");
  json_t* wheel = json_object_get(element, "wheel");
  json_t* port = json_object_get(element, "port");
  // keys, pad, wheel and port are allowed only on a switch control.
  if ((keys || pad || wheel || port) && !switch_value) return std::nullopt;
  if (keys) {
    std::optional<std::vector<std::string>> names = read_name_list(keys);
    if (!names) return std::nullopt;
    control.keys = std::move(*names);
  }
  if (pad) {
    std::optional<std::vector<std::string>> names = read_name_list(pad);
    if (!names) return std::nullopt;
    control.pad = std::move(*names);
  }
  if (wheel) {
    std::optional<std::string_view> text = string_of(wheel);
    if (!text) return std::nullopt;
    control.wheel = *text;
  }
  if (port) {
    control.port = read_port_bit(port);
    if (!control.port) return std::nullopt;
  }

  // Keys that belong to an analog control.
  json_t* span = json_object_get(element, "span");
  json_t* ball = json_object_get(element, "ball");
  json_t* invertible = json_object_get(element, "invertible");
  // span, ball and invertible are allowed only on an analog control, and span and ball exclude
  // each other.
  if ((span || ball || invertible) && !analog_value) return std::nullopt;
  if (span && ball) return std::nullopt;
  if (invertible) {
    if (!json_is_boolean(invertible)) return std::nullopt;
    control.invertible = json_is_true(invertible);
  }
  if (span) {
    control.span = read_span(span);
    if (!control.span) return std::nullopt;
  }
  if (ball) {
    std::optional<std::string_view> text = string_of(ball);
    if (text == "side") {
      control.ball = Game::Ball::side;
    } else if (text == "forward") {
      control.ball = Game::Ball::forward;
    } else {
      return std::nullopt;
    }
  }

  if (switch_value) {
    std::optional<Game::SwitchCode> code = read_switch(switch_value);
    // A switch control's role must be one of the switch roles, start to gun_offscreen.
    if (!code || !is_code_in(control.role, Role::start, Role::gun_offscreen)) return std::nullopt;
    control.kind = Kind::switch_;
    control.switch_code = *code;
  } else if (analog_value) {
    std::optional<size_t> low = index_of(json_object_get(element, "low"), kLowEndNames);
    if (!low || !json_is_integer(analog_value)) return std::nullopt;
    json_int_t channel = json_integer_value(analog_value);
    // Channels 0 to 7 pass here; control_fits narrows spanned Gaelco controls to 0 to 3.
    if (channel < 0 || channel > 7 || !is_code_in(control.role, Role::steer, Role::gun_y)) return std::nullopt;
    control.kind = Kind::analog;
    control.channel = static_cast<uint8_t>(channel);
    control.low = static_cast<LowEnd>(*low);
    // Only a directional low end can be inverted; "released" and "pressed" fail.
    if (control.invertible && control.low != LowEnd::left && control.low != LowEnd::right &&
        control.low != LowEnd::up && control.low != LowEnd::down) {
      return std::nullopt;
    }
  } else {
    // A positions control is accepted only with the gear role.
    if (control.role != Role::gear) return std::nullopt;
    std::optional<std::vector<Game::Position>> positions = read_positions(positions_value);
    if (!positions) return std::nullopt;
    control.kind = Kind::positions;
    control.positions = std::move(*positions);
  }
  return control;
}

std::optional<Game::Output> read_output(json_t* element) {
  std::optional<std::string_view> name = string_of(json_object_get(element, "name"));
  std::optional<std::string_view> id = string_of(json_object_get(element, "id"));
  if (!name || name->empty() || !id || !is_id_text(*id)) return std::nullopt;
  json_t* number = json_object_get(element, "output");
  // Output numbers run from 1 to 32 inclusive.
  if (!json_is_integer(number) || json_integer_value(number) < 1 || json_integer_value(number) > 32) {
    return std::nullopt;
  }
  std::optional<size_t> role = index_of(json_object_get(element, "role"), kOutputRoleNames);
  std::optional<uint8_t> player = read_player(element);
  if (!role || !player) return std::nullopt;
  return Game::Output{std::string(*name), std::string(*id), static_cast<uint32_t>(json_integer_value(number)),
                      static_cast<Game::OutputRole>(*role), *player};
}

bool check_ids(const Game& game) {
  // The front end's own inputs take these ids whatever the game lists.
  std::set<std::string> ids = {"1p_service", "2p_service", "coin1", "coin2", "test", "board_test", "board_service"};
  // Each id may be claimed once. A second claim of the same id, or of a reserved id, reports an
  // error and fails.
  auto claim = [&](const std::string& id) {
    if (ids.insert(id).second) return true;
    game_error(game.name, "the id '%s' is used twice\n", id.c_str());
    return false;
  };
  for (const Game::Control& control : game.controls) {
    if (control.kind == Kind::positions) {
      // A shifter is driven as two switches, down and up.
      if (!claim(control.id + "_down") || !claim(control.id + "_up")) return false;
      continue;
    }
    if (!claim(control.id)) return false;
    if (control.kind != Kind::analog) continue;
    // An analog control may also be driven by a pair of switches, one for each direction.
    if (control.low == LowEnd::left || control.low == LowEnd::right) {
      if (!claim(control.id + "_left") || !claim(control.id + "_right")) return false;
    } else if (control.low == LowEnd::up || control.low == LowEnd::down) {
      if (!claim(control.id + "_up") || !claim(control.id + "_down")) return false;
    }
  }
  // Outputs share one id space with controls and the reserved ids.
  for (const Game::Output& output : game.outputs) {
    if (!claim(output.id)) return false;
  }
  return true;
}

// Checks each control against its board, then the kicking axes of each player, then that
// "grounded" uses its board's form.
bool check_board_fit(const Game& game) {
  bool gaelco = is_gaelco(game);
  for (const Game::Control& control : game.controls) {
    if (!control_fits(control, gaelco)) {
      game_error(game.name, "control '%s' does not go where its board takes it\n", control.id.c_str());
      return false;
    }
  }
  // A kicking stick is two analog axes of one player: one side, one forward.
  for (uint8_t player = 0; player < 2; ++player) {
    size_t side = 0, forward = 0;
    for (const Game::Control& control : game.controls) {
      if (control.player != player) continue;
      // control_fits already refuses a ball on non-Gaelco boards, so these counts can be non-zero
      // only for Gaelco games.
      side += control.ball == Game::Ball::side;
      forward += control.ball == Game::Ball::forward;
    }
    // Each player has either no kicking axes or exactly one side and one forward axis. For
    // example, one side and no forward gives 1 against 0 and fails.
    if (side != forward || side > 1) {
      game_error(game.name, "a stick that kicks has not one side and one forward\n");
      return false;
    }
  }
  // Gaelco games take grounded inputs only as port bits, and other boards only as switch codes.
  if (gaelco ? !game.grounded.empty() : !game.grounded_ports.empty()) {
    game_error(game.name, "\"grounded\" is not of its board\n");
    return false;
  }
  return true;
}

}  // namespace vesk

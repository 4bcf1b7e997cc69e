/*
 * Turns the frontend's pad, analog and light gun reads into the cabinet's switches, analog
 * channels and test bit, and tells the frontend which button does what. set_controls loads a
 * game's controls (or a default pad) plus two service switches and resets the per-control state.
 * map_inputs then runs each frame on the frontend's thread, builds a CabinetInputs, turns card and
 * coin presses into single events and stores the block under the mutex. poll hands that block and
 * the pending coin pulses to the board thread and clears the pulses. role_button, pad_button and
 * buttons_used give card_button and the descriptors the buttons that map_inputs reads.
 */
#include "libretro/panel.h"

#include <libretro.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string_view>

#include "libretro/frontend.h"

namespace vesk {

namespace {

using Role = Game::Role;
using Kind = Game::Control::Kind;

// A stick counts as pushed for a switch only strictly beyond a quarter of its range: a reading of
// exactly ±0x4000 stays released.
constexpr int16_t kAxisThreshold = 0x4000;

// libretro's RetroPad ids; each is both the id passed to the reader and a bit position in the
// masks of buttons_used.
enum Button : unsigned {
  kB = 0,
  kY = 1,
  kSelect = 2,
  kStart = 3,
  kUp = 4,
  kDown = 5,
  kLeft = 6,
  kRight = 7,
  kA = 8,
  kX = 9,
  kL = 10,
  kR = 11,
  kL2 = 12,
  kR2 = 13,
  kL3 = 14,
  kR3 = 15,
};

struct PadName {
  std::string_view name;
  unsigned button;
};
// Positional names: "a" is the south face button, libretro's B.
constexpr PadName kPadNames[] = {
    {"a", kB},
    {"b", kA},
    {"x", kY},
    {"y", kX},
    {"leftshoulder", kL},
    {"rightshoulder", kR},
    {"lefttrigger", kL2},
    {"righttrigger", kR2},
    {"leftstick", kL3},
    {"rightstick", kR3},
    {"start", kStart},
    {"back", kSelect},
    {"dpup", kUp},
    {"dpdown", kDown},
    {"dpleft", kLeft},
    {"dpright", kRight},
};

// An axis direction such as "-lefty" or "+rightx".
struct AxisName {
  bool positive;
  unsigned stick;  // 0 left, 1 right
  unsigned axis;   // 0 x, 1 y
};
// Only the sign, the "left" or "right" prefix and the last character are checked, so "-righty"
// gives positive false, stick 1, axis 1. Names shorter than five characters, such as "+lx", are
// rejected.
std::optional<AxisName> axis_name(std::string_view name) {
  if (name.size() < 5 || (name[0] != '+' && name[0] != '-')) return std::nullopt;
  const std::string_view rest = name.substr(1);
  AxisName axis{name[0] == '+', 0, 0};
  if (rest.starts_with("left"))
    axis.stick = 0;
  else if (rest.starts_with("right"))
    axis.stick = 1;
  else
    return std::nullopt;
  if (rest.back() == 'x')
    axis.axis = 0;
  else if (rest.back() == 'y')
    axis.axis = 1;
  else
    return std::nullopt;
  return axis;
}

// True when at least one pad name is a button name. Only then are the pad names used instead of
// the role, so a list of axis names alone falls back to the role.
bool has_button_name(const Game::Control& control) {
  return std::any_of(control.pad.begin(), control.pad.end(),
                     [](const std::string& n) { return pad_button(n) >= 0; });
}

// The player is reduced to bit 0, so only players 0 and 1 exist, and masks are OR'd, so controls
// sharing a switch combine.
void set_switch(CabinetInputs& inputs, Game::SwitchCode code) {
  inputs.players[code.player & 1] |= code.mask;
}

// The default controls of a game that names none: the pad's eleven switches on each port.
std::vector<Game::Control> default_controls() {
  struct Switch {
    uint16_t mask;
    Role role;
  };
  // Bit 0x4000 is left out here because service_control puts each port's service switch there.
  const Switch switches[] = {{0x8000, Role::start},   {0x2000, Role::up},      {0x1000, Role::down},
                             {0x0800, Role::left},    {0x0400, Role::right},   {0x0200, Role::button1},
                             {0x0100, Role::button2}, {0x0080, Role::button3}, {0x0040, Role::button4},
                             {0x0020, Role::button5}, {0x0010, Role::button6}};
  // Eleven switches for each of the two players, twenty-two controls in all, in player order.
  std::vector<Game::Control> controls;
  for (uint8_t player = 0; player < 2; ++player) {
    for (const Switch& s : switches) {
      Game::Control control;
      control.kind = Kind::switch_;
      control.switch_code = {player, s.mask};
      control.role = s.role;
      control.player = player;
      controls.push_back(control);
    }
  }
  return controls;
}

// Its role maps to L3 through role_button, so the service switch is held on L3 unless a game's own
// control claims that button first in the descriptors.
Game::Control service_control(uint8_t player) {
  Game::Control control;
  control.name = player == 0 ? "1P SERVICE" : "2P SERVICE";
  control.kind = Kind::switch_;
  control.switch_code = {player, 0x4000};
  control.role = Role::service;
  control.player = player;
  return control;
}

// The joypad button a switch role is held by (or -1 for the stick roles).
int role_button(Role role) {
  switch (role) {
    case Role::start:
      return kStart;
    case Role::service:
      return kL3;
    case Role::up:
      return kUp;
    case Role::down:
      return kDown;
    case Role::left:
      return kLeft;
    case Role::right:
      return kRight;
    case Role::button1:
      return kB;
    case Role::button2:
      return kA;
    case Role::button3:
      return kY;
    case Role::button4:
      return kX;
    case Role::button5:
      return kL;
    case Role::button6:
      return kR;
    case Role::button7:
      return kL2;
    case Role::button8:
      return kR2;
    // The gear roles share R and L with button6 and button5.
    case Role::gear_up:
      return kR;
    case Role::gear_down:
      return kL;
    default:
      return -1;
  }
}

// The joypad buttons of a port that the controls read there, as map_inputs
// reads them, with the coin's SELECT and, on port 0, the test switch's R3.
uint16_t buttons_used(const std::vector<Game::Control>& controls, unsigned port) {
  // SELECT (the coin) is read on both ports, R3 (test) only on port 0, as in map_inputs.
  uint16_t used = uint16_t(1u << kSelect);
  if (port == 0) used |= uint16_t(1u << kR3);
  auto use = [&](unsigned button) { used |= uint16_t(1u << button); };
  for (const Game::Control& control : controls) {
    if ((control.player & 1u) != port) continue;
    // A positions control shifts down on L and up on R.
    if (control.kind == Kind::positions) {
      use(kL);
      use(kR);
    } else if (control.kind == Kind::switch_ && has_button_name(control)) {
      for (const std::string& name : control.pad)
        if (const int button = pad_button(name); button >= 0) use(unsigned(button));
    } else if (control.kind == Kind::switch_) {
      if (const int button = role_button(control.role); button >= 0) use(unsigned(button));
      // The stick roles have no role button but map_inputs also reads the d-pad for them; the
      // stick2 roles read only the right stick and reserve nothing.
      if (control.role == Role::stick_up) use(kUp);
      if (control.role == Role::stick_down) use(kDown);
      if (control.role == Role::stick_left) use(kLeft);
      if (control.role == Role::stick_right) use(kRight);
    } else if (control.kind == Kind::analog) {
      switch (control.role) {
        case Role::steer:
        case Role::stick_x:
          use(kLeft);
          use(kRight);
          break;
        case Role::stick_y:
          use(kUp);
          use(kDown);
          break;
        case Role::accel:
          use(kR2);
          break;
        case Role::brake:
          use(kL2);
          break;
        default:
          break;
      }
    }
  }
  return used;
}

}  // namespace

int card_button(const std::vector<Game::Control>& controls) {
  // Face buttons first, the ones a cabinet of one or two buttons leaves free.
  constexpr unsigned kChoices[] = {kY, kX, kB, kA, kR, kL, kR2, kL2, kStart, kUp, kDown, kLeft, kRight};
  // Only port 0 is checked because map_inputs reads the card button there.
  const uint16_t used = buttons_used(controls, 0);
  // Example: controls holding B and A on port 0 leave Y free, so Y is chosen; SELECT, L3 and R3
  // are never among the choices.
  for (unsigned button : kChoices)
    if (!(used & (1u << button))) return int(button);
  return -1;
}

int pad_button(std::string_view name) {
  for (const PadName& p : kPadNames)
    if (p.name == name) return int(p.button);
  return -1;
}

// A trigger clamps negative readings to 0, and 16,384 gives 16,384 × 65,535 / 32,767 = 32,768. A
// stick maps -32,768 to 0, 0 to 0x8000 and 32,767 to 0xFFFF; reversed, 32,767 gives 1 and -32,768
// gives 0x10000, clamped to 0xFFFF.
uint16_t scale_analog(Game::LowEnd low_end, int32_t value, bool trigger) {
  const bool reversed =
      low_end == Game::LowEnd::right || low_end == Game::LowEnd::down || low_end == Game::LowEnd::pressed;
  if (trigger) {
    const uint32_t s = uint32_t(std::max(value, 0)) * 65535u / 32767u;
    return uint16_t(reversed ? 0xFFFF - s : s);
  }
  const int32_t v = reversed ? 0x8000 - value : value + 0x8000;
  return uint16_t(std::clamp(v, 0, 0xFFFF));
}

std::vector<Game::Control> copy_controls(const std::vector<Game::Control>& controls) { return controls; }

std::vector<InputDescriptor> input_descriptors(const std::vector<Game::Control>& controls,
                                               const std::array<unsigned, 2>& port_devices, int card_button) {
  std::vector<InputDescriptor> list;
  // A port, device, index and id already listed keeps its first text; later controls on the same
  // input are dropped.
  auto add = [&](unsigned port, unsigned device, unsigned index, unsigned id, std::string text) {
    for (const InputDescriptor& d : list)
      if (d.port == port && d.device == device && d.index == index && d.id == id) return;
    list.push_back({port, device, index, id, std::move(text)});
  };
  for (const Game::Control& control : controls) {
    const unsigned port = control.player & 1;
    // On a light gun port the gun axes get no stick descriptor, since map_inputs reads the gun
    // there.
    const bool gun_port = port_devices[port] == kDeviceLightGun;
    if (control.kind == Kind::positions) {
      add(port, kDeviceJoypad, 0, kL, control.name + " down");
      add(port, kDeviceJoypad, 0, kR, control.name + " up");
      continue;
    }
    if (control.kind == Kind::switch_ && has_button_name(control)) {
      for (const std::string& name : control.pad)
        if (int button = pad_button(name); button >= 0)
          add(port, kDeviceJoypad, 0, unsigned(button), control.name);
      continue;
    }
    // Every role with a joypad button, the gear roles included, is described here and goes no
    // further.
    if (const int button = role_button(control.role); button >= 0) {
      add(port, kDeviceJoypad, 0, unsigned(button), control.name);
      continue;
    }
    switch (control.role) {
      case Role::brake:
        add(port, kDeviceJoypad, 0, kL2, control.name);
        break;
      case Role::accel:
        add(port, kDeviceJoypad, 0, kR2, control.name);
        break;
      // Analog index 1 is the right stick, index 0 the left; id 0 is x and id 1 is y.
      case Role::stick2_up:
      case Role::stick2_down:
      case Role::stick2_y:
        add(port, kDeviceAnalog, 1, 1, control.name);
        break;
      case Role::stick2_left:
      case Role::stick2_right:
      case Role::stick2_x:
        add(port, kDeviceAnalog, 1, 0, control.name);
        break;
      case Role::gun_y:
        if (gun_port) break;
        [[fallthrough]];
      case Role::stick_up:
      case Role::stick_down:
      case Role::stick_y:
        add(port, kDeviceAnalog, 0, 1, control.name);
        break;
      case Role::gun_x:
        if (gun_port) break;
        [[fallthrough]];
      case Role::stick_left:
      case Role::stick_right:
      case Role::steer:
      case Role::stick_x:
        add(port, kDeviceAnalog, 0, 0, control.name);
        break;
      default:
        break;
    }
  }
  // Added after the controls, so a control already using SELECT or R3 keeps its own text.
  add(0, kDeviceJoypad, 0, kSelect, "Coin 1");
  add(1, kDeviceJoypad, 0, kSelect, "Coin 2");
  add(0, kDeviceJoypad, 0, kR3, "Test");
  if (card_button >= 0) add(0, kDeviceJoypad, 0, unsigned(card_button), kCardButtonText);
  return list;
}

void set_input_descriptors(const std::vector<Game::Control>& controls,
                           const std::array<unsigned, 2>& port_devices, int card_button) {
  // The frontend keeps the pointers after the call: the texts and the list
  // live here until the next call replaces them.
  static std::deque<std::string> texts;
  static std::vector<retro_input_descriptor> list;
  const std::vector<InputDescriptor> descriptors = input_descriptors(controls, port_devices, card_button);
  // The new texts and list are built apart, so the pointers the frontend holds stay valid until
  // the swap.
  std::deque<std::string> new_texts;
  std::vector<retro_input_descriptor> new_list;
  for (const InputDescriptor& d : descriptors) {
    new_texts.push_back(d.text);
    new_list.push_back({d.port, d.device, d.index, d.id, new_texts.back().c_str()});
  }
  // The list ends with an entry whose description is null.
  new_list.push_back({0, 0, 0, 0, nullptr});
  texts.swap(new_texts);  // the deque's strings do not move with the swap
  list.swap(new_list);
  environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, list.data());
}

void LibretroPanel::set_controls(const Game& game, bool card_reader) {
  // The two service controls are appended after the game's, so indexes into positions_ and
  // shift_held_ match controls_.
  controls_ = game.controls.empty() ? default_controls() : copy_controls(game.controls);
  controls_.push_back(service_control(0));
  controls_.push_back(service_control(1));
  grounded_ = game.grounded;
  // Every positions control starts at its first position with no shift held.
  positions_.assign(controls_.size(), 0);
  shift_held_.assign(controls_.size(), {0, 0});
  select_held_ = {0, 0};
  // Computed after the service controls are added, so their buttons count as used.
  card_button_ = card_reader ? vesk::card_button(controls_) : -1;
  card_held_ = card_press_ = false;
  // Only the coin pulses are shared with the board thread; the other fields belong to the
  // frontend's thread.
  std::lock_guard lock(mutex_);
  coin_pulses_ = {0, 0};
}

void LibretroPanel::map_inputs(const InputReader& read, const std::array<unsigned, 2>& port_devices) {
  CabinetInputs inputs;
  auto pad = [&](unsigned port, unsigned id) { return read(port, kDeviceJoypad, 0, id) != 0; };
  auto axis = [&](unsigned port, unsigned stick, unsigned id) {
    return read(port, kDeviceAnalog, stick, id);
  };
  // R3 on port 0 sets the system bit 0x80, the test switch.
  if (pad(0, kR3)) inputs.system = 0x80;

  for (size_t k = 0; k < controls_.size(); ++k) {
    const Game::Control& control = controls_[k];
    const unsigned port = control.player & 1;
    const bool gun_port = port_devices[port] == kDeviceLightGun;
    if (control.kind == Kind::switch_) {
      bool held = false;
      if (has_button_name(control)) {
        // The first held name wins; a name that is neither a button nor an axis leaves the result
        // as it was.
        for (const std::string& name : control.pad) {
          if (int button = pad_button(name); button >= 0) {
            held = pad(port, unsigned(button));
          } else if (std::optional<AxisName> a = axis_name(name)) {
            const int16_t v = axis(port, a->stick, a->axis);
            held = a->positive ? v > kAxisThreshold : v < -kAxisThreshold;
          }
          if (held) break;
        }
      } else {
        const int button = role_button(control.role);
        switch (control.role) {
          case Role::stick_up:
            // The left-stick roles take the d-pad or the stick; the stick2 roles below read only
            // the right stick.
            held = pad(port, kUp) || axis(port, 0, 1) < -kAxisThreshold;
            break;
          case Role::stick_down:
            held = pad(port, kDown) || axis(port, 0, 1) > kAxisThreshold;
            break;
          case Role::stick_left:
            held = pad(port, kLeft) || axis(port, 0, 0) < -kAxisThreshold;
            break;
          case Role::stick_right:
            held = pad(port, kRight) || axis(port, 0, 0) > kAxisThreshold;
            break;
          case Role::stick2_up:
            held = axis(port, 1, 1) < -kAxisThreshold;
            break;
          case Role::stick2_down:
            held = axis(port, 1, 1) > kAxisThreshold;
            break;
          case Role::stick2_left:
            held = axis(port, 1, 0) < -kAxisThreshold;
            break;
          case Role::stick2_right:
            held = axis(port, 1, 0) > kAxisThreshold;
            break;
          case Role::gun_offscreen:
            // Held only on a light gun port, while reload or the offscreen flag reads non-zero.
            held = gun_port && (read(port, kDeviceLightGun, 0, RETRO_DEVICE_ID_LIGHTGUN_RELOAD) != 0 ||
                                read(port, kDeviceLightGun, 0, RETRO_DEVICE_ID_LIGHTGUN_IS_OFFSCREEN) != 0);
            break;
          default:
            // Roles with no button, and the stick roles' analog twins, stay released.
            held = button >= 0 && pad(port, unsigned(button));
            break;
        }
      }
      if (held) set_switch(inputs, control.switch_code);
    } else if (control.kind == Kind::analog) {
      int32_t value = 0;
      bool trigger = false;
      // A d-pad stands in for a stick that reads nothing.
      auto digital = [&](unsigned minus, unsigned plus) {
        const bool m = pad(port, minus), p = pad(port, plus);
        return m && !p ? -32767 : p && !m ? 32767 : 0;
      };
      switch (control.role) {
        case Role::steer:
        case Role::stick_x:
          value = axis(port, 0, 0);
          // The d-pad is consulted only when the stick reads exactly 0.
          if (value == 0) value = digital(kLeft, kRight);
          break;
        case Role::stick_y:
          value = axis(port, 0, 1);
          if (value == 0) value = digital(kUp, kDown);
          break;
        case Role::accel:
          trigger = true;
          // The analog R2 reading is used when non-zero; otherwise a digital press counts as fully
          // pressed.
          value = read(port, kDeviceAnalog, RETRO_DEVICE_INDEX_ANALOG_BUTTON, kR2);
          if (value == 0 && pad(port, kR2)) value = 32767;
          break;
        case Role::brake:
          trigger = true;
          value = read(port, kDeviceAnalog, RETRO_DEVICE_INDEX_ANALOG_BUTTON, kL2);
          if (value == 0 && pad(port, kL2)) value = 32767;
          break;
        case Role::stick2_x:
          value = axis(port, 1, 0);
          break;
        case Role::stick2_y:
          value = axis(port, 1, 1);
          break;
        case Role::gun_x:
        case Role::gun_y: {
          const bool x = control.role == Role::gun_x;
          // Without a light gun the left stick aims instead.
          if (!gun_port) {
            value = axis(port, 0, x ? 0 : 1);
            break;
          }
          const int16_t screen =
              read(port, kDeviceLightGun, 0,
                   x ? RETRO_DEVICE_ID_LIGHTGUN_SCREEN_X : RETRO_DEVICE_ID_LIGHTGUN_SCREEN_Y);
          // Screen -32,767..32,767 maps to 0..1; example: 0 gives 0.5, round(32,767.5) = 32,768,
          // minus 0x8000 is 0, which scale_analog turns into 0x8000.
          const double p = std::clamp((double(screen) + 32767.0) / 65534.0, 0.0, 1.0);
          value = int32_t(std::round(p * 65535.0)) - 0x8000;  // std::round: half away from zero
          break;
        }
        default:
          break;
      }
      // The channel is reduced to 0..7; other roles leave value 0, so their channel reads 0x8000.
      inputs.analog[control.channel & 7] = scale_analog(control.low, value, trigger);
    } else if (control.kind == Kind::positions && !control.positions.empty()) {
      uint64_t& position = positions_[k];
      std::array<uint8_t, 2>& shift = shift_held_[k];
      const bool down = pad(port, kL), up = pad(port, kR);
      // A shift moves one position only on the frame its button goes down, and stops at either
      // end.
      if (down && !shift[0] && position > 0) --position;
      if (up && !shift[1] && position + 1 < control.positions.size()) ++position;
      shift = {uint8_t(down), uint8_t(up)};
      for (Game::SwitchCode code :
           control.positions[std::min<size_t>(position, control.positions.size() - 1)].switches)
        set_switch(inputs, code);
    }
  }
  // Grounded switches are set every frame whatever is pressed.
  for (Game::SwitchCode code : grounded_) set_switch(inputs, code);

  // The card button: one press each time it goes down.
  if (card_button_ >= 0) {
    const bool held = pad(0, unsigned(card_button_));
    // A press is recorded once when the button goes down and stays until take_card_press reads it.
    if (held && !card_held_) card_press_ = true;
    card_held_ = held;
  }

  // Coins: one pulse per press of SELECT, none while one is still pending.
  std::lock_guard lock(mutex_);
  for (unsigned port = 0; port < 2; ++port) {
    // Coin trace: SELECT goes down with nothing pending, so one pulse is set and the press marked
    // held. Later frames of the same press add nothing, and release clears the mark. A press that
    // starts while a pulse is still unpolled marks itself held and so adds no second pulse.
    if (!pad(port, kSelect)) {
      select_held_[port] = 0;
    } else if (coin_pulses_[port] == 0) {
      coin_pulses_[port] = select_held_[port] ? 0 : 1;
      select_held_[port] = 1;
    } else {
      select_held_[port] = coin_pulses_[port];
    }
  }
  // The block is written under the same lock as the pulses, so a poll sees one whole frame.
  inputs_ = inputs;
}

void LibretroPanel::poll(CabinetInputs& out) {
  std::lock_guard lock(mutex_);
  out = inputs_;
  // The pulses are copied and cleared under one lock, so each pulse reaches the board once.
  out.coins[0] = coin_pulses_[0];
  out.coins[1] = coin_pulses_[1];
  coin_pulses_ = {0, 0};
}

CabinetInputs LibretroPanel::inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

std::array<uint8_t, 2> LibretroPanel::coin_pulses() const {
  std::lock_guard lock(mutex_);
  return coin_pulses_;
}

}  // namespace vesk

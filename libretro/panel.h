#pragma once

// The cabinet's controls from the frontend's pads and light guns: the panel
// that the Hikaru board polls, the per-frame mapping driven by the game
// list's controls, and the input descriptors that tell the frontend which
// button does what.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "board/cabinet_inputs.h"
#include "games/game.h"

namespace vesk {

// libretro device numbers the mapping reads.
inline constexpr unsigned kDeviceJoypad = 1;
inline constexpr unsigned kDeviceLightGun = 4;
inline constexpr unsigned kDeviceAnalog = 5;

// One read of the frontend's inputs: (port, device, index, id) -> value.
using InputReader = std::function<int16_t(unsigned, unsigned, unsigned, unsigned)>;

// A channel value from a signed reading, by the control's low end
// ("right", "down" and "pressed" reverse it): a trigger scales 0..32,767 to
// 0..0xFFFF, a stick centres on 0x8000.
uint16_t scale_analog(Game::LowEnd low_end, int32_t value, bool trigger);

// The RetroPad button a pad name stands for (the face buttons named by
// position), or -1.
int pad_button(std::string_view name);

std::vector<Game::Control> copy_controls(const std::vector<Game::Control>& controls);

// One input descriptor as the mapping builds it.
struct InputDescriptor {
  unsigned port = 0, device = 0, index = 0, id = 0;
  std::string text;
  bool operator==(const InputDescriptor&) const = default;
};

// The descriptor of the button that inserts and takes the player's card.
inline constexpr const char* kCardButtonText = "Insert / take card";

// The joypad button of port 0 that inserts and takes the player's card: the
// first of Y, X, B, A, R, L, R2, L2, START and the d-pad that neither the
// controls nor the coin and test buttons use; -1 when none is free.
int card_button(const std::vector<Game::Control>& controls);

// The descriptors of a list of controls (the first text of a port, device,
// index and id wins), then "Coin 1", "Coin 2", "Test" and, with a card
// button (not -1), "Insert / take card" on it.
std::vector<InputDescriptor> input_descriptors(const std::vector<Game::Control>& controls,
                                               const std::array<unsigned, 2>& port_devices,
                                               int card_button = -1);

// Hands the descriptors to the frontend (SET_INPUT_DESCRIPTORS). Their texts
// stay in storage of the core's own until the next call: the frontend keeps
// the pointers.
void set_input_descriptors(const std::vector<Game::Control>& controls,
                           const std::array<unsigned, 2>& port_devices, int card_button = -1);

class LibretroPanel final : public HikaruPanel {
 public:
  // Fills the panel from the game: its controls (or the default pad when it
  // has none) and the two service switches, its grounded switches, and a
  // card button when the board has a card reader; gear positions, pending
  // coins and a card press start again.
  void set_controls(const Game& game, bool card_reader = false);

  // Builds the frame's inputs from the frontend's reads and counts coin
  // presses. `port_devices` are the devices chosen for ports 0 and 1.
  void map_inputs(const InputReader& read, const std::array<unsigned, 2>& port_devices);

  // The block the board sees: the frame's inputs with the pending coin
  // pulses, which are then cleared. Called on the board thread; the frame's
  // write and the poll never overlap.
  void poll(CabinetInputs& inputs) override;

  const std::vector<Game::Control>& controls() const { return controls_; }
  // The card button of port 0, or -1.
  int card_button() const { return card_button_; }
  // Whether the card button went down since the last call (one press however
  // long it is held). Read on the frontend's thread, as map_inputs runs.
  bool take_card_press() { return std::exchange(card_press_, false); }
  // The frame's inputs as mapped (coins left zero).
  CabinetInputs inputs() const;
  std::array<uint8_t, 2> coin_pulses() const;

 private:
  std::vector<Game::Control> controls_;
  std::vector<Game::SwitchCode> grounded_;
  std::vector<uint64_t> positions_;
  std::vector<std::array<uint8_t, 2>> shift_held_;
  std::array<uint8_t, 2> select_held_{};
  int card_button_ = -1;
  bool card_held_ = false;
  bool card_press_ = false;
  // What the board thread reads: guarded so that a poll never sees a half
  // written block and no coin pulse is lost between the two threads.
  mutable std::mutex mutex_;
  CabinetInputs inputs_{};
  std::array<uint8_t, 2> coin_pulses_{};
};

}  // namespace vesk

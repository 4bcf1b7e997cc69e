#pragma once

// The pads shake as the cabinet does: the game's rumble outputs, the wheel's
// shocks from its motor torque, and the vibration device that the optional
// sound board feeds, turned into the strengths of ports 0 and 1.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "games/game.h"

namespace vesk {

struct LibretroCore;

// The smoothing that carries from frame to frame (a load starts it again).
struct RumbleState {
  uint16_t sound_vibration = 0;  // the smoothed loudness of the optional board
  uint16_t wheel_level = 0;      // the smoothed wheel shock
  uint16_t previous_steering = 0x8000;
  int32_t previous_torque = 0;
  uint32_t movement_counter = 0;
  std::array<double, 8> movement_history{};
};

// What one board frame gives the rumble.
struct RumbleFrame {
  std::span<const uint8_t> outputs;  // output n is bit 0x80 >> ((n - 1) % 8) of byte (n - 1) / 8
  // Level bytes of outputs 1 to 24 (Gaelco); outputs without one are at 255.
  std::span<const uint8_t> levels;
  const std::vector<Game::Output>* game_outputs = nullptr;
  // The optional board feeds a vibration device: its interleaved stereo samples.
  bool sound_vibration = false;
  std::span<const int16_t> vibration_samples;
  int32_t torque = 0;          // -63..63
  uint16_t steering = 0x8000;  // the steering channel in the frame's inputs
};

bool output_lit(std::span<const uint8_t> outputs, uint32_t n);

// A Hikaru drive board's torque from the outputs h to h + 7 (h its first
// output): 0 unless h + 7 is lit; else from the 7-bit value of h..h + 6.
int32_t drive_board_torque(std::span<const uint8_t> outputs, uint32_t first_output);
// A Gaelco wheel motor's torque from its first two motor bytes.
int32_t wheel_motor_torque(uint8_t byte0, uint8_t byte1);

// The strengths of ports 0 and 1 for the frame, advancing the smoothing.
std::array<uint16_t, 2> rumble_strengths(RumbleState& state, const RumbleFrame& frame);

// After each board frame: sets the motors of ports 0 and 1 through the
// frontend's rumble function when a strength changed (0 with rumble off).
void update_rumble(LibretroCore& core);

}  // namespace vesk

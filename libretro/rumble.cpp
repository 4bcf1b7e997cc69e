// Rumble: the cabinet's outputs of the frame turned into the pads' motor
// strengths, sent to the frontend only when they change.

#include "libretro/rumble.h"

#include <libretro.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "hikaru/hikaru.h"
#include "libretro/core.h"

namespace vesk {

namespace {

// An output without a level byte, past the span or outside 1 to 24, counts as 255, so a lit rumble
// output then drives at full strength.
uint8_t output_level(const RumbleFrame& frame, uint32_t n) {
  return n >= 1 && n <= 24 && n - 1 < frame.levels.size() ? frame.levels[n - 1] : 255;
}

// The loudness of the optional board's frame as a strength: nothing below
// 1/32 of full scale, full from half of it up.
uint16_t loudness_strength(std::span<const int16_t> samples) {
  // Samples are interleaved stereo; each pair is averaged into one mono value before the RMS is
  // taken.
  const size_t frames = samples.size() / 2;
  double sum = 0;
  for (size_t k = 0; k < frames; ++k) {
    const double m = (double(samples[2 * k]) + double(samples[2 * k + 1])) * 0.5;
    sum += m * m;
  }
  // r is the RMS as a fraction of full scale; r = 0.25 gives min(0.5, 1) * 65535 = 32767.5, which
  // lround makes 32768.
  const double r = frames == 0 ? 0 : std::sqrt(sum / double(frames)) / 32768.0;
  if (r < 1.0 / 32) return 0;
  return uint16_t(std::lround(std::min(2 * r, 1.0) * 65535));
}

// The steering control's channel, or none.
std::optional<uint8_t> steering_channel(const std::vector<Game::Control>& controls) {
  for (const Game::Control& control : controls)
    if (control.kind == Game::Control::Kind::analog && control.role == Game::Role::steer)
      return control.channel;
  return std::nullopt;
}

}  // namespace

bool output_lit(std::span<const uint8_t> outputs, uint32_t n) {
  if (n == 0) return false;
  // Output 1 is bit 0x80 of byte 0 and output 9 is bit 0x80 of byte 1; an output past the span
  // reads as unlit.
  const uint32_t byte = (n - 1) / 8;
  return byte < outputs.size() && (outputs[byte] & (0x80 >> ((n - 1) % 8))) != 0;
}

int32_t drive_board_torque(std::span<const uint8_t> outputs, uint32_t h) {
  // Output h + 7 enables the torque and h to h + 6 give a 7-bit value, bit 0 from h. With n = 127
  // - v, n from 64 up gives n - 64 (0 to 63) and below 64 gives -n. Example: v = 0 gives 63; v =
  // 100 gives n = 27 and -27.
  if (h < 1 || h > 25 || !output_lit(outputs, h + 7)) return 0;
  uint32_t v = 0;
  for (uint32_t bit = 0; bit < 7; ++bit)
    if (output_lit(outputs, h + bit)) v |= 1u << bit;
  const int32_t n = 127 - int32_t(v);
  return n >= 64 ? n - 64 : -n;
}

int32_t wheel_motor_torque(uint8_t byte0, uint8_t byte1) {
  // Bytes 255 and 0 give 63, 0 and 255 give -63, equal bytes give 0; the division truncates toward
  // zero.
  return (int32_t{byte0} - int32_t{byte1}) * 63 / 255;
}

std::array<uint16_t, 2> rumble_strengths(RumbleState& state, const RumbleFrame& frame) {
  // A null game_outputs reads as a game with no outputs.
  static const std::vector<Game::Output> none;
  const std::vector<Game::Output>& outputs = frame.game_outputs ? *frame.game_outputs : none;
  bool mute = false;
  for (const Game::Output& output : outputs)
    if (output.role == Game::OutputRole::mute && output_lit(frame.outputs, output.output)) mute = true;

  uint16_t d = 0;
  if (frame.sound_vibration && !mute)
    d = uint16_t((uint32_t{loudness_strength(frame.vibration_samples)} + 3u * state.sound_vibration) >> 2);
  state.sound_vibration = d;

  // The wheel's quick turns mask the motor's small jolts.
  const uint16_t b = frame.steering;
  // Keeps the last eight frames' steering changes as fractions of full travel; the largest, times
  // 1600 and capped at 50, lets a fast turn hide torque jolts of up to that size.
  state.movement_history[state.movement_counter % 8] =
      std::abs(int32_t{b} - int32_t{state.previous_steering}) / 65535.0;
  ++state.movement_counter;
  state.previous_steering = b;
  const double movement = std::min(
      50.0, 1600.0 * *std::max_element(state.movement_history.begin(), state.movement_history.end()));

  const int32_t f = frame.torque;
  // A torque change must exceed 4 plus the movement allowance to shake. Example: 0 to 40 with the
  // wheel still gives t = 36, and min(72/63, 1) * 65535 = 65535.
  const double t = double(std::abs(f - state.previous_torque)) - 4 - movement;
  state.previous_torque = f;
  const uint32_t e = t <= 0 ? 0 : uint32_t(std::lround(std::min(2 * t / 63, 1.0) * 65535));
  // A rise is taken at once; a fall decays by a quarter of the gap each frame.
  state.wheel_level = uint16_t(std::max(e, (e + 3u * state.wheel_level) >> 2));
  // Clearing the low 12 bits snaps the level to steps of 4096, the same grain as the output rumble
  // below.
  const uint32_t strongest = std::max<uint32_t>(state.wheel_level, d) & ~0xFFFu;

  std::array<uint32_t, 2> rumble{};
  for (uint32_t port = 0; port < 2; ++port) {
    uint32_t level = 0;
    for (const Game::Output& output : outputs)
      if (output.role == Game::OutputRole::rumble && output.player == port &&
          output_lit(frame.outputs, output.output))
        level = std::max<uint32_t>(level, output_level(frame, output.output));
    // Level 255 gives 12 * 4096 = 49152; the integer division leaves twelve steps.
    rumble[port] = 12 * level / 255 * 4096;
  }
  // Only port 0 gets the wheel and vibration strength, and only when it beats that port's output
  // rumble.
  return {uint16_t(rumble[0] >= strongest ? rumble[0] : strongest), uint16_t(rumble[1])};
}

void update_rumble(LibretroCore& core) {
  // With no rumble function from the frontend nothing is sent or tracked.
  if (!core.set_rumble_state) return;
  std::array<uint16_t, 2> strengths{};
  // With rumble off the strengths stay 0, so motors still running are stopped once by the loop
  // below.
  if (core.settings.rumble) {
    RumbleFrame frame;
    frame.game_outputs = &core.game->outputs;
    if (core.hikaru) {
      frame.outputs = core.hikaru->outputs();
      frame.sound_vibration = core.game->option_vibration;
      frame.vibration_samples = core.hikaru->sound_samples(1);
      frame.torque = drive_board_torque(frame.outputs, core.game->drive_first_output);
      // A drive board that runs its program gives the wheel's force itself.
      if (core.hikaru->drive && core.hikaru->drive->runs_program())
        frame.torque = core.hikaru->drive_torque().value_or(0);
    } else {
      frame.outputs = core.gaelco->output_bytes();
      frame.levels = core.gaelco->output_levels();
      if (core.gaelco->wheel_motor()) {
        const std::array<uint8_t, 4> motor = core.gaelco->motor_registers();
        frame.torque = wheel_motor_torque(motor[0], motor[1]);
      }
    }
    if (const std::optional<uint8_t> channel = steering_channel(core.panel.controls()))
      frame.steering = core.panel.inputs().analog[*channel & 7];
    strengths = rumble_strengths(core.rumble, frame);
  }
  for (unsigned port = 0; port < 2; ++port) {
    // Only changes reach the frontend; last_strength holds what was last sent.
    if (strengths[port] == core.settings.last_strength[port]) continue;
    core.set_rumble_state(port, RETRO_RUMBLE_STRONG, strengths[port]);
    // The weak motor follows the strong one only when weak_motor is set.
    core.set_rumble_state(port, RETRO_RUMBLE_WEAK, core.settings.weak_motor ? strengths[port] : 0);
    core.settings.last_strength[port] = strengths[port];
  }
}

void stop_rumble(LibretroCore& core) {
  if (!core.set_rumble_state) return;
  for (unsigned port = 0; port < 2; ++port) {
    // Ports already at 0 get no calls.
    if (core.settings.last_strength[port] == 0) continue;
    core.set_rumble_state(port, RETRO_RUMBLE_STRONG, 0);
    core.set_rumble_state(port, RETRO_RUMBLE_WEAK, 0);
  }
}

}  // namespace vesk

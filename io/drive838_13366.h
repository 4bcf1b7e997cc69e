#pragma once

// The steering-force (drive) board 838-13366: an 8 MHz Z80 on its 64 KB ROM
// with 8 KB of RAM at 0xE000, two counter/timer channels that raise its NMI,
// a serial input through which it reads the wheel's position, a command byte
// driven by eight of the JVS I/O board's outputs, and the torque byte that
// becomes the wheel's force (0x80: none).
//
// Wait-loop skipping: a loop of at most 64 instructions that comes back to
// its start with the same registers (R aside), no port touched, and every RAM
// byte it writes (at most eight) back at its value from before the turn, is
// confirmed over two equal turns and then passed over in whole turns up to
// the next timer NMI or the end of the run, stopping at the instruction that
// running would have reached. A timer NMI, a port access or a ninth written
// address ends it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "io/mie_board.h"
#include "io/z80.h"

namespace vesk {

// The drive board without its program (no 64 KB "drive_rom", or
// VESK_DRIVE=imitation): it keeps time and holds the wheel without force.
class Drive838_13366Imitation final : public Drive838_13366 {
 public:
  void run_until(uint64_t target) override {
    if (target > cycles_) cycles_ = target;
  }
  void reset() override;
  uint64_t cycles() const override { return cycles_; }
  void set_input_port(uint8_t value) override { input_ = value; }
  void set_steering(uint8_t value) override { steering_ = value; }
  uint8_t torque() const override { return 0x80; }
  void save_record(std::span<uint8_t, kRecordBytes> record) const override;
  bool check_record(std::span<const uint8_t, kRecordBytes>) const override { return true; }
  void load_record(std::span<const uint8_t, kRecordBytes> record) override;

 private:
  uint64_t cycles_ = 0;
  uint8_t input_ = 0xFF;
  uint8_t steering_ = 0x80;
};

class Drive838_13366Board final : public Drive838_13366, public Z80Bus {
 public:
  static constexpr uint32_t kRomBytes = 65'536;
  static constexpr uint32_t kRamBytes = 8'192;
  static constexpr uint16_t kRamStart = 0xE000;
  // Offsets in the drive item: the Z80, the RAM, two spare bytes, the
  // board's ports, timer and time, two spare bytes.
  static constexpr uint32_t kItemRam = 38;
  static constexpr uint32_t kItemTime = kItemRam + kRamBytes + 2;  // 8,232
  static constexpr uint32_t kItemTimerEvent = kItemTime + 8;
  static constexpr uint32_t kItemPorts = kItemTimerEvent + 8;  // 8,248
  static_assert(kItemPorts + 16 == kRecordBytes);
  static constexpr uint32_t kLoopMax = 64;  // instructions of a skipped turn
  static constexpr uint32_t kLogMax = 8;    // RAM addresses a skipped turn may write

  // rom: "drive_rom" (0xFF where it is shorter).
  Drive838_13366Board(std::span<const uint8_t> rom, bool skip_enabled);
  Drive838_13366Board(const Drive838_13366Board&) = delete;
  Drive838_13366Board& operator=(const Drive838_13366Board&) = delete;

  // ---- Drive838_13366 ----
  void run_until(uint64_t target) override;
  void reset() override;
  uint64_t cycles() const override { return drive_time; }
  void set_input_port(uint8_t value) override { command = value; }
  void set_steering(uint8_t value) override { steering = value; }
  uint8_t torque() const override { return torque_; }
  void save_record(std::span<uint8_t, kRecordBytes> record) const override;
  bool check_record(std::span<const uint8_t, kRecordBytes> record) const override;
  void load_record(std::span<const uint8_t, kRecordBytes> record) override;
  std::optional<uint8_t> player_nibbles() const override { return port_29; }
  bool runs_program() const override { return true; }

  // ---- Z80Bus ----
  uint8_t read(uint16_t address) override;
  void write(uint16_t address, uint8_t value) override;
  uint8_t in(uint16_t port) override;
  void out(uint16_t port, uint8_t value) override;
  uint8_t acknowledge() override { return 0xFF; }

  // The timer's period in Z80 cycles when both channels are loaded, channel
  // 0 a timer and channel 1 a counter; 0 otherwise.
  uint64_t timer_period() const;

  Z80 z80;
  std::array<uint8_t, kRomBytes> rom{};
  std::array<uint8_t, kRamBytes> ram{};
  uint64_t drive_time = 0;   // Z80 cycles run
  uint64_t timer_event = 0;  // the cycle of the next timer NMI; 0 none
  std::array<uint8_t, 2> ctc_control{};
  std::array<uint8_t, 2> ctc_constant{};
  uint8_t ctc_expect = 0;  // bit n: channel n's next write is its time constant
  uint8_t ctc_loaded = 0;  // bit n: channel n has its constant
  uint8_t command = 0xFF;  // port 0x28
  uint8_t port_29 = 0;     // the cabinet's four lamps of each player
  uint8_t serial_byte = 0;
  uint8_t serial_bits = 0;  // bits left to read
  uint8_t port_2e = 0;
  uint8_t port_2a = 0;
  uint8_t torque_ = 0x80;
  uint8_t port_2d = 0;
  uint8_t steering = 0x80;

  // Wait-loop state.
  bool skip_enabled = true;
  Z80Registers loop_start{};
  uint64_t loop_start_time = 0;
  uint32_t history_index = 0;
  bool touched = false;
  bool confirmed = false;
  uint32_t log_count = 0;
  std::array<uint16_t, kLogMax> log_addresses{};
  std::array<uint8_t, kLogMax> log_values{};  // the bytes before their first write
  bool loop_recorded = false;
  uint32_t loop_position = 0, loop_cycles = 0, loop_length = 0;
  uint8_t loop_r_delta = 0;
  std::array<uint64_t, kLoopMax> history_cycles{};
  std::array<uint8_t, kLoopMax> history_r{};  // R's change since the loop start
  std::array<Z80Registers, kLoopMax> history{};
  std::array<std::array<uint8_t, kLogMax>, kLoopMax> history_log{};
  uint64_t cycles_skipped = 0;

 private:
  void write_ctc(unsigned channel, uint8_t value);
  void touch() {
    touched = true;
    loop_recorded = false;
  }
  // A new loop start at the present state and time.
  void start_loop();
  // After each instruction: judges a turn back at the loop's start.
  void judge_turn();
  // Passes over whole turns of the recorded loop up to `target`.
  void skip_turns(uint64_t target);
};

}  // namespace vesk

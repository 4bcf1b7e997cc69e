#pragma once

// The JVS I/O board 837-13741 running its own program: a second MIE chip (a
// 16 MHz Z80) on the board's 64 KB ROM (its lower 32 KB shown) with 32 KB of
// RAM. Its parallel ports carry the cabinet's switches, its cycled port the
// analog values, ports 3-5 the 22 outputs; a uPD71054 counter chip on its
// undecoded ports 0xA0-0xA3 gives it a periodic interrupt. Its UART talks to
// the main board's MIE over the JVS line, on the common line time of 576
// units a cycle of either MIE; each byte reaches the far end 800,000 units
// (one byte time at the JVS rate) after it starts.

#include <array>
#include <cstdint>
#include <span>

#include "io/jvs.h"
#include "io/mie.h"
#include "io/mie_board.h"

namespace vesk {

class Io837_13741 final : public IoLineBoard, public MieHost, public MieLine {
 public:
  static constexpr uint32_t kRomBytes = 65'536;
  static constexpr uint64_t kLineDelay = 800'000;  // units from a byte's start to its arrival
  static constexpr uint32_t kQueueEntries = 16;
  static constexpr uint64_t kCoinCycles = 800'000;  // a coin's pulse, then its pause
  static constexpr uint64_t kTimerOff = ~uint64_t{0};
  // The board's part of the MIE record.
  static constexpr uint32_t kGroupBytes = 36'616;

  // The chip's far end of the JVS line: what its UART sends goes to the main MIE.
  class ChipLine final : public MieLine {
   public:
    explicit ChipLine(Io837_13741& board) : board_(board) {}
    void from_mie(uint8_t byte, uint64_t line_time) override;

   private:
    Io837_13741& board_;
  };

  struct Entry {
    uint64_t due;
    uint8_t value;
    uint8_t level;  // 1: a level change, 0: a byte
  };

  // inputs: the cabinet as the MIE board reads it; rom: "io_rom".
  Io837_13741(JvsInputs& inputs, std::span<const uint8_t> rom);
  Io837_13741(const Io837_13741&) = delete;
  Io837_13741& operator=(const Io837_13741&) = delete;

  // ---- IoLineBoard ----
  uint64_t now() const override { return chip_cycles * kLineTimePerMieCycle; }
  void run_until(uint64_t line_time) override;
  uint64_t next_due() const override { return to_mie_count ? to_mie[0].due : kNothingDue; }
  void set_mie_time(uint64_t line_time) override { mie_time = line_time; }
  void deliver(Mie& mie, uint64_t line_time) override;
  std::span<const uint8_t> outputs() const override;
  void reset() override;
  void add_coin(unsigned slot) override { ++coins_pending[slot & 1]; }
  uint8_t record_kind() const override { return 2; }
  void save_state(std::span<uint8_t> group) const override { save_group(group.first<kGroupBytes>()); }
  bool check_state(std::span<const uint8_t> group) const override { return check_group(group.first<kGroupBytes>()); }
  void load_state(std::span<const uint8_t> group) override { load_group(group.first<kGroupBytes>()); }

  // ---- MieLine: a byte the main MIE starts on the line ----
  void from_mie(uint8_t byte, uint64_t line_time) override;

  // ---- MieHost of the chip ----
  uint8_t read_port(unsigned port) override { return input_ports[port & 7]; }
  void write_port(unsigned, uint8_t) override {}
  uint8_t read_cycled(unsigned index) override { return analog[index & 7]; }
  bool read_other(uint8_t, uint8_t&) override { return false; }
  bool write_other(uint8_t port, uint8_t value) override;
  bool read_sense(uint8_t& value) override {
    value = 0xFF;
    return true;
  }
  void jvs_control(uint8_t value) override;

  // Polls the cabinet and builds the input ports and analog values; moves the
  // coin pulses on.
  void load_inputs();
  // Counter 0 in mode 2 and counter 2 in mode 3, both loaded: the period in
  // chip cycles; 0 otherwise.
  uint64_t timer_period() const;

  void save_group(std::span<uint8_t, kGroupBytes> group) const;
  bool check_group(std::span<const uint8_t, kGroupBytes> group) const;
  void load_group(std::span<const uint8_t, kGroupBytes> group);

  JvsInputs& inputs;
  std::array<uint8_t, kRomBytes> rom{};
  std::array<uint8_t, Mie::kRamBytes> ram{};
  Mie chip;
  ChipLine chip_line{*this};
  // The uPD71054: only counter 0 in mode 2 (a rate divider) feeding counter
  // 2 in mode 3 (a square wave) runs; its output is the chip's timer input.
  std::array<uint16_t, 3> counts{};
  std::array<uint8_t, 3> modes{};
  std::array<uint8_t, 3> toggles{};  // 0: the next count byte is the low one
  std::array<uint8_t, 3> loaded{};
  uint8_t timer_unsupported = 0;
  uint64_t timer_expiry = kTimerOff;  // chip cycle of the next timer interrupt
  std::array<Entry, kQueueEntries> from_mie_queue{};
  uint32_t from_mie_count = 0;
  std::array<Entry, kQueueEntries> to_mie{};
  uint32_t to_mie_count = 0;
  uint64_t chip_cycles = 0;
  uint64_t chip_base = 0;  // line time at which the chip's present piece began
  uint64_t mie_time = 0;
  uint8_t line_level = 0;
  std::array<uint8_t, 8> input_ports{};
  std::array<uint8_t, 8> analog{};
  mutable std::array<uint8_t, 4> output_bytes{};
  std::array<uint16_t, 2> coins_pending{};
  std::array<uint8_t, 2> coin_state{};  // 0 idle, 1 pressed, 2 released
  std::array<uint64_t, 2> coin_deadline{};

 private:
  void queue_to_mie(Entry entry);
  void write_timer(uint8_t port, uint8_t value);
  void unsupported_timer();
};

}  // namespace vesk

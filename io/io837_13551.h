#pragma once

// The JVS I/O board 837-13551 running its own program: a TMP90PH44 (a
// TLCS-90 at 7,372,800 states a second) on its 16 KB mask ROM ("io_rom"),
// with the cabinet's switches, coins and analog controls on its input pins,
// its lamp outputs on ports 6 and 7, and its serial port on the MIE's JVS
// line. The MIE and the board share the line's time base: 1,250 units a
// state of the board, 576 a MIE cycle.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "io/jvs.h"
#include "io/mie.h"
#include "io/mie_board.h"
#include "io/tlcs90.h"

namespace vesk {

// What the TMP90PH44 sees of its board.
class Tmp90ph44Board {
 public:
  virtual ~Tmp90ph44Board();
  // The external bus, 0x4000-0xFDBF.
  virtual uint8_t read_external(uint16_t address) = 0;
  virtual void write_external(uint16_t address, uint8_t value) = 0;
  // The input pins of ports 0-7.
  virtual uint8_t read_port(unsigned port) = 0;
  // A port's data and control (bit set: output) after either was written.
  virtual void write_port(unsigned port, uint8_t data, uint8_t control) = 0;
  // A/D channel 0-3.
  virtual uint8_t read_analog(unsigned channel) = 0;
  // A byte the serial transmitter finished.
  virtual void send_serial(uint8_t byte) = 0;

 protected:
  Tmp90ph44Board() = default;
  Tmp90ph44Board(const Tmp90ph44Board&) = default;
  Tmp90ph44Board& operator=(const Tmp90ph44Board&) = default;
};

// The microcontroller's memory map and peripherals (timers, watchdog, serial
// port, A/D converter, interrupt requests). Its clock is its owner's state
// count, which it reads through `now`.
class Tmp90ph44 final : public Tlcs90Bus {
 public:
  static constexpr uint32_t kRomBytes = 0x4000;
  static constexpr uint16_t kRamStart = 0xFDC0;
  static constexpr uint32_t kRamBytes = 512;
  static constexpr uint16_t kSpecialStart = 0xFFC0;
  static constexpr int32_t kSerialByteStates = 640;
  static constexpr uint64_t kNever = ~uint64_t{0};

  Tmp90ph44(Tmp90ph44Board& board, const uint64_t& now, std::span<const uint8_t> rom);
  Tmp90ph44(const Tmp90ph44&) = delete;
  Tmp90ph44& operator=(const Tmp90ph44&) = delete;

  uint8_t read(uint16_t address) override;
  void write(uint16_t address, uint8_t value) override;
  uint16_t acknowledge(bool iff) override;
  // The vector acknowledge would give, and its request bit; nothing changes.
  uint16_t pending(bool iff, uint16_t& bit) const;

  // Brings timers, watchdog and transmitter up to `now`, then recomputes
  // next_event.
  void step_peripherals();
  // The earliest state at which a peripheral needs attention.
  void compute_next_event();
  // The special registers and peripherals as a reset leaves them.
  void reset();

  uint8_t& special(uint16_t address) { return sfr[address - kSpecialStart]; }

  std::array<uint8_t, kRomBytes> rom{};
  std::array<uint8_t, kRamBytes> ram{};
  std::array<uint8_t, 64> sfr{};
  uint64_t peripheral_time = 0;
  uint64_t prescaler_time = 0;
  std::array<uint8_t, 4> timer{};
  uint32_t watchdog = 0;
  int32_t tx_countdown = -1;
  uint8_t tx_byte = 0;
  uint8_t rx_byte = 0;
  uint8_t rx_pending = 0;
  uint8_t rx_errors = 0;
  uint16_t requests = 0;
  uint64_t next_event = kNever;

  // Wait-loop recording marks: touched 0 none, 1 state changed, 2 the
  // hardware was used; the ports read (bits 0-7 ports, 8-11 A/D channels).
  bool recording = false;
  uint8_t touched = 0;
  uint16_t read_mask = 0;
  std::array<uint8_t, 12> read_values{};

 private:
  uint8_t read_special(uint16_t address);
  void write_special(uint16_t address, uint8_t value);
  void mark(uint8_t level) {
    if (recording && touched < level) touched = level;
  }
  void note_read(unsigned index, uint8_t value) {
    if (!recording) return;
    read_mask = static_cast<uint16_t>(read_mask | 1u << index);
    read_values[index] = value;
  }

  Tmp90ph44Board& board_;
  const uint64_t& now_;
};

class Io837_13551 final : public IoLineBoard, public MieLine, public Tmp90ph44Board {
 public:
  static constexpr uint64_t kUnitsPerState = 1250;
  static constexpr uint64_t kLineDelay = 680'000;  // units from a MIE byte's start to the program
  static constexpr uint32_t kQueueEntries = 16;
  static constexpr uint64_t kCoinStates = 0x5A000;
  static constexpr uint64_t kRefusalStates = 0x8000;
  static constexpr uint32_t kHistory = 64;

  Io837_13551(std::span<const uint8_t> rom, JvsInputs& inputs, bool skip_enabled);
  Io837_13551(const Io837_13551&) = delete;
  Io837_13551& operator=(const Io837_13551&) = delete;

  // ---- IoLineBoard ----
  uint64_t now() const override { return cycles * kUnitsPerState; }
  void run_until(uint64_t line_time) override;
  uint64_t next_due() const override { return to_count ? to_mie[0].due : kNothingDue; }
  void set_mie_time(uint64_t line_time) override { mie_time = line_time; }
  void deliver(Mie& mie, uint64_t line_time) override;
  std::span<const uint8_t> outputs() const override { return output_bytes; }
  void reset() override;
  void add_coin(unsigned slot) override;
  // Its save group: the core, the chip's RAM, registers and peripherals, the
  // board's time, queues, ports, latch and coin pulses. Pins and analog
  // values come back from the cabinet; the decode cache and the skip state
  // start afresh.
  static constexpr uint32_t kStateBytes = 1208;
  uint8_t record_kind() const override { return 1; }
  void save_state(std::span<uint8_t> group) const override;
  bool check_state(std::span<const uint8_t> group) const override;
  void load_state(std::span<const uint8_t> group) override;

  // ---- MieLine ----
  void from_mie(uint8_t byte, uint64_t line_time) override;

  // ---- Tmp90ph44Board ----
  uint8_t read_external(uint16_t) override { return 0xFF; }
  void write_external(uint16_t, uint8_t) override {}
  uint8_t read_port(unsigned port) override { return pins[port & 7]; }
  void write_port(unsigned port, uint8_t data, uint8_t control) override;
  uint8_t read_analog(unsigned channel) override {
    return (port_data[5] & 0x40) ? analog[channel & 3] : analog[(channel & 3) + 4];
  }
  void send_serial(uint8_t byte) override;

  // The pins and analog values from the cabinet (polled first).
  void load_inputs();
  // Passes over whole turns of the recorded loop up to `end` or the next
  // peripheral event.
  void skip_wait(uint64_t end);

  struct FromMie {
    uint64_t due;
    uint8_t byte;
  };
  struct ToMie {
    uint64_t due;
    uint8_t kind;  // 0 byte, 1 level
    uint8_t value;
  };
  struct HistoryEntry {
    uint64_t offset;  // states since the loop's start
    Tlcs90Registers snapshot;
  };

  uint64_t cycles = 0;
  std::vector<Tlcs90Op> cache;
  Tlcs90 cpu;
  Tmp90ph44 chip;
  JvsInputs& inputs;

  std::array<FromMie, kQueueEntries> from_queue{};
  uint32_t from_count = 0;
  uint64_t mie_time = 0;
  std::array<ToMie, kQueueEntries> to_mie{};
  uint32_t to_count = 0;

  std::array<uint8_t, 8> port_data{}, port_control{};
  std::array<uint8_t, 8> pins{};
  std::array<uint8_t, 8> analog{};
  std::array<uint8_t, 4> output_bytes{};
  uint8_t line_level = 0;
  std::array<uint32_t, 2> coins_pending{};
  std::array<uint8_t, 2> coin_state{};
  std::array<uint64_t, 2> coin_deadline{};

  // Wait-loop skipping.
  bool skip_enabled = true;
  bool loop_recorded = false;
  uint32_t loop_position = 0, loop_length = 0;
  uint64_t loop_cycles = 0;
  std::array<HistoryEntry, kHistory> history{};
  uint32_t history_count = 0;
  uint16_t loop_start_pc = 0;
  uint64_t loop_start_time = 0;
  Tlcs90Registers loop_start{};
  std::array<uint16_t, 8> recent_targets{};
  uint32_t recent_count = 0;
  struct Refusal {
    uint16_t target;
    uint64_t until;
  };
  std::array<Refusal, 16> refusals{};
  uint64_t states_skipped = 0;
  uint64_t run_calls = 0;  // of run_until, for the benchmark

 private:
  void queue_to_mie(uint8_t kind, uint8_t value);
  void take_from_mie();
  bool loop_still_holds();
  void after_instruction(uint16_t previous_pc, uint64_t end);
  void finish_recording();
  void drop_loop() { loop_recorded = false; }
  template <class Visit>
  void walk(Visit&& visit);
};

}  // namespace vesk

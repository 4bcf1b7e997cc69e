#pragma once

// The MIE I/O controller (315-6146): a Z80 at 16 MHz with its boot ROM, 2 KB
// of internal RAM, a page of 36 registers, eight parallel ports with a
// direction register, a small interrupt controller, a 16550-style serial port
// that carries the JVS line, and a second, byte-oriented serial port for one
// device (the card reader). It is the Z80Bus of its own Z80; everything
// outside the chip is reached through its MieHost.
//
// Time on the JVS line is counted in line units: 576 a MIE cycle, so that
// 9,216,000,000 units are one second, a common base with the I/O boards'
// processors.

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "io/z80.h"

namespace vesk {

class JvsBus;

// What the MIE reaches outside the chip.
class MieHost {
 public:
  virtual ~MieHost();
  // The Z80 reads port 0-7 whose direction bit is 1 (an input).
  virtual uint8_t read_port(unsigned port) = 0;
  // The Z80 writes port 0-7 whose direction bit is 0 (an output), and once
  // for each port that turns from input to output, with its latch.
  virtual void write_port(unsigned port, uint8_t value) = 0;
  // The Z80 reads port 0x0F: the cycled input 0-7.
  virtual uint8_t read_cycled(unsigned index) = 0;
  // A port the controller does not decode; false lets the controller answer
  // (a read gives 0xFF) and tell it.
  virtual bool read_other(uint8_t port, uint8_t& value) = 0;
  virtual bool write_other(uint8_t port, uint8_t value) = 0;
  // Port 0x91: true gives the host's answer.
  virtual bool read_sense(uint8_t& value) = 0;
  // After every write of port 0x90.
  virtual void jvs_control(uint8_t value) = 0;

 protected:
  MieHost() = default;
  MieHost(const MieHost&) = default;
  MieHost& operator=(const MieHost&) = default;
};

// The far end of the JVS line when it is an I/O board that runs its own
// program: it takes each byte as it starts on the line.
class MieLine {
 public:
  virtual ~MieLine();
  virtual void from_mie(uint8_t byte, uint64_t line_time) = 0;

 protected:
  MieLine() = default;
  MieLine(const MieLine&) = default;
  MieLine& operator=(const MieLine&) = default;
};

// The device on the second serial port (the card reader).
class MieSerialDevice {
 public:
  virtual ~MieSerialDevice();
  virtual void receive(uint8_t byte) = 0;
  virtual bool has_reply() = 0;
  virtual uint8_t next_reply() = 0;

 protected:
  MieSerialDevice() = default;
  MieSerialDevice(const MieSerialDevice&) = default;
  MieSerialDevice& operator=(const MieSerialDevice&) = default;
};

class Mie final : public Z80Bus {
 public:
  static constexpr uint32_t kRomBytes = 2048;
  static constexpr uint32_t kRamBytes = 32 * 1024;
  static constexpr uint64_t kUnitsPerCycle = 576;
  static constexpr uint32_t kQueueBytes = 16;   // the UART's transmit FIFO
  static constexpr uint32_t kRingBytes = 512;   // received bytes the program has not read
  static constexpr uint32_t kReplyBytes = 512;  // a JVS reply on its way in
  // A byte on the line takes divisor x 100,000 units (ten bits at the
  // 16550's clock); divisors above this one would overflow 32 bits.
  static constexpr uint32_t kUnitsPerDivisor = 100'000;
  static constexpr uint32_t kMaxDivisor = 21'474;

  // rom: 2 KB (the MIE's own) or a whole board ROM (the 837-13741's, up to
  // 32 KB shown); ram: the 32 KB at 0x8000.
  Mie(MieHost& host, std::span<const uint8_t> rom, std::span<uint8_t> ram);
  Mie(const Mie&) = delete;
  Mie& operator=(const Mie&) = delete;

  // The controller's registers, ports, UART and second serial port as a
  // reset leaves them, and the Z80 reset. The memories, the skip setting, the
  // told-once flags and the trace survive.
  void reset();
  // Runs at least `cycles` MIE cycles; gives the cycles run (the last
  // instruction may overrun).
  uint32_t run(uint32_t cycles);
  // Advances both serial ports by `cycles`.
  void step_serial(uint32_t cycles);
  // A byte from an I/O board's line; lost when the ring is full.
  void push_received(uint8_t byte);
  // The line status register as the program reads it.
  uint8_t line_status() const;
  // The UART's interrupt request (bit 3 of the request register).
  bool uart_request() const;
  // The level the Z80's /INT gets before each instruction.
  bool interrupt_level() const;
  // Units a byte takes on the line at the current divisor.
  uint64_t byte_time() const;

  // Tells an undecoded access once: "mie: unknown <kind> <dir> ...".
  void trace_unknown(char direction, const char* kind, uint32_t address, uint8_t value);

  // ---- Z80Bus ----
  uint8_t read(uint16_t address) override;
  void write(uint16_t address, uint8_t value) override;
  uint8_t in(uint16_t port) override;
  void out(uint16_t port, uint8_t value) override;
  uint8_t acknowledge() override;

  Z80 z80;
  MieHost& host;
  std::span<const uint8_t> rom;
  bool full_rom = false;
  std::span<uint8_t> ram;

  std::array<uint8_t, 2048> internal_ram{};
  std::array<uint8_t, 64> registers{};  // the first 36 exist
  std::array<uint8_t, 8> latch{};
  uint8_t direction = 0xFF;
  uint8_t int_enable = 0;
  uint8_t int_request = 0;
  uint8_t port_0b = 0xFF;
  uint8_t jvs_control = 0;
  bool host_hold = false;
  uint8_t cycled_index = 0;
  bool timer_request = false;

  // The UART.
  uint16_t divisor = 0;
  uint8_t ier = 0, fcr = 0, lcr = 0, mcr = 0, scr = 0;
  std::array<uint8_t, kQueueBytes> tx_queue{};
  uint32_t tx_count = 0;
  uint64_t tx_busy = 0;  // units left of the byte being sent; 0 idle
  uint8_t tx_byte = 0;
  bool thre_pending = false;
  std::array<uint8_t, kRingBytes> rx_ring{};
  uint32_t rx_start = 0;
  uint32_t rx_count = 0;
  std::array<uint8_t, kReplyBytes> reply{};
  uint32_t reply_index = 0;
  uint32_t reply_length = 0;
  uint64_t reply_due = 0;  // units until the next reply byte reaches the ring

  // The far end of the JVS line: a bus of imitated devices or a line board.
  JvsBus* jvs_bus = nullptr;
  MieLine* line = nullptr;
  uint8_t line_level = 0;

  // The second serial port.
  MieSerialDevice* serial_device = nullptr;
  uint8_t serial_data = 0, serial_control = 0;
  uint8_t serial_echo_control = 0, serial_echo_data = 0;
  uint8_t serial_status = 0;
  uint8_t serial_operation = 0;  // 0 none, 1 send, 2 receive, 3 echo
  uint32_t serial_countdown = 0;

  uint64_t units_run = 0;  // of the current run call

  // Wait-loop skipping: a loop turn that leaves the Z80 as it found it
  // (R aside), touches nothing and reads no more than an unchanged line
  // status is passed over in whole turns up to the next serial event it could
  // see, or the end of the run call; a turn of up to 64 instructions is
  // recorded, so skipping stops at the very instruction running would have
  // reached and goes on in the next call. A turn that only counts one of B-L down
  // (DEC r with a JR/JP on zero after it, or DJNZ) is passed over while the
  // counter stays above 1, leaving the last turn to run. Interrupts must be
  // off in the controller, so nothing else can reach the Z80 meanwhile.
  bool skip_enabled = true;
  bool loop_touched = false;  // a write or a port access other than the line status
  bool lsr_polled = false;
  Z80Registers candidate{};
  uint32_t candidate_cycle = 0;  // cycles of the run call when the candidate began
  uint32_t candidate_count = 0;  // instructions since
  uint8_t candidate_lsr = 0;
  uint32_t countdown = 4, interval = 4, backoff = 0, failures = 0;
  uint64_t cycles_skipped = 0;
  // The Z80 and the cycles since the candidate began before each of the
  // first 64 instructions since ([0] is the candidate): a short pure loop is
  // kept as its recorded turn, so that skipping can stop at any instruction
  // of it and go on in the next run call.
  std::array<Z80Registers, 64> history{};
  std::array<uint32_t, 64> history_cycles{};
  bool loop_recorded = false;
  uint32_t loop_length = 0, loop_position = 0, loop_cycles = 0;
  uint8_t loop_r_delta = 0;
  bool loop_polls = false;
  uint8_t loop_lsr = 0;
  // The cycle of the next serial event the Z80 could see on the line status,
  // at most `end` (cycles counted from the start of the run call).
  uint64_t next_serial_event(uint64_t now, uint64_t end) const;

  // Telling and tracing.
  std::FILE* tell_stream = nullptr;
  std::FILE* trace_file_pending = nullptr;
  uint32_t trace_lines = 0;
  uint16_t trace_start = 0;
  bool trace_armed = false;
  std::array<bool, 256> read_told{};
  std::array<bool, 256> write_told{};
  bool mem_told = false;
  bool rom_told = false;

 private:
  void undecoded_read(uint8_t port);
  void undecoded_write(uint8_t port, uint8_t value);
  void write_direction(uint8_t value);
  void write_serial_control(uint8_t value);
  void undecoded_serial_control(const char* kind, uint8_t value);
  void reset_serial_port();
  void end_transmission();
  void step_second_serial(uint32_t cycles);
  void start_candidate(uint32_t now);
  void save_history(uint32_t now);
  // Before each instruction: judges a turn back at the candidate's start and
  // gives the cycles skipped.
  uint32_t detect_wait_loop(uint32_t now, uint32_t end);
  // A turn that came back with only one of B-L lower by one (and the flags
  // that lower set): whole turns are passed over while the counter stays
  // above zero. Gives the cycles skipped, 0 when the turn does not qualify.
  uint32_t skip_counted_loop(const Z80Registers& state, uint32_t now, uint32_t end);
  // Passes over the recorded loop up to the next serial event it could see or
  // the end of the call, stopping at the recorded instruction that running
  // would have reached. Gives the cycles skipped.
  uint32_t skip_wait(uint32_t now, uint32_t end);
};

}  // namespace vesk

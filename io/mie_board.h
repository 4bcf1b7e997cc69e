#pragma once

// What a board calls on its MIE board (the MIE with its Z80, its
// serial EEPROM, the I/O board of the game and the card reader) and on the
// optional drive board. Each implements its interface; the board calls them
// only through it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "board/cabinet_inputs.h"
#include "board/eeprom_93c46.h"

namespace vesk {

class Mie;         // the MIE's processor, owned by the MIE board
class CardReader;  // on the MIE's second serial port, when the cabinet has one

// The MIE's clock as the frame loop drives it: 16 MHz MIE cycles derived
// from SH-4 cycles with the remainder kept.
struct MieClock {
  uint32_t sh4_clock = 0;  // the SH-4 clock in Hz, copied from the board
  uint64_t remainder = 0;  // of the SH-4 to MIE cycle conversion
  uint32_t carry = 0;      // MIE cycles run beyond its time
  uint64_t time = 0;       // MIE cycles
  uint32_t lead = 1024;    // how far an I/O board that runs its own program runs ahead, in MIE cycles
};

// An I/O board that runs its own program, on a line clock of 576 a MIE cycle.
class IoLineBoard {
 public:
  static constexpr uint64_t kLineTimePerMieCycle = 576;
  static constexpr uint64_t kNothingDue = ~uint64_t{0};

  virtual ~IoLineBoard();
  virtual uint64_t now() const = 0;
  virtual void run_until(uint64_t line_time) = 0;
  // When the next byte for the MIE is due; kNothingDue when none.
  virtual uint64_t next_due() const = 0;
  virtual void set_mie_time(uint64_t line_time) = 0;
  // Hands the MIE what is due by that time.
  virtual void deliver(Mie& mie, uint64_t line_time) = 0;
  // The four output-latch bytes.
  virtual std::span<const uint8_t> outputs() const = 0;
  virtual void reset() = 0;
  // A coin of the cabinet in slot 0 or 1, for a board that sees coins on its pins.
  virtual void add_coin(unsigned) {}
  // Its group of the MIE board's save record: the kind (1 the 837-13551,
  // 2 the 837-13741; 0 saves nothing), the group's bytes, a check that
  // refuses a group that cannot be loaded (telling why), and the load of a
  // checked group.
  virtual uint8_t record_kind() const { return 0; }
  virtual void save_state(std::span<uint8_t>) const {}
  virtual bool check_state(std::span<const uint8_t>) const { return false; }
  virtual void load_state(std::span<const uint8_t>) {}

 protected:
  IoLineBoard() = default;
  IoLineBoard(const IoLineBoard&) = default;
  IoLineBoard& operator=(const IoLineBoard&) = default;
};

// The board's reactions to the MIE board, given when the board builds it.
struct MieCallbacks {
  // The MIE wrote its port D (port 3): the video clock check, the GPU's
  // held-in-reset flags (bits 1 and 4), the slave SH-4's reset line (bit 2)
  // and the sound boards' reset (bit 5).
  std::function<void(uint8_t value)> port_d_written;
  // The MIE reads its inputs: the board fills the block from its panel and
  // keeps the steering control's value.
  std::function<void(CabinetInputs& inputs)> poll_inputs;
};

class MieBoard {
 public:
  // The MIE board's part of a save state (its serial EEPROM at 37856, every
  // field of Eeprom93c46's record but the last three bytes).
  static constexpr uint32_t kRecordBytes = 43'616;
  static constexpr uint32_t kRecordEeprom = 37'856;
  // The MIE's clock.
  static constexpr uint32_t kClockHz = 16'000'000;
  // The MIE's EEPROM programs for 4 ms of its 16 MHz clock.
  static constexpr uint32_t kEepromBusyTime = 64'000;

  virtual ~MieBoard();

  virtual MieClock& clock() = 0;
  // The I/O board when it runs its own program, else null.
  virtual IoLineBoard* io_line_board() = 0;
  virtual Mie& mie() = 0;
  // The card reader, or null: the player's hand at its slot and the card
  // file reach it between frames, while the board does not run.
  virtual CardReader* card_reader() { return nullptr; }
  // Runs the MIE (the Z80 and the serial lines) for at least `cycles`; gives
  // the cycles run, which may be more: it finishes what it started.
  virtual uint32_t run_mie(uint32_t cycles) = 0;
  // The I/O board's four output bytes: the line board's when there is one,
  // else those of the imitation I/O board.
  virtual std::span<const uint8_t> outputs() const = 0;

  // The MIE's serial EEPROM (lines on its port 5: select bit 3, clock bit 0,
  // data in bit 1, organisation bit 2); the frame loop counts its
  // programming cycle down by the MIE cycles of each slice.
  virtual Eeprom93c46& eeprom() = 0;

  // The board's interrupt byte, which the MIE's program reads on its port 1.
  virtual void set_interrupt_byte(uint8_t byte) = 0;
  // The MIE's output port values (2: the master's interrupt mask; 5: bits
  // 4-6 three requests of its own) and its direction register (bit n set:
  // port n is an input).
  virtual uint8_t port(unsigned n) const = 0;
  virtual uint8_t port_direction() const = 0;
  // The MIE's port D output latch.
  virtual uint8_t port_d_latch() const = 0;

  // The SH-4 windows onto the MIE: window 0 the master's, 1 the slave's.
  virtual bool read(unsigned window, uint32_t address, unsigned size, uint64_t& value) = 0;
  virtual bool write(unsigned window, uint32_t address, unsigned size, uint64_t value) = 0;

  // Clears the remainder, carry, MIE time and the EEPROM's busy count, the
  // serial and JVS state (no JVS addresses, coin counters cleared), resets
  // the MIE, the line board and the card reader.
  virtual void reset() = 0;

  virtual void save_record(std::span<uint8_t, kRecordBytes> record) const = 0;
  virtual bool check_record(std::span<const uint8_t, kRecordBytes> record) const = 0;
  virtual void load_record(std::span<const uint8_t, kRecordBytes> record) = 0;

 protected:
  MieBoard() = default;
  MieBoard(const MieBoard&) = default;
  MieBoard& operator=(const MieBoard&) = default;
};

// The drive board (force feedback of a steering wheel), a Z80 at 8 MHz.
class Drive838_13366 {
 public:
  static constexpr uint32_t kRecordBytes = 8'264;
  // The drive board's Z80 clock.
  static constexpr uint32_t kClockHz = 8'000'000;

  virtual ~Drive838_13366();
  // Runs the Z80 until its cycle count reaches the target.
  virtual void run_until(uint64_t target) = 0;
  // Clears its RAM, ports and timers (cycle count 0), input port 0xFF, torque 0x80.
  virtual void reset() = 0;
  virtual uint64_t cycles() const = 0;
  // The command byte from the I/O board's outputs (inverted by the board).
  virtual void set_input_port(uint8_t value) = 0;
  // The high byte of the board's steering value.
  virtual void set_steering(uint8_t value) = 0;
  virtual uint8_t torque() const = 0;
  // What its program last wrote to its port 0x29, whose nibbles the MIE
  // board shows, inverted, in bits 7-4 of the two player words; nothing
  // when no program runs.
  virtual std::optional<uint8_t> player_nibbles() const { return std::nullopt; }
  // True when the board runs its program, whose torque then drives the wheel.
  virtual bool runs_program() const { return false; }

  virtual void save_record(std::span<uint8_t, kRecordBytes> record) const = 0;
  virtual bool check_record(std::span<const uint8_t, kRecordBytes> record) const = 0;
  virtual void load_record(std::span<const uint8_t, kRecordBytes> record) = 0;

 protected:
  Drive838_13366() = default;
  Drive838_13366(const Drive838_13366&) = default;
  Drive838_13366& operator=(const Drive838_13366&) = default;
};

}  // namespace vesk

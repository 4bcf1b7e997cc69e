#pragma once

// The 93C46 serial EEPROM: 1024 bits reached bit by bit through chip select,
// clock and data-in lines, answered on one data-out line. The Hikaru main board
// wires one to the master SH-4's port A, the MIE board one to the MIE's port 5.

#include <array>
#include <cstdint>
#include <span>

namespace vesk {

class Eeprom93c46 {
 public:
  static constexpr uint32_t kImageBytes = 128;

  // The chip's part of a save state: the image, then busy, shift_out, shift_in
  // and address, then one byte each for state, select, clock, data_in,
  // organisation, write_enabled, bit_count, opcode and data_out, then 3 zero
  // bytes. busy_time is the owner's and is not kept.
  static constexpr uint32_t kRecordBytes = 152;
  using Record = std::array<uint8_t, kRecordBytes>;
  static constexpr uint32_t kRecordBusy = 128;
  static constexpr uint32_t kRecordShiftOut = 132;
  static constexpr uint32_t kRecordShiftIn = 136;
  static constexpr uint32_t kRecordAddress = 138;
  static constexpr uint32_t kRecordState = 140;
  static constexpr uint32_t kRecordSelect = 141;
  static constexpr uint32_t kRecordClock = 142;
  static constexpr uint32_t kRecordDataIn = 143;
  static constexpr uint32_t kRecordOrganisation = 144;
  static constexpr uint32_t kRecordWriteEnabled = 145;
  static constexpr uint32_t kRecordBitCount = 146;
  static constexpr uint32_t kRecordOpcode = 147;
  static constexpr uint32_t kRecordDataOut = 148;
  // The fields that a save state keeps: everything up to data_out. The MIE
  // board's record holds exactly these bytes.
  static constexpr uint32_t kRecordUsedBytes = 149;

  enum State : uint8_t {
    kIdle = 0,
    kSelected = 1,  // waiting for a start bit
    kCommand = 2,   // taking the opcode and the address
    kReading = 3,
    kData = 4,         // taking the data of a WRITE or WRAL
    kProgramming = 5,  // a write, erase or write-all waits for select to fall
  };

  // A programming cycle, 4 ms, in cycles of a clock of that many Hz: 800,000
  // SH-4 cycles at 200 MHz for the main board's chip, 64,000 MIE cycles at
  // 16 MHz for the MIE's.
  static constexpr uint32_t busy_time_at(uint32_t clock_hz) {
    return static_cast<uint32_t>(uint64_t{clock_hz} * 4000 / 1000000);
  }

  // busy_time: a programming cycle (4 ms) in the owner's clock. The image
  // starts all 0xFF (erased); the lines idle, data out high.
  explicit Eeprom93c46(uint32_t busy_time);

  // One change of the input lines; the owner calls it on every write of its
  // port with all four values, changed or not. organisation: 0 for 128 words
  // of 8 bits, 1 for 64 words of 16 bits.
  void set_lines(bool select, bool clock, bool data_in, bool organisation);

  // What the owner's port reads as the data-out line: the data bit while
  // reading; while selected and waiting for a start bit, 0 during a
  // programming cycle and 1 once it is over (the ready/busy signal); 1 in
  // every other state.
  bool output() const;

  // The owner's clock ran `cycles`: the programming cycle left shrinks,
  // stopping at 0.
  void count_down(uint32_t cycles) { busy_ = cycles >= busy_ ? 0 : busy_ - cycles; }

  // Back to the state after construction, keeping the image and busy_time.
  void reset();

  std::span<uint8_t, kImageBytes> image() { return image_; }
  std::span<const uint8_t, kImageBytes> image() const { return image_; }
  uint32_t busy_time() const { return busy_time_; }
  uint32_t busy() const { return busy_; }
  State state() const { return static_cast<State>(state_); }
  bool write_enabled() const { return write_enabled_ != 0; }

  void save_record(Record& record) const;
  // Whether a record could come from a chip: state, opcode and address in
  // their ranges (flag bytes count as set when not zero).
  static bool check_record(const Record& record);
  // Puts a checked record back; a record that fails check_record is refused
  // and the chip keeps its state.
  bool load_record(const Record& record);

 private:
  void take_command(bool data_in);
  void take_data(bool data_in);
  void clock_read();

  std::array<uint8_t, kImageBytes> image_;
  uint32_t busy_time_;
  uint32_t busy_ = 0;
  uint8_t state_ = kIdle;
  uint8_t select_ = 0;
  uint8_t clock_ = 0;
  uint8_t data_in_ = 0;
  uint8_t organisation_ = 0;
  uint8_t write_enabled_ = 0;
  uint8_t bit_count_ = 0;  // wraps at 256, which makes a long read come back round
  uint16_t shift_in_ = 0;
  uint8_t opcode_ = 0;
  uint16_t address_ = 0;
  uint32_t shift_out_ = 0;  // bit 31 is the next data-out bit
  uint8_t data_out_ = 1;
};

}  // namespace vesk

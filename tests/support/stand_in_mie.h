#pragma once

// A stand-in MIE board for the board tests that want the SH-4's side of the
// MIE without its processor: it sits behind the MIE board's interface, does
// what the board does right after a reset and then nothing more, and keeps a
// save record of the board's exact size, so that a test board runs, boots its
// program and saves its state.

#include <array>
#include <cstdint>
#include <span>

#include "io/mie_board.h"

namespace vesk {

// A MIE board whose MIE does nothing: its clock counts, its ports read as a
// reset leaves them (every port an input, so no interrupt reaches the
// master), its EEPROM holds the game's image, and its windows answer as the
// MIE's bus does: ports read 0xFF, its RAM (the board's 32 KB) reads and
// takes bytes.
class StandInMie : public MieBoard {
 public:
  StandInMie(std::span<uint8_t> ram, std::span<const uint8_t> rom, uint32_t sh4_clock);
  MieClock& clock() override { return clock_; }
  IoLineBoard* io_line_board() override { return nullptr; }
  Mie& mie() override;
  uint32_t run_mie(uint32_t cycles) override { return cycles; }
  std::span<const uint8_t> outputs() const override { return outputs_; }
  Eeprom93c46& eeprom() override { return eeprom_; }
  void set_interrupt_byte(uint8_t byte) override { interrupt_byte_ = byte; }
  uint8_t port(unsigned) const override { return 0xFF; }
  uint8_t port_direction() const override { return 0xFF; }
  uint8_t port_d_latch() const override { return 0xFF; }
  bool read(unsigned window, uint32_t address, unsigned size, uint64_t& value) override;
  bool write(unsigned window, uint32_t address, unsigned size, uint64_t value) override;
  void reset() override;
  void save_record(std::span<uint8_t, kRecordBytes> record) const override;
  bool check_record(std::span<const uint8_t, kRecordBytes> record) const override;
  void load_record(std::span<const uint8_t, kRecordBytes> record) override;

  uint8_t interrupt_byte() const { return interrupt_byte_; }

 private:
  uint8_t* memory_byte(uint32_t z80_address);

  std::span<uint8_t> ram_;
  std::span<const uint8_t> rom_;
  MieClock clock_;
  Eeprom93c46 eeprom_{kEepromBusyTime};
  std::array<uint8_t, 4> outputs_{};
  uint8_t interrupt_byte_ = 0;
};

}  // namespace vesk

#pragma once

// Scaffolding, not emulation: the stand-ins of the MIE board and the drive board until the
// MIE, its Z80 and the drive board are built.
// It sits behind the device's own interface, does what the device does right
// after a reset and then nothing more, and keeps a save record of the
// device's exact size, so that a board runs, boots its program and saves its
// state. The device's own implementation replaces it where the board builds
// its devices.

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
class PlaceholderMie : public MieBoard {
 public:
  PlaceholderMie(std::span<uint8_t> ram, std::span<const uint8_t> rom, uint32_t sh4_clock);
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

// A drive board that keeps time and holds the wheel without force.
class PlaceholderDrive final : public Drive838_13366 {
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

}  // namespace vesk

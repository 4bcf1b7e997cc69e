#pragma once

// A small sound-board-like bus for the translator's tests: 8 MB of wave RAM,
// a register area at 0x800000-0x807FFF that keeps what is written and logs
// every access, and two registers with effects on the processor, as the
// AICA's have: a write to 0x800100 sets the FIQ line to bit 0 of the value,
// a write to 0x800104 switches the window to 8 MB (bit 0 set) or 2 MB.

#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/arm7.h"
#include "support/arm7_test_bus.h"

namespace vesk::test {

class SwitchingBus final : public Arm7Bus {
 public:
  static constexpr uint32_t kFiqRegister = 0x800100;
  static constexpr uint32_t kWindowRegister = 0x800104;

  SwitchingBus() : ram(0x800000, 0), registers(0x8000, 0) {}

  void attach(Arm7& processor) {
    cpu = &processor;
    cpu->bus = this;
    cpu->set_window(ram.data(), 0x800000, 0x7FFFFF);
    cpu->reset();
  }
  void put32(uint32_t address, uint32_t value) { std::memcpy(&ram[address & 0x7FFFFF], &value, 4); }
  uint32_t get32(uint32_t address) const {
    uint32_t value;
    std::memcpy(&value, &ram[address & 0x7FFFFF], 4);
    return value;
  }
  void load(uint32_t address, const std::vector<uint32_t>& words) {
    for (uint32_t word : words) {
      put32(address, word);
      address += 4;
    }
  }

  uint32_t read8(uint32_t address) override { return read(address, 1); }
  uint32_t read16(uint32_t address) override { return read(address, 2); }
  uint32_t read32(uint32_t address) override { return read(address, 4); }
  void write8(uint32_t address, uint32_t value) override { write(address, 1, value); }
  void write16(uint32_t address, uint32_t value) override { write(address, 2, value); }
  void write32(uint32_t address, uint32_t value) override { write(address, 4, value); }
  uint64_t peek(uint32_t, uint32_t) override { return 0; }

  Arm7* cpu = nullptr;
  std::vector<uint8_t> ram;
  std::vector<uint8_t> registers;
  std::vector<Arm7Access> log;
  uint32_t window_switches = 0;
  uint32_t fiq_raises = 0;

 private:
  uint32_t read(uint32_t address, unsigned size) {
    uint32_t value = 0xFFFFFFFF >> (32 - 8 * size);
    if (address >= 0x800000 && address < 0x808000) {
      value = 0;
      for (unsigned i = 0; i < size; ++i)
        value |= uint32_t{registers[(address - 0x800000 + i) & 0x7FFF]} << (8 * i);
    }
    log.push_back({false, address, size, value});
    return value;
  }
  void write(uint32_t address, unsigned size, uint32_t value) {
    log.push_back({true, address, size, value});
    if (address >= 0x800000 && address < 0x808000) {
      for (unsigned i = 0; i < size; ++i)
        registers[(address - 0x800000 + i) & 0x7FFF] = uint8_t(value >> (8 * i));
    }
    if (address == kFiqRegister) {
      cpu->fiq_line = value & 1;
      fiq_raises += value & 1;
    }
    if (address == kWindowRegister) {
      ++window_switches;
      cpu->set_window(ram.data(), 0x800000, (value & 1) ? 0x7FFFFF : 0x1FFFFF);
    }
  }
};

}  // namespace vesk::test

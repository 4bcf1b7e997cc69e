#pragma once

// A board for ARM7 tests: 8 MB of wave RAM, a register area at
// 0x800000-0x807FFF that keeps what is written and logs every access, and
// unmapped space above it (reads all ones, writes ignored, both logged).
//
//   test::Arm7TestBus bus;
//   Arm7 cpu;
//   bus.attach(cpu);                      // window set, reset: pc 0, supervisor
//   bus.load(0x100, {0xE3A00001});        // mov r0, #1
//   cpu.pc = 0x100;
//   cpu.step();

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sound/arm7.h"

namespace vesk::test {

struct Arm7Access {
  bool write;
  uint32_t address;
  unsigned size;
  uint32_t value;
  bool operator==(const Arm7Access&) const = default;
};

class Arm7TestBus final : public Arm7Bus {
 public:
  static constexpr uint32_t kRamSize = 0x800000;
  static constexpr uint32_t kRegisters = 0x800000;
  static constexpr uint32_t kRegistersEnd = 0x808000;

  Arm7TestBus();

  // Makes this bus the processor's, gives it the whole 8 MB as its window and
  // resets it.
  void attach(Arm7& cpu);
  void load(uint32_t address, std::initializer_list<uint32_t> words);
  void load(uint32_t address, const std::vector<uint32_t>& words);
  void put32(uint32_t address, uint32_t value);
  uint32_t get32(uint32_t address) const;

  uint32_t read8(uint32_t address) override { return read(address, 1); }
  uint32_t read16(uint32_t address) override { return read(address, 2); }
  uint32_t read32(uint32_t address) override { return read(address, 4); }
  void write8(uint32_t address, uint32_t value) override { write(address, 1, value); }
  void write16(uint32_t address, uint32_t value) override { write(address, 2, value); }
  void write32(uint32_t address, uint32_t value) override { write(address, 4, value); }
  uint64_t peek(uint32_t address, uint32_t count) override;

  std::vector<uint8_t> ram;
  std::vector<uint8_t> registers;  // the register area's bytes
  std::vector<Arm7Access> log;     // accesses that reached the bus

 private:
  uint32_t read(uint32_t address, unsigned size);
  void write(uint32_t address, unsigned size, uint32_t value);
};

}  // namespace vesk::test

#pragma once

// A 68000 in a flat 16 MB memory whose bus records every access, for the
// core's timing, access-order, exception and address-error tests.
//
// Vector n points to kHandlers + 16 n (filled with NOPs), so the vector an
// exception took shows in `insn_address` afterwards.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "net/m68000.h"

namespace vesk::test {

struct M68000Access {
  char kind;          // 'r' word read, 'b' byte read, 'w' word write, 'B' byte write
  uint32_t address;
  uint32_t value;
  uint8_t function_code;
  bool operator==(const M68000Access&) const = default;
};

class M68000TestBus final : public M68000Bus {
 public:
  M68000TestBus() : memory(1u << 24) {}

  uint16_t read16(uint32_t address, uint8_t fc) override {
    const uint16_t v = uint16_t(memory[address] << 8 | memory[address + 1]);
    log.push_back({'r', address, v, fc});
    return v;
  }
  uint8_t read8(uint32_t address, uint8_t fc) override {
    log.push_back({'b', address, memory[address], fc});
    return memory[address];
  }
  void write16(uint32_t address, uint16_t value, uint8_t fc) override {
    log.push_back({'w', address, value, fc});
    memory[address] = uint8_t(value >> 8);
    memory[address + 1] = uint8_t(value);
  }
  void write8(uint32_t address, uint8_t value, uint8_t fc) override {
    log.push_back({'B', address, value, fc});
    memory[address] = value;
  }
  int acknowledge(uint8_t level) override {
    acknowledged.push_back(level);
    return vector_answer;
  }
  void reset_devices() override { ++resets; }

  uint16_t word(uint32_t address) const { return uint16_t(memory[address] << 8 | memory[address + 1]); }
  uint32_t long_at(uint32_t address) const { return uint32_t(word(address)) << 16 | word(address + 2); }
  void put_word(uint32_t address, uint16_t v) {
    memory[address] = uint8_t(v >> 8);
    memory[address + 1] = uint8_t(v);
  }
  void put_long(uint32_t address, uint32_t v) {
    put_word(address, uint16_t(v >> 16));
    put_word(address + 2, uint16_t(v));
  }

  std::vector<uint8_t> memory;
  std::vector<M68000Access> log;
  std::vector<uint8_t> acknowledged;
  int vector_answer = -1;
  int resets = 0;
};

struct M68000Machine {
  static constexpr uint32_t kCode = 0x1000;
  static constexpr uint32_t kHandlers = 0x40000;
  static constexpr uint32_t kSsp = 0x10000;
  static constexpr uint32_t kUsp = 0x9000;

  M68000TestBus bus;
  M68000 cpu{&bus};

  // The code at kCode, supervisor mode with interrupts masked, SSP kSsp, USP kUsp.
  explicit M68000Machine(std::initializer_list<uint16_t> code, uint16_t sr = 0x2700) {
    for (uint32_t n = 0; n < 256; ++n) {
      bus.put_long(4 * n, kHandlers + 16 * n);
      for (uint32_t k = 0; k < 16; k += 2) bus.put_word(kHandlers + 16 * n + k, 0x4E71);
    }
    uint32_t at = kCode;
    for (uint16_t w : code) {
      bus.put_word(at, w);
      at += 2;
    }
    cpu.sr = sr;
    cpu.a[7] = (sr & M68000::kS) ? kSsp : kUsp;
    cpu.other_sp = (sr & M68000::kS) ? kUsp : kSsp;
    cpu.jump(kCode);
    cpu.cycles = 0;
    bus.log.clear();
  }

  // The vector whose handler the processor entered last.
  int vector_taken() const {
    if (cpu.insn_address < kHandlers || cpu.insn_address >= kHandlers + 16 * 256) return -1;
    return int((cpu.insn_address - kHandlers) / 16);
  }
};

}  // namespace vesk::test

/*
 * Backs a test processor with byte vectors: RAM below kRamSize and a register area from kRegisters
 * to kRegistersEnd, both accessed little-endian a byte at a time. The read8 to write32 overrides
 * funnel into read and write, which append each access to log; put32, get32, load and peek reach
 * the bytes without logging, so a test can set up memory and inspect it without disturbing the
 * log. attach has to run before the processor steps, since it installs the bus and window and
 * resets.
 */
#include "support/arm7_test_bus.h"

#include <cstring>

namespace vesk::test {

// Both areas start zeroed; the register area holds 0x8000 bytes.
Arm7TestBus::Arm7TestBus() : ram(kRamSize, 0), registers(kRegistersEnd - kRegisters, 0) {}

void Arm7TestBus::attach(Arm7& cpu) {
  cpu.bus = this;
  // The last argument is kRamSize - 1, the same mask the RAM accessors below apply.
  cpu.set_window(ram.data(), kRamSize, kRamSize - 1);
  cpu.reset();
}

void Arm7TestBus::load(uint32_t address, std::initializer_list<uint32_t> words) {
  for (uint32_t word : words) {
    put32(address, word);
    address += 4;
  }
}

void Arm7TestBus::load(uint32_t address, const std::vector<uint32_t>& words) {
  for (uint32_t word : words) {
    put32(address, word);
    address += 4;
  }
}

void Arm7TestBus::put32(uint32_t address, uint32_t value) {
  // The mask wraps any address into RAM, so put32(0x800004, v) writes RAM bytes 4 to 7, never the
  // register area; the copy is in host byte order.
  std::memcpy(&ram[address & (kRamSize - 1)], &value, 4);
}

uint32_t Arm7TestBus::get32(uint32_t address) const {
  uint32_t value;
  std::memcpy(&value, &ram[address & (kRamSize - 1)], 4);
  return value;
}

uint32_t Arm7TestBus::read(uint32_t address, unsigned size) {
  uint32_t value = 0xFFFFFFFF;
  if (address < kRamSize) {
    value = 0;
    // Each byte index is masked on its own, so a 4-byte read at 0x7FFFFE takes bytes 0x7FFFFE,
    // 0x7FFFFF, 0 and 1.
    for (unsigned i = 0; i < size; ++i) value |= uint32_t{ram[(address + i) & (kRamSize - 1)]} << (8 * i);
  } else if (address < kRegistersEnd) {
    value = 0;
    for (unsigned i = 0; i < size; ++i) {
      // Offsets are masked with 0x7FFF, so a read running past the area's end wraps to its start.
      value |= uint32_t{registers[(address - kRegisters + i) & (kRegistersEnd - kRegisters - 1)]} << (8 * i);
    }
  } else if (size < 4) {
    // The all-ones value is cut to the access size: 0xFF for one byte, 0xFFFF for two; size 4
    // keeps all of it, since 1u << 32 would be undefined.
    value &= (1u << (8 * size)) - 1;
  }
  log.push_back({false, address, size, value});
  return value;
}

void Arm7TestBus::write(uint32_t address, unsigned size, uint32_t value) {
  // The logged value is cut to the access size the same way, and the entry is logged even for
  // unmapped addresses whose bytes are then dropped.
  log.push_back({true, address, size, size == 4 ? value : value & ((1u << (8 * size)) - 1)});
  for (unsigned i = 0; i < size; ++i) {
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    if (address < kRamSize) {
      ram[(address + i) & (kRamSize - 1)] = byte;
    } else if (address < kRegistersEnd) {
      registers[(address - kRegisters + i) & (kRegistersEnd - kRegisters - 1)] = byte;
    }
  }
}

uint64_t Arm7TestBus::peek(uint32_t address, uint32_t count) {
  // Above the register area every byte reads as all ones; at most 8 bytes are gathered so the
  // result fits 64 bits.
  if (address >= kRegistersEnd) return ~uint64_t{0};
  uint64_t value = 0;
  for (uint32_t i = 0; i < count && i < 8; ++i) {
    const uint32_t a = address + i;
    const uint8_t byte =
        a < kRamSize ? ram[a] : registers[(a - kRegisters) & (kRegistersEnd - kRegisters - 1)];
    value |= uint64_t{byte} << (8 * i);
  }
  return value;
}

}  // namespace vesk::test

#pragma once

// A Z80's whole world for tests: 64 KB of RAM, a 64 K table of port values
// (indexed by the full 16-bit port), the byte an interrupt acknowledge
// reads, and a log of the memory writes and port accesses.

#include <cstdint>
#include <vector>

#include "io/z80.h"

namespace vesk {

class Z80TestBus final : public Z80Bus {
 public:
  struct Access {
    char kind;  // 'w' memory write, 'i' port read, 'o' port write
    uint16_t address;
    uint8_t value;
    bool operator==(const Access&) const = default;
  };

  uint8_t read(uint16_t address) override { return memory[address]; }
  void write(uint16_t address, uint8_t value) override {
    memory[address] = value;
    accesses.push_back({'w', address, value});
  }
  uint8_t in(uint16_t port) override {
    accesses.push_back({'i', port, ports[port]});
    return ports[port];
  }
  void out(uint16_t port, uint8_t value) override { accesses.push_back({'o', port, value}); }
  uint8_t acknowledge() override {
    ++acknowledges;
    return acknowledge_byte;
  }

  std::vector<uint8_t> memory = std::vector<uint8_t>(65536);
  std::vector<uint8_t> ports = std::vector<uint8_t>(65536, 0xFF);
  std::vector<Access> accesses;
  uint8_t acknowledge_byte = 0xFF;
  unsigned acknowledges = 0;
};

}  // namespace vesk

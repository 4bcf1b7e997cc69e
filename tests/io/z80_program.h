#pragma once

// Z80 test programs assembled at build time (org 0, each case from its label
// to its HALT), with their label files, and a machine that runs one case.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/z80.h"
#include "support/z80_test_bus.h"

namespace vesk {

struct Z80Program {
  std::vector<uint8_t> bytes;
  std::map<std::string, uint16_t> labels;

  // The program NAME.bin and its label file NAME.lab ("name:\tequ $0123").
  static Z80Program load(const std::string& name) {
    Z80Program program;
    std::string base = std::string(VESK_Z80_PROGRAMS) + "/" + name;
    std::ifstream binary(base + ".bin", std::ios::binary);
    program.bytes.assign(std::istreambuf_iterator<char>(binary), {});
    std::ifstream label_file(base + ".lab");
    std::string line;
    while (std::getline(label_file, line)) {
      size_t colon = line.find(':');
      size_t dollar = line.find('$');
      if (colon != std::string::npos && dollar != std::string::npos)
        program.labels[line.substr(0, colon)] = uint16_t(std::stoul(line.substr(dollar + 1), nullptr, 16));
    }
    EXPECT_FALSE(program.bytes.empty()) << base << ".bin";
    EXPECT_FALSE(program.labels.empty()) << base << ".lab";
    return program;
  }

  uint16_t at(const std::string& label) const {
    auto found = labels.find(label);
    EXPECT_NE(found, labels.end()) << "no label " << label;
    return found == labels.end() ? 0 : found->second;
  }
};

// A reset Z80 on a test bus holding the program at 0.
struct Z80Machine {
  explicit Z80Machine(const Z80Program& program) {
    std::copy(program.bytes.begin(), program.bytes.end(), bus.memory.begin());
    cpu.bus = &bus;
    cpu.reset();
  }

  // Steps until a HALT has run; the T-states without the HALT's 4.
  uint32_t run_to_halt(unsigned limit = 100000) {
    uint32_t cycles = 0;
    for (unsigned n = 0; n < limit && !cpu.halted; ++n) cycles += cpu.step();
    EXPECT_TRUE(cpu.halted) << "no HALT reached";
    return cycles - 4;
  }

  Z80TestBus bus;
  Z80 cpu;
};

}  // namespace vesk

#pragma once

// An ARM7 on the test bus, with helpers to run a few words placed at an
// address and to read the trace file back.

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "support/arm7_test_bus.h"

namespace vesk::test {

class Arm7Fixture : public ::testing::Test {
 protected:
  Arm7Fixture() { bus.attach(cpu); }
  ~Arm7Fixture() override {
    if (cpu.trace) std::fclose(cpu.trace);
  }

  // Places `words` at `at`, points pc there and runs one plain step; the
  // step's cycles.
  uint32_t step_at(uint32_t at, std::initializer_list<uint32_t> words) {
    bus.load(at, words);
    cpu.pc = at;
    return cpu.step();
  }
  // Enters `mode` with the flags cleared and both interrupts masked.
  void enter(uint32_t mode) {
    cpu.switch_mode(mode);
    cpu.cpsr = 0xC0 | mode;
  }
  void open_trace() { cpu.trace = std::tmpfile(); }
  std::string trace_text() {
    std::string text;
    std::fflush(cpu.trace);
    std::rewind(cpu.trace);
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, cpu.trace)) text += buffer;
    return text;
  }

  Arm7TestBus bus;
  Arm7 cpu;
};

}  // namespace vesk::test

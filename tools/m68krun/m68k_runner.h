#pragma once

// A board for one 68000 that runs a freestanding static m68k Linux program
// of 68000 code the way "qemu-m68k -cpu m68000" runs it: segments at their
// addresses (cut to the 68000's 24 bits on the bus, while the program starts
// at its whole 32-bit entry address), a user-mode stack as Linux builds
// it, and the "trap #0" system calls such programs make answered: write (4)
// to standard output and error, exit (1) and exit_group (247). Any other
// call, and any other exception, ends the run with an "ERROR: " line.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/m68000.h"

namespace vesk {

class M68kRunner final : public M68000Bus {
 public:
  static constexpr uint32_t kMemoryBytes = 1u << 24;

  M68kRunner();

  // Loads a static big-endian m68k ELF executable; false with an "ERROR: "
  // line when the bytes are no such program or do not fit.
  bool load(std::span<const uint8_t> file, const std::string& name);
  // Runs to the program's exit; its exit status, or nothing after an "ERROR: " line.
  std::optional<int> run();

  M68000& cpu() { return cpu_; }
  uint64_t instructions() const { return instructions_; }

  std::FILE* out = stdout;
  std::FILE* err = stderr;

  // M68000Bus
  uint16_t read16(uint32_t address, uint8_t function_code) override;
  uint8_t read8(uint32_t address, uint8_t function_code) override;
  void write16(uint32_t address, uint16_t value, uint8_t function_code) override;
  void write8(uint32_t address, uint8_t value, uint8_t function_code) override;
  int acknowledge(uint8_t) override { return -1; }
  void reset_devices() override {}

 private:
  bool answer_call();

  std::vector<uint8_t> memory_;
  M68000 cpu_;
  int vector_ = -1;  // the exception vector read last, -1 before any
  uint64_t instructions_ = 0;
  int exit_code_ = 0;
};

}  // namespace vesk

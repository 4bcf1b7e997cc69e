#pragma once

// Runs a freestanding static ARM (EABI, ARMv4T, ARM state) Linux program on
// the ARM7 the way qemu-arm runs it, for what the ARM7 covers: the segments
// at their addresses in an 8 MB memory, user mode, a Linux-like stack, and
// the system calls such programs make through SWI 0 (number in r7) answered:
// write (4) to standard output and error, exit (1) and exit_group (248).
//
// A SWI enters supervisor mode at vector 8 as on the chip; the vector holds a
// jump out of memory to a gate address that the runner watches, answers the
// call there and returns to the caller the way the chip's handler would
// (saved status back, pc = r14). An undefined instruction reaches a second
// gate through vector 4 and ends the run with an error, as does any other
// system call and any access outside the memory.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sound/arm7.h"

namespace vesk {

class Arm7LinuxRunner final : public Arm7Bus {
 public:
  static constexpr uint32_t kMemorySize = 0x800000;
  static constexpr uint32_t kCallGate = 0x00800000;       // where vector 8 jumps
  static constexpr uint32_t kUndefinedGate = 0x01000000;  // where vector 4 jumps
  static constexpr uint32_t kStackTop = 0x7FF000;

  Arm7LinuxRunner();
  ~Arm7LinuxRunner() override = default;

  // Loads a static ARM ELF executable with its arguments (argv[0] = name);
  // false with an "ERROR: " line when the file is not one or does not fit
  // below the stack.
  bool load(std::span<const uint8_t> file, const std::string& name,
            const std::vector<std::string>& arguments = {});
  // Runs to the program's exit: its status, or nothing after an "ERROR: " line.
  std::optional<int> run();

  Arm7& cpu() { return cpu_; }
  uint64_t cycles() const { return cycles_; }
  uint64_t calls() const { return calls_; }

  bool decoded = false;
  bool translated = false;  // translated host code (refused without a buffer)
  std::FILE* out = stdout;
  std::FILE* err = stderr;

  // Arm7Bus: nothing lies outside the memory.
  uint32_t read8(uint32_t address) override { return outside(false, address); }
  uint32_t read16(uint32_t address) override { return outside(false, address); }
  uint32_t read32(uint32_t address) override;
  void write8(uint32_t address, uint32_t) override { outside(true, address); }
  void write16(uint32_t address, uint32_t) override { outside(true, address); }
  void write32(uint32_t address, uint32_t) override { outside(true, address); }
  uint64_t peek(uint32_t, uint32_t) override { return ~uint64_t{0}; }

 private:
  uint32_t outside(bool write, uint32_t address);
  bool answer_call();

  std::vector<uint8_t> memory_;
  Arm7 cpu_;
  uint64_t cycles_ = 0;
  uint64_t calls_ = 0;
  bool exited_ = false;
  bool failed_ = false;
  int status_ = 0;
};

}  // namespace vesk

#pragma once

// A board for one SH-4 that runs a freestanding static Linux program the way
// qemu-sh4 runs it: segments at their addresses, the stack and registers as
// Linux sets them up for a new program, and the system calls such programs
// make with "trapa #0x13" answered: write (4) to standard output and error,
// exit (1) and exit_group (252).
//
// The program's memory is a board's RAM: the aligned power-of-two range that
// holds the most of its loaded segments is one block of zeroed host memory,
// given to the CPU as its RAM window (translated code reaches it with a range
// test, not the page tables); segment pages outside that range and the stack
// are pages of their own. Pages of the range beyond the segments are zeroed
// memory too (under Linux they would fault); every other address is outside
// the program's memory.
//
// The CPU keeps TRAPA as a fault; the board answers the calls through its own
// seam: every call site (one system-call function, or calls written inline
// at several places) gets a run-loop hook, so the block before a site ends
// at it, the board answers the call and moves PC past it, and every
// instruction runs from blocks.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/zero_memory.h"
#include "sh4/sh4.h"
#include "tools/sh4run/elf_image.h"

namespace vesk {

class LinuxRunner final : public Sh4Bus {
 public:
  LinuxRunner();
  ~LinuxRunner() override;

  // Maps the segments and the stack, finds the call sites and sets up the
  // registers; false with an "ERROR: " line when it cannot.
  bool load(const ElfImage& image, const std::string& program_name);
  // Runs to the program's exit; its exit status, or nothing after an
  // "ERROR: " line (an access that nothing answers).
  std::optional<int> run();

  Sh4& cpu() { return *cpu_; }
  uint64_t cycles() const { return cycles_; }
  // Reads through the bus (the program's memory is read through its window
  // and pages: a read here is an access outside it or a fetch outside any
  // block).
  uint64_t bus_reads() const { return bus_reads_; }

  // Where the program's writes go.
  std::FILE* out = stdout;
  std::FILE* err = stderr;

  // Sh4Bus
  bool read(uint32_t address, unsigned size, uint64_t& value) override;
  bool write(uint32_t address, unsigned size, uint64_t value) override;
  std::span<const uint8_t> dma_source(uint32_t) override { return {}; }
  std::span<uint8_t> dma_destination(uint32_t) override { return {}; }
  void dma_wrote(uint32_t, uint64_t) override {}
  uint16_t read_port() override { return 0xFFFF; }
  void write_port(uint16_t) override {}
  void report_unanswered(bool write, uint32_t address, unsigned size, uint64_t value) override;
  void reached_hook() override;

 private:
  uint8_t* host_byte(uint32_t address);
  void map_page(uint32_t address, uint8_t* host);
  void map_range(uint32_t first, uint32_t end);
  void answer_call();
  bool copy_out(uint32_t address, uint32_t length, std::vector<uint8_t>& bytes);
  bool put(uint32_t address, const void* data, uint32_t length);

  std::vector<uint8_t> onchip_;
  std::unique_ptr<Sh4> cpu_;
  std::unique_ptr<ZeroMemory> window_;  // the RAM window's memory
  std::vector<std::unique_ptr<uint8_t[]>> regions_;
  std::unordered_map<uint32_t, uint8_t*> pages_;  // 29-bit page index -> host page
  std::set<uint32_t> sites_;                      // 29-bit addresses of "trapa #0x13"
  uint64_t bus_reads_ = 0;
  bool exited_ = false;
  bool failed_ = false;
  int exit_code_ = 0;
  uint64_t cycles_ = 0;
};

}  // namespace vesk

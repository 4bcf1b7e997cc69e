#pragma once

// A pmx1 on 1 MB of video RAM with its callbacks recorded, and a capture of
// the lines it prints.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "pmx1/pmx1_core.h"
#include "support/log_lines.h"

namespace vesk::test {

struct Pmx1Rig {
  static constexpr uint32_t vram_bytes = 1u << 20;
  std::vector<unsigned char> vram = std::vector<unsigned char>(vram_bytes);
  std::vector<std::pair<uint32_t, uint32_t>> written;
  std::vector<std::pair<uint32_t, uint32_t>> reg3d_writes;
  std::vector<bool> levels;
  Pmx1Core core;

  explicit Pmx1Rig(bool report_unknown = false)
      : core(
            vram, [this](uint32_t a, uint32_t l) { written.emplace_back(a, l); }, report_unknown) {
    core.on_3d_register = [this](uint32_t i, uint32_t v) { reg3d_writes.emplace_back(i, v); };
    core.on_interrupt = [this](bool level) { levels.push_back(level); };
  }

  // Back to the reset state with the first 64 KB of video RAM cleared, for
  // tables that run many cases on one rig.
  void clear() {
    core.reset();
    core.chain_break = false;
    std::memset(vram.data(), 0, 0x10000);
    written.clear();
    reg3d_writes.clear();
    levels.clear();
  }

  void put(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      std::memcpy(vram.data() + (address & 0x3FFFFFF), &w, 4);
      address += 4;
    }
  }
  uint32_t word(uint32_t address) const {
    uint32_t w;
    std::memcpy(&w, vram.data() + (address & 0x3FFFFFF), 4);
    return w;
  }
  uint32_t& r(uint32_t bank, uint32_t index) { return core.regs.bank[bank - 1][index]; }

  // Starts thread t at `address` (not stopped, not waiting, no latch).
  void start(uint32_t thread, uint32_t address) {
    core.regs.pc[thread] = address;
    core.regs.stopped[thread] = 0;
    core.regs.waiting[thread] = 0;
    core.regs.branch_countdown[thread] = 0;
  }
  // Steps thread t until it stops or waits, at most `limit` ops; the number
  // of ops run.
  unsigned run(uint32_t thread, unsigned limit = 10000) {
    unsigned n = 0;
    while (n < limit && !core.regs.stopped[thread] && !core.regs.waiting[thread]) {
      core.step_thread(thread);
      ++n;
    }
    return n;
  }
};

// A 32-bit 3D register written as the host writes it: a pair of implicit
// writes of 16 bits each, from no program (pc 0xFFFFFFFF).
inline constexpr uint32_t kHostPc = 0xFFFFFFFF;
inline void write_3d(Pmx1Core& core, uint32_t index, uint32_t value) {
  core.write_implicit(260, 0x8000 | index, kHostPc);
  core.write_implicit(261, value & 0xFFFF, kHostPc);
  core.write_implicit(261, value >> 16, kHostPc);
}

}  // namespace vesk::test

#pragma once

// A GPU over memories of its own with its callbacks recorded and its
// messages and logs caught in temporary files, and helpers to start and run
// the command processor as the board does.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/zero_memory.h"
#include "cp_assembler.h"
#include "hikaru/gpu/gpu.h"

namespace vesk::test {

// A temporary file whose text a test takes (and empties).
struct TextFile {
  std::FILE* file = std::tmpfile();
  ~TextFile() {
    if (file) std::fclose(file);
  }
  std::string take() {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    file = std::tmpfile();
    return text;
  }
};

struct TexelsWritten {
  uint32_t bank, x, y, width, height;
  bool operator==(const TexelsWritten&) const = default;
};

struct GpuRig {
  // Mapped, not filled: a rig is made for each case and most touch a few pages.
  ZeroMemory command_ram{4 << 20};
  ZeroMemory slave_ram{32 << 20};
  ZeroMemory texture_ram[2] = {ZeroMemory{4 << 20}, ZeroMemory{4 << 20}};
  ZeroMemory framebuffer{8 << 20};
  TextFile messages, cp_log, idma_log, dma_log;
  std::unique_ptr<Gpu> gpu;

  unsigned interrupts = 0;
  unsigned frames_done = 0;
  std::vector<std::pair<uint64_t, uint64_t>> pages;
  std::vector<TexelsWritten> texels;

  explicit GpuRig(bool logs = false) {
    GpuMemories m;
    m.command_ram = command_ram;
    m.slave_ram = slave_ram;
    m.texture_ram[0] = texture_ram[0];
    m.texture_ram[1] = texture_ram[1];
    m.framebuffer = framebuffer;
    GpuLogs l;
    l.messages = messages.file;
    if (logs) {
      l.cp = cp_log.file;
      l.idma = idma_log.file;
      l.dma = dma_log.file;
    }
    gpu = std::make_unique<Gpu>(m, l);
    GpuCallbacks c;
    c.interrupt = [this] { ++interrupts; };
    c.frame_done = [this] { ++frames_done; };
    c.pages_written = [this](uint64_t offset, uint64_t length) { pages.emplace_back(offset, length); };
    c.texture_written = [this](uint32_t bank, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
      texels.push_back({bank, x, y, w, h});
    };
    gpu->install_callbacks(std::move(c));
  }

  Gpu* operator->() { return gpu.get(); }

  uint32_t read32(uint32_t address) {
    uint64_t value = 0;
    gpu->read(address, 4, value);
    return uint32_t(value);
  }
  void write32(uint32_t address, uint32_t value) { gpu->write(address, 4, value); }

  // Stores the program and starts the processor at its base with the call
  // stack at `stack`.
  void start(const CpAssembler& program, uint32_t stack = 0x483FFFFC) {
    if ((program.base() >> 24) == 0x40 || (program.base() >> 24) == 0x41)
      program.store(slave_ram, program.base() & 0xFE000000);
    else
      program.store(command_ram, program.base() & 0xFF000000);
    write32(0x15000070, program.base());
    write32(0x15000074, stack);
    write32(0x15000078, 0);
    write32(0x15000058, 3);
  }

  // Runs the processor as the board's slices do until it stops (at most
  // `slices` slices of `budget`), then its end-of-run step.
  HikaruGpu::CpRun run(uint32_t budget = 1'000'000, unsigned slices = 1) {
    HikaruGpu::CpRun total;
    for (unsigned i = 0; i < slices; ++i) {
      const HikaruGpu::CpRun r = gpu->run_cp(budget);
      total.executed += r.executed;
      if (r.stopped) {
        total.stopped = true;
        gpu->end_cp();
        break;
      }
    }
    return total;
  }

  DisplayList& list() { return gpu->current_list(); }
};

// A program (a kill appended) run to its end on a fresh GPU.
struct Ran {
  GpuRig rig;
  explicit Ran(CpAssembler p) {
    p.kill();
    rig.start(p);
    rig.run();
  }
  const Gpu::CpState& cp() { return rig->cp(); }
  DisplayList& list() { return rig.list(); }
  // Vertex of the list's index i.
  const GpuVertex& at(uint32_t i) { return list().vertices[list().indices[i]]; }
  std::vector<uint32_t> indices() { return {list().indices, list().indices + list().index_count}; }
};

}  // namespace vesk::test

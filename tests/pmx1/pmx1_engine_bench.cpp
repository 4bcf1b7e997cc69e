// Benchmark, run by hand (not a test): host nanoseconds per emulated pmx1
// op with thread 0 in single steps, in chained blocks and in translated
// code, measured in the same run, on three workloads: an ALU-and-store loop,
// a TA walk binning a strip list, and a repeated-store fill.
//
//   pmx1_engine_bench [slices]
//
// Per workload: ns per op for each path, each path's speed as a multiple of
// the single steps', each path's share of the host time that 100 million ops
// a second of real time need, and the host code bytes per translated block.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "pmx1/pmx1_core.h"
#include "pmx1/pmx1_translate.h"
#include "pmx1_encoder.h"

namespace {

using namespace vesk;
using namespace vesk::test::pmx1;

struct Board {
  std::vector<unsigned char> vram = std::vector<unsigned char>(4u << 20);
  Pmx1Core core{vram, [](uint32_t, uint32_t) {}};

  void put(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      std::memcpy(vram.data() + address, &w, 4);
      address += 4;
    }
  }
  uint32_t& r(uint32_t bank, uint32_t index) { return core.regs.bank[bank - 1][index]; }
  void start(uint32_t address) {
    core.regs.pc[0] = address;
    core.regs.stopped[0] = 0;
  }
};

void alu_and_store(Board& b) {
  b.r(3, 0) = 0x100000;
  b.put(0x1000, {
                    load_imm(3, 0, 0x10, false, true),  // 0x100000
                    alu_imm(add, 1, 1, 3),              // loop
                    alu_reg(xor_, 1, 2, 2, 1),
                    shift_imm(shl, 1, 3, 2, 3),
                    alu_reg(add, 2, 4, 4, 3, true),
                    compare_imm(false, 1, 1, 0x400),
                    alu_imm_cond(ne, add, 1, 5, 5, 1),
                    move(always, bank1, 2, vram_store, 0),
                    store_offset(1, 3, 3, 0, 1),
                    store_offset(2, 4, 3, 0, 2),
                    alu_imm(add, 3, 0, 16),
                    alu_imm(and_, 1, 6, 0xFFF),
                    alu_reg(or_, 1, 7, 6, 5),
                    alu_reg(sub, 1, 8, 7, 1, true),
                    alu_imm(add, 1, 9, 7),
                    store_indexed(1, 9, 3, 0, 1),
                    compare_imm(false, 1, 1, 0x4000),
                    alu_imm_cond(hi, and_, 1, 1, 1, 0),
                    load_imm(3, 0, 0x10, false, true),
                    branch(always, -19 - 4),
                    alu_imm(add, 1, 10, 1),
                    alu_imm(add, 1, 11, 1),
                    alu_imm(add, 1, 12, 1),
                    alu_imm(add, 1, 13, 1),
                });
  b.r(3, 1) = 8;
}

uint32_t bits_of(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

void ta_walk(Board& b) {
  Pmx1TaState& ta = b.core.regs.ta_state;
  // 200 strips of six triangles, three header words, vertices of four words.
  std::vector<uint32_t> list;
  uint32_t vertex = 0x20000;
  for (uint32_t s = 0; s < 200; ++s) {
    uint32_t offset = (s % 8) * 40;
    if (offset == 0 && s != 0) vertex += 0x1000;
    list.insert(list.end(),
                {0x80000000u | 0x3Fu << 25 | 1u << 21 | offset, vertex, vertex + 0x1000, 0xA, 0xB, 0xC});
    for (uint32_t v = 0; v < 8; ++v) {
      float x = static_cast<float>((s * 37) % 560) + 12.0f * v,
            y = static_cast<float>((s * 53) % 200) + (v & 1) * 30.0f;
      b.put(vertex + 4 * (offset + 4 * v), {bits_of(x), bits_of(y), 0, 0});
    }
  }
  for (uint32_t i = 0; i < list.size(); ++i) b.put(0x10000 + 4 * i, {list[i]});
  ta.window = 0u << 24 | 19u << 16 | 0u << 8 | 14;
  ta.mode = 0x20 | 63u << 24 | 127u << 16;
  b.r(3, 12) = 0x40000000 | 0xFFFF;  // parameter buffer of 64 K words
  b.r(4, 12) = 0x200000;
  b.r(3, 13) = static_cast<uint32_t>(list.size()) - 1;
  b.r(4, 13) = 0x80000000;
  b.r(3, 14) = 0x10 | 0x20000000;  // pages 2, 3
  b.r(4, 14) = 0x11;
  b.r(3, 15) = 0x10;  // pages 0, 1
  b.r(4, 15) = 0x11;
  b.put(0x1000, {
                    ta_setting(15, 15),  // start: pages, buffer, list
                    ta_setting(14, 14),
                    ta_setting(12, 12),
                    ta_setting(13, 13),
                    ta_list(1, 2),  // loop
                    compare_imm(true, 1, 1, 0x8000, false, true),
                    branch(ne, -6 - 4),  // to start at the marker
                    nop(),
                    nop(),
                    nop(),
                    nop(),
                    shift_imm(shl, 1, 3, 1, 2),
                    alu_imm(add, 1, 3, 0x9000),
                    move(always, bank1, 3, bank3, 2),
                    load_offset(1, 5, 3, 2, 0),
                    shift_imm(shl, 1, 6, 1, 8),
                    alu_imm(add, 1, 6, 6, false, true),
                    shift_imm(shl, 1, 7, 5, 2),
                    alu_reg(add, 1, 6, 6, 7),
                    move(always, bank1, 6, bank3, 3),
                    move(always, bank2, 2, vram_store, 3),
                    alu_imm(add, 1, 5, 1),
                    alu_imm(and_, 1, 5, 63),
                    move(always, bank1, 5, vram_store, 2),
                    branch(always, -20 - 4),  // to the loop
                    nop(),
                    nop(),
                    nop(),
                    nop(),
                });
}

void run_fill(Board& b) {
  b.r(2, 1) = 0x12345678;
  b.r(3, 1) = 4;
  b.put(0x1000, {
                    load_imm(3, 0, 0x10, false, true),  // loop
                    load_imm(1, 4, 4000),
                    compare_imm(false, 1, 4, 0xFFFE, true),
                    compare_imm(false, 1, 4, 0xFFFF, true),
                    compare_imm(false, 1, 4, 0),
                    store_run(1, 3, 0, 1),
                    branch(always, -6 - 4),
                    nop(),
                    nop(),
                    nop(),
                    nop(),
                });
}

struct Result {
  double ns_per_op;
  uint64_t ops;
  double code_bytes_per_block = 0;
};

enum class Path { steps, blocks, translated };

Result measure(void (*setup)(Board&), Path path, int slices) {
  Board b;
  setup(b);
  b.core.single_steps = path == Path::steps;
  if (path == Path::translated && !pmx1_enable_translation(b.core)) std::fprintf(stderr, "no code memory\n");
  b.start(0x1000);
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < slices; ++i) b.core.run();
  const auto end = std::chrono::steady_clock::now();
  if (b.core.regs.stopped[0]) std::fprintf(stderr, "the program stopped at %08X\n", b.core.regs.pc[0]);
  uint64_t ops = b.core.regs.clock;
  Result r{std::chrono::duration<double, std::nano>(end - begin).count() / static_cast<double>(ops), ops};
  if (b.core.translator) {
    // Code from the dispatcher's end to the write position, over the blocks
    // that have code (each block is translated once unless its words change).
    uint32_t first = ~0u, count = 0;
    for (const Pmx1Block& block : b.core.blocks) {
      if (block.code_offset == 0) continue;
      first = std::min(first, block.code_offset);
      ++count;
    }
    if (count) r.code_bytes_per_block = double(b.core.translator->emitter.used - first) / count;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int slices = argc > 1 ? std::atoi(argv[1]) : 60000;
  struct Workload {
    const char* name;
    void (*setup)(Board&);
  } workloads[] = {{"ALU and store loop", alu_and_store}, {"TA walk", ta_walk}, {"repeated store", run_fill}};
  std::printf("%-20s %9s %9s %9s %8s %8s %8s %8s %8s\n", "workload", "steps", "blocks", "code", "blocks", "code",
              "blocks", "code", "bytes");
  std::printf("%-20s %9s %9s %9s %8s %8s %8s %8s %8s\n", "", "ns/op", "ns/op", "ns/op", "x steps", "x steps",
              "share", "share", "/block");
  for (const Workload& w : workloads) {
    Result steps = measure(w.setup, Path::steps, slices);
    Result blocks = measure(w.setup, Path::blocks, slices);
    Result code = measure(w.setup, Path::translated, slices);
    // 100 M ops a second: ns per op / 10 is the share of one host second.
    std::printf("%-20s %9.2f %9.2f %9.2f %7.2fx %7.2fx %7.1f%% %7.1f%% %8.0f\n", w.name, steps.ns_per_op,
                blocks.ns_per_op, code.ns_per_op, steps.ns_per_op / blocks.ns_per_op,
                steps.ns_per_op / code.ns_per_op, blocks.ns_per_op * 10, code.ns_per_op * 10,
                code.code_bytes_per_block);
    if (steps.ops != blocks.ops || steps.ops != code.ops)
      std::printf("  (ops differ: %llu, %llu, %llu)\n", (unsigned long long)steps.ops,
                  (unsigned long long)blocks.ops, (unsigned long long)code.ops);
  }
  return 0;
}

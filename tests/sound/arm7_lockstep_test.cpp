// The plain interpreter and the decoded-page cache in lock step on random
// streams: the same registers, cycles and executed count after every
// instruction, also when the stream rewrites its own words after they were
// decoded.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "support/arm7_test_bus.h"

namespace vesk {
namespace {

constexpr uint32_t kCode = 0x10000;
constexpr uint32_t kWords = 256;  // the stream's length; it ends in a branch back

// Random words with the common forms weighted up: data processing of every
// opcode and form, transfers whose base points into the stream (so stores
// rewrite its words), block transfers, multiplies, short branches, and
// any word at all now and then (traps, status transfers, mode changes).
uint32_t random_word(std::mt19937& rng, uint32_t index) {
  auto bits = [&](uint32_t n) { return rng() & ((1u << n) - 1); };
  const uint32_t cond = rng() % 8 == 0 ? bits(4) : 0xE;
  const uint32_t pick = rng() % 100;
  uint32_t word;
  if (pick < 40) {
    // Data processing; Rd = r15 rarely (it leaves the stream).
    word = (bits(1) << 25) | (bits(4) << 21) | (bits(1) << 20) | (bits(4) << 16) | (bits(4) << 12) | bits(12);
    if (((word >> 12) & 15) == 15 && rng() % 4) word &= ~(15u << 12);
    if ((word & 0x02000090) == 0x90) word &= ~0x80u;  // keep it data processing
  } else if (pick < 65) {
    // Single transfers based on r10 (the stream) or r11 (data), small offsets.
    const uint32_t base = rng() % 3 == 0 ? 10 : 11;
    word = 0x04000000 | (bits(5) << 20) | (base << 16) | (bits(4) << 12);
    if (rng() % 2) {
      word |= bits(8) & ~3u;
    } else {
      word |= 0x02000000 | (bits(5) << 7) | (bits(2) << 5) | bits(3);  // Rm r0-r7
    }
    if (((word >> 12) & 15) >= 10) word &= ~(8u << 12);  // keep r10, r11 and pc as bases
  } else if (pick < 72) {
    // Halfword and signed transfers with an immediate offset.
    word = 0x00400090 | (bits(1) << 24) | (1u << 23) | (bits(1) << 21) | (bits(1) << 20) | (11u << 16) |
           (bits(3) << 12) | (bits(2) << 5) | bits(4);
    if (((word >> 5) & 3) == 0) word |= 0x20;
  } else if (pick < 80) {
    // Block transfers based on r11.
    word = 0x08000000 | (bits(4) << 21) | (bits(1) << 20) | (11u << 16) | (bits(10) & ~0x800u);
  } else if (pick < 86) {
    // Multiplies, long multiplies, swaps.
    const uint32_t rm = bits(3), rs = bits(3), rd = 4 + bits(2), rn = bits(3);
    switch (rng() % 3) {
      case 0:
        word = (bits(2) << 20) | (rd << 16) | (rn << 12) | (rs << 8) | 0x90 | rm;
        break;
      case 1:
        word = 0x00800090 | (bits(3) << 20) | (rd << 16) | ((rd ^ 1) << 12) | (rs << 8) | rm;
        break;
      default:
        word = 0x01000090 | (bits(1) << 22) | (11u << 16) | (rd << 12) | rm;
        break;
    }
  } else if (pick < 94) {
    // A branch within the stream.
    const int32_t target = static_cast<int32_t>(rng() % kWords);
    const int32_t offset = target - static_cast<int32_t>(index) - 2;
    word = (bits(1) << 24) | 0x0A000000 | (static_cast<uint32_t>(offset) & 0xFFFFFF);
  } else {
    word = rng();  // anything: status transfers, traps, coprocessor words
    return word;
  }
  return (cond << 28) | word;
}

struct Machine {
  test::Arm7TestBus bus;
  Arm7 cpu;
  Machine() { bus.attach(cpu); }
};

void set_up(Machine& m, const std::vector<uint32_t>& code, uint32_t seed) {
  m.bus.load(kCode, code);
  std::mt19937 rng(seed);
  for (uint32_t a = 0x20000; a < 0x21000; a += 4) m.bus.put32(a, rng());
  // Vectors: each returns to the stream's start after its trap.
  for (uint32_t v = 0; v < 0x20; v += 4) m.bus.put32(v, 0xEA000000 | (((kCode - v - 8) >> 2) & 0xFFFFFF));
  m.cpu.pc = kCode;
  for (int i = 0; i < 8; ++i) m.cpu.r[i] = rng();
  m.cpu.r[10] = kCode + 0x80;
  m.cpu.r[11] = 0x20800;
}

std::string difference(const Arm7& a, const Arm7& b) {
  Arm7Registers x, y;
  a.capture(x);
  b.capture(y);
  const auto* wx = reinterpret_cast<const uint32_t*>(&x);
  const auto* wy = reinterpret_cast<const uint32_t*>(&y);
  for (size_t i = 0; i < sizeof x / 4; ++i) {
    if (wx[i] != wy[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "register word %zu: plain %08x, decoded %08x", i, wx[i], wy[i]);
      return text;
    }
  }
  if (a.cycles != b.cycles)
    return "cycles " + std::to_string(a.cycles) + " against " + std::to_string(b.cycles);
  if (a.executed != b.executed) return "executed differs";
  return "";
}

TEST(Arm7LockstepTest, PlainAndDecodedAgreeAfterEveryInstruction) {
  uint64_t rewrites = 0;  // words run that differ from the stream as loaded
  uint64_t mode_changes = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> code;
    for (uint32_t i = 0; i < kWords - 1; ++i) code.push_back(random_word(rng, i));
    code.push_back(0xEA000000 | ((static_cast<uint32_t>(-static_cast<int32_t>(kWords) - 1)) & 0xFFFFFF));
    Machine plain, decoded;
    set_up(plain, code, seed);
    set_up(decoded, code, seed);
    // Every fourth stream runs its plain side traced (its accesses take the
    // traced path), and every fourth another its decoded side with no window
    // (every fetch and access goes through the bus).
    std::FILE* trace = seed % 4 == 0 ? std::fopen("/dev/null", "w") : nullptr;
    plain.cpu.trace = trace;
    const bool through_bus = seed % 4 == 1;
    if (through_bus) decoded.cpu.set_window(nullptr, 0, 0);
    for (int k = 0; k < 20000; ++k) {
      // The FIQ line goes up and down now and then.
      if (k % 97 == 0) plain.cpu.fiq_line = decoded.cpu.fiq_line = (k / 97) % 2;
      const uint32_t at = plain.cpu.pc & ~3u;
      const uint32_t mode = plain.cpu.cpsr & 31;
      const uint32_t word = at < 0x800000 ? plain.bus.get32(at) : 0;
      plain.cpu.step();
      decoded.cpu.step_decoded();
      const std::string diff = difference(plain.cpu, decoded.cpu);
      ASSERT_EQ(diff, "") << "seed " << seed << ", instruction " << k << " at " << std::hex << at << ": "
                          << word;
      if (at >= kCode && at < kCode + 4 * kWords && word != code[(at - kCode) / 4]) ++rewrites;
      if ((plain.cpu.cpsr & 31) != mode) ++mode_changes;
    }
    if (trace) std::fclose(trace);
    plain.cpu.trace = nullptr;
    ASSERT_EQ(plain.bus.ram, decoded.bus.ram) << "seed " << seed;
    if (!through_bus) {
      ASSERT_EQ(plain.bus.log, decoded.bus.log) << "seed " << seed;
    }
  }
  // The streams did what they are for: they ran words they had rewritten
  // and went through traps and interrupts.
  EXPECT_GT(rewrites, 100u);
  EXPECT_GT(mode_changes, 100u);
}

// A word rewritten after the cache decoded it runs as written, without any flush.
TEST(Arm7LockstepTest, RewrittenWordsAreDecodedAgain) {
  Machine m;
  m.bus.load(0x100, {0xE3A00001, 0xEAFFFFFD});  // mov r0, #1; b 0x100
  m.cpu.pc = 0x100;
  m.cpu.step_decoded();
  EXPECT_EQ(m.cpu.r[0], 1u);
  m.cpu.step_decoded();
  m.bus.put32(0x100, 0xE2800005);  // add r0, r0, #5
  m.cpu.step_decoded();
  EXPECT_EQ(m.cpu.r[0], 6u);
  // The program's own store rewrites the next word it runs.
  m.bus.load(0x200, {0xE59F1004, 0xE50F1004, 0xE3A02001, 0xE3A02002});
  // ldr r1, [pc, #4] (the mov r2, #2); str r1, [pc, #-4] (over the mov r2, #1)
  m.cpu.pc = 0x208;
  m.cpu.step_decoded();  // decode mov r2, #1 first
  EXPECT_EQ(m.cpu.r[2], 1u);
  m.cpu.pc = 0x200;
  EXPECT_EQ(m.cpu.run_decoded(0, 3 + 2 + 1), 6u);
  EXPECT_EQ(m.cpu.r[2], 2u);
}

// run_decoded and the run loop come to the same end as plain steps with the
// same budget, and stop where they must.
TEST(Arm7LockstepTest, RunLoopAgreesWithPlainSteps) {
  for (uint32_t seed = 100; seed < 120; ++seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> code;
    for (uint32_t i = 0; i < kWords - 1; ++i) code.push_back(random_word(rng, i));
    code.push_back(0xEA000000 | ((static_cast<uint32_t>(-static_cast<int32_t>(kWords) - 1)) & 0xFFFFFF));
    Machine plain, fast;
    set_up(plain, code, seed);
    set_up(fast, code, seed);
    fast.cpu.use_decoded = true;
    for (int slice = 0; slice < 200; ++slice) {
      const uint32_t budget = 1 + slice % 50;
      const uint32_t done = fast.cpu.run(budget);
      uint32_t plain_done = 0;
      while (plain_done < done) plain_done += plain.cpu.step();
      ASSERT_EQ(plain_done, done) << "seed " << seed << " slice " << slice;
      ASSERT_GE(done, budget);
      Arm7Registers a, b;
      plain.cpu.capture(a);
      fast.cpu.capture(b);
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "seed " << seed << " slice " << slice;
      ASSERT_EQ(plain.cpu.executed, fast.cpu.executed);
    }
  }
}

TEST(Arm7LockstepTest, RunLoopEdges) {
  Machine m;
  m.bus.load(0x100, {0xE2800001, 0xEAFFFFFD});  // add r0, r0, #1; b 0x100
  m.cpu.pc = 0x100;
  EXPECT_EQ(m.cpu.run(0), 0u);
  EXPECT_EQ(m.cpu.executed, 0u);
  EXPECT_EQ(m.cpu.run(1), 1u);  // at least one instruction
  EXPECT_EQ(m.cpu.r[0], 1u);
  // run_decoded takes no interrupt: it stops when one is pending ...
  m.cpu.cpsr = Arm7::kSupervisor;  // F and I clear
  m.cpu.fiq_line = true;
  EXPECT_EQ(m.cpu.run_decoded(5, 100), 5u);
  // ... and the run loop's step takes it first.
  m.bus.load(0x1C, {0xEAFFFFFE});  // b .
  EXPECT_EQ(m.cpu.run(4), 6u);
  EXPECT_EQ(m.cpu.cpsr & 31, Arm7::kFiq);
  EXPECT_EQ(m.cpu.pc, 0x1Cu);
  // It stops when pc leaves the window.
  m.cpu.fiq_line = false;
  m.cpu.pc = 0x800000;
  EXPECT_EQ(m.cpu.run_decoded(0, 100), 0u);
}

}  // namespace
}  // namespace vesk

// The ARM7's translated path against its decoded path: random streams run
// from the same state, slice by slice, must agree on everything the program
// and the board can see.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "arm7_translate_support.h"
#include "sound/arm7_host_code.h"

namespace vesk {
namespace {

using test::SwitchingBus;

// The stream crosses a 4 KB page boundary a quarter of the way in.
constexpr uint32_t kCode = 0x10F00;
constexpr uint32_t kWords = 256;
constexpr uint32_t kData = 0x20800;
constexpr uint32_t kMirrorEdge = 0x1FFFE0;  // block transfers near the end of the 2 MB mirror

// Registers the streams keep: r7 the register area, r9 the mirror's edge,
// r10 the stream itself, r11 data. Random results go to r0-r6.
uint32_t random_word(std::mt19937& rng, uint32_t index) {
  auto bits = [&](uint32_t n) { return rng() & ((1u << n) - 1); };
  const uint32_t cond = rng() % 4 == 0 ? bits(4) : 0xE;
  const uint32_t pick = rng() % 1000;
  uint32_t word;
  if (pick < 400) {
    // Data processing of every opcode and form, now and then r15 as an operand.
    word = (bits(1) << 25) | (bits(4) << 21) | (bits(1) << 20) | ((rng() % 8 == 0 ? 15 : bits(3)) << 16) |
           ((rng() % 7) << 12) | bits(12);
    if (!(word & (1u << 25)) && rng() % 10 == 0) word = (word & ~15u) | 15;  // Rm = r15
    if ((word & 0x02000090) == 0x90) word &= ~0x80u;                         // keep it data processing
  } else if (pick < 640) {
    // Single transfers: on the data, the stream (rewriting its own words),
    // the register area, or r15.
    const uint32_t choice = rng() % 10;
    const uint32_t base = choice < 5 ? 11 : choice < 8 ? 10 : choice < 9 ? 7 : 15;
    word = 0x04000000 | (bits(5) << 20) | (base << 16) | ((rng() % 7) << 12);
    if (base == 7) {
      word = (word & ~(1u << 21)) | (1u << 24) | (1u << 23);  // [r7, #offset], no write-back
      word |= rng() % 4 == 0 ? 0x100 | (rng() % 8 == 0 ? 4 : 0) : bits(6) & ~3u;
    } else if (rng() % 2) {
      word |= bits(8) & ~3u;
    } else {
      word |= 0x02000000 | (bits(5) << 7) | (bits(2) << 5) | bits(3);  // Rm r0-r7
    }
  } else if (pick < 740) {
    // Block transfers on the data, the stream, the mirror's edge, the registers.
    static constexpr uint32_t kBases[] = {11, 11, 11, 10, 9, 7};
    const uint32_t base = kBases[rng() % 6];
    uint32_t list = bits(7) | (rng() % 3 == 0 ? bits(1) << 8 : 0);
    // r14 and r15 only from the mirror's edge, which holds stream addresses.
    if (base == 9 && rng() % 3 == 0) list |= 0x4000;
    if (base == 9 && rng() % 3 == 0) list |= 0x8000;
    word = 0x08000000 | (bits(4) << 21) | (bits(1) << 20) | (base << 16) | list;
    if (base == 7) word &= ~(1u << 21);       // r7 stays on the register area
    if (base == 9) word |= 1u << 20;          // the edge is only read
    if (rng() % 8 != 0) word &= ~(1u << 22);  // S now and then
  } else if (pick < 770) {
    // Multiplies, swaps and halfwords: handler calls.
    const uint32_t rm = bits(3), rs = bits(3), rd = rng() % 7;
    word = rng() % 2 ? (bits(2) << 20) | (rd << 16) | (rs << 8) | 0x90 | rm
                     : 0x01C000B0 | (bits(1) << 20) | (11u << 16) | (rd << 12) | bits(4);
  } else if (pick < 900) {
    // A branch within the stream, mostly forward so that the stream runs on.
    const int32_t target = rng() % 5 == 0 ? static_cast<int32_t>(rng() % kWords)
                                          : static_cast<int32_t>(std::min<uint32_t>(
                                                kWords - 1, index + 1 + static_cast<uint32_t>(rng() % 24)));
    const int32_t offset = target - static_cast<int32_t>(index) - 2;
    word = (bits(1) << 24) | 0x0A000000 | (static_cast<uint32_t>(offset) & 0xFFFFFF);
  } else if (pick < 915) {
    word = 0x012FFF1E;  // BX r14 (r14 holds a stream address or the return of a BL)
  } else if (pick < 925) {
    word = 0x0F000000 | bits(24);  // SWI
  } else if (pick < 945) {
    // An FIQ through a register write: mov r0, #1; str r0, [r7, #0x100]
    // is too long for one word; r7 + 0x100 with bit 0 of r1.
    word = 0x05871100;  // str r1, [r7, #0x100]
  } else if (pick < 950) {
    word = 0x05872104;  // str r2, [r7, #0x104]: switch the window
  } else if (pick < 975) {
    word = 0x0128F000 | bits(3);  // msr cpsr_f, r0-r7: the flags
  } else {
    return rng();  // anything
  }
  return (cond << 28) | word;
}

struct Machine {
  SwitchingBus bus;
  Arm7 cpu;
  explicit Machine(bool translated) {
    bus.attach(cpu);
    if (translated) EXPECT_TRUE(cpu.enable_translation());
  }
};

void set_up(Machine& m, const std::vector<uint32_t>& code, uint32_t seed) {
  m.bus.load(kCode, code);
  std::mt19937 rng(seed);
  // Data: random words; stream addresses at the mirror's edge for the loads
  // into r14 and r15.
  for (uint32_t a = kData - 0x800; a < kData + 0x800; a += 4) {
    m.bus.put32(a, rng());
  }
  for (uint32_t a = kMirrorEdge - 0x40; a < kMirrorEdge + 0x40; a += 4)
    m.bus.put32(a, kCode + 4 * (rng() % kWords));
  // Other vectors go to the stream's start; the FIQ handler lowers the line
  // (mov r8, #0x800000; mov r9, #0; str r9, [r8, #0x100]) and returns.
  // Undefined words and SWIs return past themselves (movs pc, lr).
  for (uint32_t v = 0; v < 0x1C; v += 4) m.bus.put32(v, 0xEA000000 | (((kCode - v - 8) >> 2) & 0xFFFFFF));
  m.bus.put32(0x04, 0xE1B0F00E);
  m.bus.put32(0x08, 0xE1B0F00E);
  m.bus.load(0x1C, {0xE3A08502, 0xE3A09000, 0xE5889100, 0xE25EF004});
  m.cpu.pc = kCode;
  m.cpu.cpsr = Arm7::kSystem;  // interrupts enabled
  for (int i = 0; i < 7; ++i) m.cpu.r[i] = rng();
  m.cpu.r[7] = 0x800000;
  m.cpu.r[14] = kCode + 4 * (rng() % kWords);
  m.cpu.r[9] = kMirrorEdge;
  m.cpu.r[10] = kCode + 0x80;
  m.cpu.r[11] = kData;
}

std::vector<uint32_t> make_stream(uint32_t seed) {
  std::mt19937 rng(seed * 7919u);
  std::vector<uint32_t> code;
  for (uint32_t i = 0; i < kWords - 1; ++i) code.push_back(random_word(rng, i));
  code.push_back(0xEA000000 | ((static_cast<uint32_t>(-static_cast<int32_t>(kWords) - 1)) & 0xFFFFFF));
  return code;
}

std::string difference(const Machine& a, const Machine& b) {
  Arm7Registers x, y;
  a.cpu.capture(x);
  b.cpu.capture(y);
  const auto* wx = reinterpret_cast<const uint32_t*>(&x);
  const auto* wy = reinterpret_cast<const uint32_t*>(&y);
  for (size_t i = 0; i < sizeof x / 4; ++i) {
    if (wx[i] != wy[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "register word %zu: decoded %08x, translated %08x", i, wx[i], wy[i]);
      return text;
    }
  }
  if (a.cpu.executed != b.cpu.executed) {
    return "executed " + std::to_string(a.cpu.executed) + " against " + std::to_string(b.cpu.executed);
  }
  if (a.bus.log != b.bus.log) return "bus accesses differ";
  for (uint32_t at : {kCode & ~0xFFFu, kData - 0x1000, kMirrorEdge - 0x1000}) {
    if (std::memcmp(&a.bus.ram[at], &b.bus.ram[at], 0x3000) != 0)
      return "wave RAM differs near " + std::to_string(at);
  }
  return "";
}

struct Totals {
  uint64_t slices = 0, not_executed = 0, fiqs = 0, window_switches = 0, rewrites = 0, blocks = 0;
};

// Runs one stream on both paths; false (with a failure added) at the first
// difference.
bool run_stream(uint32_t seed, uint32_t inline_kinds, uint32_t slices, Totals& totals) {
  const std::vector<uint32_t> code = make_stream(seed);
  Machine decoded(false), translated(true);
  set_up(decoded, code, seed);
  set_up(translated, code, seed);
  translated.cpu.host_code->inline_kinds = inline_kinds;
  std::mt19937 rng(seed);
  for (uint32_t slice = 0; slice < slices; ++slice) {
    const uint32_t budget = rng() % 8 == 0 ? 1 + rng() % 4 : 1 + rng() % 700;
    const uint32_t pc = decoded.cpu.pc;
    const uint32_t a = decoded.cpu.run(budget);
    const uint32_t b = translated.cpu.run(budget);
    const std::string diff = a != b ? "cycles " + std::to_string(a) + " against " + std::to_string(b)
                                    : difference(decoded, translated);
    if (!diff.empty()) {
      ADD_FAILURE() << "seed " << seed << " kinds " << inline_kinds << " slice " << slice << " from pc "
                    << std::hex << pc << ": " << diff;
      return false;
    }
  }
  totals.slices += slices;
  totals.not_executed += translated.cpu.not_executed;
  totals.fiqs += translated.bus.fiq_raises;
  totals.window_switches += translated.bus.window_switches;
  totals.blocks += translated.cpu.host_code->blocks_translated;
  for (uint32_t i = 0; i < kWords; ++i) totals.rewrites += translated.bus.get32(kCode + 4 * i) != code[i];
  if (translated.bus.ram != decoded.bus.ram) {
    ADD_FAILURE() << "seed " << seed << ": wave RAM differs at the end";
    return false;
  }
  EXPECT_EQ(translated.cpu.host_code->far_calls, 0u);
  return true;
}

// VESK_ARM7_TRANSLATE_SEEDS=n runs n streams of each kind instead of the
// usual few (a longer run by hand).
uint32_t seed_count(uint32_t usual) {
  const char* text = std::getenv("VESK_ARM7_TRANSLATE_SEEDS");
  return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : usual;
}

TEST(Arm7TranslateTest, HandlerCallsAgreeWithTheDecodedPath) {
  Totals totals;
  for (uint32_t seed = 1; seed <= seed_count(12); ++seed) {
    if (!run_stream(seed, 0, 300, totals)) return;
  }
  EXPECT_GT(totals.not_executed, 1000u);
  EXPECT_GT(totals.fiqs, 10u);
  EXPECT_GT(totals.window_switches, 3u);
  EXPECT_GT(totals.rewrites, 5u);
}

TEST(Arm7TranslateTest, InlineBodiesAgreeWithTheDecodedPath) {
  Totals totals;
  const uint32_t all = Arm7HostCode::kInlineAlu | Arm7HostCode::kInlineTransfer | Arm7HostCode::kInlineBlock |
                       Arm7HostCode::kInlineBranch;
  for (uint32_t seed = 1; seed <= seed_count(30); ++seed) {
    // Each kind alone, then all together.
    const uint32_t kinds = seed % 5 == 4 ? all : (1u << (seed % 5)) | (seed % 3 == 0 ? all : 0);
    if (!run_stream(1000 + seed, kinds, 300, totals)) return;
  }
  EXPECT_GT(totals.not_executed, 1000u);
  EXPECT_GT(totals.fiqs, 10u);
  EXPECT_GT(totals.window_switches, 3u);
  EXPECT_GT(totals.rewrites, 5u);
}

}  // namespace
}  // namespace vesk

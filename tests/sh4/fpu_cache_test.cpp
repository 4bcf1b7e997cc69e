// Floating-point blocks run interpreted and translated on two fresh test
// boards, in the same slices, must end with the same CPU record (every FR
// and XF word, FPUL, FPSCR), memory and counts, bit for bit. The programs
// change the FPU's modes inside their blocks (FSCHG, FRCHG, FPSCR loads),
// move 64-bit pairs with SZ set, work in double precision with PR set, and
// call one routine in both precisions, so that a block made under one mode
// is entered under the other. Between slices an interrupt may be raised
// (its handler touches an FR word), the CPU may be saved and restored, its
// blocks dropped, or a state with other FR values and another SZ or bank
// loaded in the middle of the program.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sh4/fpu_math.h"
#include "sh4/host_code.h"
#include "sh4/sh4.h"
#include "support/fused_paths.h"
#include "support/sh4_test_board.h"

namespace vesk {
namespace {

using test::Sh4TestBoard;

constexpr uint32_t origin = 0x8C010000;
constexpr uint32_t data_base = 0x8C080000;
constexpr uint32_t data_size = 0x1000;
constexpr uint32_t vbr = 0x8C00F000;
constexpr uint32_t run_sr = 0x60000000;  // privileged, bank 1, IMASK 0
constexpr uint32_t pr = 1u << 19, sz = 1u << 20, fr_bank = 1u << 21;
constexpr unsigned irq_source = 5;

// ---- Opcodes ----
uint16_t nm(uint16_t base, unsigned n, unsigned m) { return static_cast<uint16_t>(base | n << 8 | m << 4); }
uint16_t fadd(unsigned m, unsigned n) { return nm(0xF000, n, m); }
uint16_t fsub(unsigned m, unsigned n) { return nm(0xF001, n, m); }
uint16_t fmul(unsigned m, unsigned n) { return nm(0xF002, n, m); }
uint16_t fdiv(unsigned m, unsigned n) { return nm(0xF003, n, m); }
uint16_t fcmp_eq(unsigned m, unsigned n) { return nm(0xF004, n, m); }
uint16_t fcmp_gt(unsigned m, unsigned n) { return nm(0xF005, n, m); }
uint16_t fmov_load_r0(unsigned m, unsigned n) { return nm(0xF006, n, m); }   // @(R0,Rm),FRn
uint16_t fmov_store_r0(unsigned m, unsigned n) { return nm(0xF007, n, m); }  // FRm,@(R0,Rn)
uint16_t fmov_load(unsigned m, unsigned n) { return nm(0xF008, n, m); }      // @Rm,FRn
uint16_t fmov_load_inc(unsigned m, unsigned n) { return nm(0xF009, n, m); }  // @Rm+,FRn
uint16_t fmov_store(unsigned m, unsigned n) { return nm(0xF00A, n, m); }     // FRm,@Rn
uint16_t fmov_store_dec(unsigned m, unsigned n) { return nm(0xF00B, n, m); } // FRm,@-Rn
uint16_t fmov(unsigned m, unsigned n) { return nm(0xF00C, n, m); }
uint16_t fmac(unsigned m, unsigned n) { return nm(0xF00E, n, m); }
uint16_t fsts(unsigned n) { return nm(0xF00D, n, 0); }
uint16_t flds(unsigned m) { return nm(0xF01D, m, 0); }
uint16_t float_(unsigned n) { return nm(0xF02D, n, 0); }
uint16_t ftrc(unsigned m) { return nm(0xF03D, m, 0); }
uint16_t fneg(unsigned n) { return nm(0xF04D, n, 0); }
uint16_t fabs_(unsigned n) { return nm(0xF05D, n, 0); }
uint16_t fsqrt(unsigned n) { return nm(0xF06D, n, 0); }
uint16_t fldi0(unsigned n) { return nm(0xF08D, n, 0); }
uint16_t fldi1(unsigned n) { return nm(0xF09D, n, 0); }
uint16_t fcnvsd(unsigned n) { return nm(0xF0AD, n, 0); }
uint16_t fcnvds(unsigned m) { return nm(0xF0BD, m, 0); }
// FIPR FVm,FVn and FTRV XMTRX,FVn by their first FR numbers (0, 4, 8, 12).
uint16_t fipr(unsigned m, unsigned n) { return static_cast<uint16_t>(0xF0ED | (n / 4) << 10 | (m / 4) << 8); }
uint16_t ftrv(unsigned n) { return static_cast<uint16_t>(0xF1FD | (n / 4) << 10); }
uint16_t fsca(unsigned n) { return static_cast<uint16_t>(0xF0FD | (n / 2) << 9); }  // DRn
constexpr uint16_t fschg = 0xF3FD, frchg = 0xFBFD, nop = 0x0009, rts = 0x000B, sleep = 0x001B, rte = 0x002B;
uint16_t lds_fpscr(unsigned m) { return nm(0x406A, m, 0); }
uint16_t sts_fpscr(unsigned n) { return nm(0x006A, n, 0); }
uint16_t lds_fpul(unsigned m) { return nm(0x405A, m, 0); }
uint16_t sts_fpul(unsigned n) { return nm(0x005A, n, 0); }
uint16_t mov(unsigned m, unsigned n) { return nm(0x6003, n, m); }
uint16_t add(unsigned m, unsigned n) { return nm(0x300C, n, m); }
uint16_t xor_(unsigned m, unsigned n) { return nm(0x200A, n, m); }
uint16_t movt(unsigned n) { return nm(0x0029, n, 0); }
uint16_t add_imm(int imm, unsigned n) { return static_cast<uint16_t>(0x7000 | n << 8 | (imm & 0xFF)); }
uint16_t dt(unsigned n) { return nm(0x4010, n, 0); }

// A loop: `body` from the program's start, then DT R14 and BF back.
std::vector<uint16_t> loop(std::vector<uint16_t> body) {
  const int back = -static_cast<int>(body.size() + 1) - 2;  // BF at index size + 1
  body.push_back(dt(14));
  body.push_back(static_cast<uint16_t>(0x8B00 | (back & 0xFF)));
  body.push_back(sleep);
  return body;
}

// ---- The programs: R8 points at the data (R9 walks it), R10 at a store
// area, R11 and R0 index it, R12 holds FPSCR with PR, R13 FPSCR clear, R14
// counts turns. ----
struct Program {
  const char* what;
  std::vector<uint16_t> code;
  std::vector<uint32_t> entry_fpscr;  // run once from each
  bool sz_loaded = true;              // a loaded state may flip SZ (else PR may come on over it)
};

std::vector<Program> programs() {
  std::vector<Program> out;
  // Single precision with every translated kind, on FR words that live in
  // the cache across the block; loads and stores of FR words and pairs.
  out.push_back({"arithmetic",
                 loop({mov(8, 9), fmov_load_inc(9, 0), fmov_load_inc(9, 1), fmov_load_inc(9, 2),
                       fmov_load(9, 3), fadd(0, 1), fmul(1, 2), fsub(2, 3), fdiv(0, 3), fsqrt(4), fcmp_gt(1, 3),
                       movt(1), add(1, 5), fcmp_eq(2, 2), movt(2), add(2, 5), fneg(5), fabs_(6), fmov(3, 7),
                       float_(9), ftrc(8), sts_fpul(3), add(3, 6), fmac(1, 8), fsts(10), flds(2), lds_fpul(6),
                       fmov_store_r0(3, 10), add_imm(4, 0), fmov_store_dec(8, 11), fmov_load_r0(10, 11),
                       fmov(11, 12), fadd(12, 13), fmov_store(13, 10), fipr(4, 8), ftrv(12), fipr(0, 0),
                       ftrv(4), fadd(15, 7), lds_fpul(7), fsca(6), fadd(6, 9), fsca(14)}),
                 {0, sz}});
  // FSCHG inside the block: pair moves DR/XD both ways and through memory,
  // single precision between the switches.
  out.push_back({"pairs",
                 loop({mov(8, 9), fschg, fmov_load_inc(9, 0), fmov_load_inc(9, 3), fmov(0, 4), fmov(4, 5),
                       fmov(3, 6), fmov(5, 2), fmov_store(2, 10), fmov_store_dec(5, 11), fschg, fadd(4, 6),
                       fmul(0, 6), fschg, fmov_load_r0(10, 8), fmov(9, 0), fschg, fsub(8, 1), fldi1(15),
                       fadd(15, 1)}),
                 {0, sz}});
  // A pair loaded into a full cache whose oldest register holds the pair's
  // first word: the second word must not take that register.
  {
    std::vector<uint16_t> body = {mov(8, 9), fadd(0, 0)};
    for (unsigned n = 2; n <= 13; ++n) body.push_back(fadd(n, n));
    body.insert(body.end(), {fmov_load(9, 0), fadd(1, 0), fmov_store(0, 10)});
    out.push_back({"pair into a full cache", loop(body), {sz}});
  }
  // FRCHG inside the block: FR words of both banks cached around it.
  out.push_back({"banks",
                 loop({mov(8, 9), fmov_load_inc(9, 0), fmov_load_inc(9, 1), fadd(0, 1), frchg, fadd(1, 2),
                       fmov_load_inc(9, 1), fmul(1, 2), frchg, fsub(1, 3), fmov(3, 4), frchg, fmov(2, 5),
                       frchg, fmov_store(4, 10)}),
                 {0, sz, fr_bank}});
  // Double precision certain from the block's entry: DRn pairs of cached FR
  // words, conversions both ways, FPUL moves and single words moved between.
  out.push_back({"double arithmetic",
                 loop({mov(8, 9), fmov_load_inc(9, 0), fmov_load_inc(9, 1), fmov_load_inc(9, 2),
                       fmov_load_inc(9, 5), fadd(0, 2), fmul(2, 4), fsub(4, 6), fdiv(0, 6), fsqrt(8),
                       fcmp_gt(0, 6), movt(1), add(1, 5), fcmp_eq(2, 2), movt(2), add(2, 5), fcmp_eq(4, 6),
                       movt(2), add(2, 5), float_(10), ftrc(6), sts_fpul(3), add(3, 5), lds_fpul(5), fcnvds(4),
                       fcnvsd(12), fneg(12), fabs_(14), fmov(7, 1), fmov_store(6, 10), fmov_store(3, 11)}),
                 {pr}});
  // Double precision between two FPSCR loads in one block: the ops behind
  // the first load test the modes again.
  out.push_back({"double",
                 loop({mov(8, 9), fmov_load_inc(9, 0), fmov_load_inc(9, 1), fmov_load_inc(9, 2),
                       fmov_load_inc(9, 3), lds_fpscr(12), fadd(0, 2), fmul(2, 4), fdiv(0, 4), fsqrt(6),
                       fcmp_gt(0, 6), movt(1), add(1, 5), fcnvds(4), fcnvsd(8), float_(10), ftrc(2),
                       fsub(8, 10), fneg(10), lds_fpscr(13), fadd(0, 1), fldi0(3), fmul(1, 3), sts_fpscr(2),
                       add(2, 5)}),
                 {0, pr}});
  // The precision flipped at the end of each turn of a loop that is one
  // block: its back edge must not take the next turn as made for the first.
  out.push_back({"precision flipped each turn",
                 loop({fadd(0, 2), fmul(2, 4), fcmp_gt(4, 2), movt(3), add(3, 5), fneg(6), sts_fpscr(1),
                       xor_(12, 1), lds_fpscr(1)}),
                 {0, pr},
                 false});
  // SZ flipped by FSCHG once in each turn of a one-block loop.
  out.push_back({"move size flipped each turn", loop({fmov(0, 4), fmov(3, 6), fadd(1, 7), fschg}), {0, sz}});
  // One routine (at +0x80) called in double then in single precision: a
  // block made under one mode is entered under the other.
  {
    std::vector<uint16_t> code = loop({lds_fpscr(12), static_cast<uint16_t>(0xB000 | (0x80 / 2 - 3)), nop,
                                       lds_fpscr(13), static_cast<uint16_t>(0xB000 | (0x80 / 2 - 6)), nop,
                                       fadd(2, 0)});
    code.resize(0x80 / 2, nop);
    code.insert(code.end(), {fadd(0, 2), fmul(2, 4), fcmp_gt(4, 2), movt(3), add(3, 5), fsub(4, 0), rts,
                             fmov(4, 6)});
    out.push_back({"both precisions", code, {0, pr}});
  }
  // The same for SZ: a routine of moves entered with SZ clear and set.
  {
    std::vector<uint16_t> code = loop({static_cast<uint16_t>(0xB000 | (0x80 / 2 - 2)), nop, fschg,
                                       static_cast<uint16_t>(0xB000 | (0x80 / 2 - 5)), nop, fschg, fadd(4, 1)});
    code.resize(0x80 / 2, nop);
    code.insert(code.end(), {fmov(0, 4), fmov(3, 2), fmov_store(4, 10), fmov(2, 6), rts, nop});
    out.push_back({"both move sizes", code, {0, sz}});
  }
  return out;
}

// ---- Running ----

struct Outcome {
  Sh4State state{};
  std::vector<uint8_t> ram;
  uint64_t now = 0, instructions = 0;
  uint32_t host_bytes = 0;
};

Outcome run(const Program& p, uint32_t fpscr, uint32_t seed, bool translate) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.analyser_on = 0;
  std::mt19937 rng(seed);
  // Data and registers: random words with NaNs, infinities and denormals.
  static const uint32_t specials[] = {0x7FC00000, 0x7F800001, 0xFF800000, 0x00000001, 0x80400000, 0x7F7FFFFF,
                                      0x3F800000, 0x4F000000, 0xCF000001, 0x00000000, 0x80000000, 0x7FA00000};
  const auto word = [&] { return (rng() % 3 == 0) ? specials[rng() % 12] : static_cast<uint32_t>(rng()); };
  std::vector<uint32_t> words(data_size / 4);
  for (uint32_t& w : words) w = word();
  board.load_bytes(data_base, words.data(), data_size);
  board.load_program(origin, p.code);
  // The interrupt handler: FNEG FR15 (any bank, either precision); RTE; NOP.
  board.load_program(vbr + 0x600, {fneg(15), rte, nop});
  cpu.reg[sh4r::vbr] = vbr;
  for (unsigned k = 0; k < 32; ++k) cpu.reg[sh4r::fr + k] = word();
  for (unsigned k = 0; k < 8; ++k) cpu.r(k) = rng() & 0x3C;
  cpu.reg[sh4r::fpscr] = fpscr;
  cpu.write_sr(run_sr);
  cpu.r(8) = data_base;
  cpu.r(10) = data_base + 0x800;
  cpu.r(11) = data_base + 0xC00;
  cpu.r(12) = pr;
  cpu.r(13) = 0;
  cpu.r(14) = 400;
  cpu.r(15) = data_base + 0xF00;
  cpu.pc() = origin;
  cpu.run_state = 0;
  if (translate) cpu.enable_host_code();
  cpu.drop_all_blocks();
  for (int k = 0; k < 300 && cpu.run_state == 0; ++k) {
    cpu.run(static_cast<int32_t>(1 + rng() % (k % 3 == 0 ? 40 : 2000)));
    // The same events on both sides, between slices.
    switch (rng() % 24) {
      case 0: {
        Sh4State saved;
        cpu.capture_state(saved);
        if (!cpu.restore_state(saved)) ADD_FAILURE() << "a captured state was refused";
        break;
      }
      case 1:
        cpu.drop_all_blocks();
        break;
      case 2:
      case 3: {
        // A state loaded in the middle: other FR words, SZ or the bank
        // flipped (SZ only where PR is clear).
        Sh4State saved;
        cpu.capture_state(saved);
        saved.fr[rng() % 16] = word();
        saved.xf[rng() % 16] = word();
        if (p.sz_loaded && !(saved.fpscr & pr) && (rng() & 1)) saved.fpscr ^= sz;
        if (rng() & 1) saved.fpscr ^= fr_bank;
        if (!cpu.restore_state(saved)) ADD_FAILURE() << "a changed state was refused";
        break;
      }
      case 4:
        cpu.set_interrupt_line(irq_source, 1);
        break;
      case 5:
        cpu.set_interrupt_line(irq_source, 0);
        break;
      default:
        break;
    }
  }
  Outcome o;
  cpu.capture_state(o.state);
  o.ram.assign(board.ram(), board.ram() + board.options().ram_size);
  o.now = cpu.now;
  o.instructions = cpu.stats.instructions_run;
  if (translate && cpu.host_code) o.host_bytes = cpu.host_code->used;
  return o;
}

std::string first_difference(const Outcome& a, const Outcome& b) {
  if (std::string state = test::sh4_state_difference(a.state, b.state); !state.empty()) return state;
  if (a.ram != b.ram) return "RAM";
  if (a.now != b.now) return "cycle count";
  if (a.instructions != b.instructions) return "instruction count";
  return "";
}

// Each test body once with each fused multiply-add path.
using FpuBlocks = test::FusedPaths;

TEST_P(FpuBlocks, EndAlikeInterpretedAndTranslatedWhateverTheModes) {
  for (const Program& p : programs()) {
    for (const uint32_t fpscr : p.entry_fpscr) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        const Outcome interpreted = run(p, fpscr, seed, false);
        const Outcome translated = run(p, fpscr, seed, true);
        EXPECT_GT(translated.host_bytes, 0u);
        EXPECT_GT(interpreted.instructions, 2000u) << p.what;
        EXPECT_EQ(first_difference(interpreted, translated), "")
            << p.what << ", FPSCR " << std::hex << fpscr << ", seed " << std::dec << seed;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fma, FpuBlocks, ::testing::Values(true, false), [](const auto& info) {
  return std::string(info.param ? "HostFma" : "ExactFma");
});

// Which NaN comes out when several operands are NaN: one block of every
// translated arithmetic form (the fused ones included) on registers where
// about half the words are NaNs, each with its own payload, run once
// interpreted and once translated.
TEST_P(FpuBlocks, SeveralNanOperandsGiveTheInterpretersNan) {
  const std::vector<uint16_t> code = {fipr(4, 0), ftrv(8),   fmac(3, 5),  fadd(6, 7),  fsub(7, 9),  fmul(9, 10),
                                      fdiv(10, 11), fsqrt(12), fcmp_gt(12, 13), movt(1), fcmp_eq(13, 14), movt(2),
                                      ftrc(14),   sts_fpul(3), fipr(12, 12), sleep};
  // One board a side, its block translated once and run on every draw.
  Sh4TestBoard boards[2];
  for (int side = 0; side < 2; ++side) {
    Sh4& cpu = boards[side].cpu();
    cpu.analyser_on = 0;
    boards[side].load_program(origin, code);
    cpu.write_sr(run_sr);
    if (side == 1) cpu.enable_host_code();
  }
  std::mt19937 rng(5);
  for (int draw = 0; draw < 300; ++draw) {
    uint32_t words[32];
    for (unsigned k = 0; k < 32; ++k) {
      const uint32_t payload = (k + 1) << 8 | (rng() & 0xFF);
      switch (rng() % 4) {
        case 0:
          words[k] = 0x7F800000 | payload;  // signalling
          break;
        case 1:
          words[k] = 0xFFC00000 | payload;  // quiet, negative
          break;
        default:
          words[k] = (rng() % 8 == 0) ? 0x7F800000 : static_cast<uint32_t>(rng() % 0x50000000);
      }
    }
    uint32_t out[2][35];
    for (int side = 0; side < 2; ++side) {
      Sh4& cpu = boards[side].cpu();
      for (unsigned k = 0; k < 32; ++k) cpu.reg[sh4r::fr + k] = words[k];
      cpu.reg[sh4r::fpscr] = 0;
      cpu.pc() = origin;
      cpu.run_state = 0;
      cpu.run(100);
      for (unsigned k = 0; k < 32; ++k) out[side][k] = cpu.reg[sh4r::fr + k];
      out[side][32] = cpu.reg[sh4r::fpul];
      out[side][33] = cpu.r(1) | cpu.r(2) << 1;
      out[side][34] = cpu.r(3);
    }
    for (unsigned k = 0; k < 35; ++k)
      ASSERT_EQ(out[0][k], out[1][k]) << "draw " << draw << ", word " << k << " (32: FPUL, 33: the T results)";
  }
}

// A block translated under single precision and entered again with PR set
// leaves at its entry and its instructions run threaded, in double
// precision; the same block entered under its own mode again runs its code.
TEST(FpuBlockEntry, OtherModesAtEntryRunTheBlockAsItsModesSay) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.analyser_on = 0;
  board.load_program(origin, {fadd(0, 2), sleep});
  cpu.enable_host_code();
  cpu.write_sr(run_sr);
  const auto run_once = [&](uint32_t fpscr) {
    // As singles FR0 = 1.9375f, FR2 = 2.03125f; in double DR0 and DR2
    // (FR0:FR1, FR2:FR3) are 1.5 and 2.25 and a little.
    cpu.reg[sh4r::fr + 0] = 0x3FF80000;
    cpu.reg[sh4r::fr + 1] = 0x3FC00000;  // 1.5f
    cpu.reg[sh4r::fr + 2] = 0x40020000;
    cpu.reg[sh4r::fr + 3] = 0x40100000;  // 2.25f
    cpu.reg[sh4r::fpscr] = fpscr;
    cpu.pc() = origin;
    cpu.run_state = 0;
    cpu.run(100);
  };
  // FADD FR0,FR2: 1.9375f + 2.03125f = 3.96875f, FR3 untouched; in double
  // DR2 = 0x400E00005FF00000.
  const struct {
    uint32_t fpscr;
    uint32_t fr2, fr3;
  } turns[] = {{0, 0x407E0000, 0x40100000}, {pr, 0x400E0000, 0x5FF00000}, {0, 0x407E0000, 0x40100000}, {pr, 0x400E0000, 0x5FF00000}};
  uint32_t offset = 0;
  for (const auto& turn : turns) {
    const uint64_t before = cpu.stats.instructions_run;
    run_once(turn.fpscr);
    EXPECT_EQ(cpu.reg[sh4r::fr + 2], turn.fr2) << "FPSCR " << std::hex << turn.fpscr;
    EXPECT_EQ(cpu.reg[sh4r::fr + 3], turn.fr3) << "FPSCR " << std::hex << turn.fpscr;
    EXPECT_EQ(cpu.stats.instructions_run - before, 2u);  // FADD and SLEEP, once each
    // One block, translated once, under the first turn's modes.
    ASSERT_EQ(cpu.kept_blocks.size(), 1u);
    if (offset == 0) offset = cpu.kept_blocks.front().host_offset;
    EXPECT_NE(offset, 0u);
    EXPECT_EQ(cpu.kept_blocks.front().host_offset, offset);
  }
}

// A block made under one move size and entered straight from another
// block's code (a direct link) while the other size is on: its entry check
// gives its length back to the budget held in a register and leaves, and
// the run loop runs its threaded ops. Block A flips SZ and branches to
// block B (pair or single moves); B counts turns and branches back to A.
// Registers, cycle and instruction counts must end as the interpreter's.
TEST(FpuBlockEntry, ABlockReachedByALinkUnderOtherModesEndsAsInterpreted) {
  std::vector<uint16_t> code = {fschg, static_cast<uint16_t>(0xA000 | (0x40 - 2 - 4) / 2), nop};
  code.resize(0x40 / 2, nop);
  const int back = -(0x4A + 4) / 2;  // BF at +0x4A to the start
  code.insert(code.end(), {fmov(0, 4), fmov(3, 2), fadd(4, 1), add_imm(1, 5), dt(14),
                           static_cast<uint16_t>(0x8B00 | (back & 0xFF)), sleep});
  const auto run_program = [&](bool translate, uint32_t slice, Outcome& o, uint64_t& links) {
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    cpu.analyser_on = 0;
    board.load_program(origin, code);
    for (unsigned k = 0; k < 32; ++k) cpu.reg[sh4r::fr + k] = 0x3F800000 + (k << 16);
    cpu.reg[sh4r::fpscr] = 0;
    cpu.write_sr(run_sr);
    cpu.r(5) = 0;
    cpu.r(14) = 300;
    cpu.pc() = origin;
    cpu.run_state = 0;
    if (translate) cpu.enable_host_code();
    cpu.drop_all_blocks();
    for (int k = 0; k < 2000 && cpu.run_state == 0; ++k) cpu.run(static_cast<int32_t>(slice));
    EXPECT_NE(cpu.run_state, 0) << "the program did not reach its SLEEP";
    cpu.capture_state(o.state);
    o.now = cpu.now;
    o.instructions = cpu.stats.instructions_run;
    links = translate && cpu.host_code ? cpu.host_code->links_made : 0;
  };
  for (const uint32_t slice : {37u, 500u, 4000u}) {
    Outcome interpreted, translated;
    uint64_t links = 0, none = 0;
    run_program(false, slice, interpreted, none);
    run_program(true, slice, translated, links);
    EXPECT_EQ(first_difference(interpreted, translated), "") << "slices of " << slice;
    EXPECT_EQ(interpreted.now, translated.now) << "slices of " << slice;
    EXPECT_EQ(interpreted.instructions, translated.instructions) << "slices of " << slice;
    EXPECT_EQ(translated.state.r[5], 300u) << "slices of " << slice;
    if (slice >= 500) EXPECT_GT(links, 0u) << "slices of " << slice;
  }
}

}  // namespace
}  // namespace vesk

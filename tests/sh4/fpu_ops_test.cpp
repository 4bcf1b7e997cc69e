// The floating-point forms run as instructions: FPSCR modes and the bank
// exchange, 64-bit moves, the precision rules, the FPU-disable check and the
// refusals, each through a small program on the test board.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sh4/fpu_math.h"
#include "sh4/sh4.h"
#include "sh4/sh4_handlers.h"
#include "support/sh4_test_board.h"
#include "float_bits.h"

namespace vesk {
namespace {

// Runs the FPU instruction forms on the test board. Each test sets CPU registers through the
// fixture's references, runs a short program with run(), and then reads registers and board RAM.
// Constexpr helpers build the opcodes from register fields, with arguments in assembler order
// (source, then destination). Tests on the FpuDeath alias expect the emulator to stop; sh4_fatal
// pairs the message with a value, either the faulting instruction's address or the FPSCR word
// concerned. Each run() places its program 0x1000 further along, so programs never reuse a code
// address.
constexpr uint32_t fpscr_pr = 1u << 19;
constexpr uint32_t fpscr_sz = 1u << 20;
constexpr uint32_t fpscr_fr = 1u << 21;
constexpr uint32_t code_base = 0x8C000000;
// The data area is 0x80000 above code_base, so programs at 0x1000 steps stay below it for up to
// 128 runs per test.
constexpr uint32_t data = 0x8C080000;

using test::bits;

// Opcodes of the forms used below.
constexpr uint16_t two(unsigned n, unsigned m, unsigned low) { return 0xF000 | n << 8 | m << 4 | low; }
// The single-register forms put the register in bits 8-11 and select the operation by the low
// byte.
constexpr uint16_t one_reg(unsigned n, unsigned code) { return 0xF000 | n << 8 | code; }
// These system-register transfers put Rm or Rn in bits 8-11 under a fixed pattern.
constexpr uint16_t lds_fpscr(unsigned m) { return 0x406A | m << 8; }
constexpr uint16_t ldsl_fpscr(unsigned m) { return 0x4066 | m << 8; }
constexpr uint16_t lds_fpul(unsigned m) { return 0x405A | m << 8; }
constexpr uint16_t sts_fpscr(unsigned n) { return 0x006A | n << 8; }
constexpr uint16_t stsl_fpscr(unsigned n) { return 0x4062 | n << 8; }
constexpr uint16_t stsl_fpul(unsigned n) { return 0x4052 | n << 8; }
constexpr uint16_t ldsl_fpul(unsigned m) { return 0x4056 | m << 8; }
constexpr uint16_t fschg = 0xF3FD, frchg = 0xFBFD;
// The arguments are swapped into two(n, m), so callers write source then destination: fadd(1, 2)
// adds FR1 into FR2.
constexpr uint16_t fadd(unsigned m, unsigned n) { return two(n, m, 0x0); }
constexpr uint16_t fsub(unsigned m, unsigned n) { return two(n, m, 0x1); }
constexpr uint16_t fmul(unsigned m, unsigned n) { return two(n, m, 0x2); }
constexpr uint16_t fdiv(unsigned m, unsigned n) { return two(n, m, 0x3); }
constexpr uint16_t fcmp_eq(unsigned m, unsigned n) { return two(n, m, 0x4); }
constexpr uint16_t fcmp_gt(unsigned m, unsigned n) { return two(n, m, 0x5); }
constexpr uint16_t fmov_load_r0(unsigned m, unsigned n) { return two(n, m, 0x6); }
constexpr uint16_t fmov_store_r0(unsigned m, unsigned n) { return two(n, m, 0x7); }
constexpr uint16_t fmov_load_inc(unsigned m, unsigned n) { return two(n, m, 0x9); }
constexpr uint16_t fmov_store(unsigned m, unsigned n) { return two(n, m, 0xA); }
constexpr uint16_t fmov_store_dec(unsigned m, unsigned n) { return two(n, m, 0xB); }
constexpr uint16_t fmov(unsigned m, unsigned n) { return two(n, m, 0xC); }
constexpr uint16_t fmac(unsigned m, unsigned n) { return two(n, m, 0xE); }
constexpr uint16_t fsts(unsigned n) { return one_reg(n, 0x0D); }
constexpr uint16_t flds(unsigned m) { return one_reg(m, 0x1D); }
constexpr uint16_t float_(unsigned n) { return one_reg(n, 0x2D); }
constexpr uint16_t ftrc(unsigned m) { return one_reg(m, 0x3D); }
constexpr uint16_t fneg(unsigned n) { return one_reg(n, 0x4D); }
constexpr uint16_t fabs_(unsigned n) { return one_reg(n, 0x5D); }
constexpr uint16_t fsqrt(unsigned n) { return one_reg(n, 0x6D); }
constexpr uint16_t fsrra(unsigned n) { return one_reg(n, 0x7D); }
constexpr uint16_t fldi0(unsigned n) { return one_reg(n, 0x8D); }
constexpr uint16_t fldi1(unsigned n) { return one_reg(n, 0x9D); }
constexpr uint16_t fcnvsd(unsigned n) { return one_reg(n, 0xAD); }
constexpr uint16_t fcnvds(unsigned m) { return one_reg(m, 0xBD); }
// Vector registers are encoded by number / 4, FVn in bits 10-11 and FVm in bits 8-9, so fipr(4, 8)
// names FV4 and FV8.
constexpr uint16_t fipr(unsigned m, unsigned n) { return 0xF0ED | (n / 4) << 10 | (m / 4) << 8; }
constexpr uint16_t ftrv(unsigned n) { return 0xF1FD | (n / 4) << 10; }
// As used below, fsca(n) writes the sine to FRn and the cosine to FRn+1.
constexpr uint16_t fsca(unsigned n) { return 0xF0FD | n << 8; }

class Fpu : public ::testing::Test {
 protected:
  // These are references into cpu.reg, so tests read and write CPU state directly, both before and
  // after run().
  uint32_t& fr(unsigned n) { return cpu.reg[sh4r::fr + n]; }
  uint32_t& xf(unsigned n) { return cpu.reg[sh4r::xf + n]; }
  uint32_t& fpul() { return cpu.reg[sh4r::fpul]; }
  uint32_t& fpscr() { return cpu.reg[sh4r::fpscr]; }
  // FRn is the high word of the pair and FRn+1 the low word.
  uint64_t dr(unsigned n) { return static_cast<uint64_t>(fr(n)) << 32 | fr(n + 1); }
  void set_dr(unsigned n, double v) {
    fr(n) = static_cast<uint32_t>(bits(v) >> 32);
    fr(n + 1) = static_cast<uint32_t>(bits(v));
  }
  // The 0x1111 and 0x2222 tags mark each word's bank, and the low bits mark its index, so any
  // exchange or copy shows where a value came from.
  void fill_banks() {
    for (unsigned i = 0; i < 16; ++i) {
      fr(i) = 0x11110000 + i;
      xf(i) = 0x22220000 + i;
    }
  }

  // Runs the instructions once, then parks on a branch to itself. Each run
  // gets fresh code addresses.
  void run(std::initializer_list<uint16_t> ops) {
    std::vector<uint16_t> program(ops);
    // The NOP after the branch fills its delay slot, so the CPU keeps looping there once the
    // listed instructions are done.
    program.push_back(0xAFFE);  // BRA to itself
    program.push_back(0x0009);  // NOP
    const uint32_t at = code_base + 0x1000 * runs_++;
    board.load_program(at, program);
    cpu.pc() = at;
    // The budget is the program length plus 16.
    cpu.run(static_cast<int32_t>(program.size()) + 16);
  }

  test::Sh4TestBoard board;
  // cpu refers into board, so board must be declared before it and constructed first.
  Sh4& cpu = board.cpu();
  unsigned runs_ = 0;
};

using FpuDeath = Fpu;

// ---- FPSCR writes and the banks ----

TEST_F(Fpu, FrchgTwiceLeavesBothBanksAndOnceExchangesThem) {
  fill_banks();
  fpscr() = 0;
  run({frchg});
  // Only the FR bit changes, and a bank exchange follows it.
  EXPECT_EQ(fpscr(), fpscr_fr);
  EXPECT_EQ(fr(3), 0x22220003u);
  EXPECT_EQ(xf(3), 0x11110003u);
  run({frchg});
  EXPECT_EQ(fpscr(), 0u);
  for (unsigned i = 0; i < 16; ++i) {
    EXPECT_EQ(fr(i), 0x11110000u + i);
    EXPECT_EQ(xf(i), 0x22220000u + i);
  }
}

TEST_F(Fpu, LdsFpscrMasksTo22BitsAndExchangesOnlyWhenFrChanges) {
  fill_banks();
  fpscr() = 0;
  cpu.r(1) = 0xFFC00000;  // only bits 22-31: stores 0, FR unchanged
  // The FR bit plus two low bits: setting FR from clear exchanges the banks.
  cpu.r(2) = fpscr_fr | 0x3;
  run({lds_fpscr(1), sts_fpscr(3)});
  EXPECT_EQ(cpu.r(3), 0u);
  EXPECT_EQ(fr(0), 0x11110000u);
  run({lds_fpscr(2)});
  EXPECT_EQ(fpscr(), fpscr_fr | 0x3);
  EXPECT_EQ(fr(0), 0x22220000u);
  EXPECT_EQ(xf(0), 0x11110000u);
  // The same FR bit again: nothing moves.
  cpu.r(2) = fpscr_fr;
  run({lds_fpscr(2)});
  EXPECT_EQ(fr(0), 0x22220000u);
}

TEST_F(Fpu, LdslFpscrAndTheFpulMemoryForms) {
  fpscr() = 0;
  fill_banks();
  board.set_ram32(data, fpscr_fr | fpscr_sz);
  board.set_ram32(data + 4, 0xDEADBEEF);
  cpu.r(1) = data;
  cpu.r(4) = data + 0x100;
  // Both loads post-increment R1 by 4, ending at data + 8. Both stores pre-decrement R4 by 4, so
  // FPUL lands at data + 0xFC and FPSCR at data + 0xF8.
  run({ldsl_fpscr(1), ldsl_fpul(1), stsl_fpul(4), stsl_fpscr(4)});
  EXPECT_EQ(cpu.r(1), data + 8);
  EXPECT_EQ(fpscr(), fpscr_fr | fpscr_sz);
  // The FR bit loaded from memory also exchanges the banks.
  EXPECT_EQ(fr(5), 0x22220005u);
  EXPECT_EQ(fpul(), 0xDEADBEEFu);
  EXPECT_EQ(cpu.r(4), data + 0xF8);
  EXPECT_EQ(board.ram32(data + 0xFC), 0xDEADBEEFu);
  EXPECT_EQ(board.ram32(data + 0xF8), fpscr_fr | fpscr_sz);
}

TEST_F(Fpu, FschgTogglesSzAndNothingElse) {
  // 0x00040001 is the DN bit and the RM low bit; FSCHG must leave them and FR unchanged.
  fpscr() = fpscr_fr | 0x00040001;
  fill_banks();
  run({fschg});
  EXPECT_EQ(fpscr(), fpscr_fr | fpscr_sz | 0x00040001);
  EXPECT_EQ(fr(0), 0x11110000u);
  run({fschg});
  EXPECT_EQ(fpscr(), fpscr_fr | 0x00040001);
}

TEST_F(FpuDeath, FpscrWithSzAndPrTogetherStops) {
  // The all-ones word is masked to 0x003FFFFF, which has both SZ and PR set. The stop reports the
  // masked value.
  cpu.r(1) = 0xFFFFFFFF;
  EXPECT_DEATH(run({lds_fpscr(1)}), test::sh4_fatal("FPSCR with SZ and PR both set", 0x003FFFFF));
  fpscr() = fpscr_pr;
  // PR is already set, so FSCHG turning on SZ produces the forbidden pair.
  EXPECT_DEATH(run({fschg}), test::sh4_fatal("FPSCR with SZ and PR both set", fpscr_pr | fpscr_sz));
  // The high byte is masked away before the check, so the reported word is just PR | SZ.
  board.set_ram32(data, fpscr_pr | fpscr_sz | 0xFF000000);
  cpu.r(2) = data;
  fpscr() = 0;
  EXPECT_DEATH(run({ldsl_fpscr(2)}), test::sh4_fatal("FPSCR with SZ and PR both set", fpscr_pr | fpscr_sz));
}

// ---- Moves ----

TEST_F(Fpu, WideMovesSelectXdWithOddNumbersAndKeepTheEvenWordLow) {
  fill_banks();
  fpscr() = fpscr_sz;
  // FMOV DR2,XD4: FR2, FR3 into XF4, XF5.
  run({fmov(2, 5)});
  EXPECT_EQ(xf(4), 0x11110002u);
  EXPECT_EQ(xf(5), 0x11110003u);
  // FMOV.S @R1+,XD2: R1 += 8; XF2 from the lower address, XF3 from the higher.
  board.set_ram32(data, 0xAAAA0000);
  board.set_ram32(data + 4, 0xBBBB0000);
  cpu.r(1) = data;
  // Register number 3 is odd, so with SZ set it names XD2.
  run({fmov_load_inc(1, 3)});
  EXPECT_EQ(cpu.r(1), data + 8);
  EXPECT_EQ(xf(2), 0xAAAA0000u);
  EXPECT_EQ(xf(3), 0xBBBB0000u);
  // FMOV.S DR2,@R1: FR2 (the high word of DR2) at R1, FR3 at R1 + 4.
  cpu.r(1) = data + 0x20;
  run({fmov_store(2, 1)});
  EXPECT_EQ(board.ram32(data + 0x20), 0x11110002u);
  EXPECT_EQ(board.ram32(data + 0x24), 0x11110003u);
  // FMOV.S XD6,@-R1 and FMOV.S @(R0,R2),DR8 and back out by R0 + Rn.
  cpu.r(1) = data + 0x40;
  cpu.r(0) = 0x10;
  cpu.r(2) = data;
  // R1 drops by 8 to data + 0x38 for XD6. DR8 loads from R0 + R2 = data + 0x10 and is stored at R0
  // + R1 = data + 0x48.
  run({fmov_store_dec(7, 1), fmov_load_r0(2, 8), fmov_store_r0(8, 1)});
  EXPECT_EQ(cpu.r(1), data + 0x38);
  EXPECT_EQ(board.ram32(data + 0x38), 0x22220006u);
  EXPECT_EQ(board.ram32(data + 0x3C), 0x22220007u);
  EXPECT_EQ(fr(8), board.ram32(data + 0x10));
  EXPECT_EQ(fr(9), board.ram32(data + 0x14));
  EXPECT_EQ(board.ram32(data + 0x48), fr(8));
  EXPECT_EQ(board.ram32(data + 0x4C), fr(9));
}

TEST_F(Fpu, SingleMovesAndFpulTransfers) {
  fill_banks();
  fpscr() = 0;
  board.set_ram32(data, 0x3F800000);
  cpu.r(1) = data;
  cpu.r(2) = data + 0x10;
  cpu.r(3) = 0x12345678;
  // In order: FR4 = 1.0 from @R1+, FR5 to @-R2, FR6 = FR4, FPUL = R3, FR7 = FPUL, FPUL = FR5,
  // negate FR6, clear FR8's sign, FR9 = 0 and FR10 = 1.
  run({fmov_load_inc(1, 4), fmov_store_dec(5, 2), fmov(4, 6), lds_fpul(3), fsts(7), flds(5), fneg(6),
       fabs_(8), fldi0(9), fldi1(10)});
  EXPECT_EQ(cpu.r(1), data + 4);
  EXPECT_EQ(fr(4), 0x3F800000u);
  EXPECT_EQ(cpu.r(2), data + 0xC);
  EXPECT_EQ(board.ram32(data + 0xC), 0x11110005u);
  EXPECT_EQ(fr(6), 0xBF800000u);
  EXPECT_EQ(fr(7), 0x12345678u);
  EXPECT_EQ(fpul(), 0x11110005u);
  EXPECT_EQ(fr(9), 0u);
  EXPECT_EQ(fr(10), 0x3F800000u);
  fr(8) = 0xFFC00001;  // a NaN: bits are moved, never converted
  run({fabs_(8), fmov(8, 11)});
  // FABS cleared only the sign bit, so the NaN payload survived, and FMOV copied it unchanged.
  EXPECT_EQ(fr(11), 0x7FC00001u);
}

// ---- Arithmetic ----

struct SingleCase {
  const char* name;
  uint16_t opcode;  // on FR1 (FRm) and FR2 (FRn)
  uint32_t m, n, result;
};

TEST_F(Fpu, SingleArithmeticOperandOrder) {
  // In the FMAC row, FR0 * FR1 + FR2 is (1 + 2^-23)(1 - 2^-23) - 1 = -2^-46, rounded once.
  // Single-operand rows ignore m.
  const SingleCase cases[] = {
      {"FADD", fadd(1, 2), bits(1.5f), bits(2.0f), bits(3.5f)},
      {"FSUB is FRn - FRm", fsub(1, 2), bits(1.5f), bits(2.0f), bits(0.5f)},
      {"FMUL", fmul(1, 2), bits(1.5f), bits(2.0f), bits(3.0f)},
      {"FDIV is FRn / FRm", fdiv(1, 2), bits(4.0f), bits(2.0f), bits(0.5f)},
      {"FADD keeps FRm's NaN", fadd(1, 2), 0x7F800011, 0xFFC00022, 0x7FC00011},
      {"FSUB keeps FRn's NaN", fsub(1, 2), 0x7F800011, 0xFFC00022, 0xFFC00022},
      {"FMAC rounds once", fmac(1, 2), 0x3F7FFFFE, 0xBF800000, 0xA8800000},  // FR0 = 1 + 2^-23
      {"FSQRT of -1", fsqrt(2), 0, bits(-1.0f), 0xFFC00000},
      {"FSQRT of -0", fsqrt(2), 0, 0x80000000, 0x80000000},
      {"FSRRA of -4 is left", fsrra(2), 0, bits(-4.0f), bits(-4.0f)},
      {"FSRRA of 4", fsrra(2), 0, bits(4.0f), bits(0.5f)},
      {"denormal result", fmul(1, 2), 0x00800000, bits(0.5f), 0x00400000},
  };
  for (const auto& c : cases) {
    fpscr() = 0x00040001;  // RM round-to-zero and DN set: neither has an effect
    // FR0 is reloaded each iteration because only FMAC reads it.
    fr(0) = 0x3F800001;
    fr(1) = c.m;
    fr(2) = c.n;
    run({c.opcode});
    EXPECT_EQ(fr(2), c.result) << c.name;
  }
}

TEST_F(Fpu, FmacOnTheEmulatedPathToo) {
  // The global switch is restored right after the run, so later tests see the original choice.
  const bool saved = sh4_use_host_fma;
  sh4_use_host_fma = false;
  fpscr() = 0;
  fr(0) = 0x3F800001;
  fr(1) = 0x3F7FFFFE;
  fr(2) = 0xBF800000;
  run({fmac(1, 2)});
  sh4_use_host_fma = saved;
  EXPECT_EQ(fr(2), 0xA8800000u);
}

TEST_F(Fpu, ComparisonsSetT) {
  fpscr() = 0;
  fr(1) = 0x00000000;
  fr(2) = 0x80000000;
  fr(3) = 0x7FC00000;
  fr(4) = bits(2.0f);
  cpu.t() = 0;
  // +0 and -0 compare equal, so T becomes 1.
  run({fcmp_eq(1, 2)});
  EXPECT_EQ(cpu.t(), 1u);
  // FCMP/GT tests FRn > FRm. With FRm a NaN the answer is false.
  run({fcmp_gt(3, 4)});
  EXPECT_EQ(cpu.t(), 0u);
  run({fcmp_gt(1, 4)});
  EXPECT_EQ(cpu.t(), 1u);
  // T is preset to 1 so the NaN comparison visibly clears it.
  cpu.t() = 1;
  run({fcmp_gt(4, 3)});
  EXPECT_EQ(cpu.t(), 0u);
}

TEST_F(Fpu, DoublePrecisionWorksOnPairsHighWordFirst) {
  fpscr() = fpscr_pr;
  set_dr(2, 1.0 / 3.0);
  set_dr(4, 2.0);
  fpul() = 0x7FFFFFFF;
  // DR4 = 2 + 1/3, then DR4 /= DR2 through the odd number 5, FLOAT puts FPUL into DR6, and DR2 is
  // negated.
  run({fadd(2, 4), fdiv(2, 5 /* odd: DR4 */), float_(6), fneg(2)});
  const double sum = 1.0 / 3.0 + 2.0;
  EXPECT_EQ(dr(4), bits(sum / (1.0 / 3.0)));
  EXPECT_EQ(dr(6), bits(2147483647.0));  // exact in double
  EXPECT_EQ(dr(2), bits(-1.0 / 3.0));
  set_dr(8, -1.0);
  set_dr(10, -0.0);
  run({fsqrt(8), fsqrt(10)});
  // The negative quiet NaN with a zero payload, matching the single-precision result.
  EXPECT_EQ(dr(8), 0xFFF8000000000000ull);
  EXPECT_EQ(dr(10), 0x8000000000000000ull);
}

struct FtrcCase {
  double value;
  uint32_t single, dbl;
};

TEST_F(Fpu, FtrcRangesInSingleAndDouble) {
  const FtrcCase cases[] = {
      {3.0e9, 0x80000000, 0x80000000},
      {-3.0e9, 0x80000000, 0x80000000},
      {NAN, 0x80000000, 0x80000000},
      {-2147483648.0, 0x80000000, 0x80000000},
      {-1.5, 0xFFFFFFFF, 0xFFFFFFFF},
      {2147483647.0, 0x80000000 /* rounds to 2^31 */, 0x7FFFFFFF},
      {-2147483648.75, 0x80000000, 0x80000000},
      {123.9, 123, 123},
  };
  for (const auto& c : cases) {
    fpscr() = 0;
    // Narrowing to float happens before the run, so the single column reflects float rounding:
    // 2147483647.0 becomes 2^31 and -2147483648.75 becomes -2^31.
    fr(3) = bits(static_cast<float>(c.value));
    run({ftrc(3)});
    EXPECT_EQ(fpul(), c.single) << "single " << c.value;
    fpscr() = fpscr_pr;
    set_dr(4, c.value);
    run({ftrc(4)});
    EXPECT_EQ(fpul(), c.dbl) << "double " << c.value;
  }
}

TEST_F(Fpu, ConversionsIgnorePrAndFloatRoundsInSingle) {
  // FCNVSD and FCNVDS give the same words whether PR is clear or set.
  for (uint32_t mode : {0u, fpscr_pr}) {
    fpscr() = mode;
    fpul() = 0x7F800001;  // a signalling NaN as binary32
    // FCNVSD reads FPUL and writes DR2. FCNVDS below reads DR4 and writes FPUL.
    run({fcnvsd(2)});
    EXPECT_EQ(dr(2), 0x7FF8000020000000ull);
    set_dr(4, 1.0 + std::ldexp(1.0, -24));  // a tie: to even
    run({fcnvds(4)});
    EXPECT_EQ(fpul(), 0x3F800000u);
  }
  fpscr() = 0;
  fpul() = 16777217;
  // With PR clear, FLOAT rounds 2^24 + 1 to the single 2^24, a tie broken to even.
  run({float_(5)});
  EXPECT_EQ(fr(5), bits(16777216.0f));
}

// ---- Vector forms and FSCA ----

TEST_F(Fpu, FiprAndFtrv) {
  fpscr() = 0;
  for (unsigned i = 0; i < 16; ++i) {
    fr(i) = bits(static_cast<float>(i + 1));
    // Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix.
    xf(i) = i % 5 == 0 ? bits(1.0f) : 0;  // the identity matrix
  }
  run({fipr(4, 8)});  // FV8 . FV4 into FR11
  // FV8 holds 9 to 12 and FV4 holds 5 to 8, so the dot product is 45 + 60 + 77 + 96 = 278, written
  // to FR11.
  EXPECT_EQ(fr(11), bits(9.0f * 5 + 10.0f * 6 + 11.0f * 7 + 12.0f * 8));
  // The element for row i and column j is xf[4j + i], so xf(4) is row 0, column 1. FV12 holds 13
  // to 16, so FR12 becomes 26 + 14 = 40.
  xf(0) = bits(2.0f);  // row 0 doubles FV12's first element
  xf(4) = bits(1.0f);  // and adds the second
  run({ftrv(12)});
  EXPECT_EQ(fr(12), bits(2.0f * 13 + 14));
  EXPECT_EQ(fr(13), bits(14.0f));
  EXPECT_EQ(fr(15), bits(16.0f));
}

TEST_F(Fpu, FscaIsATableLookupOverTheLow16BitsOfFpul) {
  fpscr() = 0;
  // Bit 16 lies outside the 16-bit index, so this selects entry 0: sine 0 and cosine 1.
  fpul() = 0x00010000;
  run({fsca(2)});
  EXPECT_EQ(fr(2), 0u);
  EXPECT_EQ(fr(3), 0x3F800000u);
  fpul() = 0x00004000;
  run({fsca(6)});
  EXPECT_EQ(fr(6), 0x3F800000u);
  EXPECT_EQ(fr(7), 0xB33BBD2Eu);
  fpul() = 0xFFFF02D3;  // entry 723, a corrected sine
  run({fsca(8)});
  EXPECT_EQ(fr(8), 0x3D8DD8DAu);
}

TEST_F(Fpu, VectorFormsFscaAndFsrraDoNothingInDoublePrecision) {
  // With PR set, all four forms must leave both banks and FPUL's target untouched.
  fpscr() = fpscr_pr;
  fill_banks();
  fpul() = 0x4000;
  fr(1) = bits(4.0f);
  run({fipr(0, 4), ftrv(8), fsca(12), fsrra(1)});
  EXPECT_EQ(fr(1), bits(4.0f));
  for (unsigned i = 0; i < 16; ++i) {
    // FR1 was overwritten with 4.0 before the run, so it is checked apart from the tagged words.
    if (i != 1) {
      EXPECT_EQ(fr(i), 0x11110000u + i) << i;
    }
    EXPECT_EQ(xf(i), 0x22220000u + i) << i;
  }
}

TEST_F(FpuDeath, SingleOnlyFormsStopInDoublePrecision) {
  fpscr() = fpscr_pr;
  EXPECT_DEATH(run({fldi0(1)}), test::sh4_fatal("FLDI0 in double precision", code_base));
  // The leading NOP moves the opcode to code_base + 2, and the stop reports that address.
  EXPECT_DEATH(run({0x0009, fldi1(1)}), test::sh4_fatal("FLDI1 in double precision", code_base + 2));
  EXPECT_DEATH(run({fmac(1, 2)}), test::sh4_fatal("FMAC in double precision", code_base));
}

// ---- FPU disabled ----

TEST_F(Fpu, WithTheFpuDisabledArithmeticAndMovesStillRun) {
  // SR bit 15 is the FPU-disable bit that the tests below rely on.
  cpu.sr() |= 1u << 15;
  fpscr() = 0;
  fr(1) = bits(1.0f);
  fr(2) = bits(2.0f);
  run({fadd(1, 2), fmov(2, 3)});
  EXPECT_EQ(fr(3), bits(3.0f));
}

TEST_F(FpuDeath, WithTheFpuDisabledTheMarkedFormsStop) {
  cpu.sr() |= 1u << 15;
  const uint16_t marked[] = {lds_fpul(1), sts_fpscr(1), fsqrt(1), fipr(0, 4), ftrv(8), lds_fpscr(1)};
  for (uint16_t opcode : marked) {
    // The NOP first shows that the stop happens at the marked instruction, not at program start.
    EXPECT_DEATH(run({0x0009, opcode}),
                 test::sh4_fatal("FPU instruction with the FPU disabled", code_base + 2))
        << std::hex << opcode;
  }
}

// ---- The call-out twins ----

TEST_F(Fpu, CallOutHandlersGoOnWithZero) {
  fpscr() = 0;
  fr(1) = bits(1.5f);
  fr(2) = bits(2.0f);
  // Only n and m are set; every other field of the operand record stays zero.
  Sh4Op op{};
  op.n = 2;
  op.m = 1;
  EXPECT_EQ(call_fmul(&cpu, &op), 0u);
  EXPECT_EQ(fr(2), bits(3.0f));
  // FRCHG takes no register operand.
  op.n = 0;
  EXPECT_EQ(call_frchg(&cpu, &op), 0u);
  EXPECT_EQ(fpscr(), fpscr_fr);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The frontend may run with flush-to-zero and denormals-are-zero set; the CPU
// still gives gradual underflow, and the caller gets its own mode back.
TEST_F(Fpu, RunKeepsGradualUnderflowUnderAFlushToZeroCaller) {
  const uint32_t smallest_normal = 0x00800000;  // 2^-126
  fr(1) = smallest_normal;
  fr(2) = 0x3F000000;  // 0.5
  fpscr() = 0;
  const uint32_t caller_mode = _mm_getcsr();
  // 0x8000 is flush-to-zero and 0x0040 denormals-are-zero.
  _mm_setcsr(caller_mode | 0x8040);  // FTZ | DAZ
  // FR1 = 2^-126 * 0.5 = 2^-127. Then FR2 = 0.5 * FR1, where denormals-are-zero would read FR1 as
  // 0.
  run({fmul(2, 1), fmul(1, 2)});
  const uint32_t mode_after = _mm_getcsr();
  _mm_setcsr(caller_mode);
  EXPECT_EQ(fr(1), 0x00400000u);  // 2^-127, a denormal, not zero
  EXPECT_EQ(fr(2), 0x00200000u);  // the denormal operand taken as it is
  // The mode read after the run must equal the flushing mode set before it, so run() handed it
  // back.
  EXPECT_EQ(mode_after, caller_mode | 0x8040);
}

}  // namespace
}  // namespace vesk

// The arithmetic of the floating-point unit on register words: rounding,
// NaN rules, the fixed answers of FTRC and FSRRA, the fused steps on both
// paths and the FSCA table.

#include "sh4/fpu_math.h"
#include "support/fused_paths.h"
#include "float_bits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Checks the FPU arithmetic helpers on raw register words, comparing results bit for bit so that
// NaN payloads, signed zeros and rounding are all visible. The tests on the FusedPaths fixture run
// the fused multiply-add checks on both paths. A randomized test compares fma_step_host against
// fma_step_exact directly, and a few fixed triples pin overflow and denormal rounding on the
// emulated path. The remaining tests set the NaN and invalid-operation rules, the FTRC and FSRRA
// answers, the width conversions, and the FSCA table with its list of one-unit corrections.
constexpr uint32_t one = 0x3F800000u;
constexpr uint32_t minus_one = 0xBF800000u;
constexpr uint32_t plus_inf = 0x7F800000u;
constexpr uint32_t minus_inf = 0xFF800000u;
constexpr uint32_t minus_zero = 0x80000000u;

using test::bits;
// Clearing the sign leaves a value above the infinity pattern only when the exponent is all ones
// and the fraction is nonzero, so quiet and signalling NaNs of either sign pass: 0xFFC00000
// becomes 0x7FC00000, which is above 0x7F800000.
bool is_nan32(uint32_t v) { return (v & 0x7FFFFFFFu) > 0x7F800000u; }

// Each test body once with each fused multiply-add path.
using FusedPaths = test::FusedPaths;

TEST_P(FusedPaths, FmacRoundsOnceWhereAnUnfusedSumGivesZero) {
  // (1 + 2^-23)(1 - 2^-23) - 1 = -2^-46 exactly; the rounded product is 1.0.
  const uint32_t a = 0x3F800001u, b = 0x3F7FFFFEu;
  // 0xA8800000 has sign 1 and exponent field 0x51 = 81, and 81 - 127 = -46, so the word is -2^-46.
  EXPECT_EQ(fma_step(a, b, minus_one), 0xA8800000u);
  // The separate float product 1 - 2^-46 rounds to 1.0f, and subtracting 1 then leaves +0. The
  // single rounding above is what keeps the tiny residue.
  EXPECT_EQ(bits(std::bit_cast<float>(a) * std::bit_cast<float>(b) - 1.0f), 0u);
}

TEST_P(FusedPaths, FiprRoundsTheSecondProductBeforeAnySum) {
  // x1*y1 = 1 + 2^-11 + 2^-24 rounds (tie to even) to 1 + 2^-11 before the
  // fused steps, which then cancel it exactly: 0, where a fully fused dot
  // product keeps 2^-24.
  const uint32_t one_plus_2m12 = 0x3F800800u;  // 1 + 2^-12
  const uint32_t one_plus_2m11 = 0x3F801000u;  // 1 + 2^-11
  const uint32_t x[4] = {minus_one, one_plus_2m12, 0, 0};
  const uint32_t y[4] = {one_plus_2m11, one_plus_2m12, 0, 0};
  // Lanes 2 and 3 are zero and add nothing, so only the two nonzero products decide the result.
  EXPECT_EQ(fpu_fipr(x, y), 0u);
  const double exact =
      -1.0 * (1.0 + std::ldexp(1.0, -11)) + (1.0 + std::ldexp(1.0, -12)) * (1.0 + std::ldexp(1.0, -12));
  // The double sum is exact here, so the expected 0 from fpu_fipr can come only from rounding the
  // second product first.
  EXPECT_EQ(exact, std::ldexp(1.0, -24));
}

TEST_P(FusedPaths, FtrvReadsTheVectorBeforeWritingIt) {
  // A matrix whose rows mix every element: results computed from an
  // overwritten FV0 would differ.
  uint32_t xf[16];
  // The elements are small integers, so every product and sum below is exact and any order of
  // additions gives the same bits.
  for (int i = 0; i < 16; ++i) xf[i] = bits(static_cast<float>(i + 1));
  uint32_t v[4] = {bits(1.0f), bits(2.0f), bits(3.0f), bits(4.0f)};
  fpu_ftrv(xf, v);
  for (int i = 0; i < 4; ++i) {
    // Result element i is the sum over j of v[j] * xf[4j + i]. For i = 0 this is 1*1 + 2*5 + 3*9 +
    // 4*13 = 90.
    float expect = 1.0f * (i + 1) + 2.0f * (4 + i + 1) + 3.0f * (8 + i + 1) + 4.0f * (12 + i + 1);
    EXPECT_EQ(v[i], bits(expect)) << "row " << i;
  }
}

// The naming lambda labels the true parameter HostFma and the false parameter Emulated.
INSTANTIATE_TEST_SUITE_P(HostAndEmulated, FusedPaths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "HostFma" : "Emulated"; });

TEST(FusedStep, HostAndEmulatedAgreeOnRandomAndSpecialTriples) {
  // This test calls the host path directly, so it cannot run without FMA3.
  if (!host_has_fma()) GTEST_SKIP() << "host has no FMA3";
  const uint32_t specials[] = {0x00000000u, minus_zero,  0x00000001u, 0x80000001u, 0x007FFFFFu, 0x807FFFFFu,
                               0x00800000u, 0x80800000u, 0x7F7FFFFFu, 0xFF7FFFFFu, plus_inf,    minus_inf,
                               one,         minus_one,   0x3F800001u, 0x3F7FFFFFu, 0x7FC00000u, 0x7F800001u,
                               0x1F800000u, 0x20000000u, 0x5F800000u, 0x34000000u, 0x0C000000u, 0x33800000u};
  // The fixed seed makes the 400000 triples the same on every run, so a failure can be reproduced.
  std::mt19937 rng(20261214);
  auto pick = [&]() -> uint32_t {
    switch (rng() % 4) {
      case 0:
        return specials[rng() % std::size(specials)];
      case 1:
        return rng();  // any pattern
      case 2:
        // The exponent field stays at 39 or below, so a product of two such values falls well
        // under the normal range.
        return (rng() & 0x80FFFFFFu) | ((rng() % 40) << 23);  // tiny: products underflow
      default:
        // Exponent fields from 110 to 149 give magnitudes from about 2^-17 to 2^22, where sums of
        // products with c often cancel.
        return (rng() & 0x807FFFFFu) | ((110 + rng() % 40) << 23);  // near one: cancellation
    }
  };
  int checked = 0;
  for (int i = 0; i < 400000; ++i) {
    uint32_t a = pick(), b = pick(), c = pick();
    // About one triple in eight gets this treatment.
    if (rng() % 8 == 0) {
      // c close to -a*b, to reach the exact-cancellation and denormal sums.
      c = bits(-(std::bit_cast<float>(a) * std::bit_cast<float>(b))) ^ (rng() % 4);
    }
    uint32_t host = fma_step_host(a, b, c), emulated = fma_step_exact(a, b, c);
    // NaN payloads may differ between the paths, so only NaN-ness is compared for these triples,
    // and they are not counted.
    if (is_nan32(host) || is_nan32(emulated)) {
      ASSERT_TRUE(is_nan32(host) && is_nan32(emulated)) << std::hex << a << " " << b << " " << c;
      continue;
    }
    ASSERT_EQ(host, emulated) << std::hex << "a " << a << " b " << b << " c " << c;
    ++checked;
  }
  // At least 300000 triples must be non-NaN, so the comparison is not satisfied by a picker that
  // yields mostly NaNs.
  EXPECT_GT(checked, 300000);
}

TEST(FusedStep, OverflowAndDenormalResultsOnTheEmulatedPath) {
  // max * 2 overflows to infinity; 2^-100 * 2^-40 = 2^-140 is the denormal 0x200.
  EXPECT_EQ(fma_step_exact(0x7F7FFFFFu, bits(2.0f), 0), plus_inf);
  EXPECT_EQ(fma_step_exact(bits(std::ldexp(1.0f, -100)), bits(std::ldexp(1.0f, -40)), 0), 0x00000200u);
  // The smallest denormal halved then plus the smallest denormal: 1.5 ulp, ties to even -> 2.
  EXPECT_EQ(fma_step_exact(0x00000001u, bits(0.5f), 0x00000001u), 0x00000002u);
  // Halved: 0.5 ulp, ties to even -> 0; but with a tiny extra the emulation must round up.
  EXPECT_EQ(fma_step_exact(0x00000001u, bits(0.5f), 0), 0u);
  // 0x3F000001 is 0.5 + 2^-24, so the product is 2^-150 + 2^-173. That is just above half of the
  // smallest denormal, so it rounds up to 1.
  EXPECT_EQ(fma_step_exact(0x00000001u, 0x3F000001u, 0), 0x00000001u);
}

// One row of the table below: a label for the failure message, the helper under test, its two
// operand words in order, and the expected word.
struct TwoOperandCase {
  const char* name;
  uint32_t (*op)(uint32_t, uint32_t);
  uint32_t first, second, expect;
};

TEST(SingleArithmetic, NanAndInvalidRules) {
  // qa and sa are a quiet and a signalling positive NaN with payload 0x11; qb and sb are negative
  // with payload 0x22. A quieted sNaN gains bit 22, so 0x7F800011 becomes 0x7FC00011.
  const uint32_t qa = 0x7FC00011u, sa = 0x7F800011u, qb = 0xFFC00022u, sb = 0xFF800022u;
  const TwoOperandCase cases[] = {
      {"add first NaN wins", fpu_add32, qa, qb, qa},
      {"add first sNaN quieted", fpu_add32, sa, qb, 0x7FC00011u},
      {"add second NaN", fpu_add32, one, sb, 0xFFC00022u},
      {"sub first NaN wins", fpu_sub32, qb, sa, qb},
      {"mul NaN wins over zero", fpu_mul32, 0, sa, 0x7FC00011u},
      {"div first NaN wins", fpu_div32, sb, qa, 0xFFC00022u},
      {"inf - inf", fpu_add32, plus_inf, minus_inf, fpu_default_nan32},
      {"0 * inf", fpu_mul32, 0, plus_inf, fpu_default_nan32},
      {"0 / 0", fpu_div32, 0, 0, fpu_default_nan32},
      {"inf / inf", fpu_div32, plus_inf, minus_inf, fpu_default_nan32},
      {"1 / -0", fpu_div32, one, minus_zero, minus_inf},
      {"overflow", fpu_mul32, 0x7F7FFFFFu, bits(2.0f), plus_inf},
      {"denormal result", fpu_mul32, 0x00800000u, bits(0.5f), 0x00400000u},
      {"denormal operand kept", fpu_add32, 0x00000001u, 0x00000001u, 0x00000002u},
      {"ties to even", fpu_add32, one, 0x33800000u, one},  // 1 + 2^-24
      {"sub order", fpu_sub32, bits(5.0f), bits(3.0f), bits(2.0f)},
      {"div order", fpu_div32, bits(6.0f), bits(3.0f), bits(2.0f)},
  };
  // Each row is checked separately, and a failure reports its label.
  for (const auto& c : cases) EXPECT_EQ(c.op(c.first, c.second), c.expect) << c.name;
}

TEST(DoubleArithmetic, NanInvalidAndSquareRoot) {
  const uint64_t sn = 0x7FF0000000000123ull, qn = 0xFFF8000000000456ull;
  // The first operand is a signalling NaN, so its sign and payload 0x123 are kept and quiet bit 51
  // is set.
  EXPECT_EQ(fpu_add64(sn, qn), 0x7FF8000000000123ull);
  // A quiet first operand wins even when the second operand is signalling.
  EXPECT_EQ(fpu_sub64(qn, sn), qn);
  // INFINITY * 1.0 is a double infinity, so bits() yields a 64-bit word.
  EXPECT_EQ(fpu_mul64(bits(0.0), bits(INFINITY * 1.0)), fpu_default_nan64);
  EXPECT_EQ(fpu_div64(bits(1.0), bits(3.0)), bits(1.0 / 3.0));
  EXPECT_EQ(fpu_sqrt64(bits(-1.0)), fpu_default_nan64);
  // The square root of -0 keeps the sign, giving -0 rather than a NaN.
  EXPECT_EQ(fpu_sqrt64(0x8000000000000000ull), 0x8000000000000000ull);
  EXPECT_EQ(fpu_sqrt64(bits(2.25)), bits(1.5));
  EXPECT_TRUE(fpu_eq64(0, 0x8000000000000000ull));
  // Every ordered comparison with a NaN is false, in either operand position.
  EXPECT_FALSE(fpu_gt64(qn, bits(1.0)));
  EXPECT_FALSE(fpu_gt64(bits(1.0), qn));
  EXPECT_TRUE(fpu_gt64(bits(2.0), bits(1.0)));
}

#if defined(__x86_64__)
TEST(HostFpuMode, GivesGradualUnderflowUnderAFlushingCallerAndRestoresItsMode) {
  // The caller's MXCSR is saved and restored at the end, so later tests run in the host's usual
  // mode.
  const unsigned before = _mm_getcsr();
  // Flush-to-zero, denormals-are-zero and round toward zero, as a front end might leave them.
  _mm_setcsr(0x1F80 | 0x8000 | 0x0040 | 0x6000);
  const uint32_t flushed = fpu_mul32(0x00800000u, bits(0.5f));
  uint32_t kept;
  {
    // The checks below show that, while this object exists, results are the gradual-underflow,
    // round-to-nearest ones, and that after the block the flushing mode is back.
    Sh4HostFpuMode mode;
    kept = fpu_mul32(0x00800000u, bits(0.5f));
    // 0x33800001 is 2^-24 + 2^-47, just over half an ulp of 1. Nearest rounding gives 1 + 2^-23,
    // where toward zero would give 1.
    EXPECT_EQ(fpu_add32(one, 0x33800001u), 0x3F800001u);  // rounds up: not toward zero
  }
  const unsigned after = _mm_getcsr();
  _mm_setcsr(before);
  EXPECT_EQ(flushed, 0u);  // what the fault would look like
  EXPECT_EQ(kept, 0x00400000u);
  // The low six bits are the sticky exception flags, which these operations may set. Every other
  // bit must equal the mode set before the block.
  EXPECT_EQ(after & ~0x3Fu, 0x1F80u | 0x8000u | 0x0040u | 0x6000u);
}
#endif

TEST(FusedStep, ChoiceFollowsTheHostAndTheSwitch) {
  // CTest also runs this program with VESK_SH4_NO_FMA=1, so that every test
  // above goes through the emulated path there.
  const char* no_fma = std::getenv("VESK_SH4_NO_FMA");
  // Only the exact string "1" selects the emulated path. Any other value falls back to the host
  // check.
  if (no_fma != nullptr && std::string(no_fma) == "1") {
    EXPECT_FALSE(sh4_use_host_fma);
  } else {
    EXPECT_EQ(sh4_use_host_fma, host_has_fma());
  }
}

TEST(SingleArithmetic, SquareRootAndComparisons) {
  // The square root of -1 gives the negative quiet NaN with a zero payload.
  EXPECT_EQ(fpu_sqrt32(minus_one), 0xFFC00000u);
  EXPECT_EQ(fpu_sqrt32(minus_zero), minus_zero);
  EXPECT_EQ(fpu_sqrt32(bits(4.0f)), bits(2.0f));
  // A signalling NaN input comes back quiet with its payload 1 kept.
  EXPECT_EQ(fpu_sqrt32(0x7F800001u), 0x7FC00001u);
  EXPECT_TRUE(fpu_eq32(0, minus_zero));
  // A NaN is unequal to itself even when both words are identical.
  EXPECT_FALSE(fpu_eq32(0x7FC00000u, 0x7FC00000u));
  EXPECT_FALSE(fpu_gt32(0x7FC00000u, one));
  EXPECT_FALSE(fpu_gt32(one, 0x7FC00000u));
  EXPECT_TRUE(fpu_gt32(one, minus_one));
}

// Negative inputs, including -4 and -infinity, come back unchanged. +0 gives +infinity, -0 gives
// -infinity, +infinity gives 0, and a signalling NaN is quieted.
TEST(Fsrra, BelowZeroIsLeftAndEverythingElseIsRounded) {
  struct {
    uint32_t in, out;
  } const cases[] = {
      {bits(-4.0f), bits(-4.0f)},
      {bits(4.0f), bits(0.5f)},
      {0, plus_inf},
      {minus_zero, minus_inf},
      {plus_inf, 0},
      {minus_inf, minus_inf},
      {0x7F800005u, 0x7FC00005u},
      {bits(2.0f), bits(1.0f / std::sqrt(2.0f))},
  };
  for (const auto& c : cases) EXPECT_EQ(fpu_fsrra(c.in), c.out) << std::hex << c.in;
}

// Every input whose truncation falls outside the 32-bit signed range, and every NaN or infinity,
// gives 0x80000000. In-range values truncate toward zero, so -1.5 gives -1 = 0xFFFFFFFF.
TEST(Ftrc, FixedAnswerOutsideTheIntegerRange) {
  struct {
    float in;
    uint32_t out;
  } const single[] = {
      {3.0e9f, 0x80000000u},
      {-3.0e9f, 0x80000000u},
      {NAN, 0x80000000u},
      {INFINITY, 0x80000000u},
      {-2147483648.0f, 0x80000000u},
      {2147483520.0f, 0x7FFFFF80u},
      {2147483648.0f, 0x80000000u},
      {-1.5f, 0xFFFFFFFFu},
      {1.99f, 1u},
      {-0.0f, 0u},
  };
  for (const auto& c : single) EXPECT_EQ(fpu_ftrc32(bits(c.in)), c.out) << c.in;
  struct {
    double in;
    uint32_t out;
  } const dbl[] = {
      {3.0e9, 0x80000000u},         {-3.0e9, 0x80000000u},       {NAN, 0x80000000u},
      {2147483647.9, 0x7FFFFFFFu},  {2147483648.0, 0x80000000u}, {-2147483648.9, 0x80000000u},
      {-2147483649.0, 0x80000000u}, {-1.5, 0xFFFFFFFFu},         {-INFINITY, 0x80000000u},
  };
  for (const auto& c : dbl) EXPECT_EQ(fpu_ftrc64(bits(c.in)), c.out) << c.in;
}

TEST(Conversions, FloatWidenAndNarrow) {
  // 2^31 - 1 needs 31 significant bits, so it rounds up to 2^31 = 0x4F000000. The input is signed,
  // so 0xFFFFFFFF is -1.
  EXPECT_EQ(fpu_float32(0x7FFFFFFFu), 0x4F000000u);      // 2^31 after rounding
  EXPECT_EQ(fpu_float32(16777217u), bits(16777216.0f));  // tie to even
  EXPECT_EQ(fpu_float32(0xFFFFFFFFu), minus_one);
  EXPECT_EQ(fpu_float64(0x7FFFFFFFu), bits(2147483647.0));
  EXPECT_EQ(fpu_float64(0x80000000u), bits(-2147483648.0));
  // The 23-bit payload 1 moves up 29 bits into the double fraction (0x20000000), and the quiet bit
  // is added.
  EXPECT_EQ(fpu_widen(0x7F800001u), 0x7FF8000020000000ull);  // signalling turns quiet
  EXPECT_EQ(fpu_widen(0x00000001u), bits(std::ldexp(1.0, -149)));
  EXPECT_EQ(fpu_widen(minus_zero), 0x8000000000000000ull);
  // Narrowing a signalling double quiets it and shifts the payload back down to 1.
  EXPECT_EQ(fpu_narrow(0x7FF0000020000000ull), 0x7FC00001u);
  EXPECT_EQ(fpu_narrow(0xFFF8000000000000ull), 0xFFC00000u);
  EXPECT_EQ(fpu_narrow(bits(1e300)), plus_inf);
  EXPECT_EQ(fpu_narrow(bits(std::ldexp(1.0, -140))), 0x00000200u);
  // 2^-160 is below half of the smallest denormal 2^-149, so it rounds to +0.
  EXPECT_EQ(fpu_narrow(bits(std::ldexp(1.0, -160))), 0u);
  EXPECT_EQ(fpu_narrow(bits(1.0 + std::ldexp(1.0, -24))), one);  // tie to even
}

TEST(FscaTable, QuarterTurnsAndKnownSamples) {
  // make_fsca_table returns a reference, and the last check below asserts that the same table is
  // returned each time.
  const FscaTable& t = make_fsca_table();
  struct {
    uint32_t index, sine, cosine;
  } const cases[] = {
      {0, 0x00000000u, 0x3F800000u},     {16384, 0x3F800000u, 0xB33BBD2Eu},
      {32768, 0xB3BBBD2Eu, 0xBF800000u}, {49152, 0xBF800000u, 0x324CDE2Eu},
      {8192, 0x3F3504F3u, 0x3F3504F3u},  {723, 0x3D8DD8DAu, fsca_rounded_entry(723).cosine},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t[c.index].sine, c.sine) << c.index;
    EXPECT_EQ(t[c.index].cosine, c.cosine) << c.index;
  }
  EXPECT_EQ(fsca_rounded_entry(723).sine, 0x3D8DD8D9u);
  EXPECT_EQ(&make_fsca_table(), &t);  // made once
}

TEST(FscaTable, CorrectionsMoveOneWordOneUnitAcrossTheTrueValue) {
  const FscaTable& t = make_fsca_table();
  // Each code packs entry << 2, bit 1 for the cosine word and bit 0 for +1 (otherwise -1). The
  // first code, 2893 = 723 * 4 + 1, is entry 723's sine raised by one.
  auto codes = fsca_corrections();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 2893u);
  EXPECT_EQ(codes.back(), 260157u);
  // Strictly increasing codes also rule out duplicates.
  for (size_t i = 1; i < codes.size(); ++i) EXPECT_LT(codes[i - 1], codes[i]);
  for (uint32_t code : codes) {
    uint32_t entry = code >> 2;
    FscaEntry rounded = fsca_rounded_entry(entry);
    bool cosine = code & 2;
    uint32_t got = cosine ? t[entry].cosine : t[entry].sine;
    uint32_t base = cosine ? rounded.cosine : rounded.sine;
    uint32_t other = cosine ? t[entry].sine : t[entry].cosine;
    EXPECT_EQ(got, (code & 1) ? base + 1 : base - 1) << code;
    EXPECT_EQ(other, cosine ? rounded.sine : rounded.cosine) << code;  // never both words
    // The true value lies between the rounded and the corrected word.
    double theta = static_cast<double>(static_cast<float>(entry) * std::bit_cast<float>(0x38C90FDBu));
    double truth = cosine ? std::cos(theta) : std::sin(theta);
    double a = std::bit_cast<float>(base), b = std::bit_cast<float>(got);
    // A product of the two differences at or below zero means the true value lies between the
    // rounded word and the corrected word, or on one of them.
    EXPECT_TRUE((truth - a) * (truth - b) <= 0) << code;
  }
  // Uncorrected entries are the correctly rounded values.
  EXPECT_EQ(t[724].sine, fsca_rounded_entry(724).sine);
  EXPECT_EQ(t[1000].cosine, fsca_rounded_entry(1000).cosine);
}

}  // namespace
}  // namespace vesk

#pragma once

// The arithmetic of the SH-4 floating-point unit on raw register words.
//
// Every result is the host's IEEE 754 binary32/binary64 result with round to
// nearest even and gradual underflow; FPSCR.RM and FPSCR.DN change nothing.
// NaNs are handled here explicitly rather than left to whichever operand
// order the compiler picks for an SSE instruction, so the interpreter, the
// call-out handlers and any test see the same payload:
// - one NaN operand: that NaN with its quiet bit set;
// - two NaN operands: the first operand's (FRm for FADD/FMUL, FRn for
//   FSUB/FDIV);
// - an invalid operation: the default NaN 0xFFC00000 (binary32) or
//   0xFFF8000000000000 (binary64).
//
// The files of this unit are built with -ffp-contract=off: a compiler that
// fused a multiply and an add on its own would change results.

#include <array>
#include <cstdint>
#include <span>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vesk {

// While it lives, the host's SSE control word is the one this arithmetic
// relies on: round to nearest even, denormals neither flushed nor read as
// zero, every exception masked (MXCSR 0x1F80). A front end may run with
// other settings (flush-to-zero is common in audio code), so whatever runs
// SH-4 instructions holds one of these; the previous word comes back at the
// end.
class Sh4HostFpuMode final {
 public:
#if defined(__x86_64__) || defined(__i386__)
  static constexpr unsigned wanted = 0x1F80;
  Sh4HostFpuMode() : saved_(_mm_getcsr()) {
    if ((saved_ & ~0x3Fu) != wanted) _mm_setcsr(wanted);  // the low 6 bits are sticky flags
  }
  ~Sh4HostFpuMode() {
    if ((saved_ & ~0x3Fu) != wanted) _mm_setcsr(saved_);
  }

 private:
  unsigned saved_;
#else
  Sh4HostFpuMode() = default;
#endif
 public:
  Sh4HostFpuMode(const Sh4HostFpuMode&) = delete;
  Sh4HostFpuMode& operator=(const Sh4HostFpuMode&) = delete;
};

// True when FMAC, FIPR and FTRV use the host's FMA3 instructions. Fixed in
// static initialisation (host has FMA3 and VESK_SH4_NO_FMA is not set);
// tests may flip it to run both paths, nothing else writes it.
extern bool sh4_use_host_fma;

// Whether the host processor has FMA3 at all.
bool host_has_fma();

inline constexpr uint32_t fpu_default_nan32 = 0xFFC00000u;
inline constexpr uint64_t fpu_default_nan64 = 0xFFF8000000000000ull;

// Binary32 forms. `first` and `second` follow the NaN rule above.
uint32_t fpu_add32(uint32_t first, uint32_t second);  // first + second
uint32_t fpu_sub32(uint32_t first, uint32_t second);  // first - second
uint32_t fpu_mul32(uint32_t first, uint32_t second);  // first * second
uint32_t fpu_div32(uint32_t first, uint32_t second);  // first / second
uint32_t fpu_sqrt32(uint32_t x);
bool fpu_eq32(uint32_t a, uint32_t b);  // ordered: NaN gives false
bool fpu_gt32(uint32_t a, uint32_t b);  // a > b, ordered

// Binary64 forms on the 64-bit pattern (high word = even register).
uint64_t fpu_add64(uint64_t first, uint64_t second);
uint64_t fpu_sub64(uint64_t first, uint64_t second);
uint64_t fpu_mul64(uint64_t first, uint64_t second);
uint64_t fpu_div64(uint64_t first, uint64_t second);
uint64_t fpu_sqrt64(uint64_t x);
bool fpu_eq64(uint64_t a, uint64_t b);
bool fpu_gt64(uint64_t a, uint64_t b);

// FSRRA: 1 / sqrt(x) as a binary32 square root then a binary32 division;
// a value below zero (not -0) is returned unchanged.
uint32_t fpu_fsrra(uint32_t x);

// FTRC: truncation toward zero; outside the int32 range and for NaN the
// answer is 0x80000000 for either sign.
uint32_t fpu_ftrc32(uint32_t x);
uint32_t fpu_ftrc64(uint64_t x);

// FLOAT: FPUL as a signed integer.
uint32_t fpu_float32(uint32_t fpul);  // rounded to nearest even beyond 24 bits
uint64_t fpu_float64(uint32_t fpul);  // exact

// FCNVSD (exact widening, a signalling NaN turns quiet) and FCNVDS
// (narrowing to nearest even; a NaN keeps the top of its payload).
uint64_t fpu_widen(uint32_t x);
uint32_t fpu_narrow(uint64_t x);

// One fused multiply-add step a * b + c with a single rounding to binary32.
// The two ways give the same result for every input except which NaN's
// payload comes out when several operands are NaN.
uint32_t fma_step(uint32_t a, uint32_t b, uint32_t c);        // chosen by sh4_use_host_fma
uint32_t fma_step_host(uint32_t a, uint32_t b, uint32_t c);   // FMA3 (host must have it)
uint32_t fma_step_exact(uint32_t a, uint32_t b, uint32_t c);  // binary64 rounding to odd

// FIPR: x = FVn, y = FVm; the product of the second elements is rounded on
// its own before the three fused steps.
uint32_t fpu_fipr(const uint32_t* x, const uint32_t* y);

// FTRV: v = FVn (read whole first, then replaced), xf = XF0..XF15 as a
// 4x4 matrix by columns (row i, column j at xf[i + 4j]).
void fpu_ftrv(const uint32_t* xf, uint32_t* v);

// The FSCA table: 65,536 (sine, cosine) pairs of binary32 words for one turn,
// made once on first use (thread-safe) and kept for the process.
struct FscaEntry {
  uint32_t sine;
  uint32_t cosine;
};
static_assert(sizeof(FscaEntry) == 8);
using FscaTable = std::array<FscaEntry, 65536>;
const FscaTable& make_fsca_table();

// The correction codes applied once to the table: code >> 2 is the entry,
// bit 1 the word (0 sine, 1 cosine), bit 0 the direction (1 up, 0 down), by
// one unit of the word's bit pattern. Ascending.
std::span<const uint32_t> fsca_corrections();

// The same table without corrections, for the tests of the corrections.
FscaEntry fsca_rounded_entry(uint32_t index);

}  // namespace vesk

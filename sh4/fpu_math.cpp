#include "sh4/fpu_math.h"

#include <bit>
#include <cmath>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "common/env.h"

namespace vesk {

namespace {

float f32(uint32_t v) { return std::bit_cast<float>(v); }
uint32_t u32(float v) { return std::bit_cast<uint32_t>(v); }
double f64(uint64_t v) { return std::bit_cast<double>(v); }
uint64_t u64(double v) { return std::bit_cast<uint64_t>(v); }

bool is_nan32(uint32_t v) { return (v & 0x7FFFFFFFu) > 0x7F800000u; }
bool is_nan64(uint64_t v) { return (v & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull; }
uint32_t quiet32(uint32_t v) { return v | 0x00400000u; }
uint64_t quiet64(uint64_t v) { return v | 0x0008000000000000ull; }

// The NaN rule of the two-operand forms. Returns true with `out` set when an
// operand is NaN.
bool nan_operand32(uint32_t first, uint32_t second, uint32_t& out) {
  if (is_nan32(first)) {
    out = quiet32(first);
    return true;
  }
  if (is_nan32(second)) {
    out = quiet32(second);
    return true;
  }
  return false;
}

bool nan_operand64(uint64_t first, uint64_t second, uint64_t& out) {
  if (is_nan64(first)) {
    out = quiet64(first);
    return true;
  }
  if (is_nan64(second)) {
    out = quiet64(second);
    return true;
  }
  return false;
}

// Without NaN operands, a NaN result is an invalid operation.
uint32_t result32(float r) {
  uint32_t v = u32(r);
  return is_nan32(v) ? fpu_default_nan32 : v;
}

uint64_t result64(double r) {
  uint64_t v = u64(r);
  return is_nan64(v) ? fpu_default_nan64 : v;
}

bool detect_host_fma() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// VESK_SH4_NO_FMA is only looked at on a host that has FMA3.
bool choose_host_fma() { return detect_host_fma() && !env_flag("VESK_SH4_NO_FMA", false); }

}  // namespace

bool sh4_use_host_fma = choose_host_fma();

bool host_has_fma() { return detect_host_fma(); }

uint32_t fpu_add32(uint32_t first, uint32_t second) {
  uint32_t out;
  if (nan_operand32(first, second, out)) return out;
  return result32(f32(first) + f32(second));
}

uint32_t fpu_sub32(uint32_t first, uint32_t second) {
  uint32_t out;
  if (nan_operand32(first, second, out)) return out;
  return result32(f32(first) - f32(second));
}

uint32_t fpu_mul32(uint32_t first, uint32_t second) {
  uint32_t out;
  if (nan_operand32(first, second, out)) return out;
  return result32(f32(first) * f32(second));
}

uint32_t fpu_div32(uint32_t first, uint32_t second) {
  uint32_t out;
  if (nan_operand32(first, second, out)) return out;
  return result32(f32(first) / f32(second));
}

uint32_t fpu_sqrt32(uint32_t x) {
  if (is_nan32(x)) return quiet32(x);
  if (x == 0x80000000u) return x;  // the square root of -0 is -0
  if (x & 0x80000000u) return fpu_default_nan32;
  return result32(std::sqrt(f32(x)));
}

bool fpu_eq32(uint32_t a, uint32_t b) { return f32(a) == f32(b); }
bool fpu_gt32(uint32_t a, uint32_t b) { return f32(a) > f32(b); }

uint64_t fpu_add64(uint64_t first, uint64_t second) {
  uint64_t out;
  if (nan_operand64(first, second, out)) return out;
  return result64(f64(first) + f64(second));
}

uint64_t fpu_sub64(uint64_t first, uint64_t second) {
  uint64_t out;
  if (nan_operand64(first, second, out)) return out;
  return result64(f64(first) - f64(second));
}

uint64_t fpu_mul64(uint64_t first, uint64_t second) {
  uint64_t out;
  if (nan_operand64(first, second, out)) return out;
  return result64(f64(first) * f64(second));
}

uint64_t fpu_div64(uint64_t first, uint64_t second) {
  uint64_t out;
  if (nan_operand64(first, second, out)) return out;
  return result64(f64(first) / f64(second));
}

uint64_t fpu_sqrt64(uint64_t x) {
  if (is_nan64(x)) return quiet64(x);
  if (x == 0x8000000000000000ull) return x;
  if (x & 0x8000000000000000ull) return fpu_default_nan64;
  return result64(std::sqrt(f64(x)));
}

bool fpu_eq64(uint64_t a, uint64_t b) { return f64(a) == f64(b); }
bool fpu_gt64(uint64_t a, uint64_t b) { return f64(a) > f64(b); }

uint32_t fpu_fsrra(uint32_t x) {
  if (is_nan32(x)) return quiet32(x);
  if ((x & 0x80000000u) && x != 0x80000000u) return x;  // below zero: unchanged
  // Two binary32 roundings: the square root, then the division.
  float root = std::sqrt(f32(x));
  return result32(1.0f / root);
}

uint32_t fpu_ftrc32(uint32_t x) {
  float v = f32(x);
  if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<uint32_t>(static_cast<int32_t>(v));
  return 0x80000000u;  // NaN and both overflows
}

uint32_t fpu_ftrc64(uint64_t x) {
  double v = f64(x);
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<uint32_t>(static_cast<int32_t>(v));
  return 0x80000000u;
}

uint32_t fpu_float32(uint32_t fpul) { return u32(static_cast<float>(static_cast<int32_t>(fpul))); }

uint64_t fpu_float64(uint32_t fpul) { return u64(static_cast<double>(static_cast<int32_t>(fpul))); }

uint64_t fpu_widen(uint32_t x) {
  if (is_nan32(x)) {
    // Sign, all-ones exponent, the payload at the top of the fraction, quiet.
    uint64_t sign = static_cast<uint64_t>(x & 0x80000000u) << 32;
    uint64_t payload = static_cast<uint64_t>(x & 0x007FFFFFu) << 29;
    return sign | 0x7FF8000000000000ull | payload;
  }
  return u64(static_cast<double>(f32(x)));
}

uint32_t fpu_narrow(uint64_t x) {
  if (is_nan64(x)) {
    uint32_t sign = static_cast<uint32_t>(x >> 32) & 0x80000000u;
    uint32_t payload = static_cast<uint32_t>((x >> 29) & 0x007FFFFFu);
    return sign | 0x7FC00000u | payload;
  }
  return u32(static_cast<float>(f64(x)));
}

#if defined(__x86_64__) || defined(__i386__)
// One instruction form, whatever the compiler would pick for _mm_fmadd_ss:
// with several NaN operands FMA3 returns the first in its operand order, so
// the form decides the payload. vfmadd132ss a, c, b (a = a * b + c) is the
// one the translated FMAC, FIPR and FTRV use.
__attribute__((target("fma"))) uint32_t fma_step_host(uint32_t a, uint32_t b, uint32_t c) {
  __m128 r = _mm_set_ss(f32(a));
  const __m128 factor = _mm_set_ss(f32(b)), addend = _mm_set_ss(f32(c));
  __asm__("vfmadd132ss %2, %1, %0" : "+x"(r) : "x"(addend), "x"(factor));
  return u32(_mm_cvtss_f32(r));
}
#else
uint32_t fma_step_host(uint32_t a, uint32_t b, uint32_t c) { return u32(std::fmaf(f32(a), f32(b), f32(c))); }
#endif

uint32_t fma_step_exact(uint32_t a, uint32_t b, uint32_t c) {
  // A 24-bit by 24-bit product fits the 53 bits of a binary64 exactly.
  double p = static_cast<double>(f32(a)) * static_cast<double>(f32(b));
  double cd = static_cast<double>(f32(c));
  double s = p + cd;
  if (std::isfinite(s)) {
    // The exact error of the sum (two-sum); then round to odd, so that the
    // final rounding to binary32 cannot round twice the wrong way.
    double t = s - p;
    double e = (p - (s - t)) + (cd - t);
    uint64_t bits = u64(s);
    if (e != 0.0 && (bits & 1) == 0) {
      bool same_sign = (e > 0.0 && s > 0.0) || (e < 0.0 && s < 0.0);
      bits = same_sign ? bits + 1 : bits - 1;
      s = f64(bits);
    }
  }
  return u32(static_cast<float>(s));
}

uint32_t fma_step(uint32_t a, uint32_t b, uint32_t c) {
  return sh4_use_host_fma ? fma_step_host(a, b, c) : fma_step_exact(a, b, c);
}

uint32_t fpu_fipr(const uint32_t* x, const uint32_t* y) {
  // An ordinary product, rounded, x's NaN first (the NaN rule of FMUL).
  uint32_t t = fpu_mul32(x[1], y[1]);
  t = fma_step(x[0], y[0], t);
  t = fma_step(x[2], y[2], t);
  t = fma_step(x[3], y[3], t);
  return t;
}

void fpu_ftrv(const uint32_t* xf, uint32_t* v) {
  const uint32_t in[4] = {v[0], v[1], v[2], v[3]};
  uint32_t out[4];
  for (int i = 0; i < 4; ++i) {
    uint32_t t = fpu_mul32(in[1], xf[4 + i]);
    t = fma_step(in[0], xf[i], t);
    t = fma_step(in[2], xf[8 + i], t);
    t = fma_step(in[3], xf[12 + i], t);
    out[i] = t;
  }
  for (int i = 0; i < 4; ++i) v[i] = out[i];
}

namespace {

// Words of the table where the SH-4's own sine/cosine unit lands one unit
// away from the correctly rounded value. The unit's full list has 1750 codes
// (890 on sines, 860 on cosines; 1134 up, 616 down, from 2893 to 260157);
// only these are known here, every other word stays correctly rounded.
constexpr uint32_t known_corrections[] = {
    2893,    // entry 723 sine up (0x3D8DD8D9 -> 0x3D8DD8DA)
    4269,    // entry 1067 sine up
    4521,    // entry 1130 sine up
    5029,    // entry 1257 sine up
    5065,    // entry 1266 sine up
    5253,    // entry 1313 sine up
    260157,  // entry 65039 sine up
};

// 2 pi / 65536 as binary32: the angle step is a binary32 product, so the
// quarter turns are not exact (entry 16384's cosine is 0xB33BBD2E, not 0).
constexpr uint32_t fsca_step = 0x38C90FDBu;

FscaEntry rounded_entry(uint32_t i) {
  if (i == 0) return {0x00000000u, 0x3F800000u};
  float theta = static_cast<float>(i) * f32(fsca_step);
  double angle = static_cast<double>(theta);
  return {u32(static_cast<float>(std::sin(angle))), u32(static_cast<float>(std::cos(angle)))};
}

}  // namespace

std::span<const uint32_t> fsca_corrections() { return known_corrections; }

FscaEntry fsca_rounded_entry(uint32_t index) { return rounded_entry(index & 0xFFFF); }

const FscaTable& make_fsca_table() {
  static const std::unique_ptr<FscaTable> table = [] {
    auto t = std::make_unique<FscaTable>();
    for (uint32_t i = 0; i < t->size(); ++i) (*t)[i] = rounded_entry(i);
    for (uint32_t code : known_corrections) {
      FscaEntry& e = (*t)[code >> 2];
      uint32_t& word = (code & 2) ? e.cosine : e.sine;
      word = (code & 1) ? word + 1 : word - 1;
    }
    return t;
  }();
  return *table;
}

}  // namespace vesk

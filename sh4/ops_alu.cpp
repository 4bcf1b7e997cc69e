// The arithmetic, compare, logic, shift and rotate, multiply, divide-step and
// multiply-accumulate forms.

#include "sh4/ops_common.h"

namespace vesk {

using namespace sh4ops;

namespace {
// SR bit masks: S selects the saturating MAC.W sum, and Q and M hold the divide-step state. div0s
// and div1 also place Q and M with shifts of 8 and 9, which must stay in step with these masks.
constexpr uint32_t sr_s = 1u << 1;
constexpr uint32_t sr_q = 1u << 8;
constexpr uint32_t sr_m = 1u << 9;
// T lives in a register word of its own rather than inside SR, and every form here writes it as 0
// or 1.
inline uint32_t& T(Sh4& cpu) { return cpu.reg[sh4r::t]; }
inline uint32_t& SR(Sh4& cpu) { return cpu.reg[sh4r::sr]; }
}  // namespace

// ---- Arithmetic ----

VESK_SH4_FORM(add) { R(cpu, op.n) += R(cpu, op.m); return true; }
VESK_SH4_FORM(add_imm) { R(cpu, op.n) += op.imm; return true; }
// The carry out is set when either addition wraps. Example: a = 0xFFFFFFFF, b = 1, T = 1 gives s =
// 0 < a, so T = 1 and Rn = 1.
VESK_SH4_FORM(addc) {
  const uint32_t a = R(cpu, op.n), b = R(cpu, op.m);
  const uint32_t s = a + b;
  const uint32_t r = s + T(cpu);
  T(cpu) = (s < a || r < s) ? 1 : 0;
  R(cpu, op.n) = r;
  return true;
}
VESK_SH4_FORM(addv) {
  const uint32_t a = R(cpu, op.n), b = R(cpu, op.m);
  const uint32_t r = a + b;
  // Signed overflow means the operands share a sign and the result's sign differs: 0x7FFFFFFF + 1
  // gives 0x80000000 with T = 1.
  T(cpu) = ((~(a ^ b) & (a ^ r)) >> 31) & 1;
  R(cpu, op.n) = r;
  return true;
}
VESK_SH4_FORM(sub) { R(cpu, op.n) -= R(cpu, op.m); return true; }
VESK_SH4_FORM(subc) {
  const uint32_t a = R(cpu, op.n), b = R(cpu, op.m);
  const uint32_t d = a - b;
  const uint32_t r = d - T(cpu);
  // There is a borrow when b exceeds a, or when the first difference is 0 and the old T (not yet
  // overwritten here) is 1. Example: a = b = 5 with T = 1 gives Rn = 0xFFFFFFFF and T = 1.
  T(cpu) = (a < b || d < T(cpu)) ? 1 : 0;
  R(cpu, op.n) = r;
  return true;
}
VESK_SH4_FORM(subv) {
  const uint32_t a = R(cpu, op.n), b = R(cpu, op.m);
  const uint32_t r = a - b;
  // Overflow means the operands differ in sign and the result's sign differs from a: 0x80000000 -
  // 1 gives 0x7FFFFFFF with T = 1.
  T(cpu) = (((a ^ b) & (a ^ r)) >> 31) & 1;
  R(cpu, op.n) = r;
  return true;
}
VESK_SH4_FORM(neg) { R(cpu, op.n) = 0u - R(cpu, op.m); return true; }
VESK_SH4_FORM(negc) {
  const uint32_t m = R(cpu, op.m);
  const uint32_t t = T(cpu);
  R(cpu, op.n) = 0u - m - t;
  // Any nonzero Rm or T borrows, so only Rm = 0 with T = 0 clears T. Rm = 0 with T = 1 gives
  // 0xFFFFFFFF.
  T(cpu) = (m != 0 || t != 0) ? 1 : 0;
  return true;
}
// Rn = 0 wraps to 0xFFFFFFFF with T = 0. The fused DT/BF op relies on this form having just
// decremented Rn and set T.
VESK_SH4_FORM(dt) {
  const uint32_t r = R(cpu, op.n) - 1;
  R(cpu, op.n) = r;
  T(cpu) = r == 0 ? 1 : 0;
  return true;
}
// Sign extension copies bit 7 or bit 15 upward, so 0x80 becomes 0xFFFFFF80. The unsigned forms
// clear everything above instead.
VESK_SH4_FORM(extsb) { R(cpu, op.n) = sx8(R(cpu, op.m)); return true; }
VESK_SH4_FORM(extsw) { R(cpu, op.n) = sx16(R(cpu, op.m)); return true; }
VESK_SH4_FORM(extub) { R(cpu, op.n) = R(cpu, op.m) & 0xFF; return true; }
VESK_SH4_FORM(extuw) { R(cpu, op.n) = R(cpu, op.m) & 0xFFFF; return true; }

// ---- Compare ----

#define VESK_SH4_COMPARE(name, condition) \
  VESK_SH4_FORM(name) { T(cpu) = (condition) ? 1 : 0; return true; }

// Reads a register as two's complement for the signed compares and arithmetic shifts. Under S,
// 0xFFFFFFFF is -1 and ranks below 1, while cmp_hs and cmp_hi rank it highest.
inline int32_t S(uint32_t v) { return static_cast<int32_t>(v); }

// Every compare writes only T. cmp_eq_imm compares R0 with op.imm as a whole 32-bit value.
VESK_SH4_COMPARE(cmp_eq_imm, R(cpu, 0) == op.imm)
VESK_SH4_COMPARE(cmp_eq, R(cpu, op.n) == R(cpu, op.m))
VESK_SH4_COMPARE(cmp_hs, R(cpu, op.n) >= R(cpu, op.m))
VESK_SH4_COMPARE(cmp_ge, S(R(cpu, op.n)) >= S(R(cpu, op.m)))
VESK_SH4_COMPARE(cmp_hi, R(cpu, op.n) > R(cpu, op.m))
VESK_SH4_COMPARE(cmp_gt, S(R(cpu, op.n)) > S(R(cpu, op.m)))
VESK_SH4_COMPARE(cmp_pz, S(R(cpu, op.n)) >= 0)
VESK_SH4_COMPARE(cmp_pl, S(R(cpu, op.n)) > 0)
VESK_SH4_FORM(cmp_str) {
  // T = 1 when any byte lane of Rn equals the same lane of Rm, which shows as a zero byte of their
  // XOR. Example: 0x12345678 ^ 0xAB34CDEF = 0xB9009B97, so T = 1.
  const uint32_t x = R(cpu, op.n) ^ R(cpu, op.m);
  T(cpu) = ((x & 0xFF000000) == 0 || (x & 0x00FF0000) == 0 || (x & 0x0000FF00) == 0 || (x & 0xFF) == 0) ? 1 : 0;
  return true;
}

#undef VESK_SH4_COMPARE

// ---- Logic ----

VESK_SH4_FORM(and_reg) { R(cpu, op.n) &= R(cpu, op.m); return true; }
VESK_SH4_FORM(and_imm) { R(cpu, 0) &= op.imm; return true; }
VESK_SH4_FORM(or_reg) { R(cpu, op.n) |= R(cpu, op.m); return true; }
VESK_SH4_FORM(or_imm) { R(cpu, 0) |= op.imm; return true; }
VESK_SH4_FORM(xor_reg) { R(cpu, op.n) ^= R(cpu, op.m); return true; }
VESK_SH4_FORM(xor_imm) { R(cpu, 0) ^= op.imm; return true; }
VESK_SH4_FORM(not_reg) { R(cpu, op.n) = ~R(cpu, op.m); return true; }
// TST sets T only when the operands share no set bit, and neither register changes.
VESK_SH4_FORM(tst) { T(cpu) = (R(cpu, op.n) & R(cpu, op.m)) == 0 ? 1 : 0; return true; }
VESK_SH4_FORM(tst_imm) { T(cpu) = (R(cpu, 0) & op.imm) == 0 ? 1 : 0; return true; }

// ---- Shifts and rotates ----

VESK_SH4_FORM(rotl) {
  const uint32_t v = R(cpu, op.n);
  T(cpu) = v >> 31;
  R(cpu, op.n) = (v << 1) | (v >> 31);
  return true;
}
VESK_SH4_FORM(rotr) {
  const uint32_t v = R(cpu, op.n);
  T(cpu) = v & 1;
  R(cpu, op.n) = (v >> 1) | (v << 31);
  return true;
}
VESK_SH4_FORM(rotcl) {
  const uint32_t v = R(cpu, op.n);
  // v is captured before T is overwritten, so the old T enters bit 0. Example: 0x80000001 with T =
  // 0 becomes 0x00000002 with T = 1.
  R(cpu, op.n) = (v << 1) | T(cpu);
  T(cpu) = v >> 31;
  return true;
}
VESK_SH4_FORM(rotcr) {
  const uint32_t v = R(cpu, op.n);
  R(cpu, op.n) = (T(cpu) << 31) | (v >> 1);
  T(cpu) = v & 1;
  return true;
}
// SHAL and SHLL do the same.
VESK_SH4_FORM(shll) {
  const uint32_t v = R(cpu, op.n);
  T(cpu) = v >> 31;
  R(cpu, op.n) = v << 1;
  return true;
}
VESK_SH4_FORM(shar) {
  const uint32_t v = R(cpu, op.n);
  T(cpu) = v & 1;
  // Right-shifting a negative int32 copies the sign bit (defined in C++20): 0x80000001 becomes
  // 0xC0000000 with T = 1.
  R(cpu, op.n) = static_cast<uint32_t>(S(v) >> 1);
  return true;
}
VESK_SH4_FORM(shlr) {
  const uint32_t v = R(cpu, op.n);
  T(cpu) = v & 1;
  R(cpu, op.n) = v >> 1;
  return true;
}
VESK_SH4_FORM(shll2) { R(cpu, op.n) <<= 2; return true; }
VESK_SH4_FORM(shlr2) { R(cpu, op.n) >>= 2; return true; }
VESK_SH4_FORM(shll8) { R(cpu, op.n) <<= 8; return true; }
VESK_SH4_FORM(shlr8) { R(cpu, op.n) >>= 8; return true; }
VESK_SH4_FORM(shll16) { R(cpu, op.n) <<= 16; return true; }
VESK_SH4_FORM(shlr16) { R(cpu, op.n) >>= 16; return true; }
VESK_SH4_FORM(shad) {
  const uint32_t v = R(cpu, op.n);
  const uint32_t s = R(cpu, op.m);
  // A count with bit 31 clear shifts left by its low 5 bits, so 32 shifts by 0. A negative count
  // shifts right by 32 minus those bits: -3 gives k = 29, a shift of 3. When the low bits are 0,
  // as for -32, the shift would be 32, which C++ leaves undefined, so that case takes its own
  // branch and fills with the sign.
  const uint32_t k = s & 31;
  if (S(s) >= 0) {
    R(cpu, op.n) = v << k;
  } else if (k == 0) {
    R(cpu, op.n) = static_cast<uint32_t>(S(v) >> 31);
  } else {
    R(cpu, op.n) = static_cast<uint32_t>(S(v) >> (32 - k));
  }
  return true;
}
VESK_SH4_FORM(shld) {
  const uint32_t v = R(cpu, op.n);
  const uint32_t s = R(cpu, op.m);
  const uint32_t k = s & 31;
  if (S(s) >= 0) {
    R(cpu, op.n) = v << k;
  } else if (k == 0) {
    // A negative count whose low bits are zero clears the register, for the same reason as in
    // shad.
    R(cpu, op.n) = 0;
  } else {
    R(cpu, op.n) = v >> (32 - k);
  }
  return true;
}

// ---- Multiply ----

VESK_SH4_FORM(mul_l) { cpu.reg[sh4r::macl] = R(cpu, op.n) * R(cpu, op.m); return true; }
// Only the low 16 bits of each register count, as signed values, and MACH is untouched. 0xFFFF
// times 2 gives MACL = 0xFFFFFFFE.
VESK_SH4_FORM(muls_w) {
  cpu.reg[sh4r::macl] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(R(cpu, op.n))) *
                                              static_cast<int32_t>(static_cast<int16_t>(R(cpu, op.m))));
  return true;
}
VESK_SH4_FORM(mulu_w) { cpu.reg[sh4r::macl] = (R(cpu, op.n) & 0xFFFF) * (R(cpu, op.m) & 0xFFFF); return true; }
VESK_SH4_FORM(dmuls) {
  // The signed 64-bit product is split into MACH (high half) and MACL (low half): -1 times 1 sets
  // both to 0xFFFFFFFF.
  const int64_t p = static_cast<int64_t>(S(R(cpu, op.n))) * S(R(cpu, op.m));
  cpu.reg[sh4r::mach] = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
  cpu.reg[sh4r::macl] = static_cast<uint32_t>(p);
  return true;
}
VESK_SH4_FORM(dmulu) {
  const uint64_t p = static_cast<uint64_t>(R(cpu, op.n)) * R(cpu, op.m);
  cpu.reg[sh4r::mach] = static_cast<uint32_t>(p >> 32);
  cpu.reg[sh4r::macl] = static_cast<uint32_t>(p);
  return true;
}

// ---- Multiply-accumulate: first @Rn, then @Rm, each advanced after its read
// (so with n = m two consecutive operands and two advances) ----

VESK_SH4_FORM(mac_w) {
  // Both reads and both advances happen before go_on is looked at, so a slow read that asks to
  // leave still completes the accumulate.
  const Loaded a = load<uint16_t>(cpu, op, R(cpu, op.n));
  R(cpu, op.n) += 2;
  const Loaded b = load<uint16_t>(cpu, op, R(cpu, op.m));
  R(cpu, op.m) += 2;
  const int32_t p = static_cast<int32_t>(static_cast<int16_t>(a.value)) * static_cast<int16_t>(b.value);
  if (SR(cpu) & sr_s) {
    // Saturating: a 32-bit sum in MACL, MACH untouched.
    const uint32_t old = cpu.reg[sh4r::macl];
    const uint32_t sum = old + static_cast<uint32_t>(p);
    // Overflow is only possible when old and p share a sign, so old's sign picks the bound:
    // 0x7FFFFFF0 + 0x100 saturates to 0x7FFFFFFF.
    const bool overflow = ((~(old ^ static_cast<uint32_t>(p)) & (old ^ sum)) >> 31) != 0;
    cpu.reg[sh4r::macl] = overflow ? (S(old) < 0 ? 0x80000000u : 0x7FFFFFFFu) : sum;
  } else {
    const uint64_t mac = (static_cast<uint64_t>(cpu.reg[sh4r::mach]) << 32) | cpu.reg[sh4r::macl];
    const uint64_t sum = mac + static_cast<uint64_t>(static_cast<int64_t>(p));
    cpu.reg[sh4r::mach] = static_cast<uint32_t>(sum >> 32);
    cpu.reg[sh4r::macl] = static_cast<uint32_t>(sum);
  }
  return (a.go_on && b.go_on) || leave(cpu, op);
}

VESK_SH4_FORM(mac_l) {
  const Loaded a = load<uint32_t>(cpu, op, R(cpu, op.n));
  R(cpu, op.n) += 4;
  const Loaded b = load<uint32_t>(cpu, op, R(cpu, op.m));
  R(cpu, op.m) += 4;
  if (SR(cpu) & sr_s) [[unlikely]]
    cpu.fail_at_op(op.index, op.flags, "MAC.L with S set is not implemented");
  // The product of two int32 values always fits int64 (its largest magnitude is 2^62). The sum
  // wraps in MACH:MACL without saturating.
  const int64_t p = static_cast<int64_t>(S(a.value)) * S(b.value);
  const uint64_t mac = (static_cast<uint64_t>(cpu.reg[sh4r::mach]) << 32) | cpu.reg[sh4r::macl];
  const uint64_t sum = mac + static_cast<uint64_t>(p);
  cpu.reg[sh4r::mach] = static_cast<uint32_t>(sum >> 32);
  cpu.reg[sh4r::macl] = static_cast<uint32_t>(sum);
  return (a.go_on && b.go_on) || leave(cpu, op);
}

// ---- Divide step ----

VESK_SH4_FORM(div0u) {
  SR(cpu) &= ~(sr_q | sr_m);
  T(cpu) = 0;
  return true;
}
VESK_SH4_FORM(div0s) {
  const uint32_t q = R(cpu, op.n) >> 31;
  const uint32_t m = R(cpu, op.m) >> 31;
  // Q takes the dividend's sign, M the divisor's, and T = Q ^ M. Example: a negative Rn and a
  // positive Rm give Q = 1, M = 0, T = 1.
  SR(cpu) = (SR(cpu) & ~(sr_q | sr_m)) | (q << 8) | (m << 9);
  T(cpu) = q ^ m;
  return true;
}
// One step of non-restoring division.
VESK_SH4_FORM(div1) {
  const uint32_t old_q = (SR(cpu) >> 8) & 1;
  const uint32_t m = (SR(cpu) >> 9) & 1;
  const uint32_t v = R(cpu, op.n);
  const uint32_t q0 = v >> 31;
  // Rn shifts left with T entering bit 0, and its old bit 31 is kept as q0. When Q = M the divisor
  // is subtracted and c is the borrow. Otherwise it is added and c is the carry.
  const uint32_t shifted = (v << 1) | T(cpu);
  const uint32_t divisor = R(cpu, op.m);
  uint32_t c;
  uint32_t result;
  if (old_q == m) {
    result = shifted - divisor;
    c = shifted < divisor ? 1 : 0;
  } else {
    result = shifted + divisor;
    c = result < shifted ? 1 : 0;
  }
  R(cpu, op.n) = result;
  // Example with Q = M = 0: Rn = 0, T = 1, Rm = 2 give shifted = 1 and Rn = 0xFFFFFFFF. That makes
  // c = 1, so Q = 1 and T = 0, and the next step adds.
  const uint32_t q = c ^ q0 ^ m;
  SR(cpu) = (SR(cpu) & ~sr_q) | (q << 8);
  T(cpu) = c == q0 ? 1 : 0;
  return true;
}

}  // namespace vesk

// The floating-point forms: every form whose opcode begins with 0xF and the
// eight LDS/STS forms that move FPUL and FPSCR. The threaded and call-out
// handlers of the form table (ops_fpu_forms.cpp) wrap these bodies.
//
// FR0-FR15 always hold the bank that FPSCR.FR selects; a write that changes
// FR exchanges the two banks' words. Only FPSCR.PR (double precision), SZ
// (64-bit moves) and FR change behaviour; the rounding-mode, denormal, flag,
// enable and cause bits are stored and do nothing: arithmetic always rounds to
// nearest even with gradual underflow and never raises an FPU exception
// (sh4/fpu_math.h). Conditions the SH-4 would trap on stop the process.

#include "sh4/ops_fpu.h"

#include <utility>

#include "sh4/fpu_math.h"
#include "sh4/ops_common.h"

namespace vesk {

namespace {

using namespace sh4ops;

constexpr uint32_t fpscr_mask = 0x003FFFFF;  // only bits 0-21 exist
constexpr uint32_t fpscr_pr = 1u << 19;      // double precision
constexpr uint32_t fpscr_sz = 1u << 20;      // 64-bit moves
constexpr uint32_t fpscr_fr = 1u << 21;      // bank select
constexpr uint32_t sr_fd = 1u << 15;         // FPU disabled

inline uint32_t& FR(Sh4& cpu, unsigned n) { return cpu.reg[sh4r::fr + n]; }
inline uint32_t& FPUL(Sh4& cpu) { return cpu.reg[sh4r::fpul]; }
inline uint32_t& FPSCR(Sh4& cpu) { return cpu.reg[sh4r::fpscr]; }
inline bool double_precision(Sh4& cpu) { return cpu.reg[sh4r::fpscr] & fpscr_pr; }
inline bool wide_moves(Sh4& cpu) { return cpu.reg[sh4r::fpscr] & fpscr_sz; }

// DRn (n & 0xE): the high word in the even register.
inline uint64_t DR(Sh4& cpu, unsigned n) {
  n &= 0xE;
  return (static_cast<uint64_t>(FR(cpu, n)) << 32) | FR(cpu, n + 1);
}
inline void set_DR(Sh4& cpu, unsigned n, uint64_t v) {
  n &= 0xE;
  FR(cpu, n) = static_cast<uint32_t>(v >> 32);
  FR(cpu, n + 1) = static_cast<uint32_t>(v);
}

// The pair of a 64-bit move: an even number selects DRn, an odd one XD(n & 0xE).
inline uint32_t* pair(Sh4& cpu, unsigned n) { return &cpu.reg[((n & 1) ? sh4r::xf : sh4r::fr) + (n & 0xE)]; }

// In memory a pair is one little-endian 8-byte value: the even register's
// word at the lower address.
inline uint64_t pair_value(const uint32_t* p) { return p[0] | (static_cast<uint64_t>(p[1]) << 32); }
inline void set_pair(uint32_t* p, uint64_t v) {
  p[0] = static_cast<uint32_t>(v);
  p[1] = static_cast<uint32_t>(v >> 32);
}

inline void check_fpu_enabled(Sh4& cpu, const Sh4Op& op) {
  if (cpu.reg[sh4r::sr] & sr_fd) [[unlikely]]
    cpu.fail_at_op(op.index, op.flags, "FPU instruction with the FPU disabled");
}

void exchange_banks(Sh4& cpu) {
  for (unsigned i = 0; i < 16; ++i) std::swap(cpu.reg[sh4r::fr + i], cpu.reg[sh4r::xf + i]);
}

// A refused FPSCR value: the message shows the masked value, with PC at the
// instruction (a delay slot keeps its branch's PC).
[[noreturn]] __attribute__((noinline, cold)) void fail_fpscr(Sh4& cpu, const Sh4Op& op, uint32_t value) {
  if (!(op.flags & sh4_in_slot) && cpu.current_block)
    cpu.reg[sh4r::pc] = cpu.current_block->start + 2 * op.index;
  cpu.fail("FPSCR with SZ and PR both set", value);
}

inline void refuse_both_modes(Sh4& cpu, const Sh4Op& op, uint32_t value) {
  if ((value & (fpscr_sz | fpscr_pr)) == (fpscr_sz | fpscr_pr)) [[unlikely]]
    fail_fpscr(cpu, op, value);
}

// The FPSCR write of LDS and LDS.L: mask, exchange the banks when FR
// changes, then refuse SZ and PR together.
inline void write_fpscr(Sh4& cpu, const Sh4Op& op, uint32_t source) {
  const uint32_t value = source & fpscr_mask;
  if ((value ^ FPSCR(cpu)) & fpscr_fr) exchange_banks(cpu);
  FPSCR(cpu) = value;
  refuse_both_modes(cpu, op, value);
}

struct Loaded64 {
  uint64_t value;
  bool go_on;
};

__attribute__((noinline, cold)) Loaded64 load64_slow(Sh4& cpu, const Sh4Op& op, uint32_t a) {
  uint64_t value = 0;
  const bool go_on = cpu.load_slow(op.index, op.flags, a, 8, value);
  return {value, go_on};
}

// The 64-bit transfers of FMOV with SZ set: one 8-byte access, fast through
// the page tables when aligned to 8.
inline Loaded64 load64(Sh4& cpu, const Sh4Op& op, uint32_t a) {
  const uint8_t* page = cpu.read_pages[a >> 12];
  if (page != nullptr && (a & 7) == 0) [[likely]] {
    uint64_t v;
    std::memcpy(&v, page + (a & 0xFFF), 8);
    if (cpu.idle_recording) [[unlikely]]
      cpu.log_load(a, 8, v);
    return {v, true};
  }
  return load64_slow(cpu, op, a);
}

inline bool store64(Sh4& cpu, const Sh4Op& op, uint32_t a, uint64_t value) {
  cpu.memory_activity = 1;
  uint8_t* page = cpu.write_pages[a >> 12];
  if (page != nullptr && (a & 7) == 0) [[likely]] {
    uint8_t* p = page + (a & 0xFFF);
    if (cpu.idle_recording) [[unlikely]]
      cpu.log_store(a, 8, p, value);
    std::memcpy(p, &value, 8);
    if (cpu.page_stamps[(a >> 12) & 0x1FFFF] == cpu.generation) [[unlikely]]
      return store_code_check(cpu, p, 8);
    return true;
  }
  return cpu.store_slow(&op, a, 8, value);
}

// FRn (SZ clear) or pair n (SZ set) from address a.
inline bool fmov_in(Sh4& cpu, const Sh4Op& op, uint32_t a) {
  if (wide_moves(cpu)) {
    const Loaded64 l = load64(cpu, op, a);
    set_pair(pair(cpu, op.n), l.value);
    return l.go_on || leave(cpu, op);
  }
  const Loaded l = load<uint32_t>(cpu, op, a);
  FR(cpu, op.n) = l.value;
  return l.go_on || leave(cpu, op);
}

// FRm (SZ clear) or pair m (SZ set) to address a.
inline bool fmov_out(Sh4& cpu, const Sh4Op& op, uint32_t a) {
  const bool go_on = wide_moves(cpu) ? store64(cpu, op, a, pair_value(pair(cpu, op.m)))
                                     : store<uint32_t>(cpu, op, a, FR(cpu, op.m));
  return go_on || leave(cpu, op);
}

}  // namespace

#define VESK_SH4_FPU_BODY(name) bool fpu_##name(Sh4& cpu, const Sh4Op& op)

// ---- FPUL and FPSCR through the integer side (FPU-disable checked) ----

VESK_SH4_FPU_BODY(lds_fpul) {
  check_fpu_enabled(cpu, op);
  FPUL(cpu) = R(cpu, op.n);
  return true;
}
VESK_SH4_FPU_BODY(sts_fpul) {
  check_fpu_enabled(cpu, op);
  R(cpu, op.n) = FPUL(cpu);
  return true;
}
VESK_SH4_FPU_BODY(lds_fpscr) {
  check_fpu_enabled(cpu, op);
  write_fpscr(cpu, op, R(cpu, op.n));
  return true;
}
VESK_SH4_FPU_BODY(sts_fpscr) {
  check_fpu_enabled(cpu, op);
  R(cpu, op.n) = FPSCR(cpu);
  return true;
}
VESK_SH4_FPU_BODY(ldsl_fpul) {
  check_fpu_enabled(cpu, op);
  const Loaded l = load<uint32_t>(cpu, op, R(cpu, op.n));
  FPUL(cpu) = l.value;
  R(cpu, op.n) += 4;
  return l.go_on || leave(cpu, op);
}
VESK_SH4_FPU_BODY(ldsl_fpscr) {
  check_fpu_enabled(cpu, op);
  const Loaded l = load<uint32_t>(cpu, op, R(cpu, op.n));
  write_fpscr(cpu, op, l.value);
  R(cpu, op.n) += 4;  // only once the value was accepted
  return l.go_on || leave(cpu, op);
}
VESK_SH4_FPU_BODY(stsl_fpul) {
  check_fpu_enabled(cpu, op);
  R(cpu, op.n) -= 4;
  return store<uint32_t>(cpu, op, R(cpu, op.n), FPUL(cpu)) || leave(cpu, op);
}
VESK_SH4_FPU_BODY(stsl_fpscr) {
  check_fpu_enabled(cpu, op);
  R(cpu, op.n) -= 4;
  return store<uint32_t>(cpu, op, R(cpu, op.n), FPSCR(cpu)) || leave(cpu, op);
}

// ---- Mode switches ----

VESK_SH4_FPU_BODY(fschg) {
  const uint32_t value = (FPSCR(cpu) & fpscr_mask) ^ fpscr_sz;
  FPSCR(cpu) = value;
  refuse_both_modes(cpu, op, value);
  return true;
}
VESK_SH4_FPU_BODY(frchg) {
  const uint32_t value = (FPSCR(cpu) ^ fpscr_fr) & fpscr_mask;
  exchange_banks(cpu);
  FPSCR(cpu) = value;
  refuse_both_modes(cpu, op, value);
  return true;
}

// ---- Register moves (bits are copied, never converted) ----

VESK_SH4_FPU_BODY(fmov) {
  if (wide_moves(cpu)) {
    const uint32_t* from = pair(cpu, op.m);
    const uint32_t even = from[0], odd = from[1];
    uint32_t* to = pair(cpu, op.n);
    to[0] = even;
    to[1] = odd;
  } else {
    FR(cpu, op.n) = FR(cpu, op.m);
  }
  return true;
}
VESK_SH4_FPU_BODY(fsts) {
  FR(cpu, op.n) = FPUL(cpu);
  return true;
}
VESK_SH4_FPU_BODY(flds) {
  FPUL(cpu) = FR(cpu, op.n);  // the register number stands in bits 8-11
  return true;
}
VESK_SH4_FPU_BODY(fldi0) {
  if (double_precision(cpu)) [[unlikely]]
    cpu.fail_at_op(op.index, op.flags, "FLDI0 in double precision");
  FR(cpu, op.n) = 0x00000000;
  return true;
}
VESK_SH4_FPU_BODY(fldi1) {
  if (double_precision(cpu)) [[unlikely]]
    cpu.fail_at_op(op.index, op.flags, "FLDI1 in double precision");
  FR(cpu, op.n) = 0x3F800000;
  return true;
}
// The sign bit of FRn; in double precision that is the sign of DRn.
VESK_SH4_FPU_BODY(fneg) {
  FR(cpu, op.n) ^= 0x80000000;
  return true;
}
VESK_SH4_FPU_BODY(fabs) {
  FR(cpu, op.n) &= 0x7FFFFFFF;
  return true;
}

// ---- Memory moves: 32-bit with SZ clear, one 64-bit access with SZ set ----

VESK_SH4_FPU_BODY(fmov_load) { return fmov_in(cpu, op, R(cpu, op.m)); }
VESK_SH4_FPU_BODY(fmov_load_r0) { return fmov_in(cpu, op, R(cpu, 0) + R(cpu, op.m)); }
VESK_SH4_FPU_BODY(fmov_load_inc) {
  // Rm advances before the read, which uses the old address.
  const uint32_t a = R(cpu, op.m);
  R(cpu, op.m) += wide_moves(cpu) ? 8 : 4;
  return fmov_in(cpu, op, a);
}
VESK_SH4_FPU_BODY(fmov_store) { return fmov_out(cpu, op, R(cpu, op.n)); }
VESK_SH4_FPU_BODY(fmov_store_r0) { return fmov_out(cpu, op, R(cpu, 0) + R(cpu, op.n)); }
VESK_SH4_FPU_BODY(fmov_store_dec) {
  R(cpu, op.n) -= wide_moves(cpu) ? 8 : 4;
  return fmov_out(cpu, op, R(cpu, op.n));
}

// ---- Arithmetic: binary32 on FRn, or binary64 on DR(n & 0xE) with PR set ----

VESK_SH4_FPU_BODY(fadd) {
  if (double_precision(cpu))
    set_DR(cpu, op.n, fpu_add64(DR(cpu, op.m), DR(cpu, op.n)));
  else
    FR(cpu, op.n) = fpu_add32(FR(cpu, op.m), FR(cpu, op.n));
  return true;
}
VESK_SH4_FPU_BODY(fsub) {
  if (double_precision(cpu))
    set_DR(cpu, op.n, fpu_sub64(DR(cpu, op.n), DR(cpu, op.m)));
  else
    FR(cpu, op.n) = fpu_sub32(FR(cpu, op.n), FR(cpu, op.m));
  return true;
}
VESK_SH4_FPU_BODY(fmul) {
  if (double_precision(cpu))
    set_DR(cpu, op.n, fpu_mul64(DR(cpu, op.m), DR(cpu, op.n)));
  else
    FR(cpu, op.n) = fpu_mul32(FR(cpu, op.m), FR(cpu, op.n));
  return true;
}
VESK_SH4_FPU_BODY(fdiv) {
  if (double_precision(cpu))
    set_DR(cpu, op.n, fpu_div64(DR(cpu, op.n), DR(cpu, op.m)));
  else
    FR(cpu, op.n) = fpu_div32(FR(cpu, op.n), FR(cpu, op.m));
  return true;
}
VESK_SH4_FPU_BODY(fcmp_eq) {
  cpu.reg[sh4r::t] =
      double_precision(cpu) ? fpu_eq64(DR(cpu, op.n), DR(cpu, op.m)) : fpu_eq32(FR(cpu, op.n), FR(cpu, op.m));
  return true;
}
VESK_SH4_FPU_BODY(fcmp_gt) {
  cpu.reg[sh4r::t] =
      double_precision(cpu) ? fpu_gt64(DR(cpu, op.n), DR(cpu, op.m)) : fpu_gt32(FR(cpu, op.n), FR(cpu, op.m));
  return true;
}
VESK_SH4_FPU_BODY(fsqrt) {
  check_fpu_enabled(cpu, op);
  if (double_precision(cpu))
    set_DR(cpu, op.n, fpu_sqrt64(DR(cpu, op.n)));
  else
    FR(cpu, op.n) = fpu_sqrt32(FR(cpu, op.n));
  return true;
}
VESK_SH4_FPU_BODY(fsrra) {
  if (!double_precision(cpu)) FR(cpu, op.n) = fpu_fsrra(FR(cpu, op.n));
  return true;
}
VESK_SH4_FPU_BODY(fmac) {
  if (double_precision(cpu)) [[unlikely]]
    cpu.fail_at_op(op.index, op.flags, "FMAC in double precision");
  FR(cpu, op.n) = fma_step(FR(cpu, op.m), FR(cpu, 0), FR(cpu, op.n));
  return true;
}

// ---- Conversions through FPUL ----

VESK_SH4_FPU_BODY(float) {
  if (double_precision(cpu))
    set_DR(cpu, op.n, fpu_float64(FPUL(cpu)));
  else
    FR(cpu, op.n) = fpu_float32(FPUL(cpu));
  return true;
}
VESK_SH4_FPU_BODY(ftrc) {
  // The source register number stands in bits 8-11 (the op's n).
  FPUL(cpu) = double_precision(cpu) ? fpu_ftrc64(DR(cpu, op.n)) : fpu_ftrc32(FR(cpu, op.n));
  return true;
}
// FCNVSD and FCNVDS work on a DR whatever PR says.
VESK_SH4_FPU_BODY(fcnvsd) {
  set_DR(cpu, op.n, fpu_widen(FPUL(cpu)));
  return true;
}
VESK_SH4_FPU_BODY(fcnvds) {
  FPUL(cpu) = fpu_narrow(DR(cpu, op.n));
  return true;
}

// ---- Vector forms and FSCA: single precision only, nothing with PR set ----

VESK_SH4_FPU_BODY(fipr) {
  check_fpu_enabled(cpu, op);
  if (!double_precision(cpu)) FR(cpu, op.n + 3) = fpu_fipr(&FR(cpu, op.n), &FR(cpu, op.m));
  return true;
}
VESK_SH4_FPU_BODY(ftrv) {
  check_fpu_enabled(cpu, op);
  if (!double_precision(cpu)) fpu_ftrv(&cpu.reg[sh4r::xf], &FR(cpu, op.n));
  return true;
}
VESK_SH4_FPU_BODY(fsca) {
  if (!double_precision(cpu)) {
    // A table lookup: one full turn in 65,536 steps, the upper half of FPUL ignored.
    const FscaEntry e = make_fsca_table()[FPUL(cpu) & 0xFFFF];
    FR(cpu, op.n) = e.sine;
    FR(cpu, op.n + 1) = e.cosine;
  }
  return true;
}

#undef VESK_SH4_FPU_BODY

}  // namespace vesk

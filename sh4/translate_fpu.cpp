// The floating-point kinds: register moves, FPUL moves and conversions and
// the single-precision arithmetic on SSE scalars, on FR words held in the
// floating-point cache (fpu_register_cache.cpp). The host's results are
// those of the interpreter's arithmetic: SSE gives the first source's NaN
// when both operands are NaN and 0xFFC00000 for an invalid operation, and
// the operands are put in the order the interpreter names them. The modes
// (PR, SZ) are the block's, checked at its entry; where they are not certain
// (past an FPSCR load) each op tests them and goes to its call-out handler
// when they are not the ones assumed. Where PR is certainly set the
// arithmetic works on DRn (FRn the high word, FRn+1 the low) in SSE
// doubles, whose NaN and rounding rules are those of binary32's. Whatever
// faults is called out (FD for the FPUL moves and FSQRT is tested at run
// time).

#include "sh4/fpu_math.h"
#include "sh4/sh4.h"
#include "sh4/translate_kinds.h"

namespace vesk {

namespace {

using sh4jit::fpscr_pr;
using sh4jit::fpscr_sz;
using sh4jit::sr_fd;

using sh4jit::R;

using namespace x64;

inline X64Mem slot(unsigned word) { return Sh4HostCode::slot(word); }

constexpr uint32_t fpscr_mask = 0x003FFFFF;
constexpr unsigned cc_np = 11;

// One SSE instruction on two registers: [prefix] [REX] 0F op ModRM.
void sse_rr(Sh4HostCode& hc, uint8_t prefix, uint8_t op, unsigned reg, unsigned rm) {
  if (prefix != 0) hc.emit_bytes({prefix});
  const uint8_t rex = static_cast<uint8_t>(0x40 | (reg > 7 ? 4 : 0) | (rm > 7 ? 1 : 0));
  if (rex != 0x40) hc.emit_bytes({rex});
  hc.emit_bytes({0x0F, op, static_cast<uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7))});
}
void movaps(Sh4HostCode& hc, unsigned to, unsigned from) {
  if (to != from) sse_rr(hc, 0, 0x28, to, from);
}
void movd_to_xmm(Sh4HostCode& hc, unsigned xmm, unsigned reg) { sse_rr(hc, 0x66, 0x6E, xmm, reg); }
void movd_from_xmm(Sh4HostCode& hc, unsigned reg, unsigned xmm) { sse_rr(hc, 0x66, 0x7E, xmm, reg); }

// The XF word or FR word of a pair's half (n: the FMOV's register number).
inline bool pair_in_xf(unsigned n) { return (n & 1) != 0; }

// The op's slow path, when it has one.
struct Guard {
  uint32_t sites[2];
  uint32_t count = 0;
};

// DR(n & 0xE) into xmm `to`: the low word in lane 0, the high in lane 1.
void load_dr(Sh4HostCode& hc, unsigned to, unsigned n) {
  n &= 0xE;
  const unsigned low = hc.fpu_use(n + 1);
  const unsigned high = hc.fpu_use(n);
  movaps(hc, to, low);
  sse_rr(hc, 0, 0x14, to, high);  // unpcklps
}

// DR(n & 0xE) = the double in xmm `from`.
void store_dr(Sh4HostCode& hc, unsigned from, unsigned n) {
  n &= 0xE;
  const unsigned low = hc.fpu_define(n + 1);
  movaps(hc, low, from);
  const unsigned high = hc.fpu_define(n);
  sse_rr(hc, 0x66, 0x70, high, from);  // pshufd high, from, 0x55: lane 1 everywhere
  hc.emit_bytes({0x55});
}

// DRn = DRa op DRb (op: F2 0F opcode) through xmm0 and xmm1.
void emit_sse_double(Sh4HostCode& hc, uint8_t opcode, unsigned a, unsigned b, unsigned n) {
  load_dr(hc, 0, a);
  load_dr(hc, 1, b);
  sse_rr(hc, 0xF2, opcode, 0, 1);
  store_dr(hc, 0, n);
}

// vfmadd132ss dst, src1, b (dst = dst * b + src1) on any xmm registers;
// b a register or, with `slot_word` >= 0, that register-file slot.
void vfmadd132ss(Sh4HostCode& hc, unsigned dst, unsigned src1, unsigned b, int slot_word = -1) {
  const bool memory = slot_word >= 0;
  const unsigned rm = memory ? rbx : b;
  hc.emit_bytes({0xC4, static_cast<uint8_t>((dst < 8 ? 0x80 : 0) | 0x40 | (rm < 8 ? 0x20 : 0) | 0x02),
                 static_cast<uint8_t>((~src1 & 15) << 3 | 0x01), 0x99,
                 static_cast<uint8_t>((memory ? 0x80 : 0xC0) | (dst & 7) << 3 | (rm & 7))});
  if (memory) {
    const int32_t disp = Sh4HostCode::slot(static_cast<unsigned>(slot_word)).disp;
    hc.emit_bytes({static_cast<uint8_t>(disp), static_cast<uint8_t>(disp >> 8), static_cast<uint8_t>(disp >> 16),
                   static_cast<uint8_t>(disp >> 24)});
  }
}

// The interpreter's inner product, left in xmm0: x1 * y1 rounded, then the
// fused steps x0 * y0 + t, x2 * y2 + t, x3 * y3 + t, each as its FMAC
// (vfmadd132ss with the first factor as the destination, t as the first
// source and the second factor as the second, so that NaN operands pick the
// same result). t moves between xmm0 and xmm1. y[k] is a register, or with
// `row` >= 0 the slot of XF(row + 4k).
void emit_dot(Sh4HostCode& hc, const unsigned* x, const unsigned* y, int row) {
  const auto second = [&](unsigned k) { return row >= 0 ? static_cast<int>(sh4r::xf + row + 4 * k) : -1; };
  movaps(hc, 1, x[1]);
  if (row < 0) {
    sse_rr(hc, 0xF3, 0x59, 1, y[1]);
  } else {
    hc.emit_sse_ss(0x59, 1, slot(static_cast<unsigned>(second(1))));
  }
  unsigned t = 1;
  for (unsigned k : {0u, 2u, 3u}) {
    const unsigned d = t ^ 1;
    movaps(hc, d, x[k]);
    vfmadd132ss(hc, d, t, row < 0 ? y[k] : 0, second(k));
    t = d;
  }
}

// Double precision certain (PR set, checked at the block's entry).
bool double_precision(Sh4HostCode& hc) {
  if ((hc.op_modes() & 6) != 6) return false;
  hc.modes_used = true;
  return true;
}

// Single precision assumed: true to go on natively (a test pushed to `g`
// when the modes are not certain), false to call the op out (PR certain).
bool single_precision(Sh4HostCode& hc, Guard& g) {
  const uint8_t modes = hc.op_modes();
  if (modes & 4) {
    if (modes & 2) return false;
    hc.modes_used = true;
    return true;
  }
  if (g.count == 0) hc.mark_checkpoint();
  hc.emit_test_mem_imm(slot(sh4r::fpscr), fpscr_pr);
  g.sites[g.count++] = hc.emit_jcc(0x80 | cc_ne);
  return true;
}

void fpu_disabled_test(Sh4HostCode& hc, Guard& g) {
  if (g.count == 0) hc.mark_checkpoint();
  hc.emit_test_mem_imm(slot(sh4r::sr), sr_fd);
  g.sites[g.count++] = hc.emit_jcc(0x80 | cc_ne);
}

// FRn = FRa op FRb through xmm0, the result's register written last.
void emit_sse(Sh4HostCode& hc, uint8_t opcode, unsigned a, unsigned b, unsigned n) {
  const unsigned xa = hc.fpu_use(a);
  const unsigned xb = hc.fpu_use(b);
  movaps(hc, 0, xa);
  sse_rr(hc, 0xF3, opcode, 0, xb);
  const unsigned xn = hc.fpu_use(n);
  movaps(hc, xn, 0);
  hc.fpu_bind(n, xn);
}

}  // namespace

bool sh4jit::translate_fpu(Sh4HostCode& hc, const Sh4Op& op, unsigned kind) {
  const unsigned n = op.n, m = op.m;
  Guard g;
  if (double_precision(hc)) {
    switch (kind) {
      case 131:  // FADD DRm,DRn: DRm + DRn
        emit_sse_double(hc, 0x58, m, n, n);
        return true;
      case 132:  // FSUB DRm,DRn: DRn - DRm
        emit_sse_double(hc, 0x5C, n, m, n);
        return true;
      case 133:  // FMUL DRm,DRn
        emit_sse_double(hc, 0x59, m, n, n);
        return true;
      case 140:  // FDIV DRm,DRn: DRn / DRm
        emit_sse_double(hc, 0x5E, n, m, n);
        return true;
      case 142:  // FSQRT DRn (FD tested)
        fpu_disabled_test(hc, g);
        load_dr(hc, 0, n);
        sse_rr(hc, 0xF2, 0x51, 0, 0);
        store_dr(hc, 0, n);
        hc.add_slow_path(g.sites, g.count);
        return true;
      case 134:    // FCMP/GT DRm,DRn: T = DRn > DRm
      case 141: {  // FCMP/EQ DRm,DRn
        load_dr(hc, 0, n);
        load_dr(hc, 1, m);
        const unsigned t = hc.define_t();
        sse_rr(hc, 0x66, 0x2E, 0, 1);  // ucomisd
        if (kind == 134) {
          hc.emit_set_t(cc_a, t);
        } else {
          hc.emit_setcc(cc_e, t);
          hc.emit_setcc(cc_np, rax);
          hc.emit_alu(and_, t, rax);
        }
        return true;
      }
      case 125:  // FLOAT FPUL,DRn: exact
        hc.emit_load(rax, slot(sh4r::fpul));
        sse_rr(hc, 0xF2, 0x2A, 0, rax);  // cvtsi2sd xmm0, eax
        store_dr(hc, 0, n);
        return true;
      case 126:  // FTRC DRm,FPUL (the register in bits 8-11)
        load_dr(hc, 0, n);
        sse_rr(hc, 0xF2, 0x2C, rax, 0);  // cvttsd2si: 0x80000000 for NaN and overflow
        hc.emit_store(slot(sh4r::fpul), rax);
        return true;
      default:
        break;  // the same in both precisions, or called out below
    }
  }
  switch (kind) {
    case 143:  // FCNVSD FPUL,DRn (whatever PR says): exact, a NaN's payload kept
      hc.emit_movss_load(0, slot(sh4r::fpul));
      sse_rr(hc, 0xF3, 0x5A, 0, 0);  // cvtss2sd
      store_dr(hc, 0, n);
      return true;
    case 144:  // FCNVDS DRm,FPUL: rounded, a NaN keeps the top of its payload
      load_dr(hc, 0, n);
      sse_rr(hc, 0xF2, 0x5A, 0, 0);  // cvtsd2ss
      hc.emit_movss_store(slot(sh4r::fpul), 0);
      return true;
    case 122: {  // FSCHG: natively only where PR is certainly clear
      const uint8_t modes = hc.op_modes();
      if ((modes & 6) != 4) return false;
      hc.modes_used = true;
      hc.emit_load(rax, slot(sh4r::fpscr));
      hc.emit_alu_imm(and_, rax, static_cast<int32_t>(fpscr_mask));
      hc.emit_alu_imm(xor_, rax, static_cast<int32_t>(fpscr_sz));
      hc.emit_store(slot(sh4r::fpscr), rax);
      return true;
    }
    case 123:  // FSTS FPUL,FRn
      hc.emit_movss_load(hc.fpu_define(n), slot(sh4r::fpul));
      return true;
    case 124:  // FLDS FRm,FPUL: the register number stands in bits 8-11
      hc.emit_movss_store(slot(sh4r::fpul), hc.fpu_use(n));
      return true;
    case 138: {  // LDS Rm,FPUL (the register in bits 8-11)
      const unsigned s = hc.use(R(n));
      fpu_disabled_test(hc, g);
      hc.emit_store(slot(sh4r::fpul), s);
      break;
    }
    case 139: {  // STS FPUL,Rn
      const unsigned d = hc.fresh();
      fpu_disabled_test(hc, g);
      hc.emit_load(d, slot(sh4r::fpul));
      hc.bind(R(n), d);
      break;
    }
    case 125:  // FLOAT FPUL,FRn
      if (!single_precision(hc, g)) return false;
      hc.emit_cvtsi2ss(hc.fpu_define(n), slot(sh4r::fpul));
      break;
    case 126: {  // FTRC FRm,FPUL: the register number stands in bits 8-11
      if (!single_precision(hc, g)) return false;
      sse_rr(hc, 0xF3, 0x2C, rax, hc.fpu_use(n));  // 0x80000000 for NaN and overflow
      hc.emit_store(slot(sh4r::fpul), rax);
      break;
    }
    case 127:  // FNEG: the sign bit of FRn (of DRn in double precision)
    case 128: {  // FABS
      const unsigned x = hc.fpu_use(n);
      movd_from_xmm(hc, rax, x);
      if (kind == 127) {
        hc.emit_alu_imm(xor_, rax, static_cast<int32_t>(0x80000000u));
      } else {
        hc.emit_alu_imm(and_, rax, 0x7FFFFFFF);
      }
      movd_to_xmm(hc, x, rax);
      hc.fpu_bind(n, x);
      return true;
    }
    case 129:  // FLDI0
    case 130: {  // FLDI1
      if (!single_precision(hc, g)) return false;
      const unsigned x = hc.fpu_define(n);
      if (kind == 129) {
        sse_rr(hc, 0, 0x57, x, x);  // xorps
      } else {
        hc.emit_mov_imm(rax, 0x3F800000u);
        movd_to_xmm(hc, x, rax);
      }
      break;
    }
    case 131:  // FADD FRm,FRn: FRm + FRn, FRm's NaN first
      if (!single_precision(hc, g)) return false;
      emit_sse(hc, 0x58, m, n, n);
      break;
    case 132:  // FSUB FRm,FRn: FRn - FRm
      if (!single_precision(hc, g)) return false;
      emit_sse(hc, 0x5C, n, m, n);
      break;
    case 133:  // FMUL FRm,FRn: FRm * FRn
      if (!single_precision(hc, g)) return false;
      emit_sse(hc, 0x59, m, n, n);
      break;
    case 140:  // FDIV FRm,FRn: FRn / FRm
      if (!single_precision(hc, g)) return false;
      emit_sse(hc, 0x5E, n, m, n);
      break;
    case 142: {  // FSQRT FRn (FD tested)
      if ((hc.op_modes() & 6) == 6) return false;
      fpu_disabled_test(hc, g);
      if (!single_precision(hc, g)) return false;
      const unsigned x = hc.fpu_use(n);
      sse_rr(hc, 0xF3, 0x51, x, x);
      hc.fpu_bind(n, x);
      break;
    }
    case 134:    // FCMP/GT FRm,FRn: T = FRn > FRm, false when unordered
    case 141: {  // FCMP/EQ FRm,FRn: T = FRn == FRm, false when unordered
      if (!single_precision(hc, g)) return false;
      const unsigned xn = hc.fpu_use(n);
      const unsigned xm = hc.fpu_use(m);
      const unsigned t = hc.define_t();
      sse_rr(hc, 0, 0x2E, xn, xm);  // ucomiss
      if (kind == 134) {
        hc.emit_set_t(cc_a, t);  // above: CF and ZF clear
      } else {
        hc.emit_setcc(cc_e, t);
        hc.emit_setcc(cc_np, rax);
        hc.emit_alu(and_, t, rax);
      }
      break;
    }
    case 135: {  // FMAC FR0,FRm,FRn: FRm * FR0 + FRn rounded once
      if (!hc.use_fma) return false;
      if (!single_precision(hc, g)) return false;
      // xmm0 = FRm; vfmadd132ss xmm0, FRn, FR0 (xmm0 = xmm0 * FR0 + FRn).
      // When several operands are NaN the instruction's operand order picks
      // the result, so the registers play the roles they play in the
      // interpreter's fused step.
      movaps(hc, 0, hc.fpu_use(m));
      const unsigned xn = hc.fpu_use(n);
      vfmadd132ss(hc, 0, xn, hc.fpu_use(0));
      movaps(hc, xn, 0);
      hc.fpu_bind(n, xn);
      break;
    }
    case 136: {  // FIPR FVm,FVn: FR(n + 3) = FVn . FVm (FD tested)
      if (!hc.use_fma || (hc.op_modes() & 6) == 6) return false;
      fpu_disabled_test(hc, g);
      single_precision(hc, g);
      unsigned x[4], y[4];
      for (unsigned k = 0; k < 4; ++k) {
        x[k] = hc.fpu_use(n + k);
        y[k] = hc.fpu_use(m + k);
      }
      emit_dot(hc, x, y, -1);
      const unsigned out = hc.fpu_define(n + 3);
      movaps(hc, out, 0);
      break;
    }
    case 137: {  // FTRV XMTRX,FVn: FVn = XMTRX * FVn (FD tested)
      if (!hc.use_fma || (hc.op_modes() & 6) == 6) return false;
      fpu_disabled_test(hc, g);
      single_precision(hc, g);
      unsigned x[4], out[4];
      for (unsigned k = 0; k < 4; ++k) x[k] = hc.fpu_use(n + k);
      for (unsigned i = 0; i < 4; ++i) {
        // Row i: XF(i + 4j) for column j, from its slot.
        emit_dot(hc, x, nullptr, static_cast<int>(i));
        out[i] = hc.fpu_fresh();  // FVn is read whole before it changes
        movaps(hc, out[i], 0);
      }
      for (unsigned i = 0; i < 4; ++i) hc.fpu_bind(n + i, out[i]);
      break;
    }
    case 145: {  // FSCA FPUL,DRn: a lookup in the table of one turn
      if (!single_precision(hc, g)) return false;
      hc.emit_load_zx16(rax, slot(sh4r::fpul));  // the upper half of FPUL ignored
      hc.emit_mov_imm64(rcx, reinterpret_cast<uint64_t>(make_fsca_table().data()));
      hc.emit_movss_load(hc.fpu_define(n), x64_mem(rcx, rax, 8, 0));
      hc.emit_movss_load(hc.fpu_define(n + 1), x64_mem(rcx, rax, 8, 4));
      break;
    }
    default:
      return false;
  }
  if (g.count != 0) hc.add_slow_path(g.sites, g.count);
  return true;
}

bool sh4jit::translate_fmov(Sh4HostCode& hc, const Sh4Op& op, bool sz) {
  Guard g;
  if (hc.op_modes() & 4) {
    hc.modes_used = true;
  } else {
    hc.mark_checkpoint();
    hc.emit_test_mem_imm(slot(sh4r::fpscr), fpscr_sz);
    g.sites[g.count++] = hc.emit_jcc(sz ? 0x80 | cc_e : 0x80 | cc_ne);
  }
  if (!sz) {
    const unsigned from = hc.fpu_use(op.m);
    movaps(hc, hc.fpu_define(op.n), from);
  } else {
    // A pair: DRn (two FR words, cached) or XDn (two XF words, in slots).
    const unsigned m = op.m & 0xE, n = op.n & 0xE;
    if (pair_in_xf(op.m) && pair_in_xf(op.n)) {
      hc.emit_load64(rax, slot(sh4r::xf + m));
      hc.emit_store64(slot(sh4r::xf + n), rax);
    } else {
      for (unsigned w = 0; w < 2; ++w) {
        if (pair_in_xf(op.m)) {
          hc.emit_movss_load(hc.fpu_define(n + w), slot(sh4r::xf + m + w));
        } else if (pair_in_xf(op.n)) {
          hc.emit_movss_store(slot(sh4r::xf + n + w), hc.fpu_use(m + w));
        } else {
          const unsigned from = hc.fpu_use(m + w);
          movaps(hc, hc.fpu_define(n + w), from);
        }
      }
    }
  }
  if (g.count != 0) hc.add_slow_path(g.sites, g.count);
  return true;
}

}  // namespace vesk

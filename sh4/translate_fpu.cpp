// The floating-point kinds: register moves, FPUL moves and conversions and
// the single-precision arithmetic on SSE scalars. The host's results are
// those of the interpreter's arithmetic: SSE gives the first source's NaN
// when both operands are NaN and 0xFFC00000 for an invalid operation, and
// the operands are put in the order the interpreter names them. Whatever
// depends on a mode (PR, SZ, FD) is checked at run time and sent to the
// op's call-out handler, which also makes the precision faults.

#include "sh4/sh4.h"
#include "sh4/translate_kinds.h"

namespace vesk {

namespace {

using sh4jit::fpscr_pr;
using sh4jit::fpscr_sz;
using sh4jit::sr_fd;

inline unsigned FR(unsigned n) { return sh4r::fr + n; }
inline unsigned R(unsigned n) { return sh4r::r0 + n; }

using namespace x64;

// The pair of an FMOV with SZ set (even: DRn, odd: XDn).
inline unsigned pair(unsigned n) { return ((n & 1) ? sh4r::xf : sh4r::fr) + (n & 0xE); }

inline X64Mem slot(unsigned word) { return Sh4HostCode::slot(word); }

// test slot, mask; jne to the op's slow path, which the caller adds once its
// own code is emitted. The cache as it is here is the slow path's.
uint32_t emit_check(Sh4HostCode& hc, unsigned word, uint32_t mask) {
  hc.mark_checkpoint();
  hc.emit_test_mem_imm(slot(word), mask);
  return hc.emit_jcc(0x80 | cc_ne);
}

// xmm0 = FR a; op xmm0, FR b; FR n = xmm0 (op: F3 0F opcode).
void emit_sse(Sh4HostCode& hc, uint8_t opcode, unsigned a, unsigned b, unsigned n) {
  hc.emit_movss_load(0, slot(FR(a)));
  hc.emit_sse_ss(opcode, 0, slot(FR(b)));
  hc.emit_movss_store(slot(FR(n)), 0);
}

}  // namespace

bool sh4jit::translate_fpu(Sh4HostCode& hc, const Sh4Op& op, unsigned kind) {
  const unsigned n = op.n, m = op.m;
  uint32_t site = 0;
  switch (kind) {
    case 123:  // FSTS FPUL,FRn
      hc.emit_load(rax, slot(sh4r::fpul));
      hc.emit_store(slot(FR(n)), rax);
      return true;
    case 124:  // FLDS FRm,FPUL: the register number stands in bits 8-11
      hc.emit_load(rax, slot(FR(n)));
      hc.emit_store(slot(sh4r::fpul), rax);
      return true;
    case 138: {  // LDS Rm,FPUL (the register in bits 8-11)
      const unsigned s = hc.use(R(n));
      site = emit_check(hc, sh4r::sr, sr_fd);
      hc.emit_store(slot(sh4r::fpul), s);
      break;
    }
    case 139: {  // STS FPUL,Rn
      const unsigned d = hc.fresh();
      site = emit_check(hc, sh4r::sr, sr_fd);
      hc.emit_load(d, slot(sh4r::fpul));
      hc.bind(R(n), d);
      break;
    }
    case 125:  // FLOAT FPUL,FRn
      site = emit_check(hc, sh4r::fpscr, fpscr_pr);
      hc.emit_cvtsi2ss(0, slot(sh4r::fpul));
      hc.emit_movss_store(slot(FR(n)), 0);
      break;
    case 126:  // FTRC FRm,FPUL: the register number stands in bits 8-11
      site = emit_check(hc, sh4r::fpscr, fpscr_pr);
      hc.emit_cvttss2si(rax, slot(FR(n)));  // 0x80000000 for NaN and overflow
      hc.emit_store(slot(sh4r::fpul), rax);
      break;
    case 127:  // FNEG
    case 128:  // FABS
      site = emit_check(hc, sh4r::fpscr, fpscr_pr);
      hc.emit_load(rax, slot(FR(n)));
      if (kind == 127) {
        hc.emit_alu_imm(xor_, rax, static_cast<int32_t>(0x80000000u));
      } else {
        hc.emit_alu_imm(and_, rax, 0x7FFFFFFF);
      }
      hc.emit_store(slot(FR(n)), rax);
      break;
    case 129:  // FLDI0
    case 130:  // FLDI1
      site = emit_check(hc, sh4r::fpscr, fpscr_pr);
      hc.emit_store_imm(slot(FR(n)), kind == 129 ? 0x00000000u : 0x3F800000u);
      break;
    case 131:  // FADD FRm,FRn: FRm + FRn, FRm's NaN first
      site = emit_check(hc, sh4r::fpscr, fpscr_pr);
      emit_sse(hc, 0x58, m, n, n);
      break;
    case 132:  // FSUB FRm,FRn: FRn - FRm
      site = emit_check(hc, sh4r::fpscr, fpscr_pr);
      emit_sse(hc, 0x5C, n, m, n);
      break;
    case 133:  // FMUL FRm,FRn: FRm * FRn
      site = emit_check(hc, sh4r::fpscr, fpscr_pr);
      emit_sse(hc, 0x59, m, n, n);
      break;
    case 134: {  // FCMP/GT FRm,FRn: T = FRn > FRm, false when unordered
      const unsigned t = hc.fresh();
      site = emit_check(hc, sh4r::fpscr, fpscr_pr);
      hc.emit_movss_load(0, slot(FR(n)));
      hc.emit_ucomiss(0, slot(FR(m)));
      hc.emit_setcc(cc_a, t);  // above: CF and ZF clear
      hc.bind(sh4r::t, t);
      break;
    }
    case 135:  // FMAC FR0,FRm,FRn: FRm * FR0 + FRn rounded once
      if (!hc.use_fma) return false;
      site = emit_check(hc, sh4r::fpscr, fpscr_pr);
      // xmm0 = FRm, xmm1 = FRn, xmm2 = FR0; vfmadd132ss xmm0, xmm1, xmm2
      // (xmm0 = xmm0 * xmm2 + xmm1). When several operands are NaN the
      // instruction's operand order picks the result, so the registers play
      // the roles they play in the interpreter's fused step.
      hc.emit_movss_load(0, slot(FR(m)));
      hc.emit_movss_load(1, slot(FR(n)));
      hc.emit_movss_load(2, slot(FR(0)));
      hc.emit_vfmadd132ss(0, 1, 2);
      hc.emit_movss_store(slot(FR(n)), 0);
      break;
    default:
      return false;
  }
  hc.add_slow_path(&site, 1);
  return true;
}

bool sh4jit::translate_fmov(Sh4HostCode& hc, const Sh4Op& op, bool sz) {
  hc.mark_checkpoint();
  hc.emit_test_mem_imm(slot(sh4r::fpscr), fpscr_sz);
  const uint32_t site = hc.emit_jcc(sz ? 0x80 | cc_e : 0x80 | cc_ne);
  if (sz) {
    hc.emit_load64(rax, slot(pair(op.m)));
    hc.emit_store64(slot(pair(op.n)), rax);
  } else {
    hc.emit_load(rax, slot(FR(op.m)));
    hc.emit_store(slot(FR(op.n)), rax);
  }
  hc.add_slow_path(&site, 1);
  return true;
}

}  // namespace vesk

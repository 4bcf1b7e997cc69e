// The integer kinds: each a few host instructions on the registers of the
// register cache, with T set from the host flags. Every one computes exactly
// what its handler computes; none can fault, so none has a slow path.

#include "sh4/sh4.h"
#include "sh4/translate_kinds.h"

namespace vesk {

namespace {

using namespace x64;

using sh4jit::R;

// Rn = Rm, then `operation` on Rn (the register moved into first when they differ).
unsigned move_into(Sh4HostCode& hc, unsigned n, unsigned m) {
  const unsigned s = hc.use(R(m));
  const unsigned d = hc.define(R(n));
  if (d != s) hc.emit_mov(d, s);
  return d;
}

// Rn = Rn op Rm (a group-1 operation).
void binary(Sh4HostCode& hc, unsigned operation, unsigned n, unsigned m) {
  const unsigned s = hc.use(R(m));
  const unsigned d = hc.modify(R(n));
  hc.emit_alu(operation, d, s);
}

// T = the condition of the flags the caller's compare sets; the register of
// T is had before the compare, so no load or store comes between.
void compare(Sh4HostCode& hc, unsigned a, unsigned b, unsigned operation, unsigned condition) {
  const unsigned x = hc.use(a);
  const unsigned y = hc.use(b);
  const unsigned t = hc.define_t();
  if (operation == and_) {
    hc.emit_test(x, y);
  } else {
    hc.emit_alu(cmp, x, y);
  }
  hc.emit_set_t(condition, t);
}

// R0 against an immediate: TST #imm (and) or CMP/EQ #imm (cmp), T = equal.
void compare_r0_imm(Sh4HostCode& hc, unsigned operation, uint32_t imm) {
  const unsigned x = hc.use(R(0));
  const unsigned t = hc.define_t();
  hc.emit_mov(rax, x);
  hc.emit_alu_imm(operation, rax, static_cast<int32_t>(imm));
  hc.emit_set_t(cc_e, t);
}

// A shift or rotate of Rn by one with T = the carry out; rcl and rcr take T
// in first.
void shift_through_t(Sh4HostCode& hc, unsigned n, unsigned operation) {
  const unsigned d = hc.modify(R(n));
  const bool through = operation == rcl || operation == rcr;
  const unsigned t = through ? hc.modify(sh4r::t) : hc.define_t();
  if (through) hc.emit_bt_imm(t, 0);
  hc.emit_shift_imm(operation, d, 1);
  hc.emit_set_t(cc_b, t);
}

// Rn = Rn op Rm op T (adc or sbb), T = the carry or borrow out.
void with_carry(Sh4HostCode& hc, unsigned operation, unsigned n, unsigned m) {
  const unsigned s = hc.use(R(m));
  const unsigned d = hc.modify(R(n));
  const unsigned t = hc.modify(sh4r::t);
  hc.emit_bt_imm(t, 0);
  hc.emit_alu(operation, d, s);
  hc.emit_set_t(cc_b, t);
}

// SHLD and SHAD: Rm >= 0 shifts Rn left by Rm & 31; a negative Rm shifts it
// right by 32 - (Rm & 31), done in 64 bits so that Rm & 31 == 0 shifts by 32
// (0 for SHLD, the sign for SHAD).
void dynamic_shift(Sh4HostCode& hc, unsigned n, unsigned m, bool arithmetic) {
  const unsigned s = hc.use(R(m));
  const unsigned d = hc.modify(R(n));
  hc.emit_mov(rax, d);
  hc.emit_mov(rcx, s);
  hc.emit_test(rcx, rcx);
  const uint32_t right = hc.emit_jcc(0x80 | cc_s);
  hc.emit_shift_cl(shl, rax);
  const uint32_t done = hc.emit_jmp_forward();
  patch_rel32(hc.code, hc.used, right);
  hc.emit_alu_imm(and_, rcx, 31);
  hc.emit_neg(rcx);
  hc.emit_alu_imm(add, rcx, 32);
  if (arithmetic) {
    hc.emit_movsxd(rax, rax);
    hc.emit_shift64_cl(sar, rax);
  } else {
    hc.emit_mov(rax, rax);
    hc.emit_shift64_cl(shr, rax);
  }
  patch_rel32(hc.code, hc.used, done);
  hc.emit_mov(d, rax);
}

// MACL = Rn * Rm of the low halves, sign- or zero-extended.
void multiply_words(Sh4HostCode& hc, unsigned n, unsigned m, bool is_signed) {
  const unsigned a = hc.use(R(n));
  const unsigned b = hc.use(R(m));
  const unsigned l = hc.define(sh4r::macl);
  if (is_signed) {
    hc.emit_movsx16(rax, a);
    hc.emit_movsx16(rcx, b);
  } else {
    hc.emit_movzx16(rax, a);
    hc.emit_movzx16(rcx, b);
  }
  hc.emit_imul(rax, rcx);
  hc.emit_mov(l, rax);
}

// MACH:MACL = Rn * Rm in 64 bits.
void multiply_long(Sh4HostCode& hc, unsigned n, unsigned m, bool is_signed) {
  const unsigned a = hc.use(R(n));
  const unsigned b = hc.use(R(m));
  const unsigned h = hc.define(sh4r::mach);
  const unsigned l = hc.define(sh4r::macl);
  if (is_signed) {
    hc.emit_movsxd(rax, a);
    hc.emit_movsxd(rcx, b);
  } else {
    hc.emit_mov(rax, a);
    hc.emit_mov(rcx, b);
  }
  hc.emit_imul64(rax, rcx);
  hc.emit_mov(l, rax);
  hc.emit_shift64_imm(shr, rax, 32);
  hc.emit_mov(h, rax);
}

void move_word(Sh4HostCode& hc, unsigned to, unsigned from) {
  const unsigned s = hc.use(from);
  const unsigned d = hc.define(to);
  if (d != s) hc.emit_mov(d, s);
}

}  // namespace

bool sh4jit::translate_integer(Sh4HostCode& hc, const Sh4Op& op, unsigned kind) {
  const unsigned n = op.n, m = op.m;
  switch (kind) {
    case 1:  // MOV Rm,Rn
      move_into(hc, n, m);
      return true;
    case 2:  // MOV #imm,Rn
      hc.emit_mov_imm(hc.define(R(n)), op.imm);
      return true;
    case 3:  // MOVA
      hc.emit_mov_imm(hc.define(R(0)), op.imm);
      return true;
    case 4:  // MOVT
      move_word(hc, R(n), sh4r::t);
      return true;
    case 5:  // ADD
      binary(hc, add, n, m);
      return true;
    case 6:  // ADD #imm
      hc.emit_alu_imm(add, hc.modify(R(n)), static_cast<int32_t>(op.imm));
      return true;
    case 7:  // SUB
      binary(hc, sub, n, m);
      return true;
    case 8:  // NEG
      hc.emit_neg(move_into(hc, n, m));
      return true;
    case 9:  // AND
      binary(hc, and_, n, m);
      return true;
    case 10:  // AND #imm,R0
      hc.emit_alu_imm(and_, hc.modify(R(0)), static_cast<int32_t>(op.imm));
      return true;
    case 11:  // OR
      binary(hc, or_, n, m);
      return true;
    case 12:  // OR #imm,R0
      hc.emit_alu_imm(or_, hc.modify(R(0)), static_cast<int32_t>(op.imm));
      return true;
    case 13:  // XOR
      binary(hc, xor_, n, m);
      return true;
    case 14:  // XOR #imm,R0
      hc.emit_alu_imm(xor_, hc.modify(R(0)), static_cast<int32_t>(op.imm));
      return true;
    case 15:  // NOT Rm,Rn
      hc.emit_not(move_into(hc, n, m));
      return true;
    case 16:  // TST
      compare(hc, R(n), R(m), and_, cc_e);
      return true;
    case 17:  // TST #imm,R0
      compare_r0_imm(hc, and_, op.imm);
      return true;
    case 18:  // CMP/EQ
      compare(hc, R(n), R(m), cmp, cc_e);
      return true;
    case 19:  // CMP/EQ #imm,R0
      compare_r0_imm(hc, cmp, op.imm);
      return true;
    case 20:  // CMP/HS
      compare(hc, R(n), R(m), cmp, cc_ae);
      return true;
    case 21:  // CMP/GE
      compare(hc, R(n), R(m), cmp, cc_ge);
      return true;
    case 22:  // CMP/HI
      compare(hc, R(n), R(m), cmp, cc_a);
      return true;
    case 23:  // CMP/GT
      compare(hc, R(n), R(m), cmp, cc_g);
      return true;
    case 24:    // CMP/PZ
    case 25: {  // CMP/PL
      const unsigned x = hc.use(R(n));
      const unsigned t = hc.define_t();
      hc.emit_alu_imm(cmp, x, 0);
      hc.emit_set_t(kind == 24 ? cc_ge : cc_g, t);
      return true;
    }
    case 26: {  // EXTS.B
      const unsigned s = hc.use(R(m));
      hc.emit_movsx8(hc.define(R(n)), s);
      return true;
    }
    case 27: {  // EXTS.W
      const unsigned s = hc.use(R(m));
      hc.emit_movsx16(hc.define(R(n)), s);
      return true;
    }
    case 28: {  // EXTU.B
      const unsigned s = hc.use(R(m));
      hc.emit_movzx8(hc.define(R(n)), s);
      return true;
    }
    case 29: {  // EXTU.W
      const unsigned s = hc.use(R(m));
      hc.emit_movzx16(hc.define(R(n)), s);
      return true;
    }
    case 30:  // SHLL, SHAL: T = the bit shifted out
      shift_through_t(hc, n, shl);
      return true;
    case 31:  // SHLR
      shift_through_t(hc, n, shr);
      return true;
    case 32:  // SHAR
      shift_through_t(hc, n, sar);
      return true;
    case 33:  // SHLL2
      hc.emit_shift_imm(shl, hc.modify(R(n)), 2);
      return true;
    case 34:  // SHLL8
      hc.emit_shift_imm(shl, hc.modify(R(n)), 8);
      return true;
    case 35:  // SHLL16
      hc.emit_shift_imm(shl, hc.modify(R(n)), 16);
      return true;
    case 36:  // SHLR2
      hc.emit_shift_imm(shr, hc.modify(R(n)), 2);
      return true;
    case 37:  // SHLR8
      hc.emit_shift_imm(shr, hc.modify(R(n)), 8);
      return true;
    case 38:  // SHLR16
      hc.emit_shift_imm(shr, hc.modify(R(n)), 16);
      return true;
    case 39: {  // DT
      const unsigned d = hc.modify(R(n));
      const unsigned t = hc.define_t();
      hc.emit_alu_imm(sub, d, 1);
      hc.emit_set_t(cc_e, t);
      return true;
    }
    case 40:  // CLRT
      hc.emit_mov_imm(hc.define(sh4r::t), 0);
      return true;
    case 41:  // SETT
      hc.emit_mov_imm(hc.define(sh4r::t), 1);
      return true;
    case 42:  // NOP and friends
      return true;
    // LDS Rm,MACH/MACL/PR and LDC Rm,GBR: the source register is in bits 8-11.
    case 43:  // LDS Rm,MACH
      move_word(hc, sh4r::mach, R(n));
      return true;
    case 44:  // LDS Rm,MACL
      move_word(hc, sh4r::macl, R(n));
      return true;
    case kind_lds_pr:  // LDS Rm,PR
      move_word(hc, sh4r::pr, R(n));
      return true;
    case 46:  // LDC Rm,GBR
      move_word(hc, sh4r::gbr, R(n));
      return true;
    case 47:  // STS MACH,Rn
      move_word(hc, R(n), sh4r::mach);
      return true;
    case 48:  // STS MACL,Rn
      move_word(hc, R(n), sh4r::macl);
      return true;
    case 49:  // STS PR,Rn
      move_word(hc, R(n), sh4r::pr);
      return true;
    case 50:  // STC GBR,Rn
      move_word(hc, R(n), sh4r::gbr);
      return true;
    case 51:  // CLRMAC
      hc.emit_mov_imm(hc.define(sh4r::mach), 0);
      hc.emit_mov_imm(hc.define(sh4r::macl), 0);
      return true;
    case 52:  // SWAP.B: the two low bytes exchanged
      hc.emit_rol16_imm(move_into(hc, n, m), 8);
      return true;
    case 53:  // SWAP.W: the halves exchanged
      hc.emit_shift_imm(rol, move_into(hc, n, m), 16);
      return true;
    case 54: {  // XTRCT: the middle 32 bits of Rm:Rn
      const unsigned s = hc.use(R(m));
      hc.emit_shrd_imm(hc.modify(R(n)), s, 16);
      return true;
    }
    case 55:  // ADDC
      with_carry(hc, adc, n, m);
      return true;
    case 56:  // SUBC
      with_carry(hc, sbb, n, m);
      return true;
    case 57: {  // NEGC: 0 - Rm - T, T = the borrow
      const unsigned s = hc.use(R(m));
      const unsigned t = hc.modify(sh4r::t);
      const unsigned d = hc.define(R(n));
      hc.emit_alu(xor_, rax, rax);
      hc.emit_bt_imm(t, 0);
      hc.emit_alu(sbb, rax, s);
      hc.emit_mov(d, rax);  // mov leaves the flags alone
      hc.emit_set_t(cc_b, t);
      return true;
    }
    case 58: {  // MUL.L
      const unsigned a = hc.use(R(n));
      const unsigned b = hc.use(R(m));
      const unsigned l = hc.define(sh4r::macl);
      hc.emit_mov(rax, a);
      hc.emit_imul(rax, b);
      hc.emit_mov(l, rax);
      return true;
    }
    case 59:  // MULS.W
      multiply_words(hc, n, m, true);
      return true;
    case 60:  // MULU.W
      multiply_words(hc, n, m, false);
      return true;
    case 61:  // DMULS.L
      multiply_long(hc, n, m, true);
      return true;
    case 62:  // DMULU.L
      multiply_long(hc, n, m, false);
      return true;
    case 63:  // ROTL
      shift_through_t(hc, n, rol);
      return true;
    case 64:  // ROTR
      shift_through_t(hc, n, ror);
      return true;
    case 65:  // ROTCL
      shift_through_t(hc, n, rcl);
      return true;
    case 66:  // ROTCR
      shift_through_t(hc, n, rcr);
      return true;
    case 67:  // SHAD
      dynamic_shift(hc, n, m, true);
      return true;
    case 68:  // SHLD
      dynamic_shift(hc, n, m, false);
      return true;
    default:
      return false;
  }
}

}  // namespace vesk

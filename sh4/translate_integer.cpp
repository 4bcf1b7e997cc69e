// The integer kinds: each a few moves between the register-file slots and
// eax, with T set from the host flags. Every one computes exactly what its
// handler computes; none can fault, so none has a slow path.

#include "sh4/sh4.h"
#include "sh4/translate_kinds.h"

namespace vesk {

namespace {

constexpr unsigned op_add = 0, op_sub = 1, op_and = 2, op_or = 3, op_xor = 4, op_cmp = 5;
constexpr unsigned shift_left = 0, shift_right = 1, shift_arithmetic = 2;
constexpr unsigned cond_equal = 0, cond_above_equal = 1, cond_above = 2, cond_greater_equal = 3,
                   cond_greater = 4;

inline unsigned R(unsigned n) { return sh4r::r0 + n; }

// eax from a slot, unless the op before left that slot's value in eax (its
// last instruction stored eax there); only the first load of an op may use
// what the op before left.
void load(Sh4HostCode& hc, unsigned word) {
  if (hc.carried != static_cast<int>(word)) hc.emit_load_slot(word);
  hc.carried = -1;
}

// A slot from eax; eax keeps its value for the next op.
void store(Sh4HostCode& hc, unsigned word) {
  hc.last_store_at = hc.used;
  hc.emit_store_slot(word);
  hc.last_store_end = hc.used;
  hc.eax_slot = static_cast<int>(word);
}

// T from the flags, through eax.
void set_t(Sh4HostCode& hc, unsigned condition) {
  hc.emit_set_slot(condition, sh4r::t);
  hc.eax_slot = static_cast<int>(sh4r::t);
}

// Rn = Rn op Rm with the register-operand opcode of the operation. When the
// op before left Rm in eax and the operation commutes (`commutes`), Rn is
// taken from its slot instead: Rm's value does not go through memory again.
void emit_binary(Sh4HostCode& hc, uint8_t opcode, unsigned n, unsigned m, bool commutes = false) {
  const bool swap = commutes && n != m && hc.carried == static_cast<int>(R(m));
  if (swap) {
    hc.carried = -1;
  } else {
    load(hc, R(n));
  }
  hc.emit_bytes({opcode});
  hc.emit_slot_modrm(0, swap ? R(n) : R(m));
  store(hc, R(n));
}

// T = bit 0 of T's slot into the host carry: bt dword [T], 0.
void emit_carry_from_t(Sh4HostCode& hc) {
  hc.emit_bytes({0x0F, 0xBA});
  hc.emit_slot_modrm(4, sh4r::t);
  hc.emit_bytes({0x00});
}

// Rn = Rn op Rm op T (adc or sbb), T = the carry or borrow out.
void emit_with_carry(Sh4HostCode& hc, uint8_t opcode, unsigned n, unsigned m) {
  load(hc, R(n));
  emit_carry_from_t(hc);
  hc.emit_bytes({opcode});
  hc.emit_slot_modrm(0, R(m));
  hc.emit_store_slot(R(n));
  hc.emit_bytes({0x0F, 0x92, 0xC0, 0x0F, 0xB6, 0xC0});  // setc al; movzx eax, al
  store(hc, sh4r::t);
}

// Rn rotated by one through the host carry (rol, ror, rcl, rcr: the modrm
// byte of D1 /digit on eax), T = the bit rotated out.
void emit_rotate(Sh4HostCode& hc, unsigned n, uint8_t modrm, bool through_t) {
  load(hc, R(n));
  if (through_t) emit_carry_from_t(hc);
  hc.emit_bytes({0xD1, modrm});
  hc.emit_store_slot(R(n));
  hc.emit_bytes({0x0F, 0x92, 0xC0, 0x0F, 0xB6, 0xC0});  // setc al; movzx eax, al
  store(hc, sh4r::t);
}

// SHLD and SHAD: Rm >= 0 shifts Rn left by Rm & 31; a negative Rm shifts it
// right by 32 - (Rm & 31), done in 64 bits so that Rm & 31 == 0 shifts by 32
// (0 for SHLD, the sign for SHAD).
void emit_dynamic_shift(Sh4HostCode& hc, unsigned n, unsigned m, bool arithmetic) {
  load(hc, R(n));
  hc.emit_bytes({0x8B});  // mov ecx, Rm
  hc.emit_slot_modrm(1, R(m));
  hc.emit_bytes({0x85, 0xC9, 0x78, 0x04});                            // test ecx, ecx; js right
  hc.emit_bytes({0xD3, 0xE0});                                        // shl eax, cl
  hc.emit_bytes({0xEB, static_cast<uint8_t>(arithmetic ? 14 : 13)});  // jmp done
  hc.emit_bytes(
      {0x83, 0xE1, 0x1F, 0xF7, 0xD9, 0x83, 0xC1, 0x20});  // right: and ecx, 31; neg ecx; add ecx, 32
  if (arithmetic) {
    hc.emit_bytes({0x48, 0x63, 0xC0, 0x48, 0xD3, 0xF8});  // movsxd rax, eax; sar rax, cl
  } else {
    hc.emit_bytes({0x89, 0xC0, 0x48, 0xD3, 0xE8});  // mov eax, eax; shr rax, cl
  }
  store(hc, R(n));  // done
}

void emit_imm_op(Sh4HostCode& hc, unsigned word, unsigned operation, uint32_t imm) {
  load(hc, word);
  hc.emit_alu_eax_imm(operation, static_cast<int32_t>(imm));
  store(hc, word);
}

void emit_compare_slots(Sh4HostCode& hc, unsigned a, unsigned b, unsigned operation, unsigned condition) {
  static constexpr uint8_t digits[6] = {0, 5, 4, 1, 6, 7};
  // TST and CMP/EQ test only for zero: a and b may change places when the
  // op before left b in eax.
  const bool swap = condition == cond_equal && a != b && hc.carried == static_cast<int>(b);
  load(hc, swap ? b : a);
  hc.emit_bytes({static_cast<uint8_t>(digits[operation] * 8 + 3)});
  hc.emit_slot_modrm(0, swap ? a : b);
  set_t(hc, condition);
}

void emit_shift(Sh4HostCode& hc, unsigned word, unsigned operation, uint8_t count) {
  load(hc, word);
  hc.emit_shift_eax_imm(operation, count);
  store(hc, word);
}

void emit_move(Sh4HostCode& hc, unsigned to, unsigned from) {
  load(hc, from);
  store(hc, to);
}

}  // namespace

void Sh4::emit_compare(unsigned a, unsigned b, unsigned operation, unsigned condition) {
  emit_compare_slots(*host_code, a, b, operation, condition);
}

void Sh4::emit_shift_slot(unsigned word, unsigned operation, uint8_t count) {
  emit_shift(*host_code, word, operation, count);
}

int sh4jit::rewritten_slot(const Sh4Op& op, unsigned kind) {
  const unsigned n = op.n, m = op.m;
  switch (kind) {
    case 6:   // ADD #imm
    case 33:  // SHLL2 to SHLR16
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:  // DT
    case 63:  // the rotates
    case 64:
    case 65:
    case 66:
      return static_cast<int>(R(n));
    case 10:  // AND, OR, XOR #imm,R0
    case 12:
    case 14:
      return static_cast<int>(R(0));
    case 8:  // NEG, NOT, EXTS, EXTU in place
    case 15:
    case 26:
    case 27:
    case 28:
    case 29:
      return n == m ? static_cast<int>(R(n)) : -1;
    case 5:  // ADD, SUB, AND, OR, XOR Rm,Rn with Rn in eax
    case 7:
    case 9:
    case 11:
    case 13:
    case 55:  // ADDC, SUBC
    case 56:
    case 67:  // SHAD, SHLD
    case 68:
      return n != m ? static_cast<int>(R(n)) : -1;
    default:
      return -1;
  }
}

bool sh4jit::translate_integer(Sh4HostCode& hc, const Sh4Op& op, unsigned kind) {
  const unsigned n = op.n, m = op.m;
  switch (kind) {
    case 1:  // MOV Rm,Rn
      emit_move(hc, R(n), R(m));
      return true;
    case 2:  // MOV #imm,Rn
      hc.emit_store_slot_imm(R(n), op.imm);
      return true;
    case 3:  // MOVA
      hc.emit_store_slot_imm(R(0), op.imm);
      return true;
    case 4:  // MOVT
      emit_move(hc, R(n), sh4r::t);
      return true;
    case 5:  // ADD
      emit_binary(hc, 0x03, n, m, true);
      return true;
    case 6:  // ADD #imm
      emit_imm_op(hc, R(n), op_add, op.imm);
      return true;
    case 7:  // SUB
      emit_binary(hc, 0x2B, n, m);
      return true;
    case 8:  // NEG
      load(hc, R(m));
      hc.emit_alu_eax_imm(op_xor, -1);
      hc.emit_alu_eax_imm(op_add, 1);
      store(hc, R(n));
      return true;
    case 9:  // AND
      emit_binary(hc, 0x23, n, m, true);
      return true;
    case 10:  // AND #imm,R0
      emit_imm_op(hc, R(0), op_and, op.imm);
      return true;
    case 11:  // OR
      emit_binary(hc, 0x0B, n, m, true);
      return true;
    case 12:  // OR #imm,R0
      emit_imm_op(hc, R(0), op_or, op.imm);
      return true;
    case 13:  // XOR
      emit_binary(hc, 0x33, n, m, true);
      return true;
    case 14:  // XOR #imm,R0
      emit_imm_op(hc, R(0), op_xor, op.imm);
      return true;
    case 15:  // NOT Rm,Rn
      load(hc, R(m));
      hc.emit_alu_eax_imm(op_xor, -1);
      store(hc, R(n));
      return true;
    case 16:  // TST
      emit_compare_slots(hc, R(n), R(m), op_and, cond_equal);
      return true;
    case 17:  // TST #imm,R0
      load(hc, R(0));
      hc.emit_alu_eax_imm(op_and, static_cast<int32_t>(op.imm));
      set_t(hc, cond_equal);
      return true;
    case 18:  // CMP/EQ
      emit_compare_slots(hc, R(n), R(m), op_cmp, cond_equal);
      return true;
    case 19:  // CMP/EQ #imm,R0
      load(hc, R(0));
      hc.emit_alu_eax_imm(op_cmp, static_cast<int32_t>(op.imm));
      set_t(hc, cond_equal);
      return true;
    case 20:  // CMP/HS
      emit_compare_slots(hc, R(n), R(m), op_cmp, cond_above_equal);
      return true;
    case 21:  // CMP/GE
      emit_compare_slots(hc, R(n), R(m), op_cmp, cond_greater_equal);
      return true;
    case 22:  // CMP/HI
      emit_compare_slots(hc, R(n), R(m), op_cmp, cond_above);
      return true;
    case 23:  // CMP/GT
      emit_compare_slots(hc, R(n), R(m), op_cmp, cond_greater);
      return true;
    case 24:  // CMP/PZ
    case 25:  // CMP/PL
      load(hc, R(n));
      hc.emit_alu_eax_imm(op_cmp, 0);
      set_t(hc, kind == 24 ? cond_greater_equal : cond_greater);
      return true;
    case 26:  // EXTS.B
    case 27:  // EXTS.W
      load(hc, R(m));
      hc.emit_shift_eax_imm(shift_left, kind == 26 ? 24 : 16);
      hc.emit_shift_eax_imm(shift_arithmetic, kind == 26 ? 24 : 16);
      store(hc, R(n));
      return true;
    case 28:  // EXTU.B
    case 29:  // EXTU.W
      load(hc, R(m));
      hc.emit_alu_eax_imm(op_and, kind == 28 ? 0xFF : 0xFFFF);
      store(hc, R(n));
      return true;
    case 30:  // SHLL, SHAL
      load(hc, R(n));
      hc.emit_shift_eax_imm(shift_right, 31);
      store(hc, sh4r::t);
      emit_shift(hc, R(n), shift_left, 1);
      return true;
    case 31:  // SHLR
    case 32:  // SHAR
      load(hc, R(n));
      hc.emit_alu_eax_imm(op_and, 1);
      store(hc, sh4r::t);
      emit_shift(hc, R(n), kind == 31 ? shift_right : shift_arithmetic, 1);
      return true;
    case 33:  // SHLL2
      emit_shift(hc, R(n), shift_left, 2);
      return true;
    case 34:  // SHLL8
      emit_shift(hc, R(n), shift_left, 8);
      return true;
    case 35:  // SHLL16
      emit_shift(hc, R(n), shift_left, 16);
      return true;
    case 36:  // SHLR2
      emit_shift(hc, R(n), shift_right, 2);
      return true;
    case 37:  // SHLR8
      emit_shift(hc, R(n), shift_right, 8);
      return true;
    case 38:  // SHLR16
      emit_shift(hc, R(n), shift_right, 16);
      return true;
    case 39:  // DT
      load(hc, R(n));
      hc.emit_alu_eax_imm(op_sub, 1);
      store(hc, R(n));  // mov leaves the flags alone
      set_t(hc, cond_equal);
      return true;
    case 40:  // CLRT
      hc.emit_store_slot_imm(sh4r::t, 0);
      return true;
    case 41:  // SETT
      hc.emit_store_slot_imm(sh4r::t, 1);
      return true;
    case 42:  // NOP and friends
      return true;
    // LDS Rm,MACH/MACL/PR and LDC Rm,GBR: the source register is in bits 8-11.
    case 43:  // LDS Rm,MACH
      emit_move(hc, sh4r::mach, R(n));
      return true;
    case 44:  // LDS Rm,MACL
      emit_move(hc, sh4r::macl, R(n));
      return true;
    case 45:  // LDS Rm,PR
      emit_move(hc, sh4r::pr, R(n));
      return true;
    case 46:  // LDC Rm,GBR
      emit_move(hc, sh4r::gbr, R(n));
      return true;
    case 47:  // STS MACH,Rn
      emit_move(hc, R(n), sh4r::mach);
      return true;
    case 48:  // STS MACL,Rn
      emit_move(hc, R(n), sh4r::macl);
      return true;
    case 49:  // STS PR,Rn
      emit_move(hc, R(n), sh4r::pr);
      return true;
    case 50:  // STC GBR,Rn
      emit_move(hc, R(n), sh4r::gbr);
      return true;
    case 51:  // CLRMAC
      hc.emit_store_slot_imm(sh4r::mach, 0);
      hc.emit_store_slot_imm(sh4r::macl, 0);
      return true;
    case 55:  // ADDC
      emit_with_carry(hc, 0x13, n, m);
      return true;
    case 56:  // SUBC
      emit_with_carry(hc, 0x1B, n, m);
      return true;
    case 57:  // NEGC: 0 - Rm - T, T = the borrow
      hc.carried = -1;
      hc.emit_bytes({0x31, 0xC0});  // xor eax, eax
      emit_carry_from_t(hc);
      hc.emit_bytes({0x1B});  // sbb eax, Rm
      hc.emit_slot_modrm(0, R(m));
      hc.emit_store_slot(R(n));
      hc.emit_bytes({0x0F, 0x92, 0xC0, 0x0F, 0xB6, 0xC0});  // setc al; movzx eax, al
      store(hc, sh4r::t);
      return true;
    case 58:  // MUL.L
      load(hc, R(n));
      hc.emit_bytes({0x0F, 0xAF});  // imul eax, Rm
      hc.emit_slot_modrm(0, R(m));
      store(hc, sh4r::macl);
      return true;
    case 63:  // ROTL
      emit_rotate(hc, n, 0xC0, false);
      return true;
    case 64:  // ROTR
      emit_rotate(hc, n, 0xC8, false);
      return true;
    case 65:  // ROTCL
      emit_rotate(hc, n, 0xD0, true);
      return true;
    case 66:  // ROTCR
      emit_rotate(hc, n, 0xD8, true);
      return true;
    case 67:  // SHAD
      emit_dynamic_shift(hc, n, m, true);
      return true;
    case 68:  // SHLD
      emit_dynamic_shift(hc, n, m, false);
      return true;
    default:
      return false;
  }
}

}  // namespace vesk

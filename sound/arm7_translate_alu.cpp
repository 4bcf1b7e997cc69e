// ARM7 block translation of data processing with an immediate or an
// immediately shifted register operand: the host's own flags give C and V,
// with the carry of subtractions inverted (the host's is a borrow).

#include <bit>

#include "sound/arm7_host_code.h"

namespace vesk {

void Arm7HostCode::emit_logic_flags(CarrySource carry) {
  emit_mov(x64::rdx, x64::rax);
  emit_and_imm(x64::rdx, static_cast<int32_t>(0x80000000u));  // N
  emit_test(x64::rax, x64::rax);
  emit_setcc(x64::cc_e, x64::r9);
  X64Emitter::emit_shift_imm(x64::shl, x64::r9, 30);  // Z
  emit_alu(x64::or_, x64::rdx, x64::r9);
  uint32_t keep = 0x3FFFFFFF;  // C and V kept
  if (carry == kCarryR8) {
    X64Emitter::emit_shift_imm(x64::shl, x64::r8, 29);
    emit_alu(x64::or_, x64::rdx, x64::r8);
    keep = 0x1FFFFFFF;
  } else if (carry == kCarryOne) {
    emit_alu_imm(x64::or_, x64::rdx, 0x20000000);
    keep = 0x1FFFFFFF;
  } else if (carry == kCarryZero) {
    keep = 0x1FFFFFFF;
  }
  emit_load(x64::rcx, x64_mem(x64::rbx, kCpsr));
  emit_and_imm(x64::rcx, static_cast<int32_t>(keep));
  emit_alu(x64::or_, x64::rcx, x64::rdx);
  emit_store(x64_mem(x64::rbx, kCpsr), x64::rcx);
}

void Arm7::translate_alu(uint32_t address, uint32_t word) {
  Arm7HostCode& h = *host_code;
  const uint32_t opcode = (word >> 21) & 15;
  const bool s = word & (1u << 20);
  const uint32_t rn = (word >> 16) & 15, rd = (word >> 12) & 15;
  const bool logical = opcode <= 1 || opcode == 8 || opcode == 9 || opcode >= 12;
  const bool wants_carry = s && logical;
  Arm7HostCode::CarrySource carry = Arm7HostCode::kCarryKept;
  // The second operand into ecx, with the shifter's carry into r8d when the
  // flags need it.
  if (word & (1u << 25)) {
    const uint32_t rot = (word >> 7) & 30;
    const uint32_t value = std::rotr(word & 0xFF, static_cast<int>(rot));
    h.emit_mov_imm(x64::rcx, value);
    if (rot != 0) carry = (value >> 31) ? Arm7HostCode::kCarryOne : Arm7HostCode::kCarryZero;
  } else {
    h.emit_load_reg(word & 15, 1, address);
    const uint32_t type = (word >> 5) & 3, amount = (word >> 7) & 31;
    if (amount != 0) {
      h.emit_shift_imm(type, 1, amount);
      if (wants_carry) h.emit_setcc(x64::cc_b, x64::r8);
      carry = Arm7HostCode::kCarryR8;
    } else if (type == 1 || type == 2) {
      // LSR #32 and ASR #32: the carry is bit 31, taken before the shift.
      if (wants_carry) {
        h.emit_mov(x64::r8, x64::rcx);
        h.X64Emitter::emit_shift_imm(x64::shr, x64::r8, 31);
      }
      carry = Arm7HostCode::kCarryR8;
      if (type == 1) {
        h.emit_mov_imm(x64::rcx, 0);
      } else {
        h.emit_shift_imm(2, 1, 31);
      }
    } else if (type == 3) {
      // RRX: the carry goes in at bit 31, bit 0 comes out as the carry.
      h.emit_carry_in(false);
      h.X64Emitter::emit_shift_imm(x64::rcr, x64::rcx, 1);
      if (wants_carry) h.emit_setcc(x64::cc_b, x64::r8);
      carry = Arm7HostCode::kCarryR8;
    }
  }
  if (opcode != 13 && opcode != 15) h.emit_load_reg(rn, 0, address);
  switch (opcode) {
    case 0:
    case 8:
      h.emit_alu_reg(4, 0, 1);
      break;
    case 1:
    case 9:
      h.emit_alu_reg(6, 0, 1);
      break;
    case 2:
    case 10:
      h.emit_alu_reg(2, 0, 1);
      break;
    case 3:  // RSB
      h.emit_mov_reg(2, 0);
      h.emit_mov_reg(0, 1);
      h.emit_alu_reg(2, 0, 2);
      break;
    case 4:
    case 11:
      h.emit_alu_reg(0, 0, 1);
      break;
    case 5:  // ADC
      h.emit_carry_in(false);
      h.emit_alu_reg(1, 0, 1);
      break;
    case 6:  // SBC: a + ~b + C is a - b - !C, the host's borrow
      h.emit_carry_in(true);
      h.emit_alu_reg(3, 0, 1);
      break;
    case 7:  // RSC
      h.emit_mov_reg(2, 0);
      h.emit_mov_reg(0, 1);
      h.emit_carry_in(true);
      h.emit_alu_reg(3, 0, 2);
      break;
    case 12:
      h.emit_alu_reg(5, 0, 1);
      break;
    case 13:
      h.emit_mov_reg(0, 1);
      break;
    case 14:  // BIC
      h.emit_not(x64::rcx);
      h.emit_alu_reg(4, 0, 1);
      break;
    default:  // MVN
      h.emit_mov_reg(0, 1);
      h.emit_not(x64::rax);
      break;
  }
  if (s) {
    if (logical) {
      h.emit_logic_flags(carry);
    } else {
      // The host's carry is a borrow after a subtraction: ARM's C is its inverse.
      const bool subtraction = opcode == 2 || opcode == 3 || opcode == 6 || opcode == 7 || opcode == 10;
      h.emit_setcc(subtraction ? x64::cc_ae : x64::cc_b, x64::r9);
      h.emit_setcc(x64::cc_o, x64::r10);
      h.X64Emitter::emit_shift_imm(x64::shl, x64::r9, 29);
      h.X64Emitter::emit_shift_imm(x64::shl, x64::r10, 28);
      h.emit_alu(x64::or_, x64::r9, x64::r10);
      h.emit_mov(x64::rdx, x64::rax);
      h.emit_and_imm(x64::rdx, static_cast<int32_t>(0x80000000u));
      h.emit_alu(x64::or_, x64::r9, x64::rdx);
      h.emit_test(x64::rax, x64::rax);
      h.emit_setcc(x64::cc_e, x64::rdx);
      h.X64Emitter::emit_shift_imm(x64::shl, x64::rdx, 30);
      h.emit_alu(x64::or_, x64::r9, x64::rdx);
      h.emit_load(x64::rcx, x64_mem(x64::rbx, Arm7HostCode::kCpsr));
      h.emit_and_imm(x64::rcx, 0x0FFFFFFF);
      h.emit_alu(x64::or_, x64::rcx, x64::r9);
      h.emit_store(x64_mem(x64::rbx, Arm7HostCode::kCpsr), x64::rcx);
    }
  }
  if (opcode < 8 || opcode > 11)
    h.emit_store(x64_mem(x64::rbx, Arm7HostCode::kR + static_cast<int32_t>(4 * rd)), x64::rax);
  h.emit_add_imm(x64::r12, 1);
  h.emit_alu64_imm(x64::add, x64::r15, 1);
  h.emit_budget_check(address);
}

}  // namespace vesk

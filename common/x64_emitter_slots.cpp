// The emitter's forms on a guest register file held in rbp (biased by 128):
// what a translator emits over and over for guest register moves, tests and
// calls of its instruction handlers.

#include "common/log.h"
#include "common/x64_emitter.h"

namespace vesk {

namespace {

bool fits_int8(int32_t value) { return value >= -128 && value <= 127; }

}  // namespace

void X64Emitter::emit_slot_modrm(unsigned reg, unsigned word) {
  const int32_t disp = slot_displacement(word);
  const uint8_t r = static_cast<uint8_t>((reg & 7) << 3);
  if (fits_int8(disp)) {
    emit_bytes({static_cast<uint8_t>(0x45 | r), static_cast<uint8_t>(disp)});
  } else {
    emit_bytes({static_cast<uint8_t>(0x85 | r)});
    emit_imm32(static_cast<uint32_t>(disp));
  }
}

void X64Emitter::emit_load_slot(unsigned word) {
  emit_bytes({0x8B});
  emit_slot_operand(word);
}

void X64Emitter::emit_store_slot(unsigned word) {
  emit_bytes({0x89});
  emit_slot_operand(word);
}

void X64Emitter::emit_store_slot_imm(unsigned word, uint32_t imm) {
  emit_bytes({0xC7});
  emit_slot_operand(word);
  emit_imm32(imm);
}

void X64Emitter::emit_alu_eax_imm(unsigned operation, int32_t imm) {
  static constexpr uint8_t digits[6] = {0, 5, 4, 1, 6, 7};  // add, sub, and, or, xor, cmp
  if (operation > 5) fatal_error("x86-64 emitter: no eax operation %u", operation);
  const uint8_t modrm = static_cast<uint8_t>(0xC0 | digits[operation] << 3);
  if (fits_int8(imm)) {
    emit_bytes({0x83, modrm, static_cast<uint8_t>(imm)});
  } else {
    emit_bytes({0x81, modrm});
    emit_imm32(static_cast<uint32_t>(imm));
  }
}

void X64Emitter::emit_shift_eax_imm(unsigned operation, uint8_t count) {
  static constexpr uint8_t digits[3] = {4, 5, 7};  // shl, shr, sar
  if (operation > 2) fatal_error("x86-64 emitter: no eax shift %u", operation);
  emit_bytes({0xC1, static_cast<uint8_t>(0xC0 | digits[operation] << 3), count});
}

void X64Emitter::emit_set_slot(unsigned condition, unsigned word) {
  static constexpr uint8_t setcc[5] = {0x94, 0x93, 0x97, 0x9D, 0x9F};  // e, ae, a, ge, g
  if (condition > 4) fatal_error("x86-64 emitter: no slot condition %u", condition);
  emit_bytes({0x0F, setcc[condition], 0xC0, 0x0F, 0xB6, 0xC0});  // setcc al; movzx eax, al
  emit_store_slot(word);
}

uint32_t X64Emitter::emit_test_slot_jcc(unsigned word, uint32_t mask, bool jump_if_set) {
  emit_bytes({0xF7});
  emit_slot_operand(word);
  emit_imm32(mask);
  return emit_jcc(jump_if_set ? 0x85 : 0x84);
}

void X64Emitter::emit_movss_load(unsigned xmm, unsigned word) {
  emit_bytes({0xF3, 0x0F, 0x10});
  emit_slot_modrm(xmm, word);
}

void X64Emitter::emit_movss_store(unsigned word) {
  emit_bytes({0xF3, 0x0F, 0x11});
  emit_slot_operand(word);
}

void X64Emitter::emit_call_out(uint32_t index, const void* handler) {
  emit_bytes({0x48, 0x89, 0xD9});  // mov rcx, rbx
  const uint32_t disp = 16 * index;
  if (disp <= 127) {
    emit_bytes({0x49, 0x8D, 0x54, 0x24, static_cast<uint8_t>(disp)});  // lea rdx, [r12 + disp8]
  } else {
    emit_bytes({0x49, 0x8D, 0x94, 0x24});  // lea rdx, [r12 + disp32]
    emit_imm32(disp);
  }
  emit_call(handler);
}

void X64Emitter::emit_jcc_exit(uint8_t opcode2) {
  const uint32_t site = emit_jcc(opcode2);
  patch_rel32(code, exit_offset, site);
}

void X64Emitter::emit_leave_on_nonzero() {
  emit_bytes({0x48, 0x85, 0xC0});  // test rax, rax
  emit_jcc_exit(0x85);
}

void X64Emitter::emit_dispatch() {
  emit_bytes({0x48, 0x83, 0xF8, 0x01});  // cmp rax, 1
  emit_jcc_exit(0x84);
  emit_bytes({0xFF, 0xE0});  // jmp rax
}

}  // namespace vesk

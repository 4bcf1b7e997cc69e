// The emitter's ways out of generated code: the jumps to the entry stub's
// exit and the dispatch on a handler's answer.

#include "common/x64_emitter.h"

namespace vesk {

void X64Emitter::emit_jcc_exit(uint8_t opcode2) {
  const uint32_t site = emit_jcc(opcode2);
  patch_rel32(code, exit_offset, site);
}

void X64Emitter::emit_leave_on_nonzero() {
  emit_test64(0, 0);  // test rax, rax
  emit_jcc_exit(0x85);
}

void X64Emitter::emit_dispatch() {
  emit_alu64_imm(7, 0, 1);  // cmp rax, 1
  emit_jcc_exit(0x84);
  emit_jmp_reg(0);  // jmp rax
}

}  // namespace vesk

/*
 * Writes x86-64 machine code into the emitter's executable buffer. Each emit asks reserve for the
 * exact byte count of its instruction, fills that space, then advances `used`, so a failed
 * capacity check stops the process before any byte lands past the end. Forward jumps leave their
 * rel32 open and return its offset, which patch_rel32 fills once the target offset is known. The
 * buffer comes from place_buffer or take_buffer, and emit_prologue restarts writing at offset 0.
 */
#include "common/x64_emitter.h"

#include <bit>
#include <cstring>
#include <utility>

#include "common/log.h"

namespace vesk {

// put32 and put64 copy a value's bytes as the host holds them, so on this host they come out
// little-endian, the order instruction fields are read in.
static_assert(std::endian::native == std::endian::little, "generated code is x86-64: values are stored as the host holds them");

namespace {

// Multi-byte values are written little-endian and unaligned.
uint8_t* put32(uint8_t* p, uint32_t value) {
  // memcpy writes the bytes whatever the alignment of p; fields inside an instruction rarely sit
  // on an aligned address.
  std::memcpy(p, &value, 4);
  return p + 4;
}

uint8_t* put64(uint8_t* p, uint64_t value) {
  std::memcpy(p, &value, 8);
  return p + 8;
}

}  // namespace

// The rel32 counts from the byte after it: a rel32 at offset 100 aimed at 200 gets 200 - 104 = 96,
// and aimed back at 50 the unsigned wrap gives 0xFFFFFFCA, which is -54.
void patch_rel32(uint8_t* buffer, uint32_t target, uint32_t offset) { put32(buffer + offset, target - (offset + 4)); }

bool X64Emitter::place_buffer(uint32_t size) {
  // The result is read from `code` after take_buffer has set it from the new memory.
  take_buffer(CodeMemory::near_code(size));
  return code != nullptr;
}

void X64Emitter::take_buffer(CodeMemory memory) {
  memory_ = std::move(memory);
  code = memory_.data();
  capacity = static_cast<uint32_t>(memory_.size());
  // Resetting the write position and the exit offset makes every offset given out for the previous
  // buffer meaningless for this one.
  used = 0;
  exit_offset = 0;
}

X64Entry X64Emitter::entry(uint32_t offset) const { return reinterpret_cast<X64Entry>(code + offset); }

void X64Emitter::overrun(uint32_t count) const {
  // `used` is still where the failed emit began, since no emit advances it before reserve returns.
  fatal_error("x86-64 code buffer overrun: %u bytes at offset %u of a %u-byte buffer", count, used, capacity);
}

void X64Emitter::emit_prologue() {
  // Restarting here puts the prologue at offset 0, the default of entry().
  used = 0;
  // On entry rsp sits 8 below a 16-byte boundary (the return address); the eight pushes add 64 and
  // the sub 40, and 8 + 64 + 40 = 112 is a multiple of 16.
  emit_bytes({
      0x53,                    // push rbx
      0x41, 0x54,              // push r12
      0x55,                    // push rbp
      0x41, 0x55,              // push r13
      0x41, 0x56,              // push r14
      0x41, 0x57,              // push r15
      0x56,                    // push rsi
      0x57,                    // push rdi
      0x48, 0x83, 0xEC, 0x28,  // sub rsp, 40
      0x48, 0x89, 0xCB,        // mov rbx, rcx
  });
}

void X64Emitter::emit_epilogue() {
  // The pops run in the reverse order of the prologue's pushes, or the callee-kept registers would
  // come back swapped.
  emit_bytes({
      0x48, 0x83, 0xC4, 0x28,  // add rsp, 40
      0x5F,                    // pop rdi
      0x5E,                    // pop rsi
      0x41, 0x5F,              // pop r15
      0x41, 0x5E,              // pop r14
      0x41, 0x5D,              // pop r13
      0x5D,                    // pop rbp
      0x41, 0x5C,              // pop r12
      0x5B,                    // pop rbx
      0xC3,                    // ret
  });
}

void X64Emitter::emit_bytes(std::initializer_list<uint8_t> bytes) {
  uint8_t* p = reserve(static_cast<uint32_t>(bytes.size()));
  std::memcpy(p, bytes.begin(), bytes.size());
  used += static_cast<uint32_t>(bytes.size());
}

void X64Emitter::emit_align(uint32_t boundary) {
  // The recommended no-operation forms of 1 to 9 bytes.
  static constexpr uint8_t forms[9][9] = {
      {0x90},
      {0x66, 0x90},
      {0x0F, 0x1F, 0x00},
      {0x0F, 0x1F, 0x40, 0x00},
      {0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
      {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
  };
  // The gap to the next multiple: used 13 with boundary 16 gives (16 - 13) & 15 = 3; used 32 gives
  // (16 - 0) & 15 = 0, so nothing is written when already aligned.
  uint32_t gap = (boundary - (used & (boundary - 1))) & (boundary - 1);
  while (gap > 0) {
    // A gap of 12 becomes one 9-byte and one 3-byte no-op.
    const uint32_t n = gap < 9 ? gap : 9;
    std::memcpy(reserve(n), forms[n - 1], n);
    used += n;
    gap -= n;
  }
}

uint32_t X64Emitter::emit_imm32(uint32_t value) {
  uint32_t offset = used;
  put32(reserve(4), value);
  used += 4;
  return offset;
}

void X64Emitter::emit_call(const void* target) {
  // rel32 counts from the end of the 5-byte call.
  uintptr_t next = reinterpret_cast<uintptr_t>(code) + used + 5;
  intptr_t rel = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(target) - next);
  // Only a distance that fits a signed 32-bit value can use the 5-byte form; place_buffer puts the
  // buffer near the program's code so calls into it can.
  if (rel >= INT32_MIN && rel <= INT32_MAX) {
    uint8_t* p = reserve(5);
    *p++ = 0xE8;
    put32(p, static_cast<uint32_t>(rel));
    used += 5;
    return;
  }
  // 48 B8 with the 8-byte address (10 bytes), then FF D0 (2 bytes).
  uint8_t* p = reserve(12);
  *p++ = 0x48;  // mov rax, imm64
  *p++ = 0xB8;
  p = put64(p, reinterpret_cast<uint64_t>(target));
  *p++ = 0xFF;  // call rax
  *p++ = 0xD0;
  used += 12;
  ++far_calls;
}

void X64Emitter::emit_jmp(uint32_t target) {
  uint8_t* p = reserve(5);
  *p++ = 0xE9;
  // The displacement is taken from `used` before it advances, plus the 5 bytes of the jmp.
  put32(p, target - (used + 5));
  used += 5;
}

uint32_t X64Emitter::emit_jcc(uint8_t opcode2) {
  uint8_t* p = reserve(6);
  p[0] = 0x0F;
  p[1] = opcode2;
  used += 6;
  // used - 4 is the offset of the four rel32 bytes just reserved, left unwritten until patch_rel32
  // fills them.
  return used - 4;
}

uint32_t X64Emitter::emit_jne() { return emit_jcc(0x85); }

uint32_t X64Emitter::emit_jmp_forward() {
  reserve(5)[0] = 0xE9;
  used += 5;
  return used - 4;
}

void X64Emitter::emit_reg_mem(uint8_t opcode, unsigned reg, int32_t disp) {
  // ModRM mod 10 with r/m 011 selects [rbx + disp32]; a register above 7 needs REX.R (44), one
  // byte more.
  uint32_t rex = reg > 7 ? 1 : 0;
  uint8_t* p = reserve(6 + rex);
  if (rex) *p++ = 0x44;
  *p++ = opcode;
  *p++ = static_cast<uint8_t>(0x83 | (reg & 7) << 3);
  put32(p, static_cast<uint32_t>(disp));
  used += 6 + rex;
}

uint32_t X64Emitter::emit_store_eax(int32_t disp) {
  emit_reg_mem(0x89, 0, disp);
  return used - 4;
}

void X64Emitter::emit_reg_reg(uint8_t opcode, unsigned rm, unsigned reg) {
  // 44 carries R for `reg`, 41 carries B for `rm`, 45 both; with both below 8 no prefix is written
  // and the instruction is two bytes.
  uint8_t rex = reg > 7 ? (rm > 7 ? 0x45 : 0x44) : (rm > 7 ? 0x41 : 0);
  uint32_t count = rex ? 3 : 2;
  uint8_t* p = reserve(count);
  if (rex) *p++ = rex;
  *p++ = opcode;
  *p = static_cast<uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7));
  used += count;
}

void X64Emitter::emit_reg_mem_indexed(uint8_t opcode, unsigned reg, unsigned index, unsigned size, int32_t disp) {
  // Index 4 in a SIB byte means "no index", and the REX here only extends the
  // register field: other values would silently encode another operand.
  unsigned scale = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : size == 8 ? 3 : 4;
  if (reg > 8 || index > 7 || index == 4 || scale > 3) [[unlikely]] {
    fatal_error("x86-64 emitter: no indexed form for register %u, index %u, size %u", reg, index, size);
  }
  // ModRM 84 selects a SIB byte with a disp32, and the SIB's base field 3 is rbx; r8 is the only
  // extended register accepted, through REX.R.
  uint32_t rex = reg == 8 ? 1 : 0;
  uint8_t* p = reserve(7 + rex);
  if (rex) *p++ = 0x44;
  *p++ = opcode;
  *p++ = static_cast<uint8_t>(0x84 | (reg & 7) << 3);
  *p++ = static_cast<uint8_t>(scale << 6 | index << 3 | 3);
  put32(p, static_cast<uint32_t>(disp));
  used += 7 + rex;
}

void X64Emitter::emit_alu_imm(unsigned digit, unsigned reg, int32_t imm) {
  uint32_t rex = reg > 7 ? 1 : 0;
  // imm 100 gives 83 /digit ib (3 bytes); imm 200 gives 81 /digit id (6 bytes); REX.B 41 adds one
  // for reg above 7.
  bool short_form = fits_int8(imm);
  uint32_t count = rex + (short_form ? 3 : 6);
  uint8_t* p = reserve(count);
  if (rex) *p++ = 0x41;
  *p++ = short_form ? 0x83 : 0x81;
  *p++ = static_cast<uint8_t>(0xC0 | (digit & 7) << 3 | (reg & 7));
  if (short_form) {
    *p = static_cast<uint8_t>(imm);
  } else {
    put32(p, static_cast<uint32_t>(imm));
  }
  used += count;
}

void X64Emitter::emit_shl_imm(unsigned reg, uint8_t count) {
  uint32_t rex = reg > 7 ? 1 : 0;
  uint8_t* p = reserve(3 + rex);
  if (rex) *p++ = 0x41;
  *p++ = 0xC1;
  *p++ = static_cast<uint8_t>(0xE0 | (reg & 7));
  *p = count;
  used += 3 + rex;
}

void X64Emitter::emit_alu_eax_ecx(unsigned operation) {
  // Each opcode is a register form whose ModRM C8 puts ecx in the reg field and eax in r/m.
  static constexpr uint8_t kOpcodes[5] = {0x01, 0x29, 0x21, 0x09, 0x31};  // add, sub, and, or, xor
  uint8_t* p = reserve(2);
  if (operation < 5) {
    p[0] = kOpcodes[operation];
    p[1] = 0xC8;  // eax, ecx
  } else {
    p[0] = 0xD3;
    // D3 /4 (E0) shifts left and D3 /5 (E8) right; every operation above 5 is taken as shr.
    p[1] = operation == 5 ? 0xE0 : 0xE8;  // shl eax, cl / shr eax, cl
  }
  used += 2;
}

void X64Emitter::emit_reg_edx(uint8_t opcode, unsigned reg) {
  uint32_t rex = reg > 7 ? 1 : 0;
  uint8_t* p = reserve(2 + rex);
  if (rex) *p++ = 0x44;
  *p++ = opcode;
  *p = static_cast<uint8_t>(0xC2 | (reg & 7) << 3);
  used += 2 + rex;
}

void X64Emitter::emit_setcc8(unsigned condition, unsigned reg) {
  // Without a REX prefix byte registers 4-7 are ah, ch, dh, bh; the bare 40
  // selects spl, bpl, sil, dil.
  const uint32_t rex = reg > 3 ? 1 : 0;
  uint8_t* p = reserve(3 + rex);
  if (rex) *p++ = reg > 7 ? 0x41 : 0x40;
  *p++ = 0x0F;
  *p++ = static_cast<uint8_t>(0x90 | (condition & 15));
  *p = static_cast<uint8_t>(0xC0 | (reg & 7));
  used += 3 + rex;
}

void X64Emitter::emit_setcc(unsigned condition, unsigned reg) {
  emit_setcc8(condition, reg);
  // The movzx reads the byte register setcc wrote, so it needs the same prefix choice; 45 extends
  // both its fields for r8-r15.
  const uint32_t rex = reg > 3 ? 1 : 0;
  const uint8_t low = static_cast<uint8_t>(reg & 7);
  uint8_t* p = reserve(3 + rex);
  if (rex) *p++ = reg > 7 ? 0x45 : 0x40;
  *p++ = 0x0F;
  *p++ = 0xB6;
  *p = static_cast<uint8_t>(0xC0 | low << 3 | low);
  used += 3 + rex;
}

void X64Emitter::emit_setcc_r9(unsigned condition) {
  // 41 0F 9x C1 is setcc r9b and 45 0F B6 C9 is movzx r9d, r9b: a fixed 8 bytes.
  uint8_t* p = reserve(8);
  p[0] = 0x41;
  p[1] = 0x0F;
  p[2] = static_cast<uint8_t>(0x90 | (condition & 15));
  p[3] = 0xC1;  // setcc r9b
  p[4] = 0x45;
  p[5] = 0x0F;
  p[6] = 0xB6;
  p[7] = 0xC9;  // movzx r9d, r9b
  used += 8;
}

}  // namespace vesk

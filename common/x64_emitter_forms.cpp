// The emitter's general forms: any register, any memory operand. Every
// translator builds its code from these named operations, so that each
// encoding has one tested home.

#include <cstring>

#include "common/log.h"
#include "common/x64_emitter.h"

namespace vesk {

namespace {

// Gives the SIB scale field, the base-2 logarithm of the factor: 4 gives 2.
uint8_t scale_bits(unsigned scale) {
  switch (scale) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    case 8:
      return 3;
    default:
      // 4 does not fit the two-bit field; emit_rm refuses any scale above 3, so a factor such as 3
      // stops the process instead of encoding.
      return 4;
  }
}

}  // namespace

void X64Emitter::emit_rr(bool prefix66, bool w, std::initializer_list<uint8_t> opcode, unsigned reg,
                         unsigned rm, bool byte_rm, uint32_t imm_size, uint32_t imm) {
  // A register number above 15 cannot be encoded even with REX, so it stops the process rather
  // than wrap into another register.
  if (reg > 15 || rm > 15) [[unlikely]]
    fatal_error("x86-64 emitter: no register %u", reg > 15 ? reg : rm);
  // REX.W (8) selects 64 bits, REX.R (4) extends the reg field and REX.B (1) the r/m field: w with
  // reg 9 and rm 2 gives 0x40 | 12 = 4C.
  uint8_t rex = static_cast<uint8_t>((w ? 8 : 0) | (reg > 7 ? 4 : 0) | (rm > 7 ? 1 : 0));
  // Without a REX byte, byte registers 4-7 are ah, ch, dh, bh.
  const bool need_rex = rex != 0 || (byte_rm && rm >= 4 && rm <= 7);
  // The count is the exact length: emit_mov64(9, 0) is 49 89 C1, three bytes.
  const uint32_t count =
      (prefix66 ? 1 : 0) + (need_rex ? 1 : 0) + static_cast<uint32_t>(opcode.size()) + 1 + imm_size;
  uint8_t* p = reserve(count);
  if (prefix66) *p++ = 0x66;
  if (need_rex) *p++ = static_cast<uint8_t>(0x40 | rex);
  for (uint8_t b : opcode) *p++ = b;
  *p++ = static_cast<uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7));
  // imm is copied from its low bytes, which on this little-endian host are the least significant,
  // so 2 bytes of 0x1234 write 34 12.
  if (imm_size == 1) *p = static_cast<uint8_t>(imm);
  if (imm_size == 2) std::memcpy(p, &imm, 2);
  if (imm_size == 4) std::memcpy(p, &imm, 4);
  used += count;
}

void X64Emitter::emit_rm(bool prefix66, bool w, std::initializer_list<uint8_t> opcode, unsigned reg,
                         const X64Mem& m, bool byte_reg, uint32_t imm_size, uint32_t imm) {
  const bool indexed = m.index != x64_no_index;
  const uint8_t scale = scale_bits(m.scale);
  // Index 4 (rsp) in a SIB byte means "no index": it would address something else.
  if (reg > 15 || m.base > 15 || (indexed && (m.index < 0 || m.index > 15 || m.index == 4 || scale > 3)))
      [[unlikely]] {
    fatal_error("x86-64 emitter: no memory form for register %u, base %u, index %d, scale %u", reg, m.base,
                m.index, m.scale);
  }
  // Without an index the SIB's index field holds 100, the no-index code, which is why a real index
  // 4 is refused above.
  const unsigned index = indexed ? static_cast<unsigned>(m.index) : 4;
  // REX.X (2) extends the SIB index for r8-r15; the no-index code 4 never sets it.
  uint8_t rex =
      static_cast<uint8_t>((w ? 8 : 0) | (reg > 7 ? 4 : 0) | (index > 7 ? 2 : 0) | (m.base > 7 ? 1 : 0));
  const bool need_rex = rex != 0 || (byte_reg && reg >= 4 && reg <= 7);
  // r/m 100 in ModRM means a SIB follows, so bases rsp and r12 (low bits 4) need one even without
  // an index.
  const bool sib = indexed || (m.base & 7) == 4;
  // rbp and r13 as a base have no form without a displacement.
  const uint32_t disp_size = (m.disp == 0 && (m.base & 7) != 5) ? 0 : fits_int8(m.disp) ? 1 : 4;
  // Example: eax from [r12 + 8] is 41 8B 44 24 08: REX.B, opcode, ModRM with mod 01, SIB 24 (no
  // index, base r12), disp8, five bytes.
  const uint32_t count = (prefix66 ? 1 : 0) + (need_rex ? 1 : 0) + static_cast<uint32_t>(opcode.size()) + 1 +
                         (sib ? 1 : 0) + disp_size + imm_size;
  uint8_t* p = reserve(count);
  if (prefix66) *p++ = 0x66;
  if (need_rex) *p++ = static_cast<uint8_t>(0x40 | rex);
  for (uint8_t b : opcode) *p++ = b;
  // mod 00 has no displacement, 01 a disp8 and 10 a disp32, matching disp_size.
  const uint8_t mod = disp_size == 0 ? 0x00 : disp_size == 1 ? 0x40 : 0x80;
  *p++ = static_cast<uint8_t>(mod | (reg & 7) << 3 | (sib ? 4 : (m.base & 7)));
  if (sib) *p++ = static_cast<uint8_t>((indexed ? scale : 0) << 6 | (index & 7) << 3 | (m.base & 7));
  // The processor sign-extends a disp8, which is why fits_int8 checks the signed range: -4 is
  // written as FC.
  if (disp_size == 1) *p++ = static_cast<uint8_t>(m.disp);
  if (disp_size == 4) {
    std::memcpy(p, &m.disp, 4);
    p += 4;
  }
  if (imm_size == 1) *p = static_cast<uint8_t>(imm);
  if (imm_size == 4) std::memcpy(p, &imm, 4);
  used += count;
}

// 89 puts the source in ModRM's reg field and the destination in r/m.
void X64Emitter::emit_mov(unsigned dst, unsigned src) { emit_rr(false, false, {0x89}, src, dst); }
void X64Emitter::emit_mov64(unsigned dst, unsigned src) { emit_rr(false, true, {0x89}, src, dst); }

// B8+r carries the register in the opcode's low three bits, with REX.B 41 for r8-r15: mov r10d, 5
// is 41 BA 05 00 00 00.
void X64Emitter::emit_mov_imm(unsigned reg, uint32_t imm) {
  const uint32_t rex = reg > 7 ? 1 : 0;
  uint8_t* p = reserve(5 + rex);
  if (rex) *p++ = 0x41;
  *p++ = static_cast<uint8_t>(0xB8 | (reg & 7));
  std::memcpy(p, &imm, 4);
  used += 5 + rex;
}

// REX.W (49 when B is needed for r8-r15) turns B8+r into the 10-byte form with a full 64-bit
// immediate.
void X64Emitter::emit_mov_imm64(unsigned reg, uint64_t imm) {
  uint8_t* p = reserve(10);
  *p++ = reg > 7 ? 0x49 : 0x48;
  *p++ = static_cast<uint8_t>(0xB8 | (reg & 7));
  std::memcpy(p, &imm, 8);
  used += 10;
}

void X64Emitter::emit_alu(unsigned operation, unsigned dst, unsigned src) {
  // The register form is (operation << 3) | 1: x64::sub (5) gives 29 and x64::cmp (7) gives 39,
  // with src in reg and dst in r/m.
  emit_rr(false, false, {static_cast<uint8_t>((operation & 7) << 3 | 1)}, src, dst);
}

void X64Emitter::emit_test(unsigned a, unsigned b) { emit_rr(false, false, {0x85}, b, a); }
void X64Emitter::emit_test64(unsigned a, unsigned b) { emit_rr(false, true, {0x85}, b, a); }

void X64Emitter::emit_alu64_imm(unsigned operation, unsigned reg, int32_t imm) {
  // 83 sign-extends its imm8 to 64 bits and 81 its imm32, so -1 takes the short form and still
  // means all ones.
  if (fits_int8(imm)) {
    emit_rr(false, true, {0x83}, operation & 7, reg, false, 1, static_cast<uint32_t>(imm));
  } else {
    emit_rr(false, true, {0x81}, operation & 7, reg, false, 4, static_cast<uint32_t>(imm));
  }
}

void X64Emitter::emit_alu64(unsigned operation, unsigned dst, unsigned src) {
  emit_rr(false, true, {static_cast<uint8_t>((operation & 7) << 3 | 1)}, src, dst);
}

// F6 /0 ib tests a byte register; byte_rm gives registers 4-7 a REX so they mean spl, bpl, sil,
// dil rather than ah to bh.
void X64Emitter::emit_test_low_imm(unsigned reg, uint8_t imm) {
  emit_rr(false, false, {0xF6}, 0, reg, true, 1, imm);
}

// D1 is the shift-by-one form, one byte shorter than C1 with an immediate of 1.
void X64Emitter::emit_shift_imm(unsigned operation, unsigned reg, uint8_t count) {
  if (count == 1) {
    emit_rr(false, false, {0xD1}, operation & 7, reg);
  } else {
    emit_rr(false, false, {0xC1}, operation & 7, reg, false, 1, count);
  }
}

void X64Emitter::emit_shift_cl(unsigned operation, unsigned reg) {
  emit_rr(false, false, {0xD3}, operation & 7, reg);
}
void X64Emitter::emit_shift64_cl(unsigned operation, unsigned reg) {
  emit_rr(false, true, {0xD3}, operation & 7, reg);
}
void X64Emitter::emit_shift64_imm(unsigned operation, unsigned reg, uint8_t count) {
  emit_rr(false, true, {0xC1}, operation & 7, reg, false, 1, count);
}
// The 66 prefix makes C1 /0 work on 16 bits, so only the low word rotates.
void X64Emitter::emit_rol16_imm(unsigned reg, uint8_t count) {
  emit_rr(true, false, {0xC1}, 0, reg, false, 1, count);
}

// shrd takes src in ModRM's reg field; the bits shifted into dst come from it.
void X64Emitter::emit_shrd_imm(unsigned dst, unsigned src, uint8_t count) {
  emit_rr(false, false, {0x0F, 0xAC}, src, dst, false, 1, count);
}

// F7 /3 is neg and F7 /2 is not, the digit sitting in ModRM's reg field.
void X64Emitter::emit_neg(unsigned reg) { emit_rr(false, false, {0xF7}, 3, reg); }
void X64Emitter::emit_not(unsigned reg) { emit_rr(false, false, {0xF7}, 2, reg); }
// 0F AF takes its destination in the reg field, the reverse of the 89 forms, hence dst before src
// in the call.
void X64Emitter::emit_imul(unsigned dst, unsigned src) { emit_rr(false, false, {0x0F, 0xAF}, dst, src); }
void X64Emitter::emit_imul64(unsigned dst, unsigned src) { emit_rr(false, true, {0x0F, 0xAF}, dst, src); }
void X64Emitter::emit_movsxd(unsigned dst, unsigned src) { emit_rr(false, true, {0x63}, dst, src); }
// byte_rm is set because the source is a byte register; the 16-bit forms read whole words and need
// no such REX.
void X64Emitter::emit_movsx8(unsigned dst, unsigned src) {
  emit_rr(false, false, {0x0F, 0xBE}, dst, src, true);
}
void X64Emitter::emit_movsx16(unsigned dst, unsigned src) { emit_rr(false, false, {0x0F, 0xBF}, dst, src); }
void X64Emitter::emit_movzx8(unsigned dst, unsigned src) {
  emit_rr(false, false, {0x0F, 0xB6}, dst, src, true);
}
void X64Emitter::emit_movzx16(unsigned dst, unsigned src) { emit_rr(false, false, {0x0F, 0xB7}, dst, src); }
void X64Emitter::emit_bt_imm(unsigned reg, uint8_t bit) {
  emit_rr(false, false, {0x0F, 0xBA}, 4, reg, false, 1, bit);
}
// FF /4 jumps to the register's 64-bit value without REX.W, since near jumps in 64-bit mode take
// 64-bit operands.
void X64Emitter::emit_jmp_reg(unsigned reg) { emit_rr(false, false, {0xFF}, 4, reg); }

void X64Emitter::emit_load(unsigned reg, const X64Mem& m) { emit_rm(false, false, {0x8B}, reg, m); }
void X64Emitter::emit_load64(unsigned reg, const X64Mem& m) { emit_rm(false, true, {0x8B}, reg, m); }
void X64Emitter::emit_load_sx8(unsigned reg, const X64Mem& m) { emit_rm(false, false, {0x0F, 0xBE}, reg, m); }
void X64Emitter::emit_load_sx16(unsigned reg, const X64Mem& m) {
  emit_rm(false, false, {0x0F, 0xBF}, reg, m);
}
void X64Emitter::emit_load_zx16(unsigned reg, const X64Mem& m) {
  emit_rm(false, false, {0x0F, 0xB7}, reg, m);
}
// Stores use 89 with the register in the reg field and m as r/m; the 16-bit store adds the 66
// prefix.
void X64Emitter::emit_store(const X64Mem& m, unsigned reg) { emit_rm(false, false, {0x89}, reg, m); }
void X64Emitter::emit_store64(const X64Mem& m, unsigned reg) { emit_rm(false, true, {0x89}, reg, m); }
void X64Emitter::emit_store16(const X64Mem& m, unsigned reg) { emit_rm(true, false, {0x89}, reg, m); }
// byte_reg gives registers 4-7 a REX, so a store of register 6 writes sil rather than dh.
void X64Emitter::emit_store8(const X64Mem& m, unsigned reg) { emit_rm(false, false, {0x88}, reg, m, true); }
// C7 /0 and C6 /0 carry the value as an immediate after the displacement.
void X64Emitter::emit_store_imm(const X64Mem& m, uint32_t imm) {
  emit_rm(false, false, {0xC7}, 0, m, false, 4, imm);
}
void X64Emitter::emit_store8_imm(const X64Mem& m, uint8_t imm) {
  emit_rm(false, false, {0xC6}, 0, m, false, 1, imm);
}
void X64Emitter::emit_lea(unsigned reg, const X64Mem& m) { emit_rm(false, false, {0x8D}, reg, m); }
void X64Emitter::emit_lea64(unsigned reg, const X64Mem& m) { emit_rm(false, true, {0x8D}, reg, m); }

// (operation << 3) | 3 is the direction that loads: sub gives 2B, r32 -= [m]; emit_alu_store's | 1
// writes the result back to memory instead.
void X64Emitter::emit_alu_load(unsigned operation, unsigned reg, const X64Mem& m) {
  emit_rm(false, false, {static_cast<uint8_t>((operation & 7) << 3 | 3)}, reg, m);
}

void X64Emitter::emit_alu64_load(unsigned operation, unsigned reg, const X64Mem& m) {
  emit_rm(false, true, {static_cast<uint8_t>((operation & 7) << 3 | 3)}, reg, m);
}

void X64Emitter::emit_alu_store(unsigned operation, const X64Mem& m, unsigned reg) {
  emit_rm(false, false, {static_cast<uint8_t>((operation & 7) << 3 | 1)}, reg, m);
}

void X64Emitter::emit_alu_mem_imm(unsigned operation, const X64Mem& m, int32_t imm) {
  if (fits_int8(imm)) {
    emit_rm(false, false, {0x83}, operation & 7, m, false, 1, static_cast<uint32_t>(imm));
  } else {
    emit_rm(false, false, {0x81}, operation & 7, m, false, 4, static_cast<uint32_t>(imm));
  }
}

// 80 /7 ib compares one byte in memory with a byte immediate.
void X64Emitter::emit_cmp8_mem_imm(const X64Mem& m, uint8_t imm) {
  emit_rm(false, false, {0x80}, 7, m, false, 1, imm);
}
void X64Emitter::emit_test_mem_imm(const X64Mem& m, uint32_t imm) {
  emit_rm(false, false, {0xF7}, 0, m, false, 4, imm);
}
// FF /1 decrements; without a prefix the width is a dword.
void X64Emitter::emit_dec_mem(const X64Mem& m) { emit_rm(false, false, {0xFF}, 1, m); }
void X64Emitter::emit_bt_mem_imm(const X64Mem& m, uint8_t bit) {
  emit_rm(false, false, {0x0F, 0xBA}, 4, m, false, 1, bit);
}

// The SSE forms put their F3 before any REX byte, as the encoding asks.
void X64Emitter::emit_sse_ss(uint8_t opcode, unsigned xmm, const X64Mem& m) {
  // movss loads with 10 and stores with 11, the xmm register always in the reg field; F3 selects
  // the scalar single-precision form.
  emit_bytes({0xF3});
  emit_rm(false, false, {0x0F, opcode}, xmm, m);
}
void X64Emitter::emit_movss_load(unsigned xmm, const X64Mem& m) { emit_sse_ss(0x10, xmm, m); }
void X64Emitter::emit_movss_store(const X64Mem& m, unsigned xmm) { emit_sse_ss(0x11, xmm, m); }
void X64Emitter::emit_cvtsi2ss(unsigned xmm, const X64Mem& m) { emit_sse_ss(0x2A, xmm, m); }
void X64Emitter::emit_cvttss2si(unsigned reg, const X64Mem& m) { emit_sse_ss(0x2C, reg, m); }
// ucomiss takes no F3: 0F 2E alone is the scalar compare, which sets ZF, PF and CF.
void X64Emitter::emit_ucomiss(unsigned xmm, const X64Mem& m) { emit_rm(false, false, {0x0F, 0x2E}, xmm, m); }

void X64Emitter::emit_vfmadd132ss(unsigned dst, unsigned src1, unsigned src2) {
  // Only registers 0-7 fit with VEX's R and B left at their no-extension setting; src1 = 2 makes
  // the third byte 01 | (13 << 3) = 69, and dst 0 with src2 1 makes ModRM C1.
  if (dst > 7 || src1 > 7 || src2 > 7) [[unlikely]]
    fatal_error("x86-64 emitter: vfmadd132ss takes xmm0-xmm7 only");
  // VEX.LIG.66.0F38.W0 99 /r: C4, RXB inverted with map 2, W0 vvvv=~src1 L0 pp=01.
  emit_bytes({0xC4, 0xE2, static_cast<uint8_t>(0x01 | (~src1 & 15) << 3), 0x99,
              static_cast<uint8_t>(0xC0 | dst << 3 | src2)});
}

// The ARM7 translator's operations.
void X64Emitter::emit_cmc() { emit_bytes({0xF5}); }
// 0F A3 /r takes the bit number in the reg field and the tested register in r/m, so `bit` passes
// as reg.
void X64Emitter::emit_bt(unsigned reg, unsigned bit) { emit_rr(false, false, {0x0F, 0xA3}, bit, reg); }
void X64Emitter::emit_load_zx8(unsigned reg, const X64Mem& m) { emit_rm(false, false, {0x0F, 0xB6}, reg, m); }

}  // namespace vesk

// The 68000's arithmetic lines: immediate operations, bit operations and
// MOVEP (line 0), ADDQ/SUBQ/Scc/DBcc (line 5), OR/DIV/SBCD (8), SUB (9),
// CMP/EOR (11), AND/MUL/ABCD/EXG (12), ADD (13) and the shifts (14).

#include <bit>
#include <utility>

#include "net/m68000_ea.h"

namespace vesk::m68k {

namespace {

// The operation a handler template is built for; kCmp is a subtraction whose result is only used
// for its flags.
enum Alu { kOr, kAnd, kSub, kAdd, kEor, kCmp };

// Logic operations set N and Z through set_logic_flags and return the result cut to the size; the
// three arithmetic ones leave result and flags to add_flags and sub_flags, with kCmp passing them
// one more argument.
uint32_t alu(M68000& c, Alu op, uint32_t dst, uint32_t src, unsigned size) {
  uint32_t res = 0;
  switch (op) {
    case kOr: res = dst | src; break;
    case kAnd: res = dst & src; break;
    case kEor: res = dst ^ src; break;
    case kAdd: return add_flags(c, dst, src, 0, size, false);
    case kSub: return sub_flags(c, dst, src, 0, size, false);
    case kCmp: return sub_flags(c, dst, src, 0, size, false, true);
  }
  set_logic_flags(c, res, size);
  return res & size_mask(size);
}

// Registers and immediates count alike here: the long-size timings below only tell memory operands
// apart from the rest.
bool register_or_immediate(const Ea& e) { return e.kind != Kind::mem; }

// op <ea>,Dn
template <Alu kOp>
void op_to_register(M68000& c) {
  const unsigned size = field_size(c.ir), reg = (c.ir >> 9) & 7;
  const Ea e = operand_ea(c, size);
  const uint32_t src = read_operand(c, e, size);
  // Dn is cut to the operand size before the operation, so its upper bits never reach the flags.
  const uint32_t res = alu(c, kOp, c.d[reg] & size_mask(size), src, size);
  if (kOp != kCmp) write_operand(c, {Kind::dreg, reg}, size, res, false);
  // Long forms add internal cycles: 2 for CMP whatever the source, and for the others 2 with a
  // memory source or 4 with a register or immediate one; ADD.L D1,D0 adds 4, ADD.L (A0),D0 adds 2.
  if (size == 4) c.cycles += (kOp == kCmp || !register_or_immediate(e)) ? 2 : 4;
  c.prefetch();
}

// op Dn,<ea> (memory; EOR also to a data register)
template <Alu kOp>
void op_to_memory(M68000& c) {
  const unsigned size = field_size(c.ir), reg = (c.ir >> 9) & 7;
  const Ea e = operand_ea(c, size);
  const uint32_t dst = read_operand(c, e, size);
  const uint32_t res = alu(c, kOp, dst, c.d[reg] & size_mask(size), size);
  // The true flag makes a long read-modify-write destination go low word first, as the long-write
  // rule in M68000 asks.
  write_operand(c, e, size, res, true);
  // Only EOR reaches a data register in this form, and its long size costs 4 more.
  if (e.kind == Kind::dreg && size == 4) c.cycles += 4;
  c.prefetch();
}

// ADDA, SUBA, CMPA: word sources are sign-extended, the whole register takes part.
template <Alu kOp>
void op_address(M68000& c) {
  // Bit 8 picks a long source; clear, it is a word that is sign-extended below, so ADDA.W #-1,A0
  // subtracts 1 from all 32 bits.
  const unsigned size = (c.ir & 0x100) ? 4 : 2, reg = (c.ir >> 9) & 7;
  const Ea e = operand_ea(c, size);
  const uint32_t src = sign_extend(read_operand(c, e, size), size);
  if (kOp == kCmp) {
    sub_flags(c, c.a[reg], src, 0, 4, false, true);
    c.cycles += 2;
  } else {
    c.a[reg] = kOp == kAdd ? c.a[reg] + src : c.a[reg] - src;
    // A word source, or a long one from a register or immediate, costs 4; a long memory source
    // costs 2.
    c.cycles += (size == 2 || register_or_immediate(e)) ? 4 : 2;
  }
  c.prefetch();
}

// ADDX, SUBX: Dy,Dx or -(Ay),-(Ax).
template <bool kAddition>
void op_extend(M68000& c) {
  const unsigned size = field_size(c.ir), rx = (c.ir >> 9) & 7, ry = c.ir & 7;
  // X is read once before any flag changes, so both forms use the X of the previous instruction.
  const unsigned x = x_bit(c);
  // Bit 3 clear is the Dy,Dx form; set is the -(Ay),-(Ax) form.
  if (!(c.ir & 8)) {
    const uint32_t src = c.d[ry] & size_mask(size), dst = c.d[rx] & size_mask(size);
    const uint32_t res = kAddition ? add_flags(c, dst, src, x, size, true) : sub_flags(c, dst, src, x, size, true);
    write_operand(c, {Kind::dreg, rx}, size, res, false);
    if (size == 4) c.cycles += 4;
  } else {
    c.cycles += 2;
    // The source register is stepped and read before the destination register is stepped, so with
    // the same register in both, e.g. -(A0),-(A0), the destination is the item just below the
    // source.
    c.a[ry] -= step_of(ry, size);
    const uint32_t src = read_operand(c, {Kind::mem, c.a[ry]}, size);
    c.a[rx] -= step_of(rx, size);
    const Ea e{Kind::mem, c.a[rx]};
    const uint32_t dst = read_operand(c, e, size);
    const uint32_t res = kAddition ? add_flags(c, dst, src, x, size, true) : sub_flags(c, dst, src, x, size, true);
    write_operand(c, e, size, res, true);
  }
  c.prefetch();
}

void op_cmpm(M68000& c) {
  const unsigned size = field_size(c.ir), rx = (c.ir >> 9) & 7, ry = c.ir & 7;
  // Mode 3 is (An)+: the source is read and its register advanced before the destination, so CMPM
  // (A0)+,(A0)+ compares two neighbouring items.
  const uint32_t src = read_operand(c, effective_address(c, 3, ry, size), size);
  const uint32_t dst = read_operand(c, effective_address(c, 3, rx, size), size);
  sub_flags(c, dst, src, 0, size, false, true);
  c.prefetch();
}

// Decimal arithmetic on bytes, as the 68000's adder does it, also for bytes
// that are no decimal digits: the binary sum or difference is corrected by 6
// in each nibble that carried (in binary, or for the sum past 9 as well).
// Z is only ever cleared; N follows bit 7; V is set when the correction
// turned bit 7 on (sum) or off (difference).
uint16_t bcd_flags(M68000& c, uint32_t res, bool carry, bool overflow) {
  // The old Z is the starting point and C, X, V and N start cleared; the result can only clear Z,
  // so a multi-byte chain keeps Z only if every byte was zero.
  uint16_t f = c.sr & M68000::kZ;
  if (carry) f |= M68000::kC | M68000::kX;
  if (overflow) f |= M68000::kV;
  if (res & 0x80) f |= M68000::kN;
  if (res & 0xFF) f &= uint16_t(~M68000::kZ);
  return f;
}

uint8_t bcd_add(M68000& c, uint32_t dst, uint32_t src) {
  const uint32_t sum = dst + src + x_bit(c);
  // Carries out of bits 3 and 7 of the binary sum, from the usual carry formula applied to both
  // operands and the sum.
  const uint32_t binary_carries = ((src & dst) | (~sum & (src | dst))) & 0x88;
  // Adding 6 to each nibble shows which nibbles went past 9: the changed bits 4 and 8 are the
  // carries, moved down to the 0x88 positions.
  const uint32_t decimal_carries = (((sum + 0x66) ^ sum) & 0x110) >> 1;
  const uint32_t carries = binary_carries | decimal_carries;
  // Each carry bit at 0x08 or 0x80, less a quarter of itself, adds 6 or 0x60; 0x09 + 0x01 gives
  // sum 0x0A, a decimal carry of 0x08, and 0x0A + 8 - 2 = 0x10.
  const uint32_t res = sum + carries - (carries >> 2);
  // The decimal carry out is the binary carry out of bit 7, or a correction that turned bit 7 from
  // set to clear.
  const bool carry = ((binary_carries | (sum & ~res)) >> 7) & 1;
  const bool overflow = ((~sum & res) >> 7) & 1;
  set_flags(c, 0x1F, bcd_flags(c, res, carry, overflow));
  return uint8_t(res);
}

uint8_t bcd_sub(M68000& c, uint32_t dst, uint32_t src) {
  const uint32_t difference = dst - src - x_bit(c);
  // Borrows out of bits 3 and 7, from the usual borrow formula on the two operands and the
  // difference.
  const uint32_t borrows = ((~dst & src) | (difference & ~dst) | (difference & src)) & 0x88;
  // Each nibble that borrowed loses 6: 0x10 - 0x01 gives 0x0F with a borrow at 0x08, and 0x0F - (8
  // - 2) = 0x09.
  const uint32_t res = difference - (borrows - (borrows >> 2));
  const bool carry = ((borrows | (~difference & res)) >> 7) & 1;
  const bool overflow = ((difference & ~res) >> 7) & 1;
  set_flags(c, 0x1F, bcd_flags(c, res, carry, overflow));
  return uint8_t(res);
}

template <bool kAddition>
void op_bcd(M68000& c) {
  const unsigned rx = (c.ir >> 9) & 7, ry = c.ir & 7;
  // Bit 3 clear is the register form on the low bytes of Dy and Dx; set is the -(Ay),-(Ax) form.
  if (!(c.ir & 8)) {
    const uint8_t res = kAddition ? bcd_add(c, c.d[rx] & 0xFF, c.d[ry] & 0xFF) : bcd_sub(c, c.d[rx] & 0xFF, c.d[ry] & 0xFF);
    // Only the low byte of Dx changes.
    c.d[rx] = (c.d[rx] & ~0xFFu) | res;
    c.cycles += 2;
  } else {
    c.cycles += 2;
    c.a[ry] -= step_of(ry, 1);
    const uint32_t src = c.read_byte(c.a[ry]);
    c.a[rx] -= step_of(rx, 1);
    const uint32_t dst = c.read_byte(c.a[rx]);
    c.write_byte(c.a[rx], kAddition ? bcd_add(c, dst, src) : bcd_sub(c, dst, src));
  }
  c.prefetch();
}


// MULU and MULS: 38 + 2n cycles in all, n counting the 1 bits of the source
// (MULU) or the 0-1 and 1-0 changes along it (MULS).
template <bool kSigned>
void op_mul(M68000& c) {
  const unsigned reg = (c.ir >> 9) & 7;
  const Ea e = operand_ea(c, 2);
  const uint32_t src = read_operand(c, e, 2);
  uint32_t res;
  unsigned n;
  if (kSigned) {
    // The product of two sign-extended words always fits in 32 bits, and all 32 are written to Dn.
    res = uint32_t(int32_t(int16_t(c.d[reg])) * int32_t(int16_t(src)));
    // XORing the source with itself shifted left marks each place where neighbouring bits differ,
    // with a 0 taken below bit 0; source 0x0001 gives 0x0003, so n = 2.
    n = unsigned(std::popcount((src ^ (src << 1)) & 0xFFFF));
  } else {
    res = (c.d[reg] & 0xFFFF) * src;
    n = unsigned(std::popcount(src));
  }
  c.d[reg] = res;
  set_logic_flags(c, res, 4);
  // The 34 plus the final prefetch's 4 cycles make the 38 of the rule above.
  c.cycles += 34 + 2 * n;
  c.prefetch();
}

void divide_by_zero(M68000& c) {
  c.cycles += 8;
  // N, V and C are cleared and Z set before the trap; X keeps its value.
  set_flags(c, 0x0F, M68000::kZ);
  c.take_exception(5, c.pc - 2);  // the next instruction's address: irc holds its opcode
}

void op_divu(M68000& c) {
  const unsigned reg = (c.ir >> 9) & 7;
  const Ea e = operand_ea(c, 2);
  const uint32_t divisor = read_operand(c, e, 2);
  if (divisor == 0) return divide_by_zero(c);
  uint32_t dividend = c.d[reg];
  // A high dividend word at or above the divisor means a quotient of 0x10000 or more; 0x00050000
  // divided by 5 is caught here, and Dn is left untouched.
  if ((dividend >> 16) >= divisor) {
    // 10 cycles in all, of which the final prefetch takes 4.
    c.cycles += 10 - 4;
    set_flags(c, M68000::kV | M68000::kC, M68000::kV);
    c.prefetch();
    return;
  }
  // Quotient and remainder come straight from C++ division; the loop below only counts time.
  const uint32_t quotient = dividend / divisor, remainder = dividend % divisor;
  // The microcode's restoring division: 15 steps against the divisor shifted left 16.
  const uint32_t high_divisor = divisor << 16;
  // m counts two-cycle units from 38; a step that shifts out a 0 adds 2 and gives 1 back when the
  // subtraction then fits, a step that shifts out a 1 adds nothing, so the instruction takes 76 to
  // 136 cycles with its prefetch.
  unsigned m = 38;
  for (int step = 0; step < 15; ++step) {
    const bool out = dividend & 0x80000000u;
    dividend <<= 1;
    if (out) {
      dividend -= high_divisor;
    } else {
      m += 2;
      if (dividend >= high_divisor) {
        dividend -= high_divisor;
        m -= 1;
      }
    }
  }
  // The overflow test above keeps the quotient under 0x10000, so it fills the low word and the
  // remainder the high word.
  c.d[reg] = remainder << 16 | quotient;
  set_logic_flags(c, quotient, 2);
  c.cycles += 2 * m - 4;
  c.prefetch();
}

void op_divs(M68000& c) {
  const unsigned reg = (c.ir >> 9) & 7;
  const Ea e = operand_ea(c, 2);
  const int32_t divisor = int16_t(read_operand(c, e, 2));
  if (divisor == 0) return divide_by_zero(c);
  const int64_t dividend = int32_t(c.d[reg]);
  // 64-bit arithmetic keeps a dividend of -2^31 divided by -1 defined; C++ truncates toward zero
  // and gives the remainder the dividend's sign.
  const int64_t quotient = dividend / divisor, remainder = dividend % divisor;
  if (quotient < -32768 || quotient > 32767) {
    // 16 cycles in all, 18 for a negative dividend, including the final prefetch; Dn is untouched.
    c.cycles += (dividend < 0 ? 18 : 16) - 4;
    set_flags(c, M68000::kV | M68000::kC, M68000::kV);
    c.prefetch();
    return;
  }
  int k;
  // k and the zero bits among bits 15 to 1 of the quotient's magnitude set the time: a positive
  // dividend over a positive divisor with quotient 1 has k = -1 and 15 zeros, so 2 * 75 = 150
  // cycles with the prefetch.
  if (divisor < 0) k = dividend < 0 ? 1 : 0;
  else k = dividend < 0 ? 2 : -1;
  const uint32_t magnitude = uint32_t(quotient < 0 ? -quotient : quotient);
  int zeros = 0;
  for (int bit = 15; bit >= 1; --bit)
    if (!(magnitude >> bit & 1)) ++zeros;
  c.d[reg] = uint32_t(remainder & 0xFFFF) << 16 | uint32_t(quotient & 0xFFFF);
  set_logic_flags(c, uint32_t(quotient), 2);
  c.cycles += uint64_t(2 * (61 + k + zeros) - 4);
  c.prefetch();
}

void op_exg(M68000& c) {
  const unsigned rx = (c.ir >> 9) & 7, ry = c.ir & 7;
  // Bits 7-3 pick data registers (0x08), address registers (0x09) or Dx with Ay (0x11, the only
  // other pattern lineC lets through).
  switch ((c.ir >> 3) & 0x1F) {
    case 0x08: std::swap(c.d[rx], c.d[ry]); break;
    case 0x09: std::swap(c.a[rx], c.a[ry]); break;
    default: std::swap(c.d[rx], c.a[ry]); break;
  }
  c.cycles += 2;
  c.prefetch();
}

// ORI, ANDI, SUBI, ADDI, EORI, CMPI #imm,<ea>
template <Alu kOp>
void op_immediate(M68000& c) {
  const unsigned size = field_size(c.ir);
  // The immediate is decoded before the destination so that its extension words are taken first
  // from the instruction stream.
  const uint32_t src = read_operand(c, effective_address(c, 7, 4, size), size);
  const Ea e = operand_ea(c, size);
  const uint32_t dst = read_operand(c, e, size);
  const uint32_t res = alu(c, kOp, dst, src, size);
  if (kOp != kCmp) write_operand(c, e, size, res, true);
  // Long forms to a data register cost 4 more, or 2 for CMPI.
  if (e.kind == Kind::dreg && size == 4) c.cycles += kOp == kCmp ? 2 : 4;
  c.prefetch();
}

// ORI, ANDI, EORI to CCR (byte) and to SR (word, privileged): 20 cycles.
template <Alu kOp, bool kWholeSr>
void op_immediate_sr(M68000& c) {
  // The SR forms need supervisor mode and otherwise take the privilege violation, vector 8; the
  // CCR forms work in user mode.
  if (kWholeSr && !c.supervisor()) return c.refuse(8);
  const uint16_t value = c.next_word();
  // The CCR forms work on the five flag bits only; the system byte of SR is carried over unchanged
  // below.
  const uint16_t old = kWholeSr ? c.sr : uint16_t(c.sr & 0x1F);
  uint16_t res = kOp == kOr ? (old | value) : kOp == kAnd ? (old & value) : (old ^ value);
  // The 12 internal cycles plus the immediate word and the prefetch make the 20 cycles of the rule
  // above.
  c.cycles += 12;
  // set_sr does the stack exchange when the result changes S.
  if (kWholeSr) c.set_sr(res);
  else c.sr = uint16_t((c.sr & 0xFF00) | (res & 0x1F));
  c.prefetch();
}

// BTST, BCHG, BCLR, BSET: kind 0-3; the bit number from a register or the immediate word.
template <unsigned kKind, bool kImmediate>
void op_bit(M68000& c) {
  uint32_t bit = kImmediate ? c.next_word() : c.d[(c.ir >> 9) & 7];
  const Ea e = operand_ea(c, 1);
  if (e.kind == Kind::dreg) {
    // A data register holds 32 bits and a memory operand one byte, so the bit number is taken
    // modulo 32 or 8: bit number 10 is bit 10 of D0 but bit 2 of (A0).
    bit &= 31;
    uint32_t& value = c.d[e.value];
    // Z is set from the bit's old value; no other flag changes.
    set_flags(c, M68000::kZ, (value >> bit & 1) ? 0 : M68000::kZ);
    if (kKind == 1) value ^= 1u << bit;
    if (kKind == 2) value &= ~(1u << bit);
    if (kKind == 3) value |= 1u << bit;
    // Bits 16-31 of a register cost 2 more to change.
    if (kKind == 0) c.cycles += 2;
    else c.cycles += (kKind == 2 ? 4 : 2) + (bit >= 16 ? 2 : 0);
  } else {
    bit &= 7;
    uint32_t value = read_operand(c, e, 1);
    set_flags(c, M68000::kZ, (value >> bit & 1) ? 0 : M68000::kZ);
    if (kKind == 1) value ^= 1u << bit;
    if (kKind == 2) value &= ~(1u << bit);
    if (kKind == 3) value |= 1u << bit;
    if (kKind != 0) write_operand(c, e, 1, value, true);
  }
  c.prefetch();
}

// MOVEP: a register's bytes to or from every other byte of memory, high byte first.
void op_movep(M68000& c) {
  const unsigned reg = (c.ir >> 9) & 7, opmode = (c.ir >> 6) & 7;
  // The address is An plus the sign-extended displacement word.
  uint32_t address = c.a[c.ir & 7] + uint32_t(int32_t(int16_t(c.next_word())));
  // Opmode bit 0 picks long (4 bytes) over word (2); opmodes below 6 read memory into Dn, 6 and 7
  // write Dn out.
  const unsigned bytes = (opmode & 1) ? 4 : 2;
  if (opmode < 6) {
    uint32_t value = 0;
    // Each byte shifts the value left, so the byte at the lowest address ends up highest: a long
    // from A0 = 0x100 reads 0x100, 0x102, 0x104 and 0x106.
    for (unsigned k = 0; k < bytes; ++k, address += 2) value = value << 8 | c.read_byte(address);
    write_operand(c, {Kind::dreg, reg}, bytes, value, false);
  } else {
    for (unsigned k = 0; k < bytes; ++k, address += 2) c.write_byte(address, uint8_t(c.d[reg] >> (8 * (bytes - 1 - k))));
  }
  c.prefetch();
}

template <bool kAddition>
void op_quick(M68000& c) {
  const unsigned size = field_size(c.ir);
  // The three-bit field holds 1 to 7; 0 stands for 8.
  const uint32_t data = ((c.ir >> 9) & 7) ? (c.ir >> 9) & 7 : 8;
  const Ea e = operand_ea(c, size);
  // An address register as destination takes the whole 32 bits whatever the size, and the flags
  // keep their values.
  if (e.kind == Kind::areg) {
    // The whole address register, flags untouched.
    c.a[e.value] = kAddition ? c.a[e.value] + data : c.a[e.value] - data;
    c.cycles += 4;
  } else {
    const uint32_t dst = read_operand(c, e, size);
    const uint32_t res = kAddition ? add_flags(c, dst, data, 0, size, false) : sub_flags(c, dst, data, 0, size, false);
    write_operand(c, e, size, res, true);
    // A long data-register destination costs 4 more.
    if (e.kind == Kind::dreg && size == 4) c.cycles += 4;
  }
  c.prefetch();
}

void op_scc(M68000& c) {
  const bool taken = M68000::condition(c.sr, (c.ir >> 8) & 15);
  const Ea e = operand_ea(c, 1);
  // A data register costs 2 more when the condition holds, and memory is read before it is
  // written.
  if (e.kind == Kind::dreg) {
    if (taken) c.cycles += 2;
  } else {
    read_operand(c, e, 1);  // the 68000 reads the byte before writing it
  }
  write_operand(c, e, 1, taken ? 0xFF : 0, true);
  c.prefetch();
}

void op_dbcc(M68000& c) {
  // The displacement word is already in irc and counts from the address just after the opcode.
  const uint32_t target = c.insn_address + 2 + uint32_t(int32_t(int16_t(c.irc)));
  // A true condition ends the loop without touching the counter: the displacement word is skipped
  // and 4 cycles are spent.
  if (M68000::condition(c.sr, (c.ir >> 8) & 15)) {
    c.cycles += 4;
    c.next_word();
    c.prefetch();
    return;
  }
  uint32_t& reg = c.d[c.ir & 7];
  // Only the low word counts down, and the loop ends when it wraps to 0xFFFF: a low word of 0
  // becomes 0xFFFF and falls through, with the high word kept.
  const uint16_t count = uint16_t(reg - 1);
  reg = (reg & 0xFFFF0000u) | count;
  c.cycles += 2;
  if (count != 0xFFFF) {
    c.jump(target);
    return;
  }
  // Expired: the branch target is read and thrown away, as the 68000 does.
  c.fetch_word(target);
  // The displacement word is taken off the prefetch queue so the following opcode comes next.
  c.next_word();
  c.prefetch();
}

// Shifts and rotates: type 0 AS, 1 LS, 2 ROX, 3 RO.
uint32_t shift(M68000& c, unsigned type, bool left, uint32_t value, unsigned count, unsigned size) {
  const uint32_t mask = size_mask(size), msb = size_msb(size);
  unsigned x = x_bit(c);
  unsigned carry = 0;
  bool overflow = false;
  // Shifting works on the value cut to the size; a count of 0 leaves it unchanged but still sets
  // the flags.
  value &= mask;
  for (unsigned k = 0; k < count; ++k) {
    if (left) {
      // On the left the bit shifted out is the old top bit of the size.
      carry = (value & msb) ? 1 : 0;
      // The bit shifted in on the left: X for ROXL, the bit just shifted out for ROL, 0 for ASL
      // and LSL.
      uint32_t in = type == 2 ? x : type == 3 ? carry : 0;
      const uint32_t next = ((value << 1) | in) & mask;
      // ASL sets V if the top bit changes at any step, not only at the last.
      if (type == 0 && ((next ^ value) & msb)) overflow = true;
      value = next;
    } else {
      carry = value & 1;
      // On the right, ASR repeats the top bit, ROXR brings in X, ROR brings in the bit just
      // shifted out, and LSR brings in 0.
      uint32_t in = type == 0 ? (value & msb) : type == 2 ? (x ? msb : 0) : type == 3 ? (carry ? msb : 0) : 0;
      value = (value >> 1) | in;
    }
    // ROXL and ROXR pass each bit out through X, which takes part in the rotation as one more bit.
    if (type == 2) x = carry;
  }
  uint16_t f = c.sr & M68000::kX;
  if (count == 0) {
    // With a count of 0, C is cleared, except that ROXL and ROXR copy X into it; X stays as it
    // was.
    if (type == 2 && (c.sr & M68000::kX)) f |= M68000::kC;
  } else {
    if (carry) f |= M68000::kC;
    // ROL and ROR leave X alone; the other types set X, like C, to the last bit shifted out: LSR.B
    // #1 on 0x01 sets C, X and Z.
    if (type != 3) f = uint16_t((f & ~M68000::kX) | (carry ? M68000::kX : 0));
  }
  if (value & msb) f |= M68000::kN;
  if (!value) f |= M68000::kZ;
  if (overflow) f |= M68000::kV;
  set_flags(c, 0x1F, f);
  return value;
}

void op_shift_register(M68000& c) {
  const unsigned size = field_size(c.ir), field = (c.ir >> 9) & 7, reg = c.ir & 7;
  // Bit 5 takes the count from a data register modulo 64, so 65 shifts once; otherwise the field
  // is 1 to 7, 0 standing for 8.
  const unsigned count = (c.ir & 0x20) ? c.d[field] & 63 : (field ? field : 8);
  // Bits 4-3 give the type and bit 8 sets the direction to left.
  const uint32_t res = shift(c, (c.ir >> 3) & 3, c.ir & 0x100, c.d[reg], count, size);
  write_operand(c, {Kind::dreg, reg}, size, res, false);
  // Each position shifted costs 2 on top of 2, or 4 for long: ASL.L #8 adds 4 + 16 = 20.
  c.cycles += (size == 4 ? 4 : 2) + 2 * count;
  c.prefetch();
}

void op_shift_memory(M68000& c) {
  const Ea e = operand_ea(c, 2);
  // Memory shifts are always one word by one position, with the type in bits 10-9.
  const uint32_t value = read_operand(c, e, 2);
  write_operand(c, e, 2, shift(c, (c.ir >> 9) & 3, c.ir & 0x100, value, 1, 2), true);
  c.prefetch();
}

M68000Handler line0(uint16_t op) {
  const unsigned size_field = (op >> 6) & 3, mode = (op >> 3) & 7;
  // Bit 8 set is a bit operation with its number in a data register, or MOVEP when the mode field
  // is 1.
  if (op & 0x100) {
    if (mode == 1) return op_movep;
    switch (size_field) {
      case 0: return mode_allowed(op, kData) ? op_bit<0, false> : nullptr;
      case 1: return mode_allowed(op, kDataAlterable) ? op_bit<1, false> : nullptr;
      case 2: return mode_allowed(op, kDataAlterable) ? op_bit<2, false> : nullptr;
      default: return mode_allowed(op, kDataAlterable) ? op_bit<3, false> : nullptr;
    }
  }
  const unsigned kind = (op >> 9) & 7;
  // Kind 4 is the bit operations with an immediate bit number; BTST of this form accepts a
  // narrower set of modes than BTST Dn.
  if (kind == 4) {
    switch (size_field) {
      case 0: return mode_allowed(op, kData & ~0x800) ? op_bit<0, true> : nullptr;
      case 1: return mode_allowed(op, kDataAlterable) ? op_bit<1, true> : nullptr;
      case 2: return mode_allowed(op, kDataAlterable) ? op_bit<2, true> : nullptr;
      default: return mode_allowed(op, kDataAlterable) ? op_bit<3, true> : nullptr;
    }
  }
  // The exact CCR and SR opcodes are matched before the general immediate forms below.
  switch (op) {
    case 0x003C: return op_immediate_sr<kOr, false>;
    case 0x007C: return op_immediate_sr<kOr, true>;
    case 0x023C: return op_immediate_sr<kAnd, false>;
    case 0x027C: return op_immediate_sr<kAnd, true>;
    case 0x0A3C: return op_immediate_sr<kEor, false>;
    case 0x0A7C: return op_immediate_sr<kEor, true>;
    default: break;
  }
  // A size field of 3 is no size here, and kinds 4 and 7 are handled above or left out.
  if (size_field == 3 || !mode_allowed(op, kDataAlterable)) return nullptr;
  switch (kind) {
    case 0: return op_immediate<kOr>;
    case 1: return op_immediate<kAnd>;
    case 2: return op_immediate<kSub>;
    case 3: return op_immediate<kAdd>;
    case 5: return op_immediate<kEor>;
    case 6: return op_immediate<kCmp>;
    default: return nullptr;
  }
}

M68000Handler line5(uint16_t op) {
  const unsigned size_field = (op >> 6) & 3, mode = (op >> 3) & 7;
  // Size field 3 is DBcc with mode 1 and Scc with any other data-alterable mode.
  if (size_field == 3) {
    if (mode == 1) return op_dbcc;
    return mode_allowed(op, kDataAlterable) ? op_scc : nullptr;
  }
  // A byte ADDQ or SUBQ to an address register is refused.
  if (!mode_allowed(op, kAlterable) || (size_field == 0 && mode == 1)) return nullptr;
  return (op & 0x100) ? op_quick<false> : op_quick<true>;
}

// The shared form of lines 8, 9, 11, 12 and 13.
template <Alu kOp>
M68000Handler standard(uint16_t op) {
  const unsigned size_field = (op >> 6) & 3;
  const bool byte = size_field == 0;
  // Bit 8 clear is <ea>,Dn; set is Dn,<ea> in memory only, since the register-to-register patterns
  // with bit 8 set are taken by the callers first.
  if (!(op & 0x100)) {
    // <ea>,Dn: An only as a word or long source of ADD, SUB and CMP.
    const bool address_ok = !byte && (kOp == kAdd || kOp == kSub || kOp == kCmp);
    return mode_allowed(op, address_ok ? kAll : kData) ? op_to_register<kOp> : nullptr;
  }
  if (kOp == kEor) return mode_allowed(op, kDataAlterable) ? op_to_memory<kOp> : nullptr;
  return mode_allowed(op, kMemoryAlterable) ? op_to_memory<kOp> : nullptr;
}

M68000Handler line8(uint16_t op) {
  const unsigned size_field = (op >> 6) & 3;
  // Size field 3 is DIVU, or DIVS when bit 8 is set.
  if (size_field == 3) {
    if (!mode_allowed(op, kData)) return nullptr;
    return (op & 0x100) ? op_divs : op_divu;
  }
  // SBCD's pattern, with bit 3 choosing its register or memory form.
  if ((op & 0x1F0) == 0x100) return op_bcd<false>;
  return standard<kOr>(op);
}

M68000Handler lineC(uint16_t op) {
  const unsigned size_field = (op >> 6) & 3;
  if (size_field == 3) {
    // Size field 3 is MULU, or MULS when bit 8 is set.
    if (!mode_allowed(op, kData)) return nullptr;
    return (op & 0x100) ? op_mul<true> : op_mul<false>;
  }
  if ((op & 0x1F0) == 0x100) return op_bcd<true>;
  // The three register-pairing patterns of EXG.
  if ((op & 0x1F8) == 0x140 || (op & 0x1F8) == 0x148 || (op & 0x1F8) == 0x188) return op_exg;
  return standard<kAnd>(op);
}

template <bool kAddition>
M68000Handler add_sub(uint16_t op) {
  const unsigned size_field = (op >> 6) & 3;
  // Size field 3 is ADDA or SUBA, any source mode.
  if (size_field == 3) return mode_allowed(op, kAll) ? op_address<kAddition ? kAdd : kSub> : nullptr;
  // ADDX or SUBX, bits 5-4 clear among the Dn,<ea> patterns.
  if ((op & 0x130) == 0x100) return op_extend<kAddition>;
  return standard<kAddition ? kAdd : kSub>(op);
}

M68000Handler lineB(uint16_t op) {
  const unsigned size_field = (op >> 6) & 3;
  if (size_field == 3) return mode_allowed(op, kAll) ? op_address<kCmp> : nullptr;
  // CMPM, mode field 1 with bit 8 set.
  if ((op & 0x138) == 0x108) return op_cmpm;
  if (op & 0x100) return mode_allowed(op, kDataAlterable) ? op_to_memory<kEor> : nullptr;
  return standard<kCmp>(op);
}

M68000Handler lineE(uint16_t op) {
  // Size fields 0-2 are the register shifts; field 3 is a memory shift, refused when bit 11 is
  // set.
  if (((op >> 6) & 3) != 3) return op_shift_register;
  if (op & 0x800) return nullptr;
  return mode_allowed(op, kMemoryAlterable) ? op_shift_memory : nullptr;
}

}  // namespace

// NBCD subtracts the operand and X from zero with the same decimal correction as SBCD; it stays
// outside the unnamed namespace.
void op_nbcd(M68000& c) {
  const Ea e = operand_ea(c, 1);
  const uint32_t dst = read_operand(c, e, 1);
  write_operand(c, e, 1, bcd_sub(c, 0, dst), true);
  // A data-register operand costs 2 more.
  if (e.kind == Kind::dreg) c.cycles += 2;
  c.prefetch();
}

M68000Handler arithmetic_handler(uint16_t op) {
  // The top four bits pick the line; lines this file does not decode return nullptr and are left
  // to control_handler.
  switch (op >> 12) {
    case 0x0: return line0(op);
    case 0x5: return line5(op);
    case 0x8: return line8(op);
    case 0x9: return add_sub<false>(op);
    case 0xB: return lineB(op);
    case 0xC: return lineC(op);
    case 0xD: return add_sub<true>(op);
    case 0xE: return lineE(op);
    default: return nullptr;
  }
}

}  // namespace vesk::m68k

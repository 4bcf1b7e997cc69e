/*
 * Runs the unprefixed Z80 opcodes and interrupt entry, and copies the chip state to and from the
 * 38-byte snapshot. step() first takes any accepted NMI or /INT. It then fetches one opcode, adds
 * its base count from kZ80Cycles and calls execute(), which dispatches on the top two opcode bits:
 * execute_low, the LD r,r' and ALU blocks, or execute_high. Prefixed groups continue in
 * execute_cb, execute_ed and execute_index. Every flag helper writes F through set_flags, which
 * sets Q, and step() moves Q into last_q before each opcode so SCF and CCF can tell whether the
 * previous instruction wrote F. hreg, lreg and indexed are shared with the index-prefix code and
 * name the real H and L between instructions.
 */
#include "io/z80.h"

#include <cstring>

#include "io/z80_tables.h"

namespace vesk {

bool same_z80_registers(const Z80Registers& a, const Z80Registers& b) {
  // The header's static_asserts fix a 38-byte layout whose fields add up to exactly 38 bytes, so
  // there is no padding and equal fields mean equal bytes.
  return std::memcmp(&a, &b, sizeof(Z80Registers)) == 0;
}

Z80::Z80() = default;

void Z80::reset() {
  regs[A] = regs[F] = 0xFF;
  regs[IXH] = regs[IXL] = regs[IYH] = regs[IYL] = 0xFF;
  sp = 0xFFFF;
  pc = memptr = 0;
  i = r = 0;
  iff1 = iff2 = 0;
  interrupt_mode = 0;
  halted = int_line = nmi_pending = ei_pending = ld_a_ir = false;
  q = last_q = 0;
  // hreg and lreg go back to the real H and L, the between-instructions state that execute()
  // relies on.
  hreg = &regs[H];
  lreg = &regs[L];
  indexed = false;
  cycles = 0;
}

void Z80::save_registers(Z80Registers& out) const {
  // regs[0..15] hold A F B C D E H L and then the alternate set in the same order as the
  // snapshot's bytes field, so one copy moves both sets; IX and IY sit at regs[16..19] and are
  // copied separately.
  std::memcpy(out.bytes, regs, 16);
  out.ix[0] = regs[IXH];
  out.ix[1] = regs[IXL];
  out.iy[0] = regs[IYH];
  out.iy[1] = regs[IYL];
  out.sp = sp;
  out.pc = pc;
  out.memptr = memptr;
  out.i = i;
  out.r = r;
  out.iff1 = iff1;
  out.iff2 = iff2;
  out.interrupt_mode = interrupt_mode;
  out.halted = halted;
  out.int_line = int_line;
  out.nmi_pending = nmi_pending;
  out.ei_pending = ei_pending;
  out.ld_a_ir = ld_a_ir;
  out.q = q;
  out.last_q = last_q;
}

void Z80::load_registers(const Z80Registers& in) {
  std::memcpy(regs, in.bytes, 16);
  regs[IXH] = in.ix[0];
  regs[IXL] = in.ix[1];
  regs[IYH] = in.iy[0];
  regs[IYL] = in.iy[1];
  sp = in.sp;
  pc = in.pc;
  memptr = in.memptr;
  i = in.i;
  r = in.r;
  // Booleans of a snapshot from elsewhere are normalised so the next save
  // compares equal to a state this core can reach.
  iff1 = in.iff1 != 0;
  iff2 = in.iff2 != 0;
  // Masking keeps the mode in 0..3; take_interrupt treats 3 like mode 0.
  interrupt_mode = in.interrupt_mode & 3;
  halted = in.halted != 0;
  int_line = in.int_line != 0;
  nmi_pending = in.nmi_pending != 0;
  ei_pending = in.ei_pending != 0;
  ld_a_ir = in.ld_a_ir != 0;
  q = in.q;
  last_q = in.last_q;
  // A snapshot lies between instructions, so no DD/FD state is restored.
  indexed = false;
  hreg = &regs[H];
  lreg = &regs[L];
}

void Z80::trace_line(char kind, uint16_t address, uint8_t value) {
  // Example: a read of 0x3e at 0x1234 by an instruction starting at 0x1233 prints "z80 1233 r 1234
  // 1 3e".
  std::fprintf(trace, "z80 %04x %c %04x 1 %02x\n", trace_pc, kind, address, value);
}

void Z80::take_interrupt() {
  // An NMI wins over /INT and ignores IFF1. Only IFF1 is cleared, so IFF2 still holds the previous
  // enable state for RETN to copy back.
  if (nmi_pending) {
    halted = false;
    if (ld_a_ir) regs[F] &= ~kFlagPV;
    increment_r();
    iff1 = 0;
    // PC already points at the next instruction; after HALT it points past the HALT, so the return
    // skips it.
    push16(pc);
    cycles += 11;
    pc = memptr = 0x0066;
    nmi_pending = false;
    return;
  }
  halted = false;
  // Clearing both flip-flops keeps further /INT requests out until EI.
  iff1 = iff2 = 0;
  increment_r();
  // The acknowledge cycle happens in every mode, even in mode 1, which ignores the byte.
  uint8_t data = bus->acknowledge();
  switch (interrupt_mode) {
    case 1:
      push16(pc);
      cycles += 13;
      pc = memptr = 0x0038;
      break;
    case 2: {
      push16(pc);
      // Mode 2 reads the handler address, low byte first, from I * 256 + the bus byte; e.g. I =
      // 0x80 and byte 0x10 read 0x8010 and 0x8011.
      uint16_t vector = uint16_t(i << 8 | data);
      uint8_t low = read(vector);
      pc = memptr = uint16_t(low | read(uint16_t(vector + 1)) << 8);
      cycles += 19;
      break;
    }
    default:  // mode 0, and mode 3 from a snapshot: the byte runs as an opcode
      // The bus byte is executed without a fetch: R was already counted by increment_r, and the Q
      // hand-over mirrors what step() does for a fetched opcode.
      cycles += kZ80Cycles[data] + 2u;
      last_q = q;
      q = 0;
      execute(data);
      break;
  }
  // LD A,I / LD A,R sample IFF2 into P/V; an interrupt accepted right after
  // them clears IFF2 first, and the chip shows it.
  if (ld_a_ir) regs[F] &= ~kFlagPV;
}

uint32_t Z80::step() {
  cycles = 0;
  // take_interrupt adds its T-states to this step, and the first instruction of the handler then
  // runs in the same step.
  if (nmi_pending || (int_line && iff1 && !ei_pending)) take_interrupt();
  trace_pc = pc;
  // Both latches describe the instruction before this one, so they are cleared only after the
  // interrupt check; EI or LD A,I/R running now sets them again.
  ei_pending = false;
  ld_a_ir = false;
  if (halted) {
    // HALT repeats NOP cycles at the address after it: a refresh each time.
    read(pc);
    increment_r();
    return cycles + 4;
  }
  // Q moves to last_q only here and in mode-0 entry, so last_q always describes the previous
  // complete instruction.
  last_q = q;
  q = 0;
  uint8_t op = fetch_opcode();
  cycles += kZ80Cycles[op];
  execute(op);
  return cycles;
}

uint16_t Z80::pair_sp(int code) const {
  // Code 2 goes through hl(), so under a DD/FD prefix it gives IX or IY; any code above 2 means
  // SP.
  switch (code) {
    case 0:
      return pair(B);
    case 1:
      return pair(D);
    case 2:
      return hl();
    default:
      return sp;
  }
}

void Z80::set_pair_sp(int code, uint16_t value) {
  // Code 2 goes through set_hl(), so under a DD/FD prefix it writes IX or IY; any code above 2
  // writes SP.
  switch (code) {
    case 0:
      set_pair(B, value);
      break;
    case 1:
      set_pair(D, value);
      break;
    case 2:
      set_hl(value);
      break;
    default:
      sp = value;
      break;
  }
}

bool Z80::condition(int code) const {
  // code >> 1 selects a flag through kConditionFlag; an odd code is true when that flag is set, an
  // even code when it is clear.
  return ((regs[F] & z80_tables::kConditionFlag[code >> 1]) != 0) == bool(code & 1);
}

void Z80::alu(int operation, uint8_t value) {
  using namespace z80_tables;
  uint8_t a = regs[A];
  switch (operation) {
    case 0:    // ADD
    case 1: {  // ADC
      // The sum is kept wider than 8 bits, so bit 8 becomes C. Example: 0x7F + 0x01 = 0x80 gives H
      // from (0x7F^0x01^0x80) & 0x10 and P/V because both operands have bit 7 clear but the result
      // has it set (bit 7 shifted down to bit 2).
      unsigned result = a + value + (operation == 1 ? (regs[F] & kFlagC) : 0);
      uint8_t r8 = uint8_t(result);
      set_flags(uint8_t(kSZXY[r8] | (result >> 8) | ((a ^ value ^ result) & kFlagH) |
                        ((~(a ^ value) & (a ^ result) & 0x80) >> 5)));
      regs[A] = r8;
      break;
    }
    case 2:    // SUB
    case 3:    // SBC
    case 7: {  // CP: X and Y from the operand, A kept
      // A borrow wraps the unsigned result, which sets bit 8; e.g. 0x00 - 0x01 sets C. Overflow is
      // when the operands differ in sign and the result's sign differs from A.
      unsigned result = a - value - (operation == 3 ? (regs[F] & kFlagC) : 0);
      uint8_t r8 = uint8_t(result);
      uint8_t xy = operation == 7 ? value : r8;
      set_flags(uint8_t((kSZXY[r8] & (kFlagS | kFlagZ)) | (xy & (kFlagX | kFlagY)) | kFlagN |
                        ((result >> 8) & kFlagC) | ((a ^ value ^ result) & kFlagH) |
                        (((a ^ value) & (a ^ result) & 0x80) >> 5)));
      if (operation != 7) regs[A] = r8;
      break;
    }
    case 4:  // AND
      regs[A] = a & value;
      // AND sets H; AND, XOR and OR all clear N and C through the parity table.
      set_flags(kSZXYP[regs[A]] | kFlagH);
      break;
    case 5:  // XOR
      regs[A] = a ^ value;
      set_flags(kSZXYP[regs[A]]);
      break;
    default:  // OR
      regs[A] = a | value;
      set_flags(kSZXYP[regs[A]]);
      break;
  }
}

uint8_t Z80::inc8(uint8_t value) {
  using namespace z80_tables;
  uint8_t result = uint8_t(value + 1);
  // C is kept. H is set when the low nibble wraps to 0, and P/V only for 0x7F to 0x80.
  set_flags(uint8_t((regs[F] & kFlagC) | kSZXY[result] | ((result & 0x0F) == 0 ? kFlagH : 0) |
                    (result == 0x80 ? kFlagPV : 0)));
  return result;
}

uint8_t Z80::dec8(uint8_t value) {
  using namespace z80_tables;
  uint8_t result = uint8_t(value - 1);
  // H is set on a borrow out of the low nibble (old nibble 0), and P/V only for 0x80 to 0x7F.
  set_flags(uint8_t((regs[F] & kFlagC) | kFlagN | kSZXY[result] | ((value & 0x0F) == 0 ? kFlagH : 0) |
                    (result == 0x7F ? kFlagPV : 0)));
  return result;
}

// RLC RRC RL RR SLA SRA SLL SRL of the CB group.
uint8_t Z80::rotate(int operation, uint8_t value) {
  uint8_t carry_in = regs[F] & kFlagC;
  uint8_t result, carry;
  switch (operation) {
    case 0:
      result = uint8_t(value << 1 | value >> 7);
      carry = value >> 7;
      break;
    case 1:
      result = uint8_t(value >> 1 | value << 7);
      carry = value & 1;
      break;
    case 2:
      result = uint8_t(value << 1 | carry_in);
      carry = value >> 7;
      break;
    case 3:
      result = uint8_t(value >> 1 | carry_in << 7);
      carry = value & 1;
      break;
    case 4:
      result = uint8_t(value << 1);
      carry = value >> 7;
      break;
    case 5:
      result = uint8_t(value >> 1 | (value & 0x80));
      carry = value & 1;
      break;
    case 6:  // SLL: shifts a 1 in
      result = uint8_t(value << 1 | 1);
      carry = value >> 7;
      break;
    default:
      result = uint8_t(value >> 1);
      carry = value & 1;
      break;
  }
  // carry is 0 or 1, the position of kFlagC; H and N end up clear.
  set_flags(uint8_t(z80_tables::kSZXYP[result] | carry));
  return result;
}

void Z80::bit(int number, uint8_t value, uint8_t xy_source) {
  // C is kept and H set. A clear tested bit sets both Z and P/V; S appears only when bit 7 is
  // tested and set. X and Y come from a source the caller chooses.
  uint8_t flags = (regs[F] & kFlagC) | kFlagH | (xy_source & (kFlagX | kFlagY));
  if (!(value & (1 << number)))
    flags |= kFlagZ | kFlagPV;
  else if (number == 7)
    flags |= kFlagS;
  set_flags(flags);
}

void Z80::add16(uint16_t value) {
  uint16_t hl_value = hl();
  unsigned result = hl_value + value;
  // MEMPTR takes the old HL + 1, taken before HL changes.
  memptr = uint16_t(hl_value + 1);
  // S, Z and P/V are kept; X, Y and H come from the high byte. E.g. 0x0FFF + 0x0001:
  // (0x0FFF^0x0001^0x1000) >> 8 = 0x1F, so H is set.
  set_flags(uint8_t((regs[F] & (kFlagS | kFlagZ | kFlagPV)) | ((result >> 8) & (kFlagX | kFlagY)) |
                    ((result >> 16) & kFlagC) | (((hl_value ^ value ^ result) >> 8) & kFlagH)));
  set_hl(uint16_t(result));
}

void Z80::adc16(uint16_t value) {
  uint16_t hl_value = hl();
  unsigned result = hl_value + value + (regs[F] & kFlagC);
  memptr = uint16_t(hl_value + 1);
  // Z tests all 16 bits. The bit-15 overflow is shifted down by 13 to bit 2 (P/V).
  set_flags(uint8_t(((result >> 8) & (kFlagS | kFlagX | kFlagY)) | ((result & 0xFFFF) ? 0 : kFlagZ) |
                    ((result >> 16) & kFlagC) | (((hl_value ^ value ^ result) >> 8) & kFlagH) |
                    ((~(hl_value ^ value) & (hl_value ^ result) & 0x8000) >> 13)));
  set_hl(uint16_t(result));
}

void Z80::sbc16(uint16_t value) {
  uint16_t hl_value = hl();
  unsigned result = hl_value - value - (regs[F] & kFlagC);
  memptr = uint16_t(hl_value + 1);
  set_flags(uint8_t(((result >> 8) & (kFlagS | kFlagX | kFlagY)) | ((result & 0xFFFF) ? 0 : kFlagZ) |
                    ((result >> 16) & kFlagC) | kFlagN | (((hl_value ^ value ^ result) >> 8) & kFlagH) |
                    (((hl_value ^ value) & (hl_value ^ result) & 0x8000) >> 13)));
  set_hl(uint16_t(result));
}

void Z80::daa() {
  uint8_t a = regs[A];
  uint8_t f = regs[F];
  uint8_t correction = 0;
  uint8_t carry = f & kFlagC;
  // Example: 0x15 + 0x27 leaves 0x3C with N and H clear; the low nibble C is above 9, so 0x06 is
  // added, giving 0x42. H = (0x3C^0x42) & 0x10, which is set.
  if ((f & kFlagH) || (a & 0x0F) > 9) correction = 0x06;
  if (carry || a > 0x99) {
    correction |= 0x60;
    carry = kFlagC;
  }
  // After a subtraction (N set) the correction is subtracted instead of added; C only ever becomes
  // set here, never cleared.
  uint8_t result = (f & kFlagN) ? uint8_t(a - correction) : uint8_t(a + correction);
  set_flags(uint8_t(z80_tables::kSZXYP[result] | (f & kFlagN) | carry | ((a ^ result) & kFlagH)));
  regs[A] = result;
}

void Z80::execute(uint8_t op) {
  switch (op >> 6) {
    case 0:
      execute_low(op);
      return;
    case 1: {
      if (op == 0x76) {
        // HALT: PC already points past it, the return address of the
        // interrupt that ends it.
        halted = true;
        return;
      }
      int y = (op >> 3) & 7, z = op & 7;
      // Under a prefix, memory_operand is IX+d, and the index code has left hreg and lreg on the
      // real H and L for these forms.
      if (z == 6)
        reg8(y) = read(memory_operand());
      else if (y == 6)
        write(memory_operand(), reg8(z));
      else
        reg8(y) = reg8(z);
      return;
    }
    case 2: {
      int z = op & 7;
      alu((op >> 3) & 7, z == 6 ? read(memory_operand()) : reg8(z));
      return;
    }
    default:
      execute_high(op);
      return;
  }
}

void Z80::execute_low(uint8_t op) {
  int y = (op >> 3) & 7;
  switch (op & 7) {
    case 0:
      switch (y) {
        case 0:  // NOP
          return;
        case 1: {  // EX AF,AF'
          uint8_t a = regs[A], f = regs[F];
          regs[A] = regs[A2];
          // F is swapped in, not made by the flag logic: Q stays clear, so
          // a following SCF or CCF takes X and Y from A OR the new F.
          regs[F] = regs[F2];
          regs[A2] = a;
          regs[F2] = f;
          return;
        }
        case 2: {  // DJNZ
          // The displacement is fetched before B is tested, so PC passes it either way; the jump
          // is relative to the next instruction.
          int8_t d = int8_t(fetch());
          // B = 1 falls through at 0; B = 0 wraps to 255 and jumps.
          if (--regs[B]) {
            pc = memptr = uint16_t(pc + d);
            cycles += 5;
          }
          return;
        }
        case 3: {  // JR
          int8_t d = int8_t(fetch());
          pc = memptr = uint16_t(pc + d);
          return;
        }
        default: {  // JR cc
          int8_t d = int8_t(fetch());
          // y 4..7 map to condition codes 0..3: NZ, Z, NC, C.
          if (condition(y - 4)) {
            pc = memptr = uint16_t(pc + d);
            cycles += 5;
          }
          return;
        }
      }
    case 1:
      if (y & 1)
        add16(pair_sp(y >> 1));
      else
        set_pair_sp(y >> 1, fetch16());
      return;
    case 2:
      switch (y) {
        case 0:    // LD (BC),A
        case 2: {  // LD (DE),A
          uint16_t address = pair(y == 0 ? B : D);
          write(address, regs[A]);
          // Example: A = 0x12 and address 0x40FF give MEMPTR 0x1200, because the low byte wraps
          // without carrying into the high byte.
          memptr = uint16_t(regs[A] << 8 | ((address + 1) & 0xFF));
          return;
        }
        case 1:
        case 3: {  // LD A,(BC) / LD A,(DE)
          uint16_t address = pair(y == 1 ? B : D);
          regs[A] = read(address);
          memptr = uint16_t(address + 1);
          return;
        }
        case 4: {  // LD (nn),HL
          uint16_t address = fetch16();
          write(address, *lreg);
          write(uint16_t(address + 1), *hreg);
          memptr = uint16_t(address + 1);
          return;
        }
        case 5: {  // LD HL,(nn)
          uint16_t address = fetch16();
          *lreg = read(address);
          *hreg = read(uint16_t(address + 1));
          memptr = uint16_t(address + 1);
          return;
        }
        case 6: {  // LD (nn),A
          uint16_t address = fetch16();
          write(address, regs[A]);
          memptr = uint16_t(regs[A] << 8 | ((address + 1) & 0xFF));
          return;
        }
        default: {  // LD A,(nn)
          uint16_t address = fetch16();
          regs[A] = read(address);
          memptr = uint16_t(address + 1);
          return;
        }
      }
    case 3:
      // No flags change. Adding -1 wraps through uint16_t, so 0x0000 becomes 0xFFFF.
      set_pair_sp(y >> 1, uint16_t(pair_sp(y >> 1) + ((y & 1) ? -1 : 1)));
      return;
    case 4:
      if (y == 6) {
        uint16_t address = memory_operand();
        // The address is computed once, so the read and the write both use the same IX+d.
        write(address, inc8(read(address)));
      } else {
        reg8(y) = inc8(reg8(y));
      }
      return;
    case 5:
      if (y == 6) {
        uint16_t address = memory_operand();
        write(address, dec8(read(address)));
      } else {
        reg8(y) = dec8(reg8(y));
      }
      return;
    case 6: {
      if (y == 6) {
        uint16_t address = memory_operand();  // the displacement comes before n
        write(address, fetch());
      } else {
        reg8(y) = fetch();
      }
      return;
    }
    default: {
      uint8_t a = regs[A];
      uint8_t f = regs[F];
      constexpr uint8_t kKept = kFlagS | kFlagZ | kFlagPV;
      switch (y) {
        case 0:  // RLCA
          a = uint8_t(a << 1 | a >> 7);
          // After the rotate, bit 0 is the old bit 7, so masking A with C yields the carry.
          set_flags(uint8_t((f & kKept) | (a & (kFlagX | kFlagY | kFlagC))));
          break;
        case 1:  // RRCA
          // The carry is taken from the old bit 0 before the rotate; X and Y are added from the
          // new A.
          set_flags(uint8_t((f & kKept) | (a & kFlagC)));
          a = uint8_t(a >> 1 | a << 7);
          regs[F] |= a & (kFlagX | kFlagY);
          break;
        case 2: {  // RLA
          uint8_t carry = a >> 7;
          a = uint8_t(a << 1 | (f & kFlagC));
          set_flags(uint8_t((f & kKept) | (a & (kFlagX | kFlagY)) | carry));
          break;
        }
        case 3: {  // RRA
          uint8_t carry = a & 1;
          a = uint8_t(a >> 1 | (f & kFlagC) << 7);
          set_flags(uint8_t((f & kKept) | (a & (kFlagX | kFlagY)) | carry));
          break;
        }
        case 4:
          daa();
          return;
        case 5:  // CPL
          a = uint8_t(~a);
          set_flags(uint8_t((f & (kKept | kFlagC)) | kFlagH | kFlagN | (a & (kFlagX | kFlagY))));
          break;
        case 6:    // SCF
        case 7: {  // CCF
          // X and Y: from A alone after an instruction that wrote F (Q set),
          // from A OR F otherwise.
          uint8_t xy = uint8_t((a | (f & ~last_q)) & (kFlagX | kFlagY));
          // SCF sets C and clears H. CCF moves the old C into H and inverts C.
          uint8_t hc = y == 6 ? kFlagC : ((f & kFlagC) ? kFlagH : kFlagC);
          set_flags(uint8_t((f & kKept) | xy | hc));
          break;
        }
      }
      regs[A] = a;
      return;
    }
  }
}

void Z80::execute_high(uint8_t op) {
  int y = (op >> 3) & 7;
  switch (op & 7) {
    case 0:  // RET cc
      if (condition(y)) {
        pc = memptr = pop16();
        cycles += 6;
      }
      return;
    case 1:
      switch (y) {
        case 1:  // RET
          pc = memptr = pop16();
          return;
        case 3: {  // EXX: always the real HL
          // regs indices B..L are 2..7 and their alternates 8 higher. Direct indexing bypasses
          // hreg and lreg, so DD/FD never redirect EXX.
          for (int k = B; k <= L; ++k) {
            uint8_t t = regs[k];
            regs[k] = regs[k + 8];
            regs[k + 8] = t;
          }
          return;
        }
        case 5:  // JP (HL)
          // hl() follows hreg and lreg, so DD E9 jumps to IX; MEMPTR is untouched.
          pc = hl();
          return;
        case 7:  // LD SP,HL
          sp = hl();
          return;
        case 6: {  // POP AF: F is loaded from the stack, not made by the
                   // flag logic, so Q stays clear (as for EX AF,AF')
          uint16_t value = pop16();
          regs[A] = uint8_t(value >> 8);
          regs[F] = uint8_t(value);
          return;
        }
        default:
          // y here is 0, 2 or 4, giving BC, DE or HL (IX/IY under a prefix).
          set_pair_sp(y >> 1, pop16());
          return;
      }
    case 2: {  // JP cc,nn: MEMPTR takes the target either way
      uint16_t target = fetch16();
      memptr = target;
      if (condition(y)) pc = target;
      return;
    }
    case 3:
      switch (y) {
        case 0:  // JP nn
          pc = memptr = fetch16();
          return;
        case 1:
          execute_cb();
          return;
        case 2: {  // OUT (n),A
          uint8_t n = fetch();
          // The port's high byte is A, as the header's port rule says.
          out(uint16_t(regs[A] << 8 | n), regs[A]);
          // MEMPTR's low byte wraps without carrying into A; e.g. n = 0xFF gives A << 8.
          memptr = uint16_t(regs[A] << 8 | ((n + 1) & 0xFF));
          return;
        }
        case 3: {  // IN A,(n)
          uint16_t port = uint16_t(regs[A] << 8 | fetch());
          regs[A] = in(port);
          memptr = uint16_t(port + 1);
          return;
        }
        case 4: {  // EX (SP),HL
          // Both stack bytes are read before either is written.
          uint8_t low = read(sp);
          uint8_t high = read(uint16_t(sp + 1));
          write(uint16_t(sp + 1), *hreg);
          write(sp, *lreg);
          *hreg = high;
          *lreg = low;
          memptr = hl();
          return;
        }
        case 5: {  // EX DE,HL: always the real HL
          uint16_t de = pair(D);
          set_pair(D, pair(H));
          set_pair(H, de);
          return;
        }
        case 6:  // DI
          iff1 = iff2 = 0;
          return;
        default:  // EI
          iff1 = iff2 = 1;
          // ei_pending makes step() refuse /INT before the following instruction.
          ei_pending = true;
          return;
      }
    case 4: {  // CALL cc,nn
      uint16_t target = fetch16();
      memptr = target;
      // MEMPTR takes the target whether or not the call is made; only a taken call pushes and adds
      // 7 T-states.
      if (condition(y)) {
        push16(pc);
        pc = target;
        cycles += 7;
      }
      return;
    }
    case 5:
      switch (y) {
        case 1: {  // CALL nn
          uint16_t target = fetch16();
          push16(pc);
          pc = memptr = target;
          return;
        }
        case 3:
          execute_index(0xDD);
          return;
        case 5:
          execute_ed();
          return;
        case 7:
          execute_index(0xFD);
          return;
        case 6:  // PUSH AF
          // pair_sp code 3 means SP, so PUSH AF reads A and F directly.
          push16(pair(A));
          return;
        default:
          push16(pair_sp(y >> 1));
          return;
      }
    case 6:
      alu(y, fetch());
      return;
    default:  // RST
      push16(pc);
      // The target is y * 8; e.g. 0xFF has y = 7 and goes to 0x38.
      pc = memptr = uint16_t(y << 3);
      return;
  }
}

}  // namespace vesk

// The 68000's moves and control lines: MOVE/MOVEA (lines 1-3), the
// miscellaneous group (4), branches (6), MOVEQ (7), lines 1010 and 1111,
// and the opcode table built from every line's handler choice.

#include <array>

#include "common/log.h"
#include "net/m68000_ea.h"

namespace vesk::m68k {

// Vector 4 also serves for every opcode that no decoder claims, as the table below shows.
void refuse_illegal(M68000& c) { c.refuse(4); }
void refuse_line_a(M68000& c) { c.refuse(10); }
void refuse_line_f(M68000& c) { c.refuse(11); }

namespace {

// In user mode this takes the privilege violation, vector 8, and returns false; the caller must
// then stop at once.
bool privileged(M68000& c) {
  if (c.supervisor()) return true;
  c.refuse(8);
  return false;
}

// A7 is lowered first and the long written high word first.
void push_long(M68000& c, uint32_t value) {
  c.a[7] -= 4;
  c.write_long(c.a[7], value, false);
}

// MOVE and MOVEA; the size field of bits 13-12 is 1 byte, 3 word, 2 long.
void op_move(M68000& c) {
  const unsigned size_field = (c.ir >> 12) & 3;
  // The size field is not in ascending order: 1 is byte, 3 word and 2 long.
  const unsigned size = size_field == 1 ? 1 : size_field == 3 ? 2 : 4;
  const Ea source = operand_ea(c, size);
  const uint32_t value = read_operand(c, source, size);
  const unsigned mode = (c.ir >> 6) & 7, reg = (c.ir >> 9) & 7;
  if (mode == 1) {
    // MOVEA takes the whole register, sign-extended from a word, and leaves the flags as they
    // were.
    c.a[reg] = sign_extend(value, size);
  } else {
    // The destination is decoded only after the source is read, so its extension words come after
    // the source's.
    const Ea destination = effective_address(c, mode, reg, size, true);
    set_logic_flags(c, value, size);
    // A predecrement destination is written low word first.
    write_operand(c, destination, size, value, mode == 4);
  }
  c.prefetch();
}

void op_moveq(M68000& c) {
  const uint32_t value = uint32_t(int32_t(int8_t(c.ir)));
  c.d[(c.ir >> 9) & 7] = value;
  set_logic_flags(c, value, 4);
  c.prefetch();
}

void op_branch(M68000& c) {
  const unsigned condition = (c.ir >> 8) & 15;
  const int8_t short_displacement = int8_t(c.ir);
  const uint32_t base = c.insn_address + 2;
  // A byte displacement of 0 means the displacement is the word in irc; 0x6002 branches to the
  // opcode's address + 4.
  const uint32_t target = base + uint32_t(short_displacement ? int32_t(short_displacement) : int32_t(int16_t(c.irc)));
  if (condition == 1) {  // BSR
    c.cycles += 2;
    // The return address is the word after the displacement: + 2 for a short branch, + 4 with a
    // displacement word.
    push_long(c, c.insn_address + (short_displacement ? 2 : 4));
    c.jump(target);
  } else if (M68000::condition(c.sr, condition)) {
    c.cycles += 2;
    c.jump(target);
  } else {
    // A branch not taken skips its displacement word, if any, and costs 4 more.
    if (!short_displacement) c.next_word();
    c.cycles += 4;
    c.prefetch();
  }
}

template <bool kNegate, bool kExtend>
void op_negate(M68000& c) {
  const unsigned size = field_size(c.ir);
  const Ea e = operand_ea(c, size);
  const uint32_t value = read_operand(c, e, size);
  // NEG subtracts the operand from 0; NEGX also subtracts X and uses the extend form of sub_flags.
  const uint32_t res = sub_flags(c, 0, value, kExtend ? x_bit(c) : 0, size, kExtend);
  write_operand(c, e, size, res, true);
  // A long data-register operand costs 2 more.
  if (e.kind == Kind::dreg && size == 4) c.cycles += 2;
  c.prefetch();
}

// CLR and NOT; CLR reads its memory operand before writing zero, as the 68000 does.
template <bool kClear>
void op_clear_not(M68000& c) {
  const unsigned size = field_size(c.ir);
  const Ea e = operand_ea(c, size);
  const uint32_t value = read_operand(c, e, size);
  // NOT is cut to the size so that higher bits never reach the result.
  const uint32_t res = kClear ? 0 : ~value & size_mask(size);
  set_logic_flags(c, res, size);
  write_operand(c, e, size, res, true);
  if (e.kind == Kind::dreg && size == 4) c.cycles += 2;
  c.prefetch();
}

void op_tst(M68000& c) {
  const unsigned size = field_size(c.ir);
  set_logic_flags(c, read_operand(c, operand_ea(c, size), size), size);
  c.prefetch();
}

void op_tas(M68000& c) {
  const Ea e = operand_ea(c, 1);
  const uint32_t value = read_operand(c, e, 1);
  set_logic_flags(c, value, 1);
  // A memory operand costs 2 more between its read and the write of the byte with bit 7 set.
  if (e.kind != Kind::dreg) c.cycles += 2;
  write_operand(c, e, 1, value | 0x80, true);
  c.prefetch();
}

// MOVE from SR: allowed in user mode on the 68000; memory is read before it is written.
void op_move_from_sr(M68000& c) {
  const Ea e = operand_ea(c, 2);
  // A data register costs 2 more; memory is read and the value thrown away.
  if (e.kind == Kind::dreg) c.cycles += 2;
  else read_operand(c, e, 2);
  write_operand(c, e, 2, c.sr, true);
  c.prefetch();
}

template <bool kWholeSr>
void op_move_to_sr(M68000& c) {
  // Only MOVE to SR is privileged; MOVE to CCR changes the five flags and keeps the system byte.
  if (kWholeSr && !privileged(c)) return;
  const uint16_t value = uint16_t(read_operand(c, operand_ea(c, 2), 2));
  c.cycles += 8;
  if (kWholeSr) c.set_sr(value);
  else c.sr = uint16_t((c.sr & 0xFF00) | (value & 0x1F));
  c.prefetch();
}

void op_chk(M68000& c) {
  const Ea e = operand_ea(c, 2);
  const int16_t bound = int16_t(read_operand(c, e, 2));
  const int16_t value = int16_t(c.d[(c.ir >> 9) & 7]);
  // Z, V and C are left undefined by the 68000: here Z tells a zero register, V and C are cleared.
  set_flags(c, M68000::kZ | M68000::kV | M68000::kC, value == 0 ? M68000::kZ : 0);
  c.cycles += 6;
  c.prefetch();
  // Both tests are signed word comparisons: a negative register traps with N set, one above the
  // bound traps with N cleared, e.g. 5 against a bound of 4.
  if (value < 0) {
    set_flags(c, M68000::kN, M68000::kN);
    c.take_exception(6, c.insn_address);
  } else if (value > bound) {
    set_flags(c, M68000::kN, 0);
    c.take_exception(6, c.insn_address);
  }
}

// The index modes of An and PC cost LEA and PEA 2 more.
bool indexed(uint16_t op) {
  const unsigned mode = (op >> 3) & 7;
  return mode == 6 || (mode == 7 && (op & 7) == 3);
}

void op_lea(M68000& c) {
  const Ea e = operand_ea(c, 4);
  if (indexed(c.ir)) c.cycles += 2;
  // Only the computed address is loaded; no operand is read.
  c.a[(c.ir >> 9) & 7] = e.value;
  c.prefetch();
}

void op_pea(M68000& c) {
  const Ea e = operand_ea(c, 4);
  if (indexed(c.ir)) c.cycles += 2;
  push_long(c, e.value);
  c.prefetch();
}

void op_swap(M68000& c) {
  uint32_t& r = c.d[c.ir & 7];
  r = r << 16 | r >> 16;
  set_logic_flags(c, r, 4);
  c.prefetch();
}

void op_ext(M68000& c) {
  uint32_t& r = c.d[c.ir & 7];
  if (c.ir & 0x40) {
    r = sign_extend(r & 0xFFFF, 2);
    set_logic_flags(c, r, 4);
  } else {
    r = (r & 0xFFFF0000u) | (sign_extend(r & 0xFF, 1) & 0xFFFF);
    set_logic_flags(c, r, 2);
  }
  c.prefetch();
}

// Indices 0-7 are D0-D7 and 8-15 are A0-A7, the mask's bit order for every mode except
// predecrement.
uint32_t& movem_register(M68000& c, unsigned index) { return index < 8 ? c.d[index] : c.a[index - 8]; }

void op_movem_to_memory(M68000& c) {
  const unsigned size = (c.ir & 0x40) ? 4 : 2;
  const uint16_t mask = c.next_word();
  const unsigned mode = (c.ir >> 3) & 7, reg = c.ir & 7;
  if (mode == 4) {
    // Predecrement: the mask's bit 0 is A7, the registers go down from A7 to D0,
    // each long low word first; the register stepped is written with its first value.
    uint32_t address = c.a[reg];
    for (unsigned bit = 0; bit < 16; ++bit) {
      if (!(mask >> bit & 1)) continue;
      // A mask of 0x8001 stores A7 (bit 0) at the address less 4 and D0 (bit 15) below it.
      address -= size;
      const uint32_t value = movem_register(c, 15 - bit);
      if (size == 4) c.write_long(address, value, true);
      else c.write_word(address, uint16_t(value));
    }
    // The address register is written once, after all stores, so its own stored value, if any, is
    // the one it had at the start.
    c.a[reg] = address;
  } else {
    uint32_t address = effective_address(c, mode, reg, size).value;
    for (unsigned bit = 0; bit < 16; ++bit) {
      if (!(mask >> bit & 1)) continue;
      const uint32_t value = movem_register(c, bit);
      if (size == 4) c.write_long(address, value, false);
      else c.write_word(address, uint16_t(value));
      address += size;
    }
  }
  c.prefetch();
}

void op_movem_to_registers(M68000& c) {
  const unsigned size = (c.ir & 0x40) ? 4 : 2;
  const uint16_t mask = c.next_word();
  const unsigned mode = (c.ir >> 3) & 7, reg = c.ir & 7;
  // Postincrement starts at An itself; every other mode takes the address from the
  // effective-address decoder.
  uint32_t address = mode == 3 ? c.a[reg] : effective_address(c, mode, reg, size).value;
  for (unsigned bit = 0; bit < 16; ++bit) {
    if (!(mask >> bit & 1)) continue;
    // Word loads are sign-extended to all 32 bits, data registers included.
    movem_register(c, bit) = size == 4 ? c.read_long(address) : sign_extend(c.read_word(address), 2);
    address += size;
  }
  // The 68000 reads one word more after the last register.
  c.read_word(address);
  // Postincrement leaves An at the address after the last register, replacing any value loaded
  // into An from the list.
  if (mode == 3) c.a[reg] = address;
  c.prefetch();
}

void op_trap(M68000& c) {
  c.cycles += 4;
  // Vector 32 plus the low four bits, with the next instruction's address as the return address.
  c.take_exception(32 + (c.ir & 15), c.pc - 2);
}

void op_link(M68000& c) {
  const unsigned reg = c.ir & 7;
  const uint32_t displacement = uint32_t(int32_t(int16_t(c.next_word())));
  // An is pushed, the stack pointer copied into An, then the sign-extended displacement added to
  // A7.
  c.a[7] -= 4;
  c.write_long(c.a[7], c.a[reg], false);
  c.a[reg] = c.a[7];
  c.a[7] += displacement;
  c.prefetch();
}

void op_unlk(M68000& c) {
  const unsigned reg = c.ir & 7;
  // A7 takes An's value, the long there is popped and given to An.
  c.a[7] = c.a[reg];
  const uint32_t value = c.read_long(c.a[7]);
  c.a[7] += 4;
  c.a[reg] = value;
  c.prefetch();
}

void op_move_usp(M68000& c) {
  if (!privileged(c)) return;
  // Bit 3 set copies the user stack pointer into An; clear copies An into it, kept in other_sp
  // while in supervisor mode.
  if (c.ir & 8) c.a[c.ir & 7] = c.other_sp;
  else c.other_sp = c.a[c.ir & 7];
  c.prefetch();
}

void op_reset(M68000& c) {
  if (!privileged(c)) return;
  // 128 cycles pass while the devices receive the reset pulse.
  c.cycles += 128;
  c.bus->reset_devices();
  c.prefetch();
}

void op_nop(M68000& c) { c.prefetch(); }

void op_stop(M68000& c) {
  if (!privileged(c)) return;
  const uint16_t value = c.next_word();
  // The next instruction is what an interrupt's frame returns to.
  c.insn_address = c.pc - 2;
  // set_sr may leave supervisor mode and exchange stacks; no prefetch follows while stopped is
  // set.
  c.set_sr(value);
  c.stopped = 1;
}

// RTE and RTR read the counter's high word, then SR, then the low word.
void op_rte(M68000& c) {
  if (!privileged(c)) return;
  const uint32_t sp = c.a[7];
  const uint32_t high = c.read_word(sp + 2);
  const uint16_t sr = c.read_word(sp);
  const uint32_t low = c.read_word(sp + 4);
  // A7 is raised before set_sr so that the supervisor stack, not the user stack, is the one popped
  // if S is cleared.
  c.a[7] += 6;
  c.set_sr(sr);
  c.jump(high << 16 | low);
}

void op_rtr(M68000& c) {
  const uint32_t sp = c.a[7];
  const uint32_t high = c.read_word(sp + 2);
  const uint16_t ccr = c.read_word(sp);
  const uint32_t low = c.read_word(sp + 4);
  c.a[7] += 6;
  // RTR, unprivileged, changes only the five flags.
  c.sr = uint16_t((c.sr & 0xFF00) | (ccr & 0x1F));
  c.jump(high << 16 | low);
}

void op_rts(M68000& c) {
  const uint32_t target = c.read_long(c.a[7]);
  c.a[7] += 4;
  c.jump(target);
}

void op_trapv(M68000& c) {
  // The prefetch comes first; with V set the trap's frame holds this instruction's address.
  c.prefetch();
  if (c.sr & M68000::kV) c.take_exception(7, c.insn_address);
}

// JMP and JSR take their extension words straight from the prefetch: only
// the second word of an absolute long is read. `after` is the return address.
uint32_t jump_target(M68000& c, uint32_t& after) {
  const unsigned mode = (c.ir >> 3) & 7, reg = c.ir & 7;
  const uint32_t extension = c.insn_address + 2;
  after = c.insn_address + 4;
  // Mode 7 is spread over cases 8-11 by register: 8 absolute short, 9 absolute long, 10 PC with
  // displacement, the default PC with index.
  switch (mode == 7 ? 8 + reg : mode) {
    // (An) has no extension word, so the return address is just after the opcode.
    case 2: after = c.insn_address + 2; return c.a[reg];
    case 5: c.cycles += 2; return c.a[reg] + uint32_t(int32_t(int16_t(c.irc)));
    case 6: c.cycles += 6; return c.a[reg] + index_offset(c, c.irc);
    case 8: c.cycles += 2; return uint32_t(int32_t(int16_t(c.irc)));
    case 9: {
      after = c.insn_address + 6;
      const uint32_t high = c.irc;
      // The high word is already in irc; only the low word, at pc, is read from the bus.
      return high << 16 | c.fetch_word(c.pc);
    }
    // PC-relative targets count from the extension word's address.
    case 10: c.cycles += 2; return extension + uint32_t(int32_t(int16_t(c.irc)));
    default: c.cycles += 6; return extension + index_offset(c, c.irc);
  }
}

void op_jmp(M68000& c) {
  uint32_t after;
  const uint32_t target = jump_target(c, after);
  c.jump(target);
}

void op_jsr(M68000& c) {
  uint32_t after;
  const uint32_t target = jump_target(c, after);
  push_long(c, after);
  c.jump(target);
}

M68000Handler move_handler(uint16_t op) {
  const unsigned size_field = (op >> 12) & 3;
  // The destination's register (bits 11-9) and mode (bits 8-6) are swapped into the source's
  // layout for mode_allowed; 0x3080 gives 0x10, mode 2 register 0.
  const uint16_t destination = uint16_t(((op >> 3) & 0x38) | ((op >> 9) & 7));
  // Byte moves may not read an address register.
  const uint16_t source_allowed = size_field == 1 ? kData : kAll;
  if (!mode_allowed(op, source_allowed)) return nullptr;
  const unsigned dmode = (op >> 6) & 7;
  // MOVEA has no byte form.
  if (dmode == 1) return size_field == 1 ? nullptr : op_move;
  return mode_allowed(destination, kDataAlterable) ? op_move : nullptr;
}

M68000Handler line4(uint16_t op) {
  const unsigned size_field = (op >> 6) & 3, mode = (op >> 3) & 7;
  // LEA and CHK are matched first, with any register in bits 11-9; other bit-8 patterns on this
  // line are refused.
  if ((op & 0xF1C0) == 0x41C0) return mode_allowed(op, kControl) ? op_lea : nullptr;
  if ((op & 0xF1C0) == 0x4180) return mode_allowed(op, kData) ? op_chk : nullptr;
  if (op & 0x100) return nullptr;
  switch ((op >> 9) & 7) {
    case 0:
      if (size_field == 3) return mode_allowed(op, kDataAlterable) ? op_move_from_sr : nullptr;
      return mode_allowed(op, kDataAlterable) ? op_negate<false, true> : nullptr;
    case 1:
      if (size_field == 3) return nullptr;
      return mode_allowed(op, kDataAlterable) ? op_clear_not<true> : nullptr;
    case 2:
      if (size_field == 3) return mode_allowed(op, kData) ? op_move_to_sr<false> : nullptr;
      return mode_allowed(op, kDataAlterable) ? op_negate<true, false> : nullptr;
    case 3:
      if (size_field == 3) return mode_allowed(op, kData) ? op_move_to_sr<true> : nullptr;
      return mode_allowed(op, kDataAlterable) ? op_clear_not<false> : nullptr;
    case 4:
      if (size_field == 0) return mode_allowed(op, kDataAlterable) ? op_nbcd : nullptr;
      if (size_field == 1) {
        if (mode == 0) return op_swap;
        return mode_allowed(op, kControl) ? op_pea : nullptr;
      }
      if (mode == 0) return op_ext;
      // MOVEM to memory takes predecrement or a control-alterable mode.
      return (mode == 4 || mode_allowed(op, kControlAlterable)) ? op_movem_to_memory : nullptr;
    case 5:
      // ILLEGAL is claimed here so it counts as decoded, yet it still refuses with vector 4.
      if (op == 0x4AFC) return refuse_illegal;
      if (size_field == 3) return mode_allowed(op, kDataAlterable) ? op_tas : nullptr;
      return mode_allowed(op, kDataAlterable) ? op_tst : nullptr;
    case 6:
      if (size_field < 2) return nullptr;
      // MOVEM to registers takes postincrement or a control mode, and only word or long.
      return (mode == 3 || mode_allowed(op, kControl)) ? op_movem_to_registers : nullptr;
    default: break;
  }
  if (size_field == 3) return mode_allowed(op, kControl) ? op_jmp : nullptr;
  if (size_field == 2) return mode_allowed(op, kControl) ? op_jsr : nullptr;
  if (size_field == 0) return nullptr;
  // Size field 1 here is the group of TRAP, LINK, UNLK, MOVE USP and the single-opcode
  // instructions, picked by bits 5-3.
  switch ((op >> 3) & 7) {
    case 0:
    case 1: return op_trap;
    case 2: return op_link;
    case 3: return op_unlk;
    case 4:
    case 5: return op_move_usp;
    case 6:
      switch (op & 7) {
        case 0: return op_reset;
        case 1: return op_nop;
        case 2: return op_stop;
        case 3: return op_rte;
        case 5: return op_rts;
        case 6: return op_trapv;
        case 7: return op_rtr;
        default: return nullptr;
      }
    default: return nullptr;
  }
}

M68000Handler control_handler(uint16_t op) {
  switch (op >> 12) {
    case 0x1:
    case 0x2:
    case 0x3: return move_handler(op);
    case 0x4: return line4(op);
    case 0x6: return op_branch;
    // MOVEQ needs bit 8 clear.
    case 0x7: return (op & 0x100) ? nullptr : op_moveq;
    case 0xA: return refuse_line_a;
    case 0xF: return refuse_line_f;
    default: return nullptr;
  }
}

struct HandlerTable {
  std::array<M68000Handler, 65536> handlers;
  HandlerTable() {
    // Every 16-bit opcode is offered to both decoders once, at construction.
    for (uint32_t op = 0; op < 65536; ++op) {
      M68000Handler h = arithmetic_handler(uint16_t(op));
      const M68000Handler other = control_handler(uint16_t(op));
      // Each opcode belongs to one line's choice only: an overlap is a mistake in the table.
      if (h && other) fatal_error("68000: opcode %04X claimed twice in the instruction table", op);
      if (!h) h = other;
      // An opcode no decoder claims refuses as an illegal instruction.
      handlers[op] = h ? h : refuse_illegal;
    }
  }
};

}  // namespace

}  // namespace vesk::m68k

namespace vesk {

const M68000Handler* m68000_handlers() {
  // A function-local static, so the table is built on the first call and shared after it.
  static const m68k::HandlerTable table;
  return table.handlers.data();
}

}  // namespace vesk

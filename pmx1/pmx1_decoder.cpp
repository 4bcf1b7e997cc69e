/*
 * Turns one 32-bit op word into a Pmx1Op: bits 28-31 (h) and 24-27 (s) pick a form, and that
 * form's checks either accept the word and attach its chained and step handlers or leave it
 * unhandled. Handlers come by three routes: a fixed pair per kind, a direct entry in the shared
 * tables, or a condition group indexed by group times 16 plus the condition. pmx1_has_condition
 * names the kinds whose bits 1-4 are a condition, and emit_pmx1_condition uses it to emit the
 * host-code test that skips a failing op.
 */
#include <cstddef>

#include "pmx1/pmx1_core.h"
#include "pmx1/pmx1_op.h"

namespace vesk {

namespace {

using Kind = Pmx1Op::Kind;

bool valid_condition(uint32_t cond) { return (pmx1_valid_conditions >> cond) & 1; }

// imm16 (bits 3-18): sign-extended when bit 1 is set, then moved to the high
// half when bit 0 is set.
int32_t imm16(uint32_t w) {
  // Example: a field of 0xFFFF with bit 1 set becomes 0xFFFFFFFF (-1), and with bit 0 also set
  // 0xFFFF0000; with neither bit it stays 65535.
  uint32_t v = (w >> 3) & 0xFFFF;
  if (w & 2) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
  if (w & 1) v <<= 16;
  return static_cast<int32_t>(v);
}

int32_t imm8(uint32_t w) { return static_cast<int32_t>((w >> 6) & 0xFF); }
int32_t shift_count(uint32_t w) { return static_cast<int32_t>((w >> 9) & 0x1F); }

void set_kind(Pmx1Op& op, Kind kind, unsigned entry) {
  op.kind = static_cast<uint8_t>(kind);
  op.chained = pmx1_chained_ops[entry];
  op.step = pmx1_step_ops[entry];
}

void set_fixed(Pmx1Op& op, Kind kind) {
  op.kind = static_cast<uint8_t>(kind);
  Pmx1HandlerPair pair = pmx1_fixed_handlers(kind);
  op.chained = pair.chained;
  op.step = pair.step;
}

// Each group holds 16 entries, one per condition value: group 2 with condition 5 is entry 37.
void set_group(Pmx1Op& op, Kind kind, unsigned group) { set_kind(op, kind, group * 16 + op.cond); }

void decode_moves(Pmx1Op& op, uint32_t w) {
  op.bank = (w >> 5) & 15;     // source class
  op.dclass = (w >> 10) & 15;  // destination class
  if (!valid_condition(op.cond)) return;
  if (!(w & 0x200)) {
    // Sources fold into 0 (banks 1-4), 1 (class 6) or 2 (anything else), destinations into 0
    // (classes 1-4), 1 (class 0) or 2, giving groups 0-8; class 6 to class 0 is group 4.
    unsigned source = op.bank >= 1 && op.bank <= 4 ? 0 : op.bank == 6 ? 1 : 2;
    unsigned destination = op.dclass >= 1 && op.dclass <= 4 ? 0 : op.dclass == 0 ? 1 : 2;
    set_group(op, Kind::move, 3 * source + destination);
    return;
  }
  // With bit 9 set both ends must be register classes; destination class 5 makes a call, classes
  // 1-4 a swap.
  if (op.bank < 1 || op.bank > 4 || op.dclass < 1 || op.dclass > 5) return;
  if (op.dclass == 5) {
    set_group(op, Kind::call, pmx1_group::call);
  } else {
    set_group(op, Kind::swap, pmx1_group::swap);
  }
}

void decode_compares(Pmx1Op& op, uint32_t w) {
  op.sets_flags = 1;
  // Compares always set flags; bit 27 gives alu 2, which for the conditional form picks the test
  // group, and bit 24 picks bank 2.
  op.alu = (w & 0x08000000) ? 2 : 1;
  op.bank = (w & 0x01000000) ? 2 : 1;
  bool b25 = w & 0x02000000, b26 = w & 0x04000000;
  if (b25 && !b26) {
    // Immediate compare against dst; bit 2, which marks load_imm in the ALU forms, is refused
    // here.
    if (w & 4) return;
    op.src = op.dst;
    op.imm = imm16(w);
    set_fixed(op, Kind::compare_imm);
  } else if (b25 && b26) {
    if ((w & 0x00F80021) || !valid_condition(op.cond)) return;
    op.imm = imm8(w);
    set_group(op, Kind::compare_cond, op.alu == 1 ? pmx1_group::compare : pmx1_group::test);
  } else if (!b25 && !b26) {
    if (w & 0x00F801FF) return;
    set_fixed(op, Kind::compare_reg);
  }
}

void decode_alu(Pmx1Op& op, uint32_t w, uint32_t h) {
  if (h == 9) {
    // Address-register add on banks 3 and 4.
    if (w & 0x08000000) return;
    op.alu = 0;
    op.bank = (w & 0x01000000) ? 4 : 3;
  } else {
    op.alu = static_cast<uint8_t>(h);
    op.bank = (w & 0x01000000) ? 2 : 1;
  }
  bool b25 = w & 0x02000000, b26 = w & 0x04000000, b27 = w & 0x08000000;
  // alu 5 and 6 are the shifts; table entries are alu + 7 * sets_flags past the base, so alu 3
  // with flags is entry 10.
  bool shift = op.alu >= 5;
  if (!b26 && b25) {
    if (!shift && (w & 4)) {
      if (op.alu > 1 || b27) return;
      // load_imm takes only alu 0 or 1 without flags; alu 1 loads the negated immediate, so a
      // field of 5 gives -5.
      op.imm = op.alu == 1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(imm16(w))) : imm16(w);
      set_fixed(op, Kind::load_imm);
    } else if (!shift) {
      op.src = op.dst;
      op.imm = imm16(w);
      set_kind(op, Kind::alu_imm, pmx1_alu_imm_entry + op.alu + 7 * op.sets_flags);
    } else {
      if (w & 0x1FF) return;
      op.imm = shift_count(w);
      set_kind(op, Kind::alu_imm, pmx1_alu_imm_entry + op.alu + 7 * op.sets_flags);
    }
  } else if (!b26 && !b25) {
    // Register form: every bit 0-8 but bit 2 must be clear; bit 2 asks for a plain register move,
    // refused for shifts and with flags.
    if (w & 0x1FB) return;
    if (!(w & 4)) {
      set_kind(op, shift ? Kind::shift_reg : Kind::alu_reg, pmx1_alu_reg_entry + op.alu + 7 * op.sets_flags);
    } else {
      if (b27 || shift) return;
      set_fixed(op, Kind::move_reg);
    }
  } else if (b26 && !b27) {
    if (shift && b25) {
      op.dclass = (w >> 5) & 15;
      if (!valid_condition(op.cond) || op.dclass < 1 || op.dclass > 4) return;
      op.imm = shift_count(w);
      set_group(op, Kind::alu_shifted, op.alu == 5 ? pmx1_group::shl : pmx1_group::shr);
    } else if (b25 && (w & 0x20)) {
      if (op.alu > 2) return;
      // This form has no condition: bits 1-4 are its destination class.
      op.dclass = op.cond;
      op.imm = imm8(w);
      set_kind(op, Kind::alu_to_any, pmx1_alu_to_any_entry + op.alu);
    } else {
      // Conditional ALU forms refuse bit 0 and shifts; with b25 an imm8 is used, otherwise the
      // destination class comes from bits 5-8.
      if ((w & 1) || shift || !valid_condition(op.cond)) return;
      if (b25) {
        op.imm = imm8(w);
        set_group(op, Kind::alu_imm_cond, pmx1_group::alu_imm_cond + op.alu);
      } else {
        op.dclass = (w >> 5) & 15;
        set_group(op, Kind::alu_reg_cond, pmx1_group::alu_reg_cond + op.alu);
      }
    }
  }
}

}  // namespace

void Pmx1Op::decode(uint32_t w) {
  decode_form(w);
  if (is(Kind::unhandled)) {
    // A form refused by one of its checks keeps only the common fields.
    imm = 0;
    alu = bank = dclass = 0;
    // src and sets_flags are read again because compare and ALU forms may have copied dst into src
    // or forced sets_flags before a later check refused the word.
    src = (w >> 14) & 31;
    sets_flags = (w >> 27) & 1;
  }
}

void Pmx1Op::decode_form(uint32_t w) {
  word = w;
  imm = 0;
  kind = static_cast<uint8_t>(Kind::unhandled);
  cond = (w >> 1) & 15;
  alu = 0;
  bank = 0;
  dst = (w >> 19) & 31;
  src = (w >> 14) & 31;
  src2 = (w >> 9) & 31;
  dclass = 0;
  sets_flags = (w >> 27) & 1;
  chained = Pmx1Op::unhandled;
  step = Pmx1Op::unhandled;

  uint32_t h = w >> 28, s = (w >> 24) & 15;
  // nop is 0xF1000000 exactly, or 0xF1 with bit 1 set and only the dst field (bits 19-23) free.
  if (w == 0xF1000000 || (w & 0xFF07FFFF) == 0xF1000002) {
    set_fixed(*this, Kind::nop);
  } else if (h == 15 && s == 0) {
    if ((w & 0x00F80001) || !valid_condition(cond)) return;
    // A signed 14-bit word count in bits 5-18 gives imm = words * 4 + 16: a field of 0x3FFF is -1
    // word, so imm 12, and 0 gives 16.
    int32_t words = static_cast<int32_t>((w >> 5) & 0x3FFF);
    if (words & 0x2000) words -= 0x4000;
    imm = words * 4 + 16;
    set_group(*this, Kind::branch, pmx1_group::branch);
  } else if (h == 10 && s == 4) {
    decode_moves(*this, w);
  } else if (h == 10 && s == 14) {
    set_fixed(*this, Kind::ta);
  } else if (h == 10 && s == 5) {
    bank = (w >> 5) & 15;
    if (bank < 1 || bank > 4 || (w & 0x00F80000) || (w & 0x3E01) || !valid_condition(cond)) return;
    set_group(*this, Kind::implicit, pmx1_group::implicit);
  } else if (h == 11 && s == 12) {
    set_fixed(*this, Kind::store_run);
  } else if (h == 11 && (s == 0 || s == 4)) {
    set_fixed(*this, Kind::store_indexed);
  } else if ((h == 11 && (s == 2 || s == 6 || s == 7)) || (h == 12 && (s == 2 || s == 6))) {
    set_fixed(*this, Kind::store_offset);
  } else if (h == 14 && s == 2) {
    set_fixed(*this, Kind::ta_control);
  } else if (h == 14 && s == 4) {
    set_fixed(*this, Kind::fifo_command);
  } else if (h == 8) {
    decode_compares(*this, w);
  } else if (h <= 6 || h == 9) {
    decode_alu(*this, w, h);
  }
}

bool pmx1_has_condition(const Pmx1Op& op) {
  switch (static_cast<Kind>(op.kind)) {
    case Kind::move:
    case Kind::swap:
    case Kind::call:
    case Kind::implicit:
    case Kind::branch:
    case Kind::compare_cond:
    case Kind::alu_shifted:
    case Kind::alu_reg_cond:
    case Kind::alu_imm_cond:
      return true;
    default:
      return false;
  }
}

uint32_t emit_pmx1_condition(X64Emitter& e, const Pmx1Op& op) {
  // Bits 1-4 of the unconditional forms are operand bits (alu_to_any's
  // destination class, an immediate's extension bits): no test for them.
  if (op.cond == 0 || !pmx1_has_condition(op)) return 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  constexpr size_t nzcv0 = offsetof(Pmx1Core, regs) + offsetof(Pmx1Registers, nzcv);
#pragma GCC diagnostic pop
  // Emitted: mov eax, [nzcv]; mov ecx, mask; bt ecx, eax; jae, so the jump skips the op when the
  // mask has no bit for the current flags value. The caller gets what emit_jcc returns; 0 means no
  // jump was emitted.
  e.emit_reg_mem(0x8B, 0, static_cast<int32_t>(nzcv0));
  e.emit_bytes({0xB9});
  e.emit_imm32(pmx1_condition_mask(op.cond));
  e.emit_bytes({0x0F, 0xA3, 0xC1});
  return e.emit_jcc(0x83);
}

}  // namespace vesk

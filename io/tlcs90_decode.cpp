// The TLCS-90 decoder: lookup tables built once from the rows of
// tlcs90_tables.h (overlaps refused), then one record per instruction.

#include <array>

#include "common/log.h"
#include "io/tlcs90.h"
#include "io/tlcs90_tables.h"

namespace vesk {

namespace {

using namespace tlcs90_table;

// Two tables indexed by group and opcode byte: row holds the row's index plus 1, so 0 means no
// row, and field holds the value of the opcode's low-bit field. Any overlap stops the program with
// fatal_error while the tables are built.
struct Lookup {
  // Row index + 1 per group and opcode byte, with the field's value; 0: none.
  std::array<std::array<uint8_t, 256>, kGroups> row{};
  std::array<std::array<uint8_t, 256>, kGroups> field{};

  Lookup() {
    // Indexes plus 1 must fit in a uint8_t without reaching 255.
    static_assert(std::size(kRows) < 255);
    for (unsigned i = 0; i < std::size(kRows); ++i) {
      const Row& r = kRows[i];
      // A row covers row_span opcodes from its base. For a 16-bit register row, value 3 is
      // skipped, so a row at 0x38 fills 0x38-0x3E but leaves 0x3B empty.
      for (unsigned v = 0; v < row_span(r.field); ++v) {
        if (!field_valid(r.field, v)) continue;
        unsigned code = r.opcode + v;
        // For example, a condition row at 0xF8 would need 0xF8-0x107 and is refused.
        if (code > 0xFF) fatal_error("TLCS-90: row %s %02X runs past 0xFF", r.name, r.opcode);
        if (row[r.group][code] != 0) fatal_error("TLCS-90: rows overlap at group %u opcode %02X", r.group, code);
        // FE's own rows and the register rows share the byte after FE.
        if ((r.group == kExtra && row[kRegister][code]) || (r.group == kRegister && row[kExtra][code]))
          fatal_error("TLCS-90: rows overlap after FE at %02X", code);
        row[r.group][code] = static_cast<uint8_t>(i + 1);
        field[r.group][code] = static_cast<uint8_t>(v);
      }
    }
  }
};

// A function-local static, so the tables are built once, on the first decode.
const Lookup& lookup() {
  static const Lookup table;
  return table;
}

// 16-bit register codes of the memory bases by the prefix's low 3 bits (3 and
// 7 are (mn) and (n)).
constexpr uint8_t kIndexBase[3] = {4, 5, 6};  // F0-F2, F4-F6: IX, IY, SP

// Reads the instruction's bytes in order from address and counts them in length, which becomes the
// record's length. next16 is little-endian: bytes 34 12 give 0x1234.
struct Reader {
  uint8_t (*fetch)(void*, uint16_t);
  void* context;
  uint16_t address;
  uint8_t length = 0;
  uint8_t next() { return fetch(context, static_cast<uint16_t>(address + length++)); }
  uint16_t next16() {
    uint8_t lo = next();
    return static_cast<uint16_t>(lo | next() << 8);
  }
};

Tlcs90Operand reg8(unsigned code) { return {Tlcs90Operand::reg8, static_cast<uint8_t>(code), 0, Tlcs90Operand::kAbsolute, 0}; }
Tlcs90Operand reg16(unsigned code) { return {Tlcs90Operand::reg16, static_cast<uint8_t>(code), 0, Tlcs90Operand::kAbsolute, 0}; }
Tlcs90Operand imm(unsigned value) { return {Tlcs90Operand::immediate, 0, static_cast<uint16_t>(value), Tlcs90Operand::kAbsolute, 0}; }
Tlcs90Operand absolute(unsigned address) { return {Tlcs90Operand::memory, 0, static_cast<uint16_t>(address), Tlcs90Operand::kAbsolute, 0}; }

// Builds one operand from a row's template and may consume bytes, so a's bytes are always read
// before b's.
Tlcs90Operand make(Arg arg, const Row& row, unsigned field, unsigned prefix_reg, const Tlcs90Operand& mem, Reader& in) {
  switch (arg) {
    case kNone: return {};
    case kFieldReg:
      if (row.field == kR8) return reg8(field);
      // Only PUSH and POP rows turn field 6 into AF (code 7). Elsewhere 6 stays SP, so 0x56 is
      // PUSH AF and 0x3E is LD SP,mn.
      return reg16(row.field == kR16Af && field == 6 ? 7 : field);
    case kFieldBit: return imm(field);
    case kImm8: return imm(in.next());
    case kImm16: return imm(in.next16());
    // Byte 0x34 gives address 0xFF34.
    case kDirect: return absolute(0xFF00 | in.next());
    case kAbs16: return absolute(in.next16());
    case kRel8: {
      int8_t d = static_cast<int8_t>(in.next());
      // length already counts the displacement byte, so the target is relative to the next
      // instruction: JR at 0x1000 with byte 0xFE gives 0x1002 - 2 = 0x1000.
      return imm(static_cast<uint16_t>(in.address + in.length + d));
    }
    case kRel16: {
      // The word counts from the instruction's address plus 2.
      uint16_t d = in.next16();
      return imm(static_cast<uint16_t>(in.address + 2 + d));
    }
    case kMem: return mem;
    case kPrefixR8: return reg8(prefix_reg);
    case kPrefixR16: return reg16(prefix_reg);
    case kRegA: return reg8(6);
    case kRegB: return reg8(0);
    case kRegHL: return reg16(2);
    case kRegDE: return reg16(1);
    case kRegBC: return reg16(0);
    case kRegIX: return reg16(4);
    case kRegIY: return reg16(5);
    case kRegSP: return reg16(6);
    case kRegAF: return reg16(7);
    case kRegAF2: return reg16(8);
  }
  return {};
}

}  // namespace

Tlcs90Op tlcs90_decode(uint16_t address, uint8_t (*fetch)(void*, uint16_t), void* context) {
  const Lookup& t = lookup();
  Reader in{fetch, context, address};
  Tlcs90Op op;
  uint8_t b0 = in.next();
  Group group = kSingle;
  uint8_t code = b0;
  uint8_t base_states = 0;
  unsigned prefix_reg = 0;
  Tlcs90Operand mem;
  // Only E0-FE are prefixes. FF is SWI, a one-byte opcode.
  if (b0 >= 0xE0 && b0 <= 0xFE) {
    if (b0 >= 0xF8) {
      group = kRegister;
      prefix_reg = b0 & 7;
    } else {
      // For E0-EF, bit 3 marks a written operand (E8-EF). For F0-F7, bit 2 does (F4-F7).
      bool dest = b0 < 0xF0 ? (b0 & 8) != 0 : (b0 & 4) != 0;
      group = dest ? kDest : kSource;
      base_states = memory_base_states(b0);
      mem.form = Tlcs90Operand::memory;
      if (b0 < 0xF0) {
        unsigned r = b0 & 7;
        // Low bits 3 and 7 are absolute forms. Any other value is the 16-bit register code of the
        // base, so E4 means (IX).
        if (r == 3) {
          mem.value = in.next16();
        } else if (r == 7) {
          mem.value = 0xFF00 | in.next();
        } else {
          mem.base = static_cast<uint8_t>(r);
        }
      } else if ((b0 & 3) == 3) {
        mem.base = Tlcs90Operand::kHlPlusA;
      } else {
        // The displacement byte comes before the opcode byte.
        mem.base = kIndexBase[b0 & 3];
        mem.displacement = static_cast<int8_t>(in.next());
      }
    }
    code = in.next();
  }
  unsigned index = t.row[group][code];
  // FE is also the register prefix for A. Its own rows win where they exist, and the lookup
  // refuses any code that both row sets claim.
  if (group == kRegister && b0 == 0xFE && t.row[kExtra][code]) {
    group = kExtra;
    index = t.row[kExtra][code];
  }
  // The length covers every byte read so far.
  if (index == 0) {
    op.length = in.length;
    return op;  // undefined
  }
  const Row& row = kRows[index - 1];
  // FB gives prefix_reg 3, which is valid for 8-bit rows only.
  if (group == kRegister && prefix_reg == 3 && (row.a == kPrefixR16 || row.b == kPrefixR16)) {
    op.length = in.length;
    return op;  // no pair has code 3
  }
  unsigned field = t.field[group][code];
  // Family rows add the field to the base kind: opcode 0x6A gives field 2, which turns add into
  // sub, making SUB A,n.
  op.kind = row.field == kFamily ? static_cast<Tlcs90Kind>(static_cast<unsigned>(row.kind) + field) : row.kind;
  op.condition = row.field == kCond ? static_cast<uint8_t>(field) : 8;
  op.options = row.options;
  op.a = make(row.a, row, field, prefix_reg, mem, in);
  op.b = make(row.b, row, field, prefix_reg, mem, in);
  // The prefix's base is added to the row's part: ALU HL,(mn) via E3 costs 10 + 2 = 12 states.
  op.states = base_states + row.states;
  op.states_false = base_states + row.states_false;
  op.length = in.length;
  return op;
}

// Bits 0-2 pick the test and bit 3 inverts it. Code 8 is therefore the inverse of F, which always
// holds, and code 14 is NZ.
bool tlcs90_condition(unsigned code, uint8_t f) {
  using namespace tlcs90_flag;
  bool s = f & S, z = f & Z, v = f & V, c = f & C;
  bool held = false;
  switch (code & 7) {
    case 0: held = false; break;         // F
    case 1: held = s != v; break;        // LT
    case 2: held = z || (s != v); break; // LE
    case 3: held = c || z; break;        // ULE
    case 4: held = v; break;             // OV
    case 5: held = s; break;             // MI
    case 6: held = z; break;             // Z
    case 7: held = c; break;             // C
  }
  return code & 8 ? !held : held;
}

}  // namespace vesk

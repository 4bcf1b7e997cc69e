/*
 * Turns a decoded Tlcs90Op back into assembler text. The kind picks a name from kNames, and a
 * switch writes the kinds whose syntax differs from the name. Accumulator shifts get their
 * one-word names. Jumps print an optional condition and then a target. Everything else prints its
 * a operand, then its b operand, through operand() and memory().
 */
#include "tlcs90_disassembler.h"

#include <cstdio>

namespace vesk {

namespace {

// Register code 7 has no 8-bit register and prints as "?".
const char* const kReg8[] = {"b", "c", "d", "e", "h", "l", "a", "?"};
// Index 3 has no pair and 7 and 8 both print "af". operand() sends any code above 8 to index 3.
const char* const kReg16[] = {"bc", "de", "hl", "?", "ix", "iy", "sp", "af", "af"};
// Codes 8-15 are the negations of 0-7. "f" never holds and "t" always does.
const char* const kConditions[] = {"f", "lt", "le", "ule", "ov", "mi", "z", "c",
                                   "t", "ge", "gt", "ugt", "nov", "pl", "nz", "nc"};
const char* const kNames[] = {
    "nop", "halt", "di", "ei", "swi", "incx", "decx", "ex", "exx", "daa", "rcf", "scf", "ccf", "cpl", "neg",
    "mul", "div", "add", "adc", "sub", "sbc", "and", "xor", "or", "cp", "rlc", "rrc", "rl", "rr", "sla",
    "sra", "sll", "srl", "ldi", "ldir", "ldd", "lddr", "cpi", "cpir", "cpd", "cpdr", "rld", "rrd", "ld",
    "lda", "ldar", "push", "pop", "inc", "dec", "incw", "decw", "bit", "res", "set", "tset", "djnz", "jr",
    "jp", "call", "call", "ret", "reti", "?"};
// Exactly 64 names, so the `& 63` in tlcs90_disassemble always stays inside the table.
static_assert(std::size(kNames) == 64);

// Always prints at least four lower-case digits, e.g. 0x12 becomes "0x0012". The table test relies
// on this fixed six-character width when it turns a target back into its label.
std::string hex(unsigned v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", v);
  return text;
}

// Only bases from 4 up (ix, iy, sp) can carry a displacement, e.g. base 5 with -3 gives "-3(iy)".
// It is printed when either the displacement or the value field is nonzero.
std::string memory(const Tlcs90Operand& o) {
  if (o.base == Tlcs90Operand::kAbsolute) return "(" + hex(o.value) + ")";
  if (o.base == Tlcs90Operand::kHlPlusA) return "a(hl)";
  std::string base = std::string("(") + kReg16[o.base] + ")";
  if (o.base >= 4 && (o.displacement != 0 || o.value != 0)) return std::to_string(o.displacement) + base;
  return base;
}

// Immediates carry '#'; jump targets and bit numbers do not.
std::string operand(const Tlcs90Operand& o, bool plain_number) {
  switch (o.form) {
    case Tlcs90Operand::reg8: return kReg8[o.reg & 7];
    case Tlcs90Operand::reg16: return kReg16[o.reg < 9 ? o.reg : 3];
    case Tlcs90Operand::immediate: return plain_number ? (o.value < 8 ? std::to_string(o.value) : hex(o.value)) : "#" + hex(o.value);
    case Tlcs90Operand::memory: return memory(o);
    default: return "";
  }
}

}  // namespace

std::string tlcs90_disassemble(const Tlcs90Op& op) {
  using K = Tlcs90Kind;
  std::string name = kNames[static_cast<unsigned>(op.kind) & 63];
  bool accumulator = op.options & Tlcs90Op::kAccumulator;
  switch (op.kind) {
    case K::daa: case K::cpl: case K::neg: return name;
    case K::rld: case K::rrd:
      // The implied (hl) operand is left out, giving bare "rld". Any other memory operand is
      // written, e.g. "rrd 3(ix)".
      return op.a.base == 2 && op.a.form == Tlcs90Operand::memory ? name : name + " " + memory(op.a);
    case K::ld:
      // A wide store of an immediate into memory is written "ldw", e.g. "ldw (0x1234),#0x5678".
      if ((op.options & Tlcs90Op::kWide) && op.b.form == Tlcs90Operand::immediate &&
          op.a.form == Tlcs90Operand::memory)
        name = "ldw";
      break;
    case K::jr:
      // Only the long form is three bytes. Bytes 1B 10 00 at 0x100 print as "jrl 0x0112".
      if (op.length == 3) return "jrl " + hex(op.a.value);
      break;
    case K::call:
      // An immediate operand marks the relative form "calr". An absolute call prints its address.
      if (op.a.form == Tlcs90Operand::immediate) return "calr " + hex(op.a.value);
      return "call " + hex(op.a.value);
    case K::ret_cc:
      return op.length == 1 ? "ret" : "ret " + std::string(kConditions[op.condition & 15]);
    case K::ldar: return "ldar hl," + hex(op.b.value);
    case K::djnz:
      return op.a.form == Tlcs90Operand::reg16 ? "djnz bc," + hex(op.b.value) : "djnz " + hex(op.b.value);
    default: break;
  }
  // The offset of the kind from rlc picks the name, in kNames' order from rlc to srl; e.g. sla
  // becomes "slaa".
  if (accumulator) {
    static const char* const kAccNames[] = {"rlca", "rrca", "rla", "rra", "slaa", "sraa", "slla", "srla"};
    return kAccNames[static_cast<unsigned>(op.kind) - static_cast<unsigned>(K::rlc)];
  }
  // Condition 8 ("t") is left out, so "jp 0x1234" carries no condition. An absolute target prints
  // without brackets, while register and indexed targets keep them, e.g. "jp 5(ix)".
  bool jump = op.kind == K::jr || op.kind == K::jp || op.kind == K::call_cc;
  std::string text = name;
  if (jump) {
    if (op.condition != 8) text += std::string(" ") + kConditions[op.condition & 15] + ",";
    else text += " ";
    const Tlcs90Operand& t = op.a;
    if (t.form == Tlcs90Operand::immediate) return text + hex(t.value);
    if (t.base == Tlcs90Operand::kAbsolute) return text + hex(t.value);
    return text + memory(t);
  }
  // The first operand of these kinds is a bit number, printed without '#'.
  bool bit_kind = op.kind == K::bit || op.kind == K::res || op.kind == K::set || op.kind == K::tset;
  if (op.a.form != Tlcs90Operand::none) text += " " + operand(op.a, bit_kind);
  if (op.b.form != Tlcs90Operand::none) text += "," + operand(op.b, false);
  return text;
}

}  // namespace vesk

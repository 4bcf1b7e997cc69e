#pragma once

// The TLCS-90 instruction set, described once: each row is one opcode or a
// run of opcodes whose low bits carry a field (a register, a bit number, a
// condition or the operation of a family). The decoder's lookup tables and
// the test disassembler are built from these rows; overlapping rows are
// refused when the tables are built.
//
// States. A row's counts are marked given when the data book's single-byte
// table states them. Prefixed forms cost their memory operand's base (6 for
// (BC) (DE) (HL) (IX) (IY) (SP), 10 for (mn), 8 for (n), 10 for (IX+d) (IY+d)
// (SP+d), 14 for (HL+A)) plus the operation's part in the row. Parts are
// estimates until a data book corrects them:
// - from the matching direct-page one-byte form, its count minus 8: LD r,(M)
//   and LD (M),r 0 (LD A,(n) 8), LD (M),n 2 (LD (n),m 10), LDW (M),mn 6
//   (LDW (n),mn 14), LD rr,(M) and LD (M),rr 2 (LD HL,(n) 10), ALU A,(M) 0
//   (ADD A,(n) 8), ALU HL,(M) 2 (ADD HL,(n) 10), INC/DEC (M) 2 (INC (n) 10),
//   INCW/DECW (M) 6 (INCW (n) 14), BIT 0 (BIT b,(n) 8), RES/SET 4
//   (RES b,(n) 12), MUL/DIV HL,(M) 8 (MUL HL,n 16);
// - guesses: TSET b,(M) 4 (a read-modify-write like SET), rotates and
//   shifts of (M) 4 (likewise), RLD/RRD 6 (two nibble moves), EX (M),rr 6
//   (a word read and written), ADD IX/IY/SP,(M) 2 (like ALU HL,(M)), ALU
//   (M),n 4 (INC's part plus an immediate byte), LDA rr,M 0 (no access), JP
//   cc,M 2 taken / 0 not, CALL cc,M 8 taken / 0 not (JP mn 8 against CALL mn
//   14 is the push);
// - register forms (prefix F8-FE) the matching one-byte form plus 2 for the
//   prefix byte (MUL/DIV HL,r 18, LD r,r' 4, LD rr,gg 6, ALU A,r 4, ALU r,n
//   6, ALU HL,gg 8, ADD IX,gg 8), else guesses: rotates, BIT, RES, SET and
//   TSET of a register 4;
// - the block transfers and compares 10 a pass (LDI, LDD, CPI, CPD and the
//   last pass of a repeat), 14 a repeating pass; RET cc 12 taken, 6 not
//   (RET 10 plus the prefix).
// DJNZ costs 10 states whether it jumps or not: the data book gives it one
// count, where JR cc has two (8 / 4). A board's timed loops on DJNZ depend on
// it (the last pass is as long as the others).

#include <cstdint>

#include "io/tlcs90.h"

namespace vesk::tlcs90_table {

// Where the row's opcode byte sits.
enum Group : uint8_t {
  kSingle = 0,   // the first byte
  kSource = 1,   // after E0-E7 or F0-F3 (a memory operand that is read)
  kDest = 2,     // after E8-EF or F4-F7 (a memory operand that is written, or an address)
  kRegister = 3, // after F8-FE (a register r or pair rr)
  kExtra = 4,    // after FE only
  kGroups = 5
};

// What the opcode's low bits mean.
enum Field : uint8_t {
  kNoField = 0,  // one opcode
  kR8,           // 8-bit register code 0-6 (7 opcodes)
  kR16,          // 16-bit register code 0-6 but 3 (6 opcodes)
  kR16Af,        // the same with 6 meaning AF (PUSH, POP)
  kBitField,     // bit number 0-7
  kCond,         // condition code 0-15
  kFamily,       // added to the kind: 8 operations
};

// Operand templates.
enum Arg : uint8_t {
  kNone = 0,
  kFieldReg,   // the field as a register (8- or 16-bit by the field)
  kFieldBit,   // the field as an immediate bit number
  kImm8,
  kImm16,
  kDirect,     // n: 0xFF00 + n
  kAbs16,      // (mn)
  kRel8,       // a target: the next instruction plus a signed byte
  kRel16,      // a target: the instruction's address plus 2 plus a signed word
  kMem,        // the prefix's memory operand
  kPrefixR8,   // the prefix's 8-bit register
  kPrefixR16,  // the prefix's 16-bit register
  kRegA, kRegB, kRegHL, kRegDE, kRegBC, kRegIX, kRegIY, kRegSP, kRegAF, kRegAF2,
};

struct Row {
  Group group;
  uint8_t opcode;
  Field field;
  Tlcs90Kind kind;
  Arg a, b;
  uint8_t states;        // the count, or the part after the memory base
  uint8_t states_false;  // when the condition fails (or a repeat ends)
  bool given;            // the counts are the data book's
  uint8_t options;       // Tlcs90Op::kWide / kAccumulator
  const char* name;      // the assembler's mnemonic
};

using K = Tlcs90Kind;
constexpr uint8_t W = Tlcs90Op::kWide;
constexpr uint8_t ACC = Tlcs90Op::kAccumulator;

// clang-format off
inline constexpr Row kRows[] = {
  // One-byte forms: the data book's counts.
  {kSingle, 0x00, kNoField, K::nop, kNone, kNone, 2, 2, true, 0, "nop"},
  {kSingle, 0x01, kNoField, K::halt, kNone, kNone, 4, 4, true, 0, "halt"},
  {kSingle, 0x02, kNoField, K::di, kNone, kNone, 2, 2, true, 0, "di"},
  {kSingle, 0x03, kNoField, K::ei, kNone, kNone, 2, 2, true, 0, "ei"},
  {kSingle, 0x07, kNoField, K::incx, kDirect, kNone, 10, 6, true, 0, "incx"},
  {kSingle, 0x0F, kNoField, K::decx, kDirect, kNone, 10, 6, true, 0, "decx"},
  {kSingle, 0x08, kNoField, K::ex, kRegDE, kRegHL, 2, 2, true, W, "ex"},
  {kSingle, 0x09, kNoField, K::ex, kRegAF, kRegAF2, 2, 2, true, W, "ex"},
  {kSingle, 0x0A, kNoField, K::exx, kNone, kNone, 2, 2, true, 0, "exx"},
  {kSingle, 0x0B, kNoField, K::daa, kRegA, kNone, 4, 4, true, 0, "daa"},
  {kSingle, 0x0C, kNoField, K::rcf, kNone, kNone, 2, 2, true, 0, "rcf"},
  {kSingle, 0x0D, kNoField, K::scf, kNone, kNone, 2, 2, true, 0, "scf"},
  {kSingle, 0x0E, kNoField, K::ccf, kNone, kNone, 2, 2, true, 0, "ccf"},
  {kSingle, 0x10, kNoField, K::cpl, kRegA, kNone, 2, 2, true, 0, "cpl"},
  {kSingle, 0x11, kNoField, K::neg, kRegA, kNone, 2, 2, true, 0, "neg"},
  {kSingle, 0x12, kNoField, K::mul, kRegHL, kImm8, 16, 16, true, 0, "mul"},
  {kSingle, 0x13, kNoField, K::div, kRegHL, kImm8, 16, 16, true, 0, "div"},
  {kSingle, 0x14, kNoField, K::add, kRegIX, kImm16, 6, 6, true, W, "add"},
  {kSingle, 0x15, kNoField, K::add, kRegIY, kImm16, 6, 6, true, W, "add"},
  {kSingle, 0x16, kNoField, K::add, kRegSP, kImm16, 6, 6, true, W, "add"},
  {kSingle, 0x17, kNoField, K::ldar, kRegHL, kRel16, 8, 8, true, W, "ldar"},
  {kSingle, 0x18, kNoField, K::djnz, kRegB, kRel8, 10, 10, true, 0, "djnz"},
  {kSingle, 0x19, kNoField, K::djnz, kRegBC, kRel8, 10, 10, true, W, "djnz"},
  {kSingle, 0x1A, kNoField, K::jp, kAbs16, kNone, 8, 8, true, 0, "jp"},
  {kSingle, 0x1B, kNoField, K::jr, kRel16, kNone, 10, 10, true, 0, "jrl"},
  {kSingle, 0x1C, kNoField, K::call, kAbs16, kNone, 14, 14, true, 0, "call"},
  {kSingle, 0x1D, kNoField, K::call, kRel16, kNone, 16, 16, true, 0, "calr"},
  {kSingle, 0x1E, kNoField, K::ret_cc, kNone, kNone, 10, 10, true, 0, "ret"},
  {kSingle, 0x1F, kNoField, K::reti, kNone, kNone, 14, 14, true, 0, "reti"},
  {kSingle, 0x20, kR8, K::ld, kRegA, kFieldReg, 2, 2, true, 0, "ld"},
  {kSingle, 0x27, kNoField, K::ld, kRegA, kDirect, 8, 8, true, 0, "ld"},
  {kSingle, 0x28, kR8, K::ld, kFieldReg, kRegA, 2, 2, true, 0, "ld"},
  {kSingle, 0x2F, kNoField, K::ld, kDirect, kRegA, 8, 8, true, 0, "ld"},
  {kSingle, 0x30, kR8, K::ld, kFieldReg, kImm8, 4, 4, true, 0, "ld"},
  {kSingle, 0x37, kNoField, K::ld, kDirect, kImm8, 10, 10, true, 0, "ld"},
  {kSingle, 0x38, kR16, K::ld, kFieldReg, kImm16, 6, 6, true, W, "ld"},
  {kSingle, 0x3F, kNoField, K::ld, kDirect, kImm16, 14, 14, true, W, "ldw"},
  {kSingle, 0x40, kR16, K::ld, kRegHL, kFieldReg, 4, 4, true, W, "ld"},
  {kSingle, 0x47, kNoField, K::ld, kRegHL, kDirect, 10, 10, true, W, "ld"},
  {kSingle, 0x48, kR16, K::ld, kFieldReg, kRegHL, 4, 4, true, W, "ld"},
  {kSingle, 0x4F, kNoField, K::ld, kDirect, kRegHL, 10, 10, true, W, "ld"},
  {kSingle, 0x50, kR16Af, K::push, kFieldReg, kNone, 8, 8, true, W, "push"},
  {kSingle, 0x58, kR16Af, K::pop, kFieldReg, kNone, 10, 10, true, W, "pop"},
  {kSingle, 0x60, kFamily, K::add, kRegA, kDirect, 8, 8, true, 0, "alu"},
  {kSingle, 0x68, kFamily, K::add, kRegA, kImm8, 4, 4, true, 0, "alu"},
  {kSingle, 0x70, kFamily, K::add, kRegHL, kDirect, 10, 10, true, W, "alu"},
  {kSingle, 0x78, kFamily, K::add, kRegHL, kImm16, 6, 6, true, W, "alu"},
  {kSingle, 0x80, kR8, K::inc, kFieldReg, kNone, 2, 2, true, 0, "inc"},
  {kSingle, 0x87, kNoField, K::inc, kDirect, kNone, 10, 10, true, 0, "inc"},
  {kSingle, 0x88, kR8, K::dec, kFieldReg, kNone, 2, 2, true, 0, "dec"},
  {kSingle, 0x8F, kNoField, K::dec, kDirect, kNone, 10, 10, true, 0, "dec"},
  {kSingle, 0x90, kR16, K::inc, kFieldReg, kNone, 4, 4, true, W, "inc"},
  {kSingle, 0x97, kNoField, K::incw, kDirect, kNone, 14, 14, true, W, "incw"},
  {kSingle, 0x98, kR16, K::dec, kFieldReg, kNone, 4, 4, true, W, "dec"},
  {kSingle, 0x9F, kNoField, K::decw, kDirect, kNone, 14, 14, true, W, "decw"},
  {kSingle, 0xA0, kFamily, K::rlc, kRegA, kNone, 2, 2, true, ACC, "rot"},
  {kSingle, 0xA8, kBitField, K::bit, kFieldBit, kDirect, 8, 8, true, 0, "bit"},
  {kSingle, 0xB0, kBitField, K::res, kFieldBit, kDirect, 12, 12, true, 0, "res"},
  {kSingle, 0xB8, kBitField, K::set, kFieldBit, kDirect, 12, 12, true, 0, "set"},
  {kSingle, 0xC0, kCond, K::jr, kRel8, kNone, 8, 4, true, 0, "jr"},
  {kSingle, 0xFF, kNoField, K::swi, kNone, kNone, 20, 20, true, 0, "swi"},

  // After a memory prefix that is read: the part after the base (estimates).
  {kSource, 0x10, kNoField, K::rld, kMem, kNone, 6, 6, false, 0, "rld"},
  {kSource, 0x11, kNoField, K::rrd, kMem, kNone, 6, 6, false, 0, "rrd"},
  {kSource, 0x12, kNoField, K::mul, kRegHL, kMem, 8, 8, false, 0, "mul"},
  {kSource, 0x13, kNoField, K::div, kRegHL, kMem, 8, 8, false, 0, "div"},
  {kSource, 0x14, kNoField, K::add, kRegIX, kMem, 2, 2, false, W, "add"},
  {kSource, 0x15, kNoField, K::add, kRegIY, kMem, 2, 2, false, W, "add"},
  {kSource, 0x16, kNoField, K::add, kRegSP, kMem, 2, 2, false, W, "add"},
  {kSource, 0x18, kBitField, K::tset, kFieldBit, kMem, 4, 4, false, 0, "tset"},
  {kSource, 0x28, kR8, K::ld, kFieldReg, kMem, 0, 0, false, 0, "ld"},
  {kSource, 0x48, kR16, K::ld, kFieldReg, kMem, 2, 2, false, W, "ld"},
  {kSource, 0x50, kR16, K::ex, kMem, kFieldReg, 6, 6, false, W, "ex"},
  {kSource, 0x60, kFamily, K::add, kRegA, kMem, 0, 0, false, 0, "alu"},
  {kSource, 0x70, kFamily, K::add, kRegHL, kMem, 2, 2, false, W, "alu"},
  {kSource, 0x87, kNoField, K::inc, kMem, kNone, 2, 2, false, 0, "inc"},
  {kSource, 0x8F, kNoField, K::dec, kMem, kNone, 2, 2, false, 0, "dec"},
  {kSource, 0x97, kNoField, K::incw, kMem, kNone, 6, 6, false, W, "incw"},
  {kSource, 0x9F, kNoField, K::decw, kMem, kNone, 6, 6, false, W, "decw"},
  {kSource, 0xA0, kFamily, K::rlc, kMem, kNone, 4, 4, false, 0, "rot"},
  {kSource, 0xA8, kBitField, K::bit, kFieldBit, kMem, 0, 0, false, 0, "bit"},
  {kSource, 0xB0, kBitField, K::res, kFieldBit, kMem, 4, 4, false, 0, "res"},
  {kSource, 0xB8, kBitField, K::set, kFieldBit, kMem, 4, 4, false, 0, "set"},

  // After a memory prefix that is written or taken as an address.
  {kDest, 0x20, kR8, K::ld, kMem, kFieldReg, 0, 0, false, 0, "ld"},
  {kDest, 0x37, kNoField, K::ld, kMem, kImm8, 2, 2, false, 0, "ld"},
  {kDest, 0x38, kR16, K::lda, kFieldReg, kMem, 0, 0, false, W, "lda"},
  {kDest, 0x3F, kNoField, K::ld, kMem, kImm16, 6, 6, false, W, "ldw"},
  {kDest, 0x40, kR16, K::ld, kMem, kFieldReg, 2, 2, false, W, "ld"},
  {kDest, 0x68, kFamily, K::add, kMem, kImm8, 4, 4, false, 0, "alu"},
  {kDest, 0xC0, kCond, K::jp, kMem, kNone, 2, 0, false, 0, "jp"},
  {kDest, 0xD0, kCond, K::call_cc, kMem, kNone, 8, 0, false, 0, "call"},

  // After a register prefix (estimates).
  {kRegister, 0x12, kNoField, K::mul, kRegHL, kPrefixR8, 18, 18, false, 0, "mul"},
  {kRegister, 0x13, kNoField, K::div, kRegHL, kPrefixR8, 18, 18, false, 0, "div"},
  {kRegister, 0x14, kNoField, K::add, kRegIX, kPrefixR16, 8, 8, false, W, "add"},
  {kRegister, 0x15, kNoField, K::add, kRegIY, kPrefixR16, 8, 8, false, W, "add"},
  {kRegister, 0x16, kNoField, K::add, kRegSP, kPrefixR16, 8, 8, false, W, "add"},
  {kRegister, 0x18, kBitField, K::tset, kFieldBit, kPrefixR8, 4, 4, false, 0, "tset"},
  {kRegister, 0x30, kR8, K::ld, kFieldReg, kPrefixR8, 4, 4, false, 0, "ld"},
  {kRegister, 0x38, kR16, K::ld, kFieldReg, kPrefixR16, 6, 6, false, W, "ld"},
  {kRegister, 0x60, kFamily, K::add, kRegA, kPrefixR8, 4, 4, false, 0, "alu"},
  {kRegister, 0x68, kFamily, K::add, kPrefixR8, kImm8, 6, 6, false, 0, "alu"},
  {kRegister, 0x70, kFamily, K::add, kRegHL, kPrefixR16, 8, 8, false, W, "alu"},
  {kRegister, 0xA0, kFamily, K::rlc, kPrefixR8, kNone, 4, 4, false, 0, "rot"},
  {kRegister, 0xA8, kBitField, K::bit, kFieldBit, kPrefixR8, 4, 4, false, 0, "bit"},
  {kRegister, 0xB0, kBitField, K::res, kFieldBit, kPrefixR8, 4, 4, false, 0, "res"},
  {kRegister, 0xB8, kBitField, K::set, kFieldBit, kPrefixR8, 4, 4, false, 0, "set"},

  // After FE alone.
  {kExtra, 0x58, kNoField, K::ldi, kNone, kNone, 10, 10, false, 0, "ldi"},
  {kExtra, 0x59, kNoField, K::ldir, kNone, kNone, 14, 10, false, 0, "ldir"},
  {kExtra, 0x5A, kNoField, K::ldd, kNone, kNone, 10, 10, false, 0, "ldd"},
  {kExtra, 0x5B, kNoField, K::lddr, kNone, kNone, 14, 10, false, 0, "lddr"},
  {kExtra, 0x5C, kNoField, K::cpi, kNone, kNone, 10, 10, false, 0, "cpi"},
  {kExtra, 0x5D, kNoField, K::cpir, kNone, kNone, 14, 10, false, 0, "cpir"},
  {kExtra, 0x5E, kNoField, K::cpd, kNone, kNone, 10, 10, false, 0, "cpd"},
  {kExtra, 0x5F, kNoField, K::cpdr, kNone, kNone, 14, 10, false, 0, "cpdr"},
  {kExtra, 0xD0, kCond, K::ret_cc, kNone, kNone, 12, 6, false, 0, "ret"},
};
// clang-format on

// The opcodes a row covers.
constexpr unsigned row_span(Field field) {
  switch (field) {
    case kNoField: return 1;
    case kR8: return 7;
    case kR16: case kR16Af: return 7;  // code 3 left out
    case kBitField: case kFamily: return 8;
    case kCond: return 16;
  }
  return 1;
}

// Whether the opcode's field value is valid for the row.
constexpr bool field_valid(Field field, unsigned value) {
  return !((field == kR16 || field == kR16Af) && value == 3);
}

// The memory bases' states by prefix (E0-E7 and F0-F3 read, E8-EF and F4-F7
// written): register bases 6, (mn) 10, (n) 8, indexed 10, (HL+A) 14.
constexpr uint8_t memory_base_states(uint8_t prefix) {
  if (prefix >= 0xF0) return (prefix & 3) == 3 ? 14 : 10;
  unsigned r = prefix & 7;
  return r == 3 ? 10 : r == 7 ? 8 : 6;
}

inline const char* const kFamilyNames[2][8] = {
    {"add", "adc", "sub", "sbc", "and", "xor", "or", "cp"},
    {"rlc", "rrc", "rl", "rr", "sla", "sra", "sll", "srl"}};

}  // namespace vesk::tlcs90_table

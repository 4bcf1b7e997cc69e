// Encodings: each mnemonic with each operand form is assembled by the outside
// assembler; our decoder must read an operation of that length from its bytes,
// and the test disassembler's text of the record must assemble to the same
// bytes again. Forms the assembler does not know are checked from a short
// hand table.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "io/tlcs90.h"
#include "io/tlcs90_tables.h"
#include "support/temp_dir.h"
#include "tlcs90_assembler.h"
#include "tlcs90_disassembler.h"

namespace vesk {
namespace {

// Memory operand forms in the assembler's syntax.
const char* const kMemoryForms[] = {"(bc)", "(de)", "(hl)", "(ix)", "(iy)", "(sp)", "(0x1234)", "(0xff20)",
                                    "5(ix)", "-3(iy)", "2(sp)", "a(hl)"};
enum Allow : unsigned {
  kAll = 0xFFF,
  kNoAbs = 0xFFF & ~(1u << 6),            // the assembler refuses (mn) or emits bad bytes
  kNoAbsDirect = 0xFFF & ~(3u << 6),      // it refuses both (mn) and (n)
  kRegisterBases = 0x3F | (1u << 7),      // it drops an index's displacement
  kNoHlA = kNoAbs & ~(1u << 11),
};

struct MemoryTemplate {
  const char* text;  // M stands for the memory operand
  unsigned allow;
};

const MemoryTemplate kMemoryTemplates[] = {
    {"ld b,M", kAll}, {"ld a,M", kAll}, {"ld de,M", kAll}, {"ld hl,M", kAll}, {"ld sp,M", kAll},
    {"add a,M", kAll}, {"adc a,M", kAll}, {"sub a,M", kAll}, {"sbc a,M", kAll}, {"and a,M", kAll},
    {"xor a,M", kAll}, {"or a,M", kAll}, {"cp a,M", kAll}, {"add hl,M", kAll}, {"adc hl,M", kAll},
    {"sub hl,M", kAll}, {"sbc hl,M", kAll}, {"and hl,M", kAll}, {"xor hl,M", kAll}, {"or hl,M", kAll},
    {"cp hl,M", kAll}, {"inc M", kAll}, {"dec M", kAll}, {"incw M", kAll}, {"decw M", kAll},
    {"rlc M", kNoAbs}, {"rrc M", kNoAbs}, {"rl M", kNoAbs}, {"rr M", kNoAbs}, {"sla M", kNoAbs},
    {"sra M", kNoAbs}, {"sll M", kNoAbs}, {"srl M", kNoAbs}, {"bit 3,M", kNoAbs}, {"res 5,M", kNoAbs},
    {"set 7,M", kNoAbs}, {"tset 2,M", kNoAbsDirect}, {"mul hl,M", kNoAbs}, {"div hl,M", kNoAbs},
    {"add ix,M", kNoHlA}, {"add iy,M", kNoHlA}, {"add sp,M", kNoHlA}, {"ex M,de", kNoAbsDirect},
    {"ex M,hl", kNoAbsDirect}, {"ld M,c", kAll}, {"ld M,a", kAll}, {"ld M,bc", kAll}, {"ld M,hl", kAll},
    {"ld M,ix", kAll}, {"ld M,#0x5a", kAll}, {"ldw M,#0x1234", kNoAbs}, {"add M,#0x11", kAll},
    {"adc M,#0x12", kAll}, {"sub M,#0x13", kAll}, {"sbc M,#0x14", kAll}, {"and M,#0x15", kAll},
    {"xor M,#0x16", kAll}, {"or M,#0x17", kAll}, {"cp M,#0x18", kAll}, {"jp M", kRegisterBases & ~(1u << 7)},
    {"call M", kRegisterBases & ~(1u << 7)},
};

// Lines without a memory operand; T stands for a jump target near the line.
const char* const kPlainLines[] = {
    "nop", "halt", "di", "ei", "swi", "incx (0xff20)", "decx (0xff21)", "ex de,hl", "ex af,af", "exx", "daa",
    "scf", "ccf", "cpl", "neg", "mul hl,#0x12", "div hl,#0x34", "add ix,#0x1234", "add iy,#0x2345",
    "add sp,#0x0010", "ldar hl,T", "djnz T", "djnz bc,T", "jp 0x1234", "call 0x2345", "ret", "reti",
    "ld a,b", "ld a,l", "ld a,(0xff20)", "ld c,a", "ld (0xff21),a", "ld d,#0x12", "ld a,#0xfe",
    "ld (0xff22),#0x34", "ld bc,#0x1234", "ld ix,#0x5678", "ld sp,#0xffc0", "ldw (0xff24),#0xabcd",
    "ld hl,de", "ld hl,sp", "ld hl,(0xff26)", "ld iy,hl", "ld (0xff28),hl", "push bc", "push af", "push ix",
    "pop de", "pop af", "pop iy", "inc e", "inc (0xff40)", "dec a", "dec (0xff41)", "inc bc", "inc sp",
    "incw (0xff42)", "dec ix", "decw (0xff44)", "rlca", "rrca", "rla", "rra", "bit 4,(0xff50)",
    "res 1,(0xff51)", "set 2,(0xff52)", "ldi", "ldir", "ldd", "lddr", "cpi", "cpir", "cpd", "cpdr", "rld",
    "rrd", "ld b,c", "ld d,h", "ld e,e", "ld bc,de", "ld sp,ix", "ld ix,hl", "ld iy,sp", "add a,b",
    "sbc a,e", "cp a,h", "and a,a", "add b,#0x12", "xor l,#0x34", "cp a,#0x56", "or h,#0x78", "add hl,de",
    "sub hl,bc", "and hl,sp", "cp hl,ix", "add ix,bc", "add iy,de", "mul hl,c", "div hl,e",
    "rlc b", "rrc c", "rl h", "rr d", "sla e", "sra l", "sll a", "srl a", "bit 0,b", "res 3,c", "set 6,d",
    "tset 7,e", "tset 1,a", "jr T", "jp nz,0x1234", "call c,0x2345",
};

const char* const kConditionNames[] = {"f", "lt", "le", "ule", "ov", "mi", "z", "c",
                                       "t", "ge", "gt", "ugt", "nov", "pl", "nz", "nc"};

std::vector<std::string> case_lines() {
  std::vector<std::string> lines;
  for (const MemoryTemplate& t : kMemoryTemplates)
    for (unsigned m = 0; m < std::size(kMemoryForms); ++m) {
      if (!(t.allow & (1u << m))) continue;
      std::string text = t.text;
      text.replace(text.find('M'), 1, kMemoryForms[m]);
      lines.push_back(text);
    }
  for (const char* line : kPlainLines) lines.push_back(line);
  for (const char* cc : kConditionNames) {
    lines.push_back(std::string("jr ") + cc + ",T");
    lines.push_back(std::string("ret ") + cc);
    if (std::string(cc) == "t") continue;  // written without a condition it takes the short form
    lines.push_back(std::string("jp ") + cc + ",0x1234");
    lines.push_back(std::string("call ") + cc + ",0x2345");
  }
  return lines;
}

constexpr unsigned kSlot = 16;
constexpr unsigned kOrigin = 0x100;

// One line per 16-byte slot, each slot labelled; T becomes the label of the
// slot two further on (the assembler reckons PC-relative words right only
// towards labels), and two spare slots end the program.
std::string target_text(unsigned origin) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", origin + 2 * kSlot);
  return text;
}

std::string program(const std::vector<std::string>& lines) {
  std::string text = " .area CODE (ABS)\n";
  for (size_t i = 0; i < lines.size() + 2; ++i) {
    unsigned origin = kOrigin + static_cast<unsigned>(i) * kSlot;
    std::string line = i < lines.size() ? lines[i] : "nop";
    if (line.ends_with(",T") || line.ends_with(" T")) line.replace(line.size() - 1, 1, "s" + std::to_string(i + 2));
    char org[32];
    std::snprintf(org, sizeof org, " .org 0x%04x\n", origin);
    text += org + ("s" + std::to_string(i) + ": ") + line + "\n";
  }
  return text;
}

Tlcs90Op decode_image(const std::vector<uint8_t>& image, uint16_t address) {
  auto read = [](void* context, uint16_t a) { return (*static_cast<const std::vector<uint8_t>*>(context))[a]; };
  return tlcs90_decode(address, read, const_cast<std::vector<uint8_t>*>(&image));
}

TEST(Tlcs90Encodings, AssembledFormsDecodeAndDisassembleToTheSameBytes) {
  std::vector<std::string> lines = case_lines();
  // Jumps whose condition cannot hold cannot be written other than as they
  // were: "jp f,(hl)" etc. are fine, the assembler knows them.
  test::TempDir dir;
  std::string errors;
  auto first = test::assemble_tlcs90(program(lines), dir.path().string(), errors);
  ASSERT_TRUE(first) << "the assembler refused:\n" << errors;
  std::vector<std::string> again;
  for (size_t i = 0; i < lines.size(); ++i) {
    uint16_t origin = static_cast<uint16_t>(kOrigin + i * kSlot);
    Tlcs90Op op = decode_image(first->image, origin);
    unsigned length = first->line_length[origin];
    ASSERT_NE(op.kind, Tlcs90Kind::undefined) << lines[i];
    ASSERT_EQ(op.length, length) << lines[i];
    std::string text = tlcs90_disassemble(op);
    // A target two slots on goes back to its label.
    if (text.ends_with(target_text(origin))) text.replace(text.size() - 6, 6, "T");
    again.push_back(text);
  }
  auto second = test::assemble_tlcs90(program(again), dir.path().string(), errors);
  ASSERT_TRUE(second) << "the disassembly did not assemble:\n" << errors;
  for (size_t i = 0; i < lines.size(); ++i) {
    uint16_t origin = static_cast<uint16_t>(kOrigin + i * kSlot);
    for (unsigned k = 0; k < kSlot; ++k)
      ASSERT_EQ(first->image[origin + k], second->image[origin + k])
          << lines[i] << " came back as " << again[i] << " (byte " << k << ")";
  }
}

// Forms the assembler lacks: bytes, our text, length.
struct HandCase {
  std::vector<uint8_t> bytes;
  const char* text;
};

TEST(Tlcs90Encodings, FormsTheAssemblerLacks) {
  const HandCase cases[] = {
      {{0x0C}, "rcf"},
      {{0xA4}, "slaa"},
      {{0xA5}, "sraa"},
      {{0xA6}, "slla"},
      {{0xA7}, "srla"},
      {{0xEA, 0xC6}, "jp z,(hl)"},
      {{0xEC, 0xDE}, "call nz,(ix)"},
      {{0xF4, 0x05, 0xC8}, "jp 5(ix)"},
      {{0xF7, 0xD8}, "call a(hl)"},
      {{0xEB, 0x34, 0x12, 0xC8}, "jp 0x1234"},
      {{0xEA, 0x3A}, "lda hl,(hl)"},
      {{0xF4, 0xFB, 0x3C}, "lda ix,-5(ix)"},
      {{0xF7, 0x38}, "lda bc,a(hl)"},
      {{0x1B, 0x10, 0x00}, "jrl 0x0112"},
      {{0x1D, 0xFE, 0xFF}, "calr 0x0100"},
      {{0xE7, 0x20, 0x10}, "rld (0xff20)"},
      {{0xF0, 0x03, 0x11}, "rrd 3(ix)"},
      {{0xE7, 0x20, 0x50}, "ex (0xff20),bc"},
      {{0xE3, 0x34, 0x12, 0xA8}, "bit 0,(0x1234)"},
      {{0xE3, 0x34, 0x12, 0xA1}, "rrc (0x1234)"},
      {{0xEB, 0x34, 0x12, 0x3F, 0x78, 0x56}, "ldw (0x1234),#0x5678"},
      {{0x18, 0xFE}, "djnz 0x0100"},
      {{0xF8, 0x16}, "add sp,bc"},
  };
  for (const HandCase& c : cases) {
    std::vector<uint8_t> image(0x10000, 0xFF);
    std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + 0x100);
    Tlcs90Op op = decode_image(image, 0x100);
    EXPECT_EQ(op.length, c.bytes.size()) << c.text;
    EXPECT_EQ(tlcs90_disassemble(op), c.text);
  }
}

// Byte sequences the instruction set leaves undefined.
TEST(Tlcs90Encodings, UndefinedSequences) {
  const std::vector<uint8_t> cases[] = {
      {0x04}, {0x05}, {0x06}, {0xD0}, {0xDF}, {0x3B, 0, 0}, {0x43}, {0x53}, {0x5B}, {0x93}, {0x9B},
      {0xE2, 0x00},        // no operation 00 after a memory prefix
      {0xEA, 0x28},        // LD r,(M) needs a read prefix
      {0xE2, 0x20},        // and LD (M),r a written one
      {0xF8, 0x58},        // block transfers only after FE
      {0xFB, 0x38},        // no pair has code 3
      {0xFB, 0x70},
      {0xF9, 0xD6},        // RET cc only after FE
  };
  for (const auto& bytes : cases) {
    std::vector<uint8_t> image(0x10000, 0);
    std::copy(bytes.begin(), bytes.end(), image.begin());
    EXPECT_EQ(decode_image(image, 0).kind, Tlcs90Kind::undefined) << std::hex << int(bytes[0]);
  }
}

// Every count in the table: one-byte forms as given; prefixed forms the base
// of their memory operand plus the row's part.
TEST(Tlcs90States, CountsOfForms) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t states, states_false;
  };
  const Case cases[] = {
      {{0x00}, 2, 2},                    // NOP
      {{0x07, 0x20}, 10, 6},             // INCX (n)
      {{0x18, 0x00}, 10, 10},            // DJNZ: one count, jump or not
      {{0x19, 0x00}, 10, 10},            // DJNZ BC
      {{0xC6, 0x00}, 8, 4},              // JR Z
      {{0x1C, 0, 0}, 14, 14},            // CALL mn
      {{0xFF}, 20, 20},                  // SWI
      {{0x27, 0x20}, 8, 8},              // LD A,(n)
      {{0xE2, 0x2E}, 6, 6},              // LD A,(HL): base 6 + 0
      {{0xE7, 0x20, 0x28}, 8, 8},        // LD B,(n): base 8 + 0
      {{0xE3, 0x34, 0x12, 0x2E}, 10, 10},  // LD A,(mn): base 10 + 0
      {{0xF0, 0x05, 0x87}, 12, 12},      // INC (IX+d): 10 + 2
      {{0xF3, 0xB2}, 18, 18},            // RES 2,(HL+A): 14 + 4
      {{0xE2, 0x97}, 12, 12},            // INCW (HL): 6 + 6
      {{0xEA, 0xC6}, 8, 6},              // JP Z,(HL): 6 + 2 / 6 + 0
      {{0xEC, 0xD6}, 14, 6},             // CALL Z,(IX)
      {{0xFE, 0xD6}, 12, 6},             // RET Z
      {{0xFE, 0x59}, 14, 10},            // LDIR: a repeating pass / the last
      {{0xF8, 0x12}, 18, 18},            // MUL HL,B
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image(0x10000, 0);
    std::copy(c.bytes.begin(), c.bytes.end(), image.begin());
    Tlcs90Op op = decode_image(image, 0);
    EXPECT_EQ(op.states, c.states) << std::hex << int(c.bytes[0]) << " " << int(c.bytes.size() > 1 ? c.bytes[1] : 0);
    EXPECT_EQ(op.states_false, c.states_false) << std::hex << int(c.bytes[0]);
  }
  // The rows the data book gives are the one-byte forms, every one of them;
  // every prefixed row is an estimate that a data book may correct.
  for (const auto& row : tlcs90_table::kRows)
    EXPECT_EQ(row.given, row.group == tlcs90_table::kSingle)
        << row.name << " " << std::hex << int(row.opcode);
}

}  // namespace
}  // namespace vesk

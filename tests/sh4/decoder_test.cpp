// The form table and the decoder: every one of the 65,536 opcodes decodes to
// the instruction the SH-4 cross objdump reads there (or to none where it
// reads none), and the operand formats put the right fields where the
// handlers read them.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sh4/sh4.h"
#include "sh4/sh4_forms.h"
#include "sh4/sh4_handlers.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

TEST(Sh4FormTable, HasEveryRowOnceAndNoOverlaps) {
  const auto forms = sh4_forms();
  ASSERT_EQ(forms.size(), 209u);
  std::set<std::pair<uint16_t, uint16_t>> patterns;
  for (const Sh4Form& f : forms) {
    EXPECT_EQ(f.match & ~f.mask, 0) << f.name;
    EXPECT_TRUE(patterns.insert({f.mask, f.match}).second) << f.name;
    EXPECT_NE(f.handler, nullptr) << f.name;
    EXPECT_NE(f.call_out, nullptr) << f.name;
    EXPECT_LE(f.format, 20) << f.name;
    EXPECT_LE(f.flow, 5) << f.name;
  }
  for (unsigned a = 0; a < forms.size(); ++a)
    for (unsigned b = a + 1; b < forms.size(); ++b)
      EXPECT_FALSE(sh4_patterns_overlap(forms[a].mask, forms[a].match, forms[b].mask, forms[b].match))
          << forms[a].name << " / " << forms[b].name;
}

TEST(Sh4FormTable, OverlapTestFindsSharedOpcodes) {
  // MOV.L @(disp,Rm),Rn (5nmd) against a made-up 5n0d: they share 5n0d.
  EXPECT_TRUE(sh4_patterns_overlap(0xF000, 0x5000, 0xF0F0, 0x5000));
  // SHLL (4n00) and SHLR (4n01) never meet.
  EXPECT_FALSE(sh4_patterns_overlap(0xF0FF, 0x4000, 0xF0FF, 0x4001));
  // FSCA (F0FD/F1FF) and FTRV (F1FD/F3FF) differ in bit 8.
  EXPECT_FALSE(sh4_patterns_overlap(0xF1FF, 0xF0FD, 0xF3FF, 0xF1FD));
}

// The mnemonic of every opcode as the SH-4 cross objdump reads it (an outside
// reading of the instruction set), indexed by opcode; empty when there is no
// such objdump.
std::vector<std::string> objdump_mnemonics() {
  std::vector<std::string> out;
#ifdef VESK_SH4_OBJDUMP
  test::TempDir dir;
  std::string bytes;
  for (uint32_t v = 0; v < 0x10000; ++v) {
    bytes.push_back(char(v & 0xFF));
    bytes.push_back(char(v >> 8));
  }
  const std::string path = dir.file("all.bin");
  test::write_file(path, bytes);
  const std::string command = std::string(VESK_SH4_OBJDUMP) + " -D -b binary -m sh4 -EL '" + path + "'";
  // An objdump that fails leaves every opcode without a name, which the
  // comparison then reports.
  out.assign(0x10000, "");
  std::istringstream lines(test::run_command(command).output);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned address = 0, b0 = 0, b1 = 0;
    char mnemonic[64] = {};
    if (std::sscanf(line.c_str(), " %x: %x %x %63s", &address, &b0, &b1, mnemonic) == 4 && address % 2 == 0 &&
        address < 0x20000)
      out[address / 2] = mnemonic;
  }
#endif
  return out;
}

// The mnemonic of a row's name, as objdump writes it: lower case, the first
// word; FMOV.S's memory forms are "fmov" there, BT/S and BF/S "bt.s", "bf.s".
std::string mnemonic_of(const char* name) {
  std::string m;
  for (const char* p = name; *p && *p != ' '; ++p) m += char(std::tolower(static_cast<unsigned char>(*p)));
  if (m == "fmov.s") m = "fmov";
  if (m == "bt/s") m = "bt.s";
  if (m == "bf/s") m = "bf.s";
  return m;
}

// Where the two readings differ on purpose.
struct KnownDifference {
  uint16_t mask, match;
  const char* ours;    // the row's mnemonic, or "" for no form
  const char* theirs;  // objdump's
};
constexpr KnownDifference kKnownDifferences[] = {
    // LDC to SGR belongs to the later SH-4A, which objdump's SH-4 set takes
    // in; the SH-4 only reads SGR (STC): no form here.
    {0xF0FF, 0x403A, "", "ldc"},
    {0xF0FF, 0x4036, "", "ldc.l"},
    // FCNVSD and FCNVDS name a pair: objdump reads an odd register number as
    // no instruction, the rows take the whole register field.
    {0xF1FF, 0xF1AD, "fcnvsd", ".word"},
    {0xF1FF, 0xF1BD, "fcnvds", ".word"},
};

// Every opcode against objdump: an opcode it reads as an instruction decodes
// to the row of that mnemonic, one it reads as ".word" to none; the decoder's
// answer and the row number agree. The few opcodes where the two readings
// differ on purpose are listed with the reason.
TEST(Sh4Decoder, EveryOpcodeDecodesAsTheCrossObjdumpReadsIt) {
  const std::vector<std::string> reference = objdump_mnemonics();
  if (reference.empty()) GTEST_SKIP() << "no SH-4 objdump";
  const auto forms = sh4_forms();
  unsigned decoded = 0, mismatches = 0;
  for (uint32_t v = 0; v < 0x10000; ++v) {
    const unsigned row = sh4_form_number(uint16_t(v));
    Sh4Op op;
    const uint8_t flow = Sh4::decode(uint16_t(v), 0x8C000000, op);
    EXPECT_EQ(op.index, 0);
    EXPECT_EQ(op.flags, 0);
    std::string theirs = reference[v];
    for (const KnownDifference& d : kKnownDifferences) {
      if ((v & d.mask) == d.match) {
        EXPECT_EQ(theirs, d.theirs) << std::hex << v;
        theirs = *d.ours ? d.ours : ".word";
      }
    }
    if (row == 0) {
      ASSERT_EQ(op.handler, &exec_invalid) << std::hex << v;
      ASSERT_EQ(op.imm, v);
      ASSERT_EQ(flow, sh4_flow_ends_block);
      if (theirs != ".word" && mismatches++ < 20)
        ADD_FAILURE() << std::hex << v << ": no form, objdump " << theirs;
      continue;
    }
    const Sh4Form& f = forms[row - 1];
    ASSERT_EQ(op.handler, f.handler) << std::hex << v;
    ASSERT_EQ(flow, f.flow) << std::hex << v;
    ++decoded;
    if (theirs != mnemonic_of(f.name) && mismatches++ < 20)
      ADD_FAILURE() << std::hex << v << ": " << f.name << ", objdump " << theirs;
  }
  // 65,536 less the 6,503 opcodes that objdump reads as no instruction, less
  // the 32 LDC forms to SGR, plus the 16 FCNV forms of odd registers.
  EXPECT_EQ(decoded, 59017u);
  EXPECT_EQ(mismatches, 0u);
}

struct DecodeCase {
  uint16_t opcode;
  uint32_t address;
  Sh4Handler handler;
  uint8_t flow;
  uint8_t n;
  uint8_t m;
  uint32_t imm;
};

class Sh4DecodeExamples : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Sh4DecodeExamples, FillsTheOperands) {
  const DecodeCase& c = GetParam();
  Sh4Op op;
  EXPECT_EQ(Sh4::decode(c.opcode, c.address, op), c.flow);
  EXPECT_EQ(op.handler, c.handler);
  EXPECT_EQ(op.n, c.n);
  EXPECT_EQ(op.m, c.m);
  EXPECT_EQ(op.imm, c.imm);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Sh4DecodeExamples,
    ::testing::Values(DecodeCase{0x0009, 0x8C000000, &exec_nop, 0, 0, 0, 0},  // NOP
                      DecodeCase{0x0038, 0x8C000000, &exec_nop, 0, 0, 0, 0},  // LDTLB runs NOP's handler
                      DecodeCase{0x0083, 0x8C000000, &exec_nop, 0, 0, 0, 0},  // PREF @R0 too
                      DecodeCase{0xFFFF, 0x8C000000, &exec_invalid, 5, 0, 0, 0xFFFF},  // no form
                      DecodeCase{0xAFFE, 0x8C000000, &exec_bra, 4, 0, 0, 0x8C000000},  // BRA to itself
                      DecodeCase{0xD301, 0x8C000002, &exec_movl_load_pc, 1, 3, 0, 0x8C000008},
                      DecodeCase{0xC701, 0x8C000002, &exec_mova, 1, 0, 0, 0x8C000008},
                      DecodeCase{0x9301, 0x8C000002, &exec_movw_load_pc, 1, 3, 0, 0x8C000008},
                      DecodeCase{0x8D80, 0x00001000, &exec_bt_s, 3, 0, 0, 0x00000F04},  // BT/S d8 = 0x80
                      DecodeCase{0x8B7F, 0x00001000, &exec_bf, 2, 0, 0, 0x00001102},
                      DecodeCase{0xB800, 0x00002000, &exec_bsr, 4, 0, 0, 0x00001004},  // BSR, d12 = -2048
                      DecodeCase{0xF9ED, 0x8C000000, &exec_fipr, 0, 8, 4, 0},          // FIPR FV4,FV8
                      DecodeCase{0xFDFD, 0x8C000000, &exec_ftrv, 0, 12, 0, 0},         // FTRV XMTRX,FV12
                      DecodeCase{0xF6FD, 0x8C000000, &exec_fsca, 0, 6, 0, 0},          // FSCA FPUL,DR6
                      DecodeCase{0x01B2, 0x8C000000, &exec_stc_bank, 0, 1, 3, 0},      // STC R3_BANK,R1
                      DecodeCase{0x4FE7, 0x8C000000, &exec_ldcl_bank, 0, 15, 6, 0},    // LDC.L @R15+,R6_BANK
                      DecodeCase{0xE380, 0x8C000000, &exec_mov_imm, 0, 3, 0, 0xFFFFFF80},     // MOV #-128,R3
                      DecodeCase{0x7FFC, 0x8C000000, &exec_add_imm, 0, 15, 0, 0xFFFFFFFC},    // ADD #-4,R15
                      DecodeCase{0xC9F0, 0x8C000000, &exec_and_imm, 0, 0, 0, 0xF0},           // zero-extended
                      DecodeCase{0x88FF, 0x8C000000, &exec_cmp_eq_imm, 0, 0, 0, 0xFFFFFFFF},  // sign-extended
                      DecodeCase{0x8045, 0x8C000000, &exec_movb_store_disp, 0, 0, 4,
                                 5},  // base register in m
                      DecodeCase{0x8145, 0x8C000000, &exec_movw_store_disp, 0, 0, 4, 10},
                      DecodeCase{0x8545, 0x8C000000, &exec_movw_load_disp, 0, 0, 4, 10},
                      DecodeCase{0x1234, 0x8C000000, &exec_movl_store_disp, 0, 2, 3, 16},
                      DecodeCase{0x5234, 0x8C000000, &exec_movl_load_disp, 0, 2, 3, 16},
                      DecodeCase{0xC4FF, 0x8C000000, &exec_movb_load_gbr, 0, 0, 0, 0xFF},
                      DecodeCase{0xC5FF, 0x8C000000, &exec_movw_load_gbr, 0, 0, 0, 0x1FE},
                      DecodeCase{0xC6FF, 0x8C000000, &exec_movl_load_gbr, 0, 0, 0, 0x3FC},
                      DecodeCase{0xC313, 0x8C000000, &exec_trapa, 5, 0, 0, 0x13},
                      DecodeCase{0x4A0E, 0x8C000000, &exec_ldc_sr, 5, 10, 0, 0},
                      DecodeCase{0x4F07, 0x8C000000, &exec_ldcl_sr, 5, 15, 0, 0},
                      DecodeCase{0x001B, 0x8C000000, &exec_sleep, 5, 0, 0, 0},
                      DecodeCase{0x4120, 0x8C000000, &exec_shll, 0, 1, 0, 0},  // SHAL shares SHLL's handler
                      DecodeCase{0x0123, 0x8C000000, &exec_braf, 4, 1, 0, 0},
                      DecodeCase{0x002B, 0x8C000000, &exec_rte, 4, 0, 0, 0}));

TEST(Sh4Decoder, OpcodesWithoutAFormEndTheirBlock) {
  for (const uint16_t v : {0x0000, 0xFFFD, 0x0001, 0x4F0F & 0xF00F, 0xF00F, 0xFFFF}) {
    if (sh4_form_number(v) != 0) continue;
    Sh4Op op;
    EXPECT_EQ(Sh4::decode(v, 0, op), sh4_flow_ends_block) << std::hex << v;
    EXPECT_EQ(op.handler, &exec_invalid);
  }
  EXPECT_EQ(sh4_form_number(0x0000), 0u);
  EXPECT_EQ(sh4_form_number(0xF00F), 0u);
}

}  // namespace
}  // namespace vesk

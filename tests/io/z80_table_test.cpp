// Instruction groups from assembled programs: each case runs from its label
// to its HALT on a reset Z80 with the registers given, and must leave the
// registers, F with X and Y, MEMPTR, memory, ports, T-states and R expected.
// Expected values are worked out by hand from the chip's rules.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "z80_program.h"

namespace vesk {
namespace {

// These are the registers a case can set or check. set_field and get_field map each one to the
// core, pairs going through the high register's index.
enum class Field { A, F, B, C, D, E, H, L, BC, DE, HL, IX, IY, SP, MEMPTR };

// A register value; with a label, the label's address plus the value.
struct Value {
  Field field;
  // When label is set, this is an offset from the label's address: {F::HL, 1, "ldi_src"} means HL
  // = ldi_src + 1.
  unsigned value;
  // With nullptr, value is used as it stands.
  const char* label = nullptr;
};

// A memory byte at a label plus offset, or at an absolute address.
struct Byte {
  // With nullptr, offset is the absolute address, as in bit_ix's {nullptr, 0x2A00, 0x04}.
  const char* label;
  unsigned offset;
  uint8_t value;
};

struct Case {
  const char* program;
  // The label where the case starts; PC is set to its address.
  const char* label;
  std::vector<Value> setup;
  std::vector<Byte> memory_setup;
  // The loop that stores these stops before an unpaired last element, so a trailing odd entry is
  // ignored.
  std::vector<uint16_t> ports;  // pairs: port, value
  std::vector<Value> expect;
  std::vector<Byte> memory_expect;
  // Compared with the bus log minus its writes, in order; if this is empty, ports are not checked.
  std::vector<Z80TestBus::Access> port_accesses;
  // T-states up to the HALT, not counting the HALT's own 4, because run_to_halt removes them.
  unsigned cycles;
  // Worked example for ldir_ (3 + 6): the three loads before it each fetch once, and each of the
  // three LDIR passes fetches ED and its opcode, 3 × 2 = 6.
  unsigned r;  // opcode fetches, the HALT's left out
};

// The names must stay in the same order as Field, because the enum value is the index.
const char* field_name(Field field) {
  static const char* const kNames[] = {"A",  "F",  "B",  "C",  "D",  "E",  "H",     "L",
                                       "BC", "DE", "HL", "IX", "IY", "SP", "MEMPTR"};
  return kNames[int(field)];
}

// 8-bit fields keep only the low byte, so 0x1234 written to A stores 0x34.
void set_field(Z80& cpu, Field field, uint16_t value) {
  switch (field) {
    case Field::A:
      cpu.regs[Z80::A] = uint8_t(value);
      break;
    case Field::F:
      cpu.regs[Z80::F] = uint8_t(value);
      break;
    case Field::B:
      cpu.regs[Z80::B] = uint8_t(value);
      break;
    case Field::C:
      cpu.regs[Z80::C] = uint8_t(value);
      break;
    case Field::D:
      cpu.regs[Z80::D] = uint8_t(value);
      break;
    case Field::E:
      cpu.regs[Z80::E] = uint8_t(value);
      break;
    case Field::H:
      cpu.regs[Z80::H] = uint8_t(value);
      break;
    case Field::L:
      cpu.regs[Z80::L] = uint8_t(value);
      break;
    case Field::BC:
      cpu.set_pair(Z80::B, value);
      break;
    case Field::DE:
      cpu.set_pair(Z80::D, value);
      break;
    case Field::HL:
      cpu.set_pair(Z80::H, value);
      break;
    case Field::IX:
      cpu.set_pair(Z80::IXH, value);
      break;
    case Field::IY:
      cpu.set_pair(Z80::IYH, value);
      break;
    case Field::SP:
      cpu.sp = value;
      break;
    case Field::MEMPTR:
      cpu.memptr = value;
      break;
  }
}

unsigned get_field(const Z80& cpu, Field field) {
  switch (field) {
    case Field::A:
      return cpu.regs[Z80::A];
    case Field::F:
      return cpu.regs[Z80::F];
    case Field::B:
      return cpu.regs[Z80::B];
    case Field::C:
      return cpu.regs[Z80::C];
    case Field::D:
      return cpu.regs[Z80::D];
    case Field::E:
      return cpu.regs[Z80::E];
    case Field::H:
      return cpu.regs[Z80::H];
    case Field::L:
      return cpu.regs[Z80::L];
    case Field::BC:
      return cpu.pair(Z80::B);
    case Field::DE:
      return cpu.pair(Z80::D);
    case Field::HL:
      return cpu.pair(Z80::H);
    case Field::IX:
      return cpu.pair(Z80::IXH);
    case Field::IY:
      return cpu.pair(Z80::IYH);
    case Field::SP:
      return cpu.sp;
    case Field::MEMPTR:
      return cpu.memptr;
  }
  // Reached only for a value outside the enumerators.
  return 0;
}

using F = Field;
// F bit masks; X and Y are bits 3 and 5. Worked example for add_a_b: 0x7F + 0x01 = 0x80 sets S
// from bit 7, H from the carry out of bit 3, and P because two positive values gave a negative
// one. Z, N and C stay clear, and X and Y come out 0 because bits 3 and 5 of 0x80 are clear.
constexpr uint8_t S = 0x80, Z = 0x40, Y = 0x20, H = 0x10, X = 0x08, P = 0x04, N = 0x02, C = 0x01;

// clang-format off
const Case kCases[] = {
  // 8-bit arithmetic and logic.
  {"alu", "add_a_b", {{F::A, 0x7F}, {F::B, 0x01}, {F::F, 0}}, {}, {}, {{F::A, 0x80}, {F::F, S | H | P}}, {}, {}, 4, 1},
  {"alu", "adc_a_n", {{F::A, 0xF0}, {F::F, C}}, {}, {}, {{F::A, 0x00}, {F::F, Z | H | C}}, {}, {}, 7, 1},
  {"alu", "sub_hl", {{F::A, 0x3A}, {F::F, 0}}, {}, {}, {{F::A, 0x2F}, {F::F, Y | H | X | N}}, {}, {}, 17, 2},
  {"alu", "sbc_a_b", {{F::A, 0x80}, {F::B, 0x01}, {F::F, C}}, {}, {}, {{F::A, 0x7E}, {F::F, Y | H | X | P | N}}, {}, {}, 4, 1},
  // CP: X and Y from the operand, not the difference.
  {"alu", "cp_n", {{F::A, 0x10}, {F::F, 0}}, {}, {}, {{F::A, 0x10}, {F::F, S | Y | H | X | N | C}}, {}, {}, 7, 1},
  {"alu", "and_n", {{F::A, 0x3C}, {F::F, 0}}, {}, {}, {{F::A, 0x0C}, {F::F, H | X | P}}, {}, {}, 7, 1},
  {"alu", "xor_a", {{F::A, 0x55}, {F::F, 0xFF}}, {}, {}, {{F::A, 0x00}, {F::F, Z | P}}, {}, {}, 4, 1},
  {"alu", "or_c", {{F::A, 0x80}, {F::C, 0x21}, {F::F, 0}}, {}, {}, {{F::A, 0xA1}, {F::F, S | Y}}, {}, {}, 4, 1},
  {"alu", "inc_a", {{F::A, 0x7F}, {F::F, C}}, {}, {}, {{F::A, 0x80}, {F::F, S | H | P | C}}, {}, {}, 4, 1},
  {"alu", "dec_hl", {{F::F, 0}}, {}, {}, {{F::F, S | Y | H | X | N}}, {{"dec_data", 0, 0xFF}}, {}, 21, 2},
  {"alu", "daa_add", {{F::A, 0x15}, {F::B, 0x27}, {F::F, 0}}, {}, {}, {{F::A, 0x42}, {F::F, H | P}}, {}, {}, 8, 2},
  {"alu", "daa_sub", {{F::A, 0x42}, {F::B, 0x15}, {F::F, 0}}, {}, {}, {{F::A, 0x27}, {F::F, Y | P | N}}, {}, {}, 8, 2},
  {"alu", "daa_over", {{F::A, 0x9A}, {F::F, 0}}, {}, {}, {{F::A, 0x00}, {F::F, Z | H | P | C}}, {}, {}, 4, 1},
  {"alu", "cpl_a", {{F::A, 0x5A}, {F::F, 0}}, {}, {}, {{F::A, 0xA5}, {F::F, Y | H | N}}, {}, {}, 4, 1},
  {"alu", "neg_80", {{F::A, 0x80}, {F::F, 0}}, {}, {}, {{F::A, 0x80}, {F::F, S | P | N | C}}, {}, {}, 8, 2},
  {"alu", "neg_mirror", {{F::A, 0x01}, {F::F, 0}}, {}, {}, {{F::A, 0xFF}, {F::F, S | Y | H | X | N | C}}, {}, {}, 8, 2},

  // Rotates, shifts, RLD/RRD, BIT.
  {"rotate", "rlca_", {{F::A, 0x81}, {F::F, S | Z | P}}, {}, {}, {{F::A, 0x03}, {F::F, S | Z | P | C}}, {}, {}, 4, 1},
  {"rotate", "rra_", {{F::A, 0x50}, {F::F, C}}, {}, {}, {{F::A, 0xA8}, {F::F, Y | X}}, {}, {}, 4, 1},
  {"rotate", "rl_c", {{F::C, 0x80}, {F::F, 0}}, {}, {}, {{F::C, 0x00}, {F::F, Z | P | C}}, {}, {}, 8, 2},
  {"rotate", "sra_hl", {{F::F, 0}}, {}, {}, {{F::F, S | P | C}}, {{"sra_data", 0, 0xC0}}, {}, 25, 3},
  {"rotate", "sll_a", {{F::A, 0x80}, {F::F, 0}}, {}, {}, {{F::A, 0x01}, {F::F, C}}, {}, {}, 8, 2},
  {"rotate", "rld_", {{F::A, 0x12}, {F::F, C}}, {}, {}, {{F::A, 0x13}, {F::F, C}, {F::MEMPTR, 1, "rld_data"}},
   {{"rld_data", 0, 0x42}}, {}, 28, 3},
  {"rotate", "rrd_", {{F::A, 0x84}, {F::F, 0}}, {}, {}, {{F::A, 0x80}, {F::F, S}, {F::MEMPTR, 1, "rrd_data"}},
   {{"rrd_data", 0, 0x42}}, {}, 28, 3},
  {"rotate", "bit7_a", {{F::A, 0x80}, {F::F, C}}, {}, {}, {{F::F, S | H | C}}, {}, {}, 8, 2},
  {"rotate", "bit0_b", {{F::B, 0x28}, {F::F, 0}}, {}, {}, {{F::F, Z | Y | H | X | P}}, {}, {}, 8, 2},
  {"rotate", "bit_memptr_28", {{F::F, 0}}, {}, {}, {{F::F, Y | H | X}, {F::MEMPTR, 0x2801}}, {}, {}, 35, 4},
  {"rotate", "bit_memptr_08", {{F::F, 0}}, {}, {}, {{F::F, Z | H | X | P}, {F::MEMPTR, 0x0801}}, {}, {}, 35, 4},

  // 16-bit arithmetic: X and Y from the high byte; MEMPTR = HL + 1 before.
  {"arith16", "add_hl_de", {{F::HL, 0x0FFF}, {F::DE, 0x0001}, {F::F, S | Z | P}}, {}, {},
   {{F::HL, 0x1000}, {F::F, S | Z | H | P}, {F::MEMPTR, 0x1000}}, {}, {}, 11, 1},
  {"arith16", "add_hl_hl", {{F::HL, 0x9400}, {F::F, 0}}, {}, {},
   {{F::HL, 0x2800}, {F::F, Y | X | C}, {F::MEMPTR, 0x9401}}, {}, {}, 11, 1},
  {"arith16", "adc_hl_bc", {{F::HL, 0x7FFF}, {F::BC, 0}, {F::F, C}}, {}, {},
   {{F::HL, 0x8000}, {F::F, S | H | P}, {F::MEMPTR, 0x8000}}, {}, {}, 15, 2},
  {"arith16", "sbc_hl_de", {{F::HL, 0}, {F::DE, 1}, {F::F, 0}}, {}, {},
   {{F::HL, 0xFFFF}, {F::F, S | Y | H | X | N | C}, {F::MEMPTR, 0x0001}}, {}, {}, 15, 2},
  {"arith16", "sbc_hl_de", {{F::HL, 0x1234}, {F::DE, 0x1234}, {F::F, 0}}, {}, {},
   {{F::HL, 0}, {F::F, Z | N}}, {}, {}, 15, 2},
  {"arith16", "add_ix_sp", {{F::IX, 0x1000}, {F::SP, 0x1000}, {F::F, 0}}, {}, {},
   {{F::IX, 0x2000}, {F::F, Y}, {F::MEMPTR, 0x1001}}, {}, {}, 15, 2},
  {"arith16", "inc_bc", {{F::BC, 0xFFFF}, {F::F, 0xFF}}, {}, {}, {{F::BC, 0}, {F::F, 0xFF}}, {}, {}, 6, 1},

  // Block instructions: LDI's X and Y from A + the byte, CPI's from
  // A - (HL) - H; the I/O group's flags from the byte, C or L, and B.
  {"block", "ldi_", {{F::A, 0}, {F::F, S | Z | C}}, {}, {},
   {{F::F, S | Z | Y | X | P | C}, {F::BC, 1}, {F::HL, 1, "ldi_src"}, {F::DE, 1, "ldi_dst"}},
   {{"ldi_dst", 0, 0x0A}}, {}, 46, 5},
  {"block", "ldir_", {{F::A, 0}, {F::F, 0}}, {}, {},
   {{F::F, Y}, {F::BC, 0}, {F::HL, 3, "ldir_src"}, {F::DE, 3, "ldir_dst"}, {F::MEMPTR, 1, "ldir_at"}},
   {{"ldir_dst", 0, 1}, {"ldir_dst", 1, 2}, {"ldir_dst", 2, 3}}, {}, 30 + 21 + 21 + 16, 3 + 6},
  {"block", "cpi_equal", {{F::A, 0x10}, {F::F, C}, {F::MEMPTR, 0x1000}}, {}, {},
   {{F::F, Z | N | C}, {F::BC, 0}, {F::HL, 1, "cpi_data"}, {F::MEMPTR, 0x1001}}, {}, {}, 36, 4},
  {"block", "cpi_differ", {{F::A, 0x20}, {F::F, 0}, {F::MEMPTR, 0x1000}}, {}, {},
   {{F::F, Y | H | X | P | N}, {F::BC, 1}, {F::MEMPTR, 0x1001}}, {}, {}, 36, 4},
  {"block", "cpir_", {{F::A, 0x33}, {F::F, 0}}, {}, {},
   {{F::F, Z | P | N}, {F::BC, 1}, {F::HL, 3, "cpir_data"}, {F::MEMPTR, 2, "cpir_at"}}, {}, {},
   20 + 21 + 21 + 16, 2 + 6},
  {"block", "ini_", {{F::F, 0}}, {}, {0x0210, 0x85},
   {{F::F, N}, {F::B, 1}, {F::HL, 1, "ini_dst"}, {F::MEMPTR, 0x0211}}, {{"ini_dst", 0, 0x85}},
   {{'i', 0x0210, 0x85}}, 36, 4},
  {"block", "outi_", {{F::F, 0}}, {}, {},
   {{F::F, Z | H | N | C}, {F::B, 0}, {F::HL, 0x0111}, {F::MEMPTR, 0x0021}}, {}, {{'o', 0x0020, 0xF0}}, 36, 4},
  {"block", "otir_", {{F::F, 0}}, {}, {},
   {{F::F, Z | P | N}, {F::B, 0}, {F::HL, 0x0113}, {F::MEMPTR, 0x0031}}, {},
   {{'o', 0x0130, 0x01}, {'o', 0x0030, 0x80}}, 20 + 21 + 16, 2 + 4},
  {"block", "inir_", {{F::F, 0}}, {}, {0x0280, 0x90, 0x0180, 0x90},
   {{F::F, Z | H | N | C}, {F::B, 0}, {F::HL, 2, "inir_dst"}, {F::MEMPTR, 0x0181}},
   {{"inir_dst", 0, 0x90}, {"inir_dst", 1, 0x90}}, {}, 20 + 21 + 16, 2 + 4},

  // Jumps, calls, returns: taken and not-taken counts, MEMPTR.
  {"flow", "jr_nz", {{F::F, 0}}, {}, {}, {{F::MEMPTR, 0, "jr_nz_to"}}, {}, {}, 12, 1},
  {"flow", "jr_nz", {{F::F, Z}}, {}, {}, {{F::MEMPTR, 0}}, {}, {}, 7, 1},
  {"flow", "djnz_", {}, {}, {}, {{F::B, 0}, {F::MEMPTR, 0, "djnz_at"}}, {}, {}, 7 + 13 + 13 + 8, 4},
  {"flow", "call_z", {{F::F, Z}, {F::SP, 0x8000}}, {}, {}, {{F::SP, 0x8000}, {F::MEMPTR, 3, "call_z"}},
   {}, {}, 17 + 10, 2},
  {"flow", "call_z", {{F::F, 0}, {F::SP, 0x8000}}, {}, {}, {{F::SP, 0x8000}, {F::MEMPTR, 0, "return"}}, {}, {}, 10, 1},
  {"flow", "jp_c", {{F::F, 0}}, {}, {}, {{F::MEMPTR, 0, "jp_c_to"}}, {}, {}, 10, 1},
  {"flow", "jp_c", {{F::F, C}}, {}, {}, {{F::MEMPTR, 0, "jp_c_to"}}, {}, {}, 10, 1},
  {"flow", "ret_nc", {{F::F, 0}, {F::SP, 0x8000}}, {}, {}, {{F::SP, 0x8000}, {F::MEMPTR, 0, "ret_nc_to"}}, {}, {},
   10 + 11 + 11, 3},
  {"flow", "ret_nc", {{F::F, C}, {F::SP, 0x8000}}, {}, {}, {{F::SP, 0x7FFE}, {F::MEMPTR, 0}}, {}, {}, 10 + 11 + 5, 3},
  {"flow", "ex_sp_hl", {{F::HL, 0xABCD}}, {}, {}, {{F::HL, 0x1234}, {F::MEMPTR, 0x1234}},
   {{"stack", 0, 0xCD}, {"stack", 1, 0xAB}}, {}, 29, 2},
  {"flow", "push_pop", {{F::BC, 0x12D7}, {F::SP, 0x8000}}, {}, {}, {{F::A, 0x12}, {F::F, 0xD7}}, {}, {}, 21, 2},

  // Ports: A << 8 | n for the immediate forms, BC for the others.
  {"io", "in_a_n", {{F::A, 0x12}, {F::F, 0xAA}}, {}, {0x1234, 0x56}, {{F::A, 0x56}, {F::F, 0xAA}, {F::MEMPTR, 0x1235}},
   {}, {{'i', 0x1234, 0x56}}, 11, 1},
  {"io", "out_n_a", {{F::A, 0x12}}, {}, {}, {{F::MEMPTR, 0x1200}}, {}, {{'o', 0x12FF, 0x12}}, 11, 1},
  {"io", "in_d_c", {{F::BC, 0x1234}, {F::F, C}}, {}, {0x1234, 0x00}, {{F::D, 0}, {F::F, Z | P | C}, {F::MEMPTR, 0x1235}},
   {}, {{'i', 0x1234, 0x00}}, 12, 2},
  {"io", "in_f_c", {{F::BC, 0x1234}, {F::A, 0x77}, {F::F, C}}, {}, {0x1234, 0x80}, {{F::A, 0x77}, {F::F, S | C}}, {},
   {{'i', 0x1234, 0x80}}, 12, 2},
  {"io", "out_c_0", {{F::BC, 0x1234}}, {}, {}, {{F::MEMPTR, 0x1235}}, {}, {{'o', 0x1234, 0x00}}, 12, 2},
  {"io", "out_c_e", {{F::BC, 0x1234}, {F::E, 0x77}}, {}, {}, {{F::MEMPTR, 0x1235}}, {}, {{'o', 0x1234, 0x77}}, 12, 2},

  // DD and FD.
  {"index", "ld_ix_d", {}, {}, {}, {{F::IX, 0, "ix_data"}, {F::A, 0x5A}, {F::MEMPTR, 1, "ix_data"}},
   {{"ix_data", 1, 0x5A}}, {}, 14 + 19 + 19, 6},
  {"index", "inc_ixh", {{F::IX, 0x7F00}, {F::H, 0x7F}, {F::F, 0}}, {}, {}, {{F::IX, 0x8000}, {F::H, 0x7F}, {F::F, S | H | P}},
   {}, {}, 8, 2},
  {"index", "ld_h_ix", {{F::IX, 0, "ix_data"}}, {}, {}, {{F::H, 0x99}, {F::IX, 0, "ix_data"}, {F::MEMPTR, 2, "ix_data"}},
   {}, {}, 19, 2},
  {"index", "ld_ixl_a", {{F::IX, 0x1234}, {F::A, 0x56}, {F::L, 0}}, {}, {}, {{F::IX, 0x1256}, {F::L, 0}}, {}, {}, 8, 2},
  {"index", "ld_iy_l", {{F::IY, 1, "ix_data"}, {F::L, 0x66}}, {}, {}, {{F::IY, 1, "ix_data"}}, {{"ix_data", 0, 0x66}}, {},
   19, 2},
  // DD CB: R counts the two prefixes only; the result also goes to B.
  {"index", "rlc_ix_b", {{F::IX, 0, "ix_data"}, {F::F, 0}}, {}, {}, {{F::B, 0x03}, {F::F, P | C}, {F::MEMPTR, 1, "ix_data"}},
   {{"ix_data", 1, 0x03}}, {}, 23, 2},
  {"index", "bit_ix", {{F::IX, 0x2A02}, {F::F, 0}}, {{nullptr, 0x2A00, 0x04}}, {}, {{F::F, Y | H | X}, {F::MEMPTR, 0x2A00}},
   {}, {}, 20, 2},
  {"index", "ex_de_hl", {{F::DE, 0x1111}, {F::HL, 0x2222}, {F::IX, 0x3333}}, {}, {},
   {{F::DE, 0x2222}, {F::HL, 0x1111}, {F::IX, 0x3333}}, {}, {}, 8, 2},
  {"index", "dd_ed", {{F::A, 0x01}, {F::F, 0}}, {}, {}, {{F::A, 0xFF}, {F::F, S | Y | H | X | N | C}}, {}, {}, 12, 3},
  {"index", "dd_nop", {}, {}, {}, {}, {}, {}, 8, 2},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) { *os << c.program << ":" << c.label; }

// Runs the same test body once for each Case in kCases.
class TableTest : public ::testing::TestWithParam<Case> {};

TEST_P(TableTest, LeavesTheExpectedState) {
  const Case& c = GetParam();
  Z80Program program = Z80Program::load(c.program);
  Z80Machine machine(program);
  Z80& cpu = machine.cpu;
  // Adds the label's address and the offset, wrapping to 16 bits; with no label, the offset is the
  // address itself.
  auto address = [&](const char* label, unsigned offset) {
    return uint16_t((label ? program.at(label) : 0) + offset);
  };
  // This is applied after the reset in Z80Machine. A register a case leaves out keeps its reset
  // value, such as F = 0xFF from AF = 0xFFFF, which is why most cases set F.
  for (const Value& v : c.setup) set_field(cpu, v.field, address(v.label, v.value));
  for (const Byte& b : c.memory_setup) machine.bus.memory[address(b.label, b.offset)] = b.value;
  for (size_t k = 0; k + 1 < c.ports.size(); k += 2) machine.bus.ports[c.ports[k]] = uint8_t(c.ports[k + 1]);
  // PC is set last, to the case's label; the program itself sits at address 0.
  cpu.pc = program.at(c.label);

  EXPECT_EQ(machine.run_to_halt(), c.cycles) << "T-states";
  // Reset leaves R at 0 and the HALT's opcode fetch adds one. Taking 1 away leaves the fetches
  // before the HALT: for add_a_b, R ends at 2 and c.r is 1.
  EXPECT_EQ(unsigned(cpu.r - 1), c.r) << "R";
  for (const Value& v : c.expect) {
    char text[64];
    // The message is built first so a failure shows the field name and both values in hex.
    std::snprintf(text, sizeof text, "%s: got %04X, expected %04X", field_name(v.field),
                  get_field(cpu, v.field), address(v.label, v.value));
    EXPECT_EQ(get_field(cpu, v.field), address(v.label, v.value)) << text;
  }
  for (const Byte& b : c.memory_expect)
    EXPECT_EQ(machine.bus.memory[address(b.label, b.offset)], b.value)
        << (b.label ? b.label : "") << "+" << b.offset;
  if (!c.port_accesses.empty()) {
    std::vector<Z80TestBus::Access> ports;
    // Only 'i' and 'o' entries are kept, because the memory writes are checked separately through
    // memory_expect.
    for (const auto& a : machine.bus.accesses)
      if (a.kind != 'w') ports.push_back(a);
    EXPECT_EQ(ports, c.port_accesses);
  }
}

// The index keeps names unique, because some labels such as sbc_hl_de, jr_nz, call_z, jp_c and
// ret_nc each appear in two cases.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.program) + "_" + info.param.label + "_" + std::to_string(info.index);
}

// Creates one test per kCases entry and names it with case_name.
INSTANTIATE_TEST_SUITE_P(Groups, TableTest, ::testing::ValuesIn(kCases), case_name);

}  // namespace
}  // namespace vesk

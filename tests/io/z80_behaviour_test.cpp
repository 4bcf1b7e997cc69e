// What no outside model checks: interrupt acceptance and its timing, HALT,
// prefix chains, the Q latch of SCF/CCF and the repeat's X/Y.

#include <gtest/gtest.h>

#include "z80_program.h"

namespace vesk {
namespace {

class BehaviourTest : public ::testing::Test {
 protected:
  BehaviourTest() : program_(Z80Program::load("behaviour")), machine_(program_), cpu_(machine_.cpu) {}

  void start(const char* label) { cpu_.pc = program_.at(label); }
  uint16_t stacked() const {
    return uint16_t(machine_.bus.memory[cpu_.sp] | machine_.bus.memory[uint16_t(cpu_.sp + 1)] << 8);
  }
  uint8_t f() const { return cpu_.regs[Z80::F]; }

  Z80Program program_;
  Z80Machine machine_;
  Z80& cpu_;
};

TEST_F(BehaviourTest, AnInterruptWaitsOneInstructionAfterEi) {
  start("ei_delay");
  cpu_.interrupt_mode = 1;
  cpu_.int_line = true;
  EXPECT_EQ(cpu_.step(), 4u);  // EI
  EXPECT_EQ(cpu_.step(), 4u);  // the NOP after it runs first
  EXPECT_EQ(machine_.bus.acknowledges, 0u);
  EXPECT_EQ(cpu_.pc, program_.at("ei_delay") + 2);
  // Accepted now: 13 for the mode-1 entry and 4 for the handler's HALT,
  // one step; the return address is the second NOP.
  EXPECT_EQ(cpu_.step(), 13u + 4u);
  EXPECT_EQ(machine_.bus.acknowledges, 1u);
  EXPECT_TRUE(cpu_.halted);
  EXPECT_EQ(stacked(), program_.at("ei_delay") + 2);
  EXPECT_EQ(cpu_.iff1, 0);
  EXPECT_EQ(cpu_.iff2, 0);
}

TEST_F(BehaviourTest, EiAfterEiKeepsHoldingTheInterruptOff) {
  machine_.bus.memory[0x0200] = 0xFB;  // EI
  machine_.bus.memory[0x0201] = 0xFB;  // EI
  machine_.bus.memory[0x0202] = 0x00;  // NOP
  cpu_.pc = 0x0200;
  cpu_.interrupt_mode = 1;
  cpu_.int_line = true;
  cpu_.step();
  cpu_.step();
  EXPECT_EQ(machine_.bus.acknowledges, 0u);
  cpu_.step();  // the NOP
  EXPECT_EQ(machine_.bus.acknowledges, 0u);
  cpu_.step();
  EXPECT_EQ(machine_.bus.acknowledges, 1u);
  EXPECT_EQ(stacked(), 0x0203);
}

// EI holds off INT only: an NMI is taken right after it.
TEST_F(BehaviourTest, NmiIsTakenRightAfterEi) {
  start("ei_delay");
  cpu_.step();
  EXPECT_TRUE(cpu_.ei_pending);
  cpu_.nmi_pending = true;
  EXPECT_EQ(cpu_.step(), 11u + 4u);
  EXPECT_EQ(stacked(), program_.at("ei_delay") + 1);
  EXPECT_EQ(cpu_.iff1, 0);
  EXPECT_EQ(cpu_.iff2, 1);  // RETN would give the EI's IFF1 back
}

// LD A,I and LD A,R copy IFF2 into P/V; an interrupt accepted right after
// them has cleared IFF2 first, and P/V shows 0.
TEST_F(BehaviourTest, InterruptsRightAfterLdAIrClearParity) {
  for (const char* label : {"ld_a_i", "ld_a_r"}) {
    for (int kind = 0; kind < 3; ++kind) {  // INT mode 1, INT mode 2, NMI
      Z80Machine machine(program_);
      Z80& cpu = machine.cpu;
      cpu.pc = program_.at(label);
      cpu.iff1 = cpu.iff2 = 1;
      cpu.interrupt_mode = kind == 1 ? 2 : 1;
      cpu.i = 0x40;
      machine.bus.memory[0x40FF] = 0x38;  // mode-2 vector to the handler
      machine.bus.memory[0x4100] = 0x00;
      cpu.step();
      EXPECT_TRUE(cpu.regs[Z80::F] & Z80::kFlagPV) << label;
      if (kind == 2)
        cpu.nmi_pending = true;
      else
        cpu.int_line = true;
      cpu.step();
      EXPECT_TRUE(cpu.halted) << label << " " << kind;
      EXPECT_FALSE(cpu.regs[Z80::F] & Z80::kFlagPV) << label << " " << kind;
    }
    // Without an interrupt the instruction after keeps P/V.
    Z80Machine machine(program_);
    machine.cpu.pc = program_.at(label);
    machine.cpu.iff1 = machine.cpu.iff2 = 1;
    machine.cpu.step();
    machine.cpu.step();
    EXPECT_TRUE(machine.cpu.regs[Z80::F] & Z80::kFlagPV) << label;
  }
}

TEST_F(BehaviourTest, LdARSetsReadsRAndCarriesBit7) {
  start("ld_a_r");
  cpu_.r = 0xFE;
  cpu_.step();
  // R counted the LD A,R's two fetches before it was read; bit 7 is kept.
  EXPECT_EQ(cpu_.regs[Z80::A], 0x80);
  EXPECT_TRUE(cpu_.reads_r);
  EXPECT_EQ(cpu_.r, 0x80);
}

TEST_F(BehaviourTest, HaltedStepsCostFourAndCountR) {
  start("halt_");
  EXPECT_EQ(cpu_.step(), 4u);
  EXPECT_TRUE(cpu_.halted);
  uint16_t after = program_.at("halt_") + 1;
  EXPECT_EQ(cpu_.pc, after);
  uint8_t r = cpu_.r;
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(cpu_.step(), 4u);
    EXPECT_EQ(cpu_.pc, after);
    EXPECT_EQ(cpu_.r, uint8_t(r + n));
  }
  // An interrupt resumes at the instruction after HALT.
  cpu_.iff1 = cpu_.iff2 = 1;
  cpu_.interrupt_mode = 1;
  cpu_.int_line = true;
  EXPECT_EQ(cpu_.step(), 13u + 4u);
  EXPECT_EQ(stacked(), after);
  EXPECT_EQ(cpu_.r, uint8_t(r + 3 + 2));  // the acknowledge and the handler's HALT
}

TEST_F(BehaviourTest, NmiKeepsIff2AndEndsHalt) {
  start("halt_");
  cpu_.iff1 = cpu_.iff2 = 1;
  cpu_.step();
  cpu_.nmi_pending = true;
  uint8_t r = cpu_.r;
  EXPECT_EQ(cpu_.step(), 11u + 4u);
  EXPECT_FALSE(cpu_.nmi_pending);
  EXPECT_EQ(cpu_.pc, 0x0067);  // the handler's HALT ran
  EXPECT_EQ(cpu_.memptr, 0x0066);
  EXPECT_EQ(stacked(), program_.at("halt_") + 1);
  EXPECT_EQ(cpu_.iff1, 0);
  EXPECT_EQ(cpu_.iff2, 1);
  EXPECT_EQ(cpu_.r, uint8_t(r + 2));
}

TEST_F(BehaviourTest, MaskedInterruptIsNotTaken) {
  start("halt_");
  cpu_.interrupt_mode = 1;
  cpu_.int_line = true;  // IFF1 clear
  cpu_.step();
  cpu_.step();
  EXPECT_EQ(machine_.bus.acknowledges, 0u);
  EXPECT_TRUE(cpu_.halted);
}

TEST_F(BehaviourTest, Mode2ReadsTheVectorAtTheWholeByte) {
  start("halt_");
  cpu_.iff1 = cpu_.iff2 = 1;
  cpu_.interrupt_mode = 2;
  cpu_.i = 0x30;
  machine_.bus.acknowledge_byte = 0x41;  // odd: bit 0 is used too
  machine_.bus.memory[0x3041] = 0x38;
  machine_.bus.memory[0x3042] = 0x00;
  cpu_.int_line = true;
  EXPECT_EQ(cpu_.step(), 19u + 4u);
  EXPECT_EQ(cpu_.pc, 0x0039);
  EXPECT_EQ(cpu_.memptr, 0x0038);
  EXPECT_EQ(stacked(), program_.at("halt_"));
}

// Mode 0 runs the acknowledge byte as an opcode: its count + 2, then the
// instruction at PC in the same step.
TEST_F(BehaviourTest, Mode0ExecutesTheAcknowledgeByte) {
  struct Row {
    uint8_t mode;
    uint8_t byte;
  };
  for (Row row : {Row{0, 0xFF}, Row{3, 0xFF}}) {
    Z80Machine machine(program_);
    Z80& cpu = machine.cpu;
    cpu.pc = program_.at("halt_");
    cpu.iff1 = cpu.iff2 = 1;
    cpu.interrupt_mode = row.mode;
    machine.bus.acknowledge_byte = row.byte;  // RST 38h
    cpu.int_line = true;
    EXPECT_EQ(cpu.step(), 11u + 2u + 4u) << int(row.mode);
    EXPECT_EQ(cpu.pc, 0x0039);
    EXPECT_EQ(cpu.memptr, 0x0038);
  }
  // A byte that does not jump: INC A, then the instruction at PC.
  start("inc_a");
  cpu_.iff1 = cpu_.iff2 = 1;
  cpu_.regs[Z80::A] = 0x10;
  machine_.bus.acknowledge_byte = 0x3C;
  cpu_.int_line = true;
  uint8_t r = cpu_.r;
  EXPECT_EQ(cpu_.step(), 4u + 2u + 4u);  // INC A from the bus, INC A from memory
  EXPECT_EQ(cpu_.regs[Z80::A], 0x12);
  EXPECT_EQ(cpu_.pc, program_.at("inc_a") + 1);
  EXPECT_EQ(cpu_.r, uint8_t(r + 2));
}

TEST_F(BehaviourTest, PrefixChainTakesTheLastPrefix) {
  start("prefix_chain");
  cpu_.set_pair(Z80::IXH, 0x5555);
  cpu_.set_pair(Z80::H, 0x6666);
  uint8_t r = cpu_.r;
  EXPECT_EQ(cpu_.step(), 4u + 4u + 14u);
  EXPECT_EQ(cpu_.pair(Z80::IYH), 0x1234);
  EXPECT_EQ(cpu_.pair(Z80::IXH), 0x5555);
  EXPECT_EQ(cpu_.pair(Z80::H), 0x6666);
  EXPECT_EQ(cpu_.r, uint8_t(r + 4));
  EXPECT_EQ(cpu_.hreg, &cpu_.regs[Z80::H]);
  EXPECT_FALSE(cpu_.indexed);
}

TEST_F(BehaviourTest, ScfAndCcfReadTheFlagLatch) {
  struct Row {
    const char* label;
    uint8_t a, f;
    uint8_t loaded_f;  // the F that POP AF pops or EX AF,AF' swaps in
    uint8_t expected_f;
  };
  constexpr uint8_t S = 0x80, Y = 0x20, H = 0x10, X = 0x08, C = 0x01;
  const Row rows[] = {
      // F did not change last (reset leaves Q clear): A OR F.
      {"scf_plain", 0x00, Y | X, 0, Y | X | C},
      {"scf_plain", 0x20, X | S, 0, S | Y | X | C},
      // CP 28h wrote F (with X, Y from its operand): A alone, here 0.
      {"scf_after_cp", 0x00, 0, 0, S | C},
      // CP then NOP: F unchanged by the NOP, so A OR F again.
      {"scf_after_nop", 0x00, 0, 0, S | Y | X | C},
      // CCF after CP 28h (carry set by the borrow): H = old C, C inverted.
      {"ccf_after_cp", 0x00, 0, 0, S | H},
      // POP AF loads F without the flag logic: Q stays clear, so X and Y
      // come from A OR the popped F, with or without a prefix.
      {"scf_after_pop", 0x00, 0, Y | X, Y | X | C},
      {"scf_after_pop", 0x08, 0, Y, Y | X | C},
      {"ccf_after_pop", 0x00, 0, Y | X | C, Y | X | H},
      {"scf_after_dd_pop", 0x00, 0, Y | X, Y | X | C},
      // So does EX AF,AF': A OR the F swapped in (the F swapped out, S,
      // counts for nothing).
      {"scf_after_ex", 0x00, S, Y | X, Y | X | C},
      {"ccf_after_ex", 0x00, S, Y | X | C, Y | X | H},
      {"ccf_after_fd_ex", 0x00, S, Y | X | C, Y | X | H},
  };
  for (const Row& row : rows) {
    Z80Machine machine(program_);
    Z80& cpu = machine.cpu;
    cpu.pc = program_.at(row.label);
    cpu.regs[Z80::A] = row.a;
    cpu.regs[Z80::F] = row.f;
    cpu.regs[Z80::A2] = row.a;
    cpu.regs[Z80::F2] = row.loaded_f;
    cpu.sp = 0x8000;
    machine.bus.memory[0x8000] = row.loaded_f;  // F, then A, for POP AF
    machine.bus.memory[0x8001] = row.a;
    machine.run_to_halt();
    EXPECT_EQ(cpu.regs[Z80::F], row.expected_f) << row.label << " with A " << int(row.a);
  }
}

// A repeat leaves X and Y from the high byte of PC (pointing at the block
// instruction again) and costs 21.
TEST_F(BehaviourTest, RepeatingLdirTakesXYFromPc) {
  struct Row {
    uint16_t at;
    uint8_t xy;
  };
  for (Row row : {Row{0x2800, 0x28}, Row{0x0800, 0x08}, Row{0x2000, 0x20}, Row{0x4100, 0x00}}) {
    Z80Machine machine(program_);
    Z80& cpu = machine.cpu;
    machine.bus.memory[row.at] = 0xED;
    machine.bus.memory[uint16_t(row.at + 1)] = 0xB0;
    machine.bus.memory[0x6000] = 0xFF;
    machine.bus.memory[0x6001] = 0x02;
    cpu.pc = row.at;
    cpu.set_pair(Z80::H, 0x6000);
    cpu.set_pair(Z80::D, 0x7000);
    cpu.set_pair(Z80::B, 2);
    cpu.regs[Z80::A] = 0;
    cpu.regs[Z80::F] = 0;
    EXPECT_EQ(cpu.step(), 21u);
    EXPECT_EQ(cpu.pc, row.at);
    EXPECT_EQ(cpu.memptr, row.at + 1);
    EXPECT_EQ(cpu.regs[Z80::F], row.xy | Z80::kFlagPV) << std::hex << row.at;
    // The last one does not repeat: X = bit 3 and Y = bit 1 of A + the byte (2).
    EXPECT_EQ(cpu.step(), 16u);
    EXPECT_EQ(cpu.pc, row.at + 2);
    EXPECT_EQ(cpu.regs[Z80::F], Z80::kFlagY);
  }
}

// INIR/OTIR's repeat reworks H and P/V from B.
TEST_F(BehaviourTest, RepeatingBlockIoReworksHAndParity) {
  struct Row {
    uint8_t opcode;  // ED B2 INIR or ED B3 OTIR
    uint8_t b, c, byte;
    uint8_t expected_f;  // less X and Y
  };
  constexpr uint8_t S = 0x80, H = 0x10, P = 0x04, N = 0x02, C = 0x01;
  // PC is 0x4000: X and Y of the repeat are 0.
  const Row rows[] = {
      // INIR, k = 0x90 + 0x81 > 255 (C), bit 7 set; B = 1 after. P/V =
      // parity((k & 7) ^ B) = parity(0): 1, inverted when (B - 1) & 7 = 0 has
      // odd parity: kept. H = (B & 15) == 0: 0.
      {0xB2, 2, 0x80, 0x90, N | P | C},
      // INIR, k = 0x70 + 0x90 > 255 (C), bit 7 clear; B = 0x10 after. P/V =
      // parity(0 ^ 0x10): 0, inverted as (B + 1) & 7 = 1 is odd: 1. H =
      // (B & 15) == 15: 0.
      {0xB2, 0x11, 0x8F, 0x70, P | C},
      // OTIR, k = 0x01 + L 0x01, no carry; B = 0x81 after. P/V =
      // parity(2 ^ 0x81): 0, inverted as B & 7 = 1 is odd: 1; H kept.
      {0xB3, 0x82, 0x00, 0x01, S | P},
      // OTIR, k = 0x80 + L 0x81 > 255 (C), bit 7 set; B = 0xF0 after. H =
      // (B & 15) == 0: 1. P/V = parity(1 ^ 0xF0): 0, inverted as
      // (B - 1) & 7 = 7 is odd: 1.
      {0xB3, 0xF1, 0x00, 0x80, S | H | N | P | C},
  };

  for (const Row& row : rows) {
    Z80Machine machine(program_);
    Z80& cpu = machine.cpu;
    machine.bus.memory[0x4000] = 0xED;
    machine.bus.memory[0x4001] = row.opcode;
    cpu.pc = 0x4000;
    cpu.regs[Z80::B] = row.b;
    cpu.regs[Z80::C] = row.c;
    // OTIR reads its byte at HL, whose new L is 0x81 for the carry rows.
    cpu.set_pair(Z80::H, row.opcode == 0xB3 && row.byte == 0x80 ? 0x5080 : 0x5000);
    machine.bus.memory[cpu.pair(Z80::H)] = row.byte;
    machine.bus.ports[uint16_t(row.b << 8 | row.c)] = row.byte;
    cpu.regs[Z80::F] = 0;
    EXPECT_EQ(cpu.step(), 21u);
    EXPECT_EQ(cpu.pc, 0x4000);
    EXPECT_EQ(cpu.regs[Z80::F], row.expected_f) << std::hex << int(row.opcode) << " " << int(row.b);
  }
}

}  // namespace
}  // namespace vesk

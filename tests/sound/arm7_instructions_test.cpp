// ARM7 instructions where the chip does what qemu-arm does not (and so the
// differential suite keeps them out), the edges of the transfers, and the
// cycles of every class.

#include "tests/sound/arm7_fixture.h"

namespace vesk {
namespace {

using Arm7InstructionTest = test::Arm7Fixture;

TEST_F(Arm7InstructionTest, PcReadsPlusEightAndPlusTwelveWithARegisterShift) {
  EXPECT_EQ(step_at(0x100, {0xE28F0000}), 1u);  // add r0, pc, #0
  EXPECT_EQ(cpu.r[0], 0x108u);
  cpu.r[1] = 3;
  cpu.r[2] = 4;
  EXPECT_EQ(step_at(0x100, {0xE08F0211}), 2u);  // add r0, pc, r1, lsl r2
  EXPECT_EQ(cpu.r[0], 0x10Cu + (3u << 4));
}

TEST_F(Arm7InstructionTest, StoredPcIsPlusTwelve) {
  cpu.r[0] = 0x1000;
  EXPECT_EQ(step_at(0x100, {0xE580F000}), 2u);  // str pc, [r0]
  EXPECT_EQ(bus.get32(0x1000), 0x10Cu);
  step_at(0x200, {0xE8808000});  // stmia r0, {pc}
  EXPECT_EQ(bus.get32(0x1000), 0x20Cu);
  step_at(0x300, {0xE1C0F0B0});  // strh pc, [r0]
  EXPECT_EQ(bus.get32(0x1000), 0x30Cu);
}

TEST_F(Arm7InstructionTest, UnalignedWordLoadsRotateTheAlignedWord) {
  bus.put32(0x1000, 0x44332211);
  const uint32_t expected[4] = {0x44332211, 0x11443322, 0x22114433, 0x33221144};
  for (uint32_t k = 0; k < 4; ++k) {
    cpu.r[1] = 0x1000 + k;
    EXPECT_EQ(step_at(0x100, {0xE5910000}), 3u);  // ldr r0, [r1]
    EXPECT_EQ(cpu.r[0], expected[k]) << k;
    cpu.r[2] = 0x1000 + k;
    cpu.r[1] = 0xDEAD;
    step_at(0x100, {0xE1020091});  // swp r0, r1, [r2]: rotated too
    EXPECT_EQ(cpu.r[0], expected[k]) << k;
    EXPECT_EQ(bus.get32(0x1000), 0xDEADu);
    bus.put32(0x1000, 0x44332211);
  }
  // Stores clear the low bits.
  cpu.r[0] = 0xAABBCCDD;
  cpu.r[1] = 0x1003;
  step_at(0x100, {0xE5810000});  // str r0, [r1]
  EXPECT_EQ(bus.get32(0x1000), 0xAABBCCDDu);
}

TEST_F(Arm7InstructionTest, HalfwordLoadsAtAnOddAddress) {
  bus.put32(0x1000, 0x0000F0A5);  // halfword 0xF0A5 at 0x1000
  cpu.r[1] = 0x1000;
  step_at(0x100, {0xE1D100B1});  // ldrh r0, [r1, #1]
  EXPECT_EQ(cpu.r[0], 0xA50000F0u);
  step_at(0x100, {0xE1D100F1});  // ldrsh r0, [r1, #1]: the high byte, sign-extended
  EXPECT_EQ(cpu.r[0], 0xFFFFFFF0u);
  step_at(0x100, {0xE1D100F0});  // ldrsh r0, [r1]
  EXPECT_EQ(cpu.r[0], 0xFFFFF0A5u);
  step_at(0x100, {0xE1D100D0});  // ldrsb r0, [r1]
  EXPECT_EQ(cpu.r[0], 0xFFFFFFA5u);
}

TEST_F(Arm7InstructionTest, AnEmptyListMovesPcAndSixteenWords) {
  cpu.r[0] = 0x1000;
  bus.put32(0x1000, 0x2002);
  EXPECT_EQ(step_at(0x100, {0xE8B00000}), 5u);  // ldmia r0!, {}
  EXPECT_EQ(cpu.pc, 0x2000u);
  EXPECT_EQ(cpu.r[0], 0x1040u);
  EXPECT_EQ(step_at(0x300, {0xE8A00000}), 2u);  // stmia r0!, {}
  EXPECT_EQ(bus.get32(0x1040), 0x30Cu);
  EXPECT_EQ(cpu.r[0], 0x1080u);
}

TEST_F(Arm7InstructionTest, StmStoresTheNewBaseUnlessTheBaseIsLowest) {
  cpu.r[0] = 0xAA;
  cpu.r[1] = 0x1000;
  cpu.r[2] = 0xBB;
  step_at(0x100, {0xE8A10006});           // stmia r1!, {r1, r2}
  EXPECT_EQ(bus.get32(0x1000), 0x1000u);  // lowest: the old base
  EXPECT_EQ(cpu.r[1], 0x1008u);
  step_at(0x100, {0xE8A10003});  // stmia r1!, {r0, r1}
  EXPECT_EQ(bus.get32(0x1008), 0xAAu);
  EXPECT_EQ(bus.get32(0x100C), 0x1010u);  // not lowest: the new base
  EXPECT_EQ(cpu.r[1], 0x1010u);
}

TEST_F(Arm7InstructionTest, LoadsIntoTheBaseKeepTheLoadedValue) {
  bus.put32(0x1000, 0x11);
  bus.put32(0x1004, 0x22);
  cpu.r[0] = 0x1000;
  step_at(0x100, {0xE8B00003});  // ldmia r0!, {r0, r1}: no write-back
  EXPECT_EQ(cpu.r[0], 0x11u);
  EXPECT_EQ(cpu.r[1], 0x22u);
  cpu.r[1] = 0x1000;
  step_at(0x100, {0xE5B11004});  // ldr r1, [r1, #4]!: write-back, then the load
  EXPECT_EQ(cpu.r[1], 0x22u);
  cpu.r[1] = 0x1000;
  step_at(0x100, {0xE5A11004});  // str r1, [r1, #4]!: the value before write-back
  EXPECT_EQ(bus.get32(0x1004), 0x1000u);
  EXPECT_EQ(cpu.r[1], 0x1004u);
}

TEST_F(Arm7InstructionTest, BaseR15IsNeverWrittenBack) {
  bus.put32(0x10C, 0x5555);
  step_at(0x100, {0xE5BF0004});  // ldr r0, [pc, #4]!
  EXPECT_EQ(cpu.r[0], 0x5555u);
  EXPECT_EQ(cpu.pc, 0x104u);
}

TEST_F(Arm7InstructionTest, UserFormsActAsThePlainForms) {
  bus.put32(0x1000, 0x77);
  cpu.r[1] = 0x1000;
  EXPECT_EQ(step_at(0x100, {0xE4B10004}), 3u);  // ldrt r0, [r1], #4
  EXPECT_EQ(cpu.r[0], 0x77u);
  EXPECT_EQ(cpu.r[1], 0x1004u);
}

TEST_F(Arm7InstructionTest, MultipliesIntoR15WriteNothing) {
  cpu.r[1] = 3;
  cpu.r[2] = 5;
  step_at(0x100, {0xE00F0291});  // mul pc, r1, r2
  EXPECT_EQ(cpu.pc, 0x104u);
}

TEST_F(Arm7InstructionTest, ConditionNeverSkipsInOneCycle) {
  EXPECT_EQ(step_at(0x100, {0xF3A00001}), 1u);  // condition 15
  EXPECT_EQ(cpu.r[0], 0u);
  EXPECT_EQ(cpu.executed, 0u);
  EXPECT_EQ(step_at(0x100, {0x13A00001}), 1u);  // movne with Z clear runs
  EXPECT_EQ(cpu.r[0], 1u);
  EXPECT_EQ(cpu.executed, 1u);
}

TEST_F(Arm7InstructionTest, ConditionMasksAgreeWithTheirDefinitions) {
  for (uint32_t nzcv = 0; nzcv < 16; ++nzcv) {
    const bool n = nzcv & 8, z = nzcv & 4, c = nzcv & 2, v = nzcv & 1;
    const bool expected[16] = {z,       !z,     c,      !c,           n,           !n,   v,    !v, c && !z,
                               !c || z, n == v, n != v, !z && n == v, z || n != v, true, false};
    for (uint32_t cond = 0; cond < 16; ++cond) {
      EXPECT_EQ((Arm7::condition_masks[cond] >> nzcv) & 1, expected[cond] ? 1 : 0) << cond << " " << nzcv;
    }
  }
}

// Cycles per class, with the multiplier rule: m = 1 when bits 31-8 of Rs are
// all 0 or all 1, 2 for bits 31-16, 3 for bits 31-24, else 4.
TEST_F(Arm7InstructionTest, CyclesOfEveryClass) {
  struct Case {
    const char* name;
    uint32_t word;
    uint32_t rs;  // r2
    uint32_t cycles;
  };
  const Case cases[] = {
      {"add r0, r0, r1", 0xE0800001, 0, 1},
      {"add r0, r0, r1, lsl r2", 0xE0800211, 0, 2},
      {"mov pc, r0", 0xE1A0F000, 0, 3},
      {"add pc, r0, r1, lsl r2", 0xE080F211, 0, 4},
      {"mrs r2, cpsr", 0xE10F2000, 0, 1},
      {"msr cpsr_f, #0xF0000000", 0xE328F20F, 0, 1},
      {"mul r0, r1, r2 (0x80)", 0xE0000291, 0x80, 2},
      {"mul r0, r1, r2 (0xFFFFFF80)", 0xE0000291, 0xFFFFFF80, 2},
      {"mul r0, r1, r2 (0x12345)", 0xE0000291, 0x12345, 4},
      {"mul r0, r1, r2 (0xFFFF1234)", 0xE0000291, 0xFFFF1234, 3},
      {"mul r0, r1, r2 (0x12345678)", 0xE0000291, 0x12345678, 5},
      {"mla r0, r1, r2, r3 (0x80)", 0xE0203291, 0x80, 3},
      {"umull r0, r1, r3, r2 (0x12345678)", 0xE0810293, 0x12345678, 6},
      {"umlal r0, r1, r3, r2 (0x100)", 0xE0A10293, 0x100, 5},
      {"smull r0, r1, r3, r2 (0xFFFFFFFF)", 0xE0C10293, 0xFFFFFFFF, 3},
      {"swp r0, r1, [r2]", 0xE1020091, 0x1000, 4},
      {"swpb r0, r1, [r2]", 0xE1420091, 0x1000, 4},
      {"ldr r0, [r2]", 0xE5920000, 0x1000, 3},
      {"ldrh r0, [r2]", 0xE1D200B0, 0x1000, 3},
      {"ldr pc, [r2]", 0xE592F000, 0x1000, 5},
      {"str r0, [r2]", 0xE5820000, 0x1000, 2},
      {"strh r0, [r2]", 0xE1C200B0, 0x1000, 2},
      {"ldmia r2, {r0, r1, r3}", 0xE892000B, 0x1000, 5},
      {"ldmia r2, {r0, r1, pc}", 0xE8928003, 0x1000, 7},
      {"stmia r2, {r0, r1, r3}", 0xE882000B, 0x1000, 4},
      {"b .", 0xEAFFFFFE, 0, 3},
      {"bl .", 0xEBFFFFFE, 0, 3},
      {"bx r2", 0xE12FFF12, 0x100, 3},
      {"swi 0", 0xEF000000, 0, 3},
      {"undefined", 0xE6000010, 0, 3},
      {"moveq with Z clear", 0x03A00001, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus.attach(cpu);
    cpu.r[2] = c.rs;
    EXPECT_EQ(step_at(0x100, {c.word}), c.cycles);
    // The decoded path counts the same.
    bus.attach(cpu);
    cpu.r[2] = c.rs;
    cpu.pc = 0x100;
    EXPECT_EQ(cpu.step_decoded(), c.cycles);
  }
}

TEST_F(Arm7InstructionTest, MultiplyResultsAndFlags) {
  cpu.r[1] = 0xFFFFFFFF;  // -1
  cpu.r[2] = 2;
  cpu.r[3] = 0;
  step_at(0x100, {0xE0910392});   // umulls r0, r1, r2, r3 -> r2 * r3 = 0
  EXPECT_EQ(cpu.cpsr >> 30, 1u);  // Z
  cpu.r[2] = 0xFFFFFFFF;
  cpu.r[3] = 2;
  cpu.r[0] = 1;
  cpu.r[1] = 0;
  step_at(0x100, {0xE0F10392});  // smlals r0, r1, r2, r3: -2 + 1
  EXPECT_EQ(cpu.r[0], 0xFFFFFFFFu);
  EXPECT_EQ(cpu.r[1], 0xFFFFFFFFu);
  EXPECT_EQ(cpu.cpsr >> 30, 2u);  // N
  cpu.cpsr |= 0x30000000;         // C and V stay as they are
  cpu.r[1] = 7;
  cpu.r[2] = 6;
  cpu.r[3] = 0;
  step_at(0x100, {0xE0303291});  // mlas r0, r1, r2, r3
  EXPECT_EQ(cpu.r[0], 42u);
  EXPECT_EQ(cpu.cpsr >> 28, 3u);
}

// The decoder picks the specialised handlers by row and form, and leaves the
// rare words to the plain interpreter's switch.
TEST_F(Arm7InstructionTest, DecodePicksHandlersByRowAndForm) {
  struct Case {
    const char* name;
    uint32_t word;
    Arm7::Handler handler;
  };
  const Case cases[] = {
      {"adds r0, r0, #0", 0xE2900000, Arm7::alu_handlers[(4 * 2 + 1) * 6 + 5]},
      {"add r0, r0, r1, lsl r2", 0xE0800211, Arm7::alu_handlers[(4 * 2) * 6 + 4]},
      {"mov r0, r1, ror #3", 0xE1A001E1, Arm7::alu_handlers[(13 * 2) * 6 + 3]},
      {"cmp r0, r1", 0xE1500001, Arm7::alu_handlers[(10 * 2 + 1) * 6 + 0]},
      {"mov pc, r0", 0xE1A0F000, &Arm7::op_execute},
      {"mrs r2, cpsr", 0xE10F2000, &Arm7::op_execute},
      {"msr cpsr_f, #0xF0000000", 0xE328F20F, &Arm7::op_execute},
      {"bx r0", 0xE12FFF10, &Arm7::op_bx},
      {"ldr r0, [r1, -r2, lsl #2]!", 0xE7310102, Arm7::transfer_handlers[0x13 * 5 + 0]},
      {"ldrb r0, [r1], -r2, ror #4", 0xE6510262, Arm7::transfer_handlers[0x05 * 5 + 3]},
      {"ldr r0, [r1]", 0xE5910000, Arm7::transfer_handlers[0x19 * 5 + 4]},
      {"class 3 with bit 4", 0xE6000010, &Arm7::op_execute},
      {"ldrh r0, [r1]", 0xE1D100B0, &Arm7::op_halfword},
      {"mul r0, r1, r2", 0xE0000291, &Arm7::op_multiply},
      {"umull r0, r1, r2, r3", 0xE0810392, &Arm7::op_multiply_long},
      {"swp r0, r1, [r2]", 0xE1020091, &Arm7::op_swap},
      {"ldm r0, {r1, r2}", 0xE8900006, &Arm7::op_block},
      {"b .", 0xEAFFFFFE, &Arm7::op_branch},
      {"bl .", 0xEBFFFFFE, &Arm7::op_branch_link},
      {"swi 0", 0xEF000000, &Arm7::op_execute},
      {"cdp", 0xEE000100, &Arm7::op_execute},
  };
  for (const Case& c : cases) EXPECT_EQ(Arm7::decode(c.word), c.handler) << c.name;
  // The 352 handlers are distinct functions.
  for (int i = 0; i < 192; ++i) {
    for (int j = 0; j < i; ++j) ASSERT_NE(Arm7::alu_handlers[i], Arm7::alu_handlers[j]) << i << " " << j;
  }
  for (int i = 0; i < 160; ++i) {
    for (int j = 0; j < i; ++j)
      ASSERT_NE(Arm7::transfer_handlers[i], Arm7::transfer_handlers[j]) << i << " " << j;
  }
}

}  // namespace
}  // namespace vesk

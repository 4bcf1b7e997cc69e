// The ARM7's processor state: reset, modes and banks, interrupt and trap
// entry, status transfers, the return from exceptions, Thumb refusals,
// memory paths, trace lines and snapshots.

#include <cstring>

#include "tests/sound/arm7_fixture.h"

namespace vesk {
namespace {

using test::Arm7Access;
using Arm7CoreTest = test::Arm7Fixture;

constexpr uint32_t kMovR0_1 = 0xE3A00001;  // mov r0, #1
constexpr uint32_t kNop = 0xE1A00000;      // mov r0, r0

TEST_F(Arm7CoreTest, ResetStartsAtZeroInSupervisorModeWithInterruptsMasked) {
  cpu.r[3] = 7;
  cpu.executed = 99;
  cpu.fiq_line = true;
  cpu.not_executed = 5;
  cpu.reset();
  EXPECT_EQ(cpu.cpsr, 0xD3u);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(cpu.r[3], 0u);
  EXPECT_EQ(cpu.executed, 0u);
  // The input lines, the window and the translator's counters stay.
  EXPECT_TRUE(cpu.fiq_line);
  EXPECT_EQ(cpu.not_executed, 5u);
  EXPECT_EQ(cpu.ram, bus.ram.data());
  bus.load(0, {kMovR0_1});
  EXPECT_EQ(cpu.step(), 1u);  // FIQ masked: not taken
  EXPECT_EQ(cpu.current_pc, 0u);
  EXPECT_EQ(cpu.r[0], 1u);
  EXPECT_EQ(cpu.cpsr & 31, Arm7::kSupervisor);
}

TEST_F(Arm7CoreTest, ModesKeepTheirOwnBankedRegisters) {
  for (uint32_t i = 0; i < 15; ++i) cpu.r[i] = 0x100 + i;  // supervisor
  cpu.switch_mode(Arm7::kFiq);
  EXPECT_EQ(cpu.cpsr & 31, Arm7::kFiq);
  EXPECT_EQ(cpu.r[7], 0x107u);  // r0-r7 are shared
  for (uint32_t i = 8; i < 15; ++i) {
    EXPECT_EQ(cpu.r[i], 0u) << i;  // FIQ's own r8-r14
    cpu.r[i] = 0x200 + i;
  }
  cpu.switch_mode(Arm7::kIrq);
  EXPECT_EQ(cpu.r[8], 0x108u);  // the user r8-r12 ...
  EXPECT_EQ(cpu.r[13], 0u);     // ... with IRQ's r13/r14
  cpu.r[13] = 0x313;
  cpu.switch_mode(Arm7::kUser);
  EXPECT_EQ(cpu.r[12], 0x10Cu);
  EXPECT_EQ(cpu.r[13], 0u);
  cpu.r[13] = 0x413;
  cpu.switch_mode(Arm7::kSystem);
  EXPECT_EQ(cpu.r[13], 0x413u);  // system mode shares the user bank
  cpu.switch_mode(Arm7::kSupervisor);
  for (uint32_t i = 8; i < 15; ++i) EXPECT_EQ(cpu.r[i], 0x100 + i) << i;
  cpu.switch_mode(Arm7::kFiq);
  for (uint32_t i = 8; i < 15; ++i) EXPECT_EQ(cpu.r[i], 0x200 + i) << i;
  cpu.switch_mode(Arm7::kIrq);
  EXPECT_EQ(cpu.r[13], 0x313u);
}

TEST_F(Arm7CoreTest, AnIllegalModeNumberIsNotedAndUsesTheUserRegisters) {
  open_trace();
  cpu.r[13] = 0x55;  // supervisor's
  cpu.switch_mode(Arm7::kUser);
  cpu.r[13] = 0x66;
  cpu.switch_mode(0x15);
  EXPECT_EQ(cpu.cpsr & 31, 0x15u);
  EXPECT_EQ(cpu.r[13], 0x66u);
  EXPECT_EQ(trace_text(), "arm7 00000000 # illegal mode 00000015\n");
}

TEST_F(Arm7CoreTest, FiqEntryTakesPriorityAndCostsThreeCycles) {
  enter(Arm7::kUser);
  cpu.cpsr = 0xF0000000u | Arm7::kUser;  // flags set, interrupts enabled
  bus.load(0x1C, {kNop});
  cpu.fiq_line = true;
  cpu.irq_line = true;
  EXPECT_EQ(step_at(0x400, {kMovR0_1}), 3u + 1u);
  EXPECT_EQ(cpu.cpsr & 31, Arm7::kFiq);
  EXPECT_EQ(cpu.cpsr & 0xE0, 0xC0u);  // I and F set, T clear
  EXPECT_EQ(cpu.spsr[0], 0xF0000010u);
  EXPECT_EQ(cpu.r[14], 0x404u);  // the interrupted pc + 4: SUBS pc, lr, #4 returns
  EXPECT_EQ(cpu.current_pc, 0x1Cu);
  EXPECT_EQ(cpu.pc, 0x20u);
  EXPECT_EQ(cpu.r[0], 0u);  // the interrupted instruction did not run
}

TEST_F(Arm7CoreTest, IrqEntryLeavesFAlone) {
  cpu.cpsr = Arm7::kSystem;
  cpu.irq_line = true;
  bus.load(0x18, {kNop});
  EXPECT_EQ(step_at(0x400, {kMovR0_1}), 4u);
  EXPECT_EQ(cpu.cpsr & 0xFF, 0x80u | Arm7::kIrq);
  EXPECT_EQ(cpu.spsr[1], Arm7::kSystem);
  EXPECT_EQ(cpu.r[14], 0x404u);
}

TEST_F(Arm7CoreTest, MaskedInterruptsWait) {
  cpu.cpsr = 0xC0 | Arm7::kUser;
  cpu.fiq_line = true;
  cpu.irq_line = true;
  EXPECT_EQ(step_at(0x400, {kMovR0_1}), 1u);
  EXPECT_EQ(cpu.r[0], 1u);
  cpu.cpsr = 0x40 | Arm7::kUser;  // IRQ enabled only
  EXPECT_EQ(cpu.take_interrupt(), 3u);
  EXPECT_EQ(cpu.cpsr & 31, Arm7::kIrq);
}

// Words that trap as undefined: the class-3 hole, coprocessor forms, the
// halfword stores other than STRH, a multiply-space word that is none of the
// multiplies or swaps, and a status-space word that is no MRS, MSR or BX.
TEST_F(Arm7CoreTest, UndefinedWordsTrapToVectorFour) {
  const uint32_t words[] = {0xE6000010, 0xEE000100, 0xEE010F10, 0xEC000000, 0xE1C000D0,
                            0xE1C000F0, 0xE1200090, 0xE1000010, 0xE1400000, 0xE3000000};
  for (uint32_t word : words) {
    SCOPED_TRACE(testing::Message() << std::hex << word);
    cpu.reset();
    if (cpu.trace) std::fclose(cpu.trace);
    open_trace();
    cpu.cpsr = 0x40000040 | Arm7::kUser;  // Z set, F set, I clear
    EXPECT_EQ(step_at(0x200, {word}), 3u);
    EXPECT_EQ(cpu.cpsr, 0x400000C0u | Arm7::kUndefined);
    EXPECT_EQ(cpu.spsr[4], 0x40000040u | Arm7::kUser);
    EXPECT_EQ(cpu.r[14], 0x204u);
    EXPECT_EQ(cpu.pc, 4u);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "arm7 00000200 f 00000200 4 %08x\narm7 00000200 # undefined %08x\n", word, word);
    EXPECT_EQ(trace_text(), expected);
  }
}

TEST_F(Arm7CoreTest, SwiEntersSupervisorModeAtVectorEight) {
  cpu.cpsr = 0x20000000u | Arm7::kUser;
  cpu.r[13] = 0x1313;
  EXPECT_EQ(step_at(0x300, {0xEF000000}), 3u);
  EXPECT_EQ(cpu.cpsr, 0x20000080u | Arm7::kSupervisor);
  EXPECT_EQ(cpu.spsr[2], 0x20000000u | Arm7::kUser);
  EXPECT_EQ(cpu.r[14], 0x304u);
  EXPECT_EQ(cpu.r[13], 0u);  // supervisor's own
  EXPECT_EQ(cpu.pc, 8u);
}

TEST_F(Arm7CoreTest, UserModeMayWriteOnlyTheFlags) {
  cpu.cpsr = Arm7::kUser;
  step_at(0x100, {0xE328F20F});  // msr cpsr_f, #0xF0000000
  EXPECT_EQ(cpu.cpsr, 0xF0000000u | Arm7::kUser);
  step_at(0x100, {0xE321F0D3});  // msr cpsr_c, #0xD3
  EXPECT_EQ(cpu.cpsr, 0xF0000000u | Arm7::kUser);
  cpu.r[1] = 0x12345678;
  step_at(0x100, {0xE16FF001});  // msr spsr_fsxc, r1: user mode has none
  for (uint32_t s : cpu.spsr) EXPECT_EQ(s, 0u);
  step_at(0x100, {0xE14F3000});  // mrs r3, spsr: gives the cpsr
  EXPECT_EQ(cpu.r[3], cpu.cpsr);
}

TEST_F(Arm7CoreTest, PrivilegedMsrSwitchesModeWithItsBanks) {
  cpu.r[8] = 0x88;
  EXPECT_EQ(step_at(0x100, {0xE321F0D1}), 1u);  // msr cpsr_c, #0xD1: FIQ
  EXPECT_EQ(cpu.cpsr, 0xD1u);
  EXPECT_EQ(cpu.r[8], 0u);
  cpu.r[1] = 0xA00000D2;
  step_at(0x100, {0xE16FF001});  // msr spsr_fsxc, r1
  EXPECT_EQ(cpu.spsr[0], 0xA00000D2u);
  step_at(0x100, {0xE14F3000});  // mrs r3, spsr
  EXPECT_EQ(cpu.r[3], 0xA00000D2u);
  cpu.r[0] = 0xD3;
  step_at(0x100, {0xE129F000});  // msr cpsr_fc, r0
  EXPECT_EQ(cpu.cpsr, 0xD3u);
  EXPECT_EQ(cpu.r[8], 0x88u);
}

TEST_F(Arm7CoreTest, StatusWritesRefuseThumb) {
  open_trace();
  cpu.r[0] = 0x30 | Arm7::kSupervisor;
  step_at(0x100, {0xE121F000});  // msr cpsr_c, r0 with T
  EXPECT_EQ(cpu.cpsr, 0x13u);
  cpu.spsr[2] = 0x20000030u | Arm7::kUser;
  cpu.r[14] = 0x400;
  EXPECT_EQ(step_at(0x104, {0xE1B0F00E}), 3u);  // movs pc, lr
  EXPECT_EQ(cpu.cpsr, 0x20000010u);
  EXPECT_EQ(cpu.pc, 0x400u);
  EXPECT_EQ(trace_text(),
            "arm7 00000100 f 00000100 4 e121f000\n"
            "arm7 00000100 # thumb state refused 00000033\n"
            "arm7 00000104 f 00000104 4 e1b0f00e\n"
            "arm7 00000104 # thumb state refused 20000030\n");
}

TEST_F(Arm7CoreTest, BxToAnOddTargetStaysInArmState) {
  open_trace();
  cpu.r[0] = 0x1235;
  EXPECT_EQ(step_at(0x100, {0xE12FFF10}), 3u);  // bx r0
  EXPECT_EQ(cpu.pc, 0x1234u);
  EXPECT_EQ(cpu.cpsr & Arm7::kFlagT, 0u);
  EXPECT_EQ(trace_text(),
            "arm7 00000100 f 00000100 4 e12fff10\narm7 00000100 # thumb entry refused 00001235\n");
}

// Returns from exceptions: the saved status comes back through the mode
// switch before the pc is written.
TEST_F(Arm7CoreTest, ReturnsRestoreTheSavedStatus) {
  struct Case {
    const char* name;
    uint32_t word;
    uint32_t cycles;
    uint32_t pc;
  };
  const Case cases[] = {
      {"movs pc, lr", 0xE1B0F00E, 3, 0x2000},
      {"subs pc, lr, #4", 0xE25EF004, 3, 0x1FFC},
      {"ldmia sp!, {r0, pc}^", 0xE8FD8001, 6, 0x3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus.attach(cpu);
    cpu.r[8] = 0x808;  // user r8
    enter(Arm7::kIrq);
    cpu.r[13] = 0x8000;
    cpu.r[14] = 0x2003;
    bus.put32(0x8000, 0x77);
    bus.put32(0x8004, 0x3001);
    cpu.spsr[1] = 0x80000000u | Arm7::kUser;
    EXPECT_EQ(step_at(0x100, {c.word}), c.cycles);
    EXPECT_EQ(cpu.cpsr, 0x80000000u | Arm7::kUser);
    EXPECT_EQ(cpu.pc, c.pc);
    EXPECT_EQ(cpu.r[8], 0x808u);
    EXPECT_EQ(cpu.r[13], 0u);  // the user's; IRQ's r13 stays banked
    cpu.switch_mode(Arm7::kIrq);
    EXPECT_EQ(cpu.r[13], c.word == 0xE8FD8001 ? 0x8008u : 0x8000u);
  }
}

TEST_F(Arm7CoreTest, TestOpcodesWithSAndR15RestoreStatusAndLeavePc) {
  enter(Arm7::kSupervisor);
  cpu.spsr[2] = 0x40000000u | Arm7::kSystem;
  EXPECT_EQ(step_at(0x100, {0xE33FF000}), 1u);  // teq pc, #0 with Rd = 15
  EXPECT_EQ(cpu.cpsr, 0x40000000u | Arm7::kSystem);
  EXPECT_EQ(cpu.pc, 0x104u);
}

TEST_F(Arm7CoreTest, UserBankTransfersFromFiqMode) {
  for (uint32_t i = 8; i < 15; ++i) cpu.r[i] = 0x100 + i;  // supervisor: user r8-r12
  cpu.switch_mode(Arm7::kUser);
  cpu.r[13] = 0x10D;
  cpu.r[14] = 0x10E;
  enter(Arm7::kFiq);
  for (uint32_t i = 8; i < 15; ++i) cpu.r[i] = 0x200 + i;
  cpu.r[0] = 0x1000;
  EXPECT_EQ(step_at(0x100, {0xE8C07F00}), 8u);  // stmia r0, {r8-r14}^
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(bus.get32(0x1000 + 4 * i), 0x108 + i) << i;
  for (uint32_t i = 0; i < 7; ++i) bus.put32(0x1000 + 4 * i, 0x300 + i);
  EXPECT_EQ(step_at(0x100, {0xE8D07F00}), 9u);                            // ldmia r0, {r8-r14}^
  for (uint32_t i = 8; i < 15; ++i) EXPECT_EQ(cpu.r[i], 0x200 + i) << i;  // FIQ's untouched
  cpu.switch_mode(Arm7::kUser);
  for (uint32_t i = 8; i < 15; ++i) EXPECT_EQ(cpu.r[i], 0x300 + i - 8) << i;
}

TEST_F(Arm7CoreTest, UnmappedFetchNeverRunsAndCostsOneCycle) {
  cpu.pc = 0x900000;
  const uint64_t before = cpu.executed;
  EXPECT_EQ(cpu.step(), 1u);
  EXPECT_EQ(cpu.pc, 0x900004u);
  EXPECT_EQ(cpu.executed, before);
  EXPECT_EQ(cpu.step_decoded(), 1u);
  EXPECT_EQ(cpu.pc, 0x900008u);
  EXPECT_EQ(cpu.read32(0x900000), 0xFFFFFFFFu);
  EXPECT_EQ(cpu.read8(0x900001), 0xFFu);
  EXPECT_EQ(cpu.read16(0x900002), 0xFFFFu);
}

TEST_F(Arm7CoreTest, AccessesAlignAndChooseTheirPath) {
  bus.put32(0x1000, 0x44332211);
  EXPECT_EQ(cpu.read32(0x1003), 0x44332211u);  // the caller rotates
  EXPECT_EQ(cpu.read16(0x1003), 0x4433u);
  EXPECT_EQ(cpu.read8(0x1003), 0x44u);
  EXPECT_TRUE(bus.log.empty());  // wave RAM is the fast path
  cpu.write32(0x800102, 0xCAFEBABE);
  cpu.write16(0x800011, 0x1234);
  cpu.write8(0x800020, 0x1FF);
  EXPECT_EQ(cpu.read16(0x800101), 0xBABEu);
  const std::vector<Arm7Access> expected = {{true, 0x800100, 4, 0xCAFEBABE},
                                            {true, 0x800010, 2, 0x1234},
                                            {true, 0x800020, 1, 0xFF},
                                            {false, 0x800100, 2, 0xBABE}};
  EXPECT_EQ(bus.log, expected);
  // Without a window every access goes to the bus.
  cpu.set_window(nullptr, 0, 0);
  EXPECT_EQ(cpu.read32(0x1000), 0x44332211u);
  EXPECT_EQ(bus.log.back(), (Arm7Access{false, 0x1000, 4, 0x44332211}));
}

// With 2 MB of wave RAM the window's mask mirrors it four times over the 8 MB.
TEST_F(Arm7CoreTest, TheWindowMaskMirrorsTwoMegabytes) {
  cpu.set_window(bus.ram.data(), 0x800000, 0x1FFFFF);
  bus.put32(0x1000, 0x11223344);
  bus.put32(0x1FFFFC, 0xE3A00005);  // mov r0, #5 at the last word
  EXPECT_EQ(cpu.read32(0x601000), 0x11223344u);
  cpu.write8(0x201000, 0x99);
  EXPECT_EQ(bus.ram[0x1000], 0x99);
  EXPECT_EQ(bus.ram[0x201000], 0);
  cpu.pc = 0x7FFFFC;
  cpu.step_decoded();
  EXPECT_EQ(cpu.r[0], 5u);
  cpu.pc = 0x1FFFFC;
  cpu.r[0] = 0;
  cpu.step();
  EXPECT_EQ(cpu.r[0], 5u);
  EXPECT_TRUE(bus.log.empty());
}

TEST_F(Arm7CoreTest, TraceLinesShowFetchesReadsAndWrites) {
  open_trace();
  bus.ram[0x1000] = 0x5A;
  cpu.r[1] = 0x1000;
  cpu.r[2] = 0x2002;
  cpu.r[3] = 0xABCD;
  step_at(0x200, {0xE5D10000});  // ldrb r0, [r1]
  step_at(0x204, {0xE1C230B0});  // strh r3, [r2]
  step_at(0x208, {0xE5920000});  // ldr r0, [r2]: the aligned word
  EXPECT_EQ(trace_text(),
            "arm7 00000200 f 00000200 4 e5d10000\n"
            "arm7 00000200 r 00001000 1 5a\n"
            "arm7 00000204 f 00000204 4 e1c230b0\n"
            "arm7 00000204 w 00002002 2 abcd\n"
            "arm7 00000208 f 00000208 4 e5920000\n"
            "arm7 00000208 r 00002000 4 abcd0000\n");
}

// Snapshots: every register of every mode goes into its slot and comes back.
TEST_F(Arm7CoreTest, CaptureAndRestoreRoundTripInEveryMode) {
  const uint32_t modes[] = {Arm7::kUser,  Arm7::kFiq,       Arm7::kIrq,   Arm7::kSupervisor,
                            Arm7::kAbort, Arm7::kUndefined, Arm7::kSystem};
  for (uint32_t mode : modes) {
    SCOPED_TRACE(mode);
    Arm7 a;
    a.bus = &bus;
    a.reset();
    // Distinct values in every bank: fill each mode's view.
    uint32_t value = 0x1000;
    for (uint32_t m : modes) {
      a.switch_mode(m);
      for (uint32_t i = 0; i < 15; ++i) a.r[i] = value++;
    }
    for (uint32_t& s : a.spsr) s = value++;
    a.switch_mode(mode);
    a.cpsr = 0xA0000000u | mode;
    a.pc = 0x4444;
    a.fiq_line = true;
    Arm7Registers saved;
    a.capture(saved);
    EXPECT_EQ(saved.cpsr, 0xA0000000u | mode);
    EXPECT_EQ(saved.fiq_line, 1);
    EXPECT_EQ(saved.irq_line, 0);

    Arm7 b;
    b.bus = &bus;
    b.reset();
    b.idle_candidate = true;
    b.idle_state = 3;
    b.restore(saved);
    EXPECT_EQ(b.idle_state, 1);
    EXPECT_FALSE(b.idle_candidate);
    EXPECT_EQ(std::memcmp(a.r, b.r, 15 * 4), 0);  // the visible registers of the mode
    Arm7Registers again;
    b.capture(again);
    EXPECT_EQ(std::memcmp(&saved, &again, sizeof saved), 0);
    // Every mode's view agrees after the round trip.
    for (uint32_t m : modes) {
      a.switch_mode(m);
      b.switch_mode(m);
      EXPECT_EQ(std::memcmp(a.r, b.r, 15 * 4), 0) << m;
    }
  }
}

TEST_F(Arm7CoreTest, CaptureNamesTheSlotsOfTheLiveRegisters) {
  enter(Arm7::kIrq);
  cpu.r[8] = 0x8;
  cpu.r[13] = 0x13;
  cpu.r[14] = 0x14;
  Arm7Registers s;
  cpu.capture(s);
  EXPECT_EQ(s.user[0], 0x8u);
  EXPECT_EQ(s.irq[0], 0x13u);
  EXPECT_EQ(s.irq[1], 0x14u);
  EXPECT_EQ(s.user[5], 0u);
  enter(Arm7::kFiq);
  cpu.r[8] = 0xF8;
  cpu.capture(s);
  EXPECT_EQ(s.fiq[0], 0xF8u);
  EXPECT_EQ(s.user[0], 0x8u);
}

}  // namespace
}  // namespace vesk

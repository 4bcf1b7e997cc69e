// The 68000's exceptions and processor states: address errors on data reads,
// writes and program fetches with their fourteen-byte frames, the double
// fault that halts, trace, STOP, interrupts and the level-7 edge, refused
// instructions; and the results qemu is no reference for (memory shifts,
// decimal flags, undefined flags settled here).

#include <gtest/gtest.h>

#include "tests/net/m68000_test_bus.h"

namespace vesk::test {
namespace {

constexpr uint32_t kSsp = M68000Machine::kSsp;

struct AddressErrorFrame {
  uint16_t status;
  uint32_t address;
  uint16_t ird;
  uint16_t sr;
  uint32_t pc;
};

AddressErrorFrame frame_at(const M68000Machine& m, uint32_t sp) {
  return {m.bus.word(sp), m.bus.long_at(sp + 2), m.bus.word(sp + 6), m.bus.word(sp + 8), m.bus.long_at(sp + 10)};
}

TEST(M68000AddressError, OddDataReadBuildsTheFrameAndCosts50) {
  M68000Machine m({0x3010});  // MOVE.W (A0),D0
  m.cpu.a[0] = 0x2001;
  m.cpu.d[0] = 0x11112222;
  EXPECT_EQ(m.cpu.step(), 50u);
  EXPECT_EQ(m.vector_taken(), 3);
  EXPECT_EQ(m.cpu.a[7], kSsp - 14);
  const auto f = frame_at(m, kSsp - 14);
  EXPECT_EQ(f.status, 0x3000 | 0x10 | 5);  // opcode bits 15-5, read, supervisor data
  EXPECT_EQ(f.address, 0x2001u);
  EXPECT_EQ(f.ird, 0x3010);
  EXPECT_EQ(f.sr, 0x2700);
  EXPECT_EQ(f.pc, 0x1000u);
  EXPECT_EQ(m.cpu.d[0], 0x11112222u);
  // The frame's words in the 68000's order.
  std::vector<uint32_t> writes;
  for (const auto& a : m.bus.log)
    if (a.kind == 'w') writes.push_back(a.address);
  const std::vector<uint32_t> order = {kSsp - 2, kSsp - 6, kSsp - 4, kSsp - 8, kSsp - 10, kSsp - 14, kSsp - 12};
  EXPECT_EQ(writes, order);
}

TEST(M68000AddressError, OddWriteIsNotMadeAndIsMarkedAsAWrite) {
  M68000Machine m({0x3080});  // MOVE.W D0,(A0)
  m.cpu.a[0] = 0x2001;
  m.cpu.d[0] = 0xABCD;
  m.cpu.step();
  EXPECT_EQ(m.vector_taken(), 3);
  const auto f = frame_at(m, kSsp - 14);
  EXPECT_EQ(f.status, 0x3080 | 5);
  EXPECT_EQ(f.address, 0x2001u);
  EXPECT_EQ(m.bus.memory[0x2000], 0);
  EXPECT_EQ(m.bus.memory[0x2001], 0);
  EXPECT_EQ(m.bus.memory[0x2002], 0);
}

TEST(M68000AddressError, OddProgramFetchInUserModeIsAUserProgramRead) {
  M68000Machine m({0x4ED0}, 0x0000);  // JMP (A0) in user mode
  m.cpu.a[0] = 0x2001;
  m.cpu.step();
  EXPECT_EQ(m.vector_taken(), 3);
  EXPECT_TRUE(m.cpu.supervisor());
  EXPECT_EQ(m.cpu.other_sp, M68000Machine::kUsp);
  const auto f = frame_at(m, kSsp - 14);
  EXPECT_EQ(f.status, 0x4EC0 | 0x10 | 0x08 | 2);
  EXPECT_EQ(f.sr, 0x0000);
  EXPECT_EQ(f.address, 0x2001u);
}

TEST(M68000AddressError, MoveLongKeepsTheIncrementAndDiscardsLaterChanges) {
  // MOVE.L (A0)+,8(A1): the source is read, A0 stepped, the displacement
  // fetched; the write to the odd address faults. The counter pushed is the
  // prefetch address at that access (0x1006) minus 4.
  M68000Machine m({0x2358, 0x0008});
  m.cpu.a[0] = 0x2000;
  m.cpu.a[1] = 0x3001;
  m.bus.put_long(0x2000, 0x80000000);
  m.cpu.step();
  EXPECT_EQ(m.vector_taken(), 3);
  EXPECT_EQ(m.cpu.a[0], 0x2004u);
  const auto f = frame_at(m, kSsp - 14);
  EXPECT_EQ(f.pc, 0x1002u);
  EXPECT_EQ(f.address, 0x3009u);
  EXPECT_EQ(f.status, (0x2358 & 0xFFE0) | 5);
  EXPECT_EQ(m.bus.long_at(0x3008), 0u);

  // A read fault: the register already stepped stays stepped, D0 keeps its value, the flags theirs.
  M68000Machine r({0x2018});  // MOVE.L (A0)+,D0
  r.cpu.a[0] = 0x2001;
  r.cpu.d[0] = 7;
  r.cpu.sr |= M68000::kZ;
  r.cpu.step();
  EXPECT_EQ(r.cpu.a[0], 0x2005u);
  EXPECT_EQ(r.cpu.d[0], 7u);
  EXPECT_EQ(frame_at(r, kSsp - 14).sr, 0x2704);
  EXPECT_EQ(frame_at(r, kSsp - 14).pc, 0x1000u);
}

TEST(M68000AddressError, OddStackWhileTakingItHaltsAndLaterStepsCost4) {
  M68000Machine m({0x3010});  // MOVE.W (A0),D0
  m.cpu.a[0] = 0x2001;
  m.cpu.a[7] = kSsp + 1;
  // The read costs 4, the first frame word is the second fault: the count
  // returns to the snapshot before that word.
  EXPECT_EQ(m.cpu.step(), 4u);
  EXPECT_TRUE(m.cpu.halted);
  EXPECT_EQ(m.cpu.cycles, 4u);
  const M68000 before = m.cpu;
  const size_t accesses = m.bus.log.size();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(m.cpu.step(), 4u);
  EXPECT_EQ(m.cpu.cycles, 16u);
  EXPECT_EQ(m.bus.log.size(), accesses);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(m.cpu.d[k], before.d[k]);
    EXPECT_EQ(m.cpu.a[k], before.a[k]);
  }
  m.cpu.irq_level = 7;
  m.cpu.nmi_edge = 1;
  EXPECT_EQ(m.cpu.step(), 4u);
  EXPECT_TRUE(m.cpu.halted);
}

TEST(M68000Exceptions, TraceAfterAnInstructionCosts34WithTheNextAddress) {
  M68000Machine m({0x4E71, 0x4E71}, 0xA700);  // NOP with T set
  EXPECT_EQ(m.cpu.step(), 4u + 34u);
  EXPECT_EQ(m.vector_taken(), 9);
  EXPECT_EQ(m.cpu.sr & M68000::kT, 0);
  EXPECT_EQ(m.bus.word(kSsp - 6), 0xA700);
  EXPECT_EQ(m.bus.long_at(kSsp - 4), 0x1002u);
}

TEST(M68000Exceptions, StopIsNotTracedAndAnInterruptReturnsAfterIt) {
  M68000Machine m({0x4E72, 0x2000, 0x4E71}, 0xA700);  // STOP #$2000 with T set
  EXPECT_EQ(m.cpu.step(), 4u);
  EXPECT_TRUE(m.cpu.stopped);
  EXPECT_EQ(m.cpu.sr, 0x2000);
  EXPECT_EQ(m.cpu.step(), 4u);
  EXPECT_EQ(m.cpu.step(), 4u);
  m.cpu.irq_level = 3;
  EXPECT_EQ(m.cpu.step(), 44u);
  EXPECT_FALSE(m.cpu.stopped);
  EXPECT_EQ(m.vector_taken(), 27);
  EXPECT_EQ(m.cpu.sr, 0x2300);
  EXPECT_EQ(m.bus.long_at(kSsp - 4), 0x1004u);
  EXPECT_EQ(m.bus.word(kSsp - 6), 0x2000);
}

TEST(M68000Exceptions, InterruptsAboveTheMaskOnlyAndLevel7OncePerRise) {
  M68000Machine m({0x4E71, 0x4E71, 0x4E71}, 0x2300);
  m.cpu.irq_level = 3;
  EXPECT_EQ(m.cpu.step(), 4u);  // level 3 against mask 3: not taken
  m.cpu.irq_level = 7;
  m.cpu.nmi_edge = 1;
  EXPECT_EQ(m.cpu.step(), 44u);
  EXPECT_EQ(m.vector_taken(), 31);
  EXPECT_EQ(m.cpu.nmi_edge, 0);
  EXPECT_EQ((m.cpu.sr >> 8) & 7, 7);
  // The level stays at 7: the mask is 7 now and there is no new rise.
  EXPECT_EQ(m.cpu.step(), 4u);
  EXPECT_EQ(m.vector_taken(), 31);
  EXPECT_EQ(m.bus.acknowledged, std::vector<uint8_t>{7});
}

struct Refusal {
  const char* name;
  std::vector<uint16_t> code;
  uint16_t sr;
  int vector;
  uint32_t pushed;
};

TEST(M68000Exceptions, RefusedInstructionsTakeTheirVectors) {
  const Refusal cases[] = {
      {"ILLEGAL", {0x4AFC}, 0x2700, 4, 0x1000},
      {"undefined opcode 0x4E7A", {0x4E7A}, 0x2700, 4, 0x1000},
      {"MOVEQ with bit 8 set", {0x7100}, 0x2700, 4, 0x1000},
      {"CLR to an address register", {0x4248}, 0x2700, 4, 0x1000},
      {"line 1010", {0xA123}, 0x2700, 10, 0x1000},
      {"line 1111", {0xF123}, 0x2700, 11, 0x1000},
      {"STOP in user mode", {0x4E72, 0x2000}, 0x0000, 8, 0x1000},
      {"MOVE to SR in user mode", {0x46C0}, 0x0000, 8, 0x1000},
      {"MOVE USP in user mode", {0x4E60}, 0x0000, 8, 0x1000},
      {"TRAP #15", {0x4E4F}, 0x2700, 47, 0x1002},
      {"TRAPV with V set", {0x4E76}, 0x2702, 7, 0x1002},
  };
  for (const Refusal& r : cases) {
    M68000Machine m({});
    uint32_t at = M68000Machine::kCode;
    for (uint16_t w : r.code) m.bus.put_word(at, w), at += 2;
    m.cpu.set_sr(r.sr);
    m.cpu.jump(M68000Machine::kCode);
    m.cpu.step();
    EXPECT_EQ(m.vector_taken(), r.vector) << r.name;
    EXPECT_EQ(m.bus.long_at(kSsp - 4), r.pushed) << r.name;
    EXPECT_EQ(m.bus.word(kSsp - 6), r.sr) << r.name;
  }
}

TEST(M68000Exceptions, MoveFromSrRunsInUserMode) {
  M68000Machine m({0x40C0}, 0x0015);  // MOVE SR,D0
  m.cpu.d[0] = 0xFFFF0000;
  EXPECT_EQ(m.cpu.step(), 6u);
  EXPECT_EQ(m.cpu.d[0], 0xFFFF0015u);
  EXPECT_EQ(m.vector_taken(), -1);
}

TEST(M68000Exceptions, SrChangesExchangeTheStacks) {
  M68000Machine m({0x46FC, 0x0000, 0x4E71});  // MOVE #0,SR
  m.cpu.step();
  EXPECT_EQ(m.cpu.a[7], M68000Machine::kUsp);
  EXPECT_EQ(m.cpu.other_sp, kSsp);
  M68000Machine k({0x46FC, 0xFFFF});
  k.cpu.step();
  EXPECT_EQ(k.cpu.sr, 0xA71F);  // only the bits that exist
}

TEST(M68000Exceptions, ChkTrapsWithNTellingWhichBound) {
  M68000Machine low({0x4181});  // CHK D1,D0
  low.cpu.d[0] = 0xFFFF;
  low.cpu.d[1] = 10;
  low.cpu.step();
  EXPECT_EQ(low.vector_taken(), 6);
  EXPECT_TRUE(low.bus.word(kSsp - 6) & M68000::kN);
  EXPECT_EQ(low.bus.long_at(kSsp - 4), 0x1002u);
  M68000Machine high({0x4181});
  high.cpu.d[0] = 11;
  high.cpu.d[1] = 10;
  high.cpu.sr |= M68000::kN;
  high.cpu.step();
  EXPECT_EQ(high.vector_taken(), 6);
  EXPECT_FALSE(high.bus.word(kSsp - 6) & M68000::kN);
}

struct FlagCase {
  const char* name;
  uint16_t opcode;
  uint32_t d0, d1;
  uint16_t ccr_before;
  uint32_t d0_after;
  uint16_t ccr_after;
};

TEST(M68000Results, ShiftAndDecimalEdges) {
  const FlagCase cases[] = {
      {"ASR.B D1,D0 of 0x80 by 9", 0xE220, 0x80, 9, 0, 0xFF, M68000::kX | M68000::kN | M68000::kC},
      {"LSR.W D1,D0 by 0 clears C, keeps X", 0xE268, 0x8001, 0, M68000::kX | M68000::kC, 0x8001,
       M68000::kX | M68000::kN},
      {"ROXL.W D1,D0 by 0: C is X", 0xE370, 0x0001, 0, M68000::kX, 0x0001, M68000::kX | M68000::kC},
      // ROL and ROR leave X as it was, set or clear, whatever bit they rotate out.
      {"ROL.B D1,D0 by 9 leaves X clear", 0xE338, 0x81, 9, 0, 0x03, M68000::kC},
      {"ROL.B D1,D0 by 9 leaves X set", 0xE338, 0x81, 9, M68000::kX, 0x03, M68000::kX | M68000::kC},
      {"ROR.W D1,D0 by 2 leaves X set, C from bit 1", 0xE278, 0x0002, 2, M68000::kX, 0x8000,
       M68000::kX | M68000::kN | M68000::kC},
      {"LSL.L D1,D0 by 33 clears all, C and X from the last bit", 0xE3A8, 0xFFFFFFFF, 33, 0, 0, M68000::kZ},
      {"LSL.L D1,D0 by 32: C and X from bit 0", 0xE3A8, 0x00000001, 32, 0, 0,
       M68000::kZ | M68000::kX | M68000::kC},
      {"ASL.B D1,D0 sets V when the sign changes on the way", 0xE320, 0x40, 2, 0, 0x00,
       M68000::kV | M68000::kX | M68000::kC | M68000::kZ},
      {"ABCD 0+0 keeps Z set", 0xC101, 0, 0, M68000::kZ, 0, M68000::kZ},
      {"ABCD 0+0 keeps Z clear", 0xC101, 0, 0, 0, 0, 0},
      {"ABCD 50+40: N from bit 7, Z cleared", 0xC101, 0x50, 0x40, M68000::kZ, 0x90, M68000::kN},
      {"ABCD 99+1 carries", 0xC101, 0x99, 0x01, M68000::kZ, 0x00, M68000::kX | M68000::kC | M68000::kZ},
      {"SBCD 0-1 borrows", 0x8101, 0x00, 0x01, 0, 0x99, M68000::kX | M68000::kC | M68000::kN},
      // Bytes that are no decimal digits: each nibble that carried is corrected by 6.
      {"ABCD 84+1C", 0xC101, 0x84, 0x1C, 0, 0x06, M68000::kX | M68000::kC},
      {"SBCD 00-0A", 0x8101, 0x00, 0x0A, 0, 0x90, M68000::kX | M68000::kC | M68000::kN},
  };
  for (const FlagCase& f : cases) {
    M68000Machine m({f.opcode});
    m.cpu.d[0] = f.d0;
    m.cpu.d[1] = f.d1;
    m.cpu.sr = uint16_t(0x2700 | f.ccr_before);
    m.cpu.step();
    EXPECT_EQ(m.cpu.d[0], f.d0_after) << f.name;
    EXPECT_EQ(m.cpu.sr & 0x1F, f.ccr_after) << f.name;
  }
}

TEST(M68000Results, MemoryShiftsByOneBit) {
  struct Case {
    const char* name;
    uint16_t opcode;
    uint16_t before, after, ccr;
  };
  const Case cases[] = {
      {"ASR.W (A0) keeps the sign", 0xE0D0, 0x8001, 0xC000, M68000::kX | M68000::kN | M68000::kC},
      {"LSR.W (A0) shifts in 0", 0xE2D0, 0x8001, 0x4000, M68000::kX | M68000::kC},
      {"ASL.W (A0) sets V", 0xE1D0, 0x4000, 0x8000, M68000::kN | M68000::kV},
      {"ROXR.W (A0) through X", 0xE4D0, 0x0001, 0x0000, M68000::kX | M68000::kC | M68000::kZ},
  };
  for (const Case& c : cases) {
    M68000Machine m({c.opcode});
    m.cpu.a[0] = 0x2000;
    m.bus.put_word(0x2000, c.before);
    m.cpu.step();
    EXPECT_EQ(m.bus.word(0x2000), c.after) << c.name;
    EXPECT_EQ(m.cpu.sr & 0x1F, c.ccr) << c.name;
  }
}

TEST(M68000Exceptions, RestartLoadsTheStackAndCounterFromTheFirstTwoLongWords) {
  M68000Machine m({0x4E71}, 0x0000);
  m.cpu.halted = 1;
  m.cpu.stopped = 1;
  m.bus.put_long(0, 0x00008000);
  m.bus.put_long(4, 0x00001000);
  m.cpu.restart();
  EXPECT_FALSE(m.cpu.halted);
  EXPECT_FALSE(m.cpu.stopped);
  EXPECT_EQ(m.cpu.sr, 0x2700);
  EXPECT_EQ(m.cpu.a[7], 0x8000u);
  EXPECT_EQ(m.cpu.insn_address, 0x1000u);
  EXPECT_EQ(m.cpu.cycles, 24u);  // four words and the two of the jump
  EXPECT_EQ(m.cpu.step(), 4u);

  // An odd start address is an address error during the restart: halted.
  m.bus.put_long(4, 0x00001001);
  m.cpu.restart();
  EXPECT_TRUE(m.cpu.halted);
  EXPECT_EQ(m.cpu.step(), 4u);
}

}  // namespace
}  // namespace vesk::test

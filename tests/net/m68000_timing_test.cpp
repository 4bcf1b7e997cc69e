// The 68000's clock cycles per instruction: the anchors of Motorola's timing
// tables (4 per bus access plus internal cycles), and the division times
// worked out by hand from the microcode's step rules.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/net/m68000_test_bus.h"

namespace vesk::test {
namespace {

using Setup = std::function<void(M68000Machine&)>;

// Anchor: one instruction's words, a setup applied after the default registers are set, and the
// cycles expected both from step's return value and from the growth of cpu.cycles.
struct Anchor {
  std::string name;
  std::vector<uint16_t> code;
  Setup setup;
  uint32_t cycles;
};

void none(M68000Machine&) {}
// d(n, v) returns a setup that writes v into data register n; the lambda captures n and v by
// value, so the Setup is still valid after d returns.
Setup d(unsigned n, uint32_t v) {
  return [=](M68000Machine& m) { m.cpu.d[n] = v; };
}
// ccr(bits) keeps SR's high byte (supervisor, trace, mask) and replaces the low byte, so with SR
// 0x2700 ccr(M68000::kZ) leaves 0x2700 | kZ.
Setup ccr(uint16_t bits) {
  return [=](M68000Machine& m) { m.cpu.sr = uint16_t((m.cpu.sr & 0xFF00) | bits); };
}
// set_sr rather than a plain write to sr, so the privilege-violation anchor's MOVE to SR runs in
// user mode with the stacks set as for user mode.
void user(M68000Machine& m) { m.cpu.set_sr(0x0000); }
// A return frame at the top of the supervisor stack for RTE and RTR: SR 0x2700 at kSsp, then the
// long return address 0x1000 (kCode) at kSsp + 2.
void frame(M68000Machine& m) {
  m.bus.put_word(M68000Machine::kSsp, 0x2700);
  m.bus.put_long(M68000Machine::kSsp + 2, 0x1000);
}
// RTS pops this long word at kSsp, so it returns to kCode.
void return_address(M68000Machine& m) { m.bus.put_long(M68000Machine::kSsp, 0x1000); }

// Counts that scale with an operand follow from pairs of entries: LSR.W costs 6 by 0 and 16 by 5,
// 2 per bit; LSL.L costs 8 by 0 and 8 + 2 * 63 = 134 by 63, and by 64 costs 8 again because the
// count is taken modulo 64.
std::vector<Anchor> anchors() {
  return {
      {"NOP", {0x4E71}, none, 4},
      {"MOVEQ", {0x7001}, none, 4},
      {"ADD.W D1,D0", {0xD041}, none, 4},
      {"ADD.L D1,D0", {0xD081}, none, 8},
      {"ADD.L (A0),D0", {0xD090}, none, 14},
      {"ADD.L #imm,D0", {0xD0BC, 0, 1}, none, 16},
      {"ADDA.W D1,A0", {0xD0C1}, none, 8},
      {"ADDA.L D1,A0", {0xD1C1}, none, 8},
      {"ADDA.L (A1),A0", {0xD1D1}, none, 14},
      {"CMP.L D1,D0", {0xB081}, none, 6},
      {"CMPA.W D1,A0", {0xB0C1}, none, 6},
      {"BEQ.S taken", {0x6702}, ccr(M68000::kZ), 10},
      {"BEQ.S not taken", {0x6702}, none, 8},
      {"BEQ.W taken", {0x6700, 0x0010}, ccr(M68000::kZ), 10},
      {"BEQ.W not taken", {0x6700, 0x0010}, none, 12},
      {"BRA.S", {0x6002}, none, 10},
      {"BSR.S", {0x6102}, none, 18},
      {"BSR.W", {0x6100, 0x0010}, none, 18},
      {"DBF branch taken", {0x51C8, 0xFFFE}, d(0, 5), 10},
      {"DBF counter expired", {0x51C8, 0xFFFE}, d(0, 0), 14},
      {"DBT condition true", {0x50C8, 0xFFFE}, none, 12},
      {"ST D0", {0x50C0}, none, 6},
      {"SF D0", {0x51C0}, none, 4},
      {"ST (A0)", {0x50D0}, none, 12},
      {"ORI to CCR", {0x003C, 0x0000}, none, 20},
      {"ANDI to SR", {0x027C, 0x2700}, none, 20},
      {"EORI to SR", {0x0A7C, 0x0000}, none, 20},
      {"RESET", {0x4E70}, none, 132},
      {"MULU of 0", {0xC0C1}, d(1, 0), 38},
      {"MULU of 0x00F0", {0xC0C1}, d(1, 0xF0), 46},
      {"MULU of 0xFFFF", {0xC0C1}, d(1, 0xFFFF), 70},
      {"MULS of 0", {0xC1C1}, d(1, 0), 38},
      {"MULS of 0x5555", {0xC1C1}, d(1, 0x5555), 70},
      {"MULS of 0xFFFF", {0xC1C1}, d(1, 0xFFFF), 40},
      {"LSR.W D1,D0 by 0", {0xE268}, d(1, 0), 6},
      {"LSR.W D1,D0 by 5", {0xE268}, d(1, 5), 16},
      {"LSL.L D1,D0 by 0", {0xE3A8}, d(1, 0), 8},
      {"LSL.L D1,D0 by 63", {0xE3A8}, d(1, 63), 134},
      {"LSL.L D1,D0 by 64 (modulo 64)", {0xE3A8}, d(1, 64), 8},
      {"ASL.B #1,D0", {0xE300}, none, 8},
      {"ASL.W (A0)", {0xE1D0}, none, 12},
      {"ILLEGAL", {0x4AFC}, none, 34},
      {"line 1010", {0xA000}, none, 34},
      {"line 1111", {0xFFFF}, none, 34},
      {"TRAP #3", {0x4E43}, none, 34},
      {"privilege violation", {0x46C0}, user, 34},
      {"TRAPV without V", {0x4E76}, none, 4},
      {"TRAPV with V", {0x4E76}, ccr(M68000::kV), 34},
      {"CHK in bounds", {0x4181}, [](M68000Machine& m) { m.cpu.d[0] = 5, m.cpu.d[1] = 10; }, 10},
      {"CHK below 0", {0x4181}, [](M68000Machine& m) { m.cpu.d[0] = 0xFFFF, m.cpu.d[1] = 10; }, 40},
      {"MOVE.W (A0),D0", {0x3010}, none, 8},
      {"MOVE.W -(A0),D0", {0x3020}, none, 10},
      {"MOVE.W D0,-(A0)", {0x3100}, none, 8},
      {"MOVE.L (A0)+,(A1)+", {0x22D8}, none, 20},
      {"MOVE.W d8(A0,D1.W),D0", {0x3030, 0x1000}, none, 14},
      {"MOVE.W D0,d8(A0,D1.W)", {0x3180, 0x1000}, none, 14},
      {"MOVE.L abs.L,D0", {0x2039, 0x0000, 0x2000}, none, 20},
      {"JMP (A0)", {0x4ED0}, none, 8},
      {"JMP abs.L", {0x4EF9, 0x0000, 0x2000}, none, 12},
      {"JMP d16(PC)", {0x4EFA, 0x0010}, none, 10},
      {"JSR (A0)", {0x4E90}, none, 16},
      {"JSR d8(A0,D0.W)", {0x4EB0, 0x0000}, none, 22},
      {"LEA (A0),A1", {0x43D0}, none, 4},
      {"LEA d8(A0,D0.W),A1", {0x43F0, 0x0000}, none, 12},
      {"LEA abs.L,A1", {0x43F9, 0x0000, 0x2000}, none, 12},
      {"PEA (A0)", {0x4850}, none, 12},
      {"PEA d8(A0,D0.W)", {0x4870, 0x0000}, none, 20},
      {"MOVEM.L (A0)+,D0-D1", {0x4CD8, 0x0003}, none, 28},
      {"MOVEM.W D0-D2,-(A0)", {0x48A0, 0xE000}, none, 20},
      {"EXG D0,D1", {0xC141}, none, 6},
      {"SWAP", {0x4840}, none, 4},
      {"EXT.W", {0x4880}, none, 4},
      {"LINK A6,#-8", {0x4E56, 0xFFF8}, none, 16},
      {"UNLK A6", {0x4E5E}, none, 12},
      {"RTS", {0x4E75}, return_address, 16},
      {"RTE", {0x4E73}, frame, 20},
      {"RTR", {0x4E77}, frame, 20},
      {"CLR.L D0", {0x4280}, none, 6},
      {"CLR.L (A0)", {0x4290}, none, 20},
      {"NEG.B D0", {0x4400}, none, 4},
      {"ADDQ.L #1,D0", {0x5280}, none, 8},
      {"ADDQ.W #1,A0", {0x5248}, none, 8},
      {"ADDQ.L #1,(A0)", {0x5290}, none, 20},
      {"ADDX.L D1,D0", {0xD181}, none, 8},
      {"ADDX.L -(A1),-(A0)", {0xD189}, none, 30},
      {"ABCD D1,D0", {0xC101}, none, 6},
      {"ABCD -(A1),-(A0)", {0xC109}, none, 18},
      {"NBCD D0", {0x4800}, none, 6},
      {"CMPM.L (A1)+,(A0)+", {0xB189}, none, 20},
      {"MOVEP.L D0,0(A0)", {0x01C8, 0x0000}, none, 24},
      {"MOVEP.W 0(A0),D0", {0x0108, 0x0000}, none, 16},
      {"BTST D1,D0", {0x0300}, d(1, 3), 6},
      {"BSET D1,D0 low bit", {0x03C0}, d(1, 3), 6},
      {"BSET D1,D0 high bit", {0x03C0}, d(1, 20), 8},
      {"BCLR D1,D0 low bit", {0x0380}, d(1, 3), 8},
      {"BCLR D1,D0 high bit", {0x0380}, d(1, 20), 10},
      {"BCHG #3,D0", {0x0840, 0x0003}, none, 10},
      {"BCHG #20,D0", {0x0840, 0x0014}, none, 12},
      {"BTST #3,D0", {0x0800, 0x0003}, none, 10},
      {"BSET #1,(A0)", {0x08D0, 0x0001}, none, 16},
      {"ADDI.L #1,D0", {0x0680, 0x0000, 0x0001}, none, 16},
      {"CMPI.L #1,D0", {0x0C80, 0x0000, 0x0001}, none, 14},
      {"ADDI.W #1,(A0)", {0x0650, 0x0001}, none, 16},
      {"TAS D0", {0x4AC0}, none, 4},
      {"TAS (A0)", {0x4AD0}, none, 14},
      {"TST.L (A0)", {0x4A90}, none, 12},
      {"MOVE SR,D0", {0x40C0}, none, 6},
      {"MOVE D0,CCR", {0x44C0}, none, 12},
      {"STOP", {0x4E72, 0x2700}, none, 4},
      {"DIVU by zero", {0x80C1}, d(1, 0), 38},
  };
}

// Each anchor gets a fresh machine built with no code; the words are written afterwards and the
// counter moved to them with jump.
TEST(M68000Timing, InstructionAnchors) {
  for (const Anchor& a : anchors()) {
    M68000Machine m({});
    uint32_t at = M68000Machine::kCode;
    for (uint16_t w : a.code) m.bus.put_word(at, w), at += 2;
    m.cpu.jump(M68000Machine::kCode);
    // Zeroed after jump because jump itself adds cycles (the restart test counts two for it),
    // which must not land in the instruction's count.
    m.cpu.cycles = 0;
    m.cpu.a[0] = 0x2000;
    m.cpu.a[1] = 0x3000;
    m.cpu.a[6] = 0x5000;
    // Runs after the default address registers, so a setup can override them as well as set data
    // registers or the status register.
    a.setup(m);
    const uint64_t before = m.cpu.cycles;
    const uint32_t cycles = m.cpu.step();
    EXPECT_EQ(cycles, a.cycles) << a.name;
    EXPECT_EQ(m.cpu.cycles - before, a.cycles) << a.name;
  }
}

// Mask 0 in SR 0x2000, so any level above 0 is taken after the NOP; 44 is 4 for the NOP plus 40
// for the interrupt.
TEST(M68000Timing, AutovectoredInterruptCosts44AndAVectorNumber40) {
  M68000Machine m({0x4E71}, 0x2000);
  m.cpu.irq_level = 4;
  EXPECT_EQ(m.cpu.step(), 44u);
  EXPECT_EQ(m.vector_taken(), 24 + 4);
  M68000Machine v({0x4E71}, 0x2000);
  // acknowledge returns vector_answer; the default -1 gives the autovector 24 + level, here a
  // supplied vector number 64 is used instead and the step costs 40, not 44.
  v.bus.vector_answer = 64;
  v.cpu.irq_level = 2;
  EXPECT_EQ(v.cpu.step(), 40u);
  EXPECT_EQ(v.vector_taken(), 64);
}

// One division run as D1 into D0: divisor in D1, dividend in D0, then the cycles, the V flag and
// the register compared.
struct Division {
  bool is_signed;
  uint32_t dividend;
  uint16_t divisor;
  uint32_t cycles;
  bool overflow;
  uint32_t result;  // the register afterwards: remainder << 16 | quotient
};

// Cycles worked by hand from the step rules. DIVU: 2 * m, m = 38, then for
// each of 15 steps nothing when the bit shifted out is 1, else 2 (1 when the
// subtraction succeeds). DIVS: 2 * (61 + k + zeros of |quotient| bits 15-1).
const Division kDivisions[] = {
    // DIVU
    {false, 0xFFFFFFFF, 1, 10, true, 0xFFFFFFFF},         // overflow: register kept
    {false, 0x00010000, 1, 10, true, 0x00010000},         // quotient 65536 does not fit
    {false, 0x00000000, 1, 136, false, 0x00000000},       // every step fails: 38 + 30
    {false, 0x00010000, 2, 134, false, 0x00008000},       // one success, 14 failures
    {false, 0xFFFE0000, 0xFFFF, 76, false, 0xFFFEFFFE},   // every bit shifted out is 1
    {false, 100, 7, 130, false, 0x0002000E},              // 12 failures, then 3 successes
    // DIVS
    {true, 0xFFFF8000, 1, 154, false, 0x00008000},        // -32768 fits: k = 2, 14 zeros
    {true, 0x00008000, 1, 16, true, 0x00008000},          // +32768 does not
    {true, 0x80000000, 1, 18, true, 0x80000000},          // negative dividend overflows in 18
    {true, 0x80000000, 0xFFFF, 18, true, 0x80000000},     // the quotient 2^31 overflows
    {true, 0x00000000, 1, 150, false, 0x00000000},        // k = -1, 15 zeros
    {true, 100, 0xFFF9, 146, false, 0x0002FFF2},          // -14 rem 2: k = 0, 12 zeros
    {true, uint32_t(-100), 0xFFF9, 148, false, 0xFFFE000E},  // 14 rem -2: k = 1
    {true, uint32_t(-100), 7, 150, false, 0xFFFEFFF2},     // -14 rem -2: k = 2
};

// 0x80C1 is DIVU D1,D0 and 0x81C1 DIVS D1,D0; C is set before each step so the final check shows
// the division clears C, overflow included.
TEST(M68000Timing, DivisionCyclesResultsAndOverflow) {
  for (const Division& t : kDivisions) {
    M68000Machine m({uint16_t(t.is_signed ? 0x81C1 : 0x80C1)});
    m.cpu.d[0] = t.dividend;
    m.cpu.d[1] = t.divisor;
    m.cpu.sr |= M68000::kC;
    const uint32_t cycles = m.cpu.step();
    // The dividend and divisor show in decimal, so uint32_t(-100) appears as 4294967196.
    const std::string name = std::string(t.is_signed ? "DIVS " : "DIVU ") + std::to_string(t.dividend) + " / " +
                             std::to_string(t.divisor);
    EXPECT_EQ(cycles, t.cycles) << name;
    EXPECT_EQ(m.cpu.d[0], t.result) << name;
    EXPECT_EQ((m.cpu.sr & M68000::kV) != 0, t.overflow) << name;
    EXPECT_EQ(m.cpu.sr & M68000::kC, 0) << name;
  }
}

// A zero divisor leaves D0 alone and enters vector 5 with a frame whose pushed address is the
// instruction after the immediate word.
TEST(M68000Timing, DivisionByZeroSetsZAndTakesVector5WithTheNextInstruction) {
  // DIVU #0,D0 (immediate source: the next instruction follows the immediate word).
  M68000Machine m({0x80FC, 0x0000, 0x4E71});
  m.cpu.d[0] = 1234;
  // N, V, C and X are set first so the stacked SR shows which flags are cleared (N, V, C), which
  // are kept (X) and which is set (Z).
  m.cpu.sr |= M68000::kN | M68000::kV | M68000::kC | M68000::kX;
  // 4 more than the register-source DIVU by zero anchor's 38: the fetch of the immediate word.
  EXPECT_EQ(m.cpu.step(), 4u + 38u);
  EXPECT_EQ(m.vector_taken(), 5);
  EXPECT_EQ(m.cpu.d[0], 1234u);
  // After the exception A7 points at the frame: the SR word at sp, the long return address at sp +
  // 2.
  const uint32_t sp = m.cpu.a[7];
  EXPECT_EQ(m.bus.word(sp) & 0x1F, M68000::kZ | M68000::kX);
  // kCode + 4 is past the opcode and its immediate word, the start of the NOP.
  EXPECT_EQ(m.bus.long_at(sp + 2), M68000Machine::kCode + 4);
}

}  // namespace
}  // namespace vesk::test

// The integer, data-transfer and system forms, each on its edge cases, run
// as real instructions on the test board.

#include <gtest/gtest.h>

#include <vector>

#include "sh4/sh4.h"
#include "sh4/sh4_handlers.h"
#include "sh4_snippet.h"

namespace vesk {
namespace {

using test::run_snippet;
using test::sh4_fatal;
using test::Sh4TestBoard;
using test::snippet_start;

// ---- Register forms on R1 (n) and R2 (m) with T ----

struct RegisterCase {
  // The code words run as a snippet, with R1 as Rn and R2 as Rm. Only R1 and T are checked
  // afterwards.
  const char* name;
  std::vector<uint16_t> code;
  uint32_t r1, r2, t;
  uint32_t want_r1, want_t;
};

class Sh4RegisterForms : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(Sh4RegisterForms, GiveTheResultAndT) {
  const RegisterCase& c = GetParam();
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.r(1) = c.r1;
  cpu.r(2) = c.r2;
  cpu.t() = c.t;
  run_snippet(board, c.code);
  EXPECT_EQ(cpu.r(1), c.want_r1) << c.name;
  EXPECT_EQ(cpu.t(), c.want_t) << c.name;
  // The test expects PC to end one instruction past the last word: a one-word snippet ends at
  // snippet_start + 4.
  EXPECT_EQ(cpu.pc(), snippet_start + 2 * (c.code.size() + 1)) << c.name;
}

// Worked examples: "ADDC carry from both" gives 0xFFFFFFFF + 0xFFFFFFFF + 1 = 0x1FFFFFFFF, so R1
// is 0xFFFFFFFF and T is 1. "NEGC of 5" gives 0 - 5 - 0 = 0xFFFFFFFB with a borrow. "ADDV of -1"
// gives 0x7FFFFFFE without signed overflow. "DT not zero" wraps 0 to 0xFFFFFFFF and clears T. The
// DIV0S cases leave R1 as it was and set T when the sign bits of Rn and Rm differ.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, Sh4RegisterForms,
    ::testing::Values(RegisterCase{"ADDC carry from T", {0x312E}, 0xFFFFFFFF, 0, 1, 0, 1},
                      RegisterCase{
                          "ADDC carry from both", {0x312E}, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFF, 1},
                      RegisterCase{"ADDC no carry", {0x312E}, 5, 6, 1, 12, 0},
                      RegisterCase{"SUBC borrow from T", {0x312A}, 0, 0, 1, 0xFFFFFFFF, 1},
                      RegisterCase{"SUBC no borrow", {0x312A}, 10, 3, 1, 6, 0},
                      RegisterCase{"NEGC of 0 with T", {0x612A}, 0, 0, 1, 0xFFFFFFFF, 1},
                      RegisterCase{"NEGC of 0 without T", {0x612A}, 7, 0, 0, 0, 0},
                      RegisterCase{"NEGC of 5", {0x612A}, 0, 5, 0, 0xFFFFFFFB, 1},
                      RegisterCase{"ADDV overflows", {0x312F}, 0x7FFFFFFF, 1, 0, 0x80000000, 1},
                      RegisterCase{"ADDV of -1 does not", {0x312F}, 0x7FFFFFFF, 0xFFFFFFFF, 1, 0x7FFFFFFE, 0},
                      RegisterCase{"SUBV overflows", {0x312B}, 0x80000000, 1, 0, 0x7FFFFFFF, 1},
                      RegisterCase{"SUBV does not", {0x312B}, 5, 7, 1, 0xFFFFFFFE, 0},
                      RegisterCase{"NEG", {0x612B}, 0, 1, 0, 0xFFFFFFFF, 0},
                      RegisterCase{"DT to zero", {0x4110}, 1, 0, 0, 0, 1},
                      RegisterCase{"DT not zero", {0x4110}, 0, 0, 1, 0xFFFFFFFF, 0},
                      RegisterCase{"EXTS.B", {0x612E}, 0, 0x1280, 0, 0xFFFFFF80, 0},
                      RegisterCase{"EXTS.W", {0x612F}, 0, 0x18000, 0, 0xFFFF8000, 0},
                      RegisterCase{"EXTU.B", {0x612C}, 0, 0xFFFFFF80, 0, 0x80, 0},
                      RegisterCase{"EXTU.W", {0x612D}, 0, 0xFFFF8000, 0, 0x8000, 0},
                      RegisterCase{"DIV0U then DIV1", {0x0019, 0x3124}, 0x80000000, 1, 0, 0xFFFFFFFF, 1},
                      RegisterCase{"DIV0S signs differ", {0x2127}, 0x80000000, 1, 0, 0x80000000, 1},
                      RegisterCase{"DIV0S signs agree", {0x2127}, 0x80000000, 0x80000000, 1, 0x80000000, 0}));

// CMP/STR sets T if any byte of Rn equals the byte in the same place of Rm. Here bits 15-8 are
// 0x33 in both. With Rm = 0 and no zero byte in Rn, T is cleared from 1. XTRCT takes the middle 32
// bits of Rm:Rn: 0x7788 from Rm and 0x1122 from Rn give 0x77881122.
INSTANTIATE_TEST_SUITE_P(
    CompareAndLogic, Sh4RegisterForms,
    ::testing::Values(
        RegisterCase{"CMP/EQ", {0x3120}, 5, 5, 0, 5, 1},
        RegisterCase{"CMP/HS equal", {0x3122}, 5, 5, 0, 5, 1},
        RegisterCase{"CMP/HS unsigned", {0x3122}, 1, 0xFFFFFFFF, 1, 1, 0},
        RegisterCase{"CMP/GE signed", {0x3123}, 1, 0xFFFFFFFF, 0, 1, 1},
        RegisterCase{"CMP/HI", {0x3126}, 0xFFFFFFFF, 1, 0, 0xFFFFFFFF, 1},
        RegisterCase{"CMP/GT", {0x3127}, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 0},
        RegisterCase{"CMP/PZ zero", {0x4111}, 0, 0, 0, 0, 1},
        RegisterCase{"CMP/PL zero", {0x4115}, 0, 0, 1, 0, 0},
        RegisterCase{"CMP/STR only bits 8-15 agree", {0x212C}, 0x11223344, 0xAABB33CC, 0, 0x11223344, 1},
        RegisterCase{"CMP/STR with Rm 0 and no zero byte", {0x212C}, 0x01010101, 0, 1, 0x01010101, 0},
        RegisterCase{"TST", {0x2128}, 0xF0, 0x0F, 0, 0xF0, 1},
        RegisterCase{"XTRCT", {0x212D}, 0x11223344, 0x55667788, 0, 0x77881122, 0},
        RegisterCase{"SWAP.B", {0x6128}, 0, 0x11223344, 0, 0x11224433, 0},
        RegisterCase{"SWAP.W", {0x6129}, 0, 0x11223344, 0, 0x33441122, 0},
        RegisterCase{"NOT", {0x6127}, 0, 0x0F0F0F0F, 0, 0xF0F0F0F0, 0},
        RegisterCase{"MOVT", {0x0129}, 7, 0, 1, 1, 1}));

// The rotates put the bit shifted out into T: ROTL of 0x80000001 gives 3 with T 1. For SHAD and
// SHLD, Rm = 32 has low five bits 0 and leaves Rn alone. Rm = -32 is negative with low bits 0, so
// it shifts all the way right: SHAD fills with the sign and SHLD gives 0.
INSTANTIATE_TEST_SUITE_P(
    Shifts, Sh4RegisterForms,
    ::testing::Values(RegisterCase{"ROTL", {0x4104}, 0x80000001, 0, 0, 0x00000003, 1},
                      RegisterCase{"ROTR", {0x4105}, 0x80000001, 0, 0, 0xC0000000, 1},
                      RegisterCase{"ROTCL", {0x4124}, 0x80000000, 0, 1, 0x00000001, 1},
                      RegisterCase{"ROTCR", {0x4125}, 0x00000001, 0, 1, 0x80000000, 1},
                      RegisterCase{"SHAL", {0x4120}, 0xC0000000, 0, 0, 0x80000000, 1},
                      RegisterCase{"SHLL", {0x4100}, 0x40000000, 0, 1, 0x80000000, 0},
                      RegisterCase{"SHAR keeps the sign", {0x4121}, 0x80000001, 0, 0, 0xC0000000, 1},
                      RegisterCase{"SHLR", {0x4101}, 0x80000001, 0, 0, 0x40000000, 1},
                      RegisterCase{"SHLL16 leaves T", {0x4128}, 0x1234, 0, 1, 0x12340000, 1},
                      RegisterCase{"SHLR8 leaves T", {0x4119}, 0x12345678, 0, 0, 0x00123456, 0},
                      RegisterCase{
                          "SHAD by -32, negative", {0x412C}, 0x80000000, 0xFFFFFFE0, 0, 0xFFFFFFFF, 0},
                      RegisterCase{"SHAD by -32, positive", {0x412C}, 0x7FFFFFFF, 0xFFFFFFE0, 0, 0, 0},
                      RegisterCase{"SHAD by 32 leaves Rn", {0x412C}, 0x12345678, 32, 0, 0x12345678, 0},
                      RegisterCase{"SHAD right by 4", {0x412C}, 0x80000000, 0xFFFFFFFC, 0, 0xF8000000, 0},
                      RegisterCase{"SHAD left by 4", {0x412C}, 0x08000001, 4, 0, 0x80000010, 0},
                      RegisterCase{"SHLD by -32", {0x412D}, 0x80000000, 0xFFFFFFE0, 0, 0, 0},
                      RegisterCase{"SHLD by 32 leaves Rn", {0x412D}, 0x12345678, 32, 0, 0x12345678, 0},
                      RegisterCase{"SHLD right by 4", {0x412D}, 0x80000000, 0xFFFFFFFC, 0, 0x08000000, 0}));

// ---- Multiply and multiply-accumulate ----

TEST(Sh4Multiply, ProductsGoToMacWithMachWhereTheFormSays) {
  // MUL.L of -2 and 3 leaves -6 = 0xFFFFFFFA in MACL and does not touch MACH. The 64-bit forms
  // then write MACH too: signed -6 gives MACH 0xFFFFFFFF, and unsigned 0xFFFFFFFE * 3 =
  // 0x2FFFFFFFA gives MACH 2.
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.r(1) = 0xFFFFFFFE;  // -2
  cpu.r(2) = 0x00000003;
  cpu.reg[sh4r::mach] = 0x5555;
  run_snippet(board, {0x0127});  // MUL.L R2,R1
  EXPECT_EQ(cpu.reg[sh4r::macl], 0xFFFFFFFAu);
  EXPECT_EQ(cpu.reg[sh4r::mach], 0x5555u);
  run_snippet(board, {0x312D});  // DMULS.L R2,R1
  EXPECT_EQ(cpu.reg[sh4r::mach], 0xFFFFFFFFu);
  EXPECT_EQ(cpu.reg[sh4r::macl], 0xFFFFFFFAu);
  run_snippet(board, {0x3125});  // DMULU.L R2,R1
  EXPECT_EQ(cpu.reg[sh4r::mach], 2u);
  EXPECT_EQ(cpu.reg[sh4r::macl], 0xFFFFFFFAu);
  // The word forms use only the low halves: -1 * 2 = 0xFFFFFFFE signed, and 0xFFFF * 2 = 0x1FFFE
  // unsigned.
  cpu.r(1) = 0x1234FFFF;  // low word -1
  cpu.r(2) = 0xAAAA0002;
  run_snippet(board, {0x212F});  // MULS.W R2,R1
  EXPECT_EQ(cpu.reg[sh4r::macl], 0xFFFFFFFEu);
  run_snippet(board, {0x212E});  // MULU.W R2,R1
  EXPECT_EQ(cpu.reg[sh4r::macl], 0x1FFFEu);
  run_snippet(board, {0x0028});  // CLRMAC
  EXPECT_EQ(cpu.reg[sh4r::macl] | cpu.reg[sh4r::mach], 0u);
}

struct MacCase {
  const char* name;
  bool saturate;
  uint32_t mach, macl;
  // a is the word at R1's address and b the word at R2's address. Both pointers advance by 2.
  int16_t a, b;
  uint32_t want_mach, want_macl;
};

class Sh4MacW : public ::testing::TestWithParam<MacCase> {};

TEST_P(Sh4MacW, AccumulatesAsSSays) {
  const MacCase& c = GetParam();
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.load_bytes(0x8C002000, &c.a, 2);
  board.load_bytes(0x8C002100, &c.b, 2);
  cpu.r(1) = 0x8C002000;  // n
  cpu.r(2) = 0x8C002100;  // m
  cpu.reg[sh4r::mach] = c.mach;
  cpu.reg[sh4r::macl] = c.macl;
  run_snippet(board, {uint16_t(c.saturate ? 0x0058 : 0x0048), 0x412F});  // SETS/CLRS; MAC.W @R2+,@R1+
  EXPECT_EQ(cpu.reg[sh4r::mach], c.want_mach) << c.name;
  EXPECT_EQ(cpu.reg[sh4r::macl], c.want_macl) << c.name;
  EXPECT_EQ(cpu.r(1), 0x8C002002u);
  EXPECT_EQ(cpu.r(2), 0x8C002102u);
}

// Worked examples: 0x7FFFFFF0 + 16 * 16 = 0x800000F0. With S set, MACL clamps to 0x7FFFFFFF and
// MACH stays 0x77. Without S, the 64-bit sum 0x77800000F0 keeps MACH 0x77. In "borrows into MACH",
// 0x100000000 - 1 gives MACH 0 and MACL 0xFFFFFFFF. With S and no overflow, 100 - 6 = 94.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sh4MacW,
    ::testing::Values(MacCase{"saturates at the top", true, 0x77, 0x7FFFFFF0, 16, 16, 0x77, 0x7FFFFFFF},
                      MacCase{"64-bit sum", false, 0x77, 0x7FFFFFF0, 16, 16, 0x77, 0x800000F0},
                      MacCase{"saturates at the bottom", true, 0, 0x80000010, -256, 1, 0, 0x80000000},
                      MacCase{"borrows into MACH", false, 1, 0, -1, 1, 0, 0xFFFFFFFF},
                      MacCase{"no overflow with S", true, 9, 100, -2, 3, 9, 94}));

TEST(Sh4MacW, SameRegisterReadsTwoConsecutiveWords) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  const int16_t words[2] = {7, -3};
  board.load_bytes(0x8C002000, words, 4);
  cpu.r(4) = 0x8C002000;
  // With both operands on R4, the first word read is 7 and the second is -3, and R4 advances
  // twice. CLRMAC starts from zero, so the 64-bit sum -21 fills MACH with 0xFFFFFFFF.
  run_snippet(board, {0x0048, 0x0028, 0x444F});  // CLRS; CLRMAC; MAC.W @R4+,@R4+
  EXPECT_EQ(cpu.reg[sh4r::macl], uint32_t(-21));
  EXPECT_EQ(cpu.reg[sh4r::mach], 0xFFFFFFFFu);
  EXPECT_EQ(cpu.r(4), 0x8C002004u);
}

TEST(Sh4MacL, SignedSixtyFourBitSum) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  const int32_t a[2] = {0x7FFFFFFF, -5};
  const int32_t b[2] = {0x7FFFFFFF, 3};
  board.load_bytes(0x8C002000, a, 8);
  board.load_bytes(0x8C002100, b, 8);
  cpu.r(1) = 0x8C002000;
  cpu.r(2) = 0x8C002100;
  // The two products are 0x7FFFFFFF squared and -5 * 3 = -15. Their sum needs more than 32 bits,
  // so the check covers both MACH and MACL.
  run_snippet(board, {0x0048, 0x0028, 0x012F, 0x012F});  // CLRS; CLRMAC; MAC.L @R2+,@R1+ twice
  const int64_t want = int64_t(0x7FFFFFFF) * 0x7FFFFFFF - 15;
  EXPECT_EQ(cpu.reg[sh4r::mach], uint32_t(uint64_t(want) >> 32));
  EXPECT_EQ(cpu.reg[sh4r::macl], uint32_t(want));
}

TEST(Sh4MacLDeath, WithSSetStopsAfterBothReads) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.r(1) = 0x8C002000;
  cpu.r(2) = 0x8C002100;
  // The reported PC is the MAC.L at snippet_start + 2, not the SETS before it.
  EXPECT_DEATH(run_snippet(board, {0x0058, 0x012F}),
               sh4_fatal("MAC.L with S set is not implemented", snippet_start + 2));
}

// ---- Data transfer ----

TEST(Sh4DataTransfer, PostIncrementIntoItsOwnRegisterKeepsTheLoadedValue) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.set_ram32(0x8C002000, 0xCAFEF00D);
  cpu.r(3) = 0x8C002000;
  // The load and the post-increment both target R3. The test expects the loaded value to win over
  // the incremented address.
  run_snippet(board, {0x6336});  // MOV.L @R3+,R3
  EXPECT_EQ(cpu.r(3), 0xCAFEF00Du);
  cpu.r(3) = 0x8C002000;
  cpu.r(4) = 0;
  run_snippet(board, {0x6436});  // MOV.L @R3+,R4
  EXPECT_EQ(cpu.r(4), 0xCAFEF00Du);
  EXPECT_EQ(cpu.r(3), 0x8C002004u);
}

TEST(Sh4DataTransfer, PreDecrementStoresTheOldValue) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.r(3) = 0x8C002010;
  // R3 is stored and decremented in the same instruction. The old value 0x8C002010 lands at the
  // new address 0x8C00200C.
  run_snippet(board, {0x2336});  // MOV.L R3,@-R3
  EXPECT_EQ(cpu.r(3), 0x8C00200Cu);
  EXPECT_EQ(board.ram32(0x8C00200C), 0x8C002010u);
}

TEST(Sh4DataTransfer, LoadsSignExtendAndImmediatesOfLogicFormsDoNot) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  const uint8_t bytes[4] = {0x80, 0x7F, 0xFF, 0x00};
  board.load_bytes(0x8C002000, bytes, 4);
  cpu.r(2) = 0x8C002000;
  // The bytes 0x80 0x7F read as the halfword 0x7F80 in little-endian order. Its bit 15 is clear,
  // so it stays positive, while the byte 0x80 and the immediate -128 sign-extend.
  run_snippet(board, {0x6120, 0xE380, 0x6521});  // MOV.B @R2,R1; MOV #-128,R3; MOV.W @R2,R5
  EXPECT_EQ(cpu.r(1), 0xFFFFFF80u);
  EXPECT_EQ(cpu.r(3), 0xFFFFFF80u);
  EXPECT_EQ(cpu.r(5), 0x00007F80u);
  cpu.r(0) = 0x12345678;
  // The OR immediate is zero-extended, so only the low byte changes: 0x78 | 0xF0 = 0xF8.
  run_snippet(board, {0xCBF0});  // OR #0xF0,R0
  EXPECT_EQ(cpu.r(0), 0x123456F8u);
}

TEST(Sh4DataTransfer, MisalignedLoadGoesToTheBusWithoutAFault) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.set_ram32(0x8C002000, 0x44332211);
  cpu.r(2) = 0x8C002001;
  run_snippet(board, {0x6121});  // MOV.W @R2,R1
  // The halfword at the odd address 0x8C002001 is made of the bytes 0x22 and 0x33. The bus sees
  // the 29-bit address 0x0C002001.
  EXPECT_EQ(cpu.r(1), 0x3322u);
  ASSERT_FALSE(board.bus_log.empty());
  EXPECT_EQ(board.bus_log.back(), (test::Sh4Access{false, 0x0C002001, 2, 0x3322}));
}

TEST(Sh4DataTransfer, MovaAndPcRelativeLoadsUseTheAlignedAddress) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // At snippet_start + 2 (low bits 2): MOVA with disp 1 gives start + 8.
  run_snippet(board, {0x0009, 0xC701});
  // Worked example: MOVA at start + 2 takes PC + 4 = start + 6, aligns it down to start + 4, and
  // adds disp 1 * 4, giving start + 8.
  EXPECT_EQ(cpu.r(0), snippet_start + 8);
  board.set_ram32(snippet_start + 8, 0x11112222);
  cpu.r(3) = 0;
  // The MOV.L @(1,PC) at start + 2 computes the same start + 8, where the words 0x2222 and 0x1111
  // make 0x11112222. This program runs through cpu.run directly, with PC, run_state and the
  // stale-code mark set up by hand.
  board.load_program(snippet_start, {0x0009, 0xD301, 0x001B, 0x0009, 0x2222, 0x1111});
  cpu.pc() = snippet_start;
  cpu.run_state = 0;
  cpu.mark_code_stale();
  cpu.run(100);
  EXPECT_EQ(cpu.r(3), 0x11112222u);
}

TEST(Sh4DataTransfer, TasSetsBitSevenAndTFromTheOldByte) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // TAS sets T only when the old byte is 0, and it always sets bit 7. So 0x00 becomes 0x80 with T
  // 1, and 0x7F becomes 0xFF with T 0.
  board.ram_at(0x8C002000)[0] = 0x00;
  board.ram_at(0x8C002001)[0] = 0x7F;
  cpu.r(1) = 0x8C002000;
  cpu.r(2) = 0x8C002001;
  run_snippet(board, {0x411B});  // TAS.B @R1
  EXPECT_EQ(cpu.t(), 1u);
  EXPECT_EQ(board.ram_at(0x8C002000)[0], 0x80);
  run_snippet(board, {0x421B});  // TAS.B @R2
  EXPECT_EQ(cpu.t(), 0u);
  EXPECT_EQ(board.ram_at(0x8C002001)[0], 0xFF);
}

TEST(Sh4DataTransfer, ByteFormsOnGbrTakeTheirImmediateUnsigned) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.set_ram32(0x8C002000, 0x0F00FFF0);
  cpu.reg[sh4r::gbr] = 0x8C002000;
  // R0 = 0: AND.B #0x3C; R0 = 1: OR.B #0x81; R0 = 2: XOR.B #0xFF; R0 = 3: TST.B #0xF0
  run_snippet(board, {0xE000, 0xCD3C, 0xE001, 0xCF81, 0xE002, 0xCEFF, 0xE003, 0xCCF0});
  EXPECT_EQ(board.ram32(0x8C002000), 0x0FFFFF30u);
  EXPECT_EQ(cpu.t(), 1u);                // 0x0F & 0xF0
  run_snippet(board, {0xE002, 0xCCFF});  // TST.B #0xFF on the byte 0xFF
  EXPECT_EQ(cpu.t(), 0u);
  board.ram_at(0x8C002002)[0] = 0x00;
  run_snippet(board, {0xE002, 0xCCFF});
  EXPECT_EQ(cpu.t(), 1u);
}

TEST(Sh4DataTransfer, ControlRegisterStacking) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.r(15) = 0x8C003000;
  cpu.reg[sh4r::pr] = 0x11111111;
  cpu.reg[sh4r::mach] = 0x22222222;
  cpu.reg[sh4r::gbr] = 0x33333333;
  // STS.L PR,@-R15; STS.L MACH,@-R15; STC.L GBR,@-R15; then back into MACL, PR, VBR
  run_snippet(board, {0x4F22, 0x4F02, 0x4F13, 0x4F16, 0x4F26, 0x4F27});
  EXPECT_EQ(cpu.r(15), 0x8C003000u);
  EXPECT_EQ(cpu.reg[sh4r::macl], 0x33333333u);
  EXPECT_EQ(cpu.reg[sh4r::pr], 0x22222222u);
  EXPECT_EQ(cpu.reg[sh4r::vbr], 0x11111111u);
}

TEST(Sh4PrivilegeDeath, StcLSsrInUserModeStopsWithR15Unchanged) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // write_sr(0) clears MD, so the snippets that follow run in user mode.
  cpu.write_sr(0);
  cpu.r(15) = 0x8C003000;
  EXPECT_DEATH(run_snippet(board, {0x0009, 0x4F33}),
               sh4_fatal("privileged instruction in user mode", snippet_start + 2));
  run_snippet(board, {0x0009});
  EXPECT_EQ(cpu.r(15), 0x8C003000u);
}

// Every form that reaches the privileged registers (SSR, SPC, SGR, DBR and
// the other bank) stops in user mode, each one on its own.
TEST(Sh4PrivilegeDeath, RegisterFormsCheckMd) {
  struct Form {
    const char* name;
    uint16_t opcode;
  };
  const Form forms[] = {
      {"STC SSR,R1", 0x0132},      {"STC SPC,R1", 0x0142},      {"STC SGR,R1", 0x013A},
      {"STC DBR,R1", 0x01FA},      {"STC R0_BANK,R1", 0x0182},  {"LDC R1,SSR", 0x413E},
      {"LDC R1,SPC", 0x414E},      {"LDC R1,DBR", 0x41FA},      {"LDC R1,R0_BANK", 0x418E},
      {"STC.L SGR,@-R15", 0x4F32}, {"STC.L SSR,@-R15", 0x4F33},
  };
  for (const Form& f : forms) {
    Sh4TestBoard board;
    board.cpu().write_sr(0);
    board.cpu().r(15) = 0x8C003000;
    // Each form runs in a fresh board as a one-word snippet, so the expected PC is snippet_start.
    EXPECT_DEATH(run_snippet(board, {f.opcode}),
                 sh4_fatal("privileged instruction in user mode", snippet_start))
        << f.name;
  }
}

TEST(Sh4PrivilegeDeath, GbrAndSrFormsWorkInUserMode) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_sr(0);
  cpu.r(1) = 0x55;
  run_snippet(board, {0x411E, 0x0212, 0x0302});  // LDC R1,GBR; STC GBR,R2; STC SR,R3
  EXPECT_EQ(cpu.r(2), 0x55u);
  // SR was written as 0 and T is still 0, so STC SR reads 0 even in user mode.
  EXPECT_EQ(cpu.r(3), 0u);
}

// ---- SR and the register banks ----

TEST(Sh4StatusRegister, LdcKeepsOnlyTheBitsThatExistAndStcShowsT) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.r(1) = 0xFFFFFFFF;
  // STC returns the same value as full_sr, including T, which SETT set after the LDC.
  run_snippet(board, {0x410E, 0x0018, 0x0202});  // LDC R1,SR; SETT; STC SR,R2
  EXPECT_EQ(cpu.full_sr(), 0x700083F3u);
  EXPECT_EQ(cpu.r(2), 0x700083F3u);
}

TEST(Sh4StatusRegister, BanksSwapOnlyWhenMdAndRbBothChange) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // Start in bank 0, privileged: SR = MD | BL | IMASK.
  cpu.write_sr(0x500000F0);
  // R0-R7 and the other bank get different values so that a swap can be seen.
  for (unsigned k = 0; k < 8; ++k) {
    cpu.r(k) = 0x100 + k;
    cpu.reg[sh4r::r_bank + k] = 0x200 + k;
  }
  // Adding RB (bit 29) to an SR that already has MD changes the bank: R0-R7 now show the 0x200
  // values and the other bank holds the 0x100 values.
  cpu.r(8) = 0x700000F0;         // MD and RB
  run_snippet(board, {0x480E});  // LDC R8,SR
  EXPECT_EQ(cpu.r(0), 0x200u);
  EXPECT_EQ(cpu.r(7), 0x207u);
  EXPECT_EQ(cpu.reg[sh4r::r_bank + 0], 0x100u);
  // Only RB while MD is 0: nothing moves... first back to bank 0 user mode.
  cpu.r(8) = 0x00000000;
  // Clearing MD and RB together swaps the banks back. Setting RB alone with MD at 0 then leaves R0
  // at 0x100.
  run_snippet(board, {0x480E});
  EXPECT_EQ(cpu.r(0), 0x100u);
  cpu.r(8) = 0x20000000;  // RB alone
  run_snippet(board, {0x480E});
  EXPECT_EQ(cpu.r(0), 0x100u);
}

TEST(Sh4StatusRegister, LdclSrInADelaySlotRunsIntoTheBranch) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.set_ram32(0x8C003000, 0x700000F1);
  cpu.r(15) = 0x8C003000;
  // BRA +2 (to start + 8), slot LDC.L @R15+,SR; NOP; NOP; then at start + 8 MOV #1,R1
  run_snippet(board, {0xA002, 0x4F07, 0x0009, 0x0009, 0xE101});
  EXPECT_EQ(cpu.r(1), 1u);
  EXPECT_EQ(cpu.t(), 1u);
  EXPECT_EQ(cpu.r(15), 0x8C003004u);
}

// ---- Faults with their PC ----

TEST(Sh4FaultDeath, TrapaAndInvalidOpcodesReportTheirOwnAddress) {
  Sh4TestBoard board;
  EXPECT_DEATH(run_snippet(board, {0x0009, 0xC313}),
               sh4_fatal("TRAPA is not implemented", snippet_start + 2));
  // The all-zero word at start + 4 is reported at its own address, and so is 0xFFFF at
  // snippet_start.
  EXPECT_DEATH(run_snippet(board, {0x0009, 0x0009, 0x0000}),
               sh4_fatal("invalid instruction", snippet_start + 4));
  EXPECT_DEATH(run_snippet(board, {0xFFFF}), sh4_fatal("invalid instruction", snippet_start));
}

TEST(Sh4FaultDeath, AFaultInADelaySlotReportsTheBranchTarget) {
  Sh4TestBoard board;
  // BRA +4 with an invalid opcode in its slot: PC is the target.
  EXPECT_DEATH(run_snippet(board, {0xA004, 0xFFFF}), sh4_fatal("invalid instruction", snippet_start + 12));
}

TEST(Sh4FaultDeath, AnInvalidOpcodeThatIsNeverReachedIsHarmless) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // BRA over the invalid opcode.
  run_snippet(board, {0xA001, 0x0009, 0xFFFF, 0xE107});
  EXPECT_EQ(cpu.r(1), 7u);
}

// ---- Call-out twins ----

TEST(Sh4CallOuts, ReturnZeroToGoOnOneAfterLeavingOrBranching) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // ADD #5,R1; LDC R1,SR (ends the block) | BRA +0; NOP
  board.load_program(snippet_start, {0x7105, 0x410E, 0xA000, 0x0009});
  std::vector<Sh4Op> ops;
  Sh4Block block;
  // The block stops after two instructions because LDC SR ends it. The branch pair starts a second
  // block at start + 4.
  ASSERT_TRUE(cpu.build_block(snippet_start, 64, block, ops));
  ASSERT_EQ(block.length, 2);
  // The call-outs are run on the block set as current_block, with a budget of 100 that call_ldc_sr
  // is expected to leave as it is.
  cpu.current_block = &block;
  cpu.budget = 100;
  cpu.r(1) = 0x700000EB;
  // call_add_imm returns 0 to go on: 0x700000EB + 5 = 0x700000F0. call_ldc_sr then returns 1,
  // leaves PC at the instruction after it and sets resume_inside.
  EXPECT_EQ(call_add_imm(&cpu, &block.ops[0]), 0u);
  EXPECT_EQ(cpu.r(1), 0x700000F0u);
  EXPECT_EQ(call_ldc_sr(&cpu, &block.ops[1]), 1u);
  EXPECT_EQ(cpu.pc(), snippet_start + 4);
  EXPECT_EQ(cpu.budget, 100);
  EXPECT_EQ(cpu.resume_inside, 1);

  Sh4Block branch;
  ASSERT_TRUE(cpu.build_block(snippet_start + 4, 64, branch, ops));
  cpu.current_block = &branch;
  // BRA +0 at start + 4 targets start + 4 + 4 = start + 8.
  EXPECT_EQ(call_bra(&cpu, &branch.ops[0]), 1u);
  EXPECT_EQ(cpu.pc(), snippet_start + 8);
  // Without translated code there is nothing to chain to: back to the run loop.
  EXPECT_EQ(call_end_branch(&cpu, &branch.ops[2]), 1u);
  // call_end_block, given the first block's entry past its two instructions, returns 1 and sets PC
  // to start + 4, where that block ends.
  EXPECT_EQ(call_end_block(&cpu, &block.ops[2]), 1u);
  EXPECT_EQ(cpu.pc(), snippet_start + 4);
}

}  // namespace
}  // namespace vesk

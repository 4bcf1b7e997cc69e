/*
 * Drives pmx1 op handlers directly, without fetching: each test builds Pmx1Op values by hand or by
 * decoding encoder words, primes a Pmx1Rig's registers, sets the thread's PC past the op and calls
 * its step or chained handler. The table-driven test crosses one set-up per handler group with all
 * 16 condition codes, all 16 NZCV values and both call forms, checking against condition_holds.
 * The flag tests compare register and immediate ALU forms with 64-bit reference arithmetic. The
 * chain tests put ops in an array ended by an end_block sentinel; a chained call on the first op
 * runs the following elements until the sentinel or a result that ends the chain.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "pmx1/pmx1_core.h"
#include "pmx1_encoder.h"
#include "pmx1_fixture.h"

namespace vesk {
namespace {

using Kind = Pmx1Op::Kind;
using test::Pmx1Rig;

// Thread 1 has no delay slots, so the branch and call groups (10, 12) land at once and their acted
// checks can read pc[1] straight after the handler returns.
constexpr uint32_t thread = 1;
constexpr uint32_t op_address = 0x2000;

// Reference for the condition codes, with N in bit 3, Z in bit 2, C in bit 1 and V in bit 0. For
// example, nzcv 9 (N and V) satisfies code 11 (N == V) and code 13, but not code 12.
bool condition_holds(unsigned code, unsigned nzcv) {
  bool n = nzcv & 8, z = nzcv & 4, c = nzcv & 2, v = nzcv & 1;
  switch (code) {
    case 0:
      return true;
    case 1:
      return z;
    case 2:
      return !z;
    case 9:
      return c && !z;
    case 11:
      return n == v;
    case 12:
      return n != v;
    case 13:
      return !z && n == v;
    default:
      return false;  // the codes that do not exist
  }
}

// One group: how to set an op and the rig up, and whether the op acted.
struct GroupCase {
  // Indexes the handler tables as group * 16 + code and marks the group covered.
  unsigned group;
  // Runs after address, cond and the starting NZCV are set, so it may choose operands from the
  // starting flags.
  std::function<void(Pmx1Rig&, Pmx1Op&)> setup;
  // Reads rig state to tell whether the op's effect happened; it gets the starting NZCV so the
  // compare groups can detect any flag change.
  std::function<bool(Pmx1Rig&, unsigned start_nzcv)> acted;
};

// Builds one case per group, 0 to 26. Each setup is a single expression joined by commas, and each
// acted check looks for a value that the op would write only if it ran.
std::vector<GroupCase> group_cases() {
  std::vector<GroupCase> cases;
  auto bank_op = [](Pmx1Op& op, uint8_t bank, uint8_t src, uint8_t dclass, uint8_t dst) {
    op.bank = bank;
    op.src = src;
    op.dclass = dclass;
    op.dst = dst;
  };
  // Moves from a bank register.
  cases.push_back({0, [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 1, 4, 2, 3), r.r(1, 4) = 0x1234; },
                   [](Pmx1Rig& r, unsigned) { return r.r(2, 3) == 0x1234; }});
  // Class 0 stores to video RAM at an address register: dst 18 uses bank 4 register 2, whereas dst
  // 1 and 2 in groups 4 and 7 use bank 3.
  cases.push_back(
      {1, [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 1, 4, 0, 18), r.r(1, 4) = 0xABCD, r.r(4, 2) = 0x100; },
       [](Pmx1Rig& r, unsigned) { return r.word(0x100) == 0xABCD; }});
  // Class 5 writes a thread PC as the value + 4: 0x500 becomes 0x504 for thread 3.
  cases.push_back({2, [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 1, 4, 5, 3), r.r(1, 4) = 0x500; },
                   [](Pmx1Rig& r, unsigned) { return r.core.regs.pc[3] == 0x504; }});
  // FIFO moves: the pair (0x77, 0x88) waits in the FIFO.
  auto with_fifo = [](Pmx1Rig& r) {
    r.put(0x300, {0x77, 0x88});
    // A failing ASSERT_TRUE only returns from this lambda, so the case then goes on with an empty
    // FIFO.
    ASSERT_TRUE(r.core.load_fifo(thread, 0x300));
  };
  // Source bank 6 reads the oldest pair's first word, 0x77, never the 0x88 behind it.
  cases.push_back({3, [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 6, 0, 2, 3), with_fifo(r); },
                   [](Pmx1Rig& r, unsigned) { return r.r(2, 3) == 0x77; }});
  cases.push_back({4,
                   [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 6, 0, 0, 1), with_fifo(r), r.r(3, 1) = 0x104; },
                   [](Pmx1Rig& r, unsigned) { return r.word(0x104) == 0x77; }});
  // Thread 2's PC becomes the FIFO word + 4: 0x77 + 4 = 0x7B.
  cases.push_back({5, [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 6, 0, 5, 2), with_fifo(r); },
                   [](Pmx1Rig& r, unsigned) { return r.core.regs.pc[2] == 0x7B; }});
  // Special sources: the op clock.
  cases.push_back({6, [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 11, 0, 1, 9), r.core.regs.clock = 99; },
                   [](Pmx1Rig& r, unsigned) { return r.r(1, 9) == 99; }});
  cases.push_back(
      {7,
       [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 11, 0, 0, 2), r.core.regs.clock = 98, r.r(3, 2) = 0x108; },
       [](Pmx1Rig& r, unsigned) { return r.word(0x108) == 98; }});
  // The clock value 0x40 becomes thread 3's PC 0x44, by the same + 4 rule as group 2.
  cases.push_back({8, [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 11, 0, 5, 3), r.core.regs.clock = 0x40; },
                   [](Pmx1Rig& r, unsigned) { return r.core.regs.pc[3] == 0x44; }});
  // Implicit write of index 169.
  cases.push_back({9, [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 2, 5, 0, 0), r.r(2, 5) = 0x40A90055; },
                   [](Pmx1Rig& r, unsigned) { return r.core.regs.implicit[169] == 0x55; }});
  // A call: thread 1 lands at the register + 4 (0x4004), and the link register receives the call's
  // own address, op_address.
  cases.push_back(
      {10, [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 3, 5, 5, thread), r.r(3, 5) = 0x4000; },
       [](Pmx1Rig& r, unsigned) { return r.core.regs.pc[thread] == 0x4004 && r.r(3, 5) == op_address; }});
  // A swap: bank 1 r5 and bank 4 r6 trade the values 1 and 2.
  cases.push_back({11, [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 1, 5, 4, 6), r.r(1, 5) = 1, r.r(4, 6) = 2; },
                   [](Pmx1Rig& r, unsigned) { return r.r(1, 5) == 2 && r.r(4, 6) == 1; }});
  // With 4 * 5 + 16 in imm, the op moves the PC to op_address + 20, five words past the op.
  cases.push_back({12, [&](Pmx1Rig&, Pmx1Op& op) { op.imm = 4 * 5 + 16; },
                   [](Pmx1Rig& r, unsigned) { return r.core.regs.pc[thread] == op_address + 20; }});
  // Compare and test: operands picked so that the flags they give differ
  // from the starting flags.
  cases.push_back({13,
                   [&](Pmx1Rig& r, Pmx1Op& op) {
                     bank_op(op, 1, 7, 0, 0), op.imm = 5;
                     // Subtracting 5: starting flags of exactly Z|C get 4, and 4 - 5 gives N
                     // alone; any other start gets 5, and 5 - 5 gives Z|C. Either way the new
                     // flags differ from the start.
                     r.r(1, 7) = r.core.regs.nzcv[thread] == (pmx1_z | pmx1_c) ? 4 : 5;
                   },
                   [](Pmx1Rig& r, unsigned start) { return r.core.regs.nzcv[thread] != start; }});
  cases.push_back({14,
                   [&](Pmx1Rig& r, Pmx1Op& op) {
                     bank_op(op, 2, 7, 0, 0), op.imm = static_cast<int32_t>(0x800000F0);
                     // ANDed with 0x800000F0, 0x80000000 leaves N set, and 0x0F leaves zero,
                     // setting Z. The choice depends on the starting N and Z bits, so the result
                     // always changes them.
                     r.r(2, 7) = (r.core.regs.nzcv[thread] & 12) == pmx1_z ? 0x80000000 : 0x0F;
                   },
                   [](Pmx1Rig& r, unsigned start) { return r.core.regs.nzcv[thread] != start; }});
  // A shift by 4: 0x11 moves to 0x110, and group 16 shifts 0x110 back to 0x11.
  cases.push_back({15, [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 1, 1, 3, 2), op.imm = 4, r.r(1, 1) = 0x11; },
                   [](Pmx1Rig& r, unsigned) { return r.r(3, 2) == 0x110; }});
  cases.push_back({16,
                   [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 1, 1, 3, 2), op.imm = 4, r.r(1, 1) = 0x110; },
                   [](Pmx1Rig& r, unsigned) { return r.r(3, 2) == 0x11; }});
  // These operands give five distinct results, so a handler that performs the wrong operation
  // fails. a + b wraps to 0x00E00011, a - b is 0xE1000007, and a & b is 0x00F00004.
  const uint32_t a = 0xF0F0000C, b = 0x0FF00005;
  const uint32_t reg_results[5] = {a + b, a - b, a & b, a | b, a ^ b};
  for (unsigned alu = 0; alu < 5; ++alu) {
    // Groups 17 to 21 are the register forms, in the order add, sub, and, or, xor, the same order
    // reference_result uses for alu 0 to 4.
    cases.push_back({17 + alu,
                     [&](Pmx1Rig& r, Pmx1Op& op) {
                       bank_op(op, 2, 1, 4, 9), op.src2 = 2, r.r(2, 1) = a, r.r(2, 2) = b;
                     },
                     [v = reg_results[alu]](Pmx1Rig& r, unsigned) { return r.r(4, 9) == v; }});
  }
  const uint32_t imm = 0x9C;
  const uint32_t imm_results[5] = {a + imm, a - imm, a & imm, a | imm, a ^ imm};
  for (unsigned alu = 0; alu < 5; ++alu) {
    // Groups 22 to 26 are the immediate forms of the same five operations, applied to a and 0x9C.
    cases.push_back({22 + alu,
                     [&](Pmx1Rig& r, Pmx1Op& op) { bank_op(op, 1, 1, 0, 9), op.imm = imm, r.r(1, 1) = a; },
                     [v = imm_results[alu]](Pmx1Rig& r, unsigned) { return r.r(1, 9) == v; }});
  }
  return cases;
}

// Every group, every code 0-15 and every NZCV value: the op acts exactly
// when its condition holds; the nine codes that do not exist never hold.
TEST(Pmx1Conditions, EveryGroupActsExactlyWhenItsConditionHolds) {
  std::vector<GroupCase> cases = group_cases();
  // Sized by the group count, so a group that gets no case shows up in the final loop.
  std::vector<bool> covered(pmx1_group::count);
  Pmx1Rig rig;
  for (const GroupCase& c : cases) {
    covered[c.group] = true;
    for (unsigned code = 0; code < 16; ++code) {
      for (unsigned nzcv = 0; nzcv < 16; ++nzcv) {
        for (bool chained : {false, true}) {
          // A single rig serves every combination, so each run starts from reset with the low 64
          // KB of video RAM cleared.
          rig.clear();
          // ops[1] is the sentinel, so a chained call on ops[0] stops after one op.
          Pmx1Op ops[2]{};
          ops[0].address = op_address;
          ops[0].cond = static_cast<uint8_t>(code);
          rig.core.regs.nzcv[thread] = nzcv;
          c.setup(rig, ops[0]);
          // For example, group 13 with code 11 selects entry 219 of both handler tables.
          unsigned e = c.group * 16 + code;
          ops[0].chained = pmx1_chained_ops[e];
          ops[0].step = pmx1_step_ops[e];
          ops[1].chained = ops[1].step = &Pmx1Op::end_block;
          // Read after setup, so for FIFO groups the count includes the pair just loaded.
          uint32_t fifo_before = rig.core.regs.fifo_count[thread];
          // Handlers expect the PC to be past the op already, as it is when they run from a fetch.
          rig.core.regs.pc[thread] = op_address + 4;
          uint32_t result =
              chained ? ops[0].chained(&rig.core, &ops[0], thread) : ops[0].step(&rig.core, &ops[0], thread);
          std::string what = "group " + std::to_string(c.group) + " code " + std::to_string(code) + " nzcv " +
                             std::to_string(nzcv) + (chained ? " chained" : " step");
          EXPECT_TRUE(result == pmx1_go_on || result == pmx1_break) << what << ": result " << result;
          EXPECT_EQ(c.acted(rig, nzcv), condition_holds(code, nzcv)) << what;
          // Groups 3 to 5 read the FIFO, and the pop happens even when the condition fails.
          if (c.group >= 3 && c.group <= 5) {
            EXPECT_EQ(rig.core.regs.fifo_count[thread], fifo_before - 1)
                << what << ": a FIFO move always pops";
          }
        }
      }
    }
  }
  for (unsigned g = 0; g < pmx1_group::count; ++g) EXPECT_TRUE(covered[g]) << "group " << g;
}

// The address is set after decode, so the address given here wins over anything decode sets.
Pmx1Op op_of(uint32_t word, uint32_t address = op_address) {
  Pmx1Op op{};
  op.decode(word);
  op.address = address;
  return op;
}

// Defaults to thread 1 and sets the PC the same way the table test does before calling step.
uint32_t step(Pmx1Rig& rig, const Pmx1Op& op, uint32_t t = thread) {
  rig.core.regs.pc[t] = op.address + 4;
  return op.step(&rig.core, &op, t);
}

namespace enc = test::pmx1;

TEST(Pmx1Conditions, FifoMovesStopOnAnEmptyFifoWhateverTheCondition) {
  for (uint32_t code : {enc::always, enc::eq}) {
    Pmx1Rig rig;
    rig.core.regs.nzcv[thread] = 0;  // EQ false
    Pmx1Op op = op_of(enc::move(code, enc::fifo, 0, enc::bank1, 2));
    // Against an empty FIFO, even the always code cannot run; last_op names the op that stopped.
    EXPECT_EQ(step(rig, op), pmx1_stop) << code;
    EXPECT_EQ(rig.core.last_op, &op);
  }
}

TEST(Pmx1Conditions, ACallNamingAnotherThreadStopsWhateverTheCondition) {
  for (uint32_t code : {enc::always, enc::eq, enc::ne}) {
    Pmx1Rig rig;
    rig.core.regs.nzcv[0] = pmx1_z;
    Pmx1Op op = op_of(enc::call(code, 3, 1, 1));
    EXPECT_EQ(step(rig, op, 0), pmx1_stop) << code;
    // The call stops without taking its delay-slot latch, whether its condition (EQ true, NE
    // false) holds or not.
    EXPECT_EQ(rig.core.regs.branch_countdown[0], 0u);
  }
}

// Reference flags from 64-bit arithmetic.
uint32_t reference_flags(unsigned alu, uint32_t a, uint32_t b, uint32_t old) {
  int64_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
  uint64_t wide = 0;
  int64_t signed_wide = 0;
  // C and V start as the old flags, so and, or and xor keep them, while the shifts clear them.
  uint32_t r = 0, c = (old >> 1) & 1, v = old & 1;
  switch (alu) {
    case 0:
      wide = uint64_t{a} + b, signed_wide = sa + sb, r = static_cast<uint32_t>(wide);
      // Carry is bit 32 of the 64-bit sum; V is set when the signed sum does not fit in 32 bits.
      // For example, 0x7FFFFFFF + 1 gives 0x80000000 with N and V set and C clear.
      c = wide >> 32, v = signed_wide != static_cast<int32_t>(r);
      break;
    case 1:
      r = a - b, signed_wide = sa - sb;
      // C means no borrow: 7 - 5 sets it, while 5 - 7 clears it.
      c = uint64_t{a} >= uint64_t{b}, v = signed_wide != static_cast<int32_t>(r);
      break;
    case 2:
      r = a & b;
      break;
    case 3:
      r = a | b;
      break;
    case 4:
      r = a ^ b;
      break;
    case 5:
      // Shifting in 64 bits keeps counts up to 31 well defined; callers pass only b & 31.
      r = static_cast<uint32_t>(uint64_t{a} << b), c = 0, v = 0;
      break;
    case 6:
      r = static_cast<uint32_t>(uint64_t{a} >> b), c = 0, v = 0;
      break;
  }
  // Packs N as bit 3 and Z as bit 2, matching the layout condition_holds reads.
  return (r >> 31) << 3 | (r == 0) << 2 | c << 1 | v;
}

uint32_t reference_result(unsigned alu, uint32_t a, uint32_t b) {
  const uint64_t wa = a;
  switch (alu) {
    case 0:
      return static_cast<uint32_t>(wa + b);
    case 1:
      return static_cast<uint32_t>(wa - b);
    case 2:
      return a & b;
    case 3:
      return a | b;
    case 4:
      return a ^ b;
    case 5:
      return static_cast<uint32_t>(wa << b);
    default:
      return static_cast<uint32_t>(wa >> b);
  }
}

TEST(Pmx1Flags, RegisterAndImmediateAluOpsMatchWideArithmetic) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs = {{0, 0},
                                                      {5, 7},
                                                      {7, 5},
                                                      {0xFFFFFFFF, 1},
                                                      {0x7FFFFFFF, 1},
                                                      {0x80000000, 0x80000000},
                                                      {0x80000000, 1},
                                                      {1, 0x80000000},
                                                      {0x7FFFFFFF, 0xFFFFFFFF},
                                                      {0x12345678, 0x12345678},
                                                      {0xFFFFFFFF, 31}};
  // A fixed seed makes the 300 random pairs the same on every run.
  std::mt19937 random(108);
  for (int i = 0; i < 300; ++i) pairs.emplace_back(random(), random());
  Pmx1Rig rig;
  for (unsigned alu = 0; alu < 7; ++alu) {
    for (auto [a, b] : pairs) {
      // Register shifts above 31 stop the op, so the shift operations (alu 5 and 6) receive only
      // the low five bits of b.
      uint32_t count = b & 31;
      uint32_t second = alu >= 5 ? count : b;
      // The old flags 0, 3 (C|V) and 15 separate the operations that keep C and V from those that
      // overwrite them.
      for (uint32_t old : {0u, 3u, 15u}) {
        // Register form: dst 3 = src 1 op src2 2, flags set.
        rig.r(2, 1) = a;
        rig.r(2, 2) = second;
        rig.core.regs.nzcv[thread] = old;
        Pmx1Op op = op_of(enc::alu_reg(alu, 2, 3, 1, 2, true));
        ASSERT_EQ(step(rig, op), pmx1_go_on);
        std::string what =
            "alu " + std::to_string(alu) + " " + std::to_string(a) + ", " + std::to_string(second);
        EXPECT_EQ(rig.r(2, 3), reference_result(alu, a, second)) << what;
        EXPECT_EQ(rig.core.regs.nzcv[thread], reference_flags(alu, a, second, old)) << what;
        // The same without flags leaves NZCV alone.
        rig.core.regs.nzcv[thread] = old;
        op = op_of(enc::alu_reg(alu, 2, 3, 1, 2, false));
        ASSERT_EQ(step(rig, op), pmx1_go_on);
        EXPECT_EQ(rig.core.regs.nzcv[thread], old) << what;
        // Immediate forms: a zero-extended imm16, or a shift count.
        rig.r(1, 6) = a;
        rig.core.regs.nzcv[thread] = old;
        // A zero-extended imm16: for example, b = 0x80000000 gives imm 0.
        uint32_t imm = alu >= 5 ? count : (b & 0xFFFF);
        op = alu >= 5 ? op_of(enc::shift_imm(alu, 1, 6, 6, count, true))
                      : op_of(enc::alu_imm(alu, 1, 6, imm, false, false, true));
        ASSERT_EQ(step(rig, op), pmx1_go_on);
        EXPECT_EQ(rig.r(1, 6), reference_result(alu, a, imm)) << what << " imm";
        EXPECT_EQ(rig.core.regs.nzcv[thread], reference_flags(alu, a, imm, old)) << what << " imm";
      }
    }
  }
}

TEST(Pmx1Flags, CompareAndTestForms) {
  struct Case {
    uint32_t word;
    uint32_t a, b, old, expected;
  };
  const Case cases[] = {
      // 5 - 7: N, borrow (C clear), no overflow.
      {enc::compare_reg(false, 1, 1, 2), 5, 7, 0, pmx1_n},
      {enc::compare_reg(false, 1, 1, 2), 7, 7, 0, pmx1_z | pmx1_c},
      {enc::compare_reg(false, 1, 1, 2), 0x80000000, 1, 0, pmx1_c | pmx1_v},
      {enc::compare_reg(true, 1, 1, 2), 0xF0, 0x0F, pmx1_c | pmx1_v, pmx1_z | pmx1_c | pmx1_v},
      {enc::compare_reg(true, 1, 1, 2), 0x80000000, 0x80000001, 0, pmx1_n},
      {enc::compare_imm(false, 1, 1, 0xFFFF, true), 0xFFFFFFFF, 0, 0, pmx1_z | pmx1_c},
      {enc::compare_imm(true, 1, 1, 0x8000, false, true), 0x80000000, 0, pmx1_v, pmx1_n | pmx1_v},
      {enc::compare_cond(enc::always, false, 1, 1, 200), 100, 0, 0, pmx1_n},
      {enc::compare_cond(enc::always, true, 1, 1, 0x0F), 0xF0, 0, pmx1_c, pmx1_z | pmx1_c},
  };
  for (const Case& c : cases) {
    Pmx1Rig rig;
    rig.r(1, 1) = c.a;
    rig.r(1, 2) = c.b;
    rig.core.regs.nzcv[thread] = c.old;
    Pmx1Op op = op_of(c.word);
    ASSERT_EQ(step(rig, op), pmx1_go_on);
    EXPECT_EQ(rig.core.regs.nzcv[thread], c.expected) << std::hex << c.word;
  }
}

TEST(Pmx1Alu, RegisterShiftsAbove31StopAndImmediateShiftsWrap) {
  Pmx1Rig rig;
  rig.r(1, 1) = 0xFF;
  rig.r(1, 2) = 32;
  rig.r(1, 3) = 0x1234;
  Pmx1Op op = op_of(enc::alu_reg(enc::shl, 1, 3, 1, 2));
  // A register shift count of 32 stops the op before it writes, while 31 moves bit 0 of 0xFF into
  // bit 31.
  EXPECT_EQ(step(rig, op), pmx1_stop);
  EXPECT_EQ(rig.r(1, 3), 0x1234u) << "nothing written";
  rig.r(1, 2) = 31;
  EXPECT_EQ(step(rig, op), pmx1_go_on);
  EXPECT_EQ(rig.r(1, 3), 0x80000000u);
}

TEST(Pmx1Alu, AluToAnyWritesEveryClassAndRefusesTheRest) {
  Pmx1Rig rig;
  rig.r(2, 4) = 0x1000;
  // 0x1000 - 0x10 goes to thread 3's PC as 0xFF4, + 4 = 0xFF8.
  EXPECT_EQ(step(rig, op_of(enc::alu_to_any(enc::sub, 2, 5, 3, 4, 0x10))), pmx1_go_on);
  EXPECT_EQ(rig.core.regs.pc[3], 0x1000u - 0x10 + 4) << "class 5 writes a thread PC, value + 4";
  EXPECT_EQ(step(rig, op_of(enc::alu_to_any(enc::and_, 2, 4, 7, 4, 0xFF))), pmx1_go_on);
  EXPECT_EQ(rig.r(4, 7), 0u);
  // Class 7, thread 4 (threads run 0 to 3) and FIFO index 1 are each refused with a stop.
  EXPECT_EQ(step(rig, op_of(enc::alu_to_any(enc::add, 2, 7, 0, 4, 1))), pmx1_stop);
  EXPECT_EQ(step(rig, op_of(enc::alu_to_any(enc::add, 2, 5, 4, 4, 1))), pmx1_stop) << "no thread 4";
  EXPECT_EQ(step(rig, op_of(enc::alu_to_any(enc::add, 2, 6, 1, 4, 1))), pmx1_stop) << "FIFO index 1";
}

TEST(Pmx1Chain, ChainedHandlersRunToTheSentinelAndStopOnAResult) {
  Pmx1Rig rig;
  Pmx1Op ops[4];
  ops[0] = op_of(enc::load_imm(1, 1, 7), 0x100);
  ops[1] = op_of(enc::alu_imm(enc::add, 1, 1, 5), 0x104);
  ops[2] = op_of(enc::shift_imm(enc::shl, 1, 2, 1, 1), 0x108);
  ops[3].chained = ops[3].step = &Pmx1Op::end_block;
  // 7 + 5 = 12 in r1, then 12 shifted left by one is 24 in r2, so all three ops ran before the
  // sentinel.
  EXPECT_EQ(ops[0].chained(&rig.core, &ops[0], 0), pmx1_go_on);
  EXPECT_EQ(rig.r(1, 1), 12u);
  EXPECT_EQ(rig.r(1, 2), 24u);
  // An op that cannot run ends the chain and names itself.
  ops[1] = op_of(enc::undefined_word(), 0x104);
  rig.r(1, 2) = 0;
  EXPECT_EQ(ops[0].chained(&rig.core, &ops[0], 0), pmx1_stop);
  EXPECT_EQ(rig.core.last_op, &ops[1]);
  EXPECT_EQ(rig.r(1, 2), 0u) << "the ops after it did not run";
}

// Between chained ops nobody sets the PC; the ops that can end a chain or
// stop in the core set it to their own address + 4 first.
TEST(Pmx1Chain, StoresIntoWatchedLinesEndTheChainWithTheirOwnPc) {
  Pmx1Rig rig;
  // Lines are 64 bytes, so index 0x40 covers 0x1000 to 0x103F and includes the store address
  // 0x1004.
  rig.core.watched_lines[0x1000 >> 6] = 1;
  rig.r(3, 1) = 0x1004;
  rig.r(1, 2) = 0xAB;
  Pmx1Op ops[4];
  ops[0] = op_of(enc::alu_imm(enc::add, 1, 2, 1), 0x200);
  ops[1] = op_of(enc::move(enc::always, enc::bank1, 2, enc::vram_store, 1), 0x204);
  ops[2] = op_of(enc::alu_imm(enc::add, 1, 2, 1), 0x208);
  ops[3].chained = ops[3].step = &Pmx1Op::end_block;
  // A value no op would write, so the 0x208 checked afterwards must come from the store.
  rig.core.regs.pc[0] = 0x77;
  rig.core.chain_break = false;
  EXPECT_EQ(ops[0].chained(&rig.core, &ops[0], 0), pmx1_break);
  EXPECT_EQ(rig.core.last_op, &ops[1]);
  EXPECT_EQ(rig.core.regs.pc[0], 0x208u);
  // The first add makes 0xAB into 0xAC before the store writes it.
  EXPECT_EQ(rig.word(0x1004), 0xACu);
  EXPECT_EQ(rig.r(1, 2), 0xACu) << "the op after the store did not run";
  // Away from watched lines the same chain runs to its end, leaving the PC
  // where the store put it.
  rig.r(3, 1) = 0x2004;
  rig.core.chain_break = false;
  EXPECT_EQ(ops[0].chained(&rig.core, &ops[0], 0), pmx1_go_on);
  EXPECT_EQ(rig.core.regs.pc[0], 0x208u);
  EXPECT_EQ(rig.r(1, 2), 0xAEu);
}

}  // namespace
}  // namespace vesk

// The ARM7's translated code on small programs: the flags of the arithmetic
// at their edges, the shape and chaining of blocks, code that the program
// rewrites, flushes, buffers far from the program, and the run loop's edges.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "arm7_translate_support.h"
#include "sound/arm7_analyser.h"
#include "sound/arm7_host_code.h"
#include "support/far_code_memory.h"

namespace vesk {
namespace {

using test::SwitchingBus;

constexpr uint32_t kNop = 0xE1A03003;       // mov r3, r3
constexpr uint32_t kLoopHere = 0xEAFFFFFE;  // b .

struct CaseMachine {
  SwitchingBus bus;
  Arm7 cpu;
  explicit CaseMachine(bool translated) {
    bus.attach(cpu);
    if (translated) EXPECT_TRUE(cpu.enable_translation());
    cpu.cpsr = Arm7::kSystem;
    // The idle-loop analyser would record these small loops through the
    // plain interpreter; the skipping tests run it on all paths.
    cpu.set_idle_state(0);
  }
  uint32_t blocks() const {
    return cpu.host_code ? static_cast<uint32_t>(cpu.host_code->blocks_translated) : 0;
  }
};

// ---- Flags ----

constexpr uint32_t kN = 0x80000000u, kZ = 0x40000000u, kC = 0x20000000u, kV = 0x10000000u;

// NZCV of a + b + carry, worked out on 64 bits.
uint32_t add_nzcv(uint32_t a, uint32_t b, uint32_t carry, uint32_t& result) {
  const uint64_t sum = uint64_t{a} + b + carry;
  result = static_cast<uint32_t>(sum);
  const int64_t signed_sum = int64_t{static_cast<int32_t>(a)} + static_cast<int32_t>(b) + carry;
  return (result & kN) | (result == 0 ? kZ : 0) | ((sum >> 32) ? kC : 0) |
         (signed_sum != static_cast<int32_t>(result) ? kV : 0);
}

// ADDS, SUBS, ADCS, SBCS, RSBS, RSCS, CMP and CMN of r1 and r2 into r0 leave
// the result and N Z C V that 64-bit arithmetic gives, for operands at the
// carry and overflow edges and both carry inputs, in translated code.
TEST(Arm7TranslateFlags, ArithmeticAtItsEdges) {
  struct Op {
    const char* name;
    uint32_t opcode;
    bool writes;
  };
  const Op ops[] = {{"adds", 4, true}, {"subs", 2, true}, {"adcs", 5, true},  {"sbcs", 6, true},
                    {"rsbs", 3, true}, {"rscs", 7, true}, {"cmp", 10, false}, {"cmn", 11, false}};
  const uint32_t values[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
  CaseMachine m(true);
  uint32_t checked = 0;
  for (const Op& op : ops) {
    const uint32_t word = 0xE0000000 | op.opcode << 21 | 1u << 20 | 1u << 16 | 2;  // op r0, r1, r2
    for (uint32_t a : values) {
      for (uint32_t b : values) {
        for (uint32_t carry = 0; carry < 2; ++carry) {
          for (uint32_t v_in : {0u, kV}) {
            uint32_t result;
            uint32_t flags;
            switch (op.opcode) {
              case 4:
              case 11:
                flags = add_nzcv(a, b, 0, result);
                break;
              case 5:
                flags = add_nzcv(a, b, carry, result);
                break;
              case 2:
              case 10:
                flags = add_nzcv(a, ~b, 1, result);
                break;
              case 6:
                flags = add_nzcv(a, ~b, carry, result);
                break;
              case 3:
                flags = add_nzcv(b, ~a, 1, result);
                break;
              default:
                flags = add_nzcv(b, ~a, carry, result);
                break;
            }
            m.bus.load(0x1000, {kNop, word, kLoopHere});
            m.cpu.pc = 0x1000;
            m.cpu.r[0] = 0x5A5A5A5A;
            m.cpu.r[1] = a;
            m.cpu.r[2] = b;
            m.cpu.cpsr = Arm7::kSystem | (carry ? kC : 0) | v_in | kZ;
            const uint32_t blocks = m.blocks();
            ASSERT_EQ(m.cpu.run(2), 2u);
            ASSERT_EQ(m.blocks(), blocks + 1) << "the instruction ran translated";
            const std::string what = std::string(op.name) + " " + std::to_string(a) + ", " +
                                     std::to_string(b) + " carry " + std::to_string(carry);
            EXPECT_EQ(m.cpu.cpsr & 0xF0000000u, flags) << what;
            EXPECT_EQ(m.cpu.r[0], op.writes ? result : 0x5A5A5A5Au) << what;
            m.cpu.flush_host_code();  // the next case's word is translated afresh
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_EQ(checked, 8u * 8 * 8 * 4);
}

// Logical operations take C from the shifter: RRX from bit 0 (and put the
// carry in at bit 31), LSR #32 and ASR #32 from bit 31, LSL #0 and an
// unrotated immediate keep it, a rotated immediate gives bit 31. V is kept.
TEST(Arm7TranslateFlags, LogicalCarryFromTheShifter) {
  struct Case {
    const char* name;
    uint32_t word;
    uint32_t r1, r2, carry_in;
    uint32_t result, carry_out;
  };
  const Case cases[] = {
      {"ands rrx, bit 0 set", 0xE0110062, 0xFFFFFFFF, 0x00000003, 0, 0x00000001, 1},
      {"ands rrx, carry in", 0xE0110062, 0xFFFFFFFF, 0x00000002, 1, 0x80000001, 0},
      {"ands rrx, zero", 0xE0110062, 0x0000FFFF, 0x00000001, 0, 0, 1},
      {"movs lsr #32", 0xE1B00022, 0, 0x80000000, 0, 0, 1},
      {"movs lsr #32, bit 31 clear", 0xE1B00022, 0, 0x7FFFFFFF, 1, 0, 0},
      {"movs asr #32", 0xE1B00042, 0, 0x80000001, 0, 0xFFFFFFFF, 1},
      {"movs asr #32, positive", 0xE1B00042, 0, 0x40000000, 1, 0, 0},
      {"movs lsl #0 keeps C", 0xE1B00002, 0, 0x80000000, 1, 0x80000000, 1},
      {"movs lsl #1", 0xE1B00082, 0, 0x80000001, 0, 2, 1},
      {"eors ror #4", 0xE0310262, 0, 0x00000008, 0, 0x80000000, 1},
      {"movs #0x80000000 (rotated)", 0xE3B00102, 0, 0, 0, 0x80000000, 1},
      {"ands #0xFF (unrotated) keeps C", 0xE21100FF, 0x1FF, 0, 1, 0xFF, 1},
      {"bics", 0xE1D10002, 0xF0F0F0F0, 0xF0000000, 0, 0x00F0F0F0, 0},
      {"mvns", 0xE1F00002, 0, 0xFFFFFFFF, 1, 0, 1},
      {"tst lsr #1", 0xE11100A2, 0xFFFFFFFF, 0x00000001, 0, 0, 1},
  };
  CaseMachine m(true);
  for (const Case& c : cases) {
    for (uint32_t v_in : {0u, kV}) {
      m.bus.load(0x1000, {kNop, c.word, kLoopHere});
      m.cpu.pc = 0x1000;
      m.cpu.r[0] = 0x5A5A5A5A;
      m.cpu.r[1] = c.r1;
      m.cpu.r[2] = c.r2;
      m.cpu.cpsr = Arm7::kSystem | (c.carry_in ? kC : 0) | v_in;
      ASSERT_EQ(m.cpu.run(2), 2u);
      const uint32_t expected = (c.result & kN) | (c.result == 0 ? kZ : 0) | (c.carry_out ? kC : 0) | v_in;
      EXPECT_EQ(m.cpu.cpsr & 0xF0000000u, expected) << c.name;
      const uint32_t opcode = (c.word >> 21) & 15;
      EXPECT_EQ(m.cpu.r[0], opcode >= 8 && opcode <= 11 ? 0x5A5A5A5Au : c.result) << c.name;
      m.cpu.flush_host_code();
    }
  }
}

// ---- Blocks ----

// Straight-line code is cut into blocks of 32 instructions and at 4 KB
// pages; each block chains to the next once the next exists, so a loop of
// blocks runs without the dispatch's lookup.
TEST(Arm7TranslateBlocks, ShapeAndChaining) {
  CaseMachine m(true);
  // 0x2F00: 100 adds, then b 0x2F00; the page ends at 0x3000 (word 64).
  std::vector<uint32_t> code(100, 0xE2800001);  // add r0, r0, #1
  code.push_back(0xEA000000 | ((static_cast<uint32_t>(-102)) & 0xFFFFFF));
  m.bus.load(0x2F00, code);
  m.cpu.pc = 0x2F00;
  m.cpu.run(1000);
  const uint8_t* first = m.cpu.block_lengths[2];
  const uint8_t* second = m.cpu.block_lengths[3];
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The run loop stepped the first word; blocks then start at 0x2F04.
  EXPECT_EQ(first[(0x2F04 & 0xFFF) >> 2], 32);
  EXPECT_EQ(first[(0x2F84 & 0xFFF) >> 2], 31);  // cut at the page's end
  EXPECT_EQ(second[0], 32);                     // 0x3000
  EXPECT_EQ(second[(0x3080 & 0xFFF) >> 2], 5);  // four adds and the branch
  // The branch back found no block at 0x2F00 and waited; the block made
  // there later took its jump over.
  EXPECT_NE(m.cpu.block_pages[2][(0x2F00 & 0xFFF) >> 2], 0u);
  EXPECT_TRUE(m.cpu.host_code->block_map.empty());
  const uint64_t lookups = m.cpu.host_code->lookups;
  const uint32_t blocks = m.blocks();
  const uint32_t r0 = m.cpu.r[0];
  EXPECT_EQ(m.cpu.run(50000), 50000u);
  EXPECT_EQ(m.cpu.host_code->lookups, lookups) << "every jump was chained";
  // At most the block after the slice's first (decoded) step is new.
  EXPECT_LE(m.blocks(), blocks + 1);
  EXPECT_GT(m.cpu.r[0] - r0, 40000u);
  EXPECT_EQ(m.cpu.host_code->far_calls, 0u);
}

// A flush forgets blocks and the jumps that waited for blocks; the next run
// translates afresh and runs as before.
TEST(Arm7TranslateBlocks, FlushForgetsBlocksAndWaitingJumps) {
  CaseMachine m(true), reference(false);
  const std::vector<uint32_t> code = {kNop, 0xE2800001, 0xE3500C01, 0x1AFFFFFC, kLoopHere};
  // add r0, r0, #1; cmp r0, #256; bne back to the add; b .
  for (CaseMachine* x : {&m, &reference}) {
    x->bus.load(0x4000, code);
    x->cpu.pc = 0x4000;
  }
  m.cpu.run(20);
  reference.cpu.run(20);
  EXPECT_FALSE(m.cpu.host_code->block_map.empty());  // the b . after the loop waits for its block
  const uint32_t blocks = m.blocks();
  m.cpu.flush_host_code();
  EXPECT_TRUE(m.cpu.host_code->block_map.empty());
  for (uint32_t p = 0; p < Arm7::kPageCount; ++p) ASSERT_EQ(m.cpu.block_pages[p], nullptr);
  EXPECT_EQ(m.cpu.run(3000), reference.cpu.run(3000));
  EXPECT_GT(m.blocks(), blocks);
  EXPECT_EQ(m.cpu.r[0], 256u);
  EXPECT_EQ(m.cpu.r[0], reference.cpu.r[0]);
  EXPECT_EQ(m.cpu.pc, reference.cpu.pc);
  EXPECT_EQ(m.cpu.executed, reference.cpu.executed);
}

// A window switch made by a register write in the middle of a block flushes
// the tables; the block leaves after that write, so the next word comes
// from the new window: here the 2 MB mirror, which holds another word.
TEST(Arm7TranslateBlocks, AFlushWhileABlockRunsLeavesIt) {
  for (bool translated : {false, true}) {
    CaseMachine m(translated);
    m.bus.load(0x20FFFC, {kNop, 0xE5872104, 0xE3A00001, kLoopHere});  // str r2, [r7, #0x104]; mov r0, #1
    m.bus.load(0x010004, {0xE3A00002, kLoopHere});                    // the mirror: mov r0, #2
    m.cpu.pc = 0x20FFFC;
    m.cpu.r[2] = 0;  // to 2 MB
    m.cpu.r[7] = SwitchingBus::kFiqRegister & ~0xFFFu;
    m.cpu.run(20);
    EXPECT_EQ(m.bus.window_switches, 1u);
    EXPECT_EQ(m.cpu.ram_mask, 0x1FFFFFu);
    EXPECT_EQ(m.cpu.r[0], 2u) << (translated ? "translated" : "decoded");
    EXPECT_EQ(m.cpu.pc, 0x210008u) << "b . at the mirror";
    if (translated) EXPECT_EQ(m.cpu.host_code->flushes, 2u);  // made, then switched
  }
}

// ---- Code written by the program ----

// A loop that rewrites its own next word leaves at that word with the block
// dropped; the new word runs as written.
TEST(Arm7TranslateCode, RewrittenNextWordRunsAsWritten) {
  CaseMachine m(true), reference(false);
  for (CaseMachine* x : {&m, &reference}) {
    // nop; str r1, [r10]; mov r0, #1 (rewritten to mov r0, #7); add r4, r4, #1; b 0x5004
    x->bus.load(0x5000, {kNop, 0xE58A1000, 0xE3A00001, 0xE2844001, 0xEAFFFFFB});
    x->cpu.pc = 0x5000;
    x->cpu.r[10] = 0x5008;
    x->cpu.r[1] = 0xE3A00001;  // at first it writes the same word
    x->cpu.run(60);
  }
  EXPECT_EQ(m.cpu.r[0], 1u);
  const uint32_t blocks = m.blocks();
  const uint32_t old_block = m.cpu.block_pages[5][1];
  ASSERT_NE(old_block, 0u);
  m.cpu.r[1] = reference.cpu.r[1] = 0xE3A00007;
  EXPECT_EQ(m.cpu.run(100), reference.cpu.run(100));
  EXPECT_EQ(m.cpu.r[0], 7u);
  EXPECT_EQ(m.bus.get32(0x5008), 0xE3A00007u);
  EXPECT_GT(m.blocks(), blocks) << "the block was made again from the new words";
  EXPECT_NE(m.cpu.block_pages[5][1], old_block);
  EXPECT_EQ(m.cpu.r[4], reference.cpu.r[4]);
  EXPECT_EQ(m.cpu.pc, reference.cpu.pc);
  EXPECT_EQ(m.cpu.executed, reference.cpu.executed);
}

// ---- The run loop ----

TEST(Arm7TranslateRunLoop, Edges) {
  // A failed condition costs one cycle and counts as not executed.
  {
    CaseMachine m(true);
    m.bus.load(0x1000, {kNop, 0x13A00001, kLoopHere});  // movne r0, #1
    m.cpu.pc = 0x1000;
    m.cpu.cpsr |= kZ;
    EXPECT_EQ(m.cpu.run(2), 2u);
    EXPECT_EQ(m.cpu.r[0], 0u);
    EXPECT_EQ(m.cpu.executed, 1u);
    EXPECT_EQ(m.cpu.not_executed, 1u);
    EXPECT_EQ(m.cpu.pc, 0x1008u);
  }
  // Without the decoded path nothing is translated.
  {
    CaseMachine m(true);
    m.cpu.use_decoded = false;
    m.bus.load(0x1000, {0xE2800001, 0xEAFFFFFD});
    m.cpu.pc = 0x1000;
    EXPECT_GE(m.cpu.run(500), 500u);
    EXPECT_EQ(m.blocks(), 0u);
    EXPECT_GT(m.cpu.r[0], 100u);
  }
  // A budget of 0 runs nothing.
  {
    CaseMachine m(true);
    m.bus.load(0x1000, {0xE2800001, 0xEAFFFFFD});
    m.cpu.pc = 0x1000;
    EXPECT_EQ(m.cpu.run(0), 0u);
    EXPECT_EQ(m.cpu.executed, 0u);
    EXPECT_EQ(m.cpu.r[0], 0u);
  }
  // A pending FIQ is taken before any block runs.
  {
    CaseMachine m(true);
    m.bus.load(0x1000, {0xE2800001, 0xEAFFFFFD});
    m.bus.load(0x1C, {kLoopHere});
    m.cpu.pc = 0x1000;
    m.cpu.fiq_line = true;
    EXPECT_EQ(m.cpu.run(4), 6u);  // the entry (3), then b . (3)
    EXPECT_EQ(m.cpu.cpsr & 31, Arm7::kFiq);
    EXPECT_EQ(m.cpu.r[0], 0u);
    EXPECT_EQ(m.cpu.r[14], 0x1004u);
    EXPECT_EQ(m.blocks(), 0u);
  }
  // A load from the register area in translated code reads it once, through
  // the bus.
  {
    CaseMachine m(true);
    m.bus.load(0x1000, {kNop, 0xE5970010, 0xE2811001, kLoopHere});  // ldr r0, [r7, #0x10]; add r1, r1, #1
    m.bus.registers[0x10] = 0x42;
    m.cpu.r[7] = 0x800000;
    m.cpu.pc = 0x1000;
    EXPECT_EQ(m.cpu.run(1 + 3 + 1), 5u);
    EXPECT_EQ(m.cpu.r[0], 0x42u);
    EXPECT_EQ(m.cpu.r[1], 1u);
    ASSERT_EQ(m.bus.log.size(), 1u);
    EXPECT_EQ(m.bus.log[0], (test::Arm7Access{false, 0x800010, 4, 0x42}));
    EXPECT_EQ(m.blocks(), 1u);
  }
}

// An FIQ raised by a register write in translated code is taken right after
// that instruction, before the next one runs.
TEST(Arm7TranslateRunLoop, FiqRaisedInABlockIsTakenAfterTheWrite) {
  CaseMachine m(true);
  m.bus.load(0x1000, {kNop, 0xE5871100, 0xE2800001, kLoopHere});  // str r1, [r7, #0x100]; add r0, r0, #1
  m.bus.load(0x1C, {kLoopHere});
  m.cpu.r[1] = 1;
  m.cpu.r[7] = 0x800000;
  m.cpu.pc = 0x1000;
  m.cpu.run(10);
  EXPECT_EQ(m.cpu.cpsr & 31, Arm7::kFiq);
  EXPECT_EQ(m.cpu.r[0], 0u) << "the add after the write did not run";
  EXPECT_EQ(m.cpu.r[14], 0x1008 + 4u);  // the return is the add's address + 4
}

// A buffer placed beyond rel32 reach of the program still runs: its calls
// take the absolute form.
TEST(Arm7TranslateRunLoop, AFarBufferRunsWithAbsoluteCalls) {
  CodeMemory far = test::far_code_memory(Arm7HostCode::kBufferSize);
  ASSERT_TRUE(far) << "no free memory 8 GB or more from the program";
  CaseMachine m(false), reference(false);
  ASSERT_TRUE(m.cpu.enable_translation(std::move(far)));
  for (CaseMachine* x : {&m, &reference}) {
    x->bus.load(0x1000, {kNop, 0xE0000291, 0xE2811001, 0xE3510A01, 0x1AFFFFFB, kLoopHere});
    // mul r0, r1, r2 (a handler call); add r1, r1, #1; cmp r1, #4096; bne
    x->cpu.r[2] = 3;
    x->cpu.pc = 0x1000;
  }
  EXPECT_EQ(m.cpu.run(100000), reference.cpu.run(100000));
  EXPECT_GT(m.cpu.host_code->far_calls, 0u);
  EXPECT_EQ(m.cpu.r[0], reference.cpu.r[0]);
  EXPECT_EQ(m.cpu.r[1], 4096u);
  EXPECT_EQ(m.cpu.executed, reference.cpu.executed);
}

// While the idle-loop analyser knows a candidate loop, every block entry
// goes through the dispatch lookup (chained jumps test the candidate flag),
// a block holding a re-entry point is run by the decoded path, and the
// instructions run use up the candidate's re-entry checks until it is
// dropped. None of it changes what the program does. The candidate is the
// analyser's own, with a start whose status word the program never has, so
// no skip begins.
void know_loop(Arm7& cpu, uint32_t start_pc, uint32_t checks) {
  if (!cpu.analysis) cpu.analysis = new Arm7Analysis;
  cpu.analysis->start = Arm7Registers{};
  cpu.analysis->start.pc = start_pc;
  cpu.analysis->start.cpsr = Arm7::kUser;
  cpu.idle_start_pc = start_pc;
  cpu.idle_exit_watch = false;
  cpu.idle_reentry_checks = checks;
  cpu.idle_reentry_failures = 0;
  cpu.idle_candidate = true;
  cpu.set_idle_state(1);
}

TEST(Arm7TranslateRunLoop, AKnownLoopSendsEveryEntryThroughTheLookup) {
  CaseMachine m(true), reference(false);
  for (CaseMachine* x : {&m, &reference}) {
    // nop; loop: add r0, r0, #1; add r1, r1, #1; add r2, r2, #1; b loop
    x->bus.load(0x6000, {kNop, 0xE2800001, 0xE2811001, 0xE2822001, 0xEAFFFFFB});
    x->cpu.pc = 0x6000;
  }
  // Without a candidate the loop chains to itself: one lookup at most.
  EXPECT_EQ(m.cpu.run(400), reference.cpu.run(400));
  const uint64_t lookups = m.cpu.host_code->lookups;
  EXPECT_LE(lookups, 1u);
  // A candidate whose start lies outside the loop.
  know_loop(m.cpu, 0x7000, 1000);
  const uint64_t executed = m.cpu.executed;
  EXPECT_EQ(m.cpu.run(400), reference.cpu.run(400));
  EXPECT_GT(m.cpu.host_code->lookups, lookups + 50) << "each turn came back to the lookup";
  EXPECT_TRUE(m.cpu.idle_candidate);
  // Every instruction run used a check: the slice's first step through the
  // run loop's re-entry test, the others in translated code.
  EXPECT_EQ(1000 - m.cpu.idle_reentry_checks, m.cpu.executed - executed);
  // Its checks run out in the middle of a slice: the lookup drops the
  // candidate there, and the rest of the slice's turns chain again.
  const uint64_t lookups_before = m.cpu.host_code->lookups;
  const uint32_t turns_before = m.cpu.r[0];
  EXPECT_EQ(m.cpu.run(2000), reference.cpu.run(2000));
  EXPECT_FALSE(m.cpu.idle_candidate);
  EXPECT_LT(m.cpu.host_code->lookups - lookups_before + 50, m.cpu.r[0] - turns_before);
  const uint64_t after = m.cpu.host_code->lookups;
  EXPECT_EQ(m.cpu.run(400), reference.cpu.run(400));
  EXPECT_LE(m.cpu.host_code->lookups, after + 1);
  // A re-entry point inside the loop's block: the decoded path runs it.
  know_loop(m.cpu, 0x6008, 100000);
  const uint64_t blocks = m.blocks();
  EXPECT_EQ(m.cpu.run(400), reference.cpu.run(400));
  EXPECT_LE(m.blocks(), blocks + 2);
  EXPECT_EQ(m.cpu.r[0], reference.cpu.r[0]);
  EXPECT_EQ(m.cpu.r[2], reference.cpu.r[2]);
  EXPECT_EQ(m.cpu.pc, reference.cpu.pc);
  EXPECT_EQ(m.cpu.executed, reference.cpu.executed);
  EXPECT_TRUE(m.cpu.idle_candidate);
  EXPECT_EQ(m.cpu.idle_state, 1u) << "no skip began";
}

}  // namespace
}  // namespace vesk

// Thread 0's host code on the cases the random programs reach rarely or not
// at all: words rewritten under translated code, a buffer running out, the
// flags of a subtraction, successor links, the forms that are inline, and a
// buffer out of call reach. Each runs against a single-stepping twin.

#include "pmx1/pmx1_translate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "pmx1/pmx1_core.h"
#include "pmx1_encoder.h"
#include "pmx1_fixture.h"
#include "support/far_code_memory.h"

namespace vesk {
namespace {

using test::LogLines;
using test::Pmx1Rig;
using namespace test::pmx1;

constexpr uint32_t code = 0x1000;

// A single-stepping core and a translating one, given the same program.
struct Twins {
  Pmx1Rig steps, code_rig;
  Pmx1Core& core() { return code_rig.core; }

  explicit Twins(const std::function<void(Pmx1Rig&)>& load, CodeMemory memory = {}) {
    steps.core.single_steps = true;
    load(steps);
    load(code_rig);
    translated = pmx1_enable_translation(code_rig.core, std::move(memory));
  }

  // Both run a slice; the first difference, or an empty string. A twin
  // without host code would only compare single steps with chains: that
  // counts as a difference too.
  std::string slice() {
    if (!translated || !code_rig.core.translating) return "no host code";
    steps.core.run();
    code_rig.core.run();
    const auto* a = reinterpret_cast<const uint32_t*>(&steps.core.regs);
    const auto* b = reinterpret_cast<const uint32_t*>(&code_rig.core.regs);
    for (size_t i = 0; i < sizeof(Pmx1Registers) / 4; ++i) {
      if (a[i] != b[i])
        return "register word " + std::to_string(i * 4) + ": " + std::to_string(a[i]) + " against " +
               std::to_string(b[i]);
    }
    if (std::memcmp(steps.vram.data(), code_rig.vram.data(), steps.vram.size()) != 0) return "video RAM";
    if (steps.written != code_rig.written) return "written pages";
    steps.written.clear();
    code_rig.written.clear();
    return "";
  }

  // The same words written into both video RAMs, as the slave SH-4 would.
  void put(uint32_t address, uint32_t word) {
    steps.put(address, {word});
    code_rig.put(address, {word});
  }

  bool translated = false;
};

// Two blocks in a loop: A counts in bank 1 register 0 and branches to B,
// which adds register 1 to register 2 and branches back to A. The word the
// branch of A jumps over would stop the thread.
void two_blocks(Pmx1Rig& rig) {
  for (uint32_t i = 0; i < 10; ++i) rig.put(code + 4 * i, {alu_imm(add, 1, 0, 1)});
  rig.put(code + 40, {branch(always, 2)});  // to code + 64
  for (uint32_t i = 0; i < 4; ++i) rig.put(code + 44 + 4 * i, {alu_imm(add, 1, 3, 1)});
  rig.put(code + 60, {undefined_word()});
  for (uint32_t i = 0; i < 6; ++i) rig.put(code + 64 + 4 * i, {alu_reg(add, 1, 2, 2, 1)});
  rig.put(code + 88, {branch(always, -26)});  // back to code
  for (uint32_t i = 0; i < 4; ++i) rig.put(code + 92 + 4 * i, {alu_imm(xor_, 1, 4, 0x55)});
  rig.r(1, 1) = 3;
  rig.start(0, code);
}

TEST(Pmx1Translate, LoopsRunInHostCodeWithTheirSuccessorsLinked) {
  LogLines quiet;
  Twins t(two_blocks);
  ASSERT_TRUE(t.translated);
  for (int slice = 0; slice < 5; ++slice) ASSERT_EQ(t.slice(), "") << "slice " << slice;
  Pmx1Core& c = t.core();
  EXPECT_EQ(c.regs.stopped[0], 0u);
  // Slices that end inside a block leave blocks that start there too; each
  // has code, and each jumps straight into the next: no link waits.
  ASSERT_GE(c.blocks.size(), 2u);
  for (const Pmx1Block& b : c.blocks) EXPECT_NE(b.code_offset, 0u) << std::hex << b.start;
  EXPECT_TRUE(c.pending_links.empty());
  // Near the program, every call is a short one.
  EXPECT_EQ(c.translator->emitter.far_calls, 0u);
  EXPECT_GT(c.regs.bank[0][0], 5u * 833 / 20 * 10 / 2);
}

TEST(Pmx1Translate, WordsRewrittenUnderHostCodeLeaveTheBlockAtTheFirstChangedOp) {
  LogLines quiet;
  Twins t(two_blocks);
  for (int slice = 0; slice < 3; ++slice) ASSERT_EQ(t.slice(), "");
  // The second block now subtracts from register 5 at its third op. Three
  // slices of 833 ops leave thread 0 three ops into the first block; the
  // block built there jumps straight into the code of the changed one.
  size_t before = t.core().blocks.size();
  t.put(code + 72, alu_imm(sub, 1, 5, 2, false, false, true));
  for (int slice = 0; slice < 3; ++slice) ASSERT_EQ(t.slice(), "") << "slice " << slice;
  EXPECT_NE(t.core().regs.bank[0][5], 0u);
  EXPECT_GT(t.core().blocks.size(), before);
  // The changed block was decoded again from its changed op on.
  bool found = false;
  for (const Pmx1Block& b : t.core().blocks) found |= b.start == code + 72;
  EXPECT_TRUE(found);
}

TEST(Pmx1Translate, ABufferNearlyFullDropsAllCodeBeforeTheNextBlock) {
  LogLines quiet;
  // With the margin left a block still goes at the end of the buffer; with
  // one byte less everything is dropped first and the block goes right after
  // the dispatcher. Execution goes on the same either way.
  for (uint32_t left : {pmx1_code_margin, pmx1_code_margin - 1}) {
    SCOPED_TRACE(left);
    Twins t(two_blocks);
    Pmx1Core& c = t.core();
    X64Emitter& e = c.translator->emitter;
    ASSERT_EQ(t.slice(), "");
    ASSERT_NE(c.blocks[0].code_offset, 0u);
    uint32_t dispatcher_end =
        c.blocks[0].code_offset < c.blocks[1].code_offset ? c.blocks[0].code_offset : c.blocks[1].code_offset;
    e.used = e.capacity - left;
    c.blocks[1].code_offset = 0;
    c.translate_block(2);
    if (left < pmx1_code_margin) {
      EXPECT_EQ(c.blocks[1].code_offset, dispatcher_end);
      EXPECT_EQ(c.blocks[0].code_offset, 0u);
      // The links into dropped code are gone; the one left is the new
      // code's own way back to the first block.
      ASSERT_EQ(c.pending_links.size(), 1u);
      EXPECT_EQ(c.pending_links.begin()->first, code);
    } else {
      EXPECT_EQ(c.blocks[1].code_offset, e.capacity - left);
      EXPECT_NE(c.blocks[0].code_offset, 0u);
    }
    for (int slice = 0; slice < 4; ++slice) ASSERT_EQ(t.slice(), "") << "slice " << slice;
  }
}

TEST(Pmx1Translate, SubtractingSevenFromFiveSetsNOnly) {
  // Each form that subtracts: with flags, compare with an immediate and
  // with a register, and the conditional compare.
  const uint32_t forms[] = {
      alu_reg(sub, 1, 2, 0, 1, true), alu_imm(sub, 1, 0, 7, false, false, true), compare_imm(false, 1, 0, 7),
      compare_reg(false, 1, 0, 1),    compare_cond(always, false, 1, 0, 7),
  };
  for (uint32_t form : forms) {
    SCOPED_TRACE(form);
    Twins t([form](Pmx1Rig& rig) {
      rig.put(code,
              {load_imm(1, 0, 5), load_imm(1, 1, 7), form, branch(always, -7), nop(), nop(), nop(), nop()});
      rig.start(0, code);
    });
    t.core().regs.nzcv[0] = pmx1_c | pmx1_v;
    t.steps.core.regs.nzcv[0] = pmx1_c | pmx1_v;
    ASSERT_EQ(t.slice(), "");
    EXPECT_EQ(t.core().regs.nzcv[0], pmx1_n);
  }
}

// Whether an op gets an inline form, by its decoded fields: the FIFO load is
// the destination class 6 with register 0.
TEST(Pmx1Translate, InlineFormsAreChosenFromTheDecodedOp) {
  struct Case {
    uint32_t word;
    bool inline_form;
  };
  const Case cases[] = {
      {alu_to_any(add, 3, fifo, 0, 1, 0), true},
      {alu_to_any(add, 3, fifo, 1, 1, 0), false},
      {alu_to_any(add, 1, bank2, 4, 1, 9), true},
      {alu_to_any(add, 1, thread_pc, 0, 1, 0), false},
      {alu_reg_cond(eq, add, 3, fifo, 0, 1, 2), true},
      {alu_reg_cond(eq, add, 3, fifo, 2, 1, 2), false},
      {alu_reg_cond(eq, add, 1, thread_pc, 0, 1, 2), false},
      {move(ne, fifo, 0, bank1, 3), true},
      {move(ne, bank1, 3, vram_store, 2), true},
      {move(ne, bank1, 3, fifo, 0), false},
      {move(always, read_latch, 2, bank1, 3), false},
      {call(always, bank1, 26, 0), false},
      {store_offset(2, 3, 3, 1, 4, true), true},
      {store_offset(fifo, 0, 3, 1, 4), false},
      {store_pair(4, 1, 2), false},
      {load_offset(1, 3, 3, 1, 4), true},
      {store_indexed(1, 3, 3, 1, 8), false},
      {implicit(gt, bank2, 17), true},
      {branch(lt, 8), true},
  };
  Pmx1Rig rig;
  ASSERT_TRUE(pmx1_enable_translation(rig.core));
  for (const Case& c : cases) {
    Pmx1Op op{};
    op.decode(c.word);
    op.address = code;
    uint32_t before = rig.core.translator->emitter.used;
    EXPECT_EQ(rig.core.translate_op(op, 0), c.inline_form) << std::hex << c.word;
    // An op without a form leaves no bytes behind.
    if (!c.inline_form) EXPECT_EQ(rig.core.translator->emitter.used, before) << std::hex << c.word;
    rig.core.translator->exits.clear();
  }
}

// A buffer beyond call reach of the program: calls take the absolute form
// and the code runs the same.
TEST(Pmx1Translate, ABufferOutOfReachRunsWithAbsoluteCalls) {
  LogLines quiet;
  CodeMemory far = test::far_code_memory(pmx1_code_bytes);
  ASSERT_TRUE(far) << "no free memory 8 GB or more from the program";
  Twins t(two_blocks, std::move(far));
  ASSERT_TRUE(t.translated);
  for (int slice = 0; slice < 5; ++slice) ASSERT_EQ(t.slice(), "") << "slice " << slice;
  EXPECT_GT(t.core().translator->emitter.far_calls, 0u);
  EXPECT_NE(t.core().blocks[0].code_offset, 0u);
}

// A store into a line of a decoded block takes the stub even on a page
// already written in the slice: the block is compared with video RAM again
// (the generation moves on) exactly as under the handlers.
TEST(Pmx1Translate, AStoreIntoWatchedCodeGoesThroughTheHandler) {
  LogLines quiet;
  auto program = [](Pmx1Rig& rig) {
    // The loop first writes its own page's data word, then rewrites its own
    // fourth word with the same value.
    rig.put(code, {move(always, bank1, 5, vram_store, 1), move(always, bank1, 6, vram_store, 2),
                   alu_imm(add, 1, 0, 1), nop(), branch(always, -8), nop(), nop(), nop(), nop()});
    rig.r(3, 1) = code + 0x800;
    rig.r(3, 2) = code + 12;
    rig.r(1, 6) = nop();
    rig.start(0, code);
  };
  Pmx1Rig chained;
  program(chained);
  Twins t(program);
  for (int slice = 0; slice < 3; ++slice) {
    chained.core.run();
    ASSERT_EQ(t.slice(), "");
    EXPECT_EQ(t.core().generation, chained.core.generation) << slice;
  }
}

}  // namespace
}  // namespace vesk

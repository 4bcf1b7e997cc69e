// The command processor's flow: start, the budget of a slice and its
// shortening, the end-of-run bits, every jump, call and return condition,
// the call stack, invalid PCs and opcodes, and programs at the memories' ends.

#include <gtest/gtest.h>

#include <cstring>

#include "gpu_fixture.h"

namespace vesk {
namespace {

using test::CpAssembler;
using test::GpuRig;

uint32_t word_at(std::span<const uint8_t> memory, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, &memory[offset], 4);
  return v;
}

TEST(CpRun, AListThatKillsAtOnceEndsInItsFirstCycle) {
  GpuRig rig(true);
  CpAssembler p;
  p.kill();
  rig.start(p);
  EXPECT_EQ(rig.frames_done, 1u);
  EXPECT_TRUE(rig->cp_running());
  const HikaruGpu::CpRun run = rig->run_cp(500);
  EXPECT_EQ(run.executed, 1u);
  EXPECT_TRUE(run.stopped);
  // Nothing is raised until the board has run the SH-4s for that cycle.
  EXPECT_EQ(rig->interrupt_pending(), 0u);
  EXPECT_EQ(rig->cp_state(), 3u);
  rig->end_cp();
  EXPECT_EQ(rig->cp_state(), 0u);
  EXPECT_EQ(rig->interrupt_pending(), 0x84u);
  EXPECT_EQ(rig.read32(0x1A000018) & 0xF, 0x4u);
  EXPECT_EQ(rig->registers().b[0x10 / 4], 1u);
  EXPECT_EQ(rig.interrupts, 1u);
  EXPECT_EQ(rig->cp_pc(), 0x48000000u);  // kill keeps its PC
  const std::string log = rig.cp_log.take();
  EXPECT_EQ(
      log,
      " ==== CP BEGIN ==== \n"
      "CP @48000000 : 000001C2 ........ ........ ........ ........ ........ ........ ........     kill\n"
      " ==== CP END ==== \n");
}

TEST(CpRun, ABudgetThatRunsOutKeepsTheSliceWhole) {
  GpuRig rig;
  CpAssembler p;
  for (int i = 0; i < 5; ++i) p.nop();
  p.kill();
  rig.start(p);
  HikaruGpu::CpRun run = rig->run_cp(1);
  EXPECT_EQ(run.executed, 1u);
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(rig->cp_pc(), 0x48000004u);
  run = rig->run_cp(3);
  EXPECT_EQ(run.executed, 3u);
  EXPECT_FALSE(run.stopped);
  run = rig->run_cp(100);
  EXPECT_EQ(run.executed, 2u);  // the last nop and the kill
  EXPECT_TRUE(run.stopped);
  // Stopped: later slices run nothing.
  EXPECT_EQ(rig->run_cp(100).executed, 0u);
}

TEST(CpRun, NothingRunsWhileHeldOrNotStarted) {
  GpuRig rig;
  CpAssembler p;
  p.nop().kill();
  EXPECT_EQ(rig->run_cp(10).executed, 0u);  // never started
  rig.start(p);
  rig->set_held(true, false);
  EXPECT_EQ(rig->run_cp(10).executed, 0u);
  rig->set_held(false, false);
  rig.write32(0x15000058, 1);
  EXPECT_EQ(rig->run_cp(10).executed, 0u);
  rig.write32(0x15000058, 3);  // a new start from 0x70
  EXPECT_EQ(rig->run_cp(10).executed, 2u);
  EXPECT_EQ(rig.frames_done, 2u);
}

TEST(CpRun, AProgramRunsFromSlaveRamToo) {
  GpuRig rig;
  CpAssembler p(0x41000000);
  p.nop().nop().kill();
  rig.start(p);
  EXPECT_EQ(rig.run().executed, 3u);
  EXPECT_EQ(rig->cp_pc(), 0x41000008u);
}

TEST(CpRun, AnInvalidPcStopsTheProcessorWithAWarning) {
  GpuRig rig;
  CpAssembler p;
  p.jump(0x50000000);
  rig.start(p);
  const HikaruGpu::CpRun run = rig.run();
  EXPECT_EQ(run.executed, 2u);  // the jump, and the stop costs one unit
  EXPECT_TRUE(run.stopped);
  EXPECT_EQ(rig.messages.take(), "ERROR: CP 50000000: invalid PC, skipping CS\n");
  EXPECT_EQ(rig->interrupt_pending(), 0x84u);
}

TEST(CpRun, APcWhoseFirstWordIsPastTheEndIsInvalid) {
  GpuRig rig;
  rig.write32(0x15000070, 0x483FFFFE);
  rig.write32(0x15000058, 3);
  EXPECT_TRUE(rig.run().stopped);
  EXPECT_EQ(rig.messages.take(), "ERROR: CP 483FFFFE: invalid PC, skipping CS\n");
}

TEST(CpRun, AnInvalidOpcodeStopsTheProcessorWithAWarning) {
  GpuRig rig;
  CpAssembler p;
  p.nop().raw({0x0001FF});
  rig.start(p);
  const HikaruGpu::CpRun run = rig.run();
  EXPECT_EQ(run.executed, 2u);
  EXPECT_TRUE(run.stopped);
  EXPECT_EQ(rig.messages.take(), "ERROR: CP @48000004: invalid instruction [000001FF]\n");
  EXPECT_EQ(rig->cp_pc(), 0x48000004u);
}

// A jump in the last word of command RAM: its target word lies past the end
// and reads as zero, so it jumps to address 0.
TEST(CpRun, AnInstructionStraddlingTheEndReadsZerosPastIt) {
  GpuRig rig;
  CpAssembler p;
  p.jump(0x483FFFFC);
  const uint32_t jump = 0x012;  // 8 bytes long: its second word would follow the memory
  std::memcpy(&rig.command_ram[0x3FFFFC], &jump, 4);
  rig.start(p);
  rig.run();
  EXPECT_EQ(rig.messages.take(), "ERROR: CP 00000000: invalid PC, skipping CS\n");
}

TEST(CpRun, ARelativeJumpCountsFromItself) {
  GpuRig rig;
  CpAssembler p;
  p.nop().nop().nop().nop();  // the jump at 0x48000010
  p.jump_relative(0x20);
  rig.start(p);
  const HikaruGpu::CpRun run = rig->run_cp(5);
  EXPECT_EQ(run.executed, 5u);
  EXPECT_EQ(rig->cp_pc(), 0x48000030u);
}

// ---- Conditions ----

// Sets the level-of-detail state: viewport f = 1, threshold 1, the test
// vector at distance 4, so the projected size is 32 x 1 x 1 / 4 = 8.
void lod_setup(CpAssembler& p) {
  p.clip_z(1.0f, 1.0f, 0.5f).viewport_commit(0).viewport_recall(0);
  p.modelview_vector(0, 1, 0, 0)
      .modelview_vector(1, 0, 1, 0)
      .modelview_vector(2, 0, 0, 1)
      .modelview_vector(3, 0, 0, 0);
  p.lod_vector(0, 0, 4).lod_threshold(1.0f);
}

struct ConditionCase {
  const char* name;
  unsigned condition;
  uint16_t value;
  bool compare;  // a size comparison (hi 4, lo 2: visible, selected 4) first
  bool taken;
};

class JumpConditions : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(JumpConditions, TakeTheJumpOrGoOn) {
  const ConditionCase& c = GetParam();
  GpuRig rig;
  CpAssembler p;
  lod_setup(p);
  if (c.compare) p.lod_compare(8, 4, 2);
  p.jump("taken", c.condition, c.value);
  p.label("fall").kill();
  p.label("taken").kill();
  rig.start(p);
  rig.run();
  EXPECT_EQ(rig->cp_pc(), p.address(c.taken ? "taken" : "fall"));
  EXPECT_EQ(rig.messages.take(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, JumpConditions,
                         ::testing::Values(ConditionCase{"always", 0, 0, false, true},
                                           ConditionCase{"not_selected", 1, 5, false, true},
                                           ConditionCase{"selected_after_start", 1, 0xFFFF, false, false},
                                           ConditionCase{"size_at_least", 5, 8, false, true},
                                           ConditionCase{"size_below", 5, 9, false, false},
                                           ConditionCase{"invisible", 6, 0, false, true},
                                           ConditionCase{"invisible_after_compare", 6, 0, true, false},
                                           ConditionCase{"visible", 7, 0, false, false},
                                           ConditionCase{"visible_after_compare", 7, 0, true, true},
                                           ConditionCase{"size_less", 9, 9, false, true},
                                           ConditionCase{"size_not_less", 9, 8, false, false},
                                           ConditionCase{"eq_without_compare_as_5", 13, 8, false, true},
                                           ConditionCase{"eq_without_compare_below", 13, 9, false, false},
                                           ConditionCase{"eq_selected", 13, 4, true, true},
                                           ConditionCase{"eq_other", 13, 2, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CpConditions, SizeComparisonSelectsAndSetsVisibility) {
  struct Case {
    unsigned form;
    uint16_t hi, lo;
    uint32_t visible, selected;
  };
  // Projected size 8.
  const Case cases[] = {{8, 4, 2, 1, 4}, {8, 9, 2, 0, 9}, {8, 10, 9, 0, 9},
                        {4, 4, 2, 1, 2}, {4, 9, 2, 1, 9}, {4, 10, 9, 0, 10}};
  for (const Case& c : cases) {
    GpuRig rig;
    CpAssembler p;
    lod_setup(p);
    p.lod_compare(c.form, c.hi, c.lo).kill();
    rig.start(p);
    rig.run();
    EXPECT_EQ(rig->cp().visible, c.visible) << c.form << " " << c.hi << " " << c.lo;
    EXPECT_EQ(rig->cp().selected, c.selected) << c.form << " " << c.hi << " " << c.lo;
    EXPECT_EQ(rig->cp().size_compared, 1u);
  }
}

// An LOD program: three levels of detail chosen by the projected size, the
// way games pick a model: the jump lands on the level the size selects.
TEST(CpConditions, ALevelOfDetailProgramJumpsToTheSelectedLevel) {
  struct Case {
    float distance;
    const char* level;
  };
  // Size = 32 / distance: 32 at 1 (near), 8 at 4 (middle), 2 at 16 (far).
  const Case cases[] = {{1.0f, "near"}, {4.0f, "middle"}, {16.0f, "far"}};
  for (const Case& c : cases) {
    GpuRig rig;
    CpAssembler p;
    p.clip_z(1.0f, 1.0f, 0.5f).viewport_commit(0).viewport_recall(0);
    p.modelview_vector(0, 1, 0, 0).modelview_vector(1, 0, 1, 0).modelview_vector(2, 0, 0, 1);
    p.modelview_vector(3, 0, 0, 0);
    p.lod_vector(0, 0, c.distance).lod_threshold(1.0f);
    p.jump("near", 5, 16);   // size >= 16
    p.jump("middle", 5, 4);  // size >= 4
    p.jump("far");
    p.label("near").kill();
    p.label("middle").kill();
    p.label("far").kill();
    rig.start(p);
    rig.run();
    EXPECT_EQ(rig->cp_pc(), p.address(c.level)) << c.distance;
  }
}

TEST(CpConditionsDeath, UnknownConditionsStop) {
  {
    GpuRig rig;
    CpAssembler p;
    p.jump(0x48000000, 2);
    rig.start(p);
    EXPECT_DEATH(rig.run(), "FATAL: antarctic: condition not known \\(00002012\\) at 48000000");
  }
  {
    GpuRig rig;
    CpAssembler p;
    p.call(0x48000000, 1);
    rig.start(p);
    EXPECT_DEATH(rig.run(), "FATAL: antarctic: condition not known \\(00001052\\) at 48000000");
  }
  {
    GpuRig rig;
    CpAssembler p;
    p.ret(7);
    rig.start(p);
    EXPECT_DEATH(rig.run(), "FATAL: antarctic: condition not known \\(00007082\\) at 48000000");
  }
}

// ---- Calls ----

TEST(CpCalls, ACallPushesItsOwnAddressAndTheReturnGoesOnAfterIt) {
  GpuRig rig;
  CpAssembler p;
  p.jump(0x48001000);
  CpAssembler sub(0x48001000);
  sub.call("sub").kill();
  sub.label("sub").ret();
  sub.store(rig.command_ram);
  rig.start(p, 0x48300000);
  EXPECT_EQ(rig->run_cp(2).executed, 2u);  // the jump and the call
  EXPECT_EQ(word_at(rig.command_ram, 0x300000), 0x48001000u);
  EXPECT_EQ(rig->cp().sp, 0x482FFFFCu);
  EXPECT_EQ(rig->cp_pc(), sub.address("sub"));
  rig.run();
  EXPECT_EQ(rig->cp_pc(), 0x48001008u);
  EXPECT_EQ(rig->cp().sp, 0x48300000u);
}

struct CallCase {
  bool call;  // else a return
  unsigned condition;
  bool compare;  // visible after a size comparison
  bool taken;
};

TEST(CpCalls, CallAndReturnConditionsFollowTheVisibility) {
  const CallCase cases[] = {{true, 0, false, true},  {true, 4, false, true},  {true, 4, true, false},
                            {true, 8, false, false}, {true, 8, true, true},   {false, 0, false, true},
                            {false, 4, false, true}, {false, 4, true, false}, {false, 8, false, false},
                            {false, 8, true, true}};
  for (const CallCase& c : cases) {
    GpuRig rig;
    CpAssembler p;
    lod_setup(p);
    if (c.compare) p.lod_compare(8, 4, 2);
    // The return is tested inside a call that returns to "back".
    if (!c.call) p.call("sub");
    if (c.call) p.call("sub", c.condition);
    p.label("back").kill();
    p.label("sub");
    if (c.call) p.kill();
    if (!c.call) p.ret(c.condition).label("fall").kill();
    rig.start(p);
    rig.run();
    const char* expect = c.call ? (c.taken ? "sub" : "back") : (c.taken ? "back" : "fall");
    EXPECT_EQ(rig->cp_pc(), p.address(expect)) << c.call << " " << c.condition << " " << c.compare;
  }
}

TEST(CpCalls, SevenNestedCallsLoseTheOldestPattern) {
  auto program = [](bool return_all) {
    CpAssembler p;
    p.pattern(1).call("f2").kill();
    for (unsigned k = 2; k <= 7; ++k) {
      p.label("f" + std::to_string(k)).pattern(k).call("f" + std::to_string(k + 1)).ret();
    }
    p.label("f8").pattern(8);
    if (return_all) {
      p.ret();
    } else {
      p.kill();
    }
    return p;
  };
  {
    GpuRig rig;
    rig.start(program(false));
    rig.run();
    EXPECT_EQ(rig->cp().call_state, 2u << 25 | 3u << 20 | 4u << 15 | 5u << 10 | 6u << 5 | 7u);
  }
  {
    GpuRig rig;
    rig.start(program(true));
    rig.run();
    // Six returns gave back patterns 7 to 2; the seventh finds nothing left.
    EXPECT_EQ(rig->cp().pattern, 0u);
    EXPECT_EQ(rig->cp().call_state, 0u);
    EXPECT_EQ(rig->cp().sp, 0x483FFFFCu);
  }
}

TEST(CpCalls, AReturnRestoresThePatternOfItsCall) {
  GpuRig rig;
  CpAssembler p;
  p.pattern(0x15).call("sub").kill();
  p.label("sub").pattern(3).ret();
  rig.start(p);
  rig.run();
  EXPECT_EQ(rig->cp().pattern, 0x15u);
}

TEST(CpCallsDeath, TheStackMustLieInCommandRam) {
  {
    GpuRig rig;
    CpAssembler p;
    p.call(0x48000000);
    rig.start(p, 0x40000000);
    EXPECT_DEATH(rig.run(), "FATAL: antarctic: stack out of the command RAM \\(40000000\\)");
  }
  {
    GpuRig rig;
    CpAssembler p;
    p.ret();
    rig.start(p, 0x483FFFFC);  // the return pops past the end
    EXPECT_DEATH(rig.run(), "FATAL: antarctic: stack out of the command RAM \\(48400000\\)");
  }
}

// A start clears the per-list state and takes its PC, SP and third word from
// block A.
TEST(CpStart, ClearsTheListStateAndTakesTheStartRegisters) {
  GpuRig rig;
  CpAssembler p;
  p.lod_compare(8, 4, 2).polytype(4, 128).material_colour(0, 0x112233).material_base(5).kill();
  rig.start(p);
  rig.run();
  EXPECT_EQ(rig->cp().polytype, 4u);
  EXPECT_EQ(rig->cp().material_base, 5u);
  EXPECT_NE(rig->cp().material.flags, 0u);
  rig.write32(0x15000078, 0xABCD);
  rig.write32(0x15000058, 3);
  EXPECT_EQ(rig->cp().start_word, 0xABCDu);
  EXPECT_EQ(rig->cp().polytype, 0u);
  EXPECT_EQ(rig->cp().polyalpha, 0.0f);
  EXPECT_EQ(rig->cp().material_base, 0u);
  EXPECT_EQ(rig->cp().material.flags, 0u);
  EXPECT_EQ(rig->cp().size_compared, 0u);
  EXPECT_EQ(rig->cp().visible, 0u);
  EXPECT_EQ(rig->cp().selected, 0xFFFFu);
  // The colour itself stays: only which parts were set is forgotten.
  EXPECT_EQ(rig->cp().material.diffuse[0], 0x33);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The instruction table: 59 of the 512 opcodes run, each with a log decoder,
// and the flags that decide the PC and the meshes.
TEST(CpTable, FiftyNineOpcodesWithTheirFlags) {
  unsigned running = 0;
  for (uint32_t opcode = 0; opcode < 512; ++opcode) {
    if (Gpu::op_flags(opcode) == 0) {
      EXPECT_EQ(Gpu::op_log(opcode), nullptr) << std::hex << opcode;
      continue;
    }
    ++running;
    EXPECT_NE(Gpu::op_log(opcode), nullptr) << std::hex << opcode;
  }
  EXPECT_EQ(running, 59u);
  constexpr uint8_t run = 0x80, P = Gpu::kSetsPc, O = Gpu::kOpensMesh, M = Gpu::kInMesh;
  const std::pair<uint32_t, uint8_t> flags[] = {{0x000, run | M},
                                                {0x012, run | P},
                                                {0x052, run | P},
                                                {0x082, run | P},
                                                {0x1C2, run | P},
                                                {0x081, run | M},
                                                {0x091, run | M},
                                                {0x0E8, run | O | M},
                                                {0x0E9, run | O | M},
                                                {0x12F, run | O | M},
                                                {0x15B, run | O | M},
                                                {0x1AC, run | O | M},
                                                {0x1BF, run | O | M},
                                                {0x161, run},
                                                {0x003, run},
                                                {0x1A1, run},
                                                {0x1C0, 0},
                                                {0x0E7, 0},
                                                {0x1B7, 0}};
  for (const auto& [opcode, expect] : flags) EXPECT_EQ(Gpu::op_flags(opcode), expect) << std::hex << opcode;
}

}  // namespace
}  // namespace vesk

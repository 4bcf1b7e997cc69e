// Direct links between translated blocks against the interpreter: a loop of
// short blocks joined by constant branches runs on two test boards, one
// interpreted and one translated, in the same random slices with a timer
// interrupt landing inside the loop, and between slices something that must
// undo links happens to both: a store into the linked target's page (by the
// program itself or from outside), every block dropped, a full code buffer,
// a state loaded over newer code, another block taking the target's
// block-table slot, a hook set at the target, the generation count
// wrapping. After every slice the two boards must agree on the whole
// register file, the cycle and instruction counts and the hooks reached, and
// every link of the translated board that its generation lets run must jump
// into the code of the block its slot holds.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sh4/host_code.h"
#include "sh4/sh4.h"
#include "sh4/sh4_state.h"
#include "support/sh4_test_board.h"

namespace vesk {
namespace {

using test::Sh4TestBoard;

constexpr uint32_t link_origin = 0x8C010000;
constexpr uint32_t target_b = link_origin + 0x0A;     // block B, the instruction rewritten
constexpr uint32_t alias = link_origin + 0x20000;     // the same block-table slots as the loop
constexpr uint32_t link_vbr = link_origin + 0x1000;  // the handler at VBR + 0x600
constexpr uint16_t add1_r4 = 0x7401, add3_r4 = 0x7403;

// A: ADD #1,R2; BRA B; NOP / B: ADD #1,R4 (rewritten); ADD R2,R4; BSR S;
// NOP / C: [MOV.W R5,@R6; XOR R7,R5]; DT R3; BF A; BSR S; MOV #100,R3; BRA
// A; NOP / S: ADD #1,R8; RTS; NOP. With `stores` C rewrites B's first
// instruction on every turn (R5 toggles between ADD #1,R4 and ADD #3,R4, R6
// points at it); else two NOPs. S returns to C on most turns and behind the
// second BSR on every hundredth: the return's link is made for one and
// missed by the other.
std::vector<uint16_t> loop_program(bool stores) {
  return {0x7201, 0xA002, 0x0009, 0x0009, 0x0009, add1_r4, 0x342C, 0xB00B, 0x0009,
          uint16_t(stores ? 0x2651 : 0x0009), uint16_t(stores ? 0x257A : 0x0009),
          0x4310, 0x8BF2, 0xB005, 0xE364, 0xAFEF, 0x0009, 0x0009, 0x0009, 0x0009, 0x7801, 0x000B, 0x0009};
}

// The same shape on R12-R14 at `alias`.
const std::vector<uint16_t> alias_program = {0x7C01, 0xA002, 0x0009, 0x0009, 0x0009, 0x7D01, 0x3DCC, 0xB00B,
                                             0x0009, 0x0009, 0x0009, 0x4E10, 0x8BF2, 0xB005, 0xEE64, 0xAFEF,
                                             0x0009, 0x0009, 0x0009, 0x0009, 0x7D01, 0x000B, 0x0009};

// TUNI0's handler: TCR0 = 0x0020 (UNF cleared, R10 holds its address),
// R9 counts, RTE.
const std::vector<uint16_t> handler = {0xEB20, 0x2AB1, 0x7901, 0x002B, 0x0009};

enum class Cause {
  none,
  program_stores,
  outside_store,
  drop_all,
  full_buffer,
  state_load,
  slot_taken,
  hook,
  generation_wrap,
};

struct Case {
  const char* name;
  Cause cause;
};

struct Board {
  explicit Board(bool translate, uint32_t seed_r2 = 0, uint32_t start = link_origin) {
    board.on_hook = [](Sh4TestBoard&) {};
    board.load_program(link_origin, loop_program(false));
    board.load_program(alias, alias_program);
    board.load_program(link_vbr + 0x600, handler);
    Sh4& c = board.cpu();
    if (translate) c.enable_host_code();
    c.pc() = start;
    c.r(2) = seed_r2;
    c.r(3) = 100;
    c.r(5) = add3_r4;
    c.r(6) = target_b;
    c.r(7) = add1_r4 ^ add3_r4;
    c.r(10) = 0xFFD80010;
    c.reg[sh4r::vbr] = link_vbr;
    c.sr() = 0x60000000;  // MD and RB, BL clear, IMASK 0
    c.write_memory(0xFFD00004, 2, 0x8000);  // IPRA: TUNI0 at 8
    c.write_memory(0xFFD80008, 4, 40);      // TCOR0: every 41 counts
    c.write_memory(0xFFD8000C, 4, 40);      // TCNT0
    c.write_memory(0xFFD80010, 2, 0x0020);  // TCR0: UNIE, 16 cycles a count
    c.write_memory(0xFFD80004, 1, 1);       // TSTR
    c.run_state = 0;
  }
  Sh4& cpu() { return board.cpu(); }
  Sh4TestBoard board;
  // A saved state and the RAM it goes with.
  Sh4State saved{};
  std::vector<uint8_t> saved_ram;
};

// The first difference between the boards, or "".
std::string difference(Board& a, Board& b) {
  Sh4& x = a.cpu();
  Sh4& y = b.cpu();
  for (unsigned k = 0; k < sh4r::count; ++k)
    if (x.reg[k] != y.reg[k])
      return "register word " + std::to_string(k) + ": " + std::to_string(x.reg[k]) + " against " +
             std::to_string(y.reg[k]);
  if (x.now != y.now) return "cycles: " + std::to_string(x.now) + " against " + std::to_string(y.now);
  if (x.stats.instructions_run != y.stats.instructions_run)
    return "instructions: " + std::to_string(x.stats.instructions_run) + " against " +
           std::to_string(y.stats.instructions_run);
  if (a.board.hooks_reached != b.board.hooks_reached)
    return "hooks: " + std::to_string(a.board.hooks_reached) + " against " + std::to_string(b.board.hooks_reached);
  return "";
}

uint32_t read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Every link that may run now (made in the current generation) jumps into the
// code of the block its target's slot holds, and that slot matches memory;
// every armed trace guard has its target's slot holding the block translated
// behind it. Returns the links and guards that may run; `guards_into`
// counts the armed guards before the given target.
int check_links(Sh4& cpu, const std::string& where, uint32_t guarded = 1, int* guards_into = nullptr) {
  const Sh4HostCode& hc = *cpu.host_code;
  int live = 0;
  for (const Sh4LinkSite& site : hc.link_sites) {
    if (read32(hc.code + site.generation_at) != cpu.generation) continue;
    ++live;
    const Sh4Block& slot = cpu.block_table[(site.target >> 1) & 0xFFFF];
    if (site.inlined_ops != nullptr) {
      // An armed trace guard: its target's slot holds the very block
      // translated behind it, matching memory.
      EXPECT_EQ(slot.start, site.target) << where;
      EXPECT_EQ(slot.generation, cpu.generation) << where;
      EXPECT_EQ(slot.ops, site.inlined_ops) << where;
      if (guards_into != nullptr && site.target == guarded) ++*guards_into;
      continue;
    }
    const uint32_t lands = site.jump_at + 4 + read32(hc.code + site.jump_at);
    EXPECT_EQ(slot.start, site.target) << where;
    EXPECT_EQ(slot.generation, cpu.generation) << where;
    EXPECT_EQ(lands, slot.host_offset) << where;
    EXPECT_EQ(read32(hc.code + site.length_at[0]), slot.length) << where;
    if (site.target_at != 0) EXPECT_EQ(read32(hc.code + site.target_at), site.target) << where;
  }
  return live;
}

// What happens between slices at the cause's turns (k = 1, 2, 3), alike on
// both boards, with what only translated code has (its buffer) for it alone.
void apply(Cause cause, int k, Board& b, bool translated) {
  Sh4& c = b.cpu();
  Sh4TestBoard& board = b.board;
  const uint16_t other = *reinterpret_cast<uint16_t*>(board.ram_at(target_b)) == add1_r4 ? add3_r4 : add1_r4;
  switch (cause) {
    case Cause::none:
    case Cause::program_stores:
      break;
    case Cause::outside_store:
      board.load_program(target_b, {other});
      c.note_code_written(target_b, 2);
      break;
    case Cause::drop_all:
      board.load_program(target_b, {other});
      c.drop_all_blocks();
      break;
    case Cause::full_buffer:
      board.load_program(target_b, {other});
      c.note_code_written(target_b, 2);
      // Less than the free margin left: the next block decoded drops all.
      if (translated) c.host_code->used = c.host_code->capacity - Sh4HostCode::free_margin + 1024;
      break;
    case Cause::state_load:
      if (k == 1) {
        c.capture_state(b.saved);
        b.saved_ram.assign(board.ram(), board.ram() + board.options().ram_size);
      } else if (k == 2) {
        board.load_program(target_b, {other});
        c.note_code_written(target_b, 2);
      } else {
        std::memcpy(board.ram(), b.saved_ram.data(), b.saved_ram.size());
        ASSERT_TRUE(c.restore_state(b.saved));
        c.run_state = 0;
      }
      break;
    case Cause::slot_taken: {
      const uint32_t back = c.pc();
      c.pc() = alias;
      c.run(37 * k);
      c.pc() = back;
      c.run_state = 0;
      break;
    }
    case Cause::hook:
      c.add_hook(k == 1 ? target_b : link_origin + 0x18);
      break;
    case Cause::generation_wrap:
      // The code changes behind the CPU's back; the wrap of the generation
      // count to 0 is what makes every block look again, and generation 1,
      // in which the first links were made, comes back.
      board.load_program(target_b, {other});
      c.generation = 0xFFFFFFFF;
      c.mark_code_stale();
      break;
  }
}

// The loop against the interpreter through the cause's three turns. Started
// at `start`; `traced`: started at B, so that B, S and C are translated
// before A, whose code then holds them all as one trace (A, B, S, C) with
// the return from S compared with C's address, and the cause's undoing
// meets trace guards rather than links.
void run_loop_with_cause(const Case& tc, bool traced) {
  const uint32_t start = traced ? target_b : link_origin;
  Board interpreted(false, 0, start), translated(true, 0, start);
  if (tc.cause == Cause::program_stores) {
    for (Board* b : {&interpreted, &translated}) b->board.load_program(link_origin, loop_program(true));
  }
  if (tc.cause == Cause::generation_wrap) {
    ASSERT_EQ(translated.cpu().generation, 1u);
  }
  std::mt19937 random(7);
  uint64_t links_before_cause = 0;
  int live_before_cause = 0;
  int guards_before_cause = 0;
  for (int slice = 1; slice <= 60; ++slice) {
    const int32_t n = 1 + static_cast<int32_t>(random() % 400);
    interpreted.cpu().run(n);
    translated.cpu().run(n);
    const std::string where = std::string(tc.name) + ", slice " + std::to_string(slice);
    const std::string d = difference(interpreted, translated);
    ASSERT_EQ(d, "") << where;
    int guards = 0;
    const int live = check_links(translated.cpu(), where, target_b, &guards);
    if (slice % 15 == 0 && slice < 60) {
      if (slice == 15) {
        links_before_cause = translated.cpu().host_code->links_made;
        live_before_cause = live;
        guards_before_cause = guards;
      }
      apply(tc.cause, slice / 15, interpreted, false);
      apply(tc.cause, slice / 15, translated, true);
      check_links(translated.cpu(), where + ", after the cause");
    }
  }
  // The loop's links were made and ran before the cause came.
  EXPECT_GT(links_before_cause, 0u);
  // (A program that rewrites code on every turn starts a generation on every
  // turn: its links are made again each time.)
  if (tc.cause != Cause::program_stores) EXPECT_GT(live_before_cause, 0);
  // The interrupt came through the linked loop (a state load takes some back).
  EXPECT_GE(translated.cpu().r(9), 3u);
  if (traced) {
    // B ran translated behind a guard in A's trace before the cause came.
    if (tc.cause != Cause::program_stores) EXPECT_GT(guards_before_cause, 0);
  } else {
    // The return was linked to the target its PC held (a site reading PC).
    bool return_linked = false;
    for (const Sh4LinkSite& site : translated.cpu().host_code->link_sites)
      return_linked |= site.target_at != 0 && site.target == link_origin + 0x12;
    EXPECT_TRUE(return_linked);
  }
  if (tc.cause == Cause::full_buffer) EXPECT_GE(translated.cpu().stats.drops, 1u);
  if (tc.cause == Cause::hook) EXPECT_GT(translated.board.hooks_reached, 0u);
  if (tc.cause == Cause::program_stores || tc.cause == Cause::outside_store || tc.cause == Cause::drop_all) {
    // B ran both ways: R4 gained more than one a turn.
    EXPECT_GT(translated.cpu().r(4), 0u);
  }
}

class TranslatorLinks : public testing::TestWithParam<Case> {};

TEST_P(TranslatorLinks, UndoneLinksLeaveTheProgramAsTheInterpreterRunsIt) { run_loop_with_cause(GetParam(), false); }

TEST_P(TranslatorLinks, UndoneTraceGuardsLeaveTheProgramAsTheInterpreterRunsIt) {
  run_loop_with_cause(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, TranslatorLinks,
    testing::Values(Case{"links only", Cause::none}, Case{"the program stores into B", Cause::program_stores},
                    Case{"a store into B from outside", Cause::outside_store},
                    Case{"every block dropped", Cause::drop_all}, Case{"a full code buffer", Cause::full_buffer},
                    Case{"a state loaded over newer code", Cause::state_load},
                    Case{"another block takes B's slot", Cause::slot_taken},
                    Case{"a hook at B", Cause::hook},
                    Case{"the generation count wraps", Cause::generation_wrap}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

// Two translated CPUs in one process, each with its own buffer, links and
// block table, run the same loop from different values in alternate slices;
// each ends as its own interpreted twin.
TEST(TranslatorLinksTwoCpus, EachCpuLinksOnlyIntoItsOwnCode) {
  Board t1(true, 0), t2(true, 1000), i1(false, 0), i2(false, 1000);
  for (Board* b : {&t1, &t2, &i1, &i2}) b->board.load_program(link_origin, loop_program(true));
  std::mt19937 random(11);
  for (int slice = 1; slice <= 40; ++slice) {
    const int32_t n = 1 + static_cast<int32_t>(random() % 300);
    const int32_t m = 1 + static_cast<int32_t>(random() % 300);
    t1.cpu().run(n);
    t2.cpu().run(m);
    i1.cpu().run(n);
    i2.cpu().run(m);
    ASSERT_EQ(difference(i1, t1), "") << "first CPU, slice " << slice;
    ASSERT_EQ(difference(i2, t2), "") << "second CPU, slice " << slice;
    check_links(t1.cpu(), "first CPU");
    check_links(t2.cpu(), "second CPU");
  }
  EXPECT_GT(t1.cpu().host_code->links_made, 0u);
  EXPECT_GT(t2.cpu().host_code->links_made, 0u);
  EXPECT_NE(t1.cpu().r(4), t2.cpu().r(4));
  // Every jump of a link lands in its own CPU's buffer.
  for (Board* b : {&t1, &t2}) {
    const Sh4HostCode& hc = *b->cpu().host_code;
    for (const Sh4LinkSite& site : hc.link_sites) {
      if (site.inlined_ops != nullptr) continue;  // a trace guard jumps nowhere
      const uint32_t lands = site.jump_at + 4 + read32(hc.code + site.jump_at);
      EXPECT_LT(lands, hc.used);
    }
  }
}

// The trace programs below: A: ADD #1,R2; BSR S; NOP / C: DT R3; BF A;
// SLEEP / S at origin + 0x10, run interpreted and translated from S (so that
// S and C are translated before A, whose code carries them) with PR at A's
// return address, in slices until SLEEP. Each way's R2, R4, R5, PC and
// instruction count, and the trace guards the translated run made.
constexpr uint32_t trace_origin = 0x8C020000;

struct TraceRuns {
  std::vector<uint32_t> ends[2];
  uint64_t guards = 0;
};

TraceRuns run_trace_both_ways(const std::vector<uint16_t>& program, uint32_t r1, uint32_t r3, int32_t slice,
                              int slices) {
  TraceRuns runs;
  for (const bool translate : {false, true}) {
    Sh4TestBoard board;
    board.load_program(trace_origin, program);
    Sh4& c = board.cpu();
    if (translate) c.enable_host_code();
    c.pc() = trace_origin + 0x10;
    c.pr() = trace_origin + 6;
    c.r(1) = r1;
    c.r(3) = r3;
    c.r(15) = trace_origin + 0x3000;  // a page of its own: no code there
    c.run_state = 0;
    for (int k = 0; k < slices && c.run_state == 0; ++k) c.run(slice);
    runs.ends[translate] = {c.r(2), c.r(4), c.r(5), c.pc(), static_cast<uint32_t>(c.stats.instructions_run)};
    if (translate)
      for (const Sh4LinkSite& site : c.host_code->link_sites) runs.guards += site.inlined_ops != nullptr;
  }
  return runs;
}

// A return carried in a trace goes where PR pointed before its slot, also
// when the slot sets PR: S: ADD #1,R4; RTS; LDS R1,PR / R1 points at MOV
// #99,R5; SLEEP.
TEST(TranslatorTraces, AReturnWhoseSlotSetsPrGoesWherePrPointedBefore) {
  const std::vector<uint16_t> program = {0x7201, 0xB005, 0x0009, 0x4310, 0x8BFA, 0x001B, 0x0009, 0x0009,
                                         0x7401, 0x000B, 0x412A, 0xE563, 0x001B};
  const TraceRuns runs = run_trace_both_ways(program, trace_origin + 0x16, 40, 97, 20);
  EXPECT_EQ(runs.ends[0], (std::vector<uint32_t>{39, 40, 0, trace_origin + 0xC, runs.ends[0][4]}));
  EXPECT_EQ(runs.ends[1], runs.ends[0]);
  EXPECT_GT(runs.guards, 0u);  // the return was carried behind a guard
}

// A return the trace carries needs no compare of PR where a BSR on the same
// path set it, but every way the subroutine can change PR in between must
// bring the compare back, also when the value changes only on one turn of
// many: S: ADD #1,R4; <body>; RTS; NOP / T: MOV #99,R5; SLEEP. The bodies
// work out R0 = A's return address, or T's on the turn where R3 is 5,
// without a branch.
TEST(TranslatorTraces, AReturnGoesWherePrPointsWhateverTheSubroutineDidToIt) {
  // MOV R3,R0; CMP/EQ #5,R0; MOVT R0; SHLL2 R0 (three times); ADD R1,R0:
  // with R1 = A's return address, R0 = it, or it + 64 (T) on that turn.
  const std::vector<uint16_t> choose = {0x6033, 0x8805, 0x0029, 0x4008, 0x4008, 0x4008, 0x301C};
  const auto with = [&](std::initializer_list<uint16_t> more) {
    std::vector<uint16_t> body = choose;
    body.insert(body.end(), more);
    return body;
  };
  struct Row {
    const char* name;
    std::vector<uint16_t> body;
    bool returns_to_t;
  };
  const Row rows[] = {
      {"PR left alone", with({}), false},
      {"LDS R0,PR", with({0x402A}), true},
      {"R0 pushed, then LDS.L @R15+,PR", with({0x2F06, 0x4F26}), true},
      {"STS PR,R0 and LDS R0,PR", {0x002A, 0x402A}, false},
  };
  for (const Row& row : rows) {
    std::vector<uint16_t> program = {0x7201, 0xB005, 0x0009, 0x4310, 0x8BFA, 0x001B, 0x0009, 0x0009, 0x7401};
    program.insert(program.end(), row.body.begin(), row.body.end());
    program.insert(program.end(), {0x000B, 0x0009});
    program.resize((6 + 64) / 2, 0x0009);  // T at A's return address + 64
    program.insert(program.end(), {0xE563, 0x001B});
    const TraceRuns runs = run_trace_both_ways(program, trace_origin + 6, 400, 500, 200);
    EXPECT_EQ(runs.ends[1], runs.ends[0]) << row.name;
    EXPECT_EQ(runs.ends[0][2], row.returns_to_t ? 99u : 0u) << row.name;
    EXPECT_EQ(runs.ends[0][0], row.returns_to_t ? 395u : 399u) << row.name;  // started at S
    EXPECT_GT(runs.guards, 0u) << row.name;  // the return was carried behind a guard
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The idle watch across slices, alike interpreted and translated: a busy
// loop run in short slices that each start where the last one ended keeps
// the chain length the watch reached (the run loop is not entered every 4,
// 8, 16 ... blocks again at each slice); an interrupt starts it over in the
// handler.
TEST(TranslatorLinksWatch, ASliceThatGoesOnKeepsTheWatchsChainLength) {
  for (const bool translate : {false, true}) {
    Board b(translate);
    Sh4& c = b.cpu();
    c.write_memory(0xFFD80004, 1, 0);  // TSTR: the timer stopped
    for (int slice = 0; slice < 200; ++slice) c.run(100);
    // Started over at every slice, neither would get past what one slice of
    // about 25 blocks reaches.
    EXPECT_GE(c.idle_chain_length, 32) << translate;
    EXPECT_EQ(c.idle_backoff_level, 6u) << translate;
    // An interrupt line raised: taken at the next slice's first block.
    c.set_interrupt_line(5, 1);  // IRL level 10
    c.run(3);
    EXPECT_EQ(c.pc() & 0xFFFFF000, link_vbr);
    EXPECT_EQ(c.idle_chain_length, 4) << translate;
    EXPECT_EQ(c.idle_backoff_level, 0u) << translate;
  }
}

}  // namespace
}  // namespace vesk

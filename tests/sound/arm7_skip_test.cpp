// ARM7 idle-loop skipping: the same sound programs on two boards, one
// skipping and one running every turn, must agree at every slice; and the
// analyser's own rules (what ends a skip, the counter word, the counter
// check's refusals, the backoff of failed recordings).

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sound/aica_board.h"
#include "sound/arm7_analyser.h"
#include "sound/arm7_host_code.h"
#include "support/arm7_idle_programs.h"
#include "support/arm7_test_bus.h"

namespace vesk {
namespace {

using namespace test;

constexpr uint32_t kPolled = 0x1000;

// ---- Two boards in step ----

struct Path {
  const char* name;
  std::function<void(Arm7&)> setup;
};
const Path kPaths[] = {
    {"plain", [](Arm7& cpu) { cpu.use_decoded = false; }},
    {"decoded",
     [](Arm7& cpu) {
       cpu.use_decoded = true;
       cpu.translate = false;
     }},
    {"translated",
     [](Arm7& cpu) {
       cpu.use_decoded = true;
       if (!cpu.host_code) ASSERT_TRUE(cpu.enable_translation());
       cpu.translate = true;
     }},
};

struct Machine {
  Machine(const std::vector<Word>& program, bool skipping, const Path& path)
      : wave(AicaSoundBoard::kWaveBytes, 0),
        board(std::make_unique<AicaSoundBoard>(0, wave, 44'100, [](bool) {})) {
    for (const Word& w : program) std::memcpy(&wave[w.address], &w.word, 4);
    board->set_clock(0, 0);  // both boards' clocks alike, whenever they were made
    path.setup(board->arm7());
    if (!skipping) board->arm7().set_idle_state(0);
    board->write(0x702C00, 2, 0);  // release the ARM7
  }
  Arm7& arm() { return board->arm7(); }
  std::vector<uint8_t> wave;
  std::unique_ptr<AicaSoundBoard> board;
};

// What happens to both boards between two slices.
enum class Touch {
  none,
  sh4_polled_word,     // the SH-4 writes the polled word (wakes the loop)
  sh4_other_page,      // the SH-4 writes a page the loop never uses
  sh4_register,        // the SH-4 writes an AICA register
  sh4_read_polled,     // the SH-4 reads the polled page
  dma_into_loop,       // the AICA's DMA fills the polled word's page
  board_span,          // the main board copies into the polled page
  save_and_load,       // a save state taken and loaded again
  channel_on_counter,  // an AICA channel plays the counter word's halves as samples
};
struct Event {
  uint32_t call;  // before this run call
  Touch touch;
  bool while_recording = false;  // start a recording on the skipping board first
};

void apply(Machine& m, Touch touch, uint32_t call) {
  switch (touch) {
    case Touch::none:
      break;
    case Touch::sh4_polled_word:
      m.board->write(0x800000 + kPolled, 4, call);
      break;
    case Touch::sh4_other_page:
      m.board->write(0x800000 + 0x40000, 4, call);
      break;
    case Touch::sh4_register:
      m.board->write(0x700000 + 0x28B4, 2, 0);
      break;
    case Touch::sh4_read_polled: {
      uint64_t v = 0;
      m.board->read(0x800000 + kPolled + 8, 4, v);
      break;
    }
    case Touch::dma_into_loop:
      // Two halfwords from channel 0's registers to 0x1000.
      m.board->write(0x700000 + 0x2884, 2, kPolled);
      m.board->write(0x700000 + 0x2880, 2, 0);
      m.board->write(0x700000 + 0x0000, 2, call & 0xFF);
      m.board->write(0x700000 + 0x2888, 2, 0);
      m.board->write(0x700000 + 0x288C, 2, 0x8000 | 4 | 1);
      break;
    case Touch::board_span:
      m.board->before_wave_write(kPolled - 0x10, 0x20);
      m.wave[kPolled] = uint8_t(call | 1);
      break;
    case Touch::channel_on_counter: {
      const auto reg = [&](uint32_t r, uint32_t v) { m.board->write(0x700000 + r, 2, v); };
      reg(0x2800, 15);    // master volume
      reg(0x04, 0x1008);  // channel 0: 16-bit samples at the counter word
      reg(0x08, 0);       // looping over its two halves
      reg(0x0C, 2);
      reg(0x14, 0x3C00);  // key rate scaling off
      reg(0x28, 0x60);
      reg(0x24, 0x0F00);          // direct send 15, pan 0
      reg(0x00, 0xC000 | 0x200);  // key on, loop
      break;
    }
    case Touch::save_and_load: {
      SoundBoardState state{};
      m.board->save_state(state);
      ASSERT_TRUE(m.board->check_state(state));
      m.board->load_state(state);
      break;
    }
  }
}

struct Seen {
  uint32_t skipping_returns = 0;  // run returns with a skip in progress
  uint64_t turns = 0;             // turns skipped
};

// Both boards' ARM7, AICA, wave RAM, count and samples; the skipping board
// read through its save (which ends a skip first).
void expect_same(Machine& on, Machine& off, Seen& seen, const std::string& where) {
  if (on.arm().idle_state == 3) {
    ++seen.skipping_returns;
    seen.turns += on.arm().analysis->turns_skipped;
  }
  SoundBoardState a{}, b{};
  on.board->save_state(a);
  off.board->save_state(b);
  Arm7Registers ra, rb;
  std::memcpy(&ra, a.arm7_registers, sizeof ra);
  std::memcpy(&rb, b.arm7_registers, sizeof rb);
  ASSERT_EQ(ra.pc, rb.pc) << where;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(ra.r[i], rb.r[i]) << where << " r" << i;
  ASSERT_EQ(ra.cpsr, rb.cpsr) << where;
  ASSERT_EQ(std::memcmp(&ra, &rb, sizeof ra), 0) << where << ": banked registers";
  size_t first = 0;
  while (first < sizeof a && reinterpret_cast<uint8_t*>(&a)[first] == reinterpret_cast<uint8_t*>(&b)[first])
    ++first;
  ASSERT_EQ(first, sizeof a) << where << ": AICA or board state differs from byte " << first;
  ASSERT_EQ(on.arm().executed, off.arm().executed) << where;
  ASSERT_TRUE(on.wave == off.wave) << where << ": wave RAM";
  ASSERT_EQ(on.board->samples(), off.board->samples()) << where;
}

struct Program {
  const char* name;
  std::vector<Word> words;
  std::vector<Event> events;
  bool expect_turns;  // long skips happen (the loop is not woken every slice)
};

std::vector<Program> programs() {
  return {
      {"poll",
       driver(false, 0, kPollLoop),
       {{20, Touch::sh4_polled_word},
        {30, Touch::sh4_other_page},
        {34, Touch::sh4_read_polled},
        {40, Touch::sh4_register},
        {41, Touch::sh4_polled_word, true},
        {44, Touch::sh4_other_page, true},
        {48, Touch::sh4_register, true},
        {55, Touch::save_and_load},
        {60, Touch::sh4_polled_word}},
       true},
      {"counting poll",
       driver(false, 0, kCountingLoop),
       {{12, Touch::sh4_polled_word},
        {25, Touch::dma_into_loop},
        {31, Touch::board_span},
        {33, Touch::sh4_read_polled},
        {37, Touch::save_and_load},
        {45, Touch::sh4_polled_word, true},
        {52, Touch::save_and_load}},
       true},
      {"counting poll heard by a channel",
       driver(false, 0, kCountingLoop),
       {{3, Touch::channel_on_counter}, {20, Touch::sh4_polled_word}, {40, Touch::save_and_load}},
       false},
      {"timer poll",
       driver(false, 3, kTimerLoop),
       {{30, Touch::sh4_other_page}, {50, Touch::save_and_load}},
       true},
      {"poll under FIQ",
       driver(true, 1, kPollLoop),
       {{21, Touch::sh4_polled_word}, {40, Touch::save_and_load}},
       true},
  };
}

// Slices of very different lengths: single samples (slices end anywhere in
// a turn) and long runs (thousands of turns skipped).
constexpr uint32_t kSlices[] = {1, 1, 3, 1, 40, 2, 1, 700, 1, 5, 2500, 1};

TEST(Arm7Skip, SkippingBoardAgreesWithARunningOneOnEveryPath) {
  for (const Path& path : kPaths) {
    for (const Program& program : programs()) {
      SCOPED_TRACE(std::string(path.name) + " / " + program.name);
      Machine on(program.words, true, path), off(program.words, false, path);
      Seen seen;
      for (uint32_t call = 0; call < 72; ++call) {
        for (const Event& e : program.events) {
          if (e.call != call) continue;
          if (e.while_recording) {
            // The run loop starts recordings at the start of a slice; start
            // one here when the analyser watches, so the touch meets it.
            Arm7& cpu = on.arm();
            if (cpu.idle_state == 3) cpu.end_skip();
            cpu.idle_candidate = false;
            cpu.idle_countdown = 0;
            cpu.idle_prologue();
          }
          const bool recording = on.arm().idle_state == 2;
          apply(on, e.touch, call);
          apply(off, e.touch, call);
          // A write drops a recording; a read never does.
          if (recording && e.touch != Touch::sh4_read_polled && e.touch != Touch::none) {
            EXPECT_NE(on.arm().idle_state, 2) << "call " << call;
          }
        }
        const uint32_t n = kSlices[call % std::size(kSlices)];
        on.board->run(n);
        off.board->run(n);
        expect_same(on, off, seen, "call " + std::to_string(call));
        if (HasFatalFailure()) return;
      }
      EXPECT_GT(seen.skipping_returns, 10u);
      if (on.arm().use_decoded && on.arm().translate) {
        EXPECT_GT(on.arm().host_code->blocks_translated, 0u) << "the driver ran translated";
      }
      if (program.expect_turns) {
        EXPECT_GT(seen.turns, 1000u);
      }
    }
  }
}

// ---- The analyser's rules on a board ----

// Runs single slices until the ARM7 skips (at most 200).
bool run_until_skipping(Machine& m) {
  for (int i = 0; i < 200; ++i) {
    m.board->run(1);
    if (m.arm().idle_state == 3) return true;
  }
  return false;
}

TEST(Arm7Skip, AHostWriteToAPageTheLoopUsesEndsTheSkipAtOnce) {
  struct Case {
    const char* name;
    uint32_t offset;
    bool ends;
  };
  const Case cases[] = {
      {"the polled word", kPolled, true},
      {"the polled page's last byte", kPolled + 0xFFF, true},
      {"the code's page", 0x80, true},
      {"another page", 0x40000, false},
      {"the page after the polled one", kPolled + 0x1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(driver(false, 0, kPollLoop), true, kPaths[1]);
    ASSERT_TRUE(run_until_skipping(m));
    uint64_t v = 0;
    m.board->read(0x800000 + c.offset, 1, v);
    m.board->write(0x800000 + c.offset, 1, v);  // the same value: the write alone counts
    EXPECT_EQ(m.arm().idle_state, c.ends ? 1 : 3);
  }
}

TEST(Arm7Skip, MainBoardReadsEndTheSkipOnlyOnPagesTheLoopChanges) {
  struct Case {
    const char* name;
    const std::vector<uint32_t>* loop;
    uint32_t offset, length;
    bool ends;
  };
  const Case cases[] = {
      {"the counter word's page", &kCountingLoop, kPolled + 8, 4, true},
      {"a span ending in the counter's page", &kCountingLoop, kPolled - 0x100, 0x10C, true},
      {"a polled page the loop only reads", &kPollLoop, kPolled, 4, false},
      {"an empty span", &kCountingLoop, kPolled + 8, 0, false},
      {"the code the loop only fetches", &kCountingLoop, 0x80, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(driver(false, 0, *c.loop), true, kPaths[1]);
    ASSERT_TRUE(run_until_skipping(m));
    m.board->before_wave_read(c.offset, c.length);
    EXPECT_EQ(m.arm().idle_state, c.ends ? 1 : 3);
  }
}

TEST(Arm7Skip, TheSoundResetOfPortDEndsTheSkipAndForgetsTheLoop) {
  Machine on(driver(false, 0, kCountingLoop), true, kPaths[1]),
      off(driver(false, 0, kCountingLoop), false, kPaths[1]);
  ASSERT_TRUE(run_until_skipping(on));
  while (off.arm().executed < on.arm().executed) off.board->run(1);
  for (int i = 0; i < 300; ++i) {
    on.board->run(1);
    off.board->run(1);
  }
  // What the main board does when port D holds the sound boards in reset.
  for (Machine* m : {&on, &off}) {
    m->board->settle_idle_loop();
    m->board->reset_aica(false);
  }
  EXPECT_EQ(on.arm().idle_state, 1);
  EXPECT_TRUE(on.board->held());
  EXPECT_TRUE(on.wave == off.wave);  // the counter word caught up before the reset
  EXPECT_EQ(on.arm().executed, off.arm().executed);
  on.board->write(0x702C00, 2, 0);  // released again: from reset, no loop known
  EXPECT_FALSE(on.arm().idle_candidate);
  EXPECT_EQ(on.arm().pc, 0u);
  EXPECT_TRUE(run_until_skipping(on));  // and a new recording finds the loop again
}

TEST(Arm7Skip, SkippedTurnsGrowTheCounterWordByTheirIncrements) {
  for (const Path& path : kPaths) {
    SCOPED_TRACE(path.name);
    Machine on(driver(false, 0, kCountingLoop), true, path),
        off(driver(false, 0, kCountingLoop), false, path);
    ASSERT_TRUE(run_until_skipping(on));
    uint32_t before;
    std::memcpy(&before, &on.wave[kPolled + 8], 4);  // as it was when the skip began
    uint32_t calls = 0;
    while (on.arm().idle_state == 3 && on.arm().analysis->turns_skipped < 1000) {
      on.board->run(1);
      ++calls;
    }
    const uint32_t turns = on.arm().analysis->turns_skipped;
    ASSERT_GE(turns, 1000u);
    uint32_t stale;
    std::memcpy(&stale, &on.wave[kPolled + 8], 4);
    EXPECT_EQ(stale, before);  // untouched while skipping
    on.arm().end_skip();
    uint32_t after;
    std::memcpy(&after, &on.wave[kPolled + 8], 4);
    // The counter word grows by one a turn; the replayed part turn may add one more.
    EXPECT_GE(after - before, turns);
    EXPECT_LE(after - before, turns + 1);
    // And exactly as much as on a board that ran every turn.
    uint32_t total = 0;
    while (off.arm().executed < on.arm().executed) off.board->run(1), ++total;
    EXPECT_EQ(off.arm().executed, on.arm().executed);
    EXPECT_TRUE(on.wave == off.wave);
  }
}

TEST(Arm7Skip, ARegisterReadThatChangesEndsTheSkipAtTheNextCall) {
  Machine m(driver(false, 7, kTimerLoop), true, kPaths[1]);  // timer A counts every 128 samples
  ASSERT_TRUE(run_until_skipping(m));
  Arm7& cpu = m.arm();
  // Move timer A behind the loop's back; the slice's first act sees it.
  m.board->aica().timer_counter[0] = 0x10;
  m.board->aica().set_reg(0x2890, (m.board->aica().reg(0x2890) & 0xFF00) | 0x10);
  cpu.idle_prologue();
  EXPECT_NE(cpu.idle_state, 3);
  EXPECT_EQ(cpu.pc & ~0x1Fu, 0x80u);  // back in the loop for real
}

TEST(Arm7Skip, AnFiqEndsTheSkipBeforeTheLineChanges) {
  Machine m(driver(false, 0, kPollLoop), true, kPaths[1]);
  ASSERT_TRUE(run_until_skipping(m));
  m.board->run(3);  // part-way into a turn
  ASSERT_EQ(m.arm().idle_state, 3);
  const uint32_t position = m.arm().analysis->position;
  static_cast<AicaHost&>(*m.board).set_fiq(true);
  EXPECT_EQ(m.arm().idle_state, 1);
  EXPECT_TRUE(m.arm().fiq_line);
  // The replay brought the registers to where the skip was, in supervisor mode.
  EXPECT_EQ(m.arm().cpsr & 31, Arm7::kSupervisor);
  EXPECT_EQ(m.arm().analysis->exit_position, position);
}

// ---- The counter check ----

// One recorded instruction: its word, and the data range it read or wrote.
struct Step {
  uint32_t word;
  uint32_t start = 0, end = 0;  // the range, end 0 for none
  bool writes = false;
  bool passed = true;
};

constexpr uint32_t kW = 0x1008;                    // the counter word
const Step kLoadW{0xE5931008, kW, kW + 4};         // ldr r1, [r3, #8]
const Step kIncrement{0xE2811001};                 // add r1, r1, #1
const Step kStoreW{0xE5831008, kW, kW + 4, true};  // str r1, [r3, #8]
const Step kPoll{0xE5931000, 0x1000, 0x1004};      // ldr r1, [r3]   (cleans r1)
const Step kCompare{0xE3510000};                   // cmp r1, #0
const Step kBranchBack{0x0AFFFFF9};                // beq loop

bool counter_check(const std::vector<Step>& steps) {
  test::Arm7TestBus bus;
  Arm7 cpu;
  bus.attach(cpu);
  bus.put32(kW, 5);
  cpu.analysis = new Arm7Analysis;
  Arm7Analysis& a = *cpu.analysis;
  for (const Step& st : steps) {
    Arm7Analysis::Instruction& in = a.instructions[a.loop_length++];
    in.word = st.word;
    (st.writes ? in.write_start : in.read_start) = st.start;
    (st.writes ? in.write_end : in.read_end) = st.end;
    in.passed = st.passed;
  }
  // The turn raised the word from 4 to 5.
  a.changed[a.changed_count++] = {kW, 4};
  const bool accepted = cpu.check_loop(kW);
  if (accepted) {
    EXPECT_EQ(a.counter_address, kW);
    EXPECT_EQ(a.counter_increment, 1);
  }
  return accepted;
}

TEST(Arm7Skip, TheCounterCheckRefusesWhatDependsOnTheCounter) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool accepted;
  };
  const Case cases[] = {
      {"load, add, store back, clean", {kLoadW, kIncrement, kStoreW, kPoll, kCompare, kBranchBack}, true},
      {"a failed condition is passed over",
       {kLoadW,
        kIncrement,
        kStoreW,
        {0x10815001, 0, 0, false, false},
        kPoll,
        kCompare,
        kBranchBack},  // addne r5, r1, r1
       true},
      {"a plain move carries the count",
       {kLoadW,
        kIncrement,
        {0xE1A05001},
        {0xE5835008, kW, kW + 4, true},
        {0xE3A05000},
        kPoll},  // mov r5, r1; str r5; mov r5, #0
       true},
      {"a tainted base register",
       {kLoadW, kIncrement, kStoreW, {0xE5D14000, 0x6, 0x7}, {0xE3A04000}, kPoll},  // ldrb r4, [r1]; mov r4,
                                                                                    // #0
       false},
      {"a tainted register offset",
       {kLoadW, kIncrement, kStoreW, {0xE7934001, 0x1006, 0x100A}, {0xE3A04000}, kPoll},  // ldr r4, [r3, r1]
       false},
      {"a multiply with a tainted register",
       {kLoadW, kIncrement, kStoreW, {0xE0040191}, {0xE3A04000}, kPoll},  // mul r4, r1, r1
       false},
      {"a store of a tainted register elsewhere",
       {kLoadW, kIncrement, kStoreW, {0xE5831010, 0x1010, 0x1014, true}, kPoll},  // str r1, [r3, #16]
       false},
      {"a tainted register left at the end", {kLoadW, kIncrement, kStoreW, kBranchBack}, false},
      {"a byte load of the counter", {{0xE5D31008, kW, kW + 1}, kIncrement, kStoreW, kPoll}, false},
      {"flags set from the count", {kLoadW, {0xE2911001}, kStoreW, kPoll}, false},  // adds r1, r1, #1
      {"a shifted move of the count",
       {kLoadW, kIncrement, {0xE1A05081}, kStoreW, {0xE3A05000}, kPoll},
       false},
      {"a clean store over the counter",
       {kLoadW, kIncrement, kStoreW, kPoll, {0xE5831008, kW, kW + 4, true}},
       false},
      {"a block load over the counter", {{0xE8930006, 0x1004, 0x100C}, kIncrement, kStoreW, kPoll}, false},
      // BX sits among the compares without S: refused even through a clean register.
      {"a BX", {kLoadW, kIncrement, kStoreW, kPoll, {0xE12FFF1E}}, false},  // bx lr
  };
  for (const Case& c : cases) EXPECT_EQ(counter_check(c.steps), c.accepted) << c.name;
}

// ---- Failed recordings back off ----

TEST(Arm7Skip, FailedRecordingsWaitLongerEachTimeUpToSixtyFourCalls) {
  test::Arm7TestBus bus;
  Arm7 cpu;
  bus.attach(cpu);
  bus.load(0, {0xE2800001, 0xEAFFFFFD});  // add r0, r0, #1; b 0: no turn ever closes
  cpu.idle_length_limit = 0x40;           // as after a short loop was accepted
  std::vector<uint32_t> waits;
  uint32_t idle_calls = 0;
  std::vector<uint32_t> idle_runs;
  for (int call = 0; call < 400 && waits.size() < 10; ++call) {
    const bool attempts = cpu.idle_countdown == 0;
    cpu.run(100'000);  // a whole recording of 0x2000 instructions fits
    ASSERT_EQ(cpu.idle_state, 1);
    if (!attempts) {
      ++idle_calls;
      continue;
    }
    waits.push_back(cpu.idle_countdown);
    idle_runs.push_back(idle_calls);
    idle_calls = 0;
    // The limit stays short until the backoff reaches 64.
    EXPECT_EQ(cpu.idle_length_limit, cpu.idle_backoff == 64 ? 0x2000u : 0x40u) << "failure " << waits.size();
  }
  EXPECT_EQ(waits, (std::vector<uint32_t>{0, 1, 2, 4, 8, 16, 32, 64, 64, 64}));
  // The calls let pass between attempts are those waits.
  EXPECT_EQ(idle_runs, (std::vector<uint32_t>{0, 0, 1, 2, 4, 8, 16, 32, 64, 64}));
}

// A turn that closes but is not proved (here r7 grows each turn) counts a
// mismatch and the recording goes on, up to the length limit: a turn that
// closes unproved right at the limit fails the recording there, also at the
// full 0x2000 instructions that the tables hold.
TEST(Arm7Skip, AnUnprovedTurnAtTheLengthLimitFailsTheRecording) {
  struct Case {
    uint32_t limit;
    uint32_t turn;  // instructions a turn: mov r0, r0 ... add r7, r7, #1; b 0
  };
  for (const Case& c : {Case{6, 2}, Case{0x2000, 0x2000}}) {
    SCOPED_TRACE(c.limit);
    test::Arm7TestBus bus;
    Arm7 cpu;
    bus.attach(cpu);
    std::vector<uint32_t> turn(c.turn - 2, 0xE1A00000);             // mov r0, r0
    turn.push_back(0xE2877001);                                     // add r7, r7, #1
    turn.push_back(0xEA000000 | ((0u - (c.turn + 1)) & 0xFFFFFF));  // b 0
    bus.load(0, turn);
    cpu.idle_length_limit = c.limit;
    cpu.run(4 * c.limit + 64);  // the recording and more
    ASSERT_NE(cpu.analysis, nullptr);
    EXPECT_EQ(cpu.idle_state, 1);
    EXPECT_EQ(cpu.analysis->loop_length, c.limit) << "recorded past the limit";
    EXPECT_EQ(cpu.analysis->mismatches, c.limit / c.turn);
    EXPECT_EQ(cpu.idle_backoff, 1u) << "a failure";
    EXPECT_GT(cpu.r[7], c.limit / c.turn);  // the program ran on
  }
}

TEST(Arm7Skip, TurnsSwitchedOffNeverRecord) {
  setenv("VESK_TURNS", "0", 1);
  std::vector<uint8_t> wave(AicaSoundBoard::kWaveBytes, 0);
  AicaSoundBoard board(0, wave, 44'100, [](bool) {});
  unsetenv("VESK_TURNS");
  const std::vector<Word> program = driver(false, 0, kPollLoop);
  for (const Word& w : program) std::memcpy(&wave[w.address], &w.word, 4);
  board.write(0x702C00, 2, 0);
  EXPECT_EQ(board.arm7().idle_state, 0);  // a reset leaves it off
  for (int i = 0; i < 200; ++i) {
    board.run(1);
    ASSERT_EQ(board.arm7().idle_state, 0);
  }
  EXPECT_GT(board.arm7().executed, 10'000u);
}
}  // namespace
}  // namespace vesk

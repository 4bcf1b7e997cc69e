// Fast memory: translated code reaching plain memory through the CPU's host
// view. An access that faults (a device, an on-chip register, an unmapped
// address, a page holding code) has its site rewritten once into the
// out-of-line path and then runs as the interpreter's handler would; stores
// into code leave their block where the interpreter leaves it; faults that
// are not ours reach the handler installed before; two boards on two threads
// keep their own views and sites.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "sh4/host_code.h"
#include "sh4/sh4.h"
#include "support/crash_handlers.h"
#include "support/sh4_test_board.h"

namespace vesk {
namespace {

using test::Sh4TestBoard;

constexpr uint32_t origin = 0x8C001000;

// MOV.L @R1,R2; ADD R2,R3; DT R4; BF back to the start; SLEEP: reads the
// word at R1 ten times and sums it into R3.
const std::vector<uint16_t> load_loop = {0x6212, 0x332C, 0x4410, 0x8BFB, 0x001B};
// MOV.L R3,@R1; ADD #1,R3; DT R4; BF back; SLEEP: stores R3 ten times.
const std::vector<uint16_t> store_loop = {0x2132, 0x7301, 0x4410, 0x8BFB, 0x001B};

// One side of a comparison: a test board whose RAM is the CPU's window,
// translating or not.
struct Side {
  Sh4TestBoard board;
  explicit Side(bool translate) {
    Sh4& cpu = board.cpu();
    cpu.analyser_on = 0;
    EXPECT_TRUE(cpu.set_memory_window(board.options().ram_base, board.options().ram_size, board.ram()));
    if (translate) {
      cpu.enable_host_code();
      EXPECT_TRUE(cpu.host_code_on);
      EXPECT_TRUE(cpu.fast_memory_on());
    }
  }
  Sh4& cpu() { return board.cpu(); }
  uint64_t rewritten() { return cpu().host_code ? cpu().host_code->sites_rewritten : 0; }
};

// Runs both sides in slices of `slice` cycles until both sleep, comparing
// the whole state, the cycles charged, the instructions run and the bus's
// records after every slice: translated code stops, counts and reaches the
// bus where the interpreter does.
void run_alike(Side& interpreted, Side& translated, int32_t slice, int max_slices = 400) {
  for (int k = 0; k < max_slices; ++k) {
    interpreted.cpu().run(slice);
    translated.cpu().run(slice);
    Sh4State a, b;
    interpreted.cpu().capture_state(a);
    translated.cpu().capture_state(b);
    ASSERT_EQ(test::sh4_state_difference(a, b), "") << "slice " << k;
    ASSERT_EQ(interpreted.cpu().cycles_run, translated.cpu().cycles_run) << "slice " << k;
    ASSERT_EQ(interpreted.cpu().stats.instructions_run, translated.cpu().stats.instructions_run)
        << "slice " << k;
    ASSERT_EQ(interpreted.board.bus_log, translated.board.bus_log) << "slice " << k;
    ASSERT_EQ(interpreted.board.unanswered, translated.board.unanswered) << "slice " << k;
    if (interpreted.cpu().run_state == 2) return;
  }
  FAIL() << "the program did not reach its SLEEP";
}

struct FaultCase {
  const char* name;
  std::vector<uint16_t> code;
  uint32_t r1;                        // the address the loop reaches
  uint32_t device_word = 0x12345678;  // the first word of the bus's device memory
};

// MOV.L @(4,R1),R2 and MOV.L @(R0,R1),R2 in place of the load loop's
// MOV.L @R1,R2: the address made from a base and an offset.
const std::vector<uint16_t> displaced_load_loop = {0x5211, 0x332C, 0x4410, 0x8BFB, 0x001B};
const std::vector<uint16_t> indexed_load_loop = {0x021E, 0x332C, 0x4410, 0x8BFB, 0x001B};
// MOV.L @R1,R1; ADD R1,R3: the load replaces its own base (the device word
// is its own address, so every turn reads the same word).
const std::vector<uint16_t> load_into_base_loop = {0x6112, 0x331C, 0x4410, 0x8BFB, 0x001B};

class Sh4FastMemoryFaults : public ::testing::TestWithParam<FaultCase> {};

// The loop's access faults the first time its translated code runs; its
// site becomes a jump to the out-of-line path, which later runs take
// without a fault, and every run ends as the interpreter's.
TEST_P(Sh4FastMemoryFaults, ASiteIsRewrittenOnceAndThenTakesTheSlowPath) {
  const FaultCase& c = GetParam();
  Side interpreted(false), translated(true);
  for (Side* side : {&interpreted, &translated}) {
    side->board.load_program(origin, c.code);
    std::memcpy(side->board.device(), &c.device_word, 4);  // the host is little-endian, as the CPU
  }
  for (int round = 0; round < 3; ++round) {
    for (Side* side : {&interpreted, &translated}) {
      Sh4& cpu = side->cpu();
      cpu.pc() = origin;
      cpu.run_state = 0;
      cpu.r(0) = 0;
      cpu.r(1) = c.r1;
      cpu.r(3) = 0x100;
      cpu.r(4) = 10;
    }
    run_alike(interpreted, translated, 100);
    // One site, rewritten by the first run's fault only.
    EXPECT_EQ(translated.rewritten(), 1u) << "round " << round;
  }
  const Sh4HostCode& hc = *translated.cpu().host_code;
  ASSERT_FALSE(hc.fault_sites.empty());
  unsigned jumps = 0;
  for (const Sh4FaultSite& site : hc.fault_sites) jumps += hc.code[site.patch] == 0xE9;
  EXPECT_EQ(jumps, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sh4FastMemory, Sh4FastMemoryFaults,
    ::testing::Values(FaultCase{"DeviceLoad", load_loop, 0xB0000000},  // the bus's device memory
                      FaultCase{"DeviceLoadDisplaced", displaced_load_loop, 0xB0000000 - 4},
                      FaultCase{"DeviceLoadIndexed", indexed_load_loop, 0xB0000000},
                      FaultCase{"DeviceLoadIntoItsBase", load_into_base_loop, 0xB0000000, 0xB0000000},
                      FaultCase{"DeviceStore", store_loop, 0xB0000000},
                      FaultCase{"UnansweredLoad", load_loop, 0x0A000000},   // nothing there
                      FaultCase{"OnChipLoad", load_loop, 0xFFD8000C},       // TCNT0 (P4: never mapped)
                      FaultCase{"OnChipAliasLoad", load_loop, 0x1FD8000C},  // TCNT0 through area 7
                      FaultCase{"StoreQueueStore", store_loop, 0xE0000040}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A translated access to RAM in the window takes no fault at all, and a
// misaligned one takes its inline test, not a fault.
TEST(Sh4FastMemory, RamAndMisalignedAccessesTakeNoFault) {
  Side interpreted(false), translated(true);
  for (Side* side : {&interpreted, &translated}) {
    side->board.load_program(origin, load_loop);
    side->board.set_ram32(0x0C008000, 0x11111111);
  }
  for (const uint32_t address : {0x8C008000u, 0xAC008002u, 0x0C008000u}) {
    for (Side* side : {&interpreted, &translated}) {
      Sh4& cpu = side->cpu();
      cpu.pc() = origin;
      cpu.run_state = 0;
      cpu.r(1) = address;
      cpu.r(4) = 10;
    }
    run_alike(interpreted, translated, 100);
  }
  EXPECT_EQ(translated.rewritten(), 0u);
}

// Code that stores into code: into the running block's own code (the
// interpreter leaves the block after the store and decodes it again) and
// into another block's page (that block is compared with memory when next
// entered). The page holding code is write-protected in the view, so the
// translated store faults, its site takes the stamp test out of line, and
// both sides stop, count and decode at the same points, in slices of many
// lengths (from 64 cycles up: shorter budgets run short blocks, which are
// never translated).
struct CodeWriteCase {
  const char* name;
  std::vector<uint16_t> code;   // at origin
  std::vector<uint16_t> other;  // at 0x8C002000
  uint32_t r5, r6;
};

class Sh4FastMemoryCodeWrites : public ::testing::TestWithParam<CodeWriteCase> {};

TEST_P(Sh4FastMemoryCodeWrites, LeaveWhereTheInterpreterLeaves) {
  const CodeWriteCase& c = GetParam();
  for (int32_t slice = 64; slice <= 130; slice += 3) {
    Side interpreted(false), translated(true);
    for (Side* side : {&interpreted, &translated}) {
      side->board.load_program(origin, c.code);
      if (!c.other.empty()) side->board.load_program(0x8C002000, c.other);
      Sh4& cpu = side->cpu();
      cpu.pc() = origin;
      cpu.run_state = 0;
      cpu.r(4) = 40;
      cpu.r(5) = c.r5;
      cpu.r(6) = c.r6;
    }
    run_alike(interpreted, translated, slice);
    EXPECT_GT(translated.rewritten(), 0u) << "slice " << slice;
    EXPECT_EQ(interpreted.board.ram32(c.r6), translated.board.ram32(c.r6));
  }
}

INSTANTIATE_TEST_SUITE_P(Sh4FastMemory, Sh4FastMemoryCodeWrites,
                         ::testing::Values(
                             // 0: MOV.L R5,@R6 (R6 = origin + 8: rewrites the ADD at +8 and the
                             // NOP at +10 of this very block); 2: ADD #1,R0; 4, 6: NOP;
                             // 8: ADD #1,R0 (becomes ADD #0x10,R0; ADD #0x20,R0 and so on);
                             // 10: NOP; 12: ADD R0,R3 (the store's value changes every turn);
                             // 14: ADD #1,R5; 16: DT R4; 18: BF to 0; 20: SLEEP.
                             CodeWriteCase{"IntoTheRunningBlock",
                                           {0x2652, 0x7001, 0x0009, 0x0009, 0x7001, 0x0009, 0x330C, 0x7501,
                                            0x4410, 0x8BF5, 0x001B},
                                           {},
                                           0x70207010,
                                           origin + 8},
                             // 0: BSR to 0x8C002000 (its block: ADD #2,R0; RTS; ADD R0,R3);
                             // 2: NOP (slot); 4: MOV.L R5,@R6 (rewrites that block's first two
                             // instructions); 6: ADD #1,R5; 8: DT R4; 10: BF to 0; 12: SLEEP.
                             CodeWriteCase{"IntoAnotherBlock",
                                           {0xB7FE, 0x0009, 0x2652, 0x7501, 0x4410, 0x8BF9, 0x001B},
                                           {0x7002, 0x000B, 0x330C},
                                           0x000B7004,
                                           0x8C002000}),
                         [](const ::testing::TestParamInfo<CodeWriteCase>& info) {
                           return std::string(info.param.name);
                         });

// A program that patches a routine through the store queue (eight longs of
// a 32-byte line at 0xE0000000 | address, then PREF) and calls it: each
// patch makes the routine return the turn's number, so the sum of eight
// turns is 1 + ... + 8 = 0x24 only if every patch is seen, interpreted and
// translated, whether the routine shares the caller's page or not.
TEST(Sh4CodeWrites, ARoutinePatchedThroughTheStoreQueueRunsItsNewCode) {
  // 0: MOV R6,R0; 2: OR R2,R0 (MOV #turn,R0 with RTS after it); 4: MOV.L
  // R0,@R3; 6-18: MOV.L R7,@(4..28,R3) (NOPs); 20: PREF @R3; 22: JSR @R4;
  // 24: NOP; 26: ADD R0,R1; 28: ADD #1,R2; 30: DT R9; 32: BF to 0; 34: SLEEP.
  const std::vector<uint16_t> patcher = {0x6063, 0x202B, 0x2302, 0x1371, 0x1372, 0x1373,
                                         0x1374, 0x1375, 0x1376, 0x1377, 0x0383, 0x440B,
                                         0x0009, 0x310C, 0x7201, 0x4910, 0x8BEE, 0x001B};
  for (const uint32_t routine : {0x8C001400u, 0x8C002000u}) {
    for (const bool translate : {false, true}) {
      Side side(translate);
      side.board.load_program(origin, patcher);
      side.board.load_program(routine, {0xE000, 0x000B, 0x0009, 0x0009});  // MOV #0,R0; RTS; NOP
      Sh4& cpu = side.cpu();
      cpu.write_onchip32(0x000038, (routine >> 24) & 0x1C);  // QACR0: the routine's area
      cpu.pc() = origin;
      cpu.run_state = 0;
      cpu.r(1) = 0;
      cpu.r(2) = 1;
      cpu.r(3) = 0xE0000000 | (routine & 0x03FFFFE0);
      cpu.r(4) = routine;
      cpu.r(6) = 0x000BE000;
      cpu.r(7) = 0x00090009;
      cpu.r(9) = 8;
      for (int k = 0; k < 100 && cpu.run_state != 2; ++k) cpu.run(200);
      EXPECT_EQ(cpu.run_state, 2) << std::hex << routine << (translate ? " translated" : "");
      EXPECT_EQ(cpu.r(1), 0x24u) << std::hex << routine << (translate ? " translated" : "");
      EXPECT_EQ(side.board.ram32(routine), 0x000BE008u);
    }
  }
}

// A page is write-protected in the view once code was made from it, and
// writable again once every block is dropped.
TEST(Sh4FastMemory, PagesHoldingCodeAreProtectedUntilTheBlocksGo) {
  Side side(true);
  side.board.load_program(origin, load_loop);
  Sh4& cpu = side.cpu();
  const uint32_t code_page = sh4_physical_page(origin), data_page = code_page + 4;
  EXPECT_TRUE(cpu.fast_memory->writable(code_page));
  cpu.pc() = origin;
  cpu.run_state = 0;
  cpu.r(1) = 0x8C005000;
  cpu.r(4) = 10;
  cpu.run(100);
  EXPECT_FALSE(cpu.fast_memory->writable(code_page));
  EXPECT_TRUE(cpu.fast_memory->writable(data_page));
  // The interpreter and the board write through their own mapping, which
  // stays writable.
  side.board.set_ram32(origin, 0x00090009);
  EXPECT_EQ(side.board.ram32(origin), 0x00090009u);
  cpu.drop_all_blocks();
  EXPECT_TRUE(cpu.fast_memory->writable(code_page));
}

// Two boards on two threads at once: each CPU's accesses fault in its own
// view, each handler call finds its own buffer's site, and each ends as its
// interpreter does.
TEST(Sh4FastMemory, TwoBoardsOnTwoThreadsKeepTheirOwnViews) {
  struct Pair {
    Side interpreted{false}, translated{true};
    std::string failure;
  };
  Pair pairs[2];
  const auto work = [](Pair& p, uint32_t seed) {
    for (Side* side : {&p.interpreted, &p.translated}) {
      side->board.load_program(origin, load_loop);
      side->board.load_program(0x8C002000, store_loop);
      side->board.set_ram32(0x0C008000, seed);
    }
    for (int round = 0; round < 200 && p.failure.empty(); ++round) {
      const bool device = round % 2 == 0;
      for (Side* side : {&p.interpreted, &p.translated}) {
        Sh4& cpu = side->cpu();
        cpu.pc() = round % 3 == 0 ? 0x8C002000 : origin;
        cpu.run_state = 0;
        cpu.r(1) = device ? 0xB0000000 + 4 * (round % 16) : 0x8C008000;
        cpu.r(4) = 10;
        cpu.run(1000);
      }
      Sh4State a, b;
      p.interpreted.cpu().capture_state(a);
      p.translated.cpu().capture_state(b);
      if (std::string d = test::sh4_state_difference(a, b); !d.empty())
        p.failure = "round " + std::to_string(round) + ": " + d;
    }
  };
  std::thread first(work, std::ref(pairs[0]), 0x1234u), second(work, std::ref(pairs[1]), 0x9876u);
  first.join();
  second.join();
  for (Pair& p : pairs) {
    EXPECT_EQ(p.failure, "");
    EXPECT_GT(p.translated.rewritten(), 0u);
    EXPECT_EQ(p.interpreted.board.bus_log, p.translated.board.bus_log);
  }
  EXPECT_NE(pairs[0].translated.cpu().fast_memory->base(), pairs[1].translated.cpu().fast_memory->base());
}

// VESK_SH4_FASTMEM=0 at the time translation is turned on: no view, and
// the code tests each access's range as before.
TEST(Sh4FastMemory, TheSwitchTurnsItOff) {
  const char* old = std::getenv("VESK_SH4_FASTMEM");
  const std::string kept = old ? old : "";
  setenv("VESK_SH4_FASTMEM", "0", 1);
  Sh4TestBoard board;
  board.cpu().enable_host_code();
  if (old) {
    setenv("VESK_SH4_FASTMEM", kept.c_str(), 1);
  } else {
    unsetenv("VESK_SH4_FASTMEM");
  }
  ASSERT_TRUE(board.cpu().host_code_on);
  EXPECT_FALSE(board.cpu().fast_memory_on());
  EXPECT_EQ(board.cpu().host_code->fast_base, nullptr);
}

// ---- Faults that are not ours ----

// The device-load loop once: its access faults in the view and is rewritten.
void fault_in_the_view(Side& side) {
  side.board.load_program(origin, load_loop);
  Sh4& cpu = side.cpu();
  cpu.pc() = origin;
  cpu.run_state = 0;
  cpu.r(1) = 0xB0000000;
  cpu.r(4) = 10;
  cpu.run(1000);
}

// Each case runs in a child process of its own (a fresh process: the
// handler installed before ours must be there before the first CPU is made).
enum class Previous { with_info, plain, none };
std::atomic<int> previous_calls{0};
void* volatile previous_address = nullptr;
uint8_t* foreign_page = nullptr;

void previous_with_info(int, siginfo_t* info, void*) {
  ++previous_calls;
  previous_address = info->si_addr;
  mprotect(foreign_page, 4096, PROT_READ | PROT_WRITE);
}
void previous_plain(int) {
  ++previous_calls;
  mprotect(foreign_page, 4096, PROT_READ | PROT_WRITE);
}

[[noreturn]] void foreign_fault_child(Previous previous) {
  foreign_page = test::inaccessible_page();
  if (previous != Previous::none) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    if (previous == Previous::with_info) {
      action.sa_sigaction = previous_with_info;
      action.sa_flags = SA_SIGINFO;
    } else {
      action.sa_handler = previous_plain;
    }
    sigaction(SIGSEGV, &action, nullptr);
  }
  // A CPU with fast memory installs its handler; its own faults (a device
  // load) never reach the one before.
  Side side(true);
  fault_in_the_view(side);
  if (side.rewritten() != 1 || previous_calls != 0) std::_Exit(3);
  // A fault elsewhere goes to the previous handler, which opens the page.
  foreign_page[100] = 7;
  if (previous_calls != 1 || foreign_page[100] != 7) std::_Exit(4);
  if (previous == Previous::with_info && previous_address != foreign_page + 100) std::_Exit(5);
  std::_Exit(0);
}

TEST(Sh4FaultHandlerDeathTest, FaultsNotOursReachThePreviousHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(foreign_fault_child(Previous::with_info), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(foreign_fault_child(Previous::plain), ::testing::ExitedWithCode(0), "");
  // The default action: the process ends by the fault. (Under
  // AddressSanitizer the handler before ours is the sanitizer's, which
  // reports the fault and exits.)
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EXIT(foreign_fault_child(Previous::none), ::testing::ExitedWithCode(1), "SEGV");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  EXPECT_EXIT(foreign_fault_child(Previous::none), ::testing::ExitedWithCode(1), "SEGV");
#else
  EXPECT_EXIT(foreign_fault_child(Previous::none), ::testing::KilledBySignal(SIGSEGV), "");
#endif
#else
  EXPECT_EXIT(foreign_fault_child(Previous::none), ::testing::KilledBySignal(SIGSEGV), "");
#endif
}

// ---- The handler in the process around it ----
//
// A core lives in a frontend's process: the frontend may have a crash
// handler of its own (installed before the core or after it, possibly
// one-shot), may run the core on threads that block every signal, may
// unload the core, and may run under limits. Each case runs in a child.

void install_previous_with_info() {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = previous_with_info;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, nullptr);
}

struct sigaction current_action(int signal_number) {
  struct sigaction action = {};
  sigaction(signal_number, nullptr, &action);
  return action;
}

// What the CPUs told in a child, through the log sink.
std::string* told = nullptr;
void keep_line(LogLevel, std::string_view line) {
  if (told) told->append(line);
}

// A one-shot crash handler (SA_RESETHAND) that logs and returns, as a
// frontend's may: the system runs it once, resets the action and the access
// that runs again ends the process by the fault. With the view in the
// process it must end the same way, not be called for ever.
[[noreturn]] void one_shot_child() {
  alarm(10);  // a handler called again and again ends by the alarm instead
  foreign_page = test::inaccessible_page();
  test::install_one_shot_logger(2);
  Side side(true);
  fault_in_the_view(side);
  if (side.rewritten() != 1) std::_Exit(3);
  foreign_page[100] = 7;
  std::_Exit(4);
}

TEST(Sh4FaultHandlerDeathTest, AOneShotHandlerRunsOnceAndTheFaultEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(one_shot_child(), ::testing::KilledBySignal(SIGSEGV), "^one-shot handler\n$");
}

// The handler reads no record but the faulting thread's own: a record that
// another thread is freeing (here: still in the table, its memory gone) is
// never touched by a fault elsewhere, which reaches the previous handler.
[[noreturn]] void unreadable_record_child() {
  foreign_page = test::inaccessible_page();
  install_previous_with_info();
  const size_t bytes = (sizeof(Sh4HostCode) + 4095) & ~size_t(4095);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  auto* record = new (memory) Sh4HostCode;
  static uint8_t elsewhere[256];
  record->code = elsewhere;
  record->capacity = sizeof elsewhere;
  if (!sh4_register_code(record, elsewhere)) std::_Exit(3);
  mprotect(memory, bytes, PROT_NONE);
  foreign_page[100] = 7;
  if (previous_calls != 1 || foreign_page[100] != 7) std::_Exit(4);
  std::_Exit(0);
}

TEST(Sh4FaultHandlerDeathTest, ReadsNoRecordOfAnotherThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(unreadable_record_child(), ::testing::ExitedWithCode(0), "");
}

// A thread that blocks every signal (as a frontend's thread may, and the
// board's thread it starts inherits) runs translated code whose accesses
// fault in the view: the system would end the process on the first blocked
// fault, so the CPU opens SIGSEGV and SIGBUS on the thread that runs it.
[[noreturn]] void blocked_thread_child() {
  Side side(true);
  std::thread runner([&side] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    fault_in_the_view(side);
  });
  runner.join();
  std::_Exit(side.rewritten() == 1 ? 0 : 3);
}

TEST(Sh4FaultHandlerDeathTest, AThreadBlockingEverySignalRunsTheView) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(blocked_thread_child(), ::testing::ExitedWithCode(0), "");
}

// The handler a frontend installs after ours, passing on what is not its
// own to the one before it (ours).
struct sigaction before_chaining;
void chaining(int signal_number, siginfo_t* info, void* context) {
  if (before_chaining.sa_flags & SA_SIGINFO) {
    before_chaining.sa_sigaction(signal_number, info, context);
  } else if (before_chaining.sa_handler != SIG_DFL && before_chaining.sa_handler != SIG_IGN) {
    before_chaining.sa_handler(signal_number);
  }
}

// The actions before ours are back when the last CPU with a view goes; one
// installed over ours meanwhile is left in place, and ours stays behind it
// (a second installation would make ours its own previous and loop).
[[noreturn]] void actions_child() {
  foreign_page = test::inaccessible_page();
  install_previous_with_info();
  const struct sigaction bus_before = current_action(SIGBUS);
  auto first = std::make_unique<Side>(true);
  auto second = std::make_unique<Side>(true);
  if (current_action(SIGSEGV).sa_sigaction == previous_with_info || !sh4_fault_handler_installed())
    std::_Exit(3);
  first.reset();
  if (current_action(SIGSEGV).sa_sigaction == previous_with_info) std::_Exit(4);
  second.reset();
  const struct sigaction segv_after = current_action(SIGSEGV), bus_after = current_action(SIGBUS);
  if (segv_after.sa_sigaction != previous_with_info || !(segv_after.sa_flags & SA_SIGINFO) ||
      bus_after.sa_handler != bus_before.sa_handler || sh4_fault_handler_installed())
    std::_Exit(5);
  // A frontend's handler over ours.
  auto third = std::make_unique<Side>(true);
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = chaining;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, &before_chaining);
  third.reset();
  if (current_action(SIGSEGV).sa_sigaction != chaining) std::_Exit(6);
  auto fourth = std::make_unique<Side>(true);
  if (current_action(SIGSEGV).sa_sigaction != chaining) std::_Exit(7);
  fault_in_the_view(*fourth);  // through the frontend's handler to ours
  if (fourth->rewritten() != 1 || previous_calls != 0) std::_Exit(8);
  foreign_page[100] = 7;  // through both to the first
  if (previous_calls != 1 || foreign_page[100] != 7) std::_Exit(9);
  std::_Exit(0);
}

TEST(Sh4FaultHandlerDeathTest, TheActionsBeforeOursAreBackWhenTheLastViewGoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(actions_child(), ::testing::ExitedWithCode(0), "");
}

// The process's mapped bytes, as the address-space limit counts them.
uint64_t address_space_used() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (f == nullptr || std::fscanf(f, "%llu", &pages) != 1) std::_Exit(20);
  std::fclose(f);
  return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// Under a finite address-space limit (ulimit -v) a CPU takes its 4 GB view
// only when ample room is left beside it for the frontend and its graphics
// driver, which fail hard when they find none; each outcome is told.
struct LimitCase {
  const char* name;
  uint64_t room;  // the limit above what the process has mapped
  bool host_code, view;
  const char* line;
};

[[noreturn]] void address_limit_child(const LimitCase& c) {
  std::string lines;
  told = &lines;
  set_log_sink(keep_line);
  Sh4TestBoard board;
  rlimit limit = {};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = address_space_used() + c.room;
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(10);
  board.cpu().enable_host_code();
  if (bool(board.cpu().host_code_on) != c.host_code) std::_Exit(11);
  if (board.cpu().fast_memory_on() != c.view) std::_Exit(12);
  if (lines.find(c.line) == std::string::npos) std::_Exit(13);
  if (c.host_code) {
    // Translated code runs, through its view or its page tables.
    board.load_program(origin, store_loop);
    Sh4& cpu = board.cpu();
    cpu.pc() = origin;
    cpu.run_state = 0;
    cpu.r(1) = 0x8C008000;
    cpu.r(3) = 5;
    cpu.r(4) = 10;
    cpu.run(1000);
    if (board.ram32(0x8C008000) != 14) std::_Exit(14);
  }
  std::_Exit(0);
}

TEST(Sh4FaultHandlerDeathTest, AnAddressSpaceLimitLeavesRoomBesideTheView) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint64_t gb = uint64_t{1} << 30;
  const LimitCase cases[] = {
      {"ample", 16 * gb, true, true, "sh4: translated code reaches plain memory through host mappings"},
      {"a view's worth and a little more", 6 * gb, true, false,
       "sh4: the process's address-space limit (ulimit -v) leaves too little room"},
      {"not even the code buffer", 16 << 20, false, false,
       "sh4: no host code on this machine, the blocks are read"},
  };
  for (const LimitCase& c : cases)
    EXPECT_EXIT(address_limit_child(c), ::testing::ExitedWithCode(0), "") << c.name;
}

// More CPUs with views than the handler's table keeps: the one past it runs
// without its view, and says so.
[[noreturn]] void crowded_child() {
  std::string lines;
  told = &lines;
  set_log_sink(keep_line);
  std::vector<std::unique_ptr<Sh4TestBoard>> boards;
  for (int k = 0; k < 65; ++k) {
    boards.push_back(std::make_unique<Sh4TestBoard>());
    boards.back()->cpu().enable_host_code();
    if (!boards.back()->cpu().host_code_on) std::_Exit(3);
    if (boards.back()->cpu().fast_memory_on() != (k < 64)) std::_Exit(4);
  }
  if (lines.find("sh4: more processors translate at once than the fault handler keeps") == std::string::npos)
    std::_Exit(5);
  std::_Exit(0);
}

TEST(Sh4FaultHandlerDeathTest, TheProcessorPastTheHandlersTableIsToldToGoWithoutItsView) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(crowded_child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk

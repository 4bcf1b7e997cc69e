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
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sh4/host_code.h"
#include "sh4/sh4.h"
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
  uint32_t r1;  // the address the loop reaches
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
  foreign_page = static_cast<uint8_t*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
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
  side.board.load_program(origin, load_loop);
  Sh4& cpu = side.cpu();
  cpu.pc() = origin;
  cpu.run_state = 0;
  cpu.r(1) = 0xB0000000;
  cpu.r(4) = 10;
  cpu.run(1000);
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

}  // namespace
}  // namespace vesk

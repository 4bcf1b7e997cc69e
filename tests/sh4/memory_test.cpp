// The SH-4's address views, page tables and slow paths.

#include <gtest/gtest.h>

#include <cstring>

#include "sh4/sh4.h"
#include "support/sh4_test_board.h"

namespace vesk {
namespace {

using test::Sh4Access;
using test::sh4_fatal;
using test::Sh4TestBoard;

constexpr uint32_t views[7] = {0x00000000, 0x20000000, 0x40000000, 0x60000000,
                               0x80000000, 0xA0000000, 0xC0000000};

TEST(Sh4Memory, SevenViewsShowOnePhysicalSpace) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.set_ram32(0x0C000100, 0x11223344);
  for (uint32_t view : views) {
    SCOPED_TRACE(view);
    EXPECT_EQ(cpu.read_memory(view | 0x0C000100, 4), 0x11223344u);
    EXPECT_EQ(cpu.read_memory(view | 0x0C000102, 2), 0x1122u);
    EXPECT_EQ(cpu.read_memory(view | 0x0C000101, 1), 0x33u);
  }
  cpu.write_memory(0xAC000108, 8, 0x0102030405060708ull);
  EXPECT_EQ(cpu.read_memory(0x0C000108, 8), 0x0102030405060708ull);
  EXPECT_TRUE(board.bus_log.empty());  // all by the page tables
  EXPECT_TRUE(board.unanswered.empty());
}

TEST(Sh4Memory, MisalignedAccessTakesTheBusWithoutAnError) {
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet);
    Sh4TestBoard::Options options;
    options.quiet_ram = quiet;
    Sh4TestBoard board(options);
    Sh4& cpu = board.cpu();
    board.set_ram32(0x0C000000, 0x44332211);
    board.set_ram32(0x0C000004, 0x88776655);
    const uint32_t generation = cpu.generation;
    cpu.exit_request = 0;
    EXPECT_EQ(cpu.read_memory(0x8C000002, 4), 0x66554433u);
    ASSERT_EQ(board.bus_log.size(), 1u);
    EXPECT_EQ(board.bus_log[0], (Sh4Access{false, 0x0C000002, 4, 0x66554433}));
    // A page that is not quiet may hold a device: its read may change code.
    EXPECT_EQ(cpu.generation != generation, !quiet);
    EXPECT_EQ(cpu.exit_request, quiet ? 0 : 1);
    EXPECT_EQ(cpu.memory_activity, 1);
  }
}

TEST(Sh4Memory, CacheArraysReadZeroAndRefuseWrites) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  EXPECT_EQ(cpu.read_memory(0xF0001234, 4), 0u);
  EXPECT_EQ(cpu.read_memory(0xF7FFFFF8, 8), 0u);
  EXPECT_TRUE(board.unanswered.empty());
  EXPECT_TRUE(board.bus_log.empty());
  EXPECT_DEATH(cpu.write_memory(0xF0001234, 4, 1), sh4_fatal("write to the cache or TLB arrays", 0xF0001234));
  EXPECT_DEATH(cpu.write_memory(0xF7000000, 1, 1), sh4_fatal("write to the cache or TLB arrays", 0xF7000000));
}

TEST(Sh4Memory, OtherHighAddressesGoToTheBusLikeMemory) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  EXPECT_EQ(cpu.read_memory(0xE4000010, 4), 0u);  // above the store queues
  EXPECT_EQ(cpu.read_memory(0xF8000020, 2), 0u);  // above the cache arrays
  ASSERT_EQ(board.bus_log.size(), 2u);
  EXPECT_EQ(board.bus_log[0].address, 0x04000010u);
  EXPECT_EQ(board.bus_log[1].address, 0x18000020u);
  ASSERT_EQ(board.unanswered.size(), 2u);
  EXPECT_EQ(board.unanswered[0], (Sh4Access{false, 0xE4000010, 4, 0}));
}

TEST(Sh4Memory, StoreQueuesWriteToTheAreaQacrNames) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_memory(0xFF000038, 4, 0x10);  // QACR0: area 4 (device memory)
  cpu.write_memory(0xFF00003C, 4, 0x0C);  // QACR1: area 3 (RAM)
  cpu.write_memory(0xE0000040, 4, 0xCAFEF00D);
  EXPECT_EQ(board.bus_log.back(), (Sh4Access{true, 0x10000040, 4, 0xCAFEF00D}));
  uint32_t device_word;
  std::memcpy(&device_word, board.device() + 0x40, 4);
  EXPECT_EQ(device_word, 0xCAFEF00Du);
  // Bit 5 picks QACR1; RAM is written directly through its page.
  board.bus_log.clear();
  cpu.write_memory(0xE0000060, 4, 0x12345678);
  EXPECT_EQ(board.ram32(0x0C000060), 0x12345678u);
  EXPECT_TRUE(board.bus_log.empty());
  // Reads go the same way.
  EXPECT_EQ(cpu.read_memory(0xE0000040, 4), 0xCAFEF00Du);
  EXPECT_TRUE(board.unanswered.empty());
}

TEST(Sh4Memory, StoreQueueReachesOnChipRegistersAndReportsTheTranslatedAddress) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_memory(0xFF000038, 4, 0x1C);  // area 7: 0x1C000000 and up
  // Nothing at 0x1C000010: the translated address is told first, then the
  // program's own.
  cpu.write_memory(0xE0000010, 4, 5);
  ASSERT_EQ(board.unanswered.size(), 2u);
  EXPECT_EQ(board.unanswered[0], (Sh4Access{true, 0x1C000010, 4, 5}));
  EXPECT_EQ(board.unanswered[1], (Sh4Access{true, 0xE0000010, 4, 5}));
  board.unanswered.clear();
  uint64_t value = 1;
  EXPECT_FALSE(cpu.slow_read(0xE0000018, 4, value));
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(board.unanswered.size(), 1u);
  EXPECT_EQ(board.unanswered[0], (Sh4Access{false, 0x1C000018, 4, 0}));
  // The top of area 7 is the on-chip register space: 0xE3D0000C becomes
  // 0x1FD0000C, IPRC.
  board.unanswered.clear();
  cpu.write_memory(0xE3D0000C, 2, 0x0500);
  EXPECT_EQ(cpu.read_onchip16(0xD0000C), 0x0500);
  EXPECT_TRUE(board.unanswered.empty());
}

TEST(Sh4Memory, DeferredPageIsInstalledInAllViewsByTheFirstWrite) {
  Sh4TestBoard::Options options;
  options.defer_writes = true;
  Sh4TestBoard board(options);
  Sh4& cpu = board.cpu();
  const uint32_t page = 0x0C001;
  uint8_t* host = cpu.deferred_pages[page];
  ASSERT_NE(host, nullptr);
  for (uint32_t v = 0; v < 7; ++v) ASSERT_EQ(cpu.write_pages[page + v * 0x20000], nullptr);
  cpu.write_memory(0xAC001004, 4, 0xA5A5A5A5);
  EXPECT_EQ(cpu.deferred_pages[page], nullptr);
  for (uint32_t v = 0; v < 7; ++v) EXPECT_EQ(cpu.write_pages[page + v * 0x20000], host) << v;
  // Later writes through other views reach the same host bytes by the fast path.
  cpu.write_memory(0x0C001008, 4, 0x5A5A5A5A);
  cpu.write_memory(0xCC00100C, 2, 0x1234);
  EXPECT_EQ(board.ram32(0x0C001004), 0xA5A5A5A5u);
  EXPECT_EQ(board.ram32(0x0C001008), 0x5A5A5A5Au);
  EXPECT_EQ(board.ram32(0x0C00100C), 0x1234u);
  EXPECT_TRUE(board.bus_log.empty());
  // Other pages stay deferred.
  EXPECT_NE(cpu.deferred_pages[page + 1], nullptr);
}

TEST(Sh4Memory, DeferredPageIsInstalledByDirectAndHandlerWrites) {
  Sh4TestBoard::Options options;
  options.defer_writes = true;
  Sh4TestBoard board(options);
  Sh4& cpu = board.cpu();
  EXPECT_TRUE(cpu.write_direct(0x8C002000, 2, 0xBEEF));
  EXPECT_NE(cpu.write_pages[0x8C002], nullptr);
  EXPECT_EQ(board.ram32(0x0C002000), 0xBEEFu);

  Sh4Block block{};
  block.start = 0x8C000000;
  block.length = 4;
  cpu.current_block = &block;
  Sh4Op op{};
  cpu.budget = 10;
  EXPECT_TRUE(cpu.store_slow(&op, 0x0C003010, 1, 0x7F));
  EXPECT_TRUE(cpu.store_slow(&op, 0x0C004010, 4, 0x01020304));
  EXPECT_EQ(cpu.write_pages[0xAC003], board.ram_at(0x0C003000));
  EXPECT_EQ(board.ram_at(0x0C003010)[0], 0x7F);
  EXPECT_EQ(board.ram32(0x0C004010), 0x01020304u);
  EXPECT_EQ(cpu.budget, 10);  // no wait states for a page write
  EXPECT_TRUE(board.bus_log.empty());
}

TEST(Sh4Memory, AliasRegistrationSendsWritesOfBothPagesToTheSlowPath) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  uint8_t* host = board.ram_at(0x0C000000);
  // The same host page again for its own index changes nothing.
  cpu.register_host_page(host, 0x0C000);
  EXPECT_EQ(cpu.write_pages[0x0C000], host);
  // Now also for 0x0E000 (mapped by the board there too).
  for (uint32_t v = 0; v < 7; ++v) {
    cpu.read_pages[0x0E000 + v * 0x20000] = host;
    cpu.write_pages[0x0E000 + v * 0x20000] = host;
  }
  cpu.deferred_pages[0x0E000] = host;
  cpu.register_host_page(host, 0x0E000);
  for (uint32_t v = 0; v < 7; ++v) {
    EXPECT_EQ(cpu.write_pages[0x0C000 + v * 0x20000], nullptr) << v;
    EXPECT_EQ(cpu.write_pages[0x0E000 + v * 0x20000], nullptr) << v;
    EXPECT_EQ(cpu.read_pages[0x0C000 + v * 0x20000], host) << v;
    EXPECT_EQ(cpu.read_pages[0x0E000 + v * 0x20000], host) << v;
  }
  EXPECT_EQ(cpu.deferred_pages[0x0E000], nullptr);
  EXPECT_EQ(cpu.host_pages.at(host), 0x0C000u);  // the first index is kept
  // Reads keep the fast path, writes go to the bus.
  cpu.write_memory(0x8C000010, 4, 9);
  ASSERT_EQ(board.bus_log.size(), 1u);
  EXPECT_EQ(board.bus_log[0], (Sh4Access{true, 0x0C000010, 4, 9}));
  EXPECT_EQ(cpu.read_memory(0x8E000010, 4), 9u);
  EXPECT_EQ(board.bus_log.size(), 1u);
}

TEST(Sh4Memory, QuietPagesDoNotStartANewGeneration) {
  Sh4TestBoard::Options options;
  options.map_ram = false;  // everything through the bus
  Sh4TestBoard board(options);
  Sh4& cpu = board.cpu();
  cpu.quiet_pages[0x0C000] = 1;
  for (uint32_t address : {0x8C000000u, 0x8C001000u}) {
    const bool quiet = address == 0x8C000000u;
    for (bool write : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << address << " write " << write);
      const uint32_t generation = cpu.generation;
      cpu.exit_request = 0;
      if (write) {
        cpu.write_memory(address, 4, 1);
      } else {
        cpu.read_memory(address, 4);
      }
      EXPECT_EQ(cpu.generation == generation, quiet);
      EXPECT_EQ(cpu.exit_request == 0, quiet);
    }
  }
}

TEST(Sh4Memory, UnansweredPlainAccessesAreReportedWithTheProgramsAddress) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.quiet_pages[0x04000] = 1;
  const uint32_t generation = cpu.generation;
  cpu.exit_request = 0;
  EXPECT_EQ(cpu.read_memory(0xA4000008, 2), 0u);
  cpu.write_memory(0x64000010, 1, 0xAB);
  ASSERT_EQ(board.unanswered.size(), 2u);
  EXPECT_EQ(board.unanswered[0], (Sh4Access{false, 0xA4000008, 2, 0}));
  EXPECT_EQ(board.unanswered[1], (Sh4Access{true, 0x64000010, 1, 0xAB}));
  // Plain accesses (boards, DMA) do not start a generation for it.
  EXPECT_EQ(cpu.generation, generation);
  EXPECT_EQ(cpu.exit_request, 0);
}

// Handler slow paths. A block at 0x8C001000 of 10 instructions, op 3 running.
struct SlowPathFixture : testing::Test {
  explicit SlowPathFixture(Sh4TestBoard::Options options = {}) : board(options), cpu(board.cpu()) {
    block.start = 0x8C001000;
    block.length = 10;
    block.opcode_count = 10;
    cpu.current_block = &block;
    op.index = 3;
    cpu.exit_request = 0;
    // Area 1 as a quiet device that answers everything, so only wait states
    // can stop a block.
    cpu.quiet_pages[0x04000] = 1;
    board.on_read = [](uint32_t, unsigned, uint64_t& v) { return v = 0x55, true; };
    board.on_write = [](uint32_t, unsigned, uint64_t) { return true; };
  }
  void set_wait_states(uint32_t w) {
    // MEMMPX on: area 1 waits WCR2 bits 9-7; FRQCR 0x0E0A runs the bus at
    // half the CPU clock.
    cpu.write_onchip32(0x800000, cpu.read_onchip32(0x800000) | (1u << 17));
    cpu.write_onchip32(0x80000C, w << 7);
  }
  Sh4TestBoard board;
  Sh4& cpu;
  Sh4Block block{};
  Sh4Op op{};
};

TEST_F(SlowPathFixture, LoadSetsPcAndTheExactCycle) {
  cpu.now = 1000;
  cpu.subslice_length = 200;
  cpu.budget = 150;  // 50 charged before this block's entry charged 10
  uint64_t value = 0;
  EXPECT_TRUE(cpu.load_slow(3, 0, 0x04000000, 4, value));
  EXPECT_EQ(value, 0x55u);
  EXPECT_EQ(cpu.pc(), 0x8C001006u);
  EXPECT_EQ(cpu.access_time, 1000u + 200 + 3 - 150 - 10);
  EXPECT_EQ(cpu.memory_activity, 1);
  // A delay slot keeps the PC its branch set.
  cpu.pc() = 0x8C008000;
  EXPECT_TRUE(cpu.load_slow(3, sh4_in_slot, 0x04000000, 4, value));
  EXPECT_EQ(cpu.pc(), 0x8C008000u);
}

TEST_F(SlowPathFixture, UnansweredLoadStopsTheBlockEvenWithBudget) {
  board.on_read = nullptr;
  cpu.budget = 1000;
  const uint32_t generation = cpu.generation;
  uint64_t value = 7;
  EXPECT_FALSE(cpu.load_slow(3, 0, 0x04000020, 2, value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(cpu.exit_request, 1);
  EXPECT_NE(cpu.generation, generation);
  ASSERT_EQ(board.unanswered.size(), 1u);
  EXPECT_EQ(board.unanswered[0], (Sh4Access{false, 0x04000020, 2, 0}));
}

TEST_F(SlowPathFixture, UnansweredStoreStopsTheBlock) {
  board.on_write = nullptr;
  cpu.budget = 1000;
  EXPECT_FALSE(cpu.store_slow(&op, 0x04000020, 4, 3));
  EXPECT_EQ(cpu.exit_request, 1);
  ASSERT_EQ(board.unanswered.size(), 1u);
  EXPECT_EQ(board.unanswered[0], (Sh4Access{true, 0x04000020, 4, 3}));
}

TEST_F(SlowPathFixture, WaitStatesThatExhaustTheBudgetStopTheBlock) {
  set_wait_states(3);  // 2 x (2 + 3) = 10 cycles, reads and writes alike
  struct Case {
    int32_t budget;
    bool write;
    bool go_on;
  };
  for (const Case& c : {Case{20, false, true}, Case{10, false, true}, Case{9, false, false},
                        Case{20, true, true}, Case{5, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.budget << " write " << c.write);
    cpu.budget = c.budget;
    uint64_t value = 0;
    const bool go_on = c.write ? cpu.store_slow(&op, 0x04000000, 4, 1) : cpu.load_slow(3, 0, 0x04000000, 4, value);
    EXPECT_EQ(go_on, c.go_on);
    EXPECT_EQ(cpu.budget, c.budget - 10);
  }
}

TEST_F(SlowPathFixture, PagesWithAHostPointerChargeNoWaitStates) {
  set_wait_states(3);
  cpu.write_onchip32(0x800000, cpu.read_onchip32(0x800000) | (1u << 29));  // area 0 multiplexed too
  cpu.budget = 5;
  uint64_t value = 0;
  // Misaligned RAM read: slow, but the page has a host pointer.
  EXPECT_TRUE(cpu.load_slow(3, 0, 0x8C000001, 2, value));
  EXPECT_EQ(cpu.budget, 5);
  // On-chip registers and the store queues are above 0xE0000000.
  EXPECT_TRUE(cpu.load_slow(3, 0, 0xFFD00004, 2, value));
  EXPECT_EQ(cpu.budget, 5);
}

TEST_F(SlowPathFixture, StoreQueueStoreReportsBothAddresses) {
  board.on_write = nullptr;
  cpu.write_onchip32(0x000038, 0x1C);
  cpu.budget = 100;
  EXPECT_FALSE(cpu.store_slow(&op, 0xE0000004, 4, 0x77));
  ASSERT_EQ(board.unanswered.size(), 2u);
  EXPECT_EQ(board.unanswered[0].address, 0x1C000004u);
  EXPECT_EQ(board.unanswered[1].address, 0xE0000004u);
}

TEST_F(SlowPathFixture, StoreIntoTheRunningBlocksCodeStopsIt) {
  // The block's code lies in RAM at 0x0C001000; its page carries the
  // current generation.
  block.code = board.ram_at(0x0C001000);
  cpu.page_stamps[0x0C001] = cpu.generation;
  cpu.budget = 100;
  EXPECT_FALSE(cpu.store_long(&op, 0x8C001008, 0x0009));
  EXPECT_EQ(board.ram32(0x0C001008), 0x0009u);
  EXPECT_EQ(cpu.page_stamps[0x0C001], cpu.generation);  // the new generation
  // Past the block's code: goes on.
  EXPECT_TRUE(cpu.store_long(&op, 0x8C001100, 1));
  // A misaligned long goes to the slow path (the bus answers RAM).
  EXPECT_TRUE(cpu.store_long(&op, 0x8C001102, 2));
  EXPECT_EQ(board.bus_log.back(), (Sh4Access{true, 0x0C001102, 4, 2}));
}

TEST_F(SlowPathFixture, SlowLoadsTellTheIdleRecorderWhatTheyRead) {
  cpu.budget = 100;
  cpu.idle_recording = true;
  cpu.idle_step = 4;
  cpu.write_memory(0xFFD80004, 1, 2);  // TSTR: timer 1 runs
  uint64_t value = 0;
  // A long read of TCNT1 makes a timer loop; the first read is kept.
  cpu.now = 500;
  cpu.subslice_length = 100;
  cpu.budget = 90;
  cpu.load_slow(3, 0, 0xFFD80018, 4, value);
  cpu.idle_step = 6;
  cpu.load_slow(3, 0, 0x1FD80018, 4, value);
  EXPECT_EQ(cpu.idle_timer_reads, 2u);
  EXPECT_EQ(cpu.idle_timer_step, 4u);
  EXPECT_EQ(cpu.idle_timer_channel, 1u);
  EXPECT_EQ(cpu.idle_timer_time, 500u + 100 + 3 - 90 - 10);
  EXPECT_FALSE(cpu.idle_memory_changed);
  // A quiet device page is logged only with the wide rules.
  cpu.idle_map_on = 1;
  cpu.load_slow(3, 0, 0x84000010, 2, value);
  ASSERT_EQ(cpu.idle_load_log.size(), 1u);
  EXPECT_EQ(cpu.idle_load_log[0].address, 0x84000010u);
  EXPECT_EQ(cpu.idle_load_log[0].value, 0x55u);
  EXPECT_FALSE(cpu.idle_memory_changed);
  cpu.idle_map_on = 0;
  cpu.load_slow(3, 0, 0x84000010, 2, value);
  EXPECT_TRUE(cpu.idle_memory_changed);
  EXPECT_EQ(cpu.idle_load_log.size(), 1u);
}

TEST_F(SlowPathFixture, WriteDirectLeavesCurrentCodePagesToTheSlowPath) {
  cpu.page_stamps[0x0C002] = cpu.generation;
  EXPECT_FALSE(cpu.write_direct(0x0C002000, 4, 1));
  EXPECT_TRUE(cpu.write_direct(0x0C003000, 4, 1));
  EXPECT_FALSE(cpu.write_direct(0x0C003002, 4, 1));  // misaligned
  EXPECT_FALSE(cpu.write_direct(0x04000000, 4, 1));  // no page
  EXPECT_FALSE(cpu.write_direct(0xE0000000, 4, 1));
}

}  // namespace
}  // namespace vesk

/*
 * Tests Pmx1Core's register-level behaviour through a Pmx1Rig: reset, implicit-register writes
 * (thread start, 3D register pairs, interrupt status and mask, the DAC table, unknown indexes,
 * event posts), the host window and its WAR command, thread implicit accesses, video-RAM stores
 * with page and line tracking, fifo loads and destination-class writes. Most tests set fields of
 * core.regs directly, call one entry point, then compare the registers, the interrupt levels and
 * 3D callbacks the rig records, and the log text LogLines captures.
 */
#include "pmx1/pmx1_core.h"

#include <gtest/gtest.h>

#include <string>

#include "pmx1_fixture.h"

namespace vesk {
namespace {

using test::LogLines;
using test::Pmx1Rig;

// Passed as the writer's address for host-side writes; the log prints it as "host" where a thread
// write shows its address.
constexpr uint32_t host = 0xFFFFFFFF;

TEST(Pmx1Reset, LeavesThreadZeroStoppedAtItsBootAddressWithEverythingMasked) {
  Pmx1Rig rig;
  // State is disturbed first so the test sees reset clear it; levels is emptied so only the level
  // reset reports is left.
  rig.core.regs.bank[2][3] = 5;
  rig.core.regs.stopped[0] = 0;
  rig.levels.clear();
  rig.core.reset();
  const Pmx1Registers& r = rig.core.regs;
  EXPECT_EQ(r.bank[2][3], 0u);
  EXPECT_EQ(r.implicit[0], 1u);
  EXPECT_EQ(r.implicit[16], 0xFFF8u);
  EXPECT_EQ(r.implicit[17], 0x403u);
  EXPECT_EQ(r.implicit[288], 0x21u);
  EXPECT_EQ(r.implicit[333], 0xFFFFu);
  EXPECT_EQ(r.implicit[361], 0x7FFFu);
  EXPECT_EQ(r.pll, 0x21u);
  // The boot address from 17 and 16 (0x0403FFF8) plus 4, the same rule a restart uses.
  EXPECT_EQ(r.pc[0], 0x0403FFFCu);
  EXPECT_EQ(r.stopped[0], 1u);
  EXPECT_TRUE(rig.core.recheck_threads);
  // Reset reports the interrupt line exactly once, and low.
  EXPECT_EQ(rig.levels, std::vector<bool>{false});
}

// Thread 0 restarts only when bit 2 of 361 rises.
TEST(Pmx1Implicit, ThreadZeroRestartsOnlyOnARiseOfBit2Of361) {
  struct Case {
    uint32_t before, value;
    bool restarts;
  };
  // Only a 0-to-1 change of bit 2 restarts: 0x7FFF already has it set, 0x0003 does not, so 0x0003
  // to 0xFFFF restarts and 0x0000 to 0x0003 does not.
  const Case cases[] = {{0x7FFF, 0x7FFF, false}, {0x7FFF, 0x0004, false}, {0x0000, 0x0004, true},
                        {0x0003, 0xFFFF, true},  {0x0000, 0x0003, false}, {0x0004, 0x0000, false}};
  for (const Case& c : cases) {
    Pmx1Rig rig;
    rig.core.regs.implicit[361] = c.before;
    rig.core.regs.implicit[16] = 0x1000;
    rig.core.regs.implicit[17] = 0x0000;
    rig.core.regs.waiting[0] = 1;
    rig.core.regs.branch_countdown[0] = 2;
    rig.core.recheck_threads = false;
    rig.core.write_implicit(361, c.value, host);
    std::string what = std::to_string(c.before) + " -> " + std::to_string(c.value);
    EXPECT_EQ(rig.core.regs.implicit[361], c.value) << what;
    // Every write to 361 breaks the chain and asks for a thread recheck, whether or not it
    // restarts anything.
    EXPECT_TRUE(rig.core.chain_break) << what;
    EXPECT_TRUE(rig.core.recheck_threads) << what;
    EXPECT_EQ(rig.core.regs.stopped[0], c.restarts ? 0u : 1u) << what;
    EXPECT_EQ(rig.core.regs.waiting[0], c.restarts ? 0u : 1u) << what;
    EXPECT_EQ(rig.core.regs.branch_countdown[0], c.restarts ? 0u : 2u) << what;
    // A restart clears waiting and the branch countdown and sets pc to (implicit[17] << 16 |
    // implicit[16]) + 4, here 0x1000 + 4.
    EXPECT_EQ(rig.core.regs.pc[0], c.restarts ? 0x1004u : 0x0403FFFCu) << what;
  }
}

TEST(Pmx1Implicit, ThreadControlRegistersBreakTheChain) {
  // The true argument turns reporting on, which the log check below needs.
  Pmx1Rig rig(true);
  LogLines log;
  for (uint32_t n = 0; n < 4; ++n) {
    rig.core.chain_break = false;
    rig.core.recheck_threads = false;
    rig.core.write_implicit(n, 1, host);
    EXPECT_EQ(rig.core.regs.implicit[n], 1u);
    EXPECT_TRUE(rig.core.chain_break);
    EXPECT_TRUE(rig.core.recheck_threads);
  }
  // Index 2 is written with 1 a second time; the log must still hold a single line.
  rig.core.write_implicit(2, 1, host);
  EXPECT_EQ(log.text(), "pmx1: thread 2 enabled at 00000000, not run\n") << "told once";
}

TEST(Pmx1Implicit, ThreeDRegisterPairsIncrementAndCallback) {
  Pmx1Rig rig;
  Pmx1Core& core = rig.core;
  // Plain writes replace the low half only.
  core.regs.reg3d[5] = 0xAAAA5555;
  core.write_implicit(260, 0x14, host);
  core.write_implicit(261, 0x1234, host);
  EXPECT_EQ(core.regs.reg3d[5], 0xAAAA1234u);
  ASSERT_EQ(rig.reg3d_writes.size(), 1u);
  // The callback gets the index value and the whole 32-bit register after the write.
  EXPECT_EQ(rig.reg3d_writes[0], std::make_pair(0x14u, 0xAAAA1234u));
  // Pair mode: a lone low half changes nothing and calls nothing.
  core.write_implicit(260, 0x8000 | 0x20, host);
  core.write_implicit(261, 0xBEEF, host);
  EXPECT_EQ(core.regs.reg3d[8], 0u);
  EXPECT_EQ(rig.reg3d_writes.size(), 1u);
  // In pair mode (bit 15 of 260) the first 261 write is held as the low half until a second
  // supplies the high half.
  EXPECT_EQ(core.regs.pair_pending, 1u);
  core.write_implicit(261, 0xDEAD, host);
  EXPECT_EQ(core.regs.reg3d[8], 0xDEADBEEFu);
  ASSERT_EQ(rig.reg3d_writes.size(), 2u);
  EXPECT_EQ(rig.reg3d_writes[1], std::make_pair(0x20u, 0xDEADBEEFu));
  // A new index drops a waiting low half.
  core.write_implicit(261, 0x1111, host);
  core.write_implicit(260, 0x8000 | 0x20, host);
  EXPECT_EQ(core.regs.pair_pending, 0u);
  // Auto-increment: 0x7FC wraps to 0x000 and the mode bits stay; the
  // callback gets the index from before the increment.
  rig.reg3d_writes.clear();
  // Bit 14 adds auto-increment: each completed pair steps the index by 4, so 0x7FC fills
  // reg3d[511], wraps to 0x000 for reg3d[0], and 260 ends at 0xC004.
  core.write_implicit(260, 0xC000 | 0x7FC, host);
  core.write_implicit(261, 0x0001, host);
  core.write_implicit(261, 0x0002, host);
  core.write_implicit(261, 0x0003, host);
  core.write_implicit(261, 0x0004, host);
  EXPECT_EQ(core.regs.implicit[260], 0xC000u | 0x004);
  EXPECT_EQ(core.regs.reg3d[511], 0x00020001u);
  EXPECT_EQ(core.regs.reg3d[0], 0x00040003u);
  ASSERT_EQ(rig.reg3d_writes.size(), 2u);
  EXPECT_EQ(rig.reg3d_writes[0].first, 0x7FCu);
  EXPECT_EQ(rig.reg3d_writes[1].first, 0x000u);
}

TEST(Pmx1Implicit, AThreeDIndexOffItsWordIsToldOnceAndTakenAsAligned) {
  Pmx1Rig rig;
  LogLines log;
  // 0x4016 is auto-increment without pair mode at offset 0x16; it is used as 0x14, so the two
  // writes land in reg3d[5] and reg3d[6], and the misalignment is logged once.
  rig.core.write_implicit(260, 0x4016, host);
  rig.core.write_implicit(261, 0x77, host);
  rig.core.write_implicit(261, 0x78, host);
  EXPECT_EQ(rig.core.regs.reg3d[5], 0x77u);
  EXPECT_EQ(rig.core.regs.reg3d[6], 0x78u);
  EXPECT_EQ(log.text(), "pmx1: 3D register index 016, not a multiple of 4\n");
}

TEST(Pmx1Implicit, StatusMaskAndSoftwareInterrupts) {
  Pmx1Rig rig;
  Pmx1Core& core = rig.core;
  core.write_implicit(333, 0x0000, host);  // nothing masked
  EXPECT_EQ(rig.levels.back(), false);
  // Bits 0-3 of 18 going from 0 to 1 raise status bits 8-11.
  core.write_implicit(18, 0x5, host);
  EXPECT_EQ(core.regs.implicit[332], 0x500u);
  EXPECT_EQ(rig.levels.back(), true);
  // Bit 0 already set raises nothing again; bit 1 rises.
  core.write_implicit(332, 0xFFFF, host);
  core.write_implicit(18, 0x7, host);
  EXPECT_EQ(core.regs.implicit[332], 0x200u);
  // Write 1 to clear: 0x0F00 clears exactly bits 8-11.
  core.regs.implicit[332] = 0xFFFF;
  core.write_implicit(332, 0x0F00, host);
  EXPECT_EQ(core.regs.implicit[332], 0xF0FFu);
  EXPECT_EQ(rig.levels.back(), true);
  // Mask bit 15 drops the line whatever the status; single bits mask one.
  core.write_implicit(333, 0x8000, host);
  EXPECT_EQ(rig.levels.back(), false);
  // 0x70FF masks bits 0-7 and 12-14; what is left of 0xF0FF is bit 15, which never interrupts, so
  // the line is low. Dropping bit 0 from the mask raises it.
  core.write_implicit(333, 0x70FF, host);
  EXPECT_EQ(rig.levels.back(), false);
  core.write_implicit(333, 0x70FE, host);
  EXPECT_EQ(rig.levels.back(), true);
  // Bit 15 of the status is no interrupt.
  core.write_implicit(332, 0xFFFF, host);
  core.regs.implicit[332] = 0x8000;
  core.write_implicit(333, 0, host);
  EXPECT_EQ(rig.levels.back(), false);
}

TEST(Pmx1Implicit, TheDacGammaTableIsCheckedAgainstAStraightRamp) {
  {
    Pmx1Rig rig;
    LogLines log;
    // Position 0, then three colour writes per entry, each equal to the entry: an identity ramp,
    // so nothing is logged and 768 writes bring dac_pos back to 0.
    rig.core.write_implicit(180, 0, host);
    for (uint32_t entry = 0; entry < 256; ++entry) {
      for (int colour = 0; colour < 3; ++colour) rig.core.write_implicit(181, entry, host);
    }
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(rig.core.dac_pos, 0u) << "768 writes wrap";
  }
  {
    // With bit 9 of 169 the ramp has 64 steps: entry / 4.
    Pmx1Rig rig;
    LogLines log;
    rig.core.write_implicit(169, 0x200, host);
    // Writing 183 sets the table position in 180; with the 64-step ramp, entry 8 is expected to
    // hold 8 / 4 = 2.
    rig.core.write_implicit(183, 8, host);
    EXPECT_EQ(rig.core.regs.implicit[180], 8u);
    for (int colour = 0; colour < 3; ++colour) rig.core.write_implicit(181, 2, host);
    EXPECT_EQ(log.text(), "");
    // Entry 9 should hold 2; 9 is reported, and the following wrong value 7 adds no second line.
    rig.core.write_implicit(181, 9, host);
    rig.core.write_implicit(181, 7, host);
    EXPECT_EQ(log.text(),
              "pmx1: the DAC's gamma table is not a straight ramp (entry 9 = 09), not emulated\n");
  }
}

TEST(Pmx1Implicit, UnknownIndexesAreToldOnceThenStoredPlainly) {
  Pmx1Rig rig(true);
  LogLines log;
  rig.core.write_implicit(0x1A0, 0x12, host);
  // Each unknown index is reported only on its first write, with the writer shown as host or its
  // address; later writes are just stored.
  rig.core.write_implicit(0x1A0, 0x13, 0x4000);
  rig.core.write_implicit(0x0AA, 0x99, 0x4000);
  EXPECT_EQ(rig.core.regs.implicit[0x1A0], 0x13u);
  EXPECT_TRUE(rig.core.plain_store[0x1A0]);
  EXPECT_EQ(log.text(),
            "pmx1: host w implicit 1A0 = 0012, not emulated\n"
            "pmx1: 00004000 w implicit 0AA = 0099, not emulated\n");
  // Without reporting nothing is printed, yet the index becomes plain.
  Pmx1Rig quiet;
  log.clear();
  quiet.core.write_implicit(0x1A0, 0x12, host);
  EXPECT_EQ(log.text(), "");
  EXPECT_TRUE(quiet.core.plain_store[0x1A0]);
  // A plain index has no effect beyond its store, even when a known row
  // would have had one.
  quiet.core.plain_store[361] = 1;
  quiet.core.write_implicit(361, 0, host);
  quiet.core.write_implicit(361, 4, host);
  EXPECT_EQ(quiet.core.regs.stopped[0], 1u);
}

TEST(Pmx1Implicit, PostsThroughImplicitRegistersAndTheWindow) {
  struct Case {
    bool window;
    uint32_t thread;
    uint32_t value;
  };
  for (const Case& c : {Case{false, 0, 0x8003}, Case{false, 1, 0x0002}, Case{false, 3, 0x7FFF},
                        Case{true, 0, 0x8003}, Case{true, 1, 0x12345}, Case{true, 3, 0x7FFF}}) {
    Pmx1Rig rig;
    // Thread c.thread starts with one event and waiting, so the post can be seen adding to the
    // count and clearing the wait.
    rig.core.regs.event_count[c.thread] = 1;
    rig.core.regs.waiting[c.thread] = 1;
    rig.core.chain_break = false;
    rig.core.recheck_threads = false;
    if (c.window) {
      EXPECT_TRUE(rig.core.window_write(0xB0 + 4 * c.thread, c.value));
    } else {
      rig.core.write_implicit(256 + c.thread, c.value, 0x100);
    }
    std::string what = std::string(c.window ? "window" : "implicit") + " thread " + std::to_string(c.thread);
    // The low 15 bits add to the count and bit 15 sets the sticky flag; bit 16 of 0x12345 plays no
    // part.
    EXPECT_EQ(rig.core.regs.event_count[c.thread], 1 + (c.value & 0x7FFF)) << what;
    EXPECT_EQ(rig.core.regs.event_sticky[c.thread], (c.value >> 15) & 1) << what;
    EXPECT_EQ(rig.core.regs.waiting[c.thread], 0u) << what;
    // Only posts to threads 1-3 ask for a thread recheck, and only the implicit path breaks the
    // chain or stores the value in 256 + thread.
    EXPECT_EQ(rig.core.recheck_threads, c.thread != 0) << what;
    EXPECT_EQ(rig.core.chain_break, !c.window) << what;
    EXPECT_EQ(rig.core.regs.implicit[256 + c.thread], c.window ? 0u : c.value) << what;
  }
}

TEST(Pmx1Window, ReadsWholeRegistersAndWritesTheLowHalf) {
  Pmx1Rig rig;
  Pmx1Core& core = rig.core;
  const std::pair<uint32_t, uint32_t> rows[] = {{0x00, 0},   {0x04, 1},   {0x08, 2},   {0x0C, 3},
                                                {0x40, 16},  {0x44, 17},  {0x48, 18},  {0x70, 332},
                                                {0x74, 333}, {0x80, 288}, {0x84, 289}, {0xA4, 361}};
  // Each mapped offset reads the whole 32-bit implicit register, upper half included.
  for (auto [offset, index] : rows) {
    core.regs.implicit[index] = 0xABCD0000 | index;
    EXPECT_EQ(core.window_read(offset), 0xABCD0000 | index) << offset;
  }
  EXPECT_EQ(core.window_read(0xC0), 0u);
  // Unmapped offsets, and the post offsets 0xB0-0xBC that only take writes, read as no value.
  for (uint32_t offset : {0x10u, 0x3Cu, 0x4Cu, 0xB0u, 0xB4u, 0xBCu, 0xCCu, 0x100u, 0x7FFCu}) {
    EXPECT_FALSE(core.window_read(offset).has_value()) << offset;
  }
  for (uint32_t offset : {0x10u, 0x4Cu, 0xCCu, 0x7FFCu}) EXPECT_FALSE(core.window_write(offset, 1)) << offset;
  // Writes pass the low 16 bits.
  EXPECT_TRUE(core.window_write(0x40, 0x12345678));
  EXPECT_EQ(core.regs.implicit[16], 0x5678u);
  EXPECT_TRUE(core.window_write(0x80, 0xFFFF0321));
  // A write to 0x80 alone leaves pll unchanged; it takes effect with the 0x84 write, which makes
  // pll (2 << 16) | 0x321.
  EXPECT_EQ(core.regs.pll, 0x21u) << "the low half takes effect with the high half";
  EXPECT_TRUE(core.window_write(0x84, 0xFFFF0002));
  EXPECT_EQ(core.regs.pll, (2u << 16) | 0x321);
  // The boot sequence: bit 2 of 361 low, then high, restarts thread 0 at the
  // address in 16 and 17.
  EXPECT_TRUE(core.window_write(0x44, 0x0010));
  EXPECT_TRUE(core.window_write(0xA4, 0x0000));
  EXPECT_EQ(core.regs.stopped[0], 1u);
  // The boot address is implicit[17] = 0x0010 over implicit[16] = 0x5678 from the earlier write,
  // plus 4.
  EXPECT_TRUE(core.window_write(0xA4, 0x0004));
  EXPECT_EQ(core.regs.stopped[0], 0u);
  EXPECT_EQ(core.regs.pc[0], 0x00105678u + 4);
  EXPECT_TRUE(core.window_write(0xC4, 5));
  EXPECT_TRUE(core.window_write(0xC8, 5));
}

TEST(Pmx1Window, WarWritesAndReadsBothWays) {
  Pmx1Rig rig;
  LogLines log;
  Pmx1Core& core = rig.core;
  // 01: a write of the low 16 bits.
  EXPECT_TRUE(core.window_write(0xC0, 0x40A9BEEF));
  EXPECT_EQ(core.regs.implicit[0xA9], 0xBEEFu);
  // 00 with bits 26-28 = 001: the whole register into a latch, bit 29
  // choosing which.
  core.regs.implicit[0x123] = 0x87654321;
  // The latch takes the command ORed with the register: 0x05230000 | 0x87654321 = 0x87674321. Bit
  // 29 clear selects latch 0, read back at 0xC8.
  EXPECT_TRUE(core.window_write(0xC0, 0x05230000));
  EXPECT_EQ(core.regs.war_latch[0], 0x05230000u | 0x87654321u);
  EXPECT_EQ(core.window_read(0xC8), 0x87674321u);
  core.regs.implicit[0x2A9] = 0x1111;
  // Bit 29 set selects latch 1, read at 0xC4, and leaves latch 0 as it was; bits 16-25 give index
  // 0x2A9.
  EXPECT_TRUE(core.window_write(0xC0, 0x26A90000));
  EXPECT_EQ(core.window_read(0xC4), 0x26A91111u);
  EXPECT_EQ(core.regs.war_latch[0], 0x87674321u);
  // Anything else is told once and does nothing.
  Pmx1Registers before = core.regs;
  // Top bits 10, then 00 with bits 26-28 = 010: both are refused, with a single log line between
  // them and no register changed.
  EXPECT_TRUE(core.window_write(0xC0, 0x80000001));
  EXPECT_TRUE(core.window_write(0xC0, 0x09000000));
  EXPECT_EQ(std::memcmp(&before, &core.regs, sizeof before), 0);
  EXPECT_EQ(log.text(), "pmx1: WAR 80000001, neither a write nor a read\n");
}

TEST(Pmx1Implicit, ThreadAccessesWriteReadOrStop) {
  Pmx1Rig rig;
  LogLines log;
  Pmx1Core& core = rig.core;
  // The same command format as the WAR, issued by thread 3: a write, then a read into that
  // thread's read latch.
  core.access_implicit(3, 0x40A90042, 0x500);
  EXPECT_EQ(core.regs.implicit[0xA9], 0x42u);
  core.regs.implicit[0x155] = 0xCAFEF00D;
  core.access_implicit(3, 0x01550000, 0x504);
  EXPECT_EQ(core.regs.read_latch[3], 0xCAFEF00Du | 0x01550000u);
  EXPECT_EQ(log.text(), "");
  core.chain_break = false;
  // An unrecognised command stops the issuing thread at the pc passed in and breaks the chain.
  core.access_implicit(3, 0x81550000, 0x508);
  EXPECT_EQ(core.regs.stopped[3], 1u);
  EXPECT_EQ(core.regs.pc[3], 0x508u);
  EXPECT_TRUE(core.chain_break);
  EXPECT_EQ(log.text(),
            "pmx1: thread 3 stops at 00000508 (81550000): neither an implicit write nor a read\n");
}

TEST(Pmx1Memory, StoresCheckTheWindowAlignmentAndEnd) {
  Pmx1Rig rig;
  Pmx1Core& core = rig.core;
  const uint32_t last = Pmx1Rig::vram_bytes - 4;
  EXPECT_TRUE(core.write_word(last, 0x11223344));
  EXPECT_EQ(rig.word(last), 0x11223344u);
  EXPECT_FALSE(core.write_word(last + 4, 1)) << "past the end";
  EXPECT_FALSE(core.write_word(0x102, 1)) << "not aligned";
  // Address bits from bit 26 up must equal implicit[647]; 0x04000100 carries 1 there while 647 is
  // still 0.
  EXPECT_FALSE(core.write_word(0x04000100, 1)) << "window bits differ from 647";
  core.write_implicit(647, 1, host);
  EXPECT_FALSE(core.write_word(0x100, 1));
  EXPECT_TRUE(core.write_word(0x04000100, 7));
  EXPECT_EQ(rig.word(0x100), 7u);
  // Each page is queued once.
  EXPECT_TRUE(core.write_word(0x04000104, 7));
  EXPECT_TRUE(core.write_word(0x04003000, 7));
  // Pages are 4 KiB (address >> 12) and queued in order of first store, each only once: the last
  // page, then 0, then 3.
  EXPECT_EQ(core.dirty_pages, (std::vector<uint32_t>{last >> 12, 0, 3}));
  // A store into a watched line moves the generation on and breaks the chain.
  core.watched_lines[0x3000 >> 6] = 1;
  core.chain_break = false;
  uint64_t generation = core.generation;
  EXPECT_TRUE(core.write_word(0x0400303C, 7));
  EXPECT_EQ(core.generation, generation + 1);
  EXPECT_TRUE(core.chain_break);
}

TEST(Pmx1Memory, AVideoRamOfPartPagesMarksItsLastPage) {
  std::vector<unsigned char> vram(0x1844);
  Pmx1Core core(vram, [](uint32_t, uint32_t) {});
  // A 0x1844-byte video RAM ends with a word at 0x1840; the next word would pass its end.
  EXPECT_TRUE(core.write_word(0x1840, 5));
  EXPECT_FALSE(core.write_word(0x1844, 5));
  // 0x1800-0x1843 lies wholly in page 1, and the part-filled page ends up queued exactly once.
  core.ta_written(0x1800, 0x44);
  EXPECT_EQ(core.dirty_pages, std::vector<uint32_t>{1});
  core.watched_lines[0x1840 >> 6] = 1;
  EXPECT_TRUE(core.write_word(0x1840, 6));
  EXPECT_TRUE(core.chain_break);
}

TEST(Pmx1Memory, TheTaWrittenPagesFunctionQueuesPagesAndWatchesLines) {
  Pmx1Rig rig;
  Pmx1Core& core = rig.core;
  // 0xFF0 for 0x20 bytes ends at 0x100F, crossing from page 0 into page 1; the next call, inside
  // page 1, adds nothing.
  core.ta_written(0xFF0, 0x20);
  EXPECT_EQ(core.dirty_pages, (std::vector<uint32_t>{0, 1}));
  core.ta_written(0x1000, 4);
  EXPECT_EQ(core.dirty_pages.size(), 2u);
  core.watched_lines[0x2040 >> 6] = 1;
  core.watched_lines[0x2080 >> 6] = 1;
  uint64_t generation = core.generation;
  // Two watched lines fall in the 0x100-byte range, yet the generation moves on by one.
  core.ta_written(0x2000, 0x100);
  EXPECT_EQ(core.generation, generation + 1) << "once per call";
  EXPECT_TRUE(core.chain_break);
  // After the call the core's ta_state and ta_window pointers refer to regs.ta_state and
  // implicit[647].
  EXPECT_EQ(core.ta_state, &core.regs.ta_state);
  EXPECT_EQ(core.ta_window, &core.regs.implicit[647]);
}

TEST(Pmx1Memory, FifoLoadsRefuseAFullFifoAndAPairPastTheEnd) {
  Pmx1Rig rig;
  Pmx1Core& core = rig.core;
  const uint32_t size = Pmx1Rig::vram_bytes;
  // A load reads an 8-byte pair, so a pair starting 4 bytes from the end is refused.
  EXPECT_FALSE(core.load_fifo(2, size - 4));
  EXPECT_TRUE(core.load_fifo(2, size - 8));
  EXPECT_EQ(core.pop_fifo(2), 0u);
  // Fill 16 pairs from a read position of 14: slots wrap.
  core.regs.fifo_read[2] = 14;
  core.regs.fifo_count[2] = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    rig.put(0x800 + 8 * i, {100 + i, 200 + i});
    EXPECT_TRUE(core.load_fifo(2, 0x800 + 8 * i)) << i;
  }
  EXPECT_FALSE(core.load_fifo(2, 0x800)) << "a 17th pair";
  EXPECT_EQ(core.regs.fifo[2][0][0], 102u);
  // Each pop returns the pair's first word and frees its slot; after two pops the read position
  // wraps from 15 to 0 and 16 - 3 = 13 remain.
  EXPECT_EQ(core.pop_fifo(2), 100u);
  EXPECT_EQ(core.pop_fifo(2), 101u);
  EXPECT_EQ(core.regs.fifo_read[2], 0u);
  EXPECT_EQ(core.pop_fifo(2), 102u);
  EXPECT_EQ(core.regs.fifo_count[2], 13u);
}

TEST(Pmx1Memory, DestinationClasses) {
  struct Case {
    uint32_t thread, dclass, index, value;
    bool accepted;
  };
  const Case cases[] = {
      {1, 1, 31, 5, true}, {1, 4, 0, 5, true},  {1, 0, 0, 5, false},   {1, 7, 0, 5, false},
      {1, 5, 4, 5, false}, {1, 6, 1, 0, false}, {1, 6, 0, 0x10, true}, {1, 6, 0, 0x12, false},
  };
  for (const Case& c : cases) {
    Pmx1Rig rig;
    EXPECT_EQ(rig.core.write_destination(c.thread, c.dclass, c.index, c.value), c.accepted)
        << c.dclass << "/" << c.index;
    if (c.accepted && c.dclass <= 4) {
      EXPECT_EQ(rig.r(c.dclass, c.index), c.value);
    }
    if (c.accepted && c.dclass == 6) {
      EXPECT_EQ(rig.core.regs.fifo_count[c.thread], 1u);
    }
  }
  // PC writes: another thread's at once, a thread 1-3 its own at once,
  // thread 0 its own through the branch latch.
  Pmx1Rig rig;
  Pmx1Core& core = rig.core;
  // A PC write stores value + 4: thread 1 sets thread 0's pc directly to 0x104.
  EXPECT_TRUE(core.write_destination(1, 5, 0, 0x100));
  EXPECT_EQ(core.regs.pc[0], 0x104u);
  EXPECT_TRUE(core.write_destination(3, 5, 3, 0x200));
  EXPECT_EQ(core.regs.pc[3], 0x204u);
  EXPECT_TRUE(core.write_destination(0, 5, 2, 0x300));
  EXPECT_EQ(core.regs.pc[2], 0x304u);
  // Thread 0's own pc goes through the branch latch instead: target 0x404, a countdown of 4, and
  // pc left at 0x104.
  EXPECT_TRUE(core.write_destination(0, 5, 0, 0x400));
  EXPECT_EQ(core.regs.pc[0], 0x104u);
  EXPECT_EQ(core.regs.branch_target[0], 0x404u);
  EXPECT_EQ(core.regs.branch_countdown[0], 4u);
  // While the countdown runs, a second write is refused and the target stays.
  EXPECT_FALSE(core.write_destination(0, 5, 0, 0x500)) << "the latch is busy";
  EXPECT_EQ(core.regs.branch_target[0], 0x404u);
}

}  // namespace
}  // namespace vesk

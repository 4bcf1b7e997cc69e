// Interrupts into the master, the master/slave box and the board reset.

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "common/bounded_memory.h"

namespace vesk {
namespace {

// Sets the master's IRL mode once per test; source(n) reads whether master interrupt source n is
// pending.
class InterruptTest : public ::testing::Test {
 protected:
  InterruptTest() {
    // The IRL pins as independent requests (ICR.IRLM), as a program sets them.
    Sh4& m = *board->master_cpu;
    // Read, modify and write, so only bit 0x80 of the register changes.
    m.write_onchip16(0xD00000, uint16_t(m.read_onchip16(0xD00000) | 0x80));
  }
  uint32_t source(unsigned n) { return board->master_cpu->sources[n].pending; }
  test::TestBoard board;
};

TEST_F(InterruptTest, OnlyTheLowEightBitsOfTheGpusRequestsCount) {
  board.gpu->pending = 0x100;
  board.gpu->mask = 0;
  board->update_interrupts();
  // Pending 0x100 lies above the low eight bits, so even with nothing masked the byte stays 0.
  EXPECT_EQ(board->interrupt_byte, 0x00);
  board.gpu->pending = 0x04;
  board.gpu->mask = 0xFB;
  board->update_interrupts();
  // 0x04 against mask 0xFB: bit 2 is the one bit the mask leaves clear, so the request passes and
  // the byte becomes 1.
  EXPECT_EQ(board->interrupt_byte, 0x01);
  EXPECT_EQ(board.mie->interrupt_byte(), 0x01);  // the MIE reads the same byte
}

TEST_F(InterruptTest, TheMiesPort2MasksWhatReachesSource18) {
  struct Case {
    const char* label;
    uint8_t direction, port2, port5;
    uint32_t gpu_pending;
    uint32_t line;
  };
  // A direction bit set makes that port an input, so 0xFF and 0x20 keep port 2 and port 5 out of
  // the line. Port 2's value chooses which requests reach source 18: 0x01 passes the GPU's byte
  // and 0x10 does not.
  const Case cases[] = {
      {"port 2 an input", 0xFF, 0x01, 0x00, 0x01, 0},
      {"gpu through mask 0x01", 0x00, 0x01, 0x00, 0x01, 1},
      {"gpu, mask 0x10", 0x00, 0x10, 0x00, 0x01, 0},
      {"no request, mask 0x01", 0x00, 0x01, 0x00, 0x00, 0},
      {"the MIE's own requests on port 5", 0x00, 0x0E, 0x70, 0x00, 1},
      {"port 5 an input", 0x20, 0x0E, 0x70, 0x00, 0},
  };
  // All cases share one board; each sets every input again and recomputes, so nothing carries over
  // from the case before.
  for (const Case& c : cases) {
    board.mie->direction = c.direction;
    board.mie->ports[2] = c.port2;
    board.mie->ports[5] = c.port5;
    board.gpu->pending = c.gpu_pending;
    board.gpu->mask = 0;
    board->update_interrupts();
    EXPECT_EQ(source(18), c.line) << c.label;
  }
}

TEST_F(InterruptTest, Source17IsTheMasterControllersEndOfDma) {
  EXPECT_EQ(source(17), 0u);
  // A DMA of 16 words from master RAM to slave RAM.
  for (uint32_t i = 0; i < 16; ++i) bounded_write(board->master_ram.span(), 4 * i, 4, 0x1000 + i);
  auto& bus = board->master_bus;
  // Source 0x70000000 is master RAM offset 0 and destination 0x40000000 is slave RAM offset 0. The
  // third write's low bits give 0x10 words and start the move.
  ASSERT_TRUE(bus.write(0x04000030, 4, 0x70000000));
  ASSERT_TRUE(bus.write(0x04000034, 4, 0x40000000));
  ASSERT_TRUE(bus.write(0x04000038, 4, 0x01000010));
  EXPECT_EQ(board->master_memctl.status(), 0x1000);
  EXPECT_EQ(source(17), 1u);
  // Word 15 lands at 15 × 4 = 60.
  EXPECT_EQ(bounded_read(board->slave_ram.span(), 60, 4), 0x100Fu);
  // Writing the bit back clears it and lowers the line.
  ASSERT_TRUE(bus.write(0x04000004, 2, 0x1000));
  EXPECT_EQ(source(17), 0u);
}

using InterruptDeathTest = InterruptTest;

// The whole move is done before the process dies; only the end of the slave controller's DMA is
// fatal.
TEST_F(InterruptDeathTest, TheSlaveControllersDmaIsFatalAfterTheMove) {
  EXPECT_DEATH(
      {
        bounded_write(board->master_ram.span(), 0, 4, 0xABCD);
        board->slave_bus.write(0x04000030, 4, 0x70000000);
        board->slave_bus.write(0x04000034, 4, 0x40000000);
        board->slave_bus.write(0x04000038, 4, 0x01000001);
      },
      "the bridge of the slave ended a DMA");
}

// The master sees the box at 0x14000000 and the slave at 0x10000000, with the same offsets.
class BoxTest : public ::testing::Test {
 protected:
  test::TestBoard board;
};

TEST_F(BoxTest, BothCpusSeeTheSameWords) {
  ASSERT_TRUE(board->master_bus.write(0x14000008, 4, 0x12345678));
  uint64_t v = 0;
  ASSERT_TRUE(board->slave_bus.read(0x10000008, 4, v));
  EXPECT_EQ(v, 0x12345678u);
  ASSERT_TRUE(board->master_bus.write(0x1400002E, 2, 0xBEEF));
  ASSERT_TRUE(board->slave_bus.read(0x1000002E, 2, v));
  EXPECT_EQ(v, 0xBEEFu);
}

// Port 0x20 takes writes but fails reads; 0x04 answers nothing. On the slave, writes to 0x18 and
// 0x2C fail.
TEST_F(BoxTest, WriteOnlyPortsAndGapsAreNotAnswered) {
  uint64_t v = 0;
  EXPECT_TRUE(board->master_bus.write(0x14000020, 4, 1));
  EXPECT_FALSE(board->master_bus.read(0x14000020, 4, v));
  EXPECT_FALSE(board->master_bus.read(0x14000004, 4, v));
  EXPECT_FALSE(board->slave_bus.write(0x10000018, 4, 1));
  EXPECT_FALSE(board->slave_bus.write(0x1000002C, 2, 1));
}

using BoxDeathTest = BoxTest;

// Every port is 32 bits wide except 0x2E, which is 16; the parentheses are escaped because the
// messages are regexes.
TEST_F(BoxDeathTest, WrongWidthsStopTheProcess) {
  uint64_t v = 0;
  EXPECT_DEATH(board->slave_bus.read(0x10000008, 2, v),
               "FATAL: a port of the master and slave box is 32 bits wide \\(2 bytes at 10000008\\)");
  EXPECT_DEATH(board->master_bus.write(0x14000024, 2, 0),
               "a port of the master and slave box is 32 bits wide");
  EXPECT_DEATH(board->master_bus.write(0x1400002E, 1, 0),
               "the port 2E of the master and slave box is 16 bits wide \\(1 bytes at 1400002E\\)");
  EXPECT_DEATH(board->slave_bus.read(0x1000002E, 4, v),
               "the port 2E of the master and slave box is 16 bits wide");
}

// Writes one letter per call, F, T, W or R, so the order of screen calls can be compared as a
// string.
class RecordingScreen final : public HikaruScreen {
 public:
  std::string calls;
  void frame_ended() override { calls += "F"; }
  void texture_written(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { calls += "T"; }
  void wait_idle() override { calls += "W"; }
  void textures_reset() override { calls += "R"; }
  bool save(StateStream&) override { return true; }
  bool load(StateStream&) override { return true; }
};

TEST(Reset, ClearsTheBoardButBackupRamAndStartsTheFrameAgain) {
  test::TestBoard board;
  board->run_frame();
  bounded_write(board->backup_ram.span(), 0x100, 4, 0xFEEDFACE);
  bounded_write(board->master_ram.span(), 0x100, 4, 0x1);
  bounded_write(board->command_ram.span(), 0x100, 4, 0x2);
  board->box[0] = 9;
  board->reset();
  EXPECT_EQ(bounded_read(board->backup_ram.span(), 0x100, 4), 0xFEEDFACEu);
  EXPECT_EQ(bounded_read(board->master_ram.span(), 0x100, 4), 0u);
  EXPECT_EQ(bounded_read(board->command_ram.span(), 0x100, 4), 0u);
  EXPECT_EQ(board->box[0], 0);
  EXPECT_EQ(board->frame_number(), 0u);
  EXPECT_EQ(board->now, 0u);
  EXPECT_EQ(board->events[0], 6305u);
  // Port D at 0xFF keeps bit 5 set, so after a reset the sound boards run rather than give
  // silence.
  EXPECT_EQ(board->port_a[0], 0xFFFF);
  EXPECT_EQ(board->mie_port_d, 0xFF);
  EXPECT_FALSE(board->in_reset);
  // The controllers' first words tell the two CPUs apart.
  EXPECT_EQ(board->master_memctl.registers()[0], 0x00);
  EXPECT_EQ(board->slave_memctl.registers()[0], 0xFF);
  // Both CPUs start from the BOOTROM; the slave runs.
  EXPECT_EQ(board->master_cpu->pc(), 0xA0000000u);
  EXPECT_EQ(board->slave_cpu->pc(), 0xA0000000u);
  // Run state 0 means the slave is running, not held.
  EXPECT_EQ(board->slave_cpu->run_state, 0u);
}

TEST(Reset, WaitsForTheScreenFirstAndDropsTexturesLast) {
  test::TestBoard board;
  RecordingScreen screen;
  board->screen = &screen;
  board->reset();
  // The reset waits for the screen (W) before dropping textures (R).
  EXPECT_EQ(screen.calls, "WR");
  board->screen = nullptr;
  board->reset();  // no screen: nothing to wait for
  EXPECT_EQ(screen.calls, "WR");
}

TEST(Reset, EveryFramebufferPageTakesTheCurrentStamp) {
  test::TestBoard board;
  board->framebuffer_watch.stamp = 42;
  board->reset();
  // No page may keep a stamp from before the reset.
  for (uint64_t s : board->framebuffer_watch.page_stamps) ASSERT_EQ(s, 42u);
}

TEST(GpuCallbacks, FrameDoneTellsTheScreenAndPagesWrittenStampsPages) {
  test::TestBoard board;
  RecordingScreen screen;
  board->screen = &screen;
  board->run_frame();
  EXPECT_EQ(screen.calls, "F");
  board->framebuffer_watch.stamp = 9;
  // Pages are 0x1000 bytes here: 0x2000 plus 0x1001 bytes covers page 2 and one byte of page 3,
  // and page 4 is not touched.
  board->gpu_pages_written(0x2000, 0x1001);
  EXPECT_EQ(board->framebuffer_watch.page_stamps[2], 9u);
  EXPECT_EQ(board->framebuffer_watch.page_stamps[3], 9u);
  EXPECT_NE(board->framebuffer_watch.page_stamps[4], 9u);
  // A range starting at 8 MiB, the framebuffer's size as its dump shows, and an empty range both
  // leave page 0 unstamped.
  board->gpu_pages_written(8u << 20, 16);
  board->gpu_pages_written(0, 0);
  EXPECT_NE(board->framebuffer_watch.page_stamps[0], 9u);
}

}  // namespace
}  // namespace vesk

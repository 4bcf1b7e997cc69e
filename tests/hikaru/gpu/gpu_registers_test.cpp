// The GPU's register windows as the SH-4 sees them: what each address
// answers and keeps, the odd registers (AND-acknowledge, the transfer start,
// the CP control), the fatal writes, the video line registers with the
// frame end and its layer snapshot, and the framebuffer blit.

#include <gtest/gtest.h>

#include <cstring>

#include "gpu_fixture.h"

namespace vesk {
namespace {

using test::GpuRig;

// One row of the read table: the address and access size, whether the window answers the read, and
// the value the out-parameter must hold afterwards; for unanswered rows that value is 0.
struct ReadCase {
  const char* name;
  uint32_t address;
  unsigned size;
  bool answered;
  uint32_t value;
};

// Each register below is set to a value of its own first (through the
// writes the SH-4 would do), then read.
class GpuReads : public ::testing::TestWithParam<ReadCase> {};

// A fresh rig per row, so every row reads the same setup: the 16-bit register holds 0xBEEF, the
// transfer count 0x00120034, the mask 0x0F, and block B words 0x100, 0x180, 0x23C, 0x00 and the
// blit word 0x1A040000 hold their own marks.
TEST_P(GpuReads, AnswerWhatTheWindowKeeps) {
  const ReadCase& c = GetParam();
  GpuRig rig;
  rig.gpu->write(0x00400000, 2, 0xBEEF);
  rig.write32(0x15000010, 0x00120034);
  rig.write32(0x15000084, 0x0F);
  rig.write32(0x1A000100, 0x11110000);
  rig.write32(0x1A000180, 0xA0);
  rig.write32(0x1A00023C, 0xB0);
  rig.write32(0x1A000000, 0x77);
  rig.write32(0x1A040000, 0x55);
  // Starting at 0xDEAD rather than 0 means the 0 expected for unanswered rows shows that a refused
  // read still overwrites the out-parameter.
  uint64_t value = 0xDEAD;
  EXPECT_EQ(rig.gpu->read(c.address, c.size, value), c.answered);
  EXPECT_EQ(value, c.value);
}

// Rows come in pairs where a neighbour shows the limit: a 2-byte read of 0x15000010 gives only the
// low half 0x0034, block A answers up to 0x2848 but not 0x284C, and the mask, 1A:00 and the blit
// word were all written yet answer no read.
INSTANTIATE_TEST_SUITE_P(
    Table, GpuReads,
    ::testing::Values(
        ReadCase{"reg16_half", 0x00400000, 2, true, 0xBEEF},
        ReadCase{"reg16_word", 0x00400000, 4, true, 0xBEEF},
        ReadCase{"idma_count_half", 0x15000010, 2, true, 0x0034},
        ReadCase{"idma_count", 0x15000010, 4, true, 0x00120034},
        ReadCase{"idma_busy", 0x15000014, 4, true, 0}, ReadCase{"pending", 0x15000088, 4, true, 0},
        // The mask is written, not read back.
        ReadCase{"mask_unanswered", 0x15000084, 4, false, 0},
        ReadCase{"cp_control_unanswered", 0x15000058, 4, false, 0},
        ReadCase{"block_a_2000", 0x15002000, 4, true, 0}, ReadCase{"block_a_2848", 0x15002848, 4, true, 0},
        ReadCase{"block_a_284c", 0x1500284C, 4, false, 0}, ReadCase{"other_15", 0x15040000, 4, false, 0},
        ReadCase{"chip_id", 0x18001000, 4, true, 0x17C711DB},
        ReadCase{"block_c_unanswered", 0x18001004, 4, false, 0}, ReadCase{"summary", 0x1A000018, 4, true, 0},
        ReadCase{"video", 0x1A00001C, 4, true, 0}, ReadCase{"cp_status", 0x1A000024, 4, true, 0},
        ReadCase{"b_100", 0x1A000100, 4, true, 0x11110000},
        ReadCase{"b_00_unanswered", 0x1A000000, 4, false, 0}, ReadCase{"layer_1", 0x1A000180, 4, true, 0xA0},
        ReadCase{"layer_2", 0x1A00023C, 4, true, 0xB0}, ReadCase{"a08006c", 0x1A08006C, 4, true, 0},
        ReadCase{"dma_unanswered", 0x1A040000, 4, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// One offset within a block and whether a 4-byte write there is taken.
struct WriteCase {
  uint32_t offset;
  bool answered;
};

// Each offset gets a fresh rig, so a refused write is checked against a slot that nothing else has
// touched: it must stay 0, while a taken write keeps the whole value.
TEST(GpuWrites, BlockAKeepsItsOffsetsAndAnswersNothingElse) {
  const WriteCase cases[] = {{0x00, true}, {0x0C, true}, {0x18, true},  {0x34, true},
                             {0x38, true}, {0x54, true}, {0x5C, false}, {0x6C, false},
                             {0x70, true}, {0x78, true}, {0x7C, false}, {0x80, true},
                             {0x90, true}, {0x98, true}, {0x9C, false}, {0xFC, false}};
  for (const WriteCase& c : cases) {
    GpuRig rig;
    EXPECT_EQ(rig.gpu->write(0x15000000 + c.offset, 4, 0x12345678), c.answered) << std::hex << c.offset;
    EXPECT_EQ(rig->registers().a[c.offset / 4], c.answered ? 0x12345678u : 0u) << std::hex << c.offset;
  }
}

// Block B is indexed only for offsets below 0x140, so 0x104 is a refused offset that still lies in
// the checked range.
TEST(GpuWrites, BlockBKeepsItsOffsetsAndAnswersNothingElse) {
  const WriteCase cases[] = {{0x00, true}, {0x04, true},  {0x1C, false}, {0x20, false},
                             {0x80, true}, {0xC0, true},  {0xC4, true},  {0xC8, false},
                             {0xD0, true}, {0x100, true}, {0x104, false}};
  for (const WriteCase& c : cases) {
    GpuRig rig;
    EXPECT_EQ(rig.gpu->write(0x1A000000 + c.offset, 4, 0x12345678), c.answered) << std::hex << c.offset;
    if (c.offset < 0x140) {
      EXPECT_EQ(rig->registers().b[c.offset / 4], c.answered ? 0x12345678u : 0u);
    }
  }
  // Block C maps 0x18001010 to c[4] (0x10 / 4); addresses at 0x1A080000 and 0x15100000 lie outside
  // every writable window and are refused.
  GpuRig rig;
  EXPECT_TRUE(rig.gpu->write(0x18001010, 4, 7));
  EXPECT_EQ(rig->registers().c[4], 7u);
  EXPECT_FALSE(rig.gpu->write(0x1A080000, 4, 7));
  EXPECT_FALSE(rig.gpu->write(0x15100000, 4, 7));
}

// 0x88 acknowledges by AND: bits written as zero clear, ones keep; bit 7
// follows block B's sources whatever is written.
TEST(GpuInterrupts, PendingIsAnAndAcknowledgeWithBit7FollowingTheSources) {
  // end_cp gives pending bit 2, end_frame's block B source gives bit 7, and the finished transfer
  // gives bit 0, so pending reads 0x85 before any acknowledge.
  GpuRig rig;
  rig->end_cp();     // 0x84, source 0x10
  rig->end_frame();  // 0x80, source 0x0C
  // An IDMA entry that ends the transfer: pending bit 0.
  const uint32_t entry[4] = {0x40000000, 512, 0xC080, 0};
  std::memcpy(&rig.command_ram[0x1000], entry, 16);
  rig.write32(0x1500000C, 0x48001000);
  rig.write32(0x15000010, 1);
  rig.write32(0x15000014, 1);
  rig->idma_step();
  EXPECT_EQ(rig.read32(0x15000088), 0x85u);
  // Each of the three acknowledge writes below raises the interrupt line once, whatever it clears.
  const unsigned before = rig.interrupts;
  rig.write32(0x15000088, 0xFFFFFFFF);
  EXPECT_EQ(rig.read32(0x15000088), 0x85u);
  rig.write32(0x15000088, ~0x01u);
  EXPECT_EQ(rig.read32(0x15000088), 0x84u);
  rig.write32(0x15000088, 0);
  // Bit 7 stays while a source is still set.
  EXPECT_EQ(rig.read32(0x15000088), 0x80u);
  EXPECT_EQ(rig.interrupts, before + 3);
  // Acknowledging both sources drops their summary bits and bit 7.
  rig.write32(0x1A00000C, 1);
  EXPECT_EQ(rig.read32(0x15000088), 0x80u);
  rig.write32(0x1A000010, 1);
  EXPECT_EQ(rig->registers().b[0x0C / 4], 0u);
  EXPECT_EQ(rig.read32(0x1A000018) & 0xF, 0u);
  EXPECT_EQ(rig.read32(0x15000088), 0u);
}

// The mask reset value 0xFF masks all eight pending bits; one write stores it whole and raises the
// interrupt line once.
TEST(GpuInterrupts, MaskIsStoredAndTold) {
  GpuRig rig;
  EXPECT_EQ(rig->interrupt_mask(), 0xFFu);  // all masked after a reset
  rig.write32(0x15000084, 0x7E);
  EXPECT_EQ(rig->interrupt_mask(), 0x7Eu);
  EXPECT_EQ(rig.interrupts, 1u);
}

// Writing 1 to 0x14 starts a transfer of 0x10 entries; with 0x10 at 0 it
// reads 0 and nothing runs.
TEST(GpuInterrupts, TransferStartWithoutEntriesStaysIdle) {
  // The count at 0x10 is still 0, so the start bit is not kept and no transfer is pending.
  GpuRig rig;
  rig.write32(0x15000014, 1);
  EXPECT_EQ(rig.read32(0x15000014), 0u);
  EXPECT_FALSE(rig->idma_pending());
  rig.write32(0x15000010, 3);
  rig.write32(0x15000014, 0);  // bit 0 clear: the count is not taken
  EXPECT_EQ(rig.read32(0x15000014), 0u);
  rig.write32(0x15000014, 1);
  EXPECT_EQ(rig.read32(0x15000014), 1u);
  EXPECT_TRUE(rig->idma_pending());
}

// The CP status at 1A:24 holds only while the CP control register holds 3;
// another CP control value clears it.
TEST(GpuInterrupts, CpStatusFollowsTheControlRegister) {
  // Before any program the CP control register is not 3, so writing 1 to the status is not kept.
  GpuRig rig;
  rig.write32(0x1A000024, 1);
  EXPECT_EQ(rig.read32(0x1A000024), 0u);
  // A program of one kill instruction is enough to start the CP and set its control to 3.
  test::CpAssembler program;
  program.kill();
  rig.start(program);
  EXPECT_EQ(rig.frames_done, 1u);  // a start is the frame's end for the board
  rig.write32(0x1A000024, 1);
  EXPECT_EQ(rig.read32(0x1A000024), 1u);
  // Any other value in CP control clears the status; frames_done stays at 1, so only the start
  // counted a frame.
  rig.write32(0x15000058, 1);
  EXPECT_EQ(rig.read32(0x1A000024), 0u);
  EXPECT_EQ(rig.frames_done, 1u);
}

// A zero written to 1A:0C clears no bit: the source word stays 1 and the summary keeps 0x2.
TEST(GpuInterrupts, SourceAcknowledgeOfZeroChangesNothing) {
  GpuRig rig;
  rig->end_frame();
  rig.write32(0x1A00000C, 0);
  EXPECT_EQ(rig->registers().b[0x0C / 4], 1u);
  EXPECT_EQ(rig.read32(0x1A000018) & 0xF, 0x2u);
}

// One fatal access: address, size, value (used only for writes), whether it is a write, and the
// regular expression the death message must match.
struct FatalCase {
  const char* name;
  uint32_t address;
  unsigned size;
  uint32_t value;
  bool write;
  const char* message;
};

class GpuFatal : public ::testing::TestWithParam<FatalCase> {};

// EXPECT_DEATH runs the access in a child process, so the rig is never left in the stopped state
// for the rows that follow.
TEST_P(GpuFatal, StopsWithItsMessage) {
  const FatalCase& c = GetParam();
  GpuRig rig;
  uint64_t value = 0;
  if (c.write) {
    EXPECT_DEATH(rig.gpu->write(c.address, c.size, c.value), c.message);
  } else {
    EXPECT_DEATH(rig.gpu->read(c.address, c.size, value), c.message);
  }
}

// Sizes 1 and 2 stop for reads and writes alike; the checked registers stop on values outside
// their known set, printing the address and value as eight hex digits each.
INSTANTIATE_TEST_SUITE_P(
    Table, GpuFatal,
    ::testing::Values(
        FatalCase{"read_half", 0x15000014, 2, 0, false,
                  "FATAL: a read of the graphics chips of that size \\(2 bytes at 15000014\\)"},
        FatalCase{"read_byte", 0x1A000018, 1, 0, false, "FATAL: a read of the graphics chips of that size"},
        FatalCase{"write_half", 0x15000084, 2, 0, true,
                  "FATAL: a write to the graphics chips of that size \\(2 bytes at 15000084\\)"},
        FatalCase{"write_byte", 0x00400000, 1, 0, true, "FATAL: a write to the graphics chips of that size"},
        FatalCase{"texture_mode", 0x1500008C, 4, 0x03030303, true,
                  "FATAL: antarctic: texture RAM mode not known \\(03030303\\) at 00000000"},
        FatalCase{"c100", 0x1502C100, 4, 8, true,
                  "FATAL: antarctic: write to 1502C100 not known \\(00000008\\)"},
        FatalCase{"c104", 0x1502C104, 4, 9, true,
                  "FATAL: antarctic: write to 1502C104 not known \\(00000009\\)"},
        FatalCase{"e00", 0x15040E00, 4, 1, true,
                  "FATAL: antarctic: write to 15040E00 not known \\(00000001\\)"},
        FatalCase{"acknowledge", 0x1A000010, 4, 2, true,
                  "FATAL: eurasia: interrupt acknowledge not known \\(1A000010 = 00000002\\)"},
        FatalCase{"sega", 0x1A020000, 4, 0x53454740, true,
                  "FATAL: eurasia: write not known \\(1A020000 = 53454740\\)"},
        FatalCase{"a1600", 0x1A0A1600, 4, 0, true,
                  "FATAL: eurasia: write not known \\(1A0A1600 = 00000000\\)"},
        FatalCase{"a1ffc", 0x1A0A1FFC, 4, 0x83709077, true,
                  "FATAL: eurasia: write not known \\(1A0A1FFC = 83709077\\)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The values one step from each fatal row (9 and 6, 0, 0x53454741, 1, 0x83709075/6, 0x01010101 and
// 0x02020202) are taken, and the texture RAM mode keeps the last one.
TEST(GpuWrites, TheKnownValuesOfTheCheckedRegistersPass) {
  GpuRig rig;
  EXPECT_TRUE(rig.gpu->write(0x1502C100, 4, 9));
  EXPECT_TRUE(rig.gpu->write(0x1502C104, 4, 6));
  EXPECT_TRUE(rig.gpu->write(0x15040E00, 4, 0));
  EXPECT_TRUE(rig.gpu->write(0x1A020000, 4, 0x53454741));
  EXPECT_TRUE(rig.gpu->write(0x1A0A1600, 4, 1));
  EXPECT_TRUE(rig.gpu->write(0x1A0A1FFC, 4, 0x83709075));
  EXPECT_TRUE(rig.gpu->write(0x1A0A1FFC, 4, 0x83709076));
  EXPECT_TRUE(rig.gpu->write(0x1500008C, 4, 0x01010101));
  EXPECT_EQ(rig->texture_ram_mode(), 0x01010101u);
  EXPECT_TRUE(rig.gpu->write(0x1500008C, 4, 0x02020202));
  EXPECT_EQ(rig->texture_ram_mode(), 0x02020202u);
}

// ---- Video ----

TEST(GpuVideo, LineVblankAndFrameEnd) {
  // The line number sits at bit 11 and up; 0x7FF, the largest 11-bit value, reads back whole as
  // 0x7FF << 11.
  GpuRig rig;
  rig->set_line(0x7FF);
  EXPECT_EQ(rig.read32(0x1A00001C), 0x7FFu << 11);
  rig->set_line(479);
  EXPECT_EQ(rig.read32(0x1A00001C), 479u << 11);
  // vblank_in toggles bits 23 and 24: the first call sets both (479 << 11 | 3 << 23), the second
  // clears them.
  rig->vblank_in();
  EXPECT_EQ(rig.read32(0x1A00001C), 479u << 11 | 3u << 23);
  rig->vblank_in();
  EXPECT_EQ(rig.read32(0x1A00001C), 479u << 11);

  // The layer snapshot is marked ready only at the frame's end, which also sets summary bit 1,
  // pending bit 7 and one interrupt.
  EXPECT_EQ(rig->layer_setup().ready, 0u);
  rig->end_frame();
  EXPECT_EQ(rig->layer_setup().ready, 1u);
  EXPECT_EQ(rig.read32(0x1A000018) & 0xF, 0x2u);
  EXPECT_EQ(rig.read32(0x15000088), 0x80u);
  EXPECT_EQ(rig.interrupts, 1u);
  // The frame's end is not the frame-done of the board: that is the CP start.
  EXPECT_EQ(rig.frames_done, 0u);
}

// Each window word packs x in bits 0-8 and y from bit 9; normal mode doubles x, wide mode
// multiplies it by four, so window 0's 10 | 20 << 9 gives x0 20, y0 20, and window 1's 5 gives x0
// 20.
TEST(GpuVideo, FrameEndLatchesTheLayerWindows) {
  GpuRig rig;
  // Block 1 starts at 1A:180 and block 2 at 1A:200; reg counts 32-bit words from there.
  auto layer = [&](unsigned block, unsigned reg, uint32_t v) {
    rig.write32((block == 0 ? 0x1A000180 : 0x1A000200) + reg * 4, v);
  };
  // Block 1: window 0 in normal mode, window 1 in the wide mode (x << 2).
  layer(0, 4, 10 | 20 << 9);
  layer(0, 5, 300 | 200 << 9);
  layer(0, 6, 5 | 6 << 9);
  layer(0, 7, 100 | 120 << 9);
  layer(0, 12, 0x4);
  layer(0, 13, 0x2);
  layer(0, 14, 0x1);
  layer(0, 15, 0x3);
  // Block 2: window 2 wide, window 3 normal.
  layer(1, 4, 1 | 2 << 9);
  layer(1, 5, 3 | 4 << 9);
  layer(1, 6, 7 | 8 << 9);
  layer(1, 7, 9 | 10 << 9);
  layer(1, 12, 0x2);
  layer(1, 13, 0x1);
  layer(1, 14, 0x2);
  layer(1, 15, 0x4);
  // The windows are read back only from the snapshot end_frame latched, not from the registers.
  rig->end_frame();
  const GpuLayerSetup& s = rig->layer_setup();
  struct Expect {
    uint32_t x0, y0, x1, y1, mode, f0, f1, f2;
  };
  const Expect expect[4] = {{20, 20, 600, 200, 0, 0, 1, 1},
                            {20, 6, 400, 120, 8, 1, 0, 0},
                            {4, 2, 12, 4, 8, 1, 0, 0},
                            {14, 8, 18, 10, 0, 0, 1, 1}};
  for (unsigned w = 0; w < 4; ++w) {
    const GpuLayerSetup::Window& win = s.windows[w];
    EXPECT_EQ(win.x0, expect[w].x0) << w;
    EXPECT_EQ(win.y0, expect[w].y0) << w;
    EXPECT_EQ(win.x1, expect[w].x1) << w;
    EXPECT_EQ(win.y1, expect[w].y1) << w;
    EXPECT_EQ(win.mode, expect[w].mode) << w;
    EXPECT_EQ(win.flags[0], expect[w].f0) << w;
    EXPECT_EQ(win.flags[1], expect[w].f1) << w;
    EXPECT_EQ(win.flags[2], expect[w].f2) << w;
  }
  EXPECT_EQ(s.last_flag, 1u);
}

// The mask write in block A and end_frame's pending and layer state come before the clear, so the
// test sees which of them it wipes: summary, layers, ready and pending go to 0, the mask keeps
// 0x3.
TEST(GpuVideo, DisplayRegistersClearWithoutTouchingBlockA) {
  GpuRig rig;
  rig.write32(0x15000084, 0x3);
  rig->end_frame();
  rig.write32(0x1A000180, 5);
  rig->clear_display_registers();
  EXPECT_EQ(rig.read32(0x1A000018), 0u);
  EXPECT_EQ(rig.read32(0x1A000180), 0u);
  EXPECT_EQ(rig->layer_setup().ready, 0u);
  EXPECT_EQ(rig->interrupt_pending(), 0u);
  EXPECT_EQ(rig->interrupt_mask(), 0x3u);
}

// ---- Blit ----

uint16_t pixel(std::span<const uint8_t> fb, uint32_t x, uint32_t y) {
  // Rows are 4096 bytes (2048 pixels), and x ^ 1 swaps the two 16-bit pixels of each 32-bit word:
  // x 100 is read from bytes 202-203 of its row.
  uint16_t v;
  std::memcpy(&v, &fb[y * 4096 + (x ^ 1) * 2], 2);
  return v;
}

// A 5x4 rectangle with distinct values is placed at (3, 10); words 0-2 give source x | y << 11,
// destination x | y << 11 and width | height << 16, and bit 0 of word 3 starts the copy.
TEST(GpuBlit, CopiesTheRectangleAndStampsThePages) {
  GpuRig rig(true);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 5; ++x) {
      const uint16_t v = uint16_t(0x1000 + y * 16 + x);
      std::memcpy(&rig.framebuffer[(10 + y) * 4096 + ((3 + x) ^ 1) * 2], &v, 2);
    }
  }
  rig.write32(0x1A000024, 0);
  rig.write32(0x1A040000, 3 | 10 << 11);
  rig.write32(0x1A040004, 100 | 200 << 11);
  rig.write32(0x1A040008, 5 | 4 << 16);
  rig.write32(0x1A04000C, 1);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(pixel(rig.framebuffer, 100 + x, 200 + y), 0x1000 + y * 16 + x);
  }
  // The pixels just right of and left of the destination stay 0, so the copy is exactly five wide.
  EXPECT_EQ(pixel(rig.framebuffer, 105, 200), 0);
  EXPECT_EQ(pixel(rig.framebuffer, 99, 200), 0);
  // One stamped range from row 200's first byte to the end of the word holding pixel (104, 203): x
  // 104 rounds up to the odd 105 because of the pair swap, giving end (203 x 2048 + 106) x 2.
  ASSERT_EQ(rig.pages.size(), 1u);
  EXPECT_EQ(rig.pages[0].first, 200u * 4096);
  EXPECT_EQ(rig.pages[0].second, (203u * 2048 + (104 | 1) + 1) * 2 - 200u * 4096);
  EXPECT_EQ(rig.dma_log.take(),
            "GPU DMA: [00005003 00064064 00040005 00000001] { 3 10 } --> { 100 200 }, 5x4\n");
}

// Word 3 without bit 0 starts nothing, so no range is stamped.
TEST(GpuBlit, WritingTheFourthWordWithoutBit0DoesNothing) {
  GpuRig rig;
  rig.write32(0x1A040008, 5 | 4 << 16);
  rig.write32(0x1A04000C, 2);
  EXPECT_TRUE(rig.pages.empty());
}

// A destination y of 2047 with height 2 runs past the last row, so the start write stops with the
// destination word (2047 << 11 = 003FF800) in the message.
TEST(GpuBlitDeath, OutsideTheFramebufferStops) {
  GpuRig rig;
  rig.write32(0x1A040000, 0);
  rig.write32(0x1A040004, 0 | 2047u << 11);
  rig.write32(0x1A040008, 1 | 2 << 16);
  EXPECT_DEATH(rig.write32(0x1A04000C, 1),
               "FATAL: eurasia: blit out of the framebuffer RAM \\(00000000 = 003FF800\\)");
}

}  // namespace
}  // namespace vesk

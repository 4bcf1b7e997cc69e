/*
 * Tests for two board helpers. One checks how a drive byte becomes a signed torque. The others
 * check how the framebuffer watch stamps the 4 KB pages of its 8 MB window that writes touch,
 * clamping empty, outside, overrunning and wrapping ranges.
 */
#include "board/board.h"

#include <gtest/gtest.h>

// The device interfaces and their fixed layouts are checked where they are
// declared (static_assert); including them here builds them.
#include "hikaru/gpu/framebuffer_watch.h"
#include "hikaru/gpu/gpu_device.h"
#include "io/mie_board.h"
#include "net/net_board.h"
#include "sound/sound_board.h"

namespace vesk {
namespace {

// The cases follow torque = 0x80 minus the byte, clamped to ±63. 0x50 gives 48, 0x00 would give
// 128 and is held at 63, and 0x81 gives -1.
TEST(DriveTorque, IsTheByteBelow128WithinPlusMinus63) {
  struct Case {
    uint8_t byte;
    int32_t torque;
  };
  const Case cases[] = {{0x80, 0},  {0x00, 63}, {0xFF, -63}, {0x50, 48},  {0x41, 63},
                        {0x40, 63}, {0x42, 62}, {0xBF, -63}, {0xBE, -62}, {0x81, -1}};
  for (const Case& c : cases) EXPECT_EQ(drive_torque_of(c.byte), c.torque) << int(c.byte);
}

class FramebufferWatchTest : public ::testing::Test {
 protected:
  // Stamp 5 differs from the fresh stamp of 1 and from the zeroed pages, so stamped() lists only
  // the pages a test touched.
  FramebufferWatchTest() { watch.stamp = 5; }
  std::vector<uint32_t> stamped() const {
    std::vector<uint32_t> pages;
    for (uint32_t i = 0; i < FramebufferWatch::kPages; ++i)
      if (watch.page_stamps[i] == 5) pages.push_back(i);
    return pages;
  }
  FramebufferWatch watch;
};

TEST_F(FramebufferWatchTest, BuiltWithStampOneAndNoPageStamped) {
  FramebufferWatch fresh;
  EXPECT_EQ(fresh.stamp, 1u);
  EXPECT_EQ(fresh.first_page, 0x1B000u);
  EXPECT_EQ(fresh.page_stamps, std::vector<uint64_t>(2048, 0));
}

TEST_F(FramebufferWatchTest, AWriteAcrossAPageBoundaryStampsBothPages) {
  // Bytes 0xFFE to 0x1001 straddle the page boundary at 0x1000.
  watch.stamp_pages(0xFFE, 4);  // a master write of 4 bytes at 0x1B000FFE
  EXPECT_EQ(stamped(), (std::vector<uint32_t>{0, 1}));
}

TEST_F(FramebufferWatchTest, EmptyAndOutsideRangesStampNothing) {
  watch.stamp_pages(0x1000, 0);
  watch.stamp_pages(8 << 20, 16);
  watch.stamp_pages(~uint64_t{0} - 2, 8);
  EXPECT_TRUE(stamped().empty());
}

TEST_F(FramebufferWatchTest, ARangeRunningPastTheEndStopsAtTheLastPage) {
  // The range starts at 0x7FE800, inside page 2046.
  watch.stamp_pages((8 << 20) - 0x1800, 0x10000);
  EXPECT_EQ(stamped(), (std::vector<uint32_t>{2046, 2047}));
  watch.page_stamps.assign(2048, 0);
  watch.stamp_pages(0x3000, ~uint64_t{0});  // a length that would wrap the sum
  // 0x3000 is page 3, so pages 3 to 2047 are stamped, which is 2045 pages.
  EXPECT_EQ(stamped().size(), 2048u - 3);
}

TEST_F(FramebufferWatchTest, StampAllGivesEveryPageTheCurrentStamp) {
  watch.stamp_all();
  EXPECT_EQ(stamped().size(), 2048u);
}

}  // namespace
}  // namespace vesk

// The homebrew program on both revisions with the pmx1's thread 0 translated
// and not: the same pmx1 registers, video RAM and sound, frame for frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/files.h"
#include "gaelco_fixture.h"
#include "pmx1/pmx1_translate.h"
#include "tone_program.h"

namespace vesk::test {
namespace {

std::unique_ptr<AtvTrack> board_with(Revision r, const char* translate) {
  setenv("VESK_PMX1_TRANSLATE", translate, 1);
  auto board = make_gaelco(r, tone_program(r));
  unsetenv("VESK_PMX1_TRANSLATE");
  return board;
}

class Translation : public ::testing::TestWithParam<Revision> {};
INSTANTIATE_TEST_SUITE_P(Gaelco, Translation, ::testing::Values(Revision::nand, Revision::nor),
                         [](const auto& info) { return std::string(revision_name(info.param)); });

TEST_P(Translation, OnAndOffGiveTheSameFrames) {
  auto on = board_with(GetParam(), "1");
  auto off = board_with(GetParam(), "0");
  // Off means no translator at all; on, a buffer within call reach.
  EXPECT_EQ(off->pmx1->translator, nullptr);
  EXPECT_FALSE(off->pmx1->translating);
  ASSERT_NE(on->pmx1->translator, nullptr);
  EXPECT_TRUE(on->pmx1->translating);
  for (int frame = 0; frame < 20; ++frame) {
    on->run_frame();
    off->run_frame();
    ASSERT_EQ(std::memcmp(&on->pmx1->regs, &off->pmx1->regs, sizeof(Pmx1Registers)), 0) << "frame " << frame;
    ASSERT_TRUE(std::ranges::equal(on->video_ram.span(), off->video_ram.span())) << "frame " << frame;
    ASSERT_EQ(on->main_samples, off->main_samples) << "frame " << frame;
    ASSERT_EQ(on->second_samples, off->second_samples) << "frame " << frame;
    ASSERT_EQ(on->last_slices, off->last_slices) << "frame " << frame;
  }
  EXPECT_GT(on->pmx1->regs.bank[0][2], 1000u) << "thread 0 ran";
  bool translated = false;
  for (const Pmx1Block& b : on->pmx1->blocks) translated |= b.code_offset != 0;
  EXPECT_TRUE(translated);
  EXPECT_EQ(on->pmx1->translator->emitter.far_calls, 0u);
}

}  // namespace
}  // namespace vesk::test

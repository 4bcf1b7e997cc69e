// The skipping differential check with translated code: the CPU that skips
// runs the corpus through the x86-64 translator, the one that runs every turn
// stays on the interpreter.

#include <gtest/gtest.h>

#include "idle_differential.h"

namespace vesk {
namespace {

class IdleDifferentialTranslated : public testing::TestWithParam<size_t> {};

TEST_P(IdleDifferentialTranslated, SkippingLeavesTheStateOfRunningEveryTurn) {
  test::idle_compare_case(
      test::idle_corpus()[GetParam()],
      [](Sh4& cpu) {
        cpu.enable_host_code();
        ASSERT_EQ(cpu.host_code_on, 1) << "no buffer for translated code";
      },
      [](Sh4& cpu) {
        // The loops ran as translated blocks.
        size_t translated = 0;
        for (const Sh4Block& block : cpu.kept_blocks) translated += block.host_offset != 0;
        EXPECT_GT(translated, 0u);
      });
}

INSTANTIATE_TEST_SUITE_P(Corpus, IdleDifferentialTranslated,
                         testing::Range<size_t>(0, test::idle_corpus().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return test::idle_case_test_name(test::idle_corpus()[info.param].name);
                         });

}  // namespace
}  // namespace vesk

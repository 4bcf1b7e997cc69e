// Skipping changes nothing but host time: every waiting loop of the corpus,
// run in slices of varied lengths with the watch and the analyser, ends each
// slice in exactly the state of a CPU that ran every instruction (one cycle
// per call of run, so that no loop is ever seen twice in one sub-slice).

#include "idle_differential.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

class IdleDifferential : public testing::TestWithParam<size_t> {};

TEST_P(IdleDifferential, SkippingLeavesTheStateOfRunningEveryTurn) {
  test::idle_compare_case(test::idle_corpus()[GetParam()], [](Sh4&) {});
}

INSTANTIATE_TEST_SUITE_P(Corpus, IdleDifferential, testing::Range<size_t>(0, test::idle_corpus().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return test::idle_case_test_name(test::idle_corpus()[info.param].name);
                         });

}  // namespace
}  // namespace vesk

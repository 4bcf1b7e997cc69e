#pragma once

// The differential check of one corpus case: a CPU that skips against one that
// runs every instruction, compared after each of a series of slices.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "idle_corpus.h"

namespace vesk::test {

// Runs every instruction: one cycle per call, so each sub-slice holds at
// most one block entry and the watch never sees a loop come back.
inline void idle_run_every_turn(Sh4& cpu, int32_t cycles) {
  for (int32_t i = 0; i < cycles; ++i) cpu.run(1);
}

inline std::string idle_case_test_name(const std::string& name) {
  std::string out;
  bool upper = true;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return out;
}

// `prepare` is applied to the skipping CPU (to turn translated code on) and
// `check` to it after the run.
inline void idle_compare_case(const IdleCase& c, const std::function<void(Sh4&)>& prepare,
                              const std::function<void(Sh4&)>& check = {}) {
  Sh4TestBoard skipping_board;
  Sh4TestBoard running_board;
  idle_prepare(skipping_board, c);
  idle_prepare(running_board, c);
  Sh4& skipping = skipping_board.cpu();
  Sh4& running = running_board.cpu();
  prepare(skipping);
  // Slices of varied lengths: sub-slices end inside turns and inside skips.
  static constexpr int32_t slices[] = {7001, 333, 20000, 64, 45013, 1, 12345, 2999};
  int32_t done = 0;
  for (size_t i = 0; done < c.cycles; ++i) {
    const int32_t n = slices[i % std::size(slices)];
    skipping.run(n);
    idle_run_every_turn(running, n);
    done += n;
    const std::string difference =
        idle_difference(idle_snapshot_of(skipping_board), idle_snapshot_of(running_board));
    ASSERT_EQ(difference, "") << c.name << ": after " << done << " cycles";
  }
  const double share = double(skipping.stats.cycles_skipped) / double(done);
  if (c.skippable) {
    EXPECT_GT(share, 0.5) << c.name << ": " << skipping.stats.cycles_skipped << " of " << done << " skipped";
  } else {
    EXPECT_EQ(skipping.stats.cycles_skipped, 0u) << c.name;
  }
  EXPECT_EQ(running.stats.cycles_skipped, 0u) << c.name;
  if (check) check(skipping);
}

}  // namespace vesk::test

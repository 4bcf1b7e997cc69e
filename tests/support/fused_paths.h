#pragma once

// A fixture that runs each test body once with each of the FPU's fused
// multiply-add paths: the exact one in software and, where the processor has
// FMA3, the host's. The choice is process-wide, so it is put back afterwards.

#include <gtest/gtest.h>

#include "sh4/fpu_math.h"

namespace vesk::test {

class FusedPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    saved_ = sh4_use_host_fma;
    if (GetParam() && !host_has_fma()) GTEST_SKIP() << "the host has no FMA3";
    sh4_use_host_fma = GetParam();
  }
  void TearDown() override { sh4_use_host_fma = saved_; }

 private:
  bool saved_ = false;
};

}  // namespace vesk::test

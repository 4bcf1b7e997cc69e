// The preloaded wrapper that makes captures fail every time when they depend
// on another thread's timing: a line another thread writes before a capture
// lands inside it, and one with no capture to come is held a while. This
// program runs with the wrapper preloaded (tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace vesk {
namespace {

TEST(HoldThreadLines, AnotherThreadsLineWrittenBeforeACaptureLandsInsideIt) {
  for (std::FILE* stream : {stdout, stderr}) {
    SCOPED_TRACE(stream == stdout ? "stdout" : "stderr");
    std::thread writer([stream] { std::fputs("a board thread's line\n", stream); });
    // Long enough for the writer to have written, were it not held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string captured;
    if (stream == stdout) {
      ::testing::internal::CaptureStdout();
      std::fputs("the main thread's line\n", stdout);
      captured = ::testing::internal::GetCapturedStdout();
    } else {
      test::StderrCapture capture;
      std::fputs("the main thread's line\n", stderr);
      captured = capture.take();
    }
    writer.join();
    EXPECT_EQ(captured, "a board thread's line\nthe main thread's line\n");
  }
}

TEST(HoldThreadLines, ALineWithNoCaptureToComeIsWrittenAfterTheLongestHold) {
  const auto started = std::chrono::steady_clock::now();
  std::thread writer([] { std::fputs("written all the same\n", stderr); });
  writer.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace vesk

// The preloaded wrapper that makes captures fail every time when they depend
// on another thread's timing: a line another thread writes before a capture
// lands inside it, and one with no capture to come is held a while. This
// program runs with the wrapper preloaded (tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <atomic>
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
    std::atomic<bool> running{false};
    std::thread writer([stream, &running] {
      running = true;
      std::fputs("a board thread's line\n", stream);
    });
    // Long enough for the writer to have written, were it not held.
    while (!running) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string captured;
    if (stream == stdout) {
      ::testing::internal::CaptureStdout();
      std::fputs("the main thread's line\n", stdout);
      writer.join();  // a writer slower than the sleep writes inside the capture all the same
      captured = ::testing::internal::GetCapturedStdout();
    } else {
      test::StderrCapture capture;
      std::fputs("the main thread's line\n", stderr);
      writer.join();
      captured = capture.take();
    }
    EXPECT_NE(captured.find("a board thread's line\n"), std::string::npos) << captured;
    EXPECT_NE(captured.find("the main thread's line\n"), std::string::npos) << captured;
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

// The board thread's handshake: one frame per request, waiting until the
// frame has finished, stopping after the running frame, starting again.

#include "libretro/board_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(BoardThread, RunsOneFramePerRequestAndWaitIdleReturnsOnlyWhenItEnded) {
  BoardThread thread;
  std::atomic<int> frames{0};
  std::atomic<bool> inside{false};
  thread.start([&] {
    inside = true;
    std::this_thread::sleep_for(20ms);
    ++frames;
    inside = false;
  });
  EXPECT_TRUE(thread.running());
  thread.wait_idle();  // nothing asked: returns at once
  EXPECT_EQ(frames, 0);
  for (int k = 1; k <= 3; ++k) {
    thread.ask_frame();
    thread.wait_idle();
    EXPECT_EQ(frames, k);
    EXPECT_FALSE(inside);
  }
  thread.stop();
  EXPECT_FALSE(thread.running());
  EXPECT_EQ(frames, 3);
}

TEST(BoardThread, StopLetsTheAskedFrameFinishThenEndsTheThread) {
  BoardThread thread;
  std::atomic<int> frames{0};
  thread.start([&] {
    std::this_thread::sleep_for(30ms);
    ++frames;
  });
  thread.ask_frame();
  thread.stop();  // waits until idle first: the frame asked for runs whole
  EXPECT_EQ(frames, 1);
  thread.stop();  // a second stop does nothing
  // Started again with another frame function.
  std::atomic<int> others{0};
  thread.start([&] { ++others; });
  thread.ask_frame();
  thread.wait_idle();
  EXPECT_EQ(others, 1);
  EXPECT_EQ(frames, 1);
}

TEST(BoardThread, EveryWaiterIsWokenWhenTheFrameEnds) {
  BoardThread thread;
  thread.start([] { std::this_thread::sleep_for(20ms); });
  thread.ask_frame();
  std::atomic<int> woken{0};
  std::thread a([&] {
    thread.wait_idle();
    ++woken;
  });
  std::thread b([&] {
    thread.wait_idle();
    ++woken;
  });
  a.join();
  b.join();
  EXPECT_EQ(woken, 2);
  // Destroying a running thread stops it.
}

}  // namespace
}  // namespace vesk

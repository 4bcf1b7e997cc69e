#pragma once

// The thread that runs the board one frame at a time while the frontend's
// thread draws the frame before. The handshake holds the mutex only to change
// or test its flags, never while a frame runs.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vesk {

class BoardThread {
 public:
  ~BoardThread() { stop(); }

  // Starts the thread with the function run once per frame. Only when no
  // thread exists (callers stop the previous one first).
  void start(std::function<void()> frame);
  // Asks for one frame: go and busy set, all waiters told.
  void ask_frame();
  // Returns when no frame is asked for or running.
  void wait_idle();
  // When the thread exists: waits until idle, sets quit, tells all, joins.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  void body();

  std::function<void()> frame_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool go_ = false;    // a frame asked for and not yet picked up
  bool busy_ = false;  // a frame asked for and not yet finished
  bool quit_ = false;
};

}  // namespace vesk

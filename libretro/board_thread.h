#pragma once

// The thread that runs the board one frame at a time while the frontend's
// thread draws the frame before. The handshake holds the mutex only to change
// or test its flags, never while a frame runs.
//
// A fatal emulation error on this thread (an invalid instruction in a broken
// ROM, a value the GPU cannot take) does not take the frontend down: the
// thread reports the text, counts as idle and parks for the rest of the
// process. It is never joined then, and the board it was running must be kept
// alive (park_board), since the parked stack still points into it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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
  // Runs `job` on the thread in place of a frame (the thread idle) and
  // returns when it ended or stopped on a fatal error (failure() tells);
  // without a thread it runs here. What the board does outside its frames
  // (loading a state) thus stops on a fatal error as a frame does.
  void run_job(std::function<void()> job);
  // Returns when no frame is asked for or running.
  void wait_idle();
  // When the thread exists: waits until idle, sets quit, tells all, joins (a
  // parked thread is let go instead).
  void stop();
  bool running() const { return thread_.joinable(); }
  // The fatal error's text once the board stopped on one.
  std::optional<std::string> failure();

 private:
  void body();
  [[noreturn]] static void park(const char* text);

  std::function<void()> frame_;
  std::function<void()> job_;  // run once in place of the next frame
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool go_ = false;    // a frame asked for and not yet picked up
  bool busy_ = false;  // a frame asked for and not yet finished
  bool quit_ = false;
  std::optional<std::string> failure_;
};

// Keeps an object a parked board thread still points into for the rest of
// the process (reachable, never destroyed).
void park_board(std::shared_ptr<void> board);

}  // namespace vesk

#include "libretro/board_thread.h"

namespace vesk {

void BoardThread::start(std::function<void()> frame) {
  frame_ = std::move(frame);
  {
    std::lock_guard lock(mutex_);
    quit_ = false;
    go_ = busy_ = false;
  }
  thread_ = std::thread([this] { body(); });
}

void BoardThread::body() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return go_ || quit_; });
    if (quit_) return;  // quit wins over a frame asked for at the same time
    go_ = false;
    lock.unlock();
    frame_();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void BoardThread::ask_frame() {
  {
    std::lock_guard lock(mutex_);
    go_ = busy_ = true;
  }
  changed_.notify_all();
}

void BoardThread::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
}

void BoardThread::stop() {
  if (!thread_.joinable()) return;
  wait_idle();
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

}  // namespace vesk

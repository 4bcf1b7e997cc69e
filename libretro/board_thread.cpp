#include "libretro/board_thread.h"

#include <unistd.h>

#include <memory>
#include <vector>

#include "common/log.h"

namespace vesk {

namespace {

thread_local BoardThread* t_board_thread = nullptr;

}  // namespace

void BoardThread::start(std::function<void()> frame) {
  frame_ = std::move(frame);
  {
    std::lock_guard lock(mutex_);
    quit_ = false;
    go_ = busy_ = false;
    failure_.reset();
  }
  thread_ = std::thread([this] { body(); });
}

void BoardThread::body() {
  t_board_thread = this;
  set_thread_fatal_handler(&BoardThread::park);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return go_ || quit_; });
    if (quit_) return;  // quit wins over a frame asked for at the same time
    go_ = false;
    const std::function<void()> job = std::move(job_);
    job_ = nullptr;
    lock.unlock();
    if (job) {
      job();
    } else {
      frame_();
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void BoardThread::park(const char* text) {
  // The frame's callers are left where they stand: nothing unwinds through
  // the processors' generated code. The thread tells the frontend's thread
  // and then waits for the end of the process, touching nothing shared.
  if (BoardThread* self = t_board_thread) {
    // Told under the mutex: once the frontend's thread sees the failure it
    // may destroy this object, so nothing of it is touched after the unlock.
    std::lock_guard lock(self->mutex_);
    self->failure_ = text;
    self->go_ = self->busy_ = false;
    self->changed_.notify_all();
  }
  for (;;) pause();
}

void BoardThread::ask_frame() {
  {
    std::lock_guard lock(mutex_);
    go_ = busy_ = true;
  }
  changed_.notify_all();
}

void BoardThread::run_job(std::function<void()> job) {
  if (!running()) {
    job();
    return;
  }
  wait_idle();
  {
    std::lock_guard lock(mutex_);
    if (failure_) return;
    job_ = std::move(job);
    go_ = busy_ = true;
  }
  changed_.notify_all();
  wait_idle();
}

void BoardThread::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
}

std::optional<std::string> BoardThread::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

void BoardThread::stop() {
  if (!thread_.joinable()) return;
  wait_idle();
  if (failure()) {
    thread_.detach();  // parked for good
    return;
  }
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void park_board(std::shared_ptr<void> board) {
  static auto* parked = new std::vector<std::shared_ptr<void>>;
  parked->push_back(std::move(board));
}

}  // namespace vesk

#pragma once

// Bounds that tests of hostile input check: a call that must return within a
// generous time (a hang then fails the test instead of stalling the run), and
// the process's peak resident memory.

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace vesk::test {

// Runs `call` on this thread. When it has not returned after `limit`, a
// watchdog prints `what` and ends the process with a failure.
inline void finish_within(std::chrono::seconds limit, const char* what, const std::function<void()>& call) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, limit, [&] { return done; })) {
      std::fprintf(stderr, "FAILED: %s took more than %lld s\n", what, static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::abort();
    }
  });
  call();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_one();
  watchdog.join();
}

// The process's peak resident size so far, in MB.
inline long peak_resident_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace vesk::test

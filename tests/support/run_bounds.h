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

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESK_TEST_SANITIZED 1
#endif
#endif
#if !defined(VESK_TEST_SANITIZED) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define VESK_TEST_SANITIZED 1
#endif

namespace vesk::test {

// The sanitizers run the code several times slower (AddressSanitizer 2 to 3
// times, ThreadSanitizer 5 to 15), and a busy machine of two cores slows
// them again: a hostile scene's 4 MB textures, 1.5 s in a plain build, took
// over 30 s under AddressSanitizer on two cores shared with other test runs.
// Bounds stretch by this in the sanitizers' builds.
#ifdef VESK_TEST_SANITIZED
inline constexpr int kSanitizedSlowdown = 10;
#else
inline constexpr int kSanitizedSlowdown = 1;
#endif

// Runs `call` on this thread. When it has not returned after `limit` (times
// kSanitizedSlowdown), a watchdog prints `what` and ends the process with a
// failure. The bound only catches a hang or work far beyond what is meant:
// the tests count the work itself where they can.
inline void finish_within(std::chrono::seconds limit, const char* what, const std::function<void()>& call) {
  limit *= kSanitizedSlowdown;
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

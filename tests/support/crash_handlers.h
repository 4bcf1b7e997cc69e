#pragma once

// A frontend's crash handling, for the tests of the SH-4's fault handler in
// the process around it: a page whose faults a test's handler owns, and a
// one-shot crash handler (SA_RESETHAND) that logs and returns, as a
// frontend's may.

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace vesk::test {

// A page every access to which faults.
inline uint8_t* inaccessible_page() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) std::abort();
  return static_cast<uint8_t*>(page);
}

inline int one_shot_descriptor = 2;

// Writes "one-shot handler\n" and returns.
inline void one_shot_logger(int) {
  static const char text[] = "one-shot handler\n";
  if (write(one_shot_descriptor, text, sizeof text - 1) < 0) std::_Exit(9);
}

// one_shot_logger as the SIGSEGV action with SA_RESETHAND, its line going to
// `descriptor`.
inline void install_one_shot_logger(int descriptor) {
  one_shot_descriptor = descriptor;
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = one_shot_logger;
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGSEGV, &action, nullptr);
}

}  // namespace vesk::test

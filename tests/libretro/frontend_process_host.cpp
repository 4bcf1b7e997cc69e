// A frontend's process around the core, for frontend_process_test.cpp: the
// core opened through dlopen without RTLD_NODELETE (so that closing it
// unloads it, as RetroArch does when content closes), the homebrew BIOS run
// on an OpenGL context (llvmpipe), and the frontend's own crash handling and
// threads as a user's frontend may have them.
//
//   frontend_process_host SCENARIO CORE CONTENT SYSTEM
//
//   reopen      a crash handler of the frontend's, installed before the core:
//               the frontend's own fault reaches it with the core running,
//               unloaded, deinitialised and closed, and again after the core
//               is opened and run a second time.
//   later       the same with a second handler installed after the core was
//               loaded, which passes on what is not its own (to ours): after
//               the core is closed it must still find something to call.
//   blocked-threaded, blocked-unthreaded
//               every signal blocked on the frontend's thread before the core
//               is opened (the board's thread inherits the mask): 120 frames,
//               with and without the threaded option.
//   parked      CONTENT is a set whose BIOS stops the board on a fatal error:
//               the frontend's action is back at retro_deinit.
//   one-shot    a crash handler with SA_RESETHAND that logs and returns,
//               installed before the core; then a fault of the frontend's
//               own, which must end the process by SIGSEGV after one call.
//
// Prints a line per step; exits 0 when every check held, else with the
// number of the check that failed.

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/crash_handlers.h"
#include "tools/vesk-testfe/testfe.h"

namespace {

using vesk::test::inaccessible_page;
using vesk::test::install_one_shot_logger;
using vesk::testfe::Config;
using vesk::testfe::TestFrontend;

std::string core_path, content_path, system_path;

// ---- The frontend's crash handling ----

// Pages whose faults the frontend's handlers own: `first_page` the handler
// installed before the core, `later_page` the one installed after it.
uint8_t* first_page = nullptr;
uint8_t* later_page = nullptr;
sigjmp_buf back;
volatile sig_atomic_t reached = 0;  // 1: the first handler, 2: the later one

bool on_page(const siginfo_t* info, const uint8_t* page) {
  const auto* address = static_cast<const uint8_t*>(info->si_addr);
  return page != nullptr && address >= page && address < page + 4096;
}

// Anything but its own fault is a fault of the process: the default action.
void end_by_default(int signal_number) { signal(signal_number, SIG_DFL); }

void first_handler(int signal_number, siginfo_t* info, void*) {
  if (!on_page(info, first_page)) return end_by_default(signal_number);
  reached = 1;
  siglongjmp(back, 1);
}

struct sigaction before_later;
void later_handler(int signal_number, siginfo_t* info, void* context) {
  if (on_page(info, later_page)) {
    reached = 2;
    siglongjmp(back, 1);
  }
  if (before_later.sa_flags & SA_SIGINFO) {
    before_later.sa_sigaction(signal_number, info, context);
  } else if (before_later.sa_handler != SIG_DFL && before_later.sa_handler != SIG_IGN) {
    before_later.sa_handler(signal_number);
  } else {
    end_by_default(signal_number);
  }
}

void install(void (*handler)(int, siginfo_t*, void*), struct sigaction* previous) {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, previous);
}

// A read of `page` (a fault): which handler took it, 0 for none.
int fault_on(uint8_t* page) {
  reached = 0;
  if (sigsetjmp(back, 1) == 0) {
    const volatile uint8_t* p = page;
    (void)p[8];
  }
  return reached;
}

void check(bool holds, int code, const char* what) {
  std::printf("%s: %s\n", what, holds ? "ok" : "FAILED");
  std::fflush(stdout);
  if (!holds) std::_Exit(code);
}

// ---- The core ----

Config core_config(bool threaded) {
  Config config;
  config.gl = true;
  config.system_directory = system_path;
  config.save_directory = system_path + "/saves";
  config.variables["vesk_renderer"] = "opengl";
  if (!threaded) config.variables["vesk_threaded"] = "disabled";
  return config;
}

// Opens, loads and runs the core for `frames` frames, checking that the
// board ran translated code through its view (told once in the process's
// life of the core, so only on the first run).
void run_core(TestFrontend& fe, unsigned frames, int code, bool first = true) {
  check(fe.open(core_path, true), code, "open");
  fe.attach();
  fe.api().init();
  check(fe.load(content_path) && fe.error.empty(), code + 1, "load");
  fe.run_frames(frames);
  check(fe.frames.size() == frames && fe.frames.back().has_data, code + 2, "frames with pictures");
  if (!first) return;
  bool view = false;
  for (const auto& line : fe.log)
    view = view || line.text.find("sh4: translated code reaches plain memory through host mappings") !=
                       std::string::npos;
  check(view, code + 3, "the memory view in use");
}

void close_core(TestFrontend*& fe) {
  fe->unload();
  fe->api().deinit();
  delete fe;  // dlclose: the core is unloaded
  fe = nullptr;
}

int reopen(bool later) {
  first_page = inaccessible_page();
  later_page = inaccessible_page();
  install(first_handler, nullptr);
  check(fault_on(first_page) == 1, 10, "the frontend's fault before the core");
  for (int round = 0; round < 2; ++round) {
    const int base = 20 + 20 * round;
    auto* fe = new TestFrontend(core_config(true));
    run_core(*fe, 30, base, round == 0);
    if (later && round == 0) {
      install(later_handler, &before_later);
      fe->run_frames(30);  // the view's faults pass through the later handler
      check(fe->frames.back().has_data, base + 5, "frames under the later handler");
    }
    check(fault_on(first_page) == 1, base + 6, "the frontend's fault with the core running");
    if (later) check(fault_on(later_page) == 2, base + 7, "the later handler's own fault");
    fe->unload();
    check(fault_on(first_page) == 1, base + 8, "the frontend's fault after unload");
    fe->api().deinit();
    check(fault_on(first_page) == 1, base + 9, "the frontend's fault after deinit");
    delete fe;
    check(fault_on(first_page) == 1, base + 10, "the frontend's fault after the core is closed");
    if (later) check(fault_on(later_page) == 2, base + 11, "the later handler's fault after the close");
  }
  return 0;
}

struct sigaction current_segv() {
  struct sigaction action = {};
  sigaction(SIGSEGV, nullptr, &action);
  return action;
}

// A board stopped by a fatal error keeps its CPUs for the rest of the
// process (its thread is parked in them): the frontend's action is back at
// retro_deinit all the same.
int parked() {
  first_page = inaccessible_page();
  install(first_handler, nullptr);
  auto* fe = new TestFrontend(core_config(true));
  check(fe->open(core_path, true), 10, "open");
  fe->attach();
  fe->api().init();
  check(fe->load(content_path), 11, "load");
  check(current_segv().sa_sigaction != first_handler, 12, "the core's handler in place");
  fe->run_frames(10);
  bool stopped = false;
  for (const auto& line : fe->log)
    stopped = stopped || line.text.find("the board stopped") != std::string::npos;
  check(stopped, 13, "the board stopped");
  fe->unload();
  fe->api().deinit();
  check(current_segv().sa_sigaction == first_handler, 14, "the frontend's action back at deinit");
  delete fe;
  check(fault_on(first_page) == 1, 15, "the frontend's fault after the core is closed");
  return 0;
}

int blocked(bool threaded) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  auto* fe = new TestFrontend(core_config(threaded));
  run_core(*fe, 120, 10);
  close_core(fe);
  return 0;
}

int one_shot_handler() {
  // A handler called again and again ends by the alarm instead. The load
  // and the 30 frames before the fault take seconds under a sanitizer on a
  // busy machine of two cores: the alarm leaves them ample room.
  alarm(120);
  first_page = inaccessible_page();
  install_one_shot_logger(1);
  auto* fe = new TestFrontend(core_config(true));
  run_core(*fe, 30, 10);
  std::printf("the frontend's own fault\n");
  std::fflush(stdout);
  fault_on(first_page);
  return 3;  // not reached: the fault ends the process
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: frontend_process_host SCENARIO CORE CONTENT SYSTEM\n");
    return 2;
  }
  const std::string scenario = argv[1];
  core_path = argv[2];
  content_path = argv[3];
  system_path = argv[4];
  if (scenario == "reopen") return reopen(false);
  if (scenario == "later") return reopen(true);
  if (scenario == "blocked-threaded") return blocked(true);
  if (scenario == "blocked-unthreaded") return blocked(false);
  if (scenario == "one-shot") return one_shot_handler();
  if (scenario == "parked") return parked();
  std::fprintf(stderr, "unknown scenario %s\n", argv[1]);
  return 2;
}

// The core in a frontend's process, through frontend_process_host: the
// frontend's crash handler reaches its own faults whether the core is
// running, unloaded or closed (and opened again), with a handler of the
// frontend's before the core or after it; a one-shot crash handler runs once
// and the process ends by the fault, as without the core; a frontend whose
// thread blocks every signal runs the board; and limits a user may set
// (ulimit -v, ulimit -f) leave the frontend and the core running.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hikaru/boot_fixture.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

struct HostRun {
  std::string output;
  int status = -1;  // the shell's: 128 + N for a process ended by signal N
};

HostRun run_host(const std::string& scenario, const std::string& content, const std::string& system) {
  const test::CommandRun r = test::run_command("'" VESK_FRONTEND_HOST "' " + scenario + " '" VESK_CORE "' '" +
                                               content + "' '" + system + "' 2>&1; echo \"status $?\"");
  HostRun run;
  const size_t at = r.output.rfind("status ");
  run.output = r.output.substr(0, at);
  if (at != std::string::npos) run.status = std::stoi(r.output.substr(at + 7));
  return run;
}

HostRun run_host(const std::string& scenario, const test::BootromSets& sets) {
  return run_host(scenario, sets.content, sets.system.string());
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(FrontendProcess, TheFrontendsFaultsReachItsHandlerWhileTheCoreComesAndGoes) {
  test::BootromSets sets(test::SetForm::zip);
  for (const char* scenario : {"reopen", "later"}) {
    const HostRun r = run_host(scenario, sets);
    EXPECT_EQ(r.status, 0) << scenario << "\n" << r.output;
    EXPECT_EQ(count(r.output, "FAILED"), 0u) << scenario << "\n" << r.output;
    EXPECT_NE(r.output.find("the frontend's fault after the core is closed: ok"), std::string::npos)
        << r.output;
  }
}

// A BOOTROM of zeros stops the board on a fatal error; its CPUs stay for the
// process, and the frontend's action is back at retro_deinit all the same.
TEST(FrontendProcess, TheFrontendsActionIsBackAtDeinitAfterTheBoardStopped) {
  test::TempDir dir;
  const auto roms = dir.path() / "roms";
  test::write_builtin_sets("bootrom", roms, test::SetForm::folder, test::zero_bios_contents());
  std::filesystem::create_directories(roms / "bootrom");
  const HostRun r = run_host("parked", (roms / "bootrom").string(), (dir.path() / "system").string());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("the frontend's action back at deinit: ok"), std::string::npos) << r.output;
}

TEST(FrontendProcess, AFrontendThreadBlockingEverySignalRunsTheBoard) {
  test::BootromSets sets(test::SetForm::zip);
  for (const char* scenario : {"blocked-threaded", "blocked-unthreaded"}) {
    const HostRun r = run_host(scenario, sets);
    EXPECT_EQ(r.status, 0) << scenario << "\n" << r.output;
    EXPECT_NE(r.output.find("frames with pictures: ok"), std::string::npos) << scenario << "\n" << r.output;
  }
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
  return __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
  return false;
#endif
}

// Under ulimit -v 6000000 (about 5.7 GB) a 4 GB view would leave the
// graphics driver too little room to make its context (it crashes inside
// it): the CPUs go without their views, told, and the frontend runs on.
// (Not under the sanitizers, whose shadow memory alone is far beyond any
// such limit.)
TEST(FrontendProcess, AnAddressSpaceLimitLeavesTheGraphicsDriverItsRoom) {
  if (sanitized()) GTEST_SKIP() << "the sanitizers' shadow memory exceeds the limit";
  test::BootromSets sets(test::SetForm::zip);
  const test::CommandRun r =
      test::run_command("ulimit -v 6000000 && '" VESK_TESTFE "' --gl --frames 60 --system '" +
                        sets.system.string() + "' '" VESK_CORE "' '" + sets.content + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("sh4: the process's address-space limit (ulimit -v) leaves too little room"),
            std::string::npos)
      << r.output;
  // Every frame but the first hands over a picture.
  EXPECT_EQ(count(r.output, "frame 640x480\n"), 59u) << r.output;
}

// Called once, then the process ends by SIGSEGV (139), not by the alarm
// (142) after the handler ran again and again.
TEST(FrontendProcess, AOneShotCrashHandlerRunsOnceAndTheFaultEndsTheProcess) {
  test::BootromSets sets(test::SetForm::zip);
  const HostRun r = run_host("one-shot", sets);
  EXPECT_NE(r.output.find("the frontend's own fault\n"), std::string::npos) << r.output;
  EXPECT_EQ(count(r.output, "one-shot handler\n"), 1u) << r.output.substr(0, 4000);
  EXPECT_EQ(r.status, 128 + SIGSEGV) << r.output.substr(0, 4000);
}

}  // namespace
}  // namespace vesk

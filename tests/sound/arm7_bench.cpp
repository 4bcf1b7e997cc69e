// arm7_bench [prog.elf [arguments...]]
//
// A benchmark, not a test: runs a freestanding ARM program (by default the
// workload of tests/sound/programs with seven arguments, 256 rounds) on the
// ARM7's plain interpreter, through its decoded-page cache and as translated
// host code, and under qemu-arm -cpu ti925t, in one run. It prints the
// emulated clock of each path (the program's ARM7 cycles over the host time),
// qemu-arm's rate on the same program, the ratios (each path against
// qemu-arm, decoded and translated against plain, and each path's factor over
// the 22.58 MHz that a sound board's ARM7 needs) and the host code's size.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/files.h"
#include "sound/arm7_host_code.h"
#include "tools/arm7run/arm7_linux_runner.h"

extern char** environ;

namespace {

constexpr double kBoardMhz = 22.5792;  // 44,100 Hz x 512: the sound board's ARM7 clock

struct Timing {
  double seconds = 0;
  uint64_t cycles = 0;
  uint64_t instructions = 0;
  uint32_t host_code_bytes = 0;
};

bool run_ours(const std::vector<uint8_t>& file, const std::string& path,
              const std::vector<std::string>& arguments, int path_kind, Timing& timing) {
  vesk::Arm7LinuxRunner runner;
  runner.decoded = path_kind == 1;
  runner.translated = path_kind == 2;
  runner.out = std::fopen("/dev/null", "w");
  if (!runner.load(file, path, arguments)) return false;
  const auto start = std::chrono::steady_clock::now();
  const auto status = runner.run();
  timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(runner.out);
  timing.cycles = runner.cycles();
  timing.instructions = runner.cpu().executed;
  if (runner.cpu().host_code) timing.host_code_bytes = runner.cpu().host_code->used;
  return status.has_value();
}

bool run_qemu(const std::string& path, const std::vector<std::string>& arguments, double& seconds) {
  std::vector<std::string> words = {VESK_QEMU_ARM, "-cpu", "ti925t", path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const auto start = std::chrono::steady_clock::now();
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = VESK_ARM7_WORKLOAD;
  std::vector<std::string> arguments = {"1", "2", "3", "4", "5", "6", "7"};
  if (argc > 1) {
    path = argv[1];
    arguments.assign(argv + 2, argv + argc);
  }
  const auto file = vesk::read_whole_file(path);
  if (!file) {
    std::fprintf(stderr, "ERROR: arm7_bench: cannot read '%s' (build the target arm7_test_programs)\n",
                 path.c_str());
    return 2;
  }
  Timing plain, decoded, translated;
  if (!run_ours(*file, path, arguments, 0, plain) || !run_ours(*file, path, arguments, 1, decoded) ||
      !run_ours(*file, path, arguments, 2, translated)) {
    std::fprintf(stderr, "ERROR: arm7_bench: the program did not run to its end\n");
    return 2;
  }
  double qemu_seconds = 0;
  const bool qemu = std::string(VESK_QEMU_ARM).size() > 0 && run_qemu(path, arguments, qemu_seconds);
  const double plain_mhz = plain.cycles / plain.seconds / 1e6;
  const double decoded_mhz = decoded.cycles / decoded.seconds / 1e6;
  const double translated_mhz = translated.cycles / translated.seconds / 1e6;
  std::printf("arm7_bench: %s, %llu instructions, %llu ARM7 cycles\n", path.c_str(),
              static_cast<unsigned long long>(plain.instructions),
              static_cast<unsigned long long>(plain.cycles));
  std::printf("plain interpreter: %.1f MHz emulated, %.2f x the 22.58 MHz a board needs\n", plain_mhz,
              plain_mhz / kBoardMhz);
  std::printf("decoded pages:     %.1f MHz emulated, %.2f x the 22.58 MHz a board needs\n", decoded_mhz,
              decoded_mhz / kBoardMhz);
  std::printf(
      "translated code:   %.1f MHz emulated, %.2f x the 22.58 MHz a board needs (%u KB of host code)\n",
      translated_mhz, translated_mhz / kBoardMhz, translated.host_code_bytes / 1024);
  std::printf("decoded / plain: %.2f, translated / plain: %.2f, translated / decoded: %.2f\n",
              decoded_mhz / plain_mhz, translated_mhz / plain_mhz, translated_mhz / decoded_mhz);
  if (qemu) {
    // qemu-arm runs the same instructions: its rate in the ARM7's cycles.
    const double qemu_mhz = plain.cycles / qemu_seconds / 1e6;
    std::printf("qemu-arm (process start included): %.1f MHz in ARM7 cycles\n", qemu_mhz);
    std::printf("plain / qemu-arm: %.2f, decoded / qemu-arm: %.2f, translated / qemu-arm: %.2f\n",
                plain_mhz / qemu_mhz, decoded_mhz / qemu_mhz, translated_mhz / qemu_mhz);
  } else {
    std::printf("qemu-arm not run\n");
  }
  return 0;
}

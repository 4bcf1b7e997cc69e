// arm7run [--stats] [--decoded] [--translated] prog.elf [arguments...]
//
// Runs a freestanding static ARM (EABI, ARMv4T, ARM state) Linux program on
// the ARM7's plain interpreter (with --decoded: through the decoded-page
// cache; with --translated: as translated host code), printing what it writes and ending with its exit
// status, as qemu-arm -cpu ti925t does. --stats adds the instructions and cycles run.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/files.h"
#include "tools/arm7run/arm7_linux_runner.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: arm7run [--stats] [--decoded] [--translated] prog.elf [arguments...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool stats = false;
  bool decoded = false;
  bool translated = false;
  const char* path = nullptr;
  std::vector<std::string> arguments;
  for (int k = 1; k < argc; ++k) {
    if (path) {
      arguments.push_back(argv[k]);  // the program's own
    } else if (std::strcmp(argv[k], "--stats") == 0) {
      stats = true;
    } else if (std::strcmp(argv[k], "--decoded") == 0) {
      decoded = true;
    } else if (std::strcmp(argv[k], "--translated") == 0) {
      translated = true;
    } else if (argv[k][0] == '-') {
      return usage();
    } else {
      path = argv[k];
    }
  }
  if (!path) return usage();
  const auto file = vesk::read_whole_file(path);
  if (!file) {
    std::fprintf(stderr, "ERROR: cannot read '%s'\n", path);
    return 2;
  }
  vesk::Arm7LinuxRunner runner;
  runner.decoded = decoded;
  runner.translated = translated;
  if (!runner.load(*file, path, arguments)) return 2;
  const auto status = runner.run();
  if (stats) {
    std::fprintf(stderr, "arm7run: %llu instructions run, %llu cycles, %llu system calls\n",
                 static_cast<unsigned long long>(runner.cpu().executed),
                 static_cast<unsigned long long>(runner.cycles()),
                 static_cast<unsigned long long>(runner.calls()));
  }
  if (!status) return 2;
  return *status;
}

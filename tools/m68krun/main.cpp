// m68krun [--stats] prog.elf
//
// Runs a freestanding static m68k Linux program of 68000 code on the 68000
// core, printing what it writes and ending with its exit status, as
// "qemu-m68k -cpu m68000" does. --stats tells the instructions and cycles
// run on standard error.

#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "tools/m68krun/m68k_runner.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: m68krun [--stats] prog.elf\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool stats = false;
  const char* path = nullptr;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--stats") == 0) stats = true;
    else if (argv[k][0] == '-' || path) return usage();
    else path = argv[k];
  }
  if (!path) return usage();
  const auto file = vesk::read_whole_file(path);
  if (!file) {
    std::fprintf(stderr, "ERROR: cannot read '%s'\n", path);
    return 2;
  }
  static vesk::M68kRunner runner;
  if (!runner.load(*file, path)) return 2;
  const auto status = runner.run();
  if (stats) {
    std::fprintf(stderr, "m68krun: %llu instructions run, %llu cycles\n",
                 static_cast<unsigned long long>(runner.instructions()),
                 static_cast<unsigned long long>(runner.cpu().cycles));
  }
  if (!status) return 2;
  return *status;
}

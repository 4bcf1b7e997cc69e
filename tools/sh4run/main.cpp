// sh4run [--stats] [--translate] prog.elf
//
// Runs a freestanding static SH-4 Linux program on the interpreter (with
// --translate, or VESK_SH4_TRANSLATE set true: as translated host code), printing what it writes and ending
// with its exit status, as qemu-sh4 does.

#include <cstdio>
#include <cstring>
#include <string>

#include "common/env.h"
#include "common/files.h"
#include "tools/sh4run/elf_image.h"
#include "tools/sh4run/linux_runner.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: sh4run [--stats] [--translate] prog.elf\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool stats = false;
  bool translate = false;
  const char* path = nullptr;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--stats") == 0) {
      stats = true;
    } else if (std::strcmp(argv[k], "--translate") == 0) {
      translate = true;
    } else if (argv[k][0] == '-' || path) {
      return usage();
    } else {
      path = argv[k];
    }
  }
  if (!path) return usage();
  // The comparison tests run the same command lines with the variable set.
  translate = translate || vesk::env_flag("VESK_SH4_TRANSLATE", false);

  const auto file = vesk::read_whole_file(path);
  if (!file) {
    std::fprintf(stderr, "ERROR: cannot read '%s'\n", path);
    return 2;
  }
  const auto image = vesk::read_sh4_elf(*file, path);
  if (!image) return 2;
  vesk::LinuxRunner runner;
  if (!runner.load(*image, path)) return 2;
  if (translate) {
    runner.cpu().enable_host_code();
    if (!runner.cpu().host_code_on) std::fprintf(stderr, "sh4: no host code on this machine, the blocks are read\n");
  }
  const auto status = runner.run();
  if (stats) {
    const auto& s = runner.cpu().stats;
    std::fprintf(stderr, "sh4run: %llu instructions run, %llu cycles (%llu skipped), %llu blocks decoded\n",
                 static_cast<unsigned long long>(s.instructions_run),
                 static_cast<unsigned long long>(runner.cycles()),
                 static_cast<unsigned long long>(s.cycles_skipped),
                 static_cast<unsigned long long>(s.blocks_decoded));
  }
  if (!status) return 2;
  return *status;
}

// sh4run [--stats] [--translate] [--dump-code FILE] prog.elf
//
// Runs a freestanding static SH-4 Linux program on the interpreter (with
// --translate, or VESK_SH4_TRANSLATE set true: as translated host code), printing what it writes and ending
// with its exit status, as qemu-sh4 does. --dump-code writes the translated
// code to FILE at the end and tells its host address, for reading profiles:
//   objdump -D -b binary -m i386:x86-64 -M intel --adjust-vma=ADDRESS FILE

#include <cstdio>
#include <cstring>
#include <string>

#include "common/env.h"
#include "common/files.h"
#include "common/log.h"
#include "sh4/host_code.h"
#include "tools/sh4run/elf_image.h"
#include "tools/sh4run/linux_runner.h"

namespace {

// Standard output and standard error are the guest program's: of sh4run's
// own lines only warnings and errors go to standard error (information, such
// as how translated code reaches memory, is shown with --stats).
bool show_information = false;
void own_lines(vesk::LogLevel level, std::string_view line) {
  if (level == vesk::LogLevel::info && !show_information) return;
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int usage() {
  std::fprintf(stderr, "usage: sh4run [--stats] [--translate] [--dump-code FILE] prog.elf\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vesk::set_log_sink(own_lines);
  bool stats = false;
  bool translate = false;
  const char* path = nullptr;
  const char* dump = nullptr;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--stats") == 0) {
      stats = true;
      show_information = true;
    } else if (std::strcmp(argv[k], "--dump-code") == 0 && k + 1 < argc) {
      dump = argv[++k];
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
    // Asked for translated code and given none: refuse rather than quietly
    // run the interpreter (a comparison run translated would prove nothing).
    runner.cpu().enable_host_code();
    if (!runner.cpu().host_code_on) {
      std::fprintf(stderr, "ERROR: sh4run: no memory for translated code on this machine\n");
      return 2;
    }
  }
  const auto status = runner.run();
  if (stats) {
    const auto& s = runner.cpu().stats;
    std::fprintf(
        stderr, "sh4run: %llu instructions run, %llu cycles (%llu skipped), %llu blocks decoded\n",
        static_cast<unsigned long long>(s.instructions_run), static_cast<unsigned long long>(runner.cycles()),
        static_cast<unsigned long long>(s.cycles_skipped), static_cast<unsigned long long>(s.blocks_decoded));
  }
  const vesk::Sh4HostCode* code = runner.cpu().host_code.get();
  // Every program runs at least one block from its pages: translated, it
  // leaves code behind the entry stub.
  if (translate && status && (!code || code->used <= code->exit_offset + 32)) {
    std::fprintf(stderr, "ERROR: sh4run: asked to translate, but no block was translated\n");
    return 2;
  }
  if (dump && code && code->code) {
    if (!vesk::replace_file(dump, std::span<const uint8_t>(code->code, code->used))) return 2;
    std::fprintf(stderr, "sh4run: %u bytes of translated code at %p written to '%s'\n", code->used,
                 static_cast<const void*>(code->code), dump);
  }
  if (!status) return 2;
  return *status;
}

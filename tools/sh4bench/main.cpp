// sh4bench [--qemu PATH] [--rounds N] workload.elf...
//
// Runs each SH-4 workload (freestanding static Linux programs: CRC, sort,
// 4x4 matrix transforms, block copies) three ways in the same run: on the
// threaded interpreter, as translated host code, and under qemu-sh4; checks
// that all three print the same, and prints the host time of each (the
// fastest of N rounds, 5 unless told, the three ways taking turns within a
// round so that a busy spell of the machine falls on all of them), the
// emulated MIPS (the interpreter's instruction count over each time; qemu
// keeps no count of its own, and the program runs the same instructions
// everywhere) and the ratios translator/interpreter and translator/qemu-sh4.
// A benchmark, not a test: its figures depend on the machine.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/files.h"
#include "sh4/fpu_math.h"
#include "tools/sh4run/elf_image.h"
#include "tools/sh4run/linux_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  bool ok = false;
  double seconds = 0;
  uint64_t instructions = 0;
  std::string output;
  bool varied = false;  // a later round failed or printed something else
};

std::string read_stream(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  return s;
}

// The CPU's own time: construction and loading are not counted.
Run run_inside(const vesk::ElfImage& image, const char* path, bool translate) {
  Run r;
  vesk::LinuxRunner runner;
  std::FILE* out = std::tmpfile();
  if (!out) return r;
  runner.out = out;
  if (!runner.load(image, path)) return r;
  if (translate) {
    runner.cpu().enable_host_code();
    if (!runner.cpu().host_code_on) {
      std::fprintf(stderr, "sh4: no host code on this machine, the blocks are read\n");
      return r;
    }
  }
  vesk::Sh4HostFpuMode mode;
  const auto start = Clock::now();
  const auto status = runner.run();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.instructions = runner.cpu().stats.instructions_run;
  r.output = read_stream(out) + "exit " + std::to_string(status ? *status : -1) + "\n";
  r.ok = status.has_value();
  std::fclose(out);
  return r;
}

// qemu-sh4 as a process: its start-up is part of its time.
Run run_qemu(const std::string& qemu, const char* path) {
  Run r;
  std::FILE* out = std::tmpfile();
  if (!out) return r;
  std::fflush(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), 1);
    execlp(qemu.c_str(), qemu.c_str(), path, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = read_stream(out) + "exit " + std::to_string(code) + "\n";
  r.ok = code != 127;
  std::fclose(out);
  return r;
}

double mips(uint64_t instructions, double seconds) { return seconds > 0 ? instructions / seconds / 1e6 : 0; }

// The faster of two rounds of one way; rounds that failed or printed
// something else than the first are told below, never hidden by a faster one.
void keep_faster(Run& best, const Run& next) {
  if (!best.ok) return;
  if (!next.ok || next.output != best.output || next.instructions != best.instructions) {
    best.varied = true;
    return;
  }
  if (next.seconds < best.seconds) best.seconds = next.seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::string qemu = "qemu-sh4";
  int rounds = 5;
  std::vector<const char*> paths;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--qemu") == 0 && k + 1 < argc) {
      qemu = argv[++k];
    } else if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc) {
      rounds = std::atoi(argv[++k]);
      if (rounds < 1 || rounds > 100) {
        std::fprintf(stderr, "ERROR: --rounds takes 1 to 100\n");
        return 2;
      }
    } else {
      paths.push_back(argv[k]);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: sh4bench [--qemu PATH] [--rounds N] workload.elf...\n");
    return 2;
  }
  std::printf("%-14s %11s | %8s %7s | %8s %7s | %8s %7s | %9s %9s\n", "workload", "instructions", "interp s",
              "MIPS", "transl s", "MIPS", "qemu s", "MIPS", "tr/interp", "tr/qemu");
  bool all_ok = true;
  for (const char* path : paths) {
    const auto file = vesk::read_whole_file(path);
    if (!file) {
      std::fprintf(stderr, "ERROR: cannot read '%s'\n", path);
      return 2;
    }
    const auto image = vesk::read_sh4_elf(*file, path);
    if (!image) return 2;
    Run interpreted = run_inside(*image, path, false);
    Run translated = run_inside(*image, path, true);
    Run reference = run_qemu(qemu, path);
    for (int round = 1; round < rounds; ++round) {
      keep_faster(interpreted, run_inside(*image, path, false));
      keep_faster(translated, run_inside(*image, path, true));
      keep_faster(reference, run_qemu(qemu, path));
    }
    std::string name = path;
    name = name.substr(name.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    const uint64_t n = interpreted.instructions;
    std::printf("%-14s %11llu | %8.3f %7.0f | %8.3f %7.0f | %8.3f %7.0f | %8.2fx %8.2fx\n", name.c_str(),
                static_cast<unsigned long long>(n), interpreted.seconds, mips(n, interpreted.seconds),
                translated.seconds, mips(n, translated.seconds), reference.seconds,
                mips(n, reference.seconds),
                translated.seconds > 0 ? interpreted.seconds / translated.seconds : 0,
                translated.seconds > 0 ? reference.seconds / translated.seconds : 0);
    for (const Run* run : {&interpreted, &translated, &reference}) {
      if (run->varied) {
        std::printf("  ERROR: the %s runs differ from one round to the next\n",
                    run == &interpreted ? "interpreted" : run == &translated ? "translated" : "qemu-sh4");
        all_ok = false;
      }
    }
    if (!interpreted.ok || !translated.ok || translated.output != interpreted.output ||
        translated.instructions != interpreted.instructions) {
      std::printf("  ERROR: the translated run differs from the interpreted one\n");
      all_ok = false;
    }
    if (!reference.ok) {
      std::printf("  (qemu-sh4 could not be run)\n");
    } else if (reference.output != interpreted.output) {
      std::printf("  ERROR: qemu-sh4 printed something else\n");
      all_ok = false;
    }
  }
  std::printf("times: the fastest of %d rounds; ratios: host time of the interpreter (or qemu-sh4, start-up\n"
              "included) over that of the translator\n",
              rounds);
  return all_ok ? 0 : 1;
}

// Benchmark, run by hand (not a test): how much of the waiting corpus the
// idle-loop watch and analyser skip, and what that is worth in host time
// against the same runs with the analyser off, measured in this run.
//
//   sh4_idle_bench [repetitions] [scale] [translate]
//
// Every wait of the corpus is made `scale` times longer (100 by default) so
// that the first turns, the recording and the first touches of a fresh
// board's tables weigh little against the wait itself. With "translate" both
// runs go through the x86-64 translator.
// Per case: the share of the waiting cycles (those spent in the loop, that
// is, skipped or run as instructions) that were skipped, and the host time
// with the analyser off divided by the host time with it on.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "idle_corpus.h"

namespace {

using namespace vesk;
using namespace vesk::test;

struct Outcome {
  double seconds = 0;
  uint64_t skipped = 0;
  uint64_t run = 0;
};

Outcome run_case(const IdleCase& c, bool analyser, bool translate, int repetitions) {
  Outcome out;
  for (int i = 0; i < repetitions; ++i) {
    auto board = std::make_unique<Sh4TestBoard>();
    idle_prepare(*board, c);
    Sh4& cpu = board->cpu();
    cpu.analyser_on = analyser ? 1 : 0;
    if (translate) cpu.enable_host_code();
    const auto begin = std::chrono::steady_clock::now();
    // Slices of a board's length.
    for (int32_t done = 0; done < c.cycles; done += 1650) cpu.run(1650);
    const auto end = std::chrono::steady_clock::now();
    out.seconds += std::chrono::duration<double>(end - begin).count();
    out.skipped += cpu.stats.cycles_skipped;
    out.run += cpu.stats.instructions_run;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const uint32_t scale = argc > 2 ? uint32_t(std::max(1, std::atoi(argv[2]))) : 100;
  const bool translate = argc > 3 && std::string(argv[3]) == "translate";
  // Tables made on first use are made before anything is timed.
  run_case(idle_corpus(1)[0], true, translate, 1);
  std::printf("%-28s %10s %12s %10s %10s %8s\n", "case", "skipped", "waiting", "share", "off/on", "");
  uint64_t all_skipped = 0, all_waiting = 0, skippable_skipped = 0, skippable_waiting = 0;
  double all_off = 0, all_on = 0;
  for (const IdleCase& c : idle_corpus(scale)) {
    const Outcome on = run_case(c, true, translate, repetitions);
    const Outcome off = run_case(c, false, translate, repetitions);
    const uint64_t waiting = on.skipped + on.run;
    const double share = waiting ? double(on.skipped) / double(waiting) : 0;
    std::printf("%-28s %10llu %12llu %9.2f%% %9.2fx %8s\n", c.name.c_str(), (unsigned long long)on.skipped,
                (unsigned long long)waiting, 100 * share, on.seconds > 0 ? off.seconds / on.seconds : 0,
                c.skippable ? "" : "(kept)");
    all_skipped += on.skipped;
    all_waiting += waiting;
    if (c.skippable) {
      skippable_skipped += on.skipped;
      skippable_waiting += waiting;
    }
    all_off += off.seconds;
    all_on += on.seconds;
  }
  std::printf("\nwhole corpus: %.2f%% of waiting cycles skipped; skippable cases: %.2f%%\n",
              100.0 * double(all_skipped) / double(all_waiting),
              100.0 * double(skippable_skipped) / double(skippable_waiting));
  std::printf("host time, analyser off / on: %.4f s / %.4f s = %.2fx (%s)\n", all_off, all_on,
              all_off / all_on, translate ? "translated" : "interpreted");
  return 0;
}

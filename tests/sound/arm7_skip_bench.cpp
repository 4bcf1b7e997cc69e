// arm7_skip_bench [seconds]
//
// A benchmark, not a test: one sound board running an idle sound driver for
// a number of emulated seconds (5 by default) in 60 Hz frames, once with the
// ARM7's idle-loop skipping and once without, in the same run. It prints the
// host time per emulated second of each and their ratio, for three drivers:
// a poll of a wave-RAM word, the poll also counting its turns, and the poll
// under a timer FIQ every 64 samples; each on the decoded and the translated
// path.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sound/aica_board.h"
#include "support/arm7_idle_programs.h"

namespace {

using namespace vesk;
using namespace vesk::test;

double seconds_per_second(const std::vector<Word>& program, bool skipping, bool translated, int seconds,
                          uint64_t& executed) {
  std::vector<uint8_t> wave(AicaSoundBoard::kWaveBytes, 0);
  AicaSoundBoard board(0, wave, 44'100, [](bool) {});
  for (const Word& w : program) std::memcpy(&wave[w.address], &w.word, 4);
  if (!skipping) board.arm7().set_idle_state(0);
  if (!translated) board.arm7().translate = false;
  board.write(0x702C00, 2, 0);  // release the ARM7
  const auto start = std::chrono::steady_clock::now();
  for (int frame = 0; frame < 60 * seconds; ++frame) {
    board.run(735);  // one 60 Hz frame of samples
    board.samples().clear();
  }
  const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  board.settle_idle_loop();
  executed = board.arm7().executed;
  return host / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  struct Row {
    const char* name;
    std::vector<Word> program;
  };
  const Row rows[] = {
      {"poll", driver(false, 0, kPollLoop)},
      {"counting poll", driver(false, 0, kCountingLoop)},
      {"poll under a timer FIQ", driver(true, 2, kPollLoop)},
  };
  std::printf("%-24s %-10s %14s %14s %8s\n", "idle driver", "path", "running ms/s", "skipping ms/s", "ratio");
  for (const Row& row : rows) {
    for (const bool translated : {false, true}) {
      uint64_t on_count = 0, off_count = 0;
      const double off = seconds_per_second(row.program, false, translated, seconds, off_count);
      const double on = seconds_per_second(row.program, true, translated, seconds, on_count);
      std::printf("%-24s %-10s %14.2f %14.2f %7.1fx%s\n", row.name, translated ? "translated" : "decoded",
                  off * 1000, on * 1000, off / on,
                  on_count == off_count ? "" : "  (instruction counts differ!)");
    }
  }
  return 0;
}

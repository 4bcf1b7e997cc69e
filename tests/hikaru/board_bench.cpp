// Frames per second of the board running the test BOOTROM, which boots and
// then idles on the slave and on the master waits out each video frame in a
// register loop, starting one short command list a frame, and the cost of
// cutting a frame into slices.
//
//   hikaru_board_bench [frames]
//
// The reference is measured in the same run on a second board built from the
// same ROMs: its two CPUs run the same idle code in the same line-long runs,
// with no scheduler, devices or events around them. The difference, divided
// by the slices, is the per-slice overhead of the frame loop. Both are
// measured with the SH-4s interpreted and then translated.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/files.h"
#include "hikaru/hikaru.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::unique_ptr<vesk::Hikaru> boot(const vesk::Game& game) {
  auto board = vesk::make_hikaru(game, vesk::NetLinkSettings{});
  if (!board) std::exit(1);
  board->reset();
  // The BOOTROM's boot work is done within the first frames; the rest is
  // its scene, one command list a frame, and waiting.
  for (int i = 0; i < 5; ++i) board->run_frame();
  return board;
}

struct Figures {
  double board_seconds, runs_seconds, whole_seconds;
  uint64_t slices, cycles;
};

Figures measure(const vesk::Game& game, int frames) {
  Figures f{};
  auto board = boot(game);
  const uint64_t slices_before = board->slices;
  const uint64_t now_before = board->now;
  Clock::time_point t = Clock::now();
  for (int i = 0; i < frames; ++i) board->run_frame();
  f.board_seconds = seconds_since(t);
  f.slices = board->slices - slices_before;
  f.cycles = board->now - now_before;

  // The reference: the same CPUs' work in the same line-long runs, with no
  // scheduler, devices or events around them.
  auto reference = boot(game);
  uint64_t remainder = reference->dot_remainder;
  t = Clock::now();
  for (uint64_t i = 0; i < f.slices; ++i) {
    const uint64_t x = uint64_t{reference->sh4_clock} * vesk::kDotsPerLine + remainder;
    remainder = x % vesk::kDotClock;
    const int32_t n = int32_t(x / vesk::kDotClock);
    reference->master_cpu->run(n);
    reference->slave_cpu->run(n);
  }
  f.runs_seconds = seconds_since(t);
  // And both CPUs' cycles in one run each, for scale.
  auto whole = boot(game);
  t = Clock::now();
  for (uint64_t left = f.cycles; left > 0;) {
    const int32_t n = int32_t(std::min<uint64_t>(left, 0x7FFFFFFF));
    whole->master_cpu->run(n);
    whole->slave_cpu->run(n);
    left -= uint64_t(n);
  }
  f.whole_seconds = seconds_since(t);
  return f;
}

void print(const char* mode, int frames, const Figures& f) {
  std::printf("hikaru board, test BOOTROM drawing its scene, %d frames, %s:\n", frames, mode);
  std::printf("  board:      %.3f s, %.1f frames per second (%.2f times real time)\n", f.board_seconds,
              frames / f.board_seconds, frames / f.board_seconds / 60.0);
  std::printf("  reference:  %.3f s: both CPUs in the same %llu line-long runs, nothing else\n",
              f.runs_seconds, (unsigned long long)f.slices);
  std::printf("  ratio board / reference: %.2f\n", f.board_seconds / f.runs_seconds);
  std::printf("  per-slice overhead of the frame loop: %.3f us\n",
              (f.board_seconds - f.runs_seconds) * 1e6 / double(f.slices));
  std::printf("  for scale: %.3f s for the same %llu cycles in one run a CPU\n", f.whole_seconds,
              (unsigned long long)f.cycles);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (frames <= 0) return 2;
  vesk::Game game;
  game.name = "bootrom";
  auto bios = vesk::read_whole_file(VESK_TEST_BIOS);
  auto mie = vesk::read_whole_file(VESK_TEST_MIE);
  if (!bios || !mie) {
    std::fprintf(stderr, "ERROR: the test BOOTROM is not built\n");
    return 1;
  }
  game.sections.push_back({"mie", *mie});
  game.sections.push_back({"bootrom", *bios});

  // Each figure is the fastest of three runs, so that a busy machine
  // disturbs the ratios less.
  auto fastest = [&](const char* translate) {
    setenv("VESK_SH4_TRANSLATE", translate, 1);
    Figures best = measure(game, frames);
    for (int k = 0; k < 2; ++k) {
      const Figures f = measure(game, frames);
      best.board_seconds = std::min(best.board_seconds, f.board_seconds);
      best.runs_seconds = std::min(best.runs_seconds, f.runs_seconds);
      best.whole_seconds = std::min(best.whole_seconds, f.whole_seconds);
    }
    return best;
  };
  print("interpreted", frames, fastest("0"));
  print("translated", frames, fastest("1"));
  return 0;
}

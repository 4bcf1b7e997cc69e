// The board with a busy slave: the test BOOTROM boots, then the slave SH-4 is
// sent into a loop over its own RAM that the idle-loop skipping must not pass
// over (each turn reads a word, calls a short routine and writes the word
// back), and the board runs its frames. Printed: the host time interpreted
// and translated (the fastest of five rounds, the two taking turns) and
// their ratio, and for scale the slave's same cycles with no board around
// it, in the board's line-long slices and in one run (the difference is
// what entering the CPU at every slice costs).
//
//   hikaru_busy_slave_bench [frames [translated|interpreted]]
//
// With "translated" (or "interpreted") only that board runs, once (for a
// profiler, or callgrind's instruction counts).
//
// A benchmark run by hand, not a test: its figures depend on the machine.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/files.h"
#include "hikaru/hikaru.h"
#include "sh4/sh4.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The slave's loop at 0x0C200000 (RAM offset 0x200000), over the 1024 words
// at 0x0C300000:
//   00 start: mov.l  @(0x1C),r1     ; the array
//   02        mov.l  @(0x20),r3     ; its length in words
//   04 inner: mov.l  @r1,r0
//   06        bsr    mix
//   08         add   r0,r2          ; (delay slot)
//   0A        mov.l  r0,@r1
//   0C        add    #4,r1
//   0E        dt     r3
//   10        bf     inner
//   12        bra    start
//   14         nop
//   16 mix:   xor    r2,r0
//   18        rts
//   1A         add   #3,r0
//   1C        .long  0x8C300000
//   20        .long  0x00000400
constexpr uint16_t kLoop[] = {0xD106, 0xD307, 0x6012, 0xB006, 0x320C, 0x2102, 0x7104, 0x4310,
                              0x8BF8, 0xAFF5, 0x0009, 0x202A, 0x000B, 0x7003};
constexpr uint32_t kLoopOffset = 0x200000;
constexpr uint32_t kArrayOffset = 0x300000;

struct Figures {
  double board_seconds = 0, alone_seconds = 0, sliced_seconds = 0;
  uint64_t cycles = 0, slices = 0;
  uint32_t sum = 0;  // a word of the array, so that the runs can be compared
};

std::unique_ptr<vesk::Hikaru> boot(const vesk::Game& game) {
  auto board = vesk::make_hikaru(game, vesk::NetLinkSettings{});
  if (!board) std::exit(1);
  board->reset();
  for (int i = 0; i < 5; ++i) board->run_frame();
  uint8_t* ram = board->slave_ram.data();
  std::memcpy(ram + kLoopOffset, kLoop, sizeof kLoop);  // the host is little-endian, as the board
  const uint32_t literals[2] = {0x8C000000 | kArrayOffset, 0x400};
  std::memcpy(ram + kLoopOffset + 0x1C, literals, sizeof literals);
  board->slave_cpu->drop_all_blocks();
  board->slave_cpu->pc() = 0x8C000000 | kLoopOffset;
  return board;
}

uint32_t array_word(vesk::Hikaru& board) {
  uint32_t w;
  std::memcpy(&w, board.slave_ram.data() + kArrayOffset + 4 * 17, 4);
  return w;
}

Figures measure(const vesk::Game& game, int frames, bool board_only = false) {
  Figures f;
  auto board = boot(game);
  const uint64_t now_before = board->now;
  const uint64_t slices_before = board->slices;
  Clock::time_point t = Clock::now();
  for (int i = 0; i < frames; ++i) board->run_frame();
  f.board_seconds = seconds_since(t);
  f.cycles = board->now - now_before;
  f.slices = board->slices - slices_before;
  f.sum = array_word(*board);
  if (board_only) return f;

  auto sliced = boot(game);
  uint64_t remainder = sliced->dot_remainder;
  t = Clock::now();
  for (uint64_t i = 0; i < f.slices; ++i) {
    const uint64_t x = uint64_t{sliced->sh4_clock} * vesk::kDotsPerLine + remainder;
    remainder = x % vesk::kDotClock;
    sliced->slave_cpu->run(int32_t(x / vesk::kDotClock));
  }
  f.sliced_seconds = seconds_since(t);

  auto alone = boot(game);
  t = Clock::now();
  for (uint64_t left = f.cycles; left > 0;) {
    const int32_t n = int32_t(std::min<uint64_t>(left, 0x7FFFFFFF));
    alone->slave_cpu->run(n);
    left -= uint64_t(n);
  }
  f.alone_seconds = seconds_since(t);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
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

  if (argc > 2 && (std::strcmp(argv[2], "translated") == 0 || std::strcmp(argv[2], "interpreted") == 0)) {
    const bool translated = std::strcmp(argv[2], "translated") == 0;
    setenv("VESK_SH4_TRANSLATE", translated ? "1" : "0", 1);
    const Figures f = measure(game, frames, true);
    std::printf("%s: board %.3f s\n", argv[2], f.board_seconds);
    return 0;
  }
  // The fastest of five rounds each, the two ways taking turns within a
  // round, so that a busy spell of the machine falls on both of them.
  Figures best[2];
  for (int round = 0; round < 5; ++round) {
    for (int way = 0; way < 2; ++way) {
      setenv("VESK_SH4_TRANSLATE", way == 0 ? "0" : "1", 1);
      const Figures f = measure(game, frames);
      Figures& b = best[way];
      if (round == 0) {
        b = f;
        continue;
      }
      b.board_seconds = std::min(b.board_seconds, f.board_seconds);
      b.alone_seconds = std::min(b.alone_seconds, f.alone_seconds);
      b.sliced_seconds = std::min(b.sliced_seconds, f.sliced_seconds);
    }
  }
  const Figures& interpreted = best[0];
  const Figures& translated = best[1];
  std::printf("hikaru board, busy slave loop, %d frames (%llu cycles a CPU, %llu slices):\n", frames,
              (unsigned long long)interpreted.cycles, (unsigned long long)interpreted.slices);
  for (const Figures* f : {&interpreted, &translated}) {
    std::printf("  %-12s board %.3f s; slave alone: %.3f s in the slices, %.3f s in one run (%.3f us a slice)\n",
                f == &interpreted ? "interpreted" : "translated", f->board_seconds, f->sliced_seconds,
                f->alone_seconds, (f->sliced_seconds - f->alone_seconds) * 1e6 / double(f->slices));
  }
  std::printf("  ratio interpreted / translated: board %.2fx, slave alone %.2fx in slices, %.2fx in one run\n",
              interpreted.board_seconds / translated.board_seconds,
              interpreted.sliced_seconds / translated.sliced_seconds,
              interpreted.alone_seconds / translated.alone_seconds);
  std::printf("  the loop's array %s between the two\n", interpreted.sum == translated.sum ? "agrees" : "DIFFERS");
  return 0;
}

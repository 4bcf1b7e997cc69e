// The 837-13551 running the homebrew io_rom against the homebrew MIE program
// on the whole board: the board's states a second of host time with its
// wait-loop skipping on and off, measured in the same run, their ratio, and
// the lock step's calls of the board per frame.
//
//   hikaru_io13551_bench [frames]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_fixture.h"
#include "common/files.h"
#include "io/io837_13551.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

Bytes program(const char* name) {
  std::optional<Bytes> bytes = read_whole_file(std::string(VESK_Z80_PROGRAMS) + "/" + name + ".bin");
  if (!bytes) {
    std::fprintf(stderr, "ERROR: %s not built\n", name);
    std::exit(1);
  }
  return *bytes;
}

struct Figures {
  double seconds;
  uint64_t states, skipped, calls;
  unsigned replies;
};

Figures measure(bool skip, int frames) {
  setenv("VESK_TURNS", skip ? "1" : "0", 1);
  auto game = test::board_game();
  game->io = "837-13551";
  for (Game::Section& s : game->sections)
    if (s.name == "mie") s.bytes = program("mie_rom");
  test::add_section(*game, "io_rom", program("io13551_rom"));
  auto board = make_hikaru(*game, NetLinkSettings{});
  board->reset();
  board->run_frame();
  board->mie->write(0, 0x01000000, 2, 0x100);
  Bytes code = program("mie_program");
  code[5] = 8;  // the line at 115,200 baud
  for (size_t i = 0; i < code.size(); ++i) board->mie->write(0, 0x00820000 + 2u * (0x8000 + i), 2, code[i]);
  board->mie->write(0, 0x00820000 + 2u * 0xBFFF, 2, 0x5A);
  board->mie->write(0, 0x01000000, 2, 0x000);
  auto* io = static_cast<Io837_13551*>(board->mie->io_line_board());
  board->run_frame();
  const uint64_t states0 = io->cycles, skipped0 = io->states_skipped, calls0 = io->run_calls;
  const uint8_t replies0 = board->mie_ram.span()[0x1200];
  const auto t0 = Clock::now();
  for (int i = 0; i < frames; ++i) board->run_frame();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return {seconds, io->cycles - states0, io->states_skipped - skipped0, io->run_calls - calls0,
          unsigned(uint8_t(board->mie_ram.span()[0x1200] - replies0))};
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  const Figures on = measure(true, frames);
  const Figures off = measure(false, frames);
  for (const auto& [name, f] : {std::pair{"skipping on ", on}, std::pair{"skipping off", off}}) {
    std::printf("%s: %.0f board states/s of host time (%.1f%% skipped), %.1f lock-step calls a frame, %u replies (mod 256)\n",
                name, double(f.states) / f.seconds, 100.0 * double(f.skipped) / double(f.states),
                double(f.calls) / frames, f.replies);
  }
  std::printf("ratio on/off: %.2f\n", (double(on.states) / on.seconds) / (double(off.states) / off.seconds));
  return 0;
}

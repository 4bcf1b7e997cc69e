// A benchmark run by hand, not a test: frames a second of the Gaelco board
// (revision 020419) idle (the master in a branch-to-self, the slave held) and
// with the homebrew program running (the master's sound interrupt every
// fourth sample, the slave idle, pmx1 thread 0 counting in a loop through
// every slice's budget), as multiples of the board's real 59.39 frames a
// second, and the busy board's speed as a ratio to the idle one's; the busy
// board once more with the pmx1 translator off (VESK_PMX1_TRANSLATE=0), and
// the frame time with it on as a ratio to the time with it off.
//
// gaelco_bench [frames]   (default 600)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/files.h"
#include "gaelco/atvtrack.h"

namespace {

using namespace vesk;

constexpr double kRealFps = 59.39;

double frames_per_second(std::vector<uint8_t> boot, int frames) {
  Ref020419 board("bench", std::move(boot));
  board.build();
  board.reset();
  for (int i = 0; i < 30; ++i) board.run_frame();  // warm: blocks translated, thread 0 started
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) board.run_frame();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return frames / s;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
  std::vector<uint8_t> idle(1024, 0);
  const uint8_t branch_to_self[] = {0xFE, 0xAF, 0x09, 0x00};
  std::memcpy(idle.data(), branch_to_self, sizeof branch_to_self);
  const std::string path = std::string(VESK_GAELCO_PROGRAMS) + "/release_and_tone_nand.bin";
  const auto program = read_whole_file(path);
  if (!program || program->size() != 1024) {
    std::fprintf(stderr, "ERROR: no test program at %s\n", path.c_str());
    return 1;
  }
  const double idle_fps = frames_per_second(idle, frames);
  const double busy_fps = frames_per_second(std::vector<uint8_t>(program->begin(), program->end()), frames);
  setenv("VESK_PMX1_TRANSLATE", "0", 1);
  const double plain_fps = frames_per_second(std::vector<uint8_t>(program->begin(), program->end()), frames);
  unsetenv("VESK_PMX1_TRANSLATE");
  std::printf("idle board:    %8.1f frames/s, %6.2f x real time\n", idle_fps, idle_fps / kRealFps);
  std::printf("busy thread 0: %8.1f frames/s, %6.2f x real time\n", busy_fps, busy_fps / kRealFps);
  std::printf("busy / idle:   %8.3f\n", busy_fps / idle_fps);
  std::printf("busy, pmx1 not translated: %8.1f frames/s; frame time translated / not: %.3f\n", plain_fps,
              plain_fps / busy_fps);
  return 0;
}

// A benchmark run by hand, not a test: nanoseconds per stereo sample of one
// sound board (its ARM7 held) idle, with 64 filtered ADPCM channels playing,
// and with those and a full 128-step DSP program, each printed against real
// time (22,676 ns a sample at 44,100 Hz) and against the idle board measured
// in the same run.

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "sound/aica_board.h"
#include "tools/aica-render/aica_patches.h"

namespace {

using vesk::AicaSoundBoard;

double ns_per_sample(int load, uint32_t samples) {
  std::vector<uint8_t> wave(AicaSoundBoard::kWaveBytes, 0);
  // An SH-4 clock of 44,100 Hz: one cycle, one sample.
  AicaSoundBoard board(0, wave, 44'100, nullptr);
  if (load >= 1) vesk::set_up_busy_channels(board.aica(), wave);
  if (load >= 2) vesk::set_up_full_dsp(board.aica());
  board.run(1000);  // warm up
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    board.samples().clear();
    const auto t0 = std::chrono::steady_clock::now();
    board.run(samples);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / samples);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t samples = argc > 1 ? uint32_t(std::atoi(argv[1])) : 200'000;
  const double real_time = 1e9 / 44'100;
  const double idle = ns_per_sample(0, samples);
  const char* names[] = {"idle", "64 filtered ADPCM channels", "64 channels and 128 DSP steps"};
  for (int load = 0; load < 3; ++load) {
    const double ns = load == 0 ? idle : ns_per_sample(load, samples);
    std::printf("%-32s %9.1f ns a sample, %6.3f of real time, %6.1f x idle\n", names[load], ns,
                ns / real_time, ns / idle);
  }
  return 0;
}

// aica-render PATCH FILE [SECONDS]
//
// Renders one of the synthetic patches (sine, adpcm, sweep, echo) through the
// AICA alone to FILE, a 16-bit stereo WAV at 44,100 Hz (2 seconds unless
// told), and prints what the chip's arithmetic predicts of it: the tone's
// frequency and its peak. Exits with 1 when the file cannot be written, 2 on
// a usage error.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/wav_writer.h"
#include "tools/aica-render/aica_patches.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: aica-render sine|adpcm|sweep|echo FILE [SECONDS]\n");
    return 2;
  }
  double seconds = 2;
  if (argc == 4) {
    char* end = nullptr;
    seconds = std::strtod(argv[3], &end);
    if (*end != 0 || !(seconds > 0 && seconds <= 600)) return 2;
  }
  vesk::PatchChip chip;
  vesk::PatchPrediction prediction;
  if (!vesk::set_up_patch(chip, argv[1], prediction)) {
    std::fprintf(stderr, "ERROR: no patch '%s'\n", argv[1]);
    return 2;
  }
  const auto samples = vesk::render_patch(chip, argv[1], uint32_t(seconds * 44'100));
  vesk::WavWriter wav(argv[2], 44'100, 2);
  if (!wav.is_open()) {
    std::fprintf(stderr, "ERROR: cannot write '%s'\n", argv[2]);
    return 1;
  }
  wav.append(samples);
  if (wav.failed()) return 1;  // the recorder told which write failed
  std::printf("%s: %.3f Hz, peak %d (%s)\n", argv[1], prediction.frequency, prediction.peak,
              prediction.note.c_str());
  return 0;
}

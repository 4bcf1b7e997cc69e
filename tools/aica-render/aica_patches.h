#pragma once

// Synthetic patches for one AICA without its ARM7: the register writes and
// wave data of a few test sounds, for the render tool and the benchmark.

#include <cstdint>
#include <string>
#include <vector>

#include "sound/aica.h"

namespace vesk {

// An AICA over 8 MB of wave RAM of its own, with a host that ignores its lines.
class PatchChip {
 public:
  PatchChip();
  PatchChip(const PatchChip&) = delete;
  PatchChip& operator=(const PatchChip&) = delete;

  Aica& aica() { return aica_; }
  std::vector<uint8_t>& wave() { return wave_; }
  void set(uint32_t r, uint32_t value) { aica_.write_register(r, 2, value); }
  // One stereo sample appended to `out`.
  void sample(std::vector<int16_t>& out);

 private:
  struct QuietHost final : AicaHost {
    void set_fiq(bool) override {}
    void hold_arm(bool) override {}
    void set_interrupt(bool) override {}
  };
  std::vector<uint8_t> wave_;
  QuietHost host_;
  Aica aica_;
};

// What a patch is expected to sound like, by the chip's arithmetic.
struct PatchPrediction {
  double frequency = 0;  // Hz of the tone, 0 for none
  int peak = 0;          // the largest sample of the tone
  std::string note;
};

// The patches: "sine" (a looped 32-sample sine of amplitude 12,000 at octave
// 0, frequency number 0: 1,378.125 Hz), "adpcm" (the same sine as ADPCM),
// "sweep" (a sawtooth through the filter, its cutoff swept up by the filter
// envelope), "echo" (a 0.1 s burst of the sine and its echo through the DSP
// 0.25 s later at half the level). Returns false for an unknown name.
bool set_up_patch(PatchChip& chip, const std::string& name, PatchPrediction& prediction);
// Renders `samples` stereo samples; the echo patch keys its burst off at 0.1 s.
std::vector<int16_t> render_patch(PatchChip& chip, const std::string& name, uint32_t samples);

// The benchmark's loads: 64 channels of looped ADPCM through the filter with
// LFOs and sends, and a DSP program of 128 steps with memory accesses.
void set_up_busy_channels(Aica& aica, std::vector<uint8_t>& wave);
void set_up_full_dsp(Aica& aica);

// ADPCM nibbles (two a byte, low first) that follow `samples`: each nibble
// the one whose decoded sample comes nearest.
std::vector<uint8_t> encode_adpcm(const std::vector<int16_t>& samples);

}  // namespace vesk

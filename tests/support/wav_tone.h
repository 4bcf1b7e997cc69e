#pragma once

// What a test hears in a recorded 16-bit stereo WAV file: each side's peak
// and the frequency of its tone from rising zero crossings, measured here,
// and the same two figures as sox's "stat" effect reports them.

#include <optional>
#include <string>

namespace vesk::test {

struct Tone {
  double frequency = 0;  // Hz, from rising zero crossings
  int peak = 0;          // largest absolute sample
};

struct WavTone {
  unsigned rate = 0;
  Tone left, right;
};

// The tone of a file written by WavWriter (44-byte header, 16-bit PCM, two
// channels), skipping its first `skip_seconds`; none for another file.
std::optional<WavTone> measure_wav(const std::string& path, double skip_seconds);

struct SoxStat {
  double rough_frequency = 0;
  double maximum_amplitude = 0;  // of 1.0 at full scale
};
// "sox FILE -n remix CHANNEL trim SKIP [LENGTH] stat" for channel 1 (left) or 2
// (right): sox counts the rough frequency over interleaved samples, so a
// stereo file is measured one side at a time. None when sox is missing or
// prints no figures.
// A length of 0 runs to the end.
std::optional<SoxStat> sox_stat(const std::string& path, double skip_seconds, int channel, double length = 0);

}  // namespace vesk::test

/*
 * Measures tones in stereo WAV files two ways. measure_wav reads a 44-byte header and interleaved
 * 16-bit pairs, splits them by side and counts rising zero crossings in tone_of. sox_stat runs
 * sox's stat effect through the shell and picks two figures out of its text.
 */
#include "support/wav_tone.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace vesk::test {

namespace {

Tone tone_of(const std::vector<int16_t>& s, unsigned rate) {
  Tone t;
  size_t first = 0, last = 0, rises = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    t.peak = std::max(t.peak, std::abs(int(s[i])));
    // A rise is a step from a negative sample to zero or above.
    if (i > 0 && s[i - 1] < 0 && s[i] >= 0) {
      if (rises == 0) first = i;
      last = i;
      ++rises;
    }
  }
  // Full periods between the first and last rise, over the samples between them. For example, 11
  // rises 480 samples apart at 48000 Hz give 10 * 48000 / 480 = 1000 Hz; fewer than two rises
  // leave 0.
  if (rises > 1) t.frequency = double(rises - 1) * rate / double(last - first);
  return t;
}

}  // namespace

std::optional<WavTone> measure_wav(const std::string& path, double skip_seconds) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  uint8_t header[44];
  std::vector<int16_t> data;
  if (std::fread(header, 1, 44, f) == 44) {
    int16_t pair[2];
    while (std::fread(pair, 2, 2, f) == 2) data.insert(data.end(), pair, pair + 2);
  }
  std::fclose(f);
  // Accepts a RIFF file whose header gives 2 channels and 16 bits per sample; no other field is
  // checked.
  if (std::memcmp(header, "RIFF", 4) != 0 || header[22] != 2 || header[34] != 16) return std::nullopt;
  WavTone w;
  std::memcpy(&w.rate, header + 24, 4);
  // skip counts single values, two per frame, so 0.5 s at 48000 Hz skips 48000 values.
  const size_t skip = 2 * size_t(skip_seconds * w.rate);
  std::vector<int16_t> left, right;
  for (size_t i = skip; i + 1 < data.size(); i += 2) {
    left.push_back(data[i]);
    right.push_back(data[i + 1]);
  }
  w.left = tone_of(left, w.rate);
  w.right = tone_of(right, w.rate);
  return w;
}

std::optional<SoxStat> sox_stat(const std::string& path, double skip_seconds, int channel, double length) {
  char trim[64] = "";
  // A positive length becomes trim's second argument; otherwise trim runs to the end.
  if (length > 0) std::snprintf(trim, sizeof trim, " %.3f", length);
  char command[1024];
  std::snprintf(command, sizeof command, "sox '%s' -n remix %d trim %.3f%s stat 2>&1", path.c_str(), channel,
                skip_seconds, trim);
  std::istringstream lines(run_command(command).output);
  SoxStat s;
  bool frequency = false, amplitude = false;
  std::string line;
  while (std::getline(lines, line)) {
    double v;
    // Lines are matched by their leading text. Both figures must appear, which also yields none
    // when sox is missing, since its error text lands in the same output.
    if (std::sscanf(line.c_str(), "Rough frequency: %lf", &v) == 1) {
      s.rough_frequency = v;
      frequency = true;
    } else if (std::sscanf(line.c_str(), "Maximum amplitude: %lf", &v) == 1) {
      s.maximum_amplitude = v;
      amplitude = true;
    }
  }
  if (!frequency || !amplitude) return std::nullopt;
  return s;
}

}  // namespace vesk::test

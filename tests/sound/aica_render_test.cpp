// aica-render's patches as sox hears them, against what the chip's arithmetic
// predicts: the 32-sample sine at 1,378.125 Hz and peak 12,000, the same in
// ADPCM, a filter sweep that opens, and a DSP echo at half the level 0.25 s
// after its burst.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/run_command.h"
#include "support/temp_dir.h"
#include "support/wav_tone.h"

namespace vesk {
namespace {

constexpr double kFullScale = 32'768;

std::string render(test::TempDir& dir, const std::string& patch) {
  const std::string wav = dir.file(patch + ".wav");
  const std::string command = "'" AICA_RENDER "' " + patch + " '" + wav + "' > /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return wav;
}

TEST(AicaRender, SineAndAdpcmSineAtOctaveZeroFrequencyZero) {
  test::TempDir dir;
  for (const char* patch : {"sine", "adpcm"}) {
    const std::string wav = render(dir, patch);
    const auto tone = test::measure_wav(wav, 0.1);
    ASSERT_TRUE(tone.has_value()) << patch;
    EXPECT_NEAR(tone->left.frequency, 44'100.0 / 32, 0.2) << patch;
    EXPECT_NEAR(tone->left.peak, 12'000, 12'000 * 0.01) << patch;
    EXPECT_EQ(tone->right.peak, tone->left.peak) << patch;
    const auto stat = test::sox_stat(wav, 0.1, 1);
    ASSERT_TRUE(stat.has_value()) << "sox";
    EXPECT_NEAR(stat->rough_frequency, 1378.125, 10) << patch;
    EXPECT_NEAR(stat->maximum_amplitude, 12'000 / kFullScale, 0.004) << patch;
  }
  // The PCM sine is exact.
  const auto exact = test::measure_wav(dir.file("sine.wav"), 0.1);
  EXPECT_EQ(exact->left.peak, 12'000);
}

TEST(AicaRender, FilterSweepOpensFromNearSilence) {
  test::TempDir dir;
  const std::string wav = render(dir, "sweep");
  const auto closed = test::sox_stat(wav, 0, 1, 0.2);
  const auto open = test::sox_stat(wav, 1.5, 1);
  ASSERT_TRUE(closed && open) << "sox";
  EXPECT_LT(closed->maximum_amplitude, 0.02);
  EXPECT_GT(open->maximum_amplitude, 0.2);
  // sox's rough figure reads a sawtooth's harmonics; its period is the loop's.
  const auto tone = test::measure_wav(wav, 1.5);
  ASSERT_TRUE(tone.has_value());
  EXPECT_NEAR(tone->left.frequency, 1378.125, 0.5);
}

TEST(AicaRender, DspEchoAtHalfTheLevelAQuarterSecondLater) {
  test::TempDir dir;
  const std::string wav = render(dir, "echo");
  const auto burst = test::sox_stat(wav, 0.01, 1, 0.08);
  const auto gap = test::sox_stat(wav, 0.13, 1, 0.11);
  const auto echo = test::sox_stat(wav, 0.26, 1, 0.08);
  const auto after = test::sox_stat(wav, 0.40, 1);
  ASSERT_TRUE(burst && gap && echo && after) << "sox";
  EXPECT_NEAR(burst->maximum_amplitude, 12'000 / kFullScale, 0.001);
  EXPECT_EQ(gap->maximum_amplitude, 0);
  // 12,000 through a 16-bit delay line and a coefficient of 0.5.
  EXPECT_NEAR(echo->maximum_amplitude, 6'000 / kFullScale, 0.001);
  EXPECT_NEAR(echo->rough_frequency, 1378.125, 15);
  EXPECT_EQ(after->maximum_amplitude, 0);
}

// A file that cannot be written, from the start (/dev/full) or part-way (a
// file size limit of 8 KB, with SIGXFSZ ignored so that the write fails
// instead), ends aica-render with status 1 and its line.
TEST(AicaRender, AFileThatCannotBeWrittenEndsWithStatusOne) {
  test::TempDir dir;
  const std::string part = dir.file("part.wav");
  struct Case {
    std::string shell;  // before the command
    std::string file;
    std::string told;
  };
  const Case cases[] = {
      {"", "/dev/full", "ERROR: cannot write '/dev/full'\n"},
      {"trap '' XFSZ; ulimit -f 16; ", part,
       "ERROR: WAV recording '" + part + "': a write failed (File too large); the recording stops here\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string command = c.shell + "'" AICA_RENDER "' sine '" + c.file + "' 1 2>&1 > /dev/null";
    const test::CommandRun r = test::run_command(command);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output, c.told);
  }
}

}  // namespace
}  // namespace vesk

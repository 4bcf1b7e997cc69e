// The sound that reaches the frontend: the test BOOTROM's ARM7 program plays
// a 32-sample sine of amplitude 12,000 at one sample per output sample on
// sound board 0, so the frontend gets 44,100 / 32 = 1,378.125 Hz at peak
// 12,000 (0.3662 of full scale) on both sides, in the default sound mode and
// level. vesk-testfe --wav records what the core handed over (with --gl: the
// board runs its frames once a drawing is made).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/files.h"
#include "hikaru/boot_fixture.h"
#include "support/wav_tone.h"

namespace vesk {
namespace {

std::string read_text(const std::string& path) {
  const auto bytes = read_whole_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(FrontendSound, TheBootromsToneReachesTheFrontend) {
  test::BootromSets sets{test::SetForm::folder};
  const std::string wav = sets.dir.file("tone.wav");
  const std::string log = sets.dir.file("testfe.log");
  const std::string command = "'" VESK_TESTFE "' --gl --frames 90 --wav '" + wav + "' --system '" +
                              sets.system.string() + "' '" VESK_CORE "' '" + sets.content + "' > '" + log +
                              "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto tone = test::measure_wav(wav, 0.5);
  ASSERT_TRUE(tone.has_value()) << read_text(log);
  EXPECT_EQ(tone->rate, 44'100u);
  for (const test::Tone& side : {tone->left, tone->right}) {
    EXPECT_EQ(side.peak, 12'000) << read_text(log);
    EXPECT_NEAR(side.frequency, 1378.125, 0.5);
  }
  for (int channel : {1, 2}) {
    const auto stat = test::sox_stat(wav, 0.5, channel);
    ASSERT_TRUE(stat.has_value()) << "sox";
    EXPECT_NEAR(stat->rough_frequency, 1378.125, 10);
    EXPECT_NEAR(stat->maximum_amplitude, 12'000 / 32'768.0, 0.0005);
  }
}


// A recording whose writes fail part way (the file-size limit reached, its
// signal ignored) is told and ends the run with status 1, not 0.
TEST(FrontendSound, ARecordingCutShortEndsTheTestFrontendWithStatus1) {
  test::BootromSets sets{test::SetForm::folder};
  const std::string wav = sets.dir.file("tone.wav");
  const std::string log = sets.dir.file("testfe.log");
  const std::string run = "'" VESK_TESTFE "' --gl --system '" + sets.system.string() + "' --wav '" + wav + "' ";
  // A first run writes the game list, so that the limited one writes only
  // its recording.
  const std::string first = run + "--frames 1 '" VESK_CORE "' '" + sets.content + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(first.c_str()), 0) << first;
  // Only the program is limited: what it says goes through a pipe, not a
  // file. 128 blocks of 512 bytes take the header and a few of the 90 frames.
  const std::string command = "(trap '' XFSZ; ulimit -f 128; " + run + "--frames 90 '" VESK_CORE "' '" +
                              sets.content + "'; echo status $?) 2>&1 | cat > '" + log + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string said = read_text(log);
  EXPECT_NE(said.find("ERROR: WAV recording '" + wav + "': a write failed"), std::string::npos) << said;
  EXPECT_NE(said.find("status 1\n"), std::string::npos) << said;
}

}  // namespace
}  // namespace vesk

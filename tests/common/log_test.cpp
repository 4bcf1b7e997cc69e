#include "common/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace vesk {
namespace {

// Distinct arrays, so the linker cannot merge them into one key.
const char kKeyA[] = "key a %d";
const char kKeyB[] = "key a %d";
const char kKeyC[] = "key c %d";

TEST(ShouldTell, EachTextOnce) {
  EXPECT_TRUE(should_tell(kKeyA, "limiter: once"));
  EXPECT_FALSE(should_tell(kKeyA, "limiter: once"));
}

TEST(ShouldTell, EightTextsPerKeyAndARefusedTextIsNotRemembered) {
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(should_tell(kKeyC, "per key " + std::to_string(i))) << i;
  EXPECT_FALSE(should_tell(kKeyC, "per key 8"));
  // The ninth was refused by its key's count, not remembered as told: it
  // stays untold under that key, but another key may still tell it once.
  EXPECT_FALSE(should_tell(kKeyC, "per key 8"));
  EXPECT_TRUE(should_tell(kKeyB, "per key 8"));
}

TEST(ShouldTell, KeysAreIdentitiesNotTexts) {
  // kKeyA and kKeyB hold equal text but count apart.
  EXPECT_TRUE(should_tell(kKeyB, "identity 1"));
  EXPECT_FALSE(should_tell(kKeyA, "identity 1"));  // told under another key: never again
  EXPECT_TRUE(should_tell(kKeyA, "identity 2"));
}

TEST(TellLimited, WritesOnceAndCutsAt511Characters) {
  test::StderrCapture capture;
  static const char kFormat[] = "long %s|";
  std::string long_text(600, 'x');
  tell_limited(LogLevel::warning, kFormat, long_text.c_str());
  tell_limited(LogLevel::warning, kFormat, long_text.c_str());
  std::string out = capture.take();
  EXPECT_EQ(out, std::string(511, 'x').insert(0, "long ").substr(0, 511));
  EXPECT_FALSE(should_tell(kKeyA, out));  // the cut text is the one remembered
}

// What a sink received, one line at a time.
std::vector<std::pair<LogLevel, std::string>> sunk;
void record_line(LogLevel level, std::string_view line) { sunk.emplace_back(level, std::string(line)); }

TEST(LogLines, GoToTheirStreamsOrAllToTheSink) {
  {
    test::StderrCapture err;
    ::testing::internal::CaptureStdout();
    log_info("board: %d frames\n", 5);
    log_warning("sh4: %s\n", "slow");
    log_error("'%s' is not %zu bytes long\n", "nvram", size_t{65536});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "board: 5 frames\n");
    EXPECT_EQ(err.take(), "sh4: slow\nERROR: 'nvram' is not 65536 bytes long\n");
  }
  sunk.clear();
  set_log_sink(record_line);
  {
    test::StderrCapture err;
    ::testing::internal::CaptureStdout();
    log_info("seen %u\n", 1u);
    log_error("bad %s\n", "value");
    // A line longer than the buffer is cut, not overrun.
    log_warning("%s", std::string(3000, 'z').c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err.take(), "");
  }
  set_log_sink(nullptr);
  ASSERT_EQ(sunk.size(), 3u);
  EXPECT_EQ(sunk[0], std::make_pair(LogLevel::info, std::string("seen 1\n")));
  EXPECT_EQ(sunk[1], std::make_pair(LogLevel::error, std::string("ERROR: bad value\n")));
  EXPECT_EQ(sunk[2], std::make_pair(LogLevel::warning, std::string(2047, 'z')));
}

TEST(TellLimited, GoesToTheSinkAtItsLevelOnce) {
  sunk.clear();
  set_log_sink(record_line);
  static const char kFormat[] = "ERROR: link: peer %d refused\n";
  tell_limited(LogLevel::error, kFormat, 3);
  tell_limited(LogLevel::error, kFormat, 3);
  tell_limited(LogLevel::error, kFormat, 4);
  set_log_sink(nullptr);
  ASSERT_EQ(sunk.size(), 2u);
  EXPECT_EQ(sunk[0], std::make_pair(LogLevel::error, std::string("ERROR: link: peer 3 refused\n")));
  EXPECT_EQ(sunk[1], std::make_pair(LogLevel::error, std::string("ERROR: link: peer 4 refused\n")));
}

// A part's own stream: standard error stands for the log (once per text
// under a key, every time without one); a file of the caller's takes every
// line as it is; null takes none.
TEST(TellLine, StandardStreamsMeanTheLogOtherStreamsTakeTheLineAsItIs) {
  static const char kKey[] = "tell_line key";
  sunk.clear();
  set_log_sink(record_line);
  tell_line(stderr, LogLevel::warning, kKey, "aica: unknown register\n");
  tell_line(stderr, LogLevel::warning, kKey, "aica: unknown register\n");
  tell_line(stdout, LogLevel::info, nullptr, "card: moved\n");
  tell_line(stdout, LogLevel::info, nullptr, "card: moved\n");
  tell_line(nullptr, LogLevel::error, nullptr, "nowhere\n");
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  tell_line(file, LogLevel::warning, kKey, "to the file\n");
  tell_line(file, LogLevel::warning, kKey, "to the file\n");
  set_log_sink(nullptr);
  EXPECT_EQ(sunk,
            (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::warning, "aica: unknown register\n"},
                                                           {LogLevel::info, "card: moved\n"},
                                                           {LogLevel::info, "card: moved\n"}}));
  std::rewind(file);
  char text[64] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 24u);
  EXPECT_STREQ(text, "to the file\nto the file\n");
  std::fclose(file);
}

TEST(FatalErrorDeathTest, PrintsTheFatalLineAndAborts) {
  EXPECT_DEATH(fatal_error("sh4 %c pc %08X", 'M', 0x8C0010A0u), "^FATAL: sh4 M pc 8C0010A0\n$");
  std::string huge(2000, 'y');
  EXPECT_DEATH(fatal_error("%s", huge.c_str()), "^FATAL: y{1023}\n$");
}

}  // namespace
}  // namespace vesk

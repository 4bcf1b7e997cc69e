// vesk-runner on homebrew Gaelco sets of both shapes: the board runs, its
// display comes on, its sound is made, and its flash is kept in kept.bin.

#include <gtest/gtest.h>

#include <string>

#include "common/files.h"
#include "support/gaelco_sets.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

// vesk-runner with `arguments`, its standard error with its output.
test::CommandRun run_runner(const std::string& arguments, const std::string& environment = "") {
  return test::run_command(environment + " '" VESK_RUNNER "' " + arguments + " 2>&1");
}

TEST(GaelcoRunner, RunsBothShapesAndKeepsTheirFlash) {
  struct Case {
    const char* set;
    const char* revision;
    size_t kept_bytes;
  };
  for (const Case& c :
       {Case{"atvtrack", "nand", 8 + 4 * (8 + 16896)}, Case{"smashdrv", "nor", 8 + 8 + 65536}}) {
    test::TempDir dir;
    const auto program =
        read_whole_file(std::string(VESK_GAELCO_PROGRAMS) + "/release_and_tone_" + c.revision + ".bin");
    ASSERT_TRUE(program);
    const auto set = test::write_gaelco_set(dir.path() / "roms", c.set, *program);
    const test::CommandRun r =
        run_runner("--frames 60 --save '" + dir.file("saves") + "' '" + set.string() + "'");
    const std::string& out = r.output;
    EXPECT_NE(out.find("display: on, "), std::string::npos) << out;
    EXPECT_NE(out.find("frames: 60, "), std::string::npos) << out;
    EXPECT_EQ(r.status, 0) << out;
    // About a second of sound at 32,227 pairs a second (60 frames of 2,000
    // slices of 1/120,000 s).
    EXPECT_TRUE(out.find(" 32226 sample pairs") != std::string::npos ||
                out.find(" 32227 sample pairs") != std::string::npos)
        << out;
    const auto kept = read_whole_file(dir.file("saves/vesk/" + std::string(c.set) + "/kept.bin"));
    ASSERT_TRUE(kept) << c.set;
    EXPECT_EQ(kept->size(), c.kept_bytes) << c.set;
    EXPECT_EQ(std::string(kept->begin(), kept->begin() + 8), "VEVOROR1");
  }
}

// A recording that cannot be written (/dev/full takes no byte) is told when
// the board is built; the frames all run, and the run ends with status 1.
TEST(GaelcoRunner, ARecordingThatCannotBeWrittenEndsTheRunWithStatus1) {
  test::TempDir dir;
  const auto program = read_whole_file(std::string(VESK_GAELCO_PROGRAMS) + "/release_and_tone_nand.bin");
  ASSERT_TRUE(program);
  const auto set = test::write_gaelco_set(dir.path() / "roms", "atvtrack", *program);
  const test::CommandRun r = run_runner(
      "--frames 3 --save '" + dir.file("saves") + "' '" + set.string() + "'", "VESK_WAV=/dev/full");
  const std::string& out = r.output;
  EXPECT_NE(out.find("ERROR: VESK_WAV: cannot write '/dev/full'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("frames: 3, "), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: the VESK_WAV recording could not be written\n"), std::string::npos) << out;
  EXPECT_EQ(r.status, 1) << out;
}

// A kept.bin that cannot be written (the saves folder given is a regular
// file, which stops root too) is told and ends the run with status 1, after
// the frames, as a Hikaru game's saves do; what is there stays as it was.
TEST(GaelcoRunner, AKeptBinThatCannotBeWrittenEndsWithStatus1) {
  test::TempDir dir;
  const auto program = read_whole_file(std::string(VESK_GAELCO_PROGRAMS) + "/release_and_tone_nand.bin");
  ASSERT_TRUE(program);
  const auto set = test::write_gaelco_set(dir.path() / "roms", "atvtrack", *program);
  const std::string blocker = "a file, not a folder";
  test::write_file(dir.path() / "saves", blocker);
  for (const char* every : {"", "--save-every 20 "}) {
    const test::CommandRun r = run_runner("--frames 60 " + std::string(every) + "--save '" +
                                          dir.file("saves") + "' '" + set.string() + "'");
    const std::string& out = r.output;
    EXPECT_NE(out.find("frames: 60, "), std::string::npos) << out;
    EXPECT_NE(
        out.find("ERROR: atvtrack: cannot write '" + dir.file("saves") + "/vesk/atvtrack/kept.bin.new-"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("ERROR: the saves could not all be written\n"), std::string::npos) << out;
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(read_whole_file(dir.file("saves")), Bytes(blocker.begin(), blocker.end()));
  }
}

}  // namespace
}  // namespace vesk

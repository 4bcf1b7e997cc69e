// vesk-runner: loads a set as the front end does, runs frames, writes the
// saves, prints the board's lines and its frame rate, and refuses a set that
// cannot be loaded with its error lines and a non-zero status.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "boot_fixture.h"
#include "support/free_port.h"
#include "support/run_command.h"
#include "support/wav_tone.h"

namespace vesk {
namespace {

// vesk-runner with `arguments`, its standard error with its output.
test::CommandRun run_runner(const std::string& arguments, const std::string& environment = "") {
  return test::run_command(environment + " '" VESK_RUNNER "' " + arguments + " 2>&1");
}

// Frames each linked cabinet runs: long enough that both processes live
// while the two cables link (a cable tries its next cabinet every 0.5 s).
constexpr long kLinkFrames = 1500;

TEST(VeskRunner, RunsTheBootromSetAndWritesItsSaves) {
  test::BootromSets sets(test::SetForm::zip);
  const std::string saves = (sets.dir.path() / "saves").string();
  const test::CommandRun r = run_runner("--frames 5 --system '" + sets.system.string() + "' --save '" +
                                        saves + "' '" + sets.content + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("VESK TEST BOOTROM 1.0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("main board EEPROM: no image, blank\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("frames: 5, "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" frames per second\n"), std::string::npos) << r.output;
  // The saves folder <save>/vesk/<set> holds the backup RAM with the
  // BOOTROM's signature and the two EEPROM images.
  const auto folder = std::filesystem::path(saves) / "vesk" / "bootrom";
  const auto nvram = read_whole_file((folder / "nvram").string());
  ASSERT_TRUE(nvram.has_value()) << r.output;
  ASSERT_EQ(nvram->size(), 65536u);
  EXPECT_EQ(std::string(nvram->begin(), nvram->begin() + 4), "VESK");
  // The BOOTROM programmed the main EEPROM (128 bytes of 8 bits) through its
  // port A: "VE" at byte 0 and "SK" at byte 0x7E, the rest left blank.
  const auto main_eeprom = read_whole_file((folder / "main_eeprom").string());
  ASSERT_TRUE(main_eeprom.has_value()) << r.output;
  Bytes expected(128, 0xFF);
  expected[0] = 'V';
  expected[1] = 'E';
  expected[0x7E] = 'S';
  expected[0x7F] = 'K';
  EXPECT_EQ(*main_eeprom, expected);
  EXPECT_EQ(std::filesystem::file_size(folder / "mie_eeprom"), 128u);
}

TEST(VeskRunner, TheSystemFolderDefaultsToTheContentsFolder) {
  test::BootromSets sets(test::SetForm::folder);
  const test::CommandRun r = run_runner("--frames 1 '" + sets.content + "/'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(sets.roms / "vesk" / "vesk-games.json"));
  EXPECT_NE(r.output.find("frames: 1, "), std::string::npos) << r.output;
}

// A set named by a bare name, run from its folder: the content folder is
// ".", so the set's folder beside it is found.
TEST(VeskRunner, ABareSetNameIsASetOfTheWorkingFolder) {
  test::BootromSets sets(test::SetForm::folder);
  const std::filesystem::path content(sets.content);
  const test::CommandRun r =
      run_runner("--frames 1 --system '" + sets.system.string() + "' '" + content.filename().string() + "'",
                 "cd '" + content.parent_path().string() + "' &&");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("frames: 1, "), std::string::npos) << r.output;
}

// Under a file-size limit (ulimit -f) below the board's memories' sizes the
// runner runs the board: the memories are private mappings (told), where
// sizing memory objects would have ended it by SIGXFSZ without a word.
TEST(VeskRunner, AFileSizeLimitBelowTheMemoriesSizesRunsTheBoard) {
  test::BootromSets sets(test::SetForm::zip);
  const std::string saves = (sets.dir.path() / "saves").string();
  const test::CommandRun r = run_runner(
      "--frames 30 --system '" + sets.system.string() + "' --save '" + saves + "' '" + sets.content + "'",
      "ulimit -f 10240 &&");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("frames: 30, "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("memory: the file-size limit (ulimit -f) is below the emulated memories' sizes"),
            std::string::npos)
      << r.output;
}

TEST(VeskRunner, RefusesASetThatCannotBeLoaded) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "bootrom");
  const test::CommandRun missing = run_runner("--frames 1 '" + (dir.path() / "bootrom").string() + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("ERROR: 'bootrom' needs 315-6146.bin (2048 bytes) of the set mie\n"),
            std::string::npos)
      << missing.output;
  EXPECT_NE(missing.output.find("ERROR: 'bootrom' needs hikaru_0.96.bin (2097152 bytes) of the set hikaru\n"),
            std::string::npos)
      << missing.output;
  EXPECT_EQ(missing.output.find("frames:"), std::string::npos);

  const test::CommandRun unknown = run_runner("'" + (dir.path() / "nosuchset.zip").string() + "'");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.output.find("ERROR: 'nosuchset' is not a known game\n"), std::string::npos)
      << unknown.output;

  EXPECT_EQ(run_runner("--frames x set").status, 2);
  EXPECT_EQ(run_runner("").status, 2);
}

// A BOOTROM of zeros runs into what the emulation cannot go on from: the
// runner ends with status 1 after the board's FATAL line, not with an abort.
TEST(VeskRunner, ABiosOfZerosEndsWithStatusOneAndTheBoardsLine) {
  test::TempDir dir;
  const auto roms = dir.path() / "roms";
  test::write_builtin_sets("bootrom", roms, test::SetForm::folder, test::zero_bios_contents());
  std::filesystem::create_directories(roms / "bootrom");
  const test::CommandRun r = run_runner("--frames 5 '" + (roms / "bootrom").string() + "'");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("FATAL: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ERROR: the board stopped: the run ends\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("frames:"), std::string::npos) << r.output;
}

// Saves that cannot be written (the saves folder lies below a plain file)
// are told, each by its line, and the run ends with status 1.
TEST(VeskRunner, SavesThatCannotBeWrittenEndWithStatusOne) {
  test::BootromSets sets(test::SetForm::folder);
  const auto blocked = sets.dir.path() / "a file";
  test::write_file(blocked, "x");
  const test::CommandRun r = run_runner("--frames 2 --system '" + sets.system.string() + "' --save '" +
                                        blocked.string() + "' '" + sets.content + "'");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("ERROR: cannot write '" + blocked.string() + "/vesk/bootrom/nvram'\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("frames: 2, "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ERROR: the saves could not all be written\n"), std::string::npos) << r.output;
}

// An archive under the set's name that cannot be read is told as such, with
// the reader's reason, before what is missing.
TEST(VeskRunner, ACorruptArchiveIsToldWithItsReasonBeforeWhatIsMissing) {
  test::TempDir dir;
  struct Corrupt {
    const char* name;
    Bytes bytes;
    const char* reason;
  };
  const Corrupt cases[] = {
      {"bootrom.7z", Bytes{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       "its 7z headers cannot be read"},
      {"bootrom.zip", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0}, "its zip directory cannot be read"},
      {"bootrom.7z", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'},
       "it is neither a zip nor a 7z archive"},
  };
  for (const Corrupt& c : cases) {
    std::filesystem::remove_all(dir.path() / "roms");
    const auto path = dir.path() / "roms" / c.name;
    std::filesystem::create_directories(path.parent_path());
    test::write_file(path, std::string(c.bytes.begin(), c.bytes.end()));
    const test::CommandRun r = run_runner("--frames 1 '" + path.string() + "'");
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string told = "ERROR: '" + path.string() + "' cannot be read: " + c.reason;
    const size_t at = r.output.find(told);
    EXPECT_NE(at, std::string::npos) << r.output;
    const size_t needs = r.output.find("ERROR: 'bootrom' needs hikaru_0.96.bin");
    EXPECT_NE(needs, std::string::npos) << r.output;
    EXPECT_LT(at, needs) << r.output;
  }
}

TEST(VeskRunner, TheBoardsSwitchesWorkThroughIt) {
  test::BootromSets sets(test::SetForm::folder);
  const test::CommandRun r = run_runner("--frames 2 '" + sets.content + "'", "VESK_STATS=1");
  ASSERT_EQ(r.status, 0) << r.output;
  // Two frames of 528 lines, and four slices more: the command processor
  // runs the BOOTROM's boot list in the first frame and its first scene list
  // in the second, and each start ends the master's slice and each end
  // shortens one.
  EXPECT_NE(r.output.find("board: 1060 slices: master SH-4 "), std::string::npos) << r.output;
}

// A switch set to a value it does not take is told once, with the value
// taken, however many parts of the board read it (VESK_TURNS is read by
// every processor that skips idle loops), and the run goes on with it.
TEST(VeskRunner, ASwitchSetToAValueItDoesNotTakeIsToldOnce) {
  test::BootromSets sets(test::SetForm::folder);
  const test::CommandRun r =
      run_runner("--frames 2 '" + sets.content + "'", "VESK_SH4_TRANSLATE=maybe VESK_TURNS=2");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const std::string line : {"ERROR: VESK_SH4_TRANSLATE=maybe: not true, false, 1 or 0; taken as true\n",
                                 "ERROR: VESK_TURNS=2: not true, false, 1 or 0; taken as true\n"}) {
    const size_t at = r.output.find(line);
    EXPECT_NE(at, std::string::npos) << line << r.output;
    EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << line << r.output;
  }
  EXPECT_NE(r.output.find("frames: 2, "), std::string::npos) << r.output;
}

// The BOOTROM's ARM7 program plays a 32-sample sine of amplitude 12,000 at
// one sample per output sample on sound board 0: 44,100 / 32 = 1,378.125 Hz,
// peak 12,000 (0.3662 of full scale) on both sides, in the recorded file.
TEST(VeskRunner, RecordsTheBootromsToneWithVeskWav) {
  test::BootromSets sets(test::SetForm::zip);
  const std::string wav = (sets.dir.path() / "tone.wav").string();
  const test::CommandRun r = run_runner(
      "--frames 90 --system '" + sets.system.string() + "' '" + sets.content + "'", "VESK_WAV='" + wav + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  const auto tone = test::measure_wav(wav, 0.5);
  ASSERT_TRUE(tone.has_value());
  EXPECT_EQ(tone->rate, 44'100u);
  for (const test::Tone& side : {tone->left, tone->right}) {
    EXPECT_EQ(side.peak, 12'000);
    EXPECT_NEAR(side.frequency, 1378.125, 0.5);
  }
  for (int channel : {1, 2}) {
    const auto stat = test::sox_stat(wav, 0.5, channel);
    ASSERT_TRUE(stat.has_value()) << "sox";
    EXPECT_NEAR(stat->rough_frequency, 1378.125, 10);
    EXPECT_NEAR(stat->maximum_amplitude, 12'000 / 32'768.0, 0.0005);
  }
}

// A recording that cannot be written (/dev/full takes no byte) is told when
// the board is built; the frames all run, and the run ends with status 1.
TEST(VeskRunner, ARecordingThatCannotBeWrittenEndsTheRunWithStatus1) {
  test::BootromSets sets(test::SetForm::folder);
  const test::CommandRun r = run_runner("--frames 3 '" + sets.content + "'", "VESK_WAV=/dev/full");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("ERROR: VESK_WAV: cannot write '/dev/full'\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("frames: 3, "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ERROR: the VESK_WAV recording could not be written\n"), std::string::npos)
      << r.output;
}

// A VESK_ARM7_TRACE file that cannot be made (its folder is a regular file)
// is told for each sound board; the frames all run, and the run ends with
// status 1, as for a recording.
TEST(VeskRunner, ATraceThatCannotBeWrittenEndsTheRunWithStatus1) {
  test::BootromSets sets(test::SetForm::folder);
  const std::string base = (sets.dir.path() / "file" / "trace").string();
  test::write_file(sets.dir.path() / "file", "not a folder");
  const test::CommandRun r =
      run_runner("--frames 3 '" + sets.content + "'", "VESK_ARM7_TRACE='" + base + "'");
  EXPECT_EQ(r.status, 1) << r.output;
  for (const char* side : {"-m.txt", "-s.txt"}) {
    EXPECT_NE(r.output.find("ERROR: VESK_ARM7_TRACE: cannot write '" + base + side + "'\n"),
              std::string::npos)
        << r.output;
  }
  EXPECT_NE(r.output.find("frames: 3, "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ERROR: the VESK_ARM7_TRACE file could not be written\n"), std::string::npos)
      << r.output;
}

// Two cabinets in two processes, each the other's next cabinet on 127.0.0.1
// at free ports: each says on which port the previous cabinet comes in, links
// both ways and tells the status of a linked network board. (The BOOTROM
// leaves the network board's 68000 held, so no frame passes here.)
TEST(VeskRunner, TwoCabinetsInTwoProcessesLinkOverLoopback) {
  test::BootromSets sets(test::SetForm::zip);
  const uint16_t port[2] = {test::free_port(), test::free_port()};
  ASSERT_NE(port[0], port[1]);
  std::future<test::CommandRun> runs[2];
  for (int c = 0; c < 2; ++c) {
    const std::string saves = (sets.dir.path() / ("saves" + std::to_string(c))).string();
    const std::string environment = "VESK_NETBD=ring VESK_NETBD_PORT=" + std::to_string(port[c]) +
                                    " VESK_NETBD_NEXT=127.0.0.1:" + std::to_string(port[1 - c]) +
                                    " VESK_NETBD_CABINET=" + std::to_string(c + 1) + " timeout 120";
    const std::string arguments = "--frames " + std::to_string(kLinkFrames) + " --system '" +
                                  sets.system.string() + "' --save '" + saves + "' '" + sets.content + "'";
    runs[c] = std::async(std::launch::async, [=] { return run_runner(arguments, environment); });
  }
  for (int c = 0; c < 2; ++c) {
    const test::CommandRun r = runs[c].get();
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string me = std::to_string(port[c]), next = std::to_string(port[1 - c]);
    EXPECT_NE(r.output.find("network board: the previous cabinet comes in on port " + me +
                            ", the next is 127.0.0.1:" + next + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("network board: 837-13404, linked to other cabinets\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("network board: linked to the next cabinet at 127.0.0.1:" + next + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("network board: the previous cabinet is linked\n"), std::string::npos)
        << r.output;
    // Present, with its cable, not failed; then both sides linked.
    EXPECT_NE(r.output.find("network status: 1 1 0 "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("network status: 1 1 0 1 1\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace vesk

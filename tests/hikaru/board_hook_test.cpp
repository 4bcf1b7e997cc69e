// The slave's delay loop passed over by the hook, the CPU trace files, the
// sound boards' order in a slice, the memory dumps, the statistics lines, the
// WAV recording and the network board's set-up.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "board_fixture.h"
#include "common/bounded_memory.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

// The delay loop at 0x0C002030 of the slave's RAM, with the branch offset
// word at position 5 choosing d = 7.
void write_delay_loop(Hikaru& board) {
  // Any change to these ten words makes the hook refuse to act, as the "a word changed", "d above
  // 16" and "the closing branch other" cases below check, so the table must match the code the
  // hook compares against word for word.
  const uint16_t words[] = {0xC400, 0xE202, 0x4218, 0x372E, 0xE180, 0x8F00, 0x4128, 0x2008, 0xE000, 0x89F5};
  // Offsets count from the slave RAM's start, so 0x2030 + 2k is the k-th word of the loop, which
  // the CPU reaches at 0x8C002030 through the SH-4's P1 area.
  for (uint32_t k = 0; k < 10; ++k) bounded_write(board.slave_ram.span(), 0x2030 + 2 * k, 2, words[k]);
}

// Sets up the state in which the hook acts: PC on the loop's first word, R2 at 0x200, T set and
// GBR on a zero byte of slave RAM. R7 is the counter the loop raises, and budget is the cycles
// left in the slice.
void set_loop_registers(Sh4& cpu, uint32_t r7, int32_t budget) {
  cpu.pc() = 0x8C002030;
  cpu.r(0) = 0;
  cpu.r(1) = 0xFF800000;
  cpu.r(2) = 0x200;
  cpu.r(7) = r7;
  cpu.t() = 1;
  // Slave RAM offset 0x100000, the byte the "GBR byte set" case sets to 1 to stop the hook.
  cpu.reg[sh4r::gbr] = 0x0C100000;  // its byte in slave RAM is 0
  cpu.budget = budget;
  // Cleared so the tests can see the hook set it to 1 after passing over turns.
  cpu.memory_activity = 0;
}

// Writes the loop into this fixture's own board once per test; the case table below builds a fresh
// board for each case instead.
class SlaveHook : public ::testing::Test {
 protected:
  SlaveHook() { write_delay_loop(*board); }
  test::TestBoard board;
};

// Worked numbers: a budget of 1001 lets 1000 cycles be skipped, which is 100 turns of 10 cycles.
// R7 rises 0x201 a turn, to 100 × 0x201 = 51300, and 1 cycle of budget is left.
TEST_F(SlaveHook, PassesOverWholeTurnsOfTheLoop) {
  Sh4& slave = *board->slave_cpu;
  set_loop_registers(slave, 0, 1001);
  const uint64_t skipped = slave.stats.cycles_skipped;
  board->slave_bus.reached_hook();
  EXPECT_EQ(slave.r(7), 100u * 0x201);
  EXPECT_EQ(slave.budget, 1);
  EXPECT_EQ(slave.stats.cycles_skipped - skipped, 1000u);
  EXPECT_EQ(slave.memory_activity, 1);
}

// The carry limit binds before the budget does. NOT 0xFFFF0000 is 0xFFFF, or 65535, and 65535 /
// 0x201 is 127 whole turns. That is 1270 cycles, far below the 100001 budget, and R7 ends at
// 0xFFFFFE7F, where one more 0x201 would carry past 32 bits.
TEST_F(SlaveHook, StopsBeforeR7WouldCarry) {
  Sh4& slave = *board->slave_cpu;
  set_loop_registers(slave, 0xFFFF0000, 100001);
  board->slave_bus.reached_hook();
  EXPECT_EQ(slave.r(7), 0xFFFF0000u + 127 * 0x201);  // (NOT R7) / 0x201 turns
  EXPECT_EQ(slave.budget, 100001 - 1270);
}

// Each case breaks one condition of the state set by set_loop_registers. For R7, 0xFFFFFDFF +
// 0x201 is 0x100000000, so the very first turn would carry, while 0xFFFFFDFE would still fit.
TEST_F(SlaveHook, DoesNothingUnlessEveryConditionHolds) {
  struct Case {
    const char* label;
    void (*change)(Hikaru&, Sh4&);
  };
  const Case cases[] = {
      {"budget of 10", [](Hikaru&, Sh4& c) { c.budget = 10; }},
      {"another PC", [](Hikaru&, Sh4& c) { c.pc() = 0x8C002032; }},
      {"R7 above FFFFFDFE", [](Hikaru&, Sh4& c) { c.r(7) = 0xFFFFFDFF; }},
      {"T clear", [](Hikaru&, Sh4& c) { c.t() = 0; }},
      {"R2 other", [](Hikaru&, Sh4& c) { c.r(2) = 0x100; }},
      {"GBR outside RAM", [](Hikaru&, Sh4& c) { c.reg[sh4r::gbr] = 0x10000000; }},
      {"GBR in P4", [](Hikaru&, Sh4& c) { c.reg[sh4r::gbr] = 0xEC100000; }},
      {"GBR byte set", [](Hikaru& b, Sh4&) { b.slave_ram.data()[0x100000] = 1; }},
      {"a word changed", [](Hikaru& b, Sh4&) { bounded_write(b.slave_ram.span(), 0x2036, 2, 0x372F); }},
      {"d above 16", [](Hikaru& b, Sh4&) { bounded_write(b.slave_ram.span(), 0x203A, 2, 0x8F0A); }},
      {"the closing branch other",
       [](Hikaru& b, Sh4&) { bounded_write(b.slave_ram.span(), 0x2030 + 18, 2, 0x89F4); }},
  };
  // A fresh board per case, so a byte or word changed in slave RAM by one case cannot carry into
  // the next. R7 starts at 5, well below the carry limit.
  for (const Case& c : cases) {
    test::TestBoard fresh;
    write_delay_loop(*fresh);
    Sh4& slave = *fresh->slave_cpu;
    set_loop_registers(slave, 5, 1001);
    c.change(*fresh, slave);
    // The values after the change are the ones the hook must leave untouched.
    const uint32_t r7 = slave.r(7);
    const int32_t budget = slave.budget;
    fresh->slave_bus.reached_hook();
    EXPECT_EQ(slave.r(7), r7) << c.label;
    EXPECT_EQ(slave.budget, budget) << c.label;
  }
  // The master's bus has no hook.
  Sh4& master = *board->master_cpu;
  // The master's RAM never gets the loop written; only its registers are set, and R7 must stay 0.
  set_loop_registers(master, 0, 1001);
  board->master_bus.reached_hook();
  EXPECT_EQ(master.r(7), 0u);
}

// Construction and reset leave the hook unarmed; only a slice arms it, at kSlaveHookAddress and on
// the slave alone.
TEST(SlaveHookArming, TheFirstSliceArmsTheSlavesHook) {
  test::TestBoard board;
  EXPECT_EQ(board->slave_cpu->hook_armed, 0);
  board->run_slice();
  EXPECT_EQ(board->slave_cpu->hook_armed, 1);
  EXPECT_EQ(board->slave_cpu->hook_address, kSlaveHookAddress);
  EXPECT_EQ(board->master_cpu->hook_armed, 0);
}

class RecordingSound final : public StandInSound {
 public:
  RecordingSound(std::span<uint8_t> memory, std::string& log, char name)
      : StandInSound(memory, 200'000'000), log_(log), name_(name) {}
  void run(uint32_t cycles) override {
    log_ += name_;
    StandInSound::run(cycles);
  }
  void fill_silence(uint32_t cycles) override {
    // '0' becomes '2' and '1' becomes '3', so one log tells runs from silences and board zero from
    // board one.
    log_ += char(name_ + 2);
    StandInSound::fill_silence(cycles);
  }

 private:
  std::string& log_;
  char name_;
};

TEST(SoundOrder, BoardOneRunsBeforeBoardZeroAndSilenceGoesZeroFirst) {
  test::TestBoard board;
  std::string log;
  // Replaced after the fixture's reset, so each board runs on its own sound memory.
  board->sound[0] = std::make_unique<RecordingSound>(board->sound_memory[0].span(), log, '0');
  board->sound[1] = std::make_unique<RecordingSound>(board->sound_memory[1].span(), log, '1');
  board->run_slice();
  EXPECT_EQ(log, "10");
  log.clear();
  board->mie_port_d = 0xDF;  // bit 5 clear: the sound boards are held
  board->run_slice();
  // While held, board zero's silence comes before board one's, the reverse of the running order
  // "10".
  EXPECT_EQ(log, "23");
}

TEST(CpuTrace, OneLinePerProcessorPerSlice) {
  test::TempDir dir;
  const std::string base = dir.file("trace");
  // The variable is read when the board is built, so it is removed right after construction to
  // keep it from reaching later tests.
  setenv("VESK_SH4_TRACE", base.c_str(), 1);
  {
    test::TestBoard board;
    unsetenv("VESK_SH4_TRACE");
    // The files are read only after this scope has destroyed the board.
    board->run_frame();
  }
  // The PC is either word of the BOOTROM's idle loop, A0000000 or A0000002, followed by sixteen
  // hex digits.
  const std::regex line_form("A000000[02] [0-9A-F]{16}");
  for (const char* suffix : {"-m.txt", "-s.txt"}) {
    std::ifstream in(base + suffix);
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line)) {
      EXPECT_TRUE(std::regex_match(line, line_form)) << line;
      ++lines;
    }
    // One frame is 528 slices, so 528 lines per processor.
    EXPECT_EQ(lines, 528u) << suffix;
  }
}

TEST(MemoryDumps, EachRegionGoesToItsFileInTheWorkingFolder) {
  test::TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // Dumps go to the working folder, so the test moves into the temporary one and returns before
  // checking.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  test::TestBoard board;
  bounded_write(board->backup_ram.span(), 0, 4, 0x11223344);
  setenv("VESK_DUMPS", "maybe", 1);  // neither true nor false: the default, off
  board->write_dumps();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "testset-ram-m.bin"));
  setenv("VESK_DUMPS", "1", 1);
  board->write_dumps();
  unsetenv("VESK_DUMPS");
  ASSERT_EQ(chdir(old), 0);
  // Every file is named after the game, "testset-", plus its region, with the region's full size
  // in bytes.
  const std::pair<const char*, uint64_t> files[] = {
      {"ram-m", 33'554'432},   {"ram-s", 33'554'432}, {"cmdram", 4'194'304}, {"texram-0", 4'194'304},
      {"texram-1", 4'194'304}, {"fb", 8'388'608},     {"aica-m", 8'388'608}, {"aica-s", 8'388'608},
      {"bram", 65'536},        {"mie", 32'768}};
  for (const auto& [name, size] : files) {
    const auto path = dir.path() / (std::string("testset-") + name + ".bin");
    ASSERT_TRUE(std::filesystem::exists(path)) << name;
    EXPECT_EQ(std::filesystem::file_size(path), size) << name;
  }
  // The word written to backup RAM before dumping must come out unchanged in its file.
  const auto bram = read_whole_file((dir.path() / "testset-bram.bin").string());
  ASSERT_TRUE(bram.has_value());
  EXPECT_EQ(bounded_read(*bram, 0, 4), 0x11223344u);
  // With default link settings there is no network board file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "testset-netbd.bin"));
}

TEST(Statistics, ThePartsLineComesFirstAtFrame120ThenEvery60) {
  setenv("VESK_STATS", "1", 1);
  test::TestBoard board;
  unsetenv("VESK_STATS");
  test::StderrCapture err;
  // 180 frames give PARTS lines at frame 120 and frame 180 only.
  for (int i = 0; i < 180; ++i) board->run_frame();
  const std::string text = err.take();
  // The group captures the frame number so the list of frames can be compared as a whole.
  const std::regex parts(
      "PARTS frame=(\\d+) all [0-9.]+ master [0-9.]+ slave [0-9.]+ chips [0-9.]+ mie [0-9.]+ sound "
      "[0-9.]+\n");
  std::vector<std::string> frames;
  for (std::sregex_iterator it(text.begin(), text.end(), parts), end; it != end; ++it)
    frames.push_back((*it)[1]);
  EXPECT_EQ(frames, (std::vector<std::string>{"120", "180"})) << text;
}

TEST(WavRecording, RecordsSoundBoardZerosSamplesEveryFrame) {
  test::TempDir dir;
  const std::string path = dir.file("out.wav");
  setenv("VESK_WAV", path.c_str(), 1);
  {
    test::TestBoard board;
    unsetenv("VESK_WAV");
    board->run_frame();
    board->run_frame();
  }
  // 3,329,087 + 3,329,088 cycles of 200 MHz hold 1468 whole samples of
  // 44.1 kHz; four bytes each (stereo, 16 bits) after the 44-byte header.
  const auto bytes = read_whole_file(path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 44u + 4 * 1468);
}

// A file that cannot be opened, or that opens but takes no byte
// (/dev/full), is told when the board is built; the board runs on unrecorded.
TEST(WavRecording, AFileThatCannotBeWrittenLeavesTheBoardWithoutARecording) {
  // The capture starts before the board is built because the error is printed there. The second
  // take shows a frame prints nothing more.
  for (const char* path : {"/nonexistent-folder/out.wav", "/dev/full"}) {
    SCOPED_TRACE(path);
    setenv("VESK_WAV", path, 1);
    auto game = test::board_game();
    test::StderrCapture err;
    auto board = make_hikaru(*game, NetLinkSettings{});
    unsetenv("VESK_WAV");
    EXPECT_EQ(err.take(), std::string("ERROR: VESK_WAV: cannot write '") + path + "'\n");
    ASSERT_NE(board, nullptr);
    board->reset();
    board->run_frame();
    EXPECT_EQ(err.take(), "");
  }
}

TEST(NetworkSetUp, TheEnvironmentChoosesTheModeOverTheSettings) {
  auto game = test::board_game();
  NetLinkSettings settings;
  settings.mode = 0;
  setenv("VESK_NETBD", "loop", 1);
  setenv("VESK_NETBD_CABINET", "3", 1);
  auto board = make_hikaru(*game, settings);
  unsetenv("VESK_NETBD");
  unsetenv("VESK_NETBD_CABINET");
  // "loop" overrides mode 0 and gives mode 1, and the cabinet comes from the environment as well.
  EXPECT_EQ(board->link_settings.mode, 1);
  EXPECT_EQ(board->link_settings.cabinet, 3);
  EXPECT_EQ(board->network_status(), (std::array<uint8_t, 5>{1, 0, 0, 0, 0}));
  // Its clock runs at 10 MHz with the remainder kept and it is brought up
  // to time at each frame's end.
  board->reset();
  board->run_frame();
  // 3,329,087 × 10,000,000 / 200,000,000 is 166,454.35, so 166,454 whole network clock ticks, with
  // the .35 kept as remainder.
  EXPECT_EQ(board->net_time, 3'329'087ull * 10'000'000 / 200'000'000);
  EXPECT_EQ(board->net->time(), board->net_time);
}

}  // namespace
}  // namespace vesk

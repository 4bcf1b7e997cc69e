// Whole-board save states: the layout, save -> load -> save byte for byte,
// the optional items, and every kind of broken file refused with the running
// game (its backup RAM and EEPROMs included) left exactly as it was.

#include "hikaru/save_state.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "hikaru/hikaru.h"
#include "net/network_board.h"
#include "support/stand_in_mie.h"
#include "support/stand_in_sound.h"
#include "support/temp_dir.h"
#include "tests/hikaru/save_state_fixture.h"

namespace vesk {
namespace {

using test::fingerprint;
using test::read_text;
using test::StateItem;
using test::write_text;

// A network board whose frame queues a test fills and reads.
class QueueNet final : public NetBoard837_13404 {
 public:
  // Time only moves forward: a call with an earlier time keeps the larger value already held.
  void run(uint64_t time) override { time_ = std::max(time_, time); }
  // Reset empties both frame queues but keeps time_ and counts.
  void reset() override {
    received.clear();
    arriving.clear();
  }
  uint32_t host_read(uint32_t, unsigned) override { return 0; }
  void host_write(uint32_t, unsigned, uint32_t) override {}
  uint64_t time() const override { return time_; }
  NetCounters counters() const override { return counts; }
  // Only time_ goes into the image, in its first 8 bytes, and the last byte is a 0x42 mark.
  // check_image accepts an image only when that mark is present, and load_image takes back only
  // time_.
  void save_image(std::span<uint8_t, kImageBytes> image) const override {
    std::memcpy(image.data(), &time_, 8);
    image[kImageBytes - 1] = 0x42;
  }
  bool check_image(std::span<const uint8_t, kImageBytes> image) const override {
    return image[kImageBytes - 1] == 0x42;
  }
  void load_image(std::span<const uint8_t, kImageBytes> image) override {
    std::memcpy(&time_, image.data(), 8);
  }
  // The queue calls append at the back, so frames loaded in file order come back in the order they
  // were saved.
  std::vector<std::vector<uint8_t>> received_frames() const override { return received; }
  std::vector<NetFrame> arriving_frames() const override { return arriving; }
  void queue_received(std::vector<uint8_t> payload) override { received.push_back(std::move(payload)); }
  void queue_arriving(NetFrame frame) override { arriving.push_back(std::move(frame)); }
  // This drops its frame, so a test can read back only what goes through queue_received and
  // queue_arriving.
  void queue_arrival(NetFrame, uint64_t) override {}

  // These fields are public, so tests set and read the queues, clock and counters directly.
  uint64_t time_ = 0;
  NetCounters counts;
  std::vector<std::vector<uint8_t>> received;
  std::vector<NetFrame> arriving;
};

// Attaching this runner to a board is what the ring-mode test uses to make save and load refuse.
// Each method does nothing, except board_mutex, which hands out a real mutex.
class FakeRunner final : public NetBoardRunner {
 public:
  std::mutex& board_mutex() override { return mutex; }
  void stop() override {}
  void arrived(std::vector<uint8_t>, uint64_t, uint64_t) override {}
  std::mutex mutex;
};

// A screen that keeps one 8-byte item; a test can make its load fail.
class ItemScreen final : public HikaruScreen {
 public:
  void frame_ended() override {}
  void texture_written(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void wait_idle() override {}
  void textures_reset() override {}
  // The screen's whole item is the 8 bytes of value.
  bool save(StateStream& stream) override { return stream.write_value(value); }
  // Each call is counted. A failed read or fail_load returns before value is set, so a refused
  // load leaves value as it was.
  bool load(StateStream& stream) override {
    ++loads;
    uint64_t v = 0;
    if (!stream.read_value(v) || fail_load) return false;
    value = v;
    return true;
  }
  // The check pass only reads the 8 bytes and never touches value.
  bool check(StateStream& stream) override {
    ++checks;
    uint64_t v = 0;
    return stream.read_value(v);
  }
  // A nonzero default, so a test can zero value and see the load restore it.
  uint64_t value = 0x1122334455667788ull;
  bool fail_load = false;
  int loads = 0, checks = 0;
};

// With drive set, the game gets drive_first_output = 15, which is the game the optional-boards
// test builds its drive board from.
std::unique_ptr<Game> state_game(bool drive = false) {
  auto game = test::board_game();
  if (drive) game->drive_first_output = 15;
  game->link.cabinets = 2;  // a linking game: a board built in loop mode has its network board
  return game;
}

// Link mode 0 unless a test passes another; tests that need a network board pass 1. A board is
// reset only when make_hikaru returned one; otherwise the null pointer is returned as it is.
std::unique_ptr<Hikaru> state_board(const Game& game, int32_t link_mode = 0) {
  NetLinkSettings link;
  link.mode = link_mode;
  auto board = make_hikaru(game, link);
  if (board) board->reset();
  return board;
}

// Each test gets its own temporary folder, and path names a file inside it.
class SaveState : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return dir.file(name); }
  test::TempDir dir;
};

// The header is 32 bytes: the 20 characters "vesk state 00000010\n" and 12 zero bytes. Each item
// after it is a 4-byte size and then that many bytes, so the file's length is 32 plus 4 plus the
// size of each item. Item 0 holds the set name padded with zeros to 32 bytes: "testset" is 7
// bytes, followed by 25 zero bytes. A board built in link mode 0 with no screen gives the 34 items
// listed here.
TEST_F(SaveState, LayoutIsTheHeaderAndTheItemsInTheirOrder) {
  auto game = state_game();
  auto board = state_board(*game);
  ASSERT_TRUE(board->save_state(path("a.state")));
  const std::string file = read_text(path("a.state"));
  EXPECT_EQ(file.substr(0, 32), std::string("vesk state 00000010\n") + std::string(12, '\0'));
  // Sizes in file order, one for each item.
  const uint32_t sizes[] = {32,      4,     33554432, 33554432, 4194304, 8388608, 4194304, 4194304, 8388608,
                            8388608, 32768, 65536,    64,       64,      64,      65536,   65536,   43616,
                            3481956, 37664, 37664,    1056,     1056,    2,       2,       48,      152,
                            136,     4,     4,        4,        4,       4,       16};
  // There is a size check for every item, so an item that is added, dropped or resized fails here
  // with its 1-based number.
  const auto items = test::state_items(file);
  ASSERT_EQ(items.size(), std::size(sizes));
  size_t total = 32;
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].size, sizes[i]) << "item " << i + 1;
    total += 4 + sizes[i];
  }
  EXPECT_EQ(file.size(), total);
  EXPECT_EQ(file.substr(items[0].offset + 4, 32), std::string("testset") + std::string(25, '\0'));
}

// The second board is filled with another pattern (9 instead of 1) before loading. Any memory the
// load skipped would then change the fingerprint, and saving again must reproduce the first file
// byte for byte.
TEST_F(SaveState, SaveLoadSaveIsByteIdenticalAndTheBoardGoesOnAlike) {
  auto game = state_game();
  auto first = state_board(*game);
  for (int i = 0; i < 2; ++i) first->run_frame();
  test::fill_memories(*first, 1);
  ASSERT_TRUE(first->save_state(path("1.state")));

  auto second = state_board(*game);
  test::fill_memories(*second, 9);
  ASSERT_TRUE(second->load_state(path("1.state")));
  EXPECT_EQ(fingerprint(*second), fingerprint(*first));
  ASSERT_TRUE(second->save_state(path("2.state")));
  EXPECT_TRUE(test::same_files(path("1.state"), path("2.state")));

  // Both boards run on from the same state to the same state.
  first->run_frame();
  // A state that looks alike but holds different hidden timing would make the two boards drift
  // apart here.
  second->run_frame();
  EXPECT_EQ(fingerprint(*second), fingerprint(*first));
}

// Link mode 1 gives the board a network board, which the test swaps for a QueueNet. The empty
// received frame and the empty arriving payload check that zero-length frames survive the round
// trip.
TEST_F(SaveState, NetworkFramesAreQueuedAgainInTheirOrder) {
  auto game = state_game();
  auto first = state_board(*game, 1);
  auto net = std::make_unique<QueueNet>();
  net->received = {{1, 2, 3}, {}, {9}};
  net->arriving = {NetFrame{100, 150, {7, 7}}, NetFrame{200, 260, {}}};
  net->time_ = 12345;
  first->net = std::move(net);
  first->net_remainder = 77;
  first->net_time = 12345;
  ASSERT_TRUE(first->save_state(path("1.state")));

  auto second = state_board(*game, 1);
  second->net = std::make_unique<QueueNet>();
  ASSERT_TRUE(second->load_state(path("1.state")));
  // The test relies on load_state refilling the QueueNet put in place above, since it reads that
  // object's queues.
  auto& loaded = static_cast<QueueNet&>(*second->net);
  EXPECT_EQ(loaded.received, (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {}, {9}}));
  ASSERT_EQ(loaded.arriving.size(), 2u);
  EXPECT_EQ(loaded.arriving[0].due, 100u);
  EXPECT_EQ(loaded.arriving[0].end, 150u);
  EXPECT_EQ(loaded.arriving[0].payload, (std::vector<uint8_t>{7, 7}));
  EXPECT_EQ(loaded.arriving[1].due, 200u);
  EXPECT_EQ(second->net_remainder, 77u);
  EXPECT_EQ(second->net_time, 12345u);
  ASSERT_TRUE(second->save_state(path("2.state")));
  EXPECT_TRUE(test::same_files(path("1.state"), path("2.state")));
}

// With statistics on, the board's end tells the network board's counters;
// frames lost to its full queues on a line of their own, when there are any.
TEST_F(SaveState, TheNetworkBoardsCountersAreToldAtTheEnd) {
  // Two passes: with a queues-full count of 0 the extra line must be absent, and with 5 it must
  // appear. The counters {3, 2, 1, 4, 6, lost_full} line up with the numbers in the expected
  // message.
  auto game = state_game();
  for (const uint64_t lost_full : {uint64_t{0}, uint64_t{5}}) {
    auto board = state_board(*game, 1);
    auto net = std::make_unique<QueueNet>();
    net->counts = {3, 2, 1, 4, 6, lost_full};
    board->net = std::move(net);
    board->stats_on = true;
    test::StderrCapture err;
    // Destroying the board is what prints its statistics to the captured stderr.
    board.reset();
    const std::string told = err.take();
    EXPECT_NE(
        told.find("network board: 3 frames sent, 2 received (1 waited for its 68000), 4 lost (in reset), "
                  "6 lost (waited too long)\n"),
        std::string::npos)
        << told;
    EXPECT_EQ(told.find("network board: 5 frames lost (queues full)\n") != std::string::npos, lost_full != 0)
        << told;
  }
}

// The plain board has neither a drive board nor a network board, while with_drive is built in link
// mode 1 with a drive game. Loading the plain state into with_drive succeeds and prints one line
// to stdout for each missing optional board.
TEST_F(SaveState, OptionalBoardsMissingFromTheStateStartAgain) {
  auto plain_game = state_game(false);
  auto drive_game = state_game(true);
  auto plain = state_board(*plain_game);
  auto with_drive = state_board(*drive_game, 1);
  ASSERT_TRUE(with_drive->drive);
  ASSERT_TRUE(plain->save_state(path("plain.state")));
  ASSERT_TRUE(with_drive->save_state(path("drive.state")));

  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(with_drive->load_state(path("plain.state")));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "load state: no drive board in it: the board starts again\n"
            "load state: no network board in it: the board starts again\n");

  // The other way round the drive and network items are passed over silently.
  ::testing::internal::CaptureStdout();
  test::StderrCapture err;
  EXPECT_TRUE(plain->load_state(path("drive.state")));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(err.take(), "");
}

// Loading checks each item before loading any. This screen must therefore see exactly one check
// and one load, and value, zeroed first, comes back as it was saved.
TEST_F(SaveState, WithAScreenItsItemsAreCheckedThenLoaded) {
  auto game = state_game();
  auto board = state_board(*game);
  ItemScreen screen;
  board->screen = &screen;
  ASSERT_TRUE(board->save_state(path("s.state")));
  screen.value = 0;
  ASSERT_TRUE(board->load_state(path("s.state")));
  EXPECT_EQ(screen.checks, 1);
  EXPECT_EQ(screen.loads, 1);
  EXPECT_EQ(screen.value, 0x1122334455667788ull);
  board->screen = nullptr;
}

TEST_F(SaveState, AFailureAfterTheResetPutsBackWhatTheSavesFolderKeeps) {
  // The first pass passes, the second fails (the screen refuses what it
  // checked): the board starts again, its backup RAM and EEPROMs as before.
  auto game = state_game();
  // The state is saved with pattern 3, and the memories are then refilled with pattern 4. Those
  // pattern-4 bytes, not the file's, must survive the failed load.
  auto board = state_board(*game);
  ItemScreen screen;
  board->screen = &screen;
  test::fill_memories(*board, 3);
  ASSERT_TRUE(board->save_state(path("s.state")));
  test::fill_memories(*board, 4);
  const std::vector<uint8_t> backup(board->backup_ram.span().begin(), board->backup_ram.span().end());
  const uint8_t main5 = board->eeprom.image()[5], mie7 = board->mie->eeprom().image()[7];
  // The check pass succeeds, so the board is reset before the screen refuses in the load pass.
  screen.fail_load = true;
  test::StderrCapture err;
  EXPECT_FALSE(board->load_state(path("s.state")));
  EXPECT_NE(err.take().find("ERROR: load state: resetting machine\n"), std::string::npos);
  EXPECT_TRUE(std::equal(backup.begin(), backup.end(), board->backup_ram.span().begin()));
  EXPECT_EQ(board->eeprom.image()[5], main5);
  EXPECT_EQ(board->mie->eeprom().image()[7], mie7);
  // The master RAM byte at 4093 * 16 = 65488 reads 0, which shows the reset did run.
  EXPECT_EQ(board->master_ram.data()[4093 * 16], 0);  // the reset cleared the rest
  board->screen = nullptr;
}

// The save is made first without a runner, so a file exists. Attaching the runner must then leave
// that file's time and size untouched and leave no name containing ".new" in the folder.
TEST_F(SaveState, RingModeIsRefusedAndTheOldFileStays) {
  auto game = state_game();
  auto board = state_board(*game, 1);
  ASSERT_TRUE(board->save_state(path("r.state")));
  const auto written = std::filesystem::last_write_time(path("r.state"));
  const auto size = std::filesystem::file_size(path("r.state"));
  board->net_runner = std::make_unique<FakeRunner>();
  test::StderrCapture err;
  EXPECT_FALSE(board->save_state(path("r.state")));
  EXPECT_EQ(err.take(), "ERROR: save state: not with the network board linked to other cabinets\n");
  EXPECT_EQ(std::filesystem::last_write_time(path("r.state")), written);
  EXPECT_EQ(std::filesystem::file_size(path("r.state")), size);
  EXPECT_TRUE(test::names_holding(dir.path(), ".new").empty());

  const uint32_t print = fingerprint(*board);
  test::StderrCapture err2;
  // The load is refused too, and the board's fingerprint stays the same.
  EXPECT_FALSE(board->load_state(path("r.state")));
  EXPECT_NE(err2.take().find("ERROR: load state: not with the network board linked to other cabinets\n"),
            std::string::npos);
  EXPECT_EQ(fingerprint(*board), print);
  // The runner is dropped before the board is destroyed.
  board->net_runner.reset();
}

TEST_F(SaveState, AFileThatCannotBeWrittenIsTold) {
  auto game = state_game();
  auto board = state_board(*game);
  // The folder does not exist, so the file cannot be opened for writing.
  const std::string target = path("missing/folder/x.state");
  test::StderrCapture err;
  EXPECT_FALSE(board->save_state(target));
  EXPECT_EQ(err.take(), "ERROR: save state: cannot write '" + target + "'\n");
}

// The old fixed temporary name planted as a link to a file outside: the
// state must not be written through it.
TEST_F(SaveState, APlantedLinkAtTheTemporaryNameIsNotWrittenThrough) {
  // A link named x.state.new points at another file. The save must still succeed, the file the
  // link points at must keep its text, and the state written must load.
  auto game = state_game();
  auto board = state_board(*game);
  write_text(path("victim"), "someone else's file");
  std::filesystem::create_symlink(path("victim"), path("x.state.new"));
  ASSERT_TRUE(board->save_state(path("x.state")));
  EXPECT_EQ(read_text(path("victim")), "someone else's file");
  EXPECT_TRUE(board->load_state(path("x.state")));
}

// A FIFO named as the state to load must not block the game for ever.
TEST_F(SaveState, APipeNamedAsTheStateIsRefusedWithoutWaiting) {
  // The FIFO has no writer. returns_without_waiting wraps the load, and the load must fail with
  // the two messages and leave the board's fingerprint as it was.
  auto game = state_game();
  auto board = state_board(*game);
  test::make_fifo(path("p.state"));
  const uint32_t print = fingerprint(*board);
  bool loaded = true;
  std::string err;
  EXPECT_TRUE(test::returns_without_waiting(path("p.state"), [&] {
    test::StderrCapture capture;
    loaded = board->load_state(path("p.state"));
    err = capture.take();
  }));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(err, "ERROR: load state: '" + path("p.state") + "' is missing or is not a state of this build\n" +
                     "ERROR: load state: '" + path("p.state") + "' not loaded: the game goes on\n");
  EXPECT_EQ(fingerprint(*board), print);
}

// ---- Broken files ----

struct BrokenCase {
  // The name becomes the test's parameter name. The message is a printf format whose %s, if
  // present, takes the bad file's path; the result is searched for as a substring of stderr.
  const char* name;
  // Changes a valid state (without its memories' bodies, given its items)
  // into a broken one.
  std::function<void(test::CompactState& state, const std::vector<StateItem>& items)> change;
  const char* message;
};

// put32 and put64 write values in the machine's byte order at a byte offset. body skips an item's
// 4-byte size to reach its first byte.
void put32(std::string& file, size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); }
void put64(std::string& file, size_t at, uint64_t v) { std::memcpy(&file[at], &v, 8); }
size_t body(const std::vector<StateItem>& items, size_t index) { return items[index].offset + 4; }

// Item numbers (from 0) in a state of a board with a network board and no screen.
constexpr size_t kMaster = 2, kMie = 17, kSound = 19, kSh4Master = 21, kRom = 25, kEeprom = 26, kScheduler = 27,
                 kLine = 28, kFrames = 34;

// Each change starts from the compact good state and the item offsets taken from it.
const BrokenCase kBroken[] = {
    {"wrong_header", [](auto& s, const auto&) { s.bytes[11] = 'X'; },
     "ERROR: load state: '%s' is missing or is not a state of this build\n"},
    {"thirty_one_bytes",
     [](auto& s, const auto&) {
       // One byte short of the 32-byte header. No memory bodies are left to fill in, so the holes
       // are cleared.
       s.bytes.resize(31);
       s.holes.clear();
     },
     "ERROR: load state: '%s' is missing or is not a state of this build\n"},
    {"another_game", [](auto& s, const auto& i) { std::memcpy(&s.bytes[body(i, 0)], "otherset", 8); },
     "ERROR: load state: made with the game 'otherset'\nERROR: load state: cannot load header\n"},
    {"truncated_memory",
     [](auto& s, const auto& i) {
       // The file ends 1000 bytes into the master's RAM.
       s.bytes.resize(body(i, kMaster));
       // Only the first hole is kept, and its length is cut to 1000 bytes.
       s.holes.resize(1);
       s.holes[0].second = 1000;
     },
     "ERROR: state: an item runs past the end of the file\nERROR: load state: cannot load buffer\n"},
    {"truncated_last_item", [](auto& s, const auto&) { s.bytes.pop_back(); },
     "ERROR: load state: cannot load the silence of the sound boards\n"},
    {"item_of_another_size", [](auto& s, const auto& i) { put32(s.bytes, i[kMaster + 1].offset, 1234); },
     "ERROR: state: item of another size, made by another build?\nERROR: load state: cannot load buffer\n"},
    {"oversized_frame_count", [](auto& s, const auto& i) { put32(s.bytes, body(i, kFrames), 0xFFFFFFFF); },
     "ERROR: load state: cannot load the drive or network board\n"},
    {"frames_item_past_the_file",
     [](auto& s, const auto& i) { put32(s.bytes, i[kFrames].offset, 0xFFFFFFF0); },
     "ERROR: load state: cannot load the drive or network board\n"},
    {"frame_longer_than_its_item",
     [](auto& s, const auto& i) {
       // One waiting frame that claims 100 bytes and has 10.
       std::string frames(4 + 4 + 4 + 10, '\0');
       // The new item is 18 bytes (the 4-byte count, a 4-byte length and 10 payload bytes) with a
       // count of 1 and a length of 100. It replaces the old item's 8 bytes: its size and its
       // 4-byte count.
       put32(frames, 0, 18);
       put32(frames, 4, 1);
       put32(frames, 8, 100);
       s.bytes.replace(i[kFrames].offset, 8, frames);
     },
     "ERROR: load state: cannot load the drive or network board\n"},
    {"rom_board_of_another_size", [](auto& s, const auto& i) { put32(s.bytes, body(i, kRom) + 24, 8); },
     "ERROR: load state: cannot load machine\n"},
    {"eeprom_state_out_of_range", [](auto& s, const auto& i) { s.bytes[body(i, kEeprom) + 140] = 0x77; },
     "ERROR: load state: cannot load machine\n"},
    {"mie_eeprom_state_out_of_range",
     [](auto& s, const auto& i) { s.bytes[body(i, kMie) + MieBoard::kRecordEeprom + 140] = 0x77; },
     "ERROR: load state: cannot load device\n"},
    {"sh4_source_out_of_range",
     [](auto& s, const auto& i) { put32(s.bytes, body(i, kSh4Master) + 0x11C, 100); },
     "ERROR: load state: cannot load device\n"},
    // FPSCR.SZ and PR both set: a mode no program enters; the CPU refused
    // it only after the board was reset, so the game started again.
    {"sh4_fpscr_sz_and_pr",
     [](auto& s, const auto& i) { put32(s.bytes, body(i, kSh4Master + 1) + offsetof(Sh4State, fpscr), 0x00180000); },
     "ERROR: state: sh4 S record is corrupt (run state"},
    {"line_past_the_frame", [](auto& s, const auto& i) { put32(s.bytes, body(i, kLine), 100000); },
     "ERROR: load state: cannot load machine\n"},
    {"line_event_in_the_past", [](auto& s, const auto& i) { put64(s.bytes, body(i, kScheduler) + 8, 0); },
     "ERROR: load state: cannot load machine\n"},
    // A frame of 2^31 lines: retro_run would wait for its end for ever.
    {"lines_per_frame_huge", [](auto& s, const auto& i) { put32(s.bytes, body(i, kLine + 2), 0x7FFFFFFF); },
     "ERROR: state: the scheduler or the video timing is out of range\nERROR: load state: cannot load machine\n"},
    {"lines_per_frame_one_past_the_longest",
     [](auto& s, const auto& i) { put32(s.bytes, body(i, kLine + 2), kMostLinesPerFrame + 1); },
     "ERROR: load state: cannot load machine\n"},
    // Every slot at 0: an event in a slot that nothing schedules stops the board.
    {"scheduler_zeroed",
     [](auto& s, const auto& i) { std::memset(&s.bytes[body(i, kScheduler)], 0, kStateSchedulerBytes); },
     "ERROR: state: the scheduler or the video timing is out of range\n"},
    {"event_in_an_unused_slot",
     [](auto& s, const auto& i) {
       // The scheduler's first 8 bytes hold the current time, and slot k is at 8 * k. Slot 5 is
       // given an event 100 ticks after now.
       uint64_t now;
       std::memcpy(&now, &s.bytes[body(i, kScheduler)], 8);
       put64(s.bytes, body(i, kScheduler) + 8 * 5, now + 100);
     },
     "ERROR: state: the scheduler or the video timing is out of range\n"},
    // Remainders of the SH-4 clock's conversions far past it: a frame's
    // samples would run to gigabytes.
    {"sound_sample_remainder_large",
     [](auto& s, const auto& i) { put64(s.bytes, body(i, kSound), uint64_t{1} << 40); },
     "ERROR: load state: sound board: sample remainder out of range\n"},
    {"sound_clock_samples_past_a_second",
     [](auto& s, const auto& i) {
       // 44,100 clock samples is at or past a second's worth, which the load must refuse.
       put32(s.bytes, body(i, kSound + 1) + offsetof(SoundBoardState, clock_samples), 44'100);
     },
     "ERROR: load state: sound board: clock sample count out of range\n"},
    {"silence_remainder_large", [](auto& s, const auto& i) { put64(s.bytes, body(i, kFrames + 1) + 8, 200'000'000); },
     "ERROR: state: a sound board's silence remainder is out of range\n"},
    {"mie_clock_remainder_large",
     [](auto& s, const auto& i) { put64(s.bytes, body(i, kMie) + 4, 200'000'000); },
     "ERROR: load state: MIE record: clock remainder 200000000 out of range\n"},
    {"bytes_after_the_last_item", [](auto& s, const auto&) { s.bytes += "abc"; },
     "ERROR: load state: 3 bytes after the last item\n"},
};

// The whole suite shares one good state and one target board. Each case loads into that same
// board, so a case that changed it would make every later fingerprint check fail.
class BrokenStates : public ::testing::Test {
 protected:
  struct Shared {
    std::unique_ptr<Game> game = state_game();
    test::TempDir dir;
    test::CompactState good;
    std::vector<StateItem> items;
    std::unique_ptr<Hikaru> board;
    uint32_t print = 0;
  };
  static void SetUpTestSuite() {
    // The source board saves inside its own scope and is destroyed before the target board is
    // built.
    shared = new Shared;
    {
      auto source = state_board(*shared->game, 1);
      source->run_frame();
      test::fill_memories(*source, 5);
      ASSERT_TRUE(source->save_state(shared->dir.file("good.state")));
    }
    shared->good = test::CompactState::of(read_text(shared->dir.file("good.state")));
    shared->items = shared->good.items();
    shared->board = state_board(*shared->game, 1);
    // The target uses pattern 200 and has run a frame, so it differs from the good state
    // everywhere.
    test::fill_memories(*shared->board, 200);
    shared->board->run_frame();
    shared->print = test::quick_fingerprint(*shared->board);
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  // What the saves folder keeps, which must never take anything of a broken file.
  static bool kept_memories_unchanged() {
    Hikaru& b = *shared->board;
    // Pattern 200 traced: the backup byte at 65488 is (200 + 10 + 65488) mod 256 = 162. The main
    // EEPROM byte is 0xC8 ^ 0x5A = 0x92, and the MIE EEPROM byte is 0xC8 ^ 0xA5 = 0x6D.
    return b.backup_ram.data()[4093 * 16] == uint8_t(200 + 10 + 4093 * 16) &&
           b.eeprom.image()[5] == uint8_t(200 ^ 0x5A) && b.mie->eeprom().image()[7] == uint8_t(200 ^ 0xA5);
  }
  static Shared* shared;
};
BrokenStates::Shared* BrokenStates::shared = nullptr;

class BrokenState : public BrokenStates, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenState, IsRefusedAndTheGameGoesOnUnchanged) {
  const BrokenCase& c = GetParam();
  // These checks confirm the item constants match the layout: 36 items, and a frames item of only
  // its 4-byte count, so no frames are queued.
  ASSERT_EQ(shared->items.size(), 36u);
  ASSERT_EQ(shared->items[kFrames].size, 4u);
  test::CompactState state = shared->good;
  c.change(state, shared->items);
  const std::string bad = shared->dir.file("bad.state");
  ASSERT_TRUE(state.write(bad));

  test::StderrCapture err;
  EXPECT_FALSE(shared->board->load_state(bad));
  char expected[512];
  // The message is formatted with the bad file's path, so messages without %s are used as they
  // are.
  std::snprintf(expected, sizeof expected, c.message, bad.c_str());
  const std::string errors = err.take();
  EXPECT_NE(errors.find(expected), std::string::npos) << errors;
  EXPECT_NE(errors.find("not loaded: the game goes on\n"), std::string::npos) << errors;
  // No "resetting" line means each refusal came before the board was reset.
  EXPECT_EQ(errors.find("resetting"), std::string::npos) << errors;
  EXPECT_TRUE(kept_memories_unchanged());
  EXPECT_EQ(test::quick_fingerprint(*shared->board), shared->print);
}

// Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(Files, BrokenState, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrokenStates, RandomDamageToTheItemsIsRefusedWithoutAChange) {
  const std::string bad = shared->dir.file("random.state");
  ASSERT_TRUE(shared->good.write(bad));
  const auto& items = shared->items;
  // A fixed seed makes the 40 rounds the same on every run.
  std::mt19937 random(20261214);
  for (int round = 0; round < 40; ++round) {
    // Damage in the counts, the set name or a checked field of a record.
    std::vector<std::pair<size_t, char>> patch;
    // Every change is a real change. In cases 0 and 1, XOR with 1 to 255 always alters the byte.
    // Case 2 writes 0x10 to 0x7F where a state of 0 to 5 is expected. The default case sets the
    // top byte of the line event's time to 0x40 to 0x7F.
    switch (random() % 4) {
      case 0: {
        // One of the 4 bytes of a randomly chosen item's size field.
        const size_t at = items[random() % items.size()].offset + random() % 4;
        patch.push_back({at, char(shared->good.bytes[at] ^ (1 + random() % 255))});
        break;
      }
      case 1: {
        // One of the first 8 bytes of the set name.
        const size_t at = body(items, 0) + random() % 8;
        patch.push_back({at, char(shared->good.bytes[at] ^ (1 + random() % 255))});
        break;
      }
      case 2:
        patch.push_back(
            {body(items, kEeprom) + 140, char(0x10 + random() % 0x70)});  // the chip's state, 0 to 5
        break;
      default:
        patch.push_back(
            {body(items, kScheduler) + 15, char(0x40 + random() % 0x40)});  // the line event, far away
        break;
    }
    test::CompactState damaged = shared->good;
    for (const auto& [at, value] : patch) damaged.bytes[at] = value;
    ASSERT_TRUE(damaged.write(bad));
    test::StderrCapture err;
    EXPECT_FALSE(shared->board->load_state(bad)) << "round " << round;
    EXPECT_NE(err.take().find("ERROR: "), std::string::npos);
    EXPECT_TRUE(kept_memories_unchanged()) << "round " << round;
  }
  // One fingerprint at the end covers all 40 refusals.
  EXPECT_EQ(test::quick_fingerprint(*shared->board), shared->print);
  // The file without damage loads.
  ASSERT_TRUE(shared->good.write(bad));
  // The undamaged file still loads, so the refusals came from the damage and not from the board.
  EXPECT_TRUE(shared->board->load_state(bad));
}

// ---- The GPU after a load ----

TEST(GpuFollowsPortD, HeldFlagsAsTheMiesPortDWriteSetsThem) {
  // Port D bit 1 clear holds the GPU, and bit 4 clear holds its display. For example, 0xED = 1110
  // 1101 has both bits clear, 0xFD clears only bit 1, and 0xEF clears only bit 4.
  struct Case {
    bool held, display_held;
    uint8_t value;
    bool want_held, want_display_held;
  } cases[] = {
      {false, false, 0xFF, false, false},  // bit 1 and bit 4 set: running
      {false, false, 0xED, true, true},    // bit 1 clear: held, bit 4 clear: display held
      {false, false, 0xFD, true, false},  {false, false, 0xEF, false, true},
      {true, false, 0xFD, true, false},  // already held
      {true, true, 0xFF, false, false},
  };
  auto game = test::board_game();
  // The board is not reset here; each case sets both held flags itself before following port D.
  auto board = make_hikaru(*game, NetLinkSettings{});
  for (const Case& c : cases) {
    board->gpu->set_held(c.held, c.display_held);
    // The last two cases start held and show that the value decides both flags, whatever they were
    // before.
    board->gpu_follow_port_d(c.value);
    EXPECT_EQ(board->gpu->held(), c.want_held) << int(c.value);
    EXPECT_EQ(board->gpu->display_held(), c.want_display_held) << int(c.value);
  }
}

}  // namespace
}  // namespace vesk

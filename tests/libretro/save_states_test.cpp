// Save states through the frontend: the buffer's layout (an 8-byte count,
// then the state file with its header), the size offered once per load,
// buffers too short or too long, refused states, the temporary file, a state
// of the test BOOTROM's board restored and run on to the same result, and a
// round trip through the vesk-testfe program and the shared object.

#include "libretro/save_states.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/byte_order.h"
#include "common/files.h"
#include "hikaru/boot_fixture.h"
#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "linked_core.h"
#include "stand_ins.h"
#include "support/run_command.h"

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kHeader[33] = "vesk state 00000010\n\0\0\0\0\0\0\0\0\0\0\0";

bool any_temporary_in(const std::filesystem::path& folder) {
  if (!std::filesystem::exists(folder)) return false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().string().find(".state.tmp") != std::string::npos) return true;
  return false;
}

struct HikaruStates : ::testing::Test {
  test::BootromSets sets{test::SetForm::folder};
  testfe::TestFrontend fe;
  test::BoardLog log;
  std::filesystem::path saves = sets.dir.path() / "saves";

  void SetUp() override {
    std::filesystem::create_directories(saves);
    test::attach_with_stand_in_renderer(fe, log, sets.system.string(), saves.string());
  }
  void TearDown() override { test::detach_stand_in_core(fe); }
  void load(bool threaded = true) {
    fe.config.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fe.load(sets.content));
    testing::internal::GetCapturedStdout();
    fe.hw_render->context_reset();
  }
  // The master SH-4's RAM, read while the board is idle.
  Bytes master_ram() {
    current_core()->board_thread.wait_idle();
    const auto span = current_core()->hikaru->master_ram.span();
    return Bytes(span.begin(), span.end());
  }
  Bytes serialize(size_t size) {
    Bytes buffer(size, 0xEE);
    EXPECT_TRUE(fe.api().serialize(buffer.data(), buffer.size()));
    return buffer;
  }
};

TEST_F(HikaruStates, TheBufferHoldsTheCountThenTheStateFileWithItsHeader) {
  load();
  fe.run_frames(5);
  const size_t size = fe.api().serialize_size();
  Bytes buffer = serialize(size);
  const uint64_t n = load_le<uint64_t>(buffer.data());
  EXPECT_EQ(size, n + 1'048'576 + 8);
  EXPECT_EQ(std::memcmp(buffer.data() + 8, kHeader, 32), 0);
  // Items follow: the first one's count is little-endian 32-bit.
  EXPECT_GT(load_le<uint32_t>(buffer.data() + 40), 0u);
  // The room after the state is left as the frontend gave it.
  EXPECT_EQ(buffer[8 + n], 0xEE);
  EXPECT_EQ(buffer.back(), 0xEE);
  EXPECT_FALSE(any_temporary_in(saves));
  EXPECT_FALSE(any_temporary_in(sets.dir.path()));
}

TEST_F(HikaruStates, TheSizeIsFixedUntilTheNextLoad) {
  load();
  const size_t size = fe.api().serialize_size();
  ASSERT_GT(size, 1'048'576u + 8);
  fe.run_frames(3);
  EXPECT_EQ(fe.api().serialize_size(), size);
  EXPECT_EQ(fe.api().serialize_size(), size);
}

TEST_F(HikaruStates, ABufferOfExactlyTheStateIsTakenAndOneByteLessIsRefused) {
  load();
  fe.run_frames(2);
  Bytes big = serialize(fe.api().serialize_size());
  const uint64_t n = load_le<uint64_t>(big.data());
  Bytes exact(n + 8);
  EXPECT_TRUE(fe.api().serialize(exact.data(), exact.size()));
  EXPECT_TRUE(std::equal(exact.begin(), exact.end(), big.begin()));
  fe.log.clear();
  Bytes short_by_one(n + 7);
  EXPECT_FALSE(fe.api().serialize(short_by_one.data(), short_by_one.size()));
  ASSERT_FALSE(fe.log.empty());
  EXPECT_EQ(fe.log.back().level, 3);
  EXPECT_EQ(fe.log.back().text, "[Vesk] save state: " + std::to_string(n) + " bytes, more than the " +
                                    std::to_string(n + 7) + " the frontend has room for\n");
  for (size_t size : {size_t{0}, size_t{7}}) EXPECT_FALSE(fe.api().serialize(exact.data(), size)) << size;
  // The game goes on.
  const uint32_t frames = current_core()->hikaru->frame_number();
  fe.run_frames(2);
  current_core()->board_thread.wait_idle();
  EXPECT_EQ(current_core()->hikaru->frame_number(), frames + 2);
}

TEST_F(HikaruStates, ShortBuffersAndCountsBeyondTheDataAreRefusedWithoutTouchingTheBoard) {
  load();
  fe.run_frames(3);
  Bytes state = serialize(fe.api().serialize_size());
  const uint64_t n = load_le<uint64_t>(state.data());
  fe.run_frames(2);
  const Bytes ram = master_ram();
  const uint32_t frames = current_core()->hikaru->frame_number();
  fe.log.clear();
  for (size_t size = 0; size < 8; ++size) EXPECT_FALSE(fe.api().unserialize(state.data(), size)) << size;
  EXPECT_FALSE(fe.api().unserialize(state.data(), n + 7));  // one byte of the state missing
  Bytes huge = state;
  store_le<uint64_t>(huge.data(), huge.size() - 7);
  EXPECT_FALSE(fe.api().unserialize(huge.data(), huge.size()));
  store_le<uint64_t>(huge.data(), ~uint64_t{0});  // a count that wraps past the end
  EXPECT_FALSE(fe.api().unserialize(huge.data(), huge.size()));
  EXPECT_FALSE(fe.api().unserialize(nullptr, 100));
  EXPECT_TRUE(fe.log.empty());
  EXPECT_EQ(current_core()->hikaru->frame_number(), frames);
  EXPECT_EQ(master_ram(), ram);
  EXPECT_TRUE(current_core()->frame_was_run);
  EXPECT_FALSE(any_temporary_in(saves));
}

TEST_F(HikaruStates, AStateOfTheBiosRestoredRunsOnToTheSameResult) {
  for (bool threaded : {true, false}) {
    load(threaded);
    fe.run_frames(30);
    const size_t size = fe.api().serialize_size();
    const Bytes state = serialize(size);
    fe.run_frames(25);
    const Bytes ram = master_ram();
    const uint32_t frames = current_core()->hikaru->frame_number();
    const Bytes later = serialize(size);
    ASSERT_NE(later, state);
    // A padded buffer is taken: frontends round their buffers up.
    Bytes padded = state;
    padded.resize(padded.size() + 4096, 0x55);
    ASSERT_TRUE(fe.api().unserialize(padded.data(), padded.size())) << threaded;
    EXPECT_FALSE(current_core()->frame_was_run);
    EXPECT_FALSE(any_temporary_in(saves));
    fe.run_frames(25);
    EXPECT_TRUE(master_ram() == ram) << threaded;
    EXPECT_EQ(current_core()->hikaru->frame_number(), frames) << threaded;
    EXPECT_TRUE(serialize(size) == later) << threaded;
    fe.api().unload_game();
  }
}

TEST_F(HikaruStates, AStateOfAnotherBoardOrABrokenOneIsRefusedAndTheGameGoesOn) {
  load();
  fe.run_frames(4);
  const Bytes state = serialize(fe.api().serialize_size());
  const uint64_t n = load_le<uint64_t>(state.data());
  const Bytes ram = master_ram();
  // A Gaelco board's first items: the set name of 32 bytes, the frame counter.
  Bytes gaelco(8 + 32 + 4 + 32 + 4 + 4, 0);
  store_le<uint64_t>(gaelco.data(), gaelco.size() - 8);
  std::memcpy(gaelco.data() + 8, kHeader, 32);
  store_le<uint32_t>(gaelco.data() + 40, 32);
  std::memcpy(gaelco.data() + 44, "atvtrack", 8);
  store_le<uint32_t>(gaelco.data() + 76, 4);
  Bytes other_build = state;
  other_build[8 + 18] = '1';  // version 00000011
  Bytes cut = state;
  store_le<uint64_t>(cut.data(), n / 2);
  for (const Bytes* refused : {&gaelco, &other_build, &cut}) {
    fe.log.clear();
    EXPECT_FALSE(fe.api().unserialize(refused->data(), refused->size()));
    // The board's own line, then the front end's.
    ASSERT_GE(fe.log.size(), 2u);
    EXPECT_EQ(fe.log[0].text.rfind("[Vesk] ERROR: ", 0), 0u) << fe.log[0].text;
    EXPECT_EQ(fe.log.back().level, 3);
    EXPECT_EQ(fe.log.back().text, "[Vesk] save state: not one of this game and build; the game goes on\n");
    EXPECT_EQ(master_ram(), ram);  // checked whole before anything changes
  }
  EXPECT_FALSE(any_temporary_in(saves));
  const uint32_t frames = current_core()->hikaru->frame_number();
  fe.run_frames(3);
  current_core()->board_thread.wait_idle();
  EXPECT_EQ(current_core()->hikaru->frame_number(), frames + 3);
  EXPECT_TRUE(fe.api().unserialize(state.data(), state.size()));
}

// ---- States taken by the core with one field changed ----

// The items of the state file in a frontend buffer: where each body starts
// in the buffer, and its size.
struct BufferItem {
  size_t body;
  uint32_t size;
};
std::vector<BufferItem> buffer_items(const Bytes& buffer) {
  std::vector<BufferItem> items;
  const size_t end = 8 + load_le<uint64_t>(buffer.data());
  for (size_t at = 8 + 32; at + 4 <= end;) {
    const uint32_t size = load_le<uint32_t>(buffer.data() + at);
    items.push_back({at + 4, size});
    at += 4 + size;
  }
  return items;
}
// The first item of this size at or after `from`.
size_t item_of_size(const std::vector<BufferItem>& items, uint32_t size, size_t from = 0) {
  for (size_t k = from; k < items.size(); ++k)
    if (items[k].size == size) return k;
  return items.size();
}

struct ChangedField {
  const char* name;
  std::function<void(Bytes& state, const std::vector<BufferItem>& items)> change;
  const char* message;  // the board's line that names the refusal
};

const ChangedField kChangedFields[] = {
    {"renderer_next_picture_0x800",
     [](Bytes& b, const auto& items) {
       // The screen's five pictures, then its four values: the next picture third.
       const size_t pictures = item_of_size(items, LibretroScreen::kPictureBytes);
       store_le<uint32_t>(b.data() + items[pictures + 5 + 2].body, 0x800);
     },
     "ERROR: state: the screen's picture values are out of range"},
    {"renderer_shown_picture_negative",
     [](Bytes& b, const auto& items) {
       const size_t pictures = item_of_size(items, LibretroScreen::kPictureBytes);
       store_le<uint32_t>(b.data() + items[pictures + 5 + 1].body, 0xFFFFFFFF);
     },
     "ERROR: state: the screen's picture values are out of range"},
    {"lines_per_frame_0x7fffffff",
     [](Bytes& b, const auto& items) {
       // The scheduler, then line, dots a line, lines a frame.
       store_le<uint32_t>(b.data() + items[item_of_size(items, 136) + 3].body, 0x7FFFFFFF);
     },
     "ERROR: state: the scheduler or the video timing is out of range"},
    {"sound_sample_remainder_large",
     [](Bytes& b, const auto& items) {
       store_le<uint64_t>(b.data() + items[item_of_size(items, sizeof(SoundBoardState))].body, 1ull << 40);
     },
     "ERROR: load state: sound board: sample remainder out of range"},
    {"silence_remainder_large",
     [](Bytes& b, const auto& items) { store_le<uint64_t>(b.data() + items.back().body, 1ull << 40); },
     "ERROR: state: a sound board's silence remainder is out of range"},
    {"scheduler_zeroed",
     [](Bytes& b, const auto& items) {
       const BufferItem& scheduler = items[item_of_size(items, 136)];
       std::memset(b.data() + scheduler.body, 0, scheduler.size);
     },
     "ERROR: state: the scheduler or the video timing is out of range"},
    {"mie_remainder_large",
     [](Bytes& b, const auto& items) {
       store_le<uint64_t>(b.data() + items[item_of_size(items, MieBoard::kRecordBytes)].body + 4, ~0ull);
     },
     "ERROR: load state: MIE record: clock remainder 18446744073709551615 out of range"},
};

class ChangedState : public HikaruStates, public ::testing::WithParamInterface<ChangedField> {};

TEST_P(ChangedState, IsRefusedWithItsLineAndTheGameGoesOn) {
  load();
  fe.run_frames(6);
  Bytes state = serialize(fe.api().serialize_size());
  const auto items = buffer_items(state);
  ASSERT_GT(items.size(), 40u);
  ASSERT_EQ(items.back().size, 16u);  // the silence item last
  GetParam().change(state, items);
  const Bytes ram = master_ram();
  const uint32_t frames = current_core()->hikaru->frame_number();
  fe.log.clear();
  EXPECT_FALSE(fe.api().unserialize(state.data(), state.size()));
  std::string told;
  for (const auto& line : fe.log) told += line.text;
  EXPECT_NE(told.find(GetParam().message), std::string::npos) << told;
  EXPECT_NE(told.find("save state: not one of this game and build; the game goes on"), std::string::npos)
      << told;
  EXPECT_FALSE(current_core()->board_failed());
  EXPECT_EQ(master_ram(), ram);
  fe.run_frames(3);
  current_core()->board_thread.wait_idle();
  EXPECT_EQ(current_core()->hikaru->frame_number(), frames + 3);
}

INSTANTIATE_TEST_SUITE_P(Fields, ChangedState, ::testing::ValuesIn(kChangedFields),
                         [](const auto& info) { return std::string(info.param.name); });

// Registers that pass every record's check but make the board stop when it
// follows them (the master's memory controller all ones raises an interrupt
// source the SH-4 cannot take): the board stops as on a fatal error in a
// frame, the frontend goes on and is told.
TEST_F(HikaruStates, AStateThatStopsTheBoardStopsItNotTheFrontend) {
  load();
  fe.run_frames(6);
  Bytes state = serialize(fe.api().serialize_size());
  const auto items = buffer_items(state);
  // The name, the frame count, ten memories, then the master's memory controller.
  // With its on-chip registers cleared (ICR.IRLM among them) the SH-4 takes
  // the controller's line only as an encoded level, which is not emulated.
  ASSERT_EQ(items[12].size, 64u);
  std::memset(state.data() + items[12].body, 0xFF, 64);
  ASSERT_EQ(items[15].size, 0x10000u);
  std::memset(state.data() + items[15].body, 0, 0x10000);
  fe.log.clear();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fe.api().unserialize(state.data(), state.size()));
  const std::string fatal = testing::internal::GetCapturedStderr();
  EXPECT_NE(fatal.find("FATAL: sh4 M"), std::string::npos) << fatal;
  EXPECT_TRUE(current_core()->board_failed());
  std::string told;
  for (const auto& line : fe.log) told += line.text;
  EXPECT_NE(told.find("save state: the board stopped while taking it"), std::string::npos) << told;
  // The frontend's frames go on without the board, and no state of it is made.
  fe.run_frames(2);
  forget_state_size();
  EXPECT_EQ(fe.api().serialize_size(), 0u);
}

// ---- The scratch file ----

TEST_F(HikaruStates, TheScratchFileLeavesNoNameInTheFolder) {
  load();
  fe.run_frames(2);
  const Bytes state = serialize(fe.api().serialize_size());
  ASSERT_TRUE(fe.api().unserialize(state.data(), state.size()));
  EXPECT_TRUE(std::filesystem::is_empty(saves) || !any_temporary_in(saves));
  for (const auto& entry : std::filesystem::directory_iterator(saves))
    EXPECT_EQ(entry.path().filename().string().find("vesk-"), std::string::npos) << entry.path();
}

// Where the file system refuses unnamed files the name is made afresh: a
// link planted under it, hard or symbolic, is never written through.
TEST_F(HikaruStates, TheNamedFallbackNeverOpensWhatIsPlantedUnderItsName) {
  use_unnamed_state_file(false);
  load();
  fe.run_frames(2);
  const std::filesystem::path name = state_file_path(*current_core());
  const std::filesystem::path victim = saves / "victim";
  test::write_file(victim, "keep me");
  for (bool hard : {true, false}) {
    if (hard) {
      std::filesystem::create_hard_link(victim, name);
    } else {
      std::filesystem::create_symlink(victim, name);
    }
    const Bytes state = serialize(fe.api().serialize_size());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(name)));
    if (hard) {
      std::filesystem::create_hard_link(victim, name);
    } else {
      std::filesystem::create_symlink(victim, name);
    }
    EXPECT_TRUE(fe.api().unserialize(state.data(), state.size())) << hard;
    std::ifstream in(victim, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep me") << hard;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(name))) << hard;
    forget_state_size();
  }
  use_unnamed_state_file(true);
}

// The fallback removes the scratch files that processes which no longer run
// left behind, and only those.
TEST_F(HikaruStates, TheNamedFallbackRemovesLeftoversOfDeadProcessesOnly) {
  use_unnamed_state_file(false);
  load();
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string set = current_core()->game->name;
  const auto dead = saves / ("vesk-" + set + "." + std::to_string(child) + ".state.tmp");
  const auto living = saves / ("vesk-" + set + ".1.state.tmp");  // init runs
  const auto other_set = saves / ("vesk-otherset." + std::to_string(child) + ".state.tmp");
  const auto not_a_number = saves / ("vesk-" + set + ".12x.state.tmp");
  for (const auto& path : {dead, living, other_set, not_a_number}) test::write_file(path, "left");
  const Bytes state = serialize(fe.api().serialize_size());
  EXPECT_FALSE(std::filesystem::exists(dead));
  for (const auto& path : {living, other_set, not_a_number}) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(fe.api().unserialize(state.data(), state.size()));
  EXPECT_FALSE(std::filesystem::exists(state_file_path(*current_core())));
  use_unnamed_state_file(true);
}

// Saves that cannot be written at unload (the saves folder lies below a
// plain file) are told in the frontend's log, each by its line, and on the
// screen once.
TEST_F(HikaruStates, SavesThatCannotBeWrittenAreToldInTheLogAndOnTheScreen) {
  const auto blocked = sets.dir.path() / "a file";
  test::write_file(blocked, "x");
  fe.config.save_directory = blocked.string();
  load();
  fe.run_frames(2);
  fe.log.clear();
  fe.messages.clear();
  fe.api().unload_game();
  std::string told;
  for (const auto& line : fe.log) told += line.text;
  EXPECT_NE(told.find("[Vesk] ERROR: cannot write '" + blocked.string() + "/vesk/bootrom/nvram'\n"),
            std::string::npos)
      << told;
  ASSERT_EQ(fe.messages.size(), 1u);
  EXPECT_EQ(fe.messages[0].text, "Vesk: the game's saves could not be written (see the log)");
}

TEST(StateFile, TheTemporaryIsInTheSaveFolderAndNamedForTheSetAndTheProcess) {
  LibretroCore core;
  core.game.emplace();
  core.game->name = "atvtrack";
  core.save_folder = "/some/saves";
  EXPECT_EQ(state_file_path(core), "/some/saves/vesk-atvtrack." + std::to_string(getpid()) + ".state.tmp");
}

TEST(StateFile, WithoutAGameOrBoardNothingIsSavedOrLoaded) {
  destroy_core();
  forget_state_size();
  EXPECT_EQ(retro_serialize_size(), 0u);
  Bytes buffer(64, 0);
  EXPECT_FALSE(retro_serialize(buffer.data(), buffer.size()));
  EXPECT_FALSE(retro_unserialize(buffer.data(), buffer.size()));
}

// ---- A Gaelco board: the front end writes its state file ----

struct GaelcoStates : ::testing::Test {
  test::TempDir dir;
  testfe::TestFrontend fe;
  test::BoardLog log;
  test::StandInGaelco* machine = nullptr;

  void SetUp() override {
    fe.use(test::linked_core_api());
    fe.attach();
    set_gaelco_drawing_factory(
        [this] { return std::make_unique<test::StandInGaelcoDrawing>(fe.timeline, log); });
    start();
  }
  void TearDown() override {
    fe.api().unload_game();
    fe.api().deinit();
    set_gaelco_drawing_factory(nullptr);
  }
  void start() {
    auto core = std::make_unique<LibretroCore>();
    core->game.emplace();
    core->game->name = "atvtrack";
    core->game->mach = "atvtrack";
    core->save_folder = dir.path().string();
    auto made = std::make_unique<test::StandInGaelco>(log);
    machine = made.get();
    core->gaelco = std::move(made);
    core->panel.set_controls(*core->game);
    core->context_ready = true;
    make_current(std::move(core));
    forget_state_size();  // as a load does
    start_board_thread(*current_core());
    fe.run_frames(3);
    current_core()->board_thread.wait_idle();
    log.take();
  }
};

TEST_F(GaelcoStates, TheStateFileIsTheHeaderThenTheBoardsItemsTakenBetweenFrames) {
  const size_t size = fe.api().serialize_size();
  EXPECT_EQ(log.take(), std::vector<std::string>{"state"});  // not while a frame runs
  // Header, then items of 32 and 4 bytes with their counts.
  const size_t n = 32 + 4 + 32 + 4 + 4;
  EXPECT_EQ(size, n + 1'048'576 + 8);
  Bytes buffer(size);
  ASSERT_TRUE(fe.api().serialize(buffer.data(), buffer.size()));
  EXPECT_EQ(load_le<uint64_t>(buffer.data()), n);
  EXPECT_EQ(std::memcmp(buffer.data() + 8, kHeader, 32), 0);
  EXPECT_EQ(load_le<uint32_t>(buffer.data() + 40), 32u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data() + 44)), "atvtrack");
  EXPECT_EQ(load_le<uint32_t>(buffer.data() + 76), 4u);
  EXPECT_EQ(load_le<uint32_t>(buffer.data() + 80), machine->frame_counter());
  EXPECT_FALSE(any_temporary_in(dir.path()));
}

TEST_F(GaelcoStates, TheSizeIsMadeOnceAndASizeThatFailedIsTriedAgain) {
  current_core()->save_folder = (dir.path() / "a file" / "below").string();
  test::write_file(dir.path() / "a file", "x");
  EXPECT_EQ(fe.api().serialize_size(), 0u);
  ASSERT_FALSE(fe.log.empty());
  EXPECT_NE(fe.log.back().text.find("ERROR: save state: cannot write '"), std::string::npos);
  current_core()->save_folder = dir.path().string();
  log.take();
  const size_t size = fe.api().serialize_size();
  EXPECT_GT(size, 0u);
  EXPECT_EQ(log.take(), std::vector<std::string>{"state"});
  EXPECT_EQ(fe.api().serialize_size(), size);
  EXPECT_TRUE(log.take().empty());  // cached: no state made
  start();                          // a new load forgets it
  EXPECT_EQ(fe.api().serialize_size(), size);
  EXPECT_EQ(log.take(), std::vector<std::string>{"state"});
}

TEST_F(GaelcoStates, LoadingHandsTheFileToTheBoardAndTheNextRunStartsEmpty) {
  Bytes buffer(fe.api().serialize_size());
  ASSERT_TRUE(fe.api().serialize(buffer.data(), buffer.size()));
  log.take();
  fe.timeline.clear();
  ASSERT_TRUE(fe.api().unserialize(buffer.data(), buffer.size()));
  EXPECT_EQ(log.take(), std::vector<std::string>{"load"});
  // An unnamed scratch file: nothing of it is left in the folder.
  EXPECT_EQ(machine->loaded_header, std::string(kHeader, 32));
  EXPECT_FALSE(any_temporary_in(dir.path()));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_FALSE(current_core()->frame_was_run);
  EXPECT_FALSE(current_core()->new_scene);
  fe.run_frames(1);
  EXPECT_EQ(fe.timeline, (std::vector<std::string>{"poll", "video 640x480 empty"}));
  // A board that refuses the state: false and the line.
  machine->load_result = false;
  fe.log.clear();
  EXPECT_FALSE(fe.api().unserialize(buffer.data(), buffer.size()));
  ASSERT_FALSE(fe.log.empty());
  EXPECT_EQ(fe.log.back().text, "[Vesk] save state: not one of this game and build; the game goes on\n");
  log.take();
  EXPECT_FALSE(fe.api().unserialize(buffer.data(), 7));
  EXPECT_TRUE(log.take().empty());  // the board not touched
}

// ---- Through the program and the shared object ----

Bytes file_bytes(const std::string& path) { return read_whole_file(path).value_or(Bytes{}); }

TEST(VeskTestfe, AStateSavedByOneRunIsRestoredByAnotherAndSavedAgainAlike) {
  test::BootromSets sets{test::SetForm::folder};
  const std::string common = "'" VESK_TESTFE "' --gl --system '" + sets.system.string() + "' --save '" +
                             (sets.dir.path() / "saves").string() + "' ";
  const std::string first = sets.dir.file("first.state"), second = sets.dir.file("second.state");
  const test::CommandRun run1 = test::run_command(common + "--frames 20 --save-state '" + first +
                                                  "' '" VESK_CORE "' '" + sets.content + "' 2>&1");
  ASSERT_NE(run1.output.find("state " + first + ": saved"), std::string::npos) << run1.output;
  ASSERT_EQ(run1.status, 0) << run1.output;
  const test::CommandRun run2 =
      test::run_command(common + "--frames 0 --load-state '" + first + "' --save-state '" + second +
                        "' '" VESK_CORE "' '" + sets.content + "' 2>&1");
  EXPECT_NE(run2.output.find("state " + first + ": restored"), std::string::npos) << run2.output;
  ASSERT_EQ(run2.status, 0) << run2.output;
  const Bytes a = file_bytes(first), b = file_bytes(second);
  ASSERT_GT(a.size(), 8u + 32);
  EXPECT_EQ(std::memcmp(a.data() + 8, kHeader, 32), 0);
  EXPECT_TRUE(a == b);
  // A broken state file is refused, and the program says so.
  Bytes broken = a;
  broken[8 + 40] ^= 0xFF;
  std::ofstream(sets.dir.file("broken.state"), std::ios::binary)
      .write(reinterpret_cast<const char*>(broken.data()), std::streamsize(broken.size()));
  const test::CommandRun run3 =
      test::run_command(common + "--frames 1 --load-state '" + sets.dir.file("broken.state") +
                        "' '" VESK_CORE "' '" + sets.content + "' 2>&1");
  EXPECT_NE(run3.output.find(": refused"), std::string::npos) << run3.output;
  EXPECT_EQ(run3.status, 1) << run3.output;
  EXPECT_FALSE(any_temporary_in(sets.dir.path()));
}

}  // namespace
}  // namespace vesk

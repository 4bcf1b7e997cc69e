// What the Gaelco board keeps: its flash image in kept.bin (round trips and
// hostile files), and its save state (round trips, other games, cut and
// damaged states).

#include "gaelco/gaelco_persist.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/byte_order.h"
#include "common/files.h"
#include "gaelco_fixture.h"
#include "sh4/sh4_state.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

using Image = std::vector<uint8_t>;

void head(Image& image, uint32_t first, uint32_t second) {
  uint8_t bytes[8];
  store_le<uint32_t>(bytes, first);
  store_le<uint32_t>(bytes + 4, second);
  image.insert(image.end(), bytes, bytes + 8);
}
Image magic() { return Image(gaelco_flash_magic, gaelco_flash_magic + 8); }
void nor_record(Image& image, uint32_t sector, uint8_t fill) {
  head(image, 0xFFFFFFFF, sector);
  image.insert(image.end(), nor_sector_bytes, fill);
}
void nand_record(Image& image, uint32_t chip, uint32_t block, uint8_t fill) {
  head(image, chip, block);
  image.insert(image.end(), NandFlash::block_bytes, fill);
}

std::unique_ptr<AtvTrack> nand_board() {
  auto board = std::make_unique<Ref020419>("test", Image{}, NandFlash(std::array<Image, 4>{}));
  board->build();
  board->reset();
  return board;
}

TEST(FlashImage, RoundTripIsByteIdentical) {
  // NOR: a program and an erase through the command cycles, out of order.
  auto nor = make_gaelco(Revision::nor);
  auto cycle = [&](uint32_t offset, uint8_t b) { nor->bus[0].write(0x14000000 + offset, 1, b); };
  for (auto [sector, erase] : {std::pair{0x30u, true}, std::pair{0x02u, false}}) {
    cycle(0x5555, 0xAA);
    cycle(0xAAAA, 0x55);
    if (erase) {
      cycle(0x5555, 0x80);
      cycle(0x5555, 0xAA);
      cycle(0xAAAA, 0x55);
      cycle(sector << 16, 0x30);
    } else {
      cycle(0x5555, 0xA0);
      cycle((sector << 16) + 9, 0x12);
    }
  }
  const Image nor_image = nor->flash_image();
  ASSERT_EQ(nor_image.size(), 8 + 2 * nor_record_bytes);
  EXPECT_EQ(load_le<uint32_t>(nor_image.data() + 12), 0x02u) << "sectors ascending";
  auto nor2 = make_gaelco(Revision::nor);
  EXPECT_TRUE(nor2->restore_flash(nor_image));
  EXPECT_EQ(nor2->flash_image(), nor_image);
  EXPECT_EQ(nor2->nor_flash, nor->nor_flash);

  // NAND: blocks of several chips, by chip then block.
  auto nand = nand_board();
  nand->nand.chip[3].image[5 * NandFlash::block_bytes] = 0x11;
  nand->nand.chip[0].image[9 * NandFlash::block_bytes + 7] = 0x22;
  nand->nand.changed = {{3, 5}, {0, 9}, {0, 2}};
  const Image nand_image = nand->flash_image();
  ASSERT_EQ(nand_image.size(), 8 + 3 * nand_record_bytes);
  EXPECT_EQ(load_le<uint32_t>(nand_image.data() + 8), 0u);
  EXPECT_EQ(load_le<uint32_t>(nand_image.data() + 12), 2u);
  auto nand2 = nand_board();
  EXPECT_TRUE(nand2->restore_flash(nand_image));
  EXPECT_EQ(nand2->flash_image(), nand_image);
  EXPECT_EQ(nand2->nand.chip[3].image[5 * NandFlash::block_bytes], 0x11);
}

TEST(FlashImage, HostileImages) {
  struct Case {
    const char* name;
    bool nor_board;
    std::function<Image()> make;
    bool result;
    size_t applied;  // records that stay applied
  };
  const Case cases[] = {
      {"magic only", true, [] { return magic(); }, true, 0},
      {"empty", true, [] { return Image{}; }, false, 0},
      {"other magic", true,
       [] {
         Image i = magic();
         i[7] = '2';
         return i;
       },
       false, 0},
      {"NOR record on a NAND board", false,
       [] {
         Image i = magic();
         nor_record(i, 1, 0);
         return i;
       },
       false, 0},
      {"NAND record on a NOR board", true,
       [] {
         Image i = magic();
         nand_record(i, 0, 1, 0);
         return i;
       },
       false, 0},
      {"chip 4", false,
       [] {
         Image i = magic();
         nand_record(i, 1, 7, 0x33);
         nand_record(i, 4, 7, 0);
         return i;
       },
       false, 1},
      {"block 1024", false,
       [] {
         Image i = magic();
         nand_record(i, 1, 7, 0x33);
         nand_record(i, 0, 1024, 0);
         return i;
       },
       false, 1},
      {"sector 63", true,
       [] {
         Image i = magic();
         nor_record(i, 63, 0x44);
         return i;
       },
       true, 1},
      {"sector 64", true,
       [] {
         Image i = magic();
         nor_record(i, 3, 0x44);
         nor_record(i, 64, 0);
         return i;
       },
       false, 1},
      {"sector 0xFFFF", true,
       [] {
         Image i = magic();
         nor_record(i, 0xFFFF, 0);
         return i;
       },
       false, 0},
      {"sector 0xFFFFFFFF", true,
       [] {
         Image i = magic();
         nor_record(i, 0xFFFFFFFF, 0);
         return i;
       },
       false, 0},
      {"a cut record", true,
       [] {
         Image i = magic();
         nor_record(i, 3, 0x44);
         nor_record(i, 4, 0);
         i.pop_back();
         return i;
       },
       false, 1},
      {"7 trailing bytes", false,
       [] {
         Image i = magic();
         nand_record(i, 2, 3, 0x55);
         i.insert(i.end(), 7, 0);
         return i;
       },
       false, 1},
  };
  for (const Case& c : cases) {
    auto board = c.nor_board ? make_gaelco(Revision::nor) : nand_board();
    const Image nor_before = board->nor_flash;
    EXPECT_EQ(board->restore_flash(c.make()), c.result) << c.name;
    EXPECT_EQ(board->nor_changed.size() + board->nand.changed.size(), c.applied) << c.name;
    if (c.applied == 0) EXPECT_TRUE(board->nor_flash == nor_before) << c.name;
    for (uint32_t s : board->nor_changed) EXPECT_EQ(board->nor_flash[size_t{s} << 16], 0x44) << c.name;
    for (auto [chip, block] : board->nand.changed)
      EXPECT_NE(board->nand.chip[chip].image[block * NandFlash::block_bytes], 0xFF) << c.name;
  }
}

TEST(KeptBin, SavedAndLoaded) {
  TempDir dir;
  const std::string path = dir.file("saves/atvtrack/kept.bin");
  auto board = nand_board();
  board->save_nvram(path);
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing changed, nothing written";
  board->nand.chip[1].image[3 * NandFlash::block_bytes] = 0x5A;
  board->nand.changed.insert({1, 3});
  board->save_nvram(path);
  const auto bytes = read_whole_file(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, board->flash_image());
  auto again = nand_board();
  again->load_nvram(path);
  EXPECT_EQ(again->nand.chip[1].image[3 * NandFlash::block_bytes], 0x5A);
  EXPECT_EQ(again->flash_image(), *bytes);
  // No file: nothing happens.
  auto none = nand_board();
  none->load_nvram(dir.file("missing/kept.bin"));
  EXPECT_TRUE(none->nand.changed.empty());
}

TEST(KeptBin, HostileFilesAreKeptAside) {
  TempDir dir;
  const std::string path = dir.file("kept.bin");
  auto write = [&](const Image& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  };
  // A bad record after a good one: the good one stays, the file goes aside.
  Image partly = magic();
  nand_record(partly, 2, 9, 0x21);
  nand_record(partly, 4, 0, 0);
  write(partly);
  auto board = nand_board();
  board->load_nvram(path);
  EXPECT_EQ(board->nand.chip[2].image[9 * NandFlash::block_bytes], 0x21);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(read_whole_file(path + ".bad"), partly);
  // A second bad file never goes over the first.
  write(Image{});
  nand_board()->load_nvram(path);
  EXPECT_EQ(read_whole_file(path + ".bad"), partly);
  EXPECT_TRUE(std::filesystem::exists(path + ".bad-2"));
  // 100 MB: refused without reading it whole.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Image chunk = magic();
    out.write(reinterpret_cast<const char*>(chunk.data()), 8);
    out.seekp(100 << 20);
    out.put(0);
  }
  auto big = nand_board();
  big->load_nvram(path);
  EXPECT_TRUE(big->nand.changed.empty());
  EXPECT_TRUE(std::filesystem::exists(path + ".bad-3"));
  // A NOR board takes no more than the largest NOR image.
  Image nor_big = magic();
  for (uint32_t s = 0; s < 65; ++s) nor_record(nor_big, s % 64, 1);
  write(nor_big);
  auto nor = make_gaelco(Revision::nor);
  nor->load_nvram(path);
  EXPECT_TRUE(nor->nor_changed.empty());
  // A FIFO: refused at once, left where it is.
  std::filesystem::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto fifo = nand_board();
  fifo->load_nvram(path);
  EXPECT_TRUE(fifo->nand.changed.empty());
  EXPECT_TRUE(std::filesystem::is_fifo(path));
}

// A kept.bin that cannot be written leaves what was there as it was, and
// says which file failed: the temporary when writing it failed, kept.bin
// with the system's reason when moving it there failed. Failures root meets
// too (the tests run as root, whom a read-only folder does not stop).
TEST(KeptBin, FailedWriteKeepsTheOldFile) {
  struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> arrange;   // gives the path
    std::function<std::string(const std::string&)> told;  // the line, from the path
    bool limit_size;                                      // files of the process limited to 8 KB while saving
  };
  const Case cases[] = {
      {"the saves folder is a regular file",
       [](const TempDir& dir) {
         test::write_file(dir.file("saves"), "a file, not a folder");
         return dir.file("saves/kept.bin");
       },
       [](const std::string& path) { return "ERROR: atvtrack: cannot write '" + path + ".new-"; }, false},
      {"the disk takes no more",
       [](const TempDir& dir) {
         EXPECT_TRUE(replace_file(dir.file("kept.bin"), magic()));
         return dir.file("kept.bin");
       },
       [](const std::string& path) { return "ERROR: atvtrack: cannot write '" + path + ".new-"; }, true},
      {"kept.bin is a folder",
       [](const TempDir& dir) {
         test::write_file(dir.file("kept.bin/inside"), "kept");
         return dir.file("kept.bin");
       },
       [](const std::string& path) {
         return "ERROR: atvtrack: cannot write '" + path + "': " + std::strerror(EISDIR) + "\n";
       },
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = c.arrange(dir);
    const std::string parent = std::filesystem::path(path).parent_path().string();
    const auto old = read_whole_file(std::filesystem::is_directory(path) ? path + "/inside" : path);
    const auto old_parent = read_whole_file(parent);
    auto board = nand_board();
    board->nand.changed.insert({0, 0});
    test::StderrCapture errors;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*was)(int) = std::signal(SIGXFSZ, SIG_IGN);
    if (c.limit_size) {
      rlimit small = saved;
      small.rlim_cur = 8192;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const bool saved_ok = board->save_nvram(path);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, was);
    const std::string told = errors.take();
    EXPECT_FALSE(saved_ok) << c.name;
    EXPECT_EQ(told.rfind(c.told(path), 0), 0u) << c.name << ": " << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << c.name << ": " << told;
    EXPECT_EQ(read_whole_file(std::filesystem::is_directory(path) ? path + "/inside" : path), old) << c.name;
    EXPECT_EQ(read_whole_file(parent), old_parent) << c.name;
    EXPECT_TRUE(test::names_holding(dir.path(), ".new").empty()) << c.name << ": a temporary was left";
  }
}

// A kept.bin that is there but cannot be opened or read is told and left
// where it is: its bytes were never seen. (A link to this process's memory
// file reads with an error at offset 0, as a failing disk does, for root
// too.)
TEST(KeptBin, UnreadableFileIsToldAndLeftInPlace) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> arrange;
  };
  const Case cases[] = {
      {"a folder", [](const std::string& path) { test::write_file(path + "/inside", "x"); }},
      {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a read that fails",
       [](const std::string& path) { std::filesystem::create_symlink("/proc/self/mem", path); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("kept.bin");
    c.arrange(path);
    const auto kind = std::filesystem::symlink_status(path).type();
    auto board = nand_board();
    test::StderrCapture errors;
    board->load_nvram(path);
    EXPECT_EQ(errors.take(), "ERROR: atvtrack: cannot read '" + path + "'\n") << c.name;
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind) << c.name << ": not left in place";
    EXPECT_TRUE(test::names_holding(dir.path(), ".bad").empty()) << c.name << ": moved aside";
    EXPECT_TRUE(board->nand.changed.empty()) << c.name;
  }
}

// A kept.bin that the board never took (it could not be read, or it was
// refused and no name was left to move it to) stays as it is at every save:
// its records are not in the board's image. The flash the game changed goes
// to a fresh name beside it, told once, the same name at every save of that
// board, and the save is reported as failed.
TEST(KeptBin, AFileTheBoardNeverTookIsNotSavedOver) {
  Image refused = magic();
  nand_record(refused, 2, 9, 0x21);
  nand_record(refused, 4, 0, 0);  // chip 4: refused after the record before it
  struct Case {
    const char* name;
    std::function<void(const std::string&)> arrange;
    std::string load_told;  // after "ERROR: atvtrack: '<path>'"
  };
  const Case cases[] = {
      {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, ""},
      {"a read that fails",
       [](const std::string& path) { std::filesystem::create_symlink("/proc/self/mem", path); }, ""},
      {"refused, with no name left to move it to",
       [&](const std::string& path) {
         ASSERT_TRUE(replace_file(path, refused));
         for (int n = 1; n <= 1000; ++n)
           test::write_file(path + ".bad" + (n == 1 ? "" : "-" + std::to_string(n)), "");
       },
       " is not what this board keeps; it cannot be moved aside and is not written over\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("kept.bin");
    c.arrange(path);
    const auto kind = std::filesystem::symlink_status(path).type();
    const auto before = read_whole_file(path);
    auto board = nand_board();
    test::StderrCapture load_errors;
    board->load_nvram(path);
    const std::string load_told = load_errors.take();
    if (!c.load_told.empty()) EXPECT_EQ(load_told, "ERROR: atvtrack: '" + path + "'" + c.load_told) << c.name;
    board->nand.chip[1].image[3 * NandFlash::block_bytes] = 0x5A;
    board->nand.changed.insert({1, 3});
    const std::string beside = path + ".unsaved";
    for (int save = 0; save < 2; ++save) {
      test::StderrCapture errors;
      EXPECT_FALSE(board->save_nvram(path)) << c.name;
      EXPECT_EQ(errors.take(), save > 0 ? ""
                                        : "ERROR: atvtrack: '" + path +
                                              "' was not taken at load: not written over; the flash the game "
                                              "changed is kept in '" +
                                              beside + "'\n")
          << c.name;
      EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind) << c.name << ": not left in place";
      if (kind == std::filesystem::file_type::regular) {
        EXPECT_EQ(read_whole_file(path), before) << c.name;
      }
      EXPECT_EQ(read_whole_file(beside), board->flash_image()) << c.name;
      EXPECT_EQ(test::names_holding(dir.path(), ".unsaved").size(), 1u) << c.name;
      board->nand.chip[1].image[3 * NandFlash::block_bytes] = 0x5B;  // the second save has more
    }
    EXPECT_TRUE(test::names_holding(dir.path(), ".new").empty()) << c.name << ": a temporary was left";
  }
}

// Where not even the fresh name can be written, the file is still left as it
// was and the flash is told lost.
TEST(KeptBin, AFileTheBoardNeverTookStaysWhenNothingCanBeWrittenBesideIt) {
  TempDir dir;
  const std::string path = dir.file("kept.bin");
  std::filesystem::create_symlink("/proc/self/mem", path);
  auto board = nand_board();
  test::StderrCapture load_errors;
  board->load_nvram(path);
  load_errors.take();
  board->nand.changed.insert({0, 0});
  for (int n = 1; n <= 1000; ++n)
    test::write_file(path + ".unsaved" + (n == 1 ? "" : "-" + std::to_string(n)), "");
  test::StderrCapture errors;
  EXPECT_FALSE(board->save_nvram(path));
  EXPECT_EQ(errors.take(),
            "ERROR: atvtrack: '" + path +
                "' was not taken at load: not written over; the flash the game changed cannot be "
                "kept\n");
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(test::names_holding(dir.path(), ".new").empty());
  // A board that took its kept.bin (here: none there) writes it as before.
  const std::string other = dir.file("other/kept.bin");
  auto fresh = nand_board();
  fresh->load_nvram(other);
  fresh->nand.changed.insert({0, 0});
  EXPECT_TRUE(fresh->save_nvram(other));
  EXPECT_EQ(read_whole_file(other), fresh->flash_image());
}

// ---- Save states ----

std::vector<uint8_t> program(Revision r) {
  const std::string path = std::string(VESK_GAELCO_PROGRAMS) + "/release_and_tone_" +
                           (r == Revision::nand ? "nand" : "nor") + ".bin";
  auto bytes = read_whole_file(path);
  if (!bytes) ADD_FAILURE() << "no test program at " << path;
  return bytes ? *bytes : Image(1024);
}

std::unique_ptr<AtvTrack> running_board(Revision r, const char* name = "test") {
  std::unique_ptr<AtvTrack> board;
  if (r == Revision::nand)
    board = std::make_unique<Ref020419>(name, program(r), NandFlash(std::array<Image, 4>{}));
  else
    board = std::make_unique<Ref010131>(name, program(r), Image{});
  board->build();
  board->reset();
  return board;
}

Image save(AtvTrack& board) {
  std::FILE* f = std::tmpfile();
  EXPECT_TRUE(write_gaelco_state(board, f));
  const long size = std::ftell(f);
  std::rewind(f);
  Image bytes(size_t(size > 0 ? size : 0));
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

// Whether the board's state now is `expected`, byte for byte, compared as it
// is written: no file and no second copy of the board's 57 MB.
bool state_is(AtvTrack& board, const Image& expected) {
  struct Compare {
    const Image* expected;
    size_t at = 0;
    bool same = true;
  } compare{&expected};
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
    auto* c = static_cast<Compare*>(cookie);
    if (c->at + size > c->expected->size() || std::memcmp(c->expected->data() + c->at, data, size) != 0)
      c->same = false;
    c->at += size;
    return ssize_t(size);
  };
  std::FILE* f = fopencookie(&compare, "w", io);
  EXPECT_TRUE(f);
  if (!f) return false;
  EXPECT_TRUE(write_gaelco_state(board, f));
  std::fclose(f);
  return compare.same && compare.at == expected.size();
}

// The state's items: offset of each item's count in the file.
std::vector<size_t> item_offsets(const Image& state) {
  std::vector<size_t> at;
  for (size_t p = 32; p + 4 <= state.size(); p += 4 + load_le<uint32_t>(state.data() + p)) at.push_back(p);
  return at;
}

class States : public ::testing::TestWithParam<Revision> {
 protected:
  void SetUp() override {
    board = running_board(GetParam());
    for (int i = 0; i < 3; ++i) board->run_frame();
    state = save(*board);
    path = dir.file("state");
    ASSERT_TRUE(replace_file(path, state));
  }
  bool load(AtvTrack& b, const Image& bytes) {
    // Written plainly: a state file needs no sync to be read back.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    EXPECT_TRUE(out) << path;
    return b.load_state(path);
  }
  TempDir dir;
  std::unique_ptr<AtvTrack> board;
  Image state;
  std::string path;
};
INSTANTIATE_TEST_SUITE_P(Gaelco, States, ::testing::Values(Revision::nand, Revision::nor),
                         [](const auto& info) { return std::string(revision_name(info.param)); });

TEST_P(States, SaveLoadSaveIsByteIdentical) {
  const std::vector<size_t> items = item_offsets(state);
  ASSERT_EQ(items.size(), 22u);
  // The program wrote its byte of flash: one record.
  EXPECT_EQ(load_le<uint32_t>(state.data() + items[21]),
            8 + (GetParam() == Revision::nor ? nor_record_bytes : 4 * nand_record_bytes));
  {
    auto fresh = running_board(GetParam());
    const Image unwritten = save(*fresh);
    EXPECT_EQ(load_le<uint32_t>(unwritten.data() + item_offsets(unwritten)[21]), 8u)
        << "nothing written: the magic alone";
  }
  auto other = running_board(GetParam());
  ASSERT_TRUE(other->load_state(path));
  EXPECT_EQ(other->frames, 3u);
  EXPECT_EQ(save(*other), state);
  // Both go on alike.
  board->run_frame();
  other->run_frame();
  EXPECT_EQ(save(*other), save(*board));
}

TEST_P(States, AnotherGameIsRefusedUntouched) {
  auto other = running_board(GetParam(), "gfootbal");
  other->run_frame();
  const Image before = save(*other);
  EXPECT_FALSE(other->load_state(path));
  EXPECT_EQ(save(*other), before);
  // Another build's header.
  Image versioned = state;
  versioned[18] ^= 1;
  EXPECT_FALSE(load(*other, versioned));
  EXPECT_EQ(save(*other), before);
  EXPECT_FALSE(other->load_state(dir.file("missing")));
}

// A state refused for any reason leaves the board, its flash and kept.bin as
// they were: the whole state is checked before anything changes, so a bad
// item late in the file (a flash record naming chip 9 after a good one, a
// pmx1 FIFO index of 99) cannot leave the flash records before it, or the
// memories read before it, behind.
TEST_P(States, RefusedStatesChangeNothing) {
  const std::vector<size_t> items = item_offsets(state);
  const bool nor = GetParam() == Revision::nor;
  auto word = [](uint32_t value) {
    Image bytes(4);
    store_le<uint32_t>(bytes.data(), value);
    return bytes;
  };
  // The flash item replaced by another image: its count and its bytes.
  auto flash_item = [&](const Image& image) {
    Image bytes = word(uint32_t(image.size()));
    bytes.insert(bytes.end(), image.begin(), image.end());
    return bytes;
  };
  // An image whose first record the board takes and whose second it cannot.
  Image good_then_chip_9 = magic();
  if (nor)
    nor_record(good_then_chip_9, 0x21, 0x66);
  else
    nand_record(good_then_chip_9, 2, 700, 0x66);
  nand_record(good_then_chip_9, 9, 0, 0x66);
  Image bad_sector = magic();
  nor_record(bad_sector, 0xFFFF, 0);

  // Each damage is `bytes` written at `at` over the clean state, the file
  // ending after them when `cut`.
  struct Damage {
    std::string name;
    size_t at;
    Image bytes;
    bool cut;
  };
  const size_t pmx1 = items[13] + 4, ta = pmx1 + offsetof(Pmx1Registers, ta_state), words = items[12] + 4;
  const Damage damages[] = {
      {"fifo_read 16", pmx1 + offsetof(Pmx1Registers, fifo_read) + 4, word(16), false},
      {"fifo_read 99", pmx1 + offsetof(Pmx1Registers, fifo_read), word(99), false},
      {"fifo_count 17", pmx1 + offsetof(Pmx1Registers, fifo_count), word(17), false},
      {"busy_waiter 5", pmx1 + offsetof(Pmx1Registers, busy_waiter), word(5), false},
      {"nzcv 16", pmx1 + offsetof(Pmx1Registers, nzcv) + 12, word(16), false},
      {"header_words 6", ta + offsetof(Pmx1TaState, header_words), word(6), false},
      {"cursor row below 0", ta + offsetof(Pmx1TaState, cursor) + 4, word(0x80000000), false},
      {"input length 4097", ta + offsetof(Pmx1TaState, input_length), word(4097), false},
      {"input read past any length", ta + offsetof(Pmx1TaState, input_read), word(4097), false},
      {"sample_index 4", words + 24, word(4), false},
      {"sample_half 2", words + 28, word(2), false},
      {"slave run state 3", items[16] + 4 + offsetof(Sh4State, run_state), word(3), false},
      {"flash: sector 0xFFFF", items[21], flash_item(bad_sector), true},
      {"flash: a good record, then chip 9", items[21], flash_item(good_then_chip_9), true},
      {"cut inside the memories", items[5] + 1000, {}, true},
      {"cut inside the flash", state.size() - 1, {}, true},
      {"a sound block of 63 bytes", items[10], word(63), false},
      {"a flash item past the end", items[21], word(0x7FFFFFFF), false},
  };

  // A board that has not run the program (so the state's flash image would
  // add its block) and changed flash of its own: that change is in kept.bin
  // and must stay there, alone.
  auto b = running_board(GetParam());
  if (nor) {
    b->nor_flash[(0x30 << 16) + 1] = 0x12;
    b->nor_changed.insert(0x30);
  } else {
    b->nand.chip[1].image[600 * NandFlash::block_bytes + 1] = 0x12;
    b->nand.changed.insert({1, 600});
  }
  const std::string kept = dir.file("saves/kept.bin");
  ASSERT_TRUE(b->save_nvram(kept));
  const auto kept_before = read_whole_file(kept);
  ASSERT_TRUE(kept_before);
  const Image before = save(*b);

  // The clean state's file, damaged in place and mended after each case.
  ASSERT_TRUE(replace_file(path, state));
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  auto put = [&](size_t at, const uint8_t* data, size_t size) {
    ASSERT_EQ(::pwrite(fd, data, size, off_t(at)), ssize_t(size));
  };
  for (const Damage& d : damages) {
    put(d.at, d.bytes.data(), d.bytes.size());
    if (d.cut) ASSERT_EQ(::ftruncate(fd, off_t(d.at + d.bytes.size())), 0);
    test::StderrCapture errors;
    EXPECT_FALSE(b->load_state(path)) << d.name;
    EXPECT_NE(errors.take().find("ERROR: load state: "), std::string::npos) << d.name;
    EXPECT_TRUE(state_is(*b, before)) << d.name << ": the board changed";
    EXPECT_TRUE(b->save_nvram(kept)) << d.name;
    EXPECT_TRUE(read_whole_file(kept) == kept_before) << d.name << ": kept.bin changed";
    put(d.at, state.data() + d.at, d.cut ? state.size() - d.at : d.bytes.size());
    if (d.cut) ASSERT_EQ(::ftruncate(fd, off_t(state.size())), 0);
  }
  ::close(fd);
  ASSERT_EQ(read_whole_file(path), state);
  // The board goes on from where it was, and the clean state still loads.
  b->run_frame();
  EXPECT_EQ(b->frames, 1u);
  EXPECT_TRUE(b->load_state(path));
  EXPECT_EQ(b->frames, 3u);
}

TEST_P(States, FlashChangedLaterStaysOutsideTheImage) {
  // A change made after the save survives a load of a state whose image
  // does not hold it.
  auto b = running_board(GetParam());
  ASSERT_TRUE(b->load_state(path));
  if (GetParam() == Revision::nor) {
    b->nor_flash[5 << 16] = 0x12;
    b->nor_changed.insert(5);
  } else {
    b->nand.chip[0].image[0] = 0x12;
    b->nand.changed.insert({0, 0});  // the program wrote block 2 of each chip
  }
  ASSERT_TRUE(b->load_state(path));
  EXPECT_EQ(GetParam() == Revision::nor ? b->nor_flash[5 << 16] : b->nand.chip[0].image[0], 0x12);
  const std::vector<size_t> items = item_offsets(state);
  EXPECT_EQ(b->flash_image().size(),
            load_le<uint32_t>(state.data() + items[21]) +
                (GetParam() == Revision::nor ? nor_record_bytes : nand_record_bytes));
}

}  // namespace
}  // namespace vesk::test

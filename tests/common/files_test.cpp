#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ReplaceFile, MakesMissingFoldersAndReplacesTheOldFile) {
  test::TempDir dir;
  const std::string path = dir.file("a/b/c/file.bin");
  ASSERT_TRUE(replace_file(path, bytes_of("first")));
  ASSERT_TRUE(replace_file(path, bytes_of("second")));
  EXPECT_EQ(read_whole_file(path), bytes_of("second"));
  EXPECT_TRUE(test::names_holding(dir.path() / "a/b/c", ".new").empty());
}

TEST(ReplaceFile, EmptyContentWritesAnEmptyFile) {
  test::TempDir dir;
  const std::string path = dir.file("empty");
  ASSERT_TRUE(replace_file(path, {}));
  auto content = read_whole_file(path);
  ASSERT_TRUE(content.has_value());
  EXPECT_TRUE(content->empty());
}

TEST(ReplaceFile, UnwritableTargetKeepsTheOldFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const std::string blocker = dir.file("blocker");
  test::write_file(blocker, "i am a file");
  const std::string path = blocker + "/sub/target";
  test::StderrCapture capture;
  EXPECT_FALSE(replace_file(path, bytes_of("data")));
  EXPECT_EQ(capture.take(), "ERROR: cannot write '" + path + "'\n");
  EXPECT_EQ(read_whole_file(blocker), bytes_of("i am a file"));
}

TEST(ReplaceFile, FailedMoveKeepsTheOldAndRemovesTheTemporary) {
  test::TempDir dir;
  // The target is a non-empty folder: the temporary is written but cannot be moved over it.
  const std::string path = dir.file("target");
  test::write_file(dir.path() / "target" / "inside", "kept");
  test::StderrCapture capture;
  EXPECT_FALSE(replace_file(path, bytes_of("data")));
  EXPECT_EQ(capture.take(), "ERROR: cannot write '" + path + "'\n");
  EXPECT_TRUE(test::names_holding(dir.path(), ".new").empty());
  EXPECT_EQ(read_whole_file(dir.file("target/inside")), bytes_of("kept"));
}

// A caller that tells failures itself learns which step failed, the
// temporary's name and the system's reason.
TEST(ReplaceFile, TheFaultTellsWhichStepFailed) {
  struct Case {
    const char* name;
    std::string target;  // under the folder
    bool writes;         // what the writer gives
    bool moving;
    int error;
  };
  const Case cases[] = {
      {"no folder to make it in", "blocker/target", true, false, ENOTDIR},
      {"the writer fails", "target", false, false, 0},
      {"a folder in the way", "folder", true, true, EISDIR},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::write_file(dir.path() / "blocker", "i am a file");
    test::write_file(dir.path() / "folder" / "inside", "kept");
    const std::string path = dir.file(c.target);
    ReplaceFault fault;
    EXPECT_FALSE(replace_file_with(
        path, [&](std::FILE*) { return c.writes; }, &fault))
        << c.name;
    EXPECT_EQ(fault.moving, c.moving) << c.name;
    EXPECT_EQ(fault.error, c.error) << c.name;
    EXPECT_EQ(fault.temporary.rfind(path + ".new-", 0), 0u) << c.name << ": " << fault.temporary;
    EXPECT_EQ(fault.temporary.size(), path.size() + 11) << c.name;
    EXPECT_FALSE(fs::exists(fault.temporary)) << c.name;
    EXPECT_EQ(read_whole_file(dir.file("folder/inside")), bytes_of("kept")) << c.name;
  }
}

// A link planted under the name the old temporary had ("<name>.new") must
// never be written through: its target, outside the folder, stays as it was.
TEST(ReplaceFile, APlantedLinkIsNeverWrittenThrough) {
  test::TempDir dir;
  const fs::path outside = dir.path() / "outside";
  test::write_file(outside, "not yours");
  fs::create_directories(dir.path() / "saves");
  const std::string path = dir.file("saves/nvram");
  fs::create_symlink(outside, path + ".new");
  ASSERT_TRUE(replace_file(path, bytes_of("image")));
  EXPECT_EQ(read_whole_file(outside.string()), bytes_of("not yours"));
  EXPECT_EQ(read_whole_file(path), bytes_of("image"));
  EXPECT_TRUE(fs::is_symlink(path + ".new"));  // left as it was found

  // Streamed writes take the same way.
  ASSERT_TRUE(replace_file_with(path, [](std::FILE* f) { return std::fputs("streamed", f) >= 0; }));
  EXPECT_EQ(read_whole_file(outside.string()), bytes_of("not yours"));
  EXPECT_EQ(read_whole_file(path), bytes_of("streamed"));
}

TEST(ReplaceFile, TemporaryHasTheUsualPermissions) {
  test::TempDir dir;
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(replace_file(dir.file("f"), bytes_of("x")));
  ::umask(old_mask);
  EXPECT_EQ(fs::status(dir.file("f")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// Two writers replacing one file at once (two cores on one saves folder):
// neither fails, and a reader watching the name never finds it missing,
// empty or mixed; it always holds one writer's whole image.
TEST(ReplaceFile, TwoWritersAtOnceNeverLeaveAPartFile) {
  test::TempDir dir;
  const std::string path = dir.file("nvram");
  const Bytes a(65536, 0xAA), b(65536, 0x55);
  ASSERT_TRUE(replace_file(path, a));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, bad_reads{0}, reads{0};
  auto writer = [&](const Bytes& image) {
    for (int i = 0; i < 150; ++i) {
      if (!replace_file_with(path, [&](std::FILE* f) {
            return std::fwrite(image.data(), 1, image.size(), f) == image.size();
          })) {
        ++failures;
      }
    }
  };
  std::thread reader([&] {
    while (!stop) {
      std::optional<Bytes> seen = read_whole_file(path);
      ++reads;
      if (!seen || (*seen != a && *seen != b)) ++bad_reads;
    }
  });
  std::thread first(writer, a), second(writer, b);
  first.join();
  second.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  EXPECT_TRUE(test::names_holding(dir.path(), ".new").empty());
}

TEST(ReadWholeFile, EmptyMissingAndChunkBoundary) {
  test::TempDir dir;
  test::write_file(dir.file("empty"), "");
  auto empty = read_whole_file(dir.file("empty"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(read_whole_file(dir.file("missing")).has_value());
  for (size_t size : {65535u, 65536u, 65537u, 200000u}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7);
    test::write_file(dir.file("big"), data);
    EXPECT_EQ(read_whole_file(dir.file("big")), bytes_of(data)) << size;
  }
  // A folder opens but cannot be read: nothing comes back.
  ReadFault fault = ReadFault::none;
  EXPECT_FALSE(read_whole_file(dir.path().string(), UINT64_MAX, &fault).has_value());
  EXPECT_EQ(fault, ReadFault::not_regular);
  EXPECT_FALSE(read_whole_file(dir.file("missing"), UINT64_MAX, &fault).has_value());
  EXPECT_EQ(fault, ReadFault::missing);
}

// A limit refuses a larger file without reading it: a sparse file of a
// gigabyte costs nothing to make and would cost a gigabyte to read.
TEST(ReadWholeFile, LimitRefusesALargerFileUnread) {
  test::TempDir dir;
  const std::string path = dir.file("big");
  test::write_file(path, "");
  fs::resize_file(path, uint64_t(1) << 30);
  ReadFault fault = ReadFault::none;
  EXPECT_FALSE(read_whole_file(path, 1 << 20, &fault).has_value());
  EXPECT_EQ(fault, ReadFault::other_size);
  test::write_file(path, "12345");
  EXPECT_EQ(read_whole_file(path, 5, &fault), bytes_of("12345"));
  EXPECT_EQ(fault, ReadFault::none);
  EXPECT_FALSE(read_whole_file(path, 4).has_value());
}

// A FIFO where a file is expected must not block the reader for ever (no
// writer ever comes), and a device gives nothing however much it would give.
TEST(ReadWholeFile, PipesAndDevicesAreRefusedWithoutWaiting) {
  test::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  test::make_fifo(fifo);
  ReadFault fault = ReadFault::none, exact_fault = ReadFault::none;
  std::optional<Bytes> whole, exact;
  std::FILE* opened = nullptr;
  EXPECT_TRUE(test::returns_without_waiting(fifo, [&] {
    whole = read_whole_file(fifo.string(), UINT64_MAX, &fault);
    exact = read_whole_file_exact(fifo.string(), 0, &exact_fault);
    opened = open_regular_file(fifo.string());
  }));
  EXPECT_FALSE(whole.has_value());
  EXPECT_FALSE(exact.has_value());
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(fault, ReadFault::not_regular);
  EXPECT_EQ(exact_fault, ReadFault::not_regular);
  EXPECT_FALSE(read_whole_file("/dev/zero", UINT64_MAX, &fault).has_value());
  EXPECT_EQ(fault, ReadFault::not_regular);
  // A link to a regular file is followed.
  test::write_file(dir.path() / "real", "abc");
  fs::create_symlink(dir.path() / "real", dir.path() / "link");
  EXPECT_EQ(read_whole_file(dir.file("link")), bytes_of("abc"));
  std::FILE* f = open_regular_file(dir.file("link"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), 'a');  // a blocking stream again: reads as usual
  std::fclose(f);
}

TEST(MoveAside, NeverOverwritesAnEarlierOne) {
  test::TempDir dir;
  const std::string path = dir.file("nvram");
  for (const char* content : {"first", "second", "third"}) {
    test::write_file(path, content);
    ASSERT_TRUE(move_aside(path, "bad").has_value());
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(test::names_holding(dir.path(), "nvram"),
            (std::vector<std::string>{"nvram.bad", "nvram.bad-2", "nvram.bad-3"}));
  EXPECT_EQ(read_whole_file(dir.file("nvram.bad")), bytes_of("first"));
  EXPECT_EQ(read_whole_file(dir.file("nvram.bad-3")), bytes_of("third"));
  EXPECT_EQ(move_aside(dir.file("missing"), "bad"), std::nullopt);
}

// Bytes written beside a file under a fresh name: never over an earlier one
// (a planted link is not written through), the file itself untouched, and
// nothing left behind when no name or no byte can be written.
TEST(WriteAside, AFreshNameWrittenWholeOrNothing) {
  test::TempDir dir;
  const std::string path = dir.file("kept.bin");
  test::write_file(path, "the file");
  test::write_file(dir.path() / "elsewhere", "planted");
  fs::create_symlink(dir.path() / "elsewhere", path + ".unsaved-2");
  EXPECT_EQ(write_aside(path, "unsaved", bytes_of("one")), path + ".unsaved");
  EXPECT_EQ(write_aside(path, "unsaved", bytes_of("two")), path + ".unsaved-3");
  EXPECT_EQ(write_aside(path, "unsaved", Bytes{}), path + ".unsaved-4");
  EXPECT_EQ(read_whole_file(path), bytes_of("the file"));
  EXPECT_EQ(read_whole_file(path + ".unsaved"), bytes_of("one"));
  EXPECT_EQ(read_whole_file(dir.file("elsewhere")), bytes_of("planted"));
  EXPECT_EQ(read_whole_file(path + ".unsaved-3"), bytes_of("two"));
  EXPECT_EQ(read_whole_file(path + ".unsaved-4"), Bytes{});
  // A folder whose parent is a regular file: no temporary can be made there.
  EXPECT_EQ(write_aside(path + "/inside", "unsaved", bytes_of("x")), std::nullopt);
  // Every name taken.
  for (int n = 5; n <= 1000; ++n) test::write_file(path + ".unsaved-" + std::to_string(n), "");
  EXPECT_EQ(write_aside(path, "unsaved", bytes_of("three")), std::nullopt);
  EXPECT_TRUE(test::names_holding(dir.path(), ".new").empty());
}

TEST(ReadWholeFileExact, OnlyTheExactSize) {
  test::TempDir dir;
  test::write_file(dir.file("f"), "12345");
  EXPECT_EQ(read_whole_file_exact(dir.file("f"), 5), bytes_of("12345"));
  EXPECT_FALSE(read_whole_file_exact(dir.file("f"), 4).has_value());
  EXPECT_FALSE(read_whole_file_exact(dir.file("f"), 6).has_value());
  ReadFault fault = ReadFault::none;
  EXPECT_FALSE(read_whole_file_exact(dir.file("missing"), 0, &fault).has_value());
  EXPECT_EQ(fault, ReadFault::missing);
  EXPECT_FALSE(read_whole_file_exact(dir.file("f"), 6, &fault).has_value());
  EXPECT_EQ(fault, ReadFault::other_size);
  if (::geteuid() != 0) {  // root reads whatever the mode says
    fs::permissions(dir.file("f"), fs::perms::none);
    EXPECT_FALSE(read_whole_file_exact(dir.file("f"), 5, &fault).has_value());
    EXPECT_EQ(fault, ReadFault::unreadable);
  }
  test::write_file(dir.file("empty"), "");
  auto empty = read_whole_file_exact(dir.file("empty"), 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Appending goes only into a regular file that is the name's own: a link
// at the name, symbolic or hard, a folder or a missing file give nothing.
TEST(OpenForAppend, OnlyTheNamesOwnRegularFile) {
  test::TempDir dir;
  const std::string own = dir.file("own.txt");
  test::write_file(own, "a");
  std::FILE* f = open_for_append(own);
  ASSERT_NE(f, nullptr);
  std::fputs("b", f);
  std::fclose(f);
  EXPECT_EQ(read_whole_file(own), (Bytes{'a', 'b'}));

  const std::string symbolic = dir.file("symbolic.txt");
  std::filesystem::create_symlink(own, symbolic);
  const std::string hard = dir.file("hard.txt");
  std::filesystem::create_hard_link(own, hard);
  for (const std::string& path : {symbolic, hard, own, dir.file("missing.txt"), dir.path().string()}) {
    std::FILE* refused = open_for_append(path);
    EXPECT_EQ(refused, nullptr) << path;  // `own` has two names now
    if (refused) std::fclose(refused);
  }
  EXPECT_EQ(read_whole_file(own), (Bytes{'a', 'b'}));
}

}  // namespace
}  // namespace vesk

#include "common/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  EXPECT_FALSE(fs::exists(path + ".new"));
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
  EXPECT_FALSE(fs::exists(path + ".new"));
  EXPECT_EQ(read_whole_file(dir.file("target/inside")), bytes_of("kept"));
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
  EXPECT_FALSE(read_whole_file(dir.path().string()).has_value());
}

TEST(ReadWholeFileExact, OnlyTheExactSize) {
  test::TempDir dir;
  test::write_file(dir.file("f"), "12345");
  EXPECT_EQ(read_whole_file_exact(dir.file("f"), 5), bytes_of("12345"));
  EXPECT_FALSE(read_whole_file_exact(dir.file("f"), 4).has_value());
  EXPECT_FALSE(read_whole_file_exact(dir.file("f"), 6).has_value());
  EXPECT_FALSE(read_whole_file_exact(dir.file("missing"), 0).has_value());
  test::write_file(dir.file("empty"), "");
  auto empty = read_whole_file_exact(dir.file("empty"), 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace vesk

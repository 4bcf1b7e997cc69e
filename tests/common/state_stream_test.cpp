/*
 * Tests StateStream, which frames each item as a four-byte count, low byte first, followed by that
 * many bytes. A fixture writes items through a write-mode stream into a temporary file, rewinds,
 * and returns a read-mode stream over the same FILE; raw_bytes shows the file without moving the
 * stream's position. Reads check the stored count against the caller's size, peek looks at the
 * count without taking it, and skip passes the whole item. A stream in the wrong mode or with no
 * file fails and leaves the file as it was.
 */
#include "common/state_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vesk {
namespace {

// The fixture owns file_ and closes it in TearDown; a test that opens another temporary file
// closes that one itself.
class StateStreamTest : public ::testing::Test {
 protected:
  // Writes the items with a writing stream, then reopens the file for reading.
  StateStream reader_over(const std::vector<std::string>& items) {
    file_ = std::tmpfile();
    StateStream out{file_, StateStream::kWrite};
    for (const auto& item : items) EXPECT_TRUE(out.write_item(item.data(), static_cast<uint32_t>(item.size())));
    std::rewind(file_);
    // Both streams share file_, so after the rewind the reader starts at the first count.
    return StateStream{file_, StateStream::kRead};
  }
  std::string raw_bytes() {
    // Position is saved and restored, so a test can keep reading after looking at the raw bytes.
    long where = std::ftell(file_);
    std::rewind(file_);
    std::string all;
    int c;
    while ((c = std::fgetc(file_)) != EOF) all.push_back(static_cast<char>(c));
    std::fseek(file_, where, SEEK_SET);
    return all;
  }
  void TearDown() override {
    if (file_) std::fclose(file_);
  }
  std::FILE* file_ = nullptr;
};

TEST_F(StateStreamTest, ItemsAreCountThenBytes) {
  StateStream in = reader_over({"abc", ""});
  // 11 bytes: count 3 and "abc", then count 0 with no bytes for the empty item.
  EXPECT_EQ(raw_bytes(), std::string("\x03\0\0\0abc\0\0\0\0", 11));
  char buffer[3];
  EXPECT_EQ(in.peek_item_size(), 3u);
  // A second peek gives the same size: peeking does not consume the count.
  EXPECT_EQ(in.peek_item_size(), 3u);
  ASSERT_TRUE(in.read_item(buffer, 3));
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(in.peek_item_size(), 0u);  // the empty item
  EXPECT_TRUE(in.read_item(nullptr, 0));
  // At end of file peek also gives 0, so 0 alone does not tell an empty item from the end.
  EXPECT_EQ(in.peek_item_size(), 0u);  // end of file
}

TEST_F(StateStreamTest, AnItemOfAnotherSizeIsRefusedWithTheMessage) {
  StateStream in = reader_over({std::string(16, 'x'), "next"});
  char buffer[16];
  test::StderrCapture capture;
  EXPECT_FALSE(in.read_item(buffer, 8));
  EXPECT_EQ(capture.take(), "ERROR: state: item of another size, made by another build?\n");
  // The refused read has taken the four count bytes but none of the 16 item bytes.
  EXPECT_EQ(std::ftell(file_), 4);  // just behind the count
}

TEST_F(StateStreamTest, SkipPassesTheWholeItem) {
  StateStream in = reader_over({"skipped", "kept"});
  EXPECT_EQ(in.peek_item_size(), 7u);
  EXPECT_TRUE(in.skip_item());
  char buffer[4];
  ASSERT_TRUE(in.read_item(buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "kept");
  EXPECT_FALSE(in.skip_item());  // nothing left
}

TEST_F(StateStreamTest, ATruncatedItemIsRefused) {
  file_ = std::tmpfile();
  // The count says 16 but only 5 bytes follow.
  std::fwrite("\x10\0\0\0short", 1, 9, file_);
  std::rewind(file_);
  StateStream in{file_, StateStream::kRead};
  char buffer[16];
  EXPECT_FALSE(in.read_item(buffer, 16));
  // And a count that is itself cut short.
  std::FILE* cut = std::tmpfile();
  // Only 2 of the 4 count bytes exist, so peek gives 0 and the read fails with a message.
  std::fwrite("\x10\0", 1, 2, cut);
  std::rewind(cut);
  StateStream in2{cut, StateStream::kRead};
  EXPECT_EQ(in2.peek_item_size(), 0u);
  test::StderrCapture capture;
  EXPECT_FALSE(in2.read_item(buffer, 16));
  EXPECT_FALSE(capture.take().empty());
  std::fclose(cut);
}

TEST_F(StateStreamTest, WrongModeOrNoFileTouchesNothing) {
  file_ = std::tmpfile();
  StateStream writer{file_, StateStream::kWrite};
  char buffer[4] = {};
  EXPECT_FALSE(writer.read_item(buffer, 4));
  EXPECT_FALSE(writer.skip_item());
  EXPECT_EQ(writer.peek_item_size(), 0u);
  StateStream reader{file_, StateStream::kRead};
  EXPECT_FALSE(reader.write_item("abcd", 4));
  // The write-mode stream's failed reads did not move the position, and the read-mode stream's
  // write added nothing.
  EXPECT_EQ(std::ftell(file_), 0);
  EXPECT_EQ(raw_bytes(), "");
  StateStream none{};
  EXPECT_FALSE(none.write_item("abcd", 4));
  // A default stream has no file, so even after switching to read mode every call fails.
  none.mode = StateStream::kRead;
  EXPECT_FALSE(none.read_item(buffer, 4));
  EXPECT_EQ(none.peek_item_size(), 0u);
  EXPECT_FALSE(none.skip_item());
}

}  // namespace
}  // namespace vesk

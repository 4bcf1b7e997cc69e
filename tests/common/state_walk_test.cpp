// One walk that saves, checks or loads: what each mode does with the fields
// it walks, and the refusals of a file that does not fit.

#include "common/state_walk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace vesk {
namespace {

// A device with a plain field, a checked record, a memory and a value the
// walker keeps in a local.
struct Device {
  uint32_t counter = 0;
  std::array<uint8_t, 16> record{};
  std::array<uint8_t, 64> memory{};
  uint16_t timing = 0;
  int loads = 0;

  bool walk(StateWalk& w) {
    if (!w.value(counter)) return false;
    if (!w.item<std::array<uint8_t, 16>>([&](auto& r) { r = record; },
                                         [](const auto& r) { return r[0] != 0xEE; },  // 0xEE: out of range
                                         [&](const auto& r) {
                                           record = r;
                                           ++loads;
                                         })) {
      return false;
    }
    if (!w.memory(memory)) return false;
    uint16_t t = timing;
    if (!w.local(t)) return false;
    if (w.reading() && t > 1000) return false;
    if (w.applying()) timing = t;
    return true;
  }
};

class StateWalkTest : public ::testing::Test {
 protected:
  StateWalkTest() {
    saved.counter = 7;
    saved.record.fill(0x11);
    saved.memory.fill(0x22);
    saved.timing = 999;
  }
  // Saves `device` into a fresh file and gives the file's size.
  uint64_t save(Device& device) {
    file_ = std::tmpfile();
    StateStream out{file_, StateStream::kWrite};
    StateWalk w(out, StateWalk::Mode::save);
    EXPECT_TRUE(device.walk(w));
    std::fflush(file_);
    return uint64_t(std::ftell(file_));
  }
  bool walk(Device& device, StateWalk::Mode mode, uint64_t end) {
    std::rewind(file_);
    StateStream in{file_, StateStream::kRead};
    StateWalk w(in, mode, end);
    return device.walk(w);
  }
  void poke(long offset, uint8_t byte) {
    std::fseek(file_, offset, SEEK_SET);
    std::fputc(byte, file_);
    std::fflush(file_);
  }
  void TearDown() override {
    if (file_) std::fclose(file_);
  }
  Device saved;
  std::FILE* file_ = nullptr;
};

TEST_F(StateWalkTest, CheckingChangesNothingAndLoadingTakesEveryItem) {
  const uint64_t end = save(saved);
  EXPECT_EQ(end, 4 + 4 + 4 + 16 + 4 + 64 + 4 + 2u);
  Device target;
  ASSERT_TRUE(walk(target, StateWalk::Mode::check, end));
  EXPECT_EQ(target.counter, 0u);
  EXPECT_EQ(target.record[0], 0);
  EXPECT_EQ(target.memory[0], 0);
  EXPECT_EQ(target.timing, 0);
  EXPECT_EQ(target.loads, 0);
  ASSERT_TRUE(walk(target, StateWalk::Mode::load, end));
  EXPECT_EQ(target.counter, 7u);
  EXPECT_EQ(target.record, saved.record);
  EXPECT_EQ(target.memory, saved.memory);
  EXPECT_EQ(target.timing, 999);
  EXPECT_EQ(target.loads, 1);
}

TEST_F(StateWalkTest, ARecordItsOwnerRefusesIsNotTaken) {
  const uint64_t end = save(saved);
  poke(8 + 4, 0xEE);  // the record's first byte
  Device target;
  EXPECT_FALSE(walk(target, StateWalk::Mode::check, end));
  EXPECT_FALSE(walk(target, StateWalk::Mode::load, end));
  EXPECT_EQ(target.loads, 0);
  EXPECT_EQ(target.record[0], 0);
}

TEST_F(StateWalkTest, ALocalIsReadWhenCheckingSoThatItsCheckSeesTheFile) {
  saved.timing = 2000;  // beyond what the device takes
  const uint64_t end = save(saved);
  Device target;
  EXPECT_FALSE(walk(target, StateWalk::Mode::check, end));
}

TEST_F(StateWalkTest, ItemsPastTheEndOrOfAnotherSizeAreTold) {
  const uint64_t end = save(saved);
  Device target;
  {
    test::StderrCapture err;
    // The file's end as the walk knows it falls inside the memory.
    EXPECT_FALSE(walk(target, StateWalk::Mode::check, end - 20));
    EXPECT_EQ(err.take(), "ERROR: state: an item runs past the end of the file\n");
  }
  poke(8 + 16 + 4, 17);  // the memory's count
  {
    test::StderrCapture err;
    EXPECT_FALSE(walk(target, StateWalk::Mode::check, end));
    EXPECT_EQ(err.take(), "ERROR: state: item of another size, made by another build?\n");
  }
}

TEST(StateWalkMessages, SavingAndLoadingTellTheirOwnWords) {
  StateStream stream{nullptr, StateStream::kWrite};
  test::StderrCapture err;
  EXPECT_FALSE(StateWalk(stream, StateWalk::Mode::save).cannot("machine", "the drive or network board"));
  EXPECT_FALSE(StateWalk(stream, StateWalk::Mode::check).cannot("machine", "the drive or network board"));
  EXPECT_FALSE(StateWalk(stream, StateWalk::Mode::load).cannot("buffer"));
  EXPECT_FALSE(StateWalk(stream, StateWalk::Mode::load).fail("not now"));
  EXPECT_EQ(err.take(),
            "ERROR: save state: cannot save machine\n"
            "ERROR: load state: cannot load the drive or network board\n"
            "ERROR: load state: cannot load buffer\n"
            "ERROR: load state: not now\n");
}

}  // namespace
}  // namespace vesk

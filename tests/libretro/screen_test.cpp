// The screen hand-over: the board's texture calls wait while the frontend's
// thread draws, and the screen's part of a save state (five pictures and four
// values, each a sized item) saves, loads and refuses a bad item unchanged.

#include "libretro/screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/byte_order.h"
#include "common/log.h"
#include "common/state_stream.h"
#include "stand_ins.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

struct ScreenFixture : ::testing::Test {
  // The logs outlive the screen, whose renderer writes to them as it goes.
  std::vector<std::string> timeline;
  test::BoardLog log;
  LibretroScreen screen;
  test::StandInRenderer* renderer = nullptr;
  void give_renderer() {
    auto made = std::make_unique<test::StandInRenderer>(timeline, log, screen);
    renderer = made.get();
    screen.renderer = std::move(made);
    log.take();
  }
};

TEST_F(ScreenFixture, ATextureWriteWaitsUntilTheDrawingEndedThenDropsTheTextures) {
  give_renderer();
  screen.set_pending();
  std::atomic<bool> done{false};
  std::thread board([&] {
    screen.texture_written(1, 0, 0, 16, 16);
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done);
  EXPECT_TRUE(log.take().empty());
  screen.clear_pending();
  board.join();
  EXPECT_EQ(log.take(), std::vector<std::string>{"invalidate 1"});
  // Not pending: no wait.
  screen.textures_reset();
  screen.wait_idle();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"drop 0", "drop 1"}));
}

TEST_F(ScreenFixture, FrameEndedSetsTheRenderersFlagAndWithoutARendererNothingHappens) {
  screen.frame_ended();
  screen.texture_written(0, 0, 0, 1, 1);
  screen.textures_reset();
  give_renderer();
  screen.frame_ended();
  EXPECT_EQ(renderer->kept_values()[3], 1u);
}

// A temporary state file holding what a save wrote.
struct StateFile {
  std::FILE* file = std::tmpfile();
  ~StateFile() { std::fclose(file); }
  StateStream writer() { return StateStream{file, StateStream::kWrite}; }
  StateStream reader() {
    std::rewind(file);
    return StateStream{file, StateStream::kRead};
  }
  long size() {
    std::fseek(file, 0, SEEK_END);
    return std::ftell(file);
  }
};

TEST_F(ScreenFixture, WithoutARendererTheStateHoldsZeroPicturesAndValuesAndLoadsBack) {
  StateFile state;
  StateStream out = state.writer();
  ASSERT_TRUE(screen.save(out));
  EXPECT_EQ(state.size(), 5 * (4 + 1228800) + 4 * (4 + 4));
  StateStream in = state.reader();
  uint32_t size = 0;
  uint8_t first = 0xFF;
  ASSERT_EQ(std::fread(&size, 4, 1, state.file), 1u);
  EXPECT_EQ(size, 1228800u);
  ASSERT_EQ(std::fread(&first, 1, 1, state.file), 1u);
  EXPECT_EQ(first, 0);
  in = state.reader();
  EXPECT_TRUE(screen.load(in));
}

TEST_F(ScreenFixture, PicturesAndValuesRoundTripAfterTheLastListIsFinished) {
  give_renderer();
  renderer->set_kept_values({1, 2, 0, 1});
  StateFile state;
  StateStream out = state.writer();
  ASSERT_TRUE(screen.save(out));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"finish list", "save pictures"}));
  renderer->set_kept_values({0, 0, 0, 0});
  StateStream check = state.reader();
  EXPECT_TRUE(screen.check(check));
  EXPECT_TRUE(log.take().empty());  // a check changes nothing
  StateStream in = state.reader();
  ASSERT_TRUE(screen.load(in));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"load pictures", "forget list", "drop 0", "drop 1"}));
  EXPECT_EQ(renderer->first_bytes, (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14}));
  EXPECT_EQ(renderer->kept_values(), (std::array<uint32_t, 4>{1, 2, 0, 1}));
}

// The picture values index the renderer's three list pictures: a value out of
// range is refused by the check and by the load, before anything is taken.
TEST_F(ScreenFixture, PictureValuesOutOfRangeAreRefusedAndChangeNothing) {
  give_renderer();
  set_log_sink(nullptr);  // the lines on standard error, whatever frontend ran before
  const std::array<uint32_t, 4> refused[] = {
      {1, 3, 0xFFFFFFFF, 0},  // shown past the three lists
      {1, 0xFFFFFFFF, 1, 0},  // shown -1
      {1, 2, 0x800, 0},       // the next picture far past them
      {1, 2, 3, 0},           // the next one just past them
      {1, 2, 0xFFFFFFFE, 0},  // the next one -2
      {1, 2, 0, 2},           // the frame-ended flag neither 0 nor 1
  };
  for (const auto& values : refused) {
    renderer->set_kept_values(values);
    StateFile state;
    StateStream out = state.writer();
    ASSERT_TRUE(screen.save(out));
    renderer->set_kept_values({4, 1, 2, 0});
    log.take();
    for (bool loading : {false, true}) {
      testing::internal::CaptureStderr();
      StateStream in = state.reader();
      EXPECT_FALSE(loading ? screen.load(in) : screen.check(in)) << values[1] << " " << values[2];
      const std::string told = testing::internal::GetCapturedStderr();
      EXPECT_NE(told.find("ERROR: state: the screen's picture values are out of range"), std::string::npos)
          << told;
    }
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(renderer->kept_values(), (std::array<uint32_t, 4>{4, 1, 2, 0}));
  }
  // The edges that a renderer holds are taken.
  for (const std::array<uint32_t, 4>& values :
       {std::array<uint32_t, 4>{0, 0, 0xFFFFFFFF, 0}, std::array<uint32_t, 4>{0xFFFFFFFF, 2, 2, 1}}) {
    renderer->set_kept_values(values);
    StateFile state;
    StateStream out = state.writer();
    ASSERT_TRUE(screen.save(out));
    StateStream in = state.reader();
    EXPECT_TRUE(screen.load(in));
    EXPECT_EQ(renderer->kept_values(), values);
  }
}

TEST_F(ScreenFixture, AnItemOfAnotherSizeIsRefusedAndChangesNothing) {
  give_renderer();
  struct Bad {
    int item;       // 0-4 pictures, 5-8 values
    uint32_t size;  // its size in the file
  };
  const Bad cases[] = {{0, 1228801}, {0, 1228799}, {4, 0}, {5, 8}, {8, 3}};
  for (const Bad& bad : cases) {
    StateFile state;
    for (int item = 0; item < 9; ++item) {
      const uint32_t size = item == bad.item ? bad.size : item < 5 ? 1228800 : 4;
      std::vector<uint8_t> bytes(size, 0x55);
      ASSERT_EQ(std::fwrite(&size, 4, 1, state.file), 1u);
      if (size) ASSERT_EQ(std::fwrite(bytes.data(), 1, size, state.file), size);
    }
    renderer->set_kept_values({4, 5, 6, 0});
    testing::internal::CaptureStderr();
    StateStream in = state.reader();
    EXPECT_FALSE(screen.load(in)) << bad.item;
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("ERROR: state: item of another size"), std::string::npos) << told;
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(renderer->kept_values(), (std::array<uint32_t, 4>{4, 5, 6, 0}));
  }
  // A state cut short is refused as well.
  StateFile cut;
  const uint32_t size = 1228800;
  std::fwrite(&size, 4, 1, cut.file);
  StateStream in = cut.reader();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(screen.load(in));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace vesk

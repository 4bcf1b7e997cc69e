// The frame loop with the scene Renderer over the board's GPU, drawing
// through a recording drawing: the options reach the Renderer before each
// draw (a new scale sizes the fragment storage for it), the picture is handed
// over, and the screen's state items carry the Renderer's pictures.

#include "libretro/renderer_screen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "drawing/drawing.h"
#include "hikaru/boot_fixture.h"
#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "linked_core.h"
#include "support/recording_drawing.h"

namespace vesk {
namespace {

// Writes down the picture saves and loads too, with a mark in the first byte.
struct PictureDrawing : test::RecordingDrawing {
  void save_pictures(std::span<uint8_t> out) override {
    calls.push_back("save_pictures " + std::to_string(out.size()));
    out[0] = 0x5A;
  }
  void load_pictures(std::span<const uint8_t> in) override {
    calls.push_back("load_pictures " + std::to_string(in.size()) + " " + std::to_string(in[0]));
  }
};

struct RendererLoop : ::testing::Test {
  test::BootromSets sets{test::SetForm::folder};
  testfe::TestFrontend fe;
  test::RecordingDrawing* drawing = nullptr;
  std::vector<uint32_t> handed_over;  // the final pictures' widths

  void SetUp() override {
    fe.use(test::linked_core_api());
    fe.config.system_directory = sets.system.string();
    fe.config.save_directory = (sets.dir.path() / "saves").string();
    set_renderer_factory([this](Hikaru& board) {
      auto made = std::make_unique<PictureDrawing>();
      drawing = made.get();
      return make_renderer_screen(board, std::move(made), [this](Drawing&, const FinalPicture& picture) {
        handed_over.push_back(picture.width);
      });
    });
    fe.attach();
  }
  void TearDown() override {
    fe.api().unload_game();
    fe.api().deinit();
    set_renderer_factory(nullptr);
  }
  void load(bool threaded, const char* scale) {
    fe.config.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
    fe.config.variables["vesk_scale"] = scale;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fe.load(sets.content));
    fe.hw_render->context_reset();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(drawing, nullptr);
    drawing->calls.clear();  // what the Renderer asked when it was made
  }
  std::vector<std::string> sizes() { return drawing->only({"set_scale", "size_fragments"}); }
};

TEST_F(RendererLoop, ANewScaleSizesTheFragmentsBeforeTheNextDraw) {
  load(true, "2");

  fe.run_frames(2);
  // From 1 to 2: 4 x 307,200 is below the floor of 1,228,800.
  EXPECT_EQ(sizes(), (std::vector<std::string>{"set_scale 2", "size_fragments 1228800"}));
  drawing->calls.clear();
  fe.config.variables["vesk_scale"] = "3";
  fe.config.variables_updated = true;
  fe.run_frames(1);
  EXPECT_EQ(sizes(), (std::vector<std::string>{"set_scale 3", "size_fragments 2764800"}));
  drawing->calls.clear();
  fe.run_frames(2);
  EXPECT_TRUE(sizes().empty());  // the same scale again changes nothing

  // Every run after the first handed a picture over.
  EXPECT_EQ(handed_over.size(), 4u);
}

TEST_F(RendererLoop, UnthreadedEachRunDrawsAndPresentsItsFrame) {
  load(false, "1");

  fe.run_frames(3);

  EXPECT_EQ(handed_over.size(), 3u);
  EXPECT_FALSE(drawing->only({"present"}).empty());
}

TEST_F(RendererLoop, TheBoardsStateKeepsTheRenderersCountersAndPictures) {
  load(false, "1");

  fe.run_frames(3);
  drawing->calls.clear();
  const std::string path = (sets.dir.path() / "state").string();
  Hikaru& board = *current_core()->hikaru;
  ASSERT_TRUE(board.save_state(path));
  EXPECT_EQ(drawing->only({"save_pictures"}), std::vector<std::string>{"save_pictures 6144000"});
  ASSERT_TRUE(board.load_state(path));

  EXPECT_EQ(drawing->only({"load_pictures"}), std::vector<std::string>{"load_pictures 6144000 90"});
  fe.run_frames(1);  // and the frames go on
  EXPECT_EQ(handed_over.size(), 4u);
}

}  // namespace
}  // namespace vesk

// The test BOOTROM's scene on a whole board, drawn by the Renderer on the
// OpenGL drawing as the front end draws it: after its boot work the program
// sends a texture by IDMA and starts one command list every video frame. The
// final picture is compared with the same scene worked out on the processor:
// where the shapes' corners project, their colours, the texture's quadrants
// and the clear colour around them.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "common/bounded_memory.h"
#include "content/content.h"
#include "drawing/gl/gl_drawing.h"
#include "hikaru/renderer/renderer.h"
#include "hikaru/gpu/gpu.h"
#include "hikaru/hikaru.h"
#include "support/bios_scene.h"
#include "support/egl_context.h"
#include "support/temp_dir.h"
#include "tests/hikaru/boot_fixture.h"

namespace vesk::test {
namespace {

// The front end's screen as far as the picture needs it: the GPU's frame
// ends are passed on to the Renderer, its texture writes to the cache.
class PictureScreen final : public HikaruScreen {
 public:
  Renderer* renderer = nullptr;
  bool ended = false;
  void frame_ended() override { ended = true; }
  void texture_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) override {
    if (renderer) renderer->texture_cache().invalidate(bank, x, y, width, height);
  }
  void wait_idle() override {}
  void textures_reset() override {}
  bool save(StateStream&) override { return false; }
  bool load(StateStream&) override { return false; }
};

using namespace bios_scene;

// ---- The board and the front end's frame loop ----

class BiosScene : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(EglContext::get(), nullptr) << EglContext::failure();
    testing::internal::CaptureStdout();
    content_ = load_content(sets_.content, sets_.system.string());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(content_.outcome, ContentOutcome::loaded);
    board_ = build_hikaru(*content_.game);
    ASSERT_NE(board_, nullptr);
    gpu_ = dynamic_cast<Gpu*>(board_->gpu.get());
    ASSERT_NE(gpu_, nullptr);
    board_->reset();
    renderer_ = std::make_unique<Renderer>(std::make_unique<GlDrawing>(), board_->framebuffer.span(),
                                           board_->texture_ram[0].span(), board_->texture_ram[1].span(),
                                           RendererSettings{}, &board_->framebuffer_watch);
    screen_.renderer = renderer_.get();
    board_->screen = &screen_;
  }
  void TearDown() override {
    renderer_.reset();
    board_.reset();
  }

  // One front-end frame: rotate the lists, run the board's frame, take and
  // draw what it left.
  void frame() {
    renderer_->set_filling(&gpu_->rotate_lists());
    screen_.ended = false;
    board_->run_frame();
    if (screen_.ended) renderer_->frame_ended();
    renderer_->take_frame(board_->frame_number(), ScreenPlacement{}, *gpu_);
    renderer_->draw_frame();
  }
  uint32_t scene_frames() { return uint32_t(bounded_read(board_->master_ram.span(), 0x1014, 4)); }

  // Runs until the program has drawn `count` scene lists, then two frames
  // more, since a list's picture is shown two draws after its own.
  void run_scene(uint32_t count) {
    for (int i = 0; i < 120 && scene_frames() < count; ++i) frame();
    ASSERT_GE(scene_frames(), count) << "the program drew no scene";
    frame();
    frame();
  }

  std::vector<uint8_t> picture() {
    FinalPicture p = renderer_->drawing().final_picture();
    EXPECT_EQ(p.width, 640u);
    EXPECT_EQ(p.height, 480u);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, p.id);
    return read_rgba(0, 0, 640, 480);
  }
  static Rgb at(const std::vector<uint8_t>& all, unsigned x, unsigned y) {
    const uint8_t* t = &all[((479 - y) * 640 + x) * 4];
    return {t[0], t[1], t[2]};
  }

  BootromSets sets_{SetForm::folder};
  Content content_;  // the board keeps its game's files
  std::unique_ptr<Hikaru> board_;
  Gpu* gpu_ = nullptr;
  PictureScreen screen_;
  std::unique_ptr<Renderer> renderer_;
};

TEST(BiosSceneReference, PutsTheShapesWhereTheBootromSays) {
  // The numbers the BOOTROM's comment gives for its scene, from the
  // projection above: a check on the reference itself.
  EXPECT_EQ(kRedQuad.a.x, 80);
  EXPECT_EQ(kRedQuad.b.x, 240);
  EXPECT_EQ(kRedQuad.a.y, 120);
  EXPECT_EQ(kRedQuad.b.y, 360);
  EXPECT_EQ(kTexturedQuad.a.x, 400);
  EXPECT_EQ(kTexturedQuad.b.x, 560);
  EXPECT_EQ(kTriangle[0].x, 320);
  EXPECT_EQ(kTriangle[0].y, 160);
  EXPECT_EQ(kTriangle[1].x, 280);
  EXPECT_EQ(kTriangle[2].y, 320);
}

TEST_F(BiosScene, EveryFramesListShowsTheShapesInTheirColoursOnTheClearColour) {
  StderrCapture err;
  run_scene(3);
  // Nothing told on the way: every viewport valid, the transfer clean.
  EXPECT_EQ(err.take(), "");
  const std::vector<uint8_t> all = picture();
  struct Probe {
    unsigned x, y;
    Rgb want;
  };
  // One pixel inside each shape and each texture quadrant, and the clear
  // colour in the corners, between the shapes and above the triangle.
  const Probe probes[] = {
      {160, 240, kRed},   {90, 130, kRed},    {230, 350, kRed},    {320, 280, kGreen}, {420, 140, kGreen},
      {540, 140, kBlue},  {420, 340, kWhite}, {540, 340, kYellow}, {10, 10, kClear},   {630, 470, kClear},
      {260, 240, kClear}, {320, 150, kClear}, {380, 240, kClear},  {160, 110, kClear}, {480, 370, kClear},
  };
  for (const Probe& p : probes) {
    const std::optional<Rgb> reference = expected({p.x + 0.5, p.y + 0.5});
    ASSERT_TRUE(reference.has_value()) << p.x << "," << p.y << " lies on an edge";
    ASSERT_EQ(reference->r, p.want.r) << p.x << "," << p.y;
    const Rgb got = at(all, p.x, p.y);
    EXPECT_EQ(got.r, p.want.r) << p.x << "," << p.y;
    EXPECT_EQ(got.g, p.want.g) << p.x << "," << p.y;
    EXPECT_EQ(got.b, p.want.b) << p.x << "," << p.y;
  }

  // Every pixel off the edges against the reference.
  unsigned wrong = 0, compared = 0;
  std::string first;
  for (unsigned y = 0; y < 480; ++y) {
    for (unsigned x = 0; x < 640; ++x) {
      const std::optional<Rgb> want = expected({x + 0.5, y + 0.5});
      if (!want) continue;
      ++compared;
      const Rgb got = at(all, x, y);
      if (got.r != want->r || got.g != want->g || got.b != want->b) {
        if (wrong++ == 0) {
          first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got.r) + " " +
                  std::to_string(got.g) + " " + std::to_string(got.b) + " for " + std::to_string(want->r) +
                  " " + std::to_string(want->g) + " " + std::to_string(want->b);
        }
      }
    }
  }
  EXPECT_GT(compared, 290'000u);
  EXPECT_EQ(wrong, 0u) << "first at " << first;
}

TEST_F(BiosScene, OneListAFrameAndTheSamePictureFrameAfterFrame) {
  run_scene(3);
  const uint32_t before = scene_frames();
  const std::vector<uint8_t> first = picture();
  for (int i = 0; i < 4; ++i) frame();
  // The program starts one list each video frame.
  EXPECT_EQ(scene_frames(), before + 4);
  EXPECT_EQ(picture(), first);
  // The list of the last frame holds the three shapes, one mesh each.
  uint32_t meshes = 0, triangles = 0;
  renderer_->list_fingerprint(&meshes, &triangles);
  EXPECT_EQ(meshes, 3u);
  EXPECT_EQ(triangles, 10u);  // five, each two-sided: kept with its back face
}

}  // namespace
}  // namespace vesk::test

// The Renderer on both drawings at once: every call it makes goes to the
// Vulkan drawing and to an OpenGL one (TwinDrawing), so that the final
// pictures of the same frames can be compared. The scenes: the test
// BOOTROM's (the master SH-4 drives the GPU with a command list every frame
// while the frame loop rotates the lists and the Renderer takes each frame),
// and the OpenGL Renderer tests' command lists (a texture sent by IDMA, a
// translucent quad, a list drawn again when its fragments did not fit).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board/board.h"
#include "common/bounded_memory.h"
#include "content/content.h"
#include "hikaru/renderer/renderer.h"
#include "drawing/vk/vk_drawing.h"
#include "hikaru/gpu/gpu.h"
#include "hikaru/hikaru.h"
#include "support/bios_scene.h"
#include "tests/hikaru/renderer/renderer_cp_frames.h"
#include "tests/drawing/scene_fixture.h"
#include "tests/hikaru/renderer/direct_screen.h"
#include "tests/hikaru/boot_fixture.h"

namespace vesk::test {
namespace {

TEST(RendererOnBothDrawings, TheBootromsFramesGiveTheSamePictureOnVulkanAsOnOpenGL) {
  std::string why;
  std::unique_ptr<PictureBackend> vulkan = make_vk_backend(why);
  ASSERT_NE(vulkan, nullptr) << why;
  std::unique_ptr<PictureBackend> opengl = make_gl_backend(false, why);
  ASSERT_NE(opengl, nullptr) << why;
  vk::Context& context = dynamic_cast<VkDrawing&>(vulkan->drawing()).context();

  BootromSets sets(SetForm::folder);
  testing::internal::CaptureStdout();
  Content content = load_content(sets.content, sets.system.string());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(content.outcome, ContentOutcome::loaded);
  std::unique_ptr<Hikaru> board = build_hikaru(*content.game);
  ASSERT_NE(board, nullptr);
  {
    Renderer renderer(std::make_unique<TwinDrawing>(vulkan->drawing(), opengl->drawing()),
                      board->framebuffer.span(), board->texture_ram[0].span(), board->texture_ram[1].span(),
                      RendererSettings{}, &board->framebuffer_watch);
    DirectScreen screen;
    screen.renderer = &renderer;
    board->screen = &screen;
    board->reset();
    Gpu& gpu = dynamic_cast<Gpu&>(*board->gpu);
    for (int frame = 0; frame < 12; ++frame) {
      renderer.set_filling(&gpu.rotate_lists());
      board->run_frame();
      renderer.take_frame(board->frame_number(), ScreenPlacement{}, gpu);
      renderer.draw_frame();
      // What the front end does with each Vulkan frame.
      context.submit(context.frame());
      context.next_frame();
    }
    board->screen = nullptr;
    ASSERT_EQ(bounded_read(board->box, 0x10, 4), 0xD0D0D0D0u) << "the master did not finish";
    context.wait_idle();
  }

  const Texels on_vulkan = vulkan->read(Picture::final_picture);
  const Texels on_opengl = opengl->read(Picture::final_picture);
  EXPECT_EQ(backend_difference(on_vulkan, on_opengl, 640, 0), "") << "the same final picture";
  // By then the BOOTROM draws its scene every frame: the picture against the
  // scene worked out on the processor, at every pixel off the shapes' edges
  // (row 0 of the picture is the screen's last).
  size_t other = 0, compared = 0;
  for (unsigned y = 0; y < 480; ++y) {
    for (unsigned x = 0; x < 640; ++x) {
      const auto want = bios_scene::expected({x + 0.5, y + 0.5});
      if (!want) continue;
      ++compared;
      const uint8_t* t = texel(on_vulkan, 640, x, 479 - y);
      other += t[0] != want->r || t[1] != want->g || t[2] != want->b;
    }
  }
  EXPECT_GT(compared, 290'000u);
  EXPECT_EQ(other, 0u) << "texels not as the scene has them";
}

// The final pictures of the Renderer's frames on both drawings.
class RendererFrames : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    vulkan_ = make_vk_backend(why);
    ASSERT_NE(vulkan_, nullptr) << why;
    opengl_ = make_gl_backend(false, why);
    ASSERT_NE(opengl_, nullptr) << why;
  }
  void TearDown() override {
    vulkan_.reset();
    opengl_.reset();
  }
  std::unique_ptr<Board> board(RendererSettings settings = {}) {
    auto b = std::make_unique<Board>(std::make_unique<TwinDrawing>(vulkan_->drawing(), opengl_->drawing()),
                                     settings);
    vk::Context& context = dynamic_cast<VkDrawing&>(vulkan_->drawing()).context();
    b->after_frame = [&context] {
      context.submit(context.frame());
      context.next_frame();
    };
    return b;
  }
  // The Vulkan final picture, checked against OpenGL's and returned.
  Texels final_pictures(Board& b) {
    b.renderer.reset();  // the last frames finished on both
    dynamic_cast<VkDrawing&>(vulkan_->drawing()).context().wait_idle();
    Texels v = vulkan_->read(Picture::final_picture);
    EXPECT_EQ(backend_difference(v, opengl_->read(Picture::final_picture), 640, 1), "")
        << "the Vulkan picture against the OpenGL one";
    return v;
  }
  // A texel of the picture, y from the top of the board's screen.
  static const uint8_t* at(const Texels& t, unsigned x, unsigned y) { return &t[((479 - y) * 640 + x) * 4]; }

  std::unique_ptr<PictureBackend> vulkan_;
  std::unique_ptr<PictureBackend> opengl_;
};

TEST_F(RendererFrames, TheTexturedQuadSentByIdma) {
  auto b = board();
  send_texture(*b);
  run_frames(*b, quad_program());
  Texels got = final_pictures(*b);
  struct Probe {
    unsigned x, y;
    uint8_t r, g, b;
  };
  const Probe probes[] = {{200, 150, 255, 0, 0},
                          {440, 150, 0, 255, 0},
                          {200, 330, 0, 0, 255},
                          {440, 330, 255, 255, 255},
                          {20, 20, 0, 0, 0}};
  for (const Probe& p : probes) {
    EXPECT_EQ(at(got, p.x, p.y)[0], p.r) << p.x << "," << p.y;
    EXPECT_EQ(at(got, p.x, p.y)[1], p.g) << p.x << "," << p.y;
    EXPECT_EQ(at(got, p.x, p.y)[2], p.b) << p.x << "," << p.y;
  }
}

TEST_F(RendererFrames, ATranslucentQuadAndAListDrawnAgainWhenItsFragmentsDidNotFit) {
  for (bool one_fragment : {false, true}) {
    RendererSettings settings;
    settings.one_fragment = one_fragment;
    auto b = board(settings);
    send_texture(*b);
    testing::internal::CaptureStdout();
    run_frames(*b, translucent_quad_program());
    const std::string told = testing::internal::GetCapturedStdout();
    Texels got = final_pictures(*b);
    if (one_fragment) EXPECT_NE(told.find("renderer: more room for "), std::string::npos) << told;
    struct Probe {
      unsigned x, y;
      uint8_t r, g, b;
    };
    const Probe probes[] = {{200, 150, 255, 128, 128},
                            {200, 330, 128, 128, 255},
                            {440, 150, 0, 255, 0},
                            {440, 330, 255, 255, 255},
                            {20, 20, 0, 0, 0}};
    for (const Probe& p : probes) {
      EXPECT_NEAR(at(got, p.x, p.y)[0], p.r, 2) << p.x << "," << p.y << " one fragment " << one_fragment;
      EXPECT_NEAR(at(got, p.x, p.y)[1], p.g, 2) << p.x << "," << p.y << " one fragment " << one_fragment;
      EXPECT_NEAR(at(got, p.x, p.y)[2], p.b, 2) << p.x << "," << p.y << " one fragment " << one_fragment;
    }
  }
}

}  // namespace
}  // namespace vesk::test

// The whole way on the OpenGL drawing: a texture sent by IDMA, a command list
// run by the GPU's command processor, the frame taken and drawn by the
// Renderer, and the final picture read back at known pixels.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cp_assembler.h"
#include "drawing/gl/gl_drawing.h"
#include "hikaru/gpu/gpu.h"
#include "hikaru/renderer/hikaru_draw.h"
#include "hikaru/renderer/renderer.h"
#include "support/egl_context.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "tests/hikaru/renderer/renderer_cp_frames.h"

namespace vesk::test {
namespace {

struct Rgba {
  uint8_t r, g, b, a;
};

// A texel of the final picture, x from the left and y from the top of the
// board's screen.
Rgba final_texel(Drawing& drawing, unsigned x, unsigned y) {
  FinalPicture picture = drawing.final_picture();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.id);
  std::vector<uint8_t> texel = read_rgba(int(x), int(picture.height - 1 - y), 1, 1);
  return Rgba{texel[0], texel[1], texel[2], texel[3]};
}

TEST(RendererOnGl, ACommandProcessorFrameWithAnIdmaTextureShowsTheTexturedQuad) {
  ASSERT_NE(EglContext::get(), nullptr) << EglContext::failure();
  Board board(std::make_unique<GlDrawing>());
  send_texture(board);
  run_frames(board, quad_program());
  Drawing& drawing = board.renderer->drawing();
  struct Probe {
    unsigned x, y;
    Rgba want;
  };
  // The quad spans x 160-480 and y 120-360 of the 640 x 480 screen.
  const Probe probes[] = {
      {200, 150, {255, 0, 0, 255}},     {440, 150, {0, 255, 0, 255}}, {200, 330, {0, 0, 255, 255}},
      {440, 330, {255, 255, 255, 255}}, {20, 20, {0, 0, 0, 255}},     {620, 460, {0, 0, 0, 255}},
      {150, 240, {0, 0, 0, 255}},
  };
  for (const Probe& p : probes) {
    Rgba got = final_texel(drawing, p.x, p.y);
    EXPECT_EQ(got.r, p.want.r) << p.x << "," << p.y;
    EXPECT_EQ(got.g, p.want.g) << p.x << "," << p.y;
    EXPECT_EQ(got.b, p.want.b) << p.x << "," << p.y;
  }

  // The whole picture against the same scene worked out on the processor:
  // the quad's four quadrants of 160 x 120 pixels on black. Pixels on an
  // edge may go either way and are left out.
  FinalPicture picture = drawing.final_picture();
  ASSERT_EQ(picture.width, 640u);
  ASSERT_EQ(picture.height, 480u);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.id);
  std::vector<uint8_t> all = read_rgba(0, 0, 640, 480);
  auto on_edge = [](unsigned v, std::initializer_list<unsigned> edges) {
    for (unsigned e : edges)
      if (v + 1 >= e && v <= e) return true;
    return false;
  };
  unsigned wrong = 0;
  std::string first;
  for (unsigned y = 0; y < 480; ++y) {
    for (unsigned x = 0; x < 640; ++x) {
      if (on_edge(x, {160, 320, 480}) || on_edge(y, {120, 240, 360})) continue;
      Rgba want{0, 0, 0, 255};
      if (x >= 160 && x < 480 && y >= 120 && y < 360) {
        bool right = x >= 320, bottom = y >= 240;
        want = bottom ? (right ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 255, 255})
                      : (right ? Rgba{0, 255, 0, 255} : Rgba{255, 0, 0, 255});
      }
      const uint8_t* got = &all[((479 - y) * 640 + x) * 4];
      if (got[0] != want.r || got[1] != want.g || got[2] != want.b) {
        if (wrong++ == 0) {
          first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got[0]) + " " +
                  std::to_string(got[1]) + " " + std::to_string(got[2]);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "first at " << first;
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// A 16-bit layer over the picture of empty lists: each framebuffer word is
// two pixels, its high half on the left; a keyed layer covers only where a
// texel's alpha bit is set.
TEST(RendererOnGl, ASixteenBitLayerShowsEachWordAsTwoPixelsWhereItsAlphaIsSet) {
  ASSERT_NE(EglContext::get(), nullptr) << EglContext::failure();
  std::vector<uint8_t> framebuffer(8u << 20), bank0(kBankBytes), bank1(kBankBytes);
  auto put = [&](uint32_t word_x, uint32_t y, uint32_t value) {
    std::memcpy(&framebuffer[size_t{y} * 4096 + word_x * 4], &value, 4);
  };
  for (uint32_t y = 0; y < 480; ++y) {
    for (uint32_t w = 0; w < 320; ++w) {
      if (y < 240 && w < 160) put(w, y, uint32_t{kRed} << 16 | kGreen);
      if (y >= 240) put(w, y, w >= 200 && w < 240 ? (uint32_t{kBlue} << 16 | kBlue) : 0x7FFF7FFF);
    }
  }
  Renderer renderer(std::make_unique<GlDrawing>(), framebuffer, bank0, bank1, RendererSettings{});
  FrameWords words;
  words.layers[0] = LayerSetup{0, 0, 639, 479, 0, 1, 1, 1};  // enabled, keyed, above the 3D
  DisplayList lists[3];
  for (uint32_t frame = 0; frame < 3; ++frame) {
    renderer.set_filling(&lists[frame]);
    renderer.frame_ended();
    renderer.take_frame(frame, ScreenPlacement{}, words);
    renderer.draw_frame();
  }
  struct Probe {
    unsigned x, y;
    Rgba want;
  };
  const Probe probes[] = {
      {10, 10, {255, 0, 0, 255}},   {11, 10, {0, 255, 0, 255}},   {318, 239, {255, 0, 0, 255}},
      {319, 0, {0, 255, 0, 255}},   {320, 10, {0, 0, 0, 255}},  // alpha 0: the picture below
      {10, 300, {0, 0, 0, 255}},                                // colour without its alpha bit: not covered
      {400, 300, {0, 0, 255, 255}}, {479, 479, {0, 0, 255, 255}}, {480, 479, {0, 0, 0, 255}},
  };
  for (const Probe& p : probes) {
    Rgba got = final_texel(renderer.drawing(), p.x, p.y);
    EXPECT_EQ(got.r, p.want.r) << p.x << "," << p.y;
    EXPECT_EQ(got.g, p.want.g) << p.x << "," << p.y;
    EXPECT_EQ(got.b, p.want.b) << p.x << "," << p.y;
  }
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// The translucent quad's picture: listed, sorted and blended on the card.
void expect_translucent_quad(Board& board) {
  send_texture(board);
  run_frames(board, translucent_quad_program());
  struct Probe {
    unsigned x, y;
    Rgba want;
  };
  const Probe probes[] = {
      {200, 150, {255, 128, 128, 255}}, {200, 330, {128, 128, 255, 255}},  // under the translucent quad
      {440, 150, {0, 255, 0, 255}},     {440, 330, {255, 255, 255, 255}},  // beside it
      {20, 20, {0, 0, 0, 255}},
  };
  for (const Probe& p : probes) {
    Rgba got = final_texel(board.renderer->drawing(), p.x, p.y);
    EXPECT_NEAR(got.r, p.want.r, 2) << p.x << "," << p.y;
    EXPECT_NEAR(got.g, p.want.g, 2) << p.x << "," << p.y;
    EXPECT_NEAR(got.b, p.want.b, 2) << p.x << "," << p.y;
  }
}

TEST(RendererOnGl, ATranslucentQuadBlendsOverTheOpaqueOneByItsAlpha) {
  ASSERT_NE(EglContext::get(), nullptr) << EglContext::failure();
  Board board(std::make_unique<GlDrawing>());
  expect_translucent_quad(board);
}

// Every new list collected into storage of one fragment: its count, read a
// frame later, is too large, so the list is drawn again into grown storage
// before its picture is shown. (A drawing that peels counts 1 for a viewport
// with translucent meshes and never needs more.)
TEST(RendererOnGl, AListWhoseFragmentsDidNotFitIsDrawnAgainBeforeItIsShown) {
  ASSERT_NE(EglContext::get(), nullptr) << EglContext::failure();
  RendererSettings settings;
  settings.one_fragment = 1;
  Board board(std::make_unique<GlDrawing>(), settings);
  testing::internal::CaptureStdout();
  expect_translucent_quad(board);
  std::string told = testing::internal::GetCapturedStdout();
  if (board.renderer->drawing().can_list_fragments()) {
    EXPECT_NE(told.find("renderer: more room for "), std::string::npos) << told;
  }
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// The clip rectangle of the clip XY form, written through the assembler by
// name, read by the GPU into the viewport and used by the drawing as its
// scissor: a quad larger than the screen shows only inside it. The scissor
// takes rows 480 - top to 480 - bottom of the picture, which is stored
// bottom row first: on the screen, rows bottom to top counted from the top
// (as the command processor's sphere test has them, with the eye axis's row
// also counted from the top). No two sides are equal, so any two names
// swapped anywhere on the way move an edge.
TEST(RendererOnGl, TheClipRectangleCutsTheQuadAtItsLeftRightBottomAndTop) {
  ASSERT_NE(EglContext::get(), nullptr) << EglContext::failure();
  Board board(std::make_unique<GlDrawing>());
  CpAssembler p;
  const int16_t left = 100, right = 300, bottom = 50, top = 400;
  p.clip_z(320, 320, 1)
      .clip_xy(left, right, bottom, top, 320, 240)
      .depth(0, 1.0f, 0.0f)
      .viewport_commit(0)
      .viewport_recall(0)
      .modelview_vector(0, 1, 0, 0)
      .modelview_vector(1, 0, 1, 0)
      .modelview_vector(2, 0, 0, 1)
      .modelview_vector(3, 0, 0, 0)
      .material_colour(0, 0xFFFFFF)
      .material_word(8, 0)  // no texture, no lighting
      .polytype(1, 0xFF);
  const uint32_t tri = vtx::kTriangle | vtx::kTwoSided;
  p.push_all(-3, 3, -2, 0, 0, 0, 0, 1)
      .push_all(3, 3, -2, 0, 0, 0, 0, 1)
      .push_all(-3, -3, -2, 0, 0, 0, 0, 1, tri)
      .push_all(3, -3, -2, 0, 0, 0, 0, 1, tri | vtx::kWinding)
      .kill();
  test::StderrCapture err;
  run_frames(board, p);
  EXPECT_EQ(err.take(), "");  // a valid viewport: nothing told
  const GpuViewport& vp = board.gpu->current_list().viewports[0];
  EXPECT_EQ(vp.clip[0], left);
  EXPECT_EQ(vp.clip[1], right);
  EXPECT_EQ(vp.clip[2], bottom);
  EXPECT_EQ(vp.clip[3], top);
  const unsigned first_row = bottom, end_row = top;
  FinalPicture picture = board.renderer->drawing().final_picture();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.id);
  std::vector<uint8_t> all = read_rgba(0, 0, 640, 480);
  unsigned wrong = 0;
  std::string first;
  for (unsigned y = 0; y < 480; ++y) {
    for (unsigned x = 0; x < 640; ++x) {
      const bool inside = x >= unsigned(left) && x < unsigned(right) && y >= first_row && y < end_row;
      const uint8_t want = inside ? 255 : 0;
      const uint8_t* got = &all[((479 - y) * 640 + x) * 4];
      if (got[0] != want || got[1] != want || got[2] != want) {
        if (wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got[0]);
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "first at " << first;
}

// The profiler on the OpenGL drawing: llvmpipe gives time stamps, so every
// frame's phases are stamped on the card and read back four frames later,
// when they are long done; the table has the card's columns.
TEST(RendererOnGl, TheProfilerReadsTheCardsTimeStamps) {
  ASSERT_NE(EglContext::get(), nullptr) << EglContext::failure();
  RendererSettings settings;
  settings.profile = 1;
  Board board(std::make_unique<GlDrawing>(), settings);
  ASSERT_TRUE(board.renderer->drawing().tells_time());
  send_texture(board);
  for (int run = 0; run < 3; ++run) run_frames(board, quad_program());  // nine draws
  const DrawingProfiler& p = board.renderer->profiler();
  EXPECT_EQ(p.cpu_frames(), 8u);
  // Frames 1 to 5 came round at draws 5 to 9, each long finished.
  EXPECT_EQ(p.card_frames(), 5u);
  uint64_t card = 0;
  for (uint32_t phase = 0; phase < DrawingProfiler::kPhases; ++phase) card += p.statistics(phase).card_total;
  EXPECT_GT(card, 0u);
  // The quad is drawn into its picture on the card in the opaque phase.
  EXPECT_GT(p.statistics(4).card_total, 0u);
  EXPECT_EQ(p.statistics(4).meshes, 9u);  // counted in the ninth draw too, still open
  std::string table;
  {
    test::LogLines log;  // the table goes to the log
    board.renderer.reset();
    table = log.text();
  }
  EXPECT_EQ(
      table.rfind("drawing: 8 frames, a frame in ms: on the thread [its worst frame], for the graphics card "
                  "[its worst frame] over 5 frames\n",
                  0),
      0u)
      << table;
  EXPECT_NE(table.find("drawing:  opaque polygons "), std::string::npos) << table;
}

}  // namespace
}  // namespace vesk::test

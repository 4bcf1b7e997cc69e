// The picture hand-over on a real OpenGL context: vesk-testfe's OpenGL mode
// (EGL pbuffer on llvmpipe) gives the core its framebuffer and reads it back
// after every valid frame. The Hikaru BIOS set runs with the real Renderer;
// pictures of known colours go through the hand-over directly.

#include "libretro/hw_context.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "hikaru/boot_fixture.h"
#include "libretro/core.h"
#include "libretro/program_lists.h"
#include "linked_core.h"
#include "support/bios_scene.h"
#include "support/temp_dir.h"
#include "tools/vesk-testfe/testfe.h"

namespace vesk {
namespace {

struct GlHandOver : ::testing::Test {
  test::BootromSets sets{test::SetForm::folder};
  testfe::TestFrontend fe;

  void SetUp() override {
    fe.use(test::linked_core_api());
    fe.config.system_directory = sets.system.string();
    fe.config.save_directory = (sets.dir.path() / "saves").string();
    fe.config.gl = true;
    fe.config.variables["vesk_renderer"] = "opengl";
    fe.attach();
    fe.api().init();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fe.load(sets.content));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(fe.error, "");
  }
  void TearDown() override {
    fe.unload();
    fe.api().deinit();
  }
};

// The RGBA of the frontend's framebuffer at (x, y), y from the top.
std::array<uint8_t, 4> at(const testfe::VideoFrame& frame, unsigned x, unsigned y) {
  const size_t k = (size_t{y} * frame.width + x) * 4;
  return {frame.pixels[k], frame.pixels[k + 1], frame.pixels[k + 2], frame.pixels[k + 3]};
}

// Whether the frame is the BIOS's scene: every sampled pixel off the shapes'
// edges has the colour the scene's reference gives it.
::testing::AssertionResult shows_scene(const testfe::VideoFrame& frame) {
  for (unsigned y = 0; y < 480; y += 7)
    for (unsigned x = 0; x < 640; x += 5) {
      const auto want = test::bios_scene::expected({x + 0.5, y + 0.5});
      if (!want) continue;
      const auto pixel = at(frame, x, y);
      if (pixel[0] != want->r || pixel[1] != want->g || pixel[2] != want->b)
        return ::testing::AssertionFailure()
               << x << "," << y << ": " << int(pixel[0]) << " " << int(pixel[1]) << " " << int(pixel[2])
               << " for " << want->r << " " << want->g << " " << want->b;
    }
  return ::testing::AssertionSuccess();
}

TEST_F(GlHandOver, TheBiosFramesShowItsClearColourEverywhereThenItsScene) {
  testing::internal::CaptureStdout();
  fe.run_frames(10);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(fe.frames.size(), 10u);
  // The first frame after a load has no picture; the others are the Renderer's.
  EXPECT_FALSE(fe.frames[0].has_data);
  size_t scene_from = 0;
  for (size_t k = 1; k < fe.frames.size(); ++k) {
    const testfe::VideoFrame& frame = fe.frames[k];
    ASSERT_TRUE(frame.has_data);
    ASSERT_EQ(frame.width, 640u);
    ASSERT_EQ(frame.height, 480u);
    ASSERT_EQ(frame.pitch, 0u);
    if (scene_from != 0) {
      // Once shown, the scene stays: the BIOS draws it every frame.
      EXPECT_TRUE(shows_scene(frame)) << "frame " << k;
      continue;
    }
    if (shows_scene(frame)) {
      scene_from = k;
      continue;
    }
    // Before it, the picture of the BIOS's boot list: it sets the clear
    // colour 0x01204080 (red 0x80, green 0x40, blue 0x20, bit 24 opaque),
    // draws nothing visible and shows no layer: every pixel has one colour
    // (frontends show no alpha), the boot list's clear colour or, once the
    // scene's lists run, theirs, which the frame being composed gives. The
    // framebuffer's magenta start shows wherever the blit did not reach.
    const auto first = at(frame, 0, 0);
    const std::vector<uint8_t> colour(first.begin(), first.begin() + 3);
    const std::vector<uint8_t> scene_clear{uint8_t(test::bios_scene::kClear.r),
                                           uint8_t(test::bios_scene::kClear.g),
                                           uint8_t(test::bios_scene::kClear.b)};
    EXPECT_TRUE(colour == (std::vector<uint8_t>{0x80, 0x40, 0x20}) || colour == scene_clear) << "frame " << k;
    for (unsigned y = 0; y < 480; y += 7)
      for (unsigned x = 0; x < 640; x += 5) {
        const auto pixel = at(frame, x, y);
        ASSERT_EQ(std::vector<uint8_t>(pixel.begin(), pixel.begin() + 3), colour)
            << x << "," << y << " of frame " << k;
      }
  }
  // The scene's lists start the frame after the boot work ends, and a
  // list's picture is shown two draws after its own.
  EXPECT_NE(scene_from, 0u) << "the BIOS's scene never showed";
  EXPECT_LE(scene_from, 6u);
  // One size, one SET_GEOMETRY.
  ASSERT_EQ(fe.geometries.size(), 1u);
  EXPECT_EQ(fe.geometries[0].base_width, 640u);
  EXPECT_EQ(fe.geometries[0].base_height, 480u);
  EXPECT_EQ(fe.geometries[0].max_width, 3840u);
  EXPECT_EQ(fe.geometries[0].max_height, 2880u);
  EXPECT_FLOAT_EQ(fe.geometries[0].aspect_ratio, 4.0f / 3.0f);
  EXPECT_EQ(fe.log_of(2), std::vector<std::string>{});
}

// A picture of four quadrants of known colours, made on the core's context.
struct QuadrantPicture {
  GLuint framebuffer = 0, colour = 0;
  QuadrantPicture(unsigned width, unsigned height, const std::array<std::array<float, 3>, 4>& colours) {
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, GLsizei(width), GLsizei(height));
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glEnable(GL_SCISSOR_TEST);
    // Quadrant q: x half q & 1, y half q >> 1, counted from the bottom left.
    for (unsigned q = 0; q < 4; ++q) {
      glScissor(GLint((q & 1) * width / 2), GLint((q >> 1) * height / 2), GLsizei(width / 2),
                GLsizei(height / 2));
      glClearColor(colours[q][0], colours[q][1], colours[q][2], 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  ~QuadrantPicture() {
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &colour);
  }
};

TEST_F(GlHandOver, APictureArrivesWithItsColoursTheRightWayUpAndGeometryOncePerSize) {
  const std::array<std::array<float, 3>, 4> colours{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}}};
  const uint8_t expected[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
  struct Size {
    unsigned width, height;
    size_t geometries_after;
  };
  // 640 x 480, then 1280 x 960 twice: SET_GEOMETRY for each new size only.
  for (const Size size : {Size{640, 480, 1}, Size{1280, 960, 2}, Size{1280, 960, 2}}) {
    QuadrantPicture picture(size.width, size.height, colours);
    hand_over_picture({picture.framebuffer, size.width, size.height});
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const testfe::VideoFrame& frame = fe.frames.back();
    ASSERT_TRUE(frame.has_data);
    ASSERT_EQ(frame.width, size.width);
    ASSERT_EQ(frame.height, size.height);
    // Rows come back from the top, so the picture's bottom half (quadrants 0
    // and 1) is the lower half here.
    for (unsigned q = 0; q < 4; ++q) {
      const unsigned x = (q & 1) ? size.width * 3 / 4 : size.width / 4;
      const unsigned y = (q >> 1) ? size.height / 4 : size.height * 3 / 4;
      const auto pixel = at(frame, x, y);
      EXPECT_EQ(std::vector<uint8_t>(pixel.begin(), pixel.end()),
                std::vector<uint8_t>(expected[q], expected[q] + 4))
          << "quadrant " << q << " at " << size.width << "x" << size.height;
    }
    // The corners belong to their quadrants: nothing is shifted or scaled.
    EXPECT_EQ(at(frame, 0, size.height - 1), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(frame, size.width - 1, 0), (std::array<uint8_t, 4>{255, 255, 0, 255}));
    ASSERT_EQ(fe.geometries.size(), size.geometries_after);
    EXPECT_EQ(fe.geometries.back().base_width, size.width);
    EXPECT_EQ(fe.geometries.back().base_height, size.height);
  }
  // No picture: an empty 640 x 480 frame, and no geometry.
  hand_over_picture({0, 1280, 960});
  EXPECT_FALSE(fe.frames.back().has_data);
  EXPECT_EQ(fe.frames.back().width, 640u);
  EXPECT_EQ(fe.frames.back().height, 480u);
  hand_over_picture({0, 0, 0});
  EXPECT_FALSE(fe.frames.back().has_data);
  EXPECT_EQ(fe.frames.back().width, 640u);
  EXPECT_EQ(fe.geometries.size(), 2u);
}

TEST_F(GlHandOver, AnOpenGLErrorInTheBlitIsReportedAndThePictureStillHandedOver) {
  // A name that is no framebuffer: binding it for reading fails.
  hand_over_picture({0x7FFF, 640, 480});
  EXPECT_EQ(fe.log_of(2),
            std::vector<std::string>{"[Vesk] OpenGL error 0x0502 handing the picture over (640x480)\n"});
  ASSERT_FALSE(fe.frames.empty());
  EXPECT_TRUE(fe.frames.back().has_data);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));  // the report took the error
}

TEST_F(GlHandOver, ALostContextTakesTheRendererAndAResetMakesItAgain) {
  testing::internal::CaptureStdout();
  fe.run_frames(2);
  ASSERT_NE(current_core()->screen.renderer, nullptr);
  fe.hw_render->context_destroy();
  EXPECT_EQ(current_core()->screen.renderer, nullptr);
  EXPECT_FALSE(current_core()->context_ready);
  fe.frames.clear();
  fe.run_frames(2);  // no drawing: empty frames, no board frame
  EXPECT_FALSE(fe.frames[0].has_data);
  EXPECT_FALSE(fe.frames[1].has_data);
  fe.hw_render->context_reset();
  EXPECT_NE(current_core()->screen.renderer, nullptr);
  fe.frames.clear();
  fe.run_frames(3);
  testing::internal::GetCapturedStdout();
  // After the reset, the first frame is empty again, then pictures.
  EXPECT_FALSE(fe.frames[0].has_data);
  EXPECT_TRUE(fe.frames[1].has_data);
  EXPECT_TRUE(fe.frames[2].has_data);
}

TEST_F(GlHandOver, ListedProgramsAreCompiledAtTheFirstLoadAndReadBackFromTheCacheAtTheNext) {
  fe.unload();
  // The set's own list, as the drawing appends to it while a game is played.
  const std::string list = (sets.system / "vesk" / "cache" / "shaders" / "bootrom.txt").string();
  test::write_file(list, "vesk mesh programs 1\n0000000130c30d06\n0000000030c30d06\n0000000130c30d06\n");
  const std::string lines[] = {"programs: 2 ready in ", " s, 0 of them read back, 2 compiled\n",
                               " s, 2 of them read back, 0 compiled\n"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fe.log.clear();
    ASSERT_TRUE(fe.load(sets.content));
    const std::vector<std::string> info = fe.log_of(1);
    std::string out;
    for (const std::string& line : info) out += line;
    // Made ready before the first frame: compiled the first time, read back
    // from the binary cache the drawing wrote the next.
    EXPECT_NE(out.find(lines[0]), std::string::npos) << out;
    EXPECT_NE(out.find(lines[1 + round]), std::string::npos) << out;
    EXPECT_NE(std::find(info.begin(), info.end(), "[Vesk] programs: making 2 ready\n"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "[Vesk] programs: 2 ready\n"), info.end());
    if (round == 0) fe.unload();
  }
  // The list itself is the drawing's to append to: the warm-up left it as it was.
  EXPECT_EQ(read_program_list(list, ProgramKind::mesh),
            (std::vector<uint64_t>{0x0000000130c30d06, 0x0000000030c30d06, 0x0000000130c30d06}));
}

}  // namespace
}  // namespace vesk

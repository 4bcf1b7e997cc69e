// The picture filter on the OpenGL drawing (llvmpipe behind an EGL pbuffer):
// presets set through Drawing::set_filter, the finished picture presented
// through their passes and the window or the pass pictures read back against
// values worked out here.

#include <GL/glew.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drawing/gl/gl_drawing.h"
#include "support/egl_context.h"
#include "support/temp_dir.h"
#include "tests/drawing/picture_reference.h"
#include "tests/filters/filter_gl_fixture.h"

// Counting wrappers. The OpenGL 1.1 entry points are linked directly: these
// definitions stand in front of the library's and forward to it; the later
// ones are GLEW's pointers, swapped while a test counts.
namespace {
// Tallies of GL objects and uploads. textures, texture_images and clears go through the extern "C"
// wrappers at any time, and the others only while a CountedGl swaps GLEW's pointers. Making a
// CountedGl sets every count to zero.
struct GlCounts {
  int textures = 0, texture_images = 0, clears = 0, framebuffers = 0, samplers = 0, programs = 0, buffers = 0,
      arrays = 0;
};
// One global set of counters, reached from both the wrappers and the capture-free lambdas.
GlCounts counts;

template <typename F>
F next_gl(const char* name) {
  // RTLD_NEXT looks the name up in the libraries after this program, so a wrapper reaches the real
  // GL function and does not call itself.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
void glGenTextures(GLsizei n, GLuint* names) {
  // The real function is looked up once, on the first call, and kept in the static local.
  static auto real = next_gl<void (*)(GLsizei, GLuint*)>("glGenTextures");
  // Adds n, the number of names asked for, not the number of calls.
  counts.textures += n;
  real(n, names);
}
void glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,
                  GLenum type, const void* data) {
  static auto real =
      next_gl<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)>("glTexImage2D");
  // Each full allocation or reallocation of a texture level counts; sub-image uploads such as
  // set_final's do not.
  ++counts.texture_images;
  real(target, level, internal, w, h, border, format, type, data);
}
void glClear(GLbitfield mask) {
  static auto real = next_gl<void (*)(GLbitfield)>("glClear");
  ++counts.clears;
  real(mask);
}
}

namespace vesk {
namespace {

// Saved GLEW pointers. The lambdas below capture nothing so they can convert to plain function
// pointers, which means they can reach the originals only through globals like these.
PFNGLGENFRAMEBUFFERSPROC real_gen_framebuffers;
PFNGLGENSAMPLERSPROC real_gen_samplers;
PFNGLCREATEPROGRAMPROC real_create_program;
PFNGLGENBUFFERSPROC real_gen_buffers;
PFNGLGENVERTEXARRAYSPROC real_gen_arrays;

// GLEW's entry points through counters while it lives.
class CountedGl {
 public:
  // Saves GLEW's pointers before replacing them, and zeroes the counts last, so only calls made
  // after construction are tallied.
  CountedGl() {
    real_gen_framebuffers = __glewGenFramebuffers;
    real_gen_samplers = __glewGenSamplers;
    real_create_program = __glewCreateProgram;
    real_gen_buffers = __glewGenBuffers;
    real_gen_arrays = __glewGenVertexArrays;
    // Each lambda counts and then forwards to the saved original, so drawing goes on unchanged
    // while it is counted.
    __glewGenFramebuffers = [](GLsizei n, GLuint* names) {
      counts.framebuffers += n;
      real_gen_framebuffers(n, names);
    };
    __glewGenSamplers = [](GLsizei n, GLuint* names) {
      counts.samplers += n;
      real_gen_samplers(n, names);
    };
    __glewCreateProgram = []() {
      ++counts.programs;
      return real_create_program();
    };
    __glewGenBuffers = [](GLsizei n, GLuint* names) {
      counts.buffers += n;
      real_gen_buffers(n, names);
    };
    __glewGenVertexArrays = [](GLsizei n, GLuint* names) {
      counts.arrays += n;
      real_gen_arrays(n, names);
    };
    counts = {};
  }
  // Puts GLEW's pointers back, so fixture teardown and later tests call GL without counting.
  ~CountedGl() {
    __glewGenFramebuffers = real_gen_framebuffers;
    __glewGenSamplers = real_gen_samplers;
    __glewCreateProgram = real_create_program;
    __glewGenBuffers = real_gen_buffers;
    __glewGenVertexArrays = real_gen_arrays;
  }
};

using test::Texels;

// The window size is the EGL pbuffer's; rectangle reads and the outside-black checks rely on it.
constexpr unsigned kWindowW = test::EglContext::kWidth;
constexpr unsigned kWindowH = test::EglContext::kHeight;

class GlFilterTest : public testing::Test {
 protected:
  void SetUp() override {
    // The context is shared and may be null when none could be made. Asserting here stops the test
    // before any GL call.
    context_ = test::EglContext::get();
    ASSERT_NE(context_, nullptr) << test::EglContext::failure();
    // A fresh drawing per test means the filter, its kept path, the frame count and the pass
    // pictures all start empty.
    drawing_ = std::make_unique<GlDrawing>();
  }
  void TearDown() override {
    // The drawing is released first, so the error check also covers GL errors raised while its
    // objects are deleted.
    drawing_.reset();
    if (context_) {
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
  }

  // Writes a file of the test's folder and gives its path.
  std::string file(const std::string& name, const std::string& text) {
    test::write_file(folder_.path() / name, text);
    return folder_.file(name);
  }
  // The final picture's texels (opaque), 640·scale x 480·scale, rows bottom first.
  void set_final(const Texels& texels) {
    // The finished picture is a framebuffer. Its colour attachment's texture name is looked up so
    // test texels can be uploaded straight into it.
    FinalPicture f = drawing_->final_picture();
    glBindFramebuffer(GL_FRAMEBUFFER, f.id);
    GLint texture = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &texture);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    // The texel bytes are packed with no row padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Overwrites the whole finished picture, f.width x f.height RGBA bytes; texels must hold at
    // least that many.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(f.width), GLsizei(f.height), GL_RGBA, GL_UNSIGNED_BYTE,
                    texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  Texels opaque_final(uint32_t seed) {
    FinalPicture f = drawing_->final_picture();
    Texels t = test::random_texels(size_t(f.width) * f.height, seed);
    // Every fourth byte from index 3 is alpha, forced to 255, because the window is compared byte
    // for byte including alpha.
    for (size_t i = 3; i < t.size(); i += 4) t[i] = 255;
    set_final(t);
    return t;
  }
  Texels window_rect(const WindowRect& r) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // read_rgba counts rows from the bottom, so the top-based y becomes kWindowH - y - height. For
    // {100, 50, 640, 480} in the 960-high window, reading starts at row 430.
    return test::read_rgba(r.x, int(kWindowH) - r.y - int(r.height), r.width, r.height);
  }
  // A pass picture's texels as floats, RGBA, rows bottom first.
  std::vector<float> pass_floats(size_t pass, unsigned width, unsigned height) {
    const GlPictureFilter* f = drawing_->filter();
    std::vector<float> out;
    // No filter or a pass index past the last gives an empty vector; callers check the size before
    // indexing.
    if (!f || pass >= f->passes.size()) return out;
    const GlPictureFilter::Picture& p = f->passes[pass].output;
    // glGetTexImage reads only whole levels, so the full texture is fetched and each row's first
    // width texels are kept. Rows are texture_width texels long, so row y starts at
    // y·texture_width·4 floats.
    std::vector<float> all(size_t(p.texture_width) * size_t(p.texture_height) * 4);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, p.texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, all.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (unsigned y = 0; y < height; ++y) {
      out.insert(out.end(), all.begin() + ptrdiff_t(y * p.texture_width * 4),
                 all.begin() + ptrdiff_t((y * p.texture_width + width) * 4));
    }
    return out;
  }

  test::EglContext* context_ = nullptr;
  std::unique_ptr<GlDrawing> drawing_;
  test::TempDir folder_;
};

TEST_F(GlFilterTest, OnePassCopyIsExactAndFillsTheRectangle) {
  file("copy.glsl", test::kCopyShader);
  drawing_->set_filter(file("copy.glslp", "shaders = 1\nshader0 = copy.glsl\n"));
  ASSERT_NE(drawing_->filter(), nullptr);
  const Texels picture = opaque_final(1);
  const WindowRect rect{100, 50, 640, 480};
  drawing_->present(rect, kWindowW, kWindowH);
  // An empty first_difference over 640-texel rows means the rectangle matches the picture byte for
  // byte.
  EXPECT_EQ(test::first_difference(window_rect(rect), picture, 640), "");
  // Outside the rectangle the window is opaque black.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // Column 99 is just left of x = 100; row 500 from the bottom lies inside the rectangle's rows,
  // 430 to 909.
  EXPECT_EQ(test::read_rgba(99, 500, 1, 1), (Texels{0, 0, 0, 255}));
  // Column 740 is the first one past 100 + 640.
  EXPECT_EQ(test::read_rgba(740, 500, 1, 1), (Texels{0, 0, 0, 255}));
}

TEST_F(GlFilterTest, TheSourceIsTheFinishedPictureShrunkByBlockMeans) {
  // At scale 2 the finished picture is 1280 x 960, while the source the filter sees stays 640 x
  // 480.
  drawing_->set_scale(2);
  file("copy.glsl", test::kCopyShader);
  drawing_->set_filter(file("copy.glslp", "shaders = 1\nshader0 = copy.glsl\n"));
  const Texels picture = opaque_final(2);
  const WindowRect rect{0, 0, 640, 480};
  drawing_->present(rect, kWindowW, kWindowH);
  const Texels got = window_rect(rect);
  for (unsigned y = 0; y < 480; y += 7) {
    for (unsigned x = 0; x < 640; x += 5) {
      for (unsigned c = 0; c < 3; ++c) {
        unsigned sum = 0;
        for (unsigned j = 0; j < 2; ++j) {
          // The expected value is the mean of the 2 x 2 block at (2x, 2y) in the 1280-wide
          // picture, sampled at every 5th column and every 7th row.
          for (unsigned i = 0; i < 2; ++i) sum += picture[((2 * y + j) * 1280 + 2 * x + i) * 4 + c];
        }
        // A tolerance of 1 allows for rounding of the mean in 8 bits.
        ASSERT_NEAR(got[(y * 640 + x) * 4 + c], sum / 4.0, 1.0) << x << "," << y << " channel " << c;
      }
    }
  }
}

TEST_F(GlFilterTest, TheFirstPassReadsTheSourceUpTo0625And09375) {
  file("uv.glsl", test::kCoordinateShader);
  drawing_->set_filter(file("uv.glslp", "shaders = 1\nshader0 = uv.glsl\n"));
  const WindowRect rect{0, 0, 640, 480};
  drawing_->present(rect, kWindowW, kWindowH);
  const Texels got = window_rect(rect);
  struct Corner {
    unsigned x, y;
  };
  for (Corner c : {Corner{0, 0}, Corner{639, 0}, Corner{0, 479}, Corner{639, 479}, Corner{320, 240}}) {
    // The source sits in a 1024 x 512 texture, so 640 / 1024 = 0.625 and 480 / 512 = 0.9375 are
    // the largest coordinates it reaches. Each texel centre (x + 0.5) / 640 is scaled by that
    // fraction; at x = 639 this gives u ≈ 0.6245.
    const double u = 0.625 * (c.x + 0.5) / 640.0, v = 0.9375 * (c.y + 0.5) / 480.0;
    EXPECT_NEAR(got[(c.y * 640 + c.x) * 4 + 0], u * 255.0, 1.0) << c.x << "," << c.y;
    EXPECT_NEAR(got[(c.y * 640 + c.x) * 4 + 1], v * 255.0, 1.0) << c.x << "," << c.y;
  }
}

TEST_F(GlFilterTest, FrameCountCountsPresentsFromTheSetting) {
  file("frames.glsl", test::kFrameShader);
  const std::string preset = file("frames.glslp", "shaders = 1\nshader0 = frames.glsl\n");
  drawing_->set_filter(preset);
  const WindowRect rect{0, 0, 64, 48};
  for (uint8_t want : {0, 1, 2}) {
    drawing_->present(rect, kWindowW, kWindowH);
    // The first byte is the red of the rectangle's bottom-left pixel, expected to equal the number
    // of presents since the filter was set.
    EXPECT_EQ(window_rect(rect)[0], want);
  }
  // The same path again changes nothing; another one starts from 0.
  drawing_->set_filter(preset);
  drawing_->present(rect, kWindowW, kWindowH);
  // Setting the same path again keeps the filter, so the count goes on to 3.
  EXPECT_EQ(window_rect(rect)[0], 3);
  const std::string copy = file("again.glslp", "shaders = 1\nshader0 = frames.glsl\n");
  drawing_->set_filter(copy);
  drawing_->present(rect, kWindowW, kWindowH);
  // Same contents but a new path: a new filter is built and counts from 0 again.
  EXPECT_EQ(window_rect(rect)[0], 0);
}

// Four passes: two fills, the probe (16 x 1 floats), a copy to the window.
struct ProbeCase {
  const char* what;
  std::string pass0;  // the options of the first fill
  std::string pass1;  // of the second
  WindowRect rect;
  float input[2], texture[2];  // of the probe's input (the second fill's output)
  // The sizes the probe is given for Pass1 and Pass2. In both cases Pass1's equal the source's 640
  // x 480 in 1024 x 512, and Pass2's equal the first fill's output.
  float pass1_input[2], pass1_texture[2], pass2_input[2], pass2_texture[2];
};

TEST_F(GlFilterTest, APassIsGivenItsSizesAndThoseOfEarlierPasses) {
  file("probe.glsl", test::kProbeShader);
  file("fill_a.glsl", test::fill_shader("A", 0.25f, 0.5f, 0.75f));
  file("fill_b.glsl", test::fill_shader("B", 1.0f, 0.125f, 0.375f));
  // First case: source x2 makes pass 0 1280 x 960 in a 2048 x 1024 texture, and viewport x0.5 of
  // the 1000 x 700 rectangle makes pass 1 500 x 350 in 512 x 512. Each texture side is the power
  // of two at or above the size.
  const ProbeCase cases[] = {
      {"source x2, then viewport x0.5",
       "scale_type0 = source\nscale0 = 2\n",
       "scale_type1 = viewport\nscale1 = 0.5\n",
       {20, 10, 1000, 700},
       {500, 350},
       {512, 512},
       {640, 480},
       {1024, 512},
       {1280, 960},
       {2048, 1024}},
      {"absolute 300, then viewport a third wide",
       "scale_type0 = absolute\nscale0 = 300\n",
       "scale_type_x1 = viewport\nscale_x1 = 0.3333333333\nscale_type_y1 = source\n",
       {0, 0, 1280, 960},
       {1280.0f * 0.3333333333f, 300},
       {512, 512},
       {640, 480},
       {1024, 512},
       {300, 300},
       {512, 512}},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own file name from its index, because setting a path already set keeps
    // the old filter.
    const std::string preset =
        file(std::string("probe_") + std::to_string(&c - cases) + ".glslp",
             "shaders = 4\nshader0 = fill_a.glsl\nshader1 = fill_b.glsl\nshader2 = probe.glsl\nshader3 = "
             "copy.glsl\n" +
                 c.pass0 + c.pass1 +
                 "scale_type2 = absolute\nscale_x2 = 16\nscale_y2 = 1\nfloat_framebuffer2 = true\n");
    file("copy.glsl", test::kCopyShader);
    drawing_->set_filter(preset);
    ASSERT_NE(drawing_->filter(), nullptr);
    opaque_final(3);
    drawing_->present(c.rect, kWindowW, kWindowH);
    // Presented twice so the probe's FrameCount is 1, which is the third value texel 0 expects.
    drawing_->present(c.rect, kWindowW, kWindowH);
    // A failure while presenting drops the filter, so it is checked again before reading pass
    // pictures.
    ASSERT_NE(drawing_->filter(), nullptr);
    const std::vector<float> v = pass_floats(2, 16, 1);
    ASSERT_EQ(v.size(), 64u);
    // Sizes are exact up to float rounding; colours went through 8 bits.
    auto texel = [&](unsigned k, float a, float b, float d, const char* name, double near = 1e-3) {
      EXPECT_NEAR(v[k * 4 + 0], a, near) << name;
      EXPECT_NEAR(v[k * 4 + 1], b, near) << name;
      EXPECT_NEAR(v[k * 4 + 2], d, near) << name;
    };
    texel(0, c.input[0], c.input[1], 1, "InputSize, FrameCount");
    texel(1, c.texture[0], c.texture[1], 1, "TextureSize, FrameDirection");
    texel(2, float(c.rect.width), float(c.rect.height), 3, "OutputSize, the identity matrix");
    texel(3, 640, 480, 0, "OrigInputSize");
    texel(4, 1024, 512, 0, "OrigTextureSize");
    texel(5, c.pass1_input[0], c.pass1_input[1], 0, "Pass1InputSize");
    texel(6, c.pass1_texture[0], c.pass1_texture[1], 0, "Pass1TextureSize");
    texel(7, c.pass2_input[0], c.pass2_input[1], 0, "Pass2InputSize");
    texel(8, c.pass2_texture[0], c.pass2_texture[1], 0, "Pass2TextureSize");
    // Pass1Texture shows the first fill, Pass2Texture and Texture the second.
    texel(10, 0.25f, 0.5f, 0.75f, "Pass1Texture", 0.5 / 255 + 1e-4);
    texel(11, 1.0f, 0.125f, 0.375f, "Pass2Texture", 0.5 / 255 + 1e-4);
    texel(12, 1.0f, 0.125f, 0.375f, "Texture", 0.5 / 255 + 1e-4);
    // The fills' alpha (0.5) is not written: outputs stay opaque.
    EXPECT_EQ(v[3], 1.0f);
  }
}

TEST_F(GlFilterTest, InTheFirstPassTheOriginalsSizesAreZero) {
  file("probe.glsl", test::kProbeShader);
  file("copy.glsl", test::kCopyShader);
  drawing_->set_filter(file("p.glslp",
                            "shaders = 2\nshader0 = probe.glsl\nshader1 = copy.glsl\nscale_type0 = absolute\n"
                            "scale_x0 = 16\nscale_y0 = 1\nfloat_framebuffer0 = true\n"));
  opaque_final(4);
  const WindowRect rect{0, 0, 800, 600};
  drawing_->present(rect, kWindowW, kWindowH);
  const std::vector<float> v = pass_floats(0, 16, 1);
  ASSERT_EQ(v.size(), 64u);
  // In the first pass the input is the source itself, 640 x 480.
  EXPECT_EQ(v[0], 640.0f);
  EXPECT_EQ(v[1], 480.0f);
  EXPECT_EQ(v[2], 0.0f);  // FrameCount
  // OutputSize's width here is the rectangle's 800.
  EXPECT_EQ(v[4 * 2 + 0], 800.0f);
  EXPECT_EQ(v[4 * 3 + 0], 0.0f);  // OrigInputSize
  EXPECT_EQ(v[4 * 4 + 0], 0.0f);  // OrigTextureSize
  // OrigTexture and Texture both read the source through unit 0.
  for (unsigned c = 0; c < 3; ++c) EXPECT_NE(v[4 * 9 + c], 0.0f);
}

TEST_F(GlFilterTest, SizingTexturesAndViewportsOfUnroundedSizes) {
  // A third of 1280 is 426.67: a 512-wide texture, 426 drawn, and the next
  // pass reads u = 426.67 / 512.
  file("fill_a.glsl", test::fill_shader("A", 0.25f, 0.5f, 0.75f));
  file("uv.glsl", test::kCoordinateShader);
  drawing_->set_filter(file("s.glslp",
                            "shaders = 2\nshader0 = fill_a.glsl\nshader1 = uv.glsl\nscale_type0 = viewport\n"
                            "scale_x0 = 0.3333333333\nscale_y0 = 0.5\n"));
  const WindowRect rect{0, 0, 1280, 960};
  drawing_->present(rect, kWindowW, kWindowH);
  const GlPictureFilter* f = drawing_->filter();
  ASSERT_NE(f, nullptr);
  // A third of 1280 is 426.67 and stays unrounded, while the texture becomes 512 wide. Half of 960
  // is 480, and its texture is 512 high.
  EXPECT_FLOAT_EQ(f->passes[0].output.width, 1280.0f * 0.3333333333f);
  EXPECT_EQ(f->passes[0].output.texture_width, 512.0f);
  EXPECT_EQ(f->passes[0].output.texture_height, 512.0f);
  const Texels got = window_rect(rect);
  // The right-most window pixel centre, 1279.5 / 1280, times the part of the texture pass 0
  // filled, 426.67 / 512, gives the u written to red.
  const double u = (1280.0 * 0.3333333333 / 512.0) * (1279.5 / 1280.0);
  EXPECT_NEAR(got[(0 * 1280 + 1279) * 4 + 0], u * 255.0, 1.0);
  // Likewise v at the top row: 480 / 512 of the texture scaled by 959.5 / 960, written to green.
  EXPECT_NEAR(got[(959 * 1280 + 0) * 4 + 1], (480.0 / 512.0) * (959.5 / 960.0) * 255.0, 1.0);
}

TEST_F(GlFilterTest, ANewRectangleRemakesPicturesAndTheSameOneOnlyDraws) {
  file("fill_a.glsl", test::fill_shader("A", 0.25f, 0.5f, 0.75f));
  file("copy.glsl", test::kCopyShader);
  drawing_->set_filter(file("r.glslp",
                            "shaders = 3\nshader0 = copy.glsl\nshader1 = fill_a.glsl\nshader2 = copy.glsl\n"
                            "scale_type1 = viewport\nscale1 = 0.5\nwrap_mode1 = repeat\n"));
  const WindowRect whole{0, 0, kWindowW, kWindowH};
  drawing_->present(whole, kWindowW, kWindowH);
  // Two presents of the whole window first, so every picture for this rectangle already exists
  // when counting starts.
  drawing_->present(whole, kWindowW, kWindowH);
  CountedGl counted;
  for (int n = 0; n < 3; ++n) drawing_->present(whole, kWindowW, kWindowH);
  // Presenting an unchanged rectangle must create no texture, framebuffer, sampler, program,
  // buffer or vertex array, upload no texture level and clear nothing.
  EXPECT_EQ(counts.textures + counts.texture_images + counts.clears + counts.framebuffers + counts.samplers +
                counts.programs + counts.buffers + counts.arrays,
            0);
  // Half the window: the viewport pass's texture (1024 x 512 to 512 x 256)
  // is remade; the source-sized first pass is only cleared.
  drawing_->present({0, 0, 640, 480}, kWindowW, kWindowH);
  // One reallocated texture level, and no new texture or framebuffer: the existing objects are
  // reused.
  EXPECT_EQ(counts.texture_images, 1);
  EXPECT_EQ(counts.textures, 0);
  EXPECT_EQ(counts.framebuffers, 0);
  // The window around the rectangle, the kept picture, the remade one.
  EXPECT_EQ(counts.clears, 3);
  // Half of 640 x 480 is 320 x 240, whose texture is 512 x 256.
  EXPECT_EQ(drawing_->filter()->passes[1].output.texture_width, 512.0f);
  // Linear at the border (the source), nearest at the border (the first
  // pass's output, read by the second and as Pass1Texture by the last) and
  // linear repeating (the second's output, read by the last).
  EXPECT_EQ(drawing_->filter()->samplers.size(), 3u);
}

TEST_F(GlFilterTest, TheInputIsAddressedWithItsPassWrapMode) {
  // The last pass reads a whole texture to the right of its coordinates:
  // repeating shows the picture again, the others what lies past the
  // texture's right edge (the cleared black) or the transparent border.
  file("copy.glsl", test::kCopyShader);
  // Samples at u + 1.0, a whole texture width to the right, so only pass 0's wrap mode decides
  // what comes back.
  file("right.glsl", test::filter_shader("uniform sampler2D Texture;", "  color = texture(Texture, vec2(1.0 + uv.x, uv.y));"));
  const struct {
    const char* mode;
    bool picture;
    uint8_t alpha;
  } cases[] = {{"repeat", true, 255}, {"clamp_to_edge", false, 255}, {"mirrored_repeat", false, 255},
               {"clamp_to_border", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // wrap_mode0 sets how pass 0's output is addressed when pass 1 reads it. Each mode gets its
    // own path so a new filter is built every time.
    drawing_->set_filter(file(std::string(c.mode) + ".glslp",
                              "shaders = 2\nshader0 = copy.glsl\nshader1 = right.glsl\nwrap_mode0 = " +
                                  std::string(c.mode) + "\n"));
    const Texels picture = opaque_final(7);
    const WindowRect rect{0, 0, 640, 480};
    drawing_->present(rect, kWindowW, kWindowH);
    const Texels got = window_rect(rect);
    // Two sample points: the first texel and the pixel at (300, 200).
    for (unsigned at : {0u, (200u * 640 + 300) * 4}) {
      if (c.picture) {
        EXPECT_EQ(std::memcmp(&got[at], &picture[at], 4), 0) << at;
      } else {
        // Clamping to the edge and mirroring both land on texels past the 640 drawn columns of the
        // 1024-wide texture, which hold cleared black. The border mode gives black with alpha 0.
        EXPECT_EQ(got[at] + got[at + 1] + got[at + 2], 0) << at;
        EXPECT_EQ(got[at + 3], c.alpha) << at;
      }
    }
  }
}

TEST_F(GlFilterTest, SamplersOfLaterPassesOrOtherNamesSampleTheInput) {
  // An unset sampler uniform names unit 0, where the input is.
  file("copy.glsl", test::kCopyShader);
  // Pass5Texture names a pass this two-pass filter lacks, and Whatever names nothing known. Both
  // stay on unit 0, so the output equals the input picture.
  file("later.glsl", test::filter_shader("uniform sampler2D Pass5Texture;\nuniform sampler2D Whatever;",
                                         "  color = vec4(texture(Pass5Texture, uv).rgb, texture(Whatever, uv).a);"));
  drawing_->set_filter(file("later.glslp", "shaders = 2\nshader0 = copy.glsl\nshader1 = later.glsl\n"));
  ASSERT_NE(drawing_->filter(), nullptr);
  const Texels picture = opaque_final(9);
  drawing_->present({0, 0, 640, 480}, kWindowW, kWindowH);
  EXPECT_EQ(test::first_difference(window_rect({0, 0, 640, 480}), picture, 640), "");
}

TEST_F(GlFilterTest, OnlyTheAttributesAProgramHasAreFed) {
  // A vertex stage without TexCoord: only the position is enabled.
  file("no_coordinate.glsl",
       "#version 330\n#if defined(VERTEX)\nin vec4 VertexCoord;\nvoid main() { gl_Position = VertexCoord; }\n"
       "#elif defined(FRAGMENT)\nout vec4 color;\nvoid main() { color = vec4(0.0, 1.0, 0.0, 1.0); }\n#endif\n");
  drawing_->set_filter(file("n.glslp", "shaders = 1\nshader0 = no_coordinate.glsl\n"));
  const GlPictureFilter* f = drawing_->filter();
  ASSERT_NE(f, nullptr);
  // The pass's vertex array holds the attribute enables, so it is bound while they are queried.
  glBindVertexArray(f->passes[0].vertex_array);
  GLint enabled = 0, count = 0;
  // Every attribute slot up to the context's maximum is checked, not only the known locations.
  glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &count);
  for (GLint a = 0; a < count; ++a) {
    GLint on = 0;
    glGetVertexAttribiv(GLuint(a), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
    enabled += on;
  }
  const GLint position = glGetAttribLocation(f->passes[0].program, "VertexCoord");
  GLint position_on = 0;
  glGetVertexAttribiv(GLuint(position), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &position_on);
  glBindVertexArray(0);
  // Exactly one slot is on, and it is VertexCoord's location, since the program has no TexCoord.
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(position_on, 1);
  drawing_->present({0, 0, 64, 48}, kWindowW, kWindowH);
  // Green 255 in the first pixel shows the pass drew with the position alone.
  EXPECT_EQ(window_rect({0, 0, 64, 48})[1], 255);
}

// --- Failures ---

struct Refusal {
  const char* what;
  std::string shader;
  // The printed line must contain this text; its first word is also the shader's file name used to
  // build the expected path.
  std::string message;  // a part of the one line printed
};

TEST_F(GlFilterTest, BrokenPassesLeaveNoFilterAndSayWhere) {
  file("copy.glsl", test::kCopyShader);
  // Refers to an undeclared name, so the fragment stage fails to compile.
  const std::string broken_fragment = test::filter_shader("", "  color = nothing;");
  const std::string broken_vertex =
      "#version 330\n#if defined(VERTEX)\nvoid main() { gl_Position = nothing; }\n#elif defined(FRAGMENT)\n"
      "out vec4 color;\nvoid main() { color = vec4(1.0); }\n#endif\n";
  // The vertex stage writes a vec2 uv and the fragment stage reads a vec3 uv. Each compiles alone,
  // but linking fails.
  const std::string unlinked =
      "#version 330\n#if defined(VERTEX)\nout vec2 uv;\nvoid main() { gl_Position = vec4(0.0); uv = vec2(0.0); }\n"
      "#elif defined(FRAGMENT)\nin vec3 uv;\nout vec4 color;\nvoid main() { color = vec4(uv, 1.0); }\n#endif\n";
  const Refusal cases[] = {
      {"fragment", broken_fragment, "second.glsl (fragment) does not build: "},
      {"vertex", broken_vertex, "second.glsl (vertex) does not build: "},
      {"link", unlinked, "second.glsl does not link: "},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    file("second.glsl", c.shader);
    const std::string preset =
        file(std::string(c.what) + ".glslp", "shaders = 2\nshader0 = copy.glsl\nshader1 = second.glsl\n");
    test::StderrCapture captured;
    drawing_->set_filter(preset);
    const std::string text = captured.take();
    EXPECT_EQ(drawing_->filter(), nullptr);
    // The message must name the shader's full path, built from the first word of the expected
    // message (such as "second.glsl") through folder_.file.
    EXPECT_NE(text.find("ERROR: filter: " + folder_.file(c.message.substr(0, c.message.find(' ')))), std::string::npos)
        << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    // Presenting goes on without a filter: the picture is copied.
    const Texels picture = opaque_final(5);
    drawing_->present({0, 0, 640, 480}, kWindowW, kWindowH);
    EXPECT_EQ(test::first_difference(window_rect({0, 0, 640, 480}), picture, 640), "");
    // The path is kept: setting it again does nothing, not even a message.
    test::StderrCapture again;
    drawing_->set_filter(preset);
    // The failed path stays as the current one, so setting it again is skipped without a second
    // message.
    EXPECT_EQ(again.take(), "");
    // An empty path clears the filter and its kept path before the next case.
    drawing_->set_filter("");
  }
}

TEST_F(GlFilterTest, TheSamePathBuildsOnceAndAnEmptyOneRemovesTheFilter) {
  file("copy.glsl", test::kCopyShader);
  const std::string preset = file("c.glslp", "shaders = 1\nshader0 = copy.glsl\n");
  testing::internal::CaptureStdout();
  drawing_->set_filter(preset);
  drawing_->set_filter(preset);
  // One "filter:" line for two sets of the same path: the second set builds nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "filter: '" + preset + "', 1 passes\n");
  const GlPictureFilter* first = drawing_->filter();
  ASSERT_NE(first, nullptr);
  drawing_->present({0, 0, 64, 48}, kWindowW, kWindowH);
  // filter_frames counts presents since the filter was set, here 1.
  EXPECT_EQ(drawing_->filter_frames(), 1u);
  drawing_->set_filter("");
  EXPECT_EQ(drawing_->filter(), nullptr);
  // Removing the filter also resets the frame count to 0.
  EXPECT_EQ(drawing_->filter_frames(), 0u);
}

// What a preset may bring that the card refuses: a line, no filter, no abort.
TEST_F(GlFilterTest, APresetTheCardRefusesIsDroppedWithALine) {
  file("copy.glsl", test::kCopyShader);
  // InputSize is declared float where the drawing gives a two-component size. The shader builds,
  // but running it raises invalid operation, the first case's expected message.
  file("wrong.glsl", test::filter_shader("uniform sampler2D Texture;\nuniform float InputSize;", "  color = texture(Texture, uv) * InputSize;"));
  // Each preset builds and fails only on its first present. Scale -1 gives -640 x -480, and 640 ·
  // 4,000,000 = 2.56e9 passes 2^31 ≈ 2.15e9.
  const struct {
    const char* what;
    std::string preset;
    std::string message;
  } cases[] = {
      {"a float InputSize", "shaders = 1\nshader0 = wrong.glsl\n",
       "OpenGL error (invalid operation) while running"},
      {"scale 100000", "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale0 = 100000\n",
       "pass 0 of '"},
      {"scale -1", "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale0 = -1\n",
       "would be -640 x -480"},
      // Sizes past 2^31 pixels: a texture side that doubled up to them would
      // wrap to 0.
      {"absolute 3000000000",
       "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale_type0 = absolute\nscale0 = 3000000000\n",
       "would be 3e+09 x 3e+09 pixels"},
      {"source scale 4000000", "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale0 = 4000000\n",
       "would be 2.56e+09 x 1.92e+09 pixels"},
      {"absolute 1e10",
       "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale_type0 = absolute\nscale0 = 1e10\n",
       "would be 1e+10 x 1e+10 pixels"},
      {"absolute inf",
       "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale_type0 = absolute\nscale0 = inf\n",
       "would be inf x inf pixels"},
      {"scale nan", "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale0 = nan\n", "nan pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drawing_->set_filter(file(std::string("x") + std::to_string(&c - cases) + ".glslp", c.preset));
    // These presets are accepted when set; the refusal comes only while presenting.
    ASSERT_NE(drawing_->filter(), nullptr);
    test::StderrCapture captured;
    drawing_->present({0, 0, 640, 480}, kWindowW, kWindowH);
    const std::string text = captured.take();
    // A failure while presenting drops the filter, so the next present copies the picture.
    EXPECT_EQ(drawing_->filter(), nullptr);
    // rfind with position 0 checks that the captured text begins with the prefix.
    EXPECT_EQ(text.rfind("ERROR: filter: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    // The failed present must leave no GL error pending for later calls.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The next present copies.
    const Texels picture = opaque_final(6);
    drawing_->present({0, 0, 640, 480}, kWindowW, kWindowH);
    EXPECT_EQ(test::first_difference(window_rect({0, 0, 640, 480}), picture, 640), "");
  }
}

TEST_F(GlFilterTest, CullingIsRestoredAndUnitsUnbound) {
  file("probe.glsl", test::kProbeShader);
  file("copy.glsl", test::kCopyShader);
  drawing_->set_filter(file("u.glslp", "shaders = 3\nshader0 = copy.glsl\nshader1 = copy.glsl\nshader2 = probe.glsl\n"));
  glEnable(GL_CULL_FACE);
  // With both faces culled, any triangle the passes drew would be discarded, so the window's
  // content shows whether present turned culling off.
  glCullFace(GL_FRONT_AND_BACK);
  drawing_->present({0, 0, 640, 480}, kWindowW, kWindowH);
  // Present restores the caller's culling setting after its passes.
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  glCullFace(GL_BACK);
  // Back to GL's defaults so later tests start without culling.
  glDisable(GL_CULL_FACE);
  // Culling was off for the passes: the window holds the probe's drawing.
  EXPECT_EQ(window_rect({0, 0, 1, 1})[3], 255);
  // Units 0 to 3 must be left with no texture and no sampler bound after present.
  for (GLuint unit = 0; unit < 4; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint texture = -1, sampler = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    EXPECT_EQ(texture, 0) << unit;
    EXPECT_EQ(sampler, 0) << unit;
  }
  glActiveTexture(GL_TEXTURE0);
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  // No program may stay current after present.
  EXPECT_EQ(program, 0);
}

}  // namespace
}  // namespace vesk

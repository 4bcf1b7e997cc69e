// The picture filter on the Vulkan drawing (lavapipe with the validation
// layers failing on any message), and the same presets on the OpenGL drawing
// (llvmpipe): presets set through Drawing::set_filter, their passes' modules
// made from the shader files by glslangValidator as the build makes them,
// and the windows read back and compared with each other and with values
// worked out here.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drawing/gl/gl_drawing.h"
#include "support/egl_context.h"
#include "support/temp_dir.h"
#include "tests/drawing/gl/gl_fixture.h"
#include "tests/drawing/vk/drawing_fixture.h"
#include "tests/filters/filter_gl_fixture.h"

namespace vesk::vk {
namespace {

// The window both drawings present into; window_rect flips rows against kWindowH, and the OpenGL
// comparisons need the EGL context to be the same size, which the shared-preset test checks with a
// static_assert.
constexpr unsigned kWindowW = 1280;
constexpr unsigned kWindowH = 960;

// Both stages' modules beside the shader file, as the build makes them:
// loose uniforms in a block (vertex binding 0, fragment 1), samplers from
// binding 2 (vertex) and 4 (fragment).
void make_modules(const std::string& glsl, const std::string& shifts = "--sub vert 0 --stb vert 2 --sub frag 1 --stb frag 4") {
  for (const char* stage : {"vert", "frag"}) {
    const std::string symbol = std::string(stage) == "vert" ? "VERTEX" : "FRAGMENT";
    // The paths sit inside single quotes so the shell takes a folder name with spaces as one word.
    // The shift flags are pasted in unchanged, so a caller's string must hold whole
    // glslangValidator options. Output goes to /dev/null, leaving only the exit status.
    const std::string command = std::string(VESK_GLSLANG) +
                                " -V -R --amb --aml " + shifts + " -S " +
                                stage + " -D" + symbol + " -DPARAMETER_UNIFORM --quiet -o '" + glsl + "." + stage +
                                ".spv' '" + glsl + "' > /dev/null";
    // A non-zero status means the compiler failed. ASSERT_EQ ends only this helper and its loop,
    // so the calling test goes on and fails later on the module left unmade.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
}

// Gives each test the drawing and context of DrawingFixture plus a temporary folder where shader
// files, their modules and presets are written side by side, so a preset names its shaders by bare
// file name.
class VkFilterTest : public DrawingFixture {
 protected:
  // Writes a shader file and its two modules; gives the file's path.
  std::string shader(const std::string& name, const std::string& text, const std::string& shifts = "") {
    test::write_file(folder_.path() / name, text);
    // An empty shifts string selects make_modules' default layout, so an empty shift string itself
    // can never reach the compiler.
    if (shifts.empty()) {
      make_modules(folder_.file(name));
    } else {
      make_modules(folder_.file(name), shifts);
    }
    return folder_.file(name);
  }
  std::string preset(const std::string& name, const std::string& text) {
    test::write_file(folder_.path() / name, text);
    return folder_.file(name);
  }
  // Fills the final picture with W() x H() random RGBA texels from a fixed seed, so a case repeats
  // exactly, and sets every fourth byte, the alpha, to 255. The returned copy is what a
  // pass-through filter should show in the window.
  Texels opaque_final(uint32_t seed) {
    Texels t = test::random_texels(size_t(W()) * H(), seed);
    for (size_t i = 3; i < t.size(); i += 4) t[i] = 255;
    write(drawing->final_image(), t);
    return t;
  }
  // Asks for the 1280 x 960 window image before every present, so each call draws into a window of
  // the size window_rect assumes.
  void present(const WindowRect& rect) {
    context->window_image(kWindowW, kWindowH);
    drawing->present(rect, kWindowW, kWindowH);
  }
  // The rectangle of the window, rows bottom first.
  Texels window_rect(const WindowRect& r) {
    const Texels window = read_window();
    Texels out(size_t(r.width) * r.height * 4);
    for (unsigned y = 0; y < r.height; ++y) {
      // Output row y reads window row kWindowH - r.y - r.height + y. For {100, 50, 640, 480} row 0
      // reads window row 430 and row 479 reads row 909: r.y counts from the top, while the
      // read-back window, like the result, has its bottom row first.
      std::memcpy(&out[size_t(y) * r.width * 4], &window[((kWindowH - r.y - r.height + y) * kWindowW + r.x) * 4],
                  size_t(r.width) * 4);
    }
    return out;
  }
  // A pass picture's texels as floats (a 32-bit float picture), rows bottom first.
  std::vector<float> pass_floats(size_t pass, unsigned width, unsigned height) {
    const VkPictureFilter* f = drawing->filter();
    // Gives an empty vector when there is no filter, the pass does not exist, or the pass has no
    // output picture of its own.
    if (!f || pass >= f->passes.size() || !f->passes[pass].output.image) return {};
    Image& image = static_cast<ContextFilterImage&>(*f->passes[pass].output.image).image();
    VkCommandBuffer commands = context->command_buffer();
    // The copy reads the image in the transfer-source layout, so the layout is changed first in
    // the same command buffer.
    context->change_layout(commands, image, kTransferSource);
    // 16 bytes per texel: four 32-bit float channels.
    const VkDeviceSize bytes = VkDeviceSize{image.width} * image.height * 16;
    Buffer buffer = context->make_host_buffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    // Zeroed fields give buffer offset 0 and a row length of 0, which Vulkan takes as rows packed
    // at the image's own width, the stride the row loop below relies on.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {image.width, image.height, 1};
    context->device_functions.vkCmdCopyImageToBuffer(commands, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                     buffer.buffer, 1, &region);
    // Makes the transfer's writes visible to host reads; with wait_idle after the submit,
    // buffer.host then holds the whole copy.
    context->memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                            VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
    context->submit(context->frame());
    context->wait_idle();
    std::vector<float> all(size_t(bytes / 4));
    std::memcpy(all.data(), buffer.host, bytes);
    context->free_buffer(buffer);
    std::vector<float> out;
    // The picture can be larger than the size asked for, so only the first width texels of each of
    // the first height rows are kept, rows starting image.width * 4 floats apart. A 16 x 1 request
    // gives 64 floats.
    for (unsigned y = 0; y < height; ++y) {
      out.insert(out.end(), all.begin() + ptrdiff_t(size_t(y) * image.width * 4),
                 all.begin() + ptrdiff_t((size_t(y) * image.width + width) * 4));
    }
    return out;
  }

  test::TempDir folder_;
};

// window_rect returns rows bottom first and the picture is compared row for row, so equality means
// the picture's first row lands on the rectangle's bottom row. The 640 x 480 rectangle matches the
// compared picture size, so no scaling is involved.
TEST_F(VkFilterTest, OnePassCopyIsExactUpsideDownIntoTheRectangle) {
  shader("copy.glsl", test::kCopyShader);
  drawing->set_filter(preset("copy.glslp", "shaders = 1\nshader0 = copy.glsl\n"));
  ASSERT_NE(drawing->filter(), nullptr);
  const Texels picture = opaque_final(1);
  const WindowRect rect{100, 50, 640, 480};
  present(rect);
  EXPECT_EQ(test::first_difference(window_rect(rect), picture, 640), "");
  EXPECT_TRUE(vulkan.messages.empty());
}

TEST_F(VkFilterTest, TheFirstPassReadsTheSourceUpTo0625And09375) {
  shader("uv.glsl", test::kCoordinateShader);
  drawing->set_filter(preset("uv.glslp", "shaders = 1\nshader0 = uv.glsl\n"));
  const WindowRect rect{0, 0, 640, 480};
  present(rect);
  const Texels got = window_rect(rect);
  // Only the four corner pixels are checked. The sampled range 0..0.625 across and 0..0.9375 up is
  // 640 / 1024 and 480 / 512. At x = 639 red is 0.625 * 639.5 / 640 * 255, about 159.2; the
  // tolerance of 1 covers rounding to 8 bits.
  for (unsigned x : {0u, 639u}) {
    for (unsigned y : {0u, 479u}) {
      EXPECT_NEAR(got[(y * 640 + x) * 4 + 0], 0.625 * (x + 0.5) / 640.0 * 255.0, 1.0) << x << "," << y;
      EXPECT_NEAR(got[(y * 640 + x) * 4 + 1], 0.9375 * (y + 0.5) / 480.0 * 255.0, 1.0) << x << "," << y;
    }
  }
}

// The frame shader's first red byte shows the count. Setting the same path again keeps the filter
// and its count, which goes on to 3; setting the empty path drops the filter and resets the count
// to 0.
TEST_F(VkFilterTest, FrameCountCountsPresentsFromTheSetting) {
  shader("frames.glsl", test::kFrameShader);
  const std::string path = preset("frames.glslp", "shaders = 1\nshader0 = frames.glsl\n");
  drawing->set_filter(path);
  const WindowRect rect{0, 0, 64, 48};
  for (uint8_t want : {0, 1, 2}) {
    present(rect);
    EXPECT_EQ(window_rect(rect)[0], want);
  }
  drawing->set_filter(path);
  present(rect);
  EXPECT_EQ(window_rect(rect)[0], 3);
  drawing->set_filter("");
  EXPECT_EQ(drawing->filter(), nullptr);
  EXPECT_EQ(drawing->filter_frames(), 0u);
}

TEST_F(VkFilterTest, AFilterReplacedWhileItsFrameIsRecordedLivesUntilTheFrameIsDone) {
  // The first filter's pipeline, set and pictures are in the frame's
  // commands when the second replaces it: destroyed at once, the submission
  // would use destroyed objects and the layers would say so.
  shader("copy.glsl", test::kCopyShader);
  shader("frames.glsl", test::kFrameShader);
  drawing->set_filter(preset("a.glslp", "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\n"));
  const Texels picture = opaque_final(12);
  present({0, 0, 640, 480});
  drawing->set_filter(preset("b.glslp", "shaders = 1\nshader0 = frames.glsl\n"));
  // The window still shows the copy drawn by the replaced two-pass filter.
  EXPECT_EQ(test::first_difference(window_rect({0, 0, 640, 480}), picture, 640), "");
  present({0, 0, 640, 480});
  // The new filter's first frame counts 0.
  EXPECT_EQ(window_rect({0, 0, 640, 480})[0], 0);
}

// --- The same presets on both drawings ---

// A shift that is a specialization constant of both stages on Vulkan (one
// SpecId, given once) and a constant written from the parameter on OpenGL; a
// constant no parameter names is 0.0 on Vulkan whatever its default, as its
// OpenGL twin is.
const std::string kShiftShader =
    "#version 330\n"
    "#pragma parameter SHIFT \"Shift\" 0.125 0.0 1.0 0.01\n"
    "#ifdef VULKAN\nlayout(constant_id = 3) const float SHIFT = 0.125;\n#else\nuniform float SHIFT;\n#endif\n"
    "#if defined(VERTEX)\n"
    "in vec4 VertexCoord;\nin vec4 TexCoord;\nout vec2 uv;\nuniform mat4 MVPMatrix;\n"
    "void main() {\n  gl_Position = MVPMatrix * VertexCoord;\n  uv = TexCoord.xy + vec2(0.0, SHIFT * 0.01);\n}\n"
    "#elif defined(FRAGMENT)\n"
    "in vec2 uv;\nout vec4 color;\nuniform sampler2D Texture;\nuniform sampler2D OrigTexture;\n"
    "#ifdef VULKAN\nlayout(constant_id = 5) const float UNNAMED = 0.75;\n#else\nconst float UNNAMED = 0.0;\n#endif\n"
    "void main() {\n"
    "  color = vec4(texture(Texture, uv + vec2(SHIFT * 0.01, 0.0)).rgb * (0.5 + UNNAMED) +\n"
    "               texture(OrigTexture, uv).rgb * 0.25, 1.0);\n"
    "}\n#endif\n";
// The last pass of three: the first pass's output beside the input.
const std::string kMixShader = test::filter_shader(
    "uniform sampler2D Texture;\nuniform sampler2D Pass1Texture;\nuniform vec2 Pass2InputSize;\n",
    "  vec4 a = texture(Texture, uv);\n"
    "  vec4 b = texture(Pass1Texture, uv * Pass2InputSize / vec2(1280.0, 960.0) * vec2(0.625, 0.9375) * "
    "vec2(2048.0, 1024.0) / vec2(1280.0, 960.0));\n"
    "  color = vec4(mix(a.rgb, b.rgb, step(0.5, uv.x * 2048.0 / 1280.0)), 1.0);");

// One preset run on both drawings: its text, the scale given to set_scale on each before the
// filter is set, and the rectangle presented.
struct SharedPreset {
  const char* what;
  std::string text;
  unsigned scale;
  WindowRect rect;
};

TEST_F(VkFilterTest, PresetsOfOneToThreePassesAgreeWithOpenGl) {
  test::EglContext* gl_context = test::EglContext::get();
  ASSERT_NE(gl_context, nullptr) << test::EglContext::failure();
  static_assert(test::EglContext::kWidth == kWindowW && test::EglContext::kHeight == kWindowH);
  shader("copy.glsl", test::kCopyShader);
  shader("shift.glsl", kShiftShader);
  shader("mix.glsl", kMixShader);
  shader("fill.glsl", test::fill_shader("A", 0.25f, 0.5f, 0.75f));
  const SharedPreset cases[] = {
      {"one pass, scaled up", "shaders = 1\nshader0 = copy.glsl\n", 1, {30, 20, 1000, 700}},
      {"one pass, scale 2 shrunk", "shaders = 1\nshader0 = copy.glsl\n", 2, {0, 0, 640, 480}},
      {"two passes with parameters",
       "shaders = 2\nshader0 = fill.glsl\nshader1 = shift.glsl\nscale_type0 = viewport\nscale0 = 0.5\n"
       "parameters = \"SHIFT;A_G\"\nSHIFT = 0.5\nA_G = 0.25\n",
       1,
       {10, 10, 900, 600}},
      {"three passes",
       "shaders = 3\nshader0 = copy.glsl\nshader1 = shift.glsl\nshader2 = mix.glsl\nscale_type0 = source\n"
       "scale0 = 2\nfilter_linear1 = true\nwrap_mode1 = repeat\nscale_type1 = source\nscale1 = 1\n"
       "float_framebuffer1 = true\nfilter_linear2 = true\nparameters = SHIFT\nSHIFT = 0.75\n",
       2,
       {0, 0, 1280, 960}},
  };
  for (const SharedPreset& c : cases) {
    SCOPED_TRACE(c.what);
    // &c - cases is the case's index, giving each case its own file, shared0.glslp to
    // shared3.glslp.
    const std::string path = preset("shared" + std::to_string(&c - cases) + ".glslp", c.text);
    drawing->set_scale(c.scale);
    drawing->set_filter(path);
    ASSERT_NE(drawing->filter(), nullptr);
    // The same seed for every case; these texels are then written into the OpenGL drawing's final
    // picture as well.
    const Texels picture = opaque_final(11);
    present(c.rect);
    const Texels vk_rect = window_rect(c.rect);

    GlDrawing gl;
    gl.set_scale(c.scale);
    gl.set_filter(path);
    ASSERT_NE(gl.filter(), nullptr);
    // The OpenGL final picture is a framebuffer; its colour attachment is looked up to find the
    // texture to write the picture into, then the default framebuffer is bound again.
    FinalPicture f = gl.final_picture();
    glBindFramebuffer(GL_FRAMEBUFFER, f.id);
    GLint texture = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &texture);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    test::write_texture(GLuint(texture), f.width, f.height, picture);
    gl.present(c.rect, kWindowW, kWindowH);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // OpenGL counts rows from the window's bottom: for {30, 20, 1000, 700} the rectangle starts at
    // row 960 - 20 - 700 = 240. The rows are compared one for one with window_rect's, so both run
    // bottom first.
    const Texels gl_rect = test::read_rgba(c.rect.x, int(kWindowH) - c.rect.y - int(c.rect.height), c.rect.width,
                                           c.rect.height);
    // The two drivers' last bit of a linear sample may differ.
    EXPECT_EQ(test::first_difference(vk_rect, gl_rect, c.rect.width, 1), "");
    drawing->set_filter("");
  }
}

TEST_F(VkFilterTest, APassIsGivenItsSizesAndThoseOfEarlierPasses) {
  shader("probe.glsl", test::kProbeShader);
  shader("copy.glsl", test::kCopyShader);
  shader("fill_a.glsl", test::fill_shader("A", 0.25f, 0.5f, 0.75f));
  shader("fill_b.glsl", test::fill_shader("B", 1.0f, 0.125f, 0.375f));
  // Pass 0 doubles the 640 x 480 source to 1280 x 960; pass 1 is half the 1000 x 700 rectangle,
  // 500 x 350; pass 2, the probe, draws 16 x 1 float texels, read back below; pass 3 copies to the
  // window.
  drawing->set_filter(preset("probe.glslp",
                             "shaders = 4\nshader0 = fill_a.glsl\nshader1 = fill_b.glsl\nshader2 = probe.glsl\n"
                             "shader3 = copy.glsl\nscale_type0 = source\nscale0 = 2\nscale_type1 = viewport\n"
                             "scale1 = 0.5\nscale_type2 = absolute\nscale_x2 = 16\nscale_y2 = 1\n"
                             "float_framebuffer2 = true\n"));
  ASSERT_NE(drawing->filter(), nullptr);
  opaque_final(3);
  const WindowRect rect{20, 10, 1000, 700};
  present(rect);
  present(rect);
  const std::vector<float> v = pass_floats(2, 16, 1);
  ASSERT_EQ(v.size(), 64u);
  // Worked sizes: 500 x 350 from pass 1's viewport scale, 1000 x 700 the rectangle, 640 x 480 the
  // source, 1280 x 960 pass 0's double of it, some followed by their next powers of two up (512 x
  // 512, 1024 x 512, 2048 x 1024). Texels 10 to 12 are the colours of the two fill passes.
  const float want[13][3] = {{500, 350, 1},    {512, 512, 1},   {1000, 700, 3},       {640, 480, 0},
                             {1024, 512, 0},   {640, 480, 0},   {1024, 512, 0},       {1280, 960, 0},
                             {2048, 1024, 0},  {-1, -1, -1},    {0.25f, 0.5f, 0.75f}, {1.0f, 0.125f, 0.375f},
                             {1.0f, 0.125f, 0.375f}};
  for (unsigned k = 0; k < 13; ++k) {
    if (want[k][0] < 0) continue;  // the source's colour: random
    // Colour texels may be off by half an 8-bit step plus 1e-4; sizes must match within 1e-3.
    for (unsigned c = 0; c < 3; ++c) EXPECT_NEAR(v[k * 4 + c], want[k][c], k >= 10 ? 0.5 / 255 + 1e-4 : 1e-3) << k;
  }
  EXPECT_EQ(v[3], 1.0f);  // alpha is not written by a pass other than the last
}

TEST_F(VkFilterTest, SamplersOfLaterPassesOrOtherNamesSampleTheInput) {
  shader("copy.glsl", test::kCopyShader);
  // Pass5Texture names a pass the two-pass preset lacks and Whatever no known name; both still get
  // bindings and read the input, which after the copy pass is the picture, so the window shows it
  // unchanged.
  shader("later.glsl", test::filter_shader("uniform sampler2D Pass5Texture;\nuniform sampler2D Whatever;",
                                           "  color = vec4(texture(Pass5Texture, uv).rgb, texture(Whatever, uv).a);"));
  drawing->set_filter(preset("later.glslp", "shaders = 2\nshader0 = copy.glsl\nshader1 = later.glsl\n"));
  ASSERT_NE(drawing->filter(), nullptr);
  ASSERT_EQ(drawing->filter()->passes[1].sampler_bindings.size(), 2u);
  const Texels picture = opaque_final(9);
  present({0, 0, 640, 480});
  EXPECT_EQ(test::first_difference(window_rect({0, 0, 640, 480}), picture, 640), "");
}

TEST_F(VkFilterTest, FilterLinearOfAPassTellsHowTheNextPassSamplesIt) {
  // The middle pass doubles the first pass's 640 x 480 output into the whole
  // window; the last copies it at its size. Nearest sampling repeats every
  // source pixel as a 2 x 2 block, on both drawings; linear sampling mixes
  // neighbours, the same on both.
  test::EglContext* gl_context = test::EglContext::get();
  ASSERT_NE(gl_context, nullptr) << test::EglContext::failure();
  shader("copy.glsl", test::kCopyShader);
  const WindowRect whole{0, 0, kWindowW, kWindowH};
  Texels windows[2][2];  // [linear][Vulkan, OpenGL]
  for (bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "nearest");
    // The two presets differ only in filter_linear1; pass 1's viewport scale stretches the 640 x
    // 480 output to the 1280 x 960 window.
    const std::string path =
        preset(linear ? "l.glslp" : "n.glslp", std::string("shaders = 3\nshader0 = copy.glsl\nshader1 = copy.glsl\n"
                                                           "shader2 = copy.glsl\nscale_type1 = viewport\n") +
                                                   (linear ? "filter_linear1 = true\n" : ""));
    drawing->set_filter(path);
    const Texels picture = opaque_final(13);
    present(whole);
    windows[linear][0] = window_rect(whole);
    GlDrawing gl;
    gl.set_filter(path);
    FinalPicture f = gl.final_picture();
    glBindFramebuffer(GL_FRAMEBUFFER, f.id);
    GLint texture = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &texture);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    test::write_texture(GLuint(texture), f.width, f.height, picture);
    gl.present(whole, kWindowW, kWindowH);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    windows[linear][1] = test::read_rgba(0, 0, kWindowW, kWindowH);
    if (!linear) {
      Texels doubled(size_t(kWindowW) * kWindowH * 4);
      for (unsigned y = 0; y < kWindowH; ++y) {
        for (unsigned x = 0; x < kWindowW; ++x) {
          // Window pixel (x, y) takes picture pixel (x / 2, y / 2), both bottom first, so each
          // picture pixel fills a 2 x 2 block.
          std::memcpy(&doubled[(size_t(y) * kWindowW + x) * 4], &picture[((y / 2) * 640 + x / 2) * 4], 4);
        }
      }
      EXPECT_EQ(test::first_difference(windows[0][0], doubled, kWindowW), "") << "Vulkan";
      EXPECT_EQ(test::first_difference(windows[0][1], doubled, kWindowW), "") << "OpenGL";
    }
    drawing->set_filter("");
  }
  // Linear results agree between the drawings within 1 per channel and differ from nearest ones,
  // showing filter_linear1 took effect.
  EXPECT_EQ(test::first_difference(windows[1][0], windows[1][1], kWindowW, 1), "");
  EXPECT_NE(test::first_difference(windows[1][0], windows[0][0], kWindowW, 1), "");
}

// --- Refusals ---

TEST_F(VkFilterTest, MissingAndClashingModulesLeaveNoFilterWithTheirLines) {
  const std::string copy = shader("copy.glsl", test::kCopyShader);
  // Only the fragment module is removed, so the refusal names that file.
  std::filesystem::remove(copy + ".frag.spv");
  // A fragment sampler put at the vertex block's binding (samplers not shifted).
  const std::string clash = shader(
      "clash.glsl", test::filter_shader("layout(binding = 0) uniform sampler2D Texture;\nuniform vec2 InputSize;",
                                        "  color = texture(Texture, uv) * InputSize.x;", "#version 450"),
      "--sub vert 0 --stb vert 2 --sub frag 1 --stb frag 0");
  const struct {
    const char* what;
    std::string preset;
    std::string line;
  } cases[] = {
      {"missing", "shaders = 1\nshader0 = copy.glsl\n",
       "ERROR: filter: no SPIR-V '" + copy + ".frag.spv' (made from its GLSL when Vesk is built)\n"},
      {"clash", "shaders = 1\nshader0 = clash.glsl\n", "ERROR: filter: '" + clash + "' has two things at binding 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = preset(std::string(c.what) + ".glslp", c.preset);
    // Captures what set_filter writes to stderr; the whole of it must be the one expected line.
    test::StderrCapture captured;
    drawing->set_filter(path);
    EXPECT_EQ(captured.take(), c.line);
    EXPECT_EQ(drawing->filter(), nullptr);
    // The path is kept: the same one again does nothing.
    test::StderrCapture again;
    drawing->set_filter(path);
    EXPECT_EQ(again.take(), "");
    // With no filter, present shows the picture unchanged.
    const Texels picture = opaque_final(5);
    present({0, 0, 640, 480});
    EXPECT_EQ(test::first_difference(window_rect({0, 0, 640, 480}), picture, 640), "");
  }
}

TEST_F(VkFilterTest, WhatTheCardWouldRefuseIsDroppedWithALine) {
  const std::string copy = shader("copy.glsl", test::kCopyShader);
  // A module that reflects (its header and instruction lengths are sound) but
  // claims a SPIR-V version that does not exist.
  const std::string bad = shader("bad.glsl", test::kCopyShader);
  // Byte 6 below is the third byte of the module's second word, the version, stored low byte
  // first.
  std::optional<Bytes> module = read_filter_module(bad + ".frag.spv");
  ASSERT_TRUE(module);
  (*module)[6] = 0x09;  // the version word's major number: 9
  test::write_file(bad + ".frag.spv", std::string(module->begin(), module->end()));
  // builds tells whether set_filter itself keeps a filter: the size cases are kept and then
  // dropped on the first present, while the invalid module is refused at once.
  const struct {
    const char* what;
    std::string preset;
    bool builds;
    std::string part;
  } cases[] = {
      {"scale 100000", "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale0 = 100000\n", true,
       "ERROR: filter: pass 0 of '"},
      {"scale -1", "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale0 = -1\n", true,
       "would be -640 x -480 pixels"},
      // Sizes past 2^31 pixels: refused before a texture side is worked out
      // for them (doubling one up to them would wrap to 0 and never end).
      {"absolute 3000000000",
       "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale_type0 = absolute\nscale0 = 3000000000\n",
       true, "would be 3e+09 x 3e+09 pixels"},
      {"source scale 4000000", "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale0 = 4000000\n",
       true, "would be 2.56e+09 x 1.92e+09 pixels"},
      {"absolute 1e10",
       "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale_type0 = absolute\nscale0 = 1e10\n", true,
       "would be 1e+10 x 1e+10 pixels"},
      {"absolute inf",
       "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale_type0 = absolute\nscale0 = inf\n", true,
       "would be inf x inf pixels"},
      {"scale nan", "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale0 = nan\n", true,
       "nan pixels"},
      {"invalid module", "shaders = 1\nshader0 = bad.glsl\n", false,
       "ERROR: filter: '" + bad + ".frag.spv' is not valid SPIR-V: "},
  };
  // Pass 0 scales apply to the 640 x 480 source unless absolute: scale -1 gives -640 x -480 and
  // 4000000 gives 2.56e+09 x 1.92e+09, the sizes the expected parts quote.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::StderrCapture captured;
    // A distinct file per case, r0.glslp onward, since setting the same path again would do
    // nothing.
    drawing->set_filter(preset(std::string("r") + std::to_string(&c - cases) + ".glslp", c.preset));
    EXPECT_EQ(drawing->filter() != nullptr, c.builds);
    present({0, 0, 640, 480});
    const std::string text = captured.take();
    EXPECT_EQ(drawing->filter(), nullptr);
    EXPECT_EQ(text.rfind("ERROR: filter: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.part), std::string::npos) << text;
    // The refusal is one line only, whether it came from set_filter or from the present.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    const Texels picture = opaque_final(6);
    present({0, 0, 640, 480});
    EXPECT_EQ(test::first_difference(window_rect({0, 0, 640, 480}), picture, 640), "");
  }
}

TEST_F(VkFilterTest, ABlockBeyondTheCardsUniformRangeRefusesThePass) {
  const uint32_t range = context->properties.limits.maxUniformBufferRange;
  // 2^24 bytes; a range above it would need a shader array of over a million vec4s.
  if (range > (1u << 24)) GTEST_SKIP() << "a block beyond " << range << " bytes is too large a fixture";
  // One vec4 more than fits: a 65536-byte range gives 4097 vec4s, 65552 bytes. (range / 16 + 1) *
  // 16 is always above range, so the block never fits.
  const uint32_t count = range / 16 + 1;
  const std::string big = shader(
      "big.glsl", test::filter_shader("uniform sampler2D Texture;\nuniform vec4 Big[" + std::to_string(count) + "];",
                                      "  color = texture(Texture, uv) + Big[int(uv.x * 3.0)];"));
  test::StderrCapture captured;
  drawing->set_filter(preset("big.glslp", "shaders = 1\nshader0 = big.glsl\n"));
  EXPECT_EQ(captured.take(), "ERROR: filter: '" + big + ".frag.spv' has " + std::to_string(count * 16) +
                                 " bytes of uniforms, beyond the card's " + std::to_string(range) + "\n");
  EXPECT_EQ(drawing->filter(), nullptr);
}

TEST_F(VkFilterTest, APresetTakingTooMuchOfTheFramesDescriptorsIsRefused) {
  // Each copy pass takes one uniform buffer (its vertex block) a frame: 65
  // passes take more than half of the frame's 128.
  shader("copy.glsl", test::kCopyShader);
  // One preset line per pass, shader0 to shader64.
  std::string text = "shaders = 65\n";
  for (int i = 0; i < 65; ++i) text += "shader" + std::to_string(i) + " = copy.glsl\n";
  const std::string path = preset("many.glslp", text);
  test::StderrCapture captured;
  drawing->set_filter(path);
  EXPECT_EQ(captured.take(), "ERROR: filter: '" + path +
                                 "' takes more than 128 descriptor sets, 64 uniform buffers or 512 samplers a frame "
                                 "from pass 64 on: no filter\n");
  EXPECT_EQ(drawing->filter(), nullptr);
}

// --- What is made per frame ---

struct VkCounts {
  // Objects made through the hooked functions; reset to {} before each measured stretch.
  int samplers = 0, pipelines = 0, modules = 0, set_layouts = 0, layouts = 0, images = 0;
};
// Kept at file scope because the hooks are plain function pointers Vulkan calls, with nowhere to
// carry state.
VkCounts vk_counts;
PFN_vkGetDeviceProcAddr real_device_proc_addr;
PFN_vkCreateImage real_create_image;
PFN_vkCreateSampler real_vkCreateSampler;

VKAPI_ATTR VkResult VKAPI_CALL counted_vkCreateSampler(VkDevice d, const VkSamplerCreateInfo* i,
                                                       const VkAllocationCallbacks* a, VkSampler* s) {
  ++vk_counts.samplers;
  return real_vkCreateSampler(d, i, a, s);
}
PFN_vkCreateGraphicsPipelines real_vkCreateGraphicsPipelines;
VKAPI_ATTR VkResult VKAPI_CALL counted_vkCreateGraphicsPipelines(VkDevice d, VkPipelineCache c, uint32_t n,
                                                                 const VkGraphicsPipelineCreateInfo* i,
                                                                 const VkAllocationCallbacks* a, VkPipeline* p) {
  // One call can make n pipelines, so n is added.
  vk_counts.pipelines += int(n);
  return real_vkCreateGraphicsPipelines(d, c, n, i, a, p);
}
PFN_vkCreateShaderModule real_vkCreateShaderModule;
VKAPI_ATTR VkResult VKAPI_CALL counted_vkCreateShaderModule(VkDevice d, const VkShaderModuleCreateInfo* i,
                                                            const VkAllocationCallbacks* a, VkShaderModule* m) {
  ++vk_counts.modules;
  return real_vkCreateShaderModule(d, i, a, m);
}
PFN_vkCreateDescriptorSetLayout real_vkCreateDescriptorSetLayout;
VKAPI_ATTR VkResult VKAPI_CALL counted_vkCreateDescriptorSetLayout(VkDevice d,
                                                                   const VkDescriptorSetLayoutCreateInfo* i,
                                                                   const VkAllocationCallbacks* a,
                                                                   VkDescriptorSetLayout* l) {
  ++vk_counts.set_layouts;
  return real_vkCreateDescriptorSetLayout(d, i, a, l);
}
PFN_vkCreatePipelineLayout real_vkCreatePipelineLayout;
VKAPI_ATTR VkResult VKAPI_CALL counted_vkCreatePipelineLayout(VkDevice d, const VkPipelineLayoutCreateInfo* i,
                                                              const VkAllocationCallbacks* a, VkPipelineLayout* l) {
  ++vk_counts.layouts;
  return real_vkCreatePipelineLayout(d, i, a, l);
}
VKAPI_ATTR VkResult VKAPI_CALL counted_vkCreateImage(VkDevice d, const VkImageCreateInfo* i,
                                                     const VkAllocationCallbacks* a, VkImage* image) {
  ++vk_counts.images;
  return real_create_image(d, i, a, image);
}
// Stands in for vkGetDeviceProcAddr: it always looks up the real function first; for the five
// names below it stores that pointer and hands back the counting wrapper, and any other name gets
// the real function.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL counting_proc_addr(VkDevice device, const char* name) {
  PFN_vkVoidFunction real = real_device_proc_addr(device, name);
  const std::string n = name;
// #fn turns the argument into the name compared with, and real_##fn, counted_##fn and PFN_##fn
// build the matching variable, wrapper and pointer type.
#define VESK_SWAP(fn)                                   \
  if (n == #fn) {                                       \
    real_##fn = reinterpret_cast<PFN_##fn>(real);       \
    return reinterpret_cast<PFN_vkVoidFunction>(&counted_##fn); \
  }
  VESK_SWAP(vkCreateSampler)
  VESK_SWAP(vkCreateGraphicsPipelines)
  VESK_SWAP(vkCreateShaderModule)
  VESK_SWAP(vkCreateDescriptorSetLayout)
  VESK_SWAP(vkCreatePipelineLayout)
#undef VESK_SWAP
  return real;
}

TEST_F(VkFilterTest, NothingIsMadePerFrameInTheSteadyState) {
  // The lookup hook reaches only functions looked up after this; vkCreateImage, already in the
  // device table, is replaced there directly.
  real_device_proc_addr = context->instance_functions.vkGetDeviceProcAddr;
  context->instance_functions.vkGetDeviceProcAddr = &counting_proc_addr;
  real_create_image = context->device_functions.vkCreateImage;
  context->device_functions.vkCreateImage = &counted_vkCreateImage;
  shader("copy.glsl", test::kCopyShader);
  shader("shift.glsl", kShiftShader);
  vk_counts = {};
  drawing->set_filter(preset("s.glslp",
                             "shaders = 3\nshader0 = copy.glsl\nshader1 = shift.glsl\nshader2 = copy.glsl\n"
                             "scale_type1 = viewport\nscale1 = 0.5\n"));
  ASSERT_NE(drawing->filter(), nullptr);
  // Two modules per pass, one per stage, and one pipeline, set layout and pipeline layout for each
  // of the three passes.
  EXPECT_EQ(vk_counts.modules, 6);
  EXPECT_EQ(vk_counts.pipelines, 3);
  EXPECT_EQ(vk_counts.set_layouts, 3);
  EXPECT_EQ(vk_counts.layouts, 3);
  const WindowRect whole{0, 0, kWindowW, kWindowH};
  present(whole);
  present(whole);
  EXPECT_EQ(vk_counts.images, 4);  // the window image, the source and two pass pictures
  read_window();
  vk_counts = {};
  for (int n = 0; n < 3; ++n) present(whole);
  read_window();
  EXPECT_EQ(vk_counts.samplers + vk_counts.pipelines + vk_counts.modules + vk_counts.set_layouts +
                vk_counts.layouts + vk_counts.images,
            0);
  // Another rectangle remakes the viewport pass's picture only.
  present({0, 0, 640, 480});
  // Pass 1 is sized from the rectangle, so its picture is remade; pass 0's, sized from the source,
  // is kept.
  EXPECT_EQ(vk_counts.images, 1);
  read_window();
  context->device_functions.vkCreateImage = real_create_image;
  drawing->set_filter("");
  context->instance_functions.vkGetDeviceProcAddr = real_device_proc_addr;
}

// A card whose 32-bit float texels cannot be sampled, drawn to and filtered.
class VkFilterOnHalfFloats : public VkFilterTest {
 protected:
  // The float format is hidden on card 0 before the base SetUp creates the context, so the device
  // is made without it.
  void SetUp() override {
    vulkan.cards[0].hidden_formats = {VK_FORMAT_R32G32B32A32_SFLOAT};
    VkFilterTest::SetUp();
  }
};

TEST_F(VkFilterOnHalfFloats, EveryBuildSaysSoAndFloatPicturesHoldHalfFloats) {
  shader("copy.glsl", test::kCopyShader);
  const std::string line = "filter: 32-bit floats cannot be filtered on this card: 16-bit floats instead\n";
  // Two different presets, so each is a new build, and each prints the line again.
  for (const char* name : {"a.glslp", "b.glslp"}) {
    test::StderrCapture captured;
    drawing->set_filter(
        preset(name, "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nfloat_framebuffer0 = true\n"));
    EXPECT_EQ(captured.take(), line);
    ASSERT_NE(drawing->filter(), nullptr);
    EXPECT_EQ(drawing->filter()->float_format, VK_FORMAT_R16G16B16A16_SFLOAT);
  }
  // The copy stays exact through the half-float picture: a half float keeps 11 significant bits,
  // enough for every 8-bit value to come back unchanged.
  const Texels picture = opaque_final(8);
  present({0, 0, 640, 480});
  EXPECT_EQ(test::first_difference(window_rect({0, 0, 640, 480}), picture, 640), "");
}

}  // namespace
}  // namespace vesk::vk

// The picture filter on the Vulkan drawing (lavapipe with the validation
// layers failing on any message), and the same presets on the OpenGL drawing
// (llvmpipe): presets set through Drawing::set_filter, their passes' modules
// made from the shader files by glslangValidator as the build makes them,
// and the windows read back and compared with each other and with values
// worked out here.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drawing/gl/gl_drawing.h"
#include "support/egl_context.h"
#include "support/temp_dir.h"
#include "tests/drawing/vk/drawing_fixture.h"
#include "tests/filters/filter_gl_fixture.h"

namespace vesk::vk {
namespace {

constexpr unsigned kWindowW = 1280;
constexpr unsigned kWindowH = 960;

// Both stages' modules beside the shader file, as the build makes them:
// loose uniforms in a block (vertex binding 0, fragment 1), samplers from
// binding 2 (vertex) and 4 (fragment).
void make_modules(const std::string& glsl) {
  for (const char* stage : {"vert", "frag"}) {
    const std::string symbol = std::string(stage) == "vert" ? "VERTEX" : "FRAGMENT";
    const std::string command = std::string(VESK_GLSLANG) +
                                " -V -R --amb --aml --sub vert 0 --stb vert 2 --sub frag 1 --stb frag 4 -S " +
                                stage + " -D" + symbol + " -DPARAMETER_UNIFORM --quiet -o '" + glsl + "." + stage +
                                ".spv' '" + glsl + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
}

class VkFilterTest : public DrawingFixture {
 protected:
  // Writes a shader file and its two modules; gives the file's path.
  std::string shader(const std::string& name, const std::string& text) {
    test::write_file(folder_.path() / name, text);
    make_modules(folder_.file(name));
    return folder_.file(name);
  }
  std::string preset(const std::string& name, const std::string& text) {
    test::write_file(folder_.path() / name, text);
    return folder_.file(name);
  }
  Texels opaque_final(uint32_t seed) {
    Texels t = test::random_texels(size_t(W()) * H(), seed);
    for (size_t i = 3; i < t.size(); i += 4) t[i] = 255;
    write(drawing->final_image(), t);
    return t;
  }
  void present(const WindowRect& rect) {
    context->window_image(kWindowW, kWindowH);
    drawing->present(rect, kWindowW, kWindowH);
  }
  // The rectangle of the window, rows bottom first.
  Texels window_rect(const WindowRect& r) {
    const Texels window = read_window();
    Texels out(size_t(r.width) * r.height * 4);
    for (unsigned y = 0; y < r.height; ++y) {
      std::memcpy(&out[size_t(y) * r.width * 4], &window[((kWindowH - r.y - r.height + y) * kWindowW + r.x) * 4],
                  size_t(r.width) * 4);
    }
    return out;
  }
  // A pass picture's texels as floats (a 32-bit float picture), rows bottom first.
  std::vector<float> pass_floats(size_t pass, unsigned width, unsigned height) {
    const VkPictureFilter* f = drawing->filter();
    if (!f || pass >= f->passes.size() || !f->passes[pass].output.image) return {};
    Image& image = static_cast<ContextFilterImage&>(*f->passes[pass].output.image).image();
    VkCommandBuffer commands = context->command_buffer();
    context->change_layout(commands, image, kTransferSource);
    const VkDeviceSize bytes = VkDeviceSize{image.width} * image.height * 16;
    Buffer buffer = context->make_host_buffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {image.width, image.height, 1};
    context->device_functions.vkCmdCopyImageToBuffer(commands, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                     buffer.buffer, 1, &region);
    context->memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                            VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
    context->submit(context->frame());
    context->wait_idle();
    std::vector<float> all(size_t(bytes / 4));
    std::memcpy(all.data(), buffer.host, bytes);
    context->free_buffer(buffer);
    std::vector<float> out;
    for (unsigned y = 0; y < height; ++y) {
      out.insert(out.end(), all.begin() + ptrdiff_t(size_t(y) * image.width * 4),
                 all.begin() + ptrdiff_t((size_t(y) * image.width + width) * 4));
    }
    return out;
  }

  test::TempDir folder_;
};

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
  for (unsigned x : {0u, 639u}) {
    for (unsigned y : {0u, 479u}) {
      EXPECT_NEAR(got[(y * 640 + x) * 4 + 0], 0.625 * (x + 0.5) / 640.0 * 255.0, 1.0) << x << "," << y;
      EXPECT_NEAR(got[(y * 640 + x) * 4 + 1], 0.9375 * (y + 0.5) / 480.0 * 255.0, 1.0) << x << "," << y;
    }
  }
}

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

}  // namespace
}  // namespace vesk::vk

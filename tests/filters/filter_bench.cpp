// A benchmark run by hand, not a test: each drawing's present into the whole
// 1280 x 960 window through a one-pass and a three-pass filter, against
// present without a filter, on the same finished picture in the same run
// (OpenGL on llvmpipe, Vulkan on lavapipe without the validation layers).
// Prints each time per present and its ratio to the time without a filter
// on the same drawing.

#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "drawing/gl/gl_drawing.h"
#include "drawing/vk/vk_drawing.h"
#include "support/lavapipe.h"
#include "support/egl_context.h"
#include "support/temp_dir.h"
#include "tests/filters/filter_gl_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Presents after five to warm up, `finish` after each (the Vulkan frame's
// submission) and once at the end.
template <typename Finish>
double seconds_per_present(vesk::Drawing& drawing, int presents, Finish finish) {
  const vesk::WindowRect rect{0, 0, vesk::test::EglContext::kWidth, vesk::test::EglContext::kHeight};
  for (int n = 0; n < 5; ++n) {
    drawing.present(rect, rect.width, rect.height);
    finish();
  }
  const Clock::time_point start = Clock::now();
  for (int n = 0; n < presents; ++n) {
    drawing.present(rect, rect.width, rect.height);
    finish();
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / presents;
}

void report(const char* what, vesk::Drawing& drawing, const std::string& one, const std::string& three,
            int presents, const std::function<void()>& finish) {
  drawing.set_scale(2);
  const double none = seconds_per_present(drawing, presents, finish);
  drawing.set_filter(one);
  const double one_pass = seconds_per_present(drawing, presents, finish);
  drawing.set_filter(three);
  const double three_pass = seconds_per_present(drawing, presents, finish);
  drawing.set_filter("");
  std::printf("%s: present at scale 2 into 1280 x 960, %d presents each\n", what, presents);
  std::printf("  no filter        %8.3f ms  1.00\n", none * 1e3);
  std::printf("  one-pass filter  %8.3f ms  %.2f\n", one_pass * 1e3, one_pass / none);
  std::printf("  three-pass       %8.3f ms  %.2f\n", three_pass * 1e3, three_pass / none);
}

}  // namespace

int main(int argc, char** argv) {
  const int presents = argc > 1 ? std::atoi(argv[1]) : 60;
  if (!vesk::test::EglContext::get()) {
    std::fprintf(stderr, "no OpenGL context: %s\n", vesk::test::EglContext::failure().c_str());
    return 1;
  }
  vesk::test::TempDir folder;
  vesk::test::write_file(folder.path() / "copy.glsl", vesk::test::kCopyShader);
  vesk::test::write_file(folder.path() / "one.glslp", "shaders = 1\nshader0 = copy.glsl\n");
  vesk::test::write_file(folder.path() / "three.glslp",
                         "shaders = 3\nshader0 = copy.glsl\nshader1 = copy.glsl\nshader2 = copy.glsl\n"
                         "scale_type0 = source\nscale0 = 2\nfilter_linear1 = true\nfilter_linear2 = true\n");
  {
    vesk::GlDrawing drawing;
    report("OpenGL", drawing, folder.file("one.glslp"), folder.file("three.glslp"), presents, [] { glFinish(); });
  }
  // The modules of copy.glsl, as the build would make them.
  for (const char* stage : {"vert", "frag"}) {
    const std::string command = std::string(VESK_GLSLANG) + " -V -R --amb --aml --sub vert 0 --stb vert 2 --sub frag 1 "
                                "--stb frag 4 -S " + stage + (std::string(stage) == "vert" ? " -DVERTEX" : " -DFRAGMENT") +
                                " -DPARAMETER_UNIFORM --quiet -o " + folder.file("copy.glsl") + "." + stage +
                                ".spv " + folder.file("copy.glsl") + " > /dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "no modules: %s\n", command.c_str());
      return 1;
    }
  }
  vesk::test::Lavapipe vulkan(false);
  std::string error;
  std::unique_ptr<vesk::vk::Context> context = vesk::vk::Context::create(
      vesk::test::Lavapipe::get_instance_proc_addr(), vulkan.instance(), VK_NULL_HANDLE, VK_NULL_HANDLE,
      [&](VkPhysicalDevice card, const VkDeviceCreateInfo& description) {
        return vulkan.make_device(card, description);
      },
      error);
  if (!context) {
    std::fprintf(stderr, "no Vulkan context: %s\n", error.c_str());
    return 1;
  }
  {
    vesk::VkDrawing drawing(*context);
    context->window_image(vesk::test::EglContext::kWidth, vesk::test::EglContext::kHeight);
    report("Vulkan", drawing, folder.file("one.glslp"), folder.file("three.glslp"), presents, [&] {
      vesk::vk::Frame& frame = context->frame();
      context->submit(frame);
      context->wait_frame(frame);
      context->next_frame();
    });
    context->wait_idle();
  }
  context.reset();
  vulkan.destroy_devices();
  return 0;
}

// A benchmark run by hand, not a test: the OpenGL drawing's present into the
// whole 1280 x 960 window through a one-pass and a three-pass filter, against
// present without a filter, on the same finished picture in the same run.
// Prints each time per present and its ratio to the time without a filter.

#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "drawing/gl/gl_drawing.h"
#include "support/egl_context.h"
#include "support/temp_dir.h"
#include "tests/filters/filter_gl_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_per_present(vesk::GlDrawing& drawing, int presents) {
  const vesk::WindowRect rect{0, 0, vesk::test::EglContext::kWidth, vesk::test::EglContext::kHeight};
  for (int n = 0; n < 5; ++n) drawing.present(rect, rect.width, rect.height);
  glFinish();
  const Clock::time_point start = Clock::now();
  for (int n = 0; n < presents; ++n) drawing.present(rect, rect.width, rect.height);
  glFinish();
  return std::chrono::duration<double>(Clock::now() - start).count() / presents;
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
  vesk::GlDrawing drawing;
  drawing.set_scale(2);
  const double none = seconds_per_present(drawing, presents);
  drawing.set_filter(folder.file("one.glslp"));
  const double one = seconds_per_present(drawing, presents);
  drawing.set_filter(folder.file("three.glslp"));
  const double three = seconds_per_present(drawing, presents);
  std::printf("present at scale 2 into 1280 x 960, %d presents each\n", presents);
  std::printf("  no filter        %8.3f ms  1.00\n", none * 1e3);
  std::printf("  one-pass filter  %8.3f ms  %.2f\n", one * 1e3, one / none);
  std::printf("  three-pass       %8.3f ms  %.2f\n", three * 1e3, three / none);
  return 0;
}

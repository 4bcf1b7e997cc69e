// The core in real RetroArch (Debian's 1.14, OpenGL only) under Xvfb and a
// D-Bus session of its own, through scripts/retroarch on the homebrew BIOS
// set: its log, and its screenshot against the BIOS's scene worked out on the
// processor and against vesk-testfe's read-back of the same picture.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/bios_scene.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using Rgb = std::array<int, 3>;

// Points as fractions of the picture: RetroArch scales the picture to its
// window, so only fractions name the same place in both. Corners and
// gaps of the clear colour, the red quad, the green triangle and the four
// quadrants of the textured quad of the BIOS's scene.
const std::vector<std::array<double, 2>> kPoints = {
    {0.02, 0.02},  {0.98, 0.98},     {0.5, 0.1},       {0.5, 0.9},       {0.25, 0.5},
    {0.5, 0.5833}, {0.6875, 0.3333}, {0.8125, 0.3333}, {0.6875, 0.6667}, {0.8125, 0.6667}};

// The scene's colour at a point; the shapes' edges are far from every point.
Rgb scene_at(const std::array<double, 2>& p) {
  const auto c = test::bios_scene::expected({p[0] * 640, p[1] * 480}, 8.0);
  if (!c) {
    ADD_FAILURE() << "a point on an edge: " << p[0] << "," << p[1];
    return {-1, -1, -1};
  }
  return {c->r, c->g, c->b};
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> points;
};

// The picture's size and its colours at kPoints, read by Debian's Python
// with Pillow; no points when it cannot be read.
Picture sample(const std::string& path, const std::string& out) {
  std::string command =
      "/usr/bin/python3 '" VESK_SOURCE_DIR "/tests/libretro/picture_pixels.py' '" + path + "'";
  for (const auto& p : kPoints) command += " " + std::to_string(p[0]) + "," + std::to_string(p[1]);
  Picture picture;
  if (run(command + " >'" + out + "' 2>&1") != 0) {
    ADD_FAILURE() << read_text(out);
    return picture;
  }
  std::istringstream lines(read_text(out));
  std::string word;
  lines >> word >> picture.width >> picture.height;
  Rgb rgb;
  while (lines >> rgb[0] >> rgb[1] >> rgb[2]) picture.points.push_back(rgb);
  return picture;
}

struct RetroArch : ::testing::Test {
  test::TempDir dir;
  std::string work = dir.file("work");
  std::string screenshot = dir.file("screenshot.png");
  std::string log;

  // scripts/retroarch without a display (so under xvfb-run), no standard
  // input, the core of this build.
  int start(const std::string& extra) {
    const std::string command = "env -u DISPLAY VESK_BUILD_DIR='" VESK_BINARY_DIR "' '" VESK_SOURCE_DIR
                                "/scripts/retroarch' --frames 20 --screenshot '" +
                                screenshot + "' --work '" + work + "' " + extra + " </dev/null >'" +
                                dir.file("script.txt") + "' 2>&1";
    const int status = run(command);
    log = read_text(work + "/retroarch.log");
    return status;
  }
  bool logged(const std::string& line) const { return log.find(line) != std::string::npos; }
};

TEST_F(RetroArch, TheBiosPictureOnOpenGLMatchesItsColourAndVeskTestfe) {
  ASSERT_EQ(start(""), 0) << read_text(dir.file("script.txt")) << log;
  EXPECT_TRUE(logged("[Vesk] renderer: OpenGL")) << log;
  EXPECT_TRUE(logged("[Vesk] OpenGL 4.")) << log;
  EXPECT_TRUE(logged("[Vesk] Hikaru BIOS (bootrom) loaded")) << log;
  EXPECT_TRUE(logged("[Vesk] context destroyed")) << log;
  EXPECT_FALSE(logged("renderer: OpenGL error")) << log;
  EXPECT_FALSE(logged("[libretro ERROR]")) << log;
  EXPECT_FALSE(logged("[libretro WARN]")) << log;
  // RetroArch handed the zip itself over (an extracted member would name no
  // set, and the load above would have failed).
  EXPECT_TRUE(logged("Content loading skipped. Implementation will load it on its own.")) << log;

  const Picture shown = sample(screenshot, dir.file("shown.txt"));
  ASSERT_EQ(shown.points.size(), kPoints.size());
  // The window's picture keeps the core's 4:3.
  EXPECT_NEAR(double(shown.width) / shown.height, 4.0 / 3.0, 0.01) << shown.width << "x" << shown.height;
  for (size_t k = 0; k < kPoints.size(); ++k)
    EXPECT_EQ(shown.points[k], scene_at(kPoints[k])) << kPoints[k][0] << "," << kPoints[k][1];

  // The same set through vesk-testfe's OpenGL mode agrees at every point.
  const std::string ppm = dir.file("testfe.ppm");
  ASSERT_EQ(
      run("'" VESK_BINARY_DIR "/tools/vesk-testfe/vesk-testfe' --gl --frames 10 --system '" + dir.file("fe") +
          "' --save '" + dir.file("fe") + "' --ppm '" + ppm + "' '" VESK_BINARY_DIR "/vesk_libretro.so' '" +
          work + "/roms/bootrom.zip' >'" + dir.file("testfe.txt") + "' 2>&1"),
      0)
      << read_text(dir.file("testfe.txt"));
  const Picture read_back = sample(ppm, dir.file("read_back.txt"));
  EXPECT_EQ(read_back.width, 640);
  EXPECT_EQ(read_back.height, 480);
  EXPECT_EQ(read_back.points, shown.points);
}

TEST_F(RetroArch, AVulkanDriverInTheConfigFallsBackToOpenGLWithTheMessage) {
  // Debian's RetroArch has no Vulkan driver: it refuses the core's Vulkan
  // request, and the core asks for OpenGL and says so.
  ASSERT_EQ(start("--video-driver vulkan"), 0) << read_text(dir.file("script.txt")) << log;
  EXPECT_TRUE(logged("SET_HW_RENDER - Dynamic request HW context failed")) << log;
  EXPECT_TRUE(logged("SET_MESSAGE: Vesk: RetroArch could not give the core Vulkan; running on OpenGL"))
      << log;
  EXPECT_TRUE(logged("[Vesk] renderer: OpenGL")) << log;
  const Picture shown = sample(screenshot, dir.file("shown.txt"));
  ASSERT_EQ(shown.points.size(), kPoints.size());
  for (size_t k = 0; k < kPoints.size(); ++k)
    EXPECT_EQ(shown.points[k], scene_at(kPoints[k])) << kPoints[k][0] << "," << kPoints[k][1];
}

}  // namespace
}  // namespace vesk

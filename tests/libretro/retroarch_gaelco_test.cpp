// A homebrew Gaelco set in real RetroArch (Debian's 1.14, OpenGL) under Xvfb,
// through scripts/retroarch: it loads, its picture comes out at 4:3 and
// matches vesk-testfe's read-back of the same set, and the byte of flash its
// program writes is kept in kept.bin when RetroArch closes the content. The
// program that lays out a known scene for the pmx1 shows it, on RetroArch's
// OpenGL driver, with the colours worked out from its vertices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/files.h"
#include "support/gaelco_scene.h"
#include "support/gaelco_sets.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Width, height and the colour at the centre and a corner, read by Pillow.
std::string sample(const std::string& picture) {
  const std::string out = picture + ".txt";
  if (shell("/usr/bin/python3 '" VESK_SOURCE_DIR "/tests/libretro/picture_pixels.py' '" + picture +
            "' 0.5,0.5 0.02,0.02 >'" + out + "' 2>&1") != 0)
    return "unreadable: " + text_of(out);
  return text_of(out);
}

TEST(RetroArchGaelco, AHomebrewSetLoadsShowsItsPictureAndKeepsItsFlash) {
  test::TempDir dir;
  const auto boot = read_whole_file(std::string(VESK_GAELCO_PROGRAMS) + "/release_and_tone_nand.bin");
  ASSERT_TRUE(boot);
  const std::filesystem::path set = test::write_gaelco_set(dir.path() / "roms", "atvtrack", *boot);
  const std::string work = dir.file("work"), screenshot = dir.file("screenshot.png");
  const std::string command = "env -u DISPLAY VESK_BUILD_DIR='" VESK_BINARY_DIR "' '" VESK_SOURCE_DIR
                              "/scripts/retroarch' --frames 60 --screenshot '" +
                              screenshot + "' --work '" + work + "' '" + set.string() + "' </dev/null >'" +
                              dir.file("script.txt") + "' 2>&1";
  ASSERT_EQ(shell(command), 0) << text_of(dir.file("script.txt"));
  const std::string log = text_of(work + "/retroarch.log");
  EXPECT_NE(log.find("[Vesk] ATV Track (atvtrack) loaded"), std::string::npos) << log;
  EXPECT_EQ(log.find("[libretro ERROR]"), std::string::npos) << log;
  EXPECT_EQ(log.find("renderer: OpenGL error"), std::string::npos) << log;

  std::istringstream shown(sample(screenshot));
  std::string word;
  int width = 0, height = 0;
  shown >> word >> width >> height;
  ASSERT_GT(height, 0) << shown.str();
  EXPECT_NEAR(double(width) / height, 4.0 / 3.0, 0.01);
  std::string shown_colours((std::istreambuf_iterator<char>(shown)), std::istreambuf_iterator<char>());

  // vesk-testfe's OpenGL read-back of the same set agrees.
  const std::string ppm = dir.file("testfe.ppm");
  ASSERT_EQ(shell("'" VESK_BINARY_DIR "/tools/vesk-testfe/vesk-testfe' --gl --frames 60 --system '" +
                  dir.file("fe") + "' --save '" + dir.file("fe") + "' --ppm '" + ppm +
                  "' '" VESK_BINARY_DIR "/vesk_libretro.so' '" + set.string() + "' >'" +
                  dir.file("testfe.txt") + "' 2>&1"),
            0)
      << text_of(dir.file("testfe.txt"));
  std::istringstream read_back(sample(ppm));
  int fe_width = 0, fe_height = 0;
  read_back >> word >> fe_width >> fe_height;
  EXPECT_EQ(fe_width, 640);
  EXPECT_EQ(fe_height, 480);
  std::string fe_colours((std::istreambuf_iterator<char>(read_back)), std::istreambuf_iterator<char>());
  EXPECT_EQ(fe_colours, shown_colours);

  // The program's byte of flash: NAND block 2 of each chip, 0x5A at 0x10.
  std::string kept;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work + "/saves"))
    if (entry.path().filename() == "kept.bin") kept = entry.path().string();
  ASSERT_FALSE(kept.empty()) << "no kept.bin under " << work << "/saves";
  const auto bytes = read_whole_file(kept);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 8u + 4 * (8 + 16896));
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 8), "VEVOROR1");
  EXPECT_EQ((*bytes)[16 + 0x10], 0x5A);
}

// Debian's RetroArch is built without Vulkan (its vulkan driver falls back
// to OpenGL), so the scene is seen here on OpenGL only; vesk-testfe compares
// the two drawings.
TEST(RetroArchGaelco, TheSceneAtKnownPoints) {
  test::TempDir dir;
  const auto boot = read_whole_file(std::string(VESK_GAELCO_PROGRAMS) + "/scene_nand.bin");
  ASSERT_TRUE(boot);
  const std::filesystem::path set = test::write_gaelco_set(dir.path() / "roms", "atvtrack", *boot);
  const std::string work = dir.file("work"), screenshot = dir.file("screenshot.png");
  const std::string command = "env -u DISPLAY VESK_BUILD_DIR='" VESK_BINARY_DIR "' '" VESK_SOURCE_DIR
                              "/scripts/retroarch' --frames 30 --screenshot '" +
                              screenshot + "' --work '" + work + "' '" + set.string() + "' </dev/null >'" +
                              dir.file("script.txt") + "' 2>&1";
  ASSERT_EQ(shell(command), 0) << text_of(dir.file("script.txt"));
  const std::string log = text_of(work + "/retroarch.log");
  EXPECT_EQ(log.find("[libretro ERROR]"), std::string::npos) << log;

  // A grid of points over the picture, as fractions of its size.
  std::vector<std::pair<double, double>> points;
  std::string arguments;
  for (int j = 0; j < 12; ++j) {
    for (int i = 0; i < 16; ++i) {
      points.emplace_back((i + 0.5) / 16, (j + 0.5) / 12);
      arguments += " " + std::to_string(points.back().first) + "," + std::to_string(points.back().second);
    }
  }
  const std::string out = dir.file("pixels.txt");
  ASSERT_EQ(shell("/usr/bin/python3 '" VESK_SOURCE_DIR "/tests/libretro/picture_pixels.py' '" + screenshot +
                  "'" + arguments + " >'" + out + "' 2>&1"),
            0)
      << text_of(out);
  std::istringstream shown(text_of(out));
  std::string word;
  int width = 0, height = 0;
  shown >> word >> width >> height;
  ASSERT_GT(width, 0) << shown.str();
  ASSERT_GT(height, 0) << shown.str();
  int inside = 0, outside = 0;
  for (const auto& [fx, fy] : points) {
    unsigned r = 0, g = 0, b = 0;
    shown >> r >> g >> b;
    ASSERT_TRUE(shown) << "too few points";
    // The screenshot's pixel centre on the 640 x 480 screen; points within
    // 4 of an edge are left out for the scaling between the two.
    const int x = std::min(width - 1, int(fx * width)), y = std::min(height - 1, int(fy * height));
    const auto want = test::gaelco_scene_at((x + 0.5) * 640 / width, (y + 0.5) * 480 / height, 4);
    if (!want) continue;
    EXPECT_EQ(r << 16 | g << 8 | b, *want)
        << std::hex << "at (" << x << ", " << y << ") of " << std::dec << width << " x " << height;
    ++(*want == test::gaelco_scene_inside ? inside : outside);
  }
  EXPECT_GT(inside, 20);
  EXPECT_GT(outside, 20);
}

}  // namespace
}  // namespace vesk

// vesk-testfe as a program in its Vulkan mode (lavapipe, the validation
// layers on when installed): the homebrew BIOS set runs through the core on
// the Vulkan drawing, the picture handed over is written with --ppm, and it
// is the picture the OpenGL mode writes, texel for texel, and the BIOS's
// scene worked out on the processor. Likewise the homebrew Gaelco sets of
// both shapes with the program that draws a known scene through the pmx1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "hikaru/boot_fixture.h"
#include "support/bios_scene.h"
#include "support/gaelco_scene.h"
#include "support/gaelco_sets.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

struct Ppm {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows from the top
};

// A binary PPM as vesk-testfe writes it (no comments); empty when it is not one.
Ppm read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned most = 0;
  Ppm p;
  in >> magic >> p.width >> p.height >> most;
  in.get();
  if (!in || magic != "P6" || most != 255) return {};
  p.rgb.resize(size_t(p.width) * p.height * 3);
  in.read(reinterpret_cast<char*>(p.rgb.data()), std::streamsize(p.rgb.size()));
  if (!in) return {};
  return p;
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

// Runs vesk-testfe in a mode (gl or vulkan, on lavapipe) on the content;
// the picture it wrote, its output in `log`.
Ppm run_testfe(const std::string& mode, const test::TempDir& dir, const std::string& system,
               const std::string& content, std::string& log) {
  const std::string ppm = dir.file(mode + ".ppm"), out = dir.file(mode + ".txt");
  const std::string command =
      "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json "
      "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json '" VESK_TESTFE "' --" +
      mode + " --frames 10 --system '" + system + "' --save '" + dir.file("saves") + "' --ppm '" + ppm +
      "' '" VESK_CORE "' '" + content + "' >'" + out + "' 2>&1";
  EXPECT_EQ(run(command), 0) << mode << ":\n" << read_text(out);
  log = read_text(out);
  return read_ppm(ppm);
}

// Both back ends' 640x480 pictures, texel for texel.
void assert_same_picture(const Ppm& vulkan, const Ppm& opengl) {
  ASSERT_EQ(vulkan.width, 640u);
  ASSERT_EQ(vulkan.height, 480u);
  ASSERT_EQ(opengl.width, vulkan.width);
  ASSERT_EQ(opengl.height, vulkan.height);
  for (size_t i = 0; i < vulkan.rgb.size(); ++i) {
    ASSERT_EQ(int(vulkan.rgb[i]), int(opengl.rgb[i]))
        << "texel (" << i / 3 % vulkan.width << ", " << i / 3 / vulkan.width << ") channel " << i % 3;
  }
}

class TestfeVulkan : public testing::Test {
 protected:
  // Runs vesk-testfe in a mode on the set; the picture it wrote.
  Ppm picture(const std::string& mode) {
    return run_testfe(mode, sets.dir, sets.system.string(), sets.content, log);
  }

  test::BootromSets sets{test::SetForm::folder};
  std::string log;
};

TEST_F(TestfeVulkan, TheBiosSceneIsTheOpenGlPicture) {
  const Ppm vulkan = picture("vulkan");
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("frame 640x480\n"), std::string::npos) << log;
  const Ppm opengl = picture("gl");
  assert_same_picture(vulkan, opengl);
  if (::testing::Test::HasFatalFailure()) return;
  // The scene at points away from the shapes' edges (rows from the top).
  int checked = 0;
  for (unsigned y = 4; y < 480; y += 16) {
    for (unsigned x = 4; x < 640; x += 16) {
      const auto want = test::bios_scene::expected({x + 0.5, y + 0.5}, 2.0);
      if (!want) continue;
      const uint8_t* got = &vulkan.rgb[(size_t(y) * 640 + x) * 3];
      EXPECT_NEAR(got[0], want->r, 2) << "(" << x << ", " << y << ")";
      EXPECT_NEAR(got[1], want->g, 2) << "(" << x << ", " << y << ")";
      EXPECT_NEAR(got[2], want->b, 2) << "(" << x << ", " << y << ")";
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
}

// Asking for both modes at once is a usage error.
TEST_F(TestfeVulkan, OneModeAtATime) {
  EXPECT_EQ(run("'" VESK_TESTFE "' --gl --vulkan '" VESK_CORE "' '" + sets.content + "' 2>/dev/null"), 2);
}

struct GaelcoShape {
  const char* set;
  const char* revision;
};

class TestfeVulkanGaelco : public testing::TestWithParam<GaelcoShape> {};

INSTANTIATE_TEST_SUITE_P(Sets, TestfeVulkanGaelco,
                         testing::Values(GaelcoShape{"atvtrack", "nand"}, GaelcoShape{"smashdrv", "nor"}),
                         [](const auto& info) { return std::string(info.param.set); });

// The pmx1's scene in the picture both drawings hand over: OpenGL and Vulkan
// texel for texel (flat colours leave no rounding between them), and both
// the colours worked out from the vertices away from the edges.
TEST_P(TestfeVulkanGaelco, TheSceneIsTheOpenGlPicture) {
  test::TempDir dir;
  const auto program =
      read_whole_file(std::string(VESK_GAELCO_PROGRAMS) + "/scene_" + GetParam().revision + ".bin");
  ASSERT_TRUE(program);
  const auto set = test::write_gaelco_set(dir.path() / "roms", GetParam().set, *program);
  std::string log;
  const Ppm vulkan = run_testfe("vulkan", dir, dir.file("system"), set.string(), log);
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("frame 640x480\n"), std::string::npos) << log;
  const Ppm opengl = run_testfe("gl", dir, dir.file("system"), set.string(), log);
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  assert_same_picture(vulkan, opengl);
  if (::testing::Test::HasFatalFailure()) return;
  size_t inside = 0, outside = 0, wrong = 0;
  for (unsigned y = 0; y < 480; ++y) {
    for (unsigned x = 0; x < 640; ++x) {
      const auto want = test::gaelco_scene_at(x + 0.5, y + 0.5, 1.5);
      if (!want) continue;
      const uint8_t* got = &vulkan.rgb[(size_t(y) * 640 + x) * 3];
      const uint32_t have = uint32_t(got[0]) << 16 | uint32_t(got[1]) << 8 | got[2];
      if (have != *want && wrong++ < 10) {
        ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << have << " for " << *want;
      }
      ++(*want == test::gaelco_scene_inside ? inside : outside);
    }
  }
  EXPECT_EQ(wrong, 0u);
  // Half of 420 x 360 under the triangle, most of the rest around it.
  EXPECT_GT(inside, 60000u);
  EXPECT_GT(outside, 200000u);
}

}  // namespace
}  // namespace vesk

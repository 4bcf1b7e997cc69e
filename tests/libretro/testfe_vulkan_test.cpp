// vesk-testfe as a program in its Vulkan mode (lavapipe, the validation
// layers on when installed): the homebrew BIOS set runs through the core on
// the Vulkan drawing, the picture handed over is written with --ppm, and it
// is the picture the OpenGL mode writes, texel for texel, and the BIOS's
// scene worked out on the processor.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hikaru/boot_fixture.h"
#include "support/bios_scene.h"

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

class TestfeVulkan : public testing::Test {
 protected:
  // Runs vesk-testfe in a mode on the set; the picture it wrote.
  Ppm picture(const std::string& mode) {
    const std::string ppm = sets.dir.file(mode + ".ppm"), out = sets.dir.file(mode + ".txt");
    const std::string command =
        "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json "
        "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json '" VESK_TESTFE "' --" +
        mode + " --frames 10 --system '" + sets.system.string() + "' --save '" + sets.dir.file("saves") +
        "' --ppm '" + ppm + "' '" VESK_CORE "' '" + sets.content + "' >'" + out + "' 2>&1";
    EXPECT_EQ(run(command), 0) << mode << ":\n" << read_text(out);
    log = read_text(out);
    return read_ppm(ppm);
  }

  test::BootromSets sets{test::SetForm::folder};
  std::string log;
};

TEST_F(TestfeVulkan, TheBiosSceneIsTheOpenGlPicture) {
  const Ppm vulkan = picture("vulkan");
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("frame 640x480\n"), std::string::npos) << log;
  const Ppm opengl = picture("gl");
  ASSERT_EQ(vulkan.width, 640u);
  ASSERT_EQ(vulkan.height, 480u);
  ASSERT_EQ(opengl.width, vulkan.width);
  ASSERT_EQ(opengl.height, vulkan.height);
  for (size_t i = 0; i < vulkan.rgb.size(); ++i) {
    ASSERT_EQ(int(vulkan.rgb[i]), int(opengl.rgb[i]))
        << "texel (" << i / 3 % vulkan.width << ", " << i / 3 / vulkan.width << ") channel " << i % 3;
  }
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

}  // namespace
}  // namespace vesk

// The homebrew Gaelco program that lays out a known scene, through the whole
// front end (the core linked in, vesk-testfe's OpenGL mode): the pmx1 makes
// its scene again about every frame, and each picture handed over is the
// scene worked out from its vertices.

#include "support/gaelco_scene.h"

#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "common/files.h"
#include "linked_core.h"
#include "support/gaelco_sets.h"
#include "support/temp_dir.h"
#include "tools/vesk-testfe/testfe.h"

namespace vesk {
namespace {

// The slave's count of pmx1 interrupts (one per scene), its SDRAM word 0,
// from a state: item 5 is the slave's SDRAM.
uint32_t scenes_taken(testfe::TestFrontend& fe) {
  const auto state = fe.save_state();
  if (!state) return 0xFFFFFFFF;
  size_t at = 8 + 32;
  for (int item = 0; item < 4; ++item) at += 4 + load_le<uint32_t>(state->data() + at);
  return load_le<uint32_t>(state->data() + at + 4);
}

TEST(GaelcoScene, AFreshSceneAboutEveryFrameEachPictureTheScene) {
  test::TempDir dir;
  const auto program = read_whole_file(std::string(VESK_GAELCO_PROGRAMS) + "/scene_nand.bin");
  ASSERT_TRUE(program);
  const auto set = test::write_gaelco_set(dir.path() / "roms", "atvtrack", *program);
  testfe::TestFrontend fe;
  fe.use(test::linked_core_api());
  fe.config.system_directory = (dir.path() / "system").string();
  fe.config.save_directory = (dir.path() / "saves").string();
  fe.config.gl = true;
  fe.config.variables["vesk_renderer"] = "opengl";
  fe.config.variables["vesk_threaded"] = "disabled";
  fe.attach();
  fe.api().init();
  ASSERT_TRUE(fe.load(set.string())) << fe.error;

  fe.run_frames(10);
  const uint32_t first = scenes_taken(fe);
  fe.run_frames(60);
  const uint32_t later = scenes_taken(fe);
  EXPECT_GE(first, 1u);
  // 60 frames: between one scene every two frames and four a frame.
  EXPECT_GE(later - first, 30u) << first << " then " << later;
  EXPECT_LE(later - first, 240u) << first << " then " << later;

  // Every picture after the first scene: the triangle and the background
  // at points away from the edges (rows from the top, R G B A bytes).
  ASSERT_GE(fe.frames.size(), 70u);
  for (size_t f = 10; f < fe.frames.size(); ++f) {
    const testfe::VideoFrame& frame = fe.frames[f];
    ASSERT_TRUE(frame.has_data) << "frame " << f;
    ASSERT_EQ(frame.width, 640u);
    ASSERT_EQ(frame.height, 480u);
    for (unsigned y = 8; y < 480; y += 16) {
      for (unsigned x = 8; x < 640; x += 16) {
        const auto want = test::gaelco_scene_at(x + 0.5, y + 0.5, 1.5);
        if (!want) continue;
        const uint8_t* p = &frame.pixels[(size_t(y) * 640 + x) * 4];
        ASSERT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], *want)
            << "frame " << f << " at (" << x << ", " << y << ")";
      }
    }
  }
  fe.unload();
  fe.api().deinit();
}

}  // namespace
}  // namespace vesk

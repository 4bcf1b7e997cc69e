// The scene builder on a real pmx1: a thread-0 program starts the render by
// writing 3D register 0x014, and the builder reads the core's registers and
// video RAM and raises the render-done bit.

#include <gtest/gtest.h>

#include <cstring>

#include "pmx1/pmx1_core.h"
#include "pmx1_encoder.h"
#include "pmx1_fixture.h"
#include "pmx_scene_writer.h"

namespace vesk::test {
namespace {

using namespace pmx1;

// The same strips and tiles on any rig.
void write_strips(SceneRig& rig) {
  const StripRef a =
      rig.strip(poly_gouraud, 0, 0, {{0, 0, 1, 0, 0, 1}, {10, 0, 2, 0, 0, 2}, {0, 10, 3, 0, 0, 3}});
  const StripRef b = rig.strip(0, 5u << 29, 0, {{20, 0, 1}, {30, 0, 1}, {20, 10, 1}, {30, 10, 1}});
  rig.tile(0x04, rig.list({SceneRig::entry(a, 0x20)}), rig.list({SceneRig::entry(b, 0x30)}));
  rig.tile(0x80000008, rig.list({SceneRig::entry(a, 0x20)}));
}

TEST(PmxSceneOnTheCore, AThreadZeroRenderWriteBuildsTheScene) {
  SceneRig rig;
  write_strips(rig);
  Pmx1Core core(rig.vram, [](uint32_t, uint32_t) {});
  rig.builder.registers = &core.regs;
  core.on_3d_register = [&](uint32_t index, uint32_t value) { rig.builder.make_scene(index, value); };
  write_3d(core, 0x020, SceneRig::param_base);
  write_3d(core, 0x02C, SceneRig::region_base);
  write_3d(core, 0x0B0, 0x00336699);
  EXPECT_FALSE(rig.builder.scene.fresh);

  // Implicit 260 = 0x014, then implicit 261: the render.
  const uint32_t program = 0x1000;
  const uint32_t words[] = {
      load_imm(2, 1, 0x4104, false, true), alu_imm(or_, 2, 1, 0x0014), implicit(always, 2, 1),
      load_imm(2, 1, 0x4105, false, true), implicit(always, 2, 1),     undefined_word(),
  };
  std::memcpy(rig.vram.data() + program, words, sizeof words);
  LogLines log;
  core.regs.pc[0] = program;
  core.regs.stopped[0] = 0;
  for (int i = 0; i < 10 && !core.regs.stopped[0]; ++i) core.step_thread(0);
  EXPECT_EQ(core.regs.stopped[0], 1u);
  EXPECT_EQ(log.text(), "pmx1: thread 0 stops at 00001014 (70000000): this instruction is not emulated yet\n");
  EXPECT_EQ(core.regs.pending_irq & 0x80, 0x80u);

  // The same scene as one built straight from the same video RAM.
  SceneRig direct;
  write_strips(direct);
  direct.set_reg(0x0B0, 0x00336699);
  const PmxScene& expected = direct.render();
  const PmxScene& scene = rig.builder.scene;
  EXPECT_TRUE(scene.fresh);
  EXPECT_EQ(scene.fog_color, 0x00336699u);
  ASSERT_EQ(scene.vertices.size(), expected.vertices.size());
  ASSERT_EQ(scene.draws.size(), expected.draws.size());
  EXPECT_EQ(scene.vertices.size(), 9u);
  EXPECT_EQ(
      std::memcmp(scene.vertices.data(), expected.vertices.data(), scene.vertices.size() * sizeof(PmxVertex)),
      0);
  EXPECT_EQ(std::memcmp(scene.draws.data(), expected.draws.data(), scene.draws.size() * sizeof(PmxDraw)), 0);
}

}  // namespace
}  // namespace vesk::test

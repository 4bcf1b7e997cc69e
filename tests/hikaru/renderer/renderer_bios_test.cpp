// The test BOOTROM drives the GPU from the master SH-4 (a boot list of one
// opaque triangle, then its scene's list every frame) while the front end's
// frame loop rotates the lists and the Renderer takes and draws each frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "common/bounded_memory.h"
#include "content/content.h"
#include "hikaru/renderer/renderer.h"
#include "hikaru/gpu/gpu.h"
#include "hikaru/hikaru.h"
#include "support/recording_drawing.h"
#include "tests/hikaru/renderer/direct_screen.h"
#include "tests/hikaru/boot_fixture.h"

namespace vesk::test {
namespace {

TEST(RendererBios, TheBootromsTriangleThenItsSceneAreDrawnFromTheListsTheirFramesFilled) {
  BootromSets sets(SetForm::folder);
  testing::internal::CaptureStdout();
  Content content = load_content(sets.content, sets.system.string());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(content.outcome, ContentOutcome::loaded);
  std::unique_ptr<Hikaru> board = build_hikaru(*content.game);
  ASSERT_NE(board, nullptr);
  auto drawing = std::make_unique<RecordingDrawing>();
  RecordingDrawing* recorded = drawing.get();
  Renderer renderer(std::move(drawing), board->framebuffer.span(), board->texture_ram[0].span(),
                    board->texture_ram[1].span(), RendererSettings{}, &board->framebuffer_watch);
  DirectScreen screen;
  screen.renderer = &renderer;
  board->screen = &screen;
  board->reset();
  Gpu& gpu = dynamic_cast<Gpu&>(*board->gpu);

  for (int frame = 0; frame < 12; ++frame) {
    renderer.set_filling(&gpu.rotate_lists());
    board->run_frame();
    renderer.take_frame(board->frame_number(), ScreenPlacement{}, gpu);
    renderer.draw_frame();
  }
  board->screen = nullptr;
  ASSERT_EQ(bounded_read(board->box, 0x10, 4), 0xD0D0D0D0u) << "the master did not finish";

  const uint32_t scenes = uint32_t(bounded_read(board->master_ram.span(), 0x1014, 4));
  // The boot list ran in the first frame, the scene's list in every later one.
  ASSERT_EQ(scenes, 11u);

  // The boot list: one opaque mesh drawn with an empty variant and the
  // source replacing. Each scene list: the red quad and the green triangle
  // untextured, the third quad textured (every triangle two-sided: kept with
  // its back face). The meshes themselves are read back only from the last
  // three lists: the GPU has cleared and refilled the older ones since.
  ASSERT_EQ(recorded->meshes.size(), 1u + 3u * scenes);
  EXPECT_EQ(recorded->meshes[0].setup.variant, MeshVariant{});
  EXPECT_EQ(recorded->meshes[0].setup.blend_index, 0);
  for (uint32_t k = 0; k < scenes; ++k) {
    const auto* scene = &recorded->meshes[1 + 3 * k];
    EXPECT_EQ(scene[0].setup.variant, MeshVariant{}) << k;
    EXPECT_EQ(scene[1].setup.variant, MeshVariant{}) << k;
    EXPECT_FALSE(scene[2].setup.variant == MeshVariant{}) << k;
    if (k + 3 < scenes) continue;
    EXPECT_EQ(scene[0].mesh->polygon_type, 1u) << k;
    EXPECT_EQ(scene[0].mesh->triangles, 4u) << k;
    EXPECT_EQ(scene[1].mesh->triangles, 2u) << k;
    EXPECT_EQ(scene[2].mesh->triangles, 4u) << k;
  }
  EXPECT_EQ(recorded->count("begin_polytype 1 1 -1.000000"), 1u + scenes);
  // Every frame ended with a list, drawn into the next of the three list
  // pictures; the next draw keeps its picture and waits for its count, and
  // its picture is composed two draws after its own (picture 2, empty,
  // before any).
  std::vector<std::string> want;
  for (uint32_t f = 0; f < 12; ++f) {
    if (f >= 1) want.push_back("keep_picture " + std::to_string((f - 1) % 3) + " 0");
    want.push_back("end_list " + std::to_string(f % 3));
    if (f >= 1) want.push_back("wait_count " + std::to_string((f - 1) % 3) + " 0");
    want.push_back("compose " + std::to_string(f < 2 ? 2 : (f - 2) % 3) + " 0 0");
  }
  const std::vector<std::string> got = recorded->only({"end_list", "keep_picture", "wait_count", "compose"});
  for (size_t k = 0; k < std::max(got.size(), want.size()); ++k) {
    ASSERT_EQ(k < got.size() ? got[k] : "(none)", k < want.size() ? want[k] : "(none)") << "call " << k;
  }
}

}  // namespace
}  // namespace vesk::test

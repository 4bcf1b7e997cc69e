// The test BOOTROM drives the GPU from the master SH-4 (a command list of one
// opaque triangle) while the front end's frame loop rotates the lists and the
// Renderer takes and draws each frame.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "common/bounded_memory.h"
#include "content/content.h"
#include "drawing/renderer.h"
#include "hikaru/gpu.h"
#include "hikaru/hikaru.h"
#include "support/recording_drawing.h"
#include "tests/hikaru/boot_fixture.h"

namespace vesk::test {
namespace {

// The front end's side of the screen, without a board thread: texture RAM
// changes reach the Renderer's cache at once.
class Screen final : public HikaruScreen {
 public:
  Renderer* renderer = nullptr;
  void frame_ended() override { renderer->frame_ended(); }
  void texture_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) override {
    renderer->texture_cache().invalidate(bank, x, y, width, height);
  }
  void wait_idle() override {}
  void textures_reset() override {
    renderer->texture_cache().drop_bank(0);
    renderer->texture_cache().drop_bank(1);
  }
  bool save(StateStream&) override { return false; }
  bool load(StateStream&) override { return false; }
};

TEST(RendererBios, TheBootromsTriangleIsDrawnFromTheListItsFrameFilled) {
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
  Screen screen;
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

  // The list ran once: one opaque mesh of one triangle in the material's
  // colour, drawn with an empty variant and the source replacing.
  ASSERT_EQ(recorded->meshes.size(), 1u);
  const auto& drawn = recorded->meshes[0];
  EXPECT_EQ(drawn.mesh->polygon_type, 1u);
  EXPECT_EQ(drawn.mesh->triangles, 1u);
  EXPECT_EQ(drawn.setup.variant, MeshVariant{});
  EXPECT_EQ(drawn.setup.blend_index, 0);
  EXPECT_EQ(recorded->count("begin_polytype 1 1 -1.000000"), 1u);
  // Only the frame in which the master started the command processor ended
  // with a list to draw; its picture is kept, but a list's picture is shown
  // only once the next list is drawn, and the BOOTROM sends no second one.
  EXPECT_EQ(recorded->only({"end_list", "keep_picture", "wait_count"}),
            (std::vector<std::string>{"end_list 0", "keep_picture 0 0", "wait_count 0 0"}));
  EXPECT_EQ(recorded->count("compose 2 0 0"), 12u);
}

}  // namespace
}  // namespace vesk::test

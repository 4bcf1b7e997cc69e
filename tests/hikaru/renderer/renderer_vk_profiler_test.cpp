// The profiler on the Vulkan drawing: lavapipe gives time stamps, so each
// frame's phases are stamped into its command buffer and read back when its
// ring slot comes round, the queries then given back to the drawing's pool.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drawing/vk/vk_drawing.h"
#include "hikaru/renderer/renderer.h"
#include "support/log_lines.h"
#include "tests/drawing/vk/context_fixture.h"
#include "tests/hikaru/renderer/renderer_fixture.h"

namespace vesk::test {
namespace {

using ProfilerOnVulkan = vk::ContextFixture;

TEST_F(ProfilerOnVulkan, TheProfilerReadsTheCardsTimeStamps) {
  std::vector<uint8_t> framebuffer(8u << 20), bank0(kBankBytes), bank1(kBankBytes);
  RendererSettings settings;
  settings.profile = 1;
  auto renderer =
      std::make_unique<Renderer>(std::make_unique<VkDrawing>(*context), framebuffer, bank0, bank1, settings);
  ASSERT_TRUE(renderer->drawing().tells_time())
      << "lavapipe gives time stamps and resets queries from the host";
  DisplayList lists[3];
  for (DisplayList& list : lists) add_mesh(list, 0, 1, MeshState{}, 4);
  const int draws = 9;
  for (int frame = 0; frame < draws; ++frame) {
    renderer->set_filling(&lists[frame % 3]);
    renderer->frame_ended();
    renderer->take_frame(uint32_t(frame), ScreenPlacement{}, FrameWords{});
    renderer->draw_frame();
    // What the front end does with each Vulkan frame.
    context->submit(context->frame());
    context->next_frame();
  }
  const DrawingProfiler& p = renderer->profiler();
  EXPECT_EQ(p.cpu_frames(), uint64_t(draws - 1));
  // Frames 1 to 5 came round at draws 5 to 9; each was submitted three
  // frames before and lavapipe has long run it.
  EXPECT_EQ(p.card_frames(), 5u);
  EXPECT_GT(p.statistics(4).card_total, 0u);  // the opaque mesh
  EXPECT_EQ(p.statistics(4).meshes, uint64_t(draws));
  context->wait_idle();
  std::string table;
  {
    test::LogLines log;  // the table goes to the log
    renderer.reset();
    table = log.text();
  }
  EXPECT_EQ(
      table.rfind("drawing: 8 frames, a frame in ms: on the thread [its worst frame], for the graphics card "
                  "[its worst frame] over 5 frames\n",
                  0),
      0u)
      << table;
  EXPECT_NE(table.find("drawing:  opaque polygons "), std::string::npos) << table;
}

}  // namespace
}  // namespace vesk::test

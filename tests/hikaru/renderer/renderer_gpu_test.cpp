// What the Renderer takes from the board's GPU at a frame's end.

#include <vector>

#include "hikaru/gpu/gpu.h"
#include "tests/hikaru/renderer/renderer_fixture.h"

namespace vesk::test {
namespace {

struct GpuMemory {
  std::vector<uint8_t> command = std::vector<uint8_t>(4u << 20);
  std::vector<uint8_t> slave = std::vector<uint8_t>(32u << 20);
  std::vector<uint8_t> bank0 = std::vector<uint8_t>(4u << 20);
  std::vector<uint8_t> bank1 = std::vector<uint8_t>(4u << 20);
  std::vector<uint8_t> framebuffer = std::vector<uint8_t>(8u << 20);
  GpuMemories views() { return GpuMemories{command, slave, {bank0, bank1}, framebuffer}; }
};

TEST(RendererGpu, TheLayerWindowsLatchedAtTheFramesEndBecomeTheLayerSetups) {
  GpuMemory memory;
  Gpu gpu(memory.views(), GpuLogs{});
  gpu.install_callbacks(GpuCallbacks{[] {}, [] {}, [](uint64_t, uint64_t) {},
                                     [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}});
  auto set = [&](uint32_t block, uint32_t index, uint32_t value) {
    ASSERT_TRUE(gpu.write(block + index * 4, 4, value));
  };
  const uint32_t block1 = 0x1A000180, block2 = 0x1A000200;
  set(block1, 4, (5u << 9) | 3);      // window 0 (layer 1): x0 3, y0 5
  set(block1, 5, (484u << 9) | 322);  // x1, y1
  set(block1, 6, (7u << 9) | 2);      // window 1 (layer 2)
  set(block1, 12, 0b100);             // window 1 in 32-bit texels
  set(block1, 13, 0b01);              // window 0 enabled
  set(block1, 15, 0b101);             // window 1 keyed; the 3D picture keyed
  set(block1, 14, 0b10);              // window 1 above
  set(block2, 13, 0b10);              // window 3 enabled
  gpu.end_frame();
  FrameWords words = frame_words(gpu);
  const LayerSetup& l1 = words.layers[0];
  EXPECT_EQ(l1.x0, 6u);  // 16-bit texels: the register counts two
  EXPECT_EQ(l1.y0, 5u);
  EXPECT_EQ(l1.x1, 644u);
  EXPECT_EQ(l1.y1, 484u);
  EXPECT_EQ(l1.format, 0u);
  EXPECT_EQ(l1.enabled, 1u);
  EXPECT_EQ(l1.keyed, 0u);
  EXPECT_EQ(l1.above, 0u);
  const LayerSetup& l2 = words.layers[1];
  EXPECT_EQ(l2.x0, 8u);  // 32-bit texels: four
  EXPECT_EQ(l2.y0, 7u);
  EXPECT_EQ(l2.format, 8u);
  EXPECT_EQ(l2.enabled, 0u);
  EXPECT_EQ(l2.keyed, 1u);
  EXPECT_EQ(l2.above, 1u);
  EXPECT_EQ(words.layers[3].enabled, 1u);
  EXPECT_EQ(words.ready, 1u);
  EXPECT_EQ(words.keyed_3d, 1u);
  EXPECT_EQ(words.blending_word, 0u);
  EXPECT_EQ(words.combiner_word, 0u);
}

TEST(RendererGpu, ATakenFrameDrawsTheGpusListIntoTheRenderer) {
  GpuMemory memory;
  Gpu gpu(memory.views(), GpuLogs{});
  gpu.install_callbacks(GpuCallbacks{[] {}, [] {}, [](uint64_t, uint64_t) {},
                                     [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}});
  auto drawing = std::make_unique<RecordingDrawing>();
  RecordingDrawing* recorded = drawing.get();
  Renderer renderer(std::move(drawing), memory.framebuffer, memory.bank0, memory.bank1, RendererSettings{});
  // The front end's order: rotate, hand the new current list over, run the
  // frame (here: a mesh appended by hand), take, draw.
  DisplayList& filling = gpu.rotate_lists();
  renderer.set_filling(&filling);
  add_mesh(filling, 0, 1);
  gpu.end_frame();
  renderer.frame_ended();
  renderer.take_frame(1, ScreenPlacement{}, gpu);
  renderer.draw_frame();
  EXPECT_EQ(recorded->count("draw_mesh"), 1u);
  EXPECT_EQ(recorded->count("end_list 0"), 1u);
}

}  // namespace
}  // namespace vesk::test

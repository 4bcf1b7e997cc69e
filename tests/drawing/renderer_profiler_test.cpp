// The drawing profiler: phases marked by the Renderer, counted meshes and
// fragments, and the table printed when the Renderer goes.

#include <string>

#include "tests/drawing/renderer_fixture.h"

namespace vesk::test {
namespace {

using RendererProfiler = RendererTest;

TEST_F(RendererProfiler, OffItRecordsNothingAndPrintsNothing) {
  DisplayList list;
  add_mesh(list, 0, 1);
  frame(&list);
  frame(&list);
  EXPECT_FALSE(renderer_->profiler().in_frame());
  EXPECT_EQ(renderer_->profiler().statistics(4).marks, 0u);
  testing::internal::CaptureStderr();
  renderer_.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(RendererProfiler, PhasesOfTheFramesAreCountedAndPrintedWithoutCardTime) {
  RendererSettings settings;
  settings.profile = 1;
  make(settings);
  DisplayList lists[3];
  for (DisplayList& list : lists) {
    add_mesh(list, 0, 1, MeshState{}, 3);
    add_mesh(list, 0, 1, MeshState{}, 2);
    add_mesh(list, 2, 6);
  }
  drawing_->wait_counts = [](unsigned, uint32_t) { return 500u; };
  for (int f = 0; f < 3; ++f) frame(&lists[f]);
  const DrawingProfiler& p = renderer_->profiler();
  EXPECT_EQ(p.cpu_frames(), 2u);  // the third is still open
  EXPECT_EQ(p.statistics(4).meshes, 6u);
  EXPECT_EQ(p.statistics(4).triangles, 15u);
  EXPECT_EQ(p.statistics(6).meshes, 3u);
  EXPECT_EQ(p.statistics(4).marks, 3u);
  EXPECT_EQ(p.statistics(2).marks, 0u);  // no background polygons
  EXPECT_EQ(p.statistics(13).marks, 3u);
  testing::internal::CaptureStderr();
  renderer_.reset();
  std::string table = testing::internal::GetCapturedStderr();
  // Two frames closed; the third is still open when the Renderer goes.
  EXPECT_EQ(
      table.rfind("drawing: 2 frames, a frame in ms: on the thread [its worst frame]; the graphics card "
                  "tells no time\n",
                  0),
      0u)
      << table;
  EXPECT_NE(table.find("drawing:  opaque polygons"), std::string::npos);
  // Counted over three frames, divided by the two closed ones.
  EXPECT_NE(table.find("3 meshes, 8 triangles a frame"), std::string::npos);
  EXPECT_NE(table.find("500 fragments a list, 500 at most"), std::string::npos);
  EXPECT_EQ(table.find("background polygons"), std::string::npos);
  EXPECT_NE(table.find("drawing:  all "), std::string::npos);
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// A recording drawing whose card tells time: stamp n is written at n
// microseconds, and is ready unless the test says otherwise.
class TimedDrawing : public RecordingDrawing {
 public:
  bool tells_time() override { return true; }
  uint32_t make_stamp() override {
    if (!reused.empty()) {
      uint32_t id = reused.back();
      reused.pop_back();
      return id;
    }
    return next++;
  }
  bool stamp_ready(uint32_t id) override { return ready; }
  uint64_t stamp_time(uint32_t id) override { return uint64_t{id} * 1000; }
  void forget_stamp(uint32_t id, bool reuse) override { (reuse ? reused : deleted).push_back(id); }
  uint32_t next = 1;
  bool ready = true;
  std::vector<uint32_t> reused;
  std::vector<uint32_t> deleted;
};

TEST(RendererProfilerCard, CardTimesAreReadFourFramesLateAndUnreadyStampsAreDeleted) {
  std::vector<uint8_t> framebuffer(8u << 20), bank0(kBankBytes), bank1(kBankBytes);
  auto drawing = std::make_unique<TimedDrawing>();
  TimedDrawing* timed = drawing.get();
  RendererSettings settings;
  settings.profile = 1;
  auto renderer = std::make_unique<Renderer>(std::move(drawing), framebuffer, bank0, bank1, settings);
  auto frame = [&] {
    renderer->take_frame(0, ScreenPlacement{}, FrameWords{});
    renderer->draw_frame();
  };
  for (int i = 0; i < 4; ++i) frame();
  // The first frame's stamps come round at the fifth draw.
  EXPECT_EQ(renderer->profiler().card_frames(), 0u);
  EXPECT_TRUE(timed->reused.empty());
  frame();
  EXPECT_EQ(renderer->profiler().card_frames(), 1u);
  EXPECT_FALSE(timed->reused.empty());  // read, so given back for reuse
  // Card time of a phase: the difference of consecutive stamps in
  // microseconds, here one stamp id apart.
  EXPECT_GT(renderer->profiler().statistics(0).card_total, 0u);
  timed->ready = false;
  frame();
  EXPECT_EQ(renderer->profiler().card_frames(), 1u);  // not counted
  EXPECT_FALSE(timed->deleted.empty());               // deleted, not reused
  testing::internal::CaptureStderr();
  renderer.reset();
  std::string table = testing::internal::GetCapturedStderr();
  EXPECT_NE(table.find(", for the graphics card [its worst frame] over 1 frames\n"), std::string::npos)
      << table;
}

}  // namespace
}  // namespace vesk::test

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

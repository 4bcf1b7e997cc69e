// Display lists: records that equal the last of their table are shared,
// every table grows ahead of the next mesh, and the three lists rotate.

#include "drawing/display_list.h"

#include <gtest/gtest.h>

#include "gpu_fixture.h"

namespace vesk {
namespace {

using test::CpAssembler;
using test::GpuRig;

GpuViewport viewport(float f) {
  GpuViewport v{};
  v.clip[4] = f;
  v.flags = GpuViewport::kClipZ;
  return v;
}

GpuModelview modelview(float t) {
  GpuModelview m{};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 1;
  m.m[3][0] = t;
  m.m[3][3] = 1;
  return m;
}

TEST(DisplayList, StartsEmptyWithRoomForSixtyFourOfEach) {
  DisplayList list;
  EXPECT_EQ(list.viewport_count, 0u);
  EXPECT_EQ(list.last_modelview, -1);
  EXPECT_EQ(list.last_second_modelview, -1);
  EXPECT_EQ(list.viewport_store(), 64u);
  EXPECT_EQ(list.modelview_store(), 64u);
  for (unsigned g = 0; g < 8; ++g) {
    for (unsigned p = 0; p < 8; ++p) {
      EXPECT_EQ(list.mesh_store(g, p), 64u);
      EXPECT_NE(list.meshes[g][p], nullptr);
    }
  }
}

TEST(DisplayList, ARecordEqualToTheLastIsShared) {
  DisplayList list;
  EXPECT_EQ(list.add_viewport(viewport(1)), 0u);
  EXPECT_EQ(list.add_viewport(viewport(1)), 0u);
  EXPECT_EQ(list.add_viewport(viewport(2)), 1u);
  // Only the last record is compared.
  EXPECT_EQ(list.add_viewport(viewport(1)), 2u);
  EXPECT_EQ(list.viewport_count, 3u);
  EXPECT_EQ(list.viewports[1].clip[4], 2.0f);

  GpuLightset set{};
  GpuLightTable table{};
  EXPECT_EQ(list.add_lightset(set, table), 0u);
  EXPECT_EQ(list.add_lightset(set, table), 0u);
  table.points[3][15] = 1;  // the light table alone differs
  EXPECT_EQ(list.add_lightset(set, table), 1u);
  EXPECT_EQ(list.light_tables[1].points[3][15], 1);
}

TEST(DisplayList, ModelviewsCompareWithTheLastModelviewIndex) {
  DisplayList list;
  EXPECT_EQ(list.add_modelview(modelview(1)), 0u);
  EXPECT_EQ(list.add_second_modelview(modelview(5)), 1u);
  // The second matrix came last, but the modelview compares with its own.
  EXPECT_EQ(list.add_modelview(modelview(1)), 0u);
  EXPECT_EQ(list.add_second_modelview(modelview(5)), 1u);
  EXPECT_EQ(list.add_modelview(modelview(2)), 2u);
  EXPECT_EQ(list.last_modelview, 2);
  EXPECT_EQ(list.add_second_modelview(modelview(6)), 3u);
  EXPECT_EQ(list.last_second_modelview, 3);
}

// The padding-free records compare bytewise; a field change of any kind is
// a new record.
TEST(DisplayList, RecordsHaveNoBytesOutsideTheirFields) {
  static_assert(std::has_unique_object_representations_v<GpuTexhead>);
  GpuViewport a = viewport(1), b = viewport(1);
  EXPECT_TRUE(same_record(a, b));
  b.ambient[2] = 1;
  EXPECT_FALSE(same_record(a, b));
  GpuMaterial m{}, n{};
  n.word_c81 = 1;
  EXPECT_FALSE(same_record(m, n));
}

TEST(DisplayList, AFullTableDoublesWhenTheNextMeshNeedsRoom) {
  DisplayList list;
  for (int i = 0; i < 64; ++i) list.add_viewport(viewport(float(i)));
  EXPECT_EQ(list.viewport_store(), 64u);
  list.reserve();
  EXPECT_EQ(list.viewport_store(), 128u);
  // Modelviews need room for two per mesh.
  for (int i = 0; i < 63; ++i) list.add_modelview(modelview(float(i)));
  list.reserve();
  EXPECT_EQ(list.modelview_store(), 128u);
  for (int i = 0; i < 64; ++i) list.open_mesh(2, 3);
  EXPECT_EQ(list.mesh_store(2, 3), 64u);
  list.open_mesh(2, 3);
  EXPECT_EQ(list.mesh_store(2, 3), 128u);
  EXPECT_EQ(list.mesh_counts[2][3], 65u);
  EXPECT_EQ(list.meshes[2][3][64].sequence, 64u);
  // The views follow the stores that moved.
  EXPECT_EQ(list.viewports[63].clip[4], 63.0f);
}

// Meshes through the command processor: two with the same state share its
// records; a changed material adds one material and nothing else.
TEST(DisplayListMeshes, MeshesWithTheSameStateShareTheirRecords) {
  GpuRig rig;
  CpAssembler p;
  p.material_colour(0, 0x102030).polytype(1, 255);
  p.push_position(0, 0, 0).push_position(1, 0, 0).push_position(0, 1, 0, test::vtx::kTriangle);
  p.nop(0x1000 << 16);  // a state instruction closes the mesh
  p.viewport_commit(1);
  p.push_position(0, 0, 1).push_position(1, 0, 1).push_position(0, 1, 1, test::vtx::kTriangle);
  p.viewport_commit(1).material_colour(0, 0x102031);
  p.push_position(0, 0, 2).push_position(1, 0, 2).push_position(0, 1, 2, test::vtx::kTriangle);
  p.kill();
  rig.start(p);
  rig.run();
  DisplayList& list = rig.list();
  ASSERT_EQ(list.mesh_counts[0][1], 3u);
  EXPECT_EQ(list.viewport_count, 1u);
  EXPECT_EQ(list.texhead_count, 1u);
  EXPECT_EQ(list.lightset_count, 1u);
  EXPECT_EQ(list.material_count, 2u);
  EXPECT_EQ(list.modelview_count, 2u);  // the modelview and the second matrix set
  const GpuMesh* m = list.meshes[0][1];
  EXPECT_EQ(m[0].material, 0u);
  EXPECT_EQ(m[1].material, 0u);
  EXPECT_EQ(m[2].material, 1u);
  EXPECT_EQ(m[2].modelview, m[0].modelview);
  EXPECT_EQ(m[2].second_modelview, m[0].second_modelview);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(m[i].sequence, i);
    EXPECT_EQ(m[i].instances, 1u);
    EXPECT_EQ(m[i].triangles, 1u);
    EXPECT_EQ(m[i].first_index, 3 * i);
  }
}

// The lists rotate: the list that becomes current is the one of three
// rotations before, cleared; the first mesh of each list appends its
// modelview again.
TEST(DisplayListMeshes, RotationClearsTheNextListAndForgetsTheLastModelview) {
  GpuRig rig;
  DisplayList* first = &rig.list();
  auto frame = [&] {
    CpAssembler p;
    p.polytype(1, 255).push_position(0, 0, 0).push_position(1, 0, 0);
    p.push_position(0, 1, 0, test::vtx::kTriangle).kill();
    rig.start(p);
    rig.run();
  };
  frame();
  EXPECT_EQ(first->mesh_counts[0][1], 1u);
  EXPECT_EQ(first->modelview_count, 2u);
  DisplayList* second = &rig->rotate_lists();
  EXPECT_NE(second, first);
  frame();
  EXPECT_EQ(second->modelview_count, 2u);
  EXPECT_EQ(second->vertex_count, 3u);
  // The list filled before stays for the renderer.
  EXPECT_EQ(first->mesh_counts[0][1], 1u);
  DisplayList* third = &rig->rotate_lists();
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  EXPECT_EQ(&rig->rotate_lists(), first);
  EXPECT_EQ(first->mesh_counts[0][1], 0u);
  EXPECT_EQ(first->mesh_sequence, 0u);
  EXPECT_EQ(first->vertex_count, 0u);
  EXPECT_EQ(first->index_count, 0u);
  EXPECT_EQ(first->last_modelview, -1);
  EXPECT_EQ(first->modelview_count, 0u);
  // Its stores were kept.
  EXPECT_EQ(first->viewport_store(), 64u);
}

TEST(DisplayListMeshes, ResetClearsTheCurrentListWithoutRotating) {
  GpuRig rig;
  CpAssembler p;
  p.polytype(1, 255).push_position(0, 0, 0).push_position(1, 0, 0);
  p.push_position(0, 1, 0, test::vtx::kTriangle).kill();
  rig.start(p);
  rig.run();
  const unsigned index = rig->list_index();
  rig->reset();
  EXPECT_EQ(rig->list_index(), index);
  EXPECT_EQ(rig.list().mesh_counts[0][1], 0u);
  EXPECT_EQ(rig.list().vertex_count, 0u);
}

}  // namespace
}  // namespace vesk

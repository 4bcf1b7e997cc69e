// Mesh and vertex assembly: strips, fans, winding, two-sided and degenerate
// triangles with their exact vertex and index contents, the vertex fields,
// texture-coordinate scaling and panning, and the meshes that texture
// changes and state changes split.

#include <gtest/gtest.h>

#include <cmath>

#include "gpu_fixture.h"

namespace vesk {
namespace {

using test::CpAssembler;
using test::GpuRig;
using test::Ran;
namespace vtx = test::vtx;

// A program opening one opaque mesh with a plain material.
CpAssembler opaque() {
  CpAssembler p;
  p.polytype(1, 255).material_colour(0, 0x00302010);
  return p;
}

TEST(CpStrips, EachPushAfterTheThirdAddsATriangleSharingTwoVertices) {
  CpAssembler p = opaque();
  p.push_position(0, 0, 0).push_position(1, 0, 0).push_position(0, 1, 0, vtx::kTriangle);
  p.push_position(1, 1, 0, vtx::kTriangle);
  Ran r(p);
  EXPECT_EQ(r.list().vertex_count, 4u);
  EXPECT_EQ(r.indices(), (std::vector<uint32_t>{0, 1, 2, 1, 2, 3}));
  EXPECT_EQ(r.list().vertices[3].position[0], 1.0f);
  EXPECT_EQ(r.list().vertices[3].position[1], 1.0f);
  const GpuMesh& mesh = r.list().meshes[0][1][0];
  EXPECT_EQ(mesh.triangles, 2u);
  EXPECT_EQ(mesh.first_index, 0u);
}

TEST(CpStrips, TheWindingBitPutsTheNewestSecond) {
  CpAssembler p = opaque();
  p.push_position(0, 0, 0).push_position(1, 0, 0).push_position(0, 1, 0, vtx::kTriangle | vtx::kWinding);
  Ran r(p);
  EXPECT_EQ(r.at(0).position[0], 0.0f);
  EXPECT_EQ(r.at(1).position[1], 1.0f);  // N before M
  EXPECT_EQ(r.at(2).position[0], 1.0f);
}

TEST(CpStrips, AFanKeepsItsFirstVertexInEveryTriangle) {
  CpAssembler p = opaque();
  p.push_position(0, 0, 0).push_position(1, 0, 0).push_position(1, 1, 0, vtx::kTriangle);
  p.push_position(0, 1, 0, vtx::kTriangle | vtx::kFan).push_position(-1, 1, 0, vtx::kTriangle | vtx::kFan);
  Ran r(p);
  ASSERT_EQ(r.list().index_count, 9u);
  const float expect[3][3][2] = {
      {{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}, {{0, 0}, {0, 1}, {-1, 1}}};
  for (uint32_t t = 0; t < 3; ++t) {
    for (uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(r.at(3 * t + k).position[0], expect[t][k][0]) << t << " " << k;
      EXPECT_EQ(r.at(3 * t + k).position[1], expect[t][k][1]) << t << " " << k;
    }
  }
  EXPECT_EQ(r.list().vertex_count, 5u);
}

// Three pushes at one position: nothing with equal edge bytes; a
// degenerate triangle when the edge bytes differ (the edges are drawn).
TEST(CpStrips, DegenerateTrianglesAreDroppedUnlessTheirEdgesDiffer) {
  {
    CpAssembler p = opaque();
    p.push_position(1, 1, 1).push_position(1, 1, 1).push_position(1, 1, 1, vtx::kTriangle);
    p.push_position(0, 0, 0).push_position(1, 1, 1).push_position(2, 2, 2, vtx::kTriangle);  // on one line
    Ran r(p);
    EXPECT_EQ(r.list().index_count, 0u);
    EXPECT_EQ(r.list().meshes[0][1][0].triangles, 0u);
  }
  {
    CpAssembler p = opaque();
    p.push_position(1, 1, 1).push_position(1, 1, 1, vtx::edge(1)).push_position(1, 1, 1, vtx::kTriangle);
    Ran r(p);
    EXPECT_EQ(r.list().index_count, 3u);
  }
  {
    // A NaN area is dropped too.
    CpAssembler p = opaque();
    p.push_position(NAN, 0, 0).push_position(1, 0, 0).push_position(0, 1, 0, vtx::kTriangle);
    Ran r(p);
    EXPECT_EQ(r.list().index_count, 0u);
  }
}

TEST(CpStrips, TwoSidedTrianglesAddABackFaceWithNegatedNormals) {
  CpAssembler p = opaque();
  p.push_all(0, 0, 0, 0, 0, 0, 0, 1).push_all(1, 0, 0, 0, 0, 0, 1, 0);
  p.push_all(0, 1, 0, 0, 0, 1, 0, 0, vtx::kTriangle | vtx::kTwoSided);
  Ran r(p);
  EXPECT_EQ(r.list().vertex_count, 6u);
  EXPECT_EQ(r.indices(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  // The back face: O, then N and M swapped, each a copy with its normal negated.
  const GpuVertex* v = r.list().vertices;
  EXPECT_EQ(v[3].position[0], 0.0f);
  EXPECT_EQ(v[3].normal[2], -1.0f);
  EXPECT_EQ(v[4].position[1], 1.0f);
  EXPECT_EQ(v[4].normal[0], -1.0f);
  EXPECT_EQ(v[5].position[0], 1.0f);
  EXPECT_EQ(v[5].normal[1], -1.0f);
  EXPECT_EQ(v[1].normal[1], 1.0f);  // the front keeps its own
  EXPECT_EQ(r.list().meshes[0][1][0].triangles, 2u);
}

TEST(CpStrips, ANextTwoSidedTriangleReusesTheBackCopies) {
  CpAssembler p = opaque();
  p.push_position(0, 0, 0).push_position(1, 0, 0);
  p.push_position(0, 1, 0, vtx::kTriangle | vtx::kTwoSided)
      .push_position(1, 1, 0, vtx::kTriangle | vtx::kTwoSided);
  Ran r(p);
  // 3 + 3 for the first triangle, then the new vertex and its back copy.
  EXPECT_EQ(r.list().vertex_count, 8u);
  EXPECT_EQ(r.indices(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 1, 2, 6, 5, 7, 4}));
}

TEST(CpStripsDeath, TriangleBitsOtherThan0And7Stop) {
  GpuRig rig;
  CpAssembler p = opaque();
  p.push_position(0, 0, 0, 3u << 9);
  rig.start(p);
  EXPECT_DEATH(rig.run(), "FATAL: antarctic: triangle bits not known \\(000007AC\\) at 4800000C");
}

// ---- Vertex fields ----

TEST(CpVertices, ColoursAlphaAndEdgeBytes) {
  CpAssembler p;
  p.polytype(1, 100).material_colour(0, 0x00030201).material_colour(2, 0x00060504);
  p.material_colour(4, 0x0A090807).material_unknown(255, 510, 51);
  p.push_position(0, 0, 0, vtx::alpha(200) | vtx::edge(1));
  p.push_position(1, 0, 0, vtx::alpha(0) | vtx::edge(6));
  p.push_position(0, 1, 0, vtx::alpha(255) | vtx::edge(2) | vtx::kTriangle);
  Ran r(p);
  const GpuVertex& v = r.at(0);
  EXPECT_EQ(v.diffuse[0], 1);
  EXPECT_EQ(v.diffuse[2], 3);
  EXPECT_EQ(v.ambient[0], 4);
  EXPECT_EQ(v.specular[0], 7);
  EXPECT_EQ(v.specular[3], 0x0A);
  EXPECT_EQ(v.material_colour[0], 1.0f);
  EXPECT_EQ(v.material_colour[1], 2.0f);
  EXPECT_FLOAT_EQ(v.material_colour[2], 0.2f);
  // 200/255 x 100/255 = 0.3076: 78.
  EXPECT_EQ(v.diffuse[3], 78);
  EXPECT_EQ(r.at(1).diffuse[3], 0);
  // Edge byte: bit 0 = bit 12, bit 6 = NOT bit 13, bit 7 = NOT bit 14.
  EXPECT_EQ(v.edge, 0xC1);
  EXPECT_EQ(r.at(1).edge, 0x00);
  EXPECT_EQ(r.at(2).edge, 0x80);
}

TEST(CpVertices, ShortPositionsScaleByThePrecision) {
  CpAssembler p = opaque();
  p.precision(141 + 2);  // 4
  p.push_position_short(64, -128, 16, 256 - 512, 128, -1);
  p.push_position_short(0, 0, 0, 0, 0, 0).push_position_short(64, 64, 0, 0, 0, 0, vtx::kTriangle);
  Ran r(p);
  const GpuVertex& v = r.at(0);
  EXPECT_EQ(v.position[0], 4.0f);
  EXPECT_EQ(v.position[1], -8.0f);
  EXPECT_EQ(v.position[2], 1.0f);
  EXPECT_EQ(v.normal[0], -1.0f);
  EXPECT_EQ(v.normal[1], 0.5f);
  EXPECT_EQ(v.normal[2], -1.0f / 256);
}

// A vertex keeps nothing of the slot's last vertex unless the push carries
// both a normal and texture coordinates.
TEST(CpVertices, APushWithoutBothNormalAndTexcoordsStartsFromZero) {
  CpAssembler p = opaque();
  p.texhead_format(0, 0, 0);
  p.push_all(0, 0, 0, 16, 16, 1, 1, 1).push_all(1, 0, 0, 16, 16, 1, 1, 1);
  p.push_all(0, 1, 0, 16, 16, 1, 1, 1, vtx::kTriangle);
  p.push_position_short(0, 0, 64, 0, 0, 0, vtx::kTriangle);  // into the slot of the first vertex
  Ran r(p);
  ASSERT_EQ(r.list().vertex_count, 4u);
  const GpuVertex& v = r.list().vertices[3];
  EXPECT_EQ(v.texcoord[0], 0.0f);
  EXPECT_EQ(v.normal[0], 0.0f);
  EXPECT_EQ(r.list().vertices[0].texcoord[0], 1.0f / 16);
}

// ---- Texture coordinates ----

struct TexcoordCase {
  const char* name;
  unsigned wexp, hexp, format;
  bool scale;
  unsigned pan;  // panning entry, 0 for none
  int16_t u, v;
};

class CpTexcoords : public ::testing::TestWithParam<TexcoordCase> {};

// Expected: texels (value / 16, times 16 with the scale bit, plus the
// panning / 16) over the texture's size, over 2 more for I4.
TEST_P(CpTexcoords, AreDividedByTheTextureSize) {
  const TexcoordCase& c = GetParam();
  CpAssembler p = opaque();
  p.texhead_format(c.wexp, c.hexp, c.format, c.scale).panning(c.pan, 40, -24);
  p.push_all(0, 0, 0, c.u, c.v, 0, 0, 1, vtx::pan(c.pan)).push_position(1, 0, 0);
  p.push_position(0, 1, 0, vtx::kTriangle);
  Ran r(p);
  const double width = 16 << c.wexp, height = 16 << c.hexp, i4 = c.format == 2 ? 2 : 1;
  double u = c.u / 16.0 * (c.scale ? 16 : 1), v = c.v / 16.0 * (c.scale ? 16 : 1);
  if (c.pan) {
    u += 40 / 16.0;
    v += -24 / 16.0;
  }
  const GpuVertex& vertex = r.list().vertices[0];
  EXPECT_FLOAT_EQ(vertex.texcoord[0], float(u / width / i4));
  EXPECT_FLOAT_EQ(vertex.texcoord[1], float(v / height / i4));
}

INSTANTIATE_TEST_SUITE_P(Table, CpTexcoords,
                         ::testing::Values(TexcoordCase{"plain", 0, 0, 0, false, 0, 256, -128},
                                           TexcoordCase{"sized", 3, 1, 1, false, 0, 1000, 333},
                                           TexcoordCase{"scaled", 2, 2, 0, true, 0, 5, -7},
                                           TexcoordCase{"panned", 1, 4, 4, false, 2, 64, 64},
                                           TexcoordCase{"i4", 2, 1, 2, false, 0, 512, 100},
                                           TexcoordCase{"i4_panned_scaled", 0, 3, 2, true, 3, -3, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CpTexcoordsOnly, PushTexcoords1SetsTheNewestVertex) {
  CpAssembler p = opaque();
  p.texhead_format(0, 0, 0).push_position(0, 0, 0).push_texcoords(32, 48);
  p.push_position(1, 0, 0).push_position(0, 1, 0, vtx::kTriangle);
  Ran r(p);
  EXPECT_EQ(r.at(0).texcoord[0], 2.0f / 16);
  EXPECT_EQ(r.at(0).texcoord[1], 3.0f / 16);
  EXPECT_EQ(r.at(1).texcoord[0], 0.0f);
}

// Push texcoords 3 naming another texture head splits the mesh; the new
// coordinates go to the newest, middle and oldest vertices.
TEST(CpTexcoordsOnly, PushTexcoords3WithAnotherTextureSplitsTheMesh) {
  CpAssembler p = opaque();
  p.texhead_format(0, 0, 0).texhead_commit(1).texhead_format(1, 1, 0).texhead_commit(2).texhead_recall(1);
  p.push_position(0, 0, 0).push_position(1, 0, 0).push_position(0, 1, 0, vtx::kTriangle);
  p.push_texcoords_3(2, 32, 0, 64, 0, 96, 0);  // newest, middle, oldest
  p.push_position(1, 1, 0, vtx::kTriangle);
  p.push_texcoords_3(2, 0, 0, 0, 0, 0, 0);  // the same head: no split
  Ran r(p);
  ASSERT_EQ(r.list().mesh_counts[0][1], 2u);
  const GpuMesh* m = r.list().meshes[0][1];
  EXPECT_EQ(m[0].triangles, 1u);
  EXPECT_EQ(m[1].triangles, 1u);
  EXPECT_EQ(m[1].first_index, 3u);
  EXPECT_NE(m[0].texhead, m[1].texhead);
  EXPECT_EQ(r.list().texheads[m[1].texhead].width(), 32u);
  // Second triangle: M (was newest, took 32), N (new), O (was middle, took
  // 64), as a strip: O = old middle, M = old newest, N = new.
  EXPECT_FLOAT_EQ(r.at(3).texcoord[0], 64.0f / 16 / 32);
  EXPECT_FLOAT_EQ(r.at(4).texcoord[0], 32.0f / 16 / 32);
  EXPECT_EQ(r.at(5).texcoord[0], 0.0f);
}

TEST(CpTexcoordsOnly, PushTexcoords3WithFewerThanThreeVerticesOnlySwitchesTheTexture) {
  CpAssembler p = opaque();
  p.texhead_format(2, 2, 0).texhead_commit(7).texhead_format(0, 0, 0);
  p.push_position(0, 0, 0).push_texcoords_3(7, 16, 16, 16, 16, 16, 16);
  Ran r(p);
  EXPECT_EQ(r.rig->cp().texhead.width(), 64u);
  EXPECT_EQ(r.rig->cp().ring[r.rig->cp().ring_order[2]].vertex.texcoord[0], 0.0f);
}

// ---- Meshes ----

// A state change between meshes: the ring's vertices go on into the next
// mesh with its material's colours, so one push completes a triangle there.
TEST(CpMeshes, TheRingGoesOnAcrossMeshesWithTheNewColours) {
  CpAssembler p = opaque();
  p.push_position(0, 0, 0).push_position(1, 0, 0).push_position(0, 1, 0, vtx::kTriangle);
  p.push_position(1, 1, 0);
  p.label("close").viewport_commit(3);  // not allowed in a mesh: closes it
  p.material_colour(0, 0x00CCBBAA);
  p.push_position(2, 2, 0, vtx::kTriangle);
  Ran r(p);
  ASSERT_EQ(r.list().mesh_counts[0][1], 2u);
  const GpuMesh* m = r.list().meshes[0][1];
  EXPECT_EQ(m[0].triangles, 1u);
  EXPECT_EQ(m[1].triangles, 1u);
  EXPECT_EQ(m[0].close_address, p.address("close"));
  for (uint32_t i = 3; i < 6; ++i) {
    EXPECT_EQ(r.at(i).diffuse[0], 0xAA) << i;
    EXPECT_EQ(r.at(i).diffuse[2], 0xCC) << i;
  }
  EXPECT_EQ(r.at(3).position[0], 0.0f);
  EXPECT_EQ(r.at(3).position[1], 1.0f);
  EXPECT_EQ(r.at(5).position[0], 2.0f);
  EXPECT_EQ(r.rig->cp().ring_count, 4u);  // capped at 3 when the mesh opened, then one more
}

TEST(CpMeshes, AMeshKeepsItsOpenAndCloseAddressesAndState) {
  CpAssembler p;
  p.polytype(6, 51).depth_bias(-3).pattern(5);
  p.clip_z(1, 1, 1).depth(4, 0, 1).viewport_commit(0).viewport_recall(0);
  p.label("open").push_position(0, 0, 0).push_position(1, 0, 0).push_position(0, 1, 0, vtx::kTriangle);
  p.label("close").viewport_commit(1);
  Ran r(p);
  ASSERT_EQ(r.list().mesh_counts[4][6], 1u);  // group: the depth function
  const GpuMesh& m = r.list().meshes[4][6][0];
  EXPECT_EQ(m.open_address, p.address("open"));
  EXPECT_EQ(m.close_address, p.address("close"));
  EXPECT_EQ(m.depth_bias, -3.0f);
  EXPECT_EQ(m.pattern, 5u);
  EXPECT_FLOAT_EQ(m.alpha, 0.2f);
  EXPECT_EQ(m.polygon_type, 6u);
  EXPECT_EQ(r.list().viewports[m.viewport].depth_function, 4u);
}

TEST(CpMeshes, TheLightsetTakesTheFirstEightEntriesOfEachLightTable) {
  CpAssembler p = opaque();
  p.light_table(1, 0, 0x11112222).light_table(3, 7, 0xAAAABBBB).light_table(0, 8, 0xFFFFFFFF);
  p.push_position(0, 0, 0);
  Ran r(p);
  const GpuLightTable& t = r.list().light_tables[r.list().meshes[0][1][0].lightset];
  EXPECT_EQ(t.points[1][0], 0x1111);
  EXPECT_EQ(t.points[1][1], 0x2222);
  EXPECT_EQ(t.points[3][14], 0xAAAA);
  EXPECT_EQ(t.points[3][15], 0xBBBB);
  for (uint16_t point : t.points[0]) EXPECT_EQ(point, 0);
}

}  // namespace
}  // namespace vesk

// Where both drawings put meshes: mirrored viewports, the clip rectangle, the
// two depth families, native 2D and snapping at scale 2, instances and the
// faults of game data (missing modelviews, impossible viewports), and the
// trace; on OpenGL (all features and the fallbacks) and Vulkan, each Vulkan
// picture also compared with OpenGL's.

#include <cmath>
#include <string>

#include "support/temp_dir.h"
#include "tests/drawing/scene_fixture.h"

namespace vesk::test {
namespace {

class SceneGeometryTest : public SceneTest {};
// The faults of game data, told once a process: run on Vulkan alone, which
// drives the OpenGL drawing too (both pictures checked).
using SceneFaultsTest = SceneGeometryTest;

GpuMesh coloured_quad(SceneList& s, float x0, float y0, float x1, float y1, uint8_t r, uint8_t g, uint8_t b,
                      float depth = 320) {
  return s.quad(
      x0, y0, x1, y1, [&](GpuVertex& v, int) { v.diffuse[0] = r, v.diffuse[1] = g, v.diffuse[2] = b; },
      depth);
}

TEST_P(SceneGeometryTest, MirroredViewportTurnsTheFrontFace) {
  // The same counter-clockwise quad in a viewport whose up and down focal
  // length is negative: the picture is mirrored top to bottom and the quad,
  // now clockwise on the picture, must not be culled.
  for (bool mirrored : {false, true}) {
    SceneList s;
    GpuViewport vp = standard_viewport();
    if (mirrored) vp.f2 = -320;
    s.viewport = s.list.add_viewport(vp);
    GpuMesh front = coloured_quad(s, 100, 100, 200, 150, 255, 0, 0);
    // Wound the other way: a back face in either viewport.
    GpuMesh back = s.quad(300, 100, 400, 150);
    std::swap(s.list.vertices, s.list.vertices);
    Texels got;
    {
      // Reverse the second quad's triangles.
      DisplayList& l = s.list;
      const uint32_t first = l.index_count;
      const uint32_t v0 = l.vertex_count - 4;
      l.add_triangle(v0, v0 + 2, v0 + 1);
      l.add_triangle(v0, v0 + 3, v0 + 2);
      back.first_index = first;
      got = draw_scene(*drawing_, l, {{front, plain_setup()}, {back, plain_setup()}});
    }
    const unsigned y = mirrored ? 480 - 125 : 125;
    EXPECT_EQ(texel(got, 640, 150, y)[0], 255)
        << (mirrored ? "mirrored" : "plain") << ": the front face is drawn";
    EXPECT_EQ(texel(got, 640, 350, y)[0], 0)
        << (mirrored ? "mirrored" : "plain") << ": the back face is culled";
    EXPECT_EQ(texel(got, 640, 350, y)[3], 255);
  }
}

// The viewport's clip rectangle (left, right, bottom, top) is the scissor:
// columns left to right, picture rows 480 - top to 480 - bottom (row 0 the
// screen's last), so on the screen rows bottom to top counted from the top.
// No two sides are equal, so both drawings must read every value by the same
// name to cut the same rectangle out of a quad larger than the screen.
TEST_P(SceneGeometryTest, TheClipRectangleCutsTheSameRectangleOnBothDrawings) {
  SceneList s;
  GpuViewport vp = standard_viewport();
  vp.clip[0] = 100;  // left
  vp.clip[1] = 300;  // right
  vp.clip[2] = 50;   // bottom
  vp.clip[3] = 400;  // top
  s.viewport = s.list.add_viewport(vp);
  GpuMesh mesh = coloured_quad(s, -100, -100, 740, 580, 255, 255, 255);
  Texels got = draw_scene(*drawing_, s.list, {{mesh, plain_setup()}});
  unsigned wrong = 0;
  std::string first;
  for (unsigned y = 0; y < 480; ++y) {
    for (unsigned x = 0; x < 640; ++x) {
      const bool inside = x >= 100 && x < 300 && y >= 480 - 400 && y < 480 - 50;
      const uint8_t want = inside ? 255 : 0;
      const uint8_t* t = texel(got, 640, x, y);
      if ((t[0] != want || t[1] != want || t[2] != want) && wrong++ == 0)
        first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(t[0]);
    }
  }
  EXPECT_EQ(wrong, 0u) << "first at " << first << " (picture row 0 at the bottom)";
}

TEST_P(SceneGeometryTest, TheNearerFamilyWinsWhateverTheOrder) {
  // Family 0 (bias 0) and family 1 (bias -1: bit 10 set) each keep their own
  // depth; a fragment behind the other family's eye depth is dropped.
  struct Case {
    const char* what;
    float red_depth, green_depth;  // red is family 0, green family 1
    bool green_first;
    uint8_t want_red;
  };
  const Case cases[] = {
      {"family 0 nearer, drawn first", 320, 400, false, 255},
      {"family 1 nearer, drawn second", 320, 200, false, 0},
      {"family 1 nearer, drawn first", 320, 200, true, 0},
      {"family 0 nearer, drawn second", 320, 400, true, 255},
  };
  for (const Case& c : cases) {
    SceneList s;
    GpuMesh red = coloured_quad(s, 50, 50, 100, 100, 255, 0, 0, c.red_depth);
    GpuMesh green = coloured_quad(s, 50, 50, 100, 100, 0, 255, 0, c.green_depth);
    green.depth_bias = -1;
    MeshSetup setup = plain_setup();
    setup.variant.families = true;
    std::vector<SceneMesh> meshes = {{red, setup}, {green, setup}};
    if (c.green_first) std::swap(meshes[0], meshes[1]);
    Texels got = draw_scene(*drawing_, s.list, meshes, PolytypeSetup{1, 0, -1.0f}, true);
    EXPECT_EQ(texel(got, 640, 75, 75)[0], c.want_red) << c.what;
    EXPECT_EQ(texel(got, 640, 75, 75)[1], 255 - c.want_red) << c.what;
  }
}

// The card's triangle test on hardware pixels, written from its rules.
bool holds(const double a[2], const double b[2], const double c[2], double area) {
  double e = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
  if (area < 0) e = -e;
  if (e != 0) return e > 0;
  const double d[2] = {area > 0 ? b[0] - a[0] : a[0] - b[0], area > 0 ? b[1] - a[1] : a[1] - b[1]};
  return d[1] < 0 || (d[1] == 0 && d[0] > 0);
}

bool covers(const double corners[3][2], double x, double y) {
  const double p[2] = {x, y};
  const double area = (corners[1][0] - corners[0][0]) * (corners[2][1] - corners[0][1]) -
                      (corners[1][1] - corners[0][1]) * (corners[2][0] - corners[0][0]);
  return area != 0 && holds(corners[0], corners[1], p, area) && holds(corners[1], corners[2], p, area) &&
         holds(corners[2], corners[0], p, area);
}

TEST_P(SceneGeometryTest, NativeTwoDDrawsWholeHardwarePixelsAtScaleTwo) {
  drawing_->set_scale(2);
  struct Case {
    const char* what;
    float corners[3][2];
  };
  const Case cases[] = {
      {"a thin slanted triangle", {{10.3f, 10.2f}, {60.7f, 14.9f}, {20.1f, 40.6f}}},
      {"clockwise on the picture", {{10.3f, 10.2f}, {20.1f, 40.6f}, {60.7f, 14.9f}}},
      {"corners on pixel centres", {{10.5f, 10.5f}, {40.5f, 10.5f}, {10.5f, 30.5f}}},
      // Unrounded area not 0, but the corners round onto one line.
      {"flat after rounding", {{10.0f, 10.0f}, {20.0f, 20.001f}, {30.0f, 30.0f}}},
  };
  for (const Case& c : cases) {
    SceneList s;
    GpuVertex v[3];
    double rounded[3][2];
    for (int i = 0; i < 3; ++i) {
      v[i] = vertex_at(c.corners[i][0], c.corners[i][1]);
      for (int k = 0; k < 2; ++k) rounded[i][k] = std::floor(c.corners[i][k] * 256.0 + 0.5) / 256.0;
    }
    GpuMesh mesh = s.triangle(v[0], v[1], v[2]);
    MeshSetup setup = plain_setup();
    setup.variant.native_2d = true;
    // Both windings are drawn: culling would hide one of them, so the
    // polygon type is drawn with the face the triangle has.
    Texels got;
    {
      drawing_->begin_scene(s.list, SceneTrace{});
      drawing_->begin_viewport();
      drawing_->begin_polytype(PolytypeSetup{1, 0, -1.0f});
      cull_nothing();
      drawing_->draw_mesh(mesh, setup);
      drawing_->end_polytype();
      drawing_->end_scene();
      got = read_scene();
    }
    unsigned mismatches = 0, drawn = 0;
    for (unsigned y = 0; y < 100; ++y) {
      for (unsigned x = 0; x < 140; ++x) {
        const bool want = covers(rounded, (x / 2) + 0.5, (y / 2) + 0.5);
        const bool is = texel(got, 1280, x, y)[0] == 255;
        drawn += is;
        if (want != is && mismatches++ < 3)
          ADD_FAILURE() << c.what << ": pixel " << x << "," << y << " drawn " << is;
      }
    }
    EXPECT_EQ(mismatches, 0u) << c.what;
    if (std::string(c.what) == "flat after rounding") {
      EXPECT_EQ(drawn, 0u);
    }
  }
}

TEST_P(SceneGeometryTest, SharedEdgeThroughPixelCentresIsDrawnOnce) {
  drawing_->set_scale(2);
  // Two native 2D triangles of one square, the diagonal through hardware
  // pixel centres; added together, a pixel drawn twice would show 2 x 100.
  SceneList s;
  auto at = [](float x, float y) {
    GpuVertex v = vertex_at(x, y);
    v.diffuse[0] = v.diffuse[1] = v.diffuse[2] = 100;
    return v;
  };
  GpuMesh a = s.triangle(at(10.5f, 10.5f), at(30.5f, 10.5f), at(30.5f, 30.5f));
  GpuMesh b = s.triangle(at(10.5f, 10.5f), at(30.5f, 30.5f), at(10.5f, 30.5f));
  MeshSetup setup = plain_setup();
  setup.variant.native_2d = true;
  setup.blend_index = 4;  // added
  Texels got = draw_scene(*drawing_, s.list, {{a, setup}, {b, setup}});
  for (unsigned y = 20; y < 62; ++y) {
    for (unsigned x = 20; x < 62; ++x) {
      const uint8_t r = texel(got, 1280, x, y)[0];
      ASSERT_TRUE(r == 0 || r == 100) << "pixel " << x << "," << y << " = " << int(r);
    }
  }
  EXPECT_EQ(texel(got, 1280, 2 * 20, 2 * 20)[0], 100) << "the diagonal's pixel centre is drawn";
}

TEST_P(SceneGeometryTest, SnappedQuadCoversWholeHardwarePixelsAtScaleTwo) {
  drawing_->set_scale(2);
  for (bool snap : {false, true}) {
    SceneList s;
    GpuMesh mesh = s.quad(10.3f, 20.7f, 50.6f, 40.2f);
    MeshSetup setup = plain_setup();
    setup.snap = snap;
    Texels got = draw_scene(*drawing_, s.list, {{mesh, setup}});
    // Snapped, each edge goes to ceil(round256(x) - 0.5): x 10 to 51, y 21 to
    // 40 in hardware pixels. Unsnapped, the scale-2 pixel centres decide.
    for (unsigned y = 30; y < 90; ++y) {
      for (unsigned x = 10; x < 110; ++x) {
        const double cx = (x + 0.5) / 2, cy = (y + 0.5) / 2;
        const bool want = snap ? (cx >= 10 && cx < 51 && cy >= 21 && cy < 40)
                               : (cx >= 10.3 && cx < 50.6 && cy >= 20.7 && cy < 40.2);
        ASSERT_EQ(texel(got, 1280, x, y)[0] == 255, want)
            << (snap ? "snapped" : "unsnapped") << " pixel " << x << "," << y;
      }
    }
  }
}

TEST_P(SceneFaultsTest, InstancesAndMissingModelviews) {
  SceneList s;
  s.list.add_modelview(translation(100, 0, 0));  // modelview 1; modelview 2 does not exist
  GpuMesh mesh =
      s.quad(10, 10, 20, 20, [](GpuVertex& v, int) { v.diffuse[0] = v.diffuse[1] = v.diffuse[2] = 60; });
  mesh.instances = 3;
  MeshSetup setup = plain_setup();
  setup.blend_index = 4;  // added: each draw shows
  GpuMesh none =
      s.quad(300, 10, 310, 20, [](GpuVertex& v, int) { v.diffuse[0] = v.diffuse[1] = v.diffuse[2] = 60; });
  none.modelview = ~0u;
  GpuMesh zero = none;
  zero.instances = 0;
  StderrCapture capture;
  Texels got = draw_scene(*drawing_, s.list, {{mesh, setup}, {none, setup}, {zero, setup}});
  const std::string told = capture.take();
  // Instance 0 with modelview 0, instance 1 with modelview 1 (100 to the
  // right), instance 2 past the list's end with the identity: twice at the
  // mesh's own place.
  EXPECT_EQ(texel(got, 640, 15, 15)[0], 120);
  EXPECT_EQ(texel(got, 640, 115, 15)[0], 60);
  EXPECT_EQ(texel(got, 640, 215, 15)[0], 0);
  EXPECT_NE(told.find("ERROR: a modelview outside its list: 2\n"), std::string::npos) << told;
  // No modelview: drawn once with the identity, a mesh of no instances not at all.
  EXPECT_EQ(texel(got, 640, 305, 15)[0], 60);
  EXPECT_NE(told.find("ERROR: attempting to draw with no modelview!\n"), std::string::npos) << told;
}

TEST_P(SceneGeometryTest, EdgeBytesChooseTheModelview) {
  // Modelview 1 moves 100 to the right, the second modelview 200. The edge
  // byte: bit 0 the second modelview, bit 6 no rotation, bit 7 no translation.
  struct Case {
    const char* what;
    uint8_t edge;
    unsigned x;  // where the quad lands
  };
  const Case cases[] = {
      {"the first modelview", 0, 115},
      {"the second modelview", 1, 215},
      {"the second without rotation", 0x41, 215},
      {"the first without translation", 0x80, 15},
      {"the second untouched (193)", 0xC1, 15},
  };
  for (const Case& c : cases) {
    SceneList s;
    GpuMesh mesh = s.quad(10, 10, 20, 20, [&](GpuVertex& v, int) { v.edge = c.edge; });
    mesh.modelview = s.list.add_modelview(translation(100, 0, 0));
    mesh.second_modelview = s.list.add_second_modelview(translation(200, 0, 0));
    Texels got = draw_scene(*drawing_, s.list, {{mesh, plain_setup()}});
    for (unsigned x : {15u, 115u, 215u}) {
      EXPECT_EQ(texel(got, 640, x, 15)[0], x == c.x ? 255 : 0) << c.what << " at " << x;
    }
  }
}

TEST_P(SceneFaultsTest, ImpossibleViewportsDropTheirMeshesOnBothDrawings) {
  // Game data may give planes that make no projection; both drawings tell it
  // and draw none of that viewport's meshes (the pictures are compared).
  struct Case {
    const char* what;
    float clip[6];
    const char* told;  // null: a usable viewport, drawn
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"right left of left", {300, 100, 0, 480, 320, 1}, "inverted viewport clipping planes"},
      {"top below bottom", {0, 640, 400, 100, 320, 1}, "inverted viewport clipping planes"},
      {"not a number", {nan, 640, 0, 480, 320, 1}, "inverted viewport clipping planes"},
      {"negative near", {0, 640, 0, 480, 320, -1}, "non-positive viewport clipping planes"},
      {"infinite far", {0, 640, 0, 480, INFINITY, 1}, "non-positive viewport clipping planes"},
      {"near not a number", {0, 640, 0, 480, 320, nan}, "non-positive viewport clipping planes"},
      {"near beyond far", {0, 640, 0, 480, 320, 400}, "inverted viewport clipping planes"},
      {"starting off the picture", {-50, 100, -30, 480, 320, 1}, nullptr},
  };
  for (const Case& c : cases) {
    SceneList s;
    GpuViewport vp = standard_viewport();
    std::copy(c.clip, c.clip + 6, vp.clip);
    s.viewport = s.list.add_viewport(vp);
    GpuMesh first = coloured_quad(s, 10, 10, 20, 20, 255, 255, 255);
    GpuMesh second = coloured_quad(s, 30, 10, 40, 20, 255, 255, 255);
    StderrCapture capture;
    Texels got = draw_scene(*drawing_, s.list, {{first, plain_setup()}, {second, plain_setup()}});
    const std::string told = capture.take();
    const uint8_t want = c.told ? 0 : 255;
    EXPECT_EQ(texel(got, 640, 15, 15)[0], want) << c.what;
    EXPECT_EQ(texel(got, 640, 35, 15)[0], want) << c.what << ": the viewport's second mesh";
    if (c.told) {
      EXPECT_NE(told.find(std::string("ERROR: ") + c.told), std::string::npos) << c.what << ": " << told;
    }
  }
}

TEST_P(SceneFaultsTest, MeshesOutsideTheirListAreNotDrawn) {
  SceneList s;
  GpuMesh bad_viewport = coloured_quad(s, 10, 10, 20, 20, 255, 255, 255);
  bad_viewport.viewport = 7;
  GpuMesh bad_lightset = coloured_quad(s, 30, 10, 40, 20, 255, 255, 255);
  bad_lightset.lightset = 9;
  GpuMesh bad_indices = coloured_quad(s, 50, 10, 60, 20, 255, 255, 255);
  bad_indices.triangles = 1000;
  MeshSetup lit = plain_setup();
  lit.variant.has_lighting = true;
  StderrCapture capture;
  Texels got = draw_scene(*drawing_, s.list,
                          {{bad_viewport, plain_setup()}, {bad_lightset, lit}, {bad_indices, plain_setup()}});
  const std::string told = capture.take();
  for (unsigned x : {15u, 35u, 55u}) EXPECT_EQ(texel(got, 640, x, 15)[0], 0) << x;
  EXPECT_NE(told.find("ERROR: a mesh outside its list: vp 7, ls 0"), std::string::npos) << told;
  EXPECT_NE(told.find("ERROR: a mesh outside its list: vp 0, ls 9"), std::string::npos) << told;
}

TEST_P(SceneGeometryTest, TraceLinesOfViewportsLightsAndModelviews) {
  SceneList s;
  GpuLightset set{};
  set.mask = 0x1C;
  s.lightset = s.list.add_lightset(set, GpuLightTable{});
  GpuMesh mesh = s.quad(10, 10, 20, 20);
  MeshSetup lit = plain_setup();
  lit.variant.has_lighting = true;
  lit.variant.lights[0] = {true, 3, 4};
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  drawing_->begin_scene(s.list, SceneTrace{stream, 0, 0});
  drawing_->begin_viewport();
  drawing_->begin_polytype(PolytypeSetup{1, 0, -1.0f});
  drawing_->draw_mesh(mesh, lit);
  drawing_->end_polytype();
  drawing_->end_scene();
  std::rewind(stream);
  std::string text(4096, 0);
  text.resize(std::fread(text.data(), 1, text.size(), stream));
  std::fclose(stream);
  EXPECT_NE(text.find("\tHR: vp  = "), std::string::npos) << text;
  EXPECT_NE(text.find("\tHR: lightset [1] mask=E = "), std::string::npos) << text;
  EXPECT_NE(text.find("\tHR: mv  = [0+0] |1.000000 0.000000 0.000000 0.000000| |0.000000 1.000000"),
            std::string::npos)
      << text;
}

INSTANTIATE_TEST_SUITE_P(Drawings, SceneFaultsTest, testing::Values(Backend::vulkan), scene_backend_name);
INSTANTIATE_TEST_SUITE_P(Drawings, SceneGeometryTest, all_backends(), scene_backend_name);

}  // namespace
}  // namespace vesk::test

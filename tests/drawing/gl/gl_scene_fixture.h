#pragma once

// Small display lists for the OpenGL scene tests. The standard viewport puts
// the eye's x and y in hardware pixels at depth 320: a point (x, y, -320) in
// eye space lands on pixel (320 + x, 240 + y), y counted from the bottom as
// GL reads pictures back.

#include <cmath>
#include <cstdio>
#include <vector>

#include "drawing/gl/gl_drawing.h"
#include "hikaru/display_list.h"
#include "tests/drawing/gl/gl_fixture.h"

namespace vesk::test {

inline GpuViewport standard_viewport() {
  GpuViewport v{};
  v.clip[0] = 0;    // left
  v.clip[1] = 640;  // right
  v.clip[2] = 0;    // bottom
  v.clip[3] = 480;  // top
  v.clip[4] = 320;  // far: the focal length across, in pixels
  v.clip[5] = 1;    // near
  v.f2 = 320;       // the focal length up and down
  v.offset[0] = 320;
  v.offset[1] = 240;
  v.flags = GpuViewport::kClipZ | GpuViewport::kClipXy;
  return v;
}

inline GpuModelview translation(float x, float y, float z) {
  GpuModelview m{};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// A vertex at eye depth `depth` over picture position (x, y) of the 640 x 480
// grid (y from the bottom).
inline GpuVertex vertex_at(float x, float y, float depth = 320) {
  GpuVertex v{};
  v.position[0] = (x - 320) * depth / 320;
  v.position[1] = (y - 240) * depth / 320;
  v.position[2] = -depth;
  v.diffuse[0] = v.diffuse[1] = v.diffuse[2] = v.diffuse[3] = 255;
  v.normal[2] = 1;
  return v;
}

// One mesh of a scene with what draw_mesh takes beside it.
struct SceneMesh {
  GpuMesh mesh;
  MeshSetup setup;
};

// Builds a list: records first, then quads (two triangles, counter-clockwise
// on the picture) whose mesh records it hands back.
struct SceneList {
  DisplayList list;
  uint32_t viewport = 0;
  uint32_t modelview = 0;
  uint32_t lightset = 0;

  SceneList() {
    viewport = list.add_viewport(standard_viewport());
    modelview = list.add_modelview(translation(0, 0, 0));
    GpuLightset none{};
    none.mask = 0x1E;  // all four lights off
    lightset = list.add_lightset(none, GpuLightTable{});
  }

  // The quad's four corners from `corner`, which sets each vertex's other fields.
  template <typename F>
  GpuMesh quad(float x0, float y0, float x1, float y1, F&& corner, float depth = 320) {
    GpuMesh mesh{};
    mesh.first_index = list.index_count;
    mesh.triangles = 2;
    mesh.viewport = viewport;
    mesh.modelview = modelview;
    mesh.second_modelview = modelview;
    mesh.instances = 1;
    mesh.lightset = lightset;
    const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    uint32_t first = list.vertex_count;
    for (int i = 0; i < 4; ++i) {
      GpuVertex v = vertex_at(xs[i], ys[i], depth);
      corner(v, i);
      list.add_vertex(v);
    }
    list.add_triangle(first, first + 1, first + 2);
    list.add_triangle(first, first + 2, first + 3);
    return mesh;
  }
  GpuMesh quad(float x0, float y0, float x1, float y1, float depth = 320) {
    return quad(
        x0, y0, x1, y1, [](GpuVertex&, int) {}, depth);
  }

  GpuMesh triangle(const GpuVertex& a, const GpuVertex& b, const GpuVertex& c) {
    GpuMesh mesh{};
    mesh.first_index = list.index_count;
    mesh.triangles = 1;
    mesh.viewport = viewport;
    mesh.modelview = modelview;
    mesh.second_modelview = modelview;
    mesh.instances = 1;
    mesh.lightset = lightset;
    uint32_t first = list.vertex_count;
    list.add_vertex(a);
    list.add_vertex(b);
    list.add_vertex(c);
    list.add_triangle(first, first + 1, first + 2);
    return mesh;
  }
};

inline MeshSetup plain_setup() {
  MeshSetup s;
  s.variant = MeshVariant{};
  return s;
}

// Draws the meshes as one polygon type of one viewport group and reads the 3D
// picture back.
inline Texels draw_scene(GlDrawing& d, const DisplayList& list, const std::vector<SceneMesh>& meshes,
                         PolytypeSetup polytype = {1, 0, -1.0f}, bool families = false) {
  d.begin_scene(list, SceneTrace{});
  d.begin_viewport();
  if (families) d.begin_families();
  d.begin_polytype(polytype);
  for (const SceneMesh& m : meshes) d.draw_mesh(m.mesh, m.setup);
  d.end_polytype();
  d.end_scene();
  return read_texture(d.scene_picture(), 640 * d.scale(), 480 * d.scale());
}

inline const uint8_t* texel(const Texels& t, unsigned width, unsigned x, unsigned y) {
  return &t[(size_t(y) * width + x) * 4];
}

}  // namespace vesk::test

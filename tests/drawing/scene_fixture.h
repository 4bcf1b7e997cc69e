#pragma once

// Small display lists for the scene tests of both drawings, and the fixture
// that runs one test on OpenGL (all features and the fallbacks) and on
// Vulkan. The standard viewport puts the eye's x and y in hardware pixels at
// depth 320: a point (x, y, -320) in eye space lands on pixel (320 + x,
// 240 + y), y counted from the bottom (row 0 of either drawing's pictures).
//
// On Vulkan every call is made on an OpenGL drawing as well (TwinDrawing),
// and every picture read back is compared with OpenGL's.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "drawing/drawing.h"
#include "drawing/display_list.h"
#include "tests/drawing/picture_suite.h"
#include "tests/drawing/twin_drawing.h"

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

inline const uint8_t* texel(const Texels& t, unsigned width, unsigned x, unsigned y) {
  return &t[(size_t(y) * width + x) * 4];
}

// The most two drawings' pictures of one scene may differ by in any channel.
// Both run the same shader text on llvmpipe's code generator, and every
// fixture gives equal pictures except the lit ones: there the two compilers
// take pow, length and the light's normalisations through different
// lowerings, a last-bit difference that moves at most ten channels of a
// picture across a rounding boundary, by 1 of 255.
inline constexpr int kBackendTolerance = 1;

// The texels where two pictures differ by more than the tolerance: a count
// and the first, as text; empty when none.
inline std::string backend_difference(const Texels& a, const Texels& b, unsigned width, int tolerance) {
  if (a.size() != b.size()) return "sizes differ";
  size_t count = 0, first = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::abs(int(a[i]) - int(b[i])) > tolerance) {
      if (count++ == 0) first = i;
    }
  }
  if (count == 0) return "";
  char text[160];
  const size_t texel = first / 4;
  std::snprintf(text, sizeof text, "%zu channels differ, the first at (%zu, %zu) channel %zu: %u against %u",
                count, texel % width, texel / width, first % 4, unsigned(a[first]), unsigned(b[first]));
  return text;
}

inline std::string scene_backend_name(const testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::opengl:
      return "OpenGL";
    case Backend::opengl_fallbacks:
      return "OpenGLFallbacks";
    default:
      return "Vulkan";
  }
}

// The three drawings every scene test runs on.
inline auto all_backends() {
  return testing::Values(Backend::opengl, Backend::opengl_fallbacks, Backend::vulkan);
}

class SceneTest : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why;
    const bool vulkan = GetParam() == Backend::vulkan;
    backend_ = vulkan ? make_vk_backend(why, hidden_features_, hidden_extensions_)
                      : make_gl_backend(GetParam() == Backend::opengl_fallbacks, why);
    ASSERT_NE(backend_, nullptr) << why;
    drawing_ = &backend_->drawing();
    if (vulkan) {
      // The same calls on OpenGL, for the comparison.
      opengl_ = make_gl_backend(false, why);
      ASSERT_NE(opengl_, nullptr) << why;
      twin_ = std::make_unique<TwinDrawing>(backend_->drawing(), opengl_->drawing());
      drawing_ = twin_.get();
    }
  }
  void TearDown() override {
    drawing_ = nullptr;
    twin_.reset();
    backend_.reset();
    opengl_.reset();
  }

  unsigned W() { return 640 * backend_->scale(); }
  unsigned H() { return 480 * backend_->scale(); }

  void cull_nothing() {
    backend_->cull_nothing();
    if (opengl_) opengl_->cull_nothing();
  }

  // The 3D picture; on Vulkan compared with OpenGL's picture of the same
  // calls.
  Texels read_scene() {
    Texels t = backend_->read(Picture::scene);
    if (opengl_) {
      EXPECT_EQ(backend_difference(t, opengl_->read(Picture::scene), W(), kBackendTolerance), "")
          << "the Vulkan picture against the OpenGL one";
    }
    return t;
  }

  // Draws the meshes as one polygon type of one viewport group and reads the
  // 3D picture back.
  Texels draw_scene(Drawing& d, const DisplayList& list, const std::vector<SceneMesh>& meshes,
                    PolytypeSetup polytype = {1, 0, -1.0f}, bool families = false) {
    d.begin_scene(list, SceneTrace{});
    d.begin_viewport();
    if (families) d.begin_families();
    d.begin_polytype(polytype);
    for (const SceneMesh& m : meshes) d.draw_mesh(m.mesh, m.setup);
    d.end_polytype();
    d.end_scene();
    return read_scene();
  }

  // What the Vulkan card hides from the drawing (set before SetUp).
  std::set<std::string> hidden_features_;
  std::set<std::string> hidden_extensions_;
  std::unique_ptr<PictureBackend> backend_;
  std::unique_ptr<PictureBackend> opengl_;
  std::unique_ptr<TwinDrawing> twin_;
  Drawing* drawing_ = nullptr;
};

}  // namespace vesk::test

#pragma once

// The scene lists of scene_fixture.h on the OpenGL drawing alone, for the
// tests that look into its state.

#include "drawing/gl/gl_drawing.h"
#include "tests/drawing/gl/gl_fixture.h"
#include "tests/drawing/scene_fixture.h"

namespace vesk::test {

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

}  // namespace vesk::test

#pragma once

// The Neon 250's state inside the OpenGL drawing: its programs, the scene's
// vertices, the fog table, its textures and samplers by key, the depth
// buffer of 1/W, and the per-pixel fragment lists of translucent draws with
// the count read back from the card to size them. Made on the first scene or
// warm-up; released with the drawing.

#include <GL/glew.h>

#include <cstdint>
#include <unordered_map>

#include "drawing/gl/gl_drawing.h"
#include "drawing/pmx_codes.h"
#include "drawing/pmx_scene.h"

namespace vesk {

struct GlDrawing::Pmx {
  struct Program {
    GLuint program = 0;
    GLint most_w = -1, lod_bias = -1, flags = -1, scale = -1, order = -1, mode = -1, fog_density = -1,
          fog_color = -1, fog_vertex_color = -1;
  };

  // By list x 2 + native: "pmx", "pmx-native", "pmx-list", "pmx-native-list".
  Program programs[4];
  GLuint sort_program = 0;  // 0 without OpenGL 4.3: nothing is ever listed

  // Per pixel the last listed fragment (index + 1, 0 none), and the
  // framebuffer that clears it.
  GLuint heads = 0;
  GLuint heads_framebuffer = 0;
  GLuint nodes = 0;  // 16 bytes a fragment
  GLuint count = 0;  // the fragments counted this scene
  GLuint below = 0;  // the colour under a sort pass, without texture barriers
  GLuint count_readback[2] = {};
  GLsync count_fences[2] = {};
  GLsizei heads_width = 0, heads_height = 0;
  uint32_t readback_index = 0;
  int64_t node_capacity = 0;
  int64_t max_nodes = 0;

  GLuint vertex_array = 0, vertex_buffer = 0;
  GLuint fog_texture = 0;  // RG8, 128 x 1, texture unit 1
  uint8_t fog_table[256] = {};
  bool fog_loaded = false;

  // With clip control: the 3D picture with a float depth of 1/W.
  GLuint depth_framebuffer = 0;
  GLuint depth_texture = 0;
  GLsizei depth_width = 0, depth_height = 0;

  std::unordered_map<uint32_t, GLuint> textures;  // by PmxImage::key
  std::unordered_map<uint32_t, GLuint> samplers;  // by sampler key

  Pmx() = default;
  Pmx(const Pmx&) = delete;
  Pmx& operator=(const Pmx&) = delete;
  ~Pmx();
};

}  // namespace vesk

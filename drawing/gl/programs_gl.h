#pragma once

// The mesh programs of the OpenGL drawing: one program per mesh variant,
// specialised by "#define" lines in front of the shared sources, kept between
// runs as program binary files in the cache folder, and each made one's key
// appended to the mesh program list for the next run's warm-up.

#include <GL/glew.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

#include "drawing/gl/gl_features.h"
#include "drawing/mesh_variant.h"

namespace vesk {

struct GlMeshProgram {
  GLuint program = 0;

  // Uniform locations, -1 where the variant's defines removed the uniform.
  GLint projection = -1, modelview = -1, modelview2 = -1, depth_scale = -1, sort_scale = -1, snap = -1,
        scale = -1;
  struct Light {
    GLint position = -1, direction = -1, color = -1, ambient = -1, extents = -1, spot = -1, cone = -1,
          table = -1;
  } lights[4];
  GLint ambient = -1, fog = -1, fog_color = -1, alpha_ref = -1, weigh_by_alpha = -1, order = -1,
        blend_mode = -1, pattern = -1, lod_bias = -1, family = -1;

  // What is loaded, valid while the scene stamp is the drawing's scene
  // counter; a new scene forgets it all so each uniform loads at its first use.
  uint32_t scene_stamp = ~0u;
  uint32_t projection_viewport = ~0u;
  uint32_t light_lightset = ~0u, light_viewport = ~0u;
  uint32_t loaded_modelview = ~0u, loaded_modelview2 = ~0u;
  float loaded_alpha_ref = 0, loaded_depth_scale = 0, loaded_sort_scale = 0, loaded_scale = 0;
  uint32_t loaded_weigh_by_alpha = ~0u, loaded_snap = ~0u, loaded_pattern = ~0u;

  // Forgets what is loaded: indices all ones, floats NaN (unequal to anything).
  void forget_uniforms();
};

struct GlPrograms {
  std::unordered_map<uint64_t, GlMeshProgram> programs;
  std::FILE* list = nullptr;  // the mesh program list, or none
  std::string cache_folder;   // empty: no program binaries
  // GL_VENDOR, GL_RENDERER, GL_VERSION and GL_SHADING_LANGUAGE_VERSION,
  // each followed by a line feed.
  std::string card_identity;
  uint32_t read_back = 0;
  uint32_t compiled = 0;

  GlPrograms() = default;
  GlPrograms(const GlPrograms&) = delete;
  GlPrograms& operator=(const GlPrograms&) = delete;
  ~GlPrograms();
};

// "#define <name> <value>\n".
void append_define(std::string& prefix, const char* name, unsigned value);
// The 23 define lines of a variant, in their fixed order.
std::string mesh_defines(const MeshVariant& variant);

// The program from its binary file in the cache folder when the file matches
// the card and the sources exactly, else compiled, linked and written there.
GLuint load_or_link_program(GlPrograms& programs, const GlFeatures& features, const std::string& name,
                            std::string_view vertex, std::string_view fragment, std::string_view geometry);

// The card identity of the current context.
std::string gl_card_identity();

// The program binary file: "vesk program 1\n", then format, I, S, F, B
// (u32 each, little-endian), the identity, the vertex and geometry sources,
// the fragment source and the binary.
constexpr size_t kProgramFileHeader = 35;

}  // namespace vesk

#pragma once

// The variant of a mesh program: the switches and modes that the mesh shaders
// turn into constants, packed into one 64-bit key. The drawings make and cache
// programs (OpenGL) and pipelines (Vulkan) by key; the warm-up lists hold keys.

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "drawing/drawing_types.h"

namespace vesk {

struct MeshVariant {
  struct Light {
    bool enabled = false;
    uint32_t type = 0;      // 0 directional, 1 positional, 2 spot, 3 constant colour
    uint32_t att_type = 0;  // attenuation on 0 d, 1 d², 2 1/d, 3 1/d², 4 none

    bool operator==(const Light&) const = default;
  };

  bool has_texture = false;
  bool has_lighting = false;
  // 1 adds the ambient term, 2 the emission term, 3 neither and no specular
  // term, 0 no ambient and no emission.
  uint32_t shading_mode = 0;
  // The vertex alpha blends two colours instead of being the fragment's alpha.
  bool alpha_mode = false;
  // How texel and colours combine: 0 the texel, 1 texel over the diffuse
  // colour by texel alpha, 2 texel times the material colour, 3 the diffuse
  // colour with the texel alpha, 4 material colour over diffuse by the texel.
  uint32_t tex_mode = 0;
  std::array<Light, 4> lights{};
  bool has_fog = false;      // linear fog towards the viewport's fog colour
  bool has_cue = false;      // depth cue without a colour: fades out with eye depth
  bool collect = false;      // appended to the translucent fragment lists, not drawn
  bool has_pattern = false;  // the mesh's 4 x 4 stipple pattern discards pixels
  bool native_2d = false;    // screen-flat, drawn on the board's own pixel grid
  bool families = false;     // the viewport holds both depth families and depth is written

  // Bits 0 texture, 1 lighting, 2-3 shading, 4 alpha mode, 5-7 texture mode,
  // then 6 bits a light from bit 8 (enabled, 2-bit type, 3-bit attenuation),
  // 32 fog, 33 cue, 34 collect, 35 pattern, 36 native 2D, 37 families.
  // Fields are shifted in without masking: each must already be in range.
  uint64_t key() const;
  // Empty when the texture mode or an attenuation is above 4, or when any of
  // bits 38-63 is set (the key of the unpacked variant differs).
  static std::optional<MeshVariant> from_key(uint64_t key);

  bool operator==(const MeshVariant&) const = default;
};

// What the drawing takes with each mesh (the Renderer refills one per mesh).
struct MeshSetup {
  MeshVariant variant;
  // The row of the drawing's blend-function table: 0 the source replaces, 1
  // blended by its alpha (a mesh with a depth cue), 2 + blend_mode for
  // background and translucent meshes.
  uint8_t blend_index = 0;
  uint8_t weigh_by_alpha = 0;  // colour multiplied by its alpha before blending
  uint32_t blend_mode = 0;     // 0 alpha blend, 1 multiply, 2 add, 3 premultiplied
  HostTexture texture = 0;     // 0 when none could be made
  HostSampler sampler = 0;
  uint8_t snap = 0;  // a screen-flat mesh's corners go to the 640 x 480 pixel grid
};

// What the drawing takes with each polygon type.
struct PolytypeSetup {
  uint8_t depth_write = 0;
  // The meshes' depth bias applies: depth scaled by 1 - (bias & 0x3FF) * 8.544922e-5.
  uint8_t depth_bias = 0;
  float alpha_ref = 0;  // fragments whose alpha is at or below it are discarded
};

// The mesh program list both drawings keep for the warm-up: the line "vesk
// mesh programs 1", then one variant key a line ("%016llx"). A file that
// begins with that line is appended to; anything else is rewritten with it.
// Closes the stream given, and returns the new one (null when the file cannot
// be opened).
std::FILE* open_mesh_program_list(std::FILE* previous, const std::string& path);
// Appends a key to an open list (nothing without one) and flushes, so that a
// run that ends abruptly keeps what it made.
void append_mesh_program(std::FILE* list, uint64_t key);

}  // namespace vesk

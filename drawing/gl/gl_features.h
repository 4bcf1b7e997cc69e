#pragma once

// What the OpenGL context offers, read once from GLEW's flags. The drawing
// decides every fallback from this record alone, so a test can switch a
// feature off on a context that has it and run the fallback path.

#include <string>

namespace vesk {

struct GlFeatures {
  // Shader storage, image atomics, per-pixel fragment lists; without it
  // translucent layers are peeled.
  bool gl43 = false;
  // glTexStorage2D (4.2 or ARB_texture_storage); else glTexImage2D per level.
  bool texture_storage = false;
  // glCopyImageSubData (4.3 or ARB_copy_image); else a framebuffer copy.
  bool copy_image = false;
  // glInvalidateFramebuffer (4.3 or ARB_invalidate_subdata); else nothing.
  bool invalidate = false;
  // The persistently mapped read-back of fragment counts.
  bool buffer_storage = false;
  // GL_TEXTURE_MAX_ANISOTROPY_EXT on samplers.
  bool anisotropic = false;
  // GL_NUM_PROGRAM_BINARY_FORMATS above 0: the program binary cache.
  bool program_binary = false;
  // GL_QUERY_COUNTER_BITS of GL_TIMESTAMP above 0.
  bool timestamps = false;
  // ARB_clip_control: the Neon 250's depth drawn 0 to 1, as a float buffer.
  bool clip_control = false;
  // Reading the colour attachment being drawn: 0 none, 1 glTextureBarrier
  // (4.5 or ARB_texture_barrier), 2 glTextureBarrierNV.
  unsigned texture_barrier = 0;

  // The context's features; needs a current context and GLEW initialised.
  static GlFeatures detect();

  // What every shader source gets in front: the version, and on 4.1 the
  // switch to peeling.
  const char* version_prefix() const { return gl43 ? "#version 430\n" : "#version 410\n#define PEELING 1\n"; }
};

}  // namespace vesk

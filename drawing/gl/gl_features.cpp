/*
 * Builds a GlFeatures record from GLEW's version and extension flags plus two context queries;
 * most flags accept either a core version or the matching extension, so it needs a current context
 * with GLEW initialised.
 */
#include "drawing/gl/gl_features.h"

#include <GL/glew.h>

namespace vesk {

GlFeatures GlFeatures::detect() {
  GlFeatures f;
  f.gl43 = GLEW_VERSION_4_3;
  f.texture_storage = GLEW_VERSION_4_2 || GLEW_ARB_texture_storage;
  f.copy_image = GLEW_VERSION_4_3 || GLEW_ARB_copy_image;
  f.invalidate = GLEW_VERSION_4_3 || GLEW_ARB_invalidate_subdata;
  f.buffer_storage = GLEW_ARB_buffer_storage;
  f.anisotropic = GLEW_EXT_texture_filter_anisotropic;
  f.clip_control = GLEW_ARB_clip_control;
  // The core or ARB barrier (1) wins over the NV one (2) when both are there.
  f.texture_barrier = GLEW_VERSION_4_5 || GLEW_ARB_texture_barrier ? 1 : GLEW_NV_texture_barrier ? 2 : 0;
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  f.program_binary = formats > 0;
  GLint bits = 0;
  glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
  f.timestamps = bits > 0;
  // Clears an error either query may raise on a context without it, so a later check_gl does not
  // abort on it.
  glGetError();
  return f;
}

}  // namespace vesk

// Textures, samplers and time stamps of the OpenGL drawing. Texels are read
// back through a shader, so that the luminance-alpha swizzle shows.

#include <cmath>

#include "drawing/gl/gl_helpers.h"
#include "shaders/shader_sources.h"
#include "tests/drawing/gl/gl_fixture.h"

namespace vesk::test {
namespace {

using GlTexturesTest = GlDrawingTest;

// Draws level `level` of the texture, texel for texel, into an RGBA8 picture
// and reads it back (rows bottom first, as GL holds the level).
Texels sample_level(const GlFeatures& features, GLuint texture, int level, unsigned width, unsigned height) {
  // texelFetch at the fragment's own pixel reads one texel of level u_level with no filtering, so
  // pixel (x, y) of the picture is texel (x, y) of the level.
  static const char* fetch = R"(
uniform sampler2D u_tex;
uniform int u_level;
layout(location = 0) out vec4 fragColor;
void main() { fragColor = texelFetch(u_tex, ivec2(gl_FragCoord.xy), u_level); }
)";
  GLuint program = link_program(features, shader_source("picture.vert"), fetch, {}, false);
  GLuint target = make_gl_picture(features, GLsizei(width), GLsizei(height));
  GLuint framebuffer = make_gl_framebuffer(target);
  // A core context needs a vertex array bound to draw, even though the three vertices read no
  // attributes.
  GLuint vertex_array = 0;
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "u_tex"), 0);
  glUniform1i(glGetUniformLocation(program, "u_level"), level);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Unbinds any sampler object left on unit 0, so only the texture's own state applies.
  glBindSampler(0, 0);
  glViewport(0, 0, GLsizei(width), GLsizei(height));
  // Blending or scissoring left on from earlier drawing would alter or clip the copied texels.
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  Texels t = read_rgba(0, 0, width, height);
  // Restores the default framebuffer for both reading and drawing before the objects are deleted.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glUseProgram(0);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vertex_array);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  glDeleteProgram(program);
  return t;
}

// What the card makes of one 16-bit texel, as RGBA8.
void decode(TexelFormat format, uint16_t v, uint8_t* out) {
  // Any format other than the two ARGB ones is decoded as luminance-alpha.
  const Rgba c = format == TexelFormat::argb1555   ? from_1555(v)
                 : format == TexelFormat::argb4444 ? from_4444(v)
                                                   : from_lum_alpha(v);
  out[0] = to_unorm8(c.r), out[1] = to_unorm8(c.g), out[2] = to_unorm8(c.b), out[3] = to_unorm8(c.a);
}

TEST_P(GlTexturesTest, ThreeFormatsWithLevelsReadInPlace) {
  // A patch of texture memory, 64 texels a row, holding three levels at
  // different places.
  constexpr unsigned kRow = 64, kRows = 40;
  std::vector<uint16_t> memory(kRow * kRows);
  // Fixed seed, so every run fills the patch with the same random texels.
  std::mt19937 rng(80);
  for (auto& t : memory) t = uint16_t(rng());
  // The fields used below are row pitch, skip_texels, skip_rows, width and height. For example,
  // level 1 covers texels 40 to 55 of rows 20 to 27, so make_texture has to honour the pitch and
  // offsets rather than read the levels back to back.
  const TextureLevel levels[3] = {
      {memory.data(), kRow, 8, 4, 32, 16},
      {memory.data(), kRow, 40, 20, 16, 8},
      {memory.data(), kRow, 0, 30, 8, 4},
  };
  for (TexelFormat format : {TexelFormat::argb1555, TexelFormat::argb4444, TexelFormat::lum_alpha}) {
    HostTexture texture = drawing_->make_texture(format, levels);
    ASSERT_NE(texture, 0u);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint immutable = -1, max_level = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &max_level);
    // An immutable format is expected exactly when the feature set allows texture storage.
    EXPECT_EQ(immutable != 0, drawing_->features().texture_storage) << "storage path";
    // Three levels give a highest level of 2.
    EXPECT_EQ(max_level, 2);
    for (int i = 0; i < 3; ++i) {
      const TextureLevel& l = levels[i];
      Texels got = sample_level(drawing_->features(), texture, i, l.width, l.height);
      Texels want(got.size());
      for (unsigned y = 0; y < l.height; ++y) {
        for (unsigned x = 0; x < l.width; ++x) {
          // For example, level 0, texel (0, 0) comes from memory[(4 + 0) * 64 + 8], that is
          // memory[264].
          decode(format, memory[(l.skip_rows + y) * kRow + l.skip_texels + x], &want[(y * l.width + x) * 4]);
        }
      }
      EXPECT_EQ(first_difference(got, want, l.width), "") << "format " << int(format) << " level " << i;
    }
    drawing_->forget_textures(std::span<const HostTexture>(&texture, 1));
    // The GL name itself has to be deleted by forget_textures.
    EXPECT_FALSE(glIsTexture(texture));
  }
}

TEST_P(GlTexturesTest, NoLevelsMakesAnEmptyTexture) {
  // An empty list of levels still gives a nonzero name without raising a GL error.
  HostTexture texture = drawing_->make_texture(TexelFormat::argb1555, {});
  EXPECT_NE(texture, 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  drawing_->forget_textures(std::span<const HostTexture>(&texture, 1));
}

TEST_P(GlTexturesTest, SamplersTakeWrapFilterBiasAndAnisotropy) {
  struct Case {
    SamplerSetup setup;
    unsigned anisotropy;
    GLint wrap_s, wrap_t, mag, min;
  };
  // SamplerSetup holds the s wrap, t wrap, filter and LOD bias. Wrap 0 gives clamp, 1 repeat, 2
  // mirrored repeat, and other values clamp. Filter 0 gives nearest, 1 linear, and 2 linear with
  // linear mipmaps.
  const Case cases[] = {
      {{0, 1, 0, 0.0f}, 1, GL_CLAMP_TO_EDGE, GL_REPEAT, GL_NEAREST, GL_NEAREST},
      {{2, 3, 1, 1.5f}, 1, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR},
      {{1, 2, 2, -0.5f}, 8, GL_REPEAT, GL_MIRRORED_REPEAT, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
      // Any other filter leaves GL's defaults.
      {{9, 0, 3, 0.25f}, 4, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_NEAREST_MIPMAP_LINEAR},
  };
  for (const Case& c : cases) {
    HostSampler s = drawing_->make_sampler(c.setup, c.anisotropy);
    GLint v = 0;
    GLfloat f = 0;
    glGetSamplerParameteriv(s, GL_TEXTURE_WRAP_S, &v);
    EXPECT_EQ(v, c.wrap_s);
    glGetSamplerParameteriv(s, GL_TEXTURE_WRAP_T, &v);
    EXPECT_EQ(v, c.wrap_t);
    glGetSamplerParameteriv(s, GL_TEXTURE_MAG_FILTER, &v);
    EXPECT_EQ(v, c.mag);
    glGetSamplerParameteriv(s, GL_TEXTURE_MIN_FILTER, &v);
    EXPECT_EQ(v, c.min);
    glGetSamplerParameterfv(s, GL_TEXTURE_LOD_BIAS, &f);
    // Exact comparison holds because each bias here is exactly representable as a float.
    EXPECT_EQ(f, c.setup.lod_bias);
    if (drawing_->features().anisotropic) {
      glGetSamplerParameterfv(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, &f);
      // Anisotropy 1 sets nothing: the default of 1 stays.
      EXPECT_EQ(f, c.anisotropy > 1 ? float(c.anisotropy) : 1.0f) << "anisotropy " << c.anisotropy;
    }
    drawing_->forget_sampler(s);
    EXPECT_FALSE(glIsSampler(s));
  }
}

TEST_P(GlTexturesTest, StampsAreReusedLastGivenBackFirst) {
  ASSERT_TRUE(drawing_->tells_time()) << "llvmpipe gives time stamps";
  // glFinish after each stamp lets the query finish, so both are ready and b's time is not earlier
  // than a's.
  uint32_t a = drawing_->make_stamp();
  glFinish();
  uint32_t b = drawing_->make_stamp();
  glFinish();
  ASSERT_NE(a, 0u);
  ASSERT_NE(a, b);
  ASSERT_TRUE(drawing_->stamp_ready(a));
  ASSERT_TRUE(drawing_->stamp_ready(b));
  EXPECT_GT(drawing_->stamp_time(a), 0u);
  EXPECT_GE(drawing_->stamp_time(b), drawing_->stamp_time(a));

  // Forgetting with true keeps the query for reuse; make_stamp hands kept queries back
  // last-forgotten first, so b comes before a.
  drawing_->forget_stamp(a, true);
  drawing_->forget_stamp(b, true);
  EXPECT_EQ(drawing_->make_stamp(), b);
  EXPECT_EQ(drawing_->make_stamp(), a);
  drawing_->forget_stamp(a, false);
  EXPECT_FALSE(glIsQuery(a)) << "a stamp given up without reuse is deleted";
  // a was deleted above, so the next stamp is expected to be a different name.
  uint32_t c = drawing_->make_stamp();
  EXPECT_NE(c, a);
  drawing_->forget_stamp(b, true);
  drawing_->forget_stamp(c, true);
}

TEST_P(GlTexturesTest, FeaturesOfTheTestContext) {
  // llvmpipe's 4.5 context has everything; MESA_GL_VERSION_OVERRIDE=4.1
  // takes 4.3 away. The fallback set has the rest switched off.
  GlFeatures detected = GlFeatures::detect();
  // Version as one number: 4.5 gives 45, 4.1 gives 41.
  const bool has43 = context_->major() * 10 + context_->minor() >= 43;
  EXPECT_EQ(detected.gl43, has43);
  EXPECT_TRUE(detected.texture_storage);
  // copy_image comes either with 4.3 or with the ARB_copy_image extension.
  EXPECT_EQ(detected.copy_image, has43 || GLEW_ARB_copy_image);
  // The fallback set switches off texture storage, copy image and invalidate whatever the context
  // has.
  const bool fallbacks = GetParam() == GlFeatureSet::fallbacks;
  EXPECT_EQ(drawing_->features().texture_storage, !fallbacks);
  EXPECT_EQ(drawing_->features().copy_image, !fallbacks);
  EXPECT_EQ(drawing_->features().invalidate, !fallbacks);
  EXPECT_TRUE(drawing_->can_draw_native());
  EXPECT_EQ(drawing_->can_list_fragments(), drawing_->features().gl43);
}

INSTANTIATE_TEST_SUITE_P(Features, GlTexturesTest,
                         testing::Values(GlFeatureSet::all, GlFeatureSet::fallbacks), feature_set_name);

}  // namespace
}  // namespace vesk::test

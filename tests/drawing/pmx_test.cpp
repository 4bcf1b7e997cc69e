// Neon 250 scenes drawn on OpenGL against the chip's arithmetic computed
// here on the CPU: depth codes, blend codes, shading, offset colour, fog,
// textures and samplers, native 2D.

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "support/temp_dir.h"
#include "tests/drawing/pmx_fixture.h"

namespace vesk::test {
namespace {

using PmxPictureTest = PmxTest;
// What only the OpenGL drawing shows of itself.
using GlPmxTest = PmxTest;

TEST_P(PmxPictureTest, EmptySceneIsOpaqueBlack) {
  PmxScene full;
  full.draws.push_back(add_rect(full, 0, 0, 640, 480, 0.5f, argb(255, 200, 100, 50)));
  draw(full);
  ASSERT_EQ(at(320, 240), (Rgb8{200, 100, 50}));
  PmxScene empty;
  draw(empty);
  for (size_t i = 0; i < picture_.size(); i += 4) {
    ASSERT_EQ(picture_[i] | picture_[i + 1] | picture_[i + 2], 0) << "texel " << i / 4;
    ASSERT_EQ(picture_[i + 3], 255) << "texel " << i / 4;
  }
}

// Each code compares the incoming 1/W with the one stored (larger nearer).
TEST_P(PmxPictureTest, DepthCodesCompareOneOverW) {
  const float stored = 0.5f;
  const float incoming[3] = {0.25f, 0.5f, 0.75f};  // farther, equal, nearer
  PmxScene scene;
  scene.most_w = 1.0f;
  for (unsigned code = 0; code < 8; ++code) {
    for (unsigned k = 0; k < 3; ++k) {
      const float x = float(code * 80), y = float(k * 160);
      scene.draws.push_back(add_rect(scene, x, y, x + 80, y + 160, stored, argb(255, 0, 0, 255)));
      PmxDraw d = add_rect(scene, x, y, x + 80, y + 160, incoming[k], argb(255, 255, 0, 0));
      d.depth_compare = uint8_t(code);
      scene.draws.push_back(d);
    }
  }
  draw(scene);
  for (unsigned code = 0; code < 8; ++code) {
    for (unsigned k = 0; k < 3; ++k) {
      const float a = incoming[k], b = stored;
      bool pass = false;
      switch (code) {
        case 0:
          pass = false;
          break;
        case 1:
          pass = a < b;
          break;
        case 2:
          pass = a == b;
          break;
        case 3:
          pass = a <= b;
          break;
        case 4:
          pass = clip_control() ? a > b : a >= b;
          break;
        case 5:
          pass = a != b;
          break;
        case 6:
          pass = a >= b;
          break;
        case 7:
          pass = true;
          break;
      }
      const Rgb8 want = pass ? Rgb8{255, 0, 0} : Rgb8{0, 0, 255};
      EXPECT_EQ(at(code * 80 + 40, k * 160 + 80), want) << "code " << code << " relation " << k;
    }
  }
}

TEST_P(PmxPictureTest, DepthWriteOffLeavesTheDepth) {
  PmxScene scene;
  PmxDraw near = add_rect(scene, 0, 0, 100, 100, 0.9f, argb(255, 255, 0, 0));
  near.depth_write = 0;
  scene.draws.push_back(near);
  PmxDraw far = add_rect(scene, 0, 0, 100, 100, 0.2f, argb(255, 0, 255, 0));
  far.depth_compare = 6;  // greater or equal: passes against the clear, not the near one
  scene.draws.push_back(far);
  draw(scene);
  EXPECT_EQ(at(50, 50), (Rgb8{0, 255, 0}));
}

// Every pair of blend codes over an opaque colour whose alpha stays one.
TEST_P(PmxPictureTest, EveryBlendPair) {
  const Colour below = unpack(argb(255, 40, 200, 120));
  const Colour source = unpack(argb(96, 200, 100, 30));
  PmxScene scene;
  scene.draws.push_back(add_rect(scene, 0, 0, 640, 480, 0.5f, argb(255, 40, 200, 120)));
  for (unsigned s = 0; s < 8; ++s) {
    for (unsigned d = 0; d < 8; ++d) {
      const float x = float(d * 80), y = float(s * 60);
      PmxDraw draw = add_rect(scene, x, y, x + 80, y + 60, 0.5f, argb(96, 200, 100, 30));
      draw.blend = 1;
      draw.use_alpha = 1;
      draw.source_blend = uint8_t(s);
      draw.destination_blend = uint8_t(d);
      scene.draws.push_back(draw);
    }
  }
  draw(scene);
  auto factor = [](unsigned code, float other, float alpha) {
    switch (code) {
      case 0:
        return 0.0f;
      case 1:
        return 1.0f;
      case 2:
        return other;
      case 3:
        return 1 - other;
      case 4:
        return alpha;
      case 5:
        return 1 - alpha;
      case 6:
        return 1.0f;  // destination alpha
      default:
        return 0.0f;
    }
  };
  for (unsigned s = 0; s < 8; ++s) {
    for (unsigned d = 0; d < 8; ++d) {
      auto channel = [&](float src, float dst) {
        return src * factor(s, dst, source.a) + dst * factor(d, src, source.a);
      };
      const Rgb8 want =
          to_rgb8({channel(source.r, below.r), channel(source.g, below.g), channel(source.b, below.b), 1});
      expect_near(at(d * 80 + 40, s * 60 + 30), want, 1,
                  "source " + std::to_string(s) + " destination " + std::to_string(d));
      EXPECT_EQ(alpha_at(d * 80 + 40, s * 60 + 30), 255);
    }
  }
}

// Texel over vertex colour by the shading code, with and without the
// vertex's and the texel's alpha, and the offset colour added.
TEST_P(PmxPictureTest, ShadingAlphaAndOffset) {
  const Colour vertex = unpack(argb(160, 200, 120, 60));
  const Colour texel = {80 / 255.f, 160 / 255.f, 240 / 255.f, 64 / 255.f};
  const Colour offset = unpack(argb(0, 100, 150, 20));
  PmxScene scene;
  scene.images.push_back(make_image(7, 4, 4, {solid_level(16, 80, 160, 240, 64)}));
  struct Case {
    unsigned shading, use_alpha, ignore_texture_alpha, add_offset;
  };
  std::vector<Case> cases;
  for (unsigned sh = 0; sh < 4; ++sh)
    for (unsigned ua = 0; ua < 2; ++ua)
      for (unsigned ia = 0; ia < 2; ++ia)
        for (unsigned of = 0; of < 2; ++of) cases.push_back({sh, ua, ia, of});
  // Each case twice: written as it is, and blended (source alpha, zero) to
  // show its alpha.
  for (size_t i = 0; i < cases.size(); ++i) {
    for (unsigned shown = 0; shown < 2; ++shown) {
      const float x = float(i % 16 * 40), y = float(i / 16 * 120 + shown * 60);
      PmxDraw d = add_rect(scene, x, y, x + 40, y + 60, 0.5f, argb(160, 200, 120, 60), argb(0, 100, 150, 20));
      d.image = 7;
      d.shading = uint8_t(cases[i].shading);
      d.use_alpha = uint8_t(cases[i].use_alpha);
      d.ignore_texture_alpha = uint8_t(cases[i].ignore_texture_alpha);
      d.offset = uint8_t(cases[i].add_offset);
      if (shown) {
        d.blend = 1;
        d.source_blend = 4;
        d.destination_blend = 0;
      }
      scene.draws.push_back(d);
    }
  }
  draw(scene);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Colour v = vertex, t = texel;
    if (!c.use_alpha) v.a = 1;
    if (c.ignore_texture_alpha) t.a = 1;
    Colour out = v;
    switch (c.shading) {
      case 0:
        out = t;
        break;
      case 1:
        out = {t.r * v.r, t.g * v.g, t.b * v.b, t.a};
        break;
      case 2:
        out = {v.r + (t.r - v.r) * t.a, v.g + (t.g - v.g) * t.a, v.b + (t.b - v.b) * t.a, v.a};
        break;
      case 3:
        out = {t.r * v.r, t.g * v.g, t.b * v.b, t.a * v.a};
        break;
    }
    if (c.add_offset) {
      out.r = std::min(out.r + offset.r, 1.0f);
      out.g = std::min(out.g + offset.g, 1.0f);
      out.b = std::min(out.b + offset.b, 1.0f);
    }
    const std::string what = "shading " + std::to_string(c.shading) + " use alpha " +
                             std::to_string(c.use_alpha) + " ignore texture alpha " +
                             std::to_string(c.ignore_texture_alpha) + " offset " +
                             std::to_string(c.add_offset);
    const unsigned x = unsigned(i % 16 * 40 + 20), y = unsigned(i / 16 * 120);
    expect_near(at(x, y + 30), to_rgb8(out), 1, what);
    expect_near(at(x, y + 90), to_rgb8({out.r * out.a, out.g * out.a, out.b * out.a, 1}), 1,
                what + " blended");
  }
}

// Table fog of 1/W at octave edges, inside steps, below z = 1 and past 256;
// the fog colour's red in bits 16-23.
TEST_P(PmxPictureTest, TableFog) {
  const float zs[] = {0.25f,  1.0f,   1.5f,   2.0f,   3.3f,   4.0f,    63.0f,
                      127.5f, 128.0f, 200.0f, 255.0f, 256.0f, 1000.0f, 0.0f};
  PmxScene scene;
  fill_fog_table(scene);
  scene.fog_density = 2.0f;
  scene.fog_color = 0x00FF8000;  // red 255, green 128, blue 0
  scene.most_w = 1000.0f;
  const size_t n = std::size(zs);
  for (size_t i = 0; i < n; ++i) {
    const float inv_w = zs[i] / 2.0f;
    const float x = float(i % 8 * 80), y = float(i / 8 * 240);
    PmxDraw d = add_rect(scene, x, y, x + 80, y + 120, inv_w, argb(255, 0, 0, 255));
    d.fog = 0;
    scene.draws.push_back(d);
    // Mode 3: the fog colour with the fog as its alpha, blended over black.
    PmxDraw m3 = add_rect(scene, x, y + 120, x + 80, y + 240, inv_w, argb(255, 0, 0, 255));
    m3.fog = 3;
    m3.blend = 1;
    m3.source_blend = 4;
    m3.destination_blend = 0;
    scene.draws.push_back(m3);
  }
  draw(scene);
  for (size_t i = 0; i < n; ++i) {
    // A 1/W of 0 is taken as 1e-7.
    const double inv_w = std::max(double(zs[i] / 2.0f), 1e-7);
    const float f = float(table_fog_reference(inv_w, 2.0, scene.fog_table));
    const unsigned x = unsigned(i % 8 * 80 + 40), y = unsigned(i / 8 * 240);
    const std::string what = "z " + std::to_string(zs[i]);
    expect_near(at(x, y + 60), to_rgb8({f, f * 128 / 255, 1 - f, 1}), 1, what);
    expect_near(at(x, y + 180), to_rgb8({f, f * 128 / 255, 0, 1}), 1, what + " as alpha");
  }
}

TEST_P(PmxPictureTest, VertexFogFromTheOffsetAlpha) {
  PmxScene scene;
  scene.fog_vertex_color = 0x00204060;
  const int fogs[] = {0, 64, 128, 255};
  for (int i = 0; i < 4; ++i) {
    PmxDraw d = add_rect(scene, float(i * 100), 0, float(i * 100 + 100), 100, 0.5f, argb(255, 250, 10, 130),
                         argb(fogs[i], 0, 0, 0));
    d.fog = 1;
    scene.draws.push_back(d);
  }
  PmxDraw none = add_rect(scene, 400, 0, 500, 100, 0.5f, argb(255, 250, 10, 130), argb(255, 0, 0, 0));
  none.fog = 2;
  scene.draws.push_back(none);
  draw(scene);
  for (int i = 0; i < 4; ++i) {
    const float f = float(fogs[i]) / 255;
    const Colour c = unpack(argb(255, 250, 10, 130)), fog = unpack(0x00204060);
    expect_near(at(unsigned(i * 100 + 50), 50),
                to_rgb8({c.r + (fog.r - c.r) * f, c.g + (fog.g - c.g) * f, c.b + (fog.b - c.b) * f, 1}), 1,
                "vertex fog " + std::to_string(fogs[i]));
  }
  EXPECT_EQ(at(450, 50), (Rgb8{250, 10, 130}));
}

// A fog table that did not change is not uploaded again: a table written
// into the drawing's fog texture behind its back stays in use until the
// scene's table changes.
TEST_P(GlPmxTest, UnchangedFogTableIsUploadedOnce) {
  PmxScene scene;
  for (int i = 0; i < 256; ++i) scene.fog_table[i] = 100;
  scene.fog_density = 1.0f;
  scene.fog_color = 0x00FFFFFF;
  PmxDraw d = add_rect(scene, 0, 0, 100, 100, 0.5f, argb(255, 0, 0, 0));
  d.fog = 0;
  scene.draws.push_back(d);
  draw(scene);
  EXPECT_EQ(at(50, 50), (Rgb8{100, 100, 100}));

  std::vector<uint8_t> other(256, 200);
  glBindTexture(GL_TEXTURE_2D, gl()->pmx()->fog_texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 128, 1, GL_RG, GL_UNSIGNED_BYTE, other.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  draw(scene);
  EXPECT_EQ(at(50, 50), (Rgb8{200, 200, 200})) << "the same table was uploaded again";

  scene.fog_table[255] = 101;  // not the step the pixels read, but a change
  draw(scene);
  EXPECT_EQ(at(50, 50), (Rgb8{100, 100, 100})) << "a changed table was not uploaded";
}

// The chip's wrap codes: 2 clamps, 1 mirrors, others repeat. A texture of a
// red and a green column drawn with u from 0 to 2 over 64 pixels.
TEST_P(PmxPictureTest, WrapCodes) {
  PmxScene scene;
  scene.images.push_back(make_image(3, 2, 1, {{255, 0, 0, 255, 0, 255, 0, 255}}));
  const unsigned codes[] = {0, 1, 2, 3};
  for (unsigned i = 0; i < 4; ++i) {
    PmxDraw d = add_rect(scene, 0, float(i * 20), 64, float(i * 20 + 20), 0.5f, argb(255, 255, 255, 255), 0,
                         0, 0, 2, 1);
    d.image = 3;
    d.wrap_u = uint8_t(codes[i]);
    d.wrap_v = 2;
    scene.draws.push_back(d);
  }
  draw(scene);
  const Rgb8 red{255, 0, 0}, green{0, 255, 0};
  const Rgb8 want[4][4] = {{red, green, red, green},
                           {red, green, green, red},
                           {red, green, green, green},
                           {red, green, red, green}};
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned k = 0; k < 4; ++k) {
      EXPECT_EQ(at(k * 16 + 8, i * 20 + 10), want[i][k]) << "wrap code " << codes[i] << " quarter " << k;
    }
  }
}

TEST_P(PmxPictureTest, PointAndBilinearFilters) {
  PmxScene scene;
  scene.images.push_back(
      make_image(5, 2, 2, {{0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}}));
  for (unsigned filter = 0; filter < 2; ++filter) {
    // u at the pixel's centre is 0.5: between the two texels' centres.
    PmxDraw d = add_rect(scene, float(filter * 10), 0, float(filter * 10 + 1), 1, 0.5f,
                         argb(255, 255, 255, 255), 0, 0, 0.25f, 1, 0.25f);
    d.image = 5;
    d.filter = uint8_t(filter);
    d.wrap_u = d.wrap_v = 2;
    scene.draws.push_back(d);
  }
  draw(scene);
  const Rgb8 point = at(0, 0);
  EXPECT_TRUE(point == (Rgb8{0, 0, 0}) || point == (Rgb8{255, 255, 255})) << point;
  expect_near(at(10, 0), Rgb8{128, 128, 128}, 2, "bilinear");
}

// Mip levels of their own colours, the texture drawn one texel a pixel: the
// LOD bias picks the level; levels are chosen, never blended.
TEST_P(PmxPictureTest, MipLevelsAndLodBias) {
  PmxScene scene;
  scene.images.push_back(make_image(
      9, 16, 16,
      {solid_level(256, 255, 0, 0, 255), solid_level(64, 0, 255, 0, 255), solid_level(16, 0, 0, 255, 255),
       solid_level(4, 255, 255, 0, 255), solid_level(1, 255, 0, 255, 255)}));
  const float biases[] = {0.0f, 1.0f, 2.0f, 1.4f, 9.0f};
  for (unsigned i = 0; i < 5; ++i) {
    PmxDraw d = add_rect(scene, float(i * 32), 0, float(i * 32 + 16), 16, 0.5f, argb(255, 255, 255, 255));
    d.image = 9;
    d.mipmapped = 1;
    d.lod_bias = biases[i];
    scene.draws.push_back(d);
  }
  draw(scene);
  const Rgb8 want[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 255}};
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(at(i * 32 + 8, 8), want[i]) << "bias " << biases[i];
}

TEST_P(GlPmxTest, SamplerKeyHoldsTheAnisotropy) {
  PmxScene scene;
  scene.images.push_back(make_image(4, 2, 2, {solid_level(4, 9, 9, 9, 255), solid_level(1, 9, 9, 9, 255)}));
  PmxDraw mip = add_rect(scene, 0, 0, 10, 10, 0.5f, argb(255, 0, 0, 0));
  mip.image = 4;
  mip.mipmapped = 1;
  mip.wrap_u = 1;
  mip.wrap_v = 2;
  mip.filter = 1;
  PmxDraw flat = mip;
  flat.mipmapped = 0;
  scene.draws = {mip, flat};
  draw(scene, 4);
  draw(scene, 1);
  const auto& samplers = gl()->pmx()->samplers;
  struct Expect {
    uint32_t key;
    float anisotropy;
  };
  const bool a = gl()->features().anisotropic;
  const Expect expects[] = {{4u << 6 | 1 | 2 << 2 | 1 << 4 | 1 << 5, a ? 4.0f : 1.0f},
                            {4u << 6 | 1 | 2 << 2 | 1 << 4, 1.0f},
                            {1u << 6 | 1 | 2 << 2 | 1 << 4 | 1 << 5, 1.0f},
                            {1u << 6 | 1 | 2 << 2 | 1 << 4, 1.0f}};
  EXPECT_EQ(samplers.size(), 4u);
  for (const Expect& e : expects) {
    auto found = samplers.find(e.key);
    ASSERT_NE(found, samplers.end()) << "key " << e.key;
    GLfloat value = 0;
    if (a) {
      glGetSamplerParameterfv(found->second, GL_TEXTURE_MAX_ANISOTROPY_EXT, &value);
      EXPECT_EQ(value, e.anisotropy) << "key " << e.key;
    }
    GLint wrap_s = 0, wrap_t = 0, min = 0;
    glGetSamplerParameteriv(found->second, GL_TEXTURE_WRAP_S, &wrap_s);
    glGetSamplerParameteriv(found->second, GL_TEXTURE_WRAP_T, &wrap_t);
    glGetSamplerParameteriv(found->second, GL_TEXTURE_MIN_FILTER, &min);
    EXPECT_EQ(wrap_s, GL_MIRRORED_REPEAT);
    EXPECT_EQ(wrap_t, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(min, (e.key & 32) ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
  }
}

// Textures live from the scene that brings them until a scene drops their
// key; a key nobody made samples texture 0 (black); a key both made and
// dropped by one hand-over gets no texture.
TEST_P(PmxPictureTest, TexturesByKey) {
  PmxScene first;
  first.images.push_back(make_image(1, 1, 1, {{10, 20, 30, 255}}));
  first.images.push_back(make_image(2, 1, 1, {{40, 50, 60, 255}}));
  first.dropped_images = {2, 77};  // 2 also made here; 77 never made
  PmxDraw d1 = add_rect(first, 0, 0, 10, 10, 0.5f, argb(255, 255, 255, 255));
  d1.image = 1;
  PmxDraw d2 = add_rect(first, 10, 0, 20, 10, 0.5f, argb(255, 255, 255, 255));
  d2.image = 2;
  PmxDraw d3 = add_rect(first, 20, 0, 30, 10, 0.5f, argb(255, 255, 255, 255));
  d3.image = 12345;
  first.draws = {d1, d2, d3};
  draw(first);
  EXPECT_EQ(at(5, 5), (Rgb8{10, 20, 30}));
  EXPECT_EQ(at(15, 5), (Rgb8{0, 0, 0}));
  EXPECT_EQ(at(25, 5), (Rgb8{0, 0, 0}));
  EXPECT_EQ(texture_count_of(2), 0u);
  EXPECT_EQ(textures_held(), 1u);

  PmxScene second;  // key 1 kept from the first scene
  PmxDraw again = add_rect(second, 0, 0, 10, 10, 0.5f, argb(255, 255, 255, 255));
  again.image = 1;
  second.draws = {again};
  draw(second);
  EXPECT_EQ(at(5, 5), (Rgb8{10, 20, 30}));

  PmxScene third;
  third.dropped_images = {1};
  PmxDraw gone = add_rect(third, 0, 0, 10, 10, 0.5f, argb(255, 255, 255, 255));
  gone.image = 1;
  third.draws = {gone};
  draw(third);
  EXPECT_EQ(at(5, 5), (Rgb8{0, 0, 0}));
  EXPECT_TRUE(textures_held() == 0);
}

// An image brought again under a key it already has replaces the old one,
// also for the sampler and set made for the old.
TEST_P(PmxPictureTest, ImageBroughtAgainReplacesTheOld) {
  PmxScene first;
  first.images.push_back(make_image(3, 1, 1, {{200, 0, 0, 255}}));
  PmxDraw d = add_rect(first, 0, 0, 10, 10, 0.5f, argb(255, 255, 255, 255));
  d.image = 3;
  first.draws = {d};
  draw(first);
  EXPECT_EQ(at(5, 5), (Rgb8{200, 0, 0}));
  PmxScene second;
  second.images.push_back(make_image(3, 2, 2, {solid_level(4, 0, 150, 0, 255)}));
  add_rect(second, 0, 0, 10, 10, 0.5f, argb(255, 255, 255, 255));
  second.draws = {d};
  draw(second);
  EXPECT_EQ(at(5, 5), (Rgb8{0, 150, 0}));
  EXPECT_EQ(textures_held(), 1u);
}

// Images whose levels do not fit their sizes get no texture (and no GL
// error); the draws naming them sample texture 0.
TEST_P(PmxPictureTest, MalformedImagesAreRefused) {
  PmxScene scene;
  scene.images.push_back(make_image(6, 4, 4, {solid_level(15, 1, 2, 3, 255)}));  // level too short
  scene.images.push_back(make_image(10, 2, 2,
                                    {solid_level(4, 1, 2, 3, 255), solid_level(1, 1, 2, 3, 255),
                                     solid_level(1, 1, 2, 3, 255)}));  // a level past 1 x 1
  scene.images.push_back(make_image(11, 0, 4, {solid_level(4, 1, 2, 3, 255)}));
  scene.images.push_back(make_image(12, 20000, 1, {solid_level(20000, 1, 2, 3, 255)}));
  scene.images.push_back(make_image(13, 2, 2, {}));
  scene.images.push_back(nullptr);
  scene.images.push_back(make_image(14, 2, 2, {solid_level(4, 1, 2, 3, 255), solid_level(1, 4, 5, 6, 255)}));
  const uint32_t keys[] = {6, 10, 11, 12, 13, 14};
  for (unsigned i = 0; i < 6; ++i) {
    PmxDraw d = add_rect(scene, float(i * 10), 0, float(i * 10 + 10), 10, 0.5f, argb(255, 255, 255, 255));
    d.image = keys[i];
    scene.draws.push_back(d);
  }
  draw(scene);
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ(texture_count_of(keys[i]), 0u) << "key " << keys[i];
    EXPECT_EQ(at(i * 10 + 5, 5), (Rgb8{0, 0, 0})) << "key " << keys[i];
  }
  EXPECT_EQ(at(55, 5), (Rgb8{1, 2, 3})) << "a whole image among them";
}

// A draw past the end of the vertices draws only the whole triangles there.
TEST_P(PmxPictureTest, DrawPastTheVerticesIsCut) {
  PmxScene scene;
  add_rect(scene, 0, 0, 100, 100, 0.5f, argb(255, 200, 0, 0));
  PmxDraw d = add_rect(scene, 0, 0, 100, 100, 0.5f, argb(255, 0, 200, 0));
  scene.vertices.pop_back();  // the second triangle of the second rectangle is cut short
  d.first = 3;
  d.count = 3000;
  scene.draws = {d};
  draw(scene);
  // Vertices 3-5: the first rectangle's lower right half; 6-8: the second's
  // upper left half; the two left over are no triangle.
  EXPECT_EQ(at(90, 90), (Rgb8{200, 0, 0}));
  EXPECT_EQ(at(10, 10), (Rgb8{0, 200, 0}));
}

// Colours run straight across the screen, texture coordinates with
// perspective: a rectangle whose right side is four times as near.
TEST_P(PmxPictureTest, ColoursWithoutPerspectiveUvWithIt) {
  PmxScene scene;
  scene.images.push_back(make_image(8, 2, 1, {{0, 0, 0, 255, 255, 255, 255, 255}}));
  auto v = [&](float x, float y, float inv_w, float u, uint32_t c) {
    scene.vertices.push_back(PmxVertex{x, y, inv_w, u, 0.5f, c, 0});
  };
  const uint32_t black = argb(255, 0, 0, 0), white = argb(255, 255, 255, 255);
  for (unsigned row = 0; row < 2; ++row) {
    const float y0 = float(row * 20), y1 = y0 + 20;
    v(0, y0, 0.25f, 0, black), v(200, y0, 1.0f, 1, white), v(0, y1, 0.25f, 0, black);
    v(200, y0, 1.0f, 1, white), v(200, y1, 1.0f, 1, white), v(0, y1, 0.25f, 0, black);
  }
  PmxDraw colour{};
  colour.first = 0;
  colour.count = 6;
  colour.depth_compare = 7;
  colour.fog = 2;
  PmxDraw texture = colour;
  texture.first = 6;
  texture.image = 8;
  texture.filter = 1;
  texture.wrap_u = texture.wrap_v = 2;
  scene.draws = {colour, texture};
  draw(scene);
  // At t of the way across: the colour t, u weighted by each side's 1/W.
  const float t = 100.5f / 200;
  const float u = (t * 1.0f) / ((1 - t) * 0.25f + t * 1.0f);
  expect_near(at(100, 10), to_rgb8({t, t, t, 1}), 1, "colour");
  // Bilinear between the two texels' centres at u = 0.25 and 0.75.
  const float texel = std::clamp((u - 0.25f) * 2, 0.0f, 1.0f);
  expect_near(at(100, 30), to_rgb8({texel, texel, texel, 1}), 2, "texture");
}

INSTANTIATE_TEST_SUITE_P(Features, PmxPictureTest,
                         testing::Values(PmxFeatureSet::all, PmxFeatureSet::hidden, PmxFeatureSet::vulkan),
                         pmx_feature_set_name);
INSTANTIATE_TEST_SUITE_P(Features, GlPmxTest, testing::Values(PmxFeatureSet::all, PmxFeatureSet::hidden),
                         pmx_feature_set_name);

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// The warm-up makes every program once, telling its progress; the programs
// go to the binary cache under their names and come back from it.
TEST_P(GlPmxTest, PrepareMakesEveryProgramOnce) {
  TempDir cache;
  gl()->set_cache_folder(cache.path().string());
  std::vector<std::pair<unsigned, unsigned>> steps;
  auto progress = [&](unsigned done, unsigned total) { steps.emplace_back(done, total); };
  gl()->prepare_pmx_programs({1, 2, 3}, progress);
  const unsigned total = gl()->features().gl43 ? 5 : 2;
  ASSERT_EQ(steps.size(), total + 1);
  for (unsigned i = 0; i <= total; ++i) EXPECT_EQ(steps[i], std::make_pair(i, total));
  const GlDrawing::Pmx* made = gl()->pmx();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->sort_program != 0, gl()->features().gl43);

  steps.clear();
  gl()->prepare_pmx_programs({}, progress);
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(gl()->pmx(), made);

  if (gl()->features().program_binary) {
    for (const char* name : {"pmx", "pmx-native"}) {
      EXPECT_TRUE(std::filesystem::exists(cache.file(std::string(name) + ".bin"))) << name;
    }
    const uint32_t read_back = gl()->programs_read_back();
    gl()->make_pmx({});
    EXPECT_EQ(gl()->programs_read_back(), read_back + total);
  }
  // The drawing works with the programs made ahead.
  PmxScene scene;
  scene.draws.push_back(add_rect(scene, 0, 0, 10, 10, 0.5f, argb(255, 7, 8, 9)));
  draw(scene);
  EXPECT_EQ(at(5, 5), (Rgb8{7, 8, 9}));
}

}  // namespace
}  // namespace vesk::test

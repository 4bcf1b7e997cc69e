// Scenes of both drawings against CPU references of the mesh shaders'
// arithmetic: colours, texture modes, the four light types with every
// attenuation, the spot table, fog, depth cue, stipple, alpha test and
// weighing by alpha; on OpenGL (all features and the fallbacks) and Vulkan,
// each Vulkan picture also compared with OpenGL's.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "tests/drawing/scene_fixture.h"

namespace vesk::test {
namespace {

// A float triple for the CPU references; every operator below works component by component, so a
// product of two V3 is the per-channel product, not a dot product.
struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(V3 a) { return std::sqrt(dot(a, a)); }
V3 normalize(V3 a) { return a * (1.0f / length(a)); }
// Moves each component from a towards b by its own factor: t = (0.5, 0, 1) gives a.x halfway to
// b.x, a.y unchanged and b.z.
V3 mix(V3 a, V3 b, V3 t) {
  return {a.x + (b.x - a.x) * t.x, a.y + (b.y - a.y) * t.y, a.z + (b.z - a.z) * t.z};
}
// The same blend with one factor for all three components.
V3 mix(V3 a, V3 b, float t) { return mix(a, b, V3{t, t, t}); }
// Maps three bytes onto 0 to 1, as a shader reads normalised channels: 255 gives 1.0 and 128 about
// 0.502.
V3 bytes3(const uint8_t* b) { return {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f}; }

// Clamps to 0 to 1 and rounds to the nearest byte, as a unorm target stores it: 0.5 gives 128
// (127.5 rounded away from zero), -0.2 gives 0 and 1.3 gives 255.
uint8_t unorm(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

class MeshSceneTest : public SceneTest {};

// Samples every third pixel, inside and outside the quad, and compares all four bytes exactly with
// no tolerance.
TEST_P(MeshSceneTest, UnlitColourOverTheClear) {
  SceneList s;
  GpuMesh mesh = s.quad(100, 100, 200, 150, [](GpuVertex& v, int) {
    v.diffuse[0] = 10, v.diffuse[1] = 200, v.diffuse[2] = 77, v.diffuse[3] = 255;
  });
  Texels got = draw_scene(*drawing_, s.list, {{mesh, plain_setup()}});
  for (unsigned y = 0; y < 480; y += 3) {
    for (unsigned x = 0; x < 640; x += 3) {
      const bool inside = x >= 100 && x < 200 && y >= 100 && y < 150;
      // Replacing writes alpha 0: the 3D picture lets nothing through there.
      const std::array<uint8_t, 4> want =
          inside ? std::array<uint8_t, 4>{10, 200, 77, 0} : std::array<uint8_t, 4>{0, 0, 0, 255};
      ASSERT_EQ(std::memcmp(texel(got, 640, x, y), want.data(), 4), 0) << x << "," << y;
    }
  }
}

// The texture modes, as the fragment stage combines texel and colours.
struct TextureCase {
  const char* what;
  bool alpha_mode;
  unsigned tex_mode;
};

TEST_P(MeshSceneTest, TextureModesMatchTheReference) {
  // The quad is also 64 pixels wide with texcoords 0 to 1, so the reference reads one texel per
  // pixel at (x - 100, y - 100).
  constexpr unsigned kSize = 64;
  std::vector<uint16_t> texels(kSize * kSize);
  // A fixed seed gives every run and both drawings the same texels; each 32-bit draw is cut to its
  // low 16 bits.
  std::mt19937 rng(90);
  for (auto& t : texels) t = uint16_t(rng());
  const TextureLevel level{texels.data(), kSize, 0, 0, kSize, kSize};
  HostTexture texture =
      drawing_->make_texture(TexelFormat::argb4444, std::span<const TextureLevel>(&level, 1));
  HostSampler sampler = drawing_->make_sampler(SamplerSetup{0, 0, 0, 0}, 1);

  const uint8_t diffuse[3] = {200, 40, 90}, color1[3] = {30, 60, 250};
  // Vertex alpha 153 is 0.6 on the shader's scale.
  const float alpha = 153 / 255.0f;
  const TextureCase cases[] = {{"texel", false, 0},
                               {"texel over diffuse", false, 1},
                               {"texel times material", false, 2},
                               {"diffuse with texel alpha", false, 3},
                               {"material over diffuse", false, 4},
                               {"alpha mode", true, 0}};
  for (const TextureCase& c : cases) {
    SceneList s;
    GpuMesh mesh = s.quad(100, 100, 164, 164, [&](GpuVertex& v, int i) {
      std::copy(diffuse, diffuse + 3, v.diffuse);
      v.diffuse[3] = 153;
      std::copy(color1, color1 + 3, v.ambient);
      // Corner i of the quad gets texcoords (0,0), (1,0), (1,1) and (0,1) for i = 0 to 3, so the
      // texture spans the quad once.
      v.texcoord[0] = (i == 1 || i == 2) ? 1.0f : 0.0f;
      v.texcoord[1] = (i >= 2) ? 1.0f : 0.0f;
    });
    MeshSetup setup = plain_setup();
    setup.variant.has_texture = true;
    setup.variant.alpha_mode = c.alpha_mode;
    setup.variant.tex_mode = c.tex_mode;
    setup.texture = texture;
    setup.sampler = sampler;
    setup.blend_index = 1;  // alpha blend over the black clear: the alpha shows in the colour
    Texels got = draw_scene(*drawing_, s.list, {{mesh, setup}});
    for (unsigned y = 100; y < 164; ++y) {
      for (unsigned x = 100; x < 164; ++x) {
        const uint16_t t = texels[(y - 100) * kSize + (x - 100)];
        // Low nibble to the first channel, the next two to the second and third, the top nibble to
        // alpha, each over 15: 0xF gives 1.0 and 0x8 about 0.533.
        const V3 tex{(t & 15) / 15.0f, (t >> 4 & 15) / 15.0f, (t >> 8 & 15) / 15.0f};
        const float ta = (t >> 12) / 15.0f;
        const V3 d = bytes3(diffuse), c1 = bytes3(color1);
        V3 base;
        float a = alpha;
        // Alpha mode mixes diffuse towards the texel by the vertex alpha and takes the texel's
        // alpha alone; every other branch multiplies the texel's alpha by the vertex alpha, and
        // mode 0 or any unknown mode uses the bare texel.
        if (c.alpha_mode) {
          base = mix(d, tex, alpha), a = ta;
        } else if (c.tex_mode == 1) {
          base = mix(d, tex, ta);
        } else if (c.tex_mode == 2) {
          base = tex * c1, a = ta * alpha;
        } else if (c.tex_mode == 3) {
          base = d, a = ta * alpha;
        } else if (c.tex_mode == 4) {
          base = mix(d, c1, tex), a = ta * alpha;
        } else {
          base = tex, a = ta * alpha;
        }
        const uint8_t* p = texel(got, 640, x, y);
        // Alpha blending over the black clear leaves colour times alpha: base 1.0 with a = 0.6
        // shows 153.
        const float want[3] = {base.x * a, base.y * a, base.z * a};
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_LE(std::abs(int(p[ch]) - int(unorm(want[ch]))), 1) << c.what << " at " << x << "," << y;
        }
        // The stored alpha is 1 - a: a = 0.6 leaves 102.
        ASSERT_LE(std::abs(int(p[3]) - int(unorm(1 - a))), 1) << c.what << " alpha at " << x << "," << y;
      }
    }
  }
  // Freed only once every case has drawn with them.
  drawing_->forget_sampler(sampler);
  drawing_->forget_textures(std::span<const HostTexture>(&texture, 1));
}

// One light of the reference, in the drawing's terms.
struct LightCase {
  const char* what;
  unsigned type;
  unsigned att_type;
  unsigned shading_mode;
  float extents[2];
};

// A light as the reference needs it: colours and the ambient level as 0 to 1 floats, the spot
// table divided by 1024.
struct RefLight {
  V3 position, direction, color, spot;
  float ambient;
  float extents[2];
  float cone[2];
  float table[16];
};

// apply_light of the fragment stage.
void apply_light(const RefLight& l, unsigned type, unsigned att_type, V3 P, V3 N, float shininess,
                 V3& diffuse_sum, V3& specular_sum) {
  // Type 3 adds its colour with no direction, attenuation or specular part.
  if (type == 3) {
    diffuse_sum = diffuse_sum + l.color;
    return;
  }
  float distance;
  V3 L;
  // A directional light uses its direction unnormalised: its length acts as the distance for
  // attenuation, about 1.063 for (0.3, 0.2, 1).
  if (type == 0) {
    distance = length(l.direction);
    L = l.direction * (1 / distance);
  } else {
    V3 delta = l.position - P;
    distance = length(delta);
    L = delta * (1 / distance);
  }
  const float x = l.extents[0], y = l.extents[1];
  float att = 1;
  // Types 0 to 3 scale distance, its square, its inverse or its inverse square, add y, multiply by
  // x and clamp to 0 to 1; type 4 leaves 1. Near the picture centre the point light is about 78.7
  // away, so type 0 with 1/300 gives about 0.26.
  if (att_type == 0) att = std::clamp(x * (distance + y), 0.0f, 1.0f);
  if (att_type == 1) att = std::clamp(x * (distance * distance + y), 0.0f, 1.0f);
  if (att_type == 2) att = std::clamp(x * (1 / distance + y), 0.0f, 1.0f);
  if (att_type == 3) att = std::clamp(x * (1 / (distance * distance) + y), 0.0f, 1.0f);
  // The cosine to the reversed spot direction, less cone[0], times cone[1], is spread over 0 to 15
  // and read between table points; point stops at 14 so point + 1 stays inside. A cosine of 0.9
  // gives (0.9 - 0.5) x 2 x 15 = 12, table[12]; where = 0 is outside the cone and gives 0.
  if (type == 2) {
    const float where = 15 * std::clamp((dot(L, normalize(l.spot * -1)) - l.cone[0]) * l.cone[1], 0.0f, 1.0f);
    const int point = std::min(int(where), 14);
    att *= where > 0 ? l.table[point] + (l.table[point + 1] - l.table[point]) * (where - point) : 0;
  }
  const float nl = dot(N, L);
  // The light's ambient level is added to the clamped N.L before attenuation, so attenuation also
  // dims the ambient part.
  diffuse_sum = diffuse_sum + l.color * (att * (std::max(nl, 0.0f) + l.ambient));
  // The eye sits at the origin, so -normalize(P) points at it; specular needs both the light in
  // front of the surface and the reflection towards the eye.
  const V3 I = L * -1;
  const V3 R = I - N * (2 * dot(N, I));
  const float rv = dot(R, normalize(P) * -1);
  if (nl > 0 && rv > 0) specular_sum = specular_sum + l.color * (att * std::pow(rv, shininess));
}

TEST_P(MeshSceneTest, EachLightTypeAndAttenuation) {
  // The light as the list holds it.
  GpuLight light{};
  light.position[0] = 30, light.position[1] = -20, light.position[2] = -250;
  light.direction[0] = 0.3f, light.direction[1] = 0.2f, light.direction[2] = 1;
  light.colour[0] = 200, light.colour[1] = 150, light.colour[2] = 100;
  light.flags = 2u << GpuLight::kAmbientLevelShift;  // an ambient level of 2/16
  light.spot[2] = -1;                                // pointing at the quad
  light.cone[0] = 0.5f, light.cone[1] = 2.0f;
  GpuLightTable table{};
  // Uneven steps (k = 1 gives 84, k = 2 gives 168) make a wrong interpolation show.
  for (unsigned k = 0; k < 16; ++k) table.points[0][k] = uint16_t(k * 64 + (k % 3) * 20);

  RefLight ref{};
  ref.position = {30, -20, -250};
  ref.direction = {0.3f, 0.2f, 1};
  ref.color = {200 / 255.0f, 150 / 255.0f, 100 / 255.0f};
  ref.spot = {0, 0, -1};
  // 2 x 1/16, the level the flags give the light.
  ref.ambient = 2 * 0.0625f;
  ref.cone[0] = 0.5f, ref.cone[1] = 2.0f;
  for (unsigned k = 0; k < 16; ++k) ref.table[k] = table.points[0][k] / 1024.0f;

  // Four types by five attenuations makes 20 cases, then 3 shading modes with a point light and no
  // attenuation.
  std::vector<LightCase> cases;
  // The fifth pair goes with attenuation 4, which ignores it.
  const float extents[5][2] = {{1 / 300.0f, 0}, {1 / 60000.0f, 0.0f}, {40, 0}, {8000, 0.0f}, {0, 0}};
  for (unsigned type = 0; type < 4; ++type) {
    for (unsigned att = 0; att < 5; ++att)
      cases.push_back({"light", type, att, 0, {extents[att][0], extents[att][1]}});
  }
  for (unsigned shading = 1; shading < 4; ++shading) cases.push_back({"shading", 1, 4, shading, {0, 0}});

  const uint8_t diffuse[3] = {180, 160, 140}, specular[4] = {100, 200, 250, 12};
  const float material[3] = {0.25f, 0.5f, 0.125f};
  const uint16_t viewport_ambient[3] = {40, 80, 120};
  for (const LightCase& c : cases) {
    SceneList s;
    GpuViewport vp = standard_viewport();
    std::copy(viewport_ambient, viewport_ambient + 3, vp.ambient);
    s.viewport = s.list.add_viewport(vp);
    GpuLightset set{};
    set.lights[0] = light;
    set.mask = 0x1C;  // lights 1-3 off
    set.lights[0].attenuation[0] = c.extents[0];
    set.lights[0].attenuation[1] = c.extents[1];
    s.lightset = s.list.add_lightset(set, table);
    GpuMesh mesh = s.quad(200, 150, 440, 330, [&](GpuVertex& v, int) {
      std::copy(diffuse, diffuse + 3, v.diffuse);
      std::copy(specular, specular + 4, v.specular);
      std::copy(material, material + 3, v.material_colour);
      v.normal[0] = 0.1f, v.normal[1] = -0.1f, v.normal[2] = 1;
    });
    MeshSetup setup = plain_setup();
    MeshVariant& v = setup.variant;
    v.has_lighting = true;
    v.shading_mode = c.shading_mode;
    v.lights[0] = {true, c.type, c.att_type};
    Texels got = draw_scene(*drawing_, s.list, {{mesh, setup}});

    ref.extents[0] = c.extents[0], ref.extents[1] = c.extents[1];
    const V3 N = normalize({0.1f, -0.1f, 1});
    const V3 base = bytes3(diffuse);
    const V3 amb_u{viewport_ambient[0] / 255.0f, viewport_ambient[1] / 255.0f, viewport_ambient[2] / 255.0f};
    const V3 carried_ambient{material[0], material[1], material[2]};
    int worst = 0;
    for (unsigned y = 152; y < 330; y += 11) {
      for (unsigned x = 202; x < 440; x += 13) {
        // Each sampled pixel centre placed at eye depth -320, offset from the picture centre
        // 320,240, as the reference expects of the standard viewport.
        const V3 P{x + 0.5f - 320, y + 0.5f - 240, -320};
        V3 dsum, ssum;
        // The shininess is the specular byte itself: 12.
        apply_light(ref, c.type, c.att_type, P, N, 255 * (specular[3] / 255.0f), dsum, ssum);
        // Mode 1 adds the viewport's ambient times the carried material colour, mode 2 adds that
        // colour as emission, mode 3 drops specular, mode 0 has none of these.
        const V3 ambient_term = c.shading_mode == 1 ? amb_u * carried_ambient : V3{};
        const V3 emission = c.shading_mode == 2 ? carried_ambient : V3{};
        V3 colour = (ambient_term + dsum + emission) * base;
        // Specular is scaled by 255/64: a specular byte of 100 adds about 1.56 per unit of
        // specular light.
        if (c.shading_mode != 3) colour = colour + ssum * bytes3(specular) * (255.0f / 64.0f);
        const uint8_t* p = texel(got, 640, x, y);
        const float want[3] = {colour.x, colour.y, colour.z};
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(int(p[ch]) - int(unorm(want[ch]))));
      }
    }
    // The worst difference over the sampled grid, not each pixel, is held to 2.
    EXPECT_LE(worst, 2) << c.what << " type " << c.type << " attenuation " << c.att_type << " shading "
                        << c.shading_mode;
  }
}

TEST_P(MeshSceneTest, FogAndDepthCue) {
  struct Case {
    const char* what;
    bool fog, cue;
    float p, q;
    std::array<int, 4> want;  // at the quad's pixels; -1: stays the clear colour
  };
  // Fog towards (255, 0, 128) halfway at depth 320: P = Q = 1/640.
  // Cue with Q = 1/160: alpha 1 - (320 - 160) / 640 = 0.75, blended over black.
  const Case cases[] = {
      {"fog halfway", true, false, 1 / 640.0f, 1 / 640.0f, {int(std::lround((100 + 255) / 2.0)), 50, 89, 0}},
      {"fog with P at 0 leaves the colour", true, false, 0, 1 / 640.0f, {100, 100, 50, 0}},
      {"fog with Q below 0 leaves the colour", true, false, 1 / 640.0f, -1, {100, 100, 50, 0}},
      {"depth cue", false, true, 1 / 640.0f, 1 / 160.0f, {75, 75, 38, 64}},
      {"depth cue past its end discards", false, true, 1 / 640.0f, -1 / 400.0f, {-1, -1, -1, -1}},
  };
  // Fog halfway: red (100 + 255) / 2 = 177.5 rounds to 178, blue (50 + 128) / 2 = 89. Cue at 0.75:
  // 100 gives 75, 50 gives 37.5, rounded to 38, and alpha 0.25 gives 64.
  for (const Case& c : cases) {
    SceneList s;
    GpuViewport vp = standard_viewport();
    vp.depth_queue_p = c.p;
    vp.depth_queue_q = c.q;
    vp.depth_queue_colour[0] = 255, vp.depth_queue_colour[1] = 0, vp.depth_queue_colour[2] = 128;
    s.viewport = s.list.add_viewport(vp);
    GpuMesh mesh = s.quad(
        50, 50, 90, 90, [](GpuVertex& v, int) { v.diffuse[0] = 100, v.diffuse[1] = 100, v.diffuse[2] = 50; });
    MeshSetup setup = plain_setup();
    setup.variant.has_fog = c.fog;
    setup.variant.has_cue = c.cue;
    // Only the cue's alpha must reach the colour, so only it blends; fog replaces.
    setup.blend_index = c.cue ? 1 : 0;
    Texels got = draw_scene(*drawing_, s.list, {{mesh, setup}});
    const uint8_t* p = texel(got, 640, 70, 70);
    for (int ch = 0; ch < 4; ++ch) {
      // A discarded pixel keeps the clear: black with alpha 255.
      const int want = c.want[0] < 0 ? (ch == 3 ? 255 : 0) : c.want[ch];
      EXPECT_LE(std::abs(int(p[ch]) - want), 1) << c.what << " channel " << ch;
    }
  }
}

TEST_P(MeshSceneTest, StipplePatternsDiscardTheirPixels) {
  // Bit 0 of a pattern is the top left pixel of each 4 x 4 block; the table
  // as the board has it.
  const uint16_t table[32] = {0xFFFF, 0xFBFE, 0xFAFA, 0x7ADA, 0x5A5A, 0x5258, 0x5050, 0x1040,
                              0x0000, 0x0401, 0x0505, 0x8525, 0xA5A5, 0xADA7, 0xAFAF, 0xEFBF,
                              0xFFFF, 0xFDF7, 0xF5F5, 0xE5B5, 0xA5A5, 0xA4A1, 0xA0A0, 0x8020,
                              0x0000, 0x0208, 0x0A0A, 0x1A4A, 0x5A5A, 0x5B5E, 0x5F5F, 0x7FDF};
  // Every entry of the table, then two with bits above the low five, each a
  // 32 x 32 quad on a 40-pixel grid (16 a row), all in one scene.
  std::vector<uint32_t> patterns;
  // Then 0x27 and 0xFFFFFFED, whose low five bits (7 and 13) alone must choose the entry.
  for (uint32_t p = 0; p < 32; ++p) patterns.push_back(p);
  patterns.push_back(0x27);
  patterns.push_back(0xFFFFFFED);
  SceneList s;
  std::vector<SceneMesh> meshes;
  MeshSetup setup = plain_setup();
  setup.variant.has_pattern = true;
  for (size_t i = 0; i < patterns.size(); ++i) {
    // Sixteen quads a row, 40 apart, so the 34 quads take three rows.
    const float x = float(i % 16 * 40), y = float(i / 16 * 40);
    GpuMesh mesh = s.quad(x, y, x + 32, y + 32);
    mesh.pattern = patterns[i];
    meshes.push_back({mesh, setup});
  }
  Texels got = draw_scene(*drawing_, s.list, meshes);
  for (size_t i = 0; i < patterns.size(); ++i) {
    const unsigned x0 = unsigned(i % 16 * 40), y0 = unsigned(i / 16 * 40);
    const uint16_t bits = table[patterns[i] & 0x1F];
    for (unsigned y = 0; y < 32; ++y) {
      for (unsigned x = 0; x < 32; ++x) {
        // Rows counted from the bottom: row 3 of a block is its top.
        const bool drawn = bits >> ((3 - (y & 3)) * 4 + (x & 3)) & 1;
        // Picture row 3, column 0 of a block reads bit 0, the pattern's top left pixel.
        ASSERT_EQ(texel(got, 640, x0 + x, y0 + y)[0], drawn ? 255 : 0)
            << "pattern " << patterns[i] << " at " << x << "," << y;
      }
    }
  }
}

TEST_P(MeshSceneTest, AlphaTestAndWeighingByAlpha) {
  struct Case {
    const char* what;
    uint8_t alpha;
    float alpha_ref;
    bool weigh;
    int want_red;  // -1: discarded
  };
  // A fragment passes only with alpha strictly above the reference: 128 over 0.5 passes, 128 at
  // 128/255 is dropped, -1 lets every fragment through. Weighed, 200 x 128/255 = 100.4 shows as
  // 100.
  const Case cases[] = {
      {"above the reference", 128, 0.5f, false, 200},
      {"below the reference", 127, 0.5f, false, -1},
      {"at the reference is discarded", 128, 128 / 255.0f, false, -1},
      {"weighed by alpha", 128, -1, true, int(std::lround(200 * 128 / 255.0))},
  };
  for (const Case& c : cases) {
    SceneList s;
    GpuMesh mesh = s.quad(10, 10, 20, 20, [&](GpuVertex& v, int) {
      v.diffuse[0] = 200;
      v.diffuse[3] = c.alpha;
    });
    MeshSetup setup = plain_setup();
    setup.weigh_by_alpha = c.weigh;
    // The third field is the polygon type's alpha reference.
    Texels got = draw_scene(*drawing_, s.list, {{mesh, setup}}, PolytypeSetup{1, 0, c.alpha_ref});
    const int red = texel(got, 640, 15, 15)[0];
    EXPECT_LE(std::abs(red - (c.want_red < 0 ? 0 : c.want_red)), 1) << c.what;
    // A discarded fragment must leave the clear's alpha too, not only black.
    if (c.want_red < 0) {
      EXPECT_EQ(texel(got, 640, 15, 15)[3], 255) << c.what << ": the clear stays";
    }
  }

  // A lit colour above 1 keeps its excess until weighed: 1.6 x 0.5 = 0.8.
  SceneList s;
  GpuLightset set{};
  set.mask = 0x1C;
  // 408 is 1.6 on the 0 to 1 scale, beyond what a byte holds.
  set.lights[0].colour[0] = set.lights[0].colour[1] = set.lights[0].colour[2] = 408;
  s.lightset = s.list.add_lightset(set, GpuLightTable{});
  GpuMesh mesh = s.quad(10, 10, 20, 20, [](GpuVertex& v, int) { v.diffuse[3] = 128; });
  MeshSetup setup = plain_setup();
  setup.variant.has_lighting = true;
  // Type 3 with attenuation 4: the colour is added whole.
  setup.variant.lights[0] = {true, 3, 4};
  setup.weigh_by_alpha = 1;
  Texels got = draw_scene(*drawing_, s.list, {{mesh, setup}});
  // 1.6 x 128/255 x 255 is 204.8, which rounds to 205.
  EXPECT_LE(std::abs(int(texel(got, 640, 15, 15)[1]) - int(std::lround(408 / 255.0 * 128 / 255.0 * 255))), 1);
}

// Without the bias the second quad wins the equal depth and the pixel is green; with it the red
// first quad stays in front.
TEST_P(MeshSceneTest, DepthBiasBringsAMeshForward) {
  // Two quads at the same depth: the second one drawn loses the less-or-equal
  // test only when the first carries a bias (depth scaled towards the eye).
  for (bool bias : {false, true}) {
    SceneList s;
    GpuMesh first = s.quad(10, 10, 30, 30, [](GpuVertex& v, int) { v.diffuse[1] = v.diffuse[2] = 0; });
    GpuMesh second = s.quad(10, 10, 30, 30, [](GpuVertex& v, int) { v.diffuse[0] = v.diffuse[2] = 0; });
    first.depth_bias = 100;
    Texels got = draw_scene(*drawing_, s.list, {{first, plain_setup()}, {second, plain_setup()}},
                            PolytypeSetup{1, uint8_t(bias), -1.0f});
    EXPECT_EQ(texel(got, 640, 20, 20)[0], bias ? 255 : 0) << (bias ? "with" : "without") << " the bias";
  }
}

// The bias scales the eye position by 1 - (n AND 0x3FF) x s, with s the
// float 0x38B33333 (0.0875 / 1024), and the depth test compares the log
// depths. A biased green quad at depth 400 is drawn over two red quads set
// a relative 2e-4 nearer and farther than where that puts it: it shows over
// the farther one only. With the bias switched off for the polygon type it
// stays behind both.
TEST_P(MeshSceneTest, DepthBiasStepAgainstTheReference) {
  struct Case {
    const char* what;
    float bias;
  };
  const Case cases[] = {
      {"the whole field", 1023},
      {"a small bias", 40},
      {"bit 10 is not part of the step", 1100},
      {"a negative bias steps by its low ten bits", -1},
      {"-300 steps by 724", -300},
  };
  const float step = std::bit_cast<float>(0x38B33333u);
  for (const Case& c : cases) {
    // Only the low ten bits count: 1100 steps by 76, -1 by 1023, -300 by 724. A bias of 40 gives 1
    // - 40 x 8.545e-5, about 0.99658.
    const float scale = 1.0f - float(int32_t(c.bias) & 0x3FF) * step;
    for (bool on : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (on ? "" : ", switched off"));
      SceneList s;
      auto red = [](GpuVertex& v, int) { v.diffuse[1] = v.diffuse[2] = 0; };
      auto green = [](GpuVertex& v, int) { v.diffuse[0] = v.diffuse[2] = 0; };
      // For 40 the biased quad lands near 398.63, between the red quads at about 398.55 and
      // 398.71.
      GpuMesh nearer = s.quad(10, 10, 30, 30, red, 400 * scale * (1 - 2e-4f));
      GpuMesh farther = s.quad(40, 10, 60, 30, red, 400 * scale * (1 + 2e-4f));
      // Drawn last and wider than both red quads, so at x = 65 it is alone and must show in either
      // case.
      GpuMesh biased = s.quad(0, 10, 70, 30, green, 400);
      biased.depth_bias = c.bias;
      Texels got = draw_scene(*drawing_, s.list,
                              {{nearer, plain_setup()}, {farther, plain_setup()}, {biased, plain_setup()}},
                              PolytypeSetup{1, uint8_t(on), -1.0f});
      EXPECT_EQ(texel(got, 640, 20, 20)[0], 255) << "the nearer quad stays in front";
      EXPECT_EQ(texel(got, 640, 50, 20)[1], on ? 255 : 0) << "the farther quad is covered";
      EXPECT_EQ(texel(got, 640, 65, 20)[1], 255) << "the biased quad where it is alone";
    }
  }
}

// Every case runs on every backend the fixture lists.
INSTANTIATE_TEST_SUITE_P(Drawings, MeshSceneTest, all_backends(), scene_backend_name);

}  // namespace
}  // namespace vesk::test

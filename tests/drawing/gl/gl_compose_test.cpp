// Layers, compose, present and the loading screen of the OpenGL drawing
// against CPU references of the compose and present arithmetic.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/drawing/gl/gl_fixture.h"

namespace vesk::test {
namespace {

using GlComposeTest = GlDrawingTest;

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

Rgba mix(Rgba x, Rgba y, float t) {
  return {x.r * (1 - t) + y.r * t, x.g * (1 - t) + y.g * t, x.b * (1 - t) + y.b * t, x.a * (1 - t) + y.a * t};
}
float mix(float x, float y, float t) { return x * (1 - t) + y * t; }

Rgba from_rgba8(const uint8_t* p) { return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f}; }

Rgba from_1555(uint16_t v) {
  return {(v & 31) / 31.0f, (v >> 5 & 31) / 31.0f, (v >> 10 & 31) / 31.0f, float(v >> 15)};
}

Rgba from_2101010(uint32_t v) {
  return {(v & 1023) / 1023.0f, (v >> 10 & 1023) / 1023.0f, (v >> 20 & 1023) / 1023.0f, (v >> 30) / 3.0f};
}

uint8_t to_unorm8(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The inputs of a compose at scale 1: the list picture (rows bottom first, as
// GL holds it) and the two layers (640 texels a row as the board gives them).
struct ComposeInputs {
  Texels list;
  std::vector<uint16_t> layer1;  // 1-5-5-5
  std::vector<uint32_t> layer2;  // 2-10-10-10
};

ComposeInputs make_inputs() {
  ComposeInputs in;
  in.list = random_texels(640 * 480, 50);
  // Half the 3D picture opaque, so that the 3D key both covers and lets through.
  for (size_t i = 0; i < 640 * 480; i += 2) in.list[i * 4 + 3] = 255;
  std::mt19937 rng(51);
  in.layer1.resize(640 * 480);
  in.layer2.resize(640 * 480);
  for (auto& t : in.layer1) t = uint16_t(rng());
  for (auto& t : in.layer2) t = uint32_t(rng());
  return in;
}

// compose.frag on the CPU for the final pixel (x, y), y from the bottom.
Rgba compose_reference(const Compose& v, const ComposeInputs& in, const bool present[2], unsigned x,
                       unsigned y) {
  const Rgba none{0, 0, 0, 1};  // what an unbound texture samples as
  auto layer = [&](unsigned which, unsigned row) -> Rgba {
    if (which == 1) return present[0] ? from_1555(in.layer1[row * 640 + x]) : none;
    return present[1] ? from_2101010(in.layer2[row * 640 + x]) : none;
  };
  auto source = [&](uint8_t which, bool inverted) -> Rgba {
    const unsigned row = inverted ? 479 - y : y;
    if (which == 0) return from_rgba8(&in.list[(row * 640 + x) * 4]);
    return layer(which == 1 ? 1 : 2, row);
  };
  auto times = [](Rgba c, float m) { return Rgba{c.r * m, c.g * m, c.b * m, c.a * m}; };
  Rgba F = times(source(v.front, v.invert_f), v.mult_f);
  Rgba B = times(source(v.back, v.invert_b), v.mult_b);
  Rgba L1 = v.layer1 ? layer(1, 479 - y) : none;
  Rgba L2 = v.layer2 ? layer(2, 479 - y) : none;
  const float on1 = v.mult_1 > 0 ? 1 : 0, on2 = v.mult_2 > 0 ? 1 : 0;
  const float cover1 = v.keyed_1 ? (L1.a >= 0.1f ? 1 : 0) : 1;
  const float cover2 = v.keyed_2 ? (L2.a >= 0.1f ? 1 : 0) : 1;
  if (v.invert_f) F.a = 0;
  if (v.invert_b) B.a = 0;
  Rgba C = mix(F, B, v.factor);
  C.r += C.a * v.clear[0];
  C.g += C.a * v.clear[1];
  C.b += C.a * v.clear[2];
  C.a *= 1 - v.clear[3];
  const float cover3d = v.keyed_3d ? (C.a >= 0.999f ? 0 : 1) : 1;
  const float above1 = v.above_1 ? 1 : 0, above2 = v.above_2 ? 1 : 0;
  auto layer_mix = [](Rgba c, Rgba l, float m, float t) {
    return Rgba{mix(c.r, l.r * m, t), mix(c.g, l.g * m, t), mix(c.b, l.b * m, t), c.a};
  };
  Rgba below = C;
  below = layer_mix(below, L2, v.mult_2, cover2 * on2 * (1 - above2));
  below = layer_mix(below, L1, v.mult_1, cover1 * on1 * (1 - above1));
  C = Rgba{mix(below.r, C.r, cover3d), mix(below.g, C.g, cover3d), mix(below.b, C.b, cover3d), C.a};
  C = layer_mix(C, L2, v.mult_2, cover2 * on2 * above2);
  C = layer_mix(C, L1, v.mult_1, cover1 * on1 * above1);
  return C;
}

Texels read_final(GlDrawing& d) {
  FinalPicture f = d.final_picture();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, f.id);
  Texels t = read_rgba(0, 0, f.width, f.height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return t;
}

Compose plain_list() {
  Compose c;
  c.mult_f = c.mult_b = 1;
  return c;
}

TEST_P(GlComposeTest, ComposeCasesMatchTheReference) {
  ComposeInputs in = make_inputs();
  write_texture(drawing_->list_picture(1), 640, 480, in.list);
  drawing_->set_layer(0, LayerTexels::argb1555, in.layer1.data());
  drawing_->set_layer(1, LayerTexels::argb2101010, in.layer2.data());

  struct Case {
    const char* what;
    Compose values;
    bool present[2];
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto change, bool p1 = true, bool p2 = true) {
    Case c{what, plain_list(), {p1, p2}};
    change(c.values);
    cases.push_back(c);
  };
  add("the list picture alone", [](Compose&) {});
  add("front and back halved, back read inverted", [](Compose& c) {
    c.invert_b = 1;
    c.factor = 0.5f;
    c.mult_b = 0.5f;
  });
  add("both layers below the keyed 3D", [](Compose& c) {
    c.layer1 = c.layer2 = 1;
    c.mult_1 = c.mult_2 = 1;
    c.keyed_1 = c.keyed_2 = c.keyed_3d = 1;
  });
  add("both layers above the 3D, keyed", [](Compose& c) {
    c.layer1 = c.layer2 = 1;
    c.mult_1 = c.mult_2 = 1;
    c.keyed_1 = c.keyed_2 = 1;
    c.above_1 = c.above_2 = 1;
  });
  add("layer 2 above unkeyed, layer 1 below at half", [](Compose& c) {
    c.layer1 = c.layer2 = 1;
    c.mult_1 = 0.5f;
    c.mult_2 = 1;
    c.keyed_1 = c.keyed_3d = 1;
    c.above_2 = 1;
  });
  add("an opaque clear colour where the 3D lets through", [](Compose& c) {
    c.clear[0] = 0.2f;
    c.clear[1] = 0.4f;
    c.clear[2] = 0.6f;
    c.clear[3] = 1;
    c.layer2 = 1;
    c.mult_2 = 1;
    c.keyed_2 = c.keyed_3d = 1;
  });
  add("layer 1 as the front source inverted, layer 2 as the back", [](Compose& c) {
    c.front = 1;
    c.invert_f = 1;
    c.back = 2;
    c.factor = 0.5f;
  });
  add(
      "layer 1 named but not present",
      [](Compose& c) {
        c.layer1 = 1;
        c.mult_1 = 1;
        c.keyed_1 = 1;
        c.above_1 = 1;
      },
      false, true);
  add("layer 1 shown with a zero multiplier", [](Compose& c) {
    c.layer1 = 1;
    c.mult_1 = 0;
    c.above_1 = 1;
  });

  for (const Case& c : cases) {
    drawing_->compose(c.values, 1, c.present);
    Texels got = read_final(*drawing_);
    Texels want(got.size());
    for (unsigned y = 0; y < 480; ++y) {
      for (unsigned x = 0; x < 640; ++x) {
        Rgba p = compose_reference(c.values, in, c.present, x, y);
        uint8_t* w = &want[(y * 640 + x) * 4];
        w[0] = to_unorm8(p.r), w[1] = to_unorm8(p.g), w[2] = to_unorm8(p.b), w[3] = to_unorm8(p.a);
      }
    }
    EXPECT_EQ(first_difference(got, want, 640, 1), "") << c.what;
  }
}

TEST_P(GlComposeTest, KeyedLayerCoversByItsAlphaBitAlone) {
  // Layer 1 above the 3D, keyed: alpha 0 never covers (whatever its colour),
  // any other alpha covers, black included.
  std::vector<uint16_t> layer(640 * 480);
  for (size_t i = 0; i < layer.size(); ++i) layer[i] = i % 2 ? 0x8000 : 0x7FFF;
  drawing_->set_layer(0, LayerTexels::argb1555, layer.data());
  Texels list(640 * 480 * 4, 0);
  for (size_t i = 0; i < 640 * 480; ++i) list[i * 4] = 200, list[i * 4 + 3] = 255;
  write_texture(drawing_->list_picture(0), 640, 480, list);
  Compose c = plain_list();
  c.layer1 = 1;
  c.mult_1 = 1;
  c.keyed_1 = 1;
  c.above_1 = 1;
  const bool present[2] = {true, false};
  drawing_->compose(c, 0, present);
  Texels got = read_final(*drawing_);
  for (unsigned y = 0; y < 480; y += 37) {
    for (unsigned x = 0; x < 640; ++x) {
      const uint8_t* p = &got[(y * 640 + x) * 4];
      const bool black = (x % 2) == 1;  // layer rows are read flipped; columns are not
      EXPECT_EQ(p[0], black ? 0 : 200) << x << "," << y;
      EXPECT_EQ(p[1], 0);
      EXPECT_EQ(p[2], 0);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_P(GlComposeTest, LayersAreReplacedInPlaceOrRedefined) {
  std::vector<uint16_t> first(640 * 480), second(640 * 480);
  std::vector<uint32_t> wide(640 * 480);
  std::mt19937 rng(60);
  for (auto& t : first) t = uint16_t(rng());
  for (auto& t : second) t = uint16_t(rng());
  for (auto& t : wide) t = uint32_t(rng());
  auto read16 = [](GLuint texture) {
    std::vector<uint16_t> t(640 * 480);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_SHORT_1_5_5_5_REV, t.data());
    return t;
  };
  auto internal_format = [](GLuint texture) {
    GLint f = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &f);
    return f;
  };
  drawing_->set_layer(1, LayerTexels::argb1555, first.data());
  const GLuint texture = drawing_->layer_texture(1);
  ASSERT_NE(texture, 0u);
  EXPECT_EQ(internal_format(texture), GL_RGB5_A1);
  EXPECT_EQ(read16(texture), first);
  drawing_->set_layer(1, LayerTexels::argb1555, second.data());
  EXPECT_EQ(drawing_->layer_texture(1), texture);
  EXPECT_EQ(read16(texture), second);
  drawing_->set_layer(1, LayerTexels::argb2101010, wide.data());
  EXPECT_EQ(internal_format(texture), GL_RGB10_A2);
  std::vector<uint32_t> back(640 * 480);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, back.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(back, wide);
  EXPECT_EQ(drawing_->layer_texture(0), 0u) << "layer 1 was never set";
}

// Makes the final picture a copy of a random list picture and returns it.
Texels final_from_list(GlDrawing& d, unsigned w, unsigned h, uint32_t seed) {
  Texels list = random_texels(size_t(w) * h, seed);
  for (size_t i = 3; i < list.size(); i += 4) list[i] = 255;
  write_texture(d.list_picture(0), w, h, list);
  const bool present[2] = {false, false};
  d.compose(plain_list(), 0, present);
  return list;
}

void clear_window(float r, float g, float b) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

Texels read_window() {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return read_rgba(0, 0, EglContext::kWidth, EglContext::kHeight);
}

TEST_P(GlComposeTest, PresentCopiesAtEqualSizeWithTheYOriginAtTheTop) {
  const unsigned ww = EglContext::kWidth, wh = EglContext::kHeight;
  Texels list = final_from_list(*drawing_, 640, 480, 70);
  ASSERT_EQ(first_difference(read_final(*drawing_), list, 640), "");
  clear_window(1, 0, 0);
  drawing_->present({100, 50, 640, 480}, ww, wh);
  Texels window = read_window();
  // y = 50 from the top is row wh - 50 - 480 from the bottom.
  const unsigned bottom = wh - 50 - 480;
  for (unsigned y = 0; y < wh; ++y) {
    for (unsigned x = 0; x < ww; ++x) {
      const uint8_t* got = &window[(size_t(y) * ww + x) * 4];
      const bool inside = x >= 100 && x < 740 && y >= bottom && y < bottom + 480;
      const uint8_t black[4] = {0, 0, 0, 255};
      const uint8_t* want = inside ? &list[((y - bottom) * 640 + (x - 100)) * 4] : black;
      ASSERT_EQ(std::memcmp(got, want, 4), 0)
          << "window pixel " << x << "," << y << (inside ? " inside" : " outside");
    }
  }
}

TEST_P(GlComposeTest, PresentAveragesBlocksAtTwiceTheWindowSize) {
  drawing_->set_scale(2);
  const unsigned ww = EglContext::kWidth, wh = EglContext::kHeight;
  Texels picture = final_from_list(*drawing_, 1280, 960, 71);
  clear_window(0, 1, 0);
  drawing_->present({10, 20, 640, 480}, ww, wh);
  Texels window = read_window();
  const unsigned bottom = wh - 20 - 480;
  for (unsigned j = 0; j < 480; ++j) {
    for (unsigned i = 0; i < 640; ++i) {
      const uint8_t* got = &window[(size_t(bottom + j) * ww + 10 + i) * 4];
      for (unsigned ch = 0; ch < 3; ++ch) {
        unsigned sum = 0;
        for (unsigned dy = 0; dy < 2; ++dy) {
          for (unsigned dx = 0; dx < 2; ++dx) sum += picture[((2 * j + dy) * 1280 + 2 * i + dx) * 4 + ch];
        }
        // The mean, rounded either way only where it ends in exactly .5.
        ASSERT_LE(std::abs(int(got[ch]) * 4 - int(sum)), 2) << "pixel " << i << "," << j << " channel " << ch;
      }
      ASSERT_EQ(got[3], 255);
    }
  }
}

TEST_P(GlComposeTest, PresentIntoASmallerWindowIsTheAreaWeightedMean) {
  // 640 x 480 into 480 x 360: each window pixel covers 4/3 x 4/3 pixels.
  const unsigned ww = EglContext::kWidth, wh = EglContext::kHeight;
  Texels picture = final_from_list(*drawing_, 640, 480, 72);
  drawing_->present({0, 0, 480, 360}, ww, wh);
  Texels window = read_window();
  const unsigned bottom = wh - 360;
  const double s = 640.0 / 480.0;
  for (unsigned j = 0; j < 360; j += 7) {
    for (unsigned i = 0; i < 480; i += 3) {
      const double fx = i * s, fy = j * s, tx = fx + s, ty = fy + s;
      double sum[3] = {};
      for (int y = int(std::floor(fy)); y < int(std::ceil(ty)); ++y) {
        for (int x = int(std::floor(fx)); x < int(std::ceil(tx)); ++x) {
          const double w = (std::min(tx, x + 1.0) - std::max(fx, double(x))) *
                           (std::min(ty, y + 1.0) - std::max(fy, double(y)));
          const int cx = std::clamp(x, 0, 639), cy = std::clamp(y, 0, 479);
          for (unsigned ch = 0; ch < 3; ++ch) sum[ch] += picture[(cy * 640 + cx) * 4 + ch] * w;
        }
      }
      const uint8_t* got = &window[(size_t(bottom + j) * ww + i) * 4];
      for (unsigned ch = 0; ch < 3; ++ch) {
        ASSERT_LE(std::abs(got[ch] - sum[ch] / (s * s)), 1.0)
            << "pixel " << i << "," << j << " channel " << ch;
      }
    }
  }
}

TEST_P(GlComposeTest, PresentThatDoesNotFitDrawsNothing) {
  const unsigned ww = EglContext::kWidth, wh = EglContext::kHeight;
  final_from_list(*drawing_, 640, 480, 73);
  clear_window(0.2f, 0.4f, 0.6f);
  Texels before = read_window();
  const WindowRect refused[] = {
      {0, 0, 0, 480},                    // no width
      {0, 0, 640, 0},                    // no height
      {0, 0, ww + 1, 480},               // wider than the window
      {int32_t(ww) - 639, 0, 640, 480},  // sticks out on the right
      {0, int32_t(wh) - 479, 640, 480},  // sticks out at the bottom
      {-1, 0, 640, 480},                 // a negative corner
  };
  for (const WindowRect& r : refused) {
    drawing_->present(r, ww, wh);
    ASSERT_TRUE(read_window() == before)
        << "drew into the window for " << r.x << "," << r.y << " " << r.width << "x" << r.height;
  }
}

TEST_P(GlComposeTest, LoadingScreenClearsBarsAndRestoresTheScissor) {
  const unsigned ww = EglContext::kWidth, wh = EglContext::kHeight;
  glEnable(GL_SCISSOR_TEST);
  glScissor(1, 2, 3, 4);
  glClearColor(0.5f, 0.25f, 0.125f, 1);
  const LoadingBar bars[] = {{10, 20, 100, 30, 1.0f}, {10, 60, 50, 10, 0.4f}};
  drawing_->draw_loading_screen(bars, ww, wh);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[0], 1);
  EXPECT_EQ(box[3], 4);
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[1], 0.25f);
  glDisable(GL_SCISSOR_TEST);
  Texels window = read_window();
  auto at = [&](unsigned x, unsigned y_from_top) {
    return &window[(size_t(wh - 1 - y_from_top) * ww + x) * 4];
  };
  EXPECT_EQ(at(10, 20)[0], 255);
  EXPECT_EQ(at(109, 49)[1], 255);
  EXPECT_EQ(at(110, 49)[0], 0) << "right of the first bar";
  EXPECT_EQ(at(10, 50)[0], 0) << "below the first bar";
  EXPECT_EQ(at(30, 65)[2], 102) << "the second bar's grey 0.4";
  EXPECT_EQ(at(500, 500)[3], 255);
  EXPECT_EQ(at(500, 500)[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Features, GlComposeTest, testing::Values(GlFeatureSet::all, GlFeatureSet::fallbacks),
                         feature_set_name);

}  // namespace
}  // namespace vesk::test

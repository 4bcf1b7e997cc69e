// Layers, compose, present and the loading screen of the OpenGL drawing
// against CPU references of the compose and present arithmetic.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/drawing/gl/gl_fixture.h"

namespace vesk::test {
namespace {

using GlComposeTest = GlDrawingTest;

// Reads the whole final picture through its framebuffer, at the width and height the drawing
// reports. It then rebinds the default read framebuffer so later window reads are not taken from
// the picture.
Texels read_final(GlDrawing& d) {
  FinalPicture f = d.final_picture();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, f.id);
  Texels t = read_rgba(0, 0, f.width, f.height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return t;
}

// The inputs go in once: list picture 1 and both layers, one as 1555 texels and one as 10-bit
// texels. Every case then composes list 1 and must match compose_picture texel for texel, with
// c.what naming the failing case.
TEST_P(GlComposeTest, ComposeCasesMatchTheReference) {
  ComposeInputs in = make_compose_inputs();
  write_texture(drawing_->list_picture(1), 640, 480, in.list);
  drawing_->set_layer(0, LayerTexels::argb1555, in.layer1.data());
  drawing_->set_layer(1, LayerTexels::argb2101010, in.layer2.data());
  for (const ComposeCase& c : compose_cases()) {
    drawing_->compose(c.values, 1, c.present);
    EXPECT_EQ(first_difference(read_final(*drawing_), compose_picture(c, in), 640, 1), "") << c.what;
  }
}

TEST_P(GlComposeTest, KeyedLayerCoversByItsAlphaBitAlone) {
  // Layer 1 above the 3D, keyed: alpha 0 never covers (whatever its colour),
  // any other alpha covers, black included.
  std::vector<uint16_t> layer(640 * 480);
  // As argb1555 the top bit is the alpha bit. Odd texels 0x8000 are alpha 1 with black colour, and
  // even texels 0x7FFF are alpha 0 with every colour bit set, so a key on colour would hide the
  // wrong ones.
  for (size_t i = 0; i < layer.size(); ++i) layer[i] = i % 2 ? 0x8000 : 0x7FFF;
  drawing_->set_layer(0, LayerTexels::argb1555, layer.data());
  Texels list(640 * 480 * 4, 0);
  // List picture 0 is opaque with red 200 and green and blue 0, so an uncovered texel reads 200
  // and a covered one reads the layer's black.
  for (size_t i = 0; i < 640 * 480; ++i) list[i * 4] = 200, list[i * 4 + 3] = 255;
  write_texture(drawing_->list_picture(0), 640, 480, list);
  Compose c = plain_list();
  c.layer1 = 1;
  c.mult_1 = 1;
  c.keyed_1 = 1;
  c.above_1 = 1;
  // Only the first of the two layers is marked present.
  const bool present[2] = {true, false};
  drawing_->compose(c, 0, present);
  Texels got = read_final(*drawing_);
  // Samples every 37th row (13 rows, from 0 to 472) but every column, since the pattern changes
  // from column to column.
  for (unsigned y = 0; y < 480; y += 37) {
    for (unsigned x = 0; x < 640; ++x) {
      const uint8_t* p = &got[(y * 640 + x) * 4];
      const bool black = (x % 2) == 1;  // layer rows are read flipped; columns are not
      EXPECT_EQ(p[0], black ? 0 : 200) << x << "," << y;
      EXPECT_EQ(p[1], 0);
      EXPECT_EQ(p[2], 0);
      // Leaves at the first failing texel, so a broken key gives one message instead of thousands.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// set_layer keeps one texture name per layer. The same format is overwritten in place, a different
// format redefines the storage under the same name, and a layer never set has no texture.
TEST_P(GlComposeTest, LayersAreReplacedInPlaceOrRedefined) {
  std::vector<uint16_t> first(640 * 480), second(640 * 480);
  std::vector<uint32_t> wide(640 * 480);
  // A fixed seed makes the three texel sets the same on every run.
  std::mt19937 rng(60);
  for (auto& t : first) t = uint16_t(rng());
  for (auto& t : second) t = uint16_t(rng());
  for (auto& t : wide) t = uint32_t(rng());
  auto read16 = [](GLuint texture) {
    std::vector<uint16_t> t(640 * 480);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads back in the same packed 1555 format as was uploaded, so the comparison is bit for bit
    // against the source.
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
  // Same layer with wider texels: the name must survive while the internal format changes to
  // GL_RGB10_A2.
  drawing_->set_layer(1, LayerTexels::argb2101010, wide.data());
  EXPECT_EQ(internal_format(texture), GL_RGB10_A2);
  std::vector<uint32_t> back(640 * 480);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The 2_10_10_10_REV packing is read back word for word, so the texels must equal the uploaded
  // argb2101010 words exactly.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, back.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(back, wide);
  EXPECT_EQ(drawing_->layer_texture(0), 0u) << "layer 1 was never set";
}

// Makes the final picture a copy of a random list picture and returns it.
Texels final_from_list(GlDrawing& d, unsigned w, unsigned h, uint32_t seed) {
  Texels list = random_texels(size_t(w) * h, seed);
  // Forcing every fourth byte to 255 makes the list opaque, so composing it with no layers leaves
  // the final picture equal to the list.
  for (size_t i = 3; i < list.size(); i += 4) list[i] = 255;
  write_texture(d.list_picture(0), w, h, list);
  const bool present[2] = {false, false};
  // With both layers off, the final picture is list picture 0 as it is.
  d.compose(plain_list(), 0, present);
  return list;
}

// Clears the whole window: the default framebuffer, scissor off and alpha 1, so leftovers from
// earlier draws cannot show through.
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
  // The rectangle is x, y, width and height, with y measured from the window's top.
  drawing_->present({100, 50, 640, 480}, ww, wh);
  Texels window = read_window();
  // y = 50 from the top is row wh - 50 - 480 from the bottom.
  const unsigned bottom = wh - 50 - 480;
  for (unsigned y = 0; y < wh; ++y) {
    for (unsigned x = 0; x < ww; ++x) {
      const uint8_t* got = &window[(size_t(y) * ww + x) * 4];
      const bool inside = x >= 100 && x < 740 && y >= bottom && y < bottom + 480;
      // The window was cleared red, so expecting black outside shows that present paints the rest
      // of the window opaque black.
      const uint8_t black[4] = {0, 0, 0, 255};
      // Window row bottom holds list row 0. Both are stored bottom row first, so the copy is not
      // flipped.
      const uint8_t* want = inside ? &list[((y - bottom) * 640 + (x - 100)) * 4] : black;
      ASSERT_EQ(std::memcmp(got, want, 4), 0)
          << "window pixel " << x << "," << y << (inside ? " inside" : " outside");
    }
  }
}

TEST_P(GlComposeTest, PresentAveragesBlocksAtTwiceTheWindowSize) {
  // At scale 2 the final picture is 1280 x 960, and presenting it into 640 x 480 halves it each
  // way.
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
      // Alpha is not averaged: the window stays opaque.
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
  // s is the number of source pixels per window pixel along each axis, 4/3 here.
  const double s = 640.0 / 480.0;
  // Every 7th row and every 3rd column keep the loops over the reference short.
  for (unsigned j = 0; j < 360; j += 7) {
    for (unsigned i = 0; i < 480; i += 3) {
      // Window pixel (i, j) covers the source span [fx, tx) by [fy, ty).
      const double fx = i * s, fy = j * s, tx = fx + s, ty = fy + s;
      double sum[3] = {};
      for (int y = int(std::floor(fy)); y < int(std::ceil(ty)); ++y) {
        for (int x = int(std::floor(fx)); x < int(std::ceil(tx)); ++x) {
          // This is the overlap area of source pixel (x, y) with that span. For i = 1, fx = 1.333
          // and tx = 2.667, so columns 1 and 2 each get 0.667 and the weights sum to s.
          const double w = (std::min(tx, x + 1.0) - std::max(fx, double(x))) *
                           (std::min(ty, y + 1.0) - std::max(fy, double(y)));
          // At the far edge tx is 640 in exact arithmetic, but rounding can push ceil one pixel
          // further; clamping keeps that near-zero weight inside the picture.
          const int cx = std::clamp(x, 0, 639), cy = std::clamp(y, 0, 479);
          for (unsigned ch = 0; ch < 3; ++ch) sum[ch] += picture[(cy * 640 + cx) * 4 + ch] * w;
        }
      }
      const uint8_t* got = &window[(size_t(bottom + j) * ww + i) * 4];
      for (unsigned ch = 0; ch < 3; ++ch) {
        // Dividing by s * s, the total area, turns the weighted sum into the mean, which may
        // differ from the window by at most one level.
        ASSERT_LE(std::abs(got[ch] - sum[ch] / (s * s)), 1.0)
            << "pixel " << i << "," << j << " channel " << ch;
      }
    }
  }
}

// Each refused rectangle must leave the window exactly as cleared, without even the black surround
// that a fitting present paints.
TEST_P(GlComposeTest, PresentThatDoesNotFitDrawsNothing) {
  const unsigned ww = EglContext::kWidth, wh = EglContext::kHeight;
  final_from_list(*drawing_, 640, 480, 73);
  clear_window(0.2f, 0.4f, 0.6f);
  Texels before = read_window();
  // With width 640, x = ww - 639 ends at ww + 1, one pixel past the right edge; the bottom case
  // does the same with the height.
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

// draw_loading_screen must clear its bars and then hand back the scissor switch, the scissor box
// and the clear colour that the caller had set.
TEST_P(GlComposeTest, LoadingScreenClearsBarsAndRestoresTheScissor) {
  const unsigned ww = EglContext::kWidth, wh = EglContext::kHeight;
  glEnable(GL_SCISSOR_TEST);
  glScissor(1, 2, 3, 4);
  glClearColor(0.5f, 0.25f, 0.125f, 1);
  // Each bar is x, y from the top, width, height and a grey level. The checks below probe the
  // first bar's last pixel, the pixels just right of it and just below it, and the second bar's
  // grey 0.4, which reads as 102 (0.4 x 255).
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
    // Turns a y counted from the top into the bottom-first row that was read back: y 0 is row wh -
    // 1.
    return &window[(size_t(wh - 1 - y_from_top) * ww + x) * 4];
  };
  EXPECT_EQ(at(10, 20)[0], 255);
  EXPECT_EQ(at(109, 49)[1], 255);
  EXPECT_EQ(at(110, 49)[0], 0) << "right of the first bar";
  EXPECT_EQ(at(10, 50)[0], 0) << "below the first bar";
  EXPECT_EQ(at(30, 65)[2], 102) << "the second bar's grey 0.4";
  // A point away from both bars is opaque black.
  EXPECT_EQ(at(500, 500)[3], 255);
  EXPECT_EQ(at(500, 500)[0], 0);
}

// Every test runs once with all features and once with the fallbacks, named by feature_set_name.
INSTANTIATE_TEST_SUITE_P(Features, GlComposeTest, testing::Values(GlFeatureSet::all, GlFeatureSet::fallbacks),
                         feature_set_name);

}  // namespace
}  // namespace vesk::test

// The picture tests both drawings run with the same expectations: list
// pictures, the board's blend of two 3D buffers, kept pictures, scale changes,
// saving and loading, compose, present, the loading screen, the texel
// formats and what samplers sample, each against CPU references, on OpenGL (with all its features and
// with the fallbacks forced) and on Vulkan.

#include "tests/drawing/picture_suite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace vesk::test {
namespace {

class PictureSuite : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why;
    backend_ = GetParam() == Backend::vulkan ? make_vk_backend(why)
                                             : make_gl_backend(GetParam() == Backend::opengl_fallbacks, why);
    ASSERT_NE(backend_, nullptr) << why;
  }
  void TearDown() override { backend_.reset(); }

  Drawing& d() { return backend_->drawing(); }
  unsigned W() { return 640 * backend_->scale(); }
  unsigned H() { return 480 * backend_->scale(); }

  std::unique_ptr<PictureBackend> backend_;
};

std::string backend_name(const testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::opengl:
      return "OpenGL";
    case Backend::opengl_fallbacks:
      return "OpenGLFallbacks";
    default:
      return "Vulkan";
  }
}

TEST_P(PictureSuite, FreshPicturesAreOpaqueBlack) {
  std::vector<uint8_t> saved(Drawing::kSavedPicturesBytes, 0x55);
  d().save_pictures(saved);
  for (size_t i = 0; i < saved.size(); ++i) ASSERT_EQ(saved[i], i % 4 == 3 ? 255 : 0) << "byte " << i;
}

TEST_P(PictureSuite, EndListCopiesTheScenePicture) {
  Texels scene = random_texels(W() * H(), 1);
  backend_->write(Picture::scene, scene);
  Texels before = backend_->read(Picture::list0);
  d().end_list(2);
  EXPECT_EQ(first_difference(backend_->read(Picture::list2), scene, W()), "");
  EXPECT_EQ(backend_->read(Picture::list0), before) << "another list picture changed";
}

TEST_P(PictureSuite, EndListBlendedMatchesTheIntegerBlender) {
  Texels drawn = random_texels(W() * H(), 2);
  Texels kept = random_texels(W() * H(), 3);
  // Extremes in the first texels, where truncation shows most.
  const uint8_t extremes[] = {255, 0, 255, 0, 1, 254, 128, 127};
  std::memcpy(drawn.data(), extremes, sizeof extremes);
  std::memcpy(kept.data(), extremes + 4, 4);
  std::memcpy(kept.data() + 4, extremes, 4);
  backend_->write(Picture::scene, drawn);
  backend_->write(Picture::kept1, kept);
  for (unsigned rate : {0u, 0x80u, 0xFFu, 0x7Fu, 0x40u, 0x01u}) {
    d().end_list_blended(1, 1, rate);
    EXPECT_EQ(first_difference(backend_->read(Picture::list1), blend_reference(drawn, kept, rate), W()), "")
        << "rate " << rate;
  }
  d().end_list_blended(0, 1, 0);
  EXPECT_EQ(backend_->read(Picture::list0), drawn) << "rate 0 is the drawn buffer exactly";
  d().end_list_blended(0, 1, 0xFF);
  EXPECT_EQ(backend_->read(Picture::list0), kept) << "rate 0xFF is the kept buffer exactly";
}

TEST_P(PictureSuite, KeepPictureCopiesAListPictureAside) {
  Texels list = random_texels(W() * H(), 4);
  backend_->write(Picture::list1, list);
  Texels other = backend_->read(Picture::kept1);
  d().keep_picture(1, 0);
  EXPECT_EQ(first_difference(backend_->read(Picture::kept0), list, W()), "");
  EXPECT_EQ(backend_->read(Picture::kept1), other);
  EXPECT_EQ(backend_->read(Picture::list1), list);
}

TEST_P(PictureSuite, ScaleRoundTripKeepsThePictures) {
  Texels pictures[5];
  for (unsigned n = 0; n < 5; ++n) {
    pictures[n] = random_texels(640 * 480, 10 + n);
    backend_->write(saved_picture(n), pictures[n]);
  }
  d().set_scale(2);
  ASSERT_EQ(d().final_picture().width, 1280u);
  ASSERT_EQ(d().final_picture().height, 960u);
  for (unsigned n = 0; n < 5; ++n) {
    Texels big = backend_->read(saved_picture(n));
    Texels want(big.size());
    for (unsigned y = 0; y < 960; ++y) {
      for (unsigned x = 0; x < 1280; ++x) {
        std::memcpy(&want[(y * 1280 + x) * 4], &pictures[n][((y / 2) * 640 + x / 2) * 4], 4);
      }
    }
    EXPECT_EQ(first_difference(big, want, 1280), "") << "picture " << n << " at scale 2";
  }
  d().set_scale(3);
  d().set_scale(1);
  for (unsigned n = 0; n < 5; ++n) {
    EXPECT_EQ(first_difference(backend_->read(saved_picture(n)), pictures[n], 640), "")
        << "picture " << n << " after 1 -> 2 -> 3 -> 1";
  }
}

TEST_P(PictureSuite, SaveAndLoadAreExactInversesAtScaleOne) {
  std::vector<uint8_t> state(Drawing::kSavedPicturesBytes);
  for (unsigned n = 0; n < 5; ++n) {
    Texels t = random_texels(640 * 480, 20 + n);
    backend_->write(saved_picture(n), t);
    std::memcpy(state.data() + n * Drawing::kPictureBytes, t.data(), t.size());
  }
  std::vector<uint8_t> saved(Drawing::kSavedPicturesBytes);
  d().save_pictures(saved);
  EXPECT_TRUE(saved == state) << "saved pictures differ from the pictures";
  backend_->make_fresh_drawing();
  d().load_pictures(saved);
  for (unsigned n = 0; n < 5; ++n) {
    Texels want(state.begin() + n * Drawing::kPictureBytes, state.begin() + (n + 1) * Drawing::kPictureBytes);
    EXPECT_EQ(first_difference(backend_->read(saved_picture(n)), want, 640), "") << "picture " << n;
  }
}

TEST_P(PictureSuite, SaveAndLoadSampleBlocksAtScaleTwo) {
  d().set_scale(2);
  Texels big[5];
  for (unsigned n = 0; n < 5; ++n) {
    big[n] = random_texels(1280 * 960, 30 + n);
    backend_->write(saved_picture(n), big[n]);
  }
  std::vector<uint8_t> saved(Drawing::kSavedPicturesBytes);
  d().save_pictures(saved);
  // Every second texel of every second row: the first texel of each block.
  for (unsigned n = 0; n < 5; ++n) {
    const uint8_t* p = saved.data() + n * Drawing::kPictureBytes;
    for (unsigned r = 0; r < 480; ++r) {
      for (unsigned c = 0; c < 640; ++c) {
        ASSERT_EQ(std::memcmp(p + (r * 640 + c) * 4, &big[n][(r * 2 * 1280 + c * 2) * 4], 4), 0)
            << "picture " << n << " row " << r << " column " << c;
      }
    }
  }
  // Loading repeats each saved texel over its block.
  d().load_pictures(saved);
  for (unsigned n = 0; n < 5; ++n) {
    const uint8_t* p = saved.data() + n * Drawing::kPictureBytes;
    Texels want(1280 * 960 * 4);
    for (unsigned y = 0; y < 960; ++y) {
      for (unsigned x = 0; x < 1280; ++x)
        std::memcpy(&want[(y * 1280 + x) * 4], p + ((y / 2) * 640 + x / 2) * 4, 4);
    }
    EXPECT_EQ(first_difference(backend_->read(saved_picture(n)), want, 1280), "") << "picture " << n;
  }
}

TEST_P(PictureSuite, ShortStateBuffersAreRefused) {
  Texels t = random_texels(640 * 480, 40);
  backend_->write(Picture::list0, t);
  // A size of its own per back end: each distinct error text is told once a
  // process.
  const size_t size = Drawing::kSavedPicturesBytes - 1 - size_t(GetParam());
  std::vector<uint8_t> short_state(size, 0x77);
  testing::internal::CaptureStderr();
  d().save_pictures(short_state);
  d().load_pictures(short_state);
  std::string told = testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("ERROR: "), std::string::npos);
  EXPECT_EQ(short_state, std::vector<uint8_t>(size, 0x77)) << "a short buffer was written";
  EXPECT_EQ(backend_->read(Picture::list0), t) << "a short state was loaded";
}

TEST_P(PictureSuite, ComposeCasesMatchTheReference) {
  ComposeInputs in = make_compose_inputs();
  backend_->write(Picture::list1, in.list);
  d().set_layer(0, LayerTexels::argb1555, in.layer1.data());
  d().set_layer(1, LayerTexels::argb2101010, in.layer2.data());
  for (const ComposeCase& c : compose_cases()) {
    d().compose(c.values, 1, c.present);
    EXPECT_EQ(first_difference(backend_->read(Picture::final_picture), compose_picture(c, in), 640, 1), "")
        << c.what;
  }
}

// --- Present and the loading screen ---

// Makes the final picture a copy of a random opaque list picture and returns it.
Texels final_from_list(PictureBackend& b, unsigned w, unsigned h, uint32_t seed) {
  Texels list = random_texels(size_t(w) * h, seed);
  for (size_t i = 3; i < list.size(); i += 4) list[i] = 255;
  b.write(Picture::list0, list);
  const bool present[2] = {false, false};
  b.drawing().compose(plain_list(), 0, present);
  return list;
}

TEST_P(PictureSuite, PresentCopiesAtEqualSizeWithTheYOriginAtTheTop) {
  const unsigned ww = backend_->window_width(), wh = backend_->window_height();
  Texels list = final_from_list(*backend_, 640, 480, 70);
  ASSERT_EQ(first_difference(backend_->read(Picture::final_picture), list, 640), "");
  backend_->clear_window(1, 0, 0);
  d().present({100, 50, 640, 480}, ww, wh);
  Texels window = backend_->read_window();
  // y = 50 from the top is row wh - 50 - 480 from the bottom.
  const unsigned bottom = wh - 50 - 480;
  const uint8_t black[4] = {0, 0, 0, 255};
  for (unsigned y = 0; y < wh; ++y) {
    for (unsigned x = 0; x < ww; ++x) {
      const uint8_t* got = &window[(size_t(y) * ww + x) * 4];
      const bool inside = x >= 100 && x < 740 && y >= bottom && y < bottom + 480;
      const uint8_t* want = inside ? &list[((y - bottom) * 640 + (x - 100)) * 4] : black;
      ASSERT_EQ(std::memcmp(got, want, 4), 0)
          << "window pixel " << x << "," << y << (inside ? " inside" : "");
    }
  }
}

TEST_P(PictureSuite, PresentAveragesBlocksAtTwiceTheWindowSize) {
  d().set_scale(2);
  const unsigned ww = backend_->window_width(), wh = backend_->window_height();
  Texels picture = final_from_list(*backend_, 1280, 960, 71);
  backend_->clear_window(0, 1, 0);
  d().present({10, 20, 640, 480}, ww, wh);
  Texels window = backend_->read_window();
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
  EXPECT_EQ(window[1], 0) << "outside the rectangle the window is opaque black";
  EXPECT_EQ(window[3], 255);
}

TEST_P(PictureSuite, PresentIntoASmallerRectangleIsTheAreaWeightedMean) {
  // 640 x 480 into 480 x 360: each window pixel covers 4/3 x 4/3 pixels.
  const unsigned ww = backend_->window_width(), wh = backend_->window_height();
  Texels picture = final_from_list(*backend_, 640, 480, 72);
  d().present({0, 0, 480, 360}, ww, wh);
  Texels window = backend_->read_window();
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

TEST_P(PictureSuite, PresentThatDoesNotFitDrawsNothing) {
  const unsigned ww = backend_->window_width(), wh = backend_->window_height();
  final_from_list(*backend_, 640, 480, 73);
  backend_->clear_window(0.2f, 0.4f, 0.6f);
  Texels before = backend_->read_window();
  const WindowRect refused[] = {
      {0, 0, 0, 480},                    // no width
      {0, 0, 640, 0},                    // no height
      {0, 0, ww + 1, 480},               // wider than the window
      {int32_t(ww) - 639, 0, 640, 480},  // sticks out on the right
      {0, int32_t(wh) - 479, 640, 480},  // sticks out at the bottom
      {-1, 0, 640, 480},                 // a negative corner
      {-256, 0, 512, 480},               // a corner and width whose 32-bit sum wraps into the window
  };
  for (const WindowRect& r : refused) {
    d().present(r, ww, wh);
    ASSERT_TRUE(backend_->read_window() == before)
        << "drew into the window for " << r.x << "," << r.y << " " << r.width << "x" << r.height;
  }
}

TEST_P(PictureSuite, LoadingScreenClearsTheWindowAndDrawsTheBars) {
  const unsigned ww = backend_->window_width(), wh = backend_->window_height();
  backend_->clear_window(0, 0, 1);
  const LoadingBar bars[] = {{10, 20, 100, 30, 1.0f}, {10, 60, 50, 10, 0.4f}};
  d().draw_loading_screen(bars, ww, wh);
  Texels window = backend_->read_window();
  auto at = [&](unsigned x, unsigned y_from_top) {
    return &window[(size_t(wh - 1 - y_from_top) * ww + x) * 4];
  };
  EXPECT_EQ(at(10, 20)[0], 255);
  EXPECT_EQ(at(109, 49)[1], 255);
  EXPECT_EQ(at(110, 49)[0], 0) << "right of the first bar";
  EXPECT_EQ(at(10, 50)[0], 0) << "below the first bar";
  EXPECT_EQ(at(30, 65)[2], 102) << "the second bar's grey 0.4";
  EXPECT_EQ(at(500, 500)[3], 255);
  EXPECT_EQ(at(500, 500)[2], 0) << "the window is cleared to opaque black";
}

// Bars from outside the drawing's control are cut to the window alike on
// both cards: a negative width or height draws nothing (OpenGL would refuse
// the scissor box), and a negative corner lies past the window, as the
// unsigned value it stands for would.
TEST_P(PictureSuite, LoadingBarsAreCutToTheWindow) {
  const unsigned ww = backend_->window_width(), wh = backend_->window_height();
  const int32_t w = int32_t(ww), h = int32_t(wh);
  backend_->clear_window(0, 0, 1);
  const LoadingBar bars[] = {
      {50, 50, -20, 10, 1.0f},       // negative width
      {50, 70, 10, -20, 1.0f},       // negative height
      {-5, 100, 20, 20, 1.0f},       // a negative corner, left
      {100, -5, 20, 20, 1.0f},       // a negative corner, top
      {w + 5, 0, 10, 10, 1.0f},      // right of the window
      {0, h, 10, 10, 1.0f},          // below the window
      {w - 10, h - 4, 50, 50, 0.4f}, // cut at the right and bottom edges
  };
  d().draw_loading_screen(bars, ww, wh);
  Texels want(size_t(ww) * wh * 4, 0);
  for (unsigned y = 0; y < wh; ++y) {
    for (unsigned x = 0; x < ww; ++x) {
      uint8_t* p = &want[(size_t(wh - 1 - y) * ww + x) * 4];  // bottom row first
      if (x >= ww - 10 && y >= wh - 4) p[0] = p[1] = p[2] = 102;
      p[3] = 255;
    }
  }
  EXPECT_EQ(first_difference(backend_->read_window(), want, ww), "");
}

// --- Texel formats ---

// What the card makes of one 16-bit texel, as RGBA8.
void decode(TexelFormat format, uint16_t v, uint8_t* out) {
  auto five = [](unsigned c) { return uint8_t(std::lround(c * 255.0 / 31.0)); };
  switch (format) {
    case TexelFormat::argb1555:
      out[0] = five(v & 31), out[1] = five(v >> 5 & 31), out[2] = five(v >> 10 & 31),
      out[3] = v >> 15 ? 255 : 0;
      break;
    case TexelFormat::argb4444:
      out[0] = (v & 15) * 17, out[1] = (v >> 4 & 15) * 17, out[2] = (v >> 8 & 15) * 17,
      out[3] = (v >> 12) * 17;
      break;
    case TexelFormat::lum_alpha:
      out[0] = out[1] = out[2] = uint8_t(v), out[3] = uint8_t(v >> 8);
      break;
  }
}

TEST_P(PictureSuite, ThreeTexelFormatsWithLevelsReadInPlace) {
  // A patch of texture memory, 64 texels a row, holding three levels at
  // different places.
  constexpr unsigned kRow = 64, kRows = 40;
  std::vector<uint16_t> memory(kRow * kRows);
  std::mt19937 rng(80);
  for (auto& t : memory) t = uint16_t(rng());
  const TextureLevel levels[3] = {
      {memory.data(), kRow, 8, 4, 32, 16},
      {memory.data(), kRow, 40, 20, 16, 8},
      {memory.data(), kRow, 0, 30, 8, 4},
  };
  for (TexelFormat format : {TexelFormat::argb1555, TexelFormat::argb4444, TexelFormat::lum_alpha}) {
    HostTexture texture = d().make_texture(format, levels);
    ASSERT_NE(texture, 0u);
    for (int i = 0; i < 3; ++i) {
      const TextureLevel& l = levels[i];
      Texels got = backend_->read_texture_level(texture, i, l.width, l.height);
      Texels want(got.size());
      for (unsigned y = 0; y < l.height; ++y) {
        for (unsigned x = 0; x < l.width; ++x) {
          decode(format, memory[(l.skip_rows + y) * kRow + l.skip_texels + x], &want[(y * l.width + x) * 4]);
        }
      }
      EXPECT_EQ(first_difference(got, want, l.width), "") << "format " << int(format) << " level " << i;
    }
    d().forget_textures(std::span<const HostTexture>(&texture, 1));
  }
}

// --- Samplers, seen in what they sample ---

// A 4 x 4 level 0 of black and a 2 x 2 level 1 of white (luminance-alpha).
HostTexture black_then_white(Drawing& d) {
  static const std::vector<uint16_t> black(16, 0x0000), white(4, 0xFFFF);
  const TextureLevel levels[2] = {{black.data(), 4, 0, 0, 4, 4}, {white.data(), 2, 0, 0, 2, 2}};
  return d.make_texture(TexelFormat::lum_alpha, levels);
}

TEST_P(PictureSuite, FiltersWithoutMipMapsStayOnLevelZero) {
  HostTexture texture = black_then_white(d());
  // One texture width a pixel is level 2 by size: filters 0 and 1 keep their
  // maximum LOD at 0.25 and stay on level 0; filter 2 reaches level 1.
  struct Case {
    uint8_t filter;
    uint8_t red;
  };
  for (Case c : {Case{0, 0}, Case{1, 0}, Case{2, 255}}) {
    SamplerSetup setup;
    setup.filter = c.filter;
    HostSampler sampler = d().make_sampler(setup, 1);
    Texels got = backend_->sample_texture(texture, sampler, 1.0f, 2, 2);
    EXPECT_EQ(got[0], c.red) << "filter " << int(c.filter);
    d().forget_sampler(sampler);
  }
  d().forget_textures(std::span<const HostTexture>(&texture, 1));
}

TEST_P(PictureSuite, TheLodBiasMovesBetweenLevelsWithinTheCardsLimit) {
  HostTexture texture = black_then_white(d());
  // A quarter texture width a pixel magnifies (level 0); a bias of +1000,
  // clamped to what the card allows, reaches the last level; -1000 stays.
  struct Case {
    float bias;
    uint8_t red;
  };
  for (Case c : {Case{0.0f, 0}, Case{1000.0f, 255}, Case{-1000.0f, 0}}) {
    SamplerSetup setup;
    setup.filter = 2;
    setup.lod_bias = c.bias;
    HostSampler sampler = d().make_sampler(setup, 1);
    Texels got = backend_->sample_texture(texture, sampler, 0.25f, 2, 2);
    EXPECT_EQ(got[0], c.red) << "bias " << c.bias;
    d().forget_sampler(sampler);
  }
  d().forget_textures(std::span<const HostTexture>(&texture, 1));
}

TEST_P(PictureSuite, WrapModesByTheirCodes) {
  // A 2 x 1 texture of red then green, half a texture width a pixel.
  const uint16_t texels[2] = {0x801F, 0x83E0};
  const TextureLevel level{texels, 2, 0, 0, 2, 1};
  HostTexture texture = d().make_texture(TexelFormat::argb1555, std::span(&level, 1));
  struct Case {
    uint8_t wrap;
    const char* seen;  // 'r' red, 'g' green at each of 8 pixels
  };
  for (Case c : {Case{1, "rgrgrgrg"}, Case{2, "rggrrggr"}, Case{0, "rggggggg"}, Case{9, "rggggggg"}}) {
    SamplerSetup setup;
    setup.wrap_u = c.wrap;
    HostSampler sampler = d().make_sampler(setup, 1);
    Texels got = backend_->sample_texture(texture, sampler, 0.5f, 8, 1);
    std::string seen;
    for (int x = 0; x < 8; ++x) seen += got[x * 4] > 128 ? 'r' : 'g';
    EXPECT_EQ(seen, c.seen) << "wrap " << int(c.wrap);
    d().forget_sampler(sampler);
  }
  d().forget_textures(std::span<const HostTexture>(&texture, 1));
}

INSTANTIATE_TEST_SUITE_P(Backends, PictureSuite,
                         testing::Values(Backend::opengl, Backend::opengl_fallbacks, Backend::vulkan),
                         backend_name);

}  // namespace
}  // namespace vesk::test

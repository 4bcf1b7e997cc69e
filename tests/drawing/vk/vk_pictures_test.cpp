// The Vulkan drawing's pictures against the CPU references the OpenGL drawing
// is checked on: list pictures, the board's blend of two 3D buffers, kept
// pictures, scale changes, saving and loading, compose, present and the
// loading screen.

#include <cstring>

#include "drawing/vk/drawing_fixture.h"
#include "support/temp_dir.h"

namespace vesk::vk {
namespace {

using test::first_difference;
using test::random_texels;
using VkPicturesTest = DrawingFixture;

TEST_F(VkPicturesTest, FreshPicturesAreOpaqueBlack) {
  std::vector<uint8_t> saved(Drawing::kSavedPicturesBytes, 0x55);
  drawing->save_pictures(saved);
  for (size_t i = 0; i < saved.size(); ++i) ASSERT_EQ(saved[i], i % 4 == 3 ? 255 : 0) << "byte " << i;
  EXPECT_EQ(context->pictures.at(1), &drawing->final_image())
      << "the final picture is the context's picture 1";
  FinalPicture f = drawing->final_picture();
  EXPECT_EQ(f.id, 1u);
  EXPECT_EQ(f.width, 640u);
  EXPECT_EQ(f.height, 480u);
}

TEST_F(VkPicturesTest, EndListCopiesTheScenePicture) {
  Texels scene = random_texels(W() * H(), 1);
  write(drawing->scene_picture(), scene);
  Texels before = read(drawing->list_picture(0));
  drawing->end_list(2);
  EXPECT_EQ(first_difference(read(drawing->list_picture(2)), scene, W()), "");
  EXPECT_EQ(read(drawing->list_picture(0)), before) << "another list picture changed";
}

TEST_F(VkPicturesTest, EndListBlendedMatchesTheIntegerBlender) {
  Texels drawn = random_texels(W() * H(), 2);
  Texels kept = random_texels(W() * H(), 3);
  const uint8_t extremes[] = {255, 0, 255, 0, 1, 254, 128, 127};
  std::memcpy(drawn.data(), extremes, sizeof extremes);
  std::memcpy(kept.data(), extremes + 4, 4);
  std::memcpy(kept.data() + 4, extremes, 4);
  write(drawing->scene_picture(), drawn);
  write(drawing->kept_picture(1), kept);
  for (unsigned rate : {0u, 0x80u, 0xFFu, 0x7Fu, 0x40u, 0x01u}) {
    drawing->end_list_blended(1, 1, rate);
    EXPECT_EQ(first_difference(read(drawing->list_picture(1)), test::blend_reference(drawn, kept, rate), W()),
              "")
        << "rate " << rate;
  }
  drawing->end_list_blended(0, 1, 0);
  EXPECT_EQ(read(drawing->list_picture(0)), drawn) << "rate 0 is the drawn buffer exactly";
  drawing->end_list_blended(0, 1, 0xFF);
  EXPECT_EQ(read(drawing->list_picture(0)), kept) << "rate 0xFF is the kept buffer exactly";
}

TEST_F(VkPicturesTest, KeepPictureCopiesAListPictureAside) {
  Texels list = random_texels(W() * H(), 4);
  write(drawing->list_picture(1), list);
  Texels other = read(drawing->kept_picture(1));
  drawing->keep_picture(1, 0);
  EXPECT_EQ(first_difference(read(drawing->kept_picture(0)), list, W()), "");
  EXPECT_EQ(read(drawing->kept_picture(1)), other);
  EXPECT_EQ(read(drawing->list_picture(1)), list);
}

Image& picture(VkDrawing& d, unsigned n) { return n < 2 ? d.kept_picture(n) : d.list_picture(n - 2); }

TEST_F(VkPicturesTest, ScaleRoundTripKeepsThePictures) {
  Texels pictures[5];
  for (unsigned n = 0; n < 5; ++n) {
    pictures[n] = random_texels(640 * 480, 10 + n);
    write(picture(*drawing, n), pictures[n]);
  }
  drawing->set_scale(1);
  EXPECT_TRUE(context->frame().deferred.empty()) << "the same scale changes nothing";
  drawing->set_scale(2);
  ASSERT_EQ(drawing->final_picture().width, 1280u);
  ASSERT_EQ(drawing->final_picture().height, 960u);
  EXPECT_EQ(drawing->scene_picture().width, 1280u);
  EXPECT_EQ(drawing->depth_image().height, 960u);
  for (unsigned n = 0; n < 5; ++n) {
    Texels big = read(picture(*drawing, n));
    Texels want(big.size());
    for (unsigned y = 0; y < 960; ++y) {
      for (unsigned x = 0; x < 1280; ++x) {
        std::memcpy(&want[(y * 1280 + x) * 4], &pictures[n][((y / 2) * 640 + x / 2) * 4], 4);
      }
    }
    EXPECT_EQ(first_difference(big, want, 1280), "") << "picture " << n << " at scale 2";
  }
  drawing->set_scale(3);
  drawing->set_scale(1);
  for (unsigned n = 0; n < 5; ++n) {
    EXPECT_EQ(first_difference(read(picture(*drawing, n)), pictures[n], 640), "")
        << "picture " << n << " after 1 -> 2 -> 3 -> 1";
  }
}

TEST_F(VkPicturesTest, SaveAndLoadAreExactInversesAtScaleOne) {
  std::vector<uint8_t> state(Drawing::kSavedPicturesBytes);
  for (unsigned n = 0; n < 5; ++n) {
    Texels t = random_texels(640 * 480, 20 + n);
    write(picture(*drawing, n), t);
    std::memcpy(state.data() + n * Drawing::kPictureBytes, t.data(), t.size());
  }
  std::vector<uint8_t> saved(Drawing::kSavedPicturesBytes);
  drawing->save_pictures(saved);
  EXPECT_TRUE(saved == state) << "saved pictures differ from the pictures";

  drawing.reset();
  drawing = std::make_unique<VkDrawing>(*context);
  drawing->load_pictures(saved);
  for (unsigned n = 0; n < 5; ++n) {
    Texels want(state.begin() + n * Drawing::kPictureBytes, state.begin() + (n + 1) * Drawing::kPictureBytes);
    EXPECT_EQ(first_difference(read(picture(*drawing, n)), want, 640), "") << "picture " << n;
  }
}

TEST_F(VkPicturesTest, SaveAndLoadSampleBlocksAtScaleTwo) {
  drawing->set_scale(2);
  Texels big[5];
  for (unsigned n = 0; n < 5; ++n) {
    big[n] = random_texels(1280 * 960, 30 + n);
    write(picture(*drawing, n), big[n]);
  }
  std::vector<uint8_t> saved(Drawing::kSavedPicturesBytes);
  drawing->save_pictures(saved);
  for (unsigned n = 0; n < 5; ++n) {
    const uint8_t* p = saved.data() + n * Drawing::kPictureBytes;
    for (unsigned r = 0; r < 480; ++r) {
      for (unsigned c = 0; c < 640; ++c) {
        ASSERT_EQ(std::memcmp(p + (r * 640 + c) * 4, &big[n][(r * 2 * 1280 + c * 2) * 4], 4), 0)
            << "picture " << n << " row " << r << " column " << c;
      }
    }
  }
  drawing->load_pictures(saved);
  for (unsigned n = 0; n < 5; ++n) {
    const uint8_t* p = saved.data() + n * Drawing::kPictureBytes;
    Texels want(1280 * 960 * 4);
    for (unsigned y = 0; y < 960; ++y) {
      for (unsigned x = 0; x < 1280; ++x)
        std::memcpy(&want[(y * 1280 + x) * 4], p + ((y / 2) * 640 + x / 2) * 4, 4);
    }
    EXPECT_EQ(first_difference(read(picture(*drawing, n)), want, 1280), "") << "picture " << n;
  }
}

TEST_F(VkPicturesTest, ShortStateBuffersAreRefused) {
  Texels t = random_texels(640 * 480, 40);
  write(drawing->list_picture(0), t);
  const size_t size = Drawing::kSavedPicturesBytes - 7;
  std::vector<uint8_t> short_state(size, 0x77);
  test::StderrCapture capture;
  drawing->save_pictures(short_state);
  drawing->load_pictures(short_state);
  std::string told = capture.take();
  EXPECT_NE(told.find("ERROR: the pictures need 6144000 bytes"), std::string::npos) << told;
  EXPECT_EQ(short_state, std::vector<uint8_t>(size, 0x77)) << "a short buffer was written";
  EXPECT_EQ(read(drawing->list_picture(0)), t) << "a short state was loaded";
}

// --- Layers and compose ---

TEST_F(VkPicturesTest, ComposeCasesMatchTheReference) {
  test::ComposeInputs in = test::make_compose_inputs();
  write(drawing->list_picture(1), in.list);
  drawing->set_layer(0, LayerTexels::argb1555, in.layer1.data());
  drawing->set_layer(1, LayerTexels::argb2101010, in.layer2.data());
  for (const test::ComposeCase& c : test::compose_cases()) {
    drawing->compose(c.values, 1, c.present);
    EXPECT_EQ(first_difference(read(drawing->final_image()), test::compose_picture(c, in), 640, 1), "")
        << c.what;
  }
}

TEST_F(VkPicturesTest, LayersAreReusedForTheSameFormatAndMadeAgainForAnother) {
  std::vector<uint16_t> first(640 * 480, 0x1234), second(640 * 480, 0x8421);
  std::vector<uint32_t> wide(640 * 480, 0xC0300C03);
  EXPECT_EQ(drawing->layer_image(1).image, VK_NULL_HANDLE) << "no image before the first set_layer";
  drawing->set_layer(1, LayerTexels::argb1555, first.data());
  const VkImage image = drawing->layer_image(1).image;
  ASSERT_NE(image, VK_NULL_HANDLE);
  size_t deferred = context->frame().deferred.size();
  drawing->set_layer(1, LayerTexels::argb1555, second.data());
  EXPECT_EQ(drawing->layer_image(1).image, image);
  EXPECT_EQ(context->frame().deferred.size(), deferred);
  drawing->set_layer(1, LayerTexels::argb2101010, wide.data());
  EXPECT_NE(drawing->layer_image(1).image, VK_NULL_HANDLE);
  EXPECT_EQ(context->frame().deferred.size(), deferred + 1) << "the old image goes a frame later";
  // An unknown format is taken as 1-5-5-5: the image is made again.
  drawing->set_layer(1, static_cast<LayerTexels>(7), first.data());
  EXPECT_EQ(context->frame().deferred.size(), deferred + 2);
  EXPECT_EQ(drawing->layer_image(0).image, VK_NULL_HANDLE) << "layer 1 was never set";

  // What the layer holds shows through compose: layer 2 alone, unkeyed, above.
  Compose c = test::plain_list();
  c.layer2 = 1;
  c.mult_2 = 1;
  c.above_2 = 1;
  const bool present[2] = {false, true};
  drawing->compose(c, 0, present);
  Texels got = read(drawing->final_image());
  // 0x1234: red 0x14, green 0x11, blue 0x04 of 31.
  const uint8_t want[4] = {test::to_unorm8(0x14 / 31.0f), test::to_unorm8(0x11 / 31.0f),
                           test::to_unorm8(0x04 / 31.0f), 255};
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], 1) << ch;
}

class VkPresentTest : public DrawingFixture {
 protected:
  static constexpr unsigned kWindowW = 800, kWindowH = 600;
  Texels final_from(unsigned w, unsigned h, uint32_t seed) {
    Texels list = random_texels(size_t(w) * h, seed);
    for (size_t i = 3; i < list.size(); i += 4) list[i] = 255;
    write(drawing->list_picture(0), list);
    const bool present[2] = {false, false};
    drawing->compose(test::plain_list(), 0, present);
    return list;
  }
  void clear_window(float r, float g, float b) {
    Image& window = context->window_image(kWindowW, kWindowH);
    context->clear_image(context->command_buffer(), window, VkClearColorValue{{r, g, b, 1}});
  }
};

TEST_F(VkPresentTest, PresentCopiesAtEqualSizeWithTheYOriginAtTheTop) {
  Texels list = final_from(640, 480, 70);
  ASSERT_EQ(first_difference(read(drawing->final_image()), list, 640), "");
  clear_window(1, 0, 0);
  drawing->present({100, 50, 640, 480}, kWindowW, kWindowH);
  Texels window = read_window();
  const unsigned bottom = kWindowH - 50 - 480;
  const uint8_t black[4] = {0, 0, 0, 255};
  for (unsigned y = 0; y < kWindowH; ++y) {
    for (unsigned x = 0; x < kWindowW; ++x) {
      const uint8_t* got = &window[(size_t(y) * kWindowW + x) * 4];
      const bool inside = x >= 100 && x < 740 && y >= bottom && y < bottom + 480;
      const uint8_t* want = inside ? &list[((y - bottom) * 640 + (x - 100)) * 4] : black;
      ASSERT_EQ(std::memcmp(got, want, 4), 0)
          << "window pixel " << x << "," << y << (inside ? " inside" : "");
    }
  }
}

TEST_F(VkPresentTest, PresentAveragesBlocksAtTwiceTheWindowSize) {
  drawing->set_scale(2);
  Texels picture = final_from(1280, 960, 71);
  clear_window(0, 1, 0);
  drawing->present({10, 20, 640, 480}, kWindowW, kWindowH);
  Texels window = read_window();
  const unsigned bottom = kWindowH - 20 - 480;
  for (unsigned j = 0; j < 480; ++j) {
    for (unsigned i = 0; i < 640; ++i) {
      const uint8_t* got = &window[(size_t(bottom + j) * kWindowW + 10 + i) * 4];
      for (unsigned ch = 0; ch < 3; ++ch) {
        unsigned sum = 0;
        for (unsigned dy = 0; dy < 2; ++dy) {
          for (unsigned dx = 0; dx < 2; ++dx) sum += picture[((2 * j + dy) * 1280 + 2 * i + dx) * 4 + ch];
        }
        ASSERT_LE(std::abs(int(got[ch]) * 4 - int(sum)), 2) << "pixel " << i << "," << j << " channel " << ch;
      }
      ASSERT_EQ(got[3], 255);
    }
  }
  // Outside the rectangle the window is opaque black.
  EXPECT_EQ(window[3], 255);
  EXPECT_EQ(window[1], 0) << "the green the window held is cleared";
}

TEST_F(VkPresentTest, PresentIntoASmallerWindowIsTheAreaWeightedMean) {
  Texels picture = final_from(640, 480, 72);
  drawing->present({0, 0, 480, 360}, 480, 360);
  Texels window = read_window();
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
      const uint8_t* got = &window[(size_t(j) * 480 + i) * 4];
      for (unsigned ch = 0; ch < 3; ++ch) {
        ASSERT_LE(std::abs(got[ch] - sum[ch] / (s * s)), 1.0)
            << "pixel " << i << "," << j << " channel " << ch;
      }
    }
  }
}

TEST_F(VkPresentTest, PresentThatDoesNotFitDrawsNothing) {
  final_from(640, 480, 73);
  clear_window(0.2f, 0.4f, 0.6f);
  Texels before = read_window();
  const WindowRect refused[] = {
      {0, 0, 0, 480},
      {0, 0, 640, 0},
      {0, 0, kWindowW + 1, 480},
      {int32_t(kWindowW) - 639, 0, 640, 480},
      {0, int32_t(kWindowH) - 479, 640, 480},
      {-1, 0, 640, 480},
      // A corner and a size whose 32-bit sum wraps to a small value.
      {int32_t(0xFFFFFF00u), 0, 0x200, 480},
  };
  for (const WindowRect& r : refused) {
    drawing->present(r, kWindowW, kWindowH);
    ASSERT_TRUE(read_window() == before)
        << "drew into the window for " << r.x << "," << r.y << " " << r.width << "x" << r.height;
  }
}

TEST_F(VkPresentTest, LoadingScreenClearsTheWindowAndDrawsTheBars) {
  const LoadingBar bars[] = {
      {10, 20, 100, 30, 1.0f}, {10, 60, 50, 10, 0.4f}, {-5, 0, 20, 20, 1.0f}, {790, 590, 50, 50, 1.0f}};
  clear_window(0, 0, 1);
  drawing->draw_loading_screen(bars, kWindowW, kWindowH);
  Texels window = read_window();
  auto at = [&](unsigned x, unsigned y_from_top) {
    return &window[(size_t(kWindowH - 1 - y_from_top) * kWindowW + x) * 4];
  };
  EXPECT_EQ(at(10, 20)[0], 255);
  EXPECT_EQ(at(109, 49)[1], 255);
  EXPECT_EQ(at(110, 49)[0], 0) << "right of the first bar";
  EXPECT_EQ(at(10, 50)[0], 0) << "below the first bar";
  EXPECT_EQ(at(30, 65)[2], 102) << "the second bar's grey 0.4";
  EXPECT_EQ(at(0, 5)[0], 0) << "a bar with a negative corner is skipped";
  EXPECT_EQ(at(799, 599)[0], 255) << "a bar cut at the window's edge";
  EXPECT_EQ(at(500, 500)[3], 255);
  EXPECT_EQ(at(500, 500)[2], 0) << "the window is cleared to opaque black";
  // Without bars the window is only cleared.
  clear_window(0, 0, 1);
  drawing->draw_loading_screen({}, kWindowW, kWindowH);
  Texels black(size_t(kWindowW) * kWindowH * 4, 0);
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  EXPECT_EQ(first_difference(read_window(), black, kWindowW), "");
}

}  // namespace
}  // namespace vesk::vk

// The OpenGL drawing's pictures against values computed here on the CPU:
// list pictures, the board's blend of two 3D buffers, kept pictures, scale
// changes, saving and loading. Every test runs with all features and again
// with the fallbacks forced.

#include <cstring>

#include "tests/drawing/gl/gl_fixture.h"

namespace vesk::test {
namespace {

using GlPicturesTest = GlDrawingTest;

// The buffer starts as 0x55 so that any byte left unwritten shows; a fresh drawing saves every
// texel as 0, 0, 0, 255.
TEST_P(GlPicturesTest, FreshPicturesAreOpaqueBlack) {
  std::vector<uint8_t> saved(Drawing::kSavedPicturesBytes, 0x55);
  drawing_->save_pictures(saved);
  for (size_t i = 0; i < saved.size(); ++i) {
    ASSERT_EQ(saved[i], i % 4 == 3 ? 255 : 0) << "byte " << i;
  }
}

// end_list copies the scene into the named list picture only. List 0 is read before and after to
// catch a copy into the wrong one.
TEST_P(GlPicturesTest, EndListCopiesTheScenePicture) {
  Texels scene = random_texels(W() * H(), 1);
  write_texture(drawing_->scene_picture(), W(), H(), scene);
  Texels before = read_texture(drawing_->list_picture(0), W(), H());
  drawing_->end_list(2);
  EXPECT_EQ(first_difference(read_texture(drawing_->list_picture(2), W(), H()), scene, W()), "");
  EXPECT_EQ(read_texture(drawing_->list_picture(0), W(), H()), before) << "another list picture changed";
}

TEST_P(GlPicturesTest, EndListBlendedMatchesTheIntegerBlender) {
  Texels drawn = random_texels(W() * H(), 2);
  Texels kept = random_texels(W() * H(), 3);
  // Extremes in the first texels, where truncation shows most.
  const uint8_t extremes[] = {255, 0, 255, 0, 1, 254, 128, 127};
  // The extremes land in the first two texels. Drawn gets 255, 0, 255, 0 and then 1, 254, 128,
  // 127, and kept gets them the other way round, so each channel meets 0 or 255 against a
  // near-opposite value.
  std::memcpy(drawn.data(), extremes, sizeof extremes);
  std::memcpy(kept.data(), extremes + 4, 4);
  std::memcpy(kept.data() + 4, extremes, 4);
  write_texture(drawing_->scene_picture(), W(), H(), drawn);
  write_texture(drawing_->kept_picture(1), W(), H(), kept);
  struct Case {
    unsigned rate;
    const char* what;
  };
  for (Case c : {Case{0, "drawn whole"}, Case{0x80, "kept 129/256"}, Case{0xFF, "kept whole"},
                 Case{0x7F, "kept 127/256"}, Case{0x40, "kept 64/256"}, Case{0x01, "kept 1/256"}}) {
    // Every case uses the same target, so each readback shows only the rate just used;
    // blend_reference is the CPU integer blender.
    drawing_->end_list_blended(1, 1, c.rate);
    Texels got = read_texture(drawing_->list_picture(1), W(), H());
    EXPECT_EQ(first_difference(got, blend_reference(drawn, kept, c.rate), W()), "")
        << "rate " << c.rate << ", " << c.what;
  }
  EXPECT_EQ(read_texture(drawing_->list_picture(1), W(), H()).size(), drawn.size());
  // The two end rates are checked exactly, with no tolerance, into list 0 this time.
  drawing_->end_list_blended(0, 1, 0);
  EXPECT_EQ(read_texture(drawing_->list_picture(0), W(), H()), drawn) << "rate 0 is the drawn buffer exactly";
  drawing_->end_list_blended(0, 1, 0xFF);
  EXPECT_EQ(read_texture(drawing_->list_picture(0), W(), H()), kept)
      << "rate 0xFF is the kept buffer exactly";
}

// keep_picture(1, 0) copies list 1 into kept 0; kept 1 and list 1 must come out unchanged.
TEST_P(GlPicturesTest, KeepPictureCopiesAListPictureAside) {
  Texels list = random_texels(W() * H(), 4);
  write_texture(drawing_->list_picture(1), W(), H(), list);
  Texels other = read_texture(drawing_->kept_picture(1), W(), H());
  drawing_->keep_picture(1, 0);
  EXPECT_EQ(first_difference(read_texture(drawing_->kept_picture(0), W(), H()), list, W()), "");
  EXPECT_EQ(read_texture(drawing_->kept_picture(1), W(), H()), other);
  EXPECT_EQ(read_texture(drawing_->list_picture(1), W(), H()), list);
}

// The five surviving pictures in their saving order.
GLuint picture(GlDrawing& d, unsigned n) { return n < 2 ? d.kept_picture(n) : d.list_picture(n - 2); }

// Scale changes carry the five pictures across. Going up repeats texels, and going 2, 3 and then
// back to 1 must give back the scale-1 texels exactly.
TEST_P(GlPicturesTest, ScaleRoundTripKeepsThePictures) {
  Texels pictures[5];
  for (unsigned n = 0; n < 5; ++n) {
    pictures[n] = random_texels(640 * 480, 10 + n);
    write_texture(picture(*drawing_, n), 640, 480, pictures[n]);
  }
  drawing_->set_scale(2);
  ASSERT_EQ(drawing_->final_picture().width, 1280u);
  ASSERT_EQ(drawing_->final_picture().height, 960u);
  // Each texel of the scale-1 picture became a 2 x 2 block.
  for (unsigned n = 0; n < 5; ++n) {
    Texels big = read_texture(picture(*drawing_, n), 1280, 960);
    Texels want(big.size());
    for (unsigned y = 0; y < 960; ++y) {
      for (unsigned x = 0; x < 1280; ++x)
        std::memcpy(&want[(y * 1280 + x) * 4], &pictures[n][((y / 2) * 640 + x / 2) * 4], 4);
    }
    EXPECT_EQ(first_difference(big, want, 1280), "") << "picture " << n << " at scale 2";
  }
  drawing_->set_scale(3);
  // The stop at scale 3 must not lose anything either.
  drawing_->set_scale(1);
  for (unsigned n = 0; n < 5; ++n) {
    EXPECT_EQ(first_difference(read_texture(picture(*drawing_, n), 640, 480), pictures[n], 640), "")
        << "picture " << n << " after 1 -> 2 -> 3 -> 1";
  }
}

TEST_P(GlPicturesTest, SaveAndLoadAreExactInversesAtScaleOne) {
  std::vector<uint8_t> state(Drawing::kSavedPicturesBytes);
  for (unsigned n = 0; n < 5; ++n) {
    Texels t = random_texels(640 * 480, 20 + n);
    write_texture(picture(*drawing_, n), 640, 480, t);
    // The saved layout is the five pictures in order, each kPictureBytes of 640 x 480 RGBA, so the
    // expected buffer puts picture n at n * kPictureBytes.
    std::memcpy(state.data() + n * Drawing::kPictureBytes, t.data(), t.size());
  }
  std::vector<uint8_t> saved(Drawing::kSavedPicturesBytes);
  drawing_->save_pictures(saved);
  EXPECT_TRUE(saved == state) << "saved pictures differ from the pictures";

  // A second drawing with the same features loads the saved bytes and must then hold the same five
  // pictures.
  GlDrawing fresh(drawing_->features());
  fresh.load_pictures(saved);
  for (unsigned n = 0; n < 5; ++n) {
    Texels want(state.begin() + n * Drawing::kPictureBytes, state.begin() + (n + 1) * Drawing::kPictureBytes);
    EXPECT_EQ(first_difference(read_texture(picture(fresh, n), 640, 480), want, 640), "") << "picture " << n;
  }
}

TEST_P(GlPicturesTest, SaveAndLoadSampleBlocksAtScaleTwo) {
  drawing_->set_scale(2);
  Texels big[5];
  for (unsigned n = 0; n < 5; ++n) {
    big[n] = random_texels(1280 * 960, 30 + n);
    write_texture(picture(*drawing_, n), 1280, 960, big[n]);
  }
  std::vector<uint8_t> saved(Drawing::kSavedPicturesBytes);
  drawing_->save_pictures(saved);
  // Every second texel of every second row: the top-left texel of each block.
  for (unsigned n = 0; n < 5; ++n) {
    const uint8_t* p = saved.data() + n * Drawing::kPictureBytes;
    for (unsigned r = 0; r < 480; ++r) {
      for (unsigned c = 0; c < 640; ++c) {
        // Saved texel (c, r) is texel (2c, 2r) at scale 2, which is index r * 2 * 1280 + c * 2.
        ASSERT_EQ(std::memcmp(p + (r * 640 + c) * 4, &big[n][(r * 2 * 1280 + c * 2) * 4], 4), 0)
            << "picture " << n << " row " << r << " column " << c;
      }
    }
  }
  // Loading repeats each saved texel over its block.
  drawing_->load_pictures(saved);
  for (unsigned n = 0; n < 5; ++n) {
    const uint8_t* p = saved.data() + n * Drawing::kPictureBytes;
    Texels want(1280 * 960 * 4);
    for (unsigned y = 0; y < 960; ++y) {
      for (unsigned x = 0; x < 1280; ++x)
        std::memcpy(&want[(y * 1280 + x) * 4], p + ((y / 2) * 640 + x / 2) * 4, 4);
    }
    EXPECT_EQ(first_difference(read_texture(picture(*drawing_, n), 1280, 960), want, 1280), "")
        << "picture " << n;
  }
}

TEST_P(GlPicturesTest, ShortStateBuffersAreRefused) {
  Texels t = random_texels(640 * 480, 40);
  write_texture(drawing_->list_picture(0), 640, 480, t);
  // A size of its own per feature set: each distinct error text is told once
  // a process.
  const size_t size = Drawing::kSavedPicturesBytes - 1 - size_t(GetParam());
  std::vector<uint8_t> short_state(size, 0x77);
  // The refusal is only visible as text on stderr, so stderr is captured across both calls.
  testing::internal::CaptureStderr();
  drawing_->save_pictures(short_state);
  drawing_->load_pictures(short_state);
  std::string told = testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("ERROR: "), std::string::npos);
  // Neither call may touch the short buffer or the pictures.
  EXPECT_EQ(short_state, std::vector<uint8_t>(size, 0x77)) << "a short buffer was written";
  EXPECT_EQ(read_texture(drawing_->list_picture(0), 640, 480), t) << "a short state was loaded";
}

// Each test runs with all features and again with the fallbacks.
INSTANTIATE_TEST_SUITE_P(Features, GlPicturesTest,
                         testing::Values(GlFeatureSet::all, GlFeatureSet::fallbacks), feature_set_name);

}  // namespace
}  // namespace vesk::test

// Frames: which list picture is drawn, kept and shown, the compose values
// from the frame's words, the 2D layers read from framebuffer RAM, and the
// three list slots.

#include <algorithm>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "tests/hikaru/renderer/renderer_fixture.h"

namespace vesk::test {
namespace {

using Calls = std::vector<std::string>;
using RendererFrames = RendererTest;

// Five frames over three list slots: frame f ends list f % 3 into picture f % 3, keeps and waits
// on the picture of the list before it, and composes the picture ended two frames earlier. The
// first two frames compose picture 2, before any list has been drawn. For example, at f = 3: keep
// 2, end 0, wait 2, compose 1.
TEST_F(RendererFrames, ListPicturesRotateAndTheOneDrawnTwoFramesBeforeIsShown) {
  DisplayList lists[3];
  const Calls expected[] = {
      {"end_list 0", "compose 2 0 0"},
      {"keep_picture 0 0", "end_list 1", "wait_count 0 0", "compose 2 0 0"},
      {"keep_picture 1 0", "end_list 2", "wait_count 1 0", "compose 0 0 0"},
      {"keep_picture 2 0", "end_list 0", "wait_count 2 0", "compose 1 0 0"},
      {"keep_picture 0 0", "end_list 1", "wait_count 0 0", "compose 2 0 0"},
  };
  for (int f = 0; f < 5; ++f) {
    SCOPED_TRACE(f);
    // Cleared so that each frame's comparison sees only the calls made for that frame.
    drawing_->calls.clear();
    frame(&lists[f % 3]);
    EXPECT_EQ(drawing_->only({"keep_picture", "end_list", "wait_count", "compose"}), expected[f]);
    // With the default ScreenPlacement, each frame ends by presenting the whole 640 x 480 window.
    EXPECT_EQ(drawing_->calls.back(), "present 0 0 640 480 640 480");
  }
}

// frame(nullptr) clears the filling list and skips frame_ended, so no list is ended or started in
// that frame.
TEST_F(RendererFrames, AFrameWithoutAListStillCountsThePendingOneAndComposesAgain) {
  DisplayList lists[2];
  frame(&lists[0]);
  frame(&lists[1]);
  drawing_->calls.clear();
  frame(nullptr);
  // The second list is kept and counted; its picture becomes the next shown.
  EXPECT_EQ(drawing_->calls,
            (Calls{"keep_picture 1 0", "wait_count 1 0", "compose 0 0 0", "present 0 0 640 480 640 480"}));
  // Once the pending list has been counted, a second frame without a list only composes the same
  // picture again.
  drawing_->calls.clear();
  frame(nullptr);
  EXPECT_EQ(drawing_->calls, (Calls{"compose 0 0 0", "present 0 0 640 480 640 480"}));
  // Only the two frames that had lists started one; the two frames without a list did not add to
  // the count.
  EXPECT_EQ(renderer_->counters().lists_started, 2u);
}

// The list is ended into picture 2, which is also the picture being shown. It is therefore waited
// on and kept in this same frame, before compose, and is not left for the next frame.
TEST_F(RendererFrames, APendingListThatIsTheShownPictureIsFinishedBeforeCompose) {
  // As after loading a state: two lists started, picture 2 shown.
  renderer_->restore({2, 2, -1, 0});
  DisplayList list;
  add_mesh(list, 0, 6);
  frame(&list);
  EXPECT_EQ(drawing_->only({"end_list", "wait_count", "keep_picture", "compose"}),
            (Calls{"end_list 2", "wait_count 2 1", "keep_picture 2 0", "compose 2 0 0"}));
  // Finished: nothing pending for the next frame.
  drawing_->calls.clear();
  // Nothing should remain pending: an empty frame makes no wait or keep.
  frame(nullptr);
  EXPECT_EQ(drawing_->count("wait_count"), 0u);
  EXPECT_EQ(drawing_->count("keep_picture"), 0u);
}

// wait_counts answers 2,000,000 to every query. The renderer treats that as too many, sizes the
// fragments anew, reads the count, ends list 0 again and only then keeps it into picture 1, as the
// combiner word asks.
TEST_F(RendererFrames, FinishListWaitsRedrawsWhenTooManyAndKeeps) {
  DisplayList list;
  add_mesh(list, 3, 6);
  FrameWords words;
  words.combiner_word = 1u << 16;  // kept picture 1
  frame(&list, words);
  drawing_->calls.clear();
  // The query is answered for any picture and value, so the re-ended list would also report too
  // many if it were asked again.
  drawing_->wait_counts = [](unsigned, uint32_t) { return 2'000'000u; };
  testing::internal::CaptureStdout();
  renderer_->finish_list();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(drawing_->only({"wait_count", "size_fragments", "read_count", "end_list", "keep_picture"}),
            (Calls{"wait_count 0 8", "size_fragments 2457600", "read_count 3 0", "end_list 0",
                   "keep_picture 0 1"}));
  drawing_->calls.clear();
  // The first finish_list cleared the pending list, so a second call has no drawing calls to make.
  renderer_->finish_list();  // nothing pending
  EXPECT_TRUE(drawing_->calls.empty());
}

// In the first frame the blend bit and rate 0x60 give end_list_blended with rate 96 and source 0
// from combiner bits 24 and up. The list is kept into picture 1 from bits 16 and up when the next
// frame starts. The second frame has the blend bit but a rate of 0, so its list ends plain.
TEST_F(RendererFrames, BlendedListsEndBlendedAndAreKeptWhereTheCombinerSays) {
  DisplayList lists[2];
  FrameWords words;
  words.combiner_word = (1u << 16) | (0u << 24);  // keep into 1, blend from 0
  words.blending_word = (1u << 24) | (0x60u << 16);
  frame(&lists[0], words);
  FrameWords no_rate = words;
  no_rate.blending_word = 1u << 24;  // the blend bit with rate 0: not blended
  frame(&lists[1], no_rate);
  EXPECT_EQ(drawing_->only({"end_list", "end_list_blended", "keep_picture"}),
            (Calls{"end_list_blended 0 0 96", "keep_picture 0 1", "end_list 1"}));
}

// Three distinct lists fill the three slots; giving a fourth distinct list aborts with the quoted
// message, which the death test matches.
TEST_F(RendererFrames, AFourthDisplayListIsFatal) {
  DisplayList lists[4];
  for (int i = 0; i < 3; ++i) frame(&lists[i]);
  EXPECT_DEATH(frame(&lists[3]), "renderer: a fourth display list\n");
}

// The frame steps are done by hand so that a placement other than the default can be passed to
// take_frame.
TEST_F(RendererFrames, ScreenPlacementPutsA43PictureInTheCabinetsBox) {
  DisplayList list;
  renderer_->set_filling(&list);
  renderer_->frame_ended();
  // A box of half the area's width and height at (0.25, 0.25) of an 800 x 480
  // area in the 640 x 480 window: not wider than 4:3, so the whole window.
  ScreenPlacement placement{0.25, 0.25, 0.5, 0.5, 800, 480};
  renderer_->take_frame(1, placement, FrameWords{});
  renderer_->draw_frame();
  EXPECT_EQ(drawing_->calls.back(), "present 0 0 640 480 640 480");
}

// Each case holds the combiner word, the blending word and the two layer setups fed in, followed
// by the compose values and layer presence expected for one frame.
struct ComposeCase {
  const char* name;
  uint32_t combiner;
  uint32_t blending;
  LayerSetup layer1, layer2;
  uint32_t keyed_3d;
  uint8_t front, back;
  float factor;
  uint8_t shown1, shown2;
  float mult_f, mult_b, mult_1, mult_2;
  bool present1, present2;
};

// A layer window covering columns 0 to 639 and rows 0 to 479 at offset (0, 0). The tests below
// read format 0 as 1-5-5-5 and format 8 as 2-10-10-10.
LayerSetup layer(uint32_t format, uint32_t enabled, uint32_t keyed = 0, uint32_t above = 0) {
  return LayerSetup{0, 0, 639, 479, format, enabled, keyed, above};
}

// For every case the clear colour bytes 255, 51, 0, 255 are expected as 1.0, 0.2, 0.0, 1.0, which
// is each byte divided by 255. The invert flags are expected to be copied from combiner bits 17
// and 25, and the keyed and above flags straight from layer 1's setup.
TEST_F(RendererFrames, ComposeValuesFromTheCombinerAndBlendingWordsAndTheLayers) {
  const ComposeCase cases[] = {
      {"list alone", 0, 0, layer(0, 0), layer(0, 0), 0, 0, 0, 0.0f, 0, 0, 1, 1, 0, 0, false, false},
      {"list with both layers shown", 0, (1u << 24) | (0x80u << 16), layer(8, 1), layer(0, 1), 1, 0, 0, 0.0f,
       1, 1, 1, 1, 4, 1, true, true},
      {"layer 1 in front at a rate", 2u << 16, (1u << 24) | (0x33u << 16), layer(8, 1), layer(0, 0), 0, 1, 0,
       0.2f, 0, 0, 4, 1, 0, 0, true, false},
      // A disabled layer named as the back source is present but not shown.
      {"disabled layer 2 behind", 3u << 24, 0x33u << 16, layer(0, 1, 1, 1), layer(8, 0), 0, 0, 2, 0.0f, 1, 0,
       1, 4, 1, 0, true, true},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh renderer for each case, so that composes and layer uploads hold only this case's
    // frame.
    make();
    DisplayList list;
    FrameWords words;
    words.combiner_word = c.combiner;
    words.blending_word = c.blending;
    words.layers[0] = c.layer1;
    words.layers[1] = c.layer2;
    words.keyed_3d = c.keyed_3d;
    words.clear_colour[0] = 255;
    words.clear_colour[1] = 51;
    words.clear_colour[3] = 255;
    frame(&list, words);
    ASSERT_EQ(drawing_->composes.size(), 1u);
    const auto& got = drawing_->composes[0];
    EXPECT_EQ(got.values.front, c.front);
    EXPECT_EQ(got.values.back, c.back);
    EXPECT_FLOAT_EQ(got.values.factor, c.factor);
    EXPECT_EQ(got.values.layer1, c.shown1);
    EXPECT_EQ(got.values.layer2, c.shown2);
    EXPECT_EQ(got.values.mult_f, c.mult_f);
    EXPECT_EQ(got.values.mult_b, c.mult_b);
    EXPECT_EQ(got.values.mult_1, c.mult_1);
    EXPECT_EQ(got.values.mult_2, c.mult_2);
    EXPECT_EQ(got.values.keyed_1, c.layer1.keyed);
    EXPECT_EQ(got.values.above_1, c.layer1.above);
    EXPECT_EQ(got.values.keyed_3d, c.keyed_3d);
    EXPECT_EQ(got.values.invert_f, (c.combiner >> 17) & 1);
    EXPECT_EQ(got.values.invert_b, (c.combiner >> 25) & 1);
    EXPECT_FLOAT_EQ(got.values.clear[0], 1.0f);
    EXPECT_FLOAT_EQ(got.values.clear[1], 0.2f);
    EXPECT_FLOAT_EQ(got.values.clear[2], 0.0f);
    EXPECT_FLOAT_EQ(got.values.clear[3], 1.0f);
    EXPECT_EQ(got.present[0], c.present1);
    EXPECT_EQ(got.present[1], c.present2);
    EXPECT_EQ(drawing_->count("set_layer 0"), c.present1 ? 1u : 0u);
    EXPECT_EQ(drawing_->count("set_layer 1"), c.present2 ? 1u : 0u);
  }
}

// Fills the framebuffer words of a layer at (x0, y0) with a pattern of row
// and column.
void fill_layer(std::vector<uint8_t>& framebuffer, uint32_t x0, uint32_t y0) {
  // Framebuffer rows are 1024 words (4096 bytes) apart, so a window at (8, 2) starts at byte (2 ×
  // 1024 + 8) × 4 = 8224. Each word holds its row from bit 20, its column from bit 8, and
  // 0x80000001 so that neither 16-bit half is zero.
  uint64_t base = (uint64_t{y0} * 1024 + x0) * 4;
  for (uint32_t y = 0; y < 480; ++y)
    for (uint32_t x = 0; x < 640; ++x)
      store_le32(&framebuffer[base + uint64_t{y} * 4096 + x * 4], (y << 20) | (x << 8) | 0x80000001u);
}

// Format 0 is read as 1-5-5-5: the 320 words at the start of a row become 640 texels. Word x gives
// texel 2x from its high half and texel 2x + 1 from its low half.
TEST_F(RendererFrames, A16BitLayerTakesEachWordAsTwoTexelsHighHalfFirst) {
  fill_layer(framebuffer_, 8, 2);
  FrameWords words;
  words.layers[0] = LayerSetup{8, 2, 647, 481, 0, 1, 0, 0};
  DisplayList list;
  frame(&list, words);
  ASSERT_EQ(drawing_->layers.size(), 1u);
  const auto& got = drawing_->layers[0];
  EXPECT_EQ(got.format, LayerTexels::argb1555);
  for (uint32_t y : {0u, 7u, 479u}) {
    for (uint32_t x : {0u, 5u, 319u}) {
      uint32_t word = (y << 20) | (x << 8) | 0x80000001u;
      EXPECT_EQ(load_le16(&got.bytes[(y * 640 + 2 * x) * 2]), word >> 16) << y << "," << x;
      EXPECT_EQ(load_le16(&got.bytes[(y * 640 + 2 * x + 1) * 2]), word & 0xFFFF) << y << "," << x;
    }
  }
}

// Format 8 words are uploaded unchanged as 2-10-10-10. An identical frame uploads nothing; an
// upload happens again only after a word inside the window changes or the format changes.
TEST_F(RendererFrames, A32BitLayerIsUploadedAsReadAndOnlyAgainWhenARowOrItsFormatChanged) {
  fill_layer(framebuffer_, 0, 600);
  FrameWords words;
  words.layers[1] = LayerSetup{0, 600, 639, 1079, 8, 1, 0, 0};
  DisplayList list;
  frame(&list, words);
  ASSERT_EQ(drawing_->layers.size(), 1u);
  EXPECT_EQ(drawing_->layers[0].layer, 1u);
  EXPECT_EQ(drawing_->layers[0].format, LayerTexels::argb2101010);
  for (uint32_t y : {0u, 300u, 479u})
    for (uint32_t x : {0u, 639u})
      EXPECT_EQ(load_le32(&drawing_->layers[0].bytes[(y * 640 + x) * 4]), (y << 20) | (x << 8) | 0x80000001u);

  frame(&list, words);
  EXPECT_EQ(drawing_->layers.size(), 1u);  // nothing changed
  // Byte offset of row 479, column 639 of the window at row 600: the last word the layer reads.
  store_le32(&framebuffer_[(600ull * 1024) * 4 + 479ull * 4096 + 639 * 4], 0x12345678);
  frame(&list, words);
  ASSERT_EQ(drawing_->layers.size(), 2u);
  EXPECT_EQ(load_le32(&drawing_->layers[1].bytes[(479 * 640 + 639) * 4]), 0x12345678u);
  words.layers[1].format = 0;
  frame(&list, words);
  ASSERT_EQ(drawing_->layers.size(), 3u);
  EXPECT_EQ(drawing_->layers[2].format, LayerTexels::argb1555);
}

// Moving the window one word to the right must cause a new read, even though the framebuffer
// contents are the same.
TEST_F(RendererFrames, ALayerMovedToAnotherOffsetIsReadAgain) {
  fill_layer(framebuffer_, 0, 0);
  FrameWords words;
  words.layers[0] = LayerSetup{0, 0, 639, 479, 8, 1, 0, 0};
  DisplayList list;
  frame(&list, words);
  words.layers[0].x0 = 1;  // one word to the right
  frame(&list, words);
  ASSERT_EQ(drawing_->layers.size(), 2u);
  EXPECT_EQ(load_le32(&drawing_->layers[1].bytes[0]), (0u << 20) | (1u << 8) | 0x80000001u);
}

// A window at row 1600 ends at row 2079, whose bytes run up to (2080 × 1024) × 4 = 8,519,680, past
// 8,388,608. Format 3 is rejected. Both layers are logged, left out of the upload and marked not
// present.
TEST_F(RendererFrames, ALayerOutsideFramebufferRamOrOfAnUnknownFormatIsNotShown) {
  FrameWords words;
  // The last row would end past 8 MB.
  words.layers[0] = LayerSetup{0, 1600, 639, 2079, 8, 1, 0, 0};
  words.layers[1] = LayerSetup{0, 0, 639, 479, 3, 1, 0, 0};
  DisplayList list;
  testing::internal::CaptureStderr();
  frame(&list, words);
  std::string told = testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("ERROR: a layer outside the framebuffer RAM: (0,1600)\n"), std::string::npos);
  EXPECT_NE(told.find("ERROR: a layer of a format that is not known: 3\n"), std::string::npos);
  EXPECT_TRUE(drawing_->layers.empty());
  ASSERT_EQ(drawing_->composes.size(), 1u);
  EXPECT_FALSE(drawing_->composes[0].present[0]);
  EXPECT_FALSE(drawing_->composes[0].present[1]);
  // The last window that fits: its final row ends at 8 MB exactly.
  words.layers[0].y0 = 1568;
  words.layers[0].x0 = 384;
  words.layers[1].format = 0;
  drawing_->composes.clear();
  frame(&list, words);
  EXPECT_TRUE(drawing_->composes[0].present[0]);
}

// key_down reports '1' as held. After the frame, the layer 1 switch is on, and only layer 2 is set
// up and shown.
TEST_F(RendererFrames, TheLayerSwitchesKeepALayerFromBeingReadOrShown) {
  char held = '1';
  RendererSettings settings;
  settings.debug_keys = 1;
  settings.key_user = &held;
  settings.key_down = [](void* user, char key) { return key == *static_cast<char*>(user); };
  make(settings);
  fill_layer(framebuffer_, 0, 0);
  FrameWords words;
  words.layers[0] = LayerSetup{0, 0, 639, 479, 8, 1, 0, 0};
  words.layers[1] = LayerSetup{0, 0, 639, 479, 8, 1, 0, 0};
  DisplayList list;
  frame(&list, words);
  EXPECT_EQ(renderer_->debug(kLayer1Off), 1);
  EXPECT_EQ(drawing_->only({"set_layer"}), Calls{"set_layer 1 1"});
  EXPECT_FALSE(drawing_->composes[0].values.layer1);
  EXPECT_TRUE(drawing_->composes[0].values.layer2);
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// 64-bit FNV-1a: for each byte, xor it into the hash and then multiply by the FNV prime, starting
// from the offset basis.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// With framebuffer_trace set, take_frame writes a LISTFP line to stderr and the 781/181 words to
// stdout. For an empty list the fingerprint covers 12 bytes: the four clear colour bytes, then the
// blending and combiner words, each least significant byte first.
TEST_F(RendererFrames, TheFingerprintOfAnEmptyListIsThatOfTheClearColourAndTheFramesWords) {
  RendererSettings settings;
  settings.framebuffer_trace = 1;
  make(settings);
  DisplayList list;
  FrameWords words;
  words.clear_colour[0] = 0x11;
  words.clear_colour[3] = 0xFF;
  words.blending_word = 0x01020304;
  words.combiner_word = 0xA0B0C0D0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  renderer_->set_filling(&list);
  renderer_->frame_ended();
  renderer_->take_frame(7, ScreenPlacement{}, words);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  uint64_t expected = fnv1a({0x11, 0, 0, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0});
  char line[96];
  std::snprintf(line, sizeof line, "LISTFP frame=7 fp=%016llx meshes=0 tris=0\n",
                (unsigned long long)expected);
  EXPECT_EQ(err, line);
  EXPECT_EQ(out, "FRAMEBUFFER 781=A0B0C0D0 181=01020304\n");
}

// Two meshes of 2 and 1 triangles give the expected 3. Lists c, b and a must hash alike despite
// different spare bytes; d differs by one light colour value and e by one texture coordinate.
TEST_F(RendererFrames, TheFingerprintFollowsWhatIsDrawnAndIgnoresSpareBytes) {
  auto fingerprint = [&](const DisplayList& list) {
    renderer_->set_filling(&list);
    renderer_->frame_ended();
    renderer_->take_frame(1, ScreenPlacement{}, FrameWords{});
    uint32_t meshes = 0, triangles = 0;
    uint64_t fp = renderer_->list_fingerprint(&meshes, &triangles);
    EXPECT_EQ(meshes, 2u);
    EXPECT_EQ(triangles, 3u);
    return fp;
  };
  auto build = [](DisplayList& list, MeshState state) {
    add_mesh(list, 0, 1, state, 2);
    add_mesh(list, 3, 6, state, 1);
  };
  MeshState state;
  state.lightset.lights[1].colour[0] = 0x3FF;
  DisplayList a, b, c, d, e;
  build(a, state);
  build(b, state);
  MeshState spare = state;
  spare.viewport.spare = 0x1234;              // the two bytes after the ambient values
  spare.lightset.lights[2].colour[3] = 0x55;  // the fourth colour value
  build(c, spare);
  MeshState other_light = state;
  other_light.lightset.lights[1].colour[2] = 1;
  build(d, other_light);
  build(e, state);
  // add_mesh adds three vertices per triangle, so vertex 4 belongs to the first mesh's second
  // triangle. It is changed after the list is built, through a const_cast.
  const_cast<GpuVertex*>(e.vertices)[4].texcoord[0] = 0.5f;
  uint64_t fa = fingerprint(a);
  EXPECT_EQ(fingerprint(b), fa);
  EXPECT_EQ(fingerprint(c), fa);
  EXPECT_NE(fingerprint(d), fa);
  EXPECT_NE(fingerprint(e), fa);
}

// Every take_frame writes one LISTFP line; only frame 2, the traced one, adds LISTMESH lines, here
// one for the single mesh in group 4, type 3. That makes four lines in all.
TEST_F(RendererFrames, ListMeshLinesOnlyForTheTracedFrame) {
  RendererSettings settings;
  settings.list_trace_frame = 2;
  make(settings);
  DisplayList list;
  add_mesh(list, 4, 3);
  testing::internal::CaptureStderr();
  for (uint32_t n = 1; n <= 3; ++n) {
    renderer_->set_filling(&list);
    renderer_->frame_ended();
    renderer_->take_frame(n, ScreenPlacement{}, FrameWords{});
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4);  // three LISTFP, one LISTMESH
  EXPECT_NE(err.find("LISTMESH 0 4.3.0 @00000000-00000000 tris=1 m="), std::string::npos) << err;
  EXPECT_NE(err.find("LISTFP frame=2 "), std::string::npos);
}

// Only frame 5 dumps HR lines to stdout. Frames 4 and 6 print no frame header, and frame 5's
// header shows the all-zero default words.
TEST_F(RendererFrames, DumpsTraceTheFrameThePolygonTypesAndTheMeshes) {
  RendererSettings settings;
  settings.trace_frame = 5;
  make(settings);
  DisplayList list;
  add_mesh(list, 0, 4);
  testing::internal::CaptureStdout();
  for (uint32_t n = 4; n <= 6; ++n) {
    renderer_->set_filling(&list);
    renderer_->frame_ended();
    renderer_->take_frame(n, ScreenPlacement{}, FrameWords{});
    renderer_->draw_frame();
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("\tHR: frame 4 "), std::string::npos);
  EXPECT_NE(out.find("\tHR: frame 5 clear=00000000 181=00000000 781=00000000\n"), std::string::npos);
  EXPECT_NE(out.find("\tHR: POLYTYPE 4: 1 meshes\n"), std::string::npos);
  EXPECT_NE(out.find("\tHR:  ==== DRAWING VP 0, POLYTYPE 4 ====\n"), std::string::npos);
  EXPECT_NE(out.find("\tHR: RENDSTATE D 0 mv:  |1.000000 0.000000"), std::string::npos);
  EXPECT_NE(out.find("\tHR:  ==== RENDSTATE STATISTICS ==== \n"), std::string::npos);
  EXPECT_EQ(out.find("\tHR: frame 6 "), std::string::npos);
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// A new first argument to apply_options first waits on and keeps the pending list, then sets the
// scale and sizes the fragments anew. At scale 3, 2,764,800 equals 640 × 480 × 9; at scale 2,
// 1,228,800 equals 640 × 480 × 4.
TEST_F(RendererFrames, ANewScaleFinishesThePendingListAndSizesTheFragmentsAnewAnisotropyRemakesSamplers) {
  DisplayList list;
  MeshState textured;
  textured.material = material(1u << 19);
  textured.texhead = texhead(0, 0, slot_word(0xC0, 0x80));
  add_mesh(list, 0, 6, textured);
  frame(&list);
  drawing_->calls.clear();
  renderer_->apply_options(3, 1, 1);
  EXPECT_EQ(drawing_->calls,
            (Calls{"wait_count 0 1", "keep_picture 0 0", "set_scale 3", "size_fragments 2764800"}));
  EXPECT_EQ(renderer_->fragment_capacity(), 2'764'800u);
  drawing_->calls.clear();
  // A changed second argument alone causes no drawing calls.
  renderer_->apply_options(3, 2, 1);  // the same scale: nothing to do
  EXPECT_TRUE(drawing_->calls.empty());
  renderer_->apply_options(2, 2, 1);
  EXPECT_EQ(drawing_->calls, (Calls{"set_scale 2", "size_fragments 1228800"}));  // the floor
  drawing_->calls.clear();
  // A new third argument only makes sampler 1 be forgotten. The next frame makes that sampler
  // again with anisotropy 8, so two sampler anisotropies are recorded in all.
  renderer_->apply_options(2, 2, 8);
  EXPECT_EQ(drawing_->calls, Calls{"forget_sampler 1"});
  frame(&list);
  ASSERT_EQ(drawing_->sampler_anisotropy.size(), 2u);
  EXPECT_EQ(drawing_->sampler_anisotropy[1], 8u);
}

}  // namespace
}  // namespace vesk::test

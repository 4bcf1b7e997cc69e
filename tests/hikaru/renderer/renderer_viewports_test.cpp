// Polygon types in the board's order with their depth, blend and alpha-test
// state, the two depth families, and the translucent fragments' counts.

#include <string>
#include <vector>

#include "tests/hikaru/renderer/renderer_fixture.h"

namespace vesk::test {
namespace {

using Calls = std::vector<std::string>;

const char kBackground[] = "begin_polytype 0 0 0.003922";
const char kPunch[] = "begin_polytype 1 1 0.500000";
const char kOpaque[] = "begin_polytype 1 1 -1.000000";
const char kTranslucent[] = "begin_polytype 0 1 0.003922";

// Seven viewports with nothing in them.
Calls empty_viewports(int n) { return Calls(n, "begin_viewport"); }

Calls join(std::initializer_list<Calls> parts) {
  Calls out;
  for (const Calls& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using RendererViewports = RendererTest;

TEST_F(RendererViewports, PolygonTypesInTheBoardsOrderEachWithItsSetup) {
  DisplayList list;
  // Opened in type order 0-7; drawn 5, 4, 1, 2, 3, 6; 0 and 7 never.
  uint32_t seq[8];
  for (unsigned t = 0; t < 8; ++t) seq[t] = add_mesh(list, 0, t).sequence;
  drawing_->calls.clear();  // the constructor's
  frame(&list);
  auto s = [](const char* name, uint32_t seq, int blend) {
    return std::string(name) + " " + std::to_string(seq) + " " + std::to_string(blend);
  };
  Calls expected = join({
      {"begin_scene 0 0", "begin_viewport"},
      {kBackground, s("draw_mesh", seq[5], 2), "end_polytype"},
      {kPunch, s("draw_mesh", seq[4], 0), "end_polytype"},
      {kOpaque, s("draw_mesh", seq[1], 0), "end_polytype"},
      {kOpaque, s("draw_mesh", seq[2], 0), "end_polytype"},
      {kOpaque, s("draw_mesh", seq[3], 0), "end_polytype"},
      {kTranslucent, "begin_translucent", "begin_collecting 0 0", s("draw_mesh", seq[6], 2), "end_collecting",
       "request_count 0 0", "blend_translucent 1"},
      empty_viewports(7),
      {"end_scene", "end_list 0"},
  });
  Calls scene(drawing_->calls.begin(), drawing_->calls.begin() + expected.size());
  EXPECT_EQ(scene, expected);
}

TEST_F(RendererViewports, ViewportGroupsInOrderAnEmptyOneStillBegins) {
  DisplayList list;
  uint32_t in_group_3 = add_mesh(list, 3, 1).sequence;
  uint32_t in_group_1 = add_mesh(list, 1, 1).sequence;
  frame(&list);
  Calls expected = join({
      {"begin_scene 0 0", "begin_viewport", "begin_viewport"},
      {kOpaque, "draw_mesh " + std::to_string(in_group_1) + " 0", "end_polytype"},
      {"begin_viewport", "begin_viewport"},
      {kOpaque, "draw_mesh " + std::to_string(in_group_3) + " 0", "end_polytype"},
      empty_viewports(4),
      {"end_scene"},
  });
  EXPECT_EQ(drawing_->only({"begin_scene", "begin_viewport", "begin_polytype", "draw_mesh", "end_polytype",
                            "end_scene"}),
            expected);
}

struct FamilyCase {
  const char* name;
  unsigned flagged_type;  // the type of the one flagged mesh
  float bias;
  bool families;
};

TEST_F(RendererViewports, FamilyScanLooksAtTypes41236ForANegativeDepthBias) {
  const FamilyCase cases[] = {
      {"opaque, negative bias", 1, -3.0f, true},
      {"translucent, negative bias", 6, -1.0f, true},
      {"shadow, bias -1024", 3, -1024.0f, true},
      {"punch-through, positive bias", 4, 1023.0f, false},
      {"background only, negative bias", 5, -3.0f, false},  // type 5 is not scanned
      {"bias above -1 truncates to 0", 1, -0.9f, false},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    DisplayList list;
    add_mesh(list, 0, 2);  // an unflagged mesh before
    MeshState flagged;
    flagged.depth_bias = c.bias;
    add_mesh(list, 0, c.flagged_type, flagged);
    frame(&list);
    Calls head = drawing_->only({"begin_viewport", "begin_families", "begin_polytype"});
    ASSERT_GE(head.size(), 2u);
    EXPECT_EQ(head[1] == "begin_families", c.families);
    EXPECT_EQ(drawing_->count("begin_families"), c.families ? 1u : 0u);
    // Meshes of types that write depth carry the families flag; others not.
    for (const auto& drawn : drawing_->meshes) {
      bool writes_depth = drawn.mesh->polygon_type != 5 && drawn.mesh->polygon_type != 6;
      EXPECT_EQ(drawn.setup.variant.families, c.families && writes_depth) << drawn.mesh->polygon_type;
    }
  }
}

TEST_F(RendererViewports, FamiliesEndWithTheirViewport) {
  DisplayList list;
  MeshState flagged;
  flagged.depth_bias = -5;
  add_mesh(list, 0, 1, flagged);
  add_mesh(list, 1, 1);
  frame(&list);
  ASSERT_EQ(drawing_->meshes.size(), 2u);
  EXPECT_TRUE(drawing_->meshes[0].setup.variant.families);
  EXPECT_FALSE(drawing_->meshes[1].setup.variant.families);
  EXPECT_EQ(drawing_->count("begin_families"), 1u);
}

GpuViewport cue_viewport() {
  GpuViewport vp = plain_viewport();
  vp.depth_queue_behind = 1;
  vp.depth_queue_type = 0;
  vp.depth_queue_p = 0.5f;
  vp.depth_queue_q = 0.25f;
  return vp;
}

TEST_F(RendererViewports, BlendIndicesFromTheDepthQueueAndTheMaterialsBlendMode) {
  DisplayList list;
  MeshState cue;
  cue.viewport = cue_viewport();
  MeshState half_cue = cue;
  half_cue.viewport.depth_queue_q = 0;  // Q not above 0: no queue
  MeshState other_type = cue;
  other_type.viewport.depth_queue_type = 1;
  add_mesh(list, 0, 1, cue);
  add_mesh(list, 0, 4, half_cue);
  add_mesh(list, 0, 2, other_type);
  add_mesh(list, 0, 3, cue);
  // Background and translucent meshes blend by their material: A81 bits
  // 16-17 the mode, bit 16 clear weighs by alpha.
  const uint32_t modes[4] = {0, 1, 2, 3};
  for (uint32_t mode : modes) {
    MeshState m;
    m.material = material(0, mode << 16);
    add_mesh(list, 0, 5, m);
    add_mesh(list, 0, 6, m);
  }
  frame(&list);
  struct Want {
    uint32_t type;
    uint8_t blend_index;
    uint8_t weigh;
    uint32_t mode;
  };
  std::vector<Want> got;
  for (const auto& d : drawing_->meshes)
    got.push_back({d.mesh->polygon_type, d.setup.blend_index, d.setup.weigh_by_alpha, d.setup.blend_mode});
  const Want expected[] = {
      {5, 2, 1, 0}, {5, 3, 0, 1}, {5, 4, 1, 2}, {5, 5, 0, 3},  // background
      {4, 0, 0, 3},                                            // Q = 0
      {1, 1, 0, 3},                                            // queue
      {2, 0, 0, 3},                                            // queue type 1
      {3, 1, 0, 3},                                            // queue
      {6, 2, 1, 0}, {6, 3, 0, 1}, {6, 4, 1, 2}, {6, 5, 0, 3},  // translucent
  };
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].type, expected[i].type);
    EXPECT_EQ(got[i].blend_index, expected[i].blend_index);
    EXPECT_EQ(got[i].weigh, expected[i].weigh);
    // Opaque types keep the mode the last background mesh left.
    EXPECT_EQ(got[i].mode, expected[i].mode);
  }
}

TEST_F(RendererViewports, TheFogSwitchTakesTheQueueBlendAway) {
  bool no_fog = true;
  RendererSettings settings;
  settings.debug_keys = 1;
  settings.key_user = &no_fog;
  settings.key_down = [](void* user, char key) { return key == 'g' && *static_cast<bool*>(user); };
  make(settings);
  DisplayList list;
  MeshState cue;
  cue.viewport = cue_viewport();
  add_mesh(list, 0, 1, cue);
  frame(&list);
  ASSERT_EQ(drawing_->meshes.size(), 1u);
  EXPECT_EQ(drawing_->meshes[0].setup.blend_index, 0);
  EXPECT_FALSE(drawing_->meshes[0].setup.variant.has_cue);
}

TEST_F(RendererViewports, OnlyOnePolygonTypeStillBeginsEveryViewportAndEndsTheScene) {
  // 'y' steps the switch from -1 (all) up: seven presses give 6.
  int presses = 0;
  RendererSettings settings;
  settings.debug_keys = 1;
  settings.key_user = &presses;
  settings.key_down = [](void* user, char key) {
    int& n = *static_cast<int*>(user);
    return key == 'y' && (n++ % 2) == 0;  // down, up, down, ...
  };
  make(settings);
  DisplayList empty;
  for (int i = 0; i < 13; ++i) {
    renderer_->set_filling(&empty);
    renderer_->take_frame(i, ScreenPlacement{}, FrameWords{});
  }
  ASSERT_EQ(renderer_->debug(kOnlyPolytype), 6);
  DisplayList list;
  add_mesh(list, 0, 1);
  uint32_t translucent = add_mesh(list, 2, 6).sequence;
  frame(&list);
  EXPECT_EQ(drawing_->count("begin_viewport"), 8u);
  EXPECT_EQ(drawing_->count("end_scene"), 1u);
  EXPECT_EQ(drawing_->only({"begin_polytype", "draw_mesh"}),
            (Calls{kTranslucent, "draw_mesh " + std::to_string(translucent) + " 2"}));
}

TEST_F(RendererViewports, TranslucentMeshesAreCollectedPerViewportIntoThePendingSlot) {
  DisplayList lists[2];
  for (DisplayList& list : lists) {
    add_mesh(list, 1, 6);
    add_mesh(list, 4, 6);
  }
  frame(&lists[0]);
  frame(&lists[1]);
  Calls counts = drawing_->only({"begin_collecting", "request_count", "blend_translucent", "wait_count"});
  EXPECT_EQ(counts,
            (Calls{"begin_collecting 1 0", "request_count 1 0", "blend_translucent 1", "begin_collecting 4 0",
                   "request_count 4 0", "blend_translucent 1", "begin_collecting 1 1", "request_count 1 1",
                   "blend_translucent 1", "begin_collecting 4 1", "request_count 4 1", "blend_translucent 1",
                   // The first list's count: viewports 1 and 4.
                   "wait_count 0 18"}));
  for (const auto& d : drawing_->meshes) EXPECT_TRUE(d.setup.variant.collect);
}

// The fragments of the first list did not fit: it is drawn again with the
// counts read at once, each viewport collected again after every growth; then
// the second list, collected into storage the growth emptied, is drawn again.
TEST_F(RendererViewports, ARedrawReadsCountsAtOnceAndCollectsAgainUntilTheyFit) {
  DisplayList lists[2];
  for (DisplayList& list : lists) {
    add_mesh(list, 0, 6);
    add_mesh(list, 2, 6);
  }
  frame(&lists[0]);
  drawing_->calls.clear();
  drawing_->card_capacity = 4'000'000;
  drawing_->wait_counts = [](unsigned slot, uint32_t mask) { return slot == 0 ? 3'000'000u : 0u; };
  // Viewport 0 of the redraw needs more than the first growth gave.
  drawing_->read_counts = {3'500'000, 3'900'000, 10, 0, 0};
  testing::internal::CaptureStdout();
  frame(&lists[1]);
  std::string told = testing::internal::GetCapturedStdout();
  EXPECT_NE(told.find("renderer: more room for 3000000 translucent fragments\n"), std::string::npos);
  EXPECT_NE(told.find("renderer: more room for 3500000 translucent fragments\n"), std::string::npos);
  Calls expected = {// Picture 0 kept before its count is checked.
                    "keep_picture 0 0",
                    // The new list, counts requested.
                    "begin_collecting 0 1", "request_count 0 1", "blend_translucent 1",
                    "begin_collecting 2 1", "request_count 2 1", "blend_translucent 1", "end_list 1",
                    // The old list's count did not fit.
                    "wait_count 0 5", "size_fragments 3000000",
                    // Drawn again: viewport 0 grows once more and is collected again.
                    "begin_collecting 0 0", "read_count 0 0", "size_fragments 4000000",
                    "begin_collecting 0 0", "read_count 0 0", "blend_translucent 1", "begin_collecting 2 0",
                    "read_count 2 0", "blend_translucent 1", "end_list 0", "keep_picture 0 0",
                    // The new list again, its pending count dropped.
                    "forget_count 1", "begin_collecting 0 1", "read_count 0 1", "blend_translucent 0",
                    "begin_collecting 2 1", "read_count 2 1", "blend_translucent 0", "end_list 1",
                    //
                    "compose 2 0 0"};
  EXPECT_EQ(
      drawing_->only({"keep_picture", "begin_collecting", "request_count", "read_count", "blend_translucent",
                      "end_list", "wait_count", "size_fragments", "forget_count", "compose"}),
      expected);
  EXPECT_EQ(renderer_->fragment_capacity(), 4'000'000u);
  // The second list was drawn again: its count is not waited for.
  drawing_->calls.clear();
  frame(nullptr);
  EXPECT_EQ(drawing_->only({"wait_count"}), Calls{"wait_count 1 0"});
}

TEST_F(RendererViewports, NoRoomIsToldOnceAndTheListIsShownWithWhatFitted) {
  DisplayList lists[3];
  for (DisplayList& list : lists) add_mesh(list, 0, 6);
  drawing_->card_capacity = 1'228'800;  // the storage is already the card's
  drawing_->wait_counts = [](unsigned, uint32_t) { return 2'000'000u; };
  testing::internal::CaptureStderr();
  frame(&lists[0]);
  frame(&lists[1]);
  frame(&lists[2]);
  std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(told, "ERROR: no room for 2000000 translucent fragments, the card takes 1228800\n");
  EXPECT_EQ(drawing_->count("read_count"), 0u);
  EXPECT_EQ(drawing_->count("size_fragments"), 1u);  // the constructor's
}

TEST_F(RendererViewports, OneFragmentSettingShrinksTheStorageForEveryNewList) {
  RendererSettings settings;
  settings.one_fragment = 1;
  make(settings);
  DisplayList list;
  add_mesh(list, 0, 6);
  frame(&list);
  EXPECT_EQ(drawing_->only({"size_fragments"}), (Calls{"size_fragments 1228800", "size_fragments 1"}));
  EXPECT_EQ(renderer_->fragment_capacity(), 1u);
}

}  // namespace
}  // namespace vesk::test

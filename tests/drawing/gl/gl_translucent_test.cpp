// Translucent polygons of the OpenGL drawing: the sort pass against a CPU
// sort of the very fragments it was given, fragment lists against peeling
// (the 4.1 way, forced through the feature record), the counts and their
// read-back, overflow, and the fragment buffer's size at every scale.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/files.h"
#include "support/temp_dir.h"
#include "tests/drawing/gl/gl_scene_fixture.h"
#include "tests/drawing/translucent_scenes.h"

namespace vesk::test {
namespace {

// How translucent fragments are resolved: per-pixel fragment lists, the same lists with buffer
// storage switched off, or depth peeling.
enum class Way { lists, lists_without_buffer_storage, peeling };

std::string way_name(const testing::TestParamInfo<Way>& info) {
  switch (info.param) {
    case Way::lists:
      return "Lists";
    case Way::lists_without_buffer_storage:
      return "ListsWithoutBufferStorage";
    default:
      return "Peeling";
  }
}

// Starts from what the context has and switches one feature off: buffer_storage for the second
// way, and gl43 for peeling, which makes the drawing peel even on a 4.3 context.
GlFeatures features_for_way(Way way) {
  GlFeatures f = GlFeatures::detect();
  if (way == Way::lists_without_buffer_storage) f.buffer_storage = false;
  if (way == Way::peeling) f.gl43 = false;
  return f;
}

// Builds its own drawing from features_for_way rather than from a GlFeatureSet, on the shared EGL
// context.
class GlTranslucentTest : public testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    context_ = EglContext::get();
    ASSERT_NE(context_, nullptr) << EglContext::failure();
    // The list ways need 4.3; peeling runs on any context.
    if (!peeling() && !GlFeatures::detect().gl43) GTEST_SKIP() << "fragment lists need OpenGL 4.3";
    drawing_ = std::make_unique<GlDrawing>(features_for_way(GetParam()));
    // 1'228'800 is four fragments for each pixel of 640 by 480, what the renderer asks for at
    // scale 1.
    drawing_->size_fragments(1'228'800);
  }
  // The drawing is destroyed first so that errors raised while it deletes its objects are caught
  // too.
  void TearDown() override {
    drawing_.reset();
    if (context_) {
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
  }
  bool peeling() const { return GetParam() == Way::peeling; }

  // Draws the scene; `between` runs after the collection, before the blend.
  template <typename F>
  Texels draw(TranslucentScene& t, unsigned slot, F&& between) {
    // draw_translucent calls between after collection and before the blend, so the callback can
    // read the heads image, nodes and counts as collected.
    draw_translucent(*drawing_, t, slot, between);
    return read_texture(drawing_->scene_picture(), 640, 480);
  }
  Texels draw(TranslucentScene& t, unsigned slot = 0) {
    return draw(t, slot, [] {});
  }

  EglContext* context_ = nullptr;
  std::unique_ptr<GlDrawing> drawing_;
};

// The ways that keep fragment lists, and peeling alone.
using GlFragmentListsTest = GlTranslucentTest;
using GlPeelingTest = GlTranslucentTest;

TEST_P(GlFragmentListsTest, SortMatchesACpuSortOfItsFragments) {
  TranslucentScene t(mixed_layers());
  // Heads are one 32-bit index per pixel, so four bytes each; below gets the picture before the
  // blend.
  Texels heads(640 * 480 * 4), below;
  std::vector<Node> nodes;
  Texels got = draw(t, 0, [&] {
    glBindTexture(GL_TEXTURE_2D, drawing_->heads_image());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, heads.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Viewport 0, slot 0; the count may not exceed the buffer, since only that many nodes can be
    // read back.
    const uint32_t count = drawing_->read_count(0, 0);
    ASSERT_LE(count, drawing_->fragment_buffer_size());
    nodes.resize(count);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, drawing_->fragment_buffer());
    // Node has to match the GPU's node layout byte for byte for this copy to be read correctly.
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(count * sizeof(Node)), nodes.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    below = read_texture(drawing_->scene_picture(), 640, 480);
  });
  ASSERT_FALSE(nodes.empty());
  Texels want = below;
  const uint32_t* head = reinterpret_cast<const uint32_t*>(heads.data());
  unsigned longest = 0;
  for (size_t p = 0; p < 640 * 480; ++p) {
    if (!head[p]) continue;
    std::vector<const Node*> list;
    // Heads and next links are 1-based indices into nodes; 0 ends a list, and a zero head means no
    // translucent fragment at that pixel.
    for (uint32_t i = head[p]; i; i = nodes[i - 1].next) list.push_back(&nodes[i - 1]);
    longest = std::max<unsigned>(longest, list.size());
    // Farther first; at one depth the one sent first.
    std::stable_sort(list.begin(), list.end(), [](const Node* a, const Node* b) {
      return a->depth > b->depth || (a->depth == b->depth && a->order < b->order);
    });
    float colour[4];
    // The blend starts from the opaque pixel's byte values as floats.
    for (int c = 0; c < 4; ++c) colour[c] = std::floor(below[p * 4 + c] / 255.0f * 255.0f + 0.5f);
    for (const Node* n : list) blend(colour, n->color, n->mode);
    for (int c = 0; c < 4; ++c) want[p * 4 + c] = uint8_t(colour[c]);
  }
  EXPECT_GE(longest, 10u) << "the fixture has a pixel with more fragments than the sort holds at a time";
  EXPECT_EQ(first_difference(got, want, 640), "");
}

TEST_P(GlTranslucentTest, PictureMatchesTheSceneReference) {
  TranslucentScene t(mixed_layers());
  Texels got = draw(t);
  // One step of tolerance: the fragments' colours pass through the card's
  // interpolation before they are blended.
  EXPECT_EQ(first_difference(got, scene_reference(t), 640, 1), "");
}

TEST_P(GlTranslucentTest, DepthBiasReordersTranslucentLayersAsTheReference) {
  TranslucentScene t(biased_layers(), true);
  EXPECT_EQ(first_difference(draw(t), scene_reference(t), 640, 1), "");
}

TEST_P(GlFragmentListsTest, ListsAndPeelingGiveTheSamePicture) {
  GlFeatures peel = features_for_way(Way::lists);
  peel.gl43 = false;
  // The counts straddle the peel batch of eight seen in EightLayersPeelInOneBatch: 7, 8 and 9 sit
  // around one batch, and 17 needs three.
  for (unsigned count : {1u, 7u, 8u, 9u, 17u}) {
    // `count` layers over one spot, depths in no order, ties among them.
    std::vector<Layer> layers = mixed_layers();
    // Keeps the first six layers of the mixed fixture as the background under the stack.
    layers.resize(6);
    for (unsigned i = 0; i < count; ++i) {
      // Depth is 200 + (i * 37) % 90, since the last term is multiplied by 0: i = 0, 1, 2, 3 give
      // 200, 237, 274, 221. Modes cycle through 0 to 3.
      layers.push_back({300,
                        200,
                        330,
                        230,
                        float(200 + (i * 37) % 90 - (i % 3 == 0 ? 0 : i % 2) * 0),
                        {uint8_t(30 * i), uint8_t(250 - 9 * i), 100, uint8_t(40 + 11 * i)},
                        i % 4});
    }
    TranslucentScene t(layers);
    Texels lists = draw(t);
    // Draws again with gl43 off to peel, then rebuilds the parameter's drawing so that the next
    // count and TearDown see the usual setup.
    drawing_.reset();
    drawing_ = std::make_unique<GlDrawing>(peel);
    Texels peeled = draw(t);
    drawing_.reset();
    drawing_ = std::make_unique<GlDrawing>(features_for_way(GetParam()));
    drawing_->size_fragments(1'228'800);
    EXPECT_EQ(first_difference(peeled, lists, 640), "") << count << " layers at one spot";
  }
}

// Runs this test program again on a context that says OpenGL 4.1, where the
// drawing peels because the card has nothing better, and has it write its
// picture of the mixed fixture.
// Disabled: only the child run of PeelingOnARealGl41ContextMatchesTheLists
// runs it.
TEST_P(GlPeelingTest, DISABLED_WritesThePeeledPicture) {
  // Set only by the parent test, which reads the picture back from this path.
  const char* path = std::getenv("VESK_PEELED_PICTURE");
  ASSERT_NE(path, nullptr);
  ASSERT_TRUE(peeling());
  ASSERT_FALSE(GlFeatures::detect().gl43) << "the child runs on a 4.1 context";
  TranslucentScene t(mixed_layers());
  Texels got = draw(t);
  ASSERT_TRUE(replace_file(path, got));
}

TEST_P(GlFragmentListsTest, PeelingOnARealGl41ContextMatchesTheLists) {
  TranslucentScene t(mixed_layers());
  Texels lists = draw(t);
  TempDir dir;
  const std::string picture = dir.file("peeled.rgba");
  const std::string variable = "VESK_PEELED_PICTURE=" + picture;
  // The child gets the picture path and the 4.1 override; any inherited override is dropped so the
  // child's context says 4.1.
  std::vector<std::string> environment = {variable, "MESA_GL_VERSION_OVERRIDE=4.1"};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "MESA_GL_VERSION_OVERRIDE=", 25) != 0) environment.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The running executable, found through Linux's /proc, is spawned again with its own filter.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=Peeling/GlPeelingTest.DISABLED_WritesThePeeledPicture/*";
  // Without this flag gtest skips the DISABLED_ test even when the filter names it.
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A zero exit means the child's test passed, so the picture was written.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the 4.1 run failed";
  auto peeled = read_whole_file(picture);
  ASSERT_TRUE(peeled.has_value());
  EXPECT_EQ(first_difference(*peeled, lists, 640), "");
}

TEST_P(GlTranslucentTest, EightLayersPeelInOneBatch) {
  // Exactly eight layers at a pixel: the first batch finds all eight, the
  // second finds nothing, and pair 0 is shown.
  std::vector<Layer> layers;
  for (unsigned i = 0; i < 8; ++i) {
    // Eight equal squares at 200..210, with depths from 300 down to 230, each with alpha 128.
    layers.push_back({200, 200, 210, 210, 300.0f - 10 * i, {uint8_t(25 * i), 100, 200, 128}, 0});
  }
  TranslucentScene t(layers);
  EXPECT_EQ(first_difference(draw(t), scene_reference(t), 640, 1), "");
}

TEST_P(GlTranslucentTest, NoTranslucentFragmentsLeaveThePicture) {
  TranslucentScene t({{30, 30, 60, 60, 500, {255, 255, 255, 128}, 0}});  // all behind the background
  uint32_t count = 99;
  Texels got = draw(t, 0, [&] { count = drawing_->read_count(0, 0); });
  EXPECT_EQ(count, peeling() ? 1u : 0u) << "peeling counts the kept meshes, lists the fragments";
  EXPECT_EQ(first_difference(got, scene_reference(t), 640), "");
}

TEST_P(GlTranslucentTest, TranslucentFragmentsTestTheFamiliesEyeDepths) {
  GlDrawing& d = *drawing_;
  draw_families_eye_depth_scene(d);
  expect_families_eye_depth_picture(read_texture(d.scene_picture(), 640, 480));
}

TEST_P(GlTranslucentTest, CountsPerViewportAndSlot) {
  const Layer a{300, 300, 340, 330, 300, {255, 0, 0, 128}, 0};  // 1200 fragments
  const Layer b{300, 300, 320, 310, 300, {255, 0, 0, 128}, 0};  // 200 fragments
  GlDrawing& d = *drawing_;
  // Collects every mesh of one scene under the given viewport and slot.
  auto collect = [&](TranslucentScene& t, unsigned viewport, unsigned slot) {
    d.begin_translucent();
    d.begin_collecting(viewport, slot);
    for (size_t i = 0; i < t.meshes.size(); ++i) d.draw_mesh(t.meshes[i], translucent_setup(0));
    d.end_collecting();
  };
  TranslucentScene ta({a}), tb({b, b});
  d.begin_scene(ta.s.list, SceneTrace{});
  d.begin_viewport();
  d.begin_polytype(PolytypeSetup{0, 0, -1.0f});
  collect(ta, 0, 1);
  // Asks for viewport 0's count in slot 1, which wait_count later collects.
  d.request_count(0, 1);
  d.blend_translucent(true);
  d.end_polytype();
  d.end_scene();
  d.begin_scene(tb.s.list, SceneTrace{});
  d.begin_viewport();
  d.begin_polytype(PolytypeSetup{0, 0, -1.0f});
  collect(tb, 1, 1);
  // Read at once, before its request: the two b meshes give 2 × 200 = 400 fragments.
  const uint32_t read = d.read_count(1, 1);
  d.request_count(1, 1);
  d.blend_translucent(true);
  d.end_polytype();
  d.end_scene();
  if (peeling()) {
    EXPECT_EQ(read, 1u);
    // Under peeling the read gives 1 and the waited maximum 0.
    EXPECT_EQ(d.wait_count(1, 3), 0u);
    return;
  }
  EXPECT_EQ(read, 2 * area(b));
  EXPECT_EQ(d.wait_count(1, 0), 0u) << "an empty mask";
  d.request_count(0, 1);
  d.request_count(1, 1);
  // wait_count takes a slot and a viewport mask and gives the largest count among the masked
  // viewports: mask 3 covers viewports 0 and 1, so the result is max(1200, 400) = 1200.
  EXPECT_EQ(d.wait_count(1, 3), area(a)) << "the larger of viewports 0 and 1";
  EXPECT_EQ(d.wait_count(1, 2), 2 * area(b)) << "viewport 1 alone, its fence gone already";
  d.request_count(0, 1);
  d.forget_count(1);
  EXPECT_EQ(d.wait_count(1, 1), area(a)) << "after forget_count the counts are read at once";
  EXPECT_EQ(d.wait_count(2, 0xFF), 0u) << "another slot holds nothing";
  EXPECT_EQ(d.read_count(0, 1), area(a));
}

TEST_P(GlFragmentListsTest, OverflowDropsFragmentsButCountsThemAll) {
  // Room for only 100 fragments, against 1800 drawn.
  drawing_->size_fragments(100);
  ASSERT_EQ(drawing_->fragment_buffer_size(), 100u);
  // A 40 × 30 square of 1200 fragments and a 20 × 30 one of 600 over it.
  TranslucentScene t(
      {{300, 300, 340, 330, 300, {255, 0, 0, 128}, 0}, {310, 300, 330, 330, 200, {0, 255, 0, 128}, 0}});
  Texels heads(640 * 480 * 4);
  uint32_t count = 0;
  // Slot 2, read for viewport 0 below.
  Texels got = draw(t, 2, [&] {
    count = drawing_->read_count(0, 2);
    glBindTexture(GL_TEXTURE_2D, drawing_->heads_image());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, heads.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  EXPECT_EQ(count, 1200u + 600u) << "every fragment counted, kept or not";
  const uint32_t* head = reinterpret_cast<const uint32_t*>(heads.data());
  unsigned listed = 0, changed = 0;
  for (size_t p = 0; p < 640 * 480; ++p) {
    // With a hundred nodes, no 1-based head can point past 100.
    EXPECT_LE(head[p], 100u);
    listed += head[p] != 0;
    const size_t x = p % 640, y = p / 640;
    // Counts pixels of the first square whose alpha is no longer 255 after the blend.
    if (x >= 300 && x < 340 && y >= 300 && y < 330) changed += got[p * 4 + 3] != 255;
  }
  // Exactly a hundred pixels have lists, so each kept fragment fell on a pixel of its own.
  EXPECT_EQ(listed, 100u) << "the first hundred fragments were kept";
  EXPECT_LE(changed, 100u) << "only pixels with kept fragments were blended";
}

TEST_P(GlPeelingTest, HasNoFragmentBufferToSize) {
  // Peeling keeps no buffer: its capacity is all ones and sizing does nothing.
  EXPECT_EQ(drawing_->fragment_capacity(), 0xFFFFFFFFu);
  drawing_->size_fragments(5'000'000);
  EXPECT_EQ(drawing_->fragment_buffer_size(), 0u);
}

TEST_P(GlFragmentListsTest, FragmentBufferWithinTheCardsLimitAtEveryScale) {
  GLint64 block = 0;
  glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &block);
  // Each fragment takes 32 bytes of the block, capped at 32 bits: a 128 MiB block gives 4'194'304.
  EXPECT_EQ(drawing_->fragment_capacity(), uint32_t(std::min<uint64_t>(uint64_t(block) / 32, 0xFFFFFFFFu)));
  for (uint32_t s = 1; s <= 6; ++s) {
    // What the renderer asks for at scale s.
    const uint32_t wanted = std::max<uint32_t>(s * s * 307'200, 1'228'800);
    drawing_->size_fragments(wanted);
    // A request over the card's capacity is cut down to it.
    EXPECT_EQ(drawing_->fragment_buffer_size(), std::min(wanted, drawing_->fragment_capacity()))
        << "scale " << s;
    GLint64 size = 0;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, drawing_->fragment_buffer());
    glGetBufferParameteri64v(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    // The buffer's size in bytes stays within the card's storage block limit.
    EXPECT_LE(size, block) << "scale " << s;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
}

// All three ways run the tests that any way can pass; GlFragmentListsTest and GlPeelingTest split
// them below.
INSTANTIATE_TEST_SUITE_P(Ways, GlTranslucentTest,
                         testing::Values(Way::lists, Way::lists_without_buffer_storage, Way::peeling),
                         way_name);
INSTANTIATE_TEST_SUITE_P(Lists, GlFragmentListsTest,
                         testing::Values(Way::lists, Way::lists_without_buffer_storage), way_name);
INSTANTIATE_TEST_SUITE_P(Peeling, GlPeelingTest, testing::Values(Way::peeling), way_name);

}  // namespace
}  // namespace vesk::test

// Translucent polygons of the Vulkan drawing on the fixtures of the OpenGL
// translucency tests: each picture against the same CPU reference and, since
// every call is made on an OpenGL drawing too, against OpenGL's picture; the
// counts of fragments by viewport and list slot, overflow of the fragment
// buffer, and its capacity.

#include <algorithm>

#include "drawing/vk/scene_vk.h"
#include "tests/drawing/translucent_scenes.h"

namespace vesk::test {
namespace {

class VkTranslucentTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    if (HasFatalFailure()) return;
    drawing_->size_fragments(1'228'800);
  }
  VkDrawing& vk() { return dynamic_cast<VkDrawing&>(backend_->drawing()); }

  template <typename F>
  Texels draw(TranslucentScene& t, unsigned slot, F&& between) {
    draw_translucent(*drawing_, t, slot, between);
    return read_scene();
  }
  Texels draw(TranslucentScene& t, unsigned slot = 0) {
    return draw(t, slot, [] {});
  }
};

TEST_P(VkTranslucentTest, PictureMatchesTheSceneReference) {
  TranslucentScene t(mixed_layers());
  Texels got = draw(t);
  // One step of tolerance: the fragments' colours pass through the card's
  // interpolation before they are blended.
  EXPECT_EQ(first_difference(got, scene_reference(t), 640, 1), "");
}

TEST_P(VkTranslucentTest, DepthBiasReordersTranslucentLayersAsTheReference) {
  TranslucentScene t(biased_layers(), true);
  EXPECT_EQ(first_difference(draw(t), scene_reference(t), 640, 1), "");
}

TEST_P(VkTranslucentTest, EightLayersAtOnePixel) {
  std::vector<Layer> layers;
  for (unsigned i = 0; i < 8; ++i) {
    layers.push_back({200, 200, 210, 210, 300.0f - 10 * i, {uint8_t(25 * i), 100, 200, 128}, 0});
  }
  TranslucentScene t(layers);
  EXPECT_EQ(first_difference(draw(t), scene_reference(t), 640, 1), "");
}

TEST_P(VkTranslucentTest, NoTranslucentFragmentsLeaveThePicture) {
  TranslucentScene t({{30, 30, 60, 60, 500, {255, 255, 255, 128}, 0}});  // all behind the background
  uint32_t count = 99;
  Texels got = draw(t, 0, [&] { count = drawing_->read_count(0, 0); });
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(first_difference(got, scene_reference(t), 640), "");
}

TEST_P(VkTranslucentTest, TranslucentFragmentsTestTheFamiliesEyeDepths) {
  draw_families_eye_depth_scene(*drawing_);
  expect_families_eye_depth_picture(read_scene());
}

TEST_P(VkTranslucentTest, CollectingMeshesOutsideACollectionAreNotDrawn) {
  TranslucentScene t({{30, 200, 60, 230, 300, {255, 255, 255, 255}, 2}});
  Drawing& d = *drawing_;
  d.begin_scene(t.s.list, SceneTrace{});
  d.begin_viewport();
  d.begin_polytype(PolytypeSetup{0, 0, -1.0f});
  d.draw_mesh(t.meshes[0], translucent_setup(2));
  d.end_polytype();
  d.end_scene();
  Texels got = read_scene();
  EXPECT_EQ(texel(got, 640, 45, 215)[0], 0);
  EXPECT_EQ(vk().scene_state().order, 0u) << "no order taken";
}

TEST_P(VkTranslucentTest, CountsPerViewportAndSlot) {
  const Layer a{300, 300, 340, 330, 300, {255, 0, 0, 128}, 0};  // 1200 fragments
  const Layer b{300, 300, 320, 310, 300, {255, 0, 0, 128}, 0};  // 200 fragments
  Drawing& d = *drawing_;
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
  d.request_count(0, 1);
  d.blend_translucent(true);
  d.end_polytype();
  d.end_scene();
  d.begin_scene(tb.s.list, SceneTrace{});
  d.begin_viewport();
  d.begin_polytype(PolytypeSetup{0, 0, -1.0f});
  collect(tb, 1, 1);
  const uint32_t read = d.read_count(1, 1);
  d.request_count(1, 1);
  d.blend_translucent(true);
  d.end_polytype();
  d.end_scene();
  EXPECT_EQ(read, 2 * area(b));
  EXPECT_EQ(d.wait_count(1, 0), 0u) << "an empty mask";
  d.request_count(0, 1);
  d.request_count(1, 1);
  EXPECT_EQ(d.wait_count(1, 3), area(a)) << "the larger of viewports 0 and 1";
  EXPECT_EQ(d.wait_count(1, 2), 2 * area(b)) << "viewport 1 alone, read as it is";
  d.request_count(0, 1);
  d.forget_count(1);
  EXPECT_EQ(d.wait_count(1, 1), area(a)) << "after forget_count the counts are read at once";
  EXPECT_EQ(d.wait_count(2, 0xFF), 0u) << "another slot holds nothing";
  EXPECT_EQ(d.read_count(0, 1), area(a));
}

TEST_P(VkTranslucentTest, OverflowDropsFragmentsButCountsThemAll) {
  drawing_->size_fragments(100);
  ASSERT_EQ(vk().scene_state().fragment_count, 100u);
  TranslucentScene t(
      {{300, 300, 340, 330, 300, {255, 0, 0, 128}, 0}, {310, 300, 330, 330, 200, {0, 255, 0, 128}, 0}});
  uint32_t count = 0;
  // Which hundred fragments are kept depends on the order the card's threads
  // append them in: the picture is not compared with OpenGL's.
  draw_translucent(*drawing_, t, 2, [&] { count = drawing_->read_count(0, 2); });
  Texels got = backend_->read(Picture::scene);
  EXPECT_EQ(count, 1200u + 600u) << "every fragment counted, kept or not";
  unsigned changed = 0;
  for (size_t p = 0; p < 640 * 480; ++p) {
    const size_t x = p % 640, y = p / 640;
    if (x >= 300 && x < 340 && y >= 300 && y < 330) changed += got[p * 4 + 3] != 255;
  }
  EXPECT_GT(changed, 0u);
  EXPECT_LE(changed, 100u) << "only pixels with kept fragments were blended";
}

TEST_P(VkTranslucentTest, FragmentCapacityAndTheLeastBuffer) {
  vk::Context& context = vk().context();
  const uint32_t capacity = context.properties.limits.maxStorageBufferRange / 32;
  EXPECT_EQ(vk().fragment_capacity(), capacity);
  vk().size_fragments(0);
  EXPECT_EQ(vk().scene_state().fragment_count, 1u) << "0 counts as one fragment";
  EXPECT_EQ(vk().scene_state().fragments.size, 32u);
  // A one-fragment buffer still takes a whole scene (on Vulkan alone: the
  // picture is not OpenGL's): the rest is counted.
  TranslucentScene t(mixed_layers());
  uint32_t count = 0;
  draw_translucent(vk(), t, 0, [&] { count = vk().read_count(0, 0); });
  EXPECT_GT(count, 1000u);
}

// The renderer asks for s² x 307,200 fragments at scale s. The buffer is bound
// whole, so it must stay within maxStorageBufferRange at every scale (lavapipe
// reaches its 128 MB at scale 4); a larger binding is a validation error,
// which fails the test.
TEST_P(VkTranslucentTest, TheFragmentBufferStaysBindableAtEveryScale) {
  const uint64_t range = vk().context().properties.limits.maxStorageBufferRange;
  for (uint64_t scale : {1, 3, 4, 8}) {
    SCOPED_TRACE(scale);
    const uint64_t wanted = scale * scale * 307'200;
    vk().size_fragments(uint32_t(wanted));
    const uint64_t size = vk().scene_state().fragments.size;
    EXPECT_EQ(size, std::min(wanted, uint64_t(vk().fragment_capacity())) * 32);
    EXPECT_LE(size, range);
    TranslucentScene t(mixed_layers());
    draw_translucent(vk(), t, 0, [] {});
    EXPECT_EQ(first_difference(backend_->read(Picture::scene), scene_reference(t), 640, 1), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Drawings, VkTranslucentTest, testing::Values(Backend::vulkan), scene_backend_name);

}  // namespace
}  // namespace vesk::test

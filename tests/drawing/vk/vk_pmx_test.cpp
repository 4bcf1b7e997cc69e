// What only the Vulkan drawing of Neon 250 scenes shows of itself: the
// pipelines its warm-up makes and the program list it appends to, the image
// sets it keeps across scenes and frees once no frame in flight can use
// them, the read-back slot of the fragment count, and what it does on cards
// without geometry shaders, without a D32 depth attachment or with a small
// storage-buffer range (told through the wrapper of the card's entry
// points). The validation layers are on: any message fails the test.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "support/temp_dir.h"
#include "tests/drawing/pmx_fixture.h"

namespace vesk::test {
namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<uint32_t> pipeline_keys(const VkDrawing::Pmx& pmx) {
  std::set<uint32_t> keys;
  for (const auto& [key, pipeline] : pmx.pipelines) keys.insert(key);
  return keys;
}

// A blended, unlisted draw's key: source code 4, destination 5.
constexpr uint32_t kBlend45 = 1 | 4 << 1 | 5 << 4;

using VkPmxTest = PmxTest;

TEST_P(VkPmxTest, VariantKeys) {
  struct Case {
    uint8_t blend, source, destination, native;
    bool listed;
    uint32_t key;
  };
  const Case cases[] = {
      {0, 4, 5, 0, false, 0},                      // codes count only when blended
      {1, 4, 5, 0, false, kBlend45},               //
      {1, 12, 13, 0, false, 1 | 4 << 1 | 5 << 4},  // codes & 7
      {1, 4, 5, 0, true, 256},                     // listed: blended by the sort pass
      {1, 7, 7, 1, false, 1 | 7 << 1 | 7 << 4 | 128},
      {0, 0, 0, 1, true, 384},
  };
  for (const Case& c : cases) {
    PmxDraw d{};
    d.blend = c.blend;
    d.source_blend = c.source;
    d.destination_blend = c.destination;
    d.native = c.native;
    EXPECT_EQ(PmxVariant::key(d, c.listed), c.key) << "case key " << c.key;
    const PmxDraw back = PmxVariant::draw(c.key);
    EXPECT_EQ(PmxVariant::key(back, c.key & PmxVariant::kListed), c.key) << "key " << c.key << " made back";
  }
}

// The warm-up makes the four base keys, then the given ones once each, and
// tells its progress; no key goes to the program list while warming, a new
// key of a scene goes there once.
TEST_P(VkPmxTest, WarmUpAndProgramList) {
  TempDir folder;
  const std::string list = folder.file("pmx.txt");
  vk()->set_pmx_program_list(list);
  EXPECT_EQ(contents(list), "vesk pmx programs 1\n");
  std::vector<std::pair<unsigned, unsigned>> steps;
  auto progress = [&](unsigned done, unsigned total) { steps.emplace_back(done, total); };
  vk()->prepare_pmx_programs({kBlend45, 384, kBlend45, 0, 1u << 9}, progress);
  const unsigned total = 6;  // the pmx, 0, 256, 128, 384, kBlend45
  ASSERT_EQ(steps.size(), total + 1);
  for (unsigned i = 0; i <= total; ++i) EXPECT_EQ(steps[i], std::make_pair(i, total));
  ASSERT_NE(vk()->pmx(), nullptr);
  EXPECT_EQ(pipeline_keys(*vk()->pmx()), (std::set<uint32_t>{0, 128, 256, 384, kBlend45}));
  EXPECT_EQ(vk()->programs_compiled() + vk()->programs_read_back(), 5u);
  EXPECT_EQ(contents(list), "vesk pmx programs 1\n") << "a key was written while warming";

  // Made already: nothing is made or told.
  steps.clear();
  const VkDrawing::Pmx* made = vk()->pmx();
  vk()->prepare_pmx_programs({1 | 2 << 1}, progress);
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(vk()->pmx(), made);
  EXPECT_EQ(vk()->pmx()->pipelines.size(), 5u);

  PmxScene scene;
  scene.draws.push_back(add_rect(scene, 0, 0, 10, 10, 0.5f, argb(128, 200, 0, 0)));
  scene.draws.back().blend = 1;
  scene.draws.back().source_blend = 2;
  scene.draws.back().destination_blend = 3;
  scene.draws.push_back(add_rect(scene, 20, 0, 30, 10, 0.5f, argb(255, 0, 200, 0)));
  draw(scene);
  draw(scene);
  EXPECT_EQ(contents(list), "vesk pmx programs 1\n0000000000000035\n");
}

// A list whose first line is the header goes on; one with anything more on
// that line is begun again; a path that cannot be opened keeps no list.
TEST_P(VkPmxTest, ProgramListFiles) {
  TempDir folder;
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      {"vesk pmx programs 1\n0000000000000100\n",
       "vesk pmx programs 1\n0000000000000100\n0000000000000000\n"},
      {"vesk pmx programs 1 and more\n0000000000000100\n", "vesk pmx programs 1\n0000000000000000\n"},
      {"vesk mesh programs 1\n", "vesk pmx programs 1\n0000000000000000\n"},
      {"vesk pmx programs", "vesk pmx programs 1\n0000000000000000\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    remake();
    const std::string path = folder.file("list" + std::to_string(n++) + ".txt");
    write_file(path, c.before);
    vk()->set_pmx_program_list(path);
    PmxScene scene;
    scene.draws.push_back(add_rect(scene, 0, 0, 10, 10, 0.5f, argb(255, 1, 2, 3)));
    draw_only(scene);
    EXPECT_EQ(contents(path), c.after) << "before: " << c.before;
  }
  remake();
  vk()->set_pmx_program_list(folder.path().string());  // a folder: not a file
  PmxScene scene;
  scene.draws.push_back(add_rect(scene, 0, 0, 10, 10, 0.5f, argb(255, 1, 2, 3)));
  draw(scene);
  EXPECT_EQ(at(5, 5), (Rgb8{1, 2, 3}));
}

// An image's sets live across scenes; dropping the image frees it after the
// frame and its sets three scenes later; a later draw naming the key samples
// the placeholder. Freeing either too early is a validation error.
TEST_P(VkPmxTest, ImageSetsAcrossScenes) {
  PmxScene first;
  first.images.push_back(make_image(5, 1, 1, {{10, 20, 30, 255}}));
  PmxDraw textured = add_rect(first, 0, 0, 10, 10, 0.5f, argb(255, 255, 255, 255));
  textured.image = 5;
  PmxDraw linear = textured;
  linear.filter = 1;
  first.draws = {textured, linear};
  draw(first);
  EXPECT_EQ(at(5, 5), (Rgb8{10, 20, 30}));
  const VkDrawing::Pmx& pmx = *vk()->pmx();
  // The fog sampler is key 64 and number 1; the point sampler of anisotropy
  // 1 has the same key; the linear one is number 2.
  EXPECT_EQ(pmx.sampler_numbers.at(pmx.fog_sampler), 1u);
  EXPECT_EQ(pmx.samplers.at(64), pmx.fog_sampler);
  EXPECT_EQ(pmx.sampler_numbers.at(pmx.samplers.at(64 | 16)), 2u);
  EXPECT_EQ(pmx.sets.count(uint64_t(5) << 32 | 1), 1u);
  EXPECT_EQ(pmx.sets.count(uint64_t(5) << 32 | 2), 1u);
  const VkDescriptorSet kept = pmx.sets.at(uint64_t(5) << 32 | 1);

  PmxScene again;
  PmxDraw reuse = add_rect(again, 0, 0, 10, 10, 0.5f, argb(255, 255, 255, 255));
  reuse.image = 5;
  again.draws = {reuse};
  draw(again);
  EXPECT_EQ(pmx.sets.at(uint64_t(5) << 32 | 1), kept) << "the set was made again";

  PmxScene dropping;
  dropping.dropped_images = {5, 99};
  PmxDraw gone = add_rect(dropping, 0, 0, 10, 10, 0.5f, argb(255, 255, 255, 255));
  gone.image = 5;
  dropping.draws = {gone};
  draw(dropping);  // scene 3
  EXPECT_EQ(at(5, 5), (Rgb8{0, 0, 0}));
  EXPECT_EQ(pmx.images.count(5), 0u);
  EXPECT_EQ(pmx.sets.count(uint64_t(5) << 32 | 1), 0u);
  EXPECT_EQ(pmx.sets.count(uint64_t(0) << 32 | 1), 1u) << "the placeholder's set";
  ASSERT_EQ(pmx.freed_sets.size(), 2u);
  EXPECT_EQ(pmx.freed_sets.front().draw, 3u);
  const uint32_t in_use = kPmxSetsPerPool - pmx.pools[0].free;

  PmxScene plain;
  plain.draws.push_back(add_rect(plain, 0, 0, 10, 10, 0.5f, argb(255, 1, 2, 3)));
  draw(plain);  // 4
  draw(plain);  // 5
  EXPECT_EQ(pmx.freed_sets.size(), 2u) << "freed while a frame may use them";
  draw(plain);  // 6
  EXPECT_TRUE(pmx.freed_sets.empty());
  EXPECT_EQ(kPmxSetsPerPool - pmx.pools[0].free, in_use - 2);
  EXPECT_EQ(at(5, 5), (Rgb8{1, 2, 3}));
}

// More image sets than a pool holds take a second pool; freed sets go back
// to the pools they came from.
TEST_P(VkPmxTest, SetsBeyondOnePool) {
  const uint32_t images = kPmxSetsPerPool + 6;
  PmxScene scene;
  for (uint32_t key = 1; key <= images; ++key) {
    scene.images.push_back(make_image(key, 1, 1, {{uint8_t(key), uint8_t(key >> 8), 7, 255}}));
    const float x = float((key - 1) % 640), y = float((key - 1) / 640);
    PmxDraw d = add_rect(scene, x, y, x + 1, y + 1, 0.5f, argb(255, 255, 255, 255));
    d.image = key;
    scene.draws.push_back(d);
  }
  draw(scene);
  const VkDrawing::Pmx& pmx = *vk()->pmx();
  ASSERT_EQ(pmx.pools.size(), 2u);
  EXPECT_EQ(pmx.pools[0].free, 0u);
  EXPECT_EQ(pmx.pools[1].free, kPmxSetsPerPool - 6);
  for (uint32_t key : {1u, 640u, 641u, images}) {
    EXPECT_EQ(at((key - 1) % 640, (key - 1) / 640), (Rgb8{int(key & 255), int(key >> 8), 7}))
        << "key " << key;
  }
  PmxScene dropping;
  for (uint32_t key = 1; key <= images; ++key) dropping.dropped_images.push_back(key);
  draw_only(dropping);
  for (int i = 0; i < 3; ++i) draw_only(PmxScene{});
  EXPECT_EQ(pmx.pools[0].free, kPmxSetsPerPool);
  EXPECT_EQ(pmx.pools[1].free, kPmxSetsPerPool);
  EXPECT_TRUE(pmx.sets.empty());
  EXPECT_TRUE(pmx.images.empty());
}

// A scene without listed draws neither clears the heads nor copies the
// count (the heads' layout changes are what the card's wrapper sees of
// them: the image cannot be read back); one with them copies the count into
// the slot of its submission's parity and leaves the other slot.
TEST_P(VkPmxTest, HeadsAndCountOnlyWithLists) {
  PmxScene plain;
  plain.draws.push_back(add_rect(plain, 0, 0, 10, 10, 0.5f, argb(255, 1, 2, 3)));
  draw(plain);
  VkDrawing::Pmx& pmx = *vk()->pmx();
  auto* slots = static_cast<uint32_t*>(pmx.count_readback.host);
  slots[0] = slots[1] = 0xDEADBEEF;
  const VkImage heads = vk()->heads_image().image;
  auto heads_barriers = [&] {
    return std::count_if(vulkan_->image_barriers.begin(), vulkan_->image_barriers.end(),
                         [&](const VkImageMemoryBarrier2& b) { return b.image == heads; });
  };
  vulkan_->image_barriers.clear();
  draw(plain);
  EXPECT_EQ(slots[0], 0xDEADBEEFu);
  EXPECT_EQ(slots[1], 0xDEADBEEFu);
  EXPECT_EQ(pmx.node_capacity, 0u);
  EXPECT_EQ(heads_barriers(), 0) << "the heads were touched";

  const std::vector<Layer> layers = {background(), {0, 0, 10, 20, 0.5f, 9, 9, 9, 9, 4, 5}};
  const uint32_t slot = uint32_t((context_->submissions + 1) & 1);
  draw(scene_of(layers));
  EXPECT_EQ(slots[slot], 200u);
  EXPECT_EQ(slots[slot ^ 1], 0xDEADBEEFu);
  // Cleared (to transfer destination, then general) before the run and
  // again after its sort pass, which reads them in the general layout.
  EXPECT_EQ(heads_barriers(), 5);
}

// A fog table that did not change is not uploaded again: a table written
// into the fog image behind the drawing's back stays in use until the
// scene's table changes.
TEST_P(VkPmxTest, UnchangedFogTableIsUploadedOnce) {
  PmxScene scene;
  for (int i = 0; i < 256; ++i) scene.fog_table[i] = 100;
  scene.fog_density = 1.0f;
  scene.fog_color = 0x00FFFFFF;
  PmxDraw d = add_rect(scene, 0, 0, 100, 100, 0.5f, argb(255, 0, 0, 0));
  d.fog = 0;
  scene.draws.push_back(d);
  draw(scene);
  EXPECT_EQ(at(50, 50), (Rgb8{100, 100, 100}));

  vk::Image& fog = vk()->pmx()->fog_image;
  vk::Buffer other = context_->make_host_buffer(256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  std::memset(other.host, 200, 256);
  VkCommandBuffer commands = context_->command_buffer();
  context_->change_layout(commands, fog, vk::kTransferDestination);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {128, 1, 1};
  context_->device_functions.vkCmdCopyBufferToImage(commands, other.buffer, fog.image,
                                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  context_->change_layout(commands, fog, vk::kSampledByFragments);
  context_->submit(context_->frame());
  context_->wait_idle();
  context_->free_buffer(other);
  draw_only(scene);
  read();
  EXPECT_EQ(at(50, 50), (Rgb8{200, 200, 200})) << "the same table was uploaded again";

  scene.fog_table[255] = 101;  // not the step the pixels read, but a change
  draw(scene);
  EXPECT_EQ(at(50, 50), (Rgb8{100, 100, 100})) << "a changed table was not uploaded";
}

INSTANTIATE_TEST_SUITE_P(Lavapipe, VkPmxTest, testing::Values(PmxFeatureSet::vulkan), pmx_feature_set_name);

// A card without geometry shaders: only the plain modules, no native or
// listed pipeline; listed draws are ordinary blended ones in draw order and
// native draws ordinary triangles.
class VkPmxNoGeometryTest : public PmxTest {
 protected:
  void describe_card(FakeCard& card) override { card.hidden_features = {"geometryShader"}; }
};

TEST_P(VkPmxNoGeometryTest, OnlyPlainPipelines) {
  EXPECT_FALSE(vk()->can_list_fragments());
  vk()->prepare_pmx_programs({128, 256, 384, 129, kBlend45, kBlend45}, {});
  const VkDrawing::Pmx& pmx = *vk()->pmx();
  EXPECT_FALSE(pmx.lists);
  EXPECT_EQ(pmx.geometry_module, VkShaderModule(VK_NULL_HANDLE));
  EXPECT_EQ(pmx.native_fragment_module, VkShaderModule(VK_NULL_HANDLE));
  EXPECT_EQ(pmx.list_fragment_module, VkShaderModule(VK_NULL_HANDLE));
  EXPECT_EQ(pmx.native_list_fragment_module, VkShaderModule(VK_NULL_HANDLE));
  EXPECT_EQ(pmx.sort_pass.pipeline, VkPipeline(VK_NULL_HANDLE));
  EXPECT_EQ(pipeline_keys(pmx), (std::set<uint32_t>{0, kBlend45}));

  std::vector<Layer> layers = {background()};
  layers.push_back({0, 0, 100, 100, 0.9f, 250, 0, 0, 128, 4, 5});
  layers.push_back({0, 0, 100, 100, 0.2f, 0, 0, 250, 128, 4, 5});
  PmxScene scene = scene_of(layers);
  PmxDraw native = add_rect(scene, 200, 0, 300, 100, 0.5f, argb(255, 7, 8, 9));
  native.native = 1;
  scene.draws.push_back(native);
  draw_only(scene);
  read();
  int c[3] = {30, 60, 90};
  for (size_t i = 1; i < 3; ++i) {
    const int src[3] = {layers[i].r, layers[i].g, layers[i].b};
    for (int k = 0; k < 3; ++k) c[k] = blend_channel(src[k], c[k], layers[i].a, 4, 5);
  }
  const Rgb8 got = at(50, 50);
  EXPECT_LE(std::abs(got.r - c[0]) + std::abs(got.g - c[1]) + std::abs(got.b - c[2]), 3)
      << got << " against (" << c[0] << ", " << c[1] << ", " << c[2] << ")";
  EXPECT_EQ(at(250, 50), (Rgb8{7, 8, 9}));
  EXPECT_EQ(pipeline_keys(pmx), (std::set<uint32_t>{0, kBlend45}));
}

INSTANTIATE_TEST_SUITE_P(Lavapipe, VkPmxNoGeometryTest, testing::Values(PmxFeatureSet::vulkan),
                         pmx_feature_set_name);

// A card whose D32 cannot be a depth attachment: the scenes use the
// drawing's depth, where code 4 passes at equal depth too.
class VkPmxNoD32Test : public PmxTest {
 protected:
  void describe_card(FakeCard& card) override { card.hidden_formats = {VK_FORMAT_D32_SFLOAT}; }
};

TEST_P(VkPmxNoD32Test, ContextDepthWithGreaterOrEqual) {
  const float incoming[3] = {0.25f, 0.5f, 0.75f};
  const bool passes[3] = {false, true, true};
  PmxScene scene;
  for (unsigned k = 0; k < 3; ++k) {
    const float x = float(k * 100);
    scene.draws.push_back(add_rect(scene, x, 0, x + 100, 100, 0.5f, argb(255, 0, 0, 255)));
    PmxDraw d = add_rect(scene, x, 0, x + 100, 100, incoming[k], argb(255, 255, 0, 0));
    d.depth_compare = 4;
    scene.draws.push_back(d);
  }
  draw_only(scene);
  read();
  EXPECT_EQ(vk()->pmx()->depth_format, VK_FORMAT_UNDEFINED);
  EXPECT_EQ(vk()->pmx()->depth.image, VkImage(VK_NULL_HANDLE));
  for (unsigned k = 0; k < 3; ++k) {
    EXPECT_EQ(at(k * 100 + 50, 50), (passes[k] ? Rgb8{255, 0, 0} : Rgb8{0, 0, 255})) << "1/W " << incoming[k];
  }
}

INSTANTIATE_TEST_SUITE_P(Lavapipe, VkPmxNoD32Test, testing::Values(PmxFeatureSet::vulkan),
                         pmx_feature_set_name);

// A card of a small storage-buffer range holds range / 16 fragments, and
// fragments past them are counted but not kept.
class VkPmxSmallRangeTest : public PmxTest {
 protected:
  void describe_card(FakeCard& card) override { card.max_storage_buffer_range = 16 * 100000; }
};

TEST_P(VkPmxSmallRangeTest, NodesCappedByTheRange) {
  std::vector<Layer> layers = {background()};
  for (int i = 0; i < 2; ++i)
    layers.push_back({0, 0, 640, 480, 0.3f + 0.2f * float(i), 200, 100, 50, 128, 4, 5});
  draw_only(scene_of(layers));
  EXPECT_EQ(node_capacity(), 100000);
  EXPECT_EQ(node_bytes(), 100000 * 16);
  EXPECT_EQ(counted(), 2u * 640 * 480);
  finish();
  draw_only(scene_of(layers));
  draw_only(scene_of(layers));
  EXPECT_EQ(node_capacity(), 100000) << "grown past the range";
}

INSTANTIATE_TEST_SUITE_P(Lavapipe, VkPmxSmallRangeTest, testing::Values(PmxFeatureSet::vulkan),
                         pmx_feature_set_name);

}  // namespace
}  // namespace vesk::test

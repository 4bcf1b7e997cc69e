// What the Vulkan drawing's pictures do beyond the picture suite both
// drawings run: the final picture as the context's picture 1, the images of a
// scale made again and the old ones freed a frame later, layer images kept or
// made again, and loading-screen bars at and past the window's edges.

#include <algorithm>
#include <cstring>

#include "drawing/vk/drawing_fixture.h"
#include "support/temp_dir.h"

namespace vesk::vk {
namespace {

using test::first_difference;
using VkPicturesTest = DrawingFixture;

// The context keeps a map of pictures, and entry 1 points at the drawing's final image, 640×480 at
// scale 1. The entry follows a rescale to 1280 wide, and it disappears when the drawing is
// destroyed.
TEST_F(VkPicturesTest, TheFinalPictureIsTheContextsPictureOne) {
  EXPECT_EQ(context->pictures.at(1), &drawing->final_image());
  FinalPicture f = drawing->final_picture();
  EXPECT_EQ(f.id, 1u);
  EXPECT_EQ(f.width, 640u);
  EXPECT_EQ(f.height, 480u);
  drawing->set_scale(2);
  EXPECT_EQ(context->pictures.at(1)->width, 1280u) << "the entry follows the scale";
  drawing.reset();
  EXPECT_EQ(context->pictures.count(1), 0u) << "the drawing takes its entry away";
}

TEST_F(VkPicturesTest, AChangeOfScaleMakesTheImagesAgainAndFreesTheOldOnesAFrameLater) {
  // The drawing already has scale 1, so this call must queue nothing.
  drawing->set_scale(1);
  EXPECT_TRUE(context->frame().deferred.empty()) << "the same scale changes nothing";
  const VkImage old_scene = drawing->scene_picture().image;
  // Scale 2 doubles every picture to 1280×960, depth included. The old images are not freed at
  // once but queued on the current frame, and wait_idle runs the queue, leaving it empty.
  drawing->set_scale(2);
  EXPECT_NE(drawing->scene_picture().image, old_scene);
  // One function for the images of the scale, one for the five old pictures.
  EXPECT_EQ(context->frame().deferred.size(), 2u);
  for (const Image* image : {&drawing->scene_picture(), &drawing->final_image(), &drawing->list_picture(2),
                             &drawing->kept_picture(0)}) {
    EXPECT_EQ(image->width, 1280u);
    EXPECT_EQ(image->height, 960u);
  }
  EXPECT_EQ(drawing->depth_image().height, 960u);
  EXPECT_EQ(drawing->depth_image().image != VK_NULL_HANDLE, true);
  context->wait_idle();
  EXPECT_TRUE(context->frame().deferred.empty());
}

// The first set_layer makes the layer image. Another set_layer with the same format reuses it and
// queues nothing, while a different format makes a new image and queues the old one on the frame.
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
  // Layer 0 is marked absent and layer 1 present.
  const bool present[2] = {false, true};
  drawing->compose(c, 0, present);
  Texels got = read(drawing->final_image());
  // 0x1234: red 0x14, green 0x11, blue 0x04 of 31.
  const uint8_t want[4] = {test::to_unorm8(0x14 / 31.0f), test::to_unorm8(0x11 / 31.0f),
                           test::to_unorm8(0x04 / 31.0f), 255};
  // A tolerance of 1 covers rounding: red 0x14 is 20/31 of 255, about 164.5.
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], 1) << ch;
}

class VkLoadingScreenTest : public DrawingFixture {
 protected:
  static constexpr unsigned kWindowW = 800, kWindowH = 600;
  // Records a clear into the current command buffer. Clearing to blue first makes the loading
  // screen's own clear to black visible in the checks.
  void clear_window(float r, float g, float b) {
    Image& window = context->window_image(kWindowW, kWindowH);
    context->clear_image(context->command_buffer(), window, VkClearColorValue{{r, g, b, 1}});
  }
};

TEST_F(VkLoadingScreenTest, LoadingScreenClearsTheWindowAndDrawsTheBars) {
  // As the checks show, a bar reads as x, y, width, height and grey level. The first bar covers x
  // 10..109 and y 20..49, and grey 0.4 comes out as 102 (0.4 × 255). A bar with a negative x is
  // skipped entirely, and the bar at 790, 590 is cut at 799, 599.
  const LoadingBar bars[] = {
      {10, 20, 100, 30, 1.0f}, {10, 60, 50, 10, 0.4f}, {-5, 0, 20, 20, 1.0f}, {790, 590, 50, 50, 1.0f}};
  clear_window(0, 0, 1);
  drawing->draw_loading_screen(bars, kWindowW, kWindowH);
  Texels window = read_window();
  // The read-back rows run from the bottom, so the helper flips y: 0 from the top is row 599.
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
  // The expected picture is opaque black: every byte is 0 except each fourth, the alpha, which is
  // 255.
  Texels black(size_t(kWindowW) * kWindowH * 4, 0);
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  EXPECT_EQ(first_difference(read_window(), black, kWindowW), "");
}

}  // namespace
}  // namespace vesk::vk

namespace vesk::vk {
namespace {

using VkConstructionTest = DrawingFixture;

TEST_F(VkConstructionTest, TheMeshLayoutTakesTheFourSetsAndTheirPushBlock) {
  ASSERT_NE(drawing->mesh_layout(), VK_NULL_HANDLE);
  // Sets of layouts 0 and 3, written whole (the driver reads them when they
  // are bound), with the keepers' fallback sets bound through the meshes'
  // layout, and a 56-byte push to both stages: the validation layers check
  // each against the layout.
  const DeviceFunctions& d = context->device_functions;
  Image storage =
      context->make_image(VK_FORMAT_R32_UINT, 4, 4, 1, VK_IMAGE_USAGE_STORAGE_BIT, kIdentity, true);
  Image sampled =
      context->make_image(VK_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, VK_IMAGE_USAGE_SAMPLED_BIT, kIdentity, true);
  VkCommandBuffer commands = context->command_buffer();
  context->change_layout(commands, storage, kStorageForFragments);
  context->change_layout(commands, sampled, kSampledByFragments);
  VkSampler sampler = drawing->sampler_object(drawing->make_sampler(SamplerSetup{}, 1));
  const VkDescriptorSet list = context->frame_set(drawing->list_set_layout());
  const VkDescriptorSet fragments = context->frame_set(drawing->fragments_set_layout());
  const VkDescriptorBufferInfo buffer{drawing->counter_buffer().buffer, 0, VK_WHOLE_SIZE};
  const VkDescriptorImageInfo storage_info{VK_NULL_HANDLE, storage.view, VK_IMAGE_LAYOUT_GENERAL};
  const VkDescriptorImageInfo sampled_info{sampler, sampled.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  std::vector<VkWriteDescriptorSet> writes;
  // Every write carries both a buffer info and an image info. Vulkan reads only the one that
  // matches the descriptor type, so one helper serves every binding.
  auto write = [&](VkDescriptorSet set, uint32_t binding, VkDescriptorType type) {
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = type;
    w.pBufferInfo = &buffer;
    w.pImageInfo = type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE ? &storage_info : &sampled_info;
    writes.push_back(w);
  };
  // Set 0 takes three storage buffers. The fragments set takes a buffer, a storage image, a buffer
  // and three combined image samplers at bindings 0..5.
  for (uint32_t b = 0; b < 3; ++b) write(list, b, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
  write(fragments, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
  write(fragments, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
  write(fragments, 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
  for (uint32_t b = 3; b < 6; ++b) write(fragments, b, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
  d.vkUpdateDescriptorSets(context->device, uint32_t(writes.size()), writes.data(), 0, nullptr);
  const VkDescriptorSet sets[] = {list, drawing->fallback_texture_set(), drawing->fallback_sampler_set(),
                                  fragments};
  d.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, drawing->mesh_layout(), 0, 4, sets, 0,
                            nullptr);
  uint8_t block[VkDrawing::kMeshPushBytes] = {};
  d.vkCmdPushConstants(commands, drawing->mesh_layout(),
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof block, block);
  // Waits for the card before freeing the images that the bound sets refer to.
  context->wait_idle();
  context->free_image(storage);
  context->free_image(sampled);
}

// The stride is at least 4 bytes and a whole multiple of the card's offset alignment. With an
// alignment of 64, the stride would be 64 and the buffer of 8 counters 512 bytes. The 100-byte
// read-back buffer is host-visible and starts zeroed.
TEST_F(VkConstructionTest, CountersSitAtTheCardsOffsetAlignment) {
  const VkDeviceSize alignment = context->properties.limits.minStorageBufferOffsetAlignment;
  EXPECT_GE(drawing->counter_stride(), 4u);
  EXPECT_GE(drawing->counter_stride(), alignment);
  EXPECT_EQ(drawing->counter_stride() % alignment, 0u);
  EXPECT_EQ(drawing->counter_buffer().size, 8 * drawing->counter_stride());
  EXPECT_EQ(drawing->counter_buffer().host, nullptr) << "the counters live on the card";
  ASSERT_EQ(drawing->read_back_buffer().size, 100u);
  ASSERT_NE(drawing->read_back_buffer().host, nullptr);
  const uint8_t* slots = static_cast<const uint8_t*>(drawing->read_back_buffer().host);
  EXPECT_EQ(std::count(slots, slots + 100, 0), 100) << "the read-back slots start at 0";
}

// Each keeper starts with one pool. Native drawing and fragment lists follow geometry shader
// support, and timing needs both nonzero timestamp bits and host query reset.
TEST_F(VkConstructionTest, TheFallbackSetsAndTheBlankAreReady) {
  EXPECT_NE(drawing->fallback_texture_set(), VK_NULL_HANDLE);
  EXPECT_NE(drawing->fallback_sampler_set(), VK_NULL_HANDLE);
  EXPECT_EQ(drawing->texture_keeper().pools.size(), 1u);
  EXPECT_EQ(drawing->sampler_keeper().pools.size(), 1u);
  EXPECT_EQ(drawing->can_draw_native(), context->geometry_shaders);
  EXPECT_EQ(drawing->can_list_fragments(), context->geometry_shaders);
  EXPECT_EQ(drawing->tells_time(), context->timestamp_valid_bits != 0 && context->host_query_reset);
}

}  // namespace
}  // namespace vesk::vk

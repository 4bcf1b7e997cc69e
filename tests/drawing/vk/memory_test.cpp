// Image memory: first fit in shared blocks with merging of freed ranges, own
// allocations, views and aspects; buffers.

#include <map>

#include "drawing/vk/context_fixture.h"

namespace vesk::vk {
namespace {

using Ranges = std::map<VkDeviceSize, VkDeviceSize>;

ImageBlock block_with(Ranges free) {
  ImageBlock block;
  block.size = 1000;
  block.free = std::move(free);
  return block;
}

struct TakeCase {
  const char* title;
  Ranges before;
  VkDeviceSize size;
  VkDeviceSize alignment;
  std::optional<VkDeviceSize> offset;
  Ranges after;
};

TEST(ImageBlockTest, FirstFitWithAlignment) {
  // Free maps go from offset to length. A range is used when its start, rounded up to a multiple
  // of the alignment, plus the size stays within its end. The cut keeps the part before the
  // aligned start and the part after. For example, {100, 900} asked for 50 at 256 gives 256 + 50 =
  // 306, leaving {100, 156} and {306, 694}. Alignment 12 on {10, 100} rounds to 12, so rounding is
  // by multiples and not a bit mask.
  const TakeCase cases[] = {
      {"whole block", {{0, 1000}}, 1000, 1, 0, {}},
      {"front of a block", {{0, 1000}}, 100, 64, 0, {{100, 900}}},
      {"aligned after a range at 100", {{100, 900}}, 50, 256, 256, {{100, 156}, {306, 694}}},
      {"aligned to the range's end", {{100, 412}}, 256, 256, 256, {{100, 156}}},
      {"the first range that fits",
       {{0, 10}, {20, 100}, {200, 500}},
       50,
       1,
       20,
       {{0, 10}, {70, 50}, {200, 500}}},
      {"alignment passes a range over", {{10, 60}, {128, 64}}, 60, 64, 128, {{10, 60}, {188, 4}}},
      {"nothing fits", {{0, 10}, {20, 100}}, 101, 1, std::nullopt, {{0, 10}, {20, 100}}},
      {"aligned start beyond the end", {{1, 255}}, 1, 256, std::nullopt, {{1, 255}}},
      {"not a power-of-two alignment", {{10, 100}}, 10, 12, 12, {{10, 2}, {22, 88}}},
  };
  // Each case starts from a fresh 1000-byte block, so no case sees another's changes.
  for (const TakeCase& c : cases) {
    ImageBlock block = block_with(c.before);
    EXPECT_EQ(block.take(c.size, c.alignment), c.offset) << c.title;
    EXPECT_EQ(block.free, c.after) << c.title;
  }
}

struct GiveBackCase {
  const char* title;
  Ranges before;
  VkDeviceSize offset;
  VkDeviceSize size;
  Ranges after;
};

TEST(ImageBlockTest, FreedRangesMergeWithTheirNeighbours) {
  // In "merged with both", {0, 100} ends at 100 and {150, 850} starts at 100 + 50, so all three
  // join into {0, 1000}. In "a gap before and after", 90 is not 100 and 160 is not 150, so nothing
  // joins.
  const GiveBackCase cases[] = {
      {"into an empty map", {}, 100, 50, {{100, 50}}},
      {"merged with the one before", {{0, 100}}, 100, 50, {{0, 150}}},
      {"merged with the one after", {{150, 50}}, 100, 50, {{100, 100}}},
      {"merged with both", {{0, 100}, {150, 850}}, 100, 50, {{0, 1000}}},
      {"a gap before and after", {{0, 90}, {160, 40}}, 100, 50, {{0, 90}, {100, 50}, {160, 40}}},
      {"at the block's start", {{10, 990}}, 0, 10, {{0, 1000}}},
  };
  for (const GiveBackCase& c : cases) {
    ImageBlock block = block_with(c.before);
    block.give_back(c.offset, c.size);
    EXPECT_EQ(block.free, c.after) << c.title;
  }
}

using ImageMemoryTest = ContextFixture;

// Transfer both ways plus sampled, the same use the images below are made with, so needs_of
// reports their requirements.
constexpr VkImageUsageFlags kColourUse =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;

// What the card needs for an RGBA8 image of that size, asked of it directly.
VkMemoryRequirements needs_of(Context& c, uint32_t width, uint32_t height) {
  // The image lives only long enough to read its requirements and is destroyed before returning.
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = kColourUse;
  VkImage image;
  EXPECT_EQ(c.device_functions.vkCreateImage(c.device, &info, nullptr, &image), VK_SUCCESS);
  VkMemoryRequirements needs;
  c.device_functions.vkGetImageMemoryRequirements(c.device, image, &needs);
  c.device_functions.vkDestroyImage(c.device, image, nullptr);
  return needs;
}

TEST_F(ImageMemoryTest, TwoImagesShareABlockAndFreeingBothLeavesItWhole) {
  // 2048 x 1024 RGBA8: 8 MB.
  VkMemoryRequirements needs = needs_of(*context, 2048, 1024);
  ASSERT_GE(needs.size, 8 * kMB);
  // The last argument true asks for space in a shared block, and both images fit in the first one.
  Image a = context->make_image(VK_FORMAT_R8G8B8A8_UNORM, 2048, 1024, 1, kColourUse, kIdentity, true);
  Image b = context->make_image(VK_FORMAT_R8G8B8A8_UNORM, 2048, 1024, 1, kColourUse, kIdentity, true);
  ASSERT_EQ(context->image_blocks.size(), 1u);
  // Held by reference so the checks after each free read the block's current free map.
  const ImageBlock& block = context->image_blocks[0];
  EXPECT_EQ(block.size, kImageBlockSize);
  EXPECT_EQ(a.block, 0u);
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(a.size, needs.size);
  EXPECT_EQ(a.memory, VK_NULL_HANDLE) << "no allocation of its own";
  EXPECT_EQ(b.block, 0u);
  // b follows a at a's size rounded up to the alignment. Size 8388608 with alignment 4096 stays
  // 8388608, while 8388700 would round to 8392704.
  EXPECT_EQ(b.offset, (needs.size + needs.alignment - 1) / needs.alignment * needs.alignment);
  // a sits exactly at 0 and b right after a's aligned end, so the only free range runs from b's
  // end to the block's end.
  EXPECT_EQ(block.free, (Ranges{{b.offset + b.size, kImageBlockSize - b.offset - b.size}}));

  context->free_image(a);
  EXPECT_EQ(a.image, VK_NULL_HANDLE);
  EXPECT_EQ(a.block, kNoBlock) << "the record is empty";
  // A smaller image takes the first free range again, at offset 0.
  Image c = context->make_image(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, 1, kColourUse, kIdentity, true);
  EXPECT_EQ(c.offset, 0u);
  context->free_image(c);
  context->free_image(b);
  // c's range, the gap up to b and b's range all merge back, leaving the block one free range.
  EXPECT_EQ(block.free, (Ranges{{0, kImageBlockSize}}));
}

TEST_F(ImageMemoryTest, AnImageLargerThanABlockGetsABlockOfItsSize) {
  Image small = context->make_image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, kColourUse, kIdentity, true);
  // 4096 x 2304 RGBA8: 36 MB.
  VkMemoryRequirements needs = needs_of(*context, 4096, 2304);
  // Only an image over kImageBlockSize is meant to get its own sized block, so the test depends on
  // this.
  ASSERT_GT(needs.size, kImageBlockSize);
  Image big = context->make_image(VK_FORMAT_R8G8B8A8_UNORM, 4096, 2304, 1, kColourUse, kIdentity, true);
  // The small image made block 0; the big one does not fit there and gets block 1.
  ASSERT_EQ(context->image_blocks.size(), 2u);
  EXPECT_EQ(big.block, 1u);
  EXPECT_EQ(big.offset, 0u);
  EXPECT_EQ(context->image_blocks[1].size, needs.size);
  // The block is exactly the image's size, so nothing is left free.
  EXPECT_TRUE(context->image_blocks[1].free.empty());
  context->free_image(big);
  EXPECT_EQ(context->image_blocks.size(), 2u) << "blocks stay until the context goes";
  EXPECT_EQ(context->image_blocks[1].free, (Ranges{{0, needs.size}}));
  context->free_image(small);
}

TEST_F(ImageMemoryTest, AnImageOfItsOwn) {
  // false asks for memory of its own, so no block is made and the record holds its own
  // VkDeviceMemory.
  Image image = context->make_image(VK_FORMAT_R8G8B8A8_UNORM, 32, 16, 2, kColourUse, kIdentity, false);
  EXPECT_NE(image.memory, VK_NULL_HANDLE);
  EXPECT_EQ(image.block, kNoBlock);
  EXPECT_TRUE(context->image_blocks.empty());
  EXPECT_EQ(image.width, 32u);
  EXPECT_EQ(image.height, 16u);
  EXPECT_EQ(image.levels, 2u);
  EXPECT_EQ(image.layout, VK_IMAGE_LAYOUT_UNDEFINED);
  EXPECT_EQ(image.aspect, static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_COLOR_BIT));
  EXPECT_NE(image.view, VK_NULL_HANDLE);
  context->free_image(image);
  EXPECT_EQ(image.memory, VK_NULL_HANDLE);
}

TEST_F(ImageMemoryTest, AspectsAndViewsByFormatAndUse) {
  struct Case {
    VkFormat format;
    VkImageUsageFlags usage;
    VkImageAspectFlags aspect;
    bool view;
  };
  // Each case gives a format and use, the aspect make_image should choose, and whether it should
  // make a view; an image used only as a transfer target gets none.
  std::vector<Case> cases = {
      {VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
       VK_IMAGE_ASPECT_DEPTH_BIT, true},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT, false},
      {VK_FORMAT_R32_UINT, VK_IMAGE_USAGE_STORAGE_BIT, VK_IMAGE_ASPECT_COLOR_BIT, true},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT, true},
  };
  // Adds the context's own depth format when it differs, expecting stencil as well for the
  // combined depth-stencil format.
  if (context->depth_format != VK_FORMAT_D32_SFLOAT) {
    cases.push_back(
        {context->depth_format, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
         static_cast<VkImageAspectFlags>(context->depth_format == VK_FORMAT_D24_UNORM_S8_UINT
                                             ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                                             : VK_IMAGE_ASPECT_DEPTH_BIT),
         true});
  }
  for (const Case& c : cases) {
    Image image = context->make_image(c.format, 8, 8, 1, c.usage, kIdentity, true);
    EXPECT_EQ(image.aspect, c.aspect) << c.format;
    EXPECT_EQ(image.view != VK_NULL_HANDLE, c.view) << c.format;
    // A depth image moves into its attachment layout over all its aspects.
    if (c.aspect != VK_IMAGE_ASPECT_COLOR_BIT) {
      context->change_layout(context->command_buffer(), image, kDepthAttachment);
      // The barrier recorded last in vulkan.image_barriers must name every aspect, depth and
      // stencil together for a combined format.
      EXPECT_EQ(vulkan.image_barriers.back().subresourceRange.aspectMask, c.aspect);
      // Lets the layout change finish before the image is freed.
      context->wait_idle();
    }
    context->free_image(image);
  }
}

TEST_F(ImageMemoryTest, DeferredFreeingOfAnImageInUse) {
  Image image = context->make_image(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, kColourUse, kIdentity, true);
  VkCommandBuffer commands = context->command_buffer();
  // The clear uses the image in this frame's commands, so freeing it has to wait for the frame.
  context->clear_image(commands, image, VkClearColorValue{});
  context->defer([c = context.get(), image]() mutable { c->free_image(image); });
  context->submit(context->frame());
  EXPECT_EQ(context->image_blocks[0].free.size(), 1u);
  // The image sits at 0, so the one free range still starts at its size: nothing has been given
  // back.
  EXPECT_EQ(context->image_blocks[0].free.begin()->first, image.size) << "still held while the frame runs";
  // Only after two frame advances has the deferred call run and the block become one whole range
  // again.
  context->next_frame();
  context->command_buffer();
  context->submit(context->frame());
  context->next_frame();
  context->command_buffer();
  EXPECT_EQ(context->image_blocks[0].free, (Ranges{{0, kImageBlockSize}}));
}

TEST_F(ImageMemoryTest, BuffersInDeviceAndHostMemory) {
  Buffer device = context->make_buffer(1000, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  EXPECT_NE(device.buffer, VK_NULL_HANDLE);
  EXPECT_NE(device.memory, VK_NULL_HANDLE);
  EXPECT_EQ(device.size, 1000u);
  // make_buffer gives memory with no host pointer, while make_host_buffer's host pointer is mapped
  // for writing and reading.
  EXPECT_EQ(device.host, nullptr);
  Buffer host = context->make_host_buffer(1000, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  ASSERT_NE(host.host, nullptr);
  EXPECT_EQ(host.size, 1000u);
  // The card sees what the host wrote: copy host -> device -> host.
  Buffer back = context->make_host_buffer(1000, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  // Byte i holds i * 7 cut to 8 bits, for example byte 40 holds 280 - 256 = 24; neighbours always
  // differ, so a shifted copy would show.
  for (int i = 0; i < 1000; ++i) static_cast<uint8_t*>(host.host)[i] = static_cast<uint8_t>(i * 7);
  Buffer middle =
      context->make_buffer(1000, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  VkCommandBuffer commands = context->command_buffer();
  VkBufferCopy copy{0, 0, 1000};
  context->device_functions.vkCmdCopyBuffer(commands, host.buffer, middle.buffer, 1, &copy);
  // The second copy reads what the first wrote, so the write must be made visible to transfer
  // reads first.
  context->memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                          VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  context->device_functions.vkCmdCopyBuffer(commands, middle.buffer, back.buffer, 1, &copy);
  // Makes the last copy's write visible to host reads before the memcmp below.
  context->memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                          VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  context->submit(context->frame());
  // The mapped memory is compared only once the queue is idle.
  context->wait_idle();
  EXPECT_EQ(std::memcmp(host.host, back.host, 1000), 0);
  for (Buffer* b : {&device, &host, &back, &middle}) context->free_buffer(*b);
  EXPECT_EQ(host.buffer, VK_NULL_HANDLE);
}

}  // namespace
}  // namespace vesk::vk

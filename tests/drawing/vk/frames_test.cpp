// The frames in flight: their cycle, deferred destruction, submission under
// the queue lock, upload space, descriptor sets and the recording helpers.

#include <vector>

#include "drawing/vk/context_fixture.h"

namespace vesk::vk {
namespace {


using FrameTest = ContextFixture;

// Submits the current frame and makes the other one current.
void end_frame(Context& c) {
  // Called first so the frame has a recording command buffer to submit even when the test recorded
  // nothing; on a frame's first call in a cycle it also waits for that frame's earlier submission,
  // as the tests below show.
  c.command_buffer();
  c.submit(c.frame());
  c.next_frame();
}

TEST_F(FrameTest, DeferredFunctionsRunInOrderOnceTheirFrameIsWaitedFor) {
  std::vector<int> ran;
  context->command_buffer();
  // Each function captures its own copy of i, so the order they run in shows up as 1, 2, 3 in ran.
  for (int i = 1; i <= 3; ++i) context->defer([&ran, i] { ran.push_back(i); });
  context->submit(context->frame());
  EXPECT_TRUE(context->frames[0].submitted);
  // The serial counts submissions from 1, so frame 0's first submission gets 1 and frame 1's next
  // one gets 2.
  EXPECT_EQ(context->frames[0].serial, 1u);
  EXPECT_EQ(context->submissions, 1u);

  context->next_frame();
  EXPECT_EQ(context->frame_index, 1u);
  context->command_buffer();  // the other frame: frame 0 is not waited for
  EXPECT_TRUE(ran.empty());
  context->submit(context->frame());
  EXPECT_EQ(context->frames[1].serial, 2u);
  context->next_frame();
  EXPECT_TRUE(ran.empty()) << "nothing runs before the frame's next cycle";

  context->command_buffer();  // frame 0's next cycle waits for its fence first
  // They run in the order they were deferred, once frame 0's fence from serial 1 has been waited
  // for.
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(context->frames[0].submitted);
  EXPECT_TRUE(context->frames[0].deferred.empty());
  context->wait_idle();
  // Running a frame's deferred functions empties its list, so wait_idle finds nothing of frame 0's
  // left to run again.
  EXPECT_EQ(ran.size(), 3u) << "each runs once";
}

TEST_F(FrameTest, WhatGoesBeforeTheNewFrameRecordsWaitsForTheFrameSentLast) {
  // Frame 0 sent, frame 1 sent after it, frame 0 current again but not
  // recording: what goes now may still be used by frame 1's commands, so it
  // waits for frame 1, not for frame 0's older submission.
  end_frame(*context);
  end_frame(*context);
  int ran = 0;
  // Frame 0 is current but not recording, so this function is tied to frame 1, the last
  // submission, rather than to frame 0's own.
  context->defer([&ran] { ++ran; });
  context->command_buffer();  // waits for frame 0 (serial 1) only
  EXPECT_EQ(ran, 0) << "frame 1 may still run";
  // Waiting for frame 1 runs the function deferred above, which shows it went with frame 1's
  // submission.
  context->wait_frame(context->frames[1]);
  EXPECT_EQ(ran, 1);
  // A frame submitted without next_frame is the one sent last.
  context->submit(context->frame());
  // The current frame is now the one sent last, so the function goes on its own list.
  context->defer([&ran] { ++ran; });
  EXPECT_EQ(context->frame().deferred.size(), 1u);
  context->wait_idle();
  EXPECT_EQ(ran, 2);
}

TEST_F(FrameTest, WaitingForAFrameThatWasNotSubmittedRunsNothing) {
  int ran = 0;
  context->defer([&ran] { ++ran; });
  // No fence has been submitted for this frame, so the wait returns without running its list.
  context->wait_frame(context->frame());
  EXPECT_EQ(ran, 0);
  context->command_buffer();  // recording, still not submitted
  context->wait_frame(context->frame());
  // Frame 1 has not been submitted either, so this wait also runs nothing.
  context->wait_frame(context->frames[1]);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(context->frame().deferred.size(), 1u);
  // wait_idle submits the recording frame and waits for it, which lets the deferred function run.
  context->wait_idle();
  EXPECT_EQ(ran, 1);
}

TEST_F(FrameTest, WaitIdleRunsEverythingDeferredEvenWhatDeferredFunctionsDefer) {
  std::vector<int> ran;
  context->command_buffer();
  context->defer([&] {
    ran.push_back(1);
    // A function deferred while a deferred function runs is added behind the ones still waiting,
    // so it runs after 2.
    context->defer([&] { ran.push_back(3); });
  });
  context->defer([&] { ran.push_back(2); });
  context->wait_idle();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(context->frames[0].deferred.empty());
  EXPECT_TRUE(context->frames[1].deferred.empty());
  EXPECT_FALSE(context->frames[0].submitted);
  EXPECT_FALSE(context->frames[0].recording);
  // command_buffer started recording frame 0, and wait_idle submitted it before waiting: one
  // submission.
  EXPECT_EQ(context->submissions, 1u) << "what was recorded was sent";
}

TEST_F(FrameTest, TheContextsEndRunsWhatDeferredFunctionsDeferInTurn) {
  // An image freed by a function that a deferred function deferred: the
  // validation layers report it when the device goes unless it was freed.
  Image image =
      context->make_image(VK_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, VK_IMAGE_USAGE_SAMPLED_BIT, kIdentity, false);
  int ran = 0;
  // A raw pointer to the context is captured because std::unique_ptr::reset sets its stored
  // pointer to null before it deletes the old object, so context.get() would give null inside the
  // destructor.
  context->defer([&, c = context.get(), image]() mutable {
    ++ran;
    c->defer([&, c, image]() mutable {
      ++ran;
      c->free_image(image);
    });
  });
  // Destroying the context runs the outer function, then the one it deferred, which frees the
  // image before the device goes.
  context.reset();
  EXPECT_EQ(ran, 2);
}

TEST_F(FrameTest, AFreshFrameStartsItsUploadSpaceAndSetsAgain) {
  VkDescriptorSetLayout layout = sampler_layout();
  UploadRange first = context->upload(16);
  context->frame_set(layout);
  EXPECT_EQ(context->frame().blocks_used, 1u);
  end_frame(*context);
  end_frame(*context);
  // With two frames, two end_frame calls bring frame 0 back as the current frame.
  ASSERT_EQ(context->frame_index, 0u);
  EXPECT_TRUE(context->frame().fresh);
  EXPECT_EQ(context->frame().blocks_used, 1u) << "counters are reset by command_buffer, not by next_frame";
  context->command_buffer();
  EXPECT_FALSE(context->frame().fresh);
  EXPECT_EQ(context->frame().blocks_used, 0u);
  // -1 means the upload has not yet chosen a block in this cycle.
  EXPECT_EQ(context->frame().current_block, -1);
  EXPECT_EQ(context->frame().sets_used, 0u);
  UploadRange again = context->upload(16);
  // The block list is kept across cycles; only the counters are reset, so the first upload starts
  // again at offset 0 of block 0.
  EXPECT_EQ(again.buffer, first.buffer) << "the first block is reused";
  EXPECT_EQ(again.offset, 0u);
  EXPECT_EQ(context->frame().upload_blocks.size(), 1u);
}

TEST_F(FrameTest, WaitIdleWithoutNextFrameKeepsTheFramesUploadSpaceAndSets) {
  VkDescriptorSetLayout layout = sampler_layout();
  UploadRange first = context->upload(16);
  context->frame_set(layout);
  // wait_idle does not call next_frame, so the frame stays current and is not marked fresh.
  context->wait_idle();
  EXPECT_FALSE(context->frame().fresh);
  UploadRange second = context->upload(16);
  EXPECT_EQ(second.buffer, first.buffer);
  // The first 16 bytes are still counted as used, so the next range starts right after them.
  EXPECT_EQ(second.offset, 16u) << "the pool goes on where it was";
  context->frame_set(layout);
  EXPECT_EQ(context->frame().sets_used, 2u);
  EXPECT_EQ(context->frame().blocks_used, 1u);
  EXPECT_EQ(context->frame_index, 0u);
}

TEST_F(FrameTest, UploadCarvesBlocksOfAtLeastFourMegabytes) {
  UploadRange big = context->upload(5 * kMB);
  EXPECT_EQ(big.offset, 0u);
  ASSERT_EQ(context->frame().upload_blocks.size(), 1u);
  // A request larger than the 4 MB minimum gets a block of exactly its own size.
  EXPECT_EQ(context->frame().upload_blocks[0].size, 5 * kMB) << "a block of exactly the request";
  UploadRange small = context->upload(16);
  // The 5 MB block has no room left, so a second block of the 4 MB minimum is made.
  EXPECT_NE(small.buffer, big.buffer) << "the 5 MB block is full";
  EXPECT_EQ(small.offset, 0u);
  ASSERT_EQ(context->frame().upload_blocks.size(), 2u);
  EXPECT_EQ(context->frame().upload_blocks[1].size, 4 * kMB);
  UploadRange aligned = context->upload(10, 256);
  EXPECT_EQ(aligned.buffer, small.buffer);
  // Bytes 0 to 15 are taken; the next multiple of 256 is 256.
  EXPECT_EQ(aligned.offset, 256u);
  EXPECT_EQ(static_cast<uint8_t*>(aligned.host), static_cast<uint8_t*>(small.host) + 256);
  UploadRange packed = context->upload(4);
  // 256 + 10 = 266, rounded up to a multiple of 4 gives 268.
  EXPECT_EQ(packed.offset, 268u) << "default alignment 4";

  end_frame(*context);
  end_frame(*context);
  UploadRange later = context->upload(16);
  // The 16-byte request fits in block 0, the 5 MB one, which is taken first in the new cycle.
  EXPECT_EQ(later.buffer, big.buffer) << "a later cycle reuses the 5 MB block";
  EXPECT_EQ(later.offset, 0u);
  // Writes through the host address land in the buffer the range names.
  static_cast<uint8_t*>(later.host)[0] = 0x5A;
  EXPECT_EQ(static_cast<uint8_t*>(context->frame().upload_blocks[0].host)[0], 0x5A);
}

TEST_F(FrameTest, UploadBlocksAreWholeAndAtLeastAMegabyte) {
  Buffer& tiny = context->upload_block(1);
  // A 1-byte request is rounded up to a whole megabyte.
  EXPECT_EQ(tiny.size, kMB);
  VkBuffer tiny_buffer = tiny.buffer;
  Buffer& three = context->upload_block(3 * kMB);
  EXPECT_EQ(three.size, 3 * kMB);
  EXPECT_NE(three.buffer, tiny_buffer);
  EXPECT_NE(three.host, nullptr);
  EXPECT_EQ(context->frame().current_block, -1) << "upload's block is not changed";
  UploadRange range = context->upload(16);
  // Blocks 0 and 1 were already taken this cycle by upload_block, so upload makes a new block at
  // index 2.
  EXPECT_EQ(context->frame().current_block, 2);
  EXPECT_NE(range.buffer, tiny_buffer);

  end_frame(*context);
  end_frame(*context);
  // Next cycle: the 1 MB block at index 0 is too small and is replaced.
  Buffer& bigger = context->upload_block(2 * kMB);
  EXPECT_EQ(bigger.size, 2 * kMB);
  // The block is replaced in place at index 0, so the list keeps its three entries.
  EXPECT_EQ(&bigger, &context->frame().upload_blocks[0]);
  EXPECT_EQ(context->frame().upload_blocks.size(), 3u);
}

TEST_F(FrameTest, SubmitSendsTheUploadCommandsFirstUnderTheQueueLock) {
  VkCommandBuffer upload = context->upload_command_buffer();
  VkCommandBuffer main = context->command_buffer();
  // Upload commands have their own command buffer, separate from the frame's main one.
  EXPECT_NE(upload, main);
  context->submit(context->frame());
  EXPECT_FALSE(vulkan.queue_locked) << "unlocked after the submission";
  ASSERT_EQ(vulkan.submissions.size(), 1u);
  EXPECT_TRUE(vulkan.submissions[0].queue_locked);
  // The upload buffer comes before the main one in the same submission, so the uploads it records
  // are done before the drawing commands run.
  EXPECT_EQ(vulkan.submissions[0].buffers, (std::vector<VkCommandBuffer>{upload, main}));
  context->wait_idle();

  context->command_buffer();
  context->submit(context->frame());
  ASSERT_EQ(vulkan.submissions.size(), 2u);
  // No upload command buffer was asked for in this cycle, so only the main buffer is sent, and it
  // has the same handle as before.
  EXPECT_EQ(vulkan.submissions[1].buffers, (std::vector<VkCommandBuffer>{main}));
  context->wait_idle();

  // Without the frontend's lock installed the submission goes out all the same.
  context->lock_queue = nullptr;
  context->unlock_queue = nullptr;
  context->command_buffer();
  context->submit(context->frame());
  ASSERT_EQ(vulkan.submissions.size(), 3u);
  EXPECT_FALSE(vulkan.submissions[2].queue_locked);
}

TEST_F(FrameTest, SemaphoresChainTwoSubmissions) {
  const DeviceFunctions& d = context->device_functions;
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore semaphore = VK_NULL_HANDLE;
  ASSERT_EQ(d.vkCreateSemaphore(context->device, &info, nullptr, &semaphore), VK_SUCCESS);
  context->command_buffer();
  // The first submission signals the semaphore and the second one, on frame 1, waits on it.
  context->submit(context->frame(), VK_NULL_HANDLE, semaphore);
  context->next_frame();
  context->command_buffer();
  context->submit(context->frame(), semaphore, VK_NULL_HANDLE);
  context->wait_idle();
  d.vkDestroySemaphore(context->device, semaphore, nullptr);
  EXPECT_EQ(context->submissions, 2u);
}

TEST_F(FrameTest, AFrameTakesUpToItsBudgetOfDescriptorSets) {
  VkDescriptorSetLayout layout = sampler_layout();
  // Each of the kFrameSets sets fits into the frame's pool.
  for (uint32_t i = 0; i < kFrameSets; ++i) ASSERT_NE(context->frame_set(layout), VK_NULL_HANDLE);
  end_frame(*context);
  end_frame(*context);
  // The pool was reset as a whole: the budget is there again.
  for (uint32_t i = 0; i < kFrameSets; ++i) ASSERT_NE(context->frame_set(layout), VK_NULL_HANDLE);
}

TEST_F(FrameTest, OneSetPastTheBudgetEndsTheProcess) {
  // The threadsafe style re-runs the test binary for the death check, which avoids forking a
  // process that has Vulkan threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VkDescriptorSetLayout layout = sampler_layout();
  // This uses up the whole budget, so the next call goes one past it.
  for (uint32_t i = 0; i < kFrameSets; ++i) context->frame_set(layout);
  EXPECT_DEATH(context->frame_set(layout),
               "^ERROR: vulkan: a descriptor set of the frame: error \\(-1000069000\\)\n$");
}

// The recording helpers, checked on the pictures they leave.
TEST_F(FrameTest, ClearAndDrawingLoadOrDropTheImage) {
  Image image = context->make_image(
      VK_FORMAT_R8G8B8A8_UNORM, 4, 3, 1,
      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
      kIdentity, true);
  VkCommandBuffer commands = context->command_buffer();
  // Clearing moves the image to the transfer destination layout first and leaves it there.
  context->clear_image(commands, image, VkClearColorValue{{1.0f, 0.0f, 0.5f, 1.0f}});
  EXPECT_EQ(image.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  // R 255, G 0, B 128 (0.5 rounds up), A 255, in memory order.
  EXPECT_EQ(read_back(image), std::vector<uint32_t>(12, 0xFF8000FFu));

  const VkRect2D area{{1, 1}, {2, 2}};
  commands = context->command_buffer();
  // The default load op keeps the content, so the barrier starts from TRANSFER_SRC, the layout
  // read_back left behind.
  context->begin_drawing(commands, image, area);
  context->end_rendering(commands);
  EXPECT_EQ(vulkan.image_barriers.back().oldLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  EXPECT_EQ(image.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(read_back(image), std::vector<uint32_t>(12, 0xFF8000FFu)) << "load keeps the picture";

  commands = context->command_buffer();
  context->change_layout(commands, image, kColourAttachment);
  size_t barriers = vulkan.image_barriers.size();
  context->change_layout(commands, image, kColourAttachment);
  EXPECT_EQ(vulkan.image_barriers.size(), barriers + 1) << "recorded even without a change of layout";
  // With the clear load op the barrier starts from UNDEFINED, so the content is dropped before
  // rendering.
  context->begin_drawing(commands, image, area, VK_ATTACHMENT_LOAD_OP_CLEAR);
  context->end_rendering(commands);
  EXPECT_EQ(vulkan.image_barriers.back().oldLayout, VK_IMAGE_LAYOUT_UNDEFINED)
      << "clear drops the content even from the attachment layout";
  // The whole image is cleared to opaque black: the render area is the image's.
  EXPECT_EQ(read_back(image), std::vector<uint32_t>(12, 0xFF000000u));

  commands = context->command_buffer();
  context->change_layout(commands, image, kColourAttachment);
  // The final true makes the barrier start from UNDEFINED, which discards the content like the
  // clear load op does.
  context->begin_rendering(commands, image, 0, 0, 4, 3, true);
  context->end_rendering(commands);
  EXPECT_EQ(vulkan.image_barriers.back().oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
  EXPECT_EQ(vulkan.image_barriers.back().newLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // Without that flag the barrier keeps the current attachment layout as its old layout.
  context->begin_rendering(commands, image, 0, 0, 4, 3);
  context->end_rendering(commands);
  EXPECT_EQ(vulkan.image_barriers.back().oldLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  context->wait_idle();
  context->free_image(image);
}

TEST_F(FrameTest, ALayoutChangeCoversTheWholeImageFromAnyWrite) {
  Image image =
      context->make_image(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, 3,
                          VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, kIdentity, true);
  VkCommandBuffer commands = context->command_buffer();
  context->change_layout(commands, image, kTransferDestination);
  context->change_layout(commands, image, kSampledByVerticesAndFragments);
  const VkImageMemoryBarrier2& b = vulkan.image_barriers.back();
  // The barrier's source covers all commands and any memory write, so whatever wrote the image
  // last is waited for.
  EXPECT_EQ(b.srcStageMask, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
  EXPECT_EQ(b.srcAccessMask, VK_ACCESS_2_MEMORY_WRITE_BIT);
  EXPECT_EQ(b.dstStageMask, VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT);
  EXPECT_EQ(b.dstAccessMask, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
  EXPECT_EQ(b.oldLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  EXPECT_EQ(b.newLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // levelCount matches the three mip levels the image was made with: the barrier covers every
  // level.
  EXPECT_EQ(b.subresourceRange.levelCount, 3u);
  EXPECT_EQ(b.subresourceRange.layerCount, 1u);
  EXPECT_EQ(image.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  context->wait_idle();
  context->free_image(image);
}

TEST_F(FrameTest, TheWindowImageIsMadeAgainOnlyForANewSize) {
  Image& first = context->window_image(0, 0);
  // A requested size of 0 becomes 1 in each direction.
  EXPECT_EQ(first.width, 1u);
  EXPECT_EQ(first.height, 1u);
  EXPECT_EQ(first.block, kNoBlock) << "its own allocation";
  EXPECT_NE(first.memory, VK_NULL_HANDLE);
  EXPECT_NE(first.view, VK_NULL_HANDLE);
  VkImage image = first.image;
  Image& same = context->window_image(1, 1);
  // The same size keeps the image, so nothing is made or deferred.
  EXPECT_EQ(same.image, image);
  EXPECT_TRUE(context->frame().deferred.empty()) << "nothing deferred for the same size";
  Image& resized = context->window_image(640, 480);
  EXPECT_NE(resized.image, VK_NULL_HANDLE);
  EXPECT_EQ(resized.width, 640u);
  // The replaced image is destroyed by a deferred function, since the frame may still be using it.
  EXPECT_EQ(context->frame().deferred.size(), 1u) << "the old picture goes once the frame is done";
  // It can be drawn into and read back at its new size.
  VkCommandBuffer commands = context->command_buffer();
  context->clear_image(commands, resized, VkClearColorValue{{0.0f, 1.0f, 0.0f, 1.0f}});
  std::vector<uint32_t> pixels = read_back(resized);
  EXPECT_EQ(pixels.size(), 640u * 480u);
  EXPECT_EQ(pixels.front(), 0xFF00FF00u);
  EXPECT_EQ(pixels.back(), 0xFF00FF00u);
  // read_back waited for the frame, which ran the deferred destruction of the old window image.
  EXPECT_TRUE(context->frame().deferred.empty());
}

}  // namespace
}  // namespace vesk::vk

// The two frames in flight: recording, submission under the frontend's queue
// lock, deferred destruction, per-frame upload space and descriptor sets, and
// the small recording helpers.

#include <algorithm>

#include "drawing/vk/context.h"

namespace vesk::vk {

namespace {

// Each frame buffer is recorded for a single submission, and restarted in its next cycle.
void begin_one_time(const DeviceFunctions& d, VkCommandBuffer commands) {
  VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (VkResult r = d.vkBeginCommandBuffer(commands, &info); r != VK_SUCCESS) fail("a command buffer", r);
}

}  // namespace

// Starts the current frame's main buffer on the first call of a cycle and returns the same buffer
// on later calls. Recording again after a submit in the same cycle does not rewind upload space or
// sets; only a fresh frame does.
VkCommandBuffer Context::command_buffer() {
  Frame& f = frame();
  if (f.recording) return f.commands;
  // After this wait the card has finished the frame's last submission, so the pool, upload blocks
  // and descriptor pool below can be reused.
  wait_frame(f);
  const DeviceFunctions& d = device_functions;
  if (f.fresh) {
    f.fresh = false;
    f.blocks_used = 0;
    f.current_block = -1;
    f.bytes_used = 0;
    f.sets_used = 0;
    // Resetting the pool returns every set of the last cycle at once, which is why sets_used
    // restarts at 0.
    if (VkResult r = d.vkResetDescriptorPool(device, f.descriptor_pool, 0); r != VK_SUCCESS) {
      fail("a descriptor pool", r);
    }
  }
  if (VkResult r = d.vkResetCommandPool(device, f.pool, 0); r != VK_SUCCESS) fail("a command pool", r);
  begin_one_time(d, f.commands);
  f.recording = true;
  return f.commands;
}

// A second buffer of the same frame, started lazily. submit places it ahead of the main buffer in
// one submission, even when it was recorded later.
VkCommandBuffer Context::upload_command_buffer() {
  // Starting the main buffer first makes sure the frame has been waited for and its pool reset
  // before this buffer begins.
  command_buffer();
  Frame& f = frame();
  if (!f.upload_recording) {
    begin_one_time(device_functions, f.upload_commands);
    f.upload_recording = true;
  }
  return f.upload_commands;
}

void Context::submit(Frame& f, VkSemaphore wait, VkSemaphore signal) {
  const DeviceFunctions& d = device_functions;
  // A frame with nothing recorded still sends an empty buffer, so that its
  // fence and the semaphores the frontend waits on are signalled.
  if (!f.recording && &f == &frame()) command_buffer();
  // A frame other than the current one that is not recording has nothing to send.
  if (!f.recording) return;
  VkCommandBufferSubmitInfo buffers[2]{};
  uint32_t buffer_count = 0;
  if (f.upload_recording) {
    if (VkResult r = d.vkEndCommandBuffer(f.upload_commands); r != VK_SUCCESS) fail("a command buffer", r);
    buffers[buffer_count].sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO;
    buffers[buffer_count++].commandBuffer = f.upload_commands;
  }
  if (VkResult r = d.vkEndCommandBuffer(f.commands); r != VK_SUCCESS) fail("a command buffer", r);
  buffers[buffer_count].sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO;
  buffers[buffer_count++].commandBuffer = f.commands;

  VkSemaphoreSubmitInfo wait_info{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  wait_info.semaphore = wait;
  // Only transfer-stage work waits for the semaphore.
  wait_info.stageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
  VkSemaphoreSubmitInfo signal_info{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  signal_info.semaphore = signal;
  signal_info.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSubmitInfo2 submit_info{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  // The counts are 0 for null handles, so the infos holding them are never read.
  submit_info.waitSemaphoreInfoCount = wait != VK_NULL_HANDLE ? 1 : 0;
  submit_info.pWaitSemaphoreInfos = &wait_info;
  submit_info.commandBufferInfoCount = buffer_count;
  submit_info.pCommandBufferInfos = buffers;
  submit_info.signalSemaphoreInfoCount = signal != VK_NULL_HANDLE ? 1 : 0;
  submit_info.pSignalSemaphoreInfos = &signal_info;

  // The lock is taken only once the frontend has installed it.
  if (lock_queue) lock_queue();
  VkResult result = d.vkQueueSubmit2(queue, 1, &submit_info, f.fence);
  if (unlock_queue) unlock_queue();
  if (result != VK_SUCCESS) fail("sending commands", result);

  f.submitted = true;
  f.recording = false;
  f.upload_recording = false;
  // Serials rise with each submission. defer uses them to find the latest work: for example, frame
  // 0 at serial 5 and frame 1 at serial 6 sends deferred work to frame 1.
  f.serial = ++submissions;
}

// Flips between frames 0 and 1 without waiting. The wait, and the rewind that `fresh` asks for,
// happen at the new frame's first command_buffer.
void Context::next_frame() {
  frame_index = 1 - frame_index;
  frame().fresh = true;
}

// Blocks without a timeout, then resets the fence for the next submission. The frame's deferred
// work can then run because the card no longer uses what it destroys.
void Context::wait_frame(Frame& f) {
  if (!f.submitted) return;
  const DeviceFunctions& d = device_functions;
  if (VkResult r = d.vkWaitForFences(device, 1, &f.fence, VK_TRUE, UINT64_MAX); r != VK_SUCCESS) {
    fail("waiting for a frame", r);
  }
  if (VkResult r = d.vkResetFences(device, 1, &f.fence); r != VK_SUCCESS) fail("a fence", r);
  f.submitted = false;
  run_deferred(f);
}

void Context::run_deferred(Frame& f) {
  // A deferred function may defer again (into the current frame's list): take
  // the list first so that runs in the next cycle, not now.
  std::vector<std::function<void()>> functions;
  functions.swap(f.deferred);
  for (auto& function : functions) function();
}

// The final run catches functions deferred while the waits ran. Once no frame is submitted, such
// functions land in the current frame's list.
void Context::wait_idle() {
  if (frame().recording) submit(frame());
  wait_frame(frames[0]);
  wait_frame(frames[1]);
  run_deferred(frame());
}

void Context::defer(std::function<void()> function) {
  // While the current frame records, its submission is the last to use what
  // goes. Before it records again (after next_frame, or after a submit), the
  // work sent last is the submitted frame of the higher serial, which may
  // still run: its fence also covers everything sent before it.
  if (!frame().recording) {
    // Of the submitted frames, the one with the higher serial.
    Frame* latest = nullptr;
    for (Frame& f : frames) {
      if (f.submitted && (!latest || f.serial > latest->serial)) latest = &f;
    }
    if (latest) {
      latest->deferred.push_back(std::move(function));
      return;
    }
  }
  // When recording, or when nothing is in flight, the function goes to the current frame's list.
  // That list runs when the frame is next waited for, or by wait_idle.
  frame().deferred.push_back(std::move(function));
}

// Hands out the frame's blocks in order and keeps them across cycles. blocks_used restarts at 0 on
// a fresh frame, so each slot is reused each cycle. A slot that is too small is replaced: a 6 MB
// request on a 4 MB slot makes a 6 MB block, and a 200 KB request gets 1 MB.
Buffer& Context::upload_block(VkDeviceSize least_size) {
  command_buffer();
  Frame& f = frame();
  // A new slot starts with size 0, so the size check below always makes a buffer for it.
  if (f.blocks_used == f.upload_blocks.size()) f.upload_blocks.emplace_back();
  Buffer& block = f.upload_blocks[f.blocks_used++];
  if (block.size >= least_size) return block;
  // The frame's fence has been waited for: the old block is no longer read.
  free_buffer(block);
  block = make_host_buffer(std::max(least_size, kLeastUploadBlock),
                           VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                               VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                               VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  return block;
}

// Bump allocation inside the current block: bytes_used is the end of the last range handed out.
UploadRange Context::upload(VkDeviceSize size, VkDeviceSize alignment) {
  command_buffer();
  Frame& f = frame();
  if (f.current_block >= 0) {
    Buffer& block = f.upload_blocks[f.current_block];
    // For example, bytes_used 10 with alignment 4 gives offset 12, and a size of 20 then moves
    // bytes_used to 32 if the block holds it. Alignment 0 or 1 leaves the offset unaligned.
    VkDeviceSize offset = round_up(f.bytes_used, alignment);
    if (offset + size <= block.size) {
      f.bytes_used = offset + size;
      return {block.buffer, offset, static_cast<uint8_t*>(block.host) + offset};
    }
  }
  // If the range does not fit, the rest of the old block stays unused this cycle. A new block of
  // at least 4 MB, or of `size` when larger, starts at offset 0, which meets any alignment.
  Buffer& block = upload_block(std::max(size, kUploadBlockSize));
  // upload_block has just advanced blocks_used, so the block it returned sits at blocks_used - 1.
  f.current_block = static_cast<int64_t>(f.blocks_used) - 1;
  f.bytes_used = size;
  return {block.buffer, 0, block.host};
}

// A set stays valid until the frame's pool is reset at the start of its next fresh cycle; sets are
// not freed one at a time.
VkDescriptorSet Context::frame_set(VkDescriptorSetLayout set_layout) {
  command_buffer();
  Frame& f = frame();
  // Some drivers hand out sets past the pool's maxSets; stop at the budget
  // here so that an overrun fails the same way on every card.
  if (f.sets_used >= kFrameSets) fail("a descriptor set of the frame", VK_ERROR_OUT_OF_POOL_MEMORY);
  VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  info.descriptorPool = f.descriptor_pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (VkResult r = device_functions.vkAllocateDescriptorSets(device, &info, &set); r != VK_SUCCESS) {
    fail("a descriptor set of the frame", r);
  }
  ++f.sets_used;
  return set;
}

// Records one barrier from the image's remembered layout to the use's layout. The remembered
// layout follows recording order, not execution order.
void Context::change_layout(VkCommandBuffer commands, Image& image, const ImageUse& use) {
  VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  // Covering all earlier commands and all memory writes means callers need not know what last
  // touched the image.
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = use.stages;
  barrier.dstAccessMask = use.accesses;
  barrier.oldLayout = image.layout;
  barrier.newLayout = use.layout;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image.image;
  // Every mip level of one layer.
  barrier.subresourceRange = {image.aspect, 0, image.levels, 0, 1};
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  device_functions.vkCmdPipelineBarrier2(commands, &dependency);
  image.layout = use.layout;
}

void Context::memory_barrier(VkCommandBuffer commands, VkPipelineStageFlags2 source_stages,
                             VkAccessFlags2 source_accesses, VkPipelineStageFlags2 destination_stages,
                             VkAccessFlags2 destination_accesses) {
  VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  barrier.srcStageMask = source_stages;
  barrier.srcAccessMask = source_accesses;
  barrier.dstStageMask = destination_stages;
  barrier.dstAccessMask = destination_accesses;
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  device_functions.vkCmdPipelineBarrier2(commands, &dependency);
}

void Context::clear_image(VkCommandBuffer commands, Image& image, const VkClearColorValue& colour) {
  change_layout(commands, image, kTransferDestination);
  // Only level 0 of the colour aspect is cleared, although the barrier moved every level. The
  // image is left in the transfer-destination layout.
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  device_functions.vkCmdClearColorImage(commands, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour,
                                        1, &range);
}

void Context::begin_drawing(VkCommandBuffer commands, Image& image, const VkRect2D& area,
                            VkAttachmentLoadOp load) {
  // Marking the layout undefined lets the barrier discard the content, to match a load operation
  // that does not read it.
  if (load != VK_ATTACHMENT_LOAD_OP_LOAD) image.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  change_layout(commands, image, kColourAttachment);
  VkRenderingAttachmentInfo colour{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  colour.imageView = image.view;
  colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  colour.resolveMode = VK_RESOLVE_MODE_NONE;
  colour.loadOp = load;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  // Used only with the clear load operation.
  colour.clearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  // The render area is the whole image; only the viewport and scissor limit drawing to `area`. For
  // example, an area of {10, 10, 100, 50} on a 640×480 image still renders over 640×480 but draws
  // only inside the area.
  info.renderArea = {{0, 0}, {image.width, image.height}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &colour;
  const DeviceFunctions& d = device_functions;
  d.vkCmdBeginRendering(commands, &info);
  VkViewport viewport{static_cast<float>(area.offset.x),
                      static_cast<float>(area.offset.y),
                      static_cast<float>(area.extent.width),
                      static_cast<float>(area.extent.height),
                      0.0f,
                      1.0f};
  d.vkCmdSetViewport(commands, 0, 1, &viewport);
  d.vkCmdSetScissor(commands, 0, 1, &area);
}

// Each call uses up one of the frame's kFrameSets sets. The descriptors capture each image's
// layout at this moment, so changing it afterwards in the same frame leaves them stale.
void Context::bind_pass(VkCommandBuffer commands, const Pass& pass, std::span<Image* const> images,
                        VkSampler sampler) {
  VkDescriptorSet set = frame_set(pass.set_layout);
  // Both vectors are sized before any write points into image_infos, so the pointers stay valid
  // through the update.
  std::vector<VkDescriptorImageInfo> image_infos(images.size());
  std::vector<VkWriteDescriptorSet> writes(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    image_infos[i] = {sampler, images[i]->view, images[i]->layout};
    writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[i].dstSet = set;
    writes[i].dstBinding = static_cast<uint32_t>(i);
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = &image_infos[i];
  }
  const DeviceFunctions& d = device_functions;
  d.vkUpdateDescriptorSets(device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
  d.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pass.pipeline);
  d.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pass.layout, 0, 1, &set, 0, nullptr);
}

}  // namespace vesk::vk

// VkDrawing's translucent polygons: the fragments of a viewport's
// translucent meshes appended to per-pixel lists on the card, then sorted and
// blended over the colour below by a whole-picture pass; the counts of
// fragments copied back so that the renderer can keep the fragment buffer
// large enough. Collection reads gl_PrimitiveID, so it needs a card with
// geometry or tessellation shaders.

#include <algorithm>
#include <cstdio>

#include "common/log.h"
#include "drawing/vk/scene_vk.h"

namespace vesk {

namespace {

// Word index in the read-back buffer used by read_count; request_count writes words slot x 8 +
// viewport, which reach 23 for slots 0 to 2 and viewports 0 to 7, so word 24 lies past them.
constexpr uint32_t kReadCountSlot = 24;

}  // namespace

// Clears the depth and closes the open rendering, counts down translucent_left without going below
// zero, then copies depth_ into solid_depth_ and makes that copy sampleable. Without the
// primitive-ID path it logs once per scene state and stops after the count-down.
void VkDrawing::begin_translucent() {
  SceneState& s = *mesh_state_;
  clear_depth();
  end_rendering();
  if (s.translucent_left > 0) --s.translucent_left;
  if (!context_.primitive_id_path) {
    if (!s.told_no_translucency) {
      log_error("vulkan: no translucent polygons on this card (no geometry nor tessellation shaders)\n");
      s.told_no_translucency = true;
    }
    return;
  }
  VkCommandBuffer commands = context_.command_buffer();
  copy_picture(commands, depth_, solid_depth_, VK_IMAGE_ASPECT_DEPTH_BIT);
  context_.change_layout(commands, solid_depth_, vk::kSampledByFragments);
}

// Opens a viewport's collection. The fragment buffer is created at first use with a size of 1. A
// barrier then waits on all earlier writes before the head image is cleared and this viewport's
// 4-byte counter is zeroed, and a second barrier makes both visible to fragment-shader storage
// access. The images are then transitioned, a frame-owned descriptor set is written and rendering
// is opened.
void VkDrawing::begin_collecting(unsigned viewport, unsigned) {
  SceneState& s = *mesh_state_;
  if (!context_.primitive_id_path) return;
  if (s.fragments.buffer == VK_NULL_HANDLE) size_fragments(1);
  end_rendering();
  const vk::DeviceFunctions& d = context_.device_functions;
  VkCommandBuffer commands = context_.command_buffer();
  context_.memory_barrier(commands, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                          VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                          VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  context_.change_layout(commands, heads_, vk::kGeneralForTransfers);
  const VkClearColorValue zero{};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // Every head pixel starts at zero, as does the counter at viewport x counter_stride_, so each
  // collection begins with empty lists.
  d.vkCmdClearColorImage(commands, heads_.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
  d.vkCmdFillBuffer(commands, counters_.buffer, viewport * counter_stride_, 4, 0);
  context_.memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                          VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                          VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
  context_.change_layout(commands, heads_, vk::kStorageForFragments);
  // The eye images are read to judge fragments against the two families;
  // outside a two-family viewport they are bound but not read.
  for (vk::Image& eye : eyes_) {
    // An image already in the sampled layout is left as it is, so no extra transition is recorded.
    if (eye.layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
      context_.change_layout(commands, eye, vk::kSampledByFragments);
    }
  }
  if (solid_depth_.layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
    context_.change_layout(commands, solid_depth_, vk::kSampledByFragments);
  }

  s.collect_set = context_.frame_set(fragments_layout_);
  const VkDescriptorBufferInfo nodes{s.fragments.buffer, 0, VK_WHOLE_SIZE};
  const VkDescriptorBufferInfo count{counters_.buffer, viewport * counter_stride_, 4};
  const VkDescriptorImageInfo heads{VK_NULL_HANDLE, heads_.view, VK_IMAGE_LAYOUT_GENERAL};
  const VkDescriptorImageInfo images[3] = {
      {point_sampler_, solid_depth_.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {point_sampler_, eyes_[0].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {point_sampler_, eyes_[1].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
  };
  // Bindings 0 to 5 follow fragments_layout_: nodes, heads, counter, solid depth, then the two eye
  // images.
  VkWriteDescriptorSet writes[6];
  for (uint32_t i = 0; i < 6; ++i) {
    writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[i].dstSet = s.collect_set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
  }
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  writes[0].pBufferInfo = &nodes;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  writes[1].pImageInfo = &heads;
  writes[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  writes[2].pBufferInfo = &count;
  for (uint32_t i = 3; i < 6; ++i) {
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = &images[i - 3];
  }
  d.vkUpdateDescriptorSets(context_.device, 6, writes, 0, nullptr);
  s.collecting = true;
  // Order starts again at 0 for each collection.
  s.order = 0;
  begin_rendering(false, false);
}

// Does nothing unless begin_collecting opened a collection. The barrier makes the collecting
// shader's storage writes visible to the sort pass's fragment reads and to the transfer reads of
// request_count and read_count.
void VkDrawing::end_collecting() {
  SceneState& s = *mesh_state_;
  if (!s.collecting) return;
  end_rendering();
  s.collecting = false;
  context_.memory_barrier(context_.command_buffer(), VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                          VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                          VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                          VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_TRANSFER_READ_BIT);
}

// Copies scene_ into below_ so that the sort pass can read the colour below while it writes
// scene_. The pass binds nodes, heads and below, then draws three vertices in a rendering spanning
// width() x height(). It is skipped when there is no primitive-ID path or when any is false.
void VkDrawing::blend_translucent(bool any) {
  SceneState& s = *mesh_state_;
  if (!context_.primitive_id_path || !any) return;
  end_rendering();
  const vk::DeviceFunctions& d = context_.device_functions;
  VkCommandBuffer commands = context_.command_buffer();
  copy_picture(commands, scene_, below_, VK_IMAGE_ASPECT_COLOR_BIT);
  context_.change_layout(commands, below_, vk::kSampledByFragments);
  context_.change_layout(commands, heads_, vk::kStorageForFragments);
  VkDescriptorSet set = context_.frame_set(s.sort_pass.set_layout);
  const VkDescriptorBufferInfo nodes{s.fragments.buffer, 0, VK_WHOLE_SIZE};
  const VkDescriptorImageInfo heads{VK_NULL_HANDLE, heads_.view, VK_IMAGE_LAYOUT_GENERAL};
  const VkDescriptorImageInfo below{point_sampler_, below_.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet writes[3];
  for (uint32_t i = 0; i < 3; ++i) {
    writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
  }
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  writes[0].pBufferInfo = &nodes;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  writes[1].pImageInfo = &heads;
  writes[2].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  writes[2].pImageInfo = &below;
  d.vkUpdateDescriptorSets(context_.device, 3, writes, 0, nullptr);
  context_.begin_drawing(commands, scene_, VkRect2D{{0, 0}, {width(), height()}});
  d.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, s.sort_pass.pipeline);
  d.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, s.sort_pass.layout, 0, 1, &set, 0,
                            nullptr);
  d.vkCmdDraw(commands, 3, 1, 0, 0);
  d.vkCmdEndRendering(commands);
}

// --- Counts ---

void VkDrawing::request_count(unsigned viewport, unsigned slot) {
  // Records a copy of the viewport's counter into word slot x 8 + viewport (slot 1 with viewport 3
  // lands at word 11, byte 44). The serial stored is submissions + 1, the submission that will
  // carry this command buffer.
  SceneState& s = *mesh_state_;
  VkCommandBuffer commands = context_.command_buffer();
  const VkBufferCopy copy{viewport * counter_stride_, VkDeviceSize(slot * 8 + viewport) * 4, 4};
  context_.device_functions.vkCmdCopyBuffer(commands, counters_.buffer, read_back_.buffer, 1, &copy);
  context_.memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                          VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  s.count_serials[slot] = context_.submissions + 1;
}

// Waits only when a copy is pending for the slot. A copy not yet submitted waits for the whole
// device; otherwise it waits on the earliest submitted frame whose serial is at least the copy's.
// It then clears the serial and returns the largest count among viewports 0 to 7 whose mask bit is
// set; an empty mask gives 0.
uint32_t VkDrawing::wait_count(unsigned slot, uint32_t viewport_mask) {
  SceneState& s = *mesh_state_;
  if (const uint64_t serial = s.count_serials[slot]; serial != 0) {
    if (serial > context_.submissions) {
      context_.wait_idle();
    } else {
      // The frame in flight that carries the copy: submitted, not waited for,
      // its last submission at or after the serial; the earlier of two.
      vk::Frame* carrier = nullptr;
      for (vk::Frame& f : context_.frames) {
        if (!f.submitted || f.serial < serial) continue;
        if (!carrier || f.serial < carrier->serial) carrier = &f;
      }
      if (carrier) context_.wait_frame(*carrier);
    }
    s.count_serials[slot] = 0;
  }
  // The volatile reads make every word come from the mapped memory, after the wait.
  const auto* slots = static_cast<const volatile uint32_t*>(read_back_.host);
  uint32_t most = 0;
  for (unsigned v = 0; v < 8; ++v) {
    if (viewport_mask >> v & 1) most = std::max(most, uint32_t(slots[slot * 8 + v]));
  }
  return most;
}

// With the serial cleared, the next wait_count on this slot reads the words without waiting.
void VkDrawing::forget_count(unsigned slot) { mesh_state_->count_serials[slot] = 0; }

// A blocking read: copies the viewport's counter to word 24 and waits for the whole device before
// reading it. Without the primitive-ID path it returns 0.
uint32_t VkDrawing::read_count(unsigned viewport, unsigned) {
  if (!context_.primitive_id_path) return 0;
  end_rendering();
  VkCommandBuffer commands = context_.command_buffer();
  const VkBufferCopy copy{viewport * counter_stride_, kReadCountSlot * 4, 4};
  context_.device_functions.vkCmdCopyBuffer(commands, counters_.buffer, read_back_.buffer, 1, &copy);
  context_.memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                          VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  context_.wait_idle();
  return static_cast<const volatile uint32_t*>(read_back_.host)[kReadCountSlot];
}

// Replaces the fragment buffer, 32 bytes per fragment, and hands the old one to context_.defer.
// With a 2^27-byte range, the capacity is 4,194,304 fragments, so scale 4's 16 x 307,200 =
// 4,915,200 is cut to 4,194,304; a request of 0 becomes 1.
void VkDrawing::size_fragments(uint32_t fragments) {
  SceneState& s = *mesh_state_;
  // Held to what one storage-buffer binding reaches: at scale 4 and above the
  // renderer's s² x 307,200 fragments can be more than the card binds.
  fragments = std::clamp<uint32_t>(fragments, 1, std::max(fragment_capacity(), 1u));
  if (s.fragments.buffer != VK_NULL_HANDLE) {
    context_.defer([c = &context_, old = s.fragments]() mutable { c->free_buffer(old); });
  }
  s.fragments = context_.make_buffer(VkDeviceSize(fragments) * 32, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  s.fragment_count = fragments;
}

// Integer division: a range under 32 bytes gives 0, which size_fragments raises to 1.
uint32_t VkDrawing::fragment_capacity() { return context_.properties.limits.maxStorageBufferRange / 32; }

}  // namespace vesk

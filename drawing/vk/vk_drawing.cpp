/*
 * Sets up and tears down the Vulkan objects a VkDrawing owns: a point sampler, three pass
 * pipelines, a 1x1 black fallback image, the pictures at the internal scale, two descriptor-set
 * keepers with the mesh pipeline layout, and the translucent fragment counters with their
 * read-back buffer. The constructor's order matters: both keepers must exist before
 * make_mesh_layouts puts their layouts into sets 1 and 2, and the fallback sets are written once
 * after both are made. Texture and sampler sets come from keep_set, which counts each pool's sets
 * itself and opens a new pool of 1024 when none has room; free_set hands a set back through the
 * context's deferred functions. Pictures are 640·scale by 480·scale and are freed in a deferred
 * function, so a frame still in flight can finish with them.
 */
#include "drawing/vk/vk_drawing.h"

#include <algorithm>
#include <cstring>

#include "drawing/vk/pass.h"
#include "drawing/vk/pmx_vk.h"
#include "drawing/vk/scene_vk.h"
#include "drawing/vk/spirv_modules.h"

namespace vesk {

namespace {

// Usage of the full-size colour pictures: copied from and into, sampled by the passes, and drawn
// into as colour attachments.
constexpr VkImageUsageFlags kPictureUse = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
using vk::kIdentity;
using vk::kOpaqueBlack;
// Sets of one kind a keeper's pool holds.
constexpr uint32_t kKeptSetsPerPool = 1024;

// Shorthand for the combined image sampler descriptors that the passes and the translucent
// fragments set take.
constexpr VkDescriptorType kSampled = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;

}  // namespace

// Any Vulkan call that fails here goes to vk::fail with a description of what could not be made.
VkDrawing::VkDrawing(vk::Context& context) : context_(context) {
  const vk::DeviceFunctions& d = context_.device_functions;
  VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  sampler_info.magFilter = VK_FILTER_NEAREST;
  sampler_info.minFilter = VK_FILTER_NEAREST;
  sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // Nearest filtering with clamped edges: pictures are read texel for texel, so nothing is blurred
  // and edge texels never wrap round.
  if (VkResult r = d.vkCreateSampler(context_.device, &sampler_info, nullptr, &point_sampler_);
      r != VK_SUCCESS) {
    vk::fail("a sampler", r);
  }

  using vk::spirv_module;
  // The lengths of these arrays give each pass its count of combined image samplers: two for
  // blending, four for composing, one for presenting.
  const VkDescriptorType two[] = {kSampled, kSampled};
  const VkDescriptorType four[] = {kSampled, kSampled, kSampled, kSampled};
  const VkDescriptorType one[] = {kSampled};
  blend_pass_ = vk::make_pass_pipeline(context_, spirv_module("picture.vert"), spirv_module("blend.frag"),
                                       two, 4, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
  compose_pass_ = vk::make_pass_pipeline(context_, spirv_module("compose.vert"), spirv_module("compose.frag"),
                                         four, 64, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, false);
  present_pass_ = vk::make_pass_pipeline(context_, spirv_module("picture.vert"), spirv_module("present.frag"),
                                         one, 20, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);

  // blank_ is 1x1, cleared to opaque black and left in the layout fragments sample, so the
  // fallback texture set can point at it before any texture exists.
  blank_ =
      context_.make_image(VK_FORMAT_R8G8B8A8_UNORM, 1, 1, 1,
                          VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, kIdentity, false);
  // The clear and the layout change are only recorded into the context's current command buffer;
  // nothing here submits them.
  VkCommandBuffer commands = context_.command_buffer();
  context_.clear_image(commands, blank_, kOpaqueBlack);
  context_.change_layout(commands, blank_, vk::kSampledByFragments);
  // load_image_ stays 640x480 whatever the scale.
  load_image_ = context_.make_image(VK_FORMAT_R8G8B8A8_UNORM, 640, 480, 1,
                                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                    kIdentity, false);
  // make_pictures sizes everything from width() and height(), which follow scale_, 1 at
  // construction.
  make_pictures();

  // Both keepers must be made before make_mesh_layouts, which takes their layouts as sets 1 and 2.
  make_keeper(texture_keeper_, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, "a set layout");
  make_keeper(sampler_keeper_, VK_DESCRIPTOR_TYPE_SAMPLER, "a set layout");
  // The fallback sets are allocated like any kept set and go when the keepers' pools are
  // destroyed.
  fallback_texture_set_ = keep_set(texture_keeper_);
  fallback_sampler_set_ = keep_set(sampler_keeper_);
  // A sampled-image descriptor ignores the sampler and a sampler descriptor ignores the view and
  // layout, hence the null handles in each.
  VkDescriptorImageInfo blank_info{VK_NULL_HANDLE, blank_.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorImageInfo sampler_only{point_sampler_, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  VkWriteDescriptorSet writes[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                    {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
  writes[0].dstSet = fallback_texture_set_.set;
  writes[0].descriptorCount = 1;
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  writes[0].pImageInfo = &blank_info;
  writes[1].dstSet = fallback_sampler_set_.set;
  writes[1].descriptorCount = 1;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
  writes[1].pImageInfo = &sampler_only;
  // Both writes go in one call; blank_info and sampler_only need to live only until it returns.
  d.vkUpdateDescriptorSets(context_.device, 2, writes, 0, nullptr);

  make_mesh_layouts();

  // Steps of the translucent counts: one counter per viewport (0-7) at the
  // card's storage-buffer offset alignment, and 25 read-back slots (3 lists
  // x 8 viewports, and one for read_count).
  counter_stride_ = std::max<VkDeviceSize>(4, context_.properties.limits.minStorageBufferOffsetAlignment);
  counters_ = context_.make_buffer(8 * counter_stride_, VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                                            VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                                            VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  // 100 bytes hold the 25 slots of 4 bytes each; zeroing them means a slot read before any copy
  // reads 0.
  read_back_ = context_.make_host_buffer(100, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  std::memset(read_back_.host, 0, 100);

  make_scene_state();
  // Registers final_ as the context's picture 1, the number final_picture reports; the destructor
  // removes the entry only if it still points at final_.
  context_.pictures[1] = &final_;
}

// Builds set layouts 0 and 3 and the mesh pipeline layout; sets 1 and 2 are the keepers'
// one-descriptor layouts, so a mesh binds its texture set and its sampler set separately.
void VkDrawing::make_mesh_layouts() {
  const vk::DeviceFunctions& d = context_.device_functions;
  // On failure make_set goes to vk::fail with the given text and does not return a null layout.
  auto make_set = [&](std::span<const VkDescriptorSetLayoutBinding> bindings, const char* failure) {
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = uint32_t(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (VkResult r = d.vkCreateDescriptorSetLayout(context_.device, &info, nullptr, &layout);
        r != VK_SUCCESS) {
      vk::fail(failure, r);
    }
    return layout;
  };
  constexpr VkShaderStageFlags kVertex = VK_SHADER_STAGE_VERTEX_BIT, kFragment = VK_SHADER_STAGE_FRAGMENT_BIT;
  constexpr VkDescriptorType kBuffer = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  // Binding 0 is read by both stages, binding 1 by vertices only and binding 2 by fragments only.
  const VkDescriptorSetLayoutBinding list[] = {
      {0, kBuffer, 1, kVertex | kFragment, nullptr},
      {1, kBuffer, 1, kVertex, nullptr},
      {2, kBuffer, 1, kFragment, nullptr},
  };
  // Storage buffers at 0 and 2, a storage image at 1 and three combined image samplers at 3 to 5,
  // all for the fragment stage.
  const VkDescriptorSetLayoutBinding fragments[] = {
      {0, kBuffer, 1, kFragment, nullptr},  {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, kFragment, nullptr},
      {2, kBuffer, 1, kFragment, nullptr},  {3, kSampled, 1, kFragment, nullptr},
      {4, kSampled, 1, kFragment, nullptr}, {5, kSampled, 1, kFragment, nullptr},
  };
  list_layout_ = make_set(list, "the set of a list");
  fragments_layout_ = make_set(fragments, "the set of the translucent fragments");
  // The order of this array is the set numbering the shaders see; reordering it changes the index
  // each layout gets.
  const VkDescriptorSetLayout sets[] = {list_layout_, texture_keeper_.layout, sampler_keeper_.layout,
                                        fragments_layout_};
  // One push range of kMeshPushBytes from offset 0, shared by the vertex and fragment stages.
  const VkPushConstantRange push{kVertex | kFragment, 0, kMeshPushBytes};
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = 4;
  info.pSetLayouts = sets;
  info.pushConstantRangeCount = 1;
  info.pPushConstantRanges = &push;
  if (VkResult r = d.vkCreatePipelineLayout(context_.device, &info, nullptr, &mesh_layout_);
      r != VK_SUCCESS) {
    vk::fail("the layout of the meshes", r);
  }
}

// Waits for the device first, so no recorded frame still uses anything destroyed below.
VkDrawing::~VkDrawing() {
  context_.wait_idle();
  pmx_.reset();
  // The pmx program file is closed only if it was opened.
  if (pmx_program_list_) std::fclose(pmx_program_list_);
  filter_.reset();
  auto picture = context_.pictures.find(1);
  // Picture 1 is erased only while it is still final_, so a picture another owner put there stays.
  if (picture != context_.pictures.end() && picture->second == &final_) context_.pictures.erase(picture);
  destroy_pictures(true);
  // The picture frees are only deferred by destroy_pictures; this second wait comes after they are
  // queued and before the pools, layouts and images below go.
  context_.wait_idle();

  destroy_scene_state();
  const vk::DeviceFunctions& d = context_.device_functions;
  VkDevice device = context_.device;
  // Each texture image and sampler still held is freed here directly; their kept sets go with the
  // pools below.
  for (auto& [handle, texture] : textures_) context_.free_image(texture.image);
  for (auto& [handle, sampler] : samplers_) d.vkDestroySampler(device, sampler.sampler, nullptr);
  d.vkDestroyPipelineLayout(device, mesh_layout_, nullptr);
  d.vkDestroyDescriptorSetLayout(device, list_layout_, nullptr);
  d.vkDestroyDescriptorSetLayout(device, fragments_layout_, nullptr);
  context_.free_buffer(counters_);
  context_.free_buffer(read_back_);
  // Destroying a pool frees every set still allocated from it, the fallback sets among them.
  for (SetKeeper* keeper : {&texture_keeper_, &sampler_keeper_}) {
    for (VkDescriptorPool pool : keeper->pools) d.vkDestroyDescriptorPool(device, pool, nullptr);
    d.vkDestroyDescriptorSetLayout(device, keeper->layout, nullptr);
  }
  context_.free_image(load_image_);
  context_.free_image(blank_);
  for (Layer& layer : layers_) context_.free_image(layer.image);
  for (vk::Pass* pass : {&blend_pass_, &compose_pass_, &present_pass_}) vk::destroy_pass(context_, *pass);
  d.vkDestroySampler(device, point_sampler_, nullptr);
}

// Makes a one-binding layout seen by the fragment stage only; the pools are made later, on demand,
// by keep_set.
void VkDrawing::make_keeper(SetKeeper& keeper, VkDescriptorType type, const char* failure) {
  keeper.type = type;
  VkDescriptorSetLayoutBinding binding{0, type, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = 1;
  info.pBindings = &binding;
  if (VkResult r = context_.device_functions.vkCreateDescriptorSetLayout(context_.device, &info, nullptr,
                                                                         &keeper.layout);
      r != VK_SUCCESS) {
    vk::fail(failure, r);
  }
}

VkDrawing::KeptSet VkDrawing::keep_set(SetKeeper& keeper) {
  const vk::DeviceFunctions& d = context_.device_functions;
  // Refuses a pool whose own count has reached 1024 before asking the driver, so that count limits
  // each pool; keeper.used[pool] adds a zero entry for a pool not counted yet.
  auto try_pool = [&](VkDescriptorPool pool, KeptSet& kept) {
    uint32_t& used = keeper.used[pool];
    if (used >= kKeptSetsPerPool) return VK_ERROR_OUT_OF_POOL_MEMORY;
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &keeper.layout;
    // kept.pool is set before the allocation, so a success returns with both fields filled.
    kept.pool = pool;
    VkResult result = d.vkAllocateDescriptorSets(context_.device, &info, &kept.set);
    if (result == VK_SUCCESS) ++used;
    return result;
  };
  KeptSet kept;
  // The newest pool is tried first; the older ones, where free_set may have made room, are
  // searched next in order.
  if (!keeper.pools.empty()) {
    if (try_pool(keeper.pools.back(), kept) == VK_SUCCESS) return kept;
    // The bound i + 1 < size skips the last pool, which was already tried.
    for (size_t i = 0; i + 1 < keeper.pools.size(); ++i) {
      if (try_pool(keeper.pools[i], kept) == VK_SUCCESS) return kept;
    }
  }
  // Example: with two pools each at 1024 sets, a third pool is created and pushed, and the set
  // comes from it, leaving its count at 1.
  VkDescriptorPoolSize size{keeper.type, kKeptSetsPerPool};
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // vkFreeDescriptorSets in free_set needs pools made with this flag.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = kKeptSetsPerPool;
  info.poolSizeCount = 1;
  info.pPoolSizes = &size;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (VkResult r = d.vkCreateDescriptorPool(context_.device, &info, nullptr, &pool); r != VK_SUCCESS) {
    vk::fail("a descriptor pool", r);
  }
  keeper.pools.push_back(pool);
  // If a brand-new pool cannot give its first set, the failure is fatal and the set is not
  // retried.
  if (VkResult r = try_pool(pool, kept); r != VK_SUCCESS) vk::fail("a descriptor set", r);
  return kept;
}

// The set is freed, and its pool's count lowered, only when the context runs its deferred
// functions, so a frame already recorded with it can still use it until then.
void VkDrawing::free_set(SetKeeper& keeper, const KeptSet& kept) {
  // The keeper lives as long as the drawing, whose destructor runs what is
  // deferred before it destroys the pools.
  context_.defer([c = &context_, &keeper, kept] {
    // kept is copied into the lambda, so the caller's KeptSet may be gone before this runs.
    c->device_functions.vkFreeDescriptorSets(c->device, kept.pool, 1, &kept.set);
    --keeper.used[kept.pool];
  });
}

// Each picture gets memory of its own at the current width and height; of them, only the five kept
// and list pictures are cleared to opaque black, in the current command buffer.
void VkDrawing::make_pictures() {
  const uint32_t w = width(), h = height();
  const VkFormat depth = context_.depth_format;
  scene_ = context_.make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, 1, kPictureUse, kIdentity, false);
  depth_ = context_.make_image(depth, w, h, 1,
                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                               kIdentity, false);
  VkCommandBuffer commands = context_.command_buffer();
  for (vk::Image& picture : pictures_) {
    picture = context_.make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, 1, kPictureUse, kIdentity, false);
    context_.clear_image(commands, picture, kOpaqueBlack);
  }
  final_ = context_.make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, 1, kPictureUse, kIdentity, false);
  // solid_depth_ only receives transfers and is sampled; it is never a depth attachment.
  solid_depth_ = context_.make_image(
      depth, w, h, 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, kIdentity, false);
  // heads_ is a 32-bit unsigned storage image that transfers can write into.
  heads_ =
      context_.make_image(VK_FORMAT_R32_UINT, w, h, 1,
                          VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_STORAGE_BIT, kIdentity, false);
  below_ =
      context_.make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, 1,
                          VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, kIdentity, false);
  // One two-float colour target per family, drawn into and sampled.
  for (vk::Image& eye : eyes_) {
    eye = context_.make_image(VK_FORMAT_R32G32_SFLOAT, w, h, 1,
                              VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, kIdentity,
                              false);
  }
  second_depth_ =
      context_.make_image(depth, w, h, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, kIdentity, false);
}

// with_five adds the five kept and list pictures to the frees; passing false leaves them alive.
void VkDrawing::destroy_pictures(bool with_five) {
  std::vector<vk::Image> images{scene_, depth_,   final_,   solid_depth_, heads_,
                                below_, eyes_[0], eyes_[1], second_depth_};
  if (with_five) images.insert(images.end(), std::begin(pictures_), std::end(pictures_));
  // images is copied into the mutable lambda, so free_image takes its own copies by reference
  // after the members are replaced.
  context_.defer([c = &context_, images]() mutable {
    for (vk::Image& image : images) c->free_image(image);
  });
}

// The copy spans width() by height() from the origin, so both images must be at least the current
// scale's size; aspect picks colour or depth.
void VkDrawing::copy_picture(VkCommandBuffer commands, vk::Image& from, vk::Image& to,
                             VkImageAspectFlags aspect) {
  context_.change_layout(commands, from, vk::kTransferSource);
  context_.change_layout(commands, to, vk::kTransferDestination);
  VkImageCopy region{};
  region.srcSubresource = {aspect, 0, 0, 1};
  region.dstSubresource = {aspect, 0, 0, 1};
  region.extent = {width(), height(), 1};
  context_.device_functions.vkCmdCopyImage(commands, from.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                           to.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

// Stretches the whole source onto the whole destination with nearest filtering, so the sizes may
// differ: a 1280x960 source blitted onto a 640x480 image halves each side.
void VkDrawing::blit_picture(VkCommandBuffer commands, vk::Image& from, vk::Image& to) {
  context_.change_layout(commands, from, vk::kTransferSource);
  context_.change_layout(commands, to, vk::kTransferDestination);
  VkImageBlit region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.srcOffsets[1] = {int32_t(from.width), int32_t(from.height), 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstOffsets[1] = {int32_t(to.width), int32_t(to.height), 1};
  context_.device_functions.vkCmdBlitImage(commands, from.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                           to.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region,
                                           VK_FILTER_NEAREST);
}

}  // namespace vesk

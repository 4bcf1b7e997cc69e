// Textures and samplers of the Vulkan drawing, each with a long-lived
// descriptor set that the scenes bind by handle.

#include <algorithm>
#include <cstring>
#include <vector>

#include "drawing/vk/vk_drawing.h"

namespace vesk {

namespace {

// Gives the Vulkan format and component swizzle for one TexelFormat, indexed by the enum's value.
struct TexelTable {
  VkFormat format;
  VkComponentMapping components;
};

constexpr VkComponentSwizzle R = VK_COMPONENT_SWIZZLE_R, G = VK_COMPONENT_SWIZZLE_G,
                             B = VK_COMPONENT_SWIZZLE_B, A = VK_COMPONENT_SWIZZLE_A;

// Red sits in the low bits of both 16-bit layouts; the packed Vulkan formats
// name those bits blue (1-5-5-5) or alpha (4-4-4-4), so the components swap
// them back.
constexpr TexelTable kTexelTable[3] = {
    {VK_FORMAT_A1R5G5B5_UNORM_PACK16, {B, G, R, A}},
    {VK_FORMAT_B4G4R4A4_UNORM_PACK16, {A, R, G, B}},
    {VK_FORMAT_R8G8_UNORM, {R, R, R, G}},
};

using vk::round_up;

// Records one layout transition covering mip levels 0 to levels-1 of array layer 0, colour aspect
// only, with no queue-family transfer.
void image_barrier(const vk::DeviceFunctions& d, VkCommandBuffer commands, VkImage image, uint32_t levels,
                   VkImageLayout from, VkImageLayout to, VkPipelineStageFlags2 source_stages,
                   VkAccessFlags2 source_accesses, VkPipelineStageFlags2 destination_stages,
                   VkAccessFlags2 destination_accesses) {
  VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  barrier.srcStageMask = source_stages;
  barrier.srcAccessMask = source_accesses;
  barrier.dstStageMask = destination_stages;
  barrier.dstAccessMask = destination_accesses;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, 1};
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  d.vkCmdPipelineBarrier2(commands, &dependency);
}

}  // namespace

// Packs every level into one upload range, then records a transition, the buffer-to-image copy and
// a transition to shader-read on the upload command buffer. Each level takes width x height x 2
// bytes at a 16-aligned offset: levels of 3x3 and 1x1 sit at 0 (18 bytes) and round_up(18, 16) =
// 32, for 34 bytes in all. The image takes level 0's size and one mip level per entry. The handle
// comes from a counter and is never handed out twice.
HostTexture VkDrawing::make_texture(TexelFormat format, std::span<const TextureLevel> levels) {
  const vk::DeviceFunctions& d = context_.device_functions;
  // A format value of 3 or more falls back to the first entry.
  const TexelTable& t = kTexelTable[unsigned(format) < 3 ? unsigned(format) : 0];
  Texture texture;
  VkImageView view = blank_.view;
  // A texture of no levels holds nothing of its own: it reads as the blank.
  if (!levels.empty()) {
    std::vector<VkBufferImageCopy> regions(levels.size());
    VkDeviceSize size = 0;
    for (size_t l = 0; l < levels.size(); ++l) {
      size = round_up(size, 16);
      regions[l] = VkBufferImageCopy{};
      regions[l].bufferOffset = size;
      regions[l].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, uint32_t(l), 0, 1};
      regions[l].imageExtent = {levels[l].width, levels[l].height, 1};
      size += VkDeviceSize{levels[l].width} * levels[l].height * 2;
    }
    // The floor of 16 bytes keeps the request above zero when every level has no texels.
    vk::UploadRange range = context_.upload(std::max<VkDeviceSize>(size, 16), 16);
    for (size_t l = 0; l < levels.size(); ++l) {
      const TextureLevel& level = levels[l];
      const uint8_t* from = static_cast<const uint8_t*>(level.texels);
      uint8_t* to = static_cast<uint8_t*>(range.host) + regions[l].bufferOffset;
      // Rows come from a sub-rectangle of a wider source: with row_length 64, skip_rows 2 and
      // skip_texels 4, row r starts at byte ((2 + r) x 64 + 4) x 2.
      for (uint32_t r = 0; r < level.height; ++r) {
        std::memcpy(to + size_t(r) * level.width * 2,
                    from + (size_t(level.skip_rows + r) * level.row_length + level.skip_texels) * 2,
                    size_t(level.width) * 2);
      }
      // Offsets stay relative to the range while the host pointer is used; only then are they made
      // absolute for the copy command.
      regions[l].bufferOffset += range.offset;
    }
    texture.image =
        context_.make_image(t.format, levels[0].width, levels[0].height, uint32_t(levels.size()),
                            VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, t.components, true);
    VkCommandBuffer commands = context_.upload_command_buffer();
    const uint32_t n = uint32_t(levels.size());
    // Starting from UNDEFINED drops whatever the image held, which is harmless because the copy
    // writes every level.
    image_barrier(d, commands, texture.image.image, n, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_NONE, VK_ACCESS_2_NONE,
                  VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    d.vkCmdCopyBufferToImage(commands, range.buffer, texture.image.image,
                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, n, regions.data());
    image_barrier(d, commands, texture.image.image, n, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                  VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                  VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
    // The recorded layout has to match the last transition, since later layout changes start from
    // this field.
    texture.image.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    view = texture.image.view;
  }
  // The descriptor set is written once here and then bound by handle; with no levels it points at
  // the blank texture's view.
  texture.set = keep_set(texture_keeper_);
  VkDescriptorImageInfo info{VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = texture.set.set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  write.pImageInfo = &info;
  d.vkUpdateDescriptorSets(context_.device, 1, &write, 0, nullptr);
  HostTexture handle = next_texture_++;
  textures_.emplace(handle, texture);
  return handle;
}

// Unknown handles are skipped, so a handle listed twice is freed once. The set goes back to its
// keeper at once, while freeing the image goes through context_.defer.
void VkDrawing::forget_textures(std::span<const HostTexture> handles) {
  for (HostTexture handle : handles) {
    auto it = textures_.find(handle);
    if (it == textures_.end()) continue;
    free_set(texture_keeper_, it->second.set);
    context_.defer([c = &context_, image = it->second.image]() mutable { c->free_image(image); });
    textures_.erase(it);
  }
}

HostSampler VkDrawing::make_sampler(const SamplerSetup& setup, unsigned anisotropy) {
  // Wrap 2 mirrors, 1 repeats and any other value clamps to the edge.
  auto address = [](uint8_t wrap) {
    return wrap == 2   ? VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT
           : wrap == 1 ? VK_SAMPLER_ADDRESS_MODE_REPEAT
                       : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  };
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.addressModeU = address(setup.wrap_u);
  info.addressModeV = address(setup.wrap_v);
  // W is fixed to clamp because the textures made here are 2D.
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // Filters without mip maps still sample through level 0 only: a maximum
  // LOD of 0.25 keeps the magnification/minification choice GL makes while
  // never reaching level 1.
  switch (setup.filter) {
    case 0:
      info.magFilter = info.minFilter = VK_FILTER_NEAREST;
      info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      info.maxLod = 0.25f;
      break;
    case 1:
      info.magFilter = info.minFilter = VK_FILTER_LINEAR;
      info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      info.maxLod = 0.25f;
      break;
    case 2:
      info.magFilter = info.minFilter = VK_FILTER_LINEAR;
      info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
      info.maxLod = 1000.0f;
      break;
    // Unknown filter values sample nearest with a maximum LOD of 0, so only level 0 is read.
    default:
      info.magFilter = info.minFilter = VK_FILTER_NEAREST;
      info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      info.maxLod = 0.0f;
      break;
  }
  const float most_bias = context_.properties.limits.maxSamplerLodBias;
  // The bias is held inside the device's symmetric limit: with a limit of 15, a bias of -20
  // becomes -15.
  info.mipLodBias = std::clamp(setup.lod_bias, -most_bias, most_bias);
  // Anisotropy is turned on only when more than 1 is asked for and the device supports more than
  // 1, and it is capped at the device's maximum.
  if (anisotropy > 1 && context_.max_anisotropy > 1.0f) {
    info.anisotropyEnable = VK_TRUE;
    info.maxAnisotropy = std::min(float(anisotropy), context_.max_anisotropy);
  }
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  Sampler sampler;
  const vk::DeviceFunctions& d = context_.device_functions;
  // Any result other than success goes to vk::fail, named "a sampler".
  if (VkResult r = d.vkCreateSampler(context_.device, &info, nullptr, &sampler.sampler); r != VK_SUCCESS) {
    vk::fail("a sampler", r);
  }
  sampler.set = keep_set(sampler_keeper_);
  // A sampler-only descriptor: the view is null and the layout goes unread.
  VkDescriptorImageInfo image_info{sampler.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = sampler.set.set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
  write.pImageInfo = &image_info;
  d.vkUpdateDescriptorSets(context_.device, 1, &write, 0, nullptr);
  HostSampler handle = next_sampler_++;
  samplers_.emplace(handle, sampler);
  return handle;
}

// An unknown handle does nothing; otherwise the set is freed at once and destroying the sampler
// goes through context_.defer.
void VkDrawing::forget_sampler(HostSampler handle) {
  auto it = samplers_.find(handle);
  if (it == samplers_.end()) return;
  free_set(sampler_keeper_, it->second.set);
  context_.defer([c = &context_, sampler = it->second.sampler] {
    c->device_functions.vkDestroySampler(c->device, sampler, nullptr);
  });
  samplers_.erase(it);
}

// These four lookups return null on an unknown handle rather than failing.
const vk::Image* VkDrawing::texture_image(HostTexture texture) const {
  auto it = textures_.find(texture);
  return it == textures_.end() ? nullptr : &it->second.image;
}

VkDescriptorSet VkDrawing::texture_set(HostTexture texture) const {
  auto it = textures_.find(texture);
  return it == textures_.end() ? VK_NULL_HANDLE : it->second.set.set;
}

VkSampler VkDrawing::sampler_object(HostSampler sampler) const {
  auto it = samplers_.find(sampler);
  return it == samplers_.end() ? VK_NULL_HANDLE : it->second.sampler;
}

VkDescriptorSet VkDrawing::sampler_set(HostSampler sampler) const {
  auto it = samplers_.find(sampler);
  return it == samplers_.end() ? VK_NULL_HANDLE : it->second.set.set;
}

}  // namespace vesk

// Images and buffers: images that come and go share 32 MB device-local
// blocks through a first-fit free map; the rest get memory of their own.

#include <algorithm>
#include <iterator>

#include "drawing/vk/context.h"

namespace vesk::vk {

namespace {

constexpr uint32_t kNoMemoryType = 0xFFFFFFFFu;

// D24_UNORM_S8_UINT is counted as depth here as well, so the view made for it gets the depth
// aspect only.
bool is_depth(VkFormat format) {
  return format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_X8_D24_UNORM_PACK32 ||
         format == VK_FORMAT_D32_SFLOAT;
}

}  // namespace

// First fit: free ranges are visited in key order, keyed by start offset with the length as value.
// The first range whose aligned start still fits wanted bytes is used. The pieces before the
// aligned offset and after its end go back as separate free ranges, so alignment padding can be
// handed out later. An empty map, or no fitting range, gives nullopt.
std::optional<VkDeviceSize> ImageBlock::take(VkDeviceSize wanted, VkDeviceSize alignment) {
  for (auto it = free.begin(); it != free.end(); ++it) {
    VkDeviceSize start = it->first;
    VkDeviceSize end = start + it->second;
    VkDeviceSize offset = round_up(start, alignment);
    if (offset + wanted > end) continue;
    free.erase(it);
    if (offset > start) free.emplace(start, offset - start);
    if (offset + wanted < end) free.emplace(offset + wanted, end - (offset + wanted));
    return offset;
  }
  return std::nullopt;
}

// Returns a range and merges it with free neighbours that touch it on either side. Example: with
// free {0:64, 192:64}, give_back(64, 128) joins the range before it into (0, 192), then joins 192
// after it, which leaves the single range {0:256}. Erasing the range before does not invalidate
// after, because the ordered container keeps its other iterators valid.
void ImageBlock::give_back(VkDeviceSize offset, VkDeviceSize length) {
  auto after = free.lower_bound(offset);
  if (after != free.begin()) {
    auto before = std::prev(after);
    if (before->first + before->second == offset) {
      offset = before->first;
      length += before->second;
      free.erase(before);
    }
  }
  if (after != free.end() && after->first == offset + length) {
    length += after->second;
    free.erase(after);
  }
  free.emplace(offset, length);
}

// Returns the lowest index that the allowed mask lets through and that has every wanted flag.
// Extra flags are accepted. Example: allowed 0b0110 checks only types 1 and 2.
uint32_t Context::memory_type(uint32_t allowed, VkMemoryPropertyFlags wanted) const {
  for (uint32_t i = 0; i < memory_properties.memoryTypeCount; ++i) {
    if ((allowed & (1u << i)) && (memory_properties.memoryTypes[i].propertyFlags & wanted) == wanted)
      return i;
  }
  return kNoMemoryType;
}

Image Context::make_image(VkFormat format, uint32_t width, uint32_t height, uint32_t levels,
                          VkImageUsageFlags usage, const VkComponentMapping& components, bool shared) {
  const DeviceFunctions& d = device_functions;
  Image image;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = levels;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = d.vkCreateImage(device, &info, nullptr, &image.image); r != VK_SUCCESS)
    fail("an image", r);

  VkMemoryRequirements needs;
  d.vkGetImageMemoryRequirements(device, image.image, &needs);
  // The type is chosen before the shared branch, and blocks are matched by type, so an image only
  // shares a block whose memory type it can bind.
  uint32_t type = memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // No memory type of the card fits: allocating with a made-up index would
  // be undefined, so this ends like a failed allocation.
  if (type == kNoMemoryType) fail("the memory of an image", VK_ERROR_OUT_OF_DEVICE_MEMORY);

  if (!shared) {
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = type;
    if (VkResult r = d.vkAllocateMemory(device, &allocate, nullptr, &image.memory); r != VK_SUCCESS) {
      fail("the memory of an image", r);
    }
    if (VkResult r = d.vkBindImageMemory(device, image.image, image.memory, 0); r != VK_SUCCESS) {
      fail("the memory of an image", r);
    }
  } else {
    std::optional<VkDeviceSize> offset;
    uint32_t index = 0;
    for (; index < image_blocks.size(); ++index) {
      if (image_blocks[index].type != type) continue;
      offset = image_blocks[index].take(needs.size, needs.alignment);
      if (offset) break;
    }
    if (!offset) {
      ImageBlock block;
      block.type = type;
      // An image larger than a block gets a block of its own size. Offset 0 meets any alignment,
      // so the image sits at the start and only its tail, if any, is free.
      block.size = std::max(kImageBlockSize, needs.size);
      VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      allocate.allocationSize = block.size;
      allocate.memoryTypeIndex = type;
      if (VkResult r = d.vkAllocateMemory(device, &allocate, nullptr, &block.memory); r != VK_SUCCESS) {
        fail("a block of memory for images", r);
      }
      if (block.size > needs.size) block.free.emplace(needs.size, block.size - needs.size);
      image_blocks.push_back(std::move(block));
      index = static_cast<uint32_t>(image_blocks.size() - 1);
      offset = 0;
    }
    // The block index and the range are stored so that free_image can hand the range back.
    // image.memory stays null, which is how free_image tells shared images from owned ones.
    image.block = index;
    image.offset = *offset;
    image.size = needs.size;
    if (VkResult r = d.vkBindImageMemory(device, image.image, image_blocks[index].memory, image.offset);
        r != VK_SUCCESS) {
      fail("the memory of an image", r);
    }
  }

  // image.aspect keeps depth and stencil for D24S8, while the view below only gets depth.
  if (format == VK_FORMAT_D24_UNORM_S8_UINT) {
    image.aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  } else if (is_depth(format)) {
    image.aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  } else {
    image.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  }

  constexpr VkImageUsageFlags kViewed = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  // Images used only for transfer get no view, and their view handle stays null.
  if (usage & kViewed) {
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = image.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.components = components;
    view.subresourceRange = {static_cast<VkImageAspectFlags>(is_depth(format) ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                              : VK_IMAGE_ASPECT_COLOR_BIT),
                             0, levels, 0, 1};
    if (VkResult r = d.vkCreateImageView(device, &view, nullptr, &image.view); r != VK_SUCCESS) {
      fail("the view of an image", r);
    }
  }
  image.width = width;
  image.height = height;
  image.levels = levels;
  image.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  return image;
}

void Context::free_image(Image& image) {
  const DeviceFunctions& d = device_functions;
  if (image.view != VK_NULL_HANDLE) d.vkDestroyImageView(device, image.view, nullptr);
  if (image.image != VK_NULL_HANDLE) d.vkDestroyImage(device, image.image, nullptr);
  // A nonnull memory handle means the image owns its allocation. Otherwise its range goes back to
  // the block, and the block itself stays allocated for later images.
  if (image.memory != VK_NULL_HANDLE) {
    d.vkFreeMemory(device, image.memory, nullptr);
  } else if (image.block != kNoBlock && image.block < image_blocks.size()) {
    image_blocks[image.block].give_back(image.offset, image.size);
  }
  image = Image{};
}

Image& Context::window_image(uint32_t width, uint32_t height) {
  // Vulkan rejects zero extents, so a zero size is clamped to 1 pixel.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (window.image != VK_NULL_HANDLE) {
    if (window.width == width && window.height == height) return window;
    // The old picture may still be read by a frame in flight.
    defer([this, old = window]() mutable { free_image(old); });
  }
  window = make_image(VK_FORMAT_R8G8B8A8_UNORM, width, height, 1,
                      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                      VkComponentMapping{}, false);
  return window;
}

Buffer Context::make_buffer_in(VkDeviceSize size, VkBufferUsageFlags usage, bool host) {
  const DeviceFunctions& d = device_functions;
  Buffer buffer;
  buffer.size = size;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = d.vkCreateBuffer(device, &info, nullptr, &buffer.buffer); r != VK_SUCCESS)
    fail("a buffer", r);
  VkMemoryRequirements needs;
  d.vkGetBufferMemoryRequirements(device, buffer.buffer, &needs);
  uint32_t type;
  if (host) {
    // Host buffers prefer memory that is cached as well as coherent, and fall back to memory that
    // is only coherent. Either way, writes need no flush.
    type = memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                 VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                                                 VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    if (type == kNoMemoryType) {
      type = memory_type(needs.memoryTypeBits,
                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    }
  } else {
    type = memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  }
  if (type == kNoMemoryType) fail("the memory of a buffer", VK_ERROR_OUT_OF_DEVICE_MEMORY);
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = type;
  if (VkResult r = d.vkAllocateMemory(device, &allocate, nullptr, &buffer.memory); r != VK_SUCCESS) {
    fail("the memory of a buffer", r);
  }
  if (VkResult r = d.vkBindBufferMemory(device, buffer.buffer, buffer.memory, 0); r != VK_SUCCESS) {
    fail("the memory of a buffer", r);
  }
  if (host) {
    // The whole allocation stays mapped for the buffer's lifetime; vkFreeMemory in free_buffer
    // unmaps it implicitly.
    if (VkResult r = d.vkMapMemory(device, buffer.memory, 0, VK_WHOLE_SIZE, 0, &buffer.host);
        r != VK_SUCCESS) {
      fail("mapping a buffer", r);
    }
  }
  return buffer;
}

Buffer Context::make_buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
  return make_buffer_in(size, usage, false);
}

Buffer Context::make_host_buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
  return make_buffer_in(size, usage, true);
}

void Context::free_buffer(Buffer& buffer) {
  const DeviceFunctions& d = device_functions;
  if (buffer.buffer != VK_NULL_HANDLE) d.vkDestroyBuffer(device, buffer.buffer, nullptr);
  if (buffer.memory != VK_NULL_HANDLE) d.vkFreeMemory(device, buffer.memory, nullptr);
  // Resetting the record nulls both handles, so a second call does nothing.
  buffer = Buffer{};
}

}  // namespace vesk::vk

/*
 * Keeps a Vulkan pipeline cache tied to a file in a folder. A candidate file's header is checked
 * against the card's vendor id, device id and cache UUID before the driver sees it. A file that
 * passes becomes the live cache once the current live contents have been merged into it.
 * set_folder must name the file before anything is read; save then merges the file in again,
 * writes the cache's data, and deletes this card's other .bin files in the folder. Without a
 * folder, path_ stays empty and save does nothing.
 */
#include "drawing/vk/pipeline_cache.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/files.h"
#include "common/fnv1a.h"
#include "drawing/drawing_errors.h"

namespace vesk::vk {

namespace {

// Four 32-bit words (header size, version, vendor id, device id) followed by the 16-byte cache
// UUID.
constexpr size_t kHeaderBytes = 32;
constexpr uint32_t kHeaderVersionOne = 1;
// A pipeline cache is a few megabytes at most; a file far larger is no cache
// of ours and is not read whole.
constexpr uint64_t kLargestFile = 256ull << 20;

// memcpy reads the word with no alignment need; the offsets used read no further than byte 16,
// well inside the 32 bytes checked first.
uint32_t word_at(std::span<const uint8_t> data, size_t offset) {
  uint32_t v;
  std::memcpy(&v, data.data() + offset, 4);
  return v;  // the header is little-endian, as the host is
}

}  // namespace

// Each piece continues the hash of the bytes before it; an empty list of pieces returns the basis
// itself.
uint64_t fnv1a(std::span<const std::span<const uint8_t>> pieces) {
  uint64_t hash = kFnv1aBasis;
  for (std::span<const uint8_t> piece : pieces) hash = vesk::fnv1a(hash, piece.data(), piece.size());
  return hash;
}

std::string pipeline_cache_prefix(const VkPhysicalDeviceProperties& properties) {
  char text[40];
  // Example: vendor 0x1234 and device 0x5678 give "vulkan-00001234-00005678-", 25 characters, well
  // within the 40-byte buffer.
  std::snprintf(text, sizeof text, "vulkan-%08x-%08x-", properties.vendorID, properties.deviceID);
  return text;
}

std::string pipeline_cache_refusal(std::span<const uint8_t> data,
                                   const VkPhysicalDeviceProperties& properties) {
  // The checks run in order and the first failing one is reported: length, header size, version,
  // card, then driver UUID.
  if (data.size() < kHeaderBytes) return "is shorter than a header";
  const uint32_t header_size = word_at(data, 0);
  // The header's own size must lie within the file (compared in 64 bits).
  if (header_size < kHeaderBytes || uint64_t{header_size} > uint64_t{data.size()}) {
    return "has a header of " + std::to_string(header_size) + " bytes";
  }
  if (word_at(data, 4) != kHeaderVersionOne) return "has header version " + std::to_string(word_at(data, 4));
  if (word_at(data, 8) != properties.vendorID || word_at(data, 12) != properties.deviceID) {
    return "was made by another card";
  }
  if (std::memcmp(data.data() + 16, properties.pipelineCacheUUID, VK_UUID_SIZE) != 0) {
    return "was made by another driver";
  }
  return {};
}

PipelineCache::PipelineCache(Context& context) : context_(context) {
  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  if (VkResult r = context_.device_functions.vkCreatePipelineCache(context_.device, &info, nullptr, &cache_);
      r != VK_SUCCESS) {
    fail("a pipeline cache", r);
  }
}

PipelineCache::~PipelineCache() {
  context_.device_functions.vkDestroyPipelineCache(context_.device, cache_, nullptr);
}

// An empty folder returns at once and names nothing. Otherwise the file name is the card prefix
// followed by the modules' hash in 16 hex digits and .bin, for example 00000000000000ff.bin.
void PipelineCache::set_folder(const std::string& folder, uint64_t modules_hash) {
  if (folder.empty()) return;
  char name[32];
  std::snprintf(name, sizeof name, "%016" PRIx64 ".bin", modules_hash);
  folder_ = folder;
  prefix_ = pipeline_cache_prefix(context_.properties);
  path_ = folder + "/" + prefix_ + name;
  load(path_);
}

bool PipelineCache::load(const std::string& path) {
  ReadFault fault = ReadFault::none;
  std::optional<Bytes> data = read_whole_file(path, kLargestFile, &fault);
  if (!data) {
    // No file yet is the first run; anything else is worth a line.
    if (fault != ReadFault::missing)
      print_error_once("the pipeline cache '%s' cannot be read; not used", path.c_str());
    return false;
  }
  std::string refusal = pipeline_cache_refusal(*data, context_.properties);
  if (!refusal.empty()) {
    print_error_once("the pipeline cache '%s' %s; not used", path.c_str(), refusal.c_str());
    return false;
  }
  const DeviceFunctions& d = context_.device_functions;
  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  info.initialDataSize = data->size();
  info.pInitialData = data->data();
  VkPipelineCache loaded = VK_NULL_HANDLE;
  if (d.vkCreatePipelineCache(context_.device, &info, nullptr, &loaded) != VK_SUCCESS) {
    print_error_once("the pipeline cache '%s' was refused by the driver; not used", path.c_str());
    return false;
  }
  // The live cache is merged into the loaded one, which then replaces it, so pipelines made before
  // the load are kept. A failed merge ends the process, while a driver refusal above only skips
  // the file.
  if (VkResult r = d.vkMergePipelineCaches(context_.device, loaded, 1, &cache_); r != VK_SUCCESS) {
    fail("a pipeline cache", r);
  }
  d.vkDestroyPipelineCache(context_.device, cache_, nullptr);
  cache_ = loaded;
  return true;
}

bool PipelineCache::save() {
  if (path_.empty()) return false;
  // Merging the file again keeps what other runs saved since; any error from that load is printed
  // once.
  load(path_);
  const DeviceFunctions& d = context_.device_functions;
  size_t size = 0;
  // Two calls: the first asks for the size and the second fills the data. The size may come back
  // smaller, hence the resize.
  if (d.vkGetPipelineCacheData(context_.device, cache_, &size, nullptr) != VK_SUCCESS || size == 0)
    return false;
  Bytes data(size);
  if (d.vkGetPipelineCacheData(context_.device, cache_, &size, data.data()) != VK_SUCCESS || size == 0) {
    return false;
  }
  data.resize(size);
  if (!replace_file(path_, data)) return false;

  // Only after a successful write are this card's other .bin files in the folder removed, which
  // are those of other module hashes; errors there are ignored.
  const std::string own = std::filesystem::path(path_).filename().string();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name != own && name.starts_with(prefix_) && name.ends_with(".bin")) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
  return true;
}

}  // namespace vesk::vk

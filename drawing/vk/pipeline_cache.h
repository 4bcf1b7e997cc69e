#pragma once

// The Vulkan pipeline cache with its file: pipelines compiled in one run are
// read back in the next. The file lies in the cache folder under a name made
// of the card (vendor and device ids) and a hash of the SPIR-V modules, so a
// file of other shaders is never offered to the driver and is removed once a
// new one is written. Several runs on one card may share the file: it is
// merged in again before it is written, and written through a temporary name
// of its own.

#include <cstdint>
#include <span>
#include <string>

#include "drawing/vk/context.h"

namespace vesk::vk {

// 64-bit FNV-1a over the pieces' bytes, in order.
uint64_t fnv1a(std::span<const std::span<const uint8_t>> pieces);
// "vulkan-%08x-%08x-" with the card's vendor and device ids.
std::string pipeline_cache_prefix(const VkPhysicalDeviceProperties& properties);
// Why pipeline cache data cannot be given to this card's driver (too short,
// a header of another size or version, another card or driver); empty when
// it can.
std::string pipeline_cache_refusal(std::span<const uint8_t> data,
                                   const VkPhysicalDeviceProperties& properties);

class PipelineCache {
 public:
  // An empty cache; a failure ends the process.
  explicit PipelineCache(Context& context);
  ~PipelineCache();
  PipelineCache(const PipelineCache&) = delete;
  PipelineCache& operator=(const PipelineCache&) = delete;

  VkPipelineCache handle() const { return cache_; }
  // The file's path, empty until a folder is set.
  const std::string& path() const { return path_; }

  // Names the file in the folder after the card and the modules' hash and
  // merges it in. An empty folder names no file: nothing is read or written.
  void set_folder(const std::string& folder, uint64_t modules_hash);
  // Merges a file's data into the cache when it fits this card; a file that
  // does not is told and left out. False when nothing was merged.
  bool load(const std::string& path);
  // Merges the file in again (what another run saved meanwhile is kept),
  // writes the cache's data and, once written, removes the older files of
  // this card in the folder. Nothing without a path. The drawing calls it
  // only when it compiled a pipeline.
  bool save();

 private:
  Context& context_;
  VkPipelineCache cache_ = VK_NULL_HANDLE;
  std::string folder_;
  std::string prefix_;
  std::string path_;
};

}  // namespace vesk::vk

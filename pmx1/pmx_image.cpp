// The scene builder's image cache: a texture is made into an image again only
// when its key is new or its bytes changed. A key already used in this scene
// is taken at once; otherwise the board's write stamps of 4 KB pages say
// whether any page of the texture was written since the entry was checked,
// and only then are the bytes hashed, and the texture decoded again when the
// hash differs.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "pmx1/pmx_scene.h"
#include "pmx1/pmx_texture.h"

namespace vesk {

namespace {

constexpr const char* kHashBudget =
    "the textures a scene hashes pass 512 MB: its other new textures are drawn untextured, and rewritten "
    "ones keep their images";

// RGBA bytes of every level of a texture's image.
uint64_t image_bytes(const PmxTextureDescriptor& d) {
  uint64_t bytes = 0;
  for (uint32_t level = 0; level < d.level_count; ++level)
    bytes += uint64_t(std::max(1u, d.width >> level)) * std::max(1u, d.height >> level) * 4;
  return bytes;
}

}  // namespace

uint32_t PmxSceneBuilder::image_of(uint32_t shading, uint32_t texture) {
  const uint64_t key = pmx_texture_key(shading, texture, texture_stride / 32);
  auto found = images.find(key);
  if (found != images.end() && found->second.last_used == scene_number) return found->second.image;
  if (refused_images.count(key)) return 0;

  const PmxTextureDescriptor d = pmx_texture_descriptor(shading, texture, texture_stride);
  const uint64_t size = vram.size();
  const uint32_t begin = uint32_t(std::min<uint64_t>(d.address, size));
  const uint32_t end = uint32_t(std::min<uint64_t>(size, d.address + pmx_texture_size(d)));

  if (found != images.end() && unchanged_since) {
    pages_checked += (uint64_t{end} - begin + 4095) / 4096;
    if (unchanged_since(begin, end, found->second.stamp)) {
      found->second.last_used = scene_number;
      return found->second.image;
    }
  }
  // Past the scene's hashing budget a changed texture keeps its image (its
  // stamp stays, so a later scene checks it again) and a new one is not
  // made. A new image must fit the image budgets before its bytes are
  // hashed: one that does not is refused for the cost of a look-up.
  if (end - begin > hash_bytes_left) {
    tell_in_process(told_hash_budget, kHashBudget);
    if (found != images.end()) {
      found->second.last_used = scene_number;
      return found->second.image;
    }
    refused_images.insert(key);
    return 0;
  }
  const uint64_t bytes = image_bytes(d);
  if (found == images.end() && !image_fits(key, bytes)) return 0;
  hash_bytes_left -= end - begin;
  const uint64_t now = stamp ? stamp(begin, end) : 0;
  const uint64_t hash = pmx_content_hash(vram, begin, end);
  if (found != images.end()) {
    CacheEntry& entry = found->second;
    entry.last_used = scene_number;
    if (entry.hash == hash) {
      entry.stamp = now;
      return entry.image;
    }
    scene.dropped_images.push_back(entry.image);
    cached_image_bytes -= entry.bytes;
    images.erase(found);
    if (!image_fits(key, bytes)) return 0;
  }

  auto image = std::make_shared<PmxImage>();
  image->key = next_image++;
  image->width = d.width;
  image->height = d.height;
  image->levels = pmx_texture_levels(vram, d);
  images.emplace(key, CacheEntry{image->key, hash, scene_number, now, uint32_t(bytes)});
  cached_image_bytes += bytes;
  pending_image_bytes += bytes;
  scene.images.push_back(image);
  return image->key;
}

bool PmxSceneBuilder::image_fits(uint64_t key, uint64_t bytes) {
  // The owner may empty the cache (a new drawing holds none of its
  // textures) and the front end empties the scene's images when it takes
  // the scene: their counts start again then.
  if (images.empty()) cached_image_bytes = 0;
  if (scene.images.empty()) pending_image_bytes = 0;
  if (pending_image_bytes + bytes <= new_image_bytes && make_room(bytes)) return true;
  tell(told_untextured, "the images of a scene pass 256 MB: its other textured strips are drawn untextured");
  refused_images.insert(key);
  return false;
}

bool PmxSceneBuilder::make_room(uint64_t bytes) {
  if (cached_image_bytes + bytes <= image_cache_bytes) return true;
  // Once every older image is gone, looking again would find none: refusals
  // after that cost no walk of the cache.
  if (no_older_images) return false;
  std::vector<std::pair<uint32_t, uint64_t>> old;  // (last use, texture key)
  for (const auto& [key, entry] : images)
    if (entry.last_used != scene_number) old.emplace_back(entry.last_used, key);
  // Oldest first; unsigned distances, so that a wrapped scene count still
  // ages an entry.
  std::sort(old.begin(), old.end(), [this](const auto& a, const auto& b) {
    return scene_number - a.first > scene_number - b.first || (a.first == b.first && a.second < b.second);
  });
  const uint64_t goal = image_cache_bytes / 4 * 3;
  for (const auto& [last_used, key] : old) {
    if (cached_image_bytes + bytes <= goal) break;
    tell(told_images_dropped, "the images pass 256 MB: those used longest ago are dropped");
    auto it = images.find(key);
    scene.dropped_images.push_back(it->second.image);
    cached_image_bytes -= it->second.bytes;
    images.erase(it);
  }
  if (cached_image_bytes + bytes <= image_cache_bytes) return true;
  no_older_images = true;
  return false;
}

void PmxSceneBuilder::expire_images() {
  for (auto it = images.begin(); it != images.end();) {
    // Unsigned, so that a wrapped scene count still ages the entry.
    if (scene_number - it->second.last_used > image_lifetime) {
      scene.dropped_images.push_back(it->second.image);
      cached_image_bytes -= it->second.bytes;
      it = images.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vesk

// The scene builder's image cache: a texture is made into an image again only
// when its key is new or its bytes changed. A key already used in this scene
// is taken at once; otherwise the board's write stamps of 4 KB pages say
// whether any page of the texture was written since the entry was checked,
// and only then are the bytes hashed, and the texture decoded again when the
// hash differs.

#include <algorithm>
#include <memory>

#include "pmx1/pmx_scene.h"
#include "pmx1/pmx_texture.h"

namespace vesk {

uint32_t PmxSceneBuilder::image_of(uint32_t shading, uint32_t texture) {
  const uint64_t key = pmx_texture_key(shading, texture, texture_stride / 32);
  auto found = images.find(key);
  if (found != images.end() && found->second.last_used == scene_number) return found->second.image;

  const PmxTextureDescriptor d = pmx_texture_descriptor(shading, texture, texture_stride);
  const uint64_t size = vram.size();
  const uint32_t begin = uint32_t(std::min<uint64_t>(d.address, size));
  const uint32_t end = uint32_t(std::min<uint64_t>(size, d.address + pmx_texture_size(d)));

  if (found != images.end() && unchanged_since && unchanged_since(begin, end, found->second.stamp)) {
    found->second.last_used = scene_number;
    return found->second.image;
  }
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
    images.erase(found);
  }

  auto image = std::make_shared<PmxImage>();
  image->key = next_image++;
  image->width = d.width;
  image->height = d.height;
  image->levels = pmx_texture_levels(vram, d);
  images.emplace(key, CacheEntry{image->key, hash, scene_number, now});
  scene.images.push_back(image);
  return image->key;
}

void PmxSceneBuilder::expire_images() {
  for (auto it = images.begin(); it != images.end();) {
    // Unsigned, so that a wrapped scene count still ages the entry.
    if (scene_number - it->second.last_used > image_lifetime) {
      scene.dropped_images.push_back(it->second.image);
      it = images.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vesk

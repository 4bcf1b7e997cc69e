/*
 * Keeps host textures for the texhead slots of two banks, with a list of entries per slot. Each
 * bank also has a sorted index of the slots whose lists are not empty, so scans visit only those.
 * look_up returns the first entry whose masked texhead bits agree, and add appends an entry and
 * registers its slot. invalidate and drop_bank queue the textures they remove in forget_, and
 * flush hands that queue to the drawing in one call. Samplers are made once per key and kept until
 * drop_samplers; the destructor empties both banks before flushing.
 */
#include "hikaru/renderer/texture_cache.h"

#include <algorithm>

namespace vesk {

namespace {

// The texhead bits a cached texture must share: the size and texel format of
// the format word, the row, column and bank of the slot word.
constexpr uint32_t kFormatBits = 0x1C3F0000;
constexpr uint32_t kSlotBits = 0xFFFF1000;

// Half-open rectangles compared in 64 bits so that x plus width cannot wrap. With a level at x 0
// of width 8 and a write at x 8, 8 < 8 fails and there is no overlap.
bool overlaps(const TexelRect& level, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  uint64_t right = uint64_t{x} + width;
  uint64_t bottom = uint64_t{y} + height;
  return level.x < right && x < uint64_t{level.x} + level.width && level.y < bottom &&
         y < uint64_t{level.y} + level.height;
}

}  // namespace

TextureCache::TextureCache(Drawing& drawing, std::span<const uint8_t> bank0, std::span<const uint8_t> bank1)
    : drawing_(drawing), banks_{bank0, bank1} {
  for (auto& lists : slots_) lists.resize(kSlots);
}

TextureCache::~TextureCache() {
  drop_bank(0);
  drop_bank(1);
  flush();
  drop_samplers();
}

const TextureCache::Entry* TextureCache::look_up(uint32_t bank, uint32_t slot_index,
                                                 const GpuTexhead& texhead) const {
  // Only the low bit of bank picks the list, so bank 2 would read bank 0.
  for (const Entry& entry : slots_[bank & 1][slot_index]) {
    if (((entry.texhead.word_2c1 ^ texhead.word_2c1) & kFormatBits) == 0 &&
        ((entry.texhead.slot ^ texhead.slot) & kSlotBits) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

void TextureCache::add(uint32_t bank, uint32_t slot_index, const GpuTexhead& texhead, HostTexture texture,
                       const TextureRects& levels) {
  std::vector<Entry>& list = slots_[bank & 1][slot_index];
  if (list.empty()) {
    std::vector<uint32_t>& used = used_[bank & 1];
    // A slot is registered only when its list goes from empty to one entry, which keeps the index
    // sorted and free of duplicates.
    used.insert(std::lower_bound(used.begin(), used.end(), slot_index), slot_index);
  }
  list.push_back(Entry{texture, texhead, levels});
}

void TextureCache::invalidate(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  // A write of the whole bank (an SH-4 write) empties that bank's lists at
  // once; the other bank's lists are still scanned, for the entries whose
  // odd mip levels lie in the written bank.
  const bool whole_bank = x == 0 && y == 0 && width >= kBankWidth && height >= kBankHeight;
  if (whole_bank) drop_bank(bank);
  for (uint32_t b = 0; b < 2; ++b) {
    if (whole_bank && b == (bank & 1)) continue;
    std::vector<uint32_t>& used = used_[b];
    auto keep_used = used.begin();
    // keep_used compacts the index in place and never runs ahead of the loop. Slots whose lists
    // become empty drop out of it.
    for (uint32_t slot_index : used) {
      std::vector<Entry>& list = slots_[b][slot_index];
      auto kept = std::remove_if(list.begin(), list.end(), [&](const Entry& entry) {
        for (uint32_t k = 0; k < entry.levels.count; ++k) {
          const TexelRect& level = entry.levels.levels[k];
          // An entry goes as soon as any one of its levels in the written bank overlaps, even when
          // its other levels are untouched.
          if (level.bank == bank && overlaps(level, x, y, width, height)) {
            // Entries without a host texture (0) are removed without queuing anything.
            if (entry.texture != 0) forget_.push_back(entry.texture);
            return true;
          }
        }
        return false;
      });
      list.erase(kept, list.end());
      if (!list.empty()) *keep_used++ = slot_index;
    }
    used.erase(keep_used, used.end());
  }
}

void TextureCache::drop_bank(uint32_t bank) {
  for (uint32_t slot_index : used_[bank & 1]) {
    for (const Entry& entry : slots_[bank & 1][slot_index]) {
      if (entry.texture != 0) forget_.push_back(entry.texture);
    }
    slots_[bank & 1][slot_index].clear();
  }
  used_[bank & 1].clear();
}

void TextureCache::flush() {
  // An empty queue makes no call to the drawing.
  if (forget_.empty()) return;
  drawing_.forget_textures(forget_);
  forget_.clear();
}

// The first request for a key builds the sampler from the key's words and the current anisotropy;
// later requests return the stored sampler even if anisotropy has changed.
HostSampler TextureCache::sampler(uint32_t key) {
  auto found = samplers_.find(key);
  if (found != samplers_.end()) return found->second;
  SamplerWords words = sampler_words(key);
  SamplerSetup setup{};
  setup.wrap_u = words.wrap_u;
  setup.wrap_v = words.wrap_v;
  setup.filter = words.filter;
  setup.lod_bias = words.lod_bias;
  HostSampler made = drawing_.make_sampler(setup, anisotropy);
  samplers_.emplace(key, made);
  return made;
}

void TextureCache::drop_samplers() {
  for (const auto& [key, made] : samplers_) drawing_.forget_sampler(made);
  samplers_.clear();
}

// Counts entries, not slots, across both banks.
size_t TextureCache::size() const {
  size_t count = 0;
  for (uint32_t b = 0; b < 2; ++b)
    for (uint32_t slot_index : used_[b]) count += slots_[b][slot_index].size();
  return count;
}

}  // namespace vesk

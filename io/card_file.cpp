#include "io/card_file.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "common/files.h"

namespace vesk {

uint8_t card_check_byte(std::span<const uint8_t> data) {
  uint8_t x = 0;
  for (uint8_t b : data) x ^= b;
  return uint8_t(~x);
}

void format_card_track(CardImage& image, unsigned track, std::span<const uint8_t, kCardDataBytes> data) {
  uint8_t* t = image.data() + track * kCardTrackBytes;
  t[0] = 0xFF;
  std::copy(data.begin(), data.end(), t + 1);
  t[1 + kCardDataBytes] = 0xFF;
  t[2 + kCardDataBytes] = card_check_byte(data);
}

bool card_is_whole(const CardImage& image) {
  for (unsigned track = 0; track < 3; ++track) {
    const uint8_t* t = image.data() + track * kCardTrackBytes;
    const bool blank = std::all_of(t, t + kCardTrackBytes, [](uint8_t b) { return b == 0; });
    const bool whole = t[0] == 0xFF && t[1 + kCardDataBytes] == 0xFF &&
                       t[2 + kCardDataBytes] == card_check_byte({t + 1, kCardDataBytes});
    if (!blank && !whole) return false;
  }
  return true;
}

int load_card(const std::string& path, CardImage& image) {
  ReadFault fault = ReadFault::none;
  const std::optional<Bytes> bytes = read_whole_file(path, kCardImageBytes, &fault);
  if (!bytes) {
    if (fault == ReadFault::other_size) {
      std::error_code error;
      const uintmax_t size = std::filesystem::file_size(path, error);
      std::fprintf(stderr, "card: file '%s' holds %llu bytes, %u or %u expected\n", path.c_str(),
                   (unsigned long long)(error ? 0 : size), kCardImageBytes, kCardOldFileBytes);
    }
    return 0;
  }
  if (bytes->size() == kCardImageBytes) {
    std::copy(bytes->begin(), bytes->end(), image.begin());
  } else if (bytes->size() == kCardOldFileBytes) {
    for (unsigned track = 0; track < 3; ++track) {
      format_card_track(image, track, std::span<const uint8_t, kCardDataBytes>(bytes->data() + track * kCardDataBytes, kCardDataBytes));
    }
  } else {
    std::fprintf(stderr, "card: file '%s' holds %zu bytes, %u or %u expected\n", path.c_str(), bytes->size(),
                 kCardImageBytes, kCardOldFileBytes);
    return 0;
  }
  return card_is_whole(image) ? 2 : 1;
}

void save_card(const std::string& path, const CardImage& image, std::FILE* messages) {
  if (!card_is_whole(image)) {
    std::fprintf(messages, "card: '%s' %s\n", path.c_str(), "not written: a track is neither blank nor whole");
    return;
  }
  if (const std::optional<Bytes> old = read_whole_file_exact(path, kCardImageBytes)) {
    if (std::equal(old->begin(), old->end(), image.begin())) return;
    CardImage before{};
    std::copy(old->begin(), old->end(), before.begin());
    if (card_is_whole(before) && !replace_file(path + ".bak", *old)) {
      std::fprintf(messages, "card: '%s' %s\n", path.c_str(), "kept no copy of the card before");
    }
  }
  if (!replace_file(path, image)) std::fprintf(messages, "card: '%s' %s\n", path.c_str(), "not written");
}

}  // namespace vesk

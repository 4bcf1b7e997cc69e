#pragma once

// Player's cards for the card reader's and the card file's tests.

#include <array>
#include <cstdint>
#include <vector>

#include "io/card_file.h"

namespace vesk::test {

// A whole card whose three tracks hold distinct data bytes; each seed gives
// another card.
inline CardImage distinct_card(uint8_t seed) {
  CardImage image{};
  for (unsigned track = 0; track < 3; ++track) {
    std::array<uint8_t, kCardDataBytes> data{};
    for (uint32_t k = 0; k < kCardDataBytes; ++k) data[k] = uint8_t(seed + track * 71 + k * 3);
    format_card_track(image, track, data);
  }
  return image;
}

// The three tracks' 69 data bytes each, in order: what a read of the card
// "as stored" gives, and the older 207-byte form of the card file.
inline std::vector<uint8_t> card_data_of(const CardImage& image) {
  std::vector<uint8_t> data;
  for (unsigned track = 0; track < 3; ++track) {
    const auto first = image.begin() + track * kCardTrackBytes + 1;
    data.insert(data.end(), first, first + kCardDataBytes);
  }
  return data;
}

}  // namespace vesk::test

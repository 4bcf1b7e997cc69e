#pragma once

// The player's magnetic card between sessions: three tracks of 72 bytes, each
// blank (72 zero bytes) or whole (0xFF, the track's 69 data bytes, 0xFF, and
// a check byte: the NOT of the XOR of the 69 data bytes). The card file holds
// the 216-byte image; an older form of 207 bytes holds only the three
// tracks' data bytes. A save keeps the previous whole card as "<file>.bak",
// and never writes over a file that holds no card without moving it aside.

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "common/files.h"

namespace vesk {

constexpr uint32_t kCardTrackBytes = 72;
constexpr uint32_t kCardDataBytes = 69;
constexpr uint32_t kCardImageBytes = 3 * kCardTrackBytes;   // 216
constexpr uint32_t kCardOldFileBytes = 3 * kCardDataBytes;  // 207

using CardImage = std::array<uint8_t, kCardImageBytes>;

// The NOT of the XOR of a track's data bytes.
uint8_t card_check_byte(std::span<const uint8_t> data);
// Track `track` (0-2) becomes whole with these 69 data bytes.
void format_card_track(CardImage& image, unsigned track, std::span<const uint8_t, kCardDataBytes> data);
// Every track blank or whole.
bool card_is_whole(const CardImage& image);

// Reads a card file: 0 when it is missing, unreadable, no regular file or of
// another size (each but the missing file told in the log; the image
// stays as it was); else the image is replaced and the result is 2 when it
// is whole, 1 when not. `fault` (when given) tells why nothing was read.
int load_card(const std::string& path, CardImage& image, ReadFault* fault = nullptr);

// Writes the image to the card file unless it is not whole. An equal file is
// left alone. A card of either form that it would replace is copied to
// "<path>.bak" first, and when that copy cannot be made the card file is not
// replaced; nor is a file that cannot be read or is no regular file (it could
// not be copied). A file of another size (no card) is moved aside first to
// "<path>.not-a-card" (or "-2", "-3", ...: never over an earlier one), told,
// and its new name given in `moved_to`; when it cannot be moved the card is
// not written. Faults and moves go to `messages` as "card: '<path>' <what>"
// (standard error: the log).
// True when the file holds the image afterwards.
bool save_card(const std::string& path, const CardImage& image, std::FILE* messages,
               std::string* moved_to = nullptr);

}  // namespace vesk

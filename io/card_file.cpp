#include "io/card_file.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "common/log.h"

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

namespace {

void tell_size(const std::string& path, uint64_t size) {
  log_warning("card: file '%s' holds %llu bytes, %u or %u expected\n", path.c_str(), (unsigned long long)size,
              kCardImageBytes, kCardOldFileBytes);
}

// The card a file of either form holds, whole or not.
CardImage card_of(const Bytes& bytes) {
  CardImage image{};
  if (bytes.size() == kCardImageBytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin());
  } else {
    for (unsigned track = 0; track < 3; ++track) {
      format_card_track(
          image, track,
          std::span<const uint8_t, kCardDataBytes>(bytes.data() + track * kCardDataBytes, kCardDataBytes));
    }
  }
  return image;
}

bool card_form(const Bytes& bytes) {
  return bytes.size() == kCardImageBytes || bytes.size() == kCardOldFileBytes;
}

}  // namespace

int load_card(const std::string& path, CardImage& image, ReadFault* fault) {
  ReadFault why = ReadFault::none;
  const std::optional<Bytes> bytes = read_whole_file(path, kCardImageBytes, &why);
  if (bytes && !card_form(*bytes)) why = ReadFault::other_size;
  if (fault) *fault = why;
  switch (why) {
    case ReadFault::none:
      break;
    case ReadFault::missing:
      return 0;
    case ReadFault::not_regular:
      log_warning("card: file '%s' is no regular file\n", path.c_str());
      return 0;
    case ReadFault::unreadable:
      log_warning("card: file '%s' cannot be read\n", path.c_str());
      return 0;
    case ReadFault::other_size: {
      // The size the file has, not the count read: the read stops past 216.
      std::error_code error;
      const uintmax_t size = std::filesystem::file_size(path, error);
      tell_size(path, bytes ? bytes->size() : error ? 0 : size);
      return 0;
    }
  }
  image = card_of(*bytes);
  return card_is_whole(image) ? 2 : 1;
}

bool save_card(const std::string& path, const CardImage& image, std::FILE* messages, std::string* moved_to) {
  auto refuse = [&](const char* what) {
    tell_line(messages, LogLevel::warning, nullptr, "card: '" + path + "' " + what + "\n");
    return false;
  };
  if (!card_is_whole(image)) return refuse("not written: a track is neither blank nor whole");
  // One byte past the larger form tells a file of another size.
  ReadFault fault = ReadFault::none;
  const std::optional<Bytes> old = read_whole_file(path, kCardImageBytes + 1, &fault);
  // What the name holds must be readable to be copied: a card that cannot be
  // copied is never replaced, and a device or folder is never replaced at all.
  if (fault == ReadFault::not_regular) return refuse("not written: it is no regular file");
  if (fault == ReadFault::unreadable)
    return refuse("not written: it cannot be read, so no copy of it can be kept");
  // A file of another size holds no card: the switch named the wrong file,
  // or one kept for something else. Its bytes are moved aside under a fresh
  // name, told, before the card takes the name; an empty file holds nothing
  // to keep.
  if (fault == ReadFault::other_size || (old && !old->empty() && !card_form(*old))) {
    const std::optional<std::string> aside = move_aside(path, "not-a-card");
    if (!aside) return refuse("not written: it holds no card and cannot be moved aside");
    tell_line(messages, LogLevel::warning, nullptr,
              "card: '" + path + "' held no card: moved to '" + *aside + "'\n");
    if (moved_to) *moved_to = *aside;
  }
  if (old && card_form(*old)) {
    const CardImage before = card_of(*old);
    if (before == image) {
      // The same card: nothing to copy; the older form is written anew in 216 bytes.
      if (old->size() == kCardImageBytes) return true;
    } else if (card_is_whole(before) && !replace_file(path + ".bak", *old)) {
      // The last whole card is copied as the file holds it, in either form.
      return refuse("not written: no copy of the card before could be kept");
    }
  }
  if (!replace_file(path, image)) return refuse("not written");
  return true;
}

}  // namespace vesk

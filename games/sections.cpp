#include "games/sections.h"

#include <jansson.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "games/game.h"
#include "games/game_read_util.h"
#include "games/rom_load.h"

namespace vesk {

namespace {

template <size_t kUnit>
void spread(uint8_t* out, const uint8_t* in, size_t units) {
  for (size_t k = 0; k < units; ++k) std::memcpy(out + 2 * k * kUnit, in + k * kUnit, kUnit);
}

}  // namespace

void Interleaver::add(std::span<const uint8_t> file) {
  const size_t n = file.size();
  const bool odd = count_ % 2 == 1;
  if (image_.size() < position_ + 2 * n) image_.resize(position_ + 2 * n, 0);
  const size_t units = n / unit_;
  uint8_t* out = image_.data() + position_ + (odd ? unit_ : 0);
  // One loop per unit size, so that each copy is a single move of a known
  // width: a 16 MB mask ROM in 2-byte units is eight million copies.
  switch (unit_) {
    case 1:
      spread<1>(out, file.data(), units);
      break;
    case 2:
      spread<2>(out, file.data(), units);
      break;
    case 4:
      spread<4>(out, file.data(), units);
      break;
    case 8:
      spread<8>(out, file.data(), units);
      break;
    default:
      for (size_t k = 0; k < units; ++k) std::memcpy(out + 2 * k * unit_, file.data() + k * unit_, unit_);
  }
  // The next pair starts after the longer file of this one: a pair whose even
  // file is longer must not have its last groups overwritten by the next pair.
  if (odd) {
    position_ += 2 * std::max(n, even_size_);
  } else {
    even_size_ = n;
  }
  ++count_;
}

size_t interleaved_size(std::span<const size_t> file_sizes) {
  size_t size = 0, position = 0;
  for (size_t i = 0; i < file_sizes.size(); ++i) {
    size = std::max(size, position + 2 * file_sizes[i]);
    if (i % 2 == 1) position += 2 * std::max(file_sizes[i], file_sizes[i - 1]);
  }
  return size;
}

namespace {

// Declared sizes above this are not reserved ahead (the files themselves
// decide whether the section can be built).
constexpr size_t kReserveLimit = size_t(4) << 30;

std::optional<json_int_t> declared_size(json_t* element) {
  json_t* size = json_object_get(element, "size");
  if (!json_is_integer(size)) return std::nullopt;
  return json_integer_value(size);
}

// The declared sizes when every one is sensible, for reserving room.
std::optional<std::vector<size_t>> declared_sizes(json_t* data) {
  std::vector<size_t> sizes;
  size_t total = 0;
  for (size_t i = 0; i < json_array_size(data); ++i) {
    std::optional<json_int_t> size = declared_size(json_array_get(data, i));
    if (!size || *size <= 0 || uint64_t(*size) > kReserveLimit) return std::nullopt;
    sizes.push_back(size_t(*size));
    total += size_t(*size);
    if (total > kReserveLimit) return std::nullopt;
  }
  return sizes;
}

std::optional<Bytes> assemble_alternative(json_t* data, RomSearch& search, const Game& game) {
  // The files are dumps of one chip: they must all declare one size.
  std::optional<json_int_t> first = declared_size(json_array_get(data, 0));
  for (size_t i = 1; i < json_array_size(data); ++i) {
    if (declared_size(json_array_get(data, i)) != first) return std::nullopt;
  }
  for (size_t i = 0; i < json_array_size(data); ++i) {
    if (std::optional<Bytes> bytes = load_rom(json_array_get(data, i), search, game)) return bytes;
  }
  return std::nullopt;
}

std::optional<Bytes> assemble_interleave(json_t* section, json_t* data, RomSearch& search, const Game& game) {
  json_t* amnt = json_object_get(section, "amnt");
  if (!json_is_integer(amnt)) return std::nullopt;
  json_int_t unit = json_integer_value(amnt);
  if (unit != 1 && unit != 2 && unit != 4 && unit != 8) return std::nullopt;
  Interleaver interleaver{size_t(unit)};
  if (std::optional<std::vector<size_t>> sizes = declared_sizes(data))
    interleaver.reserve(interleaved_size(*sizes));
  for (size_t i = 0; i < json_array_size(data); ++i) {
    std::optional<Bytes> bytes = load_rom(json_array_get(data, i), search, game);
    if (!bytes) return std::nullopt;
    interleaver.add(*bytes);
  }
  return interleaver.take();
}

std::optional<Bytes> assemble_concatenate(json_t* data, RomSearch& search, const Game& game) {
  Bytes image;
  if (std::optional<std::vector<size_t>> sizes = declared_sizes(data)) {
    size_t total = 0;
    for (size_t size : *sizes) total += size;
    reserve_rom_bytes(image, total);
  }
  for (size_t i = 0; i < json_array_size(data); ++i) {
    std::optional<Bytes> bytes = load_rom(json_array_get(data, i), search, game);
    if (!bytes) return std::nullopt;
    if (image.empty() && image.capacity() <= bytes->size()) {
      image = std::move(*bytes);  // the first file becomes the image as it is
    } else {
      image.insert(image.end(), bytes->begin(), bytes->end());
    }
  }
  return image;
}

std::optional<Bytes> assemble_section(json_t* section, RomSearch& search, const Game& game) {
  json_t* name = json_object_get(section, "name");
  json_t* type = json_object_get(section, "type");
  json_t* data = json_object_get(section, "data");
  if (!json_is_string(name) || !json_is_string(type) || !json_is_array(data) || json_array_size(data) == 0)
    return std::nullopt;
  std::string_view kind = json_string_value(type);
  if (kind == "alternative") return assemble_alternative(data, search, game);
  if (kind == "interleave") return assemble_interleave(section, data, search, game);
  if (kind == "concatenate") return assemble_concatenate(data, search, game);
  return std::nullopt;
}

// The ROM board's EPROMs are all of one size; a section "eprom" whose files
// are of another size cannot be mapped.
bool eproms_fit(json_t* section, const Game& game) {
  if (!game.rom_board) return true;
  json_t* name = json_object_get(section, "name");
  if (!json_is_string(name) || std::string_view(json_string_value(name)) != "eprom") return true;
  const json_int_t expected = json_int_t(game.rom_board->eprom_mb) * 1048576;
  json_t* data = json_object_get(section, "data");
  for (size_t i = 0; i < json_array_size(data); ++i) {
    if (declared_size(json_array_get(data, i)) != expected) {
      game_error(game.name, "an EPROM is not %u MB\n", game.rom_board->eprom_mb);
      return false;
    }
  }
  return true;
}

// A file whose "size" is a number of bytes below 1 is a fault of the list,
// told with its value: left to the search, it would be reported as a missing
// file "?" of 0 bytes. (Other elements that do not read keep their rule: an
// alternative skips them.)
bool sizes_count_bytes(json_t* section, const Game& game) {
  json_t* data = json_object_get(section, "data");
  for (size_t i = 0; i < json_array_size(data); ++i) {
    json_t* element = json_array_get(data, i);
    json_t* size = json_object_get(element, "size");
    if (!json_is_integer(size) || json_integer_value(size) > 0) continue;
    json_t* name = json_object_get(element, "name");
    json_t* section_name = json_object_get(section, "name");
    game_error(game.name, "section '%s': file '%s' has the size %lld: not a number of bytes\n",
               json_is_string(section_name) ? json_string_value(section_name) : "?",
               json_is_string(name) ? json_string_value(name) : "?",
               static_cast<long long>(json_integer_value(size)));
    return false;
  }
  return true;
}

}  // namespace

bool assemble_sections(json_t* sections, RomSearch& search, Game& game) {
  for (size_t i = 0; i < json_array_size(sections); ++i) {
    json_t* section = json_array_get(sections, i);
    if (!eproms_fit(section, game) || !sizes_count_bytes(section, game)) return false;
    if (std::optional<Bytes> image = assemble_section(section, search, game)) {
      game.sections.push_back(
          Game::Section{json_string_value(json_object_get(section, "name")), std::move(*image)});
      continue;
    }
    if (!json_is_true(json_object_get(section, "optional"))) return false;
    json_t* name = json_object_get(section, "name");
    log_info("Section %s left out: not found\n", json_is_string(name) ? json_string_value(name) : "?");
  }
  return true;
}

}  // namespace vesk

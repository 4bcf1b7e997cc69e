// The game list file: refreshed from the built-in text, read back, checked,
// and each clone merged with its parent; the lookup of a set name and the
// small readers shared by every reader of an entry.

#include <jansson.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/files.h"
#include "common/log.h"
#include "games/builtin_games.h"
#include "games/game.h"
#include "games/game_read_util.h"

namespace vesk {

namespace {

constexpr json_int_t kListVersion = 2;

// The largest game list file read. The built-in list is about 50 KB; a file
// of megabytes is no list of ours, and parsing it costs about twenty times
// its size in memory (a 100 MB file took 2.2 GB).
constexpr uint64_t kGameListLimit = uint64_t(4) << 20;

// The top level, the entries and the parent rule; then the merge.
JsonRef check_and_merge(JsonRef root) {
  json_t* version = json_object_get(root.get(), "version");
  if (!json_is_integer(version)) {
    log_error("the game list has no version number\n");
    return nullptr;
  }
  json_int_t found = json_integer_value(version);
  if (found != kListVersion) {
    // Shown as unsigned 32-bit; a value beyond that range is shown whole so
    // that it never reads like the expected version.
    if (found >= 0 && found <= std::numeric_limits<uint32_t>::max()) {
      log_error("invalid game list version: found %u, expected %u\n", static_cast<uint32_t>(found),
                static_cast<uint32_t>(kListVersion));
    } else {
      log_error("invalid game list version: found %lld, expected %u\n", static_cast<long long>(found),
                static_cast<uint32_t>(kListVersion));
    }
    return nullptr;
  }
  json_t* roms = json_object_get(root.get(), "roms");
  if (!json_is_array(roms)) {
    log_error("invalid game list format\n");
    return nullptr;
  }
  size_t count = json_array_size(roms);
  for (size_t i = 0; i < count; ++i) {
    json_t* entry = json_array_get(roms, i);
    if (!json_is_string(json_object_get(entry, "name")) || !json_is_string(json_object_get(entry, "mach"))) {
      log_error("failed to parse rom list\n");
      return nullptr;
    }
  }
  // A parent is another entry that is no clone itself, so one merge pass is complete.
  for (size_t i = 0; i < count; ++i) {
    json_t* entry = json_array_get(roms, i);
    json_t* parent_name = json_object_get(entry, "parent");
    if (!parent_name) continue;
    json_t* parent = nullptr;
    if (json_is_string(parent_name)) {
      parent = find_game(root.get(),
                         std::string_view(json_string_value(parent_name), json_string_length(parent_name)));
    }
    if (!parent || parent == entry || json_object_get(parent, "parent")) {
      log_error("game '%s': \"parent\" is not another game of the list\n",
                json_string_value(json_object_get(entry, "name")));
      return nullptr;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    json_t* entry = json_array_get(roms, i);
    json_t* parent_name = json_object_get(entry, "parent");
    if (!parent_name) continue;
    json_t* parent = find_game(
        root.get(), std::string_view(json_string_value(parent_name), json_string_length(parent_name)));
    const char* key;
    json_t* value;
    json_object_foreach(parent, key, value) {
      if (std::strcmp(key, "title") == 0 || std::strcmp(key, "sections") == 0) continue;
      if (json_object_get(entry, key)) continue;
      json_object_set(entry, key, value);  // shared with the parent, not copied
    }
  }
  return root;
}

}  // namespace

JsonRef load_game_list(const std::string& system_folder) {
  return load_game_list_from(system_folder, builtin_game_list());
}

JsonRef load_game_list_from(const std::string& system_folder, std::string_view builtin_text) {
  std::filesystem::path folder = std::filesystem::path(system_folder) / "vesk";
  std::error_code ignored;  // a folder that cannot be made shows as a file that cannot be opened
  std::filesystem::create_directories(folder, ignored);
  const std::string path = (folder / "vesk-games.json").string();

  // The file is an image of the built-in list: any difference is overwritten.
  // The new text goes through a temporary file, so a second instance reading
  // the list at the same moment never sees it half-written.
  // Only a regular file of the built-in text's size can be equal, so no more
  // than that is ever read for the comparison; anything else (a pipe, a
  // device, a link to one) is replaced.
  std::optional<Bytes> on_disk = read_whole_file(path, builtin_text.size());
  bool same = on_disk && on_disk->size() == builtin_text.size() &&
              std::memcmp(on_disk->data(), builtin_text.data(), builtin_text.size()) == 0;
  if (!same) {
    replace_file(path, {reinterpret_cast<const uint8_t*>(builtin_text.data()), builtin_text.size()});
  }

  // When the file could not be replaced, what is there is read only up to a
  // limit, as a text that no list of ours comes near.
  ReadFault fault = ReadFault::none;
  std::optional<Bytes> text = read_whole_file(path, kGameListLimit, &fault);
  if (!text) {
    std::error_code unknown;
    const uintmax_t size = std::filesystem::file_size(path, unknown);
    if (fault == ReadFault::other_size && !unknown) {
      log_error("game list '%s' is %ju bytes long, more than %ju: not read\n", path.c_str(), size,
                uintmax_t(kGameListLimit));
    } else {
      log_error("could not open game list '%s'\n", path.c_str());
    }
    return nullptr;
  }
  json_error_t error;
  JsonRef root(json_loadb(reinterpret_cast<const char*>(text->data()), text->size(), 0, &error));
  if (!root) {
    log_error("can't load game list '%s': %s (line %d, column %d)\n", path.c_str(), error.text, error.line,
              error.column);
    return nullptr;
  }
  return check_and_merge(std::move(root));
}

JsonRef read_game_list(std::string_view text, const std::string& path) {
  json_error_t error;
  JsonRef root(json_loadb(text.data(), text.size(), 0, &error));
  if (!root) {
    log_error("can't load game list '%s': %s (line %d, column %d)\n", path.c_str(), error.text, error.line,
              error.column);
    return nullptr;
  }
  return check_and_merge(std::move(root));
}

json_t* find_game(json_t* list, std::string_view set_name) {
  json_t* roms = json_object_get(list, "roms");
  size_t count = json_array_size(roms);  // 0 for a missing or non-array "roms"
  for (size_t i = 0; i < count; ++i) {
    json_t* entry = json_array_get(roms, i);
    json_t* name = json_object_get(entry, "name");
    if (!json_is_string(name)) continue;
    if (std::string_view(json_string_value(name), json_string_length(name)) == set_name) return entry;
  }
  return nullptr;
}

std::optional<uint32_t> read_int_field(json_t* object, const char* key, uint32_t default_value,
                                       uint32_t bound) {
  json_t* value = json_object_get(object, key);
  if (!value) return default_value;
  if (!json_is_integer(value)) return std::nullopt;
  json_int_t number = json_integer_value(value);
  if (number < 0 || number > static_cast<json_int_t>(bound)) return std::nullopt;
  return static_cast<uint32_t>(number);
}

bool is_byte_value(json_t* value) {
  if (!json_is_integer(value)) return false;
  json_int_t number = json_integer_value(value);
  return number >= 0 && number <= 255;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<Bytes> read_hex(const char* text) {
  if (!text) return std::nullopt;
  size_t length = std::strlen(text);
  if (length % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(length / 2);
  for (size_t i = 0; i < length; i += 2) {
    int high = hex_digit(text[i]);
    int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::optional<uint32_t> read_hex_field(json_t* value, size_t byte_count) {
  if (byte_count < 1 || byte_count > 4) return std::nullopt;
  std::optional<Bytes> bytes = read_hex(json_string_value(value));  // null for a non-string
  if (!bytes || bytes->size() != byte_count) return std::nullopt;
  uint32_t number = 0;
  for (uint8_t byte : *bytes) number = number << 8 | byte;
  return number;
}

bool read_bool(json_t* object, const char* key, std::string_view set_name, bool& place) {
  json_t* value = json_object_get(object, key);
  if (!value) return true;
  if (json_is_boolean(value)) {
    place = json_is_true(value);
    return true;
  }
  log_error("game '%.*s': \"%s\" is not true or false\n", static_cast<int>(set_name.size()), set_name.data(),
            key);
  return false;
}

}  // namespace vesk

namespace vesk {

namespace {

std::string format_text(const char* format, va_list arguments) {
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  return text;
}

}  // namespace

// Each message is formatted whole and written at once: one line.
void game_error(const std::string& set_name, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = format_text(format, arguments);
  va_end(arguments);
  log_error("game '%s': %s", set_name.c_str(), text.c_str());
}

void cabinet_error(const std::string& set_name, const std::string& cabinet_id, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = format_text(format, arguments);
  va_end(arguments);
  log_error("game '%s': cabinet '%s': %s", set_name.c_str(), cabinet_id.c_str(), text.c_str());
}

std::optional<std::string_view> string_of(json_t* value) {
  if (!json_is_string(value)) return std::nullopt;
  return std::string_view(json_string_value(value), json_string_length(value));
}

bool is_id_text(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace vesk

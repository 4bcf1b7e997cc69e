#include "games/rom_load.h"

#include <jansson.h>

#include <cinttypes>
#include <cstdio>

#include "common/crc32.h"
#include "common/log.h"

namespace vesk {

std::optional<RomFile> read_rom_file(json_t* element, const std::string& parent_set) {
  json_t* name = json_object_get(element, "name");
  json_t* size = json_object_get(element, "size");
  if (!json_is_string(name) || !json_is_integer(size) || json_integer_value(size) <= 0) return std::nullopt;
  RomFile file;
  file.name = json_string_value(name);
  file.size = int64_t(json_integer_value(size));
  if (json_t* crc = json_object_get(element, "crc"); json_is_string(crc)) {
    file.crc = read_hex_field(crc, 4);
    if (!file.crc) return std::nullopt;
  }
  if (json_t* set = json_object_get(element, "set"); json_is_string(set)) file.set = json_string_value(set);
  file.parent_set = parent_set;
  return file;
}

std::optional<Bytes> load_rom(json_t* element, RomSearch& search, const Game& game) {
  std::optional<RomFile> file = read_rom_file(element, game.parent);
  if (!file) return std::nullopt;
  std::optional<RomSource> source = find_rom(search, game.name, *file);
  if (!source) return std::nullopt;

  if (source->archive) {
    // The member was chosen by size (and CRC-32 where both sides have one);
    // the archive's reader refuses data that fails its stored CRC-32.
    std::optional<Bytes> bytes = source->archive->read(source->member);
    if (!bytes) {
      // Found by its listed size and name, then refused: the archive lies
      // about it or is damaged. The cause is told, or the game's refusal
      // would name no file.
      log_error("'%s': member '%s' cannot be read: %s\n", source->path.c_str(),
                source->archive->members()[source->member].name.c_str(),
                source->archive->read_fault().c_str());
      return std::nullopt;
    }
    if (bytes->size() != uint64_t(file->size)) return std::nullopt;
    return bytes;
  }

  std::optional<Bytes> bytes = read_whole_file_exact(source->path, size_t(file->size));
  if (!bytes) return std::nullopt;
  if (file->crc) {
    uint32_t crc = crc32(0, bytes->data(), bytes->size());
    // Another dump of the same chip still runs, so it is only reported.
    if (crc != *file->crc)
      log_error("'%s': CRC %08" PRIX32 ", not MAME's %08" PRIX32 ": another dump of the chip\n",
                source->path.c_str(), crc, *file->crc);
  }
  return bytes;
}

}  // namespace vesk

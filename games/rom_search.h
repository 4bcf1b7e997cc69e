#pragma once

// Finding the bytes of one ROM file of the game list: a plain file in a set's
// folder, or a member of a set's zip or 7z archive, beside the content or in
// the system folder's "vesk" folder. Nothing here prints.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "games/archive.h"

namespace vesk {

// One file of a ROM section as the readers hold it.
struct RomFile {
  std::string name;             // its name in its set, as the game list writes it
  int64_t size = 0;             // bytes, above 0 (0 only in a missing-file placeholder)
  std::optional<uint32_t> crc;  // CRC-32, when the list gives one
  std::string set;              // the set holding it; empty: the game's own set
  std::string parent_set;       // the parent's set of the game being read, or empty
};

// The ROM search of one game load: made by the front end with its two
// folders, handed to the game's reading and, when that fails, to the
// missing-files report; it owns every archive it opened until the load ends.
class RomSearch {
 public:
  std::string content_folder;  // folder part of the content's path (may be empty)
  std::string system_folder;   // "<system directory>/vesk"

  // Every path ever tried as an archive: the archive, or null when the path
  // is no usable archive (it is not tried again during the load).
  std::map<std::string, std::unique_ptr<Archive>> archives;
  // The paths among them that hold a file which is no usable archive, with
  // the reason (a corrupt archive is told as such before what is missing).
  std::map<std::string, std::string> unreadable;
  // Checksums of plain files read by a loose folder pass; none when unreadable.
  std::map<std::string, std::optional<uint32_t>> file_crcs;
};

// The search for a content path and the frontend's system directory (null or
// empty: "."): the content's folder part and "<system>/vesk".
RomSearch make_rom_search(std::string_view content_path, const char* system_directory);

// Where a found file's bytes are. Valid as long as the RomSearch that made it.
struct RomSource {
  std::string path;            // the plain file, or the archive holding the member
  Archive* archive = nullptr;  // owned by the RomSearch; null for a plain file
  uint64_t member = 0;         // member index in the archive; 0 for a plain file
};

// The form in which names are compared: '-' dropped, A-Z lower-cased, every
// other byte kept. "MPR-23549.IC37" and "mpr23549.ic37" fold alike.
std::string fold_name(std::string_view name);

// A plain file of the RomFile's size in `folder`: the exact path first, then
// the listing by folded name; when `loose` and the file has a CRC-32, then any
// listed file of the right size and CRC-32 (each read once per load).
std::optional<RomSource> find_in_folder(RomSearch& search, const std::string& folder, const RomFile& file,
                                        bool loose);

// The first member of the archive at `path` of the RomFile's size that
// matches it by CRC-32 (when both have one) or else by folded base name. The
// archive is opened once per load, when first asked for.
std::optional<RomSource> open_archive(RomSearch& search, const std::string& path, const RomFile& file);

// Looks for the file in the game's own set beside the content, then in its
// own and its parent's set (system folder first), then by checksum alone in
// the folders tried.
std::optional<RomSource> find_rom(RomSearch& search, const std::string& game_set, const RomFile& file);

}  // namespace vesk

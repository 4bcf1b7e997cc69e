/*
 * Finds where one ROM file lives, by size and by name or CRC-32, among plain folders and .zip or
 * .7z archives. find_rom tries places in a fixed order: the game's own set beside the content,
 * then the file's set and the parent's set in the system folder and beside the content, then a
 * loose pass by CRC-32 over the plain folders already tried. The first hit is returned as a path,
 * plus an archive and member index when it is inside one. The RomSearch passed along keeps opened
 * archives, their open failures and the CRC-32s of loose candidates across calls.
 */
#include "games/rom_search.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/crc32.h"
#include "common/files.h"

namespace vesk {

namespace {

namespace fs = std::filesystem;

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  path += '/';
  path += name;
  return path;
}

// The size of a regular file (links followed), or nothing.
std::optional<uint64_t> regular_file_size(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || error) return std::nullopt;
  uint64_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

// Member names can carry a folder with either slash: roms\a.bin gives a.bin.
std::string_view base_name(std::string_view member_name) {
  size_t cut = member_name.find_last_of("/\\");
  return cut == std::string_view::npos ? member_name : member_name.substr(cut + 1);
}

// Size must always agree. When member and file both have a CRC-32 it alone decides, so a renamed
// member still matches and a same-named one with another CRC does not; otherwise the folded base
// names are compared.
bool member_matches(const Archive::Member& member, const RomFile& file, const std::string& folded_name) {
  if (member.size != uint64_t(file.size)) return false;
  if (member.crc && file.crc) return *member.crc == *file.crc;
  return fold_name(base_name(member.name)) == folded_name;
}

}  // namespace

// The content folder is the text before the last '/': "/g.zip" gives "/", and a path without '/'
// leaves it empty, which turns off every look-up beside the content. A null or empty system
// directory becomes ".", giving "./vesk".
RomSearch make_rom_search(std::string_view content_path, const char* system_directory) {
  RomSearch search;
  size_t cut = content_path.find_last_of('/');
  if (cut != std::string_view::npos)
    search.content_folder = std::string(content_path.substr(0, cut == 0 ? 1 : cut));
  std::string system = system_directory && *system_directory ? system_directory : ".";
  search.system_folder = join(system, "vesk");
  return search;
}

// Example: "MPR-1234.IC1" folds to "mpr1234.ic1"; only ASCII A-Z is lowered.
std::string fold_name(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (char c : name) {
    if (c == '-') continue;
    folded += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return folded;
}

std::optional<RomSource> find_in_folder(RomSearch& search, const std::string& folder, const RomFile& file,
                                        bool loose) {
  if (folder.empty() || file.size <= 0) return std::nullopt;
  const uint64_t size = uint64_t(file.size);

  std::string exact = join(folder, file.name);
  // The exact name is tried before listing the folder; a missing or non-regular file gives no size
  // and so never equals size.
  if (regular_file_size(exact) == size) return RomSource{exact, nullptr, 0};

  const std::string folded = fold_name(file.name);
  std::vector<std::string> candidates;
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    const fs::directory_entry& entry = *listing;
    std::error_code status_error;
    // is_regular_file and file_size follow links and ask for the status when
    // the listing did not tell the type.
    if (!entry.is_regular_file(status_error) || status_error) continue;
    uint64_t entry_size = entry.file_size(status_error);
    if (status_error || entry_size != size) continue;
    std::string entry_name = entry.path().filename().string();
    std::string path = join(folder, entry_name);
    // A file of the right size but another name is kept only for the loose pass.
    if (fold_name(entry_name) == folded) return RomSource{path, nullptr, 0};
    candidates.push_back(std::move(path));
  }

  if (!loose || !file.crc) return std::nullopt;
  for (const std::string& candidate : candidates) {
    auto known = search.file_crcs.find(candidate);
    // Each candidate's CRC-32 is computed once per RomSearch; an unreadable file is cached as no
    // CRC and never equals file.crc.
    if (known == search.file_crcs.end()) {
      std::optional<uint32_t> crc;
      if (std::optional<uint64_t> candidate_size = regular_file_size(candidate)) {
        if (std::optional<Bytes> bytes = read_whole_file_exact(candidate, size_t(*candidate_size)))
          crc = crc32(0, bytes->data(), bytes->size());
      }
      known = search.file_crcs.emplace(candidate, crc).first;
    }
    if (known->second == file.crc) return RomSource{candidate, nullptr, 0};
  }
  return std::nullopt;
}

std::optional<RomSource> open_archive(RomSearch& search, const std::string& path, const RomFile& file) {
  auto entry = search.archives.find(path);
  if (entry == search.archives.end()) {
    // The path is entered before opening, so a failed open is remembered as null and never tried
    // again; its reason is kept when Archive::open gave one.
    entry = search.archives.emplace(path, nullptr).first;
    std::string why;
    entry->second = Archive::open(path, &why);
    if (!entry->second && !why.empty()) search.unreadable.emplace(path, why);
  }
  Archive* archive = entry->second.get();
  if (!archive || file.size <= 0) return std::nullopt;
  const std::string folded = fold_name(file.name);
  const std::vector<Archive::Member>& members = archive->members();
  for (uint64_t i = 0; i < members.size(); ++i) {
    if (member_matches(members[i], file, folded)) return RomSource{path, archive, i};
  }
  return std::nullopt;
}

std::optional<RomSource> find_rom(RomSearch& search, const std::string& game_set, const RomFile& file) {
  const std::string& content = search.content_folder;
  const std::string& system = search.system_folder;

  // The game's own set, beside the content only.
  if (!content.empty()) {
    std::string own = join(content, game_set);
    if (auto found = find_in_folder(search, own, file, false)) return found;
    if (auto found = open_archive(search, own + ".zip", file)) return found;
    if (auto found = open_archive(search, own + ".7z", file)) return found;
  }

  // The file's own set and the parent's set, in the system folder first.
  std::vector<std::string> noted;
  // The parent's set is skipped when it equals the file's own set, so no place is searched twice.
  const std::string* sets[2] = {&file.set, &file.parent_set};
  for (int s = 0; s < 2; ++s) {
    const std::string& set = *sets[s];
    if (set.empty() || (s == 1 && set == file.set)) continue;
    // For these sets archives come before the plain folder, and the system folder before the
    // content folder.
    for (const std::string* folder : {&system, &content}) {
      if (folder->empty()) continue;
      std::string place = join(*folder, set);
      if (auto found = open_archive(search, place + ".zip", file)) return found;
      if (auto found = open_archive(search, place + ".7z", file)) return found;
      if (auto found = find_in_folder(search, place, file, false)) return found;
      noted.push_back(std::move(place));
    }
  }

  // The loose pass: any plain file of the right size and CRC-32. Without a
  // CRC-32 it could only repeat the strict look-ups.
  if (!file.crc) return std::nullopt;
  if (!content.empty()) {
    // Only plain folders are searched again: archive members were already matched by CRC-32 in
    // member_matches whenever both sides had one.
    if (auto found = find_in_folder(search, join(content, game_set), file, true)) return found;
  }
  for (const std::string& place : noted) {
    if (auto found = find_in_folder(search, place, file, true)) return found;
  }
  return std::nullopt;
}

}  // namespace vesk

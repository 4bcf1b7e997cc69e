/*
 * Writes each known game's built-in list of program keys under the system folder, reads list files
 * back into keys, and makes the listed mesh programs ready on a Drawing. program_list comes first:
 * it picks the built-in list whose name matches the game's parent or the game itself, rewrites
 * that file only when its bytes differ, makes the cache folders and returns the paths.
 * collect_keys then reads the given list and then the appended list through read_program_list,
 * which keeps only whole lines that parse and that valid_key accepts, and drops duplicates and
 * programs the caller already has. warm_up_mesh_programs prepares those keys between the Drawing's
 * begin and end calls, then hands the drawing the appended list's path.
 */
#include "libretro/program_lists.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/files.h"
#include "common/log.h"
#include "drawing/drawing.h"
#include "drawing/mesh_variant.h"
#include "games/game.h"
#include "libretro/frontend.h"

namespace vesk {

namespace {

// The opening keys of each game's list: the programs every one of its scenes
// starts with. The rest of a game's programs come back through its appended
// list as it is played.
constexpr uint64_t kAirtrix[] = {0x0000000130c30d06, 0x0000000030c30d06, 0x0000000034d34d06,
                                 0x0000000000000001};
constexpr uint64_t kBraveff[] = {0x0000000130c30d06, 0x0000000030c30d06, 0x0000000034d34d06,
                                 0x0000000028a28b06};
constexpr uint64_t kPharrier[] = {0x0000000130c30d06, 0x0000000030c30d06, 0x0000000034d34d06,
                                  0x0000000034d34d8b};
constexpr uint64_t kSgnascar[] = {0x0000000130c30d06, 0x0000000030c30d06, 0x0000000034d34d06,
                                  0x0000000000000000};
constexpr uint64_t kSwracer[] = {0x0000000130c30d06, 0x0000000030c30d06, 0x0000000034d34d06,
                                 0x000000009e79e706};
constexpr uint64_t kVon4[] = {0x0000000130c30d06, 0x0000000030c30d06, 0x0000000034d34d06, 0x0000000000000081};
// Each of these small keys passes valid_pmx_key; atvtrack and smashdrv share this one list.
constexpr uint64_t kPmxShort[] = {0x000, 0x100, 0x080, 0x180, 0x059};
constexpr uint64_t kGfootbal[] = {0x000, 0x100, 0x080, 0x180, 0x059, 0x053};

// program_list matches these names against the game's parent or its own name; if the two names
// match different entries, both files are written and the later entry here sets given_list.
constexpr BuiltInList kLists[] = {
    {"airtrix", ProgramKind::mesh, kAirtrix},   {"braveff", ProgramKind::mesh, kBraveff},
    {"pharrier", ProgramKind::mesh, kPharrier}, {"sgnascar", ProgramKind::mesh, kSgnascar},
    {"swracer", ProgramKind::mesh, kSwracer},   {"von4", ProgramKind::mesh, kVon4},
    {"atvtrack", ProgramKind::pmx, kPmxShort},  {"gfootbal", ProgramKind::pmx, kGfootbal},
    {"smashdrv", ProgramKind::pmx, kPmxShort},
};

// Accepts either case; -1 for any other character, which makes parse_key_line refuse the whole
// line.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Errors are dropped, so a folder that cannot be made only shows up later, when a file in it
// cannot be read or written.
void make_folder(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
}

}  // namespace

std::span<const BuiltInList> built_in_lists() { return kLists; }

// Example: key 0x59 becomes "0000000000000059\n", 17 bytes, the exact shape parse_key_line
// accepts; the 24-byte buffer holds the 16 digits, the line feed and the terminating NUL.
std::string list_text(const BuiltInList& list) {
  std::string text(list.kind == ProgramKind::mesh ? kMeshListHeader : kPmxListHeader);
  char line[24];
  for (uint64_t key : list.keys) {
    std::snprintf(line, sizeof line, "%016llx\n", static_cast<unsigned long long>(key));
    text += line;
  }
  return text;
}

ProgramPaths program_list(const Game& game, const std::string& system_folder) {
  ProgramPaths paths;
  const std::string base = system_folder + "/vesk";
  // A clone goes by its parent's name, yet the loop also accepts an entry matching its own name.
  const std::string& chosen = game.parent.empty() ? game.name : game.parent;
  for (const BuiltInList& list : kLists) {
    if (chosen != list.name && game.name != list.name) continue;
    const std::string path = base + "/shaders/" + list.name + ".txt";
    make_folder(base + "/shaders");
    const std::string text = list_text(list);
    // Bytes compared first, so an unchanged list is never rewritten.
    const std::optional<Bytes> old = read_whole_file(path, text.size() + 1);
    // A missing, unreadable or differing file is replaced with the list's text.
    if (!old || old->size() != text.size() || !std::equal(old->begin(), old->end(), text.begin()))
      replace_file(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    paths.given_list = path;
  }
  // The cache folders are made whether or not a built-in list matched, since every game gets an
  // appended list and a program cache.
  make_folder(base + "/cache/shaders");
  make_folder(base + "/cache/programs");
  // Named by the game's own name, not its parent's, so each clone keeps its own appended list.
  paths.appended_list = base + "/cache/shaders/" + game.name + ".txt";
  paths.cache_folder = base + "/cache/programs";
  return paths;
}

std::optional<uint64_t> parse_key_line(std::string_view line) {
  // Exactly 17 bytes, so a last line with no final line feed is refused.
  if (line.size() != 17 || line[16] != '\n') return std::nullopt;
  uint64_t key = 0;
  for (size_t k = 0; k < 16; ++k) {
    const int digit = hex_digit(line[k]);
    if (digit < 0) return std::nullopt;
    // Each digit shifts in four bits and sixteen digits fill 64 bits exactly, so nothing
    // overflows; "00000000000001a3\n" gives 0x1a3.
    key = key << 4 | uint64_t(digit);
  }
  return key;
}

// Keys above 511 fail; odd keys must have bit 0x100 clear, even keys must have bits 1 to 6 clear.
// Example: 0x059 is odd without 0x100 and passes; 0x002 is even with bit 1 set and fails.
bool valid_pmx_key(uint64_t key) {
  if (key > 511) return false;
  if (key & 1) return (key & 0x100) == 0;
  return (key & 0x7E) == 0;
}

bool valid_key(ProgramKind kind, uint64_t key) {
  // A mesh key is valid when MeshVariant::from_key yields a variant for it.
  return kind == ProgramKind::mesh ? MeshVariant::from_key(key).has_value() : valid_pmx_key(key);
}

std::vector<uint64_t> read_program_list(const std::string& path, ProgramKind kind) {
  std::vector<uint64_t> keys;
  // An empty path, as given_list is when no built-in list matched, reads as an empty list.
  if (path.empty()) return keys;
  ReadFault fault = ReadFault::none;
  const std::optional<Bytes> bytes = read_whole_file(path, kLargestProgramList, &fault);
  if (!bytes) {
    std::error_code no_size;
    // The size is looked up only for the message: an oversized file is logged, while any other
    // failure returns nothing silently.
    const uintmax_t size = std::filesystem::file_size(path, no_size);
    if (fault == ReadFault::other_size && !no_size) {
      log_error("programs: '%s' holds %llu bytes, more than the %llu of a list: not read\n", path.c_str(),
                (unsigned long long)size, (unsigned long long)kLargestProgramList);
    }
    return keys;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::string_view header = kind == ProgramKind::mesh ? kMeshListHeader : kPmxListHeader;
  // A file with the other kind's header gives nothing.
  if (!text.starts_with(header)) return keys;
  // Whole lines are looked at: a long line is never a key, whatever its end holds.
  size_t at = header.size();
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // A final line without a line feed runs to the end of the text, and parse_key_line's length
    // check then refuses it.
    const size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    if (std::optional<uint64_t> key = parse_key_line(text.substr(at, stop - at));
        key && valid_key(kind, *key))
      keys.push_back(*key);
    at = stop;
  }
  return keys;
}

std::vector<uint64_t> collect_keys(const ProgramPaths& paths, ProgramKind kind,
                                   const std::function<bool(uint64_t)>& has_program) {
  std::vector<uint64_t> keys;
  // The given list's keys come first, so they are prepared first.
  for (const std::string* path : {&paths.given_list, &paths.appended_list}) {
    for (uint64_t key : read_program_list(*path, kind)) {
      // A null has_program keeps every key.
      if (has_program && has_program(key)) continue;
      // The linear search keeps keys in first-seen order; its cost grows with the square of the
      // key count.
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
  }
  return keys;
}

WarmUp warm_up_mesh_programs(Drawing& drawing, const ProgramPaths& paths,
                             const std::function<void(unsigned done, unsigned total)>& progress) {
  const std::vector<uint64_t> keys = collect_keys(
      paths, ProgramKind::mesh, [&drawing](uint64_t key) { return drawing.has_mesh_program(key); });
  // The timing covers only the preparing, not the reading of the lists.
  const auto t0 = std::chrono::steady_clock::now();
  WarmUp result;
  const unsigned n = unsigned(keys.size());
  if (n > 0) {
    frontend_log(1, "programs: making %u ready\n", n);
    if (progress) progress(0, n);
  }
  // The begin and end calls are made even when there is nothing to prepare.
  drawing.begin_preparing_programs();
  for (unsigned i = 0; i < n; ++i) {
    drawing.prepare_mesh_program(keys[i]);
    if (progress) progress(i + 1, n);
  }
  drawing.end_preparing_programs();
  result.made = n;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (n > 0) {
    // The read-back and compiled counts are fetched only when something was prepared; otherwise
    // they stay 0.
    result.read_back = drawing.programs_read_back();
    result.compiled = drawing.programs_compiled();
    log_info("programs: %u ready in %.1f s, %u of them read back, %u compiled\n", n, result.seconds,
             result.read_back, result.compiled);
  }
  if (!paths.appended_list.empty()) drawing.set_mesh_program_list(paths.appended_list);
  if (n > 0) frontend_log(1, "programs: %u ready\n", n);
  return result;
}

}  // namespace vesk

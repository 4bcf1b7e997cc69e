#pragma once

// Program lists: the keys of the mesh programs (OpenGL) or pipelines (Vulkan)
// a game is known to use, kept as text under the system folder so that the
// drawing makes them ready before the first frame instead of stalling a frame
// on each. A built-in list per known game is written there, and the drawing
// appends every program it makes later to the game's own list.
//
// File format: the header line "vesk mesh programs 1\n" or "vesk pmx programs
// 1\n", then one key a line as sixteen hexadecimal digits ("%016llx\n"). A
// file with another header contributes nothing; a line that is not exactly
// sixteen hex digits and a line feed is skipped, as is a key the drawing
// would not accept.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class Drawing;
struct Game;

enum class ProgramKind { mesh, pmx };

inline constexpr std::string_view kMeshListHeader = "vesk mesh programs 1\n";
inline constexpr std::string_view kPmxListHeader = "vesk pmx programs 1\n";

struct BuiltInList {
  const char* name;
  ProgramKind kind;
  std::span<const uint64_t> keys;
};

// The nine built-in lists, in their fixed order.
std::span<const BuiltInList> built_in_lists();
// The list's file text: the header, then its keys.
std::string list_text(const BuiltInList& list);

// The three places of a game's programs.
struct ProgramPaths {
  std::string given_list;     // empty when no built-in list matched
  std::string appended_list;  // <system>/vesk/cache/shaders/<set>.txt
  std::string cache_folder;   // <system>/vesk/cache/programs
};

// Settles the game's paths under `system_folder`, makes the folders and
// writes the built-in list of the game (its parent's, or its own set name)
// when the file's bytes differ from it. Failures to write are not fatal: the
// warm-up goes on without the file.
ProgramPaths program_list(const Game& game, const std::string& system_folder);

// One line of a list, with its line feed when it had one: the key when the
// line is exactly sixteen hexadecimal digits (either case) and a line feed.
std::optional<uint64_t> parse_key_line(std::string_view line);
// Whether the drawings accept the key as a Neon 250 pipeline's.
bool valid_pmx_key(uint64_t key);
bool valid_key(ProgramKind kind, uint64_t key);
// The largest list read: 4 MB are some 240,000 keys of 17 bytes, far more
// programs than any game makes.
inline constexpr uint64_t kLargestProgramList = 4u << 20;

// The valid keys of a list file in file order (duplicates kept); nothing for
// a missing or unreadable file or another header, and nothing, with an
// ERROR line giving its size, for a file larger than kLargestProgramList.
std::vector<uint64_t> read_program_list(const std::string& path, ProgramKind kind);

// The keys to make ready: the given list's, then the appended list's, each
// key once and, for mesh programs, only those `has_program` says are missing.
std::vector<uint64_t> collect_keys(const ProgramPaths& paths, ProgramKind kind,
                                   const std::function<bool(uint64_t)>& has_program);

// What a warm-up did.
struct WarmUp {
  uint32_t made = 0;
  uint32_t read_back = 0;
  uint32_t compiled = 0;
  double seconds = 0;
};

// Makes the listed mesh programs ready on `drawing`, telling the progress
// (done, total) as it goes, then points the drawing's list of new programs
// at the appended list.
WarmUp warm_up_mesh_programs(Drawing& drawing, const ProgramPaths& paths,
                             const std::function<void(unsigned done, unsigned total)>& progress);

}  // namespace vesk

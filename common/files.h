#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk {

using Bytes = std::vector<uint8_t>;

// Writes `bytes` to `path` so that the name never holds a half-written file:
// the bytes go to a fresh temporary file beside it (missing folders made
// first), which is synced to the disk and then moved over `path`. On failure
// tells "ERROR: cannot write '<path>'" through log_error (in the core, the
// frontend's log), leaves the old file untouched and no temporary behind,
// and returns false.
bool replace_file(const std::string& path, std::span<const uint8_t> bytes);

// The same replacement for a file written piece by piece: `write` fills the
// open temporary, which is moved over `path` when `write` succeeds and the
// file is flushed, synced and closed cleanly. Silent, and no folders are
// made: the caller tells.
//
// The temporary is "<path>.new-" and six random letters, made with an
// exclusive create that never follows a link: a link or file planted under
// that name is never written through, and two processes replacing one file
// at once never share a temporary (the last move wins, whole).
//
// A caller that tells a failure in its own words passes `fault`, filled on
// failure: whether the temporary was written whole and only its move over
// `path` failed, the temporary's name (the last one tried when none could be
// made) and the system's error number of the step that failed (0 when it
// set none, as a `write` that gave false may).
struct ReplaceFault {
  bool moving = false;
  std::string temporary;
  int error = 0;
};
bool replace_file_with(const std::string& path, const std::function<bool(std::FILE*)>& write,
                       ReplaceFault* fault = nullptr);

// Opens an existing regular file for appending ("ab") without following a
// link at its name, and only when no other name links to it (a hard link
// planted there would be written through): null otherwise. Silent.
std::FILE* open_for_append(const std::string& path);

// Opens `path` for reading ("rb") only when it is a regular file (links
// followed). A pipe, device, socket or folder gives null without blocking:
// the open that checks does not wait for a pipe's writer.
std::FILE* open_regular_file(const std::string& path);

// Why a reader gave nothing.
enum class ReadFault {
  none,
  missing,      // no such file
  not_regular,  // a pipe, device, socket or folder
  unreadable,   // it could not be opened or a read failed
  other_size,   // it holds another number of bytes than asked (or more than the limit)
};

// The whole file, or nothing when it is no regular file, cannot be opened or
// read, or holds more than `limit` bytes (never read beyond it). Silent.
std::optional<Bytes> read_whole_file(const std::string& path,
                                     uint64_t limit = std::numeric_limits<uint64_t>::max(),
                                     ReadFault* fault = nullptr);

// The file's bytes only when it is a regular file of exactly `size` bytes. Silent.
std::optional<Bytes> read_whole_file_exact(const std::string& path, size_t size, ReadFault* fault = nullptr);

// Moves the file (or whatever the name holds) at `path` to "<path>.<reason>",
// or "<path>.<reason>-2", "-3", ... when that name is taken: an earlier file
// moved aside is never overwritten. The new name, or nothing when the move
// failed. Silent.
std::optional<std::string> move_aside(const std::string& path, const std::string& reason);

// Writes `bytes` to a fresh file under the names move_aside tries
// ("<path>.<reason>", then "-2", "-3", ...), never over an existing one and
// never half-written: through a synced temporary beside `path`, as
// replace_file writes. The new name, or nothing (no temporary left). Silent.
std::optional<std::string> write_aside(const std::string& path, const std::string& reason,
                                       std::span<const uint8_t> bytes);

}  // namespace vesk

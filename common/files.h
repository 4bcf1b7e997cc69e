#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk {

using Bytes = std::vector<uint8_t>;

// Writes `bytes` to `path` so that the name never holds a half-written file:
// the bytes go to "<path>.new" (missing folders made first), which is then
// moved over `path`. On failure prints "ERROR: cannot write '<path>'", leaves
// the old file untouched and no ".new" file behind, and returns false.
bool replace_file(const std::string& path, std::span<const uint8_t> bytes);

// The same replacement for a file written piece by piece: `write` fills the
// open "<path>.new", which is moved over `path` when `write` succeeds and the
// file closes cleanly. Silent, and no folders are made: the caller tells.
bool replace_file_with(const std::string& path, const std::function<bool(std::FILE*)>& write);

// The whole file, or nothing when it cannot be opened or read. Silent.
std::optional<Bytes> read_whole_file(const std::string& path);

// The file's bytes only when it holds exactly `size` bytes. Silent.
std::optional<Bytes> read_whole_file_exact(const std::string& path, size_t size);

}  // namespace vesk

#pragma once

// Save states through the frontend: the board writes its state to a
// scratch file in the save folder (or reads it from one), and the front end
// copies that file into or out of the frontend's buffer, behind an 8-byte
// count:
//
//   offset 0   8 bytes  n, the state file's size, unsigned little-endian
//   offset 8   n bytes  the state file
//   8 + n      rest     untouched (frontends pad their buffers)

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace vesk {

struct LibretroCore;

// Room offered beyond the first state's size, for later states that carry
// more (more of the Gaelco flash changed, a busier network board).
inline constexpr uint64_t kStateRoom = 1'048'576;

// The scratch file's name where the file system cannot make an unnamed one:
// the save folder joined with "vesk-<set>.<process id>.state.tmp" (two
// frontends running the same game never share one).
std::string state_file_path(const LibretroCore& core);

// Tests: false makes every scratch file a named one, as on a file system
// that refuses unnamed files.
void use_unnamed_state_file(bool allowed);

// Makes the board's state in a scratch file (between two board frames) and
// hands the open file, at its start, and the state's size to `take`. False
// when there is no board, the board refuses (its own message told) or
// `take` fails.
bool with_state_file(const std::function<bool(std::FILE* file, uint64_t size)>& take);

// Forgets the size offered to the frontend (each load).
void forget_state_size();

}  // namespace vesk

#pragma once

#include <cstdint>
#include <optional>

namespace vesk {

// A boolean switch from the environment: "TRUE"/"FALSE" in any case, or
// exactly "1"/"0"; unset or anything else gives `fallback`, and anything else
// is told once per switch and value:
// "ERROR: <name>=<value>: not true, false, 1 or 0; taken as <fallback>".
bool env_flag(const char* name, bool fallback);

// A whole number from the environment within [low, high]: an optional sign
// and decimal digits, nothing before or after them. Unset gives nothing;
// anything else that is not such a number (empty, text, out of the range, too
// long to count) gives nothing after the line
// "ERROR: <name>=<value>: not a whole number from <low> to <high>".
std::optional<int64_t> env_number(const char* name, int64_t low, int64_t high);

// A hexadecimal number from the environment from 0 to `high`: hexadecimal
// digits in either case, "0x" or "0X" before them or not, nothing else. Unset
// gives `fallback`; anything else (empty, text, out of the range) gives
// `fallback` after the line, told once per switch and value:
// "ERROR: <name>=<value>: not a hexadecimal number from 0 to <high>; taken as
// <fallback>" (both in hexadecimal).
uint64_t env_hex(const char* name, uint64_t high, uint64_t fallback);

}  // namespace vesk

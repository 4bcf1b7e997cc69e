#pragma once

// Small helpers shared by the readers of a game list entry.

#include <jansson.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "games/game.h"

namespace vesk {

// Prints "ERROR: game '<set>': " and the formatted text on standard error.
void game_error(const std::string& set_name, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints "ERROR: game '<set>': cabinet '<id>': " and the formatted text on standard error.
void cabinet_error(const std::string& set_name, const std::string& cabinet_id, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The value's text when it is a JSON string.
std::optional<std::string_view> string_of(json_t* value);

// A non-empty text of a-z, 0-9 and '_': the form of control, output and cabinet ids.
bool is_id_text(std::string_view text);

// The position of the value's text in `names`, when it is a string that is one of them.
template <size_t N>
std::optional<size_t> index_of(json_t* value, const std::array<std::string_view, N>& names) {
  std::optional<std::string_view> text = string_of(value);
  if (!text) return std::nullopt;
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == *text) return i;
  }
  return std::nullopt;
}

}  // namespace vesk

#pragma once

// Game list fixtures: a list made of entries written inline, read through the
// same checks as the file, and the errors it printed.

#include <jansson.h>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "games/game.h"
#include "support/temp_dir.h"

namespace vesk::test {

// The list text {"version": 2, "roms": [entries]}.
inline std::string list_text(const std::string& entries) {
  return "{\"version\": 2, \"roms\": [" + entries + "]}";
}

// A Hikaru entry of set "g" with one section, plus the given keys (a JSON
// member list, may be empty).
inline std::string hikaru_entry(const std::string& keys) {
  std::string entry = "{\"name\": \"g\", \"mach\": \"hikaru\", \"sections\": [{\"name\": \"s\"}]";
  if (!keys.empty()) entry += ", " + keys;
  return entry + "}";
}

// The same for a Gaelco board ("atvtrack").
inline std::string gaelco_entry(const std::string& keys) {
  std::string entry = "{\"name\": \"g\", \"mach\": \"atvtrack\", \"sections\": [{\"name\": \"s\"}]";
  if (!keys.empty()) entry += ", " + keys;
  return entry + "}";
}

struct ReadOutcome {
  std::optional<Game> game;
  std::string errors;  // what standard error received
};

// Reads the list text and then the description of `set_name` from it.
inline ReadOutcome read_from_list(const std::string& text, const std::string& set_name = "g") {
  ReadOutcome outcome;
  StderrCapture capture;
  JsonRef list = read_game_list(text, "test.json");
  if (list) outcome.game = read_game_description(list.get(), set_name);
  outcome.errors = capture.take();
  return outcome;
}

inline ReadOutcome read_entry(const std::string& entry) { return read_from_list(list_text(entry)); }

// One game entry and the one error line reading it gives (empty: the game
// reads), for the ReadGame suites.
struct EntryCase {
  const char* label;
  std::string entry;
  std::string error;
};

class ReadGame : public ::testing::TestWithParam<EntryCase> {};

// A case's label as a test name: what is not a letter or digit becomes '_'.
inline std::string label_name(std::string label) {
  for (char& c : label) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return label;
}

// A JSON value parsed from text (any type), owned.
inline JsonRef json(const std::string& text) {
  json_error_t error;
  return JsonRef(json_loadb(text.data(), text.size(), JSON_DECODE_ANY, &error));
}

}  // namespace vesk::test

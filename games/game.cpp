#include "games/game.h"

#include <jansson.h>

namespace vesk {

std::span<const uint8_t> Game::find_section(std::string_view section_name) const {
  for (const Section& section : sections) {
    if (section.name == section_name) return {section.bytes.data(), section.bytes.size()};
  }
  return {};
}

void JsonRelease::operator()(json_t* value) const { json_decref(value); }

}  // namespace vesk

/*
 * Implements the move operations of Game, its section lookup and the deleter behind JsonRef.
 * Moving takes each member with std::exchange, so the source is left empty, zeroed or without a
 * ROM board. The size check stops the build when Game changes size, so a new member must be added
 * to the move assignment.
 */
#include "games/game.h"

#include <jansson.h>

#include <utility>

namespace vesk {

// Members start with their defaults, then the move assignment overwrites every one of them.
Game::Game(Game&& other) noexcept { *this = std::move(other); }

Game& Game::operator=(Game&& other) noexcept {
  // Moving an object into itself leaves it unchanged.
  if (this == &other) return *this;
  // A member added to Game must be taken here too.
  static_assert(sizeof(Game) == 512, "a member of Game is not moved");
  name = std::exchange(other.name, {});
  title = std::exchange(other.title, {});
  mach = std::exchange(other.mach, {});
  parent = std::exchange(other.parent, {});
  io = std::exchange(other.io, {});
  controls = std::exchange(other.controls, {});
  outputs = std::exchange(other.outputs, {});
  grounded = std::exchange(other.grounded, {});
  grounded_ports = std::exchange(other.grounded_ports, {});
  cabinets = std::exchange(other.cabinets, {});
  grounded_analog = std::exchange(other.grounded_analog, {});
  cabinet = std::exchange(other.cabinet, {});
  mie_eeprom = std::exchange(other.mie_eeprom, {});
  option_speakers = std::exchange(other.option_speakers, false);
  option_level = std::exchange(other.option_level, 0.0);
  option_vibration = std::exchange(other.option_vibration, false);
  woofer = std::exchange(other.woofer, false);
  wheel_motor = std::exchange(other.wheel_motor, false);
  motion_platform = std::exchange(other.motion_platform, false);
  sound_parts = std::exchange(other.sound_parts, {});
  seated = std::exchange(other.seated, false);
  drive_first_output = std::exchange(other.drive_first_output, 0u);
  card_reader = std::exchange(other.card_reader, {});
  // Every field of the source's link becomes zero or none, so the moved-from game reads as one
  // that does not link.
  link = std::exchange(other.link, LinkSeat{0, LinkSeat::Store::none, 0, 0, 0, 0, false});
  rom_board = std::exchange(other.rom_board, std::nullopt);
  sections = std::exchange(other.sections, {});
  return *this;
}

// Searches in list order, so the first section with a matching name wins. The result is empty both
// when no name matches and when the matching section has no bytes.
std::span<const uint8_t> Game::find_section(std::string_view section_name) const {
  for (const Section& section : sections) {
    if (section.name == section_name) return {section.bytes.data(), section.bytes.size()};
  }
  return {};
}

// The JsonRef deleter drops the one reference it owns.
void JsonRelease::operator()(json_t* value) const { json_decref(value); }

}  // namespace vesk

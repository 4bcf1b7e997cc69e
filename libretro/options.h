#pragma once

// The core options: 23 "vesk_*" keys registered with the frontend in the
// newest form it takes (version 2, version 1, or the old variables), 16 of
// them per-game options shown only while a game of their group is loaded, and
// read_options, which turns the values into the core's settings.

#include <libretro.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libretro/woofer_filter.h"

namespace vesk {

// The settings read_options writes (the core keeps one of these).
struct CoreSettings {
  uint32_t scale = 1;        // internal resolution, 1 to 6
  uint32_t anisotropy = 1;   // 1 to 16
  uint8_t upscale_mode = 1;  // 1 snap, 2 native, 0 raw
  std::string sound_mode = "main";
  double option_level = 0;  // dB
  WooferFilter woofer;
  uint32_t start_volume = 3;  // index 0-4 of 0, 96, 122, 147, 180
  bool rumble = true;
  bool weak_motor = true;
  uint16_t last_strength[2] = {0, 0};  // per port, as last sent
};

// The option group of a set name: "pharrier", "swracer", "sgnascar",
// "atvtrack", "gfootbal" or "smashdrv" when the name begins with it; none
// otherwise.
std::optional<std::string_view> option_group(std::string_view set_name);

// The per-game option keys of every group in registration order, each with
// its group.
struct GameOptionKey {
  std::string_view group;
  std::string key;
};
const std::vector<GameOptionKey>& game_option_keys();

// SET_CORE_OPTIONS_DISPLAY for every per-game option: visible only those of
// `group` (none when empty).
void show_game_options(std::string_view group);

// Registers the options in the form the frontend takes (GET_CORE_OPTIONS_VERSION).
void register_options();

// Reads the options into `settings`. `set_name` is the loaded game's (empty
// without one): its group's options are read too.
void read_options(CoreSettings& settings, std::string_view set_name);

// ---- The tables (tests compare what the frontend is given with them) ----

// The US English definitions (23 and a null end) with their empty category list.
const retro_core_options_v2& us_options();
// The table of a language 1 to 35; null for 0 and any other number.
const retro_core_options_v2* local_options(unsigned language);

}  // namespace vesk

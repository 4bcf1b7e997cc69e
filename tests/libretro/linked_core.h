#pragma once

// The exports of the front end linked into a test, as vesk-testfe's function
// table: tests that need the core's inner objects (a stand-in renderer, the
// panel) drive it in-process through the same frontend.

#include <libretro.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/vesk-testfe/testfe.h"

namespace vesk::test {

inline testfe::CoreApi linked_core_api() {
  testfe::CoreApi api;
  api.api_version = retro_api_version;
  api.init = retro_init;
  api.deinit = retro_deinit;
  api.set_environment = retro_set_environment;
  api.set_video_refresh = retro_set_video_refresh;
  api.set_audio_sample = retro_set_audio_sample;
  api.set_audio_sample_batch = retro_set_audio_sample_batch;
  api.set_input_poll = retro_set_input_poll;
  api.set_input_state = retro_set_input_state;
  api.set_controller_port_device = retro_set_controller_port_device;
  api.get_system_info = retro_get_system_info;
  api.get_system_av_info = retro_get_system_av_info;
  api.get_region = retro_get_region;
  api.load_game = retro_load_game;
  api.load_game_special = retro_load_game_special;
  api.unload_game = retro_unload_game;
  api.run = retro_run;
  api.reset = retro_reset;
  api.serialize_size = retro_serialize_size;
  api.serialize = retro_serialize;
  api.unserialize = retro_unserialize;
  api.cheat_reset = retro_cheat_reset;
  api.cheat_set = retro_cheat_set;
  api.get_memory_data = retro_get_memory_data;
  api.get_memory_size = retro_get_memory_size;
  return api;
}

// The lines gathered so far (a frontend's timeline), leaving it empty.
inline std::vector<std::string> take(std::vector<std::string>& lines) { return std::exchange(lines, {}); }

}  // namespace vesk::test

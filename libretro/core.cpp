/*
 * Holds the single current LibretroCore and the libretro entry points that build and feed it.
 * retro_load_game makes a core current, reads the content and options, obtains a graphics context,
 * builds a Hikaru or Gaelco board, sets up input, sound and rumble, and starts the board thread;
 * any failure destroys the core again. Factories kept in function-local statics can replace the
 * default renderer, Gaelco board and Gaelco drawing, and create_renderer uses them. The destructor
 * stops the board thread before the renderer and drawing go, and those go before the boards.
 */
#include "libretro/core.h"

#include <libretro.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "content/content.h"
#include "hikaru/hikaru.h"
#include "libretro/card_slot.h"
#include "libretro/drawing_setup.h"
#include "libretro/frontend.h"
#include "libretro/gaelco_board.h"
#include "libretro/libretro_extra.h"
#include "libretro/save_states.h"
#include "libretro/sound_out.h"

#ifndef VESK_VERSION
// This is the version reported by retro_get_system_info when the build defines none.
#define VESK_VERSION "0.1"
#endif

namespace vesk {

namespace {

// Each function-local static gives one instance of its process state, created on first use.
std::unique_ptr<LibretroCore>& core_slot() {
  static std::unique_ptr<LibretroCore> core;
  return core;
}

RendererFactory& renderer_factory() {
  static RendererFactory factory;
  return factory;
}

GaelcoFactory& gaelco_factory() {
  static GaelcoFactory factory;
  return factory;
}

GaelcoDrawingFactory& gaelco_drawing_factory() {
  static GaelcoDrawingFactory factory;
  return factory;
}

const char* option_value(const char* key) {
  retro_variable variable{key, nullptr};
  // Returns null when the frontend refuses the request; otherwise returns the frontend's string,
  // which may itself be null.
  if (!environment(RETRO_ENVIRONMENT_GET_VARIABLE, &variable)) return nullptr;
  return variable.value;
}

std::string folder_of(unsigned command, const std::string& fallback) {
  const char* folder = nullptr;
  // A refused request and a null answer both fall back. The save folder falls back to the system
  // folder, and the system folder falls back to ".".
  if (!environment(command, &folder) || !folder) return fallback;
  return folder;
}

// The archives to tell of: each missing file's set once, ".zip" after it.
std::string missing_archive_list(const std::string& set_name, const std::vector<RomFile>& missing) {
  // A file with no set belongs to the game's own set. For example, files missing from sets parent
  // and game give "parent.zip, game.zip". An empty missing list still names the game's archive.
  std::string list;
  for (const RomFile& file : missing) {
    const std::string set = file.set.empty() ? set_name : file.set;
    if (list.find(set) != std::string::npos) continue;
    if (!list.empty()) list += ", ";
    list += set + ".zip";
  }
  if (list.empty()) list = set_name + ".zip";
  return list;
}

}  // namespace

void LibretroCore::drop_boards() {
  if (board_failed()) {
    // The parked thread's frames still point into the board: it stays, with
    // no screen or panel, which go with this core.
    if (hikaru) {
      hikaru->screen = nullptr;
      hikaru->panel = nullptr;
      // The unique_ptr is released into a shared_ptr so that park_board can keep the board for the
      // rest of the process.
      park_board(std::shared_ptr<Hikaru>(hikaru.release()));
    }
    if (gaelco) park_board(std::shared_ptr<GaelcoMachine>(gaelco.release()));
    return;
  }
  gaelco.reset();
  // On the normal path, the Hikaru's pointers into this core are cleared before it is destroyed.
  if (hikaru) {
    hikaru->screen = nullptr;
    hikaru->panel = nullptr;
  }
  hikaru.reset();
}

LibretroCore::~LibretroCore() {
  // The board thread ends before anything it uses goes; the renderer and the
  // drawing go before the board whose memories they read.
  board_thread.stop();
  screen.renderer.reset();
  gaelco_drawing.reset();
  drop_boards();
}

LibretroCore* current_core() { return core_slot().get(); }

void make_current(std::unique_ptr<LibretroCore> core) {
  // The old core is moved out first and destroyed only after the new one is in the slot, so
  // current_core() already returns the new core during the old core's teardown.
  std::unique_ptr<LibretroCore> previous = std::move(core_slot());
  core_slot() = std::move(core);
  previous.reset();
}

void destroy_core() { core_slot().reset(); }

void set_gaelco_factory(GaelcoFactory factory) { gaelco_factory() = std::move(factory); }
void set_gaelco_drawing_factory(GaelcoDrawingFactory factory) {
  gaelco_drawing_factory() = std::move(factory);
}

std::unique_ptr<GaelcoMachine> make_gaelco(LibretroCore& core) {
  // An installed factory, meaning a non-empty std::function, replaces make_gaelco_board.
  return gaelco_factory() ? gaelco_factory()(core) : make_gaelco_board(core);
}

std::array<unsigned, 2>& port_devices() {
  // Both ports start as joypads. retro_set_controller_port_device changes them, and the values
  // outlive any core.
  static std::array<unsigned, 2> devices{kDeviceJoypad, kDeviceJoypad};
  return devices;
}

std::string saves_folder() {
  LibretroCore* core = current_core();
  if (!core || !core->game) return {};
  return saves_folder_of(core->save_folder, core->game->name);
}

void set_renderer_factory(RendererFactory factory) { renderer_factory() = std::move(factory); }

void create_renderer() {
  LibretroCore* core = current_core();
  if (!core) return;
  // The Gaelco drawing is made only when none exists, and it starts at scale 1. Waiting for idle
  // keeps forget_images from running during a frame. A failed board is left untouched because its
  // parked thread still points into it.
  if (core->gaelco && !core->gaelco_drawing) {
    core->gaelco_drawing = gaelco_drawing_factory() ? gaelco_drawing_factory()() : make_gaelco_drawing(*core);
    core->gaelco_drawing_scale = 1;
    // A new drawing holds no texture of the board's images, nor of those an
    // earlier board left to be dropped.
    if (core->board_thread.running()) core->board_thread.wait_idle();
    if (!core->board_failed()) core->gaelco->forget_images();
    core->gaelco_dropped_images.clear();
    core->new_scene = false;
  }
  // The renderer is made only when none exists, so each context reset that follows
  // context_destroy, which resets the renderer, makes a new one.
  if (core->hikaru && !core->screen.renderer)
    core->screen.renderer =
        renderer_factory() ? renderer_factory()(*core->hikaru) : make_hikaru_renderer(*core);
}

// True when either factory replaces a default renderer or drawing.
bool stand_in_drawing() { return renderer_factory() || gaelco_drawing_factory(); }

std::optional<GraphicsApi>& graphics_api() {
  static std::optional<GraphicsApi> api;
  return api;
}

}  // namespace vesk

using namespace vesk;

extern "C" {

RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }

RETRO_API void retro_init(void) {}

RETRO_API void retro_set_environment(retro_environment_t callback) {
  // The environment callback is stored first because every call below, including the log query,
  // goes through it.
  frontend().environment = callback;
  retro_log_callback log{};
  if (environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &log) && log.log) set_frontend_log(log.log);
  bool no_game = false;
  // no_game is false, so the core is loaded only with content.
  environment(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &no_game);
  register_options();
  show_game_options("");
  // Both ports offer the same two devices, and the null entry ends the port list.
  static const retro_controller_description devices[] = {{"RetroPad", RETRO_DEVICE_JOYPAD},
                                                         {"Light Gun", RETRO_DEVICE_LIGHTGUN}};
  static const retro_controller_info ports[] = {{devices, 2}, {devices, 2}, {nullptr, 0}};
  environment(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, const_cast<retro_controller_info*>(ports));
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t callback) {
  frontend().video_refresh = callback;
}
RETRO_API void retro_set_audio_sample(retro_audio_sample_t) {}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t callback) {
  frontend().audio_sample_batch = callback;
  publish_audio_functions();
}
RETRO_API void retro_set_input_poll(retro_input_poll_t callback) { frontend().input_poll = callback; }
RETRO_API void retro_set_input_state(retro_input_state_t callback) { frontend().input_state = callback; }

RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device) {
  // Only ports 0 and 1 are kept. When a game is loaded, the input descriptors are sent again at
  // once.
  if (port > 1) return;
  port_devices()[port] = device;
  if (LibretroCore* core = current_core(); core && core->game)
    set_input_descriptors(core->panel.controls(), port_devices(), core->panel.card_button());
}

RETRO_API void retro_get_system_info(retro_system_info* info) {
  std::memset(info, 0, sizeof *info);
  info->library_name = "Vesk";
  info->library_version = VESK_VERSION;
  info->valid_extensions = "zip|7z";
  // The frontend passes the archive's path without opening it, and load_content reads the zip or
  // 7z from that path.
  info->need_fullpath = true;
  info->block_extract = true;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info* info) {
  LibretroCore* core = current_core();
  const unsigned scale = core ? core->settings.scale : 1;
  std::memset(info, 0, sizeof *info);
  // The base size follows the scale setting; for example, scale 2 gives 1280 by 960, and scale 6
  // reaches the 3840 by 2880 maximum.
  info->geometry.base_width = 640 * scale;
  info->geometry.base_height = 480 * scale;
  info->geometry.max_width = 3840;
  info->geometry.max_height = 2880;
  info->geometry.aspect_ratio = 4.0f / 3.0f;
  const bool gaelco = core && core->game && machine_family(*core->game) == MachineFamily::gaelco;
  // Gaelco games report 59.3916 frames per second and 32227 Hz sound; all other games report 60
  // and 44100.
  info->timing.fps = gaelco ? 59.3916 : 60.0;
  info->timing.sample_rate = gaelco ? 32227.0 : 44100.0;
}

RETRO_API unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }
RETRO_API bool retro_load_game_special(unsigned, const retro_game_info*, size_t) { return false; }
RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {}
RETRO_API void* retro_get_memory_data(unsigned) { return nullptr; }
RETRO_API size_t retro_get_memory_size(unsigned) { return 0; }

RETRO_API bool retro_load_game(const retro_game_info* info) {
  if (!info || !info->path) return false;
  // The new core becomes current; the old one goes whole after it.
  make_current(std::make_unique<LibretroCore>());
  forget_state_size();
  LibretroCore& core = *current_core();

  core.system_folder = folder_of(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, ".");
  core.save_folder = folder_of(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, core.system_folder);

  Content content = load_content(info->path, core.system_folder);
  const std::string& set = content.set_name;
  // Each failed outcome logs why, destroys the core so that no core is current, and returns false.
  switch (content.outcome) {
    case ContentOutcome::no_game_list:
      frontend_log(3, "the game list could not be read\n");
      destroy_core();
      return false;
    case ContentOutcome::unknown_set:
      frontend_log(
          3,
          "'%s' is not a game Vesk knows (a MAME set name: airtrix, braveff, pharrier, sgnascar, swracer, "
          "von4, atvtrack, gfootbal, smashdrv...)\n",
          set.c_str());
      show_message(
          "Vesk: not a Hikaru or Gaelco game set (airtrix, braveff, pharrier, atvtrack, smashdrv...)", 300);
      destroy_core();
      return false;
    case ContentOutcome::files_missing:
      for (const auto& [path, why] : content.unreadable)
        frontend_log(3, "%s cannot be read: %s\n", path.c_str(), why.c_str());
      for (const RomFile& file : content.missing)
        frontend_log(3, "%s: %s is missing; MAME keeps it in %s.zip\n", set.c_str(), file.name.c_str(),
                     file.set.empty() ? set.c_str() : file.set.c_str());
      // "Vesk:" appears once, either before the archive note or before "files". For example, with
      // nothing unreadable and one file of set game missing, the text is "Vesk: files missing from
      // game.zip (beside the game or in system/vesk)".
      show_message(std::string(content.unreadable.empty() ? "" : "Vesk: an archive cannot be read (see the log); ") +
                       (content.unreadable.empty() ? "Vesk: files" : "files") + " missing from " +
                       missing_archive_list(set, content.missing) + " (beside the game or in system/vesk)",
                   600);
      destroy_core();
      return false;
    case ContentOutcome::loaded:
      break;
  }
  core.list = std::move(content.list);
  core.game = std::move(content.game);
  const Game& game = *core.game;
  const MachineFamily family = machine_family(game);
  if (family == MachineFamily::unknown) {
    frontend_log(3, "'%s' is a %s game, neither a Hikaru nor a Gaelco game\n", set.c_str(),
                 game.mach.c_str());
    destroy_core();
    return false;
  }

  // Options are read for this game, and only the game's option group is shown; a game with no
  // group shows the same as before any game was loaded.
  read_options(core.settings, game.name);
  const std::optional<std::string_view> group = option_group(game.name);
  show_game_options(group.value_or(""));
  unsigned pixel_format = RETRO_PIXEL_FORMAT_XRGB8888;
  environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &pixel_format);

  // The context is requested before any board is built, so a frontend that offers neither
  // interface refuses the game without building one.
  graphics_api() = request_context();
  if (!graphics_api()) {
    destroy_core();
    return false;
  }
  frontend_log(1, "renderer: %s\n", *graphics_api() == GraphicsApi::vulkan ? "Vulkan" : "OpenGL");

  // Only the family's own board is built, and a null result from its builder fails the load.
  if (family == MachineFamily::hikaru) core.hikaru = build_hikaru(game);
  if (family == MachineFamily::gaelco) core.gaelco = make_gaelco(core);
  if (!core.hikaru && !core.gaelco) {
    frontend_log(3, "the board could not be made for '%s'\n", set.c_str());
    destroy_core();
    return false;
  }

  // The panel gets a card button only when the Hikaru board has a card reader; card_reader_of is
  // always null for a Gaelco game.
  core.panel.set_controls(game, card_reader_of(core) != nullptr);
  set_input_descriptors(core.panel.controls(), port_devices(), core.panel.card_button());

  retro_multichannel_audio_callback& multichannel = multichannel_audio();
  multichannel = {};
  // Multichannel audio is asked for only when the game has an option group. An answer without a
  // write function counts as not offered, and the struct is cleared.
  if (group) {
    const bool taken =
        environment(kRetroEnvironmentGetMultichannelAudio, &multichannel) && multichannel.write;
    if (!taken) multichannel = {};
    frontend_log(1, "sound: multi-channel %s\n",
                 taken ? "taken (4.0 has four channels)" : "not offered (4.0 is Both)");
  }

  const char* audio_thread = option_value("vesk_audio_thread");
  // The audio thread is used only when the option is exactly "enabled" and the frontend accepts
  // the callback; its set-state callback does nothing.
  if (audio_thread && std::strcmp(audio_thread, "enabled") == 0) {
    retro_audio_callback callback{audio_callback, [](bool) {}};
    core.audio_thread = environment(RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK, &callback);
  }
  reset_audio_buffer();
  if (core.audio_thread) frontend_log(1, "sound: on RetroArch's audio thread\n");

  retro_rumble_interface rumble{};
  if (environment(RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE, &rumble))
    core.set_rumble_state = rumble.set_rumble_state;

  // The Hikaru gets this core's screen and panel, and loads its saves, before its first reset;
  // drop_boards clears these pointers again.
  if (core.hikaru) {
    core.hikaru->screen = &core.screen;
    core.hikaru->panel = &core.panel;
    core.hikaru->load_saves(saves_folder());
    core.hikaru->reset();
  }

  const char* threaded = option_value("vesk_threaded");
  // Threading is on unless the option is exactly "disabled", so a missing option still runs the
  // board on its own thread.
  core.threaded = !(threaded && std::strcmp(threaded, "disabled") == 0);
  start_board_thread(core);
  frontend_log(1, "%s (%s) loaded%s\n", game.title.c_str(), set.c_str(),
               core.threaded ? ", the board on a thread of its own" : "");
  return true;
}

}  // extern "C"

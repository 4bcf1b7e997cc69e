#pragma once

// The loaded content's one object: the game, its board and everything the
// front end keeps for it, behind one process-wide pointer from
// retro_load_game to retro_unload_game.

#include <libretro.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "games/game.h"
#include "libretro/board_thread.h"
#include "libretro/gaelco.h"
#include "libretro/options.h"
#include "libretro/panel.h"
#include "libretro/rumble.h"
#include "libretro/screen.h"

struct retro_multichannel_audio_callback;

namespace vesk {

class Hikaru;

enum class GraphicsApi { opengl, vulkan };

struct LibretroCore {
  JsonRef list;
  std::optional<Game> game;
  std::unique_ptr<Hikaru> hikaru;
  std::unique_ptr<GaelcoMachine> gaelco;
  std::unique_ptr<GaelcoDrawing> gaelco_drawing;
  uint32_t gaelco_drawing_scale = 1;
  PmxScene gaelco_scene;                      // the last finished Neon 250 scene
  std::vector<uint32_t> gaelco_dropped_images;  // a rebuilt board's images, for the drawing to drop
  bool new_scene = false;
  bool blank = false;
  CabinetInputs gaelco_inputs;  // the inputs handed to the Gaelco frame
  uint32_t gaelco_scale = 1;
  uint32_t gaelco_upscale_mode = 0;
  bool gaelco_fragment_lists = false;
  LibretroScreen screen;
  LibretroPanel panel;
  std::string system_folder = ".";
  std::string save_folder = ".";
  bool context_ready = false;
  std::vector<int16_t> samples;  // interleaved sound-out samples of the frame
  bool samples_pending = false;
  uint32_t channels = 2;
  bool audio_thread = false;            // sound goes through the frontend's audio callback
  std::vector<int16_t> woofer_samples;  // the Gaelco woofer's pairs of the frame
  retro_set_rumble_state_t set_rumble_state = nullptr;
  RumbleState rumble;
  BoardThread board_thread;
  bool threaded = true;
  bool frame_was_run = false;  // since the load, the last reset or the last loss of the context
  CoreSettings settings;
  int64_t speed_clock = 0;
  uint32_t speed_count = 0;
  bool failure_told = false;  // the board's fatal error was reported

  // True once the board stopped on a fatal error: its saves are not written
  // and it is never destroyed (its parked thread still points into it).
  bool board_failed() { return board_thread.failure().has_value(); }
  // Destroys the boards, or keeps them for the process when they failed.
  void drop_boards();

  ~LibretroCore();
};

// The current core, or null.
LibretroCore* current_core();

// The devices chosen for ports 0 and 1 (1 RetroPad, 4 light gun).
std::array<unsigned, 2>& port_devices();

// The saves folder of the loaded game.
std::string saves_folder();

// The interface in use once a game has loaded with a context.
std::optional<GraphicsApi>& graphics_api();

// Asks the frontend for a hardware context (OpenGL 4.3 core or Vulkan 1.3,
// by the renderer option and the frontend's preference, the other when the
// first is refused). None when both are refused, after the message.
std::optional<GraphicsApi> request_context();

// The frontend made or remade its context / is about to lose it.
void context_reset();
void context_destroy();

// Makes a loaded core current; the previous one goes whole after it.
void make_current(std::unique_ptr<LibretroCore> core);
// Destroys the current core (its board thread stopped first).
void destroy_core();

// The frontend's multi-channel audio function and its companion value,
// asked for at each load (cleared when not given).
retro_multichannel_audio_callback& multichannel_audio();
// Forgets the frontend's multi-channel audio function.
void forget_multichannel_audio();

// Starts the board thread. Frames always run on it, so that a fatal error
// parks it instead of ending the process; without the threaded option
// retro_run waits for each frame it asks for.
void start_board_thread(LibretroCore& core);

// The frontend's audio thread: hands over what the frames left in the shared
// buffer, at most 1024 frames a call.
void audio_callback();
// Empties the shared buffer and sets it to two channels (each load).
void reset_audio_buffer();
// The frames the shared buffer holds now.
size_t audio_buffer_frames();

// Stops the pads' motors that the last update left running.
void stop_rumble(LibretroCore& core);

// Mixes the frame's sound into the core's sound-out samples.
void mix_sound(LibretroCore& core);
// Hands the sound-out samples to the frontend.
void send_audio(LibretroCore& core);

// Builds the Gaelco game of the core's game (set by the Gaelco board's work
// and by tests); none when not set or when it fails.
using GaelcoFactory = std::function<std::unique_ptr<GaelcoMachine>(LibretroCore&)>;
void set_gaelco_factory(GaelcoFactory factory);
std::unique_ptr<GaelcoMachine> make_gaelco(LibretroCore& core);
using GaelcoDrawingFactory = std::function<std::unique_ptr<GaelcoDrawing>()>;
void set_gaelco_drawing_factory(GaelcoDrawingFactory factory);

// Makes the renderer of a Hikaru game once the context is ready: the
// factory's when one is set (tests' stand-ins), else the Renderer on a
// drawing of the interface in use, its programs made ready.
using RendererFactory = std::function<std::unique_ptr<FrameRenderer>(Hikaru&)>;
void set_renderer_factory(RendererFactory factory);
// For a Gaelco game, the Gaelco drawing.
void create_renderer();
// True while a test's stand-in renderer or Gaelco drawing is set: they draw
// on no graphics interface, so the context reset sets none up.
bool stand_in_drawing();

}  // namespace vesk

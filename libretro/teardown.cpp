// Taking down what retro_load_game built, whole (unload, deinit) or in part
// (reset builds the board again from the same game). In every teardown the
// board thread stops before the saves are written and before anything it
// uses goes, and the renderer goes before the board whose memories it reads.

#include <libretro.h>

#include "content/content.h"
#include "hikaru/hikaru.h"
#include "libretro/card_slot.h"
#include "libretro/core.h"
#include "libretro/frontend.h"
#include "sh4/fast_memory.h"

namespace vesk {

namespace {

// Told once: with no board the core has nothing to reset again, and
// retro_run hands over no frame, so without the message the game would
// only stand still.
void tell_board_not_rebuilt() {
  frontend_log(3, "reset: the board could not be made again\n");
  show_message("Vesk: the board could not be made again; load the game again", 600);
}

// Once in the process: the log has each file's line.
void tell_saves_unwritten() {
  static bool told = false;
  if (told) return;
  told = true;
  show_message("Vesk: the game's saves could not be written (see the log)", 300);
}

void reset_gaelco(LibretroCore& core) {
  core.board_thread.stop();
  // A board stopped by a fatal error keeps its flash as it was.
  if (!core.board_failed()) {
    core.gaelco->save_nvram();
    // The drawing stays: the old board's textures go with the next scene.
    const std::vector<uint32_t> keys = core.gaelco->image_keys();
    core.gaelco_dropped_images.insert(core.gaelco_dropped_images.end(), keys.begin(), keys.end());
  }
  core.drop_boards();
  core.gaelco = make_gaelco(core);
  if (!core.gaelco) {
    // retro_run does nothing while the core holds no board.
    tell_board_not_rebuilt();
    return;
  }
  core.panel.set_controls(*core.game);
  core.new_scene = core.blank = core.samples_pending = core.frame_was_run = core.failure_told = false;
  start_board_thread(core);
  frontend_log(1, "reset: the board made again\n");
}

void reset_hikaru(LibretroCore& core) {
  core.board_thread.stop();
  // A board stopped by a fatal error keeps its saves as they were.
  if (!core.board_failed()) core.hikaru->write_saves();
  core.frame_was_run = false;
  core.samples_pending = false;
  core.failure_told = false;
  core.screen.renderer.reset();
  // The old board goes before the new one is built: its network board
  // releases the listening port (and ends its threads) so that the new one
  // can bind it, and a reset keeps the cabinet link.
  core.drop_boards();
  core.hikaru = build_hikaru(*core.game);
  if (!core.hikaru) {
    // The core holds no board now: retro_run returns at once rather than
    // wait for a board thread that does not run.
    tell_board_not_rebuilt();
    return;
  }
  core.panel.set_controls(*core.game, card_reader_of(core) != nullptr);
  core.hikaru->screen = &core.screen;
  core.hikaru->panel = &core.panel;
  core.hikaru->load_saves(saves_folder());
  core.hikaru->reset();
  if (core.context_ready) create_renderer();
  start_board_thread(core);
  frontend_log(1, "reset: the board made again\n");
}

}  // namespace

}  // namespace vesk

using namespace vesk;

extern "C" {

RETRO_API void retro_reset(void) {
  LibretroCore* core = current_core();
  if (!core) return;
  if (core->gaelco) {
    reset_gaelco(*core);
  } else if (core->hikaru) {
    reset_hikaru(*core);
  }
}

RETRO_API void retro_unload_game(void) {
  LibretroCore* core = current_core();
  if (!core) return;
  frontend_log(1, "content unloaded\n");
  show_game_options("");
  forget_multichannel_audio();
  stop_rumble(*core);
  core->board_thread.stop();
  if (!core->board_failed()) {
    // A save that cannot be written (a read-only saves folder) is told in the
    // log by its own line, and once on the screen.
    if (core->hikaru && !core->hikaru->write_saves()) tell_saves_unwritten();
    if (core->gaelco && !core->gaelco->save_nvram()) tell_saves_unwritten();
  }
  core->screen.renderer.reset();
  core->gaelco_drawing.reset();
  destroy_core();
}

RETRO_API void retro_deinit(void) {
  destroy_core();
  // The frontend's own fault handling is whole again before it may unload
  // the core, even with a stopped board's CPUs still parked.
  sh4_put_back_fault_actions();
}

}  // extern "C"

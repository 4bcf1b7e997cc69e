// retro_run: the frontend's inputs turned into the cabinet's, one board frame
// run (on the board thread, or here), and the frame's sound and picture
// handed over, in the order each board family needs.

#include <libretro.h>

#include <chrono>
#include <optional>
#include <string>

#include "hikaru/hikaru.h"
#include "libretro/card_slot.h"
#include "libretro/core.h"
#include "libretro/frontend.h"
#include "libretro/hw_context.h"

namespace vesk {

namespace {

void send_pending_audio(LibretroCore& core) {
  if (!core.samples_pending) return;
  core.samples_pending = false;
  send_audio(core);
}

void speed_line(LibretroCore& core, uint32_t frame_number) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  if (core.speed_count++ == 0) {
    core.speed_clock = now;
    return;
  }
  if (core.speed_count >= 601) {
    const double seconds = double(now - core.speed_clock) / 1e9;
    frontend_log(1, "speed: %.1f frames a second (60 is full speed), frame %u\n",
                 seconds > 0 ? 600.0 / seconds : 0.0, frame_number);
    core.speed_count = 1;
    core.speed_clock = now;
  }
}

// One board frame on the board thread, waited for (without the threaded
// option the frame runs within retro_run all the same).
void run_and_wait(LibretroCore& core) {
  core.board_thread.ask_frame();
  core.board_thread.wait_idle();
}

// After a fatal error the board stays stopped: the message is told once, and
// every frame repeats the last picture.
bool board_stopped(LibretroCore& core) {
  const std::optional<std::string> failure = core.board_thread.failure();
  if (!failure) return false;
  if (!core.failure_told) {
    core.failure_told = true;
    frontend_log(3, "the board stopped: %s\n", failure->c_str());
    show_message("Vesk: the board stopped: " + *failure, 600);
  }
  empty_frame(640 * core.settings.scale, 480 * core.settings.scale);
  return true;
}

// Runs the board's part and gives the board's frame number, read while the
// board thread is idle (the speed line reads no counter the board is writing).
uint32_t run_hikaru(LibretroCore& core, bool card_press) {
  FrameRenderer& renderer = *core.screen.renderer;
  Hikaru& board = *core.hikaru;
  const CoreSettings& s = core.settings;
  if (!core.threaded) {
    renderer.rotate_lists();
    card_between_frames(core, card_press);
    run_and_wait(core);
    if (core.board_failed()) return board.frame_number();
    renderer.take_frame(board.frame_number());
    renderer.apply_options(s.scale, s.upscale_mode, s.anisotropy);
    renderer.draw_frame();
    renderer.hand_over_picture();
    mix_sound(core);
    send_pending_audio(core);
    update_rumble(core);
    return board.frame_number();
  }
  core.board_thread.wait_idle();
  const uint32_t frame_number = board.frame_number();
  if (core.board_failed()) return frame_number;
  card_between_frames(core, card_press);
  const bool was_run = core.frame_was_run;
  if (was_run) {
    renderer.take_frame(frame_number);
    mix_sound(core);
    update_rumble(core);
    // The board's texture writes and resets wait until this frame is drawn.
    core.screen.set_pending();
  } else {
    core.screen.clear_pending();
  }
  renderer.rotate_lists();
  core.board_thread.ask_frame();
  core.frame_was_run = true;
  send_pending_audio(core);
  if (!was_run) {
    empty_frame(640 * s.scale, 480 * s.scale);
    return frame_number;
  }
  renderer.apply_options(s.scale, s.upscale_mode, s.anisotropy);
  renderer.draw_frame();
  core.screen.clear_pending();
  renderer.hand_over_picture();
  return frame_number;
}

// The panel's block, as the board's poll takes it, becomes the Gaelco frame's.
void give_gaelco_inputs(LibretroCore& core) {
  core.panel.poll(core.gaelco_inputs);
  core.gaelco_scale = core.settings.scale;
  core.gaelco_upscale_mode = core.settings.upscale_mode;
  if (core.gaelco_upscale_mode == 2 && !core.gaelco_drawing->can_draw_native()) core.gaelco_upscale_mode = 1;
  core.gaelco_fragment_lists = core.gaelco_drawing->can_list_fragments();
}

void take_gaelco_frame(LibretroCore& core) {
  if (core.gaelco->take_scene(core.gaelco_scene)) {
    core.new_scene = true;
    std::vector<uint32_t>& dropped = core.gaelco_scene.dropped_images;
    dropped.insert(dropped.end(), core.gaelco_dropped_images.begin(), core.gaelco_dropped_images.end());
    core.gaelco_dropped_images.clear();
  }
  core.blank = !core.gaelco->display_on();
  mix_sound(core);
  update_rumble(core);
}

void present_gaelco_picture(LibretroCore& core) {
  GaelcoDrawing& drawing = *core.gaelco_drawing;
  if (core.new_scene) {
    if (core.settings.scale != core.gaelco_drawing_scale) {
      drawing.set_scale(core.settings.scale);
      core.gaelco_drawing_scale = core.settings.scale;
    }
    drawing.draw_scene(core.gaelco_scene, core.settings.anisotropy);
    core.new_scene = false;
  }
  if (core.blank) {
    drawing.hand_over_blank(core.settings.scale);
  } else {
    drawing.hand_over_picture();
  }
}

void run_gaelco_frame(LibretroCore& core) {
  core.gaelco->run_frame(core.gaelco_inputs, core.gaelco_scale, core.gaelco_upscale_mode,
                         core.gaelco_fragment_lists);
}

uint32_t run_gaelco(LibretroCore& core) {
  if (!core.threaded) {
    give_gaelco_inputs(core);
    run_and_wait(core);
    if (core.board_failed()) return core.gaelco->frame_counter();
    take_gaelco_frame(core);
    send_pending_audio(core);
    present_gaelco_picture(core);
    return core.gaelco->frame_counter();
  }
  core.board_thread.wait_idle();
  const uint32_t frame_number = core.gaelco->frame_counter();
  if (core.board_failed()) return frame_number;
  const bool was_run = core.frame_was_run;
  if (was_run) take_gaelco_frame(core);
  give_gaelco_inputs(core);
  core.board_thread.ask_frame();
  core.frame_was_run = true;
  send_pending_audio(core);
  if (was_run) {
    present_gaelco_picture(core);
  } else {
    empty_frame(640 * core.settings.scale, 480 * core.settings.scale);
  }
  return frame_number;
}

}  // namespace

void start_board_thread(LibretroCore& core) {
  if (core.gaelco) {
    LibretroCore* c = &core;
    core.board_thread.start([c] { run_gaelco_frame(*c); });
  } else if (core.hikaru) {
    Hikaru* board = core.hikaru.get();
    core.board_thread.start([board] { board->run_frame(); });
  }
}

}  // namespace vesk

using namespace vesk;

extern "C" RETRO_API void retro_run(void) {
  LibretroCore* core = current_core();
  if (!core || (!core->hikaru && !core->gaelco)) return;
  if (retro_input_poll_t poll = frontend().input_poll) poll();
  core->panel.map_inputs(read_input, port_devices());
  // A press of the card button belongs to this frame, or to none that runs.
  const bool card_press = core->panel.take_card_press();
  if (core->context_ready &&
      ((core->gaelco && !core->gaelco_drawing) || (core->hikaru && !core->screen.renderer)))
    create_renderer();
  if ((core->gaelco && !core->gaelco_drawing) || (core->hikaru && !core->screen.renderer)) {
    // No board frame runs without a drawing.
    empty_frame(640, 480);
    return;
  }
  bool updated = false;
  if (environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) && updated)
    read_options(core->settings, core->game ? core->game->name : std::string());
  if (board_stopped(*core)) return;
  // What the frontend drew since the last frame may have left OpenGL errors
  // that the drawing's checks would take for its own.
  forget_frontend_gl_errors();
  const uint32_t frame_number = core->gaelco ? run_gaelco(*core) : run_hikaru(*core, card_press);
  if (board_stopped(*core)) return;
  speed_line(*core, frame_number);
}

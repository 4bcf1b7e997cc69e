#pragma once

// The frontend's side of the core: the callbacks it handed over, the
// environment call and the core's log sink. Process-wide, set and used on the
// frontend's thread.

#include <libretro.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace vesk {

struct FrontendCallbacks {
  retro_environment_t environment = nullptr;
  retro_video_refresh_t video_refresh = nullptr;
  retro_audio_sample_batch_t audio_sample_batch = nullptr;
  retro_input_poll_t input_poll = nullptr;
  retro_input_state_t input_state = nullptr;
};

// The frontend's log function (GET_LOG_INTERFACE), kept when a later request
// fails. The board's lines reach it from the board thread too.
void set_frontend_log(retro_log_printf_t log);
retro_log_printf_t frontend_log_function();

FrontendCallbacks& frontend();

// The environment call; false without an environment callback.
bool environment(unsigned command, void* data);

// Formats into at most 2047 characters and hands "[Vesk] <text>" to the
// frontend's log at `level` (1 information, 2 warning, 3 error), or prints it
// on standard error without a log callback. The text carries its own line end.
void frontend_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// An on-screen message for that many frames (SET_MESSAGE).
void show_message(const std::string& text, unsigned frames);

// A frame with no picture of that size (the frontend shows the last one
// again); nothing without a video callback.
void empty_frame(unsigned width, unsigned height);

// One read of the frontend's inputs; 0 without an input_state callback.
int16_t read_input(unsigned port, unsigned device, unsigned index, unsigned id);

}  // namespace vesk

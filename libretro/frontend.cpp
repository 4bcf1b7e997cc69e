/*
 * Keeps the frontend's callbacks in one process-wide record and routes the core's output through
 * them. Environment calls, log lines, on-screen messages, empty frames and input reads each fall
 * back to false, standard error, 0 or nothing when their callback is missing. The log function
 * sits in an atomic, so the board thread's lines, passed through the log sink set here, can read
 * it while the frontend's thread replaces it.
 */
#include "libretro/frontend.h"

#include <cstdarg>
#include <cstdio>

#include "common/log.h"

namespace vesk {

FrontendCallbacks& frontend() {
  static FrontendCallbacks callbacks;
  return callbacks;
}

namespace {

std::atomic<retro_log_printf_t> g_log{nullptr};

// Every line of the board and the game list goes to the frontend's log, with
// the core's name before it.
void board_line(LogLevel level, std::string_view line) {
  if (retro_log_printf_t log = g_log.load())
    log(retro_log_level(level), "[Vesk] %.*s", int(line.size()), line.data());
}

}  // namespace

// A null log also removes the sink, so board lines then go wherever the common log sends them
// without a sink.
void set_frontend_log(retro_log_printf_t log) {
  g_log.store(log);
  set_log_sink(log ? board_line : nullptr);
}

retro_log_printf_t frontend_log_function() { return g_log.load(); }

bool environment(unsigned command, void* data) {
  retro_environment_t call = frontend().environment;
  return call && call(command, data);
}

void frontend_log(int level, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  // Longer text is cut at 2047 characters, so a cut line may lose its line end.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (retro_log_printf_t log = g_log.load()) {
    log(retro_log_level(level), "[Vesk] %s", text);
  } else {
    std::fprintf(stderr, "[Vesk] %s", text);
  }
}

void show_message(const std::string& text, unsigned frames) {
  retro_message message{text.c_str(), frames};
  environment(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
}

void empty_frame(unsigned width, unsigned height) {
  if (retro_video_refresh_t refresh = frontend().video_refresh) refresh(nullptr, width, height, 0);
}

int16_t read_input(unsigned port, unsigned device, unsigned index, unsigned id) {
  retro_input_state_t state = frontend().input_state;
  return state ? state(port, device, index, id) : 0;
}

}  // namespace vesk

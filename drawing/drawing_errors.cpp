/*
 * Reports faults the renderer survives through a once-only error log, and fatal ones by printing
 * and aborting.
 */
#include "drawing/drawing_errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/log.h"

namespace vesk {

void print_error_once(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 characters plus the terminator.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (should_tell(format, text)) log_error("%s\n", text);
}

void renderer_fatal(const char* text) {
  std::fprintf(stderr, "renderer: %s\n", text);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vesk

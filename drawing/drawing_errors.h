#pragma once

// How the renderer and the drawings report faults: ones they survive (a bad
// record in a display list) through a limited "ERROR: " line, ones the
// picture cannot go on from by ending the process.

namespace vesk {

// Formats into 512 bytes and prints "ERROR: <text>\n" on standard error when
// should_tell agrees (each distinct text once).
void print_error_once(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "renderer: <text>\n" on standard error and aborts.
[[noreturn]] void renderer_fatal(const char* text);

}  // namespace vesk

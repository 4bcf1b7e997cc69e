#pragma once

#include <cstdio>
#include <string_view>

namespace vesk {

// Stops the process on a fault the emulation cannot go on from: prints
// "FATAL: <text>" on standard error (the text cut to 1023 characters) and
// aborts, with no destructors and nothing saved. Callers put their context
// (processor, PC, ...) into the text.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A thread that may stop without taking the process down (the front end's
// board thread) installs a handler for itself: fatal_error prints its line,
// then calls the handler with the text, which must not return (it parks the
// thread). Threads without one abort as above. Null removes it.
using FatalHandler = void (*)(const char* text);
void set_thread_fatal_handler(FatalHandler handler);

// The process-wide limiter of repeated warnings. Each distinct text is told
// once in the life of the process; each key (a format string, compared by
// address, not by contents) tells at most 8 distinct texts.
bool should_tell(const char* key, std::string_view text);

// The program's lines. Information (what was built, loaded or linked) goes to
// standard output, warnings and errors to standard error; an error line
// begins "ERROR: ". A front end that has a log of its own installs a sink,
// which then takes every line instead.
enum class LogLevel { info = 1, warning = 2, error = 3 };

// Takes one whole line (its newline included) of the given level. Called on
// whichever thread has the line; the sink must allow that.
using LogSink = void (*)(LogLevel level, std::string_view line);

// Installs the sink for every line from now on; null goes back to standard
// output and standard error.
void set_log_sink(LogSink sink);

// A line already formatted, its newline included, to the sink or stream.
void log_line(LogLevel level, std::string_view line);

// Formats into at most 2047 characters and hands the text on as one line of
// its level; log_error puts "ERROR: " before it. The caller writes the newline.
void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line of a part whose owner chooses where its lines go: standard output
// or standard error stand for the log (the line at `level`, told once per
// text under `key` unless the key is null); any other stream, a test's or a
// tool's file, takes the line as it is, every time. Null tells nothing.
void tell_line(std::FILE* stream, LogLevel level, const char* key, std::string_view line);

// Formats into at most 511 characters and hands the text on as a line of its
// level (the caller's text, "ERROR: " included, as it is) when
// should_tell(format, text) allows it. The caller writes the newline.
void tell_limited(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vesk

/*
 * Routes every line of the program either to an installed sink or to standard output and standard
 * error, formats printf-style lines into fixed stack buffers, and stops the process on fatal
 * faults after an optional per-thread handler. One process-wide limiter, guarded by a mutex,
 * remembers each text already told and counts distinct texts per key address; should_tell,
 * tell_line and tell_limited consult it before a line goes out. The sink is an atomic pointer, so
 * it can be swapped while other threads are logging.
 */
#include "common/log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vesk {

namespace {

// A ninth distinct text under one key is refused, however new it is.
constexpr uint32_t kTextsPerKey = 8;

class MessageLimiter {
 public:
  bool should_tell(const char* key, std::string_view text) {
    std::lock_guard lock(mutex_);
    // told_ is shared by all keys, so a text already told under one key is refused under any
    // other, and a repeat never uses up one of the key's slots.
    if (told_.find(std::string(text)) != told_.end()) return false;
    // Keyed by pointer: two equal format strings at different addresses count apart. The first
    // lookup of a key adds it with a count of 0.
    uint32_t& count = per_key_[key];
    if (count >= kTextsPerKey) return false;
    ++count;
    told_.emplace(text);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> told_;
  std::unordered_map<const char*, uint32_t> per_key_;
};

MessageLimiter& limiter() {
  // Never freed: warnings may come from other threads while the process ends.
  static MessageLimiter* instance = new MessageLimiter;
  return *instance;
}

std::atomic<LogSink> log_sink{nullptr};

// The prefix is copied in first and the formatted text goes after it. vsnprintf gives the
// untruncated length, so it is clamped: a 7-character "ERROR: " and n = 3000 gives length 2047.
void log_formatted(LogLevel level, const char* prefix, const char* format, va_list args) {
  char text[2048];
  const size_t start = std::strlen(prefix);
  std::memcpy(text, prefix, start);
  const int n = std::vsnprintf(text + start, sizeof text - start, format, args);
  if (n < 0) return;
  const size_t length = std::min(start + size_t(n), sizeof text - 1);
  log_line(level, std::string_view(text, length));
}

}  // namespace

namespace {
// Thread-local, so a handler affects only the thread that installed it.
thread_local FatalHandler t_fatal_handler = nullptr;
}  // namespace

void set_thread_fatal_handler(FatalHandler handler) { t_fatal_handler = handler; }

void set_log_sink(LogSink sink) { log_sink.store(sink); }

void log_line(LogLevel level, std::string_view line) {
  if (const LogSink sink = log_sink.load()) {
    sink(level, line);
    return;
  }
  // Each line out at once, so that information and errors keep their order
  // when standard output is a pipe or a file.
  std::FILE* stream = level == LogLevel::info ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

void log_info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_formatted(LogLevel::info, "", format, args);
  va_end(args);
}

void log_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_formatted(LogLevel::warning, "", format, args);
  va_end(args);
}

void log_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_formatted(LogLevel::error, "ERROR: ", format, args);
  va_end(args);
}

void fatal_error(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "FATAL: %s\n", text);
  std::fflush(stderr);
  // fatal_error writes straight to standard error, not through the sink; if the handler returns,
  // abort still runs.
  if (FatalHandler handler = t_fatal_handler) handler(text);
  std::abort();
}

bool should_tell(const char* key, std::string_view text) { return limiter().should_tell(key, text); }

void tell_line(std::FILE* stream, LogLevel level, const char* key, std::string_view line) {
  if (!stream) return;
  // Only the two standard streams go through the log and the limiter; any other stream is written
  // raw and not flushed here.
  if (stream == stdout || stream == stderr) {
    if (!key || should_tell(key, line)) log_line(level, line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stream);
}

void tell_limited(LogLevel level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // A truncated text keeps the buffer's 511 characters.
  size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  if (should_tell(format, std::string_view(text, length))) log_line(level, std::string_view(text, length));
}

}  // namespace vesk

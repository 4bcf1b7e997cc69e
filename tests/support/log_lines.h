#pragma once

// A capture of the log's lines, for tests that check what a part tells
// without depending on standard output or standard error, and so on what
// other threads of the program write there.

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/log.h"

namespace vesk::test {

// Collects the log's lines while it lives: every thread's, or with
// `own_thread` only those told on the thread that made it (a board's link or
// sound thread then adds nothing, whenever it speaks).
class LogLines {
 public:
  explicit LogLines(bool own_thread = false) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.lines.clear();
    s.only = own_thread ? std::this_thread::get_id() : std::thread::id();
    set_log_sink(keep);
  }
  ~LogLines() { set_log_sink(nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> all() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.lines;
  }
  std::string text() const {
    std::string out;
    for (const std::string& line : all()) out += line;
    return out;
  }
  void clear() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.lines.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::thread::id only;  // none: every thread
  };
  static State& state() {
    static State kept;
    return kept;
  }
  static void keep(LogLevel, std::string_view line) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.only == std::thread::id() || s.only == std::this_thread::get_id()) s.lines.emplace_back(line);
  }
};

}  // namespace vesk::test

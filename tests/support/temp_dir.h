#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vesk::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file (folders made), for fixtures.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Makes a named pipe (FIFO) at `path`: a reader that opens it waits for a writer.
void make_fifo(const std::filesystem::path& path);

// Runs `call`, which may open the FIFO at `fifo`, and tells whether it
// returned within 30 seconds. When it did not, a writer opens the FIFO
// and closes it again, so that the blocked call ends and the test can go on.
bool returns_without_waiting(const std::filesystem::path& fifo, const std::function<void()>& call);

// The names in `folder` that hold `part` (left-over temporary files, files moved aside).
std::vector<std::string> names_holding(const std::filesystem::path& folder, const std::string& part);

// All that was written to `file` (a std::tmpfile() handed to the code under
// test as its message stream), from its start; the file is closed.
std::string take_stream_text(std::FILE* file);

// Captures what the process writes on standard error between construction and take().
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string take();

 private:
  int saved_fd_ = -1;
  std::FILE* file_ = nullptr;
  bool taken_ = false;
};

}  // namespace vesk::test

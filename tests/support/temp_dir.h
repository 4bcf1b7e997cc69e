#pragma once

#include <filesystem>
#include <string>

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

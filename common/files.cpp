#include "common/files.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace vesk {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

bool replace_file(const std::string& path, std::span<const uint8_t> bytes) {
  const std::string temporary = path + ".new";
  std::filesystem::path target(path);
  if (target.has_parent_path()) {
    std::error_code ignored;  // a failure shows as a failed open below
    std::filesystem::create_directories(target.parent_path(), ignored);
  }
  bool ok = false;
  if (std::FILE* f = std::fopen(temporary.c_str(), "wb")) {
    bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    bool closed = std::fclose(f) == 0;
    ok = written && closed && std::rename(temporary.c_str(), path.c_str()) == 0;
  }
  if (!ok) {
    std::fprintf(stderr, "ERROR: cannot write '%s'\n", path.c_str());
    std::remove(temporary.c_str());
  }
  return ok;
}

std::optional<Bytes> read_whole_file(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  Bytes result;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) result.insert(result.end(), chunk, chunk + n);
  if (std::ferror(f.get())) return std::nullopt;
  return result;
}

std::optional<Bytes> read_whole_file_exact(const std::string& path, size_t size) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  Bytes result(size, 0);
  if (std::fread(result.data(), 1, size, f.get()) != size) return std::nullopt;
  if (std::fgetc(f.get()) != EOF) return std::nullopt;  // the file is longer
  return result;
}

}  // namespace vesk

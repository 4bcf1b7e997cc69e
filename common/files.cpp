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

bool replace_file_with(const std::string& path, const std::function<bool(std::FILE*)>& write) {
  const std::string temporary = path + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  const bool written = write(f);
  const bool closed = std::fclose(f) == 0;
  if (written && closed && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  std::remove(temporary.c_str());
  return false;
}

bool replace_file(const std::string& path, std::span<const uint8_t> bytes) {
  std::filesystem::path target(path);
  if (target.has_parent_path()) {
    std::error_code ignored;  // a failure shows as a failed open below
    std::filesystem::create_directories(target.parent_path(), ignored);
  }
  const bool ok = replace_file_with(path, [&](std::FILE* f) {
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  });
  if (!ok) std::fprintf(stderr, "ERROR: cannot write '%s'\n", path.c_str());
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

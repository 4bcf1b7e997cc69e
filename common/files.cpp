#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "common/log.h"

namespace vesk {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// A new file beside `path` for writing, named "<path>.new-" and six random
// letters. O_EXCL with O_CREAT fails on any name that exists, a link
// included, so nothing planted there is written through; a name taken by
// another writer is skipped for the next.
std::FILE* create_temporary(const std::string& path, std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  for (int attempt = 0; attempt < 64; ++attempt) {
    name = path + ".new-";
    uint64_t bits = (uint64_t(device()) << 32) | device();
    for (int i = 0; i < 6; ++i, bits /= sizeof kLetters - 1) name += kLetters[bits % (sizeof kLetters - 1)];
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    if (std::FILE* f = ::fdopen(fd, "wb")) return f;
    ::close(fd);
    ::unlink(name.c_str());
    return nullptr;
  }
  return nullptr;
}

// Opens for reading without blocking on a pipe, then keeps the stream only
// for a regular file (the check is made on what was opened, not on the name,
// so the name cannot change between the two).
FilePointer open_regular(const std::string& path, ReadFault& fault, struct stat& info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fault = errno == ENOENT || errno == ENOTDIR ? ReadFault::missing : ReadFault::unreadable;
    return nullptr;
  }
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    fault = ReadFault::unreadable;
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    fault = ReadFault::not_regular;
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    fault = ReadFault::unreadable;
  }
  return FilePointer(f);
}

std::optional<Bytes> refuse(ReadFault* out, ReadFault fault) {
  if (out) *out = fault;
  return std::nullopt;
}

// Fills a fresh temporary beside `path` (create_temporary) through `write`,
// flushed, synced and closed: true with its name in `temporary`, else false
// with the system's error number in `error` and no temporary left.
bool write_temporary(const std::string& path, const std::function<bool(std::FILE*)>& write,
                     std::string& temporary, int& error) {
  errno = 0;
  std::FILE* f = create_temporary(path, temporary);
  if (!f) {
    error = errno;
    return false;
  }
  errno = 0;
  const bool written = write(f);
  error = written ? 0 : errno;
  // Synced before the move: a crash or power loss just after the move finds
  // the new bytes under the name, never an empty file.
  const bool synced = written && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  if (written && !synced) error = errno;
  const bool closed = std::fclose(f) == 0;
  if (written && synced && !closed) error = errno;
  if (written && synced && closed) return true;
  std::remove(temporary.c_str());
  return false;
}

// Moves `from` to `base`, or "<base>-2", "-3", ... "-1000" when that name is
// taken, never over an existing name. The new name, or nothing.
std::optional<std::string> move_to_fresh_name(const std::string& from, const std::string& base) {
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = base + (n == 1 ? "" : "-" + std::to_string(n));
    // renameat2 refuses an existing name; where the file system cannot do
    // that, a hard link (which refuses one too) and the removal of the old
    // name do the same for a file.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
    if (::link(from.c_str(), name.c_str()) == 0) {
      ::unlink(from.c_str());
      return name;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool replace_file_with(const std::string& path, const std::function<bool(std::FILE*)>& write,
                       ReplaceFault* fault) {
  std::string temporary;
  int error = 0;
  if (!write_temporary(path, write, temporary, error)) {
    if (fault) *fault = ReplaceFault{false, temporary, error};
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  error = errno;
  std::remove(temporary.c_str());
  if (fault) *fault = ReplaceFault{true, temporary, error};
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
  if (!ok) log_error("cannot write '%s'\n", path.c_str());
  return ok;
}

std::FILE* open_for_append(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "ab");
  if (!f) ::close(fd);
  return f;
}

std::FILE* open_regular_file(const std::string& path) {
  ReadFault fault = ReadFault::none;
  struct stat info;
  return open_regular(path, fault, info).release();
}

std::optional<Bytes> read_whole_file(const std::string& path, uint64_t limit, ReadFault* fault) {
  ReadFault why = ReadFault::none;
  struct stat info;
  FilePointer f = open_regular(path, why, info);
  if (!f) return refuse(fault, why);
  if (uint64_t(info.st_size) > limit) return refuse(fault, ReadFault::other_size);
  Bytes result;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    if (n > limit - result.size()) return refuse(fault, ReadFault::other_size);  // it grew past the limit
    result.insert(result.end(), chunk, chunk + n);
  }
  if (std::ferror(f.get())) return refuse(fault, ReadFault::unreadable);
  if (fault) *fault = ReadFault::none;
  return result;
}

std::optional<Bytes> read_whole_file_exact(const std::string& path, size_t size, ReadFault* fault) {
  ReadFault why = ReadFault::none;
  struct stat info;
  FilePointer f = open_regular(path, why, info);
  if (!f) return refuse(fault, why);
  if (uint64_t(info.st_size) != size) return refuse(fault, ReadFault::other_size);
  Bytes result(size, 0);
  if (std::fread(result.data(), 1, size, f.get()) != size) {
    return refuse(fault, std::ferror(f.get()) ? ReadFault::unreadable : ReadFault::other_size);
  }
  if (std::fgetc(f.get()) != EOF) return refuse(fault, ReadFault::other_size);  // it grew since
  if (std::ferror(f.get())) return refuse(fault, ReadFault::unreadable);
  if (fault) *fault = ReadFault::none;
  return result;
}

std::optional<std::string> move_aside(const std::string& path, const std::string& reason) {
  return move_to_fresh_name(path, path + "." + reason);
}

std::optional<std::string> write_aside(const std::string& path, const std::string& reason,
                                       std::span<const uint8_t> bytes) {
  std::string temporary;
  int error = 0;
  const bool written = write_temporary(
      path,
      [&](std::FILE* f) {
        return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      },
      temporary, error);
  if (!written) return std::nullopt;
  std::optional<std::string> name = move_to_fresh_name(temporary, path + "." + reason);
  if (!name) std::remove(temporary.c_str());
  return name;
}

}  // namespace vesk

// retro_serialize_size, retro_serialize and retro_unserialize: the board's
// state file carried in the frontend's buffer behind its 8-byte size.

#include "libretro/save_states.h"

#include <fcntl.h>
#include <libretro.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/byte_order.h"
#include "common/files.h"
#include "common/log.h"
#include "common/state_stream.h"
#include "hikaru/hikaru.h"
#include "hikaru/save_state.h"
#include "libretro/core.h"
#include "libretro/frontend.h"

namespace vesk {

namespace {

// The size offered to the frontend, fixed at its first request after a load.
uint64_t& cached_state_size() {
  static uint64_t size = 0;
  return size;
}

// A Gaelco board's state file: the same header as the Hikaru board's, then
// the board's items through a StateStream.
bool write_gaelco_state(GaelcoMachine& machine, const std::string& path) {
  const std::vector<std::vector<uint8_t>> items = machine.state_items();
  const bool ok = replace_file_with(path, [&](std::FILE* f) {
    const auto header = state_header();
    if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) return false;
    StateStream stream{f, StateStream::kWrite};
    for (const std::vector<uint8_t>& item : items)
      if (item.size() > UINT32_MAX || !stream.write_item(item.data(), uint32_t(item.size()))) return false;
    return true;
  });
  if (!ok) log_error("save state: cannot write '%s'\n", path.c_str());
  return ok;
}

// The board thread is idle for the whole save or load: it runs a frame only
// when retro_run asks for one, on this same thread.
void wait_for_board(LibretroCore& core) {
  if (core.board_thread.running()) core.board_thread.wait_idle();
}

// The frontend's state put where the board's loader reads it. The file
// lives for one call, so it is not synced to the disk (that alone would cost
// more than the load); a link planted under its name is not followed.
bool write_temporary(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  while (ok && size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) {
      data += written;
      size -= size_t(written);
    }
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) {
    log_error("save state: cannot write '%s'\n", path.c_str());
    std::error_code ignored;
    if (fd >= 0) std::filesystem::remove(path, ignored);
  }
  return ok;
}

bool has_board(const LibretroCore* core) { return core && (core->hikaru || core->gaelco) && core->game; }

}  // namespace

std::string state_file_path(const LibretroCore& core) {
  const std::string name = "vesk-" + core.game->name + "." + std::to_string(getpid()) + ".state.tmp";
  return (std::filesystem::path(core.save_folder) / name).string();
}

void forget_state_size() { cached_state_size() = 0; }

bool with_state_file(const std::function<bool(const std::string& path, uint64_t size)>& take) {
  LibretroCore* core = current_core();
  // A board stopped by a fatal error was stopped inside a frame: no state of it.
  if (!has_board(core) || core->board_failed()) return false;
  const std::string path = state_file_path(*core);
  // A frontend's save folder may not be made yet (the board's file writer makes none).
  std::error_code made;
  std::filesystem::create_directories(core->save_folder, made);
  wait_for_board(*core);
  bool ok = core->hikaru ? core->hikaru->save_state(path) : write_gaelco_state(*core->gaelco, path);
  std::error_code no_size;
  const uint64_t size = ok ? std::filesystem::file_size(path, no_size) : 0;
  if (ok && no_size) log_error("save state: cannot read '%s' back\n", path.c_str());
  ok = ok && !no_size && take(path, size);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return ok;
}

}  // namespace vesk

using namespace vesk;

extern "C" {

RETRO_API size_t retro_serialize_size(void) {
  if (cached_state_size() != 0) return cached_state_size();
  uint64_t n = 0;
  if (!with_state_file([&](const std::string&, uint64_t size) {
        n = size;
        return true;
      }))
    return 0;
  cached_state_size() = n + kStateRoom + 8;
  return cached_state_size();
}

RETRO_API bool retro_serialize(void* data, size_t size) {
  uint8_t* out = static_cast<uint8_t*>(data);
  return with_state_file([&](const std::string& path, uint64_t n) {
    if (size < 8 || size - 8 < n) {
      frontend_log(3, "save state: %zu bytes, more than the %zu the frontend has room for\n", size_t(n),
                   size);
      return false;
    }
    // Read straight into the frontend's buffer: a state is about 110 MB.
    std::FILE* f = open_regular_file(path);
    const bool read = f && std::fread(out + 8, 1, size_t(n), f) == n;
    if (f) std::fclose(f);
    if (!read) {
      log_error("save state: cannot read '%s' back\n", path.c_str());
      return false;
    }
    store_le<uint64_t>(out, n);
    return true;
  });
}

RETRO_API bool retro_unserialize(const void* data, size_t size) {
  LibretroCore* core = current_core();
  if (!has_board(core) || core->board_failed() || !data || size < 8) return false;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const uint64_t n = load_le<uint64_t>(in);
  if (n > size - 8) return false;
  const std::string path = state_file_path(*core);
  std::error_code made;
  std::filesystem::create_directories(core->save_folder, made);
  if (!write_temporary(path, in + 8, size_t(n))) return false;
  wait_for_board(*core);
  const bool ok = core->hikaru ? core->hikaru->load_state(path) : core->gaelco->load_state(path);
  core->new_scene = false;
  core->frame_was_run = false;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!ok) {
    // The Hikaru board checks a whole state before it changes anything, so a
    // refused one leaves its game running; the Gaelco loader resets its board.
    frontend_log(3, core->hikaru ? "save state: not one of this game and build; the game goes on\n"
                                 : "save state: not one of this game and build; the game started again\n");
    return false;
  }
  return true;
}

}  // extern "C"

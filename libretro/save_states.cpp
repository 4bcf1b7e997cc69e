// retro_serialize_size, retro_serialize and retro_unserialize: the board's
// state file carried in the frontend's buffer behind its 8-byte size.

#include "libretro/save_states.h"

#include <fcntl.h>
#include <libretro.h>
#include <signal.h>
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
#include "gaelco/gaelco_persist.h"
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
bool write_gaelco_state(GaelcoMachine& machine, std::FILE* f, const std::string& name) {
  const auto header = gaelco_state_header();
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  ok = ok && machine.write_state_items(f);
  ok = ok && std::fflush(f) == 0;
  if (!ok) log_error("save state: cannot write '%s'\n", name.c_str());
  return ok;
}

// The board thread is idle for the whole save or load: it runs a frame only
// when retro_run asks for one, on this same thread.
void wait_for_board(LibretroCore& core) {
  if (core.board_thread.running()) core.board_thread.wait_idle();
}

bool& unnamed_allowed() {
  static bool allowed = true;
  return allowed;
}

// Whether a process of this id runs (one of another user's counts).
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The named scratch files "vesk-<set>.<id>.state.tmp" that processes which
// no longer run left in the folder (a crash between making and removing
// one) are removed; a name is removed, never followed.
void remove_dead_leftovers(const LibretroCore& core) {
  const std::string prefix = "vesk-" + core.game->name + ".";
  const std::string suffix = ".state.tmp";
  std::error_code error;
  for (std::filesystem::directory_iterator it(core.save_folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = pid_t(std::stol(id));
    if (pid <= 0 || pid == getpid() || process_runs(pid)) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

// The scratch file that carries a state between the board and the
// frontend's buffer (about 110 MB, for one call). Unnamed where the file
// system allows it (O_TMPFILE), so that nothing stays behind whatever
// happens to the process; else under state_file_path, made afresh: an
// exclusive create never opens what is there (a planted link or file is
// removed by its name, and what it points at is never written).
class ScratchFile {
 public:
  ~ScratchFile() {
    if (file_) std::fclose(file_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool open(const LibretroCore& core) {
    int fd = -1;
    if (unnamed_allowed()) fd = ::open(core.save_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      name_ = (std::filesystem::path(core.save_folder) / "(unnamed state file)").string();
    } else {
      remove_dead_leftovers(core);
      name_ = state_file_path(core);
      for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST && attempt == 0) ::unlink(name_.c_str());
        else if (fd < 0) break;
      }
      if (fd >= 0) path_ = name_;
    }
    if (fd >= 0) file_ = ::fdopen(fd, "w+b");
    if (!file_) {
      if (fd >= 0) ::close(fd);
      log_error("save state: cannot write '%s': %s\n", name_.c_str(), std::strerror(errno));
      return false;
    }
    return true;
  }
  std::FILE* file() const { return file_; }
  // What messages call it.
  const std::string& name() const { return name_; }
  // A path that opens it: its name, or its descriptor's.
  std::string path() const {
    return path_.empty() ? "/proc/self/fd/" + std::to_string(::fileno(file_)) : path_;
  }

 private:
  std::FILE* file_ = nullptr;
  std::string name_;
  std::string path_;  // when named: removed at the end
};

bool has_board(const LibretroCore* core) { return core && (core->hikaru || core->gaelco) && core->game; }

}  // namespace

std::string state_file_path(const LibretroCore& core) {
  const std::string name = "vesk-" + core.game->name + "." + std::to_string(getpid()) + ".state.tmp";
  return (std::filesystem::path(core.save_folder) / name).string();
}

void use_unnamed_state_file(bool allowed) { unnamed_allowed() = allowed; }

void forget_state_size() { cached_state_size() = 0; }

bool with_state_file(const std::function<bool(std::FILE* file, uint64_t size)>& take) {
  LibretroCore* core = current_core();
  // A board stopped by a fatal error was stopped inside a frame: no state of it.
  if (!has_board(core) || core->board_failed()) return false;
  // A frontend's save folder may not be made yet (the board's file writer makes none).
  std::error_code made;
  std::filesystem::create_directories(core->save_folder, made);
  ScratchFile scratch;
  if (!scratch.open(*core)) return false;
  wait_for_board(*core);
  bool ok = false;
  if (core->hikaru) {
    // On the board thread, as a frame: a fatal error there stops the board,
    // not the frontend.
    core->screen.begin_state_job(true);
    core->board_thread.run_job([&] { ok = core->hikaru->save_state_to(scratch.file(), scratch.name()); });
    core->screen.end_state_job(false);
    if (core->board_failed()) return false;
  } else {
    ok = write_gaelco_state(*core->gaelco, scratch.file(), scratch.name());
  }
  const long size = ok ? std::ftell(scratch.file()) : -1;
  if (ok && (size < 0 || std::fseek(scratch.file(), 0, SEEK_SET) != 0)) {
    log_error("save state: cannot read '%s' back\n", scratch.name().c_str());
    ok = false;
  }
  return ok && take(scratch.file(), uint64_t(size));
}

}  // namespace vesk

using namespace vesk;

extern "C" {

RETRO_API size_t retro_serialize_size(void) {
  if (cached_state_size() != 0) return cached_state_size();
  uint64_t n = 0;
  if (!with_state_file([&](std::FILE*, uint64_t size) {
        n = size;
        return true;
      }))
    return 0;
  cached_state_size() = n + kStateRoom + 8;
  return cached_state_size();
}

RETRO_API bool retro_serialize(void* data, size_t size) {
  uint8_t* out = static_cast<uint8_t*>(data);
  return with_state_file([&](std::FILE* f, uint64_t n) {
    if (size < 8 || size - 8 < n) {
      frontend_log(3, "save state: %zu bytes, more than the %zu the frontend has room for\n", size_t(n),
                   size);
      return false;
    }
    // Read straight into the frontend's buffer: a state is about 110 MB.
    if (std::fread(out + 8, 1, size_t(n), f) != n) {
      log_error("save state: cannot read the state back\n");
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
  std::error_code made;
  std::filesystem::create_directories(core->save_folder, made);
  // The frontend's state put where the board's loader reads it. The file
  // lives for one call, so it is not synced to the disk (that alone would
  // cost more than the load).
  ScratchFile scratch;
  if (!scratch.open(*core)) return false;
  if (std::fwrite(in + 8, 1, size_t(n), scratch.file()) != n || std::fflush(scratch.file()) != 0 ||
      std::fseek(scratch.file(), 0, SEEK_SET) != 0) {
    log_error("save state: cannot write '%s'\n", scratch.name().c_str());
    return false;
  }
  wait_for_board(*core);
  bool ok = false;
  if (core->hikaru) {
    // On the board thread, as a frame: whatever a loaded state makes the
    // board do stops the board on a fatal error, never the frontend.
    core->screen.begin_state_job(false);
    core->board_thread.run_job([&] { ok = core->hikaru->load_state_from(scratch.file(), scratch.name()); });
    core->screen.end_state_job(ok && !core->board_failed());
  } else {
    ok = core->gaelco->load_state(scratch.path());
  }
  core->new_scene = false;
  core->frame_was_run = false;
  if (core->board_failed()) {
    frontend_log(3, "save state: the board stopped while taking it\n");
    return false;
  }
  if (!ok) {
    // Both boards check a whole state before they change anything, so a
    // refused one leaves the game running.
    frontend_log(3, "save state: not one of this game and build; the game goes on\n");
    return false;
  }
  return true;
}

}  // extern "C"

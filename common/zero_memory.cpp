#include "common/zero_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/log.h"

namespace vesk {

namespace {

// The living memories that have an object, for backing(): made and looked up
// on board set-up only, never on the emulation's paths. The list and its lock
// are never destroyed: a board held by a static object (a frontend's core
// left loaded at exit) goes after every function-local static made later.
struct Living {
  const uint8_t* data;
  size_t size;
  int fd;
};
std::mutex& living_lock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}
std::vector<Living>& living() {
  static std::vector<Living>* const memories = new std::vector<Living>;
  return *memories;
}

// Whether a memory object of `size` bytes may be made: sizing one counts
// against the file-size limit (ulimit -f), and going past it sends SIGXFSZ,
// which ends the process unless it is caught. Above the limit the memory is
// a private mapping, told once.
bool object_fits(size_t size) {
  rlimit limit = {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur)
    return true;
  static const char text[] =
      "memory: the file-size limit (ulimit -f) is below the emulated memories' sizes: they are private "
      "mappings, which translated code reaches through the page tables rather than its memory view\n";
  if (should_tell(text, text)) log_info("%s", text);
  return false;
}

}  // namespace

ZeroMemory::ZeroMemory(size_t size) : size_(size) {
  if (size == 0) return;
  // MAP_NORESERVE: nothing is committed until it is touched, as with a
  // private anonymous mapping.
  const int fd = object_fits(size) ? memfd_create("vesk-memory", MFD_CLOEXEC) : -1;
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    if (p != MAP_FAILED) {
      data_ = static_cast<uint8_t*>(p);
      fd_ = fd;
      const std::lock_guard<std::mutex> hold(living_lock());
      living().push_back({data_, size_, fd_});
      return;
    }
  }
  if (fd >= 0) close(fd);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) fatal_error("board: out of memory for a memory of %zu bytes", size);
  data_ = static_cast<uint8_t*>(p);
}

ZeroMemory::~ZeroMemory() {
  if (!data_) return;
  if (fd_ >= 0) {
    const std::lock_guard<std::mutex> hold(living_lock());
    auto& list = living();
    list.erase(std::remove_if(list.begin(), list.end(), [this](const Living& m) { return m.data == data_; }),
               list.end());
  }
  munmap(data_, size_);
  // Other mappings of the object (a CPU's view) keep it alive until they go.
  if (fd_ >= 0) close(fd_);
}

void ZeroMemory::clear() {
  if (!data_) return;
  // A memory object reads zeros again, in every mapping of it, once its
  // pages are punched out; a private anonymous mapping after MADV_DONTNEED.
  // Should the system refuse, the bytes are cleared by hand.
  const bool cleared =
      fd_ >= 0 ? fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size_)) == 0
               : madvise(data_, size_, MADV_DONTNEED) == 0;
  if (!cleared) std::memset(data_, 0, size_);
}

bool ZeroMemory::backing(const uint8_t* host, size_t size, Backing& out) {
  const std::lock_guard<std::mutex> hold(living_lock());
  for (const Living& m : living()) {
    if (host >= m.data && size <= m.size && static_cast<size_t>(host - m.data) <= m.size - size) {
      out.fd = m.fd;
      out.offset = static_cast<uint64_t>(host - m.data);
      return true;
    }
  }
  return false;
}

}  // namespace vesk

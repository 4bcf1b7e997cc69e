// The fast-memory view of one CPU and the process's fault handler (see
// fast_memory.h).

#include "sh4/fast_memory.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "common/log.h"
#include "common/zero_memory.h"
#include "sh4/host_code.h"

namespace vesk {

// ---- The view ----

namespace {

// The process's mapped address space in bytes (what RLIMIT_AS counts), or
// none when the system does not tell.
std::optional<uint64_t> address_space_used() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = 0;
  uint64_t pages = 0;
  const char* p = text;
  if (*p < '0' || *p > '9') return std::nullopt;
  for (; *p >= '0' && *p <= '9'; ++p) pages = pages * 10 + uint64_t(*p - '0');
  return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

}  // namespace

std::unique_ptr<Sh4FastMemory> Sh4FastMemory::reserve(Refusal* why) {
  if (why) *why = Refusal::none;
  rlimit limit = {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // Unknown use counts as the whole limit: no view rather than a
    // frontend whose driver finds no room.
    const uint64_t used = address_space_used().value_or(limit.rlim_cur);
    if (used > limit.rlim_cur || limit.rlim_cur - used < reserved_bytes + room_beside) {
      if (why) *why = Refusal::address_limit;
      return nullptr;
    }
  }
  void* p = mmap(nullptr, reserved_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    if (why) *why = Refusal::no_space;
    return nullptr;
  }
  return std::unique_ptr<Sh4FastMemory>(new Sh4FastMemory(static_cast<uint8_t*>(p)));
}

Sh4FastMemory::Sh4FastMemory(uint8_t* base) : base_(base), page_protected_(0x20000, 0) {}

Sh4FastMemory::~Sh4FastMemory() {
  for (const Window& w : windows_) close(w.fd);
  munmap(base_, reserved_bytes);
}

bool Sh4FastMemory::map(uint32_t first, uint32_t size, const uint8_t* host, bool writable) {
  if (broken_ || size == 0 || (first & 0xFFF) != 0 || (size & 0xFFF) != 0 ||
      uint64_t{first} + size > view_bytes)
    return false;
  ZeroMemory::Backing backing;
  if (!ZeroMemory::backing(host, size, backing) || (backing.offset & 0xFFF) != 0) return false;
  const int fd = dup(backing.fd);
  if (fd < 0) return false;
  const int protection = PROT_READ | (writable ? PROT_WRITE : 0);
  for (uint32_t view = 0; view < views; ++view) {
    uint8_t* at = base_ + uint64_t{view} * view_bytes + first;
    if (mmap(at, size, protection, MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(backing.offset)) ==
        MAP_FAILED) {
      // The views already mapped go back to nothing.
      for (uint32_t v = 0; v < view; ++v)
        mmap(base_ + uint64_t{v} * view_bytes + first, size, PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
      close(fd);
      return false;
    }
  }
  windows_.push_back({first, size, writable, fd, backing.offset});
  // Code pages already known stay protected in the new mapping.
  if (writable) {
    for (const uint32_t page : protected_list_) {
      if ((page << 12) >= first && (page << 12) - first < size && !set_protection(page, PROT_READ)) {
        give_up();
        return false;
      }
    }
  }
  return true;
}

void Sh4FastMemory::unmap_all() {
  for (const Window& w : windows_) {
    for (uint32_t view = 0; view < views; ++view)
      mmap(base_ + uint64_t{view} * view_bytes + w.first, w.size, PROT_NONE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
    close(w.fd);
  }
  windows_.clear();
}

bool Sh4FastMemory::set_protection(uint32_t page, int protection) {
  for (uint32_t view = 0; view < views; ++view) {
    if (mprotect(base_ + uint64_t{view} * view_bytes + (uint64_t{page} << 12), 0x1000, protection) != 0)
      return false;
  }
  return true;
}

bool Sh4FastMemory::protect_slow(uint32_t page) {
  page_protected_[page] = 1;
  protected_list_.push_back(page);
  const uint32_t address = page << 12;
  for (const Window& w : windows_) {
    if (!w.writable || address < w.first || address - w.first >= w.size) continue;
    if (!set_protection(page, PROT_READ)) {
      give_up();
      return false;
    }
  }
  return true;
}

void Sh4FastMemory::unprotect_all() {
  if (protected_list_.empty()) return;
  for (const uint32_t page : protected_list_) page_protected_[page] = 0;
  protected_list_.clear();
  // Whole windows at once: one call per view, and the mapping's pieces join again.
  for (const Window& w : windows_) {
    if (!w.writable) continue;
    for (uint32_t view = 0; view < views; ++view) {
      if (mprotect(base_ + uint64_t{view} * view_bytes + w.first, w.size, PROT_READ | PROT_WRITE) != 0) {
        give_up();
        return;
      }
    }
  }
}

bool Sh4FastMemory::writable(uint32_t page) const {
  if (broken_ || page_protected_[page & 0x1FFFF]) return false;
  const uint32_t address = (page & 0x1FFFF) << 12;
  for (const Window& w : windows_)
    if (w.writable && address >= w.first && address - w.first < w.size) return true;
  return false;
}

void Sh4FastMemory::give_up() {
  // A mapping that cannot be split further (the system's limit of mappings)
  // would let a store into code pass unseen: nothing is mapped any more, so
  // every access goes the out-of-line way.
  unmap_all();
  broken_ = true;
  static const char text[] =
      "sh4: the host refused to protect code in translated code's memory view; its accesses take the page "
      "tables from now on\n";
  if (should_tell(text, text)) log_error("%s", text);
}

// ---- The fault handler ----

namespace {

// The buffers whose sites the handler knows, copied into a table of the
// library's own that is never freed: the handler, on any thread, reads only
// these slots, never a record another thread may be deleting. A slot is
// written under `registry_lock` (on the thread that makes or destroys a CPU)
// as a sequence lock: odd while it changes. A fault at an address inside a
// buffer can only come from the thread that runs that buffer's CPU, which is
// then alive and is the only thread that changes its site list, so the
// record behind a matching slot can be read.
constexpr size_t code_slot_count = 64;
struct CodeSlot {
  std::atomic<uint32_t> sequence{0};
  std::atomic<uintptr_t> begin{0}, end{0}, view{0};
  std::atomic<Sh4HostCode*> code{nullptr};
};
CodeSlot code_slots[code_slot_count];

// Guards the slots' writers and the handler's installation; never taken by
// the handler. Leaked: CPUs held by static objects may go after it.
std::mutex& registry_lock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}
size_t registered = 0;   // buffers in the slots
bool installed = false;  // on_fault is (or stays, see release) in the process's chain

// The actions that were there before ours, and whether the previous action
// asked to be reset to the default once it ran (SA_RESETHAND): the kernel
// would have reset it, so every later fault takes the default action.
struct sigaction previous_segv;
struct sigaction previous_bus;
std::atomic<bool> previous_spent_segv{false};
std::atomic<bool> previous_spent_bus{false};

const Sh4FaultSite* find_site(const std::vector<Sh4FaultSite>& sites, uint32_t at) {
  const Sh4FaultSite* first = sites.data();
  size_t count = sites.size();
  while (count > 0) {  // lower bound by `at`
    const size_t half = count / 2;
    if (first[half].at < at) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first != sites.data() + sites.size() && first->at == at ? first : nullptr;
}

// The handler that was there before, as the system would have run it: reset
// to the default first when it asked for SA_RESETHAND, its mask (and the
// signal itself unless it asked for SA_NODEFER) blocked around it; the
// default action (or an ignored fault, which the system would not ignore
// either) taken by putting it back and letting the access run again, or by
// sending the signal again when no access raised it. The process thus ends,
// or goes on, exactly as it would without the view.
void pass_on(int signal_number, siginfo_t* info, void* context) {
  const bool bus = signal_number == SIGBUS;
  const struct sigaction& old = bus ? previous_bus : previous_segv;
  std::atomic<bool>& spent = bus ? previous_spent_bus : previous_spent_segv;
  if (spent.load(std::memory_order_acquire) || old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN) {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    if (info == nullptr || info->si_code <= 0) raise(signal_number);
    return;
  }
  if (old.sa_flags & SA_RESETHAND) spent.store(true, std::memory_order_release);
  sigset_t mask = old.sa_mask, kept;
  if (!(old.sa_flags & SA_NODEFER)) sigaddset(&mask, signal_number);
  pthread_sigmask(SIG_BLOCK, &mask, &kept);
  if (old.sa_flags & SA_SIGINFO) {
    old.sa_sigaction(signal_number, info, context);
  } else {
    old.sa_handler(signal_number);
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

// The slot of the buffer holding `rip`, copied out consistently; false when
// none holds it.
bool slot_at(uintptr_t rip, uintptr_t& begin, uintptr_t& view, Sh4HostCode*& code) {
  for (CodeSlot& slot : code_slots) {
    const uint32_t before = slot.sequence.load(std::memory_order_acquire);
    if (before & 1) continue;  // changing: not the faulting thread's own
    const uintptr_t b = slot.begin.load(std::memory_order_relaxed);
    const uintptr_t e = slot.end.load(std::memory_order_relaxed);
    const uintptr_t v = slot.view.load(std::memory_order_relaxed);
    Sh4HostCode* c = slot.code.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.sequence.load(std::memory_order_relaxed) != before) continue;
    if (c == nullptr || rip < b || rip >= e) continue;
    begin = b;
    view = v;
    code = c;
    return true;
  }
  return false;
}

// Async-signal-safe: no allocation, no lock, no call but the previous
// handler's; the only writes are the rewrite of one access and the context.
void on_fault(int signal_number, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const auto rip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  uintptr_t begin = 0, view = 0;
  Sh4HostCode* hc = nullptr;
  if (slot_at(rip, begin, view, hc)) {
    // Only an access into the CPU's own view is one of ours.
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    const Sh4FaultSite* site = view != 0 && address >= view && address - view < Sh4FastMemory::reserved_bytes
                                   ? find_site(hc->fault_sites, static_cast<uint32_t>(rip - begin))
                                   : nullptr;
    if (site != nullptr) {
      // jmp rel32 to the out-of-line path over the access's first bytes.
      // Only this thread runs this buffer, so no other can be inside those
      // bytes.
      uint8_t* at = hc->code + site->patch;
      const auto rel = static_cast<uint32_t>(site->cold - (site->patch + 5));
      at[0] = 0xE9;
      for (unsigned k = 0; k < 4; ++k) at[1 + k] = static_cast<uint8_t>(rel >> (8 * k));
      uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(begin + site->cold);
      ++hc->sites_rewritten;
      return;
    }
  }
  pass_on(signal_number, info, context);
}

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == on_fault;
}

// A handler of ours must never point into a library the frontend has
// unloaded: a frontend's handler installed after ours keeps calling it, and
// so does the process's action until it is put back. The first installation
// therefore keeps the library that holds this code mapped for the rest of
// the process (a program linking it statically is not unloaded anyway).
void keep_library_mapped() {
  Dl_info info = {};
  if (dladdr(reinterpret_cast<void*>(&on_fault), &info) == 0 || info.dli_fname == nullptr) return;
  // A second reference that no dlclose drops: RTLD_NODELETE on the library
  // already loaded.
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Under registry_lock.
void install() {
  if (installed) return;
  static bool kept_mapped = false;
  if (!kept_mapped) {
    keep_library_mapped();
    kept_mapped = true;
  }
  // The previous actions are read before ours goes in, so that a fault
  // meeting ours already finds them whole.
  sigaction(SIGSEGV, nullptr, &previous_segv);
  sigaction(SIGBUS, nullptr, &previous_bus);
  previous_spent_segv.store(false, std::memory_order_release);
  previous_spent_bus.store(false, std::memory_order_release);
  struct sigaction action = {};
  action.sa_sigaction = on_fault;
  // SA_ONSTACK: a thread that has an alternate stack keeps its own choice;
  // none is needed (the handler uses a few hundred bytes).
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
  installed = true;
}

// Under registry_lock, once no buffer is registered: the actions before ours
// go back (the default, if a one-shot one ran), so that the process is as it
// was without the core. An action installed after ours is left alone, and
// ours stays in its chain (passing every fault on): putting ours in again
// later would make it its own previous.
void release() {
  if (!installed) return;
  const struct {
    int number;
    const struct sigaction& previous;
    const std::atomic<bool>& spent;
  } signals[] = {{SIGSEGV, previous_segv, previous_spent_segv}, {SIGBUS, previous_bus, previous_spent_bus}};
  struct sigaction current[2] = {};
  for (size_t k = 0; k < 2; ++k) {
    sigaction(signals[k].number, nullptr, &current[k]);
    if (!is_ours(current[k])) return;
  }
  for (const auto& s : signals) {
    struct sigaction back = s.previous;
    if (s.spent.load(std::memory_order_acquire)) {
      back = {};
      back.sa_handler = SIG_DFL;
      sigemptyset(&back.sa_mask);
    }
    sigaction(s.number, &back, nullptr);
  }
  installed = false;
}

void write_slot(CodeSlot& slot, const Sh4HostCode* code, uint8_t* view) {
  const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  const auto begin = code ? reinterpret_cast<uintptr_t>(code->code) : 0;
  slot.begin.store(begin, std::memory_order_relaxed);
  slot.end.store(code ? begin + code->capacity : 0, std::memory_order_relaxed);
  slot.view.store(reinterpret_cast<uintptr_t>(view), std::memory_order_relaxed);
  slot.code.store(const_cast<Sh4HostCode*>(code), std::memory_order_relaxed);
  slot.sequence.store(sequence + 2, std::memory_order_release);
}

}  // namespace

bool sh4_register_code(Sh4HostCode* code, uint8_t* view) {
  const std::lock_guard<std::mutex> hold(registry_lock());
  for (CodeSlot& slot : code_slots) {
    if (slot.code.load(std::memory_order_relaxed) != nullptr) continue;
    // The handler is in place before the first view fault can happen.
    install();
    write_slot(slot, code, view);
    ++registered;
    return true;
  }
  return false;
}

void sh4_unregister_code(const Sh4HostCode* code) {
  const std::lock_guard<std::mutex> hold(registry_lock());
  for (CodeSlot& slot : code_slots) {
    if (slot.code.load(std::memory_order_relaxed) != code) continue;
    write_slot(slot, nullptr, nullptr);
    if (--registered == 0) release();
    return;
  }
}

void sh4_open_fault_signals() {
  static thread_local bool open = false;
  if (open) return;
  sigset_t faults;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
  open = true;
}

void sh4_put_back_fault_actions() {
  const std::lock_guard<std::mutex> hold(registry_lock());
  release();
}

bool sh4_fault_handler_installed() {
  const std::lock_guard<std::mutex> hold(registry_lock());
  return installed;
}

}  // namespace vesk

// The fast-memory view of one CPU and the process's fault handler (see
// fast_memory.h).

#include "sh4/fast_memory.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/log.h"
#include "common/zero_memory.h"
#include "sh4/host_code.h"

namespace vesk {

// ---- The view ----

std::unique_ptr<Sh4FastMemory> Sh4FastMemory::reserve() {
  void* p = mmap(nullptr, reserved_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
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

// The buffers whose sites the handler knows. A slot is written when a CPU
// turns translation on or goes (on the thread that makes or destroys it) and
// read by the handler on any thread: a fault at an address inside a buffer
// can only come from the thread that runs that buffer's CPU, so the
// buffer's site list is read on the thread that writes it.
constexpr size_t code_slot_count = 64;
std::atomic<Sh4HostCode*> code_slots[code_slot_count];

struct sigaction previous_segv;
struct sigaction previous_bus;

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

// The handler that was there before, as the system would have run it: its
// mask (and the signal itself unless it asked for SA_NODEFER) blocked
// around it; the default action (or an ignored fault, which the system
// would not ignore either) taken by putting it back and letting the access
// run again, or by sending the signal again when no access raised it.
void pass_on(int signal_number, siginfo_t* info, void* context) {
  const struct sigaction& old = signal_number == SIGBUS ? previous_bus : previous_segv;
  if (old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN) {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    if (info == nullptr || info->si_code <= 0) raise(signal_number);
    return;
  }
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

// Async-signal-safe: no allocation, no lock, no call but the previous
// handler's; the only writes are the rewrite of one access and the context.
void on_fault(int signal_number, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const auto rip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  for (std::atomic<Sh4HostCode*>& slot : code_slots) {
    Sh4HostCode* hc = slot.load(std::memory_order_acquire);
    if (hc == nullptr) continue;
    const auto begin = reinterpret_cast<uintptr_t>(hc->code);
    if (rip < begin || rip - begin >= hc->capacity) continue;
    // Only an access into the CPU's own view is one of ours.
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    const auto view = reinterpret_cast<uintptr_t>(hc->fast_base);
    if (view == 0 || address < view || address - view >= Sh4FastMemory::reserved_bytes) break;
    const Sh4FaultSite* site = find_site(hc->fault_sites, static_cast<uint32_t>(rip - begin));
    if (site == nullptr) break;
    // jmp rel32 to the out-of-line path over the access's first bytes. Only
    // this thread runs this buffer, so no other can be inside those bytes.
    uint8_t* at = hc->code + site->patch;
    const auto rel = static_cast<uint32_t>(site->cold - (site->patch + 5));
    at[0] = 0xE9;
    for (unsigned k = 0; k < 4; ++k) at[1 + k] = static_cast<uint8_t>(rel >> (8 * k));
    uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(begin + site->cold);
    ++hc->sites_rewritten;
    return;
  }
  pass_on(signal_number, info, context);
}

}  // namespace

void sh4_install_fault_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_sigaction = on_fault;
    // SA_ONSTACK: a thread that has an alternate stack keeps its own choice;
    // none is needed (the handler uses a few hundred bytes).
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_segv);
    sigaction(SIGBUS, &action, &previous_bus);
  });
}

bool sh4_register_code(Sh4HostCode* code) {
  for (std::atomic<Sh4HostCode*>& slot : code_slots) {
    Sh4HostCode* empty = nullptr;
    if (slot.compare_exchange_strong(empty, code, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void sh4_unregister_code(const Sh4HostCode* code) {
  for (std::atomic<Sh4HostCode*>& slot : code_slots) {
    Sh4HostCode* expected = const_cast<Sh4HostCode*>(code);
    if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
  }
}

}  // namespace vesk

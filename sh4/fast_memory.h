#pragma once

// Fast memory: translated code reaches plain memory as host memory.
//
// Each CPU that translates reserves 4 GB of host address space, one byte
// for each byte of its 32-bit address space, with nothing committed. The
// plain memories of its map (its RAM and what else the board names) are
// mapped into it from their memory objects (ZeroMemory) in all seven 512 MB
// views below 0xE0000000, so that the interpreter, the board and the
// translated code share the same pages. A translated access is then one host
// access at base + address: no table, no range test.
//
// Everything else in the range is unmapped: devices, unmapped addresses, the
// P4 and store-queue areas (at and above 0xE0000000 nothing is ever mapped).
// An access there faults in the host. The fault handler finds the access by
// the host instruction's address among the translated code's access sites,
// rewrites the access into a jump to its out-of-line path (made when the
// block was translated: the page tables, the code-stamp test and the
// call-out), and resumes there; the block pays the fault once per site.
//
// Pages that hold code are write-protected in the view: a translated store
// into one faults and its site is rewritten the same way, so that the
// out-of-line path's stamp test and code-write check see the store, exactly
// as the interpreter's handler does. Protection is taken when a page is first
// stamped (a block built or found matching memory on it) and given back when
// every block is dropped.
//
// A fault that is not at a known site (anywhere else in the process) goes to
// the handler that was installed before, untouched.

#include <cstdint>
#include <memory>
#include <vector>

namespace vesk {

class Sh4HostCode;

class Sh4FastMemory final {
 public:
  static constexpr uint64_t reserved_bytes = uint64_t{1} << 32;
  static constexpr uint32_t view_bytes = 0x20000000;  // one 512 MB view of the 29-bit space
  static constexpr uint32_t views = 7;                // 0x00000000-0xDFFFFFFF

  // Address space a view must leave free beside it under a finite limit of
  // the process's address space (ulimit -v): the frontend, its graphics
  // driver and the board map gigabytes more after the CPUs are made, and
  // the driver fails hard (a crash inside it) when it finds none.
  static constexpr uint64_t room_beside = uint64_t{4} << 30;
  enum class Refusal { none, no_space, address_limit };
  // The reservation, or null when the system refuses it (no_space) or the
  // address-space limit leaves less than room_beside beside it
  // (address_limit), with the reason in `why`.
  static std::unique_ptr<Sh4FastMemory> reserve(Refusal* why = nullptr);
  ~Sh4FastMemory();
  Sh4FastMemory(const Sh4FastMemory&) = delete;
  Sh4FastMemory& operator=(const Sh4FastMemory&) = delete;

  uint8_t* base() const { return base_; }
  // Maps `size` bytes at physical `first` (both page multiples) in all
  // seven views from the memory object behind `host`, read-only unless
  // `writable`. False when the memory has no object or the system refuses:
  // the pages stay unmapped (their accesses take the out-of-line path).
  bool map(uint32_t first, uint32_t size, const uint8_t* host, bool writable);
  // Every window unmapped again.
  void unmap_all();
  // Write-protects the 4 KB page (29-bit page index) in every view when a
  // writable window maps it. False when the system refused: then every
  // window has been unmapped and stays so (see `broken`).
  bool protect(uint32_t page) {
    if (page_protected_[page & 0x1FFFF]) return true;
    return protect_slow(page & 0x1FFFF);
  }
  // Every protected page writable again.
  void unprotect_all();
  // The system refused a protection: no window is mapped any more, so
  // every access takes the out-of-line path, which tests the stamps.
  bool broken() const { return broken_; }
  // Whether translated code may store into the page through the view
  // (mapped writable and not protected); for tests.
  bool writable(uint32_t page) const;

 private:
  struct Window {
    uint32_t first;
    uint32_t size;
    bool writable;
    int fd;  // a duplicate of the memory's object, held while mapped
    uint64_t offset;
  };
  explicit Sh4FastMemory(uint8_t* base);
  bool protect_slow(uint32_t page);
  bool set_protection(uint32_t page, int protection);
  void give_up();

  uint8_t* base_;
  std::vector<Window> windows_;
  std::vector<uint8_t> page_protected_;  // by 29-bit page index
  std::vector<uint32_t> protected_list_;
  bool broken_ = false;
};

// One access of translated code that may fault: the offset of its host
// instruction in the code buffer (a pair's second instruction has its own
// entry), where its rewrite goes (the first instruction of the access, at
// least 5 bytes), and its out-of-line path.
struct Sh4FaultSite {
  uint32_t at;
  uint32_t patch;
  uint32_t cold;
};

// The code buffers whose sites the fault handler knows, with the view each
// one's CPU reaches. The first registration installs the process's SIGSEGV
// and SIGBUS handler, keeping the actions that were there before, to which
// every fault that is not at a site of registered code goes; it also keeps
// the library holding the handler mapped for the rest of the process, since
// a frontend may unload it while an action (ours, or a later one chaining to
// ours) still points into it. When the last buffer goes, the actions before
// ours are put back, unless another was installed over ours meanwhile.
// False when the table of buffers is full (the CPU then goes without its
// view).
bool sh4_register_code(Sh4HostCode* code, uint8_t* view);
void sh4_unregister_code(const Sh4HostCode* code);
// Puts the actions before ours back now, whatever is registered: for a
// frontend's last call into the core (retro_deinit), when no CPU runs any
// more, though a board stopped by a fatal error keeps its CPUs, parked, for
// the rest of the process. A CPU registered later installs the handler again.
void sh4_put_back_fault_actions();
// Whether on_fault is in the process's chain; for tests.
bool sh4_fault_handler_installed();

// Unblocks SIGSEGV and SIGBUS on the calling thread, once per thread: a
// view's fault on a thread that blocks them would end the process (the
// system forces the default action on a blocked fault), and a frontend may
// call the core, or start the board's thread, with every signal blocked.
// Called by every CPU that has a view, each time it runs.
void sh4_open_fault_signals();

}  // namespace vesk

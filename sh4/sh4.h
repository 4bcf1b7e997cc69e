#pragma once

// One SH-4 processor: its register file and the state that the core, the
// memory paths, the on-chip modules, the DMA controller, the block cache and
// the run loop share. A board makes one per CPU on its own Sh4Bus and a
// board-owned 0x10000-byte on-chip register image.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "sh4/fast_memory.h"
#include "sh4/sh4_block.h"
#include "sh4/sh4_bus.h"
#include "sh4/sh4_state.h"

namespace vesk {

class Sh4HostCode;    // translated code of one CPU (absent until enable_host_code)
struct Sh4MemAccess;  // one memory access of a translated op
struct Sh4IdleLoops;  // the idle-loop analyser's records and scratch
struct IdleRecord;
struct IdleReplay;

// Word numbers in the register file. The order is an interface: translated
// code and the idle-loop watch address the file by word number.
namespace sh4r {
inline constexpr unsigned r0 = 0;  // R0-R15; R0-R7 always of the selected bank
inline constexpr unsigned pc = 16;
inline constexpr unsigned pr = 17;
inline constexpr unsigned gbr = 18;
inline constexpr unsigned vbr = 19;
inline constexpr unsigned dbr = 20;
inline constexpr unsigned mach = 21;
inline constexpr unsigned macl = 22;
inline constexpr unsigned spc = 23;
inline constexpr unsigned ssr = 24;
inline constexpr unsigned sgr = 25;
inline constexpr unsigned sr = 26;      // SR without T, always masked by sr_mask
inline constexpr unsigned t = 27;       // T, 0 or 1; the architectural SR is (SR | T)
inline constexpr unsigned r_bank = 28;  // R0_BANK-R7_BANK: the bank not selected
inline constexpr unsigned fr = 36;      // FR0-FR15
inline constexpr unsigned xf = 52;      // XF0-XF15
inline constexpr unsigned fpul = 68;
inline constexpr unsigned fpscr = 69;
inline constexpr unsigned count = 70;
}  // namespace sh4r

// SR bits that exist: MD (30), RB (29), BL (28), FD (15), M (9), Q (8),
// IMASK (7-4), S (1). T (bit 0) lives in its own word.
inline constexpr uint32_t sh4_sr_mask = 0x700083F2;
inline constexpr uint32_t sh4_sr_md = 1u << 30;
inline constexpr uint32_t sh4_sr_rb = 1u << 29;
inline constexpr uint32_t sh4_sr_bl = 1u << 28;
inline constexpr uint32_t sh4_sr_imask = 0xF0;

inline constexpr unsigned sh4_source_count = 45;
inline constexpr uint32_t sh4_page_count = 1u << 20;     // 4 KB pages of the 32-bit space
inline constexpr uint32_t sh4_physical_pages = 0x20000;  // 4 KB pages of the 29-bit space
// The 4 KB page of the 29-bit physical space an address falls in, and whether
// an address is in the on-chip register areas (P4's 0xFF and its 0x1F alias).
inline uint32_t sh4_physical_page(uint32_t address) { return (address >> 12) & 0x1FFFF; }
inline bool sh4_is_onchip(uint32_t address) { return (address >> 24) == 0xFF || (address >> 24) == 0x1F; }
inline constexpr uint32_t sh4_onchip_size = 0x10000;
inline constexpr uint32_t sh4_reg_icr = 0xD00000;  // ICR in the on-chip register areas
inline constexpr size_t sh4_op_store_size = 4194304;
inline constexpr uint32_t sh4_block_slots = 0x10000;

// Interrupt source numbers that the CPU and the boards name.
inline constexpr unsigned sh4_source_nmi = 0;
inline constexpr unsigned sh4_source_dmte0 = 22;
inline constexpr unsigned sh4_source_dmae = 26;
inline constexpr unsigned sh4_source_tuni0 = 27;

// One entry of the idle-loop analyser's load and store logs.
struct IdleLogEntry {
  uint32_t address;
  uint32_t size;
  uint64_t value;
  int32_t step;
  bool changed;
  uint64_t old_value;
};

// Frees a table made by sh4_zeroed_table.
struct Sh4FreeDelete {
  size_t bytes = 0;
  void operator()(void* p) const;
};
// A table made once at its full size, zero-filled by fresh pages from the
// system, so that pages a board never fills are never backed.
template <typename T>
using Sh4Table = std::unique_ptr<T[], Sh4FreeDelete>;
void* sh4_zeroed_table(size_t bytes);
// Zeroes `bytes` bytes of such a table from byte `from` without reading them:
// whole pages go back to the system (they read as zeros again and are backed
// only when next written), the ragged ends are cleared by hand.
void sh4_clear_table(void* table, size_t from, size_t bytes);

class Sh4 final {
 public:
  struct InterruptSource {
    uint32_t pending;
    uint32_t priority;
    uint32_t vector_offset;
    uint32_t intevt;
  };

  struct Stats {
    uint64_t instructions_run = 0;
    uint64_t cycles_skipped = 0;
    uint64_t blocks_decoded = 0;
    uint64_t drops = 0;
    uint64_t watch_turns_in_code = 0;  // the run loop's turns made by watch_turn_host
  };

  // Builds the CPU and resets it. The image must be 0x10000 bytes; clock
  // modes 0-5 choose FRQCR's reset value.
  Sh4(Sh4Bus& bus, std::span<uint8_t> onchip, bool master, uint8_t slave_endian, uint32_t clock_mode);
  ~Sh4();
  Sh4(const Sh4&) = delete;
  Sh4& operator=(const Sh4&) = delete;

  // ---- Core: reset, snapshot, fatal stop (core.cpp) ----
  void reset();
  void capture_state(Sh4State& out) const;
  // Puts a record back. A record that cannot come from a CPU (a chosen
  // source out of range, a run state above 2, a pending interrupt without a
  // source) is refused with an "ERROR: " line and the CPU left as it was;
  // flag bytes other than 0 count as 1.
  bool restore_state(const Sh4State& in);
  // What restore_state refuses, asked without changing anything (a loader
  // checks a whole state before it takes any of it).
  bool check_state(const Sh4State& in) const;
  [[noreturn]] void fail(const char* message, uint32_t value) const;
  [[noreturn]] void fail_at_op(uint32_t index, uint32_t flags, const char* message);
  // Lets a held CPU run: run state running and an exit request.
  void release();
  // Empties the idle-loop analyser's records and its map of known loops.
  void forget_idle_loops();

  // Register file access by name.
  uint32_t& r(unsigned n) { return reg[sh4r::r0 + n]; }
  uint32_t& pc() { return reg[sh4r::pc]; }
  uint32_t& pr() { return reg[sh4r::pr]; }
  uint32_t& sr() { return reg[sh4r::sr]; }
  uint32_t& t() { return reg[sh4r::t]; }
  uint32_t full_sr() const { return reg[sh4r::sr] | reg[sh4r::t]; }

  // ---- Memory access (memory.cpp) ----
  uint64_t read_memory(uint32_t address, unsigned size);
  void write_memory(uint32_t address, unsigned size, uint64_t value);
  void register_host_page(const uint8_t* host, uint32_t index);
  // The RAM window: `size` bytes (a power of two, at least a page) of plain
  // memory at physical `first` (a multiple of the size, below 0x1F000000),
  // held at `host`, that translated code reaches with a range test on the
  // address instead of a page-table walk. Refused (false, and no window)
  // unless the page tables map every page of it to `host` in all seven
  // views, readable and writable. The tables must keep doing so: a board
  // that maps other pages there sets the window again; register_host_page
  // closes it when it takes writes of a page in it to the slow path.
  // With fast memory the window is also the first of the CPU's fast windows.
  bool set_memory_window(uint32_t first, uint32_t size, uint8_t* host);
  void clear_memory_window();
  bool has_memory_window() const { return window_select[0] != 0; }
  // A further window of plain memory that translated code reaches through
  // the CPU's fast-memory view (fast_memory.h): `size` bytes at physical
  // `first` (page multiples, below 0x1F000000) held at `host` in a
  // ZeroMemory. Refused (false) unless the page tables map every page of it
  // to `host` in all seven views for reads and, when `writable`, for writes
  // too, with no deferred page. The board must not defer its writes later
  // (a board that watches writes to a memory leaves it out). Without fast
  // memory a window is only recorded; set_memory_window and
  // clear_memory_window drop every one.
  bool add_fast_window(uint32_t first, uint32_t size, uint8_t* host, bool writable);
  // Whether translated code reaches plain memory through the fast view.
  bool fast_memory_on() const { return fast_memory != nullptr && !fast_memory->broken(); }
  // Slow paths of the instruction handlers; the result says whether the
  // block may go on.
  bool load_slow(uint32_t index, uint32_t flags, uint32_t address, unsigned size, uint64_t& value);
  bool store_slow(const Sh4Op* op, uint32_t address, unsigned size, uint64_t value);
  bool store_long(const Sh4Op* op, uint32_t address, uint32_t value);
  bool slow_read(uint32_t address, unsigned size, uint64_t& value);
  bool slow_write(uint32_t address, unsigned size, uint64_t value);
  bool slow_write_any(uint32_t address, unsigned size, uint64_t value);
  bool write_direct(uint32_t address, unsigned size, uint64_t value);
  // A plain store into a page holding current code, with the code-write
  // check; false for any other address (write_direct takes those).
  bool write_into_code(uint32_t address, unsigned size, uint64_t value);
  // The write page of an address below 0xE0000000, installing a deferred
  // page in all seven views when there is one; null when none.
  uint8_t* write_page_for(uint32_t address);

  // ---- On-chip modules (onchip.cpp, interrupts.cpp, timers.cpp) ----
  void update_interrupts();
  // A line held at its level changes nothing update_interrupts works out
  // (every other input it reads calls it when it changes), so it is not
  // called again: a board that sets its lines at every slice would
  // otherwise rescan the sources and send a running CPU out of its block.
  void set_interrupt_line(unsigned source, uint32_t pending) {
    if (sources[source].pending == pending) return;
    sources[source].pending = pending;
    update_interrupts();
  }
  void set_nmi(uint32_t level);
  // The CPU's own accessors: the low 24 bits of the P4 address.
  uint32_t read_onchip32(uint32_t address24) const;
  uint16_t read_onchip16(uint32_t address24) const;
  void write_onchip32(uint32_t address24, uint32_t value);
  void write_onchip16(uint32_t address24, uint16_t value);
  // The program's register accesses (address as the program gave it).
  bool onchip_read(uint32_t address, unsigned size, uint64_t& value);
  bool onchip_write(uint32_t address, unsigned size, uint64_t value);
  // CPU cycles per peripheral clock and per bus clock; 0 when FRQCR's codes
  // give no whole ratio.
  uint32_t peripheral_ratio() const;
  uint32_t bus_ratio() const;
  // Timer unit: bring the counts up to cycle t (t > tmu_time), the cycles
  // until the next underflow that raises an interrupt, TCNT of a channel at
  // a later cycle without changing anything.
  void sync_timer(uint64_t t);
  uint32_t cycles_to_timer_event();
  uint32_t tcnt_at(unsigned channel, uint64_t t);
  uint64_t timer_divider(unsigned channel);
  // Bus wait states of one slow access.
  uint32_t wait_states(uint32_t address, bool write);

  // ---- DMA controller (dma.cpp) ----
  void update_dma_interrupts();
  bool dma0_armed() const;
  void check_dma_channel(unsigned channel, uint32_t kind);
  void run_armed_dma();
  void run_dma_channel(unsigned channel);

  // ---- Block cache and run loop (the run-loop files) ----
  void run(int32_t cycles);
  void stop_slice();
  void request_exit() { exit_request = 1; }
  // The hook: the run loop calls the bus's reached_hook before running the
  // instruction at the address (29-bit), and blocks end before it. set_hook
  // makes it the only hook; add_hook adds another (a board answering calls
  // at several places).
  void set_hook(uint32_t address);
  void add_hook(uint32_t address);
  bool at_hook(uint32_t address) const {
    if (!hook_armed) return false;
    const uint32_t a = address & 0x1FFFFFFF;
    if (a == hook_address) return true;
    for (uint32_t h : more_hooks)
      if (a == h) return true;
    return false;
  }
  void drop_all_blocks();
  // Starts a new code generation; on a wrap to 0 every generation restarts.
  void mark_code_stale() {
    if (++generation == 0) reset_generations();
  }
  // reset_generations and check_code_write are written (generations.cpp):
  // the memory paths need them.
  void reset_generations();
  void note_code_written(uint32_t address, uint32_t length);
  bool check_code_write(const uint8_t* host, uint32_t length);
  // The SR write of LDC/RTE: T apart, bank exchange, interrupt choice.
  void write_sr(uint32_t value);
  void leave_after(const Sh4Op* op);

  // ======================================================================
  // Data, in this order.
  // 1. Connections.
  Sh4Bus& bus;
  std::span<uint8_t> onchip;
  bool master;
  uint8_t slave_endian;

  // 2. The register file: 70 consecutive words (sh4r).
  uint32_t reg[sh4r::count] = {};

  // 3. 0 running, 1 held, 2 sleeping.
  uint32_t run_state = 1;

  // 4. Run loop and block cache.
  int32_t budget = 0;
  uint32_t overrun = 0;
  Sh4Block* current_block = nullptr;
  uint8_t resume_inside = 0;
  uint32_t generation = 1;
  Sh4Table<uint32_t> page_stamps;      // sh4_physical_pages words
  Sh4Table<uint32_t> block_directory;  // sh4_page_count words
  std::vector<uint32_t> entry_arrays;  // 2048 words per page that has blocks
  std::vector<Sh4Block> kept_blocks;
  std::vector<Sh4Op> op_store;
  std::vector<uint16_t> saved_opcodes;
  std::vector<Sh4Block> block_table;  // sh4_block_slots slots
  std::vector<Sh4Op> scratch_ops;
  uint8_t bump_pending = 0;
  uint8_t exit_request = 0;
  // Set by translated code when a looping block's back edge must take the
  // whole chain step (a call or slow path ran, or the idle watch looks at
  // the block's start); on entry to the block a copy of exit_request.
  uint8_t loop_recheck = 0;
  // Set by a translated block entered under other FPU modes (PR, SZ) than
  // it was translated for: enter_block runs the current block's threaded
  // ops at once.
  uint8_t fpu_mode_miss = 0;
  // The page entries (reads, writes) that translated code found for the
  // last access through a base register, for later accesses through the
  // same unchanged register in the same block; cleared by every slow path.
  uint8_t* reuse_pages[2] = {};
  // The block through which translated code of a trace was entered (the
  // current block then): the trace's guards do not make their blocks the
  // current block; the calls of its code do, before each call.
  Sh4Block* trace_entry_block = nullptr;
  // The page tables as translated code reaches them (from rbx: no host
  // register is kept for them, the register cache has those).
  uint8_t** read_table = nullptr;
  uint8_t** write_table = nullptr;
  uint32_t* stamp_table = nullptr;  // page_stamps, for the out-of-line paths of fast memory
  // The RAM window (set_memory_window), as translated code tests it: an
  // address below 0xE0000000 whose bits under `window_select[0]` equal
  // `window_first` lies in it, at window_host + (address & window_mask).
  // window_select[k] adds the low k bits (0, 1, 3, 7) for accesses of 2^k
  // bytes, so that one test also refuses a misaligned address (first's low
  // bits are clear). Closed: select 0 and first 0x80000000, which no address
  // matches under any select.
  uint32_t window_select[4] = {};
  uint32_t window_first = 0x80000000;
  uint32_t window_mask = 0;
  uint8_t* window_host = nullptr;
  uint8_t hook_armed = 0;
  uint32_t hook_address = 0;
  std::vector<uint32_t> more_hooks;  // hooks beyond the first (add_hook)
  // The idle-loop watch.
  uint32_t idle_snapshot[sh4r::count] = {};
  int32_t idle_budget = 0;
  int32_t idle_chain_left = 0;
  int32_t idle_chain_length = 0;
  int32_t idle_backoff_left = 0;
  uint32_t idle_backoff_level = 0;
  // PC where the last sub-slice ended: a sub-slice that starts there keeps
  // the watch's chain length and back-off.
  uint32_t idle_carry_pc = 1;
  bool idle_candidate = false;
  // watch_turn_host made the run loop's turn up to its watch and left the
  // rest (the hook, find_and_enter) to the run loop, which does not make
  // that part again.
  bool idle_watched = false;
  // The idle-loop recorder.
  bool idle_recording = false;
  bool idle_memory_changed = false;
  uint32_t idle_step = 0;
  uint32_t idle_timer_reads = 0;
  uint32_t idle_timer_step = 0;
  uint32_t idle_timer_channel = 0;
  uint64_t idle_timer_time = 0;
  std::vector<IdleLogEntry> idle_load_log;
  std::vector<IdleLogEntry> idle_store_log;
  // The analyser's known loops: start address of the loop by the address of
  // each of its instructions. (The records themselves come with the
  // analyser.)
  std::unordered_map<uint32_t, uint32_t> idle_map;
  // Switches set by the boards.
  uint8_t analyser_on = 1;
  uint8_t idle_map_on = 0;
  uint8_t serial_answered = 0;
  uint8_t memory_activity = 0;  // set by stores, slow reads and accepted interrupts
  uint8_t timer_read = 0;       // set by TCNT reads

  // 5. Memory maps.
  Sh4Table<uint8_t*> read_pages;        // sh4_page_count, by address >> 12
  Sh4Table<uint8_t*> write_pages;       // sh4_page_count, by address >> 12
  Sh4Table<uint8_t*> deferred_pages;    // sh4_physical_pages, by 29-bit page
  Sh4Table<uint8_t> quiet_pages;        // sh4_physical_pages
  Sh4Table<uint8_t> shared_code_pages;  // sh4_physical_pages
  std::unordered_map<const uint8_t*, uint32_t> host_pages;

  // Fast memory (fast_memory.h): the view of translated code (null when off)
  // and the windows of plain memory the boards named, mapped into it.
  struct FastWindow {
    uint32_t first;
    uint32_t size;
    uint8_t* host;
    bool writable;
  };
  std::unique_ptr<Sh4FastMemory> fast_memory;
  std::vector<FastWindow> fast_windows;
  // The view made again from fast_windows.
  void map_fast_windows();

  // 6. Translation.
  std::unique_ptr<Sh4HostCode, void (*)(Sh4HostCode*)> host_code{nullptr, nullptr};
  uint8_t host_code_on = 0;

  // 7. Interrupt controller.
  uint8_t interrupt_pending = 0;
  int32_t chosen_source = -1;
  InterruptSource sources[sh4_source_count] = {};

  // 8. DMA controller.
  uint8_t dma_armed[4] = {};

  // 9. Timer and clocks.
  uint8_t tmu_running[3] = {};
  uint32_t tmu_count[3] = {};
  uint64_t now = 0;          // CPU cycles since reset (the cycle count)
  uint64_t access_time = 0;  // the exact cycle of the running slow access
  uint64_t tmu_time = 0;     // the cycle up to which the timer counts are synced
  uint32_t subslice_length = 0;
  uint8_t subslice_stop = 0;
  uint8_t slice_stop = 0;
  uint32_t cycles_run = 0;
  uint32_t clock_mode = 0;

  // 10. Performance counters (48 bits used).
  uint8_t pmc_running[2] = {};
  uint64_t pmc[2] = {};

  // 11.
  Stats stats;

  // ---- Run-loop and block-cache additions (owned by the block cache) ----
  // The decoder (decoder.cpp): fills `out` for the opcode at `address` and
  // returns its flow class.
  static uint8_t decode(uint16_t opcode, uint32_t address, Sh4Op& out);
  // Block cache (block_cache.cpp).
  bool build_block(uint32_t start, uint32_t max, Sh4Block& out, std::vector<Sh4Op>& ops);
  bool validate_block(Sh4Block& block);
  void stamp_block_pages(const Sh4Block& block);
  // A page holds code of the current generation: its stamp, and with fast
  // memory its protection in the view (so that translated stores into it
  // take the path that tests the stamp).
  void stamp_page(uint32_t page) {
    page_stamps[page] = generation;
    if (fast_memory) fast_memory->protect(page);
  }
  void enter_block(Sh4Block* block, uint32_t index);
  void find_and_enter();
  void run_partly(Sh4Block& block, uint32_t position);
  void run_through_bus(uint32_t pc);
  // The chain step of the block-ending ops (threaded form) and its
  // revalidating step; the call-out forms give the host address of the next
  // block's translated code, or 1 to return to the run loop.
  void chain();
  void revalidate_chain(uint32_t pc);
  uint64_t chain_host();
  uint64_t revalidate_chain_host(uint32_t pc);
  // Where chain_host finds an allowance of the idle watch used up: the run
  // loop's turn before the slot's block, made without leaving translated
  // code (run_loop.cpp).
  uint64_t watch_turn_host(Sh4Block& block);
  // The idle-loop recorder's logs of fast-path loads and stores.
  void log_load(uint32_t address, uint32_t size, uint64_t value);
  void log_store(uint32_t address, uint32_t size, const uint8_t* host, uint64_t value);
  // The run loop's steps (run_loop.cpp).
  // A pending interrupt whose priority is above SR's mask.
  bool interrupt_acceptable() const {
    return interrupt_pending && chosen_source >= 0 &&
           ((reg[sh4r::sr] & sh4_sr_imask) >> 4) < sources[chosen_source].priority;
  }
  void take_interrupt();
  void watch_rearm();
  void watch_block_entry();
  bool registers_unchanged() const;

  // The record of a block that is not kept (a short block, an instruction
  // fetched through the bus); its ops are in scratch_ops.
  Sh4Block scratch_block{};
  // Start of the translator's code buffer; host_offset counts from here.
  const uint8_t* host_code_base = nullptr;
  // ---- The idle-loop analyser (idle_loop.cpp, timer_loop.cpp) ----
  // Called by the watch when a loop comes back to its start and the simple
  // test fails: true when it skipped; on false with another PC in
  // `loop_start`, that PC starts a known loop holding PC.
  bool skip_idle_loop(uint32_t& loop_start);
  // The 35 tracked registers outside `skip`, then PC, GBR, VBR, DBR, SR,
  // FPSCR and XF0-XF15, and unless `wide` MACH, MACL, SPC, SSR, SGR and
  // R0_BANK-R7_BANK: equal in both 70-word register files.
  bool registers_match(const uint32_t* file, const uint32_t* other, uint64_t skip, bool wide) const;
  // Memory at the address still holds the value (read without side effects).
  bool memory_holds(uint32_t address, uint32_t size, uint64_t value);
  void rebuild_idle_map();
  // Empties the records, the map and the back-off table.
  void clear_idle_records();
  bool analyse_timer_loop(IdleRecord& record);
  // Recomputes the counter-dependent steps for a counter value; the
  // register file is left as it was. False when a branch would go the other
  // way.
  bool replay_idle_loop(const IdleRecord& record, uint32_t counter, IdleReplay& replay);
  bool idle_turn_holds(uint32_t turn);
  std::unique_ptr<Sh4IdleLoops, void (*)(Sh4IdleLoops*)> idle_loops{nullptr, nullptr};
  // ---- Translation (host_code.cpp, translator.cpp, translate_*.cpp) ----
  // Turns translated code on: places the buffer once, emits its entry stub,
  // drops all blocks. host_code_on stays 0 when no buffer could be had.
  void enable_host_code();
  // Fast memory chosen when translation is first turned on and its buffer
  // placed: the view reserved and `record` registered with the fault handler
  // (which installs it), unless VESK_SH4_FASTMEM is off, the host refuses or
  // the address-space limit leaves too little room, or the handler's table
  // is full; one line in the log for each outcome.
  void choose_fast_memory(Sh4HostCode& record);
  // Translates a freshly decoded block into the host buffer (sets host_offset).
  void translate_block(Sh4Block& block);
  void translate_pass(Sh4Block& block);
  // One op of the block being translated: true when it got its own host
  // code, false when its call-out was emitted.
  bool translate_op(uint32_t index, bool sz);
  bool translate_memory_op(unsigned kind, uint32_t index, bool sz);
  // The block at `target` when the trace being translated may go on into
  // it, else null; and the guard that starts its segment (translator.cpp).
  const Sh4Block* trace_candidate(uint32_t target) const;
  // `pc_in`: the host register holding PR, with which a return's guard
  // compares the expected address (PC not stored), or -1 (PC's slot).
  void begin_segment(const Sh4Block& next, bool pc_stored, bool compare_pc, uint32_t exit_site,
                     int pc_in = -1);
  void emit_load(const Sh4MemAccess& access);
  void emit_store(const Sh4MemAccess& access);
  // ---- end of additions ----

 private:
  // Image index of an on-chip register address (bits 23-16 and 7-0).
  static uint32_t onchip_index(uint32_t address) { return ((address >> 8) & 0xFF00) | (address & 0xFF); }
  uint64_t image_read(uint32_t address, unsigned size) const;
  void image_write(uint32_t address, unsigned size, uint64_t value);
  void update_priorities();
  void timer_event();
  void update_timer_line(unsigned channel);
  uint32_t read_port_a();
  void write_port_a(uint16_t value);
  bool dma_register_write(uint32_t address24, unsigned size, uint64_t value);
  void note_slow_load(uint32_t address, unsigned size, uint64_t value);
};

// The register file is addressed by word number.
static_assert(sizeof(Sh4::reg) == 70 * 4);
static_assert(sh4r::sgr == 25 && sh4r::sr == 26 && sh4r::t == 27 && sh4r::r_bank == 28);
static_assert(sh4r::fr == 36 && sh4r::xf == 52 && sh4r::fpul == 68 && sh4r::fpscr == 69);

}  // namespace vesk

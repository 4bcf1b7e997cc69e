#pragma once

// The SH-4 translator's state: one per CPU, owned by the Sh4. Each decoded
// block becomes x86-64 code in a 32 MB buffer that works directly on the
// CPU's register file and page tables, calls the call-out handler of every
// instruction it does not translate itself, and chains into the next
// translated block without returning to the run loop.
//
// Inside translated code (fixed for the whole buffer):
//   rbx  the Sh4 (first argument of every call); register-file word k at
//        [rbx + register_file_at + 4k]
//   r15  with fast memory (fast_memory.h): the CPU's view + 128, so that
//        every access [r15 + address - 128] takes an 8-bit displacement and
//        is long enough to be rewritten into a jump; without it page_stamps
//        (the page tables are read through Sh4::read_table and
//        Sh4::write_table, from rbx, and so are the stamps with fast memory)
//   rbp  the cycle budget (Sh4::budget) and r12 the idle watch's chain
//        allowance (Sh4::idle_chain_left), which every chain step and link
//        takes from: held in registers so that consecutive blocks do not
//        wait on each other's stores to them; written to their fields before
//        every call and at the exit, and loaded again after every call
//   rsi, rdi, r8-r11, r13, r14  the register cache: guest registers held
//        across a block
//   rax, rcx, rdx, xmm0-xmm2 scratch
//   xmm3-xmm15  the floating-point cache: FR0-FR15 held across a block
//        (the entry stub keeps the caller's xmm6-xmm15)
// The cache is written back to the register file before every call, slow
// path, exit and chain step, so whatever a handler, an interrupt, a fault or
// a save state sees is the register file exactly as the interpreter leaves
// it. The cache's registers are volatile across calls: a call forgets them.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "common/x64_emitter.h"
#include "sh4/fast_memory.h"
#include "sh4/sh4_block.h"
#include "sh4/sh4_forms.h"

namespace vesk {

class Sh4;

// Words of the register file that the cache may hold: R0-R15, PR, GBR,
// MACH, MACL and T. Every other word lives in its slot only.
inline constexpr unsigned sh4_register_words = 70;
inline constexpr unsigned sh4_cache_registers = 8;
inline constexpr uint8_t sh4_cache_host[sh4_cache_registers] = {6, 7, 8, 9, 10, 11, 13, 14};  // rsi rdi r8-r11 r13 r14

// What the register cache holds at one point of the translated code.
struct Sh4CacheState {
  int8_t host_of[sh4_register_words];  // host register holding word k, or -1
  int8_t word_of[16];                  // word held by host register r, or -1
  uint16_t dirty = 0;                  // host registers whose value the slot does not have yet
  // The floating-point cache (fpu_register_cache.cpp): FR0-FR15 in xmm registers.
  int8_t xmm_of[16];          // xmm register holding FRk, or -1
  int8_t fr_of[16];           // FR word held by xmm register r, or -1
  uint16_t fpu_dirty = 0;     // xmm registers whose value the slot does not have yet
  void clear();
};
inline constexpr uint8_t sh4_fpu_cache_xmm[13] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// An out-of-line path of one op: the jumps that lead to it, the op whose
// call-out it makes, and where translated code goes on after it, with the
// cache as the jumps leave it (written back before the call) and as the fast
// path leaves it at the resume point (loaded again after the call).
struct Sh4SlowPath {
  uint32_t sites[6];  // offsets of rel32 fields to aim at the path
  uint32_t site_count;
  const Sh4Block* block;  // the block of the op (a trace holds several)
  uint32_t op_index;
  uint32_t resume;  // offset behind the op's own code
  Sh4CacheState at_jump;
  Sh4CacheState at_resume;
};

// One memory access of a memory kind, as the fast path needs it. Register
// operands are word numbers of the register file (slots).
struct Sh4MemAccess {
  uint32_t size;         // 1, 2, 4 or 8
  unsigned base;         // slot of the base register
  int32_t displacement;  // added to the base
  int index;             // slot added to the base, or sh4_no_index
  unsigned data;         // slot loaded or stored (8 bytes: the first of two)
  int32_t adjustment;    // added to the base register after the access
  bool guarded;          // depends on FPSCR.SZ: checked at run time
};
inline constexpr int sh4_no_index = -1;

// A branch whose taken path is emitted after the block's straight-line code.
struct Sh4PendingExit {
  uint32_t site;        // rel32 of the jump to the exit code
  uint32_t index;       // op index of the branch
  bool native;          // the branch was translated (else its call-out decided)
  bool called_out;      // a call-out ran since the loop's start (Sh4HostCode::loop_called_out)
  Sh4CacheState cache;  // the cache at the branch
  uint32_t segment;     // the trace segment of the branch (Sh4HostCode::segments)
};

// One block of a trace: the first is the block being translated; each
// further one is a block that the one before ends in (a constant target, or
// the return address of a call made earlier in the trace), translated again
// in place behind a guard instead of linked to, so that registers stay in
// the host's across the blocks and a loop through them stays one host loop.
struct Sh4TraceSegment {
  const Sh4Block* block;
  uint32_t base;  // index of its first op among the trace's ops (per-op tables)
};

// The out-of-line parts of a guard before a segment (translator.cpp).
struct Sh4TraceGuard {
  uint32_t fallback_sites[2];  // jumps to the fallback (another PC, a guard not armed)
  uint32_t site_count;
  uint32_t no_budget, watched, no_chain;  // jumps of the failed tests (each gives back)
  uint32_t exit_site;  // the jump taken on an exit request (0: none)
  uint32_t charged;  // where the watched PC's test goes back to
  uint32_t body;     // the segment's code
  uint32_t target, length;
  uint32_t site;     // its Sh4LinkSite
  bool pc_stored;    // PC's slot holds the target (or the PC compared with it)
  bool pc_from_pr;   // else PC is PR's value (a return), not the target
  Sh4CacheState cache;
};

// A direct link: the chain step at the end of a block whose next PC is a
// constant. Once the target's block has translated code that matches memory,
// the step's immediates are patched so that it jumps straight into that code
// while the generation it was linked in lasts, after the same budget and
// allowance tests as the table's chain step. Offsets into the buffer.
// A site whose target is read from PC's slot (a return, a jump through a
// register) holds the target it was last linked to, compared with PC first.
struct Sh4LinkSite {
  uint32_t target;         // the guest PC jumped to (1: none yet)
  uint32_t generation_at;  // imm32 compared with Sh4::generation; 0: not linked
  uint32_t length_at[2];   // imm32s of the budget test and charge: the target's length
  uint32_t jump_at;        // rel32 of the jump into the target's code
  uint32_t slot_at;        // imm64: the target's block-table slot
  uint32_t target_at = 0;  // a PC-read site's imm32 of the target; 0 for a constant
  uint32_t generation_copy_at = 0;  // its second generation imm32 (another PC links when stale)
  // A trace guard (not a link): the ops of the block translated in place
  // behind it. Unlinking it sets its generation imm32 to 0, which fails the
  // guard; its fallback arms it again once the same block is found matching
  // memory in the current generation.
  const Sh4Op* inlined_ops = nullptr;
};

class Sh4HostCode final : public X64Emitter {
 public:
  static constexpr uint32_t buffer_size = 0x2000000;  // 32 MB
  static constexpr uint32_t free_margin = 0x8000;     // kept free before each block

  // Fields 2 to 8 of the record (the five emitter fields lead it).
  uint32_t* registers = nullptr;
  uint8_t** read_pages = nullptr;
  uint8_t** write_pages = nullptr;
  uint32_t* page_stamps = nullptr;
  uint32_t page_shift = 12;
  uint32_t page_count = 0x20000;
  uint32_t generation_at = 0;
  uint32_t activity_at = 0;
  uint32_t budget_at = 0;
  bool use_fma = false;
  X64Entry entry = nullptr;

  // What the inline chain step reads besides (see translator.cpp): the block
  // table and the displacements in the Sh4 of the exit request, the idle
  // watch's PC, its chain and idle allowances, and the current block.
  const Sh4Block* block_table = nullptr;
  uint32_t exit_request_at = 0;
  uint32_t watched_pc_at = 0;
  uint32_t chain_left_at = 0;
  uint32_t backoff_left_at = 0;
  uint32_t current_block_at = 0;
  uint32_t trace_entry_block_at = 0;
  uint32_t read_table_at = 0;  // Sh4::read_table and write_table
  uint32_t write_table_at = 0;
  uint32_t loop_recheck_at = 0;
  uint32_t reuse_pages_at = 0;
  uint32_t window_select_at = 0;  // Sh4's RAM window fields
  uint32_t window_first_at = 0;
  uint32_t window_mask_at = 0;
  uint32_t window_host_at = 0;
  uint32_t stamp_table_at = 0;  // Sh4::stamp_table

  // Fast memory: the CPU's view (null: accesses test their range and take
  // the page tables), the access sites of the code in the buffer sorted by
  // offset (read by the fault handler), those of the translation in progress
  // (kept once its last pass is done), and the sites rewritten so far.
  uint8_t* fast_base = nullptr;
  static constexpr int32_t fast_bias = 128;  // r15 = fast_base + fast_bias
  std::vector<Sh4FaultSite> fault_sites;
  std::vector<Sh4FaultSite> pending_faults;
  uint64_t sites_rewritten = 0;
  // The translation's access sites join fault_sites (the buffer only grows
  // until it restarts, so they come after every earlier one).
  void keep_fault_sites();

  // The budget and the chain allowance from their registers into their
  // fields (before a call, at the exit) and back (on entry, after a call).
  void emit_counters_out();
  void emit_counters_in();
  // Emits the entry stub at offset 0 (restarting the buffer, which forgets
  // every link) and sets entry and exit_offset.
  void emit_entry();

  // ---- Direct links (translator.cpp emits the sites, host_code.cpp patches) ----
  std::vector<Sh4LinkSite> link_sites;
  // The linked sites by the block-table slot of their target: a slot that
  // takes another block undoes the links into it.
  std::unordered_map<uint32_t, std::vector<uint32_t>> links_into;
  uint64_t links_made = 0;  // links patched since the CPU was made
  // Undoes the links into one slot, or all of them (the code stays; each
  // site goes back to its chain step and may link again).
  void unlink_slot(uint32_t slot);
  void unlink_all();
  void unlink(uint32_t site);
  // The offset in the Sh4 of a field that translated code reaches from rbx.
  static X64Mem field(uint32_t at) { return x64_mem(3, static_cast<int32_t>(at)); }

  // Scratch state of the translation in progress.
  const Sh4Block* block = nullptr;  // the block of the segment being translated
  const Sh4Block* top = nullptr;    // the trace's first block (whose code this is)
  std::vector<Sh4TraceSegment> segments;
  uint32_t op_base = 0;  // the current segment's base
  std::vector<Sh4TraceGuard> guards;
  // Whether the block's translation is a trace (learnt by the first pass):
  // then every call made by its code first makes the block of the op the
  // current block, from `call_block` (null: the trace's first block, whose
  // current block was kept in Sh4::trace_entry_block on entry).
  bool traced = false;
  const Sh4Block* call_block = nullptr;
  void emit_current_block();
  // Return addresses of the calls (BSR) made in the trace, for the returns
  // (RTS) that follow: a return to the last one continues the trace behind
  // a comparison of PC with it.
  std::vector<uint32_t> returns;
  // The op being translated among the trace's ops (per-op tables).
  uint32_t trace_op() const { return op_base + op_index; }
  std::vector<uint8_t> assumed_sz;  // FPSCR.SZ assumed before each op
  std::vector<Sh4PendingExit> exits;
  std::vector<Sh4SlowPath> slow_paths;
  // Code placed out of line after the block's other code, before its slow
  // paths: an access's page-table path when its RAM window test fails.
  std::vector<std::function<void()>> cold_paths;
  uint32_t op_index = 0;  // the op being translated

  // ---- The register cache (register_cache.cpp) ----
  Sh4CacheState cache;
  uint16_t pinned = 0;    // host registers the op being translated uses: never evicted
  uint32_t age[16] = {};  // last use of each host register, for eviction
  uint32_t clock = 0;
  Sh4CacheState checkpoint;  // the cache at the first jump of the op's slow path
  // Whether the cache may hold the word.
  static bool cacheable(unsigned word);
  uint64_t words_seen = 0;  // the cacheable words the block's code used (all below 64)
  // The words each op of the block uses, learnt by a first translation; the
  // second evicts the word used again last (or never). Empty: evict the
  // least recently used.
  std::vector<uint64_t> op_words;
  bool learning = false;
  uint32_t next_use(unsigned word) const;
  void note_use(unsigned word);
  // A block that branches back to its own start keeps its registers across
  // the loop: its code starts by loading the words its loop uses most
  // (`loop_words`, as many as the cache holds), and a back edge brings the
  // cache back to that state (enter_loop_state) and jumps to `loop_body`
  // after the chain step's tests, without a write-back.
  bool looping = false;
  uint32_t loop_end = 0;    // ops before this index make the loop's body
  uint64_t loop_words = 0;  // the cacheable words they use
  uint32_t loop_body = 0;
  Sh4CacheState loop_state;
  // A call-out since loop_body on the path being translated: it emptied the
  // cache and set Sh4::loop_recheck, so a back edge behind it always takes
  // the whole chain step and gains nothing from the loop's registers.
  bool loop_called_out = false;
  // The loop's words, cut to the cache's size: those the loop's ops use most.
  void choose_loop_words();
  // Starts an op: nothing pinned.
  void begin_op() { pinned = 0; fpu_pinned = 0; }
  // The host register holding a word's value, loaded on first use; pinned.
  unsigned use(unsigned word);
  // The same for a word the op rewrites from its old value: marked dirty.
  unsigned modify(unsigned word);
  // A host register for a word the op sets without reading it: marked dirty.
  unsigned define(unsigned word);
  // T's register for an op that sets T from the flags with emit_set_t,
  // taken before the op sets them: a register just given to T is cleared
  // (xor), so that the setcc of its low byte makes the whole word.
  unsigned define_t();
  // A free host register, pinned, holding no word (evicting the oldest).
  unsigned fresh();
  // From now on the word lives in `host` (a register from `fresh` or its own), dirty.
  void bind(unsigned word, unsigned host);
  // Stores every dirty register into its slot; the cache keeps its words.
  void write_back();
  // Write-back, then the cache is empty: before a call.
  void write_back_and_forget();
  // Code for another point of the block: the stores of `state`'s dirty
  // registers, and the loads of every register `state` holds.
  void emit_write_back(const Sh4CacheState& state);
  void emit_reload(const Sh4CacheState& state);
  // Whether a back edge here may jump to loop_body (looping, no call-out
  // since it on this path).
  bool may_loop() const { return looping && !loop_called_out; }
  // Code that brings the cache to loop_state: every word held outside the
  // loop's place stored back when changed and forgotten (FR words too),
  // every word of the loop loaded into its register where it is not there.
  void enter_loop_state();
  // T = the host condition, into T's register `t` from define_t (setcc of
  // its low byte: a register holding T holds 0 or 1 whole); the
  // flags still hold the condition right behind it, so a conditional branch
  // that follows at once jumps on them instead of testing T again.
  void emit_set_t(unsigned condition, unsigned t) {
    emit_setcc8(condition, t);
    t_condition = static_cast<int>(condition);
    t_condition_end = used;
  }
  int t_condition = -1;
  uint32_t t_condition_end = ~0u;
  // A store op ran earlier on the path being translated (its fast path or
  // its handler set Sh4::memory_activity, which only the run loop clears):
  // later stores on the path need not set it again.
  bool activity_set = false;
  // Page entries kept in Sh4::reuse_pages: the word whose value's page entry
  // the field [t] holds (t = 0 reads, 1 writes, both checked pages), or -1.
  // Valid only on the straight path behind the access that stored it: lost
  // when the word changes, at a call and on every other path of the block.
  int reuse_base[2] = {-1, -1};
  uint32_t reuse_keeper[2] = {};  // the op whose access stored the field
  // The ops whose page entry a later access takes, learnt by the first
  // translation: only those store it.
  std::vector<uint8_t> keep_wanted;
  void forget_reuse() { reuse_base[0] = reuse_base[1] = -1; }
  void word_changed(unsigned word);
  // PR's value on the straight path being translated where a BSR earlier on
  // it put the return address in PR's register, or -1: a return into the
  // trace then needs no compare. Lost when PR changes, when its register is
  // loaded again (a call or an eviction came between), at every call and at
  // a loop's start.
  int64_t pr_known = -1;
  // ---- The floating-point cache and the FPU modes (fpu_register_cache.cpp) ----
  // Per op of the main sequence: FPSCR.SZ (bit 0) and PR (bit 1) assumed
  // before it, and bit 2 when they are certain: checked at the block's
  // entry and followed through FSCHG and FRCHG, lost at an FPSCR load.
  std::vector<uint8_t> fpu_modes;
  uint32_t entry_modes = 0;  // FPSCR's PR and SZ bits at translation
  bool modes_used = false;   // an op relied on certain modes: the block checks them at entry
  uint32_t fpu_mode_miss_at = 0;
  uint16_t fpu_pinned = 0;
  uint32_t fpu_age[16] = {};
  uint16_t fpu_seen = 0;         // FR words the block's code used so far
  uint16_t loop_fpu_words = 0;   // FR words of a loop's body, loaded before it
  // A looping block's FR words loaded after its integer words (when few
  // enough to leave room), taken as changed.
  void fpu_preload_loop();
  // Before a back edge: FR words held where the loop's start holds them
  // stay, every other one is stored back and forgotten.
  void fpu_keep_loop_words();
  // Whether a back edge to the block's start with the modes before op `at`
  // may skip the entry check: the block relies on no mode, or they are
  // certain there and the same as at the entry.
  bool loop_modes_hold(uint32_t at) const {
    return !modes_used || (op_base == 0 && at < fpu_modes.size() && fpu_modes[at] == fpu_modes[0]);
  }
  // Fills fpu_modes and assumed_sz from FPSCR before the block.
  void plan_fpu_modes(const Sh4Block& block, uint32_t fpscr);
  // The modes of the op being translated (0: not certain).
  // Only the trace's first block has planned modes: the others hold no FPU op.
  uint8_t op_modes() const { return op_base == 0 && op_index < fpu_modes.size() ? fpu_modes[op_index] : 0; }
  // The entry check (emitted when modes_used): other modes give the
  // block's length back to the budget, set Sh4::fpu_mode_miss and leave
  // with PC stored at the block (a link enters without it), whose threaded
  // ops enter_block then runs.
  void emit_fpu_entry_check(const Sh4Block& block);
  unsigned fpu_use(unsigned n);     // xmm holding FRn, loaded on first use; pinned
  unsigned fpu_define(unsigned n);  // xmm for FRn, which the op sets without reading it: dirty
  unsigned fpu_fresh();             // a free xmm, pinned, holding no word
  void fpu_bind(unsigned n, unsigned xmm);  // FRn lives in xmm from now on, dirty
  void fpu_store_word(unsigned n);          // FRn's slot made current (the cache keeps it)
  void fpu_drop_word(unsigned n);           // FRn's slot made current, then forgotten
  void fpu_flush();                          // every FR word stored back and forgotten
  // The entry stub's keeping of xmm6-xmm15 (callee-saved for the caller):
  // sub rsp and stores (`save`), or loads and add rsp (at the exit).
  void emit_fpu_cache_save(bool save);
  // Marks the state of the jumps to the op's slow path (before the first).
  void mark_checkpoint() { checkpoint = cache; }

  // Adds a slow path of the op being translated, reached from the given
  // jump sites (taken with the cache in `checkpoint`), resuming at the
  // current position with the cache as it is now.
  void add_slow_path(const uint32_t* sites, uint32_t count);
  // The call of an op's call-out handler: write-back and forget, rcx = rbx
  // (the guest CPU), rdx = the op, call. In a looping block the call also
  // sets Sh4::loop_recheck: a handler may drop or replace blocks, change the
  // generation or the page tables, so the back edge makes every test again.
  void emit_call_out(const Sh4Op* op, const void* handler);
  // The same inside an out-of-line path: the cache is left as it is.
  void emit_call_out_raw(const Sh4Op* op, const void* handler);
  // Slot k of the register file as a memory operand. The file's place in
  // the Sh4 is the same for every CPU (set when the first record is made).
  static inline int32_t register_file_at = 0;
  static X64Mem slot(unsigned word) { return x64_mem(3, register_file_at + static_cast<int32_t>(4 * word)); }
};

// Frees a record (the Sh4's deleter).
void sh4_free_host_code(Sh4HostCode* code);

// The call-out handler and translation kind of a threaded handler, from the
// form table (built once per process). Block-ending ops, the fused DT/BF op
// and exec_invalid have kind 0. A handler that no block can hold has no
// call-out (null).
Sh4CallOut call_out_twin(Sh4Handler handler);
uint8_t translation_kind(Sh4Handler handler);

// Translated code's chain step (PC already stored in the slot of PC): the
// host address of the next block's code, or 1 to leave.
uint64_t VESK_MS_ABI sh4_chain_host(Sh4* cpu, uint32_t pc);
// The same from a link site (an index of link_sites) that did not jump: on
// success the site is linked to the block it chains to.
uint64_t VESK_MS_ABI sh4_link_host(Sh4* cpu, uint32_t site);
// The fallback of a trace guard (an index of link_sites; PC stored): the
// chain step's tests and charges; 2 when they found the block translated in
// place behind the guard (which is armed again for this generation), else
// as sh4_chain_host.
uint64_t VESK_MS_ABI sh4_trace_host(Sh4* cpu, uint32_t site);

}  // namespace vesk

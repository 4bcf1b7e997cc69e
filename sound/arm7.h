#pragma once

// The ARM7 sound processor of a sound board: ARMv4 in 32-bit ARM state (Thumb
// is refused), the seven processor modes with their banked registers, the FIQ
// and IRQ inputs, the undefined-instruction and software-interrupt traps, and
// the cycle counts of an ARM7 running from wave RAM.
//
// Three execution paths share one set of instruction handlers: the plain
// interpreter (step: fetch, decode and run one word; the only path while a
// trace file is open), and the decoded-page cache (step_decoded, run_decoded:
// each word of a 4 KB page of wave RAM keeps the handler it was decoded to and
// is decoded again only when the word in RAM differs).
//
// Not emulated: Thumb state, coprocessors (their words trap as undefined),
// data and prefetch aborts (an ARM7 of the sound board has no memory
// management), and the wait states of the AICA's register bus.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/x64_emitter.h"
#include "sound/arm7_bus.h"

namespace vesk {

// A mode-independent snapshot of the processor, 152 bytes little-endian: the
// ARM7 part of a sound board's save state and the idle-loop analyser's
// snapshots.
struct Arm7Registers {
  uint32_t r[8];  // r0-r7
  uint32_t pc;
  uint32_t cpsr;
  uint32_t user[7];  // r8-r14 of user and system mode
  uint32_t fiq[7];   // r8-r14 of FIQ mode
  uint32_t irq[2];   // r13, r14 of IRQ mode
  uint32_t svc[2];
  uint32_t abt[2];
  uint32_t und[2];
  uint32_t spsr[5];  // FIQ, IRQ, supervisor, abort, undefined
  uint8_t irq_line;
  uint8_t fiq_line;
  uint8_t padding[2];
};
static_assert(sizeof(Arm7Registers) == 152);
static_assert(offsetof(Arm7Registers, pc) == 0x20);
static_assert(offsetof(Arm7Registers, cpsr) == 0x24);
static_assert(offsetof(Arm7Registers, user) == 0x28);
static_assert(offsetof(Arm7Registers, fiq) == 0x44);
static_assert(offsetof(Arm7Registers, irq) == 0x60);
static_assert(offsetof(Arm7Registers, svc) == 0x68);
static_assert(offsetof(Arm7Registers, abt) == 0x70);
static_assert(offsetof(Arm7Registers, und) == 0x78);
static_assert(offsetof(Arm7Registers, spsr) == 0x80);
static_assert(offsetof(Arm7Registers, irq_line) == 0x94);
static_assert(offsetof(Arm7Registers, fiq_line) == 0x95);

class AicaSoundBoard;
class Arm7HostCode;
struct Arm7Analysis;

class Arm7 {
 public:
  // Mode numbers (cpsr bits 4-0).
  static constexpr uint32_t kUser = 16, kFiq = 17, kIrq = 18, kSupervisor = 19, kAbort = 23, kUndefined = 27,
                            kSystem = 31;
  static constexpr uint32_t kFlagT = 0x20, kFlagF = 0x40, kFlagI = 0x80;

  // An instruction handler: does the whole instruction for the word (pc is the
  // word's address + 4, current_pc its address) and adds its cycles. Generated
  // code calls the same handlers, hence the calling convention.
  using Handler = void(VESK_MS_ABI*)(Arm7* cpu, uint32_t word);
  struct DecodedSlot {
    uint32_t word;
    Handler handler;
  };
  static constexpr uint32_t kPageCount = 2048;  // 4 KB pages of the 8 MB window
  static constexpr uint32_t kPageWords = 1024;

  Arm7() = default;
  ~Arm7();
  Arm7(const Arm7&) = delete;
  Arm7& operator=(const Arm7&) = delete;

  Arm7Bus* bus = nullptr;
  // Set when the bus is a sound board: its accesses are made without a
  // virtual call.
  AicaSoundBoard* board = nullptr;
  uint8_t* ram = nullptr;  // wave RAM of the fast path
  uint32_t ram_limit = 0;  // addresses below this go straight to ram
  uint32_t ram_mask = 0;   // 0x1FFFFF (2 MB) or 0x7FFFFF (8 MB)
  std::FILE* trace = nullptr;
  uint32_t r[16] = {};  // r0-r14 of the current mode; r[15] is unused
  uint32_t pc = 0;      // next fetch; the instruction's address + 4 while it runs
  uint32_t cpsr = 0;
  uint32_t user_bank[7] = {};  // r8-r14 of user/system mode while another mode runs
  uint32_t fiq_bank[7] = {};
  uint32_t irq_bank[2] = {};
  uint32_t svc_bank[2] = {};
  uint32_t abt_bank[2] = {};
  uint32_t und_bank[2] = {};
  uint32_t spsr[5] = {};  // FIQ, IRQ, supervisor, abort, undefined
  bool irq_line = false;
  bool fiq_line = false;
  uint32_t current_pc = 0;
  uint32_t cycles = 0;  // of the current step
  uint64_t executed = 0;
  uint64_t not_executed = 0;    // condition-failed words of translated code
  uint64_t count_at_entry = 0;  // executed + not_executed at the last entry into translated code
  bool use_decoded = true;
  DecodedSlot* decoded_pages[kPageCount] = {};
  Arm7HostCode* host_code = nullptr;  // translator state (owned), or none
  bool translate = false;
  bool drop_block = false;
  uint32_t drop_block_pc = 0;
  // Translated blocks by the 4 KB page of (address & ram_mask): per word the
  // buffer offset of the block starting there (0: none), and its length in
  // instructions. Pages without blocks have no arrays.
  uint32_t* block_pages[kPageCount] = {};
  uint8_t* block_lengths[kPageCount] = {};
  uint32_t host_code_flushes = 0;  // a block compares it after each handler call
  // Idle-loop analyser (arm7_analyser*.cpp): 0 off, 1 watch, 2 record, 3 skip,
  // 4 replay. Its tables live in `analysis`, made at the first recording.
  uint8_t idle_state = 1;
  bool idle_hooks = false;      // state 2 or 4: memory goes through the recording and replay hooks
  bool idle_candidate = false;  // a recorded loop that may be re-entered
  bool idle_spoiled = false;    // the recording overflowed a log, took an interrupt or wrote a register
  bool idle_exit_watch = false;
  uint32_t idle_countdown = 0;
  uint32_t idle_backoff = 0;
  uint32_t idle_length_limit = 0x2000;
  uint32_t idle_reentry_checks = 0;
  uint32_t idle_reentry_failures = 0;
  uint32_t idle_start_pc = 0;  // the re-entry addresses: the loop start
  uint32_t idle_exit_pc = 0;   // and, while the exit watch is armed, where a skip ended
  Arm7Analysis* analysis = nullptr;

  // Power-on state: registers, banks, saved status and counters cleared, pc 0,
  // supervisor mode with both interrupts masked. The input lines, the window,
  // the decoded pages and the translated code stay.
  void reset();
  // Gives the processor a new window onto wave RAM: ends what the idle-loop
  // analyser holds of the old one and drops translated code.
  void set_window(uint8_t* memory, uint32_t limit, uint32_t mask);
  void switch_mode(uint32_t mode);
  // Sets cycles to 0 and takes a pending FIQ (first) or IRQ; the new cycles.
  uint32_t take_interrupt();
  void enter_undefined();
  void enter_swi();
  // The index of the current mode's saved status in spsr, or -1.
  int spsr_index() const;

  // Memory: inside the window one host load or store into wave RAM (the host
  // is little-endian like the ARM7), else the bus; traced when tracing.
  uint32_t read8(uint32_t address) {
    if (address < ram_limit && !trace && !idle_hooks) [[likely]]
      return ram[address & ram_mask];
    return read_slow(address, 1);
  }
  uint32_t read16(uint32_t address) {  // bit 0 cleared
    address &= ~1u;
    if (address < ram_limit && !trace && !idle_hooks) [[likely]] {
      uint16_t value;
      std::memcpy(&value, ram + (address & ram_mask), 2);
      return value;
    }
    return read_slow(address, 2);
  }
  uint32_t read32(uint32_t address) {  // bits 1-0 cleared; the caller rotates
    address &= ~3u;
    if (address < ram_limit && !trace && !idle_hooks) [[likely]] {
      uint32_t value;
      std::memcpy(&value, ram + (address & ram_mask), 4);
      return value;
    }
    return read_slow(address, 4);
  }
  void write8(uint32_t address, uint32_t value) {
    if (address < ram_limit && !trace && !idle_hooks) [[likely]] {
      ram[address & ram_mask] = static_cast<uint8_t>(value);
      return;
    }
    write_slow(address, 1, value & 0xFF);
  }
  void write16(uint32_t address, uint32_t value) {
    address &= ~1u;
    if (address < ram_limit && !trace && !idle_hooks) [[likely]] {
      const uint16_t half = static_cast<uint16_t>(value);
      std::memcpy(ram + (address & ram_mask), &half, 2);
      return;
    }
    write_slow(address, 2, value & 0xFFFF);
  }
  void write32(uint32_t address, uint32_t value) {
    address &= ~3u;
    if (address < ram_limit && !trace && !idle_hooks) [[likely]] {
      std::memcpy(ram + (address & ram_mask), &value, 4);
      return;
    }
    write_slow(address, 4, value);
  }

  void trace_access(char kind, uint32_t address, uint32_t size, uint32_t value);
  void trace_note(const char* message, uint32_t value);

  void capture(Arm7Registers& out) const;
  void restore(const Arm7Registers& in);

  // Interpreters.
  static const uint16_t condition_masks[16];
  // Whether an instruction's condition holds under the flags of `cpsr`.
  static bool condition_passes(uint32_t word, uint32_t cpsr) {
    return (condition_masks[word >> 28] >> (cpsr >> 28)) & 1;
  }
  static Handler decode(uint32_t word);
  void execute(uint32_t word);
  uint32_t step();
  uint32_t step_decoded();
  uint32_t run_decoded(uint32_t done, uint32_t budget);
  // The time slice: runs until done >= budget (0 at once for a budget of 0).
  uint32_t run(uint32_t budget);

  // Translated code (arm7_host_code.cpp, arm7_translate*.cpp). Turns
  // translation on with this buffer (false, and nothing changes, when it is
  // empty); enable_translation() places an 8 MB buffer near the program.
  bool enable_translation(CodeMemory buffer);
  bool enable_translation();
  // Restarts the buffer with the entry, exit and dispatch code.
  void emit_entry();
  // Drops every translated block and the tables that find them.
  void flush_host_code();
  // Translates a block at `address` and records it; its buffer offset.
  uint32_t translate_block(uint32_t address);
  void translate_alu(uint32_t address, uint32_t word);
  // The dispatch lookup for pc: the host address of its block, or null.
  VESK_MS_ABI static const uint8_t* host_code_for(Arm7* cpu);
  // The translated path of the run loop.
  uint32_t run_translated(uint32_t done, uint32_t budget);
  // Whether translated code may start at `address`: aligned, inside the
  // window and not a mirror (blocks hold the addresses they were made at).
  bool translatable(uint32_t address) const {
    return (address & 3) == 0 && address < ram_limit && (address & ram_mask) == address;
  }
  // Frees the block tables and the translator (the destructor's part).
  void release_host_code();

  // Idle-loop skipping (arm7_analyser*.cpp).
  void set_idle_state(uint8_t state) {
    idle_state = state;
    idle_hooks = state == 2 || state == 4;
  }
  // Logs a read (wave RAM or a register) of the instruction being recorded.
  void record_read(uint32_t address, uint32_t size, uint32_t value);
  // Logs a wave-RAM write before it is made.
  void record_write(uint32_t address, uint32_t size, uint32_t value);
  // The recorded register reads give the same values again (read without
  // side effects).
  bool reads_unchanged();
  bool same_registers(const Arm7Registers& snapshot) const;
  // The word at `word_address` is a counter nothing in the turn depends on.
  bool check_loop(uint32_t word_address);
  // Ends a skip: the counter word catches up and the turn is run for real up
  // to the position the skip reached.
  void end_skip();
  // Ends a skip, or drops a recording without backing off.
  void settle_idle_loop();
  void drop_recording();
  void before_host_read(uint32_t address, uint32_t length);
  void before_host_write(uint32_t address, uint32_t length);
  // The page bitmaps (bit (a >> 12) & 7 of byte a >> 15): the pages the loop
  // changes and the pages it touches; null before any recording.
  const uint8_t* changed_pages() const;
  const uint8_t* touched_pages() const;
  // A recorded loop may be entered at `address` (the loop start, or where the
  // watched exit is).
  bool is_reentry_pc(uint32_t address) const {
    return address == idle_start_pc || (idle_exit_watch && address == idle_exit_pc);
  }
  // The `length` words from `address` hold a re-entry address after their
  // first: a block that would run past the place a skip could start.
  bool block_holds_reentry_pc(uint32_t address, uint32_t length) const {
    const uint64_t end = uint64_t{address} + 4 * uint64_t{length};
    const auto inside = [&](uint32_t point) { return point > address && point < end; };
    return inside(idle_start_pc) || (idle_exit_watch && inside(idle_exit_pc));
  }
  // Spends re-entry checks on `count` instructions run outside the loop;
  // false when the candidate is dropped.
  bool spend_reentry_checks(uint64_t count);
  // The pieces of the time slice.
  void idle_prologue();
  uint32_t skip_turns(uint32_t budget);
  uint32_t record_step();
  void try_reentry();
  void free_analysis();
  // The recorded turn's next read outside wave RAM, during a replay.
  uint32_t replay_read();

  // The handlers (the plain interpreter's, and the ones decode picks for the
  // rare forms).
  VESK_MS_ABI static void op_execute(Arm7* cpu, uint32_t word);
  VESK_MS_ABI static void op_alu(Arm7* cpu, uint32_t word);
  VESK_MS_ABI static void op_transfer(Arm7* cpu, uint32_t word);
  VESK_MS_ABI static void op_halfword(Arm7* cpu, uint32_t word);
  VESK_MS_ABI static void op_block(Arm7* cpu, uint32_t word);
  VESK_MS_ABI static void op_multiply(Arm7* cpu, uint32_t word);
  VESK_MS_ABI static void op_multiply_long(Arm7* cpu, uint32_t word);
  VESK_MS_ABI static void op_swap(Arm7* cpu, uint32_t word);
  VESK_MS_ABI static void op_bx(Arm7* cpu, uint32_t word);
  VESK_MS_ABI static void op_branch(Arm7* cpu, uint32_t word);
  VESK_MS_ABI static void op_branch_link(Arm7* cpu, uint32_t word);
  VESK_MS_ABI static void op_msr(Arm7* cpu, uint32_t word);
  // 32 rows (opcode x 2 + S) x 6 forms (LSL, LSR, ASR, ROR by an immediate,
  // a register shift, a rotated immediate).
  static const std::array<Handler, 192> alu_handlers;
  // 32 rows (P U B W L) x 5 forms (LSL, LSR, ASR, ROR of a register, immediate).
  static const std::array<Handler, 160> transfer_handlers;

  // Flag helpers: the result, with N Z C V set in cpsr.
  uint32_t add_flags(uint32_t a, uint32_t b, uint32_t carry_in);
  uint32_t subtract_carry_flags(uint32_t a, uint32_t b, uint32_t carry_in);  // a + ~b + carry_in
  uint32_t subtract_flags(uint32_t a, uint32_t b);
  uint32_t shifter_operand(uint32_t word, bool wants_carry, uint32_t& carry);

  // Replaces cpsr by the current mode's saved status (when it has one),
  // refusing T, through switch_mode.
  void restore_saved_status();
  // r15 reads the instruction's address + 8; other registers as they are.
  uint32_t reg(uint32_t n) const { return n == 15 ? pc + 4 : r[n]; }

 private:
  // The traced accesses and those of the bus, of aligned addresses.
  uint32_t read_slow(uint32_t address, uint32_t size);
  void write_slow(uint32_t address, uint32_t size, uint32_t value);
  DecodedSlot* decoded_page(uint32_t address);
  uint32_t fetch(uint32_t address);
};

// Cycles that a multiply adds for its multiplier: 1 when bits 31-8 are all
// 0 or all 1, 2 when bits 31-16 are, 3 when bits 31-24 are, else 4.
inline uint32_t arm7_multiplier_cycles(uint32_t rs) {
  if ((rs >> 8) == 0 || (rs >> 8) == 0xFFFFFF) return 1;
  if ((rs >> 16) == 0 || (rs >> 16) == 0xFFFF) return 2;
  if ((rs >> 24) == 0 || (rs >> 24) == 0xFF) return 3;
  return 4;
}

}  // namespace vesk

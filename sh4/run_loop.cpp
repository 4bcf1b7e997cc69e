// The run loop: sub-slices up to the next timer event, interrupt acceptance,
// the hook, the stop bytes, the idle-loop watch and the statistics; plus the
// steps that handlers share with it (leaving a block early, the SR write).

#include <algorithm>
#include <cstring>

#include "sh4/fpu_math.h"
#include "sh4/sh4.h"

namespace vesk {

namespace {
constexpr uint32_t md_rb = sh4_sr_md | sh4_sr_rb;
constexpr uint64_t pmc_mask = (1ull << 48) - 1;
constexpr uint32_t intevt24 = 0x000028;  // INTEVT, 0xFF000028

inline bool bank1(uint32_t sr) { return (sr & md_rb) == md_rb; }
}  // namespace

void Sh4::leave_after(const Sh4Op* op) {
  resume_inside = 1;
  budget += static_cast<int32_t>(current_block->length) - op->index - 1;
  reg[sh4r::pc] = current_block->start + 2u * op->index + 2;
}

void Sh4::write_sr(uint32_t value) {
  const uint32_t old = reg[sh4r::sr];
  const uint32_t sr = value & sh4_sr_mask;
  reg[sh4r::t] = value & 1;
  reg[sh4r::sr] = sr;
  // R0-R7 always hold the selected bank: bank 1 exactly when MD and RB are
  // both set.
  if (bank1(old) != bank1(sr)) {
    for (unsigned k = 0; k < 8; ++k) std::swap(reg[sh4r::r0 + k], reg[sh4r::r_bank + k]);
  }
  if ((old ^ sr) & (sh4_sr_bl | sh4_sr_imask)) update_interrupts();
}

void Sh4::stop_slice() {
  subslice_stop = 1;
  slice_stop = 1;
  exit_request = 1;
}

void Sh4::take_interrupt() {
  const InterruptSource& source = sources[chosen_source];
  // The watch starts over in the handler, as at a sub-slice start.
  idle_chain_length = 4;
  idle_chain_left = std::min(idle_chain_left, idle_chain_length);
  idle_backoff_left = 0;
  idle_backoff_level = 0;
  memory_activity = 1;
  const uint32_t old = reg[sh4r::sr];
  const uint32_t full = old | reg[sh4r::t];
  reg[sh4r::spc] = reg[sh4r::pc];
  reg[sh4r::ssr] = full;
  reg[sh4r::sgr] = reg[sh4r::r0 + 15];
  // MD, RB and BL set; FD, M, Q, IMASK and S kept; T keeps its value.
  const uint32_t sr = (full & sh4_sr_mask) | 0x70000000;
  reg[sh4r::sr] = sr;
  if (!bank1(old)) {
    for (unsigned k = 0; k < 8; ++k) std::swap(reg[sh4r::r0 + k], reg[sh4r::r_bank + k]);
  }
  reg[sh4r::pc] = reg[sh4r::vbr] + source.vector_offset;
  const uint32_t code = source.intevt;
  const bool nmi = chosen_source == int32_t(sh4_source_nmi);
  if ((old ^ sr) & (sh4_sr_bl | sh4_sr_imask)) update_interrupts();
  write_onchip32(intevt24, code);
  if (nmi) sources[sh4_source_nmi].pending = 0;
  update_interrupts();
}

// ---- The idle-loop watch ----

// Word by word rather than memcpy, which the compiler makes a rep movsq here:
// its start-up cost was a tenth of a tight translated loop's time, which
// comes back here every 64 turns. (The attribute keeps the loop a loop.)
#if defined(__clang__)
#define VESK_WORD_LOOP __attribute__((no_builtin("memcpy", "memcmp")))
#else
#define VESK_WORD_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
VESK_WORD_LOOP void Sh4::watch_rearm() {
  for (unsigned k = 0; k < sh4r::count; ++k) idle_snapshot[k] = reg[k];
  idle_budget = budget;
  idle_chain_left = idle_chain_length;
  idle_candidate = false;
  memory_activity = 0;
  timer_read = 0;
}

// The register file as the last rearm saw it. Word by word, for the same
// reason as the copy above: the file was just stored word by word.
VESK_WORD_LOOP bool Sh4::registers_unchanged() const {
  for (unsigned k = 0; k < sh4r::count; ++k)
    if (reg[k] != idle_snapshot[k]) return false;
  return true;
}

// The run loop's turn at a block entry (above) when nothing in it needs the
// run loop: no stop, no sleep, no acceptable interrupt, no hook. Translated
// code whose chain step ran out of an allowance would leave for that turn
// and come back through the entry stub and find_and_enter to the same
// block; a busy loop did so every 64 visits of its watched PC, a tenth of
// its time. Here the turn is made in place: the watch, then the slot's
// block entered as find_and_enter enters it (the budget taken, no
// allowance); whatever else the watch leaves goes to the run loop, which
// then goes on from the hook test of the same turn.
uint64_t Sh4::watch_turn_host(Sh4Block& block) {
  if (run_state != 0 || subslice_stop || resume_inside || interrupt_acceptable()) return 1;
  if (at_hook(reg[sh4r::pc])) return 1;
  watch_block_entry();
  // The watch's analysis may have run a turn of the loop (PC moved, code or
  // memory changed) or skipped turns (less budget): anything but the same
  // block, current and fitting the budget, is entered by find_and_enter.
  if (reg[sh4r::pc] != block.start || block.host_offset == 0 || block.generation != generation ||
      budget < int32_t(block.length)) {
    idle_watched = true;
    return 1;
  }
  exit_request = 0;
  ++stats.watch_turns_in_code;
  current_block = &block;
  budget -= block.length;
  return reinterpret_cast<uint64_t>(host_code_base + block.host_offset);
}

void Sh4::watch_block_entry() {
  const uint32_t pc = reg[sh4r::pc];
  if (pc != idle_snapshot[sh4r::pc]) {
    if (--idle_chain_left <= 0) {
      if (idle_chain_length <= 1023) idle_chain_length *= 2;
      watch_rearm();
    }
    return;
  }
  const int32_t period = idle_budget - budget;
  if (period <= 0) return;
  if (idle_backoff_left > 0) {
    --idle_backoff_left;
    return;
  }
  if (!idle_candidate && !memory_activity && registers_unchanged()) {
    // The turn changed nothing: the rest of the budget goes in whole turns,
    // leaving between 1 and `period` cycles.
    const int32_t left = ((budget - 1) % period) + 1;
    stats.cycles_skipped += static_cast<uint64_t>(budget - left);
    budget = left;
    watch_rearm();
    return;
  }
  if (analyser_on) {
    uint32_t start = pc;
    if (skip_idle_loop(start)) {
      idle_backoff_level = 0;
      watch_rearm();
      return;
    }
    if (start != pc) {
      watch_rearm();
      idle_snapshot[sh4r::pc] = start;
      idle_candidate = true;
      idle_chain_left = idle_chain_length + 128;
      return;
    }
  }
  if (idle_backoff_level < 6) ++idle_backoff_level;
  idle_backoff_left = (1 << idle_backoff_level) - 1;
  watch_rearm();
}

void Sh4::log_load(uint32_t address, uint32_t size, uint64_t value) {
  idle_load_log.push_back({address, size, value, int32_t(idle_step), false, 0});
}

void Sh4::log_store(uint32_t address, uint32_t size, const uint8_t* host, uint64_t value) {
  uint64_t old = 0;
  std::memcpy(&old, host, size);
  const uint64_t mask = size >= 8 ? ~0ull : (1ull << (8 * size)) - 1;
  const bool changed = old != (value & mask);
  if (changed && !idle_map_on) {
    idle_memory_changed = true;
    return;
  }
  idle_store_log.push_back({address, size, value & mask, int32_t(idle_step), changed, old});
}

// ---- The run loop ----

void Sh4::run(int32_t n) {
  // The host's SSE rounding and flush-to-zero bits are the frontend's to set;
  // SH-4 arithmetic needs round to nearest with gradual underflow.
  Sh4HostFpuMode host_fpu_mode;
  if (fast_memory) sh4_open_fault_signals();
  slice_stop = 0;
  cycles_run = 0;
  while (n > 0) {
    // Sub-slice: up to the next timer event.
    const int32_t h = static_cast<int32_t>(std::min<uint32_t>(cycles_to_timer_event(), uint32_t(n)));
    access_time = now;
    subslice_stop = 0;
    subslice_length = static_cast<uint32_t>(h);
    budget = h - static_cast<int32_t>(overrun);
    overrun = 0;
    if (bump_pending) {
      bump_pending = 0;
      mark_code_stale();
    }
    // The watch's sub-slice start. A sub-slice that goes on where the last
    // one ended (no interrupt, no PC set from outside) keeps the chain
    // length and back-off the watch reached: starting them over at every
    // slice of a board sent the CPU back to the run loop every 4, 8, 16 ...
    // blocks and into the analyser again at each slice boundary.
    if (reg[sh4r::pc] != idle_carry_pc) {
      idle_chain_length = 4;
      idle_backoff_left = 0;
      idle_backoff_level = 0;
    }
    watch_rearm();
    idle_watched = false;
    if (idle_map_on) {
      const auto known = idle_map.find(reg[sh4r::pc]);
      if (known != idle_map.end()) {
        idle_snapshot[sh4r::pc] = known->second;
        idle_candidate = true;
        idle_chain_left = 132;
      }
    }
    const int32_t start_budget = budget;
    const uint64_t skipped_before = stats.cycles_skipped;

    int32_t charged = h;
    bool stopped = false;
    while (budget > 0) {
      if (idle_watched) {
        // watch_turn_host made this turn's tests and watch (none of the
        // tests asked for anything) and left the entry to find_and_enter.
        idle_watched = false;
      } else {
        const bool acceptable = interrupt_acceptable();
        if (run_state != 0) {
          // An accepted interrupt ends the sleep that SLEEP began; a held CPU
          // waits for its board.
          if (run_state == 2 && acceptable) {
            run_state = 0;
          } else {
            break;
          }
        }
        if (subslice_stop) {
          stopped = true;
          break;
        }
        watch_block_entry();
        if (acceptable) take_interrupt();
      }
      if (at_hook(reg[sh4r::pc])) {
        // A board that moves PC from one hook to another (two calls in a
        // row) is asked again before anything runs.
        bool held = false;
        for (uint32_t at = reg[sh4r::pc];;) {
          bus.reached_hook();
          mark_code_stale();
          held = subslice_stop || run_state != 0;
          if (held || reg[sh4r::pc] == at || !at_hook(reg[sh4r::pc])) break;
          at = reg[sh4r::pc];
        }
        if (held) continue;
      }
      find_and_enter();
    }
    if (stopped && budget > 0) {
      charged = h - budget;
    } else if (budget < 0) {
      overrun = static_cast<uint32_t>(-budget);
    }

    idle_carry_pc = reg[sh4r::pc];
    now += static_cast<uint64_t>(charged);
    if (tmu_time < now) sync_timer(now);
    for (unsigned k = 0; k < 2; ++k) {
      if (pmc_running[k]) pmc[k] = (pmc[k] + static_cast<uint64_t>(charged)) & pmc_mask;
    }
    stats.instructions_run +=
        static_cast<uint64_t>(int64_t(start_budget) - budget) - (stats.cycles_skipped - skipped_before);
    cycles_run += static_cast<uint32_t>(charged);
    n -= charged;
    if (slice_stop) break;
  }
}

}  // namespace vesk

// The slow paths of the instruction handlers: loads and stores that the page
// tables do not serve, with their wait states, the exact cycle of the access
// for the timer unit, and the code-change rules.

#include <cstring>

#include "sh4/sh4.h"

namespace vesk {

// Where the running instruction stands: PC at its own address (unless it is
// a delay slot, whose PC is the branch target) and access_time at its cycle.
// The block's entry charged all its instructions, so the instruction's cycle
// is the sub-slice start plus what was charged before it.
static void place_access(Sh4& cpu, uint32_t index, uint32_t flags) {
  const Sh4Block* block = cpu.current_block;
  const int64_t length = block ? block->length : 0;
  if (!(flags & sh4_in_slot) && block) cpu.reg[sh4r::pc] = block->start + 2 * index;
  cpu.memory_activity = 1;
  cpu.access_time = cpu.now + uint64_t(int64_t(cpu.subslice_length) + int64_t(index) - cpu.budget - length);
}

// What a slow read means to the idle-loop recorder: with the wide rules a
// read of a quiet device page is logged like memory; a long read of TCNT0-2
// makes the loop a timer loop (the first one's step, channel and cycle are
// kept); any other slow read makes the turn one that cannot be skipped.
void Sh4::note_slow_load(uint32_t address, unsigned size, uint64_t value) {
  if (address < 0xE0000000 && quiet_pages[sh4_physical_page(address)] && idle_map_on) {
    log_load(address, size, value);
    return;
  }
  const uint32_t a24 = address & 0xFFFFFF;
  const bool register_area = address >= 0xE0000000 || ((address >> 26) & 7) == 7;
  if (size == 4 && register_area && (a24 == 0xD8000C || a24 == 0xD80018 || a24 == 0xD80024)) {
    if (idle_timer_reads++ == 0) {
      idle_timer_step = idle_step;
      idle_timer_channel = (a24 - 0xD8000C) / 12;
      idle_timer_time = access_time;
    }
    return;
  }
  idle_memory_changed = true;
}

bool Sh4::load_slow(uint32_t index, uint32_t flags, uint32_t address, unsigned size, uint64_t& value) {
  place_access(*this, index, flags);
  int32_t w = 0;
  if (address < 0xE0000000 && !read_pages[address >> 12]) {
    w = int32_t(wait_states(address, false));
    budget -= w;
  }
  if (!slow_read(address, size, value)) {
    value = 0;
    mark_code_stale();
    request_exit();
    bus.report_unanswered(false, address, size, 0);
  }
  if (idle_recording) note_slow_load(address, size, value);
  return !exit_request && (w <= 0 || budget >= 0);
}

bool Sh4::store_long(const Sh4Op* op, uint32_t address, uint32_t value) {
  memory_activity = 1;
  uint8_t* page = write_pages[address >> 12];
  if (!page || address % 4 != 0) return store_slow(op, address, 4, value);
  uint8_t* host = page + (address & 0xFFF);
  if (idle_recording) log_store(address, 4, host, value);
  std::memcpy(host, &value, 4);
  if (page_stamps[sh4_physical_page(address)] == generation && check_code_write(host, 4)) return false;
  return true;
}

bool Sh4::store_slow(const Sh4Op* op, uint32_t address, unsigned size, uint64_t value) {
  const bool was_null = !write_pages[address >> 12];
  if (was_null && address < 0xE0000000 && deferred_pages[sh4_physical_page(address)]) {
    uint8_t* page = write_page_for(address);
    memory_activity = 1;
    if (address % size != 0) return store_slow(op, address, size, value);  // now with the page installed
    if (size == 4) return store_long(op, address, uint32_t(value));
    uint8_t* host = page + (address & 0xFFF);
    if (idle_recording) log_store(address, size, host, value);
    std::memcpy(host, &value, size);
    if (page_stamps[sh4_physical_page(address)] == generation) return !check_code_write(host, size);
    return true;
  }

  place_access(*this, op->index, op->flags);
  if (idle_recording) idle_memory_changed = true;  // an access the store log cannot hold
  int32_t w = 0;
  if (address < 0xE0000000 && was_null) {
    w = int32_t(wait_states(address, true));
    budget -= w;
  }
  const bool answered = sh4_is_onchip(address) ? onchip_write(address, size, value) : slow_write(address, size, value);
  if (!answered) {
    mark_code_stale();
    request_exit();
    bus.report_unanswered(true, address, size, value);
  }
  return !exit_request && (w <= 0 || budget >= 0);
}

}  // namespace vesk

// The ARM7's execution paths: the plain step, the decoded-page cache and the
// time slice that chooses between them.

#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "sound/arm7.h"

namespace vesk {

uint32_t Arm7::step() {
  take_interrupt();
  current_pc = pc;
  const uint32_t address = pc & ~3u;
  // Idle-loop replay and recording hook in around this fetch.
  const uint32_t word = fetch(address);
  if (trace) trace_access('f', address, 4, word);
  pc += 4;
  if (Arm7::condition_passes(word, cpsr)) {
    ++executed;
    execute(word);
  } else {
    cycles += 1;
  }
  return cycles;
}

Arm7::DecodedSlot* Arm7::decoded_page(uint32_t address) {
  DecodedSlot*& page = decoded_pages[(address & ram_mask) >> 12];
  if (!page) {
    // Zero-filled: word 0 with no handler, decoded at its first run.
    page = static_cast<DecodedSlot*>(std::calloc(kPageWords, sizeof(DecodedSlot)));
    if (!page) fatal_error("arm7: no memory for a decoded page");
  }
  return page;
}

uint32_t Arm7::step_decoded() {
  take_interrupt();
  current_pc = pc;
  const uint32_t address = pc & ~3u;
  pc += 4;
  uint32_t word;
  Handler handler;
  if (address < ram_limit) {
    DecodedSlot& slot = decoded_page(address)[((address & ram_mask) >> 2) & (kPageWords - 1)];
    std::memcpy(&word, ram + (address & ram_mask), 4);
    // Stores never flush: the slot is checked against RAM each time it runs.
    if (slot.word != word || !slot.handler) {
      slot.word = word;
      slot.handler = decode(word);
    }
    handler = slot.handler;
  } else {
    word = bus->read32(address);
    handler = decode(word);
  }
  if (Arm7::condition_passes(word, cpsr)) {
    ++executed;
    handler(this, word);
  } else {
    cycles += 1;
  }
  return cycles;
}

uint32_t Arm7::run_decoded(uint32_t done, uint32_t budget) {
  DecodedSlot* page = nullptr;
  uint32_t page_index = ~0u;
  while (done < budget) {
    // Interrupts are taken by step_decoded, outside this loop.
    if ((fiq_line && !(cpsr & kFlagF)) || (irq_line && !(cpsr & kFlagI))) break;
    const uint32_t address = pc & ~3u;
    if (address >= ram_limit) break;
    // A known idle loop's re-entry points go back to the run loop, which
    // tests whether the loop can be skipped from there.
    if (idle_candidate) {
      if (is_reentry_pc(pc)) break;
      if (idle_reentry_checks < 2 || idle_reentry_failures >= 16)
        spend_reentry_checks(idle_reentry_checks);
      else
        --idle_reentry_checks;
    }
    const uint32_t offset = address & ram_mask;
    if ((offset >> 12) != page_index) {
      page_index = offset >> 12;
      page = decoded_page(address);
    }
    DecodedSlot& slot = page[(offset >> 2) & (kPageWords - 1)];
    uint32_t word;
    std::memcpy(&word, ram + offset, 4);
    if (slot.word != word || !slot.handler) {
      slot.word = word;
      slot.handler = decode(word);
    }
    cycles = 0;
    current_pc = pc;
    pc += 4;
    if (Arm7::condition_passes(word, cpsr)) {
      ++executed;
      slot.handler(this, word);
    } else {
      cycles = 1;
    }
    done += cycles;
  }
  return done;
}

uint32_t Arm7::run(uint32_t budget) {
  if (idle_state != 0) idle_prologue();
  if (budget == 0) return 0;
  uint32_t done = 0;
  while (done < budget) {
    if (idle_state == 3) {
      done += skip_turns(budget - done);
      continue;
    }
    if (idle_state == 2) {
      done += record_step();
      continue;
    }
    if (idle_candidate) {
      try_reentry();
      if (idle_state == 3) continue;
    }
    if (!use_decoded || trace) {
      done += step();
    } else if (translate && host_code) {
      done = run_translated(done, budget);
    } else {
      done += step_decoded();
      done = run_decoded(done, budget);
    }
  }
  return done;
}

}  // namespace vesk

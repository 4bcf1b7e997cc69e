// The idle-loop analyser: when the watch of the run loop sees a loop come
// back to its start with something changed, one turn is recorded instruction
// by instruction with its loads and stores logged, and the turn is proved
// skippable: a pure loop (it changes nothing, or stores only what memory
// already holds) or a timer loop (its only change comes from a TMU count,
// timer_loop.cpp). What was learnt is kept as a record, reused on later
// visits after a cheap check, and the budget is advanced over whole turns.

#include "sh4/idle_loop.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sh4/sh4_handlers.h"

namespace vesk {

namespace {

constexpr uint32_t fpscr_sz_pr = (1u << 20) | (1u << 19);

uint64_t size_mask(uint32_t size) { return size >= 8 ? ~0ull : (1ull << (8 * size)) - 1; }
uint32_t physical_page(uint32_t a) { return (a >> 12) & 0x1FFFF; }

Sh4IdleLoops& loops_of(Sh4& cpu) {
  if (!cpu.idle_loops) cpu.idle_loops = {new Sh4IdleLoops, &sh4_free_idle_loops};
  return *cpu.idle_loops;
}

// A page the wide rules may read through the bus: a quiet device page.
bool quiet_bus_page(const Sh4& cpu, uint32_t address) {
  return cpu.idle_map_on && address < 0xE0000000 && cpu.quiet_pages[physical_page(address)];
}

}  // namespace

void sh4_free_idle_loops(Sh4IdleLoops* loops) { delete loops; }

void idle_step_end(Sh4& cpu, const Sh4Op* op) { cpu.reg[sh4r::pc] = op->imm; }

void Sh4::clear_idle_records() {
  idle_map.clear();
  if (!idle_loops) return;
  idle_loops->records.clear();
  idle_loops->backoff.clear();  // made again, empty, on first use
  idle_loops->skipping = nullptr;
}

bool Sh4::registers_match(const uint32_t* file, const uint32_t* other, uint64_t skip, bool wide) const {
  for (unsigned bit = 0; bit < idle_tracked; ++bit) {
    if (!(skip >> bit & 1) && file[idle_word(bit)] != other[idle_word(bit)]) return false;
  }
  for (unsigned w : {sh4r::pc, sh4r::gbr, sh4r::vbr, sh4r::dbr, sh4r::sr, sh4r::fpscr}) {
    if (file[w] != other[w]) return false;
  }
  if (std::memcmp(file + sh4r::xf, other + sh4r::xf, 16 * 4) != 0) return false;
  if (wide) return true;
  for (unsigned w : {sh4r::mach, sh4r::macl, sh4r::spc, sh4r::ssr, sh4r::sgr}) {
    if (file[w] != other[w]) return false;
  }
  return std::memcmp(file + sh4r::r_bank, other + sh4r::r_bank, 8 * 4) == 0;
}

bool Sh4::memory_holds(uint32_t address, uint32_t size, uint64_t value) {
  const uint64_t mask = size_mask(size);
  const uint8_t* page = read_pages[address >> 12];
  if (page != nullptr) {
    if ((address & 0xFFF) + size > 0x1000) return false;
    uint64_t held = 0;
    std::memcpy(&held, page + (address & 0xFFF), size);
    return held == (value & mask);
  }
  if (!quiet_bus_page(*this, address)) return false;
  uint64_t held = 0;
  if (!bus.read(address & 0x1FFFFFFF, size, held)) return false;
  return (held & mask) == (value & mask);
}

void Sh4::rebuild_idle_map() {
  idle_map.clear();
  if (!idle_loops) return;
  for (const IdleRecord& record : idle_loops->records) {
    for (const IdleInstruction& i : record.instructions) {
      if (i.address != record.loop_start()) idle_map[i.address] = record.loop_start();
    }
  }
}

namespace {

// Whether a known loop may be skipped again from here.
bool record_holds(Sh4& cpu, const IdleRecord& record) {
  if (cpu.interrupt_pending || cpu.run_state != 0) return false;
  // Every tracked register the skip does not set must be as recorded: the
  // inputs decide the turn, and the others were left by the last turn and
  // are left as they are by the skip.
  if (!cpu.registers_match(cpu.reg, record.start, record.written_mask, cpu.idle_map_on)) return false;
  for (const IdleInstruction& i : record.instructions) {
    if (cpu.at_hook(i.address)) return false;
    uint16_t opcode = 0;
    const uint8_t* page = cpu.read_pages[i.address >> 12];
    if (page != nullptr) {
      std::memcpy(&opcode, page + (i.address & 0xFFF), 2);
    } else {
      uint64_t v = 0;
      if (!quiet_bus_page(cpu, i.address) || !cpu.bus.read(i.address & 0x1FFFFFFF, 2, v)) return false;
      opcode = uint16_t(v);
    }
    if (opcode != i.opcode) return false;
  }
  for (const IdleLogEntry& e : record.loads) {
    if (!cpu.memory_holds(e.address, e.size, e.value)) return false;
  }
  for (const IdleLogEntry& e : record.stores) {
    if (!cpu.memory_holds(e.address, e.size, e.value)) return false;
  }
  for (const IdleStep& s : record.steps) {
    if (s.second_from_memory && cpu.read_pages[s.address >> 12] == nullptr) return false;
    if (s.kind == idle_dependent_store && cpu.page_stamps[physical_page(s.address)] == cpu.generation)
      return false;
  }
  return true;
}

bool skip_with(Sh4& cpu, const IdleRecord& record) {
  const int64_t b = cpu.budget;
  const int64_t l = record.cycles;
  if (!record.pure) return idle_skip_timer_loop(cpu, record);
  if (b < l + 1) return false;
  // Whole turns, leaving between 1 and L cycles.
  const int64_t skip = (b - 1) - ((b - 1) % l);
  cpu.budget = int32_t(b - skip);
  cpu.stats.cycles_skipped += uint64_t(skip);
  return true;
}

// Records one turn from `start`, running every instruction but the branches
// (which are evaluated) through a two-op block. True when the turn closed.
bool record_turn(Sh4& cpu, Sh4IdleLoops& loops, uint32_t start) {
  const auto fetch = [&](uint32_t a, uint16_t& opcode) {
    const uint8_t* page = cpu.read_pages[a >> 12];
    if ((a & 1) || page == nullptr) return false;
    std::memcpy(&opcode, page + (a & 0xFFF), 2);
    return true;
  };
  const auto at_hook = [&](uint32_t a) { return cpu.at_hook(a); };
  const auto add_step = [&](const Sh4Op& op, const Sh4Effect& effect, uint32_t a, uint16_t opcode) {
    IdleStep& step = loops.steps.emplace_back();
    step.op = op;
    step.op.index = 0;
    step.effect = effect;
    std::memcpy(step.before, cpu.reg, sizeof(cpu.reg));
    loops.instructions.push_back({a, opcode});
    cpu.idle_step = uint32_t(loops.steps.size() - 1);
  };
  // The op and an idle_step_end that sets PC to `next`: a block of one
  // instruction, charged as any block.
  const auto run_one = [&](Sh4Op op, uint32_t at, uint32_t next) {
    op.index = 0;
    cpu.scratch_ops.clear();
    cpu.scratch_ops.push_back(op);
    Sh4Op end{};
    end.handler = &idle_step_end;
    end.imm = next;
    end.index = 1;
    cpu.scratch_ops.push_back(end);
    cpu.scratch_block = Sh4Block{};
    cpu.scratch_block.start = at;
    cpu.scratch_block.length = 1;
    cpu.scratch_block.opcode_count = 1;
    cpu.scratch_block.code = cpu.read_pages[at >> 12] + (at & 0xFFF);
    cpu.scratch_block.ops = cpu.scratch_ops.data();
    cpu.enter_block(&cpu.scratch_block, 0);
  };
  const auto knowable = [&](const Sh4Op& op, Sh4Effect& effect) {
    return idle_effect_of(op, effect) && (!effect.fp_store || cpu.idle_map_on);
  };

  uint32_t p = start;
  for (;;) {
    uint16_t opcode = 0;
    if (at_hook(p) || !fetch(p, opcode)) return false;
    Sh4Op op;
    const uint8_t flow = Sh4::decode(opcode, p, op);
    Sh4Effect effect;
    if (!knowable(op, effect)) return false;
    cpu.exit_request = 0;
    add_step(op, effect, p, opcode);
    if (flow >= sh4_flow_cond && flow <= sh4_flow_delayed) {
      const bool taken = flow == sh4_flow_delayed || (cpu.reg[sh4r::t] != 0) == effect.branch_if_t;
      uint32_t target = p + 2;
      if (taken) {
        if (op.handler == &exec_rts) {
          target = cpu.reg[sh4r::pr];
        } else if (op.handler == &exec_jmp || op.handler == &exec_jsr) {
          target = cpu.reg[sh4r::r0 + op.n];
        } else {
          target = op.imm;
        }
      }
      cpu.budget -= 1;
      if (op.handler == &exec_bsr || op.handler == &exec_jsr) cpu.reg[sh4r::pr] = p + 4;
      if (taken && (target & 1)) return false;
      if (taken && flow != sh4_flow_cond) {
        const uint32_t s = p + 2;
        uint16_t slot_code = 0;
        if (!fetch(s, slot_code) || at_hook(s)) return false;
        Sh4Op slot;
        const uint8_t slot_flow = Sh4::decode(slot_code, s, slot);
        if (slot_flow >= sh4_flow_pc_relative && slot_flow <= sh4_flow_delayed) return false;
        Sh4Effect slot_effect;
        if (!knowable(slot, slot_effect)) return false;
        slot.flags |= sh4_in_slot;
        cpu.exit_request = 0;
        add_step(slot, slot_effect, s, slot_code);
        cpu.reg[sh4r::pc] = target;  // the slot runs with PC at the target
        run_one(slot, s, target);
      } else {
        cpu.reg[sh4r::pc] = target;
      }
    } else {
      run_one(op, p, p + 2);
    }
    if (cpu.idle_memory_changed || cpu.exit_request || cpu.interrupt_pending || cpu.run_state != 0)
      return false;
    // A turn has at most 128 instructions, counting a delay slot that the
    // branch closing the turn brought in.
    p = cpu.reg[sh4r::pc];
    if (loops.steps.size() > idle_max_steps) return false;
    if (p == start) return true;
    if (loops.steps.size() >= idle_max_steps) return false;
  }
}

// A store that a later store of the turn undoes (it writes back what the
// first found) leaves memory as it was: the stores in between and the loads
// that saw them are dropped, and the last one counts as no change.
void drop_undone_stores(Sh4& cpu) {
  auto& stores = cpu.idle_store_log;
  auto& loads = cpu.idle_load_log;
  for (size_t i = 0; i < stores.size();) {
    const IdleLogEntry first = stores[i];
    if (!first.changed) {
      ++i;
      continue;
    }
    size_t last = i;
    for (size_t j = i + 1; j < stores.size(); ++j) {
      if (stores[j].address == first.address && stores[j].size == first.size) last = j;
    }
    const IdleLogEntry kept = stores[last];
    if (kept.step == first.step || kept.value != first.old_value) {
      ++i;
      continue;
    }
    std::erase_if(stores, [&](const IdleLogEntry& e) {
      return e.address == first.address && e.size == first.size && e.step != kept.step;
    });
    for (IdleLogEntry& e : stores) {
      if (e.address == kept.address && e.size == kept.size) e.changed = false;
    }
    std::erase_if(loads, [&](const IdleLogEntry& e) {
      return e.address == first.address && e.size == first.size && e.step > first.step;
    });
    i = 0;
  }
}

}  // namespace

bool Sh4::skip_idle_loop(uint32_t& loop_start) {
  Sh4IdleLoops& loops = loops_of(*this);
  const uint32_t pc = reg[sh4r::pc];

  // A known loop: check its record and skip with it.
  auto& records = loops.records;
  const auto known = std::find_if(records.begin(), records.end(),
                                  [pc](const IdleRecord& r) { return r.loop_start() == pc; });
  if (known != records.end()) {
    const int64_t l = known->cycles;
    if (known->pure ? budget < l + 1 : budget < 2 * l + 64) return false;
    if (record_holds(*this, *known)) return skip_with(*this, *known);
    records.erase(known);
    rebuild_idle_map();
  } else {
    // Inside a known loop: the watch moves to its start.
    const auto inside = idle_map.find(pc);
    if (inside != idle_map.end()) {
      loop_start = inside->second;
      return false;
    }
  }

  if (loops.backoff.empty()) loops.backoff.assign(idle_backoff_slots, IdleBackoffSlot{1, 0, 0});
  if (idle_candidate) return false;
  IdleBackoffSlot& slot = loops.backoff[(pc >> 1) & (idle_backoff_slots - 1)];
  if (slot.key == pc && slot.countdown > 0) {
    --slot.countdown;
    return false;
  }
  const auto failed = [&] {
    if (slot.key == pc) {
      slot.next = std::min<uint32_t>(slot.next * 2, idle_backoff_slots);
      slot.countdown = slot.next;
    } else {
      slot = {pc, 1, 1};
    }
    return false;
  };

  // What changed since the snapshot: nothing (a loop that stores, wide
  // rules), or a few registers after a timer read.
  const bool wide = idle_map_on;
  uint64_t changed = 0;
  for (unsigned bit = 0; bit < idle_tracked; ++bit) {
    if (reg[idle_word(bit)] != idle_snapshot[idle_word(bit)]) changed |= 1ull << bit;
  }
  const bool candidate = (wide && !timer_read && changed == 0) || (timer_read && std::popcount(changed) <= 8);
  if (!candidate || !registers_match(reg, idle_snapshot, changed, false)) return failed();
  if (budget < idle_record_budget || interrupt_pending || (reg[sh4r::fpscr] & fpscr_sz_pr) || run_state != 0)
    return failed();

  // Record one turn. It really runs: nothing is undone if it fails.
  uint32_t saved[sh4r::count];
  std::memcpy(saved, reg, sizeof(reg));
  const int32_t budget_before = budget;
  idle_load_log.clear();
  idle_store_log.clear();
  idle_memory_changed = false;
  idle_timer_reads = 0;
  idle_timer_step = 0;
  idle_timer_channel = 0;
  idle_timer_time = 0;
  loops.steps.clear();
  loops.instructions.clear();
  idle_recording = true;
  const bool closed = record_turn(*this, loops, pc);
  idle_recording = false;
  if (!closed) return failed();
  if (wide) drop_undone_stores(*this);

  IdleRecord record;
  std::memcpy(record.start, saved, sizeof(saved));
  record.cycles = uint32_t(budget_before - budget);
  record.instructions = loops.instructions;
  if (idle_timer_reads == 1) {
    const uint64_t turn_start = now + subslice_length - uint64_t(int64_t(budget_before));
    record.timer_offset = uint32_t(idle_timer_time - turn_start);
    record.timer_channel = idle_timer_channel;
    record.stores = idle_store_log;
    if (!analyse_timer_loop(record)) return failed();
  } else if (idle_timer_reads > 1 || !wide) {
    return failed();
  } else {
    const bool stores_change = std::any_of(idle_store_log.begin(), idle_store_log.end(),
                                           [](const IdleLogEntry& e) { return e.changed; });
    if (stores_change || std::memcmp(reg, saved, sizeof(saved)) != 0) return failed();
    record.pure = true;
    record.input_mask = idle_all_tracked;
    record.written_mask = 0;
    record.loads = idle_load_log;
    record.stores = idle_store_log;
  }

  if (slot.key == pc) slot.key = 1;
  if (records.size() >= idle_max_records) records.erase(records.begin());
  records.push_back(std::move(record));
  rebuild_idle_map();
  return skip_with(*this, records.back());
}

}  // namespace vesk

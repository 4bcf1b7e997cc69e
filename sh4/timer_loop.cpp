// Timer loops: waiting loops whose every turn reads one TMU count and decides
// from it whether to go round again. The analysis of a recorded turn finds
// the steps whose results depend on the count and proves that everything
// else is the same in every turn; the replay recomputes only those steps for
// a given count; the skip finds by binary search how many turns pass before
// the loop would leave, charges their cycles and sets the registers and the
// memory that the last of them leaves.
//
// The search only compares the turn now starting with a later turn: that is
// enough because every dependent computation it accepts is monotone in the
// count over a range where the count does not reload and no value crosses a
// 32-bit sign boundary or wraps, which the predicate checks exactly.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "sh4/idle_loop.h"

namespace vesk {

namespace {

enum LoadMark : uint8_t { not_a_load, fresh, used, consumed };

struct DependentStore {
  const uint8_t* host;
  uint32_t step;
  uint32_t size;
  uint8_t value_class;
};

// Value classes of the tracked registers during the analysis.
enum : uint8_t { class_none = 0, class_integer = 1, class_single = 2, class_compare = 3 };

unsigned only_bit(uint64_t mask) { return unsigned(std::countr_zero(mask)); }

// The class of a dependent computation's result from its input's class, or
// class_none when the computation cannot be replayed exactly.
uint8_t result_class(uint8_t kind, uint8_t c, bool wide) {
  switch (kind) {
    case idle_eval_copy:
      return c;
    case idle_eval_add:
    case idle_eval_subtract:
    case idle_eval_negate:
    case idle_eval_shift_left:
    case idle_eval_shift_right:
      return c == class_integer ? class_integer : class_none;
    case idle_eval_not:
      return c == class_integer && wide ? class_integer : class_none;
    case idle_eval_float:
      return c == class_integer ? class_single : class_none;
    case idle_eval_ftrc:
      return c == class_single ? class_integer : class_none;
    case idle_eval_fmul:
    case idle_eval_fadd:
    case idle_eval_fsub:
    case idle_eval_fdiv:
    case idle_eval_fneg:
      return c == class_single ? class_single : class_none;
    case idle_eval_cmp_hi:
    case idle_eval_cmp_hs:
    case idle_eval_cmp_gt:
    case idle_eval_cmp_ge:
    case idle_eval_cmp_pz:
    case idle_eval_cmp_pl:
      return c == class_integer ? class_compare : class_none;
    case idle_eval_fcmp_gt:
      return c == class_single ? class_compare : class_none;
    default:
      return class_none;
  }
}

bool overlaps(const uint8_t* a, uint32_t a_size, const uint8_t* b, uint32_t b_size) {
  return a < b + b_size && b < a + a_size;
}

float as_float(uint32_t v) { return std::bit_cast<float>(v); }
bool is_nan(uint32_t v) { return std::isnan(as_float(v)); }
bool same_sign(uint32_t a, uint32_t b) { return ((a ^ b) >> 31) == 0; }
// b - a of two 32-bit values taken as signed, exactly.
int64_t difference(uint32_t b, uint32_t a) { return int64_t(int32_t(b)) - int64_t(int32_t(a)); }

// The dependent step gives, for turn a (B), a result that lies on the same
// straight, unwrapped line as for the turn now (A).
bool step_agrees(const IdleStep& s, const IdleReplay::Entry& a, const IdleReplay::Entry& b) {
  switch (s.effect.kind()) {
    case idle_eval_copy:
      return true;
    case idle_eval_add:
      return same_sign(a.input, b.input) && difference(b.result, a.result) == difference(b.input, a.input);
    case idle_eval_subtract: {
      const int64_t d = difference(b.input, a.input);
      return same_sign(a.input, b.input) &&
             difference(b.result, a.result) == (s.input_is_destination ? d : -d);
    }
    case idle_eval_negate:
    case idle_eval_not:
      return same_sign(a.input, b.input) && difference(b.result, a.result) == difference(a.input, b.input);
    case idle_eval_shift_left:
      return same_sign(a.input, b.input) &&
             difference(b.result, a.result) ==
                 difference(b.input, a.input) * (int64_t(1) << s.effect.shift());
    case idle_eval_shift_right:
    case idle_eval_float:
      return same_sign(a.input, b.input);
    case idle_eval_ftrc: {
      const auto in_range = [](uint32_t v) {
        const float f = as_float(v);
        return !std::isnan(f) && f >= -2147483648.0f && f < 2147483648.0f;
      };
      return in_range(a.input) && in_range(b.input);
    }
    case idle_eval_fmul:
    case idle_eval_fadd:
    case idle_eval_fsub:
    case idle_eval_fdiv: {
      const float second = as_float(a.second);
      if (!std::isfinite(second)) return false;
      if (s.effect.kind() == idle_eval_fdiv && second == 0.0f) return false;
      return !is_nan(a.input) && !is_nan(b.input) && !is_nan(a.result) && !is_nan(b.result);
    }
    case idle_eval_fneg:
      return !is_nan(a.input) && !is_nan(b.input);
    case idle_eval_cmp_hi:
    case idle_eval_cmp_hs:
    case idle_eval_cmp_gt:
    case idle_eval_cmp_ge:
    case idle_eval_cmp_pz:
    case idle_eval_cmp_pl:
      return same_sign(a.input, b.input) && b.result == a.result;
    case idle_eval_fcmp_gt:
      return !is_nan(a.input) && !is_nan(b.input) && !is_nan(a.second) && b.result == a.result;
    default:
      return false;
  }
}

}  // namespace

bool Sh4::analyse_timer_loop(IdleRecord& record) {
  Sh4IdleLoops& loops = *idle_loops;
  std::vector<IdleStep>& steps = loops.steps;
  const bool wide = idle_map_on;
  const auto host_of = [&](uint32_t address) -> const uint8_t* {
    const uint8_t* page = read_pages[address >> 12];
    return page ? page + (address & 0xFFF) : nullptr;
  };
  const auto find_entry = [](const std::vector<IdleLogEntry>& log, uint32_t step) -> int {
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].step == int32_t(step)) return int(i);
    }
    return -1;
  };

  uint64_t taint = 0;
  uint64_t inputs = 0;
  uint64_t seen = 0;
  uint8_t value_class[idle_tracked] = {};
  int loader[idle_tracked];
  std::fill(std::begin(loader), std::end(loader), -1);
  std::vector<uint8_t> mark(steps.size(), not_a_load);
  std::vector<uint8_t> forwarded(idle_load_log.size(), 0);
  std::vector<uint8_t> operand(idle_load_log.size(), 0);
  std::vector<DependentStore> dependent_stores;

  for (uint32_t k = 0; k < steps.size(); ++k) {
    IdleStep& s = steps[k];
    const Sh4Effect& e = s.effect;
    const uint64_t reads = e.reads;
    const uint64_t writes = e.writes;
    s.taint = taint;
    inputs |= reads & ~seen;
    seen |= reads | writes;
    const uint64_t d = taint & reads;
    const uint64_t stored = e.fp_store ? 1ull << (idle_bit_fr + s.op.m) : 1ull << s.op.m;

    if (k == idle_timer_step) {
      if (std::popcount(e.loaded) != 1 || only_bit(e.loaded) >= 16 || d != 0) return false;
      s.kind = idle_counter_read;
      s.result = uint8_t(only_bit(e.loaded));
      value_class[s.result] = class_integer;
    } else if (wide && e.kind() == idle_eval_store && !e.same_register && d != 0 && d == stored) {
      const int entry = find_entry(idle_store_log, k);
      if (entry < 0 || host_of(idle_store_log[entry].address) == nullptr) return false;
      s.kind = idle_dependent_store;
      s.input = uint8_t(only_bit(d));
      s.address = idle_store_log[entry].address;
      s.size = idle_store_log[entry].size;
      dependent_stores.push_back({host_of(s.address), k, s.size, value_class[s.input]});
    } else if (d != 0) {
      if (e.memory || e.indirect || e.same_register || std::popcount(d) > 1) return false;
      const uint64_t untainted = reads & ~taint;
      if (std::popcount(untainted) > 1) return false;
      s.input = uint8_t(only_bit(d));
      s.second = untainted ? uint8_t(only_bit(untainted)) : idle_no_register;
      if (e.conditional) {
        if (d != (1ull << idle_bit_t) || value_class[idle_bit_t] != class_compare) return false;
        s.kind = idle_branch_test;
        s.expected_t = s.before[sh4r::t];
      } else {
        const uint8_t c = result_class(e.kind(), value_class[s.input], wide);
        if (c == class_none || std::popcount(writes) != 1) return false;
        s.result = uint8_t(only_bit(writes));
        s.input_is_destination = s.input < 16             ? s.input == s.op.n
                                 : s.input >= idle_bit_fr ? s.input - idle_bit_fr == s.op.n
                                                          : false;
        // The count as a divisor: no straight line through two turns.
        if (e.kind() == idle_eval_fdiv && !s.input_is_destination) return false;
        s.evaluator = idle_call_out(s.op.handler);
        if (s.evaluator == nullptr) return false;
        s.kind = idle_dependent;
        value_class[s.result] = c;
      }
    } else if (e.memory && std::popcount(e.loaded) == 1) {
      // A load of what a dependent store of this turn wrote: forwarded.
      const int entry = find_entry(idle_load_log, k);
      const uint8_t* host = entry >= 0 ? host_of(idle_load_log[entry].address) : nullptr;
      if (host != nullptr) {
        for (auto it = dependent_stores.rbegin(); it != dependent_stores.rend(); ++it) {
          if (it->host == host && it->size == idle_load_log[entry].size) {
            s.kind = idle_forwarded_load;
            s.source_step = it->step;
            s.result = uint8_t(only_bit(e.loaded));
            value_class[s.result] = it->value_class;
            forwarded[entry] = 1;
            break;
          }
        }
      }
    }

    // Plain loads: used when something other than a dependent computation
    // reads their register, consumed when it is written again first.
    if (s.kind != idle_dependent) {
      for (uint64_t r = reads; r; r &= r - 1) {
        const int l = loader[only_bit(r)];
        if (l >= 0 && mark[l] == fresh) mark[l] = used;
      }
    }
    for (uint64_t w = writes; w; w &= w - 1) {
      int& l = loader[only_bit(w)];
      if (l >= 0 && mark[l] == fresh) mark[l] = consumed;
      l = -1;
    }
    if (s.kind == idle_plain && e.memory && std::popcount(e.loaded) == 1 && only_bit(e.loaded) < 16 &&
        find_entry(idle_load_log, k) >= 0) {
      mark[k] = fresh;
      loader[only_bit(e.loaded)] = int(k);
    }

    switch (s.kind) {
      case idle_counter_read:
      case idle_forwarded_load:
        taint = (taint & ~writes) | e.loaded;
        break;
      case idle_dependent:
        taint |= writes;
        break;
      case idle_plain:
        taint &= ~writes;
        break;
      default:
        break;
    }
  }

  // The turn's end: only counter-derived registers may differ from its start.
  uint64_t differ = 0;
  for (unsigned bit = 0; bit < idle_tracked; ++bit) {
    if (reg[idle_word(bit)] != record.start[idle_word(bit)]) differ |= 1ull << bit;
  }
  if (std::popcount(differ) > 8 || (differ & ~taint) || (differ & inputs) || (taint & inputs)) return false;
  if (!registers_match(reg, record.start, differ, false)) return false;

  // Memory: nothing the turn reads for itself or stores unchanged may share
  // bytes with a dependent store.
  for (size_t i = 0; i < idle_load_log.size(); ++i) {
    const IdleLogEntry& l = idle_load_log[i];
    const uint8_t* host = host_of(l.address);
    if (forwarded[i] || host == nullptr) continue;
    for (const DependentStore& ds : dependent_stores) {
      if (overlaps(host, l.size, ds.host, ds.size)) return false;
    }
  }
  const auto is_dependent = [&](const IdleLogEntry& e) {
    return e.step >= 0 && steps[e.step].kind == idle_dependent_store;
  };
  for (const IdleLogEntry& st : record.stores) {
    if (is_dependent(st)) continue;
    if (st.changed) return false;
    const uint8_t* host = host_of(st.address);
    for (const DependentStore& ds : dependent_stores) {
      if (host != nullptr && overlaps(host, st.size, ds.host, ds.size)) return false;
    }
  }
  std::erase_if(record.stores, is_dependent);

  // A second operand last loaded by a consumed load is read from memory
  // again at every replay.
  for (uint32_t k = 0; k < steps.size(); ++k) {
    IdleStep& s = steps[k];
    if (s.kind != idle_dependent || s.second == idle_no_register) continue;
    for (int j = int(k) - 1; j >= 0; --j) {
      if (!(steps[j].effect.writes >> s.second & 1)) continue;
      if (steps[j].kind == idle_plain && mark[j] == consumed) {
        // Only memory the page tables reach can be read again at replay
        // time; a quiet device page read through the bus keeps its load as
        // a constant one instead.
        const int entry = find_entry(idle_load_log, uint32_t(j));
        if (entry >= 0 && host_of(idle_load_log[entry].address) != nullptr) {
          s.second_from_memory = true;
          s.address = idle_load_log[entry].address;
          s.size = idle_load_log[entry].size;
          operand[entry] = 1;
        }
      }
      break;
    }
  }

  record.input_mask = inputs;
  record.written_mask = taint;
  record.loads.clear();
  for (size_t i = 0; i < idle_load_log.size(); ++i) {
    if (!forwarded[i] && !operand[i]) record.loads.push_back(idle_load_log[i]);
  }
  std::vector<uint32_t> renumber(steps.size(), 0);
  record.steps.clear();
  for (uint32_t k = 0; k < steps.size(); ++k) {
    if (steps[k].kind == idle_plain) continue;
    renumber[k] = uint32_t(record.steps.size());
    record.steps.push_back(steps[k]);
  }
  for (IdleStep& s : record.steps) {
    if (s.kind == idle_forwarded_load) s.source_step = renumber[s.source_step];
  }
  record.pure = false;
  return true;
}

bool Sh4::replay_idle_loop(const IdleRecord& record, uint32_t counter, IdleReplay& replay) {
  uint32_t saved[sh4r::count];
  std::memcpy(saved, reg, sizeof(reg));
  replay.entries.assign(record.steps.size(), IdleReplay::Entry{0, 0, 0});
  replay.ok = true;
  for (size_t i = 0; i < record.steps.size() && replay.ok; ++i) {
    const IdleStep& s = record.steps[i];
    IdleReplay::Entry& entry = replay.entries[i];
    switch (s.kind) {
      case idle_counter_read:
        replay.values[s.result] = counter;
        entry.result = counter;
        break;
      case idle_forwarded_load:
        entry.result = replay.entries[s.source_step].result;
        replay.values[s.result] = entry.result;
        break;
      default: {
        const uint32_t x = replay.values[s.input];
        entry.input = x;
        if (s.kind == idle_branch_test) {
          if (x != s.expected_t) replay.ok = false;
        } else if (s.kind == idle_dependent_store) {
          entry.result = x;
        } else {
          if (s.second != idle_no_register) {
            uint32_t second = s.before[idle_word(s.second)];
            if (s.second_from_memory) {
              const uint8_t* page = read_pages[s.address >> 12];
              if (page == nullptr) {
                replay.ok = false;
                break;
              }
              if (s.size == 2) {
                int16_t h;
                std::memcpy(&h, page + (s.address & 0xFFF), 2);
                second = uint32_t(int32_t(h));
              } else {
                std::memcpy(&second, page + (s.address & 0xFFF), 4);
              }
            }
            entry.second = second;
            reg[idle_word(s.second)] = second;
          }
          reg[idle_word(s.input)] = x;
          s.evaluator(this, &s.op);
          entry.result = reg[idle_word(s.result)];
          replay.values[s.result] = entry.result;
        }
        break;
      }
    }
  }
  std::memcpy(reg, saved, sizeof(reg));
  return replay.ok;
}

bool Sh4::idle_turn_holds(uint32_t turn) {
  Sh4IdleLoops& loops = *idle_loops;
  const IdleRecord& record = *loops.skipping;
  const unsigned channel = record.timer_channel;
  const uint64_t t0 = loops.first_read;
  const uint64_t d = t0 + uint64_t(turn) * record.cycles;
  if (tmu_running[channel] && t0 < d) {
    const uint64_t p = timer_divider(channel);
    // The count would pass zero and reload before turn a's read.
    if (d / p - t0 / p > loops.first_count) return false;
  }
  if (!replay_idle_loop(record, tcnt_at(channel, d), loops.replay[1])) return false;
  for (size_t i = 0; i < record.steps.size(); ++i) {
    const IdleStep& s = record.steps[i];
    if (s.kind != idle_dependent) continue;
    if (!step_agrees(s, loops.replay[0].entries[i], loops.replay[1].entries[i])) return false;
  }
  return true;
}

// Skips a timer loop with its record: whole turns up to the last one known to
// go round again, leaving at least L + 64 cycles of the budget.
bool idle_skip_timer_loop(Sh4& cpu, const IdleRecord& record) {
  const int64_t b = cpu.budget;
  const int64_t l = record.cycles;
  if (b < 2 * l + 64) return false;
  Sh4IdleLoops& loops = *cpu.idle_loops;
  loops.skipping = &record;
  loops.first_read = cpu.now + cpu.subslice_length - uint64_t(b) + record.timer_offset;
  loops.first_count = cpu.tcnt_at(record.timer_channel, loops.first_read);
  if (!cpu.replay_idle_loop(record, loops.first_count, loops.replay[0])) {
    loops.skipping = nullptr;
    return false;
  }
  // Signed: a failed test at 0 makes h negative and ends the search there.
  const int64_t n_max = (b - 64) / l;
  int64_t h = n_max - 2;
  int64_t n = 0;
  if (cpu.idle_turn_holds(uint32_t(h))) {
    n = h;
  } else if (h == 0) {
    n = 0;
  } else {
    int64_t lo = 0;
    int64_t up = n_max - 1;
    for (;;) {
      const int64_t mid = lo + (up - lo) / 2;
      if (cpu.idle_turn_holds(uint32_t(mid))) {
        if (mid >= h) {
          n = mid;
          break;
        }
        lo = mid;
      } else {
        h = mid - 1;
        if (lo >= h) {
          n = lo;
          break;
        }
        up = mid;
      }
    }
  }
  if (n > 0) cpu.idle_turn_holds(uint32_t(n));
  const IdleReplay& source = n > 0 ? loops.replay[1] : loops.replay[0];
  const int64_t charge = (n + 1) * l;
  cpu.budget = int32_t(b - charge);
  cpu.stats.cycles_skipped += uint64_t(charge);
  for (uint64_t w = record.written_mask; w; w &= w - 1) {
    const unsigned bit = only_bit(w);
    cpu.reg[idle_word(bit)] = source.values[bit];
  }
  for (size_t i = 0; i < record.steps.size(); ++i) {
    const IdleStep& s = record.steps[i];
    if (s.kind == idle_dependent_store) cpu.write_memory(s.address, s.size, source.entries[i].result);
  }
  loops.skipping = nullptr;
  return true;
}

}  // namespace vesk

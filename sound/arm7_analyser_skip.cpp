// The ARM7's idle-loop analyser, skipping side: passing whole turns of a
// proved loop against the time budget, ending a skip exactly (the counter
// word brought up to date and the part turn run for real with the register
// reads it recorded), and entering a known loop again without recording it.

#include <algorithm>
#include <cstring>

#include "sound/arm7_analyser.h"

namespace vesk {

uint32_t Arm7::skip_turns(uint32_t budget) {
  Arm7Analysis& a = *analysis;
  const uint32_t length = a.loop_length;
  const int32_t* cycles_at = a.cycle_table;
  const uint32_t turn = uint32_t(cycles_at[length]);
  uint64_t consumed = 0;
  uint32_t left = budget;
  // The rest of the turn, when the budget reaches past it.
  if (a.position != 0) {
    const uint32_t rest = turn - uint32_t(cycles_at[a.position]);
    if (rest >= left) goto search;
    consumed += rest;
    left -= rest;
    executed += a.count_table[length] - a.count_table[a.position];
    a.position = 0;
    ++a.turns_skipped;
  }
  if (turn != 0 && left > turn) {
    // Whole turns while more than a turn is left.
    const uint32_t whole = (left - 1) / turn;
    consumed += uint64_t(whole) * turn;
    left -= whole * turn;
    executed += uint64_t(whole) * a.count_table[length];
    a.turns_skipped += whole;
  }
search : {
  // The first boundary after the position whose cycles reach the budget: a
  // real run would stop after that instruction.
  const int32_t target = cycles_at[a.position] + int32_t(left);
  const int32_t* end = std::lower_bound(cycles_at + a.position + 1, cycles_at + length + 1, target);
  const uint32_t boundary = uint32_t(end - cycles_at);  // <= length: the turn's end reaches the target
  consumed += uint32_t(cycles_at[boundary] - cycles_at[a.position]);
  executed += a.count_table[boundary] - a.count_table[a.position];
  a.position = boundary;
  if (a.position == length) {
    a.position = 0;
    ++a.turns_skipped;
  }
}
  return uint32_t(consumed);
}

uint32_t Arm7::replay_read() {
  Arm7Analysis& a = *analysis;
  if (a.register_read_count == 0) return 0xFFFFFFFF;
  const Arm7Analysis::RegisterRead& rr = a.register_reads[a.replay_index % a.register_read_count];
  ++a.replay_index;
  return rr.value;
}

void Arm7::end_skip() {
  if (idle_state != 3 || !analysis) return;
  Arm7Analysis& a = *analysis;
  if (a.counter_address != Arm7Analysis::kNoCounter && a.turns_skipped) {
    uint32_t value = 0;
    for (uint32_t k = 0; k < 4; ++k) value |= uint32_t(ram[(a.counter_address + k) & ram_mask]) << (8 * k);
    value += uint32_t(a.counter_increment) * a.turns_skipped;
    for (uint32_t k = 0; k < 4; ++k) ram[(a.counter_address + k) & ram_mask] = uint8_t(value >> (8 * k));
  }
  a.turns_skipped = 0;
  // The registers rest where the skip began; run the turn for real from
  // there to where the skip reached. Its reads outside wave RAM give what
  // the recorded turn read (the skip ends before they may change).
  set_idle_state(4);
  a.replay_index = 0;
  while (a.replay_index < a.register_read_count && a.register_reads[a.replay_index].index < a.skip_start)
    ++a.replay_index;
  const uint32_t length = a.loop_length;
  const uint32_t count = length ? (length + a.position - a.skip_start) % length : 0;
  const uint64_t before = executed;
  for (uint32_t i = 0; i < count; ++i) {
    cycles = 0;
    current_pc = pc;
    const uint32_t address = pc & ~3u;
    uint32_t word;
    if (address < ram_limit)
      std::memcpy(&word, ram + (address & ram_mask), 4);
    else
      word = replay_read();
    pc += 4;
    if (Arm7::condition_passes(word, cpsr)) execute(word);
  }
  // The skip has counted these instructions already.
  executed = before;
  set_idle_state(1);
  idle_countdown = 0;
  idle_reentry_checks = 0x10000;
  idle_reentry_failures = 0;
  idle_exit_watch = false;
  if (idle_candidate && a.exit_allowed && a.counter_address == Arm7Analysis::kNoCounter) {
    // Watch for the program coming back to this point with nothing changed:
    // the skip then goes on from here.
    a.exit_position = a.position;
    capture(a.exit);
    idle_exit_pc = pc;
    if (!a.exit_ranges_built) {
      std::vector<uint32_t> bytes;
      for (const Arm7Analysis::Access& access : a.log)
        for (uint32_t i = 0; i < access.size; ++i) bytes.push_back((access.address + i) & ram_mask);
      std::sort(bytes.begin(), bytes.end());
      bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
      a.exit_ranges.clear();
      for (uint32_t b : bytes) {
        if (!a.exit_ranges.empty() && a.exit_ranges.back().start + a.exit_ranges.back().length == b)
          ++a.exit_ranges.back().length;
        else
          a.exit_ranges.push_back({b, 1});
      }
      a.exit_ranges_built = true;
    }
    a.exit_bytes.clear();
    for (const Arm7Analysis::Range& range : a.exit_ranges)
      a.exit_bytes.insert(a.exit_bytes.end(), ram + range.start, ram + range.start + range.length);
    idle_exit_watch = true;
  }
}

void Arm7::drop_recording() {
  if (idle_state != 2) return;
  set_idle_state(1);
  idle_countdown = 0;
}

void Arm7::settle_idle_loop() {
  if (idle_state == 3)
    end_skip();
  else
    drop_recording();
}

void Arm7::before_host_read(uint32_t address, uint32_t length) {
  if (idle_state != 3 || length == 0 || !analysis) return;
  const uint8_t* pages = analysis->changed_pages;
  if (Arm7Analysis::marked(pages, address & ram_mask) || Arm7Analysis::marked(pages, (address + length - 1) & ram_mask))
    end_skip();
}

void Arm7::before_host_write(uint32_t address, uint32_t length) {
  if (idle_state == 2) {
    drop_recording();
    return;
  }
  if (idle_state != 3 || length == 0 || !analysis) return;
  const uint8_t* pages = analysis->touched_pages;
  if (Arm7Analysis::marked(pages, address & ram_mask) || Arm7Analysis::marked(pages, (address + length - 1) & ram_mask))
    end_skip();
}

bool Arm7::spend_reentry_checks(uint64_t count) {
  if (!idle_candidate) return false;
  if (count >= idle_reentry_checks || idle_reentry_failures >= 16) {
    idle_reentry_checks = 0;
    idle_candidate = false;
    idle_exit_watch = false;
    return false;
  }
  idle_reentry_checks -= uint32_t(count);
  return true;
}

void Arm7::try_reentry() {
  Arm7Analysis& a = *analysis;
  const auto memory_as_logged = [&] {
    for (const Arm7Analysis::Access& access : a.external_reads) {
      for (uint32_t i = 0; i < access.size; ++i)
        if (ram[(access.address + i) & ram_mask] != uint8_t(access.value >> (8 * i))) return false;
    }
    for (const Arm7Analysis::ByteValue& b : a.reentry_bytes)
      if (ram[b.address] != b.value) return false;
    return true;
  };
  const auto same_lines = [&](const Arm7Registers& s) {
    return uint8_t(irq_line) == s.irq_line && uint8_t(fiq_line) == s.fiq_line;
  };
  if (idle_exit_watch && pc == a.exit.pc && (cpsr & 31) == (a.exit.cpsr & 31) && same_lines(a.exit)) {
    idle_exit_watch = false;
    a.exit_allowed = false;
    bool same = same_registers(a.exit);
    for (size_t r = 0, at = 0; same && r < a.exit_ranges.size(); ++r) {
      same = std::memcmp(ram + a.exit_ranges[r].start, a.exit_bytes.data() + at, a.exit_ranges[r].length) == 0;
      at += a.exit_ranges[r].length;
    }
    if (same && reads_unchanged()) {
      set_idle_state(3);
      a.position = a.skip_start = a.exit_position;
      a.exit_allowed = true;
      return;
    }
  }
  if (pc == a.start.pc && cpsr == a.start.cpsr && same_lines(a.start)) {
    if (same_registers(a.start) && memory_as_logged() && reads_unchanged()) {
      set_idle_state(3);
      a.position = 0;
      a.skip_start = 0;
      return;
    }
    ++idle_reentry_failures;
  }
  spend_reentry_checks(1);
}

}  // namespace vesk

// The ARM7's idle-loop analyser, recording side: watching for a turn to
// record, recording it instruction by instruction through the plain
// interpreter, and proving that a further turn would change nothing but a
// counter word. A proved loop is analysed once more for what a later
// re-entry at its start must find in memory.

#include "sound/arm7_analyser.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "common/log.h"

namespace vesk {

namespace {

void widen(uint32_t& start, uint32_t& end, uint32_t address, uint32_t size) {
  if (end == 0) {
    start = address;
    end = address + size;
    return;
  }
  start = std::min(start, address);
  end = std::max(end, address + size);
}

}  // namespace

const uint8_t* Arm7::changed_pages() const { return analysis ? analysis->changed_pages : nullptr; }
const uint8_t* Arm7::touched_pages() const { return analysis ? analysis->touched_pages : nullptr; }

void Arm7::free_analysis() {
  delete analysis;
  analysis = nullptr;
}

void Arm7::record_read(uint32_t address, uint32_t size, uint32_t value) {
  Arm7Analysis& a = *analysis;
  if (address >= ram_limit) {
    // A register of the AICA: read again before each skipped slice.
    if (a.current) widen(a.current->read_start, a.current->read_end, address, size);
    if (a.register_read_count == Arm7Analysis::kMaxRegisterReads) {
      idle_spoiled = true;
      return;
    }
    a.register_reads[a.register_read_count++] = {a.loop_length, address, size, value};
    return;
  }
  const uint32_t m = address & ram_mask;
  if (a.current) widen(a.current->read_start, a.current->read_end, m, size);
  Arm7Analysis::mark(a.touched_pages, m);
  if (a.log.size() == Arm7Analysis::kMaxAccesses)
    a.overflow = true;
  else
    a.log.push_back({m, value, uint8_t(size), 0});
}

void Arm7::record_write(uint32_t address, uint32_t size, uint32_t value) {
  Arm7Analysis& a = *analysis;
  const uint32_t m = address & ram_mask;
  Arm7Analysis::mark(a.touched_pages, m);
  Arm7Analysis::mark(a.touched_pages, (m + size - 1) & ram_mask);
  if (a.current) widen(a.current->write_start, a.current->write_end, m, size);
  if (a.log.size() == Arm7Analysis::kMaxAccesses)
    a.overflow = true;
  else
    a.log.push_back({m, value, uint8_t(size), 1});
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t b = (m + i) & ram_mask;
    const uint8_t now = ram[b];
    if (now == uint8_t(value >> (8 * i))) continue;
    bool known = false;
    for (uint32_t k = 0; k < a.changed_count && !known; ++k) known = a.changed[k].address == b;
    if (known) continue;
    if (a.changed_count == Arm7Analysis::kMaxChangedBytes) {
      idle_spoiled = true;
      return;
    }
    a.changed[a.changed_count++] = {b, now};
    Arm7Analysis::mark(a.changed_pages, b);
  }
}

bool Arm7::reads_unchanged() {
  const Arm7Analysis& a = *analysis;
  for (uint32_t i = 0; i < a.register_read_count; ++i) {
    const Arm7Analysis::RegisterRead& rr = a.register_reads[i];
    const uint32_t mask = rr.size == 4 ? 0xFFFFFFFFu : (1u << (8 * rr.size)) - 1;
    if (rr.address >= 0x808000) {
      // Nothing answers there: a peek gives all ones, and so did the read.
      if ((rr.value & mask) != mask) return false;
      continue;
    }
    if ((uint32_t(bus->peek(rr.address, rr.size)) & mask) != (rr.value & mask)) return false;
  }
  return true;
}

bool Arm7::same_registers(const Arm7Registers& s) const {
  const Arm7Analysis& a = *analysis;
  if (!a.single_mode) {
    Arm7Registers now;
    capture(now);
    return std::memcmp(&now, &s, sizeof now) == 0;
  }
  if (pc != s.pc || cpsr != s.cpsr || uint8_t(irq_line) != s.irq_line || uint8_t(fiq_line) != s.fiq_line)
    return false;
  if (std::memcmp(r, s.r, sizeof s.r) != 0) return false;
  const int index = spsr_index();
  if (index >= 0 && spsr[index] != s.spsr[index]) return false;
  // r8-r14 as the current mode sees them, from the snapshot's slots.
  Arm7Registers now;
  capture(now);
  const uint32_t mode = cpsr & 31;
  if (mode == kFiq) return std::memcmp(now.fiq, s.fiq, sizeof s.fiq) == 0;
  if (std::memcmp(now.user, s.user, 5 * 4) != 0) return false;
  const uint32_t* here = now.user + 5;
  const uint32_t* there = s.user + 5;
  switch (mode) {
    case kIrq:
      here = now.irq, there = s.irq;
      break;
    case kSupervisor:
      here = now.svc, there = s.svc;
      break;
    case kAbort:
      here = now.abt, there = s.abt;
      break;
    case kUndefined:
      here = now.und, there = s.und;
      break;
    default:
      break;
  }
  return here[0] == there[0] && here[1] == there[1];
}

// The counter check. A register holding (something made from) the counter
// word is tainted; the turn may only carry the taint through plain moves and
// additions of constants back into the word itself, so that the turn's
// effect on the word is the same increment whatever the word holds, and
// nothing else the turn does depends on it.
bool Arm7::check_loop(uint32_t w) {
  Arm7Analysis& a = *analysis;
  uint32_t tainted = 0;  // bit n: register n
  const auto overlaps = [w](uint32_t start, uint32_t end) { return end != 0 && start < w + 4 && end > w; };
  const auto bit = [](uint32_t n) { return 1u << (n & 15); };
  for (uint32_t i = 0; i < a.loop_length; ++i) {
    const Arm7Analysis::Instruction& in = a.instructions[i];
    if (!in.passed) continue;
    const uint32_t word = in.word;
    const uint32_t rn = (word >> 16) & 15, rd = (word >> 12) & 15, rs = (word >> 8) & 15, rm = word & 15;
    const uint32_t cls = (word >> 25) & 7;
    const bool touches_w = overlaps(in.read_start, in.read_end) || overlaps(in.write_start, in.write_end);
    const auto rare = [&] { return tainted == 0 && !touches_w; };  // refused unless nothing is tainted
    if (cls == 5) {  // B, BL
      if (word & (1u << 24)) tainted &= ~bit(14);
      continue;
    }
    if ((word & 0x0FBF0FFF) == 0x010F0000) {  // MRS
      tainted &= ~bit(rd);
      continue;
    }
    if ((word & 0x0FB0FFF0) == 0x0120F000) {  // MSR from a register
      if (tainted & bit(rm)) return false;
      continue;
    }
    if ((word & 0x0FB0F000) == 0x0320F000) continue;  // MSR with an immediate
    if (cls <= 1) {
      const bool extra = cls == 0 && (word & 0x90) == 0x90;  // multiplies, swaps, halfword transfers
      if (extra) {
        if (!rare()) return false;
        continue;
      }
      const uint32_t opcode = (word >> 21) & 15;
      const bool s_bit = word & (1u << 20);
      const bool compare = opcode >= 8 && opcode <= 11;
      // A compare without S is no data processing: that space holds MRS and
      // MSR (taken above), BX and undefined words, and the check refuses them.
      if (compare && !s_bit) return false;
      const bool immediate = cls == 1;
      const bool uses_rn = opcode != 13 && opcode != 15;
      uint32_t sources = uses_rn ? bit(rn) : 0;
      if (!immediate) {
        sources |= bit(rm);
        if (word & 0x10) sources |= bit(rs);
      }
      if ((sources & tainted) == 0) {
        if (!compare) tainted &= ~bit(rd);
        continue;
      }
      if (rd == 15 || s_bit) return false;
      if (immediate && (opcode == 2 || opcode == 4)) {  // SUB, ADD
        tainted |= bit(rd);
        continue;
      }
      if (opcode == 13 && !immediate && (word & 0xFF0) == 0) {  // MOV of an unshifted register
        tainted |= bit(rd);
        continue;
      }
      return false;
    }
    if (cls == 2 || (cls == 3 && !(word & 0x10))) {  // LDR, STR and their byte forms
      if (tainted & bit(rn)) return false;
      if (cls == 3 && (tainted & bit(rm))) return false;
      const bool load = word & (1u << 20);
      const bool byte = word & (1u << 22);
      if (!load) {
        if (tainted & bit(rd)) {
          if (byte || in.write_start != w || in.write_end != w + 4) return false;
        } else if (overlaps(in.write_start, in.write_end)) {
          return false;
        }
        continue;
      }
      if (overlaps(in.read_start, in.read_end)) {
        if (byte || in.read_start != w || in.read_end != w + 4 || rd == 15) return false;
        tainted |= bit(rd);
      } else {
        tainted &= ~bit(rd);
      }
      continue;
    }
    if (cls == 4) {  // LDM, STM
      if ((tainted & bit(rn)) || (word & (1u << 22)) || touches_w) return false;
      const uint32_t list = word & 0xFFFF;
      if (word & (1u << 20))
        tainted &= ~list;
      else if (tainted & list)
        return false;
      continue;
    }
    // Coprocessor forms, SWI and undefined words.
    if (!rare()) return false;
  }
  if (tainted) return false;
  // The increment: the word now less the word before the turn.
  uint32_t before = 0, now = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t b = (w + k) & ram_mask;
    uint8_t old = ram[b];
    for (uint32_t c = 0; c < a.changed_count; ++c)
      if (a.changed[c].address == b) old = a.changed[c].before;
    before |= uint32_t(old) << (8 * k);
    now |= uint32_t(ram[b]) << (8 * k);
  }
  a.counter_address = w;
  a.counter_increment = int32_t(now - before);
  return true;
}

// ---- Watch and record ----

void Arm7::idle_prologue() {
  if (idle_state == 3) {
    // The registers the loop polls may have moved between slices.
    if (!reads_unchanged()) end_skip();
    return;
  }
  if (idle_state != 1 || idle_candidate) return;
  const bool pending = (fiq_line && !(cpsr & kFlagF)) || (irq_line && !(cpsr & kFlagI));
  if (pending || idle_countdown != 0) {
    if (idle_countdown) --idle_countdown;
    return;
  }
  const uint32_t mode = cpsr & 31;
  if (mode == kFiq || mode == kIrq || trace || ram_limit > 0x800000 || !ram) return;
  if (!analysis) analysis = new Arm7Analysis;
  Arm7Analysis& a = *analysis;
  capture(a.start);
  a.loop_length = 0;
  a.mismatches = 0;
  a.register_read_count = 0;
  a.changed_count = 0;
  std::memset(a.changed_pages, 0, sizeof a.changed_pages);
  std::memset(a.touched_pages, 0, sizeof a.touched_pages);
  idle_spoiled = false;
  a.counter_address = Arm7Analysis::kNoCounter;
  a.counter_increment = 0;
  a.turns_skipped = 0;
  idle_candidate = false;
  idle_exit_watch = false;
  a.overflow = false;
  a.single_mode = true;
  a.log.clear();
  a.cycle_table[0] = 0;
  a.count_table[0] = 0;
  set_idle_state(2);
}

namespace {

void fail_recording(Arm7& cpu) {
  cpu.set_idle_state(1);
  cpu.idle_countdown = cpu.idle_backoff;
  // Each failure in a row doubles the wait before the next attempt, up to
  // 64 calls; from there on the full length is tried again.
  cpu.idle_backoff = cpu.idle_backoff == 0 ? 1 : std::min<uint32_t>(cpu.idle_backoff * 2, 64);
  if (cpu.idle_backoff == 64) cpu.idle_length_limit = Arm7Analysis::kMaxLength;
}

}  // namespace

// The accepted turn's log, walked in order: which reads see memory from
// before the turn (they must find the same again at a re-entry) and what the
// turn leaves in the bytes it writes. False when a read mixes bytes of both
// kinds or of the counter word; the loop then cannot be re-entered.
static bool analyse_log(Arm7& cpu, Arm7Analysis& a) {
  std::unordered_map<uint32_t, uint8_t> written;
  const uint32_t w = a.counter_address;
  const auto in_counter = [&](uint32_t b) { return w != Arm7Analysis::kNoCounter && b - w < 4; };
  a.external_reads.clear();
  a.reentry_bytes.clear();
  for (const Arm7Analysis::Access& access : a.log) {
    if (access.write) {
      for (uint32_t i = 0; i < access.size; ++i)
        written[(access.address + i) & cpu.ram_mask] = uint8_t(access.value >> (8 * i));
      continue;
    }
    uint32_t counter = 0, before = 0;
    for (uint32_t i = 0; i < access.size; ++i) {
      const uint32_t b = (access.address + i) & cpu.ram_mask;
      counter += in_counter(b);
      before += written.count(b) != 0;
    }
    if (counter == access.size || before == access.size) continue;  // internal
    if (counter == 0 && before == 0) {
      a.external_reads.push_back(access);
      continue;
    }
    return false;
  }
  for (const auto& [address, value] : written)
    if (!in_counter(address)) a.reentry_bytes.push_back({address, value});
  std::sort(a.reentry_bytes.begin(), a.reentry_bytes.end(),
            [](const Arm7Analysis::ByteValue& x, const Arm7Analysis::ByteValue& y) { return x.address < y.address; });
  return true;
}

// A closed turn: the rest of the processor, the registers read and memory
// must be as at the start, but for one counter word.
static bool turn_proved(Arm7& cpu, Arm7Analysis& a) {
  Arm7Registers now;
  cpu.capture(now);
  if (now.r[7] != a.start.r[7] || std::memcmp(now.user, a.start.user, 0x94 - 0x28) != 0 ||
      now.irq_line != a.start.irq_line || now.fiq_line != a.start.fiq_line)
    return false;
  if (!cpu.reads_unchanged()) return false;
  uint32_t word = Arm7Analysis::kNoCounter;
  for (uint32_t k = 0; k < a.changed_count; ++k) {
    const Arm7Analysis::ChangedByte& c = a.changed[k];
    if (cpu.ram[c.address] == c.before) continue;
    const uint32_t aligned = c.address & ~3u;
    if (word == Arm7Analysis::kNoCounter)
      word = aligned;
    else if (word != aligned)
      return false;
  }
  a.counter_address = Arm7Analysis::kNoCounter;
  a.counter_increment = 0;
  return word == Arm7Analysis::kNoCounter || cpu.check_loop(word);
}

uint32_t Arm7::record_step() {
  Arm7Analysis& a = *analysis;
  const uint32_t index = a.loop_length;
  Arm7Analysis::Instruction& in = a.instructions[index];
  in = {};
  a.current = nullptr;  // an interrupt's or the fetch's accesses are not the instruction's
  take_interrupt();
  current_pc = pc;
  const uint32_t address = pc & ~3u;
  uint32_t word;
  if (address < ram_limit) {
    std::memcpy(&word, ram + (address & ram_mask), 4);
  } else {
    word = bus->read32(address);
  }
  // The code is part of what the loop reads: a write to it ends a skip.
  record_read(address, 4, word);
  a.current = &in;
  pc += 4;
  const bool passed = Arm7::condition_passes(word, cpsr);
  if (passed) {
    ++executed;
    execute(word);
  } else {
    cycles += 1;
  }
  a.current = nullptr;
  const uint32_t step_cycles = cycles;
  // A register write may have dropped the recording (a new window).
  if (idle_state != 2) return step_cycles;
  in.word = word;
  in.passed = passed;
  a.cycle_table[index + 1] = a.cycle_table[index] + int32_t(step_cycles);
  a.count_table[index + 1] = uint16_t(a.count_table[index] + (passed ? 1 : 0));
  a.loop_length = index + 1;
  if (idle_spoiled) {
    fail_recording(*this);
    return step_cycles;
  }
  if ((cpsr & 31) != (a.start.cpsr & 31) || (passed && (word & 0x0E400000) == 0x08400000)) a.single_mode = false;
  const bool closed = pc == a.start.pc && cpsr == a.start.cpsr && std::memcmp(r, a.start.r, 7 * 4) == 0;
  if (!closed) {
    if (a.loop_length >= idle_length_limit) fail_recording(*this);
    return step_cycles;
  }
  if (!turn_proved(*this, a)) {
    // A closed turn that is not proved counts a mismatch and the recording
    // goes on, but not past the length limit: a turn longer than the limit
    // is refused anyway, and at the limit of 0x2000 the next instruction
    // would lie beyond the instruction and cycle tables.
    if (++a.mismatches >= 16 || a.loop_length >= idle_length_limit) fail_recording(*this);
    return step_cycles;
  }
  // Accepted: skip from the loop start.
  set_idle_state(3);
  a.position = 0;
  a.skip_start = 0;
  a.turns_skipped = 0;
  a.exit_allowed = true;
  idle_exit_watch = false;
  a.exit_ranges.clear();
  a.exit_bytes.clear();
  a.exit_ranges_built = false;
  a.reentry_bytes.clear();
  a.external_reads.clear();
  idle_start_pc = a.start.pc;
  idle_candidate = !a.overflow && analyse_log(*this, a);
  idle_length_limit = std::min<uint32_t>(2 * a.loop_length, Arm7Analysis::kMaxLength);
  idle_backoff = 0;
  return step_cycles;
}

}  // namespace vesk

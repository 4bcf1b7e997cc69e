/*
 * Emulates the pmx1's registers and single-step execution: threads fetch 32-bit words from video
 * RAM, decode them into a per-word step cache and run them, with thread 0's own PC writes delayed
 * through a four-word branch latch. Every implicit register write goes through write_implicit,
 * whether it comes from a thread, the host window or the window's WAR port. Stores into video RAM
 * queue each touched 4 KB page once in dirty_pages. A store that hits a 64-byte line marked in
 * watched_lines bumps generation and sets chain_break, so the running chain ends. Each thread has
 * a 16-entry ring FIFO of word pairs loaded from video RAM.
 */
#include "common/byte_order.h"
#include "pmx1/pmx1_core.h"

#include <cstring>

#include "common/log.h"
#include "pmx1/pmx1_translate.h"

namespace vesk {

namespace {

// Decoded blocks live in one pool reserved once: 65,536 ops (0x280000 bytes)
// plus one more block of up to 68 ops and its sentinel, so pointers into the
// pool stay valid until the whole cache is dropped.
constexpr size_t op_pool_reserve = 65664;
// The pc value given for writes that come from the host window, so write_implicit's warning names
// the host instead of an address.
constexpr uint32_t host_pc = 0xFFFFFFFF;

// Copies v's bytes in host order with memcpy, so p needs no alignment.
void store32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// The step cache and block index get one entry per word slot (65,536), watched_lines one mark per
// 64-byte line and page_queued one per 4 KB page; ta_state and ta_window point into this object's
// own regs.
Pmx1Core::Pmx1Core(std::span<unsigned char> vram_, Written written_, bool report_unknown_)
    : vram(vram_),
      written(std::move(written_)),
      // Rounded up, so that a video RAM whose size is not a whole number of
      // pages still has a mark for its last, partial page and line.
      page_queued((vram_.size() + 4095) >> 12, 0),
      step_cache(65536, Pmx1Op{}),
      block_index(65536, 0),
      watched_lines((vram_.size() + 63) >> 6, 0),
      regs{},
      ta_vram(vram_),
      ta_state(&regs.ta_state),
      ta_window(&regs.implicit[647]),
      report_unknown(report_unknown_) {
  // With the room reserved here, push_backs up to op_pool_reserve never reallocate, which is what
  // keeps pointers into the pool valid.
  op_pool.reserve(op_pool_reserve);
  // TA stores go through the same bookkeeping as thread stores, so they too queue dirty pages and
  // invalidate watched code.
  ta_written = [this](uint32_t offset, uint32_t length) { note_written(offset, length); };
  reset();
}

// The core owns translator and frees it here.
Pmx1Core::~Pmx1Core() { delete translator; }

// Only regs and recheck_threads are reset; dirty-page marks, warning flags and caches keep their
// state. Only thread 0 gets a PC, and it starts stopped. Implicit 361 comes out of reset with bit
// 2 already set, so restarting thread 0 takes a write that clears that bit and then one that sets
// it again.
void Pmx1Core::reset() {
  std::memset(&regs, 0, sizeof regs);
  regs.implicit[0] = 1;
  regs.implicit[16] = 0xFFF8;
  regs.implicit[17] = 0x403;
  regs.implicit[288] = 0x21;
  regs.implicit[333] = 0xFFFF;
  regs.implicit[361] = 0x7FFF;
  regs.pll = 0x21;
  regs.pc[0] = 0x0403FFFC;
  regs.stopped[0] = 1;
  recheck_threads = true;
  if (on_interrupt) on_interrupt(false);
}

// The line is high when bit 15 of the mask (333) is clear and some status bit 0-14 (332) is not
// masked. Example: status 0x0100 with mask 0x7EFF gives 0x0100, so the line is high; with the
// reset mask 0xFFFF it stays low. The callback gets the level each time, even when it has not
// changed.
void Pmx1Core::update_interrupt() {
  uint32_t status = regs.implicit[332];
  uint32_t mask = regs.implicit[333];
  bool level = !(mask & 0x8000) && (status & ~mask & 0x7FFF) != 0;
  if (on_interrupt) on_interrupt(level);
}

// Leaves the PC on the failing word rather than the word after it.
void Pmx1Core::stop_thread(uint32_t thread, uint32_t pc, uint32_t word, const char* why) {
  chain_break = true;
  regs.pc[thread] = pc;
  regs.stopped[thread] = 1;
  log_warning("pmx1: thread %u stops at %08X (%08X): %s\n", thread, pc, word, why);
}

// Example: 0x8003 adds 3 to the count and sets the sticky flag. Every post clears waiting, but
// only a post to threads 1-3 asks for a thread recheck.
void Pmx1Core::post_event(uint32_t thread, uint32_t value) {
  regs.event_count[thread] += value & 0x7FFF;
  regs.event_sticky[thread] |= (value & 0xFFFF) >> 15;
  regs.waiting[thread] = 0;
  if (thread != 0) recheck_threads = true;
}

void Pmx1Core::write_implicit(uint32_t index, uint32_t value, uint32_t pc) {
  // Only 10 bits select the register, so index 0x401 writes register 1.
  index &= 0x3FF;
  uint32_t* imp = regs.implicit;
  // Indices marked plain skip the switch; the default case marks unknown indices, so each of them
  // warns only once.
  if (plain_store[index]) {
    imp[index] = value;
    return;
  }
  // The new value is stored before the switch, and old is kept for the edge checks below.
  uint32_t old = imp[index];
  imp[index] = value;
  switch (index) {
    case 0:
    case 1:
    case 2:
    case 3:
      // A write to 0-3 ends the chain and asks for the threads to be rechecked.
      chain_break = true;
      recheck_threads = true;
      if (index == 2 && (value & 1) && !thread2_told) {
        thread2_told = true;
        // Thread 2's work on the Neon 250 is not known; it is never run.
        if (report_unknown) log_warning("pmx1: thread 2 enabled at %08X, not run\n", regs.pc[2]);
      }
      return;
    // These only hold values: 16 and 17 are read when bit 2 of 361 rises, and 169 picks the DAC
    // ramp.
    case 16:
    case 17:
    case 163:
    case 164:
    case 165:
    case 169:
    case 288:
    case 647:
      return;
    case 18:
      // Bits 0-3 going from 0 to 1 raise status bits 8-11.
      imp[332] |= ((~old & value) & 0xF) << 8;
      update_interrupt();
      return;
    case 180:
    case 183:
      // 180 and 183 mirror each other, and their low byte picks a DAC entry of three bytes, so
      // 0x05 puts dac_pos at 15.
      imp[180] = imp[183] = value;
      dac_pos = (value & 0xFF) * 3;
      return;
    case 181: {
      // The DAC's gamma table is taken as a straight ramp; anything else is
      // told once. Bit 9 of 169 selects the 64-step ramp.
      uint32_t expected = (imp[169] & 0x200) ? dac_pos / 12 : dac_pos / 3;
      if ((value & 0xFF) != expected && !dac_told) {
        dac_told = true;
        log_warning("pmx1: the DAC's gamma table is not a straight ramp (entry %u = %02X), not emulated\n",
                    dac_pos / 3, value & 0xFF);
      }
      // Wraps after 256 entries of three bytes each.
      dac_pos = (dac_pos + 1) % 768;
      return;
    }
    case 256:
    case 257:
    case 258:
    case 259:
      // A write to 256-259 posts to threads 0-3 and ends the chain, unlike a host post through the
      // window.
      post_event(index - 256, value);
      chain_break = true;
      return;
    case 260:
      // The new index is already stored above; a low half still waiting for its pair is dropped.
      regs.pair_pending = 0;
      return;
    case 261:
      write_3d_data(value);
      return;
    case 289:
      // Example: 288 = 0x21 and 289 = 2 give 0x20021.
      regs.pll = (value & 3) << 16 | imp[288];
      return;
    case 332:
      // Write-one-to-clear: old 0x0300 written with 0x0100 becomes 0x0200.
      imp[332] = old & ~value;
      update_interrupt();
      return;
    case 333:
      update_interrupt();
      return;
    case 361:
      chain_break = true;
      recheck_threads = true;
      // Bit 2 gates every thread; its rise restarts thread 0 at the address
      // held in 16 and 17.
      if (!(old & 4) && (value & 4)) {
        regs.waiting[0] = 0;
        regs.stopped[0] = 0;
        regs.branch_countdown[0] = 0;
        // The address is 17 (high half) over 16 (low half) plus 4; the reset values give
        // 0x0403FFFC, the PC that reset sets.
        regs.pc[0] = (imp[17] << 16 | imp[16]) + 4;
      }
      return;
    default:
      // The unknown register keeps the written value, and later writes to it skip the switch and
      // the warning.
      told[index] = 1;
      plain_store[index] = 1;
      if (report_unknown) {
        if (pc == host_pc) {
          log_warning("pmx1: host w implicit %03X = %04X, not emulated\n", index, value);
        } else {
          log_warning("pmx1: %08X w implicit %03X = %04X, not emulated\n", pc, index, value);
        }
      }
      return;
  }
}

// Register 260 picks the target: bits 2-10 select one of 512 3D registers, bit 15 joins two 16-bit
// writes into one value, and bit 14 advances the index after each complete write.
void Pmx1Core::write_3d_data(uint32_t value) {
  uint32_t i = regs.implicit[260];
  uint32_t r = (i >> 2) & 0x1FF;
  if ((i & 3) && !told[260]) {
    told[260] = 1;
    log_warning("pmx1: 3D register index %03X, not a multiple of 4\n", i & 0x7FF);
  }
  uint32_t now;
  if (!(i & 0x8000)) {
    // Outside pair mode only the low half is replaced.
    now = (regs.reg3d[r] & 0xFFFF0000) | value;
  } else if (regs.pair_pending == 0) {
    // Pair mode: the low half waits for the high half.
    regs.pair_low = value;
    regs.pair_pending = 1;
    return;
  } else {
    // Example: 0x1234 then 0xABCD gives 0xABCD1234.
    now = value << 16 | regs.pair_low;
  }
  regs.reg3d[r] = now;
  regs.pair_pending = 0;
  // The increment wraps within bits 0-10 and keeps the mode bits; e.g. 0xC7FC becomes 0xC000.
  if (i & 0x4000) regs.implicit[260] = ((i + 4) & 0x7FF) | (i & ~0x7FFu);
  // The listener gets the offset just written, not the advanced one.
  if (on_3d_register) on_3d_register(i & 0x7FC, now);
}

// Example: 0x40050012 writes 0x12 to register 5. Top bits 01 make a write, any other set bit in
// 26-31 stops the thread, and otherwise the read latch gets the word's top half over the register
// value.
void Pmx1Core::access_implicit(uint32_t thread, uint32_t word, uint32_t pc) {
  uint32_t n = (word >> 16) & 0x3FF;
  if (word >> 30 == 1) {
    write_implicit(n, word & 0xFFFF, pc);
  } else if (word & 0xFC000000) {
    stop_thread(thread, pc, word, "neither an implicit write nor a read");
  } else {
    regs.read_latch[thread] = (word & 0xFFFF0000) | regs.implicit[n];
  }
}

bool Pmx1Core::address_ok(uint32_t address, uint32_t length) const {
  // The top 6 bits must equal the window in the low 6 bits of implicit 647.
  if (address >> 26 != (regs.implicit[647] & 0x3F) || (address & 3)) return false;
  uint64_t offset = address & 0x3FFFFFF;
  // The sum is taken in 64 bits, so it cannot wrap.
  return offset + length <= vram.size();
}

void Pmx1Core::note_written(uint32_t offset, uint32_t length) {
  if (length == 0) return;
  uint64_t end = uint64_t{offset} + length - 1;
  for (uint64_t page = offset >> 12; page <= end >> 12 && page < page_queued.size(); ++page) {
    if (!page_queued[page]) {
      page_queued[page] = 1;
      dirty_pages.push_back(static_cast<uint32_t>(page));
    }
  }
  for (uint64_t line = offset >> 6; line <= end >> 6 && line < watched_lines.size(); ++line) {
    if (watched_lines[line]) {
      // A store into code of a decoded block: the block is compared with
      // video RAM before it runs again, and the running chain ends.
      generation += 1;
      chain_break = true;
      break;
    }
  }
}

bool Pmx1Core::write_word(uint32_t address, uint32_t value) {
  // A refused store changes nothing and returns false.
  if (!address_ok(address, 4)) return false;
  uint32_t offset = address & 0x3FFFFFF;
  store32(vram.data() + offset, value);
  // Since the word is 4-aligned, it lies within one page and one line, so only those two are
  // checked.
  uint32_t page = offset >> 12;
  if (!page_queued[page]) {
    page_queued[page] = 1;
    dirty_pages.push_back(page);
  }
  if (watched_lines[offset >> 6]) {
    generation += 1;
    chain_break = true;
  }
  return true;
}

// Appends at (read + count) mod 16; the load is refused when the FIFO is full or the address is
// bad. Each entry takes the little-endian words at address and address+4.
bool Pmx1Core::load_fifo(uint32_t thread, uint32_t address) {
  if (regs.fifo_count[thread] >= 16 || !address_ok(address, 8)) return false;
  uint32_t offset = address & 0x3FFFFFF;
  uint32_t slot = (regs.fifo_read[thread] + regs.fifo_count[thread]) & 15;
  regs.fifo[thread][slot][0] = load_le32(vram.data() + offset);
  regs.fifo[thread][slot][1] = load_le32(vram.data() + offset + 4);
  regs.fifo_count[thread] += 1;
  return true;
}

// Precondition: fifo_count is non-zero, as nothing here checks it; only the entry's first word is
// returned.
uint32_t Pmx1Core::pop_fifo(uint32_t thread) {
  uint32_t slot = regs.fifo_read[thread] & 15;
  regs.fifo_count[thread] -= 1;
  regs.fifo_read[thread] = (slot + 1) & 15;
  return regs.fifo[thread][slot][0];
}

// On empty it returns false and leaves first and second untouched.
bool Pmx1Core::pop_pair(uint32_t thread, uint32_t& first, uint32_t& second) {
  if (regs.fifo_count[thread] == 0) return false;
  uint32_t slot = regs.fifo_read[thread] & 15;
  first = regs.fifo[thread][slot][0];
  second = regs.fifo[thread][slot][1];
  regs.fifo_count[thread] -= 1;
  regs.fifo_read[thread] = (slot + 1) & 15;
  return true;
}

// Classes 1-4 write a bank register, with the index masked to 31. Class 5 with index 0-3 sets that
// thread's PC to value+4 at once, except when thread 0 writes its own PC. Class 6 index 0 loads
// the FIFO; anything else fails.
bool Pmx1Core::write_destination(uint32_t thread, uint32_t dclass, uint32_t index, uint32_t value) {
  if (dclass >= 1 && dclass <= 4) {
    regs.bank[dclass - 1][index & 31] = value;
    return true;
  }
  if (dclass == 5 && index <= 3) {
    if (index != 0 || thread != 0) {
      regs.pc[index] = value + 4;
      return true;
    }
    // Thread 0's own PC goes through its branch latch, four delay slots on.
    if (regs.branch_countdown[0] != 0) return false;
    regs.branch_target[0] = value + 4;
    regs.branch_countdown[0] = 4;
    return true;
  }
  if (dclass == 6 && index == 0) return load_fifo(thread, value);
  return false;
}

std::optional<uint32_t> Pmx1Core::window_read(uint32_t offset) const {
  const uint32_t* imp = regs.implicit;
  switch (offset) {
    case 0x00:
      return imp[0];
    case 0x04:
      return imp[1];
    case 0x08:
      return imp[2];
    case 0x0C:
      return imp[3];
    case 0x40:
      return imp[16];
    case 0x44:
      return imp[17];
    case 0x48:
      return imp[18];
    case 0x70:
      return imp[332];
    case 0x74:
      return imp[333];
    case 0x80:
      return imp[288];
    case 0x84:
      return imp[289];
    case 0xA4:
      return imp[361];
    case 0xC0:
      // 0xC0 is the WAR port; 0xC4 and 0xC8 return the latches that WAR reads fill.
      return 0;
    case 0xC4:
      return regs.war_latch[1];
    case 0xC8:
      return regs.war_latch[0];
    default:
      return std::nullopt;
  }
}

// Uses the same mapping as window_read; host values go through write_implicit cut to 16 bits, so
// they get the same side effects as thread writes. Returns false only for offsets it does not map.
bool Pmx1Core::window_write(uint32_t offset, uint32_t value) {
  int index = -1;
  switch (offset) {
    case 0x00:
    case 0x04:
    case 0x08:
    case 0x0C:
      index = static_cast<int>(offset >> 2);
      break;
    case 0x40:
    case 0x44:
    case 0x48:
      index = 16 + static_cast<int>((offset - 0x40) >> 2);
      break;
    case 0x70:
      index = 332;
      break;
    case 0x74:
      index = 333;
      break;
    case 0x80:
      index = 288;
      break;
    case 0x84:
      index = 289;
      break;
    case 0xA4:
      index = 361;
      break;
    case 0xB0:
    case 0xB4:
    case 0xB8:
    case 0xBC:
      // A post from the host stores no implicit register and leaves the
      // running chain alone.
      post_event((offset - 0xB0) >> 2, value);
      return true;
    case 0xC0:
      // Top bits 01 write as access_implicit does; top bits 00 with bits 26-28 equal to 1 latch a
      // read into the latch picked by bit 29; anything else warns once.
      if (value >> 30 == 1) {
        write_implicit((value >> 16) & 0x3FF, value & 0xFFFF, host_pc);
      } else if (value >> 30 == 0 && ((value >> 26) & 7) == 1) {
        regs.war_latch[(value >> 29) & 1] = (value & 0xFFFF0000) | regs.implicit[(value >> 16) & 0x3FF];
      } else if (!war_told) {
        war_told = 1;
        log_warning("pmx1: WAR %08X, neither a write nor a read\n", value);
      }
      return true;
    case 0xC4:
    case 0xC8:
      // Writes to the latches are accepted and change nothing.
      return true;
    default:
      return false;
  }
  write_implicit(static_cast<uint32_t>(index), value & 0xFFFF, host_pc);
  return true;
}

uint32_t Pmx1Core::step_thread(uint32_t thread) {
  uint32_t pc = regs.pc[thread];
  uint32_t offset = pc & 0x3FFFFFF;
  // The fetch checks neither the window bits nor the alignment.
  if (uint64_t{offset} + 4 > vram.size()) {
    chain_break = true;
    regs.stopped[thread] = 1;
    log_warning("pmx1: thread %u stops at %08X (%08X): %s\n", thread, pc, 0u, "it fetches outside video RAM");
    return pmx1_stop;
  }
  // The countdown is read before the op runs, so a branch latched by this same word is not counted
  // this step, and its target runs after four more words.
  uint32_t countdown = regs.branch_countdown[thread];
  uint32_t word = load_le32(vram.data() + offset);
  // The slot comes from the word offset mod 256 KB, so two addresses can share a slot; the word
  // and address check decodes again after a collision or changed code.
  Pmx1Op& op = step_cache[(offset >> 2) & 0xFFFF];
  if (op.word != word || op.address != pc || op.kind == 0) {
    op.decode(word);
    op.address = pc;
  }
  // The PC is advanced before the op runs, so a direct PC write by the op overrides it.
  regs.pc[thread] = pc + 4;
  uint32_t result = op.step(this, &op, thread);
  if (result == pmx1_stop) {
    stop_thread(thread, pc, word, "this instruction is not emulated yet");
  } else if (result == pmx1_wait) {
    // A waiting op rewinds to itself and runs again once post_event clears waiting.
    regs.pc[thread] = pc;
    regs.waiting[thread] = 1;
  } else if (countdown != 0 && regs.stopped[thread] == 0) {
    regs.branch_countdown[thread] -= 1;
    if (regs.branch_countdown[thread] == 0) regs.pc[thread] = regs.branch_target[thread];
  }
  return result;
}

void Pmx1Core::warn_ta(uint32_t bit, const char* text) {
  // Each bit is reported once for the core's life; reset leaves ta_warned as it is.
  if (ta_warned & bit) return;
  ta_warned |= bit;
  log_warning("pmx1 TA: %s\n", text);
}

}  // namespace vesk

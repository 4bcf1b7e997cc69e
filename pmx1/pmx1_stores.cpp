// The ops that reach video RAM, the FIFO and the command unit by their own
// word layouts: special-source moves, the store forms, the repeated store,
// the TA-control op with its paired store, and FIFO commands.

#include <algorithm>
#include <cstring>

#include "pmx1/pmx1_bodies.h"
#include "pmx1/pmx1_core.h"

namespace vesk {

namespace {

// Base and index registers of the store forms: bank 4 when bit 18 is set,
// else bank 3.
uint32_t& base_register(Pmx1Core& core, uint32_t w) {
  return pmx1_reg(core, (w & 0x40000) ? 4 : 3, (w >> 14) & 15);
}
uint32_t index_register(Pmx1Core& core, uint32_t w) {
  return pmx1_reg(core, (w & 0x40000) ? 4 : 3, (w >> 9) & 15);
}

bool vram_word(const Pmx1Core& core, uint32_t address, uint32_t& value) {
  uint32_t offset = address & 0x3FFFFFF;
  if (uint64_t{offset} + 4 > core.vram.size()) return false;
  std::memcpy(&value, core.vram.data() + offset, 4);
  return true;
}

}  // namespace

uint32_t Pmx1Core::read_special(uint32_t thread, const Pmx1Op& op) {
  uint32_t v = 0;
  uint32_t r = op.src;
  switch (op.bank) {
    case 1:
    case 2:
    case 3:
    case 4:
      v = pmx1_reg(*this, op.bank, r);
      break;
    case 6:
      if (regs.fifo_count[thread] == 0) return pmx1_stop;
      v = pop_fifo(thread);
      break;
    case 8:
      if (r != 2) return pmx1_stop;
      v = regs.read_latch[thread];
      break;
    case 10: {
      // Event counters: reading thread k's counter consumes one post, or
      // waits for one; register 7 peeks at the thread's own.
      if (r > 3 && r != 7) return pmx1_stop;
      uint32_t k = r == 7 ? thread : r;
      v = regs.event_sticky[k] << 15 | (regs.event_count[k] & 0x7FFF);
      if (r != 7) {
        if (v == 0) return pmx1_wait;
        regs.event_sticky[k] = 0;
        if (regs.event_count[k] != 0) regs.event_count[k] -= 1;
      }
      break;
    }
    case 11:
      if (r != 0) return pmx1_stop;
      v = regs.clock;
      break;
    default:
      return pmx1_stop;
  }
  bool ok;
  if (op.dclass != 0) {
    ok = write_destination(thread, op.dclass, op.dst, v);
  } else {
    ok = write_word(op.dst < 16 ? pmx1_reg(*this, 3, op.dst) : pmx1_reg(*this, 4, op.dst & 15), v);
  }
  return ok ? pmx1_go_on : pmx1_stop;
}

uint32_t Pmx1Core::store_offset(uint32_t thread, uint32_t w) {
  uint32_t& base = base_register(*this, w);
  uint32_t k = (w >> 1) & 15;
  if ((w & 0xE1) != 0x20 || k == 0 || k == 5 || k > 6) return pmx1_stop;
  uint32_t a = base + ((w >> 8) & 0x3F) * 4;
  uint32_t s = (w >> 24) & 15;
  uint32_t r = (w >> 19) & 31;
  // The update forms move the base register first, whatever follows.
  if (s == 6 || s == 7) base = a;
  if (s == 7) {
    uint32_t p0, p1;
    if (k != 6 || !pop_pair(thread, p0, p1)) return pmx1_stop;
    bool first = write_word(a, p0);
    bool second = write_word(a + 4, p1);
    return first && second ? pmx1_go_on : pmx1_stop;
  }
  if (w >> 28 == 12) {
    // A load: the pair goes into the FIFO and its oldest word to the register.
    if (k == 6 || !load_fifo(thread, a)) return pmx1_stop;
    pmx1_reg(*this, k, r) = pop_fifo(thread);
    return pmx1_go_on;
  }
  uint32_t value;
  if (k == 6) {
    if (regs.fifo_count[thread] == 0) return pmx1_stop;
    value = pop_fifo(thread);
  } else {
    value = pmx1_reg(*this, k, r);
  }
  return write_word(a, value) ? pmx1_go_on : pmx1_stop;
}

uint32_t pmx1_store_offset(Pmx1Core& core, const Pmx1Op& op, uint32_t thread) {
  core.regs.pc[thread] = op.address + 4;
  if (core.store_offset(thread, op.word) != pmx1_go_on) return pmx1_stop;
  return pmx1_after_store(core);
}

uint32_t pmx1_store_indexed(Pmx1Core& core, const Pmx1Op& op, uint32_t thread) {
  core.regs.pc[thread] = op.address + 4;
  uint32_t w = op.word;
  uint32_t b = (w >> 1) & 15;
  if ((w & 0x21E1) != 0x20 || b < 1 || b > 4) return pmx1_stop;
  uint32_t& base = base_register(core, w);
  uint32_t a = base + index_register(core, w);
  if (w & 0x04000000) base = a;
  if (!core.write_word(a, pmx1_reg(core, b, (w >> 19) & 31))) return pmx1_stop;
  return pmx1_after_store(core);
}

uint32_t pmx1_store_run(Pmx1Core& core, const Pmx1Op& op, uint32_t thread) {
  core.regs.pc[thread] = op.address + 4;
  uint32_t w = op.word;
  if ((w & 0x21FF) != 0x59 || core.regs.branch_countdown[thread] != 0) return pmx1_stop;
  uint32_t& count = core.regs.run_count[thread];
  if (count == 0) {
    // The run length comes from the loop the program would have run: three
    // compares of one bank-1 register with -2, -1 and 0 just before the op.
    static constexpr uint32_t expected[3] = {0x8207FFF2, 0x8207FFFA, 0x82000000};
    uint32_t words[3];
    for (unsigned i = 0; i < 3; ++i) {
      uint32_t at = op.address - 12 + 4 * i;
      if (op.address < 12 || !vram_word(core, at, words[i])) return pmx1_stop;
      if ((words[i] & 0xFF07FFFF) != expected[i] || ((words[i] ^ words[0]) & 0x00F80000)) return pmx1_stop;
    }
    uint32_t n = core.regs.bank[0][(words[0] >> 19) & 31] + 3;
    if (static_cast<int32_t>(n) <= 0) return pmx1_stop;
    count = n;
  }
  uint32_t& base = base_register(core, w);
  base += index_register(core, w);
  if (!core.write_word(base, pmx1_reg(core, 2, (w >> 19) & 31))) return pmx1_stop;
  count -= 1;
  if (count != 0) core.regs.pc[thread] = op.address;
  return pmx1_go_on;
}

uint32_t pmx1_ta_control(Pmx1Core& core, const Pmx1Op& op, uint32_t thread) {
  core.regs.pc[thread] = op.address + 4;
  uint32_t w = op.word;
  if ((w & 0x3FFF) == 4) {
    Pmx1TaState& ta = core.regs.ta_state;
    uint32_t b = pmx1_reg(core, 3, (w >> 19) & 31);
    uint32_t c = pmx1_reg(core, 4, (w >> 14) & 31);
    switch (b >> 30) {
      case 1:
        ta.param_used = 0;
        ta.param_base = c & ~3u;
        ta.param_size = (b & 0x1FFFFF) + 1;
        break;
      case 2:
        ta.mode = b;
        ta.window = c;
        break;
      case 3:
        ta.user_clip[0] = b;
        ta.user_clip[1] = c;
        break;
      default:
        if (c & 0x80000000) {
          ta.input_read = 0;
          ta.active = 1;
          ta.tiling = 0;
          ta.input_length = (b & 0xFFF) + 1;
          if ((ta.mode & 0xFF) != 0x20) {
            core.warn_ta(4, "a mode but copythrough alone is not emulated, tiled as copythrough");
          }
          if (ta.user_clip[1] > 0x3FFFFFFF) core.warn_ta(8, "the user clip is not emulated");
        } else {
          unsigned first = (b & 0x20000000) ? 2 : 0;
          ta.pages[first] = b & 0xFFFFF;
          ta.pages[first + 1] = c & 0xFFFFF;
        }
        break;
    }
    return pmx1_after_store(core);
  }
  if ((w & 0x27) == 0x20 && (w & 0x10)) {
    // The paired store: one op latches the data word, the other stores it.
    uint32_t v = pmx1_reg(core, (w & 8) ? 1 : 3, (w >> 19) & 31);
    uint32_t which = (w >> 6) & 0xFF;
    if (which == 0x65) {
      core.regs.store_latch = v;
    } else if (which == 0x64) {
      if (!core.write_word(v, core.regs.store_latch)) return pmx1_stop;
    } else {
      return pmx1_stop;
    }
    return pmx1_after_store(core);
  }
  return pmx1_stop;
}

uint32_t pmx1_fifo_command(Pmx1Core& core, const Pmx1Op& op, uint32_t thread) {
  core.regs.pc[thread] = op.address + 4;
  uint32_t w = op.word;
  if ((w & 0x3FFF) != 0xB) return pmx1_stop;
  Pmx1Registers& regs = core.regs;
  if (regs.busy != 0) {
    // The command unit is busy: wait for the slice end that frees it.
    regs.busy_waiter = thread + 1;
    return pmx1_wait;
  }
  uint32_t p0, p1;
  if (!core.pop_pair(thread, p0, p1)) return pmx1_stop;
  if (p1 >> 30 == 1) {
    regs.command[p1 & 3] = p0;
  } else if (p1 >> 30 == 0) {
    // A copy: its busy time in PLL cycles, from the rows, the row length and
    // the descriptor the command names.
    uint32_t n = ((p1 >> 10) & 0x7FF) + 1;
    uint32_t x = p1 & 0x3FF;
    uint32_t offset = ((regs.command[2] & ~0xFFu) | ((p1 >> 20) & 0xF8)) & 0x3FFFFF8;
    uint32_t u = 0, v = 0, o = 1;
    if (uint64_t{offset} + 8 <= core.vram.size()) {
      static constexpr uint32_t per_pixel[8] = {1, 2, 2, 3, 4, 2, 3, 2};
      std::memcpy(&u, core.vram.data() + offset, 4);
      std::memcpy(&v, core.vram.data() + offset + 4, 4);
      o = per_pixel[(v >> 8) & 7];
    }
    uint32_t h = (u >> 24) & 7, g = (u >> 20) & 7;
    uint32_t s = (h > 5 && x != 0 && o == 3) ? 8 * x - 8 : 8 * x;
    uint32_t e = 0, t = 1;
    if (g < h + s) {
      e = (h + s - g) / o;
      t = e + 1;
    }
    if ((v & 0x20) && (u & 0x7FF) != 0) t = ((u >> 12) & 0xF) + e * ((0x400000 / (u & 0x7FF)) >> 11);
    if (v & 0x80) t += regs.implicit[163] + regs.implicit[164] + regs.implicit[165] + 3;
    uint32_t total = n * t;
    regs.flips += p1 >> 29;
    regs.busy = total - std::min(total, regs.idle_cycles);
    regs.idle_cycles = 0;
  }
  uint32_t address = pmx1_reg(core, (w & 0x800000) ? 4 : 3, (w >> 19) & 15);
  if (!core.load_fifo(thread, address)) return pmx1_stop;
  return pmx1_after_store(core);
}

uint32_t pmx1_ta(Pmx1Core& core, const Pmx1Op& op, uint32_t thread) {
  core.regs.pc[thread] = op.address + 4;
  uint32_t result = core.feed_ta(thread, op.word);
  if (result != pmx1_go_on) return result;
  return pmx1_after_store(core);
}

}  // namespace vesk

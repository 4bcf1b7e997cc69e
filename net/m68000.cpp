/*
 * Runs a 68000 one step at a time over a 24-bit bus, at 4 cycles per bus access. A word access at
 * an odd address does not trap at once: record_fault snapshots the registers, every later access
 * of that instruction goes dead, and step then calls take_address_error. take_address_error
 * restores the snapshot and pushes the 14-byte frame. Exceptions and interrupts alike enter
 * supervisor mode, push PC and SR, read a vector and refill the two-word prefetch through jump.
 */
#include "net/m68000.h"

#include <utility>

namespace vesk {

namespace {

// Addresses wrap at 24 bits, so the top byte of a 32-bit address is ignored.
constexpr uint32_t kAddressMask = 0xFFFFFF;

}  // namespace

// The 68000's sixteen conditions from the low four bits of number; example: 12 (greater or equal)
// holds when N equals V, and 15 (less or equal) when Z is set or N differs from V.
bool M68000::condition(uint16_t sr, unsigned number) {
  const bool n = sr & kN, z = sr & kZ, v = sr & kV, c = sr & kC;
  switch (number & 15) {
    case 0: return true;
    case 1: return false;
    case 2: return !c && !z;
    case 3: return c || z;
    case 4: return !c;
    case 5: return c;
    case 6: return !z;
    case 7: return z;
    case 8: return !v;
    case 9: return v;
    case 10: return !n;
    case 11: return n;
    case 12: return n == v;
    case 13: return n != v;
    case 14: return !z && n == v;
    default: return z || n != v;
  }
}

void M68000::set_sr(uint16_t value) {
  value &= kSrMask;
  // Changing S swaps the active a[7] with the stack pointer kept in other_sp, so a[7] always holds
  // the current mode's stack.
  if ((value ^ sr) & kS) std::swap(a[7], other_sp);
  sr = value;
}

void M68000::record_fault(uint32_t address, uint16_t kind, uint64_t cycles_before) {
  fault_pending = 1;
  fault_address = address;
  fault_kind = kind;
  // Taken only at the first faulting access, because later accesses return early while
  // fault_pending is set; cycles_before holds the count from before that access.
  fault_snapshot = {{d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]},
                    {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]},
                    other_sp, insn_address, pc, sr, ir, irc, ird, nmi_edge, stopped, halted, cycles_before};
}

void M68000::restore(const M68000Snapshot& s) {
  for (int k = 0; k < 8; ++k) d[k] = s.d[k], a[k] = s.a[k];
  other_sp = s.other_sp;
  insn_address = s.insn_address;
  pc = s.pc;
  sr = s.sr;
  ir = s.ir;
  irc = s.irc;
  ird = s.ird;
  nmi_edge = s.nmi_edge;
  stopped = s.stopped;
  halted = s.halted;
  cycles = s.cycles;
}

// Every access costs 4 cycles, counted before it is made, so that a fault
// snapshot holds the count as it stood before the faulting access.
uint16_t M68000::access_read(uint32_t address, bool program, bool word) {
  const uint64_t before = cycles;
  cycles += 4;
  // With a fault pending every later access reads 0 and writes nothing, but still costs its 4
  // cycles.
  if (fault_pending) return 0;
  address &= kAddressMask;
  // The 68000 function code: 4 added in supervisor mode, then 2 for a program fetch or 1 for data
  // (writes are always data, 5 or 1).
  const uint8_t fc = uint8_t((supervisor() ? 4 : 0) | (program ? 2 : 1));
  if (!word) return bus->read8(address, fc);
  if (address & 1) {
    // The 68000 makes no bus cycle for an odd word address: it notes the
    // fault and the instruction runs on to its end with dead accesses.
    record_fault(address, program ? kFaultProgram : kFaultRead, before);
    return 0;
  }
  return bus->read16(address, fc);
}

void M68000::access_write(uint32_t address, uint16_t value, bool word) {
  const uint64_t before = cycles;
  cycles += 4;
  if (fault_pending) return;
  address &= kAddressMask;
  const uint8_t fc = supervisor() ? 5 : 1;
  if (!word) {
    bus->write8(address, uint8_t(value), fc);
    return;
  }
  if (address & 1) {
    record_fault(address, kFaultWrite, before);
    return;
  }
  bus->write16(address, value, fc);
}

uint16_t M68000::fetch_word(uint32_t address) { return access_read(address, true, true); }
uint16_t M68000::read_word(uint32_t address) { return access_read(address, false, true); }
uint8_t M68000::read_byte(uint32_t address) { return uint8_t(access_read(address, false, false)); }
void M68000::write_word(uint32_t address, uint16_t value) { access_write(address, value, true); }
void M68000::write_byte(uint32_t address, uint8_t value) { access_write(address, value, false); }

uint32_t M68000::read_long(uint32_t address) {
  const uint32_t high = read_word(address);
  // High word first; if the address is odd the first read faults and the second is dead, so the
  // result is 0.
  return high << 16 | read_word(address + 2);
}

// low_first writes the word at address + 2 before the one at address; either way both halves go
// out.
void M68000::write_long(uint32_t address, uint32_t value, bool low_first) {
  if (low_first) {
    write_word(address + 2, uint16_t(value));
    write_word(address, uint16_t(value >> 16));
  } else {
    write_word(address, uint16_t(value >> 16));
    write_word(address + 2, uint16_t(value));
  }
}

void M68000::prefetch() {
  // Two-word pipeline: ir is the word to decode and irc the word after it, and pc points past irc,
  // so the new ir came from pc - 2.
  ir = irc;
  irc = fetch_word(pc);
  insn_address = pc - 2;
  pc += 2;
}

uint16_t M68000::next_word() {
  // Hands over the prefetched extension word and refills irc, keeping the pipeline two words
  // ahead.
  const uint16_t word = irc;
  irc = fetch_word(pc);
  pc += 2;
  return word;
}

void M68000::jump(uint32_t target) {
  // Fills both pipeline words from the target, so pc ends 4 past it, as after two prefetches.
  ir = fetch_word(target);
  irc = fetch_word(target + 2);
  insn_address = target;
  pc = target + 4;
}

void M68000::take_exception(uint32_t vector, uint32_t pushed_address) {
  const uint16_t old_sr = sr;
  // Trace is cleared and supervisor set before the pushes, so the frame lands on the supervisor
  // stack after set_sr's swap.
  set_sr(uint16_t((sr & ~kT) | kS));
  a[7] -= 6;
  // The low PC word goes to a[7] + 4, SR to a[7] and the high PC word to a[7] + 2, leaving SR on
  // top with PC above it.
  write_word(a[7] + 4, uint16_t(pushed_address));
  write_word(a[7], old_sr);
  write_word(a[7] + 2, uint16_t(pushed_address >> 16));
  const uint32_t target = read_long(vector * 4);
  cycles += 2;
  jump(target);
}

void M68000::take_interrupt(uint8_t level) {
  stopped = 0;
  // A negative acknowledge means the bus gave no vector: that costs 4 more cycles and uses
  // autovector 24 + level (level 3 gives 27).
  cycles += 6;
  cycles += 4;
  int vector = bus->acknowledge(level);
  if (vector < 0) {
    cycles += 4;
    vector = 24 + level;
  }
  const uint16_t old_sr = sr;
  // The mask is raised to the level being served, so only a higher level, or an NMI, interrupts
  // the handler.
  set_sr(uint16_t(((sr & ~(kT | 0x0700)) | kS | uint16_t(level) << 8)));
  a[7] -= 6;
  // insn_address is pushed: the start of the instruction that has not run yet, so it runs after
  // the return.
  write_word(a[7] + 4, uint16_t(insn_address));
  write_word(a[7], old_sr);
  write_word(a[7] + 2, uint16_t(insn_address >> 16));
  // Only the low 8 bits choose the entry, so the vector read is at most byte 1,020.
  const uint32_t target = read_long(uint32_t(vector & 0xFF) * 4);
  cycles += 2;
  jump(target);
}

void M68000::refuse(uint32_t vector) {
  cycles += 4;
  take_exception(vector, insn_address);
}

void M68000::take_address_error() {
  const M68000Snapshot s = fault_snapshot;
  const uint32_t address = fault_address;
  const uint16_t kind = fault_kind;
  fault_pending = 0;
  restore(s);
  cycles += 4;

  const bool program = kind == kFaultProgram;
  const bool super = (s.sr & kS) != 0;
  const uint16_t function_code = uint16_t((super ? 4 : 0) | (program ? 2 : 1));
  // The status word keeps ird's top eleven bits and adds 0x10 for a read or fetch, 8 for a program
  // fetch, and the function code in the low three bits.
  const uint16_t status = uint16_t((ird & 0xFFE0) | (kind != kFaultWrite ? 0x10 : 0) | (program ? 8 : 0) | function_code);
  const uint32_t pushed = s.pc - 4;
  set_sr(uint16_t((sr & ~kT) | kS));
  // 14 bytes: the status word lowest, then the fault address, ird, SR and the PC on top.
  a[7] -= 14;
  write_word(a[7] + 12, uint16_t(pushed));
  write_word(a[7] + 8, s.sr);
  write_word(a[7] + 10, uint16_t(pushed >> 16));
  write_word(a[7] + 6, ird);
  write_word(a[7] + 4, uint16_t(address));
  write_word(a[7], status);
  write_word(a[7] + 2, uint16_t(address >> 16));
  // Byte 12 holds vector 3, the address error vector.
  const uint32_t target = read_long(12);
  cycles += 2;
  jump(target);
  if (fault_pending) {
    // A fault while taking an address error is a double bus fault: the
    // 68000 halts until it is reset from outside.
    fault_pending = 0;
    restore(fault_snapshot);
    halted = 1;
  }
}

void M68000::restart() {
  halted = 0;
  stopped = 0;
  nmi_edge = 0;
  fault_pending = 0;
  // 0x2700 is supervisor mode with the mask at 7 and trace off; the stack pointer and start PC
  // come from the first two long words.
  set_sr(0x2700);
  a[7] = read_long(0);
  jump(read_long(4));
  // A fault while reading the start halts the CPU, with the registers as they were at the fault.
  if (fault_pending) {
    fault_pending = 0;
    restore(fault_snapshot);
    halted = 1;
  }
}

uint32_t M68000::step() {
  const uint64_t start = cycles;
  if (halted) {
    // A halted CPU only spends 4 cycles a step until restart.
    cycles += 4;
    return 4;
  }
  const uint8_t mask = (sr >> 8) & 7;
  // The NMI is taken on its edge whatever the mask, while every other level must be above the
  // mask.
  if (nmi_edge) {
    nmi_edge = 0;
    take_interrupt(7);
  } else if (irq_level > mask) {
    take_interrupt(irq_level);
  } else if (stopped) {
    // A stopped CPU idles 4 cycles a step until an interrupt above the mask arrives.
    cycles += 4;
  } else {
    const bool tracing = (sr & kT) != 0;
    ird = ir;
    // Dispatch on the full 16-bit opcode; ird keeps it for the status word of an address error
    // frame.
    m68000_handlers()[ir](*this);
    // STOP ends its step untraced: the stopped state is left by an interrupt only.
    if (tracing && !stopped && !fault_pending) {
      cycles += 4;
      // T is read before the instruction runs, so an instruction that sets T is not traced at
      // once, and one that clears it still is.
      take_exception(9, insn_address);
    }
  }
  // The address error is taken only after the faulting instruction has run to its end with dead
  // accesses.
  if (fault_pending) take_address_error();
  return uint32_t(cycles - start);
}

}  // namespace vesk

/*
 * Interprets a TLCS-90 CPU one instruction at a time over a Tlcs90Bus. step checks the bus for an
 * interrupt first, then a HALT, then fetches a decoded Tlcs90Op, moves PC past it and hands it to
 * execute, which works on the register state `s`. In that state, pair code 2 is r[4]:r[5] (HL),
 * and code 7 is r[6]:r[7] (A, then F), where F holds the flags. Decoded instructions that lie
 * wholly below kRomBytes are kept in a caller's cache indexed by PC; any other instruction is
 * decoded again on each fetch into `scratch_`. `last_was_jump` tells the caller whether the last
 * step changed PC by a jump.
 */
#include "io/tlcs90.h"

#include <utility>

#include "common/log.h"

namespace vesk {

Tlcs90Bus::~Tlcs90Bus() = default;

namespace {

using namespace tlcs90_flag;

// Counts set bits; for example, 0x03 has two, so its parity is even and the result is true.
bool parity_even(unsigned v) { return (__builtin_popcount(v) & 1) == 0; }

// S and Z of an 8- or 16-bit result.
uint8_t sz(unsigned r, bool wide) {
  unsigned sign = wide ? 0x8000 : 0x80;
  unsigned mask = wide ? 0xFFFF : 0xFF;
  // Only the bits within the width count; for example, r = 0x100 with wide false gives Z and not
  // S.
  return static_cast<uint8_t>(((r & sign) ? S : 0) | ((r & mask) == 0 ? Z : 0));
}

// Addition and subtraction: S Z H V N, and C with X from the carry or borrow.
uint16_t add_flags(uint8_t& f, unsigned a, unsigned b, unsigned carry, bool wide) {
  // The sum is kept unmasked, so the bit just above the width is the carry. For example, 0xFF +
  // 0x01 gives 0x100, which sets C, X, Z and H but not V, and returns 0x00 once cast.
  unsigned r = a + b + carry;
  unsigned half = wide ? 0x1000 : 0x10, sign = wide ? 0x8000 : 0x80, out = wide ? 0x10000 : 0x100;
  f = static_cast<uint8_t>((f & I) | sz(r, wide) | (((a ^ b ^ r) & half) ? H : 0) |
                           (((a ^ r) & (b ^ r) & sign) ? V : 0) | ((r & out) ? C | X : 0));
  return static_cast<uint16_t>(r);
}

uint16_t sub_flags(uint8_t& f, unsigned a, unsigned b, unsigned borrow, bool wide) {
  // Unsigned wraparound sets the bit above the width on a borrow. For example, 0x00 − 0x01 gives
  // 0xFF in the low byte, with S, C and X set and V clear.
  unsigned r = a - b - borrow;
  unsigned half = wide ? 0x1000 : 0x10, sign = wide ? 0x8000 : 0x80, out = wide ? 0x10000 : 0x100;
  f = static_cast<uint8_t>((f & I) | sz(r, wide) | (((a ^ b ^ r) & half) ? H : 0) |
                           (((a ^ b) & (a ^ r) & sign) ? V : 0) | N | ((r & out) ? C | X : 0));
  return static_cast<uint16_t>(r);
}

// AND, OR and XOR: V is the result's parity (even: 1), C and X clear, AND sets H.
uint16_t logic_flags(uint8_t& f, unsigned r, bool and_op, bool wide) {
  unsigned mask = wide ? 0xFFFF : 0xFF;
  // N, C and X are left clear because they are not in the expression.
  f = static_cast<uint8_t>((f & I) | sz(r, wide) | (and_op ? H : 0) | (parity_even(r & mask) ? V : 0));
  return static_cast<uint16_t>(r & mask);
}

}  // namespace

// The cache is not owned. When it is not empty, fetch indexes it by any PC below kRomBytes, so it
// needs at least that many entries.
Tlcs90::Tlcs90(std::span<Tlcs90Op> cache) : cache_(cache) {}

void Tlcs90::clear_cache() {
  // A length of 0 marks an empty entry, so the next fetch at that PC decodes it again.
  for (Tlcs90Op& op : cache_) op.length = 0;
}

// Each pair's even register is the high byte. Code 3 and any code above 7 read 0.
uint16_t Tlcs90::pair(unsigned code) const {
  switch (code) {
    case 0: return static_cast<uint16_t>(s.r[0] << 8 | s.r[1]);
    case 1: return static_cast<uint16_t>(s.r[2] << 8 | s.r[3]);
    case 2: return static_cast<uint16_t>(s.r[4] << 8 | s.r[5]);
    case 4: return s.ix;
    case 5: return s.iy;
    case 6: return s.sp;
    case 7: return static_cast<uint16_t>(s.r[6] << 8 | s.r[7]);
    default: return 0;
  }
}

// Uses the same code mapping as pair; codes it does not list are dropped.
void Tlcs90::set_pair(unsigned code, uint16_t value) {
  uint8_t hi = static_cast<uint8_t>(value >> 8), lo = static_cast<uint8_t>(value);
  switch (code) {
    case 0: s.r[0] = hi; s.r[1] = lo; break;
    case 1: s.r[2] = hi; s.r[3] = lo; break;
    case 2: s.r[4] = hi; s.r[5] = lo; break;
    case 4: s.ix = value; break;
    case 5: s.iy = value; break;
    case 6: s.sp = value; break;
    case 7: s.r[6] = hi; s.r[7] = lo; break;
    default: break;
  }
}

// The address wraps to 16 bits. For example, with HL = 0x1000 and A = 0xFE, the HL+A form gives
// 0x0FFE, because A is sign-extended.
uint16_t Tlcs90::address_of(const Tlcs90Operand& o) const {
  unsigned base = 0;
  if (o.base == Tlcs90Operand::kHlPlusA) {
    base = pair(2) + static_cast<int8_t>(s.r[6]);
  } else if (o.base != Tlcs90Operand::kAbsolute) {
    base = pair(o.base);
  }
  return static_cast<uint16_t>(o.value + base + o.displacement);
}

// Memory is little-endian, and the second address wraps from 0xFFFF to 0. An immediate ignores the
// width.
uint16_t Tlcs90::read_operand(Tlcs90Bus& bus, const Tlcs90Operand& o, bool wide) {
  switch (o.form) {
    case Tlcs90Operand::reg8: return s.r[o.reg];
    case Tlcs90Operand::reg16: return pair(o.reg);
    case Tlcs90Operand::immediate: return o.value;
    case Tlcs90Operand::memory: {
      uint16_t address = address_of(o);
      uint8_t lo = bus.read(address);
      if (!wide) return lo;
      return static_cast<uint16_t>(lo | bus.read(static_cast<uint16_t>(address + 1)) << 8);
    }
    default: return 0;
  }
}

// An immediate has nowhere to be stored, so a write to it is dropped.
void Tlcs90::write_operand(Tlcs90Bus& bus, const Tlcs90Operand& o, bool wide, uint16_t value) {
  switch (o.form) {
    case Tlcs90Operand::reg8: s.r[o.reg] = static_cast<uint8_t>(value); break;
    case Tlcs90Operand::reg16: set_pair(o.reg, value); break;
    case Tlcs90Operand::memory: {
      uint16_t address = address_of(o);
      bus.write(address, static_cast<uint8_t>(value));
      if (wide) bus.write(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
      break;
    }
    default: break;
  }
}

// The stack grows down, with the low byte at the lower address. For example, with SP = 0x8000,
// pushing 0x1234 stores 0x34 at 0x7FFE and 0x12 at 0x7FFF, and leaves SP at 0x7FFE.
void Tlcs90::push16(Tlcs90Bus& bus, uint16_t value) {
  s.sp = static_cast<uint16_t>(s.sp - 2);
  bus.write(s.sp, static_cast<uint8_t>(value));
  bus.write(static_cast<uint16_t>(s.sp + 1), static_cast<uint8_t>(value >> 8));
}

// Reverses push16: the low byte comes from SP and the high byte from SP+1.
uint16_t Tlcs90::pop16(Tlcs90Bus& bus) {
  uint8_t lo = bus.read(s.sp);
  uint8_t hi = bus.read(static_cast<uint16_t>(s.sp + 1));
  s.sp = static_cast<uint16_t>(s.sp + 2);
  return static_cast<uint16_t>(lo | hi << 8);
}

// PC, then AF (F at the lower address); IFF clears.
void Tlcs90::enter(Tlcs90Bus& bus, uint16_t vector) {
  // Clearing halted lets an interrupt wake a HALT. PC is pushed before AF so that reti pops AF
  // first.
  s.halted = 0;
  push16(bus, s.pc);
  push16(bus, pair(7));
  f() &= static_cast<uint8_t>(~I);
  s.pc = vector;  // not a jump of the program: no loop ends here
}

void Tlcs90::unknown(uint16_t address) { fatal_error("TLCS-90: unknown instruction at %04X", address); }

// The lambda lets the decoder read bytes through the bus, which is passed as an untyped context.
const Tlcs90Op& Tlcs90::fetch(Tlcs90Bus& bus) {
  auto read = [](void* context, uint16_t address) { return static_cast<Tlcs90Bus*>(context)->read(address); };
  uint16_t pc = s.pc;
  // An instruction at or above kRomBytes, or any instruction when there is no cache, is decoded
  // afresh every time.
  if (pc < kRomBytes && !cache_.empty()) {
    Tlcs90Op& cached = cache_[pc];
    if (cached.length != 0) return cached;
    Tlcs90Op op = tlcs90_decode(pc, read, &bus);
    // Only an instruction wholly inside the ROM is kept.
    if (op.kind != Tlcs90Kind::undefined && pc + op.length <= kRomBytes) {
      cached = op;
      return cached;
    }
    // The reference returned here stays valid only until the next fetch overwrites scratch_.
    scratch_ = op;
    return scratch_;
  }
  scratch_ = tlcs90_decode(pc, read, &bus);
  return scratch_;
}

// Returns the states that the step used. An interrupt is taken before the fetch, with the IFF as
// it stood before this step.
uint32_t Tlcs90::step(Tlcs90Bus& bus) {
  last_was_jump = false;
  if (uint16_t vector = bus.acknowledge(iff())) {
    enter(bus, vector);
    return kInterruptStates;
  }
  // A halted CPU fetches nothing; each step costs kHaltStates until an interrupt calls enter.
  if (s.halted) return kHaltStates;
  // This is read before execute. The EI step itself therefore sets only ei_pending, and the
  // following step sets I, unless that step was a DI, which clears the pending flag.
  bool ei_before = s.ei_pending;
  const Tlcs90Op& op = fetch(bus);
  if (op.kind == Tlcs90Kind::undefined) unknown(s.pc);
  // PC is moved on before execute, so a call pushes the address of the next instruction, and the
  // repeating block instructions step PC back by 2 to run again.
  s.pc = static_cast<uint16_t>(s.pc + op.length);
  uint32_t states = execute(bus, op);
  // EI takes effect after the instruction that follows it (unless that was DI).
  if (ei_before && s.ei_pending) {
    s.ei_pending = 0;
    f() |= I;
  }
  return states;
}

// Returns op.states, or op.states_false when a condition fails or a repeat ends.
uint32_t Tlcs90::execute(Tlcs90Bus& bus, const Tlcs90Op& op) {
  using K = Tlcs90Kind;
  const bool wide = op.options & Tlcs90Op::kWide;
  uint8_t& fl = f();
  switch (op.kind) {
    case K::nop: break;
    case K::halt: s.halted = 1; break;
    case K::di:
      fl &= static_cast<uint8_t>(~I);
      s.ei_pending = 0;
      break;
    case K::ei:
      if (!(fl & I)) s.ei_pending = 1;
      break;
    // Works like enter, but it jumps to kSwiVector, leaves halted alone and counts as a jump.
    case K::swi:
      push16(bus, s.pc);
      push16(bus, pair(7));
      fl &= static_cast<uint8_t>(~I);
      s.pc = kSwiVector;
      last_was_jump = true;
      break;
    case K::incx:
    case K::decx: {
      // Counts the byte only while X is set (after a carry or borrow).
      if (!(fl & X)) return op.states_false;
      uint8_t v = static_cast<uint8_t>(read_operand(bus, op.a, false));
      uint8_t r = static_cast<uint8_t>(op.kind == K::incx ? v + 1 : v - 1);
      uint8_t keep = fl & (I | C);
      if (op.kind == K::incx)
        add_flags(fl, v, 1, 0, false);
      else
        sub_flags(fl, v, 1, 0, false);
      fl = static_cast<uint8_t>((fl & ~(C | X)) | keep);
      write_operand(bus, op.a, false, r);
      break;
    }
    case K::ex:
      // Register code 8 stands for AF'.
      if (op.b.form == Tlcs90Operand::reg16 && op.b.reg == 8) {
        // AF and AF'; IFF stays with the running F.
        uint8_t iff_bit = fl & I;
        std::swap(s.r[6], s.alt[6]);
        std::swap(s.r[7], s.alt[7]);
        s.alt[7] = static_cast<uint8_t>((s.alt[7] & ~I) | (s.r[7] & I));
        s.r[7] = static_cast<uint8_t>((s.r[7] & ~I) | iff_bit);
      } else {
        uint16_t x = read_operand(bus, op.a, true), y = read_operand(bus, op.b, true);
        write_operand(bus, op.a, true, y);
        write_operand(bus, op.b, true, x);
      }
      break;
    case K::exx:
      // Only r[0]..r[5] (the first three pairs) are exchanged; A and F stay where they are.
      for (unsigned i = 0; i < 6; ++i) std::swap(s.r[i], s.alt[i]);
      break;
    // An example: after 0x15 + 0x27 = 0x3C with N and H clear, the low nibble 0xC is above 9, so
    // the adjustment is 0x06. A becomes 0x42 and H is set.
    case K::daa: {
      uint8_t a = s.r[6], adjust = 0;
      bool carry = fl & C;
      if ((fl & H) || (a & 0x0F) > 9) adjust |= 0x06;
      if (carry || a > 0x99) {
        adjust |= 0x60;
        carry = true;
      }
      uint8_t r = static_cast<uint8_t>(fl & N ? a - adjust : a + adjust);
      bool half = fl & N ? ((fl & H) && (a & 0x0F) < 6) : (a & 0x0F) > 9;
      fl = static_cast<uint8_t>((fl & (I | N)) | sz(r, false) | (half ? H : 0) | (parity_even(r) ? V : 0) |
                                (carry ? C | X : 0));
      s.r[6] = r;
      break;
    }
    // Clears C together with X, H and N.
    case K::rcf: fl &= static_cast<uint8_t>(~(H | X | N | C)); break;
    case K::scf: fl = static_cast<uint8_t>((fl & ~(H | N)) | C | X); break;
    // When C is set, the instruction clears C and X and sets H. Otherwise it sets C and X and
    // clears H.
    case K::ccf:
      if (fl & C)
        fl = static_cast<uint8_t>((fl & ~(C | X | N)) | H);
      else
        fl = static_cast<uint8_t>((fl & ~(H | N)) | C | X);
      break;
    case K::cpl:
      s.r[6] = static_cast<uint8_t>(~s.r[6]);
      fl |= H | N;
      break;
    case K::neg: s.r[6] = static_cast<uint8_t>(sub_flags(fl, 0, s.r[6], 0, false)); break;
    // Multiplies L by the operand into HL; for example, L = 0x10 times 0x20 gives HL = 0x0200. The
    // flags are untouched.
    case K::mul: set_pair(2, static_cast<uint16_t>(s.r[5] * (read_operand(bus, op.b, false) & 0xFF))); break;
    // Divides HL by the operand, leaving the quotient in L and the remainder in H. For example,
    // 0x0107 / 0x10 gives L = 0x10 and H = 0x07. A quotient above 0xFF sets V, and only its low
    // byte is kept in L.
    case K::div: {
      unsigned divisor = read_operand(bus, op.b, false) & 0xFF;
      uint16_t hl = pair(2);
      if (divisor == 0) {
        // H takes the old L, L the old H inverted.
        s.r[4] = static_cast<uint8_t>(hl);
        s.r[5] = static_cast<uint8_t>(~(hl >> 8));
        fl |= V;
      } else {
        unsigned q = hl / divisor, rem = hl % divisor;
        s.r[5] = static_cast<uint8_t>(q);
        s.r[4] = static_cast<uint8_t>(rem);
        fl = static_cast<uint8_t>(q > 0xFF ? fl | V : fl & ~V);
      }
      break;
    }
    case K::add: case K::adc: case K::sub: case K::sbc:
    case K::and_: case K::xor_: case K::or_: case K::cp: {
      // Both operands are read at the same width. cp sets the flags as sub does but stores
      // nothing.
      unsigned x = read_operand(bus, op.a, wide), y = read_operand(bus, op.b, wide);
      // The carry is captured before the flag helpers overwrite fl.
      unsigned carry = (fl & C) ? 1 : 0;
      uint16_t r = 0;
      switch (op.kind) {
        case K::add: r = add_flags(fl, x, y, 0, wide); break;
        case K::adc: r = add_flags(fl, x, y, carry, wide); break;
        case K::sub: case K::cp: r = sub_flags(fl, x, y, 0, wide); break;
        case K::sbc: r = sub_flags(fl, x, y, carry, wide); break;
        case K::and_: r = logic_flags(fl, x & y, true, wide); break;
        case K::xor_: r = logic_flags(fl, x ^ y, false, wide); break;
        default: r = logic_flags(fl, x | y, false, wide); break;
      }
      if (op.kind != K::cp) write_operand(bus, op.a, wide, r);
      break;
    }
    case K::rlc: case K::rrc: case K::rl: case K::rr:
    case K::sla: case K::sra: case K::sll: case K::srl: {
      // These shifts work only on 8 bits. `out` is the bit that leaves, and it becomes C and X.
      // sla and sll are the same, and sra keeps bit 7.
      unsigned v = read_operand(bus, op.a, false) & 0xFF, r = 0, out = 0;
      unsigned cin = (fl & C) ? 1 : 0;
      switch (op.kind) {
        case K::rlc: out = v >> 7; r = v << 1 | out; break;
        case K::rrc: out = v & 1; r = v >> 1 | out << 7; break;
        case K::rl: out = v >> 7; r = v << 1 | cin; break;
        case K::rr: out = v & 1; r = v >> 1 | cin << 7; break;
        case K::sla: case K::sll: out = v >> 7; r = v << 1; break;
        case K::sra: out = v & 1; r = (v >> 1) | (v & 0x80); break;
        default: out = v & 1; r = v >> 1; break;
      }
      r &= 0xFF;
      // The accumulator forms keep S, Z and V from before.
      if (op.options & Tlcs90Op::kAccumulator)
        fl = static_cast<uint8_t>((fl & (S | Z | V | I)) | (out ? C | X : 0));
      else
        fl = static_cast<uint8_t>((fl & I) | sz(r, false) | (parity_even(r) ? V : 0) | (out ? C | X : 0));
      write_operand(bus, op.a, false, static_cast<uint16_t>(r));
      break;
    }
    // Copies one byte from (HL) to (DE) and counts BC down. V shows that BC is not yet zero. A BC
    // that starts at 0 wraps to 0xFFFF, so the copy covers 65536 bytes.
    case K::ldi: case K::ldir: case K::ldd: case K::lddr: {
      bool up = op.kind == K::ldi || op.kind == K::ldir;
      uint16_t hl = pair(2), de = pair(1);
      bus.write(de, bus.read(hl));
      set_pair(2, static_cast<uint16_t>(up ? hl + 1 : hl - 1));
      set_pair(1, static_cast<uint16_t>(up ? de + 1 : de - 1));
      uint16_t bc = static_cast<uint16_t>(pair(0) - 1);
      set_pair(0, bc);
      fl = static_cast<uint8_t>((fl & (S | Z | I | X | C)) | (bc ? V : 0));
      // Each pass is a separate step, so interrupts can be taken between the bytes.
      if ((op.kind == K::ldir || op.kind == K::lddr) && bc) {
        s.pc = static_cast<uint16_t>(s.pc - 2);
        last_was_jump = true;
        return op.states;
      }
      return op.kind == K::ldir || op.kind == K::lddr ? op.states_false : op.states;
    }
    // Compares A with (HL) by a subtraction into a scratch byte, so C and X stay as they were. A
    // repeating form stops on a match or when BC reaches 0.
    case K::cpi: case K::cpir: case K::cpd: case K::cpdr: {
      bool up = op.kind == K::cpi || op.kind == K::cpir;
      uint16_t hl = pair(2);
      uint8_t v = bus.read(hl);
      uint8_t keep = fl & (I | C | X);
      uint8_t r = static_cast<uint8_t>(s.r[6] - v);
      uint8_t scratch = 0;
      sub_flags(scratch, s.r[6], v, 0, false);
      set_pair(2, static_cast<uint16_t>(up ? hl + 1 : hl - 1));
      uint16_t bc = static_cast<uint16_t>(pair(0) - 1);
      set_pair(0, bc);
      fl = static_cast<uint8_t>(keep | (scratch & (S | Z | H)) | N | (bc ? V : 0));
      bool repeat = op.kind == K::cpir || op.kind == K::cpdr;
      if (repeat && bc && r != 0) {
        s.pc = static_cast<uint16_t>(s.pc - 2);
        last_was_jump = true;
        return op.states;
      }
      return repeat ? op.states_false : op.states;
    }
    // An example: with A = 0x12 and m = 0x34, rld gives m = 0x42 and A = 0x13, while rrd gives m =
    // 0x23 and A = 0x14.
    case K::rld: case K::rrd: {
      uint8_t m = static_cast<uint8_t>(read_operand(bus, op.a, false));
      uint8_t a = s.r[6], nm;
      if (op.kind == K::rld) {
        nm = static_cast<uint8_t>(m << 4 | (a & 0x0F));
        a = static_cast<uint8_t>((a & 0xF0) | m >> 4);
      } else {
        nm = static_cast<uint8_t>((a << 4) | m >> 4);
        a = static_cast<uint8_t>((a & 0xF0) | (m & 0x0F));
      }
      s.r[6] = a;
      write_operand(bus, op.a, false, nm);
      fl = static_cast<uint8_t>((fl & (I | C | X)) | sz(a, false) | (parity_even(a) ? V : 0));
      break;
    }
    case K::ld: write_operand(bus, op.a, wide, read_operand(bus, op.b, wide)); break;
    // Stores the computed address itself; nothing is read from memory. ldar takes a value that the
    // decoder has already resolved.
    case K::lda: set_pair(op.a.reg, address_of(op.b)); break;
    case K::ldar: set_pair(op.a.reg, op.b.value); break;
    case K::push: push16(bus, pair(op.a.reg)); break;
    case K::pop: set_pair(op.a.reg, pop16(bus)); break;
    case K::inc: case K::dec: {
      bool up = op.kind == K::inc;
      // For example, a pair at 0xFFFF counts up to 0 and sets X; every other flag stays.
      if (op.a.form == Tlcs90Operand::reg16) {
        // A pair counts with X alone: set when the result is 0.
        uint16_t r = static_cast<uint16_t>(pair(op.a.reg) + (up ? 1 : -1));
        set_pair(op.a.reg, r);
        fl = static_cast<uint8_t>((fl & ~X) | (r == 0 ? X : 0));
        break;
      }
      unsigned v = read_operand(bus, op.a, false);
      uint8_t keep = fl & (I | C);
      uint16_t r = up ? add_flags(fl, v, 1, 0, false) : sub_flags(fl, v, 1, 0, false);
      fl = static_cast<uint8_t>((fl & ~(C | X)) | keep);
      write_operand(bus, op.a, false, r);
      break;
    }
    case K::incw: case K::decw: {
      bool up = op.kind == K::incw;
      unsigned v = read_operand(bus, op.a, true);
      uint8_t keep = fl & (I | C);
      uint16_t r = up ? add_flags(fl, v, 1, 0, true) : sub_flags(fl, v, 1, 0, true);
      // Besides the add or subtract flags, X follows Z of the 16-bit result.
      fl = static_cast<uint8_t>((fl & ~(C | X)) | keep | ((fl & Z) ? X : 0));
      write_operand(bus, op.a, true, r);
      break;
    }
    case K::bit: case K::tset: {
      unsigned v = read_operand(bus, op.b, false);
      // Z is taken from the bit before tset sets it.
      bool zero = !((v >> op.a.value) & 1);
      fl = static_cast<uint8_t>((fl & ~(Z | N)) | H | (zero ? Z : 0));
      if (op.kind == K::tset) write_operand(bus, op.b, false, static_cast<uint16_t>(v | 1u << op.a.value));
      break;
    }
    case K::res: case K::set: {
      unsigned v = read_operand(bus, op.b, false);
      unsigned bit = 1u << op.a.value;
      write_operand(bus, op.b, false, static_cast<uint16_t>(op.kind == K::set ? v | bit : v & ~bit));
      break;
    }
    case K::djnz: {
      // The counter is either a byte or a pair. A byte counter of 1 falls through, while one of 0
      // wraps to 0xFF and loops on.
      bool w = op.a.form == Tlcs90Operand::reg16;
      uint16_t r = static_cast<uint16_t>(read_operand(bus, op.a, w) - 1);
      write_operand(bus, op.a, w, w ? r : r & 0xFF);
      if ((w ? r : r & 0xFF) == 0) return op.states_false;
      s.pc = op.b.value;
      last_was_jump = true;
      break;
    }
    case K::jr: case K::jp: case K::call_cc: case K::call: {
      // On a failed condition PC already points past the instruction, so no jump is needed.
      if (!tlcs90_condition(op.condition, fl)) return op.states_false;
      // A memory-form target is the computed address itself, not a word read from memory.
      uint16_t target = op.a.form == Tlcs90Operand::memory ? address_of(op.a) : op.a.value;
      if (op.kind == K::call || op.kind == K::call_cc) push16(bus, s.pc);
      s.pc = target;
      last_was_jump = true;
      break;
    }
    case K::ret_cc:
      if (!tlcs90_condition(op.condition, fl)) return op.states_false;
      s.pc = pop16(bus);
      last_was_jump = true;
      break;
    case K::reti:
      set_pair(7, pop16(bus));
      s.pc = pop16(bus);
      last_was_jump = true;
      break;
    // PC has already moved past the instruction, so subtracting the length gives its own address
    // back.
    case K::undefined: unknown(static_cast<uint16_t>(s.pc - op.length)); break;
  }
  return op.states;
}

}  // namespace vesk

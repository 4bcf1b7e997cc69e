// The CB, ED and DD/FD groups of the Z80.

#include "io/z80.h"
#include "io/z80_tables.h"

namespace vesk {

using namespace z80_tables;

void Z80::execute_cb() {
  uint8_t op = fetch_opcode();
  cycles += kCbCycles[op];
  int y = (op >> 3) & 7, z = op & 7;
  bool memory = z == 6;
  uint16_t address = memory ? hl() : 0;
  uint8_t value = memory ? read(address) : reg8(z);
  uint8_t result;
  switch (op >> 6) {
    case 0:
      result = rotate(y, value);
      break;
    case 1:
      // BIT n,(HL) shows MEMPTR's high byte in X and Y: the chip computes
      // the flags on the internal address latch.
      bit(y, value, memory ? uint8_t(memptr >> 8) : value);
      return;
    case 2:
      result = uint8_t(value & ~(1 << y));
      break;
    default:
      result = uint8_t(value | (1 << y));
      break;
  }
  if (memory)
    write(address, result);
  else
    reg8(z) = result;
}

void Z80::execute_ed() {
  uint8_t op = fetch_opcode();
  cycles += kEdCycles[op];
  if (op < 0x40 || op >= 0xC0) {
    return;  // no-op
  }
  if (op >= 0x80) {
    if ((op & 0xE4) == 0xA0) execute_ed_block(op);
    return;
  }
  int y = (op >> 3) & 7;
  switch (op & 7) {
    case 0: {  // IN r,(C); ED 70 sets the flags only
      uint16_t port = pair(B);
      uint8_t value = in(port);
      memptr = uint16_t(port + 1);
      set_flags(uint8_t((regs[F] & kFlagC) | kSZXYP[value]));
      if (y != 6) reg8(y) = value;
      return;
    }
    case 1: {  // OUT (C),r; ED 71 puts 0 on the bus (the NMOS chip)
      uint16_t port = pair(B);
      out(port, y == 6 ? 0 : reg8(y));
      memptr = uint16_t(port + 1);
      return;
    }
    case 2:
      if (y & 1)
        adc16(pair_sp(y >> 1));
      else
        sbc16(pair_sp(y >> 1));
      return;
    case 3: {
      uint16_t address = fetch16();
      if (y & 1) {
        uint8_t low = read(address);
        set_pair_sp(y >> 1, uint16_t(low | read(uint16_t(address + 1)) << 8));
      } else {
        uint16_t value = pair_sp(y >> 1);
        write(address, uint8_t(value));
        write(uint16_t(address + 1), uint8_t(value >> 8));
      }
      memptr = uint16_t(address + 1);
      return;
    }
    case 4: {  // NEG and its mirrors
      uint8_t value = regs[A];
      regs[A] = 0;
      alu(2, value);
      return;
    }
    case 5:  // RETN, RETI and their mirrors: all copy IFF2 to IFF1
      pc = memptr = pop16();
      iff1 = iff2;
      return;
    case 6: {
      static constexpr uint8_t kModes[8] = {0, 0, 1, 2, 0, 0, 1, 2};
      interrupt_mode = kModes[y];
      return;
    }
    default:
      switch (y) {
        case 0:  // LD I,A
          i = regs[A];
          return;
        case 1:  // LD R,A: all eight bits
          r = regs[A];
          return;
        case 2:  // LD A,I
        case 3:  // LD A,R
          regs[A] = y == 2 ? i : r;
          set_flags(uint8_t((regs[F] & kFlagC) | kSZXY[regs[A]] | (iff2 ? kFlagPV : 0)));
          ld_a_ir = true;
          if (y == 3) reads_r = true;
          return;
        case 4:    // RRD
        case 5: {  // RLD
          uint16_t address = hl();
          uint8_t value = read(address);
          uint8_t a = regs[A];
          memptr = uint16_t(address + 1);
          if (y == 4) {
            write(address, uint8_t(a << 4 | value >> 4));
            regs[A] = uint8_t((a & 0xF0) | (value & 0x0F));
          } else {
            write(address, uint8_t(value << 4 | (a & 0x0F)));
            regs[A] = uint8_t((a & 0xF0) | value >> 4);
          }
          set_flags(uint8_t((regs[F] & kFlagC) | kSZXYP[regs[A]]));
          return;
        }
        default:
          return;
      }
  }
}

void Z80::execute_ed_block(uint8_t op) {
  int y = (op >> 3) & 7;
  bool down = y & 1;
  bool repeating = y & 2;
  int step = down ? -1 : 1;
  uint16_t address = pair(H);
  bool repeat = false;
  switch (op & 3) {
    case 0: {  // LDI LDD LDIR LDDR
      uint8_t value = read(address);
      uint16_t de = pair(D);
      write(de, value);
      set_pair(H, uint16_t(address + step));
      set_pair(D, uint16_t(de + step));
      uint16_t bc = uint16_t(pair(B) - 1);
      set_pair(B, bc);
      uint8_t n = uint8_t(regs[A] + value);
      set_flags(uint8_t((regs[F] & (kFlagS | kFlagZ | kFlagC)) | (bc ? kFlagPV : 0) | (n & kFlagX) |
                        ((n << 4) & kFlagY)));
      repeat = repeating && bc != 0;
      break;
    }
    case 1: {  // CPI CPD CPIR CPDR
      uint8_t value = read(address);
      uint8_t result = uint8_t(regs[A] - value);
      uint8_t half = (regs[A] ^ value ^ result) & kFlagH;
      set_pair(H, uint16_t(address + step));
      uint16_t bc = uint16_t(pair(B) - 1);
      set_pair(B, bc);
      memptr = uint16_t(memptr + step);
      uint8_t n = uint8_t(result - (half ? 1 : 0));
      set_flags(uint8_t((regs[F] & kFlagC) | kFlagN | (kSZXY[result] & (kFlagS | kFlagZ)) | half |
                        (bc ? kFlagPV : 0) | (n & kFlagX) | ((n << 4) & kFlagY)));
      repeat = repeating && bc != 0 && result != 0;
      break;
    }
    default: {  // INI IND INIR INDR, OUTI OUTD OTIR OTDR
      bool input = (op & 3) == 2;
      uint8_t value;
      unsigned k;
      if (input) {
        // B is decremented after the port is read.
        memptr = uint16_t(pair(B) + step);
        value = in(pair(B));
        write(address, value);
        --regs[B];
        k = value + uint8_t(regs[C] + step);
      } else {
        // B is decremented before the port is written.
        value = read(address);
        --regs[B];
        memptr = uint16_t(pair(B) + step);
        out(pair(B), value);
        k = value + uint8_t(address + step);
      }
      set_pair(H, uint16_t(address + step));
      uint8_t b = regs[B];
      set_flags(uint8_t(kSZXY[b] | ((value >> 6) & kFlagN) | (k > 255 ? kFlagH | kFlagC : 0) |
                        (even_parity((k & 7) ^ b) ? kFlagPV : 0)));
      repeat = repeating && b != 0;
      if (repeat) {
        // A repeat reworks H and P/V from B as the chip's next decrement
        // would.
        uint8_t f = regs[F];
        if (f & kFlagC) {
          if (value & 0x80) {
            f = uint8_t((f & ~kFlagH) | ((b & 0x0F) == 0 ? kFlagH : 0));
            if (!even_parity((b - 1) & 7)) f ^= kFlagPV;
          } else {
            f = uint8_t((f & ~kFlagH) | ((b & 0x0F) == 0x0F ? kFlagH : 0));
            if (!even_parity((b + 1) & 7)) f ^= kFlagPV;
          }
        } else if (!even_parity(b & 7)) {
          f ^= kFlagPV;
        }
        regs[F] = f;
      }
      break;
    }
  }
  if (repeat) {
    // Back to the instruction; the repeat's extra cycles compute PC - 2 and
    // leave its high byte in X and Y.
    pc = uint16_t(pc - 2);
    memptr = uint16_t(pc + 1);
    regs[F] = uint8_t((regs[F] & ~(kFlagX | kFlagY)) | ((pc >> 8) & (kFlagX | kFlagY)));
    cycles += 5;
  }
}

void Z80::execute_index(uint8_t prefix) {
  uint8_t* index = &regs[prefix == 0xDD ? IXH : IYH];
  hreg = index;
  lreg = index + 1;
  uint8_t op = fetch_opcode();
  // Each further prefix costs 4 and the last one names the register.
  while (op == 0xDD || op == 0xFD) {
    cycles += 4;
    index = &regs[op == 0xDD ? IXH : IYH];
    hreg = index;
    lreg = index + 1;
    op = fetch_opcode();
  }
  hreg = &regs[H];
  lreg = &regs[L];
  if (op == 0xED) {
    cycles += 4;
    execute_ed();
    return;
  }
  uint16_t base = uint16_t(index[0] << 8 | index[1]);
  if (op == 0xCB) {
    execute_index_cb(base);
    return;
  }
  cycles += kIndexCycles[op];
  if (takes_index_operand(op)) {
    index_address = memptr = uint16_t(base + int8_t(fetch()));
    indexed = true;
    // LD r,(IX+d) and LD (IX+d),r name the real H and L.
    if (!(op >= 0x40 && op < 0x80)) {
      hreg = index;
      lreg = index + 1;
    }
  } else {
    hreg = index;
    lreg = index + 1;
  }
  execute(op);
  hreg = &regs[H];
  lreg = &regs[L];
  indexed = false;
}

void Z80::execute_index_cb(uint16_t base) {
  // Neither the displacement nor the operation byte is an opcode fetch: R
  // does not count them.
  index_address = memptr = uint16_t(base + int8_t(fetch()));
  uint8_t op = fetch();
  cycles += kIndexCbCycles[op];
  int y = (op >> 3) & 7, z = op & 7;
  uint8_t value = read(index_address);
  uint8_t result;
  switch (op >> 6) {
    case 0:
      result = rotate(y, value);
      break;
    case 1:
      bit(y, value, uint8_t(index_address >> 8));
      return;
    case 2:
      result = uint8_t(value & ~(1 << y));
      break;
    default:
      result = uint8_t(value | (1 << y));
      break;
  }
  write(index_address, result);
  // The register field, when not 6, also receives the result (the real
  // B C D E H L A).
  if (z != 6) regs[z == 7 ? A : B + z] = result;
}

}  // namespace vesk

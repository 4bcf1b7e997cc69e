// The ARM7's instruction semantics: data processing, transfers, multiplies,
// branches and status transfers, written once as inline templates that the
// plain interpreter calls with the word's fields and the decoded handlers
// with their form compiled in.

#include <array>
#include <bit>
#include <utility>

#include "sound/arm7.h"

namespace vesk {

namespace {

constexpr uint32_t kN = 0x80000000u, kZ = 0x40000000u, kC = 0x20000000u, kV = 0x10000000u;

inline uint32_t carry_bit(const Arm7* cpu) { return (cpu->cpsr >> 29) & 1; }

inline void set_nz(Arm7* cpu, uint32_t value) {
  cpu->cpsr = (cpu->cpsr & ~(kN | kZ)) | (value & kN) | (value == 0 ? kZ : 0);
}

inline void set_nzc(Arm7* cpu, uint32_t value, uint32_t carry) {
  cpu->cpsr = (cpu->cpsr & ~(kN | kZ | kC)) | (value & kN) | (value == 0 ? kZ : 0) | (carry << 29);
}

// A register shifted by the immediate amount of bits 11-7, type `type`
// (0 LSL, 1 LSR, 2 ASR, 3 ROR): LSR/ASR #0 mean 32, ROR #0 is RRX.
template <bool kCarry>
inline __attribute__((always_inline)) uint32_t shift_by_immediate(uint32_t value, uint32_t type,
                                                                  uint32_t amount, uint32_t c_in,
                                                                  uint32_t& carry) {
  switch (type) {
    case 0:
      if (amount == 0) {
        if (kCarry) carry = c_in;
        return value;
      }
      if (kCarry) carry = (value >> (32 - amount)) & 1;
      return value << amount;
    case 1:
      if (amount == 0) {
        if (kCarry) carry = value >> 31;
        return 0;
      }
      if (kCarry) carry = (value >> (amount - 1)) & 1;
      return value >> amount;
    case 2:
      if (amount == 0) {
        if (kCarry) carry = value >> 31;
        return static_cast<uint32_t>(static_cast<int32_t>(value) >> 31);
      }
      if (kCarry) carry = (value >> (amount - 1)) & 1;
      return static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
    default:
      if (amount == 0) {
        if (kCarry) carry = value & 1;
        return (c_in << 31) | (value >> 1);
      }
      if (kCarry) carry = (value >> (amount - 1)) & 1;
      return std::rotr(value, static_cast<int>(amount));
  }
}

// A register shifted by the low byte s of a register: s = 0 leaves value and
// carry alone; 32 and above have carries of their own.
inline __attribute__((always_inline)) uint32_t shift_by_register(uint32_t value, uint32_t type, uint32_t s,
                                                                 uint32_t c_in, uint32_t& carry) {
  carry = c_in;
  if (s == 0) return value;
  switch (type) {
    case 0:
      if (s < 32) {
        carry = (value >> (32 - s)) & 1;
        return value << s;
      }
      carry = s == 32 ? (value & 1) : 0;
      return 0;
    case 1:
      if (s < 32) {
        carry = (value >> (s - 1)) & 1;
        return value >> s;
      }
      carry = s == 32 ? (value >> 31) : 0;
      return 0;
    case 2:
      if (s < 32) {
        carry = (value >> (s - 1)) & 1;
        return static_cast<uint32_t>(static_cast<int32_t>(value) >> s);
      }
      carry = value >> 31;
      return static_cast<uint32_t>(static_cast<int32_t>(value) >> 31);
    default:
      if ((s & 31) == 0) {
        carry = value >> 31;
        return value;
      }
      carry = (value >> ((s & 31) - 1)) & 1;
      return std::rotr(value, static_cast<int>(s & 31));
  }
}

// Data processing. form: 0-3 register shifted by an immediate of that type,
// 4 register shifted by a register, 5 rotated immediate.
inline __attribute__((always_inline)) void alu(Arm7* cpu, uint32_t word, uint32_t opcode, bool s,
                                               uint32_t form) {
  const uint32_t rn = (word >> 16) & 15;
  const uint32_t rd = (word >> 12) & 15;
  const uint32_t c_in = carry_bit(cpu);
  const bool logical = opcode <= 1 || opcode == 8 || opcode == 9 || opcode >= 12;
  uint32_t carry = c_in;
  uint32_t op2;
  uint32_t a;
  uint32_t cycles = 1;
  if (form == 5) {
    const uint32_t rot = (word >> 7) & 30;
    op2 = std::rotr(word & 0xFF, static_cast<int>(rot));
    if (rot != 0) carry = op2 >> 31;
    a = cpu->reg(rn);
  } else if (form == 4) {
    // A register-specified shift takes an extra cycle, in which the pc has
    // moved on: r15 as Rn or Rm reads the instruction's address + 12.
    const uint32_t rm = word & 15;
    const uint32_t value = rm == 15 ? cpu->pc + 8 : cpu->r[rm];
    const uint32_t amount = cpu->reg((word >> 8) & 15) & 0xFF;
    op2 = shift_by_register(value, (word >> 5) & 3, amount, c_in, carry);
    a = rn == 15 ? cpu->pc + 8 : cpu->r[rn];
    cycles = 2;
  } else {
    op2 = shift_by_immediate<true>(cpu->reg(word & 15), form, (word >> 7) & 31, c_in, carry);
    a = cpu->reg(rn);
  }
  uint32_t result;
  switch (opcode) {
    case 0:
      result = a & op2;
      break;
    case 1:
      result = a ^ op2;
      break;
    case 2:
      result = s ? cpu->subtract_flags(a, op2) : a - op2;
      break;
    case 3:
      result = s ? cpu->subtract_flags(op2, a) : op2 - a;
      break;
    case 4:
      result = s ? cpu->add_flags(a, op2, 0) : a + op2;
      break;
    case 5:
      result = s ? cpu->add_flags(a, op2, c_in) : a + op2 + c_in;
      break;
    case 6:
      result = s ? cpu->subtract_carry_flags(a, op2, c_in) : a + ~op2 + c_in;
      break;
    case 7:
      result = s ? cpu->subtract_carry_flags(op2, a, c_in) : op2 + ~a + c_in;
      break;
    case 8:
      result = a & op2;
      break;
    case 9:
      result = a ^ op2;
      break;
    case 10:
      result = cpu->subtract_flags(a, op2);
      break;
    case 11:
      result = cpu->add_flags(a, op2, 0);
      break;
    case 12:
      result = a | op2;
      break;
    case 13:
      result = op2;
      break;
    case 14:
      result = a & ~op2;
      break;
    default:
      result = ~op2;
      break;
  }
  if (s && logical) set_nzc(cpu, result, carry);
  const bool test = opcode >= 8 && opcode <= 11;
  if (rd == 15) {
    // The saved status comes back before the pc is written.
    if (s) cpu->restore_saved_status();
    if (!test) {
      cpu->pc = result & ~3u;
      cycles += 2;
    }
  } else if (!test) {
    cpu->r[rd] = result;
  }
  cpu->cycles += cycles;
}

// Single word and byte transfers. row = P U B W L (bits 24-20); form 0-3 a
// register offset shifted by an immediate of that type, 4 a 12-bit immediate.
inline __attribute__((always_inline)) void transfer(Arm7* cpu, uint32_t word, uint32_t row, uint32_t form) {
  const bool p = row & 16, u = row & 8, b = row & 4, w = row & 2, l = row & 1;
  const uint32_t rn = (word >> 16) & 15;
  const uint32_t rd = (word >> 12) & 15;
  uint32_t offset;
  if (form == 4) {
    offset = word & 0xFFF;
  } else {
    uint32_t unused = 0;
    offset = shift_by_immediate<false>(cpu->reg(word & 15), form, (word >> 7) & 31, carry_bit(cpu), unused);
  }
  const uint32_t base = cpu->reg(rn);
  const uint32_t moved = u ? base + offset : base - offset;
  const uint32_t address = p ? moved : base;
  // LDRT/STRT (P = 0, W = 1) act as their W = 0 rows: there is no memory
  // protection to tell user accesses apart.
  const bool write_back = (!p || w) && rn != 15;
  if (l) {
    const uint32_t value =
        b ? cpu->read8(address) : std::rotr(cpu->read32(address), static_cast<int>(8 * (address & 3)));
    if (write_back) cpu->r[rn] = moved;
    if (rd == 15) {
      cpu->pc = value & ~3u;
      cpu->cycles += 5;
    } else {
      cpu->r[rd] = value;
      cpu->cycles += 3;
    }
  } else {
    const uint32_t value = rd == 15 ? cpu->current_pc + 12 : cpu->r[rd];
    if (b) {
      cpu->write8(address, value);
    } else {
      cpu->write32(address, value);
    }
    if (write_back) cpu->r[rn] = moved;
    cpu->cycles += 2;
  }
}

void undefined(Arm7* cpu, uint32_t word) {
  cpu->trace_note("undefined", word);
  cpu->enter_undefined();
}

template <uint32_t kRow, uint32_t kForm>
VESK_MS_ABI void alu_handler(Arm7* cpu, uint32_t word) {
  constexpr uint32_t opcode = kRow >> 1;
  constexpr bool s = kRow & 1;
  if constexpr (opcode >= 8 && opcode <= 11 && !s) {
    // Never picked: these words are status transfers.
    cpu->cycles += kForm == 4 ? 2 : 1;
  } else {
    alu(cpu, word, opcode, s, kForm);
  }
}

template <uint32_t kRow, uint32_t kForm>
VESK_MS_ABI void transfer_handler(Arm7* cpu, uint32_t word) {
  transfer(cpu, word, kRow, kForm);
}

template <size_t... kIndex>
constexpr auto make_alu_table(std::index_sequence<kIndex...>) {
  return std::array<Arm7::Handler, sizeof...(kIndex)>{&alu_handler<kIndex / 6, kIndex % 6>...};
}

template <size_t... kIndex>
constexpr auto make_transfer_table(std::index_sequence<kIndex...>) {
  return std::array<Arm7::Handler, sizeof...(kIndex)>{&transfer_handler<kIndex / 5, kIndex % 5>...};
}

bool status_space(uint32_t word) { return (word & 0x01900000) == 0x01000000; }

}  // namespace

const uint16_t Arm7::condition_masks[16] = {0xF0F0, 0x0F0F, 0xCCCC, 0x3333, 0xFF00, 0x00FF, 0xAAAA, 0x5555,
                                            0x0C0C, 0xF3F3, 0xAA55, 0x55AA, 0x0A05, 0xF5FA, 0xFFFF, 0x0000};

const std::array<Arm7::Handler, 192> Arm7::alu_handlers = make_alu_table(std::make_index_sequence<192>());
const std::array<Arm7::Handler, 160> Arm7::transfer_handlers =
    make_transfer_table(std::make_index_sequence<160>());

uint32_t Arm7::add_flags(uint32_t a, uint32_t b, uint32_t carry_in) {
  const uint64_t sum = uint64_t{a} + b + carry_in;
  const uint32_t result = static_cast<uint32_t>(sum);
  const uint32_t overflow = ((a ^ result) & (b ^ result)) >> 31;
  cpsr = (cpsr & ~(kN | kZ | kC | kV)) | (result & kN) | (result == 0 ? kZ : 0) |
         (static_cast<uint32_t>(sum >> 32) << 29) | (overflow << 28);
  return result;
}

uint32_t Arm7::subtract_carry_flags(uint32_t a, uint32_t b, uint32_t carry_in) {
  return add_flags(a, ~b, carry_in);
}

uint32_t Arm7::subtract_flags(uint32_t a, uint32_t b) { return add_flags(a, ~b, 1); }

uint32_t Arm7::shifter_operand(uint32_t word, bool wants_carry, uint32_t& carry) {
  const uint32_t c_in = carry_bit(this);
  carry = c_in;
  if (word & (1u << 25)) {
    const uint32_t rot = (word >> 7) & 30;
    const uint32_t value = std::rotr(word & 0xFF, static_cast<int>(rot));
    if (wants_carry && rot != 0) carry = value >> 31;
    return value;
  }
  if (word & 0x10) {
    const uint32_t rm = word & 15;
    const uint32_t value = rm == 15 ? pc + 8 : r[rm];
    uint32_t out = c_in;
    const uint32_t result =
        shift_by_register(value, (word >> 5) & 3, reg((word >> 8) & 15) & 0xFF, c_in, out);
    if (wants_carry) carry = out;
    return result;
  }
  return shift_by_immediate<true>(reg(word & 15), (word >> 5) & 3, (word >> 7) & 31, c_in, carry);
}

VESK_MS_ABI void Arm7::op_alu(Arm7* cpu, uint32_t word) {
  const uint32_t form = (word & (1u << 25)) ? 5 : (word & 0x10) ? 4 : (word >> 5) & 3;
  alu(cpu, word, (word >> 21) & 15, (word >> 20) & 1, form);
}

VESK_MS_ABI void Arm7::op_transfer(Arm7* cpu, uint32_t word) {
  const uint32_t form = (word & (1u << 25)) ? (word >> 5) & 3 : 4;
  transfer(cpu, word, (word >> 20) & 31, form);
}

VESK_MS_ABI void Arm7::op_halfword(Arm7* cpu, uint32_t word) {
  const bool p = word & (1u << 24), u = word & (1u << 23), w = word & (1u << 21), l = word & (1u << 20);
  const uint32_t sh = (word >> 5) & 3;
  if (!l && sh != 1) {
    undefined(cpu, word);
    return;
  }
  const uint32_t rn = (word >> 16) & 15;
  const uint32_t rd = (word >> 12) & 15;
  const uint32_t offset = (word & (1u << 22)) ? ((word >> 4) & 0xF0) | (word & 15) : cpu->reg(word & 15);
  const uint32_t base = cpu->reg(rn);
  const uint32_t moved = u ? base + offset : base - offset;
  const uint32_t address = p ? moved : base;
  const bool write_back = (!p || w) && rn != 15;
  if (!l) {
    const uint32_t value = rd == 15 ? cpu->current_pc + 12 : cpu->r[rd];
    cpu->write16(address, value);
    if (write_back) cpu->r[rn] = moved;
    cpu->cycles += 2;
    return;
  }
  uint32_t value;
  if (sh == 1) {
    // At an odd address the aligned halfword comes back rotated by a byte.
    value = std::rotr(cpu->read16(address), static_cast<int>(8 * (address & 1)));
  } else if (sh == 2) {
    value = static_cast<uint32_t>(static_cast<int8_t>(cpu->read8(address)));
  } else {
    const uint32_t half = cpu->read16(address);
    value = (address & 1) ? static_cast<uint32_t>(static_cast<int8_t>(half >> 8))
                          : static_cast<uint32_t>(static_cast<int16_t>(half));
  }
  if (write_back) cpu->r[rn] = moved;
  if (rd == 15) {
    cpu->pc = value & ~3u;
    cpu->cycles += 5;
  } else {
    cpu->r[rd] = value;
    cpu->cycles += 3;
  }
}

VESK_MS_ABI void Arm7::op_block(Arm7* cpu, uint32_t word) {
  const bool p = word & (1u << 24), u = word & (1u << 23), s = word & (1u << 22), w = word & (1u << 21),
             l = word & (1u << 20);
  const uint32_t rn = (word >> 16) & 15;
  uint32_t list = word & 0xFFFF;
  uint32_t bytes;
  uint32_t n;
  if (list == 0) {
    // An empty list moves r15 alone, and the base by 16 words.
    list = 1u << 15;
    n = 1;
    bytes = 64;
  } else {
    n = static_cast<uint32_t>(std::popcount(list));
    bytes = 4 * n;
  }
  const uint32_t base = cpu->reg(rn);
  const uint32_t new_base = u ? base + bytes : base - bytes;
  const uint32_t aligned = base & ~3u;
  uint32_t address = u ? (p ? aligned + 4 : aligned) : (p ? aligned - 4 * n : aligned - 4 * n + 4);
  const uint32_t mode = cpu->cpsr & 31;
  const bool loads_pc = l && (list & 0x8000);
  // S without a loaded pc moves the user bank: r8-r14 in FIQ mode, r13-r14 in
  // the other privileged modes but system.
  const bool user = s && !loads_pc;
  const uint32_t first_user =
      !user                ? 16
      : mode == Arm7::kFiq ? 8
      : (mode == Arm7::kIrq || mode == Arm7::kSupervisor || mode == Arm7::kAbort || mode == Arm7::kUndefined)
          ? 13
          : 16;
  if (!l) {
    const uint32_t lowest = static_cast<uint32_t>(std::countr_zero(list));
    for (uint32_t i = 0; i < 16; ++i) {
      if (!(list & (1u << i))) continue;
      uint32_t value;
      if (i == 15) {
        value = cpu->current_pc + 12;
      } else if (i >= first_user && i < 15) {
        value = cpu->user_bank[i - 8];
      } else if (i == rn && w && i != lowest) {
        value = new_base;
      } else {
        value = cpu->r[i];
      }
      cpu->write32(address, value);
      address += 4;
    }
    if (w && rn != 15) cpu->r[rn] = new_base;
    cpu->cycles += n + 1;
    return;
  }
  uint32_t new_pc = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    if (!(list & (1u << i))) continue;
    const uint32_t value = cpu->read32(address);
    address += 4;
    if (i == 15) {
      new_pc = value;
    } else if (i >= first_user) {
      cpu->user_bank[i - 8] = value;
    } else {
      cpu->r[i] = value;
    }
  }
  if (w && rn != 15 && !(list & (1u << rn))) cpu->r[rn] = new_base;
  if (loads_pc) {
    if (s) cpu->restore_saved_status();
    cpu->pc = new_pc & ~3u;
    cpu->cycles += n + 4;
  } else {
    cpu->cycles += n + 2;
  }
}

VESK_MS_ABI void Arm7::op_multiply(Arm7* cpu, uint32_t word) {
  const uint32_t rd = (word >> 16) & 15;
  const uint32_t rs = cpu->reg((word >> 8) & 15);
  uint32_t result = cpu->reg(word & 15) * rs;
  uint32_t cycles = 1 + arm7_multiplier_cycles(rs);
  if (word & (1u << 21)) {
    result += cpu->reg((word >> 12) & 15);
    ++cycles;
  }
  if (word & (1u << 20)) set_nz(cpu, result);
  if (rd != 15) cpu->r[rd] = result;
  cpu->cycles += cycles;
}

VESK_MS_ABI void Arm7::op_multiply_long(Arm7* cpu, uint32_t word) {
  const uint32_t hi = (word >> 16) & 15;
  const uint32_t lo = (word >> 12) & 15;
  const uint32_t rs = cpu->reg((word >> 8) & 15);
  const uint32_t rm = cpu->reg(word & 15);
  uint64_t result = (word & (1u << 22))
                        ? static_cast<uint64_t>(int64_t{static_cast<int32_t>(rm)} * static_cast<int32_t>(rs))
                        : uint64_t{rm} * rs;
  uint32_t cycles = 2 + arm7_multiplier_cycles(rs);
  if (word & (1u << 21)) {
    result += (uint64_t{cpu->reg(hi)} << 32) | cpu->reg(lo);
    ++cycles;
  }
  if (word & (1u << 20)) {
    cpu->cpsr =
        (cpu->cpsr & ~(kN | kZ)) | (static_cast<uint32_t>(result >> 32) & kN) | (result == 0 ? kZ : 0);
  }
  if (lo != 15) cpu->r[lo] = static_cast<uint32_t>(result);
  if (hi != 15) cpu->r[hi] = static_cast<uint32_t>(result >> 32);
  cpu->cycles += cycles;
}

VESK_MS_ABI void Arm7::op_swap(Arm7* cpu, uint32_t word) {
  const uint32_t address = cpu->reg((word >> 16) & 15);
  const uint32_t rd = (word >> 12) & 15;
  const uint32_t source = cpu->reg(word & 15);
  uint32_t value;
  if (word & (1u << 22)) {
    value = cpu->read8(address);
    cpu->write8(address, source);
  } else {
    value = std::rotr(cpu->read32(address), static_cast<int>(8 * (address & 3)));
    cpu->write32(address, source);
  }
  if (rd == 15) {
    cpu->pc = value & ~3u;
  } else {
    cpu->r[rd] = value;
  }
  cpu->cycles += 4;
}

VESK_MS_ABI void Arm7::op_bx(Arm7* cpu, uint32_t word) {
  const uint32_t target = cpu->reg(word & 15);
  // No Thumb: the branch stays in ARM state.
  if (target & 1) cpu->trace_note("thumb entry refused", target);
  cpu->pc = target & ~3u;
  cpu->cycles += 3;
}

VESK_MS_ABI void Arm7::op_branch(Arm7* cpu, uint32_t word) {
  const uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(word << 8) >> 6);
  cpu->pc = cpu->current_pc + 8 + offset;
  cpu->cycles += 3;
}

VESK_MS_ABI void Arm7::op_branch_link(Arm7* cpu, uint32_t word) {
  const uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(word << 8) >> 6);
  cpu->r[14] = cpu->current_pc + 4;
  cpu->pc = cpu->current_pc + 8 + offset;
  cpu->cycles += 3;
}

VESK_MS_ABI void Arm7::op_msr(Arm7* cpu, uint32_t word) {
  const uint32_t value =
      (word & (1u << 25)) ? std::rotr(word & 0xFF, static_cast<int>((word >> 7) & 30)) : cpu->reg(word & 15);
  uint32_t mask = ((word & (1u << 16)) ? 0x000000FFu : 0) | ((word & (1u << 17)) ? 0x0000FF00u : 0) |
                  ((word & (1u << 18)) ? 0x00FF0000u : 0) | ((word & (1u << 19)) ? 0xF0000000u : 0);
  cpu->cycles += 1;
  if (word & (1u << 22)) {
    const int index = cpu->spsr_index();
    if (index >= 0) cpu->spsr[index] = (cpu->spsr[index] & ~mask) | (value & mask);
    return;
  }
  // User mode may change the flags only.
  if ((cpu->cpsr & 31) == Arm7::kUser) mask &= 0xF0000000u;
  uint32_t status = (cpu->cpsr & ~mask) | (value & mask);
  if (status & kFlagT) {
    cpu->trace_note("thumb state refused", status);
    status &= ~kFlagT;
  }
  cpu->switch_mode(status & 31);
  cpu->cpsr = status;
}

VESK_MS_ABI void Arm7::op_execute(Arm7* cpu, uint32_t word) { cpu->execute(word); }

void Arm7::execute(uint32_t word) {
  switch ((word >> 25) & 7) {
    case 0:
      if ((word & 0x90) == 0x90) {
        if (word & 0x60) {
          op_halfword(this, word);
        } else if ((word & 0x0FC00000) == 0) {
          op_multiply(this, word);
        } else if ((word & 0x0F800000) == 0x00800000) {
          op_multiply_long(this, word);
        } else if ((word & 0x0FB00FF0) == 0x01000090) {
          op_swap(this, word);
        } else {
          undefined(this, word);
        }
        return;
      }
      [[fallthrough]];
    case 1:
      if (!status_space(word)) {
        op_alu(this, word);
      } else if ((word & 0x0FFFFFF0) == 0x012FFF10) {
        op_bx(this, word);
      } else if ((word & 0x0FBF0FFF) == 0x010F0000) {
        // MRS
        const int index = spsr_index();
        const uint32_t value = (word & (1u << 22)) && index >= 0 ? spsr[index] : cpsr;
        const uint32_t rd = (word >> 12) & 15;
        if (rd == 15) {
          pc = value & ~3u;
        } else {
          r[rd] = value;
        }
        cycles += 1;
      } else if ((word & 0x0FB0FFF0) == 0x0120F000 || (word & 0x0FB0F000) == 0x0320F000) {
        op_msr(this, word);
      } else {
        undefined(this, word);
      }
      return;
    case 2:
      op_transfer(this, word);
      return;
    case 3:
      if (word & 0x10) {
        undefined(this, word);
      } else {
        op_transfer(this, word);
      }
      return;
    case 4:
      op_block(this, word);
      return;
    case 5:
      if (word & (1u << 24)) {
        op_branch_link(this, word);
      } else {
        op_branch(this, word);
      }
      return;
    case 6:
      undefined(this, word);
      return;
    default:
      if (word & (1u << 24)) {
        if (idle_state == 2) idle_spoiled = true;  // a trap ends any idle loop
        enter_swi();
      } else {
        undefined(this, word);
      }
      return;
  }
}

Arm7::Handler Arm7::decode(uint32_t word) {
  const uint32_t row = (word >> 20) & 31;
  const uint32_t rd = (word >> 12) & 15;
  switch ((word >> 25) & 7) {
    case 0:
      if ((word & 0x90) != 0x90) {
        if ((word & 0x0FFFFFF0) == 0x012FFF10) return &op_bx;
        if (!status_space(word) && rd != 15) {
          return alu_handlers[row * 6 + ((word & 0x10) ? 4 : (word >> 5) & 3)];
        }
        return &op_execute;
      }
      if (word & 0x60) return &op_halfword;
      if ((word & 0x0FC00000) == 0) return &op_multiply;
      if ((word & 0x0F800000) == 0x00800000) return &op_multiply_long;
      if ((word & 0x0FB00FF0) == 0x01000090) return &op_swap;
      return &op_execute;
    case 1:
      if (status_space(word) || rd == 15) return &op_execute;
      return alu_handlers[row * 6 + 5];
    case 2:
      return transfer_handlers[row * 5 + 4];
    case 3:
      if (word & 0x10) return &op_execute;
      return transfer_handlers[row * 5 + ((word >> 5) & 3)];
    case 4:
      return &op_block;
    case 5:
      return (word & (1u << 24)) ? &op_branch_link : &op_branch;
    default:
      return &op_execute;
  }
}

}  // namespace vesk

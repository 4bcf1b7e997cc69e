#pragma once

// The Toshiba TLCS-90 core (the TMP90PH44 of the 837-13551 I/O board, 7.3728
// MHz). It reaches memory only through its Tlcs90Bus. Each instruction is
// decoded once into a 28-byte operation record; records of the 16 KB on-chip
// ROM are kept per address in a cache that the owner supplies, so that the
// hot path of ROM code decodes nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vesk {

class Tlcs90Bus {
 public:
  virtual ~Tlcs90Bus();
  virtual uint8_t read(uint16_t address) = 0;
  virtual void write(uint16_t address, uint8_t value) = 0;
  // Asked before every instruction: the vector of the interrupt to take, 0
  // for none. The bus clears the request it answers.
  virtual uint16_t acknowledge(bool iff) = 0;

 protected:
  Tlcs90Bus() = default;
  Tlcs90Bus(const Tlcs90Bus&) = default;
  Tlcs90Bus& operator=(const Tlcs90Bus&) = default;
};

// F's bits. IFF (the interrupt enable) lives in F, so PUSH AF, POP AF and
// RETI carry it.
namespace tlcs90_flag {
constexpr uint8_t S = 0x80, Z = 0x40, I = 0x20, H = 0x10, X = 0x08, V = 0x04, N = 0x02, C = 0x01;
}

// The core's state in its fixed order: the 8-bit registers (B C D E H L A F,
// pairs high byte first), the alternate set, IX, IY, SP, PC, then the halted
// and EI-pending flags. The board's wait-loop snapshots compare these bytes.
struct Tlcs90Registers {
  std::array<uint8_t, 8> r{};    // B C D E H L A F
  std::array<uint8_t, 8> alt{};  // B' C' D' E' H' L' A' F'
  uint16_t ix = 0, iy = 0, sp = 0, pc = 0;
  uint8_t halted = 0;
  uint8_t ei_pending = 0;
  bool operator==(const Tlcs90Registers&) const = default;
};
static_assert(sizeof(Tlcs90Registers) == 26);
static_assert(offsetof(Tlcs90Registers, ix) == 16 && offsetof(Tlcs90Registers, pc) == 22);
static_assert(offsetof(Tlcs90Registers, halted) == 24);

// Operation kinds, in the numbering of the record.
enum class Tlcs90Kind : uint8_t {
  nop, halt, di, ei, swi, incx, decx, ex, exx, daa, rcf, scf, ccf, cpl, neg, mul, div,
  add, adc, sub, sbc, and_, xor_, or_, cp,
  rlc, rrc, rl, rr, sla, sra, sll, srl,
  ldi, ldir, ldd, lddr, cpi, cpir, cpd, cpdr, rld, rrd,
  ld, lda, ldar, push, pop, inc, dec, incw, decw, bit, res, set, tset,
  djnz, jr, jp, call_cc, call, ret_cc, reti, undefined
};
static_assert(static_cast<int>(Tlcs90Kind::undefined) == 63);

// An operand: its form, register code, value (immediate, absolute address or
// displacement), memory base and signed displacement.
struct Tlcs90Operand {
  enum Form : uint8_t { none = 0, reg8 = 1, reg16 = 2, immediate = 3, memory = 4 };
  static constexpr uint8_t kAbsolute = 0xFF;  // base: none
  static constexpr uint8_t kHlPlusA = 0xFE;   // base: HL plus A as a signed byte
  uint8_t form = none;
  uint8_t reg = 0;
  uint16_t value = 0;
  uint8_t base = kAbsolute;
  int8_t displacement = 0;
};
static_assert(sizeof(Tlcs90Operand) == 6);

// Register codes: 8-bit 0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 6 A; 16-bit 0 BC, 1 DE,
// 2 HL, 4 IX, 5 IY, 6 SP, 7 AF; 8 names AF' (EX AF,AF' only).
struct Tlcs90Op {
  static constexpr uint8_t kWide = 1;         // a 16-bit operation
  static constexpr uint8_t kAccumulator = 2;  // the one-byte accumulator rotates
  Tlcs90Kind kind = Tlcs90Kind::undefined;
  uint8_t condition = 8;  // 0-15; 8 (T) always holds
  Tlcs90Operand a;
  Tlcs90Operand b;
  uint8_t options = 0;
  uint8_t spare = 0;
  uint32_t states = 0;        // the condition holds, or none
  uint32_t states_false = 0;  // it does not (or the last pass of a repeat)
  uint8_t length = 0;         // 0: not decoded
  uint8_t pad[3] = {};
};
static_assert(sizeof(Tlcs90Op) == 28);
static_assert(offsetof(Tlcs90Op, a) == 2 && offsetof(Tlcs90Op, b) == 8);
static_assert(offsetof(Tlcs90Op, states) == 16 && offsetof(Tlcs90Op, states_false) == 20);
static_assert(offsetof(Tlcs90Op, length) == 24);

// Decodes the instruction at `address`, reading its bytes through `fetch`
// (any callable uint8_t(uint16_t)). An undefined byte sequence gives kind
// undefined with the length read so far.
Tlcs90Op tlcs90_decode(uint16_t address, uint8_t (*fetch)(void* context, uint16_t address), void* context);

// Whether the condition code (0-15) holds for F.
bool tlcs90_condition(unsigned code, uint8_t f);

class Tlcs90 {
 public:
  static constexpr uint32_t kRomBytes = 0x4000;
  static constexpr uint32_t kInterruptStates = 20;
  static constexpr uint32_t kHaltStates = 2;
  static constexpr uint16_t kSwiVector = 0x0010;

  // cache: one record per ROM address (16,384); empty: nothing cached.
  explicit Tlcs90(std::span<Tlcs90Op> cache = {});

  // One step: an interrupt entry, 2 states of HALT, or one instruction.
  // Gives the states it took.
  uint32_t step(Tlcs90Bus& bus);
  // Executes a decoded record whose bytes end at PC (PC already past it).
  uint32_t execute(Tlcs90Bus& bus, const Tlcs90Op& op);
  // The record for PC: from the cache when the instruction lies in the ROM.
  const Tlcs90Op& fetch(Tlcs90Bus& bus);
  // Marks every cache record undecoded.
  void clear_cache();

  uint8_t& f() { return s.r[7]; }
  uint8_t& a() { return s.r[6]; }
  bool iff() const { return s.r[7] & tlcs90_flag::I; }
  uint16_t pair(unsigned code) const;
  void set_pair(unsigned code, uint16_t value);

  Tlcs90Registers s;
  bool last_was_jump = false;  // the last step's instruction changed PC itself

 private:
  uint16_t address_of(const Tlcs90Operand& o) const;
  uint16_t read_operand(Tlcs90Bus& bus, const Tlcs90Operand& o, bool wide);
  void write_operand(Tlcs90Bus& bus, const Tlcs90Operand& o, bool wide, uint16_t value);
  void push16(Tlcs90Bus& bus, uint16_t value);
  uint16_t pop16(Tlcs90Bus& bus);
  void enter(Tlcs90Bus& bus, uint16_t vector);
  [[noreturn]] void unknown(uint16_t address);

  std::span<Tlcs90Op> cache_;
  Tlcs90Op scratch_;
};

}  // namespace vesk

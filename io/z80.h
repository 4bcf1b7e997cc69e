#pragma once

// The NMOS Zilog Z80, stepped one instruction at a time, exact to the
// T-state count of each instruction and to the flag bits Zilog leaves
// undocumented (X = bit 3, Y = bit 5), with the internal address latch
// (MEMPTR, also called WZ) and the flag-change latch Q that SCF and CCF read.
// The MIE (a 16 MHz Z80, also on the 837-13741 I/O board) and the drive
// board (8 MHz) run it; it reaches memory, ports and the interrupt
// acknowledge only through its Z80Bus.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "io/z80_tables.h"

namespace vesk {

// What the Z80 sees of its board. Slot order is fixed: read, write, in, out,
// acknowledge after the two destructor slots.
class Z80Bus {
 public:
  virtual ~Z80Bus() = default;
  // A memory read (opcode fetches, operands and data alike).
  virtual uint8_t read(uint16_t address) = 0;
  virtual void write(uint16_t address, uint8_t value) = 0;
  // Port accesses carry the whole 16-bit address the instruction drives:
  // A << 8 | n for IN A,(n) and OUT (n),A, BC for the others.
  virtual uint8_t in(uint16_t port) = 0;
  virtual void out(uint16_t port, uint8_t value) = 0;
  // The byte on the data bus in an interrupt acknowledge cycle.
  virtual uint8_t acknowledge() = 0;
};

// The 38-byte snapshot of a Z80 kept in save states and compared by the
// wait-loop skipping. Multi-byte fields other than IX and IY are little-endian.
struct Z80Registers {
  uint8_t bytes[16];  // A F B C D E H L A' F' B' C' D' E' H' L'
  uint8_t ix[2];      // high byte first
  uint8_t iy[2];      // high byte first
  uint16_t sp;
  uint16_t pc;
  uint16_t memptr;
  uint8_t i;
  uint8_t r;
  uint8_t iff1;
  uint8_t iff2;
  uint8_t interrupt_mode;
  uint8_t halted;
  uint8_t int_line;
  uint8_t nmi_pending;
  uint8_t ei_pending;
  uint8_t ld_a_ir;
  uint8_t q;
  uint8_t last_q;
};
static_assert(sizeof(Z80Registers) == 38);
static_assert(offsetof(Z80Registers, ix) == 16 && offsetof(Z80Registers, iy) == 18);
static_assert(offsetof(Z80Registers, sp) == 20 && offsetof(Z80Registers, pc) == 22);
static_assert(offsetof(Z80Registers, memptr) == 24 && offsetof(Z80Registers, i) == 26);
static_assert(offsetof(Z80Registers, r) == 27 && offsetof(Z80Registers, iff1) == 28);
static_assert(offsetof(Z80Registers, interrupt_mode) == 30 && offsetof(Z80Registers, halted) == 31);
static_assert(offsetof(Z80Registers, ld_a_ir) == 35 && offsetof(Z80Registers, last_q) == 37);

// True when the two snapshots hold the same 38 bytes.
bool same_z80_registers(const Z80Registers& a, const Z80Registers& b);

// T-states of the unprefixed opcodes, conditional ones at their not-taken
// count, prefixes 0 (their own tables add them). An owner that fetches an
// opcode itself adds this before calling Z80::execute.
inline constexpr const std::array<uint8_t, 256>& kZ80Cycles = z80_tables::kMainCycles;

class Z80 {
 public:
  // Indexes into regs: the main set, the alternate set, then IX and IY,
  // each pair high byte first.
  enum : int { A, F, B, C, D, E, H, L, A2, F2, B2, C2, D2, E2, H2, L2, IXH, IXL, IYH, IYL };
  // Flag bits of F.
  static constexpr uint8_t kFlagC = 0x01, kFlagN = 0x02, kFlagPV = 0x04, kFlagX = 0x08, kFlagH = 0x10,
                           kFlagY = 0x20, kFlagZ = 0x40, kFlagS = 0x80;

  Z80();
  Z80(const Z80&) = delete;  // hreg and lreg point into the object
  Z80& operator=(const Z80&) = delete;

  // The state the owners give the chip at a reset: AF, IX, IY, SP = 0xFFFF,
  // PC, MEMPTR, I, R = 0, interrupts off in mode 0, every latch clear; BC, DE,
  // HL and the alternate set keep their values, as on the chip.
  void reset();

  // One instruction, preceded by an interrupt entry when one is accepted;
  // returns its T-states.
  uint32_t step();
  // Runs one opcode whose byte has already been fetched (PC past it). Adds
  // the counts of what it fetches after it (prefix tables, taken branches),
  // not the opcode's own count in kZ80Cycles.
  void execute(uint8_t opcode);

  // The bus operations, traced when a trace file is set.
  uint8_t read(uint16_t address) {
    uint8_t value = bus->read(address);
    if (trace) [[unlikely]]
      trace_line('r', address, value);
    return value;
  }
  void write(uint16_t address, uint8_t value) {
    if (trace) [[unlikely]]
      trace_line('w', address, value);
    bus->write(address, value);
  }
  uint8_t in(uint16_t port) {
    uint8_t value = bus->in(port);
    if (trace) [[unlikely]]
      trace_line('i', port, value);
    return value;
  }
  void out(uint16_t port, uint8_t value) {
    if (trace) [[unlikely]]
      trace_line('o', port, value);
    bus->out(port, value);
  }
  void push16(uint16_t value) {
    write(--sp, uint8_t(value >> 8));
    write(--sp, uint8_t(value));
  }

  void save_registers(Z80Registers& out) const;
  void load_registers(const Z80Registers& in);

  uint16_t pair(int high) const { return uint16_t(regs[high] << 8 | regs[high + 1]); }
  void set_pair(int high, uint16_t value) {
    regs[high] = uint8_t(value >> 8);
    regs[high + 1] = uint8_t(value);
  }

  Z80Bus* bus = nullptr;
  std::FILE* trace = nullptr;  // one line per bus access while set
  uint8_t regs[20] = {};
  uint16_t sp = 0;
  uint16_t pc = 0;
  uint16_t memptr = 0;
  uint8_t i = 0;
  uint8_t r = 0;
  bool reads_r = false;  // set by LD A,R; the owner's wait-loop detection reads and clears it
  uint8_t iff1 = 0;
  uint8_t iff2 = 0;
  uint8_t interrupt_mode = 0;
  bool halted = false;
  bool int_line = false;     // the level of /INT, written by the owner before each step
  bool nmi_pending = false;  // set by the owner, cleared when the NMI is taken
  bool ei_pending = false;   // EI holds off interrupts for one instruction
  bool ld_a_ir = false;      // LD A,I or LD A,R ran last: an interrupt now clears P/V
  // 0x28 while the running instruction has made F through its flag logic;
  // POP AF and EX AF,AF' load F whole and leave it 0.
  uint8_t q = 0;
  uint8_t last_q = 0;  // q at the end of the previous instruction
  // H and L as the running instruction names them: IXH/IXL or IYH/IYL under
  // a DD or FD prefix.
  uint8_t* hreg = &regs[H];
  uint8_t* lreg = &regs[L];
  bool indexed = false;        // a DD/FD instruction with a displacement is running
  uint16_t index_address = 0;  // its IX+d or IY+d
  uint16_t trace_pc = 0;       // the first byte of the running instruction
  uint32_t cycles = 0;         // T-states of the current step

 private:
  void trace_line(char kind, uint16_t address, uint8_t value);
  uint8_t fetch_opcode() {
    uint8_t op = read(pc++);
    r = uint8_t((r & 0x80) | ((r + 1) & 0x7F));
    return op;
  }
  void increment_r() { r = uint8_t((r & 0x80) | ((r + 1) & 0x7F)); }
  uint8_t fetch() { return read(pc++); }
  uint16_t fetch16() {
    uint8_t low = read(pc++);
    return uint16_t(low | read(pc++) << 8);
  }
  uint16_t pop16() {
    uint8_t low = read(sp++);
    return uint16_t(low | read(sp++) << 8);
  }
  uint16_t hl() const { return uint16_t(*hreg << 8 | *lreg); }
  void set_hl(uint16_t value) {
    *hreg = uint8_t(value >> 8);
    *lreg = uint8_t(value);
  }
  // The (HL) operand: IX+d or IY+d while an indexed instruction runs.
  uint16_t memory_operand() const { return indexed ? index_address : hl(); }
  // Register field of an opcode: B C D E H L - A (H and L through hreg/lreg).
  uint8_t& reg8(int code) {
    switch (code) {
      case 4:
        return *hreg;
      case 5:
        return *lreg;
      case 7:
        return regs[A];
      default:
        return regs[B + code];
    }
  }
  uint16_t pair_sp(int code) const;  // BC DE HL SP
  void set_pair_sp(int code, uint16_t value);
  void set_flags(uint8_t flags) {
    regs[F] = flags;
    q = 0x28;
  }
  bool condition(int code) const;

  void alu(int operation, uint8_t value);
  uint8_t inc8(uint8_t value);
  uint8_t dec8(uint8_t value);
  uint8_t rotate(int operation, uint8_t value);
  void bit(int number, uint8_t value, uint8_t xy_source);
  void add16(uint16_t value);
  void adc16(uint16_t value);
  void sbc16(uint16_t value);
  void daa();

  void execute_low(uint8_t op);   // 0x00-0x3F
  void execute_high(uint8_t op);  // 0xC0-0xFF
  void execute_cb();
  void execute_ed();
  void execute_ed_block(uint8_t op);
  void execute_index(uint8_t prefix);
  void execute_index_cb(uint16_t index);
  void take_interrupt();
};

}  // namespace vesk

#pragma once

// The Motorola MC68000: an instruction-stepped interpreter with the
// processor's two-word prefetch, clock cycles counted bus access by bus
// access (4 each, plus the internal cycles of Motorola's timing tables) and
// address errors with the 68000's fourteen-byte frame. The network board
// runs it at 10 MHz; one cycle is one unit of that board's time.
//
// Not emulated: bus errors (the bus answers every address), the 68000's
// exact placement of the prefetch within each instruction (the prefetch of
// the next opcode ends every instruction here), and the bus arbitration pins.

#include <cstdint>

namespace vesk {

// What the 68000 sees of its board. Addresses are cut to 24 bits; word
// accesses are always even (odd ones become address errors in the core).
// Function codes: 1 user data, 2 user program, 5 supervisor data, 6
// supervisor program.
class M68000Bus {
 public:
  virtual ~M68000Bus() = default;
  virtual uint16_t read16(uint32_t address, uint8_t function_code) = 0;
  virtual uint8_t read8(uint32_t address, uint8_t function_code) = 0;
  virtual void write16(uint32_t address, uint16_t value, uint8_t function_code) = 0;
  virtual void write8(uint32_t address, uint8_t value, uint8_t function_code) = 0;
  // The interrupt-acknowledge cycle of a level: a vector number 0-255, or a
  // negative value for the autovector 24 + level.
  virtual int acknowledge(uint8_t level) = 0;
  // The RESET instruction's pulse on the reset line of the devices.
  virtual void reset_devices() = 0;
};

struct M68000;
using M68000Handler = void (*)(M68000&);

struct M68000Snapshot {
  uint32_t d[8];
  uint32_t a[8];
  uint32_t other_sp;
  uint32_t insn_address;
  uint32_t pc;
  uint16_t sr;
  uint16_t ir;
  uint16_t irc;
  uint16_t ird;
  uint8_t nmi_edge;
  uint8_t stopped;
  uint8_t halted;
  uint64_t cycles;
};

struct M68000 {
  // Status register bits.
  static constexpr uint16_t kT = 0x8000, kS = 0x2000, kX = 0x10, kN = 8, kZ = 4, kV = 2, kC = 1;
  static constexpr uint16_t kSrMask = 0xA71F;
  // fault_kind values.
  static constexpr uint16_t kFaultRead = 0, kFaultWrite = 1, kFaultProgram = 0x100;

  M68000Bus* bus = nullptr;
  uint32_t d[8] = {};
  uint32_t a[8] = {};          // A7 is the active stack pointer
  uint32_t other_sp = 0;       // USP in supervisor mode, SSP in user mode
  uint32_t insn_address = 0;   // address of the opcode in ir
  uint32_t pc = 0;             // next word to prefetch: insn_address + 4 as an instruction starts
  uint16_t sr = 0x2700;
  uint16_t ir = 0;
  uint16_t irc = 0;
  uint16_t ird = 0;
  uint8_t irq_level = 0;
  uint8_t nmi_edge = 0;
  uint8_t stopped = 0;
  uint8_t halted = 0;
  uint8_t fault_pending = 0;
  uint32_t fault_address = 0;
  uint16_t fault_kind = 0;
  M68000Snapshot fault_snapshot = {};
  uint64_t cycles = 0;
  uint64_t run_until = 0;      // the owner's; the core never reads it

  explicit M68000(M68000Bus* b = nullptr) : bus(b) {}

  // One instruction, one interrupt taken, or one idle beat of a stopped or
  // halted processor, then an address error met on the way; the cycles added.
  uint32_t step();
  void take_interrupt(uint8_t level);
  void take_exception(uint32_t vector, uint32_t pushed_address);
  static bool condition(uint16_t sr, unsigned number);
  // The processor's start after a reset, for the owner (whose own pending
  // interrupt bits are its to clear): supervisor mode, interrupts masked,
  // A7 from the long word at 0, the program from the long word at 4. An
  // address error on the way halts it, as a double fault does.
  void restart();

  // Bus accesses (4 cycles each).
  uint16_t fetch_word(uint32_t address);
  uint16_t read_word(uint32_t address);
  uint8_t read_byte(uint32_t address);
  void write_word(uint32_t address, uint16_t value);
  void write_byte(uint32_t address, uint8_t value);
  uint32_t read_long(uint32_t address);
  // Long writes: high word first, or low word first for read-modify-write
  // destinations, predecrement moves and exception frames.
  void write_long(uint32_t address, uint32_t value, bool low_first);
  void prefetch();
  uint16_t next_word();
  void jump(uint32_t target);

  // SR with its stack exchange when S changes.
  void set_sr(uint16_t value);
  bool supervisor() const { return (sr & kS) != 0; }
  // The exception entry for an instruction the 68000 refuses: 4 cycles, then the vector with insn_address.
  void refuse(uint32_t vector);

 private:
  uint16_t access_read(uint32_t address, bool program, bool word);
  void access_write(uint32_t address, uint16_t value, bool word);
  void record_fault(uint32_t address, uint16_t kind, uint64_t cycles_before);
  void restore(const M68000Snapshot& snapshot);  // registers, states and the cycle count
  void take_address_error();
};

// The instruction handlers, one per opcode (built once).
const M68000Handler* m68000_handlers();

}  // namespace vesk

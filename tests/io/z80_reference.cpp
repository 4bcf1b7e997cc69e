/*
 * Wraps libz80ex as a second Z80 that sees the same memory contents, port values and interrupt
 * acknowledge byte as the core, so the two can be stepped together and compared. Each callback
 * gets back its Reference through the user pointer registered in the constructor. Reads come from
 * Reference::memory, while writes and port traffic are appended to Reference::accesses in the same
 * Access form that Z80TestBus logs. TwoCores keeps both sides in step: randomise, place and set_pc
 * change both memories and registers together. step_and_compare then clears both logs, runs one
 * instruction on each, and reports the first difference as text.
 */
#include "z80_reference.h"

#include <z80ex/z80ex.h>

#include <algorithm>
#include <cstdio>

namespace vesk::z80_reference {
namespace {

// The user pointer is the `this` given to z80ex_create for every callback, so this cast holds for
// as long as the Reference lives.
Reference& owner(void* user) { return *static_cast<Reference*>(user); }

// Memory reads are not logged, so a read that differs shows up only through the registers or later
// writes.
Z80EX_BYTE memory_read(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* user) {
  return owner(user).memory[address];
}
void memory_write(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* user) {
  Reference& r = owner(user);
  r.memory[address] = value;
  r.accesses.push_back({'w', address, value});
}
// Uses the same port_value function that TwoCores fills bus.ports with, so for any 16-bit port
// both cores read the same byte and log an identical 'i' entry.
Z80EX_BYTE port_read(Z80EX_CONTEXT*, Z80EX_WORD port, void* user) {
  uint8_t value = port_value(port);
  owner(user).accesses.push_back({'i', port, value});
  return value;
}
void port_write(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* user) {
  owner(user).accesses.push_back({'o', port, value});
}
// Answers the interrupt acknowledge cycle; TwoCores::set_acknowledge_byte sets this and the bus
// byte together.
Z80EX_BYTE acknowledge(Z80EX_CONTEXT*, void* user) { return owner(user).acknowledge_byte; }

}  // namespace

// Every callback gets this object's address, which is why Reference cannot be copied or assigned.
Reference::Reference() {
  context_ = z80ex_create(memory_read, this, memory_write, this, port_read, this, port_write, this,
                          acknowledge, this);
}

Reference::~Reference() { z80ex_destroy(context_); }

// z80ex holds R as seven low bits in regR and bit 7 in regR7, so R is split here: r = 0x85 gives
// regR 0x05 and regR7 0x80, and compare rejoins them.
void Reference::copy_registers(const Z80& core) {
  z80ex_set_reg(context_, regAF, core.pair(Z80::A));
  z80ex_set_reg(context_, regBC, core.pair(Z80::B));
  z80ex_set_reg(context_, regDE, core.pair(Z80::D));
  z80ex_set_reg(context_, regHL, core.pair(Z80::H));
  z80ex_set_reg(context_, regAF_, core.pair(Z80::A2));
  z80ex_set_reg(context_, regBC_, core.pair(Z80::B2));
  z80ex_set_reg(context_, regDE_, core.pair(Z80::D2));
  z80ex_set_reg(context_, regHL_, core.pair(Z80::H2));
  z80ex_set_reg(context_, regIX, core.pair(Z80::IXH));
  z80ex_set_reg(context_, regIY, core.pair(Z80::IYH));
  z80ex_set_reg(context_, regSP, core.sp);
  z80ex_set_reg(context_, regPC, core.pc);
  z80ex_set_reg(context_, regI, core.i);
  z80ex_set_reg(context_, regR, core.r & 0x7F);
  z80ex_set_reg(context_, regR7, core.r & 0x80);
  z80ex_set_reg(context_, regIM, core.interrupt_mode);
  z80ex_set_reg(context_, regIFF1, core.iff1);
  z80ex_set_reg(context_, regIFF2, core.iff2);
}

void Reference::set_af(uint16_t af) { z80ex_set_reg(context_, regAF, af); }

// For prefixed opcodes, z80ex_step runs only the prefix, and z80ex_last_op_type is then non-zero.
// Looping until it is zero runs the whole instruction and adds up the T-states of every part.
int Reference::step() {
  int cycles = 0;
  do cycles += z80ex_step(context_);
  while (z80ex_last_op_type(context_) != 0);
  return cycles;
}

int Reference::interrupt(bool nmi) { return nmi ? z80ex_nmi(context_) : z80ex_int(context_); }

uint16_t Reference::pc() const { return z80ex_get_reg(context_, regPC); }

// Fields are checked in table order and only the first mismatch is reported. The mask clears the
// ignored F bits in the low byte of AF only: ignored_flags 0x28 gives mask 0xFFD7.
std::string Reference::compare(const Z80& core, uint8_t ignored_flags) const {
  struct Field {
    const char* name;
    unsigned core, reference;
  };
  unsigned r = (z80ex_get_reg(context_, regR) & 0x7F) | (z80ex_get_reg(context_, regR7) & 0x80);
  unsigned mask = 0xFFFFu & ~unsigned(ignored_flags);
  const Field fields[] = {
      {"AF", core.pair(Z80::A) & mask, z80ex_get_reg(context_, regAF) & mask},
      {"BC", core.pair(Z80::B), z80ex_get_reg(context_, regBC)},
      {"DE", core.pair(Z80::D), z80ex_get_reg(context_, regDE)},
      {"HL", core.pair(Z80::H), z80ex_get_reg(context_, regHL)},
      {"AF'", core.pair(Z80::A2), z80ex_get_reg(context_, regAF_)},
      {"BC'", core.pair(Z80::B2), z80ex_get_reg(context_, regBC_)},
      {"DE'", core.pair(Z80::D2), z80ex_get_reg(context_, regDE_)},
      {"HL'", core.pair(Z80::H2), z80ex_get_reg(context_, regHL_)},
      {"IX", core.pair(Z80::IXH), z80ex_get_reg(context_, regIX)},
      {"IY", core.pair(Z80::IYH), z80ex_get_reg(context_, regIY)},
      {"SP", core.sp, z80ex_get_reg(context_, regSP)},
      {"PC", core.pc, z80ex_get_reg(context_, regPC)},
      {"I", core.i, z80ex_get_reg(context_, regI)},
      {"R", core.r, r},
      {"IM", core.interrupt_mode, z80ex_get_reg(context_, regIM)},
      {"IFF1", core.iff1, z80ex_get_reg(context_, regIFF1)},
      {"IFF2", core.iff2, z80ex_get_reg(context_, regIFF2)},
  };
  for (const Field& f : fields) {
    if (f.core != f.reference) {
      char text[96];
      // Every field is printed as four hex digits, including the 8-bit ones.
      std::snprintf(text, sizeof text, "%s: core %04X, z80ex %04X", f.name, f.core, f.reference);
      return text;
    }
  }
  return "";
}

// Memory is filled from rng and then copied whole, so both sides start byte for byte alike. The
// latches that copy_registers cannot pass on are cleared, and interrupts are turned off.
void TwoCores::randomise(std::mt19937& rng) {
  for (size_t k = 0; k < bus.memory.size(); ++k) bus.memory[k] = uint8_t(rng());
  reference.memory = bus.memory;
  for (uint8_t& reg : core.regs) reg = uint8_t(rng());
  core.sp = uint16_t(rng());
  core.pc = uint16_t(rng());
  core.i = uint8_t(rng());
  core.r = uint8_t(rng());
  core.iff1 = core.iff2 = 0;
  // Picks interrupt mode 0, 1 or 2, never 3.
  core.interrupt_mode = uint8_t(rng() % 3);
  core.halted = core.ei_pending = core.ld_a_ir = false;
  reference.copy_registers(core);
}

// The uint16_t cast wraps the address: three bytes placed at 0xFFFF land at 0xFFFF, 0x0000 and
// 0x0001.
void TwoCores::place(uint16_t address, const std::vector<uint8_t>& bytes) {
  for (size_t k = 0; k < bytes.size(); ++k) {
    bus.memory[uint16_t(address + k)] = bytes[k];
    reference.memory[uint16_t(address + k)] = bytes[k];
  }
}

// Copies every register again, so any change made directly on core before this call also reaches
// the reference.
void TwoCores::set_pc(uint16_t pc) {
  core.pc = pc;
  reference.copy_registers(core);
}

// Neither log is cleared here, so accesses build up across calls.
void TwoCores::step_both() {
  core.step();
  reference.step();
}

std::string TwoCores::step_and_compare(std::function<Ignored(uint16_t new_pc)> ignored, Line line) {
  // Clearing both logs first means only this instruction's writes and ports are compared.
  bus.accesses.clear();
  reference.accesses.clear();
  // INT is held for this one step and then dropped. The reference gets an interrupt call first and
  // then a step, and the T-states of both are added so they match the core's single step.
  core.int_line = line == Line::maskable;
  core.nmi_pending = line == Line::nmi;
  unsigned core_cycles = core.step();
  core.int_line = false;
  unsigned reference_cycles = 0;
  if (line != Line::none) reference_cycles += unsigned(reference.interrupt(line == Line::nmi));
  reference_cycles += unsigned(reference.step());
  // The callback sees the core's new PC and can pick what to ignore; with no callback, everything
  // is compared.
  Ignored whitelist = ignored ? ignored(core.pc) : Ignored{};
  uint8_t ignored_flags = whitelist.flags;
  // Sorting both logs by address makes the comparison independent of write order.
  if (whitelist.write_order) {
    auto by_address = [](const Access& a, const Access& b) { return a.address < b.address; };
    std::sort(bus.accesses.begin(), bus.accesses.end(), by_address);
    std::sort(reference.accesses.begin(), reference.accesses.end(), by_address);
  }
  // The checks run in order: registers first, then T-states, then the access logs, and the first
  // failure is returned.
  std::string difference = reference.compare(core, ignored_flags);
  if (!difference.empty()) return difference;
  if (core_cycles != reference_cycles)
    return "T-states: core " + std::to_string(core_cycles) + ", z80ex " + std::to_string(reference_cycles);
  if (bus.accesses != reference.accesses) {
    std::string text = "writes/ports: core";
    char item[24];
    for (const Access& a : bus.accesses) {
      // Each entry prints as kind, address and value, for example " w7FFE=10".
      std::snprintf(item, sizeof item, " %c%04X=%02X", a.kind, a.address, a.value);
      text += item;
    }
    text += "; z80ex";
    for (const Access& a : reference.accesses) {
      std::snprintf(item, sizeof item, " %c%04X=%02X", a.kind, a.address, a.value);
      text += item;
    }
    return text;
  }
  // Only after a full match: the core's AF is copied into the reference, so the ignored F bits
  // cannot make later steps diverge.
  if (ignored_flags) reference.set_af(core.pair(Z80::A));
  return "";
}

}  // namespace vesk::z80_reference

#pragma once

// libz80ex as a black-box reference for the Z80 core, for the differential
// test and the benchmark only: two cores on identical memories, stepped one
// instruction at a time and compared.

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/z80.h"
#include "support/z80_test_bus.h"

struct _z80_cpu_context;

namespace vesk::z80_reference {

using Access = Z80TestBus::Access;

// What a port reads: a fixed function of the 16-bit port, the same for both.
inline uint8_t port_value(uint16_t port) { return uint8_t((port * 0x9E37u) >> 7 ^ port); }

// libz80ex on its own 64 KB, the same ports, and the same log.
class Reference {
 public:
  Reference();
  ~Reference();
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  // Registers, IFFs and mode from the core (MEMPTR and Q cannot be given).
  void copy_registers(const Z80& core);
  void set_af(uint16_t af);
  // One whole instruction, prefixes included; its T-states.
  int step();
  // Raises INT or NMI for one instruction boundary; the T-states of the
  // entry when it is accepted, else 0.
  int interrupt(bool nmi);
  uint16_t pc() const;
  // "" when the core's registers match, else the first difference. F bits
  // in ignored_flags are not compared.
  std::string compare(const Z80& core, uint8_t ignored_flags) const;

  std::vector<uint8_t> memory = std::vector<uint8_t>(65536);
  std::vector<Access> accesses;
  uint8_t acknowledge_byte = 0xFF;

 private:
  _z80_cpu_context* context_;
};

// The core and the reference side by side.
struct TwoCores {
  TwoCores() {
    core.bus = &bus;
    for (unsigned port = 0; port < 65536; ++port) bus.ports[port] = port_value(uint16_t(port));
  }
  // Random memory and registers in both, interrupts off.
  void randomise(std::mt19937& rng);
  void place(uint16_t address, const std::vector<uint8_t>& bytes);
  void set_pc(uint16_t pc);
  // The byte both read in an interrupt acknowledge.
  void set_acknowledge_byte(uint8_t byte) { bus.acknowledge_byte = reference.acknowledge_byte = byte; }
  void step_both();
  uint16_t reference_pc() const { return reference.pc(); }
  // Steps both and compares registers, F, the writes and ports, and the
  // T-states, less what the callback names (given the new PC); "" when they agree. Ignored F bits are then
  // copied from the core into the reference so the streams go on alike.
  struct Ignored {
    uint8_t flags = 0;         // F bits not compared
    bool write_order = false;  // the writes compared as a set
  };
  enum class Line { none, maskable, nmi };
  std::string step_and_compare(std::function<Ignored(uint16_t new_pc)> ignored = {}, Line line = Line::none);

  Z80TestBus bus;
  Z80 core;
  Reference reference;
};

}  // namespace vesk::z80_reference

// z80run [--stats] prog.bin
//
// Runs a raw Z80 program loaded at 0x0100 in 64 KB of RAM, the way a CP/M
// test program expects: CALL 5 with C = 2 prints the character in E, with
// C = 9 the '$'-ended string at DE; a jump or call to 0 ends the run. With
// --stats the T-states and instructions run are told on standard error.
// A HALT with interrupts off (nothing could end it) ends the run too, with an
// error.

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "io/z80.h"

namespace {

constexpr uint16_t kLoadAddress = 0x0100;
constexpr uint16_t kBdos = 0x0005;

class CpmBus final : public vesk::Z80Bus {
 public:
  uint8_t read(uint16_t address) override { return memory[address]; }
  void write(uint16_t address, uint8_t value) override { memory[address] = value; }
  uint8_t in(uint16_t) override { return 0xFF; }
  void out(uint16_t, uint8_t) override {}
  uint8_t acknowledge() override { return 0xFF; }

  std::vector<uint8_t> memory = std::vector<uint8_t>(65536);
};

// The two console calls of the BDOS that test programs use.
void bdos(const vesk::Z80& cpu, const CpmBus& bus) {
  switch (cpu.regs[vesk::Z80::C]) {
    case 2:
      std::putchar(cpu.regs[vesk::Z80::E]);
      break;
    case 9:
      for (uint16_t address = cpu.pair(vesk::Z80::D), n = 0; n < 0xFFFF; ++address, ++n) {
        if (bus.memory[address] == '$') break;
        std::putchar(bus.memory[address]);
      }
      break;
    default:
      break;
  }
}

int usage() {
  std::fprintf(stderr, "usage: z80run [--stats] prog.bin\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool stats = false;
  const char* path = nullptr;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--stats") == 0)
      stats = true;
    else if (argv[k][0] == '-' || path)
      return usage();
    else
      path = argv[k];
  }
  if (!path) return usage();

  constexpr size_t kRoom = 0x10000 - kLoadAddress;
  vesk::ReadFault fault = vesk::ReadFault::none;
  const auto file = vesk::read_whole_file(path, kRoom, &fault);
  if (!file) {
    if (fault == vesk::ReadFault::other_size)
      std::fprintf(stderr, "ERROR: '%s' is larger than the %zu bytes above 0x0100\n", path, kRoom);
    else
      std::fprintf(stderr, "ERROR: cannot read '%s'\n", path);
    return 2;
  }
  if (file->empty()) {
    std::fprintf(stderr, "ERROR: '%s' is empty\n", path);
    return 2;
  }

  CpmBus bus;
  std::memcpy(bus.memory.data() + kLoadAddress, file->data(), file->size());
  bus.memory[kBdos] = 0xC9;  // RET: the console call returns at once
  vesk::Z80 cpu;
  cpu.bus = &bus;
  cpu.reset();
  cpu.pc = kLoadAddress;
  // Below the BDOS entry, as CP/M leaves SP for a program; a program's
  // final RET to it lands on 0.
  cpu.sp = 0xFFFE;

  uint64_t t_states = 0;
  uint64_t instructions = 0;
  int status = 0;
  while (cpu.pc != 0) {
    if (cpu.pc == kBdos) bdos(cpu, bus);
    if (cpu.halted && !cpu.iff1) {
      std::fflush(stdout);
      std::fprintf(stderr, "ERROR: HALT at 0x%04X with interrupts off\n", uint16_t(cpu.pc - 1));
      status = 1;
      break;
    }
    t_states += cpu.step();
    ++instructions;
  }
  std::fflush(stdout);
  if (stats)
    std::fprintf(stderr, "z80run: %llu T-states, %llu instructions\n", (unsigned long long)t_states,
                 (unsigned long long)instructions);
  return status;
}

// A benchmark run by hand, not a test: emulated MHz (each at its fastest of
// the runs, the two taking turns) of the Z80 core and of
// libz80ex on the same mixed program (programs/bench.asm) in the same run,
// their ratio, and the core's factor over the MIE's 16 MHz.
//   z80_bench [runs]

#include <z80ex/z80ex.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "io/z80.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> image(const std::vector<uint8_t>& program) {
  std::vector<uint8_t> memory(65536);
  std::copy(program.begin(), program.end(), memory.begin() + 0x100);
  memory[5] = 0xC9;
  return memory;
}

class PlainBus final : public vesk::Z80Bus {
 public:
  uint8_t read(uint16_t address) override { return memory[address]; }
  void write(uint16_t address, uint8_t value) override { memory[address] = value; }
  uint8_t in(uint16_t) override { return 0xFF; }
  void out(uint16_t, uint8_t) override {}
  uint8_t acknowledge() override { return 0xFF; }
  std::vector<uint8_t> memory;
};

uint64_t run_core(const std::vector<uint8_t>& program) {
  PlainBus bus;
  bus.memory = image(program);
  vesk::Z80 cpu;
  cpu.bus = &bus;
  cpu.reset();
  cpu.pc = 0x100;
  cpu.sp = 0xFFFE;
  uint64_t t_states = 0;
  while (cpu.pc != 0) t_states += cpu.step();
  return t_states;
}

Z80EX_BYTE reference_read(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* memory) {
  return static_cast<uint8_t*>(memory)[address];
}
void reference_write(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* memory) {
  static_cast<uint8_t*>(memory)[address] = value;
}
Z80EX_BYTE reference_in(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0xFF; }
void reference_out(Z80EX_CONTEXT*, Z80EX_WORD, Z80EX_BYTE, void*) {}
Z80EX_BYTE reference_acknowledge(Z80EX_CONTEXT*, void*) { return 0xFF; }

uint64_t run_reference(const std::vector<uint8_t>& program) {
  std::vector<uint8_t> memory = image(program);
  Z80EX_CONTEXT* cpu =
      z80ex_create(reference_read, memory.data(), reference_write, memory.data(), reference_in, nullptr,
                   reference_out, nullptr, reference_acknowledge, nullptr);
  z80ex_set_reg(cpu, regPC, 0x100);
  z80ex_set_reg(cpu, regSP, 0xFFFE);
  uint64_t t_states = 0;
  while (z80ex_get_reg(cpu, regPC) != 0) t_states += unsigned(z80ex_step(cpu));
  z80ex_destroy(cpu);
  return t_states;
}

// Seconds of one run, and its T-states.
template <typename RunOnce>
double timed(RunOnce run_once, const std::vector<uint8_t>& program, uint64_t& t_states) {
  Clock::time_point start = Clock::now();
  t_states = run_once(program);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 40;
  if (runs < 1) runs = 1;
  std::ifstream file(VESK_Z80_PROGRAMS "/bench.bin", std::ios::binary);
  std::vector<uint8_t> program((std::istreambuf_iterator<char>(file)), {});
  if (program.empty()) {
    std::fprintf(stderr, "ERROR: cannot read %s\n", VESK_Z80_PROGRAMS "/bench.bin");
    return 2;
  }
  // The two take turns and each keeps its fastest run, so that load from
  // elsewhere on the machine falls on both alike and is then left out.
  uint64_t core_t = 0, reference_t = 0;
  double core_best = 1e9, reference_best = 1e9;
  run_core(program);
  run_reference(program);
  for (int n = 0; n < runs; ++n) {
    core_best = std::min(core_best, timed(run_core, program, core_t));
    reference_best = std::min(reference_best, timed(run_reference, program, reference_t));
  }
  double core = double(core_t) / core_best / 1e6;
  double reference = double(reference_t) / reference_best / 1e6;
  std::printf("mixed program: %llu T-states a run, %d runs (libz80ex counts %llu)\n",
              (unsigned long long)core_t, runs, (unsigned long long)reference_t);
  std::printf("core %.1f MHz, libz80ex %.1f MHz: ratio %.2f\n", core, reference, core / reference);
  std::printf("core over the MIE's 16 MHz: %.1fx\n", core / 16.0);
  return 0;
}

// A benchmark run by hand, not a test: emulated MHz of the MIE running the
// JVS program (programs/mie_program.asm, mostly polling its UART's line
// status for bytes in flight), with wait-loop skipping on and off in the
// same run (turns taken, each at its fastest), and their ratio.
//   mie_bench [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "io/jvs.h"
#include "io/mie.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

struct QuietHost final : MieHost {
  uint8_t read_port(unsigned) override { return 0xFF; }
  void write_port(unsigned, uint8_t) override {}
  uint8_t read_cycled(unsigned) override { return 0; }
  bool read_other(uint8_t, uint8_t&) override { return false; }
  bool write_other(uint8_t, uint8_t) override { return false; }
  bool read_sense(uint8_t&) override { return false; }
  void jvs_control(uint8_t) override {}
};

struct Cabinet final : JvsInputs {
  uint8_t system() override { return 0; }
  uint16_t player(unsigned) override { return 0; }
  uint16_t analog(unsigned) override { return 0x8000; }
};

// MIE cycles a second of host time for one second of emulated time (16 M
// cycles run as a frame loop would: 60 calls).
double mhz(const std::vector<uint8_t>& program, bool skipping) {
  QuietHost host;
  Cabinet cabinet;
  Io837_13551Imitation board(cabinet);
  JvsBus bus;
  bus.attach(board);
  std::vector<uint8_t> rom = {0xF3, 0xC3, 0x00, 0x80};
  rom.resize(Mie::kRomBytes, 0xFF);
  std::vector<uint8_t> ram = program;
  ram.resize(Mie::kRamBytes, 0);
  Mie mie(host, rom, ram);
  mie.jvs_bus = &bus;
  mie.skip_enabled = skipping;
  const auto start = Clock::now();
  uint64_t cycles = 0;
  for (int frame = 0; frame < 60; ++frame) cycles += mie.run(16'000'000 / 60);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return double(cycles) / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::ifstream in(VESK_Z80_PROGRAMS "/mie_program.bin", std::ios::binary);
  const std::vector<uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (program.empty()) {
    std::fprintf(stderr, "ERROR: mie_program.bin not found\n");
    return 1;
  }
  double on = 0, off = 0;
  for (int k = 0; k < runs; ++k) {
    off = std::max(off, mhz(program, false));
    on = std::max(on, mhz(program, true));
  }
  std::printf("MIE on its JVS poll: %.1f MHz without skipping, %.1f MHz with, ratio %.2f (the MIE runs at 16 MHz)\n",
              off, on, on / off);
  return 0;
}

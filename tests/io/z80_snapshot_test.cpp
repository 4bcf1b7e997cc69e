// The 38-byte snapshot, the owners' reset and the trace lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "z80_program.h"

namespace vesk {
namespace {

// A core in the middle of things: registers all different, latches set.
void fill(Z80& cpu) {
  // Byte k is 0x11 × (k + 1) truncated to 8 bits: 0x11 to 0xFF for k 0 to 14, then 0x10, 0x21,
  // 0x32, 0x43, 0x54. This gives twenty distinct values, so a misplaced register shows up.
  for (int k = 0; k < 20; ++k) cpu.regs[k] = uint8_t(0x11 * (k + 1));
  cpu.sp = 0x8123;
  cpu.pc = 0x4567;
  cpu.memptr = 0x2829;
  cpu.i = 0x3F;
  cpu.r = 0x85;
  cpu.iff1 = 1;
  cpu.iff2 = 1;
  cpu.interrupt_mode = 2;
  cpu.halted = true;
  cpu.int_line = true;
  cpu.nmi_pending = false;
  cpu.ei_pending = true;
  cpu.ld_a_ir = true;
  // q is non-zero and last_q is zero, so swapping these two would be caught.
  cpu.q = 0x28;
  cpu.last_q = 0;
}

TEST(Z80Snapshot, HasTheSaveStateLayout) {
  Z80 cpu;
  fill(cpu);
  Z80Registers snapshot;
  cpu.save_registers(snapshot);
  // 38 = 20 register bytes + 6 bytes for SP, PC and MEMPTR + 12 bytes of I, R, flags, mode and
  // latches, as checked in the tail below.
  uint8_t bytes[38];
  std::memcpy(bytes, &snapshot, sizeof bytes);
  EXPECT_EQ(bytes[0], cpu.regs[Z80::A]);
  EXPECT_EQ(bytes[1], cpu.regs[Z80::F]);
  EXPECT_EQ(bytes[15], cpu.regs[Z80::L2]);
  EXPECT_EQ(bytes[16], cpu.regs[Z80::IXH]);  // IX and IY high byte first
  EXPECT_EQ(bytes[17], cpu.regs[Z80::IXL]);
  EXPECT_EQ(bytes[19], cpu.regs[Z80::IYL]);
  // SP 0x8123 is stored low byte first: 0x23, then 0x81.
  EXPECT_EQ(bytes[20], 0x23);  // SP, PC, MEMPTR little-endian
  EXPECT_EQ(bytes[21], 0x81);
  EXPECT_EQ(bytes[22], 0x67);
  EXPECT_EQ(bytes[23], 0x45);
  EXPECT_EQ(bytes[24], 0x29);
  EXPECT_EQ(bytes[25], 0x28);
  // Order: I, R, IFF1, IFF2, mode, halted, int_line, nmi_pending, ei_pending, ld_a_ir, q, last_q;
  // only nmi_pending and last_q are zero.
  const uint8_t tail[] = {0x3F, 0x85, 1, 1, 2, 1, 1, 0, 1, 1, 0x28, 0};
  EXPECT_EQ(std::memcmp(bytes + 26, tail, sizeof tail), 0);
}

TEST(Z80Snapshot, SavedAndLoadedComparesEqual) {
  Z80 a;
  fill(a);
  Z80Registers first, second;
  a.save_registers(first);
  Z80 b;
  b.load_registers(first);
  b.save_registers(second);
  EXPECT_TRUE(same_z80_registers(first, second));
  // Any one byte different is seen.
  for (size_t k = 0; k < sizeof(Z80Registers); ++k) {
    Z80Registers changed = second;
    // Flipping the low bit of each byte in turn checks that the comparison covers every byte,
    // latches included.
    reinterpret_cast<uint8_t*>(&changed)[k] ^= 1;
    EXPECT_FALSE(same_z80_registers(first, changed)) << "byte " << k;
  }
}

TEST(Z80Snapshot, LoadNormalisesBooleansAndMasksTheMode) {
  Z80 a;
  fill(a);
  Z80Registers snapshot;
  a.save_registers(snapshot);
  // Any non-zero value must load as 1, and the mode is kept to its two low bits: 6 becomes 2 here,
  // and 7 becomes 3 in the next test.
  snapshot.iff1 = 0x80;
  snapshot.iff2 = 7;
  snapshot.halted = 2;
  snapshot.int_line = 0xFF;
  snapshot.nmi_pending = 9;
  snapshot.ei_pending = 3;
  snapshot.ld_a_ir = 0x10;
  snapshot.interrupt_mode = 6;
  Z80 b;
  b.load_registers(snapshot);
  EXPECT_EQ(b.interrupt_mode, 2);
  Z80Registers again;
  b.save_registers(again);
  EXPECT_EQ(again.iff1, 1);
  EXPECT_EQ(again.iff2, 1);
  EXPECT_EQ(again.halted, 1);
  EXPECT_EQ(again.int_line, 1);
  EXPECT_EQ(again.nmi_pending, 1);
  EXPECT_EQ(again.ei_pending, 1);
  EXPECT_EQ(again.ld_a_ir, 1);
  EXPECT_EQ(again.interrupt_mode, 2);
}

// Interrupt mode 3 (from a snapshot only) acts as mode 0.
TEST(Z80Snapshot, ModeThreeRunsTheAcknowledgeByte) {
  Z80TestBus bus;
  Z80 cpu;
  cpu.bus = &bus;
  cpu.reset();
  Z80Registers snapshot;
  cpu.save_registers(snapshot);
  snapshot.interrupt_mode = 7;
  snapshot.iff1 = snapshot.iff2 = 1;
  snapshot.pc = 0x1000;
  snapshot.sp = 0x8000;
  cpu.load_registers(snapshot);
  EXPECT_EQ(cpu.interrupt_mode, 3);
  bus.acknowledge_byte = 0xCF;  // RST 08h
  cpu.int_line = true;
  // The acknowledge byte runs RST 08h, which takes 11 T-states plus 2 for the acknowledge. The
  // same step then runs the zero byte at 0x0008 as a NOP (4), which leaves PC at 0x0009.
  EXPECT_EQ(cpu.step(), 11u + 2u + 4u);  // then the NOP at 8
  EXPECT_EQ(cpu.pc, 0x0009);
  // The return address 0x1000 is pushed high byte first, to 0x7FFF, then low byte to 0x7FFE.
  EXPECT_EQ(bus.memory[0x7FFE], 0x00);
  EXPECT_EQ(bus.memory[0x7FFF], 0x10);
}

TEST(Z80Snapshot, LoadEndsAnIndexedInstruction) {
  Z80TestBus bus;
  Z80 cpu;
  cpu.bus = &bus;
  // This puts the core in the state of being partway through a DD-prefixed instruction, with H and
  // L pointing at IX.
  cpu.hreg = &cpu.regs[Z80::IXH];
  cpu.lreg = &cpu.regs[Z80::IXL];
  cpu.indexed = true;
  Z80Registers snapshot;
  cpu.save_registers(snapshot);
  cpu.load_registers(snapshot);
  EXPECT_EQ(cpu.hreg, &cpu.regs[Z80::H]);
  EXPECT_EQ(cpu.lreg, &cpu.regs[Z80::L]);
  EXPECT_FALSE(cpu.indexed);
  bus.memory[0] = 0x24;  // INC H
  cpu.step();
  // After the load, INC H must change H rather than IXH.
  EXPECT_EQ(cpu.regs[Z80::H], snapshot.bytes[Z80::H] + 1);
}

TEST(Z80Reset, KeepsTheGeneralRegisters) {
  Z80 cpu;
  fill(cpu);
  uint8_t before[20];
  std::memcpy(before, cpu.regs, sizeof before);
  cpu.reset();
  // Reset sets AF, IX, IY and SP to 0xFFFF.
  EXPECT_EQ(cpu.pair(Z80::A), 0xFFFF);
  EXPECT_EQ(cpu.pair(Z80::IXH), 0xFFFF);
  EXPECT_EQ(cpu.pair(Z80::IYH), 0xFFFF);
  EXPECT_EQ(cpu.sp, 0xFFFF);
  for (int k = Z80::B; k <= Z80::L2; ++k)  // BC DE HL and the whole alternate set
    EXPECT_EQ(cpu.regs[k], before[k]) << k;
  Z80Registers s;
  cpu.save_registers(s);
  EXPECT_EQ(s.pc, 0);
  EXPECT_EQ(s.memptr, 0);
  EXPECT_EQ(s.i, 0);
  EXPECT_EQ(s.r, 0);
  const uint8_t cleared[10] = {};
  // Depends on the ten bytes from iff1 to last_q being next to each other, as in the layout
  // checked above.
  EXPECT_EQ(std::memcmp(&s.iff1, cleared, 10), 0);  // IFFs, mode and every latch
}

std::string traced(Z80TestBus& bus, Z80& cpu, int steps) {
  char* text = nullptr;
  size_t size = 0;
  // open_memstream allocates the buffer itself. fclose flushes it and fixes text and size, and the
  // buffer is then freed with free.
  std::FILE* file = open_memstream(&text, &size);
  cpu.trace = file;
  for (int n = 0; n < steps; ++n) cpu.step();
  cpu.trace = nullptr;
  std::fclose(file);
  std::string result(text, size);
  std::free(text);
  return result;
}

TEST(Z80Trace, OneLinePerBusAccess) {
  Z80Program program = Z80Program::load("behaviour");
  Z80Machine machine(program);
  Z80& cpu = machine.cpu;
  // LD A,(nn) makes four reads: the opcode, two address bytes, then the data. PUSH BC writes B to
  // SP - 1 (0x7FFF) before writing C to 0x7FFE.
  uint16_t at = program.at("load_a");  // LD A,(1234h); PUSH BC; HALT
  cpu.pc = at;
  cpu.sp = 0x8000;
  cpu.set_pair(Z80::B, 0xBEEF);
  machine.bus.memory[0x1234] = 0x5A;
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "z80 %1$04x r %1$04x 1 3a\n"
                "z80 %1$04x r %2$04x 1 34\n"
                "z80 %1$04x r %3$04x 1 12\n"
                "z80 %1$04x r 1234 1 5a\n"
                "z80 %4$04x r %4$04x 1 c5\n"
                "z80 %4$04x w 7fff 1 be\n"
                "z80 %4$04x w 7ffe 1 ef\n",
                at, at + 1, at + 2, at + 3);
  EXPECT_EQ(traced(machine.bus, cpu, 2), expected);
  // Ports: 'i' and 'o' with the 16-bit port.
  machine.bus.memory[0x0300] = 0xDB;  // IN A,(7Fh)
  machine.bus.memory[0x0301] = 0x7F;
  machine.bus.memory[0x0302] = 0xD3;  // OUT (80h),A
  machine.bus.memory[0x0303] = 0x80;
  // IN A,(n) uses A << 8 | n as the port. A is still 0x5A from LD A,(1234h), so it reads port
  // 0x5A7F and gets 0x33, and OUT (80h),A then goes to port 0x3380.
  machine.bus.ports[0x5A7F] = 0x33;
  cpu.pc = 0x0300;
  EXPECT_EQ(traced(machine.bus, cpu, 2),
            "z80 0300 r 0300 1 db\nz80 0300 r 0301 1 7f\nz80 0300 i 5a7f 1 33\n"
            "z80 0302 r 0302 1 d3\nz80 0302 r 0303 1 80\nz80 0302 o 3380 1 33\n");
}

}  // namespace
}  // namespace vesk

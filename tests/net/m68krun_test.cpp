// m68krun's ELF loading and its Linux system calls on hand-made executables.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/m68krun/m68k_runner.h"

namespace vesk {
namespace {

void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = uint8_t(v >> 8);
  f[at + 1] = uint8_t(v);
}
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  put16(f, at, uint16_t(v >> 16));
  put16(f, at + 2, uint16_t(v));
}

// A static big-endian m68k executable of one segment holding the words at vaddr.
std::vector<uint8_t> elf(const std::vector<uint16_t>& code, uint32_t vaddr = 0x1000) {
  std::vector<uint8_t> f(84 + 2 * code.size());
  f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = 1, f[5] = 2, f[6] = 1;
  put16(f, 16, 2);   // executable
  put16(f, 18, 4);   // m68k
  put32(f, 20, 1);
  put32(f, 24, vaddr);
  put32(f, 28, 52);
  put16(f, 40, 52);
  put16(f, 42, 32);
  put16(f, 44, 1);
  put32(f, 52, 1);   // PT_LOAD
  put32(f, 56, 84);
  put32(f, 60, vaddr);
  put32(f, 64, vaddr);
  put32(f, 68, uint32_t(2 * code.size()));
  put32(f, 72, uint32_t(2 * code.size()));
  put32(f, 76, 5);
  for (size_t k = 0; k < code.size(); ++k) put16(f, 84 + 2 * k, code[k]);
  return f;
}

// write(1, "hi\n", 3), then exit(7); the message follows the code at 0x1014.
const std::vector<uint16_t> kHello = {0x7004, 0x7201, 0x243C, 0x0000, 0x1014, 0x7603, 0x4E40,
                                      0x7001, 0x7207, 0x4E40, 0x6869, 0x0A00};

struct Outcome {
  bool loaded;
  std::optional<int> status;
  std::string out;
};

Outcome run(const std::vector<uint8_t>& file) {
  auto runner = std::make_unique<M68kRunner>();
  std::FILE* out = std::tmpfile();
  runner->out = out;
  Outcome r{runner->load(file, "test.elf"), std::nullopt, {}};
  if (r.loaded) r.status = runner->run();
  r.out = test::take_stream_text(out);
  return r;
}

TEST(M68kRun, RunsAProgramWithItsWriteAndExitCalls) {
  const Outcome r = run(elf(kHello));
  ASSERT_TRUE(r.loaded);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "hi\n");
}

// The program counter keeps all 32 bits of the entry: a program linked at
// 0x80001000 computes and pushes addresses with the top byte, though the bus
// sees only the low 24 bits of them.
TEST(M68kRun, AProgramLinkedHighKeepsItsWholeProgramCounter) {
  // lea -2(pc),a0; bsr.s 1f; nop; 1: movea.l (sp)+,a1; move.l a0,-(sp);
  // move.l a1,-(sp); write(1, sp, 8); exit(0)
  const std::vector<uint16_t> code = {0x41FA, 0xFFFE, 0x6102, 0x4E71, 0x225F, 0x2F08, 0x2F09, 0x7004,
                                      0x7201, 0x240F, 0x7608, 0x4E40, 0x7001, 0x7200, 0x4E40};
  const Outcome r = run(elf(code, 0x80001000));
  ASSERT_TRUE(r.loaded);
  EXPECT_EQ(r.status, 0);
  // BSR's return address, then LEA's address, big-endian.
  EXPECT_EQ(r.out, std::string("\x80\x00\x10\x06\x80\x00\x10\x00", 8));
}

TEST(M68kRun, ExitGroupEndsTheRunToo) {
  std::vector<uint16_t> code = {0x203C, 0x0000, 0x00F7, 0x7209, 0x4E40};  // move.l #247,d0; moveq #9,d1; trap #0
  EXPECT_EQ(run(elf(code)).status, 9);
}

TEST(M68kRun, RefusesFilesThatAreNoStatic68kProgram) {
  auto little = elf(kHello);
  little[5] = 1;
  auto machine = elf(kHello);
  put16(machine, 18, 42);
  auto dynamic = elf(kHello);
  put32(dynamic, 52, 3);
  auto past_end = elf(kHello);
  put32(past_end, 68, 4096), put32(past_end, 72, 4096);
  auto high = elf(kHello, 0xF00000);
  auto odd_entry = elf(kHello);
  put32(odd_entry, 24, 0x1001);
  const std::vector<uint8_t> short_file(20, 0x7F);
  for (const auto& file : {little, machine, dynamic, past_end, high, odd_entry, short_file})
    EXPECT_FALSE(run(file).loaded);
}

TEST(M68kRun, ExceptionsAndUnservedCallsEndTheRunWithoutAStatus) {
  EXPECT_FALSE(run(elf({0x4AFC})).status);                  // ILLEGAL
  EXPECT_FALSE(run(elf({0x7063, 0x4E40})).status);          // system call 99
  EXPECT_FALSE(run(elf({0x207C, 0x0000, 0x2001, 0x3010})).status);  // odd word read
  EXPECT_FALSE(run(elf({0x46FC, 0x2700})).status);          // MOVE to SR in user mode
}

}  // namespace
}  // namespace vesk

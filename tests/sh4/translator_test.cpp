// The translator's code byte by byte: the entry stub, the sequences of the
// instruction kinds, the load and store fast paths (read back through
// objdump), the budget refund of a taken BT, the restart of a nearly full
// buffer, far calls, and the odd JMP target.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/code_memory.h"
#include "sh4/host_code.h"
#include "sh4/sh4.h"
#include "support/sh4_test_board.h"
#include "support/x64_disassembly.h"

namespace vesk {
namespace {

using test::Sh4TestBoard;

constexpr uint32_t origin = 0x8C001000;
constexpr int any = -1;  // a byte the test does not fix (a rel32 or an address)

void append64(std::vector<int>& v, uint64_t x) {
  for (int k = 0; k < 8; ++k) v.push_back(int((x >> (8 * k)) & 0xFF));
}
void append32(std::vector<int>& v, uint32_t x) {
  for (int k = 0; k < 4; ++k) v.push_back(int((x >> (8 * k)) & 0xFF));
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t k = 0; k < n; ++k) {
    std::snprintf(b, sizeof b, "%02X ", p[k]);
    s += b;
  }
  return s;
}

// True when `p` starts with `expected` (any matches every byte).
::testing::AssertionResult bytes_match(const uint8_t* p, const std::vector<int>& expected) {
  for (size_t k = 0; k < expected.size(); ++k) {
    if (expected[k] != any && p[k] != expected[k])
      return ::testing::AssertionFailure() << "byte " << k << " differs: got " << hex(p, expected.size());
  }
  return ::testing::AssertionSuccess();
}

// A board with host code on and a block of the given opcodes translated.
struct Translated {
  Sh4TestBoard board;
  std::vector<Sh4Op> ops;
  Sh4Block block{};

  explicit Translated(const std::vector<uint16_t>& code, uint32_t fpscr = 0, uint32_t start = origin) {
    Sh4& cpu = board.cpu();
    board.load_program(start, code);
    cpu.enable_host_code();
    cpu.reg[sh4r::fpscr] = fpscr;
    ops.reserve(256);
    EXPECT_TRUE(cpu.build_block(start, 64, block, ops));
    cpu.translate_block(block);
  }
  Sh4HostCode& host() { return *board.cpu().host_code; }
  // The code of the block after its mov r12, imm64.
  const uint8_t* body() { return host().code + block.host_offset + 10; }
};

TEST(Sh4Translator, TheEntryStubIsByteExact) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.enable_host_code();
  ASSERT_TRUE(cpu.host_code_on);
  Sh4HostCode& h = *cpu.host_code;
  std::vector<int> stub = {0x53, 0x41, 0x54, 0x55, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57,
                           0x48, 0x83, 0xEC, 0x28, 0x48, 0x89, 0xCB, 0x48, 0xBD};
  append64(stub, reinterpret_cast<uint64_t>(cpu.reg) + 128);
  stub.insert(stub.end(), {0x49, 0xBD});
  append64(stub, reinterpret_cast<uint64_t>(cpu.read_pages.get()));
  stub.insert(stub.end(), {0x49, 0xBE});
  append64(stub, reinterpret_cast<uint64_t>(cpu.write_pages.get()));
  stub.insert(stub.end(), {0x49, 0xBF});
  append64(stub, reinterpret_cast<uint64_t>(cpu.page_stamps.get()));
  stub.insert(stub.end(), {0xFF, 0xE2, 0x48, 0x83, 0xC4, 0x28, 0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x5D, 0x41,
                           0x5C, 0x5B, 0xC3});
  EXPECT_EQ(stub.size(), 74u);
  EXPECT_EQ(h.used, 74u);
  EXPECT_EQ(h.exit_offset, 59u);
  EXPECT_TRUE(bytes_match(h.code, stub));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(h.entry), h.code);
  // The hot fields are reached from rbx.
  const auto* base = reinterpret_cast<const uint8_t*>(&cpu);
  EXPECT_EQ(base + h.budget_at, reinterpret_cast<const uint8_t*>(&cpu.budget));
  EXPECT_EQ(base + h.generation_at, reinterpret_cast<const uint8_t*>(&cpu.generation));
  EXPECT_EQ(base + h.activity_at, reinterpret_cast<const uint8_t*>(&cpu.memory_activity));

  // A second call places no second buffer and forgets the blocks.
  uint8_t* const buffer = h.code;
  board.load_program(origin, {0xE105, 0x001B});
  cpu.pc() = origin;
  cpu.run_state = 0;
  cpu.run(100);
  EXPECT_FALSE(cpu.kept_blocks.empty());
  EXPECT_GT(h.used, 74u);
  cpu.enable_host_code();
  EXPECT_EQ(cpu.host_code->code, buffer);
  EXPECT_TRUE(cpu.kept_blocks.empty());
  EXPECT_EQ(h.used, 74u);
}

struct KindCase {
  const char* what;
  std::vector<uint16_t> code;
  uint32_t fpscr;
  std::vector<int> bytes;
};

TEST(Sh4Translator, EachKindHasItsSequence) {
  // Slot of word k: [rbp + 4k - 128], disp8 below word 64.
  const std::vector<KindCase> cases = {
      {"MOV R1,R2", {0x6213}, 0, {0x8B, 0x45, 0x84, 0x89, 0x45, 0x88}},
      {"MOV #-1,R3", {0xE3FF}, 0, {0xC7, 0x45, 0x8C, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"ADD R1,R2", {0x321C}, 0, {0x8B, 0x45, 0x88, 0x03, 0x45, 0x84, 0x89, 0x45, 0x88}},
      {"ADD #-128,R2", {0x7280}, 0, {0x8B, 0x45, 0x88, 0x83, 0xC0, 0x80, 0x89, 0x45, 0x88}},
      {"AND #0x80,R0", {0xC980}, 0, {0x8B, 0x45, 0x80, 0x81, 0xE0, 0x80, 0x00, 0x00, 0x00, 0x89, 0x45, 0x80}},
      {"NEG R1,R2", {0x621B}, 0, {0x8B, 0x45, 0x84, 0x83, 0xF0, 0xFF, 0x83, 0xC0, 0x01, 0x89, 0x45, 0x88}},
      {"TST R1,R2",
       {0x2218},
       0,
       {0x8B, 0x45, 0x88, 0x23, 0x45, 0x84, 0x0F, 0x94, 0xC0, 0x0F, 0xB6, 0xC0, 0x89, 0x45, 0xEC}},
      {"CMP/HS R1,R2",
       {0x3212},
       0,
       {0x8B, 0x45, 0x88, 0x3B, 0x45, 0x84, 0x0F, 0x93, 0xC0, 0x0F, 0xB6, 0xC0, 0x89, 0x45, 0xEC}},
      {"CMP/GT R1,R2",
       {0x3217},
       0,
       {0x8B, 0x45, 0x88, 0x3B, 0x45, 0x84, 0x0F, 0x9F, 0xC0, 0x0F, 0xB6, 0xC0, 0x89, 0x45, 0xEC}},
      {"CMP/PZ R4",
       {0x4411},
       0,
       {0x8B, 0x45, 0x90, 0x83, 0xF8, 0x00, 0x0F, 0x9D, 0xC0, 0x0F, 0xB6, 0xC0, 0x89, 0x45, 0xEC}},
      {"EXTS.B R1,R2", {0x621E}, 0, {0x8B, 0x45, 0x84, 0xC1, 0xE0, 0x18, 0xC1, 0xF8, 0x18, 0x89, 0x45, 0x88}},
      {"EXTU.W R1,R2", {0x621D}, 0, {0x8B, 0x45, 0x84, 0x81, 0xE0, 0xFF, 0xFF, 0x00, 0x00, 0x89, 0x45, 0x88}},
      {"SHLL R4",
       {0x4400},
       0,
       {0x8B, 0x45, 0x90, 0xC1, 0xE8, 0x1F, 0x89, 0x45, 0xEC, 0x8B, 0x45, 0x90, 0xC1, 0xE0, 0x01, 0x89, 0x45,
        0x90}},
      {"SHAR R4",
       {0x4421},
       0,
       {0x8B, 0x45, 0x90, 0x83, 0xE0, 0x01, 0x89, 0x45, 0xEC, 0x8B, 0x45, 0x90, 0xC1, 0xF8, 0x01, 0x89, 0x45,
        0x90}},
      {"SHLR16 R4", {0x4429}, 0, {0x8B, 0x45, 0x90, 0xC1, 0xE8, 0x10, 0x89, 0x45, 0x90}},
      {"DT R5",
       {0x4510},
       0,
       {0x8B, 0x45, 0x94, 0x83, 0xE8, 0x01, 0x89, 0x45, 0x94, 0x0F, 0x94, 0xC0, 0x0F, 0xB6, 0xC0, 0x89, 0x45,
        0xEC}},
      {"SETT", {0x0018}, 0, {0xC7, 0x45, 0xEC, 0x01, 0x00, 0x00, 0x00}},
      // T into the host carry (bt), adc, the carry back into T.
      {"ADDC R1,R2", {0x321E}, 0, {0x8B, 0x45, 0x88, 0x0F, 0xBA, 0x65, 0xEC, 0x00, 0x13, 0x45, 0x84, 0x89,
                                   0x45, 0x88, 0x0F, 0x92, 0xC0, 0x0F, 0xB6, 0xC0, 0x89, 0x45, 0xEC}},
      {"ROTCR R4", {0x4425}, 0, {0x8B, 0x45, 0x90, 0x0F, 0xBA, 0x65, 0xEC, 0x00, 0xD1, 0xD8, 0x89,
                                 0x45, 0x90, 0x0F, 0x92, 0xC0, 0x0F, 0xB6, 0xC0, 0x89, 0x45, 0xEC}},
      // SHLL2 R2 rewrites R2 from eax: the store of ADD #1,R2 before it goes.
      {"ADD #1,R2; SHLL2 R2",
       {0x7201, 0x4208},
       0,
       {0x8B, 0x45, 0x88, 0x83, 0xC0, 0x01, 0xC1, 0xE0, 0x02, 0x89, 0x45, 0x88}},
      // SHLL reads R2's slot again after storing T: the store stays.
      {"ADD #1,R2; SHLL R2",
       {0x7201, 0x4200},
       0,
       {0x8B, 0x45, 0x88, 0x83, 0xC0, 0x01, 0x89, 0x45, 0x88, 0xC1, 0xE8, 0x1F, 0x89, 0x45, 0xEC, 0x8B, 0x45,
        0x88}},
      // XOR R1,R2 after MOV R3,R1 left R1 in eax: R2 is read from its slot.
      {"MOV R3,R1; XOR R1,R2",
       {0x6133, 0x221A},
       0,
       {0x8B, 0x45, 0x8C, 0x89, 0x45, 0x84, 0x33, 0x45, 0x88, 0x89, 0x45, 0x88}},
      {"LDS R3,MACL", {0x431A}, 0, {0x8B, 0x45, 0x8C, 0x89, 0x45, 0xD8}},
      {"STC GBR,R3", {0x0312}, 0, {0x8B, 0x45, 0xC8, 0x89, 0x45, 0x8C}},
      // NOP: nothing; the SLEEP's call-out follows at once.
      {"NOP", {0x0009}, 0, {0x48, 0x89, 0xD9, 0x49, 0x8D, 0x54, 0x24, 0x10, 0xE8}},
      // Kinds that are called out: the op's call-out, then leave on nonzero.
      {"XTRCT R1,R2",
       {0x221D},
       0,
       {0x48, 0x89, 0xD9, 0x49, 0x8D, 0x54, 0x24, 0x00, 0xE8, any, any, any, any, 0x48, 0x85, 0xC0, 0x0F,
        0x85}},
      {"FSCHG", {0xF3FD}, 0, {0x48, 0x89, 0xD9, 0x49, 0x8D, 0x54, 0x24, 0x00, 0xE8}},
      // FPSCR (word 69) and FPUL (68) need 32-bit displacements.
      {"FADD FR1,FR2", {0xF210}, 0, {0xF7, 0x85, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0F,
                                     0x85, any,  any,  any,  any,  0xF3, 0x0F, 0x10, 0x45, 0x14, 0xF3,
                                     0x0F, 0x58, 0x45, 0x18, 0xF3, 0x0F, 0x11, 0x45, 0x18}},
      {"FSUB FR1,FR2", {0xF211}, 0, {0xF7, 0x85, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0F,
                                     0x85, any,  any,  any,  any,  0xF3, 0x0F, 0x10, 0x45, 0x18, 0xF3,
                                     0x0F, 0x5C, 0x45, 0x14, 0xF3, 0x0F, 0x11, 0x45, 0x18}},
      {"FCMP/GT FR1,FR2", {0xF215}, 0, {0xF7, 0x85, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08,
                                        0x00, 0x0F, 0x85, any,  any,  any,  any,  0xF3, 0x0F,
                                        0x10, 0x45, 0x18, 0x0F, 0x2E, 0x45, 0x14, 0x0F, 0x97,
                                        0xC0, 0x0F, 0xB6, 0xC0, 0x89, 0x45, 0xEC}},
      {"FLOAT FPUL,FR3", {0xF32D}, 0, {0xF7, 0x85, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                                       0x0F, 0x85, any,  any,  any,  any,  0xF3, 0x0F, 0x2A, 0x85,
                                       0x90, 0x00, 0x00, 0x00, 0xF3, 0x0F, 0x11, 0x45, 0x1C}},
      {"FTRC FR3,FPUL", {0xF33D}, 0, {0xF7, 0x85, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08,
                                      0x00, 0x0F, 0x85, any,  any,  any,  any,  0xF3, 0x0F,
                                      0x2C, 0x45, 0x1C, 0x89, 0x85, 0x90, 0x00, 0x00, 0x00}},
      {"FNEG FR3", {0xF34D}, 0, {0xF7, 0x85, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                                 0x0F, 0x85, any,  any,  any,  any,  0x8B, 0x45, 0x1C, 0x81,
                                 0xF0, 0x00, 0x00, 0x00, 0x80, 0x89, 0x45, 0x1C}},
      {"LDS R3,FPUL", {0x435A}, 0, {0xF7, 0x45, 0xE8, 0x00, 0x80, 0x00, 0x00, 0x0F, 0x85, any,  any,
                                    any,  any,  0x8B, 0x45, 0x8C, 0x89, 0x85, 0x90, 0x00, 0x00, 0x00}},
      // FMOV with SZ assumed 0 leaves when SZ is set; with SZ assumed 1 it
      // moves the pair (XD2 is XF2, word 54: disp8 0x58) and leaves when SZ is clear.
      {"FMOV FR1,FR2", {0xF21C}, 0, {0xF7, 0x85, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x0F,
                                     0x85, any,  any,  any,  any,  0x8B, 0x45, 0x14, 0x89, 0x45, 0x18}},
      {"FMOV XD2,DR4", {0xF43C}, 1u << 20, {0xF7, 0x85, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x10, 0x00, 0x0F, 0x84, any,  any,  any,  any,
                                            0x48, 0x8B, 0x45, 0x58, 0x48, 0x89, 0x45, 0x20}},
  };
  for (const KindCase& c : cases) {
    std::vector<uint16_t> code = c.code;
    code.push_back(0x001B);  // SLEEP ends the block
    Translated t(code, c.fpscr);
    EXPECT_TRUE(bytes_match(t.body(), c.bytes)) << c.what;
  }
}

TEST(Sh4Translator, FmacFusesOnTheHostOnlyWhenAsked) {
  Translated t({0xF21E, 0x001B});  // FMAC FR0,FR1,FR2
  if (t.host().use_fma) {
    EXPECT_TRUE(bytes_match(
        t.body(), {0xF7, 0x85, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0F, 0x85, any,  any,
                   any,  any,  0xF3, 0x0F, 0x10, 0x45, 0x14, 0xF3, 0x0F, 0x10, 0x4D, 0x18, 0xF3, 0x0F,
                   0x10, 0x55, 0x10, 0xC4, 0xE2, 0x71, 0x99, 0xC2, 0xF3, 0x0F, 0x11, 0x45, 0x18}));
  } else {
    EXPECT_TRUE(bytes_match(t.body(), {0x48, 0x89, 0xD9, 0x49, 0x8D, 0x54, 0x24, 0x00}));
  }
}

// The fast paths disassembled: the bytes say what they should.
std::vector<std::string> disassemble(const uint8_t* code, size_t size) {
  std::vector<std::string> lines;
  for (const auto& instruction : test::disassemble_x64(std::vector<uint8_t>(code, code + size)))
    lines.push_back(instruction.text);
  return lines;
}

TEST(Sh4Translator, LoadAndStoreFastPathsReadBackThroughObjdump) {
#ifndef VESK_OBJDUMP
  GTEST_SKIP() << "no objdump";
#endif
  // MOV.L @(R0,R1),R2 ; MOV.W R2,@-R3 ; MOV.L @R4+,R4 ; SLEEP
  Translated t({0x021E, 0x2325, 0x6446, 0x001B});
  const uint32_t g = t.host().generation_at, a = t.host().activity_at;
  char gen[64], act[64];
  std::snprintf(gen, sizeof gen, "cmp r8d,DWORD PTR [rbx+0x%x]", g);
  std::snprintf(act, sizeof act, "mov BYTE PTR [rbx+0x%x],0x1", a);
  const std::vector<std::string> expected = {
      // the load: address, page, alignment, access
      "mov eax,DWORD PTR [rbp-0x7c]",
      "add eax,DWORD PTR [rbp-0x80]",
      "mov ecx,eax",
      "shr ecx,0xc",
      "mov rdx,QWORD PTR [r13+rcx*8+0x0]",
      "test rdx,rdx",
      "je",
      "test al,0x3",
      "jne",
      "and eax,0xfff",
      "mov eax,DWORD PTR [rdx+rax*1]",
      "mov DWORD PTR [rbp-0x78],eax",
      // the store: pre-decrement address, write page, code-page stamp, activity
      "mov eax,DWORD PTR [rbp-0x74]",
      "add eax,0xfffffffe",
      "mov ecx,eax",
      "shr ecx,0xc",
      "mov rdx,QWORD PTR [r14+rcx*8+0x0]",
      "test rdx,rdx",
      "je",
      "test al,0x1",
      "jne",
      "and eax,0xfff",
      "and ecx,0x1ffff",
      "mov r8d,DWORD PTR [r15+rcx*4+0x0]",
      gen,
      "je",
      act,
      "mov ecx,DWORD PTR [rbp-0x78]",
      "mov WORD PTR [rdx+rax*1],cx",
      "mov eax,DWORD PTR [rbp-0x74]",
      "add eax,0xfffffffe",
      "mov DWORD PTR [rbp-0x74],eax",
      // @R4+ into R4: the loaded value stays, no increment
      "mov eax,DWORD PTR [rbp-0x70]",
      "mov ecx,eax",
      "shr ecx,0xc",
      "mov rdx,QWORD PTR [r13+rcx*8+0x0]",
      "test rdx,rdx",
      "je",
      "test al,0x3",
      "jne",
      "and eax,0xfff",
      "mov eax,DWORD PTR [rdx+rax*1]",
      "mov DWORD PTR [rbp-0x70],eax",
  };
  const std::vector<std::string> lines = disassemble(t.body(), 400);
  ASSERT_GE(lines.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    const std::string& got = lines[k];
    if (expected[k] == "je" || expected[k] == "jne") {
      EXPECT_EQ(got.substr(0, expected[k].size() + 1), expected[k] + " ") << "instruction " << k;
    } else {
      EXPECT_EQ(got, expected[k]) << "instruction " << k;
    }
  }
}

TEST(Sh4Translator, AnEightByteFmovLoadTakesOneAccessOfTheWholePair) {
  // FMOV.S @R1,XD2 with SZ set: guard, then mov rax, [rdx + rax]; mov XF2 pair, rax.
  Translated t({0xF318, 0x001B}, 1u << 20);
  EXPECT_TRUE(bytes_match(
      t.body(), {0xF7, 0x85, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x0F, 0x84, any,  any,  any,
                 any,  0x8B, 0x45, 0x84, 0x89, 0xC1, 0xC1, 0xE9, 0x0C, 0x49, 0x8B, 0x54, 0xCD, 0x00, 0x48,
                 0x85, 0xD2, 0x0F, 0x84, any,  any,  any,  any,  0xA8, 0x07, 0x0F, 0x85, any,  any,  any,
                 any,  0x25, 0xFF, 0x0F, 0x00, 0x00, 0x48, 0x8B, 0x04, 0x02, 0x48, 0x89, 0x45, 0x58}));
}

// A run on a fresh board, interpreted or translated: instructions run and T.
struct RunResult {
  uint64_t instructions;
  uint32_t r2;
  uint32_t pc;
};

RunResult run_on_board(const std::vector<uint16_t>& code, bool translate, uint32_t far_anchor = 0,
                       uint64_t* far_calls = nullptr) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.analyser_on = 0;
  board.load_program(origin, code);
  if (translate) {
    cpu.enable_host_code();
    if (far_anchor != 0) {
      // A buffer out of the reach of E8 rel32 from the program.
      Sh4HostCode& h = *cpu.host_code;
      CodeMemory far;
      for (uintptr_t step = 1; !far && step < 64; ++step)
        far = CodeMemory::at(
            reinterpret_cast<void*>((code_placement_anchor() + (step << 33)) & ~uintptr_t(0xFFFF)),
            Sh4HostCode::buffer_size);
      if (!far) return {0, 0, 0};
      h.take_buffer(std::move(far));
      cpu.host_code_base = h.code;
      h.emit_entry();
    }
  }
  cpu.pc() = origin;
  cpu.run_state = 0;
  cpu.run(1000);
  if (far_calls && cpu.host_code) *far_calls = cpu.host_code->far_calls;
  return {cpu.stats.instructions_run, cpu.r(2), cpu.pc()};
}

TEST(Sh4Translator, ATakenBtAtIndexThreeOfTenRefundsSix) {
  // SETT or CLRT; NOP; NOP; BT to index 12; five NOPs; SLEEP; two NOPs;
  // then at the target MOV #7,R2; SLEEP.
  for (const bool taken : {true, false}) {
    const std::vector<uint16_t> code = {uint16_t(taken ? 0x0018 : 0x0008),
                                        0x0009,
                                        0x0009,
                                        0x8907,
                                        0x0009,
                                        0x0009,
                                        0x0009,
                                        0x0009,
                                        0x0009,
                                        0x001B,
                                        0x0009,
                                        0x0009,
                                        0xE207,
                                        0x001B};
    const RunResult interpreted = run_on_board(code, false);
    const RunResult translated = run_on_board(code, true);
    EXPECT_EQ(translated.instructions, taken ? 4u + 2u : 10u);
    EXPECT_EQ(translated.instructions, interpreted.instructions);
    EXPECT_EQ(translated.r2, interpreted.r2);
    EXPECT_EQ(translated.pc, interpreted.pc);
  }
  // The exit code adds 6 to the budget: 81 83 disp32 06 00 00 00.
  Translated t({0x0018, 0x0009, 0x0009, 0x8907, 0x0009, 0x0009, 0x0009, 0x0009, 0x0009, 0x001B});
  std::vector<int> refund = {0x81, 0x83};
  append32(refund, t.host().budget_at);
  append32(refund, 6);
  const uint8_t* p = t.host().code + t.block.host_offset;
  const uint8_t* end = t.host().code + t.host().used;
  bool found = false;
  for (; p + refund.size() <= end && !found; ++p) found = bytes_match(p, refund);
  EXPECT_TRUE(found);
}

// After BRA and a slot that cannot fault, PC is known: the chain step takes
// the target as a constant (mov eax, target; mov rdx, its slot); a slot
// that may fault (a load, which may raise an address error) leaves PC to be
// read back from its slot.
TEST(Sh4Translator, ABranchAfterASafeSlotChainsToAConstant) {
  const uint32_t target = origin + 4 + 2 * 6;
  struct Case {
    uint16_t slot;
    bool constant;
  };
  for (const Case c : {Case{0x7201, true}, Case{0x6282, false}}) {  // ADD #1,R2; MOV.L @R8,R2
    Translated t({0xA006, c.slot});
    std::vector<int> chain = {0xB8};
    append32(chain, target);
    chain.push_back(0x48);
    chain.push_back(0xBA);
    const uint8_t* p = t.host().code + t.block.host_offset;
    const uint8_t* end = t.host().code + t.host().used;
    bool found = false;
    for (; p + chain.size() <= end && !found; ++p) found = bytes_match(p, chain);
    EXPECT_EQ(found, c.constant) << std::hex << c.slot;
  }
}

// A load leaves the loaded value in eax: EXTU.B R0,R0 after MOV.B @R8,R0
// masks eax at once (mov [R0], eax; and eax, 0xFF), and the load's slow path
// reloads eax from R0 before it joins the fast path again.
TEST(Sh4Translator, ALoadLeavesItsValueInEaxForTheNextOp) {
  Translated t({0x6080, 0x600C});  // MOV.B @R8,R0; EXTU.B R0,R0
  const std::vector<int> chained = {0x89, 0x45, 0x80, 0x81, 0xE0, 0xFF, 0x00, 0x00, 0x00};
  const std::vector<int> reload = {0x8B, 0x45, 0x80, 0xE9};  // mov eax, [R0]; jmp back
  const uint8_t* begin = t.host().code + t.block.host_offset;
  const uint8_t* end = t.host().code + t.host().used;
  int found_chained = 0, found_reload = 0;
  for (const uint8_t* p = begin; p + chained.size() <= end; ++p)
    found_chained += bytes_match(p, chained) ? 1 : 0;
  for (const uint8_t* p = begin; p + reload.size() <= end; ++p)
    found_reload += bytes_match(p, reload) ? 1 : 0;
  EXPECT_EQ(found_chained, 1);
  EXPECT_EQ(found_reload, 1);
}

TEST(Sh4Translator, ANearlyFullBufferStartsOverBeforeTheNextBlock) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // Two blocks: MOV #1,R2; BRA second; NOP / second: ADD #1,R2; SLEEP.
  board.load_program(origin, {0xE201, 0xA001, 0x0009, 0x0009, 0x7201, 0x001B});
  cpu.enable_host_code();
  Sh4HostCode& h = *cpu.host_code;
  const auto run_from_start = [&] {
    cpu.pc() = origin;
    cpu.run_state = 0;
    cpu.run(100);
  };
  run_from_start();
  ASSERT_EQ(cpu.kept_blocks.size(), 2u);
  EXPECT_EQ(cpu.r(2), 2u);
  // 20 KB free: the next block goes on in the same buffer.
  board.load_program(origin + 0x100, {0xE305, 0x001B});
  h.used = h.capacity - 20 * 1024;
  cpu.pc() = origin + 0x100;
  cpu.run_state = 0;
  cpu.run(100);
  EXPECT_EQ(cpu.stats.drops, 0u);
  EXPECT_EQ(cpu.kept_blocks.back().host_offset, h.capacity - 20 * 1024);
  EXPECT_EQ(cpu.r(3), 5u);
  // 15 KB free: everything is dropped before the next block is decoded, the
  // stub is emitted again at 0 and the block follows it.
  h.used = h.capacity - 15 * 1024;
  board.load_program(origin + 0x200, {0xE409, 0x001B});
  cpu.pc() = origin + 0x200;
  cpu.run_state = 0;
  cpu.run(100);
  EXPECT_EQ(cpu.stats.drops, 1u);
  ASSERT_EQ(cpu.kept_blocks.size(), 1u);
  EXPECT_EQ(cpu.kept_blocks.front().host_offset, 74u);
  EXPECT_EQ(cpu.r(4), 9u);
  EXPECT_LT(h.used, 4096u);
  // The first blocks are made again.
  cpu.r(2) = 0;
  run_from_start();
  EXPECT_EQ(cpu.r(2), 2u);
  EXPECT_EQ(cpu.kept_blocks.size(), 3u);
}

// A PC-relative literal is read from its host address when its page is
// mapped at translation time, and through the call-out otherwise.
TEST(Sh4Translator, LiteralLoadsReadTheirHostAddressOrCallOut) {
  Translated mapped({0xD301, 0x001B, 0x0009, 0x0009, 0x5678, 0x1234});  // MOV.L @(4,PC),R3
  std::vector<int> direct = {0x48, 0xB8};
  append64(direct, reinterpret_cast<uint64_t>(mapped.board.ram_at(origin + 8)));
  direct.insert(direct.end(), {0x8B, 0x00, 0x89, 0x45, 0x8C});  // mov eax, [rax]; mov R3, eax
  EXPECT_TRUE(bytes_match(mapped.body(), direct));
  // The last instructions of the RAM: the literal lies past its end.
  Translated unmapped({0xD3FF, 0x001B}, 0, 0x8C0FFFFC);
  EXPECT_TRUE(bytes_match(unmapped.body(), {0x48, 0x89, 0xD9, 0x49, 0x8D, 0x54, 0x24, 0x00, 0xE8}));
  Translated word({0x9301, 0x001B, 0x0009, 0xFFFE}, 0);  // MOV.W @(2,PC),R3: movsx
  std::vector<int> wide = {0x48, 0xB8};
  append64(wide, reinterpret_cast<uint64_t>(word.board.ram_at(origin + 6)));
  wide.insert(wide.end(), {0x0F, 0xBF, 0x00, 0x89, 0x45, 0x8C});
  EXPECT_TRUE(bytes_match(word.body(), wide));
}

// The run loop keeps 16 KB free before each block: the largest blocks made
// of the longest sequences (guarded stores with their slow paths, slot copies
// of conditional delayed branches) stay well inside it.
TEST(Sh4Translator, TheLargestBlocksFitTheFreeMargin) {
  struct Shape {
    const char* what;
    std::vector<uint16_t> code;
  };
  std::vector<uint16_t> stores(63, 0xF12B);  // FMOV.S FR2,@-R1
  stores.push_back(0x001B);
  std::vector<uint16_t> branches;
  for (int k = 0; k < 31; ++k) {
    branches.push_back(0x8F00);  // BF/S to its own slot's successor
    branches.push_back(0xF12B);  // slot: FMOV.S FR2,@-R1
  }
  branches.push_back(0x0009);
  branches.push_back(0x001B);
  for (const Shape& shape : {Shape{"stores", stores}, Shape{"BF/S with store slots", branches}}) {
    for (const uint32_t fpscr : {0u, 1u << 20}) {
      Translated t(shape.code, fpscr);
      const uint32_t size = t.host().used - t.block.host_offset;
      EXPECT_LT(size, Sh4HostCode::free_margin) << shape.what;
      EXPECT_GT(size, 64u * 40) << shape.what;
    }
  }
}

TEST(Sh4Translator, CallsOutOfReachTakeTheLongFormAndAreCounted) {
  // MOV #3,R2; XTRCT R2,R2 (called out); SLEEP (called out).
  const std::vector<uint16_t> code = {0xE203, 0x222D, 0x001B};
  uint64_t far_calls = 0;
  const RunResult translated = run_on_board(code, true, 1, &far_calls);
  if (translated.instructions == 0) GTEST_SKIP() << "no memory could be had far from the program";
  const RunResult interpreted = run_on_board(code, false);
  EXPECT_GE(far_calls, 2u);
  EXPECT_EQ(translated.r2, interpreted.r2);
  EXPECT_EQ(translated.instructions, interpreted.instructions);
  // Near the program nothing is counted.
  uint64_t near_calls = 99;
  run_on_board(code, true, 0, &near_calls);
  EXPECT_EQ(near_calls, 0u);
}

TEST(Sh4TranslatorDeathTest, AForbiddenSlotStopsWhenTheBranchRuns) {
  // BRA +0 with MOVA in its slot: the branch is called out and faults.
  EXPECT_DEATH(run_on_board({0xA000, 0xC701, 0x001B}, true),
               test::sh4_fatal("instruction not allowed in a delay slot", 0x8C001000));
}

TEST(Sh4TranslatorDeathTest, AnOddJmpTargetStopsWithTheJmpsFault) {
  // MOV #5,R1; JMP @R1; NOP
  EXPECT_DEATH(run_on_board({0xE105, 0x412B, 0x0009}, true),
               test::sh4_fatal("JMP to an odd address", 0x8C001002));
}

}  // namespace
}  // namespace vesk

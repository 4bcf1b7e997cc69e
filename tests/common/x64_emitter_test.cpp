/*
 * Checks X64Emitter against three kinds of evidence: exact byte sequences, objdump's reading of
 * the bytes through X64DisassemblyCheck, and generated code actually running. Most tests build an
 * Emitter on a 64 KB buffer and use emitted() to write one operation at offset 0. The same buffer
 * is reused for every case, so relative targets are computed against e.code. Boundary tests pin
 * down when a short or long form is chosen: imm8 against imm32, disp8 against disp32, and rel32
 * against a movabs/call far call. Death tests cover operands out of range and writes past the
 * buffer's end. The execution tests enter generated code through an assembly trampoline that
 * switches from the System V convention to the Microsoft one.
 */
#include "common/x64_emitter.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/far_code_memory.h"
#include "support/x64_disassembly.h"

namespace vesk {
namespace {

using Bytes8 = std::vector<uint8_t>;
using Emit = std::function<void(X64Emitter&)>;

// Indexed by the 4-bit register number the emitter takes, so kReg32[r] is objdump's name for the
// 32-bit register r.
const char* const kReg32[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi",  "edi",
                                "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
// With any REX prefix present, numbers 4-7 name spl, bpl, sil and dil rather than ah, ch, dh and
// bh, which is why these entries are used for byte operands.
const char* const kReg8[16] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                               "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
// Only the eight low registers, used as index names for emit_reg_mem_indexed, which stops on any
// index above 7.
const char* const kReg64[8] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
// Indexed by the low nibble of a setcc or jcc opcode: emit_jcc(0x80 | c) and emit_setcc(c, ...)
// read back as "j" or "set" plus kConditions[c]; for example, 4 gives "e".
const char* const kConditions[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                     "s", "ns", "p", "np", "l", "ge", "le", "g"};

// A target far beyond rel32 reach of any buffer: user space ends at 2^47.
const void* const kFarTarget = reinterpret_cast<const void*>(uintptr_t{0x1122334455667788});

// An emitter on a fresh 64 KB buffer.
struct Emitter : X64Emitter {
  // Every Emitter-based test takes this buffer; relative targets such as e.code + 0x100 are
  // measured from its start.
  Emitter() { take_buffer(CodeMemory::at(nullptr, 0x10000)); }
};

// The bytes of one operation emitted at offset 0.
Bytes8 emitted(X64Emitter& e, const Emit& emit) {
  // The emitter is reused, not rebuilt: resetting used makes each case write from offset 0 over
  // the previous one, which the rel32 expectations below depend on.
  e.used = 0;
  emit(e);
  // Only the bytes this operation added, from code[0] to code[used].
  return Bytes8(e.code, e.code + e.used);
}

// Byte vectors are compared as "8B 83 ..." strings so a mismatch prints both sequences readably.
std::string hex(const Bytes8& bytes) {
  std::string out;
  // Two hex digits, a space and the terminator.
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X ", v);
    out += b;
  }
  return out;
}

// One expected encoding: the emitting call, its bytes, and the text objdump should print for them.
struct EncodingCase {
  const char* name;
  Emit emit;
  Bytes8 bytes;
  const char* text;  // objdump's reading; nullptr for data that is no instruction
};

// Built once and shared by the byte-exact test and the objdump test, so both check the same list.
const std::vector<EncodingCase>& encoding_cases() {
  static const std::vector<EncodingCase> cases = {
      {"prologue", [](X64Emitter& e) { e.emit_prologue(); },
       {0x53, 0x41, 0x54, 0x55, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x56, 0x57, 0x48, 0x83, 0xEC, 0x28, 0x48, 0x89,
        0xCB},
       "push rbx; push r12; push rbp; push r13; push r14; push r15; push rsi; push rdi; sub rsp,0x28; mov rbx,rcx"},
      {"epilogue", [](X64Emitter& e) { e.emit_epilogue(); },
       {0x48, 0x83, 0xC4, 0x28, 0x5F, 0x5E, 0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x5D, 0x41, 0x5C, 0x5B, 0xC3},
       "add rsp,0x28; pop rdi; pop rsi; pop r15; pop r14; pop r13; pop rbp; pop r12; pop rbx; ret"},
      {"bytes", [](X64Emitter& e) { e.emit_bytes({0x48, 0x89, 0xD9, 0x90}); }, {0x48, 0x89, 0xD9, 0x90},
       "mov rcx,rbx; nop"},
      {"imm32", [](X64Emitter& e) { e.emit_imm32(0x89ABCDEF); }, {0xEF, 0xCD, 0xAB, 0x89}, nullptr},
      // rel32 of a call counts from the end of the 5-byte call.
      {"call forward", [](X64Emitter& e) { e.emit_call(e.code + 0x100); }, {0xE8, 0xFB, 0x00, 0x00, 0x00},
       "call @+100"},
      {"call backward",
       [](X64Emitter& e) {
         // The two nops put the call at offset 2; it ends at 7 and targets offset 0, so rel32 = 0
         // - 7 = -7, stored as F9 FF FF FF.
         e.emit_bytes({0x90, 0x90});
         e.emit_call(e.code);
       },
       {0x90, 0x90, 0xE8, 0xF9, 0xFF, 0xFF, 0xFF}, "nop; nop; call @+0"},
      {"call far", [](X64Emitter& e) { e.emit_call(kFarTarget); },
       {0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xFF, 0xD0},
       "movabs rax,0x1122334455667788; call rax"},
      {"jmp forward", [](X64Emitter& e) { e.emit_jmp(0x20); }, {0xE9, 0x1B, 0x00, 0x00, 0x00}, "jmp @+20"},
      {"jmp backward",
       [](X64Emitter& e) {
         // emit_jmp takes a buffer offset, not a pointer; the jmp sits at 1, ends at 6, and
         // targets 0, so rel32 = -6 = FA FF FF FF.
         e.emit_bytes({0x90});
         e.emit_jmp(0);
       },
       {0x90, 0xE9, 0xFA, 0xFF, 0xFF, 0xFF}, "nop; jmp @+0"},
      {"jcc patched to the next byte",
       [](X64Emitter& e) {
         // emit_jcc returns the offset of the open rel32 field (2 here); patching to target t
         // writes t - (at + 4), and with t = used = 6 that is 0.
         uint32_t at = e.emit_jcc(0x84);
         patch_rel32(e.code, e.used, at);
       },
       {0x0F, 0x84, 0x00, 0x00, 0x00, 0x00}, "je @+6"},
      {"jcc patched backward",
       [](X64Emitter& e) {
         e.emit_bytes({0x90});
         // The jb sits after one nop, so its rel32 field starts at 3 and the jump ends at 7.
         uint32_t at = e.emit_jcc(0x82);
         // Target 0: 0 - (3 + 4) = -7, written as F9 FF FF FF.
         patch_rel32(e.code, 0, at);
       },
       {0x90, 0x0F, 0x82, 0xF9, 0xFF, 0xFF, 0xFF}, "nop; jb @+0"},
      {"jne patched forward",
       [](X64Emitter& e) {
         // The field is at 2, so a target of 0x40 gives 0x40 - 6 = 0x3A.
         uint32_t at = e.emit_jne();
         patch_rel32(e.code, 0x40, at);
       },
       {0x0F, 0x85, 0x3A, 0x00, 0x00, 0x00}, "jne @+40"},
      {"load", [](X64Emitter& e) { e.emit_reg_mem(0x8B, 0, 0x12345678); }, {0x8B, 0x83, 0x78, 0x56, 0x34, 0x12},
       "mov eax,DWORD PTR [rbx+0x12345678]"},
      {"store r10, negative disp", [](X64Emitter& e) { e.emit_reg_mem(0x89, 10, -8); },
       {0x44, 0x89, 0x93, 0xF8, 0xFF, 0xFF, 0xFF}, "mov DWORD PTR [rbx-0x8],r10d"},
      {"add from memory", [](X64Emitter& e) { e.emit_reg_mem(0x03, 7, 0x40); }, {0x03, 0xBB, 0x40, 0x00, 0x00, 0x00},
       "add edi,DWORD PTR [rbx+0x40]"},
      {"store eax", [](X64Emitter& e) { e.emit_store_eax(0x10); }, {0x89, 0x83, 0x10, 0x00, 0x00, 0x00},
       "mov DWORD PTR [rbx+0x10],eax"},
      {"reg reg rm 9 reg 2", [](X64Emitter& e) { e.emit_reg_reg(0x89, 9, 2); }, {0x41, 0x89, 0xD1}, "mov r9d,edx"},
      {"reg reg rm 1 reg 10", [](X64Emitter& e) { e.emit_reg_reg(0x89, 1, 10); }, {0x44, 0x89, 0xD1}, "mov ecx,r10d"},
      {"reg reg rm 9 reg 10", [](X64Emitter& e) { e.emit_reg_reg(0x89, 9, 10); }, {0x45, 0x89, 0xD1}, "mov r9d,r10d"},
      {"reg reg add", [](X64Emitter& e) { e.emit_reg_reg(0x01, 0, 3); }, {0x01, 0xD8}, "add eax,ebx"},
      {"reg reg load direction", [](X64Emitter& e) { e.emit_reg_reg(0x8B, 3, 0); }, {0x8B, 0xC3}, "mov eax,ebx"},
      {"indexed by 4", [](X64Emitter& e) { e.emit_reg_mem_indexed(0x8B, 0, 1, 4, 0x10); },
       {0x8B, 0x84, 0x8B, 0x10, 0x00, 0x00, 0x00}, "mov eax,DWORD PTR [rbx+rcx*4+0x10]"},
      {"indexed r8 by 1", [](X64Emitter& e) { e.emit_reg_mem_indexed(0x8B, 8, 0, 1, -8); },
       {0x44, 0x8B, 0x84, 0x03, 0xF8, 0xFF, 0xFF, 0xFF}, "mov r8d,DWORD PTR [rbx+rax*1-0x8]"},
      {"indexed store by 8", [](X64Emitter& e) { e.emit_reg_mem_indexed(0x89, 2, 7, 8, 0x100); },
       {0x89, 0x94, 0xFB, 0x00, 0x01, 0x00, 0x00}, "mov DWORD PTR [rbx+rdi*8+0x100],edx"},
      {"indexed by 2", [](X64Emitter& e) { e.emit_reg_mem_indexed(0x8B, 5, 6, 2, 0); },
       {0x8B, 0xAC, 0x73, 0x00, 0x00, 0x00, 0x00}, "mov ebp,DWORD PTR [rbx+rsi*2+0x0]"},
      {"add 127", [](X64Emitter& e) { e.emit_alu_imm(0, 0, 127); }, {0x83, 0xC0, 0x7F}, "add eax,0x7f"},
      {"add -128", [](X64Emitter& e) { e.emit_alu_imm(0, 0, -128); }, {0x83, 0xC0, 0x80}, "add eax,0xffffff80"},
      {"add 128", [](X64Emitter& e) { e.emit_alu_imm(0, 0, 128); }, {0x81, 0xC0, 0x80, 0x00, 0x00, 0x00},
       "add eax,0x80"},
      {"add -129", [](X64Emitter& e) { e.emit_alu_imm(0, 0, -129); }, {0x81, 0xC0, 0x7F, 0xFF, 0xFF, 0xFF},
       "add eax,0xffffff7f"},
      {"add r9 127", [](X64Emitter& e) { e.emit_alu_imm(0, 9, 127); }, {0x41, 0x83, 0xC1, 0x7F}, "add r9d,0x7f"},
      {"add r9 -128", [](X64Emitter& e) { e.emit_alu_imm(0, 9, -128); }, {0x41, 0x83, 0xC1, 0x80},
       "add r9d,0xffffff80"},
      {"add r9 128", [](X64Emitter& e) { e.emit_alu_imm(0, 9, 128); }, {0x41, 0x81, 0xC1, 0x80, 0x00, 0x00, 0x00},
       "add r9d,0x80"},
      {"add r9 -129", [](X64Emitter& e) { e.emit_alu_imm(0, 9, -129); },
       {0x41, 0x81, 0xC1, 0x7F, 0xFF, 0xFF, 0xFF}, "add r9d,0xffffff7f"},
      {"cmp", [](X64Emitter& e) { e.emit_alu_imm(7, 2, 5); }, {0x83, 0xFA, 0x05}, "cmp edx,0x5"},
      {"sub imm32", [](X64Emitter& e) { e.emit_alu_imm(5, 3, 1000); }, {0x81, 0xEB, 0xE8, 0x03, 0x00, 0x00},
       "sub ebx,0x3e8"},
      {"or", [](X64Emitter& e) { e.emit_alu_imm(1, 6, 1); }, {0x83, 0xCE, 0x01}, "or esi,0x1"},
      {"xor", [](X64Emitter& e) { e.emit_alu_imm(6, 15, -1); }, {0x41, 0x83, 0xF7, 0xFF}, "xor r15d,0xffffffff"},
      {"add_imm", [](X64Emitter& e) { e.emit_add_imm(1, -1); }, {0x83, 0xC1, 0xFF}, "add ecx,0xffffffff"},
      {"and_imm", [](X64Emitter& e) { e.emit_and_imm(12, 0xFFFF); }, {0x41, 0x81, 0xE4, 0xFF, 0xFF, 0x00, 0x00},
       "and r12d,0xffff"},
      {"shl", [](X64Emitter& e) { e.emit_shl_imm(0, 2); }, {0xC1, 0xE0, 0x02}, "shl eax,0x2"},
      {"shl r11", [](X64Emitter& e) { e.emit_shl_imm(11, 31); }, {0x41, 0xC1, 0xE3, 0x1F}, "shl r11d,0x1f"},
      {"eax += ecx", [](X64Emitter& e) { e.emit_alu_eax_ecx(0); }, {0x01, 0xC8}, "add eax,ecx"},
      {"eax -= ecx", [](X64Emitter& e) { e.emit_alu_eax_ecx(1); }, {0x29, 0xC8}, "sub eax,ecx"},
      {"eax &= ecx", [](X64Emitter& e) { e.emit_alu_eax_ecx(2); }, {0x21, 0xC8}, "and eax,ecx"},
      {"eax |= ecx", [](X64Emitter& e) { e.emit_alu_eax_ecx(3); }, {0x09, 0xC8}, "or eax,ecx"},
      {"eax ^= ecx", [](X64Emitter& e) { e.emit_alu_eax_ecx(4); }, {0x31, 0xC8}, "xor eax,ecx"},
      {"eax <<= cl", [](X64Emitter& e) { e.emit_alu_eax_ecx(5); }, {0xD3, 0xE0}, "shl eax,cl"},
      {"eax >>= cl", [](X64Emitter& e) { e.emit_alu_eax_ecx(6); }, {0xD3, 0xE8}, "shr eax,cl"},
      {"operation 7 is shr", [](X64Emitter& e) { e.emit_alu_eax_ecx(7); }, {0xD3, 0xE8}, "shr eax,cl"},
      {"reg edx mov", [](X64Emitter& e) { e.emit_reg_edx(0x89, 0); }, {0x89, 0xC2}, "mov edx,eax"},
      {"reg edx cmp r9", [](X64Emitter& e) { e.emit_reg_edx(0x39, 9); }, {0x44, 0x39, 0xCA}, "cmp edx,r9d"},
      {"reg edx add", [](X64Emitter& e) { e.emit_reg_edx(0x01, 3); }, {0x01, 0xDA}, "add edx,ebx"},
      {"sete eax", [](X64Emitter& e) { e.emit_setcc(4, 0); }, {0x0F, 0x94, 0xC0, 0x0F, 0xB6, 0xC0},
       "sete al; movzx eax,al"},
      {"sete ebp", [](X64Emitter& e) { e.emit_setcc(4, 5); }, {0x40, 0x0F, 0x94, 0xC5, 0x40, 0x0F, 0xB6, 0xED},
       "sete bpl; movzx ebp,bpl"},
      {"sete r9", [](X64Emitter& e) { e.emit_setcc(4, 9); }, {0x41, 0x0F, 0x94, 0xC1, 0x45, 0x0F, 0xB6, 0xC9},
       "sete r9b; movzx r9d,r9b"},
      {"setg ebx", [](X64Emitter& e) { e.emit_setcc(0xF, 3); }, {0x0F, 0x9F, 0xC3, 0x0F, 0xB6, 0xDB},
       "setg bl; movzx ebx,bl"},
      {"setb edi", [](X64Emitter& e) { e.emit_setcc(2, 7); }, {0x40, 0x0F, 0x92, 0xC7, 0x40, 0x0F, 0xB6, 0xFF},
       "setb dil; movzx edi,dil"},
      {"setne r9", [](X64Emitter& e) { e.emit_setcc_r9(5); }, {0x41, 0x0F, 0x95, 0xC1, 0x45, 0x0F, 0xB6, 0xC9},
       "setne r9b; movzx r9d,r9b"},
  };
  // A reference to the static list, so every caller sees the same cases.
  return cases;
}

// Each case runs at offset 0 of the shared emitter, so its relative fields match the fixed
// expectations.
TEST(X64Encoding, EveryFormIsByteExact) {
  Emitter e;
  for (const EncodingCase& c : encoding_cases()) {
    EXPECT_EQ(hex(emitted(e, c.emit)), hex(c.bytes)) << c.name;
  }
}

// Cases with no text (raw imm32 data) are skipped; check.run() disassembles everything added and
// returns one message per reading that differs.
TEST(X64Encoding, ObjdumpReadsEveryFormAsIntended) {
  Emitter e;
  test::X64DisassemblyCheck check;
  for (const EncodingCase& c : encoding_cases()) {
    if (c.text) check.add(emitted(e, c.emit), c.text, c.name);
  }
  for (const std::string& failure : check.run()) ADD_FAILURE() << failure;
}

// Starting at 10: imm32 takes 10-13; store_eax puts 89 83 at 14-15 and its disp32 at 16-19; jcc
// puts 0F 8F at 20-21 and rel32 at 22-25; jne puts 0F 85 at 26-27 and rel32 at 28-31, ending at
// 32.
TEST(X64Encoding, ReturnedOffsetsPointAtTheOpenFields) {
  Emitter e;
  e.used = 10;
  EXPECT_EQ(e.emit_imm32(1), 10u);
  EXPECT_EQ(e.emit_store_eax(0x44), 16u);  // 89 83 at 14 and 15
  EXPECT_EQ(e.emit_jcc(0x8F), 22u);        // 0F 8F at 20 and 21
  EXPECT_EQ(e.emit_jne(), 28u);
  EXPECT_EQ(e.used, 32u);
  uint32_t disp;
  // The displacement read from the returned offset equals the one passed in, so that offset is
  // really the disp32 field.
  std::memcpy(&disp, e.code + 16, 4);
  EXPECT_EQ(disp, 0x44u);
}

// Every register through its name in objdump's reading, so a wrong REX or a
// wrong register field shows up as another register name.
TEST(X64Encoding, EveryRegisterReadsBackByName) {
  // Each register number is checked against objdump's name for it, so a wrong REX bit or register
  // field shows up as the wrong name.
  Emitter e;
  test::X64DisassemblyCheck check;
  // length is the expected instruction size and rex the expected first byte; rex = -1 means no
  // byte in the REX range 40-4F may lead the instruction.
  auto add = [&](const Emit& emit, const std::string& text, size_t length, int rex) {
    Bytes8 bytes = emitted(e, emit);
    EXPECT_EQ(bytes.size(), length) << text;
    if (rex >= 0) {
      // An empty sequence compares as -1, so it fails against any real REX byte.
      EXPECT_EQ(bytes.empty() ? -1 : bytes[0], rex) << text;
    } else if (!bytes.empty()) {
      EXPECT_TRUE((bytes[0] & 0xF0) != 0x40) << text << ": REX where none belongs";
    }
    check.add(bytes, text, text);
  };
  const std::pair<unsigned, const char*> digits[] = {{0, "add"}, {1, "or"},  {4, "and"},
                                                     {5, "sub"}, {6, "xor"}, {7, "cmp"}};
  // For r > 7 every form below gains exactly one REX byte: REX.R (44) when r is in the ModRM reg
  // field, REX.B (41) when it is in the rm field.
  for (unsigned r = 0; r < 16; ++r) {
    const std::string name = kReg32[r];
    const bool high = r > 7;
    // emit_reg_mem always uses [rbx+disp32], 6 bytes without REX, even for a displacement such as
    // -0x20 that would fit in 8 bits.
    add([&](X64Emitter& x) { x.emit_reg_mem(0x8B, r, 0x100); }, "mov " + name + ",DWORD PTR [rbx+0x100]", 6 + high,
        high ? 0x44 : -1);
    add([&](X64Emitter& x) { x.emit_reg_mem(0x89, r, -0x20); }, "mov DWORD PTR [rbx-0x20]," + name, 6 + high,
        high ? 0x44 : -1);
    // The shift's register goes in the rm field, so high registers take REX.B (41).
    add([&](X64Emitter& x) { x.emit_shl_imm(r, 3); }, "shl " + name + ",0x3", 3 + high, high ? 0x41 : -1);
    // With 89, r is the source in the reg field: "mov edx,r" with REX.R (44) for r8-r15.
    add([&](X64Emitter& x) { x.emit_reg_edx(0x89, r); }, "mov edx," + name, 2 + high, high ? 0x44 : -1);
    // Opcode 3B reverses the direction of the same ModRM byte, so the reading becomes "cmp r,edx".
    add([&](X64Emitter& x) { x.emit_reg_edx(0x3B, r); }, "cmp " + name + ",edx", 2 + high, high ? 0x44 : -1);
    // The /digit of the 83/81 immediate group; 5 takes the 3-byte imm8 form and 0x1000 the 6-byte
    // imm32 form.
    for (const auto& entry : digits) {
      const unsigned digit = entry.first;
      const char* const op = entry.second;
      add([&](X64Emitter& x) { x.emit_alu_imm(digit, r, 5); }, std::string(op) + " " + name + ",0x5", 3 + high,
          high ? 0x41 : -1);
      add([&](X64Emitter& x) { x.emit_alu_imm(digit, r, 0x1000); }, std::string(op) + " " + name + ",0x1000",
          6 + high, high ? 0x41 : -1);
    }
    // setcc is followed by a movzx of the same byte register, so any REX byte appears twice: 6
    // bytes plain, 8 with REX.
    for (unsigned c = 0; c < 16; ++c) {
      // Registers 4-7 need the bare REX 40, else they would be ah, ch, dh, bh.
      const std::string byte = kReg8[r];
      // The expected first byte is 41 for r8-r15, the bare 40 for 4-7, and none for 0-3.
      add([&](X64Emitter& x) { x.emit_setcc(c, r); },
          std::string("set") + kConditions[c] + " " + byte + "; movzx " + name + "," + byte, r > 3 ? 8 : 6,
          r > 7 ? 0x41 : r > 3 ? 0x40 : -1);
    }
    // r is the reg operand and rm the rm operand: 44 for a high r, 41 for a high rm, 45 for both,
    // and 2 bytes when neither is high.
    for (unsigned rm = 0; rm < 16; ++rm) {
      add([&](X64Emitter& x) { x.emit_reg_reg(0x89, rm, r); }, "mov " + std::string(kReg32[rm]) + "," + name,
          (high || rm > 7) ? 3 : 2, high ? (rm > 7 ? 0x45 : 0x44) : (rm > 7 ? 0x41 : -1));
    }
  }
  // Registers 0-8 and every index but rsp, which emit_reg_mem_indexed stops on; opcode, ModRM, SIB
  // and disp32 make 7 bytes, plus REX.R (44) for r8.
  for (unsigned r = 0; r <= 8; ++r) {
    for (unsigned index : {0u, 1u, 2u, 3u, 5u, 6u, 7u}) {
      for (unsigned size : {1u, 2u, 4u, 8u}) {
        add([&](X64Emitter& x) { x.emit_reg_mem_indexed(0x8B, r, index, size, 0x20); },
            "mov " + std::string(kReg32[r]) + ",DWORD PTR [rbx+" + kReg64[index] + "*" + std::to_string(size) +
                "+0x20]",
            r == 8 ? 8 : 7, r == 8 ? 0x44 : -1);
      }
    }
  }
  // The r9 setcc form always needs REX.B; each jcc is 0F 8x, and patched to 0x80 its rel32 is 0x80
  // - 6.
  for (unsigned c = 0; c < 16; ++c) {
    add([&](X64Emitter& x) { x.emit_setcc_r9(c); }, std::string("set") + kConditions[c] + " r9b; movzx r9d,r9b", 8,
        0x41);
    add(
        [&](X64Emitter& x) {
          uint32_t at = x.emit_jcc(static_cast<uint8_t>(0x80 | c));
          patch_rel32(x.code, 0x80, at);
        },
        std::string("j") + kConditions[c] + " @+80", 6, 0x0F);
  }
  // Guards against the loops silently adding nothing: 16 × (5 + 12 + 16 + 16) + 7 × 4 × 9 + 32 =
  // 1068 checks.
  ASSERT_GT(check.size(), 1000u);
  for (const std::string& failure : check.run()) ADD_FAILURE() << failure;
}

// Every 64-bit register name, for the general forms, whose bases and indexes go up to r15.
const char* const kReg64All[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                   "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
// The 16-bit names that objdump prints for word operands.
const char* const kReg16[16] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                                "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};

// objdump's style for immediates and displacements: lowercase, with no leading zeros.
std::string hex_text(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// objdump's reading of a memory operand.
std::string mem_text(const X64Mem& m) {
  // m.base is printed by its 64-bit name; with an index, objdump adds "+index*scale".
  std::string t = std::string("[") + kReg64All[m.base];
  // x64_no_index marks an operand without an index register.
  if (m.index != x64_no_index) t += std::string("+") + kReg64All[m.index] + "*" + std::to_string(m.scale);
  if (m.disp < 0) {
    // The negation is done in 64 bits so that INT32_MIN's magnitude does not overflow.
    t += "-" + hex_text(static_cast<uint32_t>(-int64_t{m.disp}));
  } else if (m.disp > 0 || (m.base & 7) == 5) {
    t += "+" + hex_text(static_cast<uint32_t>(m.disp));
  }
  return t + "]";
}

// The general forms at their encoding boundaries: every register in each
// role, every base (rsp and r12 need a SIB byte, rbp and r13 a displacement),
// displacements at the 8-bit limits, every index with every scale.
TEST(X64Encoding, GeneralFormsReadBackThroughObjdump) {
  // Each expected reading is built from the register tables, so one string covers every register
  // combination.
  Emitter e;
  test::X64DisassemblyCheck check;
  auto add = [&](const Emit& emit, const std::string& text) { check.add(emitted(e, emit), text, text); };
  // The eight operations of the ALU group, paired with their mnemonics.
  const std::pair<unsigned, const char*> alu[] = {{x64::add, "add"}, {x64::or_, "or"},   {x64::adc, "adc"},
                                                  {x64::sbb, "sbb"}, {x64::and_, "and"}, {x64::sub, "sub"},
                                                  {x64::xor_, "xor"}, {x64::cmp, "cmp"}};
  // The seven shift and rotate operations that emit_shift_imm and emit_shift_cl take.
  const std::pair<unsigned, const char*> shifts[] = {{x64::rol, "rol"}, {x64::ror, "ror"}, {x64::rcl, "rcl"},
                                                     {x64::rcr, "rcr"}, {x64::shl, "shl"}, {x64::shr, "shr"},
                                                     {x64::sar, "sar"}};
  // r takes every register in the destination role of each form below.
  for (unsigned r = 0; r < 16; ++r) {
    const std::string d = kReg32[r], q = kReg64All[r], b = kReg8[r], w = kReg16[r];
    // A source of 0, 5, 10 or 15 covers low and high sources against every destination, including
    // rbp's number (5) and r15.
    for (unsigned s2 = 0; s2 < 16; s2 += 5) {
      const std::string sd = kReg32[s2];
      add([&](X64Emitter& x) { x.emit_mov(r, s2); }, "mov " + d + "," + sd);
      add([&](X64Emitter& x) { x.emit_mov64(r, s2); }, "mov " + q + "," + kReg64All[s2]);
      add([&](X64Emitter& x) { x.emit_test(r, s2); }, "test " + d + "," + sd);
      add([&](X64Emitter& x) { x.emit_imul(r, s2); }, "imul " + d + "," + sd);
      add([&](X64Emitter& x) { x.emit_imul64(r, s2); }, "imul " + q + "," + kReg64All[s2]);
      add([&](X64Emitter& x) { x.emit_movsxd(r, s2); }, "movsxd " + q + "," + sd);
      // For source 5 the byte register is bpl, which needs a REX byte even though both numbers are
      // low.
      add([&](X64Emitter& x) { x.emit_movsx8(r, s2); }, "movsx " + d + "," + kReg8[s2]);
      add([&](X64Emitter& x) { x.emit_movzx8(r, s2); }, "movzx " + d + "," + kReg8[s2]);
      add([&](X64Emitter& x) { x.emit_movsx16(r, s2); }, "movsx " + d + "," + kReg16[s2]);
      add([&](X64Emitter& x) { x.emit_movzx16(r, s2); }, "movzx " + d + "," + kReg16[s2]);
      // shrd with an imm8 of 16, in both register roles.
      add([&](X64Emitter& x) { x.emit_shrd_imm(r, s2, 16); }, "shrd " + d + "," + sd + ",0x10");
      // Each ALU operation in both 32-bit and 64-bit (REX.W) register form.
      for (const auto& entry : alu) {
        const unsigned operation = entry.first;
        add([&](X64Emitter& x) { x.emit_alu(operation, r, s2); }, std::string(entry.second) + " " + d + "," + sd);
        add([&](X64Emitter& x) { x.emit_alu64(operation, r, s2); },
            std::string(entry.second) + " " + q + "," + kReg64All[s2]);
      }
    }
    // Every byte register, 4-7 too (spl, bpl, sil, dil need the bare REX).
    for (unsigned s2 = 4; s2 < 8; ++s2) {
      add([&](X64Emitter& x) { x.emit_movzx8(r, s2); }, "movzx " + d + "," + kReg8[s2]);
      // The byte store keeps r in the loop's scope but stores from s2, so each of spl through dil
      // is tested as a byte source.
      add([&](X64Emitter& x) { x.emit_store8(x64_mem(x64::rdx, x64::rax, 1), s2); },
          std::string("mov BYTE PTR [rdx+rax*1],") + kReg8[s2]);
    }
    for (const auto& entry : shifts) {
      const unsigned operation = entry.first;
      const std::string name = entry.second;
      // A count of 1 has its own short encoding (checked byte-exact below); objdump reads it as
      // ",1".
      add([&](X64Emitter& x) { x.emit_shift_imm(operation, r, 1); }, name + " " + d + ",1");
      add([&](X64Emitter& x) { x.emit_shift_imm(operation, r, 31); }, name + " " + d + ",0x1f");
      add([&](X64Emitter& x) { x.emit_shift_cl(operation, r); }, name + " " + d + ",cl");
      add([&](X64Emitter& x) { x.emit_shift64_cl(operation, r); }, name + " " + q + ",cl");
      add([&](X64Emitter& x) { x.emit_shift64_imm(operation, r, 32); }, name + " " + q + ",0x20");
    }
    add([&](X64Emitter& x) { x.emit_mov_imm(r, 0x89ABCDEF); }, "mov " + d + ",0x89abcdef");
    add([&](X64Emitter& x) { x.emit_alu64_imm(x64::cmp, r, 1); }, "cmp " + q + ",0x1");
    add([&](X64Emitter& x) { x.emit_alu64_imm(x64::add, r, 0x1000); }, "add " + q + ",0x1000");
    add([&](X64Emitter& x) { x.emit_test64(r, r); }, "test " + q + "," + q);
    // A full 64-bit immediate, which objdump calls movabs.
    add([&](X64Emitter& x) { x.emit_mov_imm64(r, 0x1122334455667788); }, "movabs " + q + ",0x1122334455667788");
    // Tests the low byte of r, so registers 4-7 again need the bare REX.
    add([&](X64Emitter& x) { x.emit_test_low_imm(r, 3); }, "test " + b + ",0x3");
    add([&](X64Emitter& x) { x.emit_rol16_imm(r, 8); }, "rol " + w + ",0x8");
    add([&](X64Emitter& x) { x.emit_neg(r); }, "neg " + d);
    add([&](X64Emitter& x) { x.emit_not(r); }, "not " + d);
    add([&](X64Emitter& x) { x.emit_bt_imm(r, 0); }, "bt " + d + ",0x0");
    add([&](X64Emitter& x) { x.emit_jmp_reg(r); }, "jmp " + q);
    // Every register as the data of the memory forms.
    const X64Mem m = x64_mem(x64::rbp, -0x14);
    const std::string mt = mem_text(m);
    add([&](X64Emitter& x) { x.emit_load(r, m); }, "mov " + d + ",DWORD PTR " + mt);
    add([&](X64Emitter& x) { x.emit_load64(r, m); }, "mov " + q + ",QWORD PTR " + mt);
    add([&](X64Emitter& x) { x.emit_load_sx8(r, m); }, "movsx " + d + ",BYTE PTR " + mt);
    add([&](X64Emitter& x) { x.emit_load_sx16(r, m); }, "movsx " + d + ",WORD PTR " + mt);
    add([&](X64Emitter& x) { x.emit_load_zx16(r, m); }, "movzx " + d + ",WORD PTR " + mt);
    add([&](X64Emitter& x) { x.emit_store(m, r); }, "mov DWORD PTR " + mt + "," + d);
    add([&](X64Emitter& x) { x.emit_store64(m, r); }, "mov QWORD PTR " + mt + "," + q);
    add([&](X64Emitter& x) { x.emit_store16(m, r); }, "mov WORD PTR " + mt + "," + w);
    add([&](X64Emitter& x) { x.emit_store8(m, r); }, "mov BYTE PTR " + mt + "," + b);
    // lea in both widths shares the memory operand text of the loads.
    add([&](X64Emitter& x) { x.emit_lea(r, m); }, "lea " + d + "," + mt);
    add([&](X64Emitter& x) { x.emit_lea64(r, m); }, "lea " + q + "," + mt);
    add([&](X64Emitter& x) { x.emit_cvttss2si(r, m); }, "cvttss2si " + d + ",DWORD PTR " + mt);
    for (const auto& entry : alu) {
      const unsigned operation = entry.first;
      const std::string name = entry.second;
      add([&](X64Emitter& x) { x.emit_alu_load(operation, r, m); }, name + " " + d + ",DWORD PTR " + mt);
      add([&](X64Emitter& x) { x.emit_alu64_load(operation, r, m); }, name + " " + q + ",QWORD PTR " + mt);
      add([&](X64Emitter& x) { x.emit_alu_store(operation, m, r); }, name + " DWORD PTR " + mt + "," + d);
    }
  }
  // Every base, with displacements at the limits of the 8-bit form.
  for (unsigned base = 0; base < 16; ++base) {
    for (int32_t disp : {0, 1, 127, 128, -128, -129, 0x12345678}) {
      const X64Mem m = x64_mem(base, disp);
      const std::string mt = mem_text(m);
      add([&](X64Emitter& x) { x.emit_load(x64::rax, m); }, "mov eax,DWORD PTR " + mt);
      // r9 as the source sets REX.R while a high base sets REX.B, so some operands combine both
      // bits.
      add([&](X64Emitter& x) { x.emit_store(m, x64::r9); }, "mov DWORD PTR " + mt + ",r9d");
      add([&](X64Emitter& x) { x.emit_store_imm(m, 0x100); }, "mov DWORD PTR " + mt + ",0x100");
      add([&](X64Emitter& x) { x.emit_store8_imm(m, 1); }, "mov BYTE PTR " + mt + ",0x1");
      add([&](X64Emitter& x) { x.emit_alu_mem_imm(x64::add, m, 6); }, "add DWORD PTR " + mt + ",0x6");
      add([&](X64Emitter& x) { x.emit_alu_mem_imm(x64::cmp, m, 0x1000); }, "cmp DWORD PTR " + mt + ",0x1000");
      add([&](X64Emitter& x) { x.emit_alu_mem_imm(x64::sub, m, -1); }, "sub DWORD PTR " + mt + ",0xffffffff");
      add([&](X64Emitter& x) { x.emit_cmp8_mem_imm(m, 0); }, "cmp BYTE PTR " + mt + ",0x0");
      add([&](X64Emitter& x) { x.emit_test_mem_imm(m, 0x80000); }, "test DWORD PTR " + mt + ",0x80000");
      add([&](X64Emitter& x) { x.emit_dec_mem(m); }, "dec DWORD PTR " + mt);
      add([&](X64Emitter& x) { x.emit_bt_mem_imm(m, 0); }, "bt DWORD PTR " + mt + ",0x0");
      add([&](X64Emitter& x) { x.emit_movss_load(3, m); }, "movss xmm3,DWORD PTR " + mt);
      add([&](X64Emitter& x) { x.emit_movss_store(m, 0); }, "movss DWORD PTR " + mt + ",xmm0");
      add([&](X64Emitter& x) { x.emit_sse_ss(0x58, 1, m); }, "addss xmm1,DWORD PTR " + mt);
      add([&](X64Emitter& x) { x.emit_sse_ss(0x59, 0, m); }, "mulss xmm0,DWORD PTR " + mt);
      add([&](X64Emitter& x) { x.emit_sse_ss(0x5C, 2, m); }, "subss xmm2,DWORD PTR " + mt);
      add([&](X64Emitter& x) { x.emit_cvtsi2ss(0, m); }, "cvtsi2ss xmm0,DWORD PTR " + mt);
      add([&](X64Emitter& x) { x.emit_ucomiss(0, m); }, "ucomiss xmm0,DWORD PTR " + mt);
    }
    // Every index but rsp, every scale.
    for (unsigned index = 0; index < 16; ++index) {
      // Index number 4 in a SIB byte means "no index", so rsp cannot be an index (the death test
      // below shows it stops); r12, which is also 4 in its low bits, is still allowed through
      // REX.X.
      if (index == 4) continue;
      for (unsigned scale : {1u, 2u, 4u, 8u}) {
        for (int32_t disp : {0, 0x40}) {
          const X64Mem m = x64_mem(base, index, scale, disp);
          add([&](X64Emitter& x) { x.emit_load(x64::rdx, m); }, "mov edx,DWORD PTR " + mem_text(m));
        }
      }
    }
  }
  // emit_jmp_forward leaves an open rel32 field at 1; patched to 0x30 it holds 0x30 - 5.
  add(
      [](X64Emitter& x) {
        const uint32_t at = x.emit_jmp_forward();
        patch_rel32(x.code, 0x30, at);
      },
      "jmp @+30");
  // The ways out, with the exit at offset 0x40.
  add(
      [](X64Emitter& x) {
        // The exit is an offset in the buffer; dispatch reads as: rax equal to 1 goes to the exit,
        // anything else is jumped to as an address.
        x.exit_offset = 0x40;
        x.emit_dispatch();
      },
      "cmp rax,0x1; je @+40; jmp rax");
  add(
      [](X64Emitter& x) {
        x.exit_offset = 0x40;
        // Goes to the exit when rax is nonzero.
        x.emit_leave_on_nonzero();
      },
      "test rax,rax; jne @+40");
  // Two distinct register triples, so a swap of the VEX register fields would show up.
  add([](X64Emitter& x) { x.emit_vfmadd132ss(0, 1, 2); }, "vfmadd132ss xmm0,xmm1,xmm2");
  add([](X64Emitter& x) { x.emit_vfmadd132ss(7, 6, 5); }, "vfmadd132ss xmm7,xmm6,xmm5");
  // Guards against the loops silently shrinking; the checks number well over 3000.
  ASSERT_GT(check.size(), 3000u);
  for (const std::string& failure : check.run()) ADD_FAILURE() << failure;
}

// The byte sequences of a few forms, where the length or a prefix matters.
TEST(X64Encoding, GeneralFormsTakeTheirShortestEncoding) {
  // Where several encodings are valid, these fix which bytes are chosen, not only what they mean.
  Emitter e;
  // One entry each for: the D1 shift by one, rbp and r13 bases taking a zero disp8, r12 and rsp
  // bases taking SIB 24, 128 moving to disp32, the bare REX for sil, the 66 and F3 prefixes before
  // REX, and the three-byte VEX C4 form.
  const std::vector<EncodingCase> cases = {
      {"shift by one", [](X64Emitter& x) { x.emit_shift_imm(x64::shl, x64::rax, 1); }, {0xD1, 0xE0}, nullptr},
      {"rbp without displacement", [](X64Emitter& x) { x.emit_load(x64::rax, x64_mem(x64::rbp)); },
       {0x8B, 0x45, 0x00}, nullptr},
      {"r12 base", [](X64Emitter& x) { x.emit_load(x64::rax, x64_mem(x64::r12)); }, {0x41, 0x8B, 0x04, 0x24}, nullptr},
      {"rsp base disp8", [](X64Emitter& x) { x.emit_load(x64::rax, x64_mem(x64::rsp, 8)); },
       {0x8B, 0x44, 0x24, 0x08}, nullptr},
      {"disp32", [](X64Emitter& x) { x.emit_load(x64::rax, x64_mem(x64::rbx, 128)); },
       {0x8B, 0x83, 0x80, 0x00, 0x00, 0x00}, nullptr},
      {"index r13 base", [](X64Emitter& x) { x.emit_load64(x64::rdx, x64_mem(x64::r13, x64::rcx, 8)); },
       {0x49, 0x8B, 0x54, 0xCD, 0x00}, nullptr},
      {"byte store of sil", [](X64Emitter& x) { x.emit_store8(x64_mem(x64::rdx, x64::rax, 1), x64::rsi); },
       {0x40, 0x88, 0x34, 0x02}, nullptr},
      {"word store", [](X64Emitter& x) { x.emit_store16(x64_mem(x64::rdx, x64::rax, 1), x64::r9); },
       {0x66, 0x44, 0x89, 0x0C, 0x02}, nullptr},
      {"movss r13 base: F3 before REX", [](X64Emitter& x) { x.emit_movss_load(1, x64_mem(x64::r13, 4)); },
       {0xF3, 0x41, 0x0F, 0x10, 0x4D, 0x04}, nullptr},
      {"fma", [](X64Emitter& x) { x.emit_vfmadd132ss(0, 1, 2); }, {0xC4, 0xE2, 0x71, 0x99, 0xC2}, nullptr},
  };
  // Byte-exact only: no objdump text is given for these.
  for (const EncodingCase& c : cases) EXPECT_EQ(hex(emitted(e, c.emit)), hex(c.bytes)) << c.name;
}

// Each call aborts with a message naming the failure, rather than emitting some other instruction.
TEST(X64EmitterDeathTest, GeneralFormsOutsideTheirRangeStop) {
  Emitter e;
  // rsp as an index has no SIB form.
  EXPECT_DEATH(e.emit_load(0, x64_mem(x64::rbx, x64::rsp, 4)), "FATAL: x86-64 emitter: no memory form");
  // Only scales 1, 2, 4 and 8 exist.
  EXPECT_DEATH(e.emit_load(0, x64_mem(x64::rbx, 1, 3)), "FATAL: x86-64 emitter: no memory form");
  // Register numbers stop at 15.
  EXPECT_DEATH(e.emit_load(16, x64_mem(x64::rbx)), "FATAL: x86-64 emitter: no memory form");
  EXPECT_DEATH(e.emit_mov(16, 0), "FATAL: x86-64 emitter: no register");
  // A destination of xmm8 is refused by vfmadd132ss.
  EXPECT_DEATH(e.emit_vfmadd132ss(8, 0, 0), "FATAL: x86-64 emitter: vfmadd132ss");
}

// The 3-byte 83 form is expected for exactly the values -128 to 127, and the 6-byte 81 form for
// everything else.
TEST(X64Encoding, ImmediatesTakeTheShortFormExactlyForSignedBytes) {
  struct Case {
    int32_t imm;
    bool short_form;
  };
  // The short-form boundaries, the extremes of int32, and 0 and -1 (the smallest and an all-ones
  // imm8).
  const Case cases[] = {{127, true},  {-128, true},      {128, false},     {-129, false},
                        {0, true},    {INT32_MAX, false}, {INT32_MIN, false}, {-1, true}};
  Emitter e;
  for (const Case& c : cases) {
    // A high register adds REX.B, which moves the opcode and immediate along by one byte.
    for (unsigned reg : {0u, 9u}) {
      Bytes8 bytes = emitted(e, [&](X64Emitter& x) { x.emit_alu_imm(0, reg, c.imm); });
      const size_t rex = reg > 7 ? 1 : 0;
      ASSERT_EQ(bytes.size(), rex + (c.short_form ? 3 : 6)) << c.imm << " r" << reg;
      if (rex) {
        EXPECT_EQ(bytes[0], 0x41);
      }
      EXPECT_EQ(bytes[rex], c.short_form ? 0x83 : 0x81) << c.imm;
      // The operand the processor will use: imm8 sign-extended, or imm32.
      int32_t operand;
      if (c.short_form) {
        // The processor sign-extends imm8, so FF must read back as -1 and 80 as -128.
        operand = static_cast<int8_t>(bytes[rex + 2]);
      } else {
        // imm32 is stored little-endian right after the ModRM byte.
        std::memcpy(&operand, &bytes[rex + 2], 4);
      }
      EXPECT_EQ(operand, c.imm);
    }
  }
}

// rel32 counts from the end of the call, so near and far targets are placed relative to the call's
// end at offset 0x45.
TEST(X64Encoding, CallsTakeTheShortFormExactlyWithinRel32Reach) {
  Emitter e;
  e.used = 0x40;
  // The call sits at 0x40; a 5-byte near call would end at 0x45.
  const uintptr_t next = reinterpret_cast<uintptr_t>(e.code) + 0x40 + 5;  // the byte after a 5-byte call
  struct Case {
    intptr_t rel;
    bool near;
  };
  // Both ends of rel32 are tested, along with one byte beyond each end; an offset of 0 points just
  // after the call.
  const Case cases[] = {{INT32_MAX, true},
                        {intptr_t{INT32_MAX} + 1, false},
                        {INT32_MIN, true},
                        {intptr_t{INT32_MIN} - 1, false},
                        {0, true}};
  for (const Case& c : cases) {
    e.used = 0x40;
    const uint64_t far_before = e.far_calls;
    // Adding the offset as unsigned wraps around for negative offsets, giving next + rel.
    const void* target = reinterpret_cast<const void*>(next + static_cast<uintptr_t>(c.rel));
    e.emit_call(target);
    if (c.near) {
      // A near call is E8 plus rel32: 0x40 + 5 = 0x45, and no far call is counted.
      EXPECT_EQ(e.used, 0x45u) << c.rel;
      EXPECT_EQ(e.far_calls, far_before) << c.rel;
      int32_t rel;
      std::memcpy(&rel, e.code + 0x41, 4);
      EXPECT_EQ(e.code[0x40], 0xE8);
      EXPECT_EQ(rel, c.rel);
    } else {
      // A far call is movabs rax (48 B8 plus imm64) followed by call rax (FF D0): 0x40 + 12 =
      // 0x4C, with the address at 0x42.
      EXPECT_EQ(e.used, 0x4Cu) << c.rel;
      EXPECT_EQ(e.far_calls, far_before + 1) << c.rel;
      uint64_t imm;
      std::memcpy(&imm, e.code + 0x42, 8);
      EXPECT_EQ(imm, reinterpret_cast<uint64_t>(target));
    }
  }
  // Only the two cases beyond rel32 reach were counted.
  EXPECT_EQ(e.far_calls, 2u);
}

// Restarting is the only way to forget code: the prologue writes from offset 0.
// Alignment pads from every position to the boundary with the long no-op
// forms, one instruction per nine bytes at most, each read back by objdump.
TEST(X64Encoding, AlignmentPadsWithNoOperations) {
  // Built with place_buffer rather than the test Emitter.
  X64Emitter e;
  ASSERT_TRUE(e.place_buffer(0x1000));
  // Every start position in three 32-byte blocks.
  for (uint32_t start = 0; start < 96; ++start) {
    e.used = start;
    e.emit_align(32);
    EXPECT_EQ(e.used % 32, 0u) << start;
    // Fewer than 32 bytes are added, so an aligned start gets none.
    EXPECT_LT(e.used - start, 32u) << start;
  }
  // The reading of a single no-op of 1 to 9 bytes; some texts repeat because objdump prints a zero
  // displacement as "+0x0" whatever its width.
  static const char* const forms[9] = {"nop",
                                       "xchg ax,ax",
                                       "nop DWORD PTR [rax]",
                                       "nop DWORD PTR [rax+0x0]",
                                       "nop DWORD PTR [rax+rax*1+0x0]",
                                       "nop WORD PTR [rax+rax*1+0x0]",
                                       "nop DWORD PTR [rax+0x0]",
                                       "nop DWORD PTR [rax+rax*1+0x0]",
                                       "nop WORD PTR [rax+rax*1+0x0]"};
  test::X64DisassemblyCheck check;
  for (uint32_t n = 1; n <= 9; ++n) {
    // An n-byte gap just before 64, filled by one no-op.
    e.used = 64 - n;
    e.emit_align(64);
    // Only the padding bytes are disassembled, and they must form one instruction of the expected
    // reading.
    check.add(std::vector<uint8_t>(e.code + 64 - n, e.code + 64), forms[n - 1], std::to_string(n) + " bytes");
  }
  // A gap of 20 bytes: 9, 9 and 2.
  e.used = 108;
  // From 108 to 128 are 20 bytes: 9 at 108-116, 9 at 117-125 and 2 at 126-127.
  e.emit_align(128);
  check.add(std::vector<uint8_t>(e.code + 108, e.code + 117), forms[8], "the first of three");
  check.add(std::vector<uint8_t>(e.code + 126, e.code + 128), forms[1], "the last of three");
  for (const std::string& failure : check.run()) ADD_FAILURE() << failure;
}

// Emitting the prologue restarts the buffer at offset 0, whatever was emitted before.
TEST(X64Emitter, PrologueRestartsTheBuffer) {
  Emitter e;
  e.emit_prologue();
  // 100 loads of 6 bytes, plus a 19-byte prologue and a 17-byte epilogue, make 636 bytes.
  for (int i = 0; i < 100; ++i) e.emit_reg_mem(0x8B, 1, i);
  e.exit_offset = e.used;
  e.emit_epilogue();
  ASSERT_GT(e.used, 600u);
  // emitted() resets used itself, so this captures the 19 bytes a prologue writes.
  const Bytes8 prologue = emitted(e, [](X64Emitter& x) { x.emit_prologue(); });
  // Spoiling byte 0 shows that the next prologue rewrites it rather than skipping ahead.
  e.code[0] = 0xCC;
  e.emit_prologue();
  EXPECT_EQ(e.used, 19u);
  EXPECT_EQ(Bytes8(e.code, e.code + 19), prologue);
  e.emit_bytes({0x90});
  EXPECT_EQ(e.code[19], 0x90);
  EXPECT_EQ(e.used, 20u);
}

// A new buffer resets the write position and exit offset but keeps the far-call count.
TEST(X64Emitter, TakingABufferStartsOverButKeepsTheFarCallCount) {
  X64Emitter e;
  // A default emitter has no buffer until one is placed or taken.
  EXPECT_EQ(e.code, nullptr);
  ASSERT_TRUE(e.place_buffer(0x10000));
  EXPECT_NE(e.code, nullptr);
  EXPECT_EQ(e.capacity, 0x10000u);
  // kFarTarget is out of rel32 reach of any buffer, so this call counts as far.
  e.emit_call(kFarTarget);
  e.exit_offset = 5;
  ASSERT_EQ(e.far_calls, 1u);
  e.take_buffer(CodeMemory::at(nullptr, 0x2000));
  EXPECT_EQ(e.used, 0u);
  EXPECT_EQ(e.exit_offset, 0u);
  EXPECT_EQ(e.capacity, 0x2000u);
  EXPECT_EQ(e.far_calls, 1u);
  // A failed placement leaves no buffer.
  e.take_buffer(CodeMemory());
  EXPECT_EQ(e.code, nullptr);
  EXPECT_EQ(e.capacity, 0u);
}

// ---------------------------------------------------------------------------
// Running generated code.

struct CallState {
  // Read by the generated stub at offsets from rbx, into the four argument registers.
  uint32_t args[4];
  // The low and high halves of combine4's 64-bit result, stored as two 32-bit writes.
  uint32_t result_low;
  uint32_t result_high;
  // r12d as it was after the call, to show the helper kept it.
  uint32_t after_call;
};

// What combine4 received, since its arguments could otherwise be lost when it scribbles over its
// frame.
uint64_t g_seen_args[4];
// rbp as pushed by combine4, masked to its low 4 bits; 0 means rsp was 16-byte aligned at the
// call.
uintptr_t g_frame_alignment;

// With args[0] = 0x12345678, the product with 1000003 exceeds 32 bits, so the result's high half
// is nonzero and both stores are tested.
uint64_t expected_result(const uint64_t a[4]) { return a[0] * 1000003u + a[1] * 1009u + a[2] * 17u + a[3]; }

// A helper of the kind generated code calls: four arguments, 64-bit result.
VESK_MS_ABI __attribute__((noinline)) uint64_t combine4(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  // The arguments are taken first: a compiler may keep them in the home space
  // (GCC does at -O0), which is scribbled over below.
  g_seen_args[0] = a;
  g_seen_args[1] = b;
  g_seen_args[2] = c;
  g_seen_args[3] = d;
  // At the call rsp is 16-byte aligned, so the frame pointer pushed here sits
  // at a multiple of 16. The 32 bytes above the return address belong to the
  // callee: scribble over them as a callee may.
  volatile uint64_t* frame = static_cast<uint64_t*>(__builtin_frame_address(0));
  // In combine4, frame[0] is the pushed rbp and frame[1] the return address; an aligned rsp at the
  // call puts the frame pointer at a multiple of 16.
  g_frame_alignment = reinterpret_cast<uintptr_t>(frame) & 15;
  // frame[2] to frame[5] are the 32-byte home space the caller reserves; overwriting it fails the
  // test if the stub kept anything there.
  for (int i = 2; i < 6; ++i) frame[i] = 0xDEADBEEFDEADBEEFull;
  return expected_result(g_seen_args);
}

// Calls entry(state, nullptr) as the Microsoft convention asks, with marks in
// rbx, rbp, r12-r15, rsi and rdi, and writes what those registers hold
// afterwards to out[0..7].
extern "C" void vesk_test_call_marked(X64Entry entry, void* state, uint64_t* out);
// The trampoline takes the entry in rdi, the state in rsi and out in rdx. It saves the System V
// callee-saved registers and pushes out so it survives the call, then passes the state in rcx and
// zero in rdx. It loads the marks and reserves the 32-byte home space. From the ≡ 8 (mod 16) rsp
// at entry, seven pushes make it ≡ 0, so the generated code is entered with the usual ≡ 8. rsi and
// rdi are caller-saved in System V and so are not saved here.
asm(R"(
  .text
  .p2align 4
  .globl vesk_test_call_marked
  .type vesk_test_call_marked, @function
vesk_test_call_marked:
  push %rbx
  push %rbp
  push %r12
  push %r13
  push %r14
  push %r15
  push %rdx
  mov %rdi, %rax
  mov %rsi, %rcx
  xor %edx, %edx
  movabs $0x1111111111111111, %rbx
  movabs $0x2222222222222222, %rbp
  movabs $0x3333333333333333, %r12
  movabs $0x4444444444444444, %r13
  movabs $0x5555555555555555, %r14
  movabs $0x6666666666666666, %r15
  movabs $0x7777777777777777, %rsi
  movabs $0x1212121212121212, %rdi
  sub $32, %rsp
  call *%rax
  add $32, %rsp
  pop %rdx
  mov %rbx, 0(%rdx)
  mov %rbp, 8(%rdx)
  mov %r12, 16(%rdx)
  mov %r13, 24(%rdx)
  mov %r14, 32(%rdx)
  mov %r15, 40(%rdx)
  mov %rsi, 48(%rdx)
  mov %rdi, 56(%rdx)
  pop %r15
  pop %r14
  pop %r13
  pop %r12
  pop %rbp
  pop %rbx
  ret
  .size vesk_test_call_marked, .-vesk_test_call_marked
)");

// In the order the trampoline writes registers to out: rbx, rbp, r12 to r15, rsi, rdi.
const uint64_t kMarks[8] = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333, 0x4444444444444444,
                            0x5555555555555555, 0x6666666666666666, 0x7777777777777777, 0x1212121212121212};

// An entry stub that loads four arguments from the state, calls combine4,
// stores its result, overwrites every register the prologue saved and
// leaves through the epilogue. Returns the offset of the call.
uint32_t emit_call_program(X64Emitter& e) {
  // The prologue pushes eight registers, subtracts 0x28 and moves rcx (the state) into rbx. From
  // the ≡ 8 rsp at entry, 64 + 40 bytes give ≡ 0 at the call, which combine4 checks.
  e.emit_prologue();
  // Byte offsets from rbx, which the prologue set to the state pointer.
  const int32_t args = offsetof(CallState, args);
  // The four Microsoft argument registers; 32-bit loads zero the upper halves, so combine4 sees
  // each uint32 unchanged, 0xFFFFFFFF included.
  e.emit_reg_mem(0x8B, 1, args);       // ecx
  e.emit_reg_mem(0x8B, 2, args + 4);   // edx
  e.emit_reg_mem(0x8B, 8, args + 8);   // r8d
  e.emit_reg_mem(0x8B, 9, args + 12);  // r9d
  // r12 and r13 are kept across the call by the helper; the test reads them back.
  e.emit_reg_reg(0x89, 12, 1);  // mov r12d, ecx
  // Recorded before the call, so the tests can tell whether it came out near (E8) or far (48 B8).
  const uint32_t call_at = e.used;
  e.emit_call(&combine4);
  e.emit_store_eax(offsetof(CallState, result_low));
  // rax still holds the full 64-bit result; shifting it down exposes the high half for the second
  // store.
  e.emit_bytes({0x48, 0xC1, 0xE8, 0x20});  // shr rax, 32
  e.emit_store_eax(offsetof(CallState, result_high));
  // r12d is still the first argument if the helper kept it.
  e.emit_reg_mem(0x89, 12, offsetof(CallState, after_call));  // r12d survived the call
  // Clobbers every saved register but rbx (still the state pointer), so the caller's marks come
  // back only if the epilogue restores them; the last xor also sets ZF.
  for (unsigned r : {5u, 6u, 7u, 12u, 13u, 14u, 15u}) e.emit_reg_reg(0x31, r, r);  // xor r, r
  // ZF is set by the xor, so this jne falls through; it returns its open rel32 offset.
  const uint32_t skip = e.emit_jne();  // ZF is set: not taken
  // 5 bytes of jmp plus the 1-byte int3 land right after the int3.
  e.emit_jmp(e.used + 5 + 1);          // over the int3 below
  e.emit_bytes({0xCC});
  // Both paths skip the int3; if either went wrong, execution would hit it.
  patch_rel32(e.code, e.used, skip);
  // The exit is the epilogue, which undoes the prologue and returns.
  e.exit_offset = e.used;
  e.emit_epilogue();
  return call_at;
}

void run_call_program(X64Emitter& e) {
  // The last argument is 0xFFFFFFFF, so a sign-extending load would hand combine4 a different
  // 64-bit value.
  CallState state = {{0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0xFFFFFFFF}, 0, 0, 0};
  uint64_t out[8] = {};
  // An impossible alignment, so a helper that never ran fails the alignment check.
  g_frame_alignment = 99;
  vesk_test_call_marked(e.entry(), &state, out);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g_seen_args[i], state.args[i]) << "argument " << i;
  const uint64_t want = expected_result(g_seen_args);
  EXPECT_EQ(state.result_low, static_cast<uint32_t>(want));
  EXPECT_EQ(state.result_high, static_cast<uint32_t>(want >> 32));
  // Guards the high-half store against a result that would pass with zeros.
  EXPECT_NE(want >> 32, 0u);
  EXPECT_EQ(state.after_call, state.args[0]);
  EXPECT_EQ(g_frame_alignment, 0u) << "rsp not 16-byte aligned at the call";
  const char* names[8] = {"rbx", "rbp", "r12", "r13", "r14", "r15", "rsi", "rdi"};
  // Each mark must come back, or the generated code broke a register its caller relies on.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], kMarks[i]) << names[i] << " not kept for the caller";
}

// With place_buffer, combine4 was within reach: the call is E8 and no far call is counted.
TEST(X64Execution, NearCallToAMicrosoftConventionHelperRuns) {
  X64Emitter e;
  ASSERT_TRUE(e.place_buffer(0x10000));
  const uint32_t call_at = emit_call_program(e);
  EXPECT_EQ(e.code[call_at], 0xE8);
  EXPECT_EQ(e.far_calls, 0u);
  run_call_program(e);
}

// A buffer more than rel32 reach away forces the movabs/call rax form.
TEST(X64Execution, FarCallToAMicrosoftConventionHelperRuns) {
  X64Emitter e;
  // combine4 is code of this program, as the placement anchor is: no rel32
  // from the buffer reaches it.
  e.take_buffer(test::far_code_memory(0x10000));
  // Code is null when no such region could be had.
  ASSERT_NE(e.code, nullptr) << "no free memory 8 GB or more away from the program";
  const uint32_t call_at = emit_call_program(e);
  // The far form's bytes: 48 B8 and the imm64 at call_at, then FF D0 at call_at + 10.
  EXPECT_EQ(e.code[call_at], 0x48);
  EXPECT_EQ(e.code[call_at + 1], 0xB8);
  EXPECT_EQ(e.code[call_at + 10], 0xFF);
  EXPECT_EQ(e.code[call_at + 11], 0xD0);
  EXPECT_EQ(e.far_calls, 1u);
  run_call_program(e);
  // Emitting the program again counts again: the count is never reset.
  emit_call_program(e);
  EXPECT_EQ(e.far_calls, 2u);
  // The program emitted a second time over the first still runs correctly.
  run_call_program(e);
}

// ---------------------------------------------------------------------------
// Running past the buffer's end stops the process before a byte is written.

// An emitter whose buffer of 4 KB is followed by an inaccessible page, so a
// write past the end would crash instead of printing the fatal line.
struct GuardedEmitter : X64Emitter {
  // Takes 8 KB, makes the second page inaccessible, and reports only the first 4 KB as capacity,
  // so any byte written past capacity faults.
  GuardedEmitter() {
    take_buffer(CodeMemory::at(nullptr, 0x2000));
    if (code) mprotect(code + 0x1000, 0x1000, PROT_NONE);
    capacity = 0x1000;
  }
};

struct OverrunCase {
  const char* name;
  Emit emit;
  uint32_t length;
};

TEST(X64EmitterDeathTest, EveryOperationStopsInsteadOfRunningPastTheEnd) {
  // Each operation with the exact number of bytes it writes for these operands.
  const OverrunCase cases[] = {
      {"epilogue", [](X64Emitter& e) { e.emit_epilogue(); }, 17},
      {"bytes", [](X64Emitter& e) { e.emit_bytes({1, 2, 3}); }, 3},
      {"imm32", [](X64Emitter& e) { e.emit_imm32(7); }, 4},
      {"near call", [](X64Emitter& e) { e.emit_call(e.code); }, 5},
      {"far call", [](X64Emitter& e) { e.emit_call(kFarTarget); }, 12},
      {"jmp", [](X64Emitter& e) { e.emit_jmp(0); }, 5},
      {"jcc", [](X64Emitter& e) { e.emit_jcc(0x84); }, 6},
      {"jne", [](X64Emitter& e) { e.emit_jne(); }, 6},
      {"jmp forward", [](X64Emitter& e) { e.emit_jmp_forward(); }, 5},
      {"memory form", [](X64Emitter& e) { e.emit_load(x64::r12, x64_mem(x64::r13, x64::r9, 8, 0x100)); }, 8},
      {"register form", [](X64Emitter& e) { e.emit_shrd_imm(x64::r9, x64::rsi, 16); }, 5},
      {"reg mem", [](X64Emitter& e) { e.emit_reg_mem(0x8B, 1, 0); }, 6},
      {"reg mem r9", [](X64Emitter& e) { e.emit_reg_mem(0x8B, 9, 0); }, 7},
      {"store eax", [](X64Emitter& e) { e.emit_store_eax(0); }, 6},
      {"reg reg", [](X64Emitter& e) { e.emit_reg_reg(0x89, 1, 2); }, 2},
      {"reg reg rex", [](X64Emitter& e) { e.emit_reg_reg(0x89, 9, 2); }, 3},
      {"indexed", [](X64Emitter& e) { e.emit_reg_mem_indexed(0x8B, 0, 1, 4, 0); }, 7},
      {"indexed r8", [](X64Emitter& e) { e.emit_reg_mem_indexed(0x8B, 8, 1, 4, 0); }, 8},
      {"alu imm8", [](X64Emitter& e) { e.emit_alu_imm(0, 1, 1); }, 3},
      {"alu imm32 r9", [](X64Emitter& e) { e.emit_alu_imm(0, 9, 1000); }, 7},
      {"shl", [](X64Emitter& e) { e.emit_shl_imm(10, 1); }, 4},
      {"alu eax ecx", [](X64Emitter& e) { e.emit_alu_eax_ecx(6); }, 2},
      {"reg edx", [](X64Emitter& e) { e.emit_reg_edx(0x89, 8); }, 3},
      {"setcc", [](X64Emitter& e) { e.emit_setcc(4, 1); }, 6},
      {"setcc rex", [](X64Emitter& e) { e.emit_setcc(4, 6); }, 8},
      {"setcc r9", [](X64Emitter& e) { e.emit_setcc_r9(4); }, 8},
  };
  GuardedEmitter e;
  ASSERT_NE(e.code, nullptr);
  for (const OverrunCase& c : cases) {
    // Exactly filling the buffer is fine...
    e.used = e.capacity - c.length;
    c.emit(e);
    EXPECT_EQ(e.used, e.capacity) << c.name;
    // ...one byte less room is not.
    e.used = e.capacity - c.length + 1;
    // EXPECT_DEATH runs the failing emit in a child, so the parent emitter is left as it was for
    // the next case.
    EXPECT_DEATH(c.emit(e), "FATAL: x86-64 code buffer overrun") << c.name;
  }
}

// A buffer must hold the prologue's 19 bytes, whatever the write position was.
TEST(X64EmitterDeathTest, NoBufferAndATinyBufferStop) {
  X64Emitter none;
  // With no buffer, capacity is 0, and the message gives the size, the offset and the buffer size.
  EXPECT_DEATH(none.emit_prologue(), "FATAL: x86-64 code buffer overrun: 19 bytes at offset 0 of a 0-byte buffer");
  GuardedEmitter e;
  // The stale position of 100 does not matter, because the prologue writes from 0.
  e.used = 100;
  e.capacity = 18;
  EXPECT_DEATH(e.emit_prologue(), "FATAL: x86-64 code buffer overrun");
  e.capacity = 19;
  // With a capacity of exactly 19 the prologue fits and leaves used at 19.
  e.emit_prologue();
  EXPECT_EQ(e.used, 19u);
}

// Index 4 means "no index" in a SIB byte and the REX only reaches r8: these
// would silently address something else.
TEST(X64EmitterDeathTest, IndexedFormsOutsideTheirRangeStop) {
  Emitter e;
  // Index 4 in SIB means no index.
  EXPECT_DEATH(e.emit_reg_mem_indexed(0x8B, 0, 4, 4, 0), "FATAL: x86-64 emitter: no indexed form");
  // The indexed form's index goes up to 7 only.
  EXPECT_DEATH(e.emit_reg_mem_indexed(0x8B, 0, 8, 4, 0), "FATAL: x86-64 emitter: no indexed form");
  // The data register goes up to r8.
  EXPECT_DEATH(e.emit_reg_mem_indexed(0x8B, 9, 1, 4, 0), "FATAL: x86-64 emitter: no indexed form");
  // Scale 3 has no encoding.
  EXPECT_DEATH(e.emit_reg_mem_indexed(0x8B, 0, 1, 3, 0), "FATAL: x86-64 emitter: no indexed form");
}

// The ARM7 translator's operations: every register in each role, the memory
// form on every base with displacements at the 8-bit limits.
TEST(X64Encoding, Arm7TranslatorFormsReadBackThroughObjdump) {
  // The operations here (cmc, bt between registers, movzx of a byte from memory) are each checked
  // against objdump.
  Emitter e;
  test::X64DisassemblyCheck check;
  auto add = [&](const Emit& emit, const std::string& text) { check.add(emitted(e, emit), text, text); };
  add([](X64Emitter& x) { x.emit_cmc(); }, "cmc");
  for (unsigned r = 0; r < 16; ++r) {
    for (unsigned b = 0; b < 16; ++b) {
      // Every register pair, so REX.R and REX.B are each tested alone and together.
      add([&](X64Emitter& x) { x.emit_bt(r, b); }, std::string("bt ") + kReg32[r] + "," + kReg32[b]);
    }
    for (unsigned base = 0; base < 16; ++base) {
      // 0 and 127 fit the short forms; -129 and 0x7FFFFC need disp32.
      for (int32_t disp : {0, 127, -129, 0x7FFFFC}) {
        const X64Mem m = x64_mem(base, disp);
        add([&](X64Emitter& x) { x.emit_load_zx8(r, m); },
            std::string("movzx ") + kReg32[r] + ",BYTE PTR " + mem_text(m));
      }
    }
    // r13 as base with r8 as index needs REX.B and REX.X, and a zero disp8 that reads as "+0x0".
    add([&](X64Emitter& x) { x.emit_load_zx8(r, x64_mem(x64::r13, x64::r8, 1)); },
        std::string("movzx ") + kReg32[r] + ",BYTE PTR [r13+r8*1+0x0]");
  }
  // Guards the loops: 1 + 16 × (16 + 64 + 1) = 1297 readings.
  ASSERT_GT(check.size(), 1000u);
  for (const std::string& failure : check.run()) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace vesk

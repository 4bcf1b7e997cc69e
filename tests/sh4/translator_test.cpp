// The translator's code: the entry stub byte by byte, the sequences of the
// instruction kinds on the register cache and the load and store fast paths
// (read back through objdump), the cache's loads and write-backs around
// calls and slow paths, the budget refund of a taken BT, the restart of a
// nearly full buffer, far calls, and the odd JMP target.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/code_memory.h"
#include "sh4/host_code.h"
#include "sh4/sh4.h"
#include "support/far_code_memory.h"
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

// VESK_SH4_FASTMEM off while it lives: CPUs that turn translation on then
// make code that tests each access's range and walks the page tables, whose
// bytes the tests below fix.
struct NoFastMemory {
  NoFastMemory() {
    const char* old = std::getenv("VESK_SH4_FASTMEM");
    kept = old ? old : "";
    had = old != nullptr;
    setenv("VESK_SH4_FASTMEM", "0", 1);
  }
  ~NoFastMemory() {
    if (had) {
      setenv("VESK_SH4_FASTMEM", kept.c_str(), 1);
    } else {
      unsetenv("VESK_SH4_FASTMEM");
    }
  }
  std::string kept;
  bool had = false;
  NoFastMemory(const NoFastMemory&) = delete;
  NoFastMemory& operator=(const NoFastMemory&) = delete;
};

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
  const uint8_t* body() { return host().code + block.host_offset; }
  // The block's code as objdump reads it, up to the first call-out (its
  // mov rdx, op address), or all of it.
  std::vector<std::string> text(bool whole = false) {
    std::vector<std::string> lines;
    const uint8_t* end = host().code + host().used;
    for (const auto& i : test::disassemble_x64(std::vector<uint8_t>(body(), end))) {
      if (!whole && i.text.rfind("mov rcx,rbx", 0) == 0) break;
      lines.push_back(i.text);
    }
    return lines;
  }
};

// The load of a page table's address, which translated code reads from its
// field in the CPU (objdump's text).
std::string table_load(const Sh4HostCode& h, bool store) {
  char text[64];
  std::snprintf(text, sizeof text, "mov rdx,QWORD PTR [rbx+0x%x]", store ? h.write_table_at : h.read_table_at);
  return text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : "; ") + l;
  return out;
}

// An expected line with "{k}" for the memory operand of register-file word k
// ([rbx + the file's place + 4k]).
std::string expand(const std::string& text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '{') {
      out += text[k];
      continue;
    }
    const size_t end = text.find('}', k);
    const unsigned word = static_cast<unsigned>(std::stoul(text.substr(k + 1, end - k - 1)));
    char operand[32];
    std::snprintf(operand, sizeof operand, "[rbx+0x%x]", Sh4HostCode::slot(word).disp);
    out += operand;
    k = end;
  }
  return out;
}

std::vector<std::string> expand(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(expand(l));
  return out;
}

// The FPU mode check at the entry of a block that relies on PR and SZ
// (`modes`: FPSCR's bits 19 and 20 as translated): other modes give the
// block's `length` back to the budget (held in ebp), store PC at the
// block's `start` (a direct link enters without it), set the miss flag and
// leave.
std::vector<std::string> mode_check(const Sh4HostCode& h, uint32_t modes, uint32_t length, uint32_t start,
                                    std::vector<std::string> then) {
  char cmp[40], add[64], pc[64], flag[64];
  std::snprintf(cmp, sizeof cmp, "cmp eax,0x%x", modes);
  std::snprintf(add, sizeof add, "add ebp,0x%x", length);
  std::snprintf(pc, sizeof pc, "mov DWORD PTR {16},0x%x", start);
  std::snprintf(flag, sizeof flag, "mov BYTE PTR [rbx+0x%x],0x1", h.fpu_mode_miss_at);
  std::vector<std::string> lines = {
      "mov eax,DWORD PTR {69}", "and eax,0x180000", cmp, "je", add, pc, flag, "jmp"};
  lines.insert(lines.end(), then.begin(), then.end());
  return lines;
}

// Jump lines compared by their mnemonic only (targets are buffer offsets).
void jumps_by_mnemonic(std::vector<std::string>& got, const std::vector<std::string>& expected) {
  for (size_t k = 0; k < got.size() && k < expected.size(); ++k)
    if (expected[k] == "jne" || expected[k] == "je" || expected[k] == "jmp") got[k] = got[k].substr(0, got[k].find(' '));
}

// The entry stub keeps xmm6-xmm15 (the floating-point cache's callee-saved
// part): sub rsp, 192 and movups [rsp + 32 + 16k], xmm(6 + k); at the exit
// the loads and add rsp, 192.
void append_xmm_keeping(std::vector<int>& bytes, bool save) {
  if (save) bytes.insert(bytes.end(), {0x48, 0x81, 0xEC, 0xC0, 0x00, 0x00, 0x00});
  for (int k = 0; k < 10; ++k) {
    const int x = 6 + k, at = 32 + 16 * k;
    if (x > 7) bytes.push_back(0x44);
    bytes.insert(bytes.end(), {0x0F, save ? 0x11 : 0x10, 0x84 | (x & 7) << 3, 0x24, at, 0, 0, 0});
  }
  if (!save) bytes.insert(bytes.end(), {0x48, 0x81, 0xC4, 0xC0, 0x00, 0x00, 0x00});
}
constexpr uint32_t stub_size = 264;

// r15 holds the page stamps, or with fast memory the CPU's view + 128.
class Sh4EntryStub : public ::testing::TestWithParam<bool> {};

TEST_P(Sh4EntryStub, IsByteExact) {
  const bool fast = GetParam();
  const char* fast_switch = std::getenv("VESK_SH4_FASTMEM");
  if (fast && fast_switch && std::string(fast_switch) == "0") GTEST_SKIP() << "VESK_SH4_FASTMEM=0";
  std::unique_ptr<NoFastMemory> off;
  if (!fast) off = std::make_unique<NoFastMemory>();
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.enable_host_code();
  ASSERT_TRUE(cpu.host_code_on);
  ASSERT_EQ(cpu.fast_memory_on(), fast);
  Sh4HostCode& h = *cpu.host_code;
  std::vector<int> stub = {0x53, 0x41, 0x54, 0x55, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x56,
                           0x57, 0x48, 0x83, 0xEC, 0x28, 0x48, 0x89, 0xCB};
  append_xmm_keeping(stub, true);
  stub.insert(stub.end(), {0x49, 0xBF});
  append64(stub, fast ? reinterpret_cast<uint64_t>(cpu.fast_memory->base()) + 128
                      : reinterpret_cast<uint64_t>(cpu.page_stamps.get()));
  // The budget into ebp and the chain allowance into r12d (both fields lie
  // beyond a byte's displacement), and out again at the exit.
  ASSERT_GE(h.budget_at, 0x80u);
  ASSERT_GE(h.chain_left_at, 0x80u);
  const auto counters = [&](uint8_t opcode) {
    stub.insert(stub.end(), {opcode, 0xAB});
    append32(stub, h.budget_at);
    stub.insert(stub.end(), {0x44, opcode, 0xA3});
    append32(stub, h.chain_left_at);
  };
  counters(0x8B);
  stub.insert(stub.end(), {0xFF, 0xE2});
  const size_t exit_at = stub.size();
  counters(0x89);
  append_xmm_keeping(stub, false);
  stub.insert(stub.end(), {0x48, 0x83, 0xC4, 0x28, 0x5F, 0x5E, 0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D,
                           0x5D, 0x41, 0x5C, 0x5B, 0xC3});
  EXPECT_EQ(stub.size(), stub_size);
  EXPECT_EQ(h.used, stub_size);
  EXPECT_EQ(h.exit_offset, exit_at);
  EXPECT_TRUE(bytes_match(h.code, stub));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(h.entry), h.code);
  // The hot fields and the register file are reached from rbx.
  const auto* base = reinterpret_cast<const uint8_t*>(&cpu);
  EXPECT_EQ(base + Sh4HostCode::slot(sh4r::pc).disp, reinterpret_cast<const uint8_t*>(&cpu.pc()));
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
  EXPECT_GT(h.used, stub_size);
  cpu.enable_host_code();
  EXPECT_EQ(cpu.host_code->code, buffer);
  EXPECT_TRUE(cpu.kept_blocks.empty());
  EXPECT_EQ(h.used, stub_size);
}
INSTANTIATE_TEST_SUITE_P(Sh4Translator, Sh4EntryStub, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithFastMemory" : "WithoutFastMemory";
                         });

struct KindCase {
  const char* what;
  std::vector<uint16_t> code;
  uint32_t fpscr;
  std::vector<std::string> text;  // up to the SLEEP's call-out
  bool checked = false;           // behind the FPU mode check
};

// Each kind on the register cache: the host registers rsi, rdi, r8, ... are
// handed out in that order, a guest register is loaded from its slot ({k}:
// word k of the register file, reached from rbx) on first use, and every
// register the block changed is stored back before the SLEEP that ends it
// is called out; T is word 27, MACH and MACL words 21 and 22.
TEST(Sh4Translator, EachKindHasItsSequence) {
#ifndef VESK_OBJDUMP
  GTEST_SKIP() << "no objdump";
#endif
  const std::vector<KindCase> cases = {
      {"MOV R1,R2", {0x6213}, 0, {"mov esi,DWORD PTR {1}", "mov edi,esi", "mov DWORD PTR {2},edi"}},
      {"MOV #-1,R3", {0xE3FF}, 0, {"mov esi,0xffffffff", "mov DWORD PTR {3},esi"}},
      {"ADD R1,R2",
       {0x321C},
       0,
       {"mov esi,DWORD PTR {1}", "mov edi,DWORD PTR {2}", "add edi,esi", "mov DWORD PTR {2},edi"}},
      {"ADD #-128,R2", {0x7280}, 0, {"mov esi,DWORD PTR {2}", "add esi,0xffffff80", "mov DWORD PTR {2},esi"}},
      {"AND #0x80,R0", {0xC980}, 0, {"mov esi,DWORD PTR {0}", "and esi,0x80", "mov DWORD PTR {0},esi"}},
      {"NEG R1,R2",
       {0x621B},
       0,
       {"mov esi,DWORD PTR {1}", "mov edi,esi", "neg edi", "mov DWORD PTR {2},edi"}},
      {"TST R1,R2",
       {0x2218},
       0,
       {"mov esi,DWORD PTR {2}", "mov edi,DWORD PTR {1}", "xor r8d,r8d", "test esi,edi", "sete r8b",
        "mov DWORD PTR {27},r8d"}},
      {"CMP/HS R1,R2",
       {0x3212},
       0,
       {"mov esi,DWORD PTR {2}", "mov edi,DWORD PTR {1}", "xor r8d,r8d", "cmp esi,edi", "setae r8b",
        "mov DWORD PTR {27},r8d"}},
      {"CMP/PZ R4",
       {0x4411},
       0,
       {"mov esi,DWORD PTR {4}", "xor edi,edi", "cmp esi,0x0", "setge dil", "mov DWORD PTR {27},edi"}},
      {"EXTS.B R1,R2", {0x621E}, 0, {"mov esi,DWORD PTR {1}", "movsx edi,sil", "mov DWORD PTR {2},edi"}},
      {"EXTU.W R1,R2", {0x621D}, 0, {"mov esi,DWORD PTR {1}", "movzx edi,si", "mov DWORD PTR {2},edi"}},
      {"SHLL R4",
       {0x4400},
       0,
       {"mov esi,DWORD PTR {4}", "xor edi,edi", "shl esi,1", "setb dil", "mov DWORD PTR {4},esi",
        "mov DWORD PTR {27},edi"}},
      {"SHAR R4",
       {0x4421},
       0,
       {"mov esi,DWORD PTR {4}", "xor edi,edi", "sar esi,1", "setb dil", "mov DWORD PTR {4},esi",
        "mov DWORD PTR {27},edi"}},
      {"SHLR16 R4", {0x4429}, 0, {"mov esi,DWORD PTR {4}", "shr esi,0x10", "mov DWORD PTR {4},esi"}},
      {"DT R5",
       {0x4510},
       0,
       {"mov esi,DWORD PTR {5}", "xor edi,edi", "sub esi,0x1", "sete dil", "mov DWORD PTR {5},esi",
        "mov DWORD PTR {27},edi"}},
      {"SETT", {0x0018}, 0, {"mov esi,0x1", "mov DWORD PTR {27},esi"}},
      // T into the host carry (bt), adc, the carry back into T.
      {"ADDC R1,R2",
       {0x321E},
       0,
       {"mov esi,DWORD PTR {1}", "mov edi,DWORD PTR {2}", "mov r8d,DWORD PTR {27}", "bt r8d,0x0",
        "adc edi,esi", "setb r8b", "mov DWORD PTR {2},edi", "mov DWORD PTR {27},r8d"}},
      {"ROTCR R4",
       {0x4425},
       0,
       {"mov esi,DWORD PTR {4}", "mov edi,DWORD PTR {27}", "bt edi,0x0", "rcr esi,1", "setb dil",
        "mov DWORD PTR {4},esi", "mov DWORD PTR {27},edi"}},
      {"NEGC R1,R2",
       {0x621A},
       0,
       {"mov esi,DWORD PTR {1}", "mov edi,DWORD PTR {27}", "xor eax,eax", "bt edi,0x0", "sbb eax,esi",
        "mov r8d,eax", "setb dil", "mov DWORD PTR {27},edi", "mov DWORD PTR {2},r8d"}},
      {"LDS R3,MACL", {0x431A}, 0, {"mov esi,DWORD PTR {3}", "mov edi,esi", "mov DWORD PTR {22},edi"}},
      {"STC GBR,R3", {0x0312}, 0, {"mov esi,DWORD PTR {18}", "mov edi,esi", "mov DWORD PTR {3},edi"}},
      // The forms that used to be called out.
      {"SWAP.B R1,R2",
       {0x6218},
       0,
       {"mov esi,DWORD PTR {1}", "mov edi,esi", "rol di,0x8", "mov DWORD PTR {2},edi"}},
      {"SWAP.W R1,R2",
       {0x6219},
       0,
       {"mov esi,DWORD PTR {1}", "mov edi,esi", "rol edi,0x10", "mov DWORD PTR {2},edi"}},
      {"XTRCT R1,R2",
       {0x221D},
       0,
       {"mov esi,DWORD PTR {1}", "mov edi,DWORD PTR {2}", "shrd edi,esi,0x10", "mov DWORD PTR {2},edi"}},
      {"MULS.W R0,R2",
       {0x220F},
       0,
       {"mov esi,DWORD PTR {2}", "mov edi,DWORD PTR {0}", "movsx eax,si", "movsx ecx,di", "imul eax,ecx",
        "mov r8d,eax", "mov DWORD PTR {22},r8d"}},
      {"MULU.W R0,R2",
       {0x220E},
       0,
       {"mov esi,DWORD PTR {2}", "mov edi,DWORD PTR {0}", "movzx eax,si", "movzx ecx,di", "imul eax,ecx",
        "mov r8d,eax", "mov DWORD PTR {22},r8d"}},
      {"DMULS.L R0,R2",
       {0x320D},
       0,
       {"mov esi,DWORD PTR {2}", "mov edi,DWORD PTR {0}", "movsxd rax,esi", "movsxd rcx,edi", "imul rax,rcx",
        "mov r9d,eax", "shr rax,0x20", "mov r8d,eax", "mov DWORD PTR {21},r8d", "mov DWORD PTR {22},r9d"}},
      {"DMULU.L R0,R2",
       {0x3205},
       0,
       {"mov esi,DWORD PTR {2}", "mov edi,DWORD PTR {0}", "mov eax,esi", "mov ecx,edi", "imul rax,rcx",
        "mov r9d,eax", "shr rax,0x20", "mov r8d,eax", "mov DWORD PTR {21},r8d", "mov DWORD PTR {22},r9d"}},
      // The floating-point kinds: behind the block's mode check (FPSCR, word
      // 69, at {69}), FRn (36 + n) from {36} into the floating-point cache
      // (xmm3, xmm4, ... in that order), FPUL (68) at {68}. The arithmetic
      // runs in xmm0 so that the first operand's NaN wins.
      {"FADD FR1,FR2",
       {0xF210},
       0,
       {"movss xmm3,DWORD PTR {37}", "movss xmm4,DWORD PTR {38}", "movaps xmm0,xmm3", "addss xmm0,xmm4",
        "movaps xmm4,xmm0", "movss DWORD PTR {38},xmm4"},
       true},
      {"FSUB FR1,FR2",
       {0xF211},
       0,
       {"movss xmm3,DWORD PTR {38}", "movss xmm4,DWORD PTR {37}", "movaps xmm0,xmm3", "subss xmm0,xmm4",
        "movaps xmm3,xmm0", "movss DWORD PTR {38},xmm3"},
       true},
      {"FDIV FR1,FR2",
       {0xF213},
       0,
       {"movss xmm3,DWORD PTR {38}", "movss xmm4,DWORD PTR {37}", "movaps xmm0,xmm3", "divss xmm0,xmm4",
        "movaps xmm3,xmm0", "movss DWORD PTR {38},xmm3"},
       true},
      {"FCMP/GT FR1,FR2",
       {0xF215},
       0,
       {"movss xmm3,DWORD PTR {38}", "movss xmm4,DWORD PTR {37}", "xor esi,esi", "ucomiss xmm3,xmm4",
        "seta sil", "mov DWORD PTR {27},esi"},
       true},
      {"FCMP/EQ FR1,FR2",
       {0xF214},
       0,
       {"movss xmm3,DWORD PTR {38}", "movss xmm4,DWORD PTR {37}", "xor esi,esi", "ucomiss xmm3,xmm4",
        "sete sil", "movzx esi,sil", "setnp al", "movzx eax,al", "and esi,eax", "mov DWORD PTR {27},esi"},
       true},
      // FSQRT tests FD first (SR, word 26), which faults.
      {"FSQRT FR2",
       {0xF26D},
       0,
       {"test DWORD PTR {26},0x8000", "jne", "movss xmm3,DWORD PTR {38}", "sqrtss xmm3,xmm3",
        "movss DWORD PTR {38},xmm3"},
       true},
      // FNEG and FABS are the same in either precision: no check.
      {"FNEG FR2",
       {0xF24D},
       0,
       {"movss xmm3,DWORD PTR {38}", "movd eax,xmm3", "xor eax,0x80000000", "movd xmm3,eax",
        "movss DWORD PTR {38},xmm3"}},
      {"FLOAT FPUL,FR2",
       {0xF22D},
       0,
       {"cvtsi2ss xmm3,DWORD PTR {68}", "movss DWORD PTR {38},xmm3"},
       true},
      {"FTRC FR2,FPUL",
       {0xF23D},
       0,
       {"movss xmm3,DWORD PTR {38}", "cvttss2si eax,xmm3", "mov DWORD PTR {68},eax"},
       true},
      // With PR set DR2 = DR0 + DR2: each pair put together from its cached
      // FR words (the low word in lane 0), the sum split back.
      {"FADD DR0,DR2",
       {0xF200},
       1u << 19,
       {"movss xmm3,DWORD PTR {37}", "movss xmm4,DWORD PTR {36}", "movaps xmm0,xmm3", "unpcklps xmm0,xmm4",
        "movss xmm5,DWORD PTR {39}", "movss xmm6,DWORD PTR {38}", "movaps xmm1,xmm5", "unpcklps xmm1,xmm6",
        "addsd xmm0,xmm1", "movaps xmm5,xmm0", "pshufd xmm6,xmm0,0x55", "movss DWORD PTR {39},xmm5",
        "movss DWORD PTR {38},xmm6"},
       true},
      // FSCHG flips SZ in the slot when PR is certainly clear.
      {"FSCHG",
       {0xF3FD},
       0,
       {"mov eax,DWORD PTR {69}", "and eax,0x3fffff", "xor eax,0x100000", "mov DWORD PTR {69},eax"},
       true},
      {"LDS R3,FPUL",
       {0x435A},
       0,
       {"mov esi,DWORD PTR {3}", "test DWORD PTR {26},0x8000", "jne", "mov DWORD PTR {68},esi"}},
      {"STS FPUL,R3",
       {0x035A},
       0,
       {"test DWORD PTR {26},0x8000", "jne", "mov esi,DWORD PTR {68}", "mov DWORD PTR {3},esi"}},
      // FMOV moves one FR word with SZ as translated 0; with SZ 1 a pair
      // (XD2 is XF2 and XF3, words 54 and 55, in their slots; DR4 is FR4
      // and FR5, cached).
      {"FMOV FR1,FR2",
       {0xF21C},
       0,
       {"movss xmm3,DWORD PTR {37}", "movaps xmm4,xmm3", "movss DWORD PTR {38},xmm4"},
       true},
      {"FMOV XD2,DR4",
       {0xF43C},
       1u << 20,
       {"movss xmm3,DWORD PTR {54}", "movss xmm4,DWORD PTR {55}", "movss DWORD PTR {40},xmm3",
        "movss DWORD PTR {41},xmm4"},
       true},
      {"FMOV DR4,XD2",
       {0xF34C},
       1u << 20,
       {"movss xmm3,DWORD PTR {40}", "movss DWORD PTR {54},xmm3", "movss xmm4,DWORD PTR {41}",
        "movss DWORD PTR {55},xmm4"},
       true},
      // NOP: nothing; the SLEEP's call-out follows at once.
      {"NOP", {0x0009}, 0, {}},
  };
  for (const KindCase& c : cases) {
    std::vector<uint16_t> code = c.code;
    code.push_back(0x001B);  // SLEEP ends the block
    Translated t(code, c.fpscr);
    std::vector<std::string> got = t.text();
    const std::vector<std::string> text =
        c.checked ? mode_check(t.host(), c.fpscr, t.block.length, t.block.start, c.text) : c.text;
    jumps_by_mnemonic(got, text);
    EXPECT_EQ(joined(got), joined(expand(text))) << c.what;
  }
}

// A register is loaded once however many ops read it, an op's result stays
// in its host register for the next op, and what the block changed is stored
// back once, before the call that could look at it; after the call the
// cache is empty and loads again.
TEST(Sh4Translator, TheCacheLoadsOnceAndWritesBackBeforeACall) {
#ifndef VESK_OBJDUMP
  GTEST_SKIP() << "no objdump";
#endif
  // ADD R1,R2; ADD R1,R2; XOR R2,R3; DIV0U (called out); ADD R1,R2; SLEEP
  Translated t({0x321C, 0x321C, 0x232A, 0x0019, 0x321C, 0x001B});
  const std::vector<std::string> got = t.text(true);
  const std::vector<std::string> expected = {
      "mov esi,DWORD PTR {1}", "mov edi,DWORD PTR {2}", "add edi,esi", "add edi,esi", "mov r8d,DWORD PTR {3}",
      "xor r8d,edi",
      // R2 and R3 changed, R1 did not: two stores before DIV0U's call-out.
      "mov DWORD PTR {2},edi", "mov DWORD PTR {3},r8d", "mov rcx,rbx"};
  ASSERT_GE(got.size(), expected.size() + 8);
  EXPECT_EQ(joined(std::vector<std::string>(got.begin(), got.begin() + expected.size())),
            joined(expand(expected)));
  // Around the call the budget and the chain allowance go out of their
  // registers and come back; then leave on nonzero, then R1 and R2 loaded
  // again.
  size_t k = expected.size();
  while (k < got.size() && got[k].rfind("call", 0) != 0) ++k;
  ASSERT_LT(k + 6, got.size());
  ASSERT_GE(k, 2u);
  char field[4][64];
  std::snprintf(field[0], sizeof field[0], "mov DWORD PTR [rbx+0x%x],ebp", t.host().budget_at);
  std::snprintf(field[1], sizeof field[1], "mov DWORD PTR [rbx+0x%x],r12d", t.host().chain_left_at);
  std::snprintf(field[2], sizeof field[2], "mov ebp,DWORD PTR [rbx+0x%x]", t.host().budget_at);
  std::snprintf(field[3], sizeof field[3], "mov r12d,DWORD PTR [rbx+0x%x]", t.host().chain_left_at);
  EXPECT_EQ(got[k - 2], field[0]);
  EXPECT_EQ(got[k - 1], field[1]);
  EXPECT_EQ(got[k + 1], field[2]);
  EXPECT_EQ(got[k + 2], field[3]);
  EXPECT_EQ(got[k + 3], "test rax,rax");
  EXPECT_EQ(got[k + 4].substr(0, 4), "jne ");
  EXPECT_EQ(got[k + 5], expand("mov esi,DWORD PTR {1}"));
  EXPECT_EQ(got[k + 6], expand("mov edi,DWORD PTR {2}"));
}

// A conditional branch right behind the compare that set T jumps on the
// compare's flags (T is still set in its register); elsewhere it tests T.
TEST(Sh4Translator, ABranchRightAfterItsCompareJumpsOnTheFlags) {
#ifndef VESK_OBJDUMP
  GTEST_SKIP() << "no objdump";
#endif
  struct Case {
    std::vector<uint16_t> code;
    std::vector<std::string> text;
  };
  const Case cases[] = {
      // CMP/EQ R1,R2; BT: je
      {{0x3210, 0x8901, 0x0009, 0x0009, 0x001B},
       {"mov esi,DWORD PTR {2}", "mov edi,DWORD PTR {1}", "xor r8d,r8d", "cmp esi,edi", "sete r8b", "je"}},
      // CMP/HI R1,R2; BF: the opposite, jbe
      {{0x3216, 0x8B01, 0x0009, 0x0009, 0x001B},
       {"mov esi,DWORD PTR {2}", "mov edi,DWORD PTR {1}", "xor r8d,r8d", "cmp esi,edi", "seta r8b", "jbe"}},
      // DT R3; BF/S with a slot: jne
      {{0x4310, 0x8F01, 0x0009, 0x0009, 0x001B},
       {"mov esi,DWORD PTR {3}", "xor edi,edi", "sub esi,0x1", "sete dil", "jne"}},
      // SETT; NOP; BT: T tested
      {{0x0018, 0x0009, 0x8901, 0x0009, 0x0009, 0x001B}, {"mov esi,0x1", "test sil,0x1", "jne"}},
  };
  for (const Case& c : cases) {
    Translated t(c.code);
    std::vector<std::string> got = t.text();
    ASSERT_GE(got.size(), c.text.size());
    got.resize(c.text.size());
    got.back() = got.back().substr(0, got.back().find(' '));
    EXPECT_EQ(joined(got), joined(expand(c.text)));
  }
}

TEST(Sh4Translator, FmacFusesOnTheHostOnlyWhenAsked) {
#ifndef VESK_OBJDUMP
  GTEST_SKIP() << "no objdump";
#endif
  Translated t({0xF21E, 0x001B});  // FMAC FR0,FR1,FR2
  std::vector<std::string> got = t.text();
  if (t.host().use_fma) {
    const std::vector<std::string> expected =
        mode_check(t.host(), 0, t.block.length, t.block.start,
                   {"movss xmm3,DWORD PTR {37}", "movaps xmm0,xmm3", "movss xmm4,DWORD PTR {38}",
                    "movss xmm5,DWORD PTR {36}", "vfmadd132ss xmm0,xmm4,xmm5", "movaps xmm4,xmm0",
                    "movss DWORD PTR {38},xmm4"});
    jumps_by_mnemonic(got, expected);
    EXPECT_EQ(joined(got), joined(expand(expected)));
  } else {
    EXPECT_TRUE(got.empty());  // the call-out at once
  }
}

TEST(Sh4Translator, LoadAndStoreFastPathsReadBackThroughObjdump) {
#ifndef VESK_OBJDUMP
  GTEST_SKIP() << "no objdump";
#endif
  const NoFastMemory off;
  // MOV.L @(R0,R1),R2 ; MOV.W R2,@-R3 ; MOV.L @R4+,R4 ; SLEEP
  Translated t({0x021E, 0x2325, 0x6446, 0x001B});
  const uint32_t g = t.host().generation_at, a = t.host().activity_at;
  char gen[64], act[64];
  std::snprintf(gen, sizeof gen, "cmp ecx,DWORD PTR [rbx+0x%x]", g);
  std::snprintf(act, sizeof act, "mov BYTE PTR [rbx+0x%x],0x1", a);
  const std::string rt = table_load(t.host(), false), wt = table_load(t.host(), true);
  const std::vector<std::string> expected = {
      // the load: R1 and R0 into the cache, the page of the base R1, the
      // address, the page again by the address when it lies elsewhere, the
      // page's presence, alignment, the access into a free register that
      // becomes R2's
      "mov esi,DWORD PTR {1}", "mov edi,DWORD PTR {0}", "mov ecx,esi", "shr ecx,0xc",
      rt, "mov rdx,QWORD PTR [rdx+rcx*8]", "lea eax,[rsi+rdi*1]", "mov ecx,esi", "xor ecx,eax", "shr ecx,0xc",
      "je", "mov ecx,eax", "shr ecx,0xc", rt, "mov rdx,QWORD PTR [rdx+rcx*8]", "test rdx,rdx", "je",
      "test al,0x3", "jne", "and eax,0xfff", "mov r8d,DWORD PTR [rdx+rax*1]",
      // the store: the same with the pre-decremented address of R3 and the
      // write pages, the page number for the code-page stamp, activity, R2
      // stored from its register, R3 decremented in its own
      "mov r9d,DWORD PTR {3}", "mov ecx,r9d", "shr ecx,0xc", wt, "mov rdx,QWORD PTR [rdx+rcx*8]",
      "lea eax,[r9-0x2]", "mov ecx,r9d", "xor ecx,eax", "shr ecx,0xc", "je", "mov ecx,eax", "shr ecx,0xc",
      wt, "mov rdx,QWORD PTR [rdx+rcx*8]", "mov ecx,eax", "shr ecx,0xc", "test rdx,rdx", "je", "and ecx,0x1ffff",
      "mov ecx,DWORD PTR [r15+rcx*4]", gen, "je", "test al,0x1", "jne", "and eax,0xfff", act,
      "mov WORD PTR [rdx+rax*1],r8w", "add r9d,0xfffffffe",
      // @R4+ into R4: the loaded value stays, no increment
      "mov r10d,DWORD PTR {4}", "mov eax,r10d", "mov ecx,eax", "shr ecx,0xc",
      rt, "mov rdx,QWORD PTR [rdx+rcx*8]", "test rdx,rdx", "je", "test al,0x3", "jne", "and eax,0xfff",
      "mov r10d,DWORD PTR [rdx+rax*1]",
      // the changed registers back before SLEEP's call-out
      "mov DWORD PTR {2},r8d", "mov DWORD PTR {3},r9d", "mov DWORD PTR {4},r10d"};
  std::vector<std::string> got = t.text();
  ASSERT_EQ(got.size(), expected.size()) << joined(got);
  for (size_t k = 0; k < expected.size(); ++k) {
    if (expected[k] == "je" || expected[k] == "jne") {
      EXPECT_EQ(got[k].substr(0, expected[k].size() + 1), expected[k] + " ") << "instruction " << k;
    } else {
      EXPECT_EQ(got[k], expand(expected[k])) << "instruction " << k;
    }
  }
  // Each slow path stores what the cache held at its jumps, calls the
  // handler, drops the kept page entries, loads the cache as the fast path
  // leaves it and jumps back. The first (the load's): nothing changed yet,
  // so no store; R1, R0 and R2 loaded.
  const std::vector<std::string> whole = t.text(true);
  size_t k = expected.size();
  while (k < whole.size() && whole[k].rfind("jmp rax", 0) != 0) ++k;  // the link site's end
  ASSERT_LT(k + 8, whole.size());
  size_t p = k + 1;
  while (p < whole.size() && whole[p] != "mov rcx,rbx") ++p;  // the first slow path's call
  ASSERT_LT(p + 17, whole.size());
  // The budget and the chain allowance go to their fields around the call.
  char counter[4][64];
  std::snprintf(counter[0], sizeof counter[0], "mov DWORD PTR [rbx+0x%x],ebp", t.host().budget_at);
  std::snprintf(counter[1], sizeof counter[1], "mov DWORD PTR [rbx+0x%x],r12d", t.host().chain_left_at);
  std::snprintf(counter[2], sizeof counter[2], "mov ebp,DWORD PTR [rbx+0x%x]", t.host().budget_at);
  std::snprintf(counter[3], sizeof counter[3], "mov r12d,DWORD PTR [rbx+0x%x]", t.host().chain_left_at);
  EXPECT_EQ(whole[p + 2], counter[0]);
  EXPECT_EQ(whole[p + 3], counter[1]);
  EXPECT_EQ(whole[p + 4].substr(0, 5), "call ");
  EXPECT_EQ(whole[p + 5], counter[2]);
  EXPECT_EQ(whole[p + 6], counter[3]);
  EXPECT_EQ(whole[p + 7], "test rax,rax");
  char kept[2][64];
  for (unsigned w = 0; w < 2; ++w)
    std::snprintf(kept[w], sizeof kept[w], "mov QWORD PTR [rbx+0x%x],rax", t.host().reuse_pages_at + 8 * w);
  EXPECT_EQ(whole[p + 9], "xor eax,eax");
  EXPECT_EQ(whole[p + 10], kept[0]);
  EXPECT_EQ(whole[p + 11], kept[1]);
  EXPECT_EQ(whole[p + 12], expand("mov esi,DWORD PTR {1}"));
  EXPECT_EQ(whole[p + 13], expand("mov edi,DWORD PTR {0}"));
  EXPECT_EQ(whole[p + 14], expand("mov r8d,DWORD PTR {2}"));
  EXPECT_EQ(whole[p + 15].substr(0, 4), "jmp ");
  // The second (the store's): R2 is new, so it is stored before the call.
  EXPECT_EQ(whole[p + 16], expand("mov DWORD PTR {2},r8d"));
  EXPECT_EQ(whole[p + 17], "mov rcx,rbx");
}

// FTRV on the host's FMA3: FV0 cached, then row 0 of XMTRX (XF0, XF4, XF8,
// XF12: words 52, 56, 60, 64) against it, FR1 * XF4 rounded first, then the
// fused steps with t moving between xmm1 and xmm0 and the matrix read from
// its slots; the row's result kept aside until the whole vector is done.
TEST(Sh4Translator, FtrvRunsItsRowsOnTheHostsFusedSteps) {
#ifndef VESK_OBJDUMP
  GTEST_SKIP() << "no objdump";
#endif
  Translated t({0xF1FD, 0x001B});  // FTRV XMTRX,FV0
  std::vector<std::string> got = t.text();
  if (!t.host().use_fma) {
    EXPECT_TRUE(got.empty());  // the call-out at once
    return;
  }
  const std::vector<std::string> expected = mode_check(
      t.host(), 0, t.block.length, t.block.start,
      {"test DWORD PTR {26},0x8000", "jne", "movss xmm3,DWORD PTR {36}", "movss xmm4,DWORD PTR {37}",
       "movss xmm5,DWORD PTR {38}", "movss xmm6,DWORD PTR {39}", "movaps xmm1,xmm4", "mulss xmm1,DWORD PTR {56}",
       "movaps xmm0,xmm3", "vfmadd132ss xmm0,xmm1,DWORD PTR {52}", "movaps xmm1,xmm5",
       "vfmadd132ss xmm1,xmm0,DWORD PTR {60}", "movaps xmm0,xmm6", "vfmadd132ss xmm0,xmm1,DWORD PTR {64}",
       "movaps xmm7,xmm0"});
  got.resize(std::min(got.size(), expected.size()));
  jumps_by_mnemonic(got, expected);
  EXPECT_EQ(joined(got), joined(expand(expected)));
}

TEST(Sh4Translator, AnEightByteFmovLoadTakesOneAccessOfTheWholePair) {
#ifndef VESK_OBJDUMP
  GTEST_SKIP() << "no objdump";
#endif
  const NoFastMemory off;
  // FMOV.S @R1,XD2 with SZ set (checked at the block's entry):
  // mov rax, [rdx + rax]; mov XF2 pair, rax.
  Translated t({0xF318, 0x001B}, 1u << 20);
  std::vector<std::string> got = t.text();
  const std::string rt = table_load(t.host(), false);
  const std::vector<std::string> expected =
      mode_check(t.host(), 1u << 20, t.block.length, t.block.start,
                 {"mov esi,DWORD PTR {1}", "mov eax,esi", "mov ecx,eax", "shr ecx,0xc",
                  rt, "mov rdx,QWORD PTR [rdx+rcx*8]", "test rdx,rdx", "je", "test al,0x7", "jne",
                  "and eax,0xfff", "mov rax,QWORD PTR [rdx+rax*1]", "mov QWORD PTR {54},rax"});
  jumps_by_mnemonic(got, expected);
  EXPECT_EQ(joined(got), joined(expand(expected)));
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
      CodeMemory far = test::far_code_memory(Sh4HostCode::buffer_size);
      if (!far) {
        ADD_FAILURE() << "no free memory 8 GB or more from the program";
        return {0, 0, 0};
      }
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
  // The exit code adds 6 to the budget in ebp: 83 C5 06.
  Translated t({0x0018, 0x0009, 0x0009, 0x8907, 0x0009, 0x0009, 0x0009, 0x0009, 0x0009, 0x001B});
  std::vector<int> refund = {0x83, 0xC5, 6};
  const uint8_t* p = t.host().code + t.block.host_offset;
  const uint8_t* end = t.host().code + t.host().used;
  bool found = false;
  for (; p + refund.size() <= end && !found; ++p) found = bytes_match(p, refund);
  EXPECT_TRUE(found);
}

// T is set by a setcc of its register's low byte alone: a register given to
// T after it held another word (here -1, evicted from a full cache) is
// cleared first, so T is 0 or 1 whole when MOVT copies it.
TEST(Sh4Translator, TMadeInARegisterThatHeldAnotherWordIsZeroOrOneWhole) {
  // MOV #-1 into R1-R10, more words than the cache holds; CMP/EQ R3,R4;
  // MOVT R2; SLEEP.
  std::vector<uint16_t> code;
  for (uint16_t n = 1; n <= 10; ++n) code.push_back(uint16_t(0xE0FF | n << 8));
  for (const uint16_t op : {0x3430, 0x0229, 0x001B}) code.push_back(op);
  const RunResult interpreted = run_on_board(code, false);
  const RunResult translated = run_on_board(code, true);
  EXPECT_EQ(interpreted.r2, 1u);
  EXPECT_EQ(translated.r2, 1u);
  EXPECT_EQ(translated.instructions, interpreted.instructions);
}

// After BRA and a slot that cannot fault, PC is known: the chain step is a
// link site for the target (cmp dword [rbx + the idle watch's PC], target);
// a slot that may fault (a load, which may raise an address error) leaves
// PC to be read back from its slot.
TEST(Sh4Translator, ABranchAfterASafeSlotChainsToAConstant) {
  const uint32_t target = origin + 4 + 2 * 6;
  struct Case {
    uint16_t slot;
    bool constant;
  };
  for (const Case c : {Case{0x7201, true}, Case{0x6282, false}}) {  // ADD #1,R2; MOV.L @R8,R2
    Translated t({0xA006, c.slot});
    const uint32_t watched = t.host().watched_pc_at;
    std::vector<int> chain = {0x81};
    if (watched < 0x80) {
      chain.push_back(0x7B);
      chain.push_back(static_cast<int>(watched));
    } else {
      chain.push_back(0xBB);
      append32(chain, watched);
    }
    append32(chain, target);
    const uint8_t* p = t.host().code + t.block.host_offset;
    const uint8_t* end = t.host().code + t.host().used;
    bool found = false;
    for (; p + chain.size() <= end && !found; ++p) found = bytes_match(p, chain);
    EXPECT_EQ(found, c.constant) << std::hex << c.slot;
  }
}

// A loaded value stays in its host register for the next op: EXTU.B R0,R0
// after MOV.B @R8,R0 extends the register the load wrote, and R0 goes back
// to its slot once, before the SLEEP.
TEST(Sh4Translator, ALoadLeavesItsValueInItsRegisterForTheNextOp) {
#ifndef VESK_OBJDUMP
  GTEST_SKIP() << "no objdump";
#endif
  const NoFastMemory off;
  Translated t({0x6080, 0x600C, 0x001B});  // MOV.B @R8,R0; EXTU.B R0,R0; SLEEP
  const std::vector<std::string> got = t.text();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[got.size() - 3], "movsx edi,BYTE PTR [rdx+rax*1]");
  EXPECT_EQ(got[got.size() - 2], "movzx edi,dil");
  EXPECT_EQ(got[got.size() - 1], expand("mov DWORD PTR {0},edi"));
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
  // 36 KB free: the next block goes on in the same buffer.
  board.load_program(origin + 0x100, {0xE305, 0x001B});
  h.used = h.capacity - 36 * 1024;
  cpu.pc() = origin + 0x100;
  cpu.run_state = 0;
  cpu.run(100);
  EXPECT_EQ(cpu.stats.drops, 0u);
  EXPECT_EQ(cpu.kept_blocks.back().host_offset, h.capacity - 36 * 1024);
  EXPECT_EQ(cpu.r(3), 5u);
  // 31 KB free: everything is dropped before the next block is decoded, the
  // stub is emitted again at 0 and the block follows it.
  h.used = h.capacity - 31 * 1024;
  board.load_program(origin + 0x200, {0xE409, 0x001B});
  cpu.pc() = origin + 0x200;
  cpu.run_state = 0;
  cpu.run(100);
  EXPECT_EQ(cpu.stats.drops, 1u);
  ASSERT_EQ(cpu.kept_blocks.size(), 1u);
  EXPECT_EQ(cpu.kept_blocks.front().host_offset, stub_size);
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
#ifndef VESK_OBJDUMP
  GTEST_SKIP() << "no objdump";
#endif
  const auto address = [](const void* p) {
    char text[64];
    std::snprintf(text, sizeof text, "movabs rax,0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return std::string(text);
  };
  Translated mapped({0xD301, 0x001B, 0x0009, 0x0009, 0x5678, 0x1234});  // MOV.L @(4,PC),R3
  EXPECT_EQ(joined(mapped.text()), joined({address(mapped.board.ram_at(origin + 8)),
                                           "mov esi,DWORD PTR [rax]", expand("mov DWORD PTR {3},esi")}));
  // The last instructions of the RAM: the literal lies past its end, so the
  // load is called out at once.
  Translated unmapped({0xD3FF, 0x001B}, 0, 0x8C0FFFFC);
  EXPECT_TRUE(unmapped.text().empty());
  Translated word({0x9301, 0x001B, 0x0009, 0xFFFE}, 0);  // MOV.W @(2,PC),R3: movsx
  EXPECT_EQ(joined(word.text()), joined({address(word.board.ram_at(origin + 6)), "movsx esi,WORD PTR [rax]",
                                         expand("mov DWORD PTR {3},esi")}));
}

// The run loop keeps 32 KB free before each block: the largest blocks made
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
  // MOV #3,R2; DIV0U (called out); SLEEP (called out).
  const std::vector<uint16_t> code = {0xE203, 0x0019, 0x001B};
  uint64_t far_calls = 0;
  const RunResult translated = run_on_board(code, true, 1, &far_calls);
  ASSERT_NE(translated.instructions, 0u);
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

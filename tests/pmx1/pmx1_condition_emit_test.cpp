/*
 * Checks the x64 code that emit_pmx1_condition writes ahead of a translated Pmx1 instruction. For
 * a conditional form it should load thread 0's flags from the core through rbx, test that flag
 * value's bit in the condition's 16-bit mask with bt, and end in a jae whose rel32 is left open,
 * returning where that rel32 sits. For an unconditional form it should write nothing and return 0.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "common/code_memory.h"
#include "common/x64_emitter.h"
#include "pmx1/pmx1_core.h"
#include "pmx1_encoder.h"
#include "support/x64_disassembly.h"

namespace vesk {
namespace {

namespace enc = test::pmx1;

// Gives the emitter a 0x10000-byte code buffer from CodeMemory, so each test has room to emit
// into.
struct Emitter : X64Emitter {
  Emitter() { take_buffer(CodeMemory::at(nullptr, 0x10000)); }
};

// Where translated code finds thread 0's flags: rbx holds the core.
uint32_t nzcv0_displacement() {
  // A throwaway core is built only to measure the offset of regs.nzcv[0] inside it; the 64 KiB
  // video RAM and the empty callback just satisfy the constructor.
  std::vector<unsigned char> vram(1 << 16);
  Pmx1Core core(vram, [](uint32_t, uint32_t) {});
  return static_cast<uint32_t>(reinterpret_cast<const char*>(&core.regs.nzcv[0]) -
                               reinterpret_cast<const char*>(&core));
}

TEST(Pmx1ConditionCode, EmitsTheMaskTestAndAnOpenJae) {
  Emitter e;
  test::X64DisassemblyCheck check;
  const uint32_t disp = nzcv0_displacement();
  const struct {
    uint32_t word;
    uint16_t mask;
  } cases[] = {
      {enc::branch(enc::eq, 3), 0xF0F0},
      {enc::move(enc::ne, 1, 2, 2, 3), 0x0F0F},
      {enc::alu_reg_cond(enc::hi, enc::add, 1, 2, 3, 4, 5), 0x0C0C},
      {enc::compare_cond(enc::ge, false, 1, 7, 2), 0xAA55},
      {enc::implicit(enc::lt, 2, 1), 0x55AA},
      {enc::alu_shifted(enc::gt, enc::shl, 1, 2, 3, 4, 5), 0x0A05},
  };
  for (const auto& c : cases) {
    Pmx1Op op{};
    op.decode(c.word);
    // Rewinding used makes every case emit from e.code, so the byte count and the returned offset
    // are per case.
    e.used = 0;
    uint32_t open = emit_pmx1_condition(e, op);
    std::vector<uint8_t> bytes(e.code, e.code + e.used);
    // mov eax,[rbx+disp32] is 6 bytes, mov ecx,imm32 is 5, bt ecx,eax is 3 and jae rel32 is 6: 20
    // bytes in all.
    ASSERT_EQ(bytes.size(), 6u + 5 + 3 + 6);
    // The returned offset is that of the jae's last four bytes, its still-open displacement.
    EXPECT_EQ(open, e.used - 4) << "the rel32 of the jae";
    char text[160];
    std::snprintf(text, sizeof text, "mov eax,DWORD PTR [rbx+0x%x]; mov ecx,0x%x; bt ecx,eax; jae @+%zx",
                  disp, c.mask, bytes.size());
    check.add(bytes, text, std::to_string(c.word));
  }
  for (const std::string& failure : check.run()) ADD_FAILURE() << failure;
  EXPECT_EQ(check.size(), 6u);
}

TEST(Pmx1ConditionCode, EmitsNothingWithoutACondition) {
  Emitter e;
  // Condition 0, and forms whose bits 1-4 are operands: alu_to_any's
  // destination class, an immediate's sign and shift bits, a store's bank.
  for (uint32_t word :
       {enc::branch(enc::always, 3), enc::alu_to_any(enc::add, 1, 5, 0, 1, 2),
        enc::alu_imm(enc::add, 1, 1, 0xFFFF, true, true), enc::store_offset(2, 1, 3, 1, 0), enc::nop()}) {
    Pmx1Op op{};
    op.decode(word);
    // A handled kind is required first, so a zero result below means no condition was found, not
    // that the word failed to decode.
    ASSERT_NE(op.kind, static_cast<uint8_t>(Pmx1Op::Kind::unhandled)) << std::hex << word;
    e.used = 0;
    EXPECT_EQ(emit_pmx1_condition(e, op), 0u) << std::hex << word;
    EXPECT_EQ(e.used, 0u) << std::hex << word;
  }
}

}  // namespace
}  // namespace vesk

// The TLCS-90 core's operations, flags, conditions, interrupts, HALT, the EI
// delay and the ROM decode cache, on a plain 64 KB memory. Expected values
// are worked out by hand from the chip's rules.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "io/tlcs90.h"

namespace vesk {
namespace {

using namespace tlcs90_flag;

// A flat 64 KB memory for the core under test. It counts every read so the cache test can see
// whether a step fetched any bytes, and it hands out a pending interrupt vector only through
// acknowledge.
class Memory final : public Tlcs90Bus {
 public:
  uint8_t read(uint16_t address) override {
    // Each call counts, whether it fetches an opcode, an operand or a stack byte.
    ++reads;
    return bytes[address];
  }
  void write(uint16_t address, uint8_t value) override { bytes[address] = value; }
  // Gives the vector only when `iff` is true and a request is set, then clears the request so each
  // request is taken once. Otherwise it returns 0 and the request keeps waiting, which is how the
  // HALT test keeps a request pending while IFF is clear.
  uint16_t acknowledge(bool iff) override {
    if (!iff || !request) return 0;
    uint16_t v = request;
    request = 0;
    return v;
  }
  // Zero-initialised, so any byte a case does not load reads 0, the NOP opcode.
  std::array<uint8_t, 0x10000> bytes{};
  uint16_t request = 0;
  unsigned reads = 0;
};

// The same byte is reached three ways: through the direct-page form (n) with n = 0x20, through
// (HL) with HL = kM, and through -3(SP) with SP = kM + 3.
constexpr uint16_t kM = 0xFF20;  // the memory operand of the cases, direct page 0x20

// One instruction run from 0x100, with its inputs and expected outputs. Worked examples: "mul
// hl,#0x10" starts with HL = 0xFF20 and ends at 0x0200, so only L (0x20) is multiplied (0x20 ×
// 0x10). "div hl,#0x10" turns 0x0123 into quotient 0x12 and remainder 3, giving HL = 0x0312, with
// the remainder in the high byte.
struct Case {
  const char* name;
  std::vector<uint8_t> code;
  uint8_t a, f;
  uint16_t bc, hl, m;  // m: the word at 0xFF20
  uint8_t a_out, f_out;
  uint16_t bc_out, hl_out, m_out;
  // The count `step` must return for this one instruction.
  uint32_t states;
};

// clang-format off
const Case kCases[] = {
  // name                 code                     A     F     BC      HL      m         A'    F'    BC'     HL'     m'      states
  {"add a,#1 overflow",   {0x68, 0x01},            0x7F, 0x00, 0,      0,      0,        0x80, 0x94, 0,      0,      0,      4},
  {"add a,#1 carry",      {0x68, 0x01},            0xFF, 0x00, 0,      0,      0,        0x00, 0x59, 0,      0,      0,      4},
  {"add keeps IFF",       {0x68, 0x01},            0x00, 0x20, 0,      0,      0,        0x01, 0x20, 0,      0,      0,      4},
  {"adc a,#0 with C",     {0x69, 0x00},            0x0F, 0x01, 0,      0,      0,        0x10, 0x10, 0,      0,      0,      4},
  {"sub a,#1 borrow",     {0x6A, 0x01},            0x00, 0x00, 0,      0,      0,        0xFF, 0x9B, 0,      0,      0,      4},
  {"sbc a,#0 with C",     {0x6B, 0x00},            0x00, 0x01, 0,      0,      0,        0xFF, 0x9B, 0,      0,      0,      4},
  {"cp a,#0x80",          {0x6F, 0x80},            0x7F, 0x00, 0,      0,      0,        0x7F, 0x8F, 0,      0,      0,      4},
  {"and a,#0x0f",         {0x6C, 0x0F},            0x3C, 0x29, 0,      0,      0,        0x0C, 0x34, 0,      0,      0,      4},
  {"or a,#1 odd",         {0x6E, 0x01},            0x00, 0x09, 0,      0,      0,        0x01, 0x00, 0,      0,      0,      4},
  {"xor a,a",             {0xFE, 0x65},            0x5A, 0x00, 0,      0,      0,        0x00, 0x44, 0,      0,      0,      4},
  {"add a,(n)",           {0x60, 0x20},            0x01, 0x00, 0,      0,      0x0002,   0x03, 0x00, 0,      0,      2,      8},
  {"inc b to 0x80",       {0x80},                  0x00, 0x09, 0x7F00, 0,      0,        0x00, 0x95, 0x8000, 0,      0,      2},
  {"dec b to 0",          {0x88},                  0x00, 0x08, 0x0100, 0,      0,        0x00, 0x42, 0x0000, 0,      0,      2},
  {"inc bc wraps: X",     {0x90},                  0x00, 0x81, 0xFFFF, 0,      0,        0x00, 0x89, 0x0000, 0,      0,      4},
  {"dec bc: X clears",    {0x98},                  0x00, 0x08, 0x0002, 0,      0,        0x00, 0x00, 0x0001, 0,      0,      4},
  {"inc (n)",             {0x87, 0x20},            0x00, 0x01, 0,      0,      0x00FF,   0x00, 0x51, 0,      0,      0,      10},
  {"add hl,#1 half",      {0x78, 0x01, 0x00},      0x00, 0x00, 0,      0x0FFF, 0,        0x00, 0x10, 0,      0x1000, 0,      6},
  {"add hl,#1 carry",     {0x78, 0x01, 0x00},      0x00, 0x00, 0,      0xFFFF, 0,        0x00, 0x59, 0,      0x0000, 0,      6},
  {"sub hl,#1 overflow",  {0x7A, 0x01, 0x00},      0x00, 0x00, 0,      0x8000, 0,        0x00, 0x16, 0,      0x7FFF, 0,      6},
  {"sub hl,(n)",          {0x72, 0x20},            0x00, 0x00, 0,      0x0005, 0x0005,   0x00, 0x42, 0,      0x0000, 5,      10},
  {"incw (n) to 0x8000",  {0x97, 0x20},            0x00, 0x01, 0,      0,      0x7FFF,   0x00, 0x95, 0,      0,      0x8000, 14},
  {"decw (n) to 0",       {0x9F, 0x20},            0x00, 0x00, 0,      0,      0x0001,   0x00, 0x4A, 0,      0,      0x0000, 14},
  {"rlca keeps S Z V",    {0xA0},                  0x81, 0xD6, 0,      0,      0,        0x03, 0xCD, 0,      0,      0,      2},
  {"rlc b",               {0xF8, 0xA0},            0x00, 0x00, 0x8000, 0,      0,        0x00, 0x09, 0x0100, 0,      0,      4},
  {"sra a",               {0xFE, 0xA5},            0x81, 0x00, 0,      0,      0,        0xC0, 0x8D, 0,      0,      0,      4},
  {"rr a with C",         {0xFE, 0xA3},            0x02, 0x01, 0,      0,      0,        0x81, 0x84, 0,      0,      0,      4},
  {"srl a to 0",          {0xFE, 0xA7},            0x01, 0x00, 0,      0,      0,        0x00, 0x4D, 0,      0,      0,      4},
  {"sla (hl)",            {0xE2, 0xA4},            0x00, 0x00, 0,      kM,     0x00C0,   0x00, 0x89, 0,      kM,     0x0080, 10},
  {"rcf",                 {0x0C},                  0x00, 0xFF, 0,      0,      0,        0x00, 0xE4, 0,      0,      0,      2},
  {"scf",                 {0x0D},                  0x00, 0x12, 0,      0,      0,        0x00, 0x09, 0,      0,      0,      2},
  {"ccf with C",          {0x0E},                  0x00, 0x09, 0,      0,      0,        0x00, 0x10, 0,      0,      0,      2},
  {"ccf without C",       {0x0E},                  0x00, 0x10, 0,      0,      0,        0x00, 0x09, 0,      0,      0,      2},
  {"cpl",                 {0x10},                  0x0F, 0x00, 0,      0,      0,        0xF0, 0x12, 0,      0,      0,      2},
  {"neg",                 {0x11},                  0x01, 0x00, 0,      0,      0,        0xFF, 0x9B, 0,      0,      0,      2},
  {"daa 0x9a",            {0x0B},                  0x9A, 0x00, 0,      0,      0,        0x00, 0x5D, 0,      0,      0,      4},
  {"mul hl,#0x10",        {0x12, 0x10},            0x00, 0x00, 0,      0xFF20, 0,        0x00, 0x00, 0,      0x0200, 0,      16},
  {"div hl,#0x10",        {0x13, 0x10},            0x00, 0x04, 0,      0x0123, 0,        0x00, 0x00, 0,      0x0312, 0,      16},
  {"div quotient > 255",  {0x13, 0x01},            0x00, 0x00, 0,      0x1234, 0,        0x00, 0x04, 0,      0x0034, 0,      16},
  {"div by 0",            {0x13, 0x00},            0x00, 0x00, 0,      0x1234, 0,        0x00, 0x04, 0,      0x34ED, 0,      16},
  {"bit 3,b clear",       {0xF8, 0xAB},            0x00, 0x03, 0,      0,      0,        0x00, 0x51, 0,      0,      0,      4},
  {"bit 3,(n) set",       {0xAB, 0x20},            0x00, 0x40, 0,      0,      0x0008,   0x00, 0x10, 0,      0,      8,      8},
  {"tset 0,a",            {0xFE, 0x18},            0x00, 0x00, 0,      0,      0,        0x01, 0x50, 0,      0,      0,      4},
  {"res 1,(n)",           {0xB1, 0x20},            0x00, 0x00, 0,      0,      0x00FF,   0x00, 0x00, 0,      0,      0xFD,   12},
  {"set 7,(hl)",          {0xE2, 0xBF},            0x00, 0x00, 0,      kM,     0x0001,   0x00, 0x00, 0,      kM,     0x81,   10},
  {"incx with X",         {0x07, 0x20},            0x00, 0x08, 0,      0,      0x0005,   0x00, 0x00, 0,      0,      6,      10},
  {"incx without X",      {0x07, 0x20},            0x00, 0x00, 0,      0,      0x0005,   0x00, 0x00, 0,      0,      5,      6},
  {"decx with X",         {0x0F, 0x20},            0x00, 0x09, 0,      0,      0x0001,   0x00, 0x43, 0,      0,      0,      10},
  {"rld (hl)",            {0xE2, 0x10},            0x12, 0x01, 0,      kM,     0x0034,   0x13, 0x01, 0,      kM,     0x42,   12},
  {"rrd (hl)",            {0xE2, 0x11},            0x12, 0x00, 0,      kM,     0x0034,   0x14, 0x04, 0,      kM,     0x23,   12},
  {"cpi equal",           {0xFE, 0x5C},            0x10, 0x01, 0x0002, kM,     0x0010,   0x10, 0x47, 0x0001, kM + 1, 0x10,   10},
  {"ld a,(hl+a)",         {0xF3, 0x2E},            0xFF, 0x00, 0,      kM + 1, 0x0077,   0x77, 0x00, 0,      kM + 1, 0x77,   14},
  {"ld b,-3(sp)"       ,  {0xF2, 0xFD, 0x28},      0x00, 0x00, 0,      0,      0x0042,   0x00, 0x00, 0x4200, 0,      0x42,   10},
};
// clang-format on

TEST(Tlcs90Operations, FlagsAndResultsByKind) {
  // A fresh bus and core for every case, so no register, flag or memory byte carries over from the
  // case before.
  for (const Case& c : kCases) {
    Memory bus;
    std::vector<uint8_t> code = c.code;
    std::copy(code.begin(), code.end(), bus.bytes.begin() + 0x100);
    // The word is stored low byte first, at kM and then at kM + 1.
    bus.bytes[kM] = static_cast<uint8_t>(c.m);
    bus.bytes[kM + 1] = static_cast<uint8_t>(c.m >> 8);
    // Built without a decode cache, unlike Runner's core.
    Tlcs90 cpu;
    cpu.s.pc = 0x100;
    cpu.s.sp = kM + 3;  // (SP-3) is the operand of the last case
    cpu.a() = c.a;
    cpu.f() = c.f;
    // Pair 0 is BC and pair 2 is HL, the same numbering the disassembler's kReg16 uses.
    cpu.set_pair(0, c.bc);
    cpu.set_pair(2, c.hl);
    uint32_t states = cpu.step(bus);
    SCOPED_TRACE(c.name);
    // Register 6 is A and register 7 is F, the same slots that a() and f() set.
    EXPECT_EQ(cpu.s.r[6], c.a_out);
    EXPECT_EQ(cpu.s.r[7], c.f_out) << std::hex << int(cpu.s.r[7]) << " against " << int(c.f_out);
    EXPECT_EQ(cpu.pair(0), c.bc_out);
    EXPECT_EQ(cpu.pair(2), c.hl_out);
    // The high byte is compared only when the expected word exceeds 0xFF. Byte-sized results such
    // as "res 1,(n)" (0xFD) therefore leave the byte at kM + 1 unchecked.
    EXPECT_EQ(bus.bytes[kM] | (c.m_out > 0xFF ? bus.bytes[kM + 1] << 8 : 0), c.m_out);
    EXPECT_EQ(states, c.states);
    // No case jumps, so PC must move past exactly the listed bytes. This also proves that the
    // decoder took the whole encoding and nothing more.
    EXPECT_EQ(cpu.s.pc, 0x100 + code.size());
  }
}

// Each of the 16 condition codes is checked against six F values that each set zero, one or two of
// S, V, Z and C.
TEST(Tlcs90Operations, ConditionCodes) {
  // F values: none, S, V, S and V, Z, C.
  const uint8_t fs[] = {0x00, S, V, S | V, Z, C};
  // Whether codes 0-7 hold for each F value; 8-15 are their negations.
  const char* const holds[8] = {"000000", "011000", "011010", "000011", "001100", "010100", "000010", "000001"};
  for (unsigned code = 0; code < 16; ++code)
    for (unsigned i = 0; i < 6; ++i) {
      // The `!=` acts as an exclusive or, so codes 8-15 invert the row of code & 7. Example: code
      // 1 row "011000" holds for S alone and for V alone but not for S|V, so code 9 holds for
      // none, S|V, Z and C.
      bool expected = (holds[code & 7][i] == '1') != (code >= 8);
      EXPECT_EQ(tlcs90_condition(code, fs[i]), expected) << "code " << code << " F " << int(fs[i]);
    }
  // F never holds, T always.
  for (unsigned f = 0; f < 256; ++f) {
    // The two codes that ignore F are checked against all 256 values.
    EXPECT_FALSE(tlcs90_condition(0, static_cast<uint8_t>(f)));
    EXPECT_TRUE(tlcs90_condition(8, static_cast<uint8_t>(f)));
  }
}

// Declaring `cache` before `cpu` makes it exist when `cpu{cache}` is initialised, since members
// are built in declaration order. The cache holds one record per ROM address (kRomBytes records).
struct Runner {
  Memory bus;
  std::vector<Tlcs90Op> cache = std::vector<Tlcs90Op>(Tlcs90::kRomBytes);
  Tlcs90 cpu{cache};
  void load(uint16_t at, std::vector<uint8_t> code) { std::copy(code.begin(), code.end(), bus.bytes.begin() + at); }
};

// Each conditional form is run once with its condition true and once with it false; the two counts
// differ except for DJNZ.
TEST(Tlcs90Flow, ConditionalFormsChargeBothCounts) {
  struct Flow {
    const char* name;
    std::vector<uint8_t> code;
    uint8_t f;
    uint16_t bc;
    uint16_t pc_out;
    uint32_t states;
  };
  // Targets are relative to the next instruction. "jr z" with 0x10 at 0x100 lands on 0x102 + 0x10
  // = 0x112. DJNZ with 0xFE (-2) loops back to 0x100 while the decremented count is nonzero: B 2→1
  // jumps, B 1→0 falls through. JRL adds its 16-bit word to 0x102 as well, giving 0x202.
  const Flow flows[] = {
      {"jr z taken", {0xC6, 0x10}, Z, 0, 0x112, 8},
      {"jr z not taken", {0xC6, 0x10}, 0, 0, 0x102, 4},
      {"djnz b taken", {0x18, 0xFE}, 0, 0x0200, 0x100, 10},
      {"djnz b ends", {0x18, 0xFE}, 0, 0x0100, 0x102, 10},  // one count, jump or not
      {"djnz bc taken", {0x19, 0xFE}, 0, 0x0100, 0x100, 10},
      {"djnz bc ends", {0x19, 0xFE}, 0, 0x0001, 0x102, 10},
      {"jp z,(hl) not taken", {0xEA, 0xC6}, 0, 0, 0x102, 6},
      {"jp nz,(hl) taken", {0xEA, 0xCE}, 0, 0, 0x1234, 8},
      {"ret z not taken", {0xFE, 0xD6}, 0, 0, 0x102, 6},
      {"ret nz taken", {0xFE, 0xDE}, 0, 0, 0x4321, 12},
      {"jrl", {0x1B, 0x00, 0x01}, 0, 0, 0x202, 10},
  };
  for (const Flow& c : flows) {
    Runner r;
    r.load(0x100, c.code);
    r.cpu.s.pc = 0x100;
    r.cpu.s.sp = 0xFF00;
    // The word 0x4321 on the stack is the target the taken RET pops, low byte first.
    r.bus.bytes[0xFF00] = 0x21;
    r.bus.bytes[0xFF01] = 0x43;
    r.cpu.f() = c.f;
    r.cpu.set_pair(0, c.bc);
    // HL = 0x1234 is the target of the taken "jp nz,(hl)".
    r.cpu.set_pair(2, 0x1234);
    EXPECT_EQ(r.cpu.step(r.bus), c.states) << c.name;
    EXPECT_EQ(r.cpu.s.pc, c.pc_out) << c.name;
  }
}

// LDIR with BC = 3 copies 0xFE00.. to 0xFE80... Each pass that leaves BC nonzero costs 14 states
// and leaves PC on the instruction itself. The third pass costs 10 and moves PC past the
// instruction.
TEST(Tlcs90Flow, RepeatingTransferStepsBackUntilCountEnds) {
  Runner r;
  r.load(0x100, {0xFE, 0x59});  // LDIR
  r.load(0xFE00, {1, 2, 3});
  r.cpu.s.pc = 0x100;
  r.cpu.set_pair(0, 3);
  r.cpu.set_pair(1, 0xFE80);
  r.cpu.set_pair(2, 0xFE00);
  EXPECT_EQ(r.cpu.step(r.bus), 14u);
  EXPECT_EQ(r.cpu.s.pc, 0x100);
  EXPECT_EQ(r.cpu.step(r.bus), 14u);
  EXPECT_EQ(r.cpu.step(r.bus), 10u);
  EXPECT_EQ(r.cpu.s.pc, 0x102);
  EXPECT_EQ(r.bus.bytes[0xFE82], 3);
  EXPECT_EQ(r.cpu.pair(0), 0);
  // V ends clear once BC has counted down to zero.
  EXPECT_FALSE(r.cpu.s.r[7] & V);
}

// Checks the stack layout and counts of CALL, PUSH, POP and RET. Every push goes below the current
// SP, and the final SP returns to 0xFF00 after two pushes and two pops.
TEST(Tlcs90Flow, CallsPushesAndReturns) {
  Runner r;
  // CALL 0x0200; at 0x200: PUSH AF, POP BC, RET.
  r.load(0x100, {0x1C, 0x00, 0x02});
  // PUSH AF then POP BC moves A into B and F into C, so BC becomes 0x1234.
  r.load(0x200, {0x56, 0x58, 0x1E});
  r.cpu.s.pc = 0x100;
  r.cpu.s.sp = 0xFF00;
  r.cpu.a() = 0x12;
  r.cpu.f() = 0x34;
  EXPECT_EQ(r.cpu.step(r.bus), 14u);
  EXPECT_EQ(r.bus.bytes[0xFEFE], 0x03);  // the return address, low byte first
  EXPECT_EQ(r.bus.bytes[0xFEFF], 0x01);
  EXPECT_EQ(r.cpu.step(r.bus), 8u);
  EXPECT_EQ(r.bus.bytes[0xFEFC], 0x34);  // F at the lower address
  EXPECT_EQ(r.bus.bytes[0xFEFD], 0x12);
  EXPECT_EQ(r.cpu.step(r.bus), 10u);
  EXPECT_EQ(r.cpu.pair(0), 0x1234);
  EXPECT_EQ(r.cpu.step(r.bus), 10u);
  // RET resumes after the three-byte CALL, at 0x103.
  EXPECT_EQ(r.cpu.s.pc, 0x103);
  EXPECT_EQ(r.cpu.s.sp, 0xFF00);
}

// A request waits from the start, yet EI leaves IFF clear for one more instruction. The interrupt
// is therefore taken only on the third step.
TEST(Tlcs90Interrupts, EiTakesEffectAfterTheNextInstruction) {
  Runner r;
  r.load(0x100, {0x03, 0x00, 0x00});  // EI, NOP, NOP
  r.cpu.s.pc = 0x100;
  r.cpu.s.sp = 0xFF00;
  r.bus.request = 0x0028;
  r.cpu.step(r.bus);  // EI
  EXPECT_FALSE(r.cpu.iff());
  EXPECT_EQ(r.cpu.step(r.bus), 2u);  // the NOP runs although a request waits
  EXPECT_EQ(r.cpu.s.pc, 0x102);
  EXPECT_TRUE(r.cpu.iff());
  // The core pushes the return address 0x0102, then AF, and jumps to the vector 0x0028 the bus
  // returned. Taking the interrupt clears IFF.
  EXPECT_EQ(r.cpu.step(r.bus), Tlcs90::kInterruptStates);
  EXPECT_EQ(r.cpu.s.pc, 0x0028);
  EXPECT_FALSE(r.cpu.iff());
  // PC then AF, F (with IFF) at the lowest address.
  EXPECT_EQ(r.bus.bytes[0xFEFE], 0x02);
  EXPECT_EQ(r.bus.bytes[0xFEFF], 0x01);
  EXPECT_EQ(r.bus.bytes[0xFEFC], I);
  // RETI takes AF back, IFF with it, then PC.
  r.load(0x0028, {0x1F});
  // Loaded only now, after the interrupt has been entered.
  EXPECT_EQ(r.cpu.step(r.bus), 14u);
  EXPECT_EQ(r.cpu.s.pc, 0x102);
  EXPECT_TRUE(r.cpu.iff());
}

// DI on the instruction right after EI leaves IFF clear and no enable pending.
TEST(Tlcs90Interrupts, DiRightAfterEiCancelsIt) {
  Runner r;
  r.load(0x100, {0x03, 0x02, 0x00});  // EI, DI, NOP
  r.cpu.s.pc = 0x100;
  r.cpu.step(r.bus);
  r.cpu.step(r.bus);
  EXPECT_FALSE(r.cpu.iff());
  EXPECT_EQ(r.cpu.s.ei_pending, 0);
}

// HALT (0x01) costs 4 states and leaves PC past it at 0x101. Each later step while halted costs
// kHaltStates until an interrupt is accepted.
TEST(Tlcs90Interrupts, HaltWaitsForAnEnabledInterrupt) {
  Runner r;
  r.load(0x100, {0x01});
  r.cpu.s.pc = 0x100;
  r.cpu.s.sp = 0xFF00;
  EXPECT_EQ(r.cpu.step(r.bus), 4u);
  r.bus.request = 0x0020;  // IFF clear: not taken
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.cpu.step(r.bus), Tlcs90::kHaltStates);
  EXPECT_EQ(r.cpu.s.pc, 0x101);
  r.cpu.f() |= I;
  EXPECT_EQ(r.cpu.step(r.bus), Tlcs90::kInterruptStates);
  EXPECT_EQ(r.cpu.s.halted, 0);
  EXPECT_EQ(r.cpu.s.pc, 0x0020);
  // The pushed return address is the 0x0101 held while halted.
  EXPECT_EQ(r.bus.bytes[0xFEFE], 0x01);  // returns past the HALT
}

TEST(Tlcs90Interrupts, SwiEntersLikeAnInterrupt) {
  Runner r;
  r.load(0x100, {0xFF});
  r.cpu.s.pc = 0x100;
  r.cpu.s.sp = 0xFF00;
  r.cpu.f() = I | C;
  EXPECT_EQ(r.cpu.step(r.bus), 20u);
  EXPECT_EQ(r.cpu.s.pc, Tlcs90::kSwiVector);
  EXPECT_EQ(r.bus.bytes[0xFEFC], I | C);
  EXPECT_EQ(r.bus.bytes[0xFEFE], 0x01);
  EXPECT_FALSE(r.cpu.iff());
}

// Both instructions sit below 0x4000. The first lies wholly inside the ROM range and gets a cached
// record. The second's immediate lies at 0x4000, so its record must not be kept.
TEST(Tlcs90Cache, RomRecordsAreReusedButNotOnesThatCrossTheRomEnd) {
  Runner r;
  r.load(0x3FFD, {0x36, 0x11});  // LD A,#0x11 inside the ROM
  r.load(0x3FFF, {0x36});        // LD A,#n with n at 0x4000, outside
  r.bus.bytes[0x4000] = 0x22;
  r.cpu.s.pc = 0x3FFD;
  r.cpu.step(r.bus);
  r.cpu.step(r.bus);
  EXPECT_EQ(r.cpu.a(), 0x22);
  // Changed bytes: the cached record at 0x3FFD keeps its immediate, the one
  // at 0x3FFF is decoded again.
  r.bus.bytes[0x3FFE] = 0x33;
  r.bus.bytes[0x4000] = 0x44;
  // From here the count shows which step fetched bytes from the bus.
  r.bus.reads = 0;
  r.cpu.s.pc = 0x3FFD;
  r.cpu.step(r.bus);
  // The cached record still holds 0x11 although the byte at 0x3FFE is now 0x33, and no byte was
  // read at all.
  EXPECT_EQ(r.cpu.a(), 0x11);
  EXPECT_EQ(r.bus.reads, 0u);
  r.cpu.step(r.bus);
  EXPECT_EQ(r.cpu.a(), 0x44);
  // Two reads: the opcode at 0x3FFF and the immediate at 0x4000.
  EXPECT_EQ(r.bus.reads, 2u);
  // A record length of 0 marks an empty slot: nothing was stored for the instruction that crosses
  // 0x4000.
  EXPECT_EQ(r.cache[0x3FFF].length, 0);
  r.cpu.clear_cache();
  // clear_cache empties the slot that had been filled at 0x3FFD.
  EXPECT_EQ(r.cache[0x3FFD].length, 0);
}

using Tlcs90DeathTest = ::testing::Test;

TEST(Tlcs90DeathTest, UnknownInstructionsStopWithTheirAddress) {
  // The "threadsafe" style re-runs the test binary in the child process instead of forking the
  // current process as it stands.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Runner r;
  r.load(0x0123, {0x04});
  r.cpu.s.pc = 0x0123;
  // The message gives the address as four upper-case hex digits.
  EXPECT_DEATH(r.cpu.step(r.bus), "TLCS-90: unknown instruction at 0123");
  r.load(0x0200, {0xE2, 0x00});  // a prefix with an undefined operation
  r.cpu.s.pc = 0x0200;
  EXPECT_DEATH(r.cpu.step(r.bus), "TLCS-90: unknown instruction at 0200");
}

}  // namespace
}  // namespace vesk

// The order of the 68000's bus accesses as a recording bus sees it: long
// reads high word first, read-modify-write and predecrement destinations and
// exception frames low word first, CLR reading before it writes, MOVEM's
// extra read, DBcc's dummy read, RTE's order.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/net/m68000_test_bus.h"

namespace vesk::test {
namespace {

std::string show(const std::vector<M68000Access>& log) {
  std::string out;
  char line[64];
  for (const auto& a : log) {
    std::snprintf(line, sizeof line, "%c %06X %04X fc%u\n", a.kind, a.address, a.value, a.function_code);
    out += line;
  }
  return out;
}

// Reads (r/b) and writes (w/B) with their addresses, values ignored for reads.
struct Expect {
  char kind;
  uint32_t address;
  uint8_t function_code;
};

void expect_log(const M68000Machine& m, const std::vector<Expect>& expected, const std::string& name) {
  std::vector<Expect> got;
  for (const auto& a : m.bus.log) got.push_back({a.kind, a.address, a.function_code});
  bool same = got.size() == expected.size();
  for (size_t k = 0; same && k < got.size(); ++k)
    same = got[k].kind == expected[k].kind && got[k].address == expected[k].address &&
           got[k].function_code == expected[k].function_code;
  EXPECT_TRUE(same) << name << ": the bus saw\n" << show(m.bus.log);
}

constexpr uint8_t kData = 5, kProgram = 6;

M68000Machine run_one(std::initializer_list<uint16_t> code, void (*setup)(M68000Machine&) = nullptr) {
  M68000Machine m(code);
  m.cpu.a[0] = 0x2000;
  m.cpu.a[1] = 0x3000;
  if (setup) setup(m);
  m.cpu.step();
  return m;
}

TEST(M68000Bus, LongReadsTakeTheHighWordFirst) {
  auto m = run_one({0x2010});  // MOVE.L (A0),D0
  expect_log(m, {{'r', 0x2000, kData}, {'r', 0x2002, kData}, {'r', 0x1004, kProgram}}, "MOVE.L (A0),D0");
}

TEST(M68000Bus, ReadModifyWriteLongWritesTheLowWordFirst) {
  auto m = run_one({0x5290});  // ADDQ.L #1,(A0)
  expect_log(m, {{'r', 0x2000, kData}, {'r', 0x2002, kData}, {'w', 0x2002, kData}, {'w', 0x2000, kData},
                 {'r', 0x1004, kProgram}},
             "ADDQ.L #1,(A0)");
  auto x = run_one({0xD189});  // ADDX.L -(A1),-(A0)
  expect_log(x, {{'r', 0x2FFC, kData}, {'r', 0x2FFE, kData}, {'r', 0x1FFC, kData}, {'r', 0x1FFE, kData},
                 {'w', 0x1FFE, kData}, {'w', 0x1FFC, kData}, {'r', 0x1004, kProgram}},
             "ADDX.L -(A1),-(A0)");
}

TEST(M68000Bus, MoveLongWritesHighFirstExceptToAPredecrementDestination) {
  auto m = run_one({0x2080});  // MOVE.L D0,(A0)
  expect_log(m, {{'w', 0x2000, kData}, {'w', 0x2002, kData}, {'r', 0x1004, kProgram}}, "MOVE.L D0,(A0)");
  auto p = run_one({0x2100});  // MOVE.L D0,-(A0)
  expect_log(p, {{'w', 0x1FFE, kData}, {'w', 0x1FFC, kData}, {'r', 0x1004, kProgram}}, "MOVE.L D0,-(A0)");
}

TEST(M68000Bus, MovemToAPredecrementWritesEachRegisterLowWordFirstFromTheLast) {
  auto m = run_one({0x48E0, 0xC000}, [](M68000Machine& m) {  // MOVEM.L D0-D1,-(A0)
    m.cpu.d[0] = 0x00000011;
    m.cpu.d[1] = 0x22220000;
  });
  expect_log(m, {{'r', 0x1004, kProgram}, {'w', 0x1FFE, kData}, {'w', 0x1FFC, kData}, {'w', 0x1FFA, kData},
                 {'w', 0x1FF8, kData}, {'r', 0x1006, kProgram}},
             "MOVEM.L D0-D1,-(A0)");
  EXPECT_EQ(m.bus.long_at(0x1FF8), 0x00000011u);
  EXPECT_EQ(m.bus.long_at(0x1FFC), 0x22220000u);
  EXPECT_EQ(m.cpu.a[0], 0x1FF8u);
}

TEST(M68000Bus, MovemToRegistersReadsOneWordMore) {
  auto m = run_one({0x4C90, 0x0003});  // MOVEM.W (A0),D0-D1
  expect_log(m, {{'r', 0x1004, kProgram}, {'r', 0x2000, kData}, {'r', 0x2002, kData}, {'r', 0x2004, kData},
                 {'r', 0x1006, kProgram}},
             "MOVEM.W (A0),D0-D1");
}

TEST(M68000Bus, ClrReadsItsOperandBeforeWritingZero) {
  auto m = run_one({0x4250});  // CLR.W (A0)
  expect_log(m, {{'r', 0x2000, kData}, {'w', 0x2000, kData}, {'r', 0x1004, kProgram}}, "CLR.W (A0)");
}

TEST(M68000Bus, DbccExpiringReadsTheBranchTargetAndThrowsItAway) {
  auto m = run_one({0x51C8, 0x0010});  // DBF D0,+16 with D0 = 0
  expect_log(m, {{'r', 0x1012, kProgram}, {'r', 0x1004, kProgram}, {'r', 0x1006, kProgram}}, "DBF expired");
  EXPECT_EQ(m.cpu.d[0] & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(m.cpu.insn_address, 0x1004u);
}

TEST(M68000Bus, RteReadsHighWordThenSrThenLowWord) {
  auto m = run_one({0x4E73}, [](M68000Machine& m) {
    m.bus.put_word(M68000Machine::kSsp, 0x2015);
    m.bus.put_long(M68000Machine::kSsp + 2, 0x00001234);
  });
  const uint32_t s = M68000Machine::kSsp;
  expect_log(m, {{'r', s + 2, kData}, {'r', s, kData}, {'r', s + 4, kData}, {'r', 0x1234, kProgram},
                 {'r', 0x1236, kProgram}},
             "RTE");
  EXPECT_EQ(m.cpu.sr, 0x2015);
  EXPECT_EQ(m.cpu.a[7], s + 6);
}

TEST(M68000Bus, ExceptionFramesWriteLowWordThenSrThenHighWord) {
  auto m = run_one({0x4E40});  // TRAP #0
  const uint32_t s = M68000Machine::kSsp;
  const uint32_t handler = M68000Machine::kHandlers + 16 * 32;
  expect_log(m, {{'w', s - 2, kData}, {'w', s - 6, kData}, {'w', s - 4, kData}, {'r', 0x80, kData},
                 {'r', 0x82, kData}, {'r', handler, kProgram}, {'r', handler + 2, kProgram}},
             "TRAP #0");
  EXPECT_EQ(m.bus.long_at(s - 4), 0x1002u);  // the instruction after TRAP
  EXPECT_EQ(m.bus.word(s - 6), 0x2700);
}

TEST(M68000Bus, UserAccessesCarryUserFunctionCodes) {
  M68000Machine m({0x3010}, 0x0000);  // MOVE.W (A0),D0 in user mode
  m.cpu.a[0] = 0x2000;
  m.cpu.step();
  expect_log(m, {{'r', 0x2000, 1}, {'r', 0x1004, 2}}, "user MOVE.W");
}

TEST(M68000Bus, ByteThroughA7StepsByTwo) {
  auto pop = run_one({0x101F});  // MOVE.B (A7)+,D0
  EXPECT_EQ(pop.cpu.a[7], M68000Machine::kSsp + 2);
  auto push = run_one({0x1F00});  // MOVE.B D0,-(A7)
  EXPECT_EQ(push.cpu.a[7], M68000Machine::kSsp - 2);
  auto other = run_one({0x1018});  // MOVE.B (A0)+,D0 steps by 1
  EXPECT_EQ(other.cpu.a[0], 0x2001u);
}

TEST(M68000Bus, TasAndResetAreOrdinaryAccessesAndAPulse) {
  auto t = run_one({0x4AD0}, [](M68000Machine& m) { m.bus.memory[0x2000] = 0x05; });  // TAS (A0)
  expect_log(t, {{'b', 0x2000, kData}, {'B', 0x2000, kData}, {'r', 0x1004, kProgram}}, "TAS (A0)");
  EXPECT_EQ(t.bus.memory[0x2000], 0x85);
  EXPECT_EQ(t.cpu.sr & 0x0F, 0);
  auto r = run_one({0x4E70});  // RESET
  EXPECT_EQ(r.bus.resets, 1);
}

TEST(M68000Bus, MovemWithItsOwnAddressRegisterInTheList) {
  // MOVEM.L A0,-(A0): the 68000 writes the register's value from before the instruction.
  auto store = run_one({0x48E0, 0x0080});
  EXPECT_EQ(store.bus.long_at(0x1FFC), 0x2000u);
  EXPECT_EQ(store.cpu.a[0], 0x1FFCu);
  // MOVEM.L (A0)+,A0: the stepped address wins over the value loaded.
  auto load = run_one({0x4CD8, 0x0100}, [](M68000Machine& m) { m.bus.put_long(0x2000, 0x12345678); });
  EXPECT_EQ(load.cpu.a[0], 0x2004u);
  // MOVEM.W (A0),D0/A1 sign-extends each word into the whole register.
  auto words = run_one({0x4C90, 0x0201}, [](M68000Machine& m) {
    m.bus.put_word(0x2000, 0x8001);
    m.bus.put_word(0x2002, 0x7FFF);
  });
  EXPECT_EQ(words.cpu.d[0], 0xFFFF8001u);
  EXPECT_EQ(words.cpu.a[1], 0x00007FFFu);
}

}  // namespace
}  // namespace vesk::test

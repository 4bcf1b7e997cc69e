#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "pmx1/pmx1_op.h"
#include "pmx1_encoder.h"

namespace vesk {
namespace {

using Kind = Pmx1Op::Kind;
namespace a = test::pmx1;

// What a word must decode to. `entry` is the handler-table entry for the
// grouped and ALU kinds, -1 for a fixed pair. `src` -1 means bits 14-18;
// cond (bits 1-4) and src2 (bits 9-13) are always the word's own bits.
struct DecodeCase {
  const char* name;
  uint32_t word;
  Kind kind;
  int entry = -1;
  int32_t imm = 0;
  uint8_t alu = 0, bank = 0;
  int src = -1;
  uint8_t dclass = 0, sets_flags = 0;
};

std::string hex(uint32_t w) {
  char b[12];
  std::snprintf(b, sizeof b, "%08X", w);
  return b;
}

Pmx1Op decoded(uint32_t word) {
  Pmx1Op op{};
  op.address = 0x1234;
  op.decode(word);
  return op;
}

void expect_handlers(const Pmx1Op& op, int entry, const std::string& what) {
  if (op.is(Kind::unhandled)) {
    EXPECT_EQ(op.chained, &Pmx1Op::unhandled) << what;
    EXPECT_EQ(op.step, &Pmx1Op::unhandled) << what;
  } else if (entry >= 0) {
    EXPECT_EQ(op.chained, pmx1_chained_ops[entry]) << what;
    EXPECT_EQ(op.step, pmx1_step_ops[entry]) << what;
  } else {
    Pmx1HandlerPair pair = pmx1_fixed_handlers(static_cast<Kind>(op.kind));
    EXPECT_EQ(op.chained, pair.chained) << what;
    EXPECT_EQ(op.step, pair.step) << what;
  }
}

void check(const DecodeCase& c) {
  Pmx1Op op = decoded(c.word);
  std::string what = std::string(c.name) + " " + hex(c.word);
  EXPECT_EQ(op.word, c.word) << what;
  EXPECT_EQ(op.address, 0x1234u) << what << ": decode must leave the address";
  ASSERT_EQ(op.kind, static_cast<uint8_t>(c.kind)) << what;
  EXPECT_EQ(op.cond, (c.word >> 1) & 15) << what;
  EXPECT_EQ(op.dst, (c.word >> 19) & 31) << what;
  EXPECT_EQ(op.src2, (c.word >> 9) & 31) << what;
  if (c.kind == Kind::unhandled) {
    EXPECT_EQ(op.imm, 0) << what;
    EXPECT_EQ(op.alu + op.bank + op.dclass, 0) << what << ": only the common fields";
    EXPECT_EQ(op.src, (c.word >> 14) & 31) << what;
    EXPECT_EQ(op.sets_flags, (c.word >> 27) & 1) << what;
  } else {
    EXPECT_EQ(op.imm, c.imm) << what;
    EXPECT_EQ(op.alu, c.alu) << what;
    EXPECT_EQ(op.bank, c.bank) << what;
    EXPECT_EQ(op.src, c.src < 0 ? (c.word >> 14) & 31 : static_cast<uint32_t>(c.src)) << what;
    EXPECT_EQ(op.dclass, c.dclass) << what;
    EXPECT_EQ(op.sets_flags, c.sets_flags) << what;
  }
  expect_handlers(op, c.entry, what);
}

constexpr int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }

TEST(Pmx1Decode, EveryFormAndCheck) {
  const DecodeCase cases[] = {
      {.name = "nop itself", .word = 0xF1000000, .kind = Kind::nop},
      {.name = "nop, bit 1 and bits 19-23", .word = 0xF1F80002, .kind = Kind::nop},
      {.name = "nop word with bit 19", .word = 0xF1080000, .kind = Kind::unhandled},
      {.name = "nop word with bit 2 for bit 1", .word = 0xF1000004, .kind = Kind::unhandled},
      {.name = "add imm -1",
       .word = a::alu_imm(a::add, 1, 1, 0xFFFF, true),
       .kind = Kind::alu_imm,
       .entry = 452,
       .imm = -1,
       .alu = 0,
       .bank = 1,
       .src = 1},
      {.name = "add imm 0xFFFF0000",
       .word = a::alu_imm(a::add, 1, 1, 0xFFFF, true, true),
       .kind = Kind::alu_imm,
       .entry = 452,
       .imm = s32(0xFFFF0000),
       .bank = 1,
       .src = 1},
      {.name = "xor imm zero-extended, flags",
       .word = a::alu_imm(a::xor_, 2, 7, 0x8001, false, false, true),
       .kind = Kind::alu_imm,
       .entry = 452 + 4 + 7,
       .imm = 0x8001,
       .alu = 4,
       .bank = 2,
       .src = 7,
       .sets_flags = 1},
      {.name = "address add imm, bank 4",
       .word = a::alu_imm(a::add, 4, 3, 0x40),
       .kind = Kind::alu_imm,
       .entry = 452,
       .imm = 0x40,
       .bank = 4,
       .src = 3},
      {.name = "address add, bank 3",
       .word = a::alu_reg(a::add, 3, 3, 4, 5),
       .kind = Kind::alu_reg,
       .entry = 436,
       .bank = 3},
      {.name = "address add with bit 27",
       .word = a::alu_imm(a::add, 4, 3, 0x40) | 1u << 27,
       .kind = Kind::unhandled},
      {.name = "shl imm, flags",
       .word = a::shift_imm(a::shl, 2, 4, 9, 31, true),
       .kind = Kind::alu_imm,
       .entry = 452 + 5 + 7,
       .imm = 31,
       .alu = 5,
       .bank = 2,
       .sets_flags = 1},
      {.name = "shr imm with a low bit",
       .word = a::shift_imm(a::shr, 1, 4, 9, 3) | 0x100,
       .kind = Kind::unhandled},
      {.name = "load imm",
       .word = a::load_imm(1, 5, 0x1234),
       .kind = Kind::load_imm,
       .imm = 0x1234,
       .bank = 1},
      {.name = "load imm sub form negates after the shift",
       .word = a::load_imm(2, 5, 1, false, true, true),
       .kind = Kind::load_imm,
       .imm = s32(0xFFFF0000),
       .alu = 1,
       .bank = 2},
      {.name = "load imm sub form of -2",
       .word = a::load_imm(1, 0, 0xFFFE, true, false, true),
       .kind = Kind::load_imm,
       .imm = 2,
       .alu = 1,
       .bank = 1},
      {.name = "load imm with and", .word = a::alu_head(a::and_, 1) | 1u << 25 | 4, .kind = Kind::unhandled},
      {.name = "load imm with bit 27", .word = a::load_imm(1, 5, 1) | 1u << 27, .kind = Kind::unhandled},
      {.name = "alu reg sub",
       .word = a::alu_reg(a::sub, 2, 1, 2, 3),
       .kind = Kind::alu_reg,
       .entry = 436 + 1,
       .alu = 1,
       .bank = 2},
      {.name = "alu reg or, flags",
       .word = a::alu_reg(a::or_, 1, 31, 30, 29, true),
       .kind = Kind::alu_reg,
       .entry = 436 + 3 + 7,
       .alu = 3,
       .bank = 1,
       .sets_flags = 1},
      {.name = "shift reg shr",
       .word = a::alu_reg(a::shr, 1, 1, 2, 3),
       .kind = Kind::shift_reg,
       .entry = 436 + 6,
       .alu = 6,
       .bank = 1},
      {.name = "alu reg with bit 3", .word = a::alu_reg(a::add, 1, 1, 2, 3) | 8, .kind = Kind::unhandled},
      {.name = "alu reg with bit 1", .word = a::alu_reg(a::add, 1, 1, 2, 3) | 2, .kind = Kind::unhandled},
      {.name = "move reg", .word = a::move_reg(2, 6, 7), .kind = Kind::move_reg, .bank = 2},
      {.name = "move reg with a shift", .word = a::alu_head(a::shl, 1) | 4, .kind = Kind::unhandled},
      {.name = "alu to any, a thread PC",
       .word = a::alu_to_any(a::sub, 1, 5, 2, 3, 0x80),
       .kind = Kind::alu_to_any,
       .entry = 433,
       .imm = 0x80,
       .alu = 1,
       .bank = 1,
       .dclass = 5},
      {.name = "alu to any or", .word = a::alu_to_any(a::or_, 1, 1, 2, 3, 1), .kind = Kind::unhandled},
      {.name = "alu imm cond GT and",
       .word = a::alu_imm_cond(a::gt, a::and_, 2, 1, 2, 0xFF),
       .kind = Kind::alu_imm_cond,
       .entry = 24 * 16 + 13,
       .imm = 0xFF,
       .alu = 2,
       .bank = 2},
      {.name = "alu imm cond code 3",
       .word = a::alu_imm_cond(3, a::add, 1, 1, 2, 1),
       .kind = Kind::unhandled},
      {.name = "alu imm cond bit 0",
       .word = a::alu_imm_cond(a::eq, a::add, 1, 1, 2, 1) | 1,
       .kind = Kind::unhandled},
      {.name = "alu reg cond xor to class 9",
       .word = a::alu_reg_cond(a::ne, a::xor_, 1, 9, 3, 4, 5),
       .kind = Kind::alu_reg_cond,
       .entry = 21 * 16 + 2,
       .alu = 4,
       .bank = 1,
       .dclass = 9},
      {.name = "alu reg cond shl",
       .word = a::alu_reg_cond(a::ne, a::shl, 1, 1, 3, 4, 5),
       .kind = Kind::unhandled},
      {.name = "alu shifted shr",
       .word = a::alu_shifted(a::hi, a::shr, 2, 4, 3, 4, 17),
       .kind = Kind::alu_shifted,
       .entry = 16 * 16 + 9,
       .imm = 17,
       .alu = 6,
       .bank = 2,
       .dclass = 4},
      {.name = "alu shifted to class 5",
       .word = a::alu_shifted(a::hi, a::shr, 2, 5, 3, 4, 17),
       .kind = Kind::unhandled},
      {.name = "alu bits 26 and 27",
       .word = a::alu_reg_cond(a::eq, a::add, 1, 1, 1, 1, 1) | 1u << 27,
       .kind = Kind::unhandled},
      {.name = "compare imm -1",
       .word = a::compare_imm(false, 2, 9, 0xFFFF, true),
       .kind = Kind::compare_imm,
       .imm = -1,
       .alu = 1,
       .bank = 2,
       .src = 9,
       .sets_flags = 1},
      {.name = "test imm high",
       .word = a::compare_imm(true, 1, 9, 0x8000, false, true),
       .kind = Kind::compare_imm,
       .imm = s32(0x80000000),
       .alu = 2,
       .bank = 1,
       .src = 9,
       .sets_flags = 1},
      {.name = "compare imm bit 2", .word = a::compare_imm(false, 1, 9, 1) | 4, .kind = Kind::unhandled},
      {.name = "compare reg",
       .word = a::compare_reg(false, 1, 3, 4),
       .kind = Kind::compare_reg,
       .alu = 1,
       .bank = 1,
       .sets_flags = 1},
      {.name = "compare reg bit 19",
       .word = a::compare_reg(false, 1, 3, 4) | 1u << 19,
       .kind = Kind::unhandled},
      {.name = "test reg",
       .word = a::compare_reg(true, 2, 3, 4),
       .kind = Kind::compare_reg,
       .alu = 2,
       .bank = 2,
       .sets_flags = 1},
      {.name = "compare cond LT",
       .word = a::compare_cond(a::lt, false, 1, 7, 200),
       .kind = Kind::compare_cond,
       .entry = 13 * 16 + 12,
       .imm = 200,
       .alu = 1,
       .bank = 1,
       .sets_flags = 1},
      {.name = "test cond GE",
       .word = a::compare_cond(a::ge, true, 2, 7, 3),
       .kind = Kind::compare_cond,
       .entry = 14 * 16 + 11,
       .imm = 3,
       .alu = 2,
       .bank = 2,
       .sets_flags = 1},
      {.name = "compare cond bit 5",
       .word = a::compare_cond(a::lt, false, 1, 7, 2) | 0x20,
       .kind = Kind::unhandled},
      {.name = "compares bit 26 alone", .word = 0x84000000, .kind = Kind::unhandled},
      {.name = "branch back",
       .word = a::branch(a::ne, -3),
       .kind = Kind::branch,
       .entry = 12 * 16 + 2,
       .imm = -12 + 16},
      {.name = "branch displacement 0",
       .word = a::branch(a::always, 0),
       .kind = Kind::branch,
       .entry = 12 * 16,
       .imm = 16},
      {.name = "branch condition 3", .word = a::branch(3, 2), .kind = Kind::unhandled},
      {.name = "branch bit 19", .word = a::branch(a::eq, 2) | 1u << 19, .kind = Kind::unhandled},
      {.name = "branch bit 0", .word = a::branch(a::eq, 2) | 1, .kind = Kind::unhandled},
      {.name = "move bank to bank",
       .word = a::move(a::eq, 2, 3, 4, 5),
       .kind = Kind::move,
       .entry = 0 * 16 + 1,
       .bank = 2,
       .dclass = 4},
      {.name = "move bank to store",
       .word = a::move(a::always, 1, 3, 0, 17),
       .kind = Kind::move,
       .entry = 1 * 16,
       .bank = 1,
       .dclass = 0},
      {.name = "move bank to a PC",
       .word = a::move(a::always, 1, 3, 5, 2),
       .kind = Kind::move,
       .entry = 2 * 16,
       .bank = 1,
       .dclass = 5},
      {.name = "move fifo to bank",
       .word = a::move(a::gt, 6, 0, 1, 2),
       .kind = Kind::move,
       .entry = 3 * 16 + 13,
       .bank = 6,
       .dclass = 1},
      {.name = "move fifo to store",
       .word = a::move(a::always, 6, 0, 0, 2),
       .kind = Kind::move,
       .entry = 4 * 16,
       .bank = 6},
      {.name = "move fifo to fifo",
       .word = a::move(a::always, 6, 0, 6, 0),
       .kind = Kind::move,
       .entry = 5 * 16,
       .bank = 6,
       .dclass = 6},
      {.name = "move events to bank",
       .word = a::move(a::always, 10, 1, 2, 0),
       .kind = Kind::move,
       .entry = 6 * 16,
       .bank = 10,
       .dclass = 2},
      {.name = "move bank 0 to bank",
       .word = a::move(a::always, 0, 1, 2, 0),
       .kind = Kind::move,
       .entry = 6 * 16,
       .bank = 0,
       .dclass = 2},
      {.name = "move clock to store",
       .word = a::move(a::always, 11, 0, 0, 3),
       .kind = Kind::move,
       .entry = 7 * 16,
       .bank = 11},
      {.name = "move latch to class 7",
       .word = a::move(a::always, 8, 2, 7, 0),
       .kind = Kind::move,
       .entry = 8 * 16,
       .bank = 8,
       .dclass = 7},
      {.name = "move condition 15", .word = a::move(15, 1, 3, 2, 3), .kind = Kind::unhandled},
      {.name = "call",
       .word = a::call(a::eq, 3, 4, 1),
       .kind = Kind::call,
       .entry = 10 * 16 + 1,
       .bank = 3,
       .dclass = 5},
      {.name = "swap",
       .word = a::swap(a::always, 1, 4, 4, 9),
       .kind = Kind::swap,
       .entry = 11 * 16,
       .bank = 1,
       .dclass = 4},
      {.name = "swap from class 6", .word = a::swap(a::always, 6, 4, 4, 9), .kind = Kind::unhandled},
      {.name = "swap to class 6", .word = a::swap(a::always, 1, 4, 6, 9), .kind = Kind::unhandled},
      {.name = "implicit",
       .word = a::implicit(a::ne, 2, 8),
       .kind = Kind::implicit,
       .entry = 9 * 16 + 2,
       .bank = 2},
      {.name = "implicit class 5", .word = a::implicit(a::ne, 5, 8), .kind = Kind::unhandled},
      {.name = "implicit bit 9", .word = a::implicit(a::ne, 2, 8) | 0x200, .kind = Kind::unhandled},
      {.name = "implicit bits 19-23", .word = a::implicit(a::ne, 2, 8) | 1u << 21, .kind = Kind::unhandled},
      {.name = "ta", .word = a::ta_fifo(1, 2), .kind = Kind::ta, .sets_flags = 1},
      {.name = "store run", .word = a::store_run(3, 3, 1, 2), .kind = Kind::store_run, .sets_flags = 1},
      {.name = "store indexed", .word = a::store_indexed(2, 3, 4, 1, 2), .kind = Kind::store_indexed},
      {.name = "store indexed update",
       .word = a::store_indexed(2, 3, 3, 1, 2, true),
       .kind = Kind::store_indexed},
      {.name = "store offset", .word = a::store_offset(1, 3, 3, 1, 2), .kind = Kind::store_offset},
      {.name = "store offset update",
       .word = a::store_offset(1, 3, 3, 1, 2, true),
       .kind = Kind::store_offset},
      {.name = "store pair", .word = a::store_pair(3, 1, 2), .kind = Kind::store_offset},
      {.name = "load offset", .word = a::load_offset(2, 3, 4, 1, 2), .kind = Kind::store_offset},
      {.name = "load offset update", .word = a::load_offset(2, 3, 4, 1, 2, true), .kind = Kind::store_offset},
      {.name = "ta setting", .word = a::ta_setting(1, 2), .kind = Kind::ta_control},
      {.name = "fifo command", .word = a::fifo_command(4, 3), .kind = Kind::fifo_command},
      {.name = "top nibble 7", .word = 0x7ABCDEF0, .kind = Kind::unhandled},
      {.name = "top nibble 13", .word = 0xD0000000, .kind = Kind::unhandled},
      {.name = "branch nibble with S 2", .word = 0xF2000000, .kind = Kind::unhandled},
      {.name = "store nibble with S 1", .word = 0xB1000000, .kind = Kind::unhandled},
      {.name = "load nibble with S 7", .word = 0xC7000020, .kind = Kind::unhandled},
      {.name = "control nibble with S 3", .word = 0xE3000000, .kind = Kind::unhandled},
  };
  for (const DecodeCase& c : cases) check(c);
}

// Fields the encoder placed come back out of the decoder.
TEST(Pmx1Decode, EncoderRoundTrips) {
  std::mt19937 random(45);
  auto pick = [&](uint32_t limit) { return static_cast<uint32_t>(random() % limit); };
  const uint32_t conds[] = {a::always, a::eq, a::ne, a::hi, a::ge, a::lt, a::gt};
  for (int i = 0; i < 500; ++i) {
    uint32_t cond = conds[pick(7)], dst = pick(32), src = pick(32), src2 = pick(32), imm8 = pick(256);
    uint32_t bank = 1 + pick(2), alu = pick(5), dclass = 1 + pick(4), count = pick(32);
    std::string what = "round " + std::to_string(i);

    Pmx1Op op = decoded(a::alu_reg_cond(cond, alu, bank, dclass, dst, src, src2));
    EXPECT_TRUE(op.is(Kind::alu_reg_cond) && op.cond == cond && op.alu == alu && op.bank == bank &&
                op.dclass == dclass && op.dst == dst && op.src == src && op.src2 == src2)
        << what;
    op = decoded(a::alu_imm_cond(cond, alu, bank, dst, src, imm8));
    EXPECT_TRUE(op.is(Kind::alu_imm_cond) && op.cond == cond && op.imm == static_cast<int32_t>(imm8) &&
                op.dst == dst && op.src == src)
        << what;
    op = decoded(a::alu_shifted(cond, 5 + pick(2), bank, dclass, dst, src, count));
    EXPECT_TRUE(op.is(Kind::alu_shifted) && op.imm == static_cast<int32_t>(count) && op.dclass == dclass)
        << what;
    op = decoded(a::move(cond, bank, src, dclass, dst));
    EXPECT_TRUE(op.is(Kind::move) && op.bank == bank && op.dclass == dclass && op.src == src && op.dst == dst)
        << what;
    int32_t words = static_cast<int32_t>(pick(0x4000)) - 0x2000;
    op = decoded(a::branch(cond, words));
    EXPECT_TRUE(op.is(Kind::branch) && op.imm == words * 4 + 16 && op.cond == cond) << what;
    uint32_t imm = pick(0x10000);
    bool sign = pick(2), high = pick(2);
    uint32_t value = sign ? static_cast<uint32_t>(static_cast<int16_t>(imm)) : imm;
    if (high) value <<= 16;
    op = decoded(a::alu_imm(alu, bank, dst, imm, sign, high));
    EXPECT_TRUE(op.is(Kind::alu_imm) && op.imm == static_cast<int32_t>(value) && op.src == dst &&
                op.dst == dst)
        << what;
    op = decoded(a::load_imm(bank, dst, imm, sign, high, true));
    EXPECT_TRUE(op.is(Kind::load_imm) && static_cast<uint32_t>(op.imm) == 0u - value) << what;
    op = decoded(a::compare_imm(pick(2), bank, dst, imm, sign, high));
    EXPECT_TRUE(op.is(Kind::compare_imm) && op.imm == static_cast<int32_t>(value) && op.src == dst) << what;
    op = decoded(a::alu_to_any(pick(3), bank, dclass, dst, src, imm8));
    EXPECT_TRUE(op.is(Kind::alu_to_any) && op.dclass == dclass && op.imm == static_cast<int32_t>(imm8))
        << what;
    op = decoded(a::swap(cond, bank, src, dclass, dst));
    EXPECT_TRUE(op.is(Kind::swap) && op.bank == bank && op.dclass == dclass && op.src == src && op.dst == dst)
        << what;
  }
}

// Any word decodes to a kind, with handlers from the tables or the fixed
// pairs that belong to that kind.
TEST(Pmx1Decode, EveryTopByteYieldsAKindAndTableHandlers) {
  std::set<Pmx1Handler> chained_set(pmx1_chained_ops.begin(), pmx1_chained_ops.end());
  std::set<Pmx1Handler> step_set(pmx1_step_ops.begin(), pmx1_step_ops.end());
  std::mt19937 random(1045);
  for (uint32_t top = 0; top < 256; ++top) {
    std::set<uint8_t> kinds;
    for (int i = 0; i < 4000; ++i) {
      uint32_t word = top << 24 | (random() & 0xFFFFFF);
      Pmx1Op op = decoded(word);
      std::string what = hex(word);
      ASSERT_TRUE(op.kind >= 1 && op.kind <= 25) << what;
      kinds.insert(op.kind);
      ASSERT_NE(op.chained, nullptr) << what;
      ASSERT_NE(op.step, nullptr) << what;
      Kind kind = static_cast<Kind>(op.kind);
      Pmx1HandlerPair fixed = pmx1_fixed_handlers(kind);
      bool from_fixed = op.chained == fixed.chained && op.step == fixed.step;
      bool from_tables = false;
      for (unsigned e = 0; e < pmx1_table_size; ++e) {
        if (pmx1_chained_ops[e] == op.chained && pmx1_step_ops[e] == op.step) from_tables = true;
      }
      ASSERT_TRUE(from_fixed || from_tables) << what;
      // Grouped ops take the entry of their condition.
      if (pmx1_has_condition(op)) {
        unsigned e = 0;
        while (e < pmx1_table_size && pmx1_step_ops[e] != op.step) ++e;
        ASSERT_LT(e, 432u) << what;
        ASSERT_EQ(e % 16, op.cond) << what;
        ASSERT_TRUE((pmx1_valid_conditions >> op.cond) & 1) << what;
      }
    }
    uint32_t h = top >> 4;
    if (h == 7 || h == 13) {
      EXPECT_EQ(kinds, std::set<uint8_t>{1}) << "top byte " << top;
    }
  }
  EXPECT_GT(chained_set.size(), 400u) << "one chained handler per group, condition and ALU entry";
  EXPECT_GT(step_set.size(), 400u);
}

TEST(Pmx1Decode, ConditionMasksMatchTheirRule) {
  for (uint8_t code = 0; code < 16; ++code) {
    uint16_t expected = 0;
    bool exists = (pmx1_valid_conditions >> code) & 1;
    for (unsigned v = 0; v < 16; ++v) {
      bool n = v & 8, z = v & 4, c = v & 2, o = v & 1;
      bool holds = code == 1    ? z
                   : code == 2  ? !z
                   : code == 9  ? c && !z
                   : code == 11 ? n == o
                   : code == 12 ? n != o
                   : code == 13 ? !z && n == o
                                : false;
      if (exists && code != 0 && holds) expected |= 1u << v;
    }
    EXPECT_EQ(pmx1_condition_mask(code), expected) << "code " << int(code);
  }
  EXPECT_EQ(pmx1_condition_mask(11), 0xAA55);
  EXPECT_EQ(pmx1_condition_mask(13), 0x0A05);
}

}  // namespace
}  // namespace vesk

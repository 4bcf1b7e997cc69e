/*
 * Checks Pmx1Op::decode three ways: against a listed table of words with their expected fields,
 * against round trips through the test::pmx1 encoder, and against a flat list of mask-and-value
 * rows that each word may match at most once. The first three tests decode through `decoded`,
 * which presets the address so decode can be seen to leave it. They then compare the kind, the bit
 * fields and the chained and step handler pointers. Those pointers come either from
 * pmx1_chained_ops and pmx1_step_ops at a computed entry or from the kind's fixed pair. The last
 * two tests check the handler tables for distinct, non-unhandled entries and check the condition
 * masks against a flag rule written out here.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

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
  // Entries count 16 per group, one per condition code, so a grouped form's entry is group * 16 +
  // cond. The ALU forms use flat entries instead.
  int entry = -1;
  // imm, alu, bank, src, dclass and sets_flags are compared only when the expected kind is not
  // unhandled. An unhandled word must instead show zeros for imm, alu, bank and dclass.
  int32_t imm = 0;
  uint8_t alu = 0, bank = 0;
  int src = -1;
  uint8_t dclass = 0, sets_flags = 0;
};

// Formats a word as eight upper-case hex digits for failure messages; the 12-byte buffer holds the
// digits and the terminator.
std::string hex(uint32_t w) {
  char b[12];
  std::snprintf(b, sizeof b, "%08X", w);
  return b;
}

// Starts from a value-initialized op with a nonzero address, so check can tell that decode kept
// the address rather than clearing or rewriting it.
Pmx1Op decoded(uint32_t word) {
  Pmx1Op op{};
  op.address = 0x1234;
  op.decode(word);
  return op;
}

// Chooses where the expected handler pair comes from: the unhandled stop, a shared table entry, or
// the kind's fixed pair.
void expect_handlers(const Pmx1Op& op, int entry, const std::string& what) {
  // Tested on the decoded kind, which check has already asserted equals the expected one, so an
  // unhandled case needs no entry.
  if (op.is(Kind::unhandled)) {
    EXPECT_EQ(op.chained, &Pmx1Op::unhandled) << what;
    EXPECT_EQ(op.step, &Pmx1Op::unhandled) << what;
  } else if (entry >= 0) {
    EXPECT_EQ(op.chained, pmx1_chained_ops[entry]) << what;
    EXPECT_EQ(op.step, pmx1_step_ops[entry]) << what;
  } else {
    // A negative entry means the kind has one pair for all of its words, fetched by kind.
    Pmx1HandlerPair pair = pmx1_fixed_handlers(static_cast<Kind>(op.kind));
    EXPECT_EQ(op.chained, pair.chained) << what;
    EXPECT_EQ(op.step, pair.step) << what;
  }
}

void check(const DecodeCase& c) {
  Pmx1Op op = decoded(c.word);
  // The case name plus the word in hex tags each failure, since many cases share a kind.
  std::string what = std::string(c.name) + " " + hex(c.word);
  EXPECT_EQ(op.word, c.word) << what;
  EXPECT_EQ(op.address, 0x1234u) << what << ": decode must leave the address";
  // ASSERT ends only this call to check when the kind is wrong, skipping field comparisons that
  // would add noise; the loop in the test goes on to the next case.
  ASSERT_EQ(op.kind, static_cast<uint8_t>(c.kind)) << what;
  EXPECT_EQ(op.cond, (c.word >> 1) & 15) << what;
  // dst is taken raw from bits 19-23 for every kind, alongside cond and src2.
  EXPECT_EQ(op.dst, (c.word >> 19) & 31) << what;
  EXPECT_EQ(op.src2, (c.word >> 9) & 31) << what;
  if (c.kind == Kind::unhandled) {
    EXPECT_EQ(op.imm, 0) << what;
    // The fields are unsigned and promote to int, so the sum is zero only when all three are zero.
    EXPECT_EQ(op.alu + op.bank + op.dclass, 0) << what << ": only the common fields";
    EXPECT_EQ(op.src, (c.word >> 14) & 31) << what;
    // Even an unhandled word keeps src from bits 14-18 and sets_flags from bit 27.
    EXPECT_EQ(op.sets_flags, (c.word >> 27) & 1) << what;
  } else {
    EXPECT_EQ(op.imm, c.imm) << what;
    EXPECT_EQ(op.alu, c.alu) << what;
    EXPECT_EQ(op.bank, c.bank) << what;
    // A case gives src explicitly where the register does not come from bits 14-18. For example,
    // in the immediate ALU form src must equal dst.
    EXPECT_EQ(op.src, c.src < 0 ? (c.word >> 14) & 31 : static_cast<uint32_t>(c.src)) << what;
    EXPECT_EQ(op.dclass, c.dclass) << what;
    EXPECT_EQ(op.sets_flags, c.sets_flags) << what;
  }
  expect_handlers(op, c.entry, what);
}

// Reinterprets a 32-bit pattern as signed, so an expected immediate such as 0xFFFF0000 can be
// written by its bits.
constexpr int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }

TEST(Pmx1Decode, EveryFormAndCheck) {
  // The entries spell out the table layout. Grouped forms sit at group * 16 + cond, with always 0,
  // eq 1, ne 2, hi 9, ge 11, lt 12 and gt 13, so a GT immediate conditional and is 24 * 16 + 13 =
  // 397. Register ALU entries are 436 + alu, immediate ones 452 + alu, each plus 7 when flags are
  // set, and to-any entries are 432 + alu. Each legal form is followed by near misses with one
  // extra bit or a bad code, which must decode as unhandled.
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
  // A fixed seed makes the 500 rounds repeat exactly, so a round number printed in `what` can be
  // reproduced.
  std::mt19937 random(45);
  // Draws a value from 0 to limit - 1.
  auto pick = [&](uint32_t limit) { return static_cast<uint32_t>(random() % limit); };
  // The seven condition codes the decoder accepts. Grouped forms with any other code are
  // unhandled.
  const uint32_t conds[] = {a::always, a::eq, a::ne, a::hi, a::ge, a::lt, a::gt};
  for (int i = 0; i < 500; ++i) {
    uint32_t cond = conds[pick(7)], dst = pick(32), src = pick(32), src2 = pick(32), imm8 = pick(256);
    // bank is kept to 1-2, alu to 0-4 and dclass to 1-4, ranges that the forms drawn below accept.
    // count spans 0-31 for the shift amount.
    uint32_t bank = 1 + pick(2), alu = pick(5), dclass = 1 + pick(4), count = pick(32);
    std::string what = "round " + std::to_string(i);

    // Each form is encoded from the drawn fields and decoded again. One EXPECT_TRUE per form keeps
    // each round to at most one message per form.
    Pmx1Op op = decoded(a::alu_reg_cond(cond, alu, bank, dclass, dst, src, src2));
    EXPECT_TRUE(op.is(Kind::alu_reg_cond) && op.cond == cond && op.alu == alu && op.bank == bank &&
                op.dclass == dclass && op.dst == dst && op.src == src && op.src2 == src2)
        << what;
    op = decoded(a::alu_imm_cond(cond, alu, bank, dst, src, imm8));
    EXPECT_TRUE(op.is(Kind::alu_imm_cond) && op.cond == cond && op.imm == static_cast<int32_t>(imm8) &&
                op.dst == dst && op.src == src)
        << what;
    // Only shl (5) and shr (6) have a shifted form.
    op = decoded(a::alu_shifted(cond, 5 + pick(2), bank, dclass, dst, src, count));
    EXPECT_TRUE(op.is(Kind::alu_shifted) && op.imm == static_cast<int32_t>(count) && op.dclass == dclass)
        << what;
    op = decoded(a::move(cond, bank, src, dclass, dst));
    EXPECT_TRUE(op.is(Kind::move) && op.bank == bank && op.dclass == dclass && op.src == src && op.dst == dst)
        << what;
    // Branch displacements in words from -0x2000 to 0x1FFF.
    int32_t words = static_cast<int32_t>(pick(0x4000)) - 0x2000;
    op = decoded(a::branch(cond, words));
    // The decoded imm is in bytes and 16 ahead. For example, words = -3 gives -12 + 16 = 4.
    EXPECT_TRUE(op.is(Kind::branch) && op.imm == words * 4 + 16 && op.cond == cond) << what;
    uint32_t imm = pick(0x10000);
    bool sign = pick(2), high = pick(2);
    // Builds the expected immediate: sign extends the 16 bits, then high moves them to the top
    // half. For example, imm 0x8001 with sign gives 0xFFFF8001, and with high as well the
    // extension is shifted out, leaving 0x80010000.
    uint32_t value = sign ? static_cast<uint32_t>(static_cast<int16_t>(imm)) : imm;
    if (high) value <<= 16;
    // The immediate ALU form carries one register number, so src must come back equal to dst.
    op = decoded(a::alu_imm(alu, bank, dst, imm, sign, high));
    EXPECT_TRUE(op.is(Kind::alu_imm) && op.imm == static_cast<int32_t>(value) && op.src == dst &&
                op.dst == dst)
        << what;
    // The sub form of load imm holds the negation of that value, compared modulo 2^32. For
    // example, value 0x10000 comes back as 0xFFFF0000.
    op = decoded(a::load_imm(bank, dst, imm, sign, high, true));
    EXPECT_TRUE(op.is(Kind::load_imm) && static_cast<uint32_t>(op.imm) == 0u - value) << what;
    // The first argument is false for compare and true for test, which the case table decodes to
    // alu 1 and 2.
    op = decoded(a::compare_imm(pick(2), bank, dst, imm, sign, high));
    EXPECT_TRUE(op.is(Kind::compare_imm) && op.imm == static_cast<int32_t>(value) && op.src == dst) << what;
    // Only add, sub and and (alu 0-2) reach the to-any form.
    op = decoded(a::alu_to_any(pick(3), bank, dclass, dst, src, imm8));
    EXPECT_TRUE(op.is(Kind::alu_to_any) && op.dclass == dclass && op.imm == static_cast<int32_t>(imm8))
        << what;
    op = decoded(a::swap(cond, bank, src, dclass, dst));
    EXPECT_TRUE(op.is(Kind::swap) && op.bank == bank && op.dclass == dclass && op.src == src && op.dst == dst)
        << what;
  }
}

// The instruction forms written out again as flat rows, each a mask and
// value over the word and the checks of its other fields, without the
// decoder's order of tests: a word of no row is unhandled, and no word may
// belong to two rows. `entry` gives the handler-table entry of the word, or
// -1 for the kind's fixed pair.
struct FormRow {
  const char* name;
  // A word is in the row when word & mask equals value and fits(word) holds.
  uint32_t mask, value;
  Kind kind;
  // fits adds the checks a single mask can't express, such as a valid condition or a class range.
  bool (*fits)(uint32_t w);
  // Maps a word of this row to its handler-table index, or returns -1 for the kind's fixed pair.
  int (*entry)(uint32_t w);
};

// The condition code sits in bits 1-4.
constexpr uint32_t cond_of(uint32_t w) { return (w >> 1) & 15; }
// 0x3A07 has bits 0, 1, 2, 9, 11, 12 and 13 set, the seven codes the case table names always, eq,
// ne, hi, ge, lt and gt.
constexpr bool valid_cond(uint32_t w) { return (0x3A07 >> cond_of(w)) & 1; }
// The ALU op is the top nibble H, except that H = 9, the address add, counts as add (0).
constexpr uint32_t alu_of(uint32_t w) { return w >> 28 == 9 ? 0 : w >> 28; }
// A 4-bit class field starting at bit `low`: 5 gives bits 5-8, 10 gives bits 10-13.
constexpr uint32_t class_at(uint32_t w, unsigned low) { return (w >> low) & 15; }
// Each group owns 16 consecutive entries, one per condition code, whether the code is valid or
// not.
constexpr int group_entry(uint32_t group, uint32_t w) { return static_cast<int>(group * 16 + cond_of(w)); }
// Marks a row whose kind uses its fixed pair rather than a table entry.
constexpr int fixed(uint32_t) { return -1; }
// For rows with no check beyond their mask.
constexpr bool any(uint32_t) { return true; }

// Move groups: 3 x source kind + destination kind, source 0 a bank, 1 the
// FIFO, 2 special; destination 0 a bank, 1 a video-RAM store, 2 special.
constexpr int move_entry(uint32_t w) {
  // s is the source class (bits 5-8), d the destination class (bits 10-13).
  const uint32_t s = class_at(w, 5), d = class_at(w, 10);
  // Worked example: move fifo to bank has s = 6 and d = 1, so sk = 1, dk = 0 and group 3. With GT
  // (13) its entry is 3 * 16 + 13 = 61. Class 0 is special as a source (bank 0 lands in group 6)
  // but is the store as a destination.
  const uint32_t sk = s >= 1 && s <= 4 ? 0 : s == 6 ? 1 : 2, dk = d >= 1 && d <= 4 ? 0 : d == 0 ? 1 : 2;
  return group_entry(3 * sk + dk, w);
}

// The ALU rows exist for H = 0-6 and 9 (the address add of banks 3 and 4,
// bit 27 clear); `alu_rows` makes the eight of one H.
std::vector<FormRow> alu_rows() {
  std::vector<FormRow> rows;
  for (uint32_t h : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 9u}) {
    // H placed in the top nibble, the value each row of this H starts from.
    const uint32_t top = h << 28;
    const bool address = h == 9;
    const bool shift = h >= 5 && h <= 6;
    // Bits 25-27 and bit 2 pick the row; H = 9 wants bit 27 clear in all.
    const uint32_t b25 = 1u << 25, b26 = 1u << 26, b27 = 1u << 27;
    // The mask fixes H and bits 25-26. For H = 9 it also fixes bit 27 to 0, so no address-add row
    // leaves bit 27 free.
    const uint32_t m = 0xF0000000 | b25 | b26 | (address ? b27 : 0);
    // Without the shift ops, bit 25 with bit 2 set is load imm (H 0, 1 or 9 only, bit 27 clear)
    // and with bit 2 clear the immediate ALU form. Without bit 25, bit 2 splits move reg from the
    // register ALU form. Bit 27 picks the flag-setting half of the ALU entries.
    if (!shift) {
      // Only add and sub load an immediate, and only add, sub and and go to
      // any class.
      if (alu_of(top) <= 1)
        rows.push_back({"load imm", m | 4, top | b25 | 4, Kind::load_imm,
                        [](uint32_t w) { return !(w & (1u << 27)); }, fixed});
      // Entry 452 + alu + 7 * bit 27. For example, xor (4) with flags is 452 + 4 + 7 = 463.
      rows.push_back({"alu imm", m | 4, top | b25, Kind::alu_imm, any,
                      [](uint32_t w) { return static_cast<int>(452 + alu_of(w) + 7 * ((w >> 27) & 1)); }});
      // 0x1FB leaves out bit 2, which the mask already fixes; bits 0, 1 and 3-8 must be zero.
      rows.push_back({"alu reg", m | 4, top, Kind::alu_reg, [](uint32_t w) { return (w & 0x1FB) == 0; },
                      [](uint32_t w) { return static_cast<int>(436 + alu_of(w) + 7 * ((w >> 27) & 1)); }});
      // move reg also demands bit 27 clear, and takes its kind's fixed pair.
      rows.push_back({"move reg", m | 4, top | 4, Kind::move_reg,
                      [](uint32_t w) { return (w & 0x1FB) == 0 && !(w & (1u << 27)); }, fixed});
      // Bit 26 with bit 27 clear: to any class (bits 25 and 5), else the
      // conditional forms (bit 0 clear).
      if (alu_of(top) <= 2)
        rows.push_back({"alu to any", m | b27 | 0x20, top | b25 | b26 | 0x20, Kind::alu_to_any, any,
                        [](uint32_t w) { return static_cast<int>(432 + alu_of(w)); }});
      // Bit 5 set is the to-any row (alu 0-2 only), clear is this one, which also needs bit 0
      // clear and a valid condition. The group is 22 + alu, so and (2) is group 24.
      rows.push_back({"alu imm cond", m | b27 | 0x20, top | b25 | b26, Kind::alu_imm_cond,
                      [](uint32_t w) { return !(w & 1) && valid_cond(w); },
                      [](uint32_t w) { return group_entry(22 + alu_of(w), w); }});
      // Bit 26 without bit 25 is the register conditional form, groups 17-21 for alu 0-4. For
      // example, xor with NE is 21 * 16 + 2.
      rows.push_back({"alu reg cond", m | b27, top | b26, Kind::alu_reg_cond,
                      [](uint32_t w) { return !(w & 1) && valid_cond(w); },
                      [](uint32_t w) { return group_entry(17 + alu_of(w), w); }});
    } else {
      // A shift by immediate needs bits 0-8 all zero, bit 2 included, and shares the immediate ALU
      // entries. For example, shl (5) with flags is 452 + 5 + 7 = 464.
      rows.push_back({"shift imm", m, top | b25, Kind::alu_imm, [](uint32_t w) { return (w & 0x1FF) == 0; },
                      [](uint32_t w) { return static_cast<int>(452 + alu_of(w) + 7 * ((w >> 27) & 1)); }});
      // The register shift mirrors the register ALU row but gets its own kind, shift_reg, with the
      // same entry formula.
      rows.push_back({"shift reg", m | 4, top, Kind::shift_reg, [](uint32_t w) { return (w & 0x1FB) == 0; },
                      [](uint32_t w) { return static_cast<int>(436 + alu_of(w) + 7 * ((w >> 27) & 1)); }});
      // Shifted forms need bits 25-26 set, bit 27 clear, a valid condition and a class 1-4 at bits
      // 5-8. shl takes group 15 and shr group 16.
      rows.push_back({"shifted", m | b27, top | b25 | b26, Kind::alu_shifted,
                      [](uint32_t w) { return valid_cond(w) && class_at(w, 5) >= 1 && class_at(w, 5) <= 4; },
                      [](uint32_t w) { return group_entry(alu_of(w) == 5 ? 15 : 16, w); }});
    }
  }
  return rows;
}

std::vector<FormRow> form_rows() {
  // Groups 0-8 are the moves, 9 implicit, 10 call, 11 swap, 12 branch, 13-14 compare and test
  // cond, 15-16 shifted, 17-21 register conditional ALU and 22-26 immediate conditional ALU: 27 in
  // all. Store, load, ta and command rows fix the top byte, or all of it but bit 26 with mask
  // 0xFB. The three compare rows share top nibble 8, split by bits 25-26, with bits 24 and 27
  // free.
  std::vector<FormRow> rows = {
      {"nop", 0xFFFFFFFF, 0xF1000000, Kind::nop, any, fixed},
      {"nop, bit 1", 0xFF07FFFF, 0xF1000002, Kind::nop, any, fixed},
      {"branch", 0xFF000000, 0xF0000000, Kind::branch,
       [](uint32_t w) { return !(w & 0x00F80001) && valid_cond(w); },
       [](uint32_t w) { return group_entry(12, w); }},
      {"move", 0xFF000200, 0xA4000000, Kind::move, valid_cond, move_entry},
      {"call", 0xFF003E00, 0xA4001600, Kind::call,
       [](uint32_t w) { return valid_cond(w) && class_at(w, 5) >= 1 && class_at(w, 5) <= 4; },
       [](uint32_t w) { return group_entry(10, w); }},
      {"swap", 0xFF000200, 0xA4000200, Kind::swap,
       [](uint32_t w) {
         // Move and swap share top byte 0xA4 and differ only by bit 9, clear for move and set for
         // swap. A swap needs both the class at bits 5-8 and the class at bits 10-13 in 1-4.
         return valid_cond(w) && class_at(w, 5) >= 1 && class_at(w, 5) <= 4 && class_at(w, 10) >= 1 &&
                class_at(w, 10) <= 4;
       },
       [](uint32_t w) { return group_entry(11, w); }},
      {"implicit", 0xFF000000, 0xA5000000, Kind::implicit,
       [](uint32_t w) {
         // Implicit has top byte 0xA5, a class 1-4 at bits 5-8, and bits 19-23, 9-13 and 0 all
         // zero.
         return class_at(w, 5) >= 1 && class_at(w, 5) <= 4 && !(w & 0x00F80000) && !(w & 0x3E01) &&
                valid_cond(w);
       },
       [](uint32_t w) { return group_entry(9, w); }},
      {"ta", 0xFF000000, 0xAE000000, Kind::ta, any, fixed},
      {"store run", 0xFF000000, 0xBC000000, Kind::store_run, any, fixed},
      {"store indexed", 0xFB000000, 0xB0000000, Kind::store_indexed, any, fixed},
      {"store offset", 0xFB000000, 0xB2000000, Kind::store_offset, any, fixed},
      {"store pair", 0xFF000000, 0xB7000000, Kind::store_offset, any, fixed},
      {"load offset", 0xFB000000, 0xC2000000, Kind::store_offset, any, fixed},
      {"ta control", 0xFF000000, 0xE2000000, Kind::ta_control, any, fixed},
      {"fifo command", 0xFF000000, 0xE4000000, Kind::fifo_command, any, fixed},
      {"compare imm", 0xF6000000, 0x82000000, Kind::compare_imm, [](uint32_t w) { return !(w & 4); }, fixed},
      {"compare cond", 0xF6000000, 0x86000000, Kind::compare_cond,
       [](uint32_t w) { return !(w & 0x00F80021) && valid_cond(w); },
       [](uint32_t w) { return group_entry((w >> 27) & 1 ? 14 : 13, w); }},
      {"compare reg", 0xF6000000, 0x80000000, Kind::compare_reg, [](uint32_t w) { return !(w & 0x00F801FF); },
       fixed},
  };
  // A swap to class 5 is the call: the swap row takes classes 1-4 only.
  for (const FormRow& r : alu_rows()) rows.push_back(r);
  return rows;
}

// Every word belongs to at most one row, and decodes to that row's kind and
// handlers (or to unhandled): over every top byte with dense, sparse and
// very sparse low bits, so that the must-be-zero checks are met often, and
// over the words of the table above.
TEST(Pmx1Decode, EveryWordIsTheOneFormItFits) {
  const std::vector<FormRow> rows = form_rows();
  // hits counts words per row so the end can show that each row was reached. unhandled counts
  // words that fit none.
  std::vector<uint32_t> hits(rows.size(), 0);
  uint32_t unhandled = 0;
  std::mt19937 random(1045);
  // Matches the word against all rows without stopping at the first, so a second match is reported
  // as an overlap. It then compares the decoder's kind and handlers with the row's, and returns
  // false on any failure so the ASSERT below stops at the first bad word.
  auto check_word = [&](uint32_t word) {
    const FormRow* row = nullptr;
    for (size_t i = 0; i < rows.size(); ++i) {
      const FormRow& r = rows[i];
      if ((word & r.mask) != r.value || !r.fits(word)) continue;
      if (row != nullptr) {
        ADD_FAILURE() << hex(word) << " fits both " << row->name << " and " << r.name;
        return false;
      }
      row = &r;
      ++hits[i];
    }
    const Pmx1Op op = decoded(word);
    if (row == nullptr) {
      ++unhandled;
      // A word of no row must be unhandled in kind and in both handler slots.
      if (op.kind == static_cast<uint8_t>(Kind::unhandled) && op.step == &Pmx1Op::unhandled &&
          op.chained == &Pmx1Op::unhandled)
        return true;
      ADD_FAILURE() << hex(word) << " fits no form, decoded as kind " << int(op.kind);
      return false;
    }
    // The row gives the expected handlers: a table entry, or the kind's fixed pair when entry is
    // -1.
    const int entry = row->entry(word);
    const Pmx1HandlerPair want = entry >= 0 ? Pmx1HandlerPair{pmx1_chained_ops[entry], pmx1_step_ops[entry]}
                                            : pmx1_fixed_handlers(row->kind);
    if (op.kind == static_cast<uint8_t>(row->kind) && op.chained == want.chained && op.step == want.step)
      return true;
    ADD_FAILURE() << hex(word) << " is " << row->name << " (kind " << int(row->kind) << ", entry " << entry
                  << "), decoded as kind " << int(op.kind);
    return false;
  };
  // 256 top bytes, 3000 draws each and three densities per draw make 2,304,000 words.
  for (uint32_t top = 0; top < 256; ++top) {
    for (int i = 0; i < 3000; ++i) {
      // Only the low 24 bits are random; the loop walks the top byte.
      const uint32_t dense = random() & 0xFFFFFF;
      // Each low bit is set with probability about 1/2 in dense, 1/8 in sparse and 1/32 in
      // sparser, so sparse words often meet all must-be-zero checks of a row.
      const uint32_t sparse = dense & random() & random();
      const uint32_t sparser = sparse & random() & random();
      for (uint32_t low : {dense, sparse, sparser})
        ASSERT_TRUE(check_word(top << 24 | low)) << "top byte " << top;
    }
  }
  // The exact nop word needs all 24 low bits clear, so it is checked directly as well.
  ASSERT_TRUE(check_word(0xF1000000));
  // Every row was met, and words of no form too.
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_GT(hits[i], 0u) << rows[i].name << " " << hex(rows[i].value);
  // At least one word must fit no row, so the unhandled path was exercised too.
  EXPECT_GT(unhandled, 0u);
}

// The handler tables: every group holds its own handlers for each condition
// that exists, and each ALU entry its own; no two forms share a body, and no
// form a decoder can pick runs the unhandled stop.
TEST(Pmx1Decode, EveryFormAndConditionHasItsOwnHandlers) {
  std::vector<unsigned> used;
  // Only valid condition codes of each group are checked; the entries of other codes are left out.
  for (unsigned group = 0; group < pmx1_group::count; ++group)
    for (unsigned cond = 0; cond < 16; ++cond)
      if ((pmx1_valid_conditions >> cond) & 1) used.push_back(group * 16 + cond);
  // The flat ALU entries: three to-any (alu 0-2), then fourteen register and fourteen immediate
  // entries (alu 0-6, without and with flags).
  for (unsigned e = 0; e < 3; ++e) used.push_back(pmx1_alu_to_any_entry + e);
  for (unsigned e = 0; e < 14; ++e) used.push_back(pmx1_alu_reg_entry + e);
  for (unsigned e = 0; e < 14; ++e) used.push_back(pmx1_alu_imm_entry + e);
  // 27 groups times 7 valid codes plus 3 + 14 + 14 makes 220, so a change in the group or
  // condition count fails here before the handler checks.
  ASSERT_EQ(used.size(), 27u * 7 + 3 + 14 + 14);
  // insert returns false for a duplicate, which catches a second entry with the same handler.
  std::set<Pmx1Handler> chained, step;
  for (unsigned e : used) {
    EXPECT_NE(pmx1_step_ops[e], &Pmx1Op::unhandled) << "entry " << e;
    EXPECT_NE(pmx1_chained_ops[e], &Pmx1Op::unhandled) << "entry " << e;
    EXPECT_TRUE(chained.insert(pmx1_chained_ops[e]).second) << "entry " << e << " shares its chained handler";
    EXPECT_TRUE(step.insert(pmx1_step_ops[e]).second) << "entry " << e << " shares its step handler";
  }
  // The fixed pairs are the kinds' own, and apart from the tables'.
  const Kind fixed_kinds[] = {Kind::nop,         Kind::load_imm,   Kind::move_reg,     Kind::compare_imm,
                              Kind::compare_reg, Kind::ta,         Kind::store_offset, Kind::store_indexed,
                              Kind::store_run,   Kind::ta_control, Kind::fifo_command};
  // Fixed kinds need a real step handler distinct from all table step handlers and from each
  // other; the step set carries over from the loop above.
  for (Kind k : fixed_kinds) {
    const Pmx1HandlerPair pair = pmx1_fixed_handlers(k);
    EXPECT_NE(pair.step, &Pmx1Op::unhandled) << int(k);
    EXPECT_TRUE(step.insert(pair.step).second) << "kind " << int(k) << " shares its step handler";
  }
  // A grouped kind such as branch gets the unhandled stop from pmx1_fixed_handlers.
  EXPECT_EQ(pmx1_fixed_handlers(Kind::branch).step, &Pmx1Op::unhandled) << "a grouped kind has no fixed pair";
}

TEST(Pmx1Decode, ConditionMasksMatchTheirRule) {
  // For each code, the expected mask has bit v set when the condition holds in flag state v, with
  // n, z, c and o at bits 3 to 0 of v.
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
      // Code 0 and the invalid codes must give an empty mask.
      if (exists && code != 0 && holds) expected |= 1u << v;
    }
    EXPECT_EQ(pmx1_condition_mask(code), expected) << "code " << int(code);
  }
  // Worked example: for code 11 (n == o) the states 0, 2, 4, 6, 9, 11, 13 and 15 hold, giving
  // 0xAA55. Code 13 also needs z clear, which drops 4, 6, 13 and 15 and gives 0x0A05.
  EXPECT_EQ(pmx1_condition_mask(11), 0xAA55);
  EXPECT_EQ(pmx1_condition_mask(13), 0x0A05);
}

}  // namespace
}  // namespace vesk

// Thread 0 run in decoded blocks, chained or translated, must be
// indistinguishable from thread 0 run one op at a time: random valid programs
// run on three cores (single steps, chained blocks, host code), and
// registers, video RAM and the written pages are compared at every slice end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pmx1/pmx1_core.h"
#include "pmx1/pmx1_translate.h"
#include "pmx1_encoder.h"
#include "pmx1_fixture.h"

namespace vesk {
namespace {

using test::LogLines;
using test::Pmx1Rig;
using namespace test::pmx1;

constexpr uint32_t code_base = 0x1000;
constexpr uint32_t thread1_code = 0x6000;
constexpr uint32_t thread3_code = 0x20000;
constexpr uint32_t data_base = 0x8000;
constexpr uint32_t run_base = 0xE000;
constexpr uint32_t ta_input = 0x5000;
constexpr uint32_t ta_vertices = 0x30000;
constexpr uint32_t ta_params = 0x40000;

// Op words the programs store into their own code: none of them is a
// control op, so the shape of the program survives.
constexpr uint32_t patch_words[4] = {nop(), load_imm(1, 5, 0x77), alu_imm(add, 1, 6, 3),
                                     load_imm(2, 7, 0x99)};

class ProgramMaker {
 public:
  explicit ProgramMaker(uint32_t seed) : rng(seed) { hazards = pick(4) == 0; }

  std::vector<uint32_t> words;
  std::vector<uint32_t> unit_starts;

  // Roughly `length` words of units, then a branch back to the start.
  void make(uint32_t length) {
    // Targets are chosen once the unit starts are known: branches and PC
    // writes are patched in afterwards.
    while (words.size() < length) unit();
    unit_starts.push_back(static_cast<uint32_t>(words.size()));
    emit_branch_to(0, always);
    for (int i = 0; i < 4; ++i) words.push_back(nop());
    for (const Pending& p : pending) {
      uint32_t target = unit_starts[pick(unit_starts.size())];
      int32_t disp = static_cast<int32_t>(target) - static_cast<int32_t>(p.at) - 4;
      words[p.at] = branch(p.cond, disp);
    }
  }

  uint32_t pick(size_t n) { return static_cast<uint32_t>(rng() % n); }
  uint32_t cond() {
    static constexpr uint32_t conds[] = {always, eq, ne, hi, ge, lt, gt};
    return conds[pick(7)];
  }
  uint32_t bank12() { return 1 + pick(2); }
  uint32_t low_reg() { return pick(16); }

 private:
  struct Pending {
    uint32_t at, cond;
  };
  std::mt19937 rng;
  std::vector<Pending> pending;
  bool hazards = false;  // a quarter of the programs may stop early

  // Words between a taken control op and its target: four single ops that
  // are neither control ops nor repeated stores.
  void delay_slots() {
    for (int i = 0; i < 4; ++i) words.push_back(plain_op());
  }

  void emit_branch_to(uint32_t unit_index, uint32_t c) {
    uint32_t at = static_cast<uint32_t>(words.size());
    int32_t disp = static_cast<int32_t>(unit_index) - static_cast<int32_t>(at) - 4;
    words.push_back(branch(c, disp));
  }

  uint32_t plain_op() {
    uint32_t b = bank12();
    switch (pick(11)) {
      case 0:
        return alu_imm(pick(5), b, low_reg(), rng() & 0xFFFF, pick(2), pick(2), pick(2));
      case 1:
        return alu_reg(pick(5), b, low_reg(), low_reg(), low_reg(), pick(2));
      case 2:
        return shift_imm(5 + pick(2), b, low_reg(), low_reg(), pick(32), pick(2));
      case 3:
        return load_imm(b, low_reg(), rng() & 0xFFFF, pick(2), pick(2), pick(2));
      case 4:
        return move_reg(b, low_reg(), low_reg());
      case 5:
        return pick(2) ? compare_imm(pick(2), b, low_reg(), rng() & 0xFFFF, pick(2))
                       : compare_reg(pick(2), b, low_reg(), low_reg());
      case 6:
        return compare_cond(cond(), pick(2), b, low_reg(), pick(256));
      case 7:
        return alu_imm_cond(cond(), pick(3), b, low_reg(), low_reg(), pick(256));
      case 8:
        return alu_reg_cond(cond(), pick(5), b, bank12(), low_reg(), low_reg(), low_reg());
      case 9:
        return alu_shifted(cond(), 5 + pick(2), b, bank12(), low_reg(), low_reg(), pick(32));
      default:
        return pick(2) ? move(cond(), bank12(), low_reg(), bank12(), low_reg())
                       : swap(cond(), bank12(), low_reg(), bank12(), low_reg());
    }
  }

  // Units that may stop the thread: a shift by a register that can hold 32
  // or more, a branch in the delay of another, a move out of a FIFO that may
  // be empty.
  bool hazard() {
    switch (pick(3)) {
      case 0: {
        uint32_t b = bank12();
        words.push_back(load_imm(b, 14, 24 + pick(12)));
        words.push_back(alu_reg(5 + pick(2), b, low_reg(), low_reg(), 14, pick(2)));
        return true;
      }
      case 1:
        pending.push_back({static_cast<uint32_t>(words.size()), cond()});
        words.push_back(0);
        words.push_back(plain_op());
        pending.push_back({static_cast<uint32_t>(words.size()), cond()});
        words.push_back(0);
        delay_slots();
        return true;
      default:
        words.push_back(move(cond(), fifo, 0, bank12(), low_reg()));
        return true;
    }
  }

  void unit() {
    unit_starts.push_back(static_cast<uint32_t>(words.size()));
    if (hazards && pick(100) < 3 && hazard()) return;
    uint32_t kind = pick(100);
    if (kind < 35) {
      words.push_back(plain_op());
    } else if (kind < 40) {
      // The TA: a few steps of the list walk, or the list started again
      // with an emptied parameter buffer.
      if (pick(4) != 0) {
        for (uint32_t i = 1 + pick(3); i > 0; --i) words.push_back(ta_list(low_reg(), low_reg()));
      } else {
        words.push_back(ta_setting(13, 13));
        words.push_back(ta_setting(12, 12));
      }
    } else if (kind < 50) {
      // Stores into the data area: moves, offset and indexed forms.
      switch (pick(3)) {
        case 0:
          words.push_back(move(cond(), bank12(), low_reg(), vram_store, pick(4)));
          break;
        case 1:
          words.push_back(store_offset(bank12(), low_reg(), 3, pick(4), pick(64)));
          break;
        default:
          words.push_back(store_indexed(bank12(), low_reg(), 3, pick(4), 8 + pick(3)));
          break;
      }
    } else if (kind < 54) {
      // Update forms move the base; it is put back at once.
      uint32_t base = pick(4);
      if (pick(2)) {
        words.push_back(store_offset(bank12(), low_reg(), 4, base, pick(64), true));
        // The moved base is seen by the next store.
        if (pick(2)) words.push_back(store_offset(bank12(), low_reg(), 4, base, pick(8)));
      } else {
        words.push_back(store_indexed(bank12(), low_reg(), 4, base, 8, true));
      }
      words.push_back(load_imm(4, base, data_base + 0x1000 * base));
    } else if (kind < 60) {
      // A store into the program itself, often into the running block.
      words.push_back(move(pick(2) ? always : cond(), bank2, 28 + pick(4), vram_store, 4 + pick(4)));
    } else if (kind < 68) {
      // FIFO traffic: a pair in, then out by one of the ways that take it.
      uint32_t r = pick(4);
      // The pair goes in by a move, or by an ALU op whose destination is the
      // FIFO load (bank 3 register 10 holds 0).
      auto fifo_in = [&](uint32_t r) {
        switch (pick(3)) {
          case 0:
            return move(always, bank3, r, fifo, 0);
          case 1:
            return alu_to_any(add, 3, fifo, 0, r, 0);
          default:
            return alu_reg_cond(cond(), add, 3, fifo, 0, r, 10);
        }
      };
      switch (pick(5)) {
        case 0:
          words.push_back(fifo_in(r));
          words.push_back(ta_fifo(low_reg(), low_reg()));
          break;
        case 1:
          words.push_back(fifo_in(r));
          words.push_back(store_pair(4, r, pick(64)));
          words.push_back(load_imm(4, r, data_base + 0x1000 * r));
          break;
        case 2:
          words.push_back(fifo_in(r));
          words.push_back(move(cond(), fifo, 0, bank12(), low_reg()));
          break;
        case 3:
          words.push_back(fifo_in(r));
          words.push_back(store_offset(fifo, 0, 3, pick(4), pick(64)));
          break;
        default:
          if (pick(2)) {
            words.push_back(load_offset(bank12(), low_reg(), 3, r, pick(64)));
          } else {
            // The update form, its base put back after.
            words.push_back(load_offset(bank12(), low_reg(), 3, r, pick(64), true));
            if (pick(2)) words.push_back(load_offset(bank12(), low_reg(), 3, r, pick(8)));
            words.push_back(load_imm(3, r, data_base + 0x1000 * r));
          }
          break;
      }
    } else if (kind < 74) {
      // Posts and waits: thread 1 answers a post with one back.
      words.push_back(implicit(always, bank2, 17));
      words.push_back(move(always, events, 0, bank1, 25));
    } else if (kind < 80) {
      // Implicit writes and reads, the read latch and the clock.
      switch (pick(4)) {
        case 0:
          words.push_back(implicit(cond(), bank2, 18));
          break;
        case 1:
          words.push_back(implicit(always, bank2, 19 + 3 * pick(2)));
          words.push_back(move(always, read_latch, 2, bank1, low_reg()));
          break;
        case 2:
          words.push_back(implicit(always, bank2, 20));
          words.push_back(implicit(always, bank2, 21));
          break;
        default:
          words.push_back(move(always, clock, 0, bank1, low_reg()));
          break;
      }
    } else if (kind < 84) {
      // A repeated store of 4-43 words.
      words.push_back(load_imm(3, 11, run_base));
      words.push_back(load_imm(1, 15, 1 + pick(40)));
      words.push_back(compare_imm(false, 1, 15, 0xFFFE, true));
      words.push_back(compare_imm(false, 1, 15, 0xFFFF, true));
      words.push_back(compare_imm(false, 1, 15, 0));
      words.push_back(store_run(low_reg(), 3, 11, 8));
    } else if (kind < 92) {
      // A branch, conditional or not, to a unit chosen at the end.
      pending.push_back({static_cast<uint32_t>(words.size()), cond()});
      words.push_back(0);
      delay_slots();
    } else {
      // A write of thread 0's own PC through the other control forms.
      uint32_t r = 20 + pick(4);
      switch (pick(4)) {
        case 0:
          words.push_back(move(cond(), bank1, r, thread_pc, 0));
          break;
        case 1:
          words.push_back(alu_to_any(add, 1, thread_pc, 0, r, 0));
          break;
        case 2:
          words.push_back(alu_reg_cond(cond(), add, 1, thread_pc, 0, r, 24));
          break;
        default:
          words.push_back(call(cond(), bank1, 26, 0));
          break;
      }
      delay_slots();
    }
  }
};

struct Setup {
  std::vector<uint32_t> program;
  std::vector<uint32_t> ta_list;  // strips for the TA, vertices at ta_vertices
  std::vector<uint32_t> vertex_words;
  std::vector<uint32_t> unit_addresses;
  uint32_t thread3_ops;
  uint32_t registers[2][16];
};

Setup make_setup(uint32_t seed) {
  ProgramMaker maker(seed);
  maker.make(100 + maker.pick(200));
  Setup s;
  s.program = maker.words;
  for (uint32_t u : maker.unit_starts) s.unit_addresses.push_back(code_base + 4 * u);
  s.thread3_ops = maker.pick(3) == 0 ? 0 : 1 + maker.pick(900);
  // 40 strips of up to six triangles over a 20 x 15 tile window, some
  // without a new header.
  for (uint32_t i = 0; i < 40; ++i) {
    uint32_t mask = maker.pick(64);
    uint32_t header = i == 0 || maker.pick(3) != 0;
    s.ta_list.push_back(header << 31 | mask << 25 | maker.pick(2) << 24 | maker.pick(3) << 21 |
                        maker.pick(1000));
    if (header) s.ta_list.insert(s.ta_list.end(), {ta_vertices, ta_vertices + 0x1000, 1, 2, 3});
    if (header && (s.ta_list[s.ta_list.size() - 6] & (1u << 24))) s.ta_list.insert(s.ta_list.end(), {4, 5});
  }
  for (uint32_t i = 0; i < 2048; ++i) {
    float f = static_cast<float>(maker.pick(800)) - 100.0f;
    uint32_t w;
    std::memcpy(&w, &f, 4);
    s.vertex_words.push_back(w);
  }
  for (auto& bank : s.registers) {
    for (uint32_t& r : bank)
      r = maker.pick(4) == 0 ? maker.pick(8)
                             : static_cast<uint32_t>(maker.pick(1u << 31)) * 2 + maker.pick(2);
  }
  return s;
}

void load(Pmx1Rig& rig, const Setup& s) {
  for (size_t i = 0; i < s.program.size(); ++i)
    rig.put(code_base + 4 * static_cast<uint32_t>(i), {s.program[i]});
  for (uint32_t a = data_base; a < data_base + 0x4000; a += 4) rig.put(a, {a * 2654435761u});
  // Thread 1: wait for a post, answer with one to thread 0, again.
  rig.put(thread1_code,
          {move(always, events, 1, bank1, 30), implicit(always, bank2, 16), branch(always, -2)});
  // Thread 3 takes a varying share of the first slice, then stops.
  for (uint32_t i = 0; i + 1 < s.thread3_ops; ++i) rig.put(thread3_code + 4 * i, {nop()});
  rig.put(thread3_code + 4 * (s.thread3_ops ? s.thread3_ops - 1 : 0), {undefined_word()});
  Pmx1Registers& regs = rig.core.regs;
  for (uint32_t b = 0; b < 2; ++b) {
    for (uint32_t r = 0; r < 16; ++r) regs.bank[b][r] = s.registers[b][r];
  }
  const std::vector<uint32_t>& u = s.unit_addresses;
  for (uint32_t i = 0; i < 4; ++i) {
    rig.r(1, 20 + i) = u[(i * 7919) % u.size()] - 4;  // PC writes add 4
    rig.r(2, 28 + i) = patch_words[i];
    rig.r(3, i) = data_base + 0x1000 * i;
    rig.r(4, i) = data_base + 0x1000 * i;
    rig.r(3, 4 + i) = u[(i * 104729 + 3) % u.size()];
  }
  rig.r(1, 24) = 0;
  rig.r(1, 26) = u[u.size() / 2] - 4;
  rig.r(2, 16) = 0x40000000 | 256u << 16 | 1;       // post one event to thread 0
  rig.r(2, 17) = 0x40000000 | 257u << 16 | 1;       // and to thread 1
  rig.r(2, 18) = 0x40000000 | 400u << 16 | 0x1234;  // an implicit register kept as written
  rig.r(2, 19) = 332u << 16;                        // a read of the status
  rig.r(2, 20) = 0x40000000 | 260u << 16 | 0x4010;  // 3D index, counting
  rig.r(2, 21) = 0x40000000 | 261u << 16 | 0xBEEF;  // 3D data
  rig.r(2, 22) = 333u << 16 | 0x8001;               // a read of the mask
  rig.r(3, 8) = 4;
  rig.r(3, 9) = 8;
  rig.r(3, 10) = 0;
  rig.r(4, 8) = 4;
  // The TA's list, its vertex pages and its parameter buffer; bank 3 and 4
  // registers 12 and 13 start the list again.
  for (uint32_t i = 0; i < s.ta_list.size(); ++i) rig.put(ta_input + 4 * i, {s.ta_list[i]});
  for (uint32_t i = 0; i < s.vertex_words.size(); ++i) rig.put(ta_vertices + 4 * i, {s.vertex_words[i]});
  Pmx1TaState& ta = rig.core.regs.ta_state;
  for (uint32_t p = 0; p < 4; ++p) ta.pages[p] = ta_input >> 12;
  ta.window = 19u << 16 | 14;
  ta.mode = 0x20 | 63u << 24 | 127u << 16;
  rig.r(3, 12) = static_cast<uint32_t>(s.ta_list.size()) - 1;
  rig.r(4, 12) = 0x80000000;
  rig.r(3, 13) = 0x40000000 | 0x3FFF;
  rig.r(4, 13) = ta_params;
  ta.param_base = ta_params;
  ta.param_size = 0x4000;
  ta.input_length = static_cast<uint32_t>(s.ta_list.size());
  ta.active = 1;
  rig.start(0, code_base);
  rig.start(1, thread1_code);
  rig.core.regs.implicit[1] = 1;
  if (s.thread3_ops != 0) {
    rig.start(3, thread3_code);
    rig.core.regs.implicit[3] = 1;
  }
}

std::string first_register_difference(const Pmx1Registers& a, const Pmx1Registers& b, const char* other) {
  const auto* pa = reinterpret_cast<const uint32_t*>(&a);
  const auto* pb = reinterpret_cast<const uint32_t*>(&b);
  for (size_t i = 0; i < sizeof a / 4; ++i) {
    if (pa[i] != pb[i]) {
      char line[120];
      std::snprintf(line, sizeof line, "word at offset %zu: steps %08X, %s %08X", i * 4, pa[i], other, pb[i]);
      return line;
    }
  }
  return "";
}

struct Outcome {
  uint64_t ops = 0;
  size_t blocks = 0;
  uint64_t translated_ops = 0;  // ops in blocks that had host code at the end
  bool same = true;
};

// Registers, video RAM and the written pages of `other` against the single
// steps' after one slice; an empty string when they agree.
std::string slice_difference(Pmx1Rig& steps, Pmx1Rig& other, const char* name) {
  std::string diff = first_register_difference(steps.core.regs, other.core.regs, name);
  if (!diff.empty()) return "registers differ, " + diff;
  if (std::memcmp(steps.vram.data(), other.vram.data(), steps.vram.size()) != 0)
    return std::string("video RAM differs (") + name + ")";
  if (steps.written != other.written) return std::string("written pages differ (") + name + ")";
  return "";
}

// Single steps against chained blocks, and against translated code when
// `translated` is set.
Outcome compare_runs(uint32_t seed, uint32_t slices, bool translated = true) {
  Setup s = make_setup(seed);
  Pmx1Rig steps, blocks, code;
  steps.core.single_steps = true;
  load(steps, s);
  load(blocks, s);
  load(code, s);
  if (translated && !pmx1_enable_translation(code.core)) {
    ADD_FAILURE() << "no code memory";
    return {0, 0, false};
  }
  Outcome out;
  for (uint32_t slice = 0; slice < slices; ++slice) {
    steps.core.run();
    blocks.core.run();
    code.core.run();
    std::string diff = slice_difference(steps, blocks, "blocks");
    if (diff.empty() && translated) diff = slice_difference(steps, code, "translated");
    if (!diff.empty()) {
      ADD_FAILURE() << "seed " << seed << " slice " << slice << ": " << diff;
      out.same = false;
      return out;
    }
    steps.written.clear();
    blocks.written.clear();
    code.written.clear();
  }
  out.ops = blocks.core.regs.clock;
  out.blocks = blocks.core.blocks.size();
  if (translated) {
    for (const Pmx1Block& b : code.core.blocks) out.translated_ops += b.code_offset != 0 ? b.op_count : 0;
  }
  return out;
}

TEST(Pmx1EngineDifferential, BlocksTranslatedCodeAndSingleStepsGiveTheSameSlices) {
  LogLines quiet;  // stop lines of the programs that end
  // More seeds by hand: VESK_PMX1_SEEDS=n.
  uint32_t seeds = 300;
  if (const char* env = std::getenv("VESK_PMX1_SEEDS"))
    seeds = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  uint32_t long_runs = 0, translated_runs = 0;
  uint64_t ops = 0;
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    Outcome o = compare_runs(seed, 30);
    if (!o.same) break;
    ops += o.ops;
    if (o.ops >= 10 * 833 && o.blocks > 0) ++long_runs;
    if (o.translated_ops >= 10) ++translated_runs;
  }
  // The suite is only worth something while most programs run for a while
  // in blocks instead of stopping at once.
  EXPECT_GE(long_runs, seeds / 2) << ops << " ops in all";
  EXPECT_GE(translated_runs, seeds / 2);
}

}  // namespace
}  // namespace vesk

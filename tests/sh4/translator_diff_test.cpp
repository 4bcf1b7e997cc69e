// The translator against the interpreter: random programs that cover every
// instruction form run once interpreted and once translated on two fresh
// test boards, in the same random slices, and must end with the same CPU
// record, memory, cycle count, instruction count and bus records; with the
// fused steps on the host's FMA3 and on the exact emulation. The programs
// raise an interrupt in the middle of a block (its handler lowers it), make
// slow accesses that nothing answers, misaligned accesses and stores into
// their own code; between slices the CPU is now and then saved and restored.
//
// A program is built from templates that keep it runnable: R8-R11 point into
// a data area (every generated access goes through them, GBR or the stack in
// R15), R12 reaches device memory or nothing, R13 holds addresses from the
// literal pool, R14 counts loops, R0-R7 take any value. Privileged forms run
// in privileged mode; double precision runs between two FPSCR loads; the
// forms that stop the process (TRAPA, a forbidden slot, an odd JMP target,
// MAC.L with S set, SZ with PR) are left out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sh4/fpu_math.h"
#include "sh4/host_code.h"
#include "sh4/sh4.h"
#include "sh4/sh4_forms.h"
#include "support/fused_paths.h"
#include "support/sh4_test_board.h"

namespace vesk {
namespace {

using test::Sh4TestBoard;

constexpr uint32_t data_base = 0x8C080000;
constexpr uint32_t data_size = 0x10000;
constexpr uint32_t device_base = 0x90000000;  // the test board's bus-only memory (P1 view)
constexpr uint32_t nowhere = 0x94000000;      // nothing answers here
// An interrupt line the program raises and its handler lowers, by a store to
// these addresses (P2 view): the store's slow path asks for an exit, and the
// interrupt is taken right behind it, in the middle of its block.
constexpr uint32_t irq_raise = 0xB4000000;
constexpr uint32_t irq_lower = 0xB4000004;
constexpr unsigned irq_source = 5;       // IRL level 10
constexpr uint32_t vbr = 0x8C00F000;     // the handler at VBR + 0x600
constexpr uint32_t run_sr = 0x60000000;  // privileged, bank 1, BL clear, IMASK 0

// ---- A tiny assembler with labels and a literal pool ----

struct Item {
  enum Kind { fixed, branch8, branch12, literal_l, literal_w } kind = fixed;
  uint16_t opcode = 0;
  int target = -1;  // label for branches, literal for loads
};

struct Literal {
  std::function<uint32_t(const std::vector<uint32_t>& labels, uint32_t origin)> value;
};

class Program {
 public:
  std::vector<Item> items;
  std::vector<int> label_at;  // label -> item index (-1 until placed)
  std::vector<Literal> literals;

  int new_label() {
    label_at.push_back(-1);
    return static_cast<int>(label_at.size()) - 1;
  }
  void place(int label) { label_at[label] = static_cast<int>(items.size()); }
  uint32_t here() const { return static_cast<uint32_t>(items.size()); }
  void op(uint16_t opcode) { items.push_back({Item::fixed, opcode, -1}); }
  void branch8(uint16_t base, int label) { items.push_back({Item::branch8, base, label}); }
  void branch12(uint16_t base, int label) { items.push_back({Item::branch12, base, label}); }
  int literal(std::function<uint32_t(const std::vector<uint32_t>&, uint32_t)> value) {
    literals.push_back({std::move(value)});
    return static_cast<int>(literals.size()) - 1;
  }
  int constant(uint32_t v) {
    return literal([v](const std::vector<uint32_t>&, uint32_t) { return v; });
  }
  int label_address(int label, int32_t bias = 0) {
    return literal(
        [label, bias](const std::vector<uint32_t>& labels, uint32_t) { return labels[label] + bias; });
  }
  void load_literal(unsigned n, int lit) {
    items.push_back({Item::literal_l, uint16_t(0xD000 | n << 8), lit});
  }
  void load_literal_w(unsigned n, int lit) {
    items.push_back({Item::literal_w, uint16_t(0x9000 | n << 8), lit});
  }

  // Whether every literal load reaches its pool entry from `origin`
  // (MOV.W: 255 words ahead, MOV.L: 255 longwords): a longer program would
  // load from its own code.
  bool fits(uint32_t origin) const {
    const uint32_t code_end = origin + 2 * uint32_t(items.size());
    const uint32_t pool = (code_end + 3) & ~3u;
    for (size_t k = 0; k < items.size(); ++k) {
      const Item& it = items[k];
      const uint32_t a = origin + 2 * uint32_t(k);
      if (it.kind == Item::literal_l && (pool + 4 * it.target - ((a + 4) & ~3u)) / 4 > 0xFF) return false;
      if (it.kind == Item::literal_w && (pool + 4 * it.target - (a + 4)) / 2 > 0xFF) return false;
    }
    return true;
  }

  // Opcodes at `origin`, the pool after the code.
  std::vector<uint16_t> assemble(uint32_t origin) const {
    std::vector<uint32_t> labels(label_at.size());
    for (size_t k = 0; k < label_at.size(); ++k) labels[k] = origin + 2 * uint32_t(label_at[k]);
    const uint32_t code_end = origin + 2 * uint32_t(items.size());
    const uint32_t pool = (code_end + 3) & ~3u;
    std::vector<uint16_t> words;
    for (size_t k = 0; k < items.size(); ++k) {
      const Item& it = items[k];
      const uint32_t a = origin + 2 * uint32_t(k);
      uint16_t v = it.opcode;
      switch (it.kind) {
        case Item::fixed:
          break;
        case Item::branch8:
          v |= ((labels[it.target] - (a + 4)) / 2) & 0xFF;
          break;
        case Item::branch12:
          v |= ((labels[it.target] - (a + 4)) / 2) & 0xFFF;
          break;
        case Item::literal_l:
          v |= ((pool + 4 * it.target - ((a + 4) & ~3u)) / 4) & 0xFF;
          break;
        case Item::literal_w:
          v |= ((pool + 4 * it.target - (a + 4)) / 2) & 0xFF;
          break;
      }
      words.push_back(v);
    }
    if ((code_end & 3) != 0) words.push_back(0x0009);
    for (const Literal& l : literals) {
      const uint32_t v = l.value(labels, origin);
      words.push_back(uint16_t(v));
      words.push_back(uint16_t(v >> 16));
    }
    return words;
  }
};

// ---- The generator ----

bool has(const char* name, const char* part) { return std::strstr(name, part) != nullptr; }

struct FormUse {
  const Sh4Form* form;
  bool n_pointer, m_pointer, n_any, needs_r0, slot_ok;
};

// Every form that runs in the generic template, with how its fields are
// chosen. Branches, the PC-relative loads, the SR and FPSCR writes, PR writes
// and GBR writes come through templates of their own; VBR keeps the
// interrupt handler's base.
std::vector<FormUse> generic_forms() {
  static const char* excluded[] = {"TRAPA #imm",
                                   "SLEEP",
                                   "SETS",
                                   "LDC Rm,SR",
                                   "LDC.L @Rm+,SR",
                                   "RTE",
                                   "LDS Rm,FPSCR",
                                   "LDS.L @Rm+,FPSCR",
                                   "LDS Rm,PR",
                                   "LDS.L @Rm+,PR",
                                   "LDC Rm,GBR",
                                   "LDC.L @Rm+,GBR",
                                   "LDC Rm,VBR",
                                   "LDC.L @Rm+,VBR",
                                   "MOV.W @(disp,PC),Rn",
                                   "MOV.L @(disp,PC),Rn"};
  std::vector<FormUse> out;
  for (const Sh4Form& f : sh4_forms()) {
    bool skip = f.flow == sh4_flow_cond || f.flow == sh4_flow_cond_delayed || f.flow == sh4_flow_delayed;
    for (const char* e : excluded) skip = skip || std::strcmp(f.name, e) == 0;
    if (skip) continue;
    FormUse u{&f, false, false, false, false, true};
    const bool memory = has(f.name, "@");
    if (f.format == 1 || f.format == 17) {  // the one general register in bits 8-11
      u.n_pointer = memory;
    } else if (f.format == 6 || f.format == 7) {
      u.m_pointer = true;
    } else {
      u.m_pointer = has(f.name, "@Rm") || has(f.name, ",Rm)");
      u.n_pointer = has(f.name, "@Rn") || has(f.name, "@-Rn") || has(f.name, ",Rn)");
    }
    u.n_any = has(f.name, "FRn") || has(f.name, "DRn") || has(f.name, "FVn") || has(f.name, "XMTRX");
    u.needs_r0 = has(f.name, "(R0,");
    u.slot_ok = f.flow == sh4_flow_ordinary && !u.needs_r0;
    out.push_back(u);
  }
  return out;
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed), forms_(generic_forms()) {}

  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  bool chance(uint32_t percent) { return pick(100) < percent; }

  uint16_t generic_opcode(const FormUse& u) {
    const Sh4Form& f = *u.form;
    uint16_t v = static_cast<uint16_t>(f.match | (pick(0x10000) & ~f.mask));
    const uint16_t n_mask = 0x0F00 & ~f.mask, m_mask = 0x00F0 & ~f.mask;
    if (n_mask == 0x0F00) {
      const unsigned n = u.n_pointer ? 8 + pick(4) : u.n_any ? pick(16) : pick(8);
      v = static_cast<uint16_t>((v & ~0x0F00) | n << 8);
    }
    if (m_mask == 0x00F0 && u.m_pointer) v = static_cast<uint16_t>((v & ~0x00F0) | (8 + pick(4)) << 4);
    return v;
  }

  // One form that may stand in a delay slot.
  uint16_t slot_opcode() {
    while (true) {
      const FormUse& u = forms_[pick(uint32_t(forms_.size()))];
      if (u.slot_ok) return generic_opcode(u);
    }
  }

  void generic(Program& p, const FormUse& u) {
    if (u.needs_r0) p.op(uint16_t(0xE000 | (pick(4) == 0 ? pick(64) : 4 * pick(16))));  // MOV #s,R0
    p.op(generic_opcode(u));
    ++used_[u.form];
  }

  // The whole program: main templates then SLEEP, subroutines, pool.
  Program make(size_t templates) {
    Program p;
    std::vector<int> boundary;
    std::vector<std::pair<size_t, int>> forward;  // (template index wanted, label)
    const int end = p.new_label();
    std::vector<int> subs;
    for (int k = 0; k < 3; ++k) subs.push_back(p.new_label());
    // Set-up: pointers, stack, GBR, a mode.
    const uint32_t ptr_offsets[4] = {0x2000, 0x5000, 0x8000, 0xB000};
    for (unsigned k = 0; k < 4; ++k)
      p.load_literal(8 + k, p.constant(data_base + ptr_offsets[k] + 4 * pick(64)));
    p.load_literal(15, p.constant(data_base + 0xF000));
    p.op(0x401E | 8 << 8);  // LDC R8,GBR
    for (size_t t = 0; t < templates; ++t) {
      const int here = p.new_label();
      p.place(here);
      for (auto& f : forward)
        if (f.first == t) p.place(f.second);
      emit_template(p, t, forward, subs);
    }
    for (auto& f : forward)
      if (p.label_at[f.second] < 0) p.place(f.second);
    p.place(end);
    p.op(0x001B);  // SLEEP
    for (int s : subs) {
      p.place(s);
      for (uint32_t k = 0, count = 1 + pick(4); k < count; ++k) generic(p, pick_slot_safe());
      p.op(0x000B);  // RTS
      p.op(slot_opcode());
    }
    return p;
  }

  std::map<const Sh4Form*, unsigned>& used() { return used_; }

 private:
  const FormUse& pick_slot_safe() {
    while (true) {
      const FormUse& u = forms_[pick(uint32_t(forms_.size()))];
      if (u.slot_ok) return u;
    }
  }

  int forward_label(Program& p, size_t t, std::vector<std::pair<size_t, int>>& forward) {
    const int label = p.new_label();
    forward.push_back({t + 1 + pick(3), label});
    return label;
  }

  void emit_template(Program& p, size_t t, std::vector<std::pair<size_t, int>>& forward,
                     const std::vector<int>& subs) {
    const uint32_t choice = pick(100);
    if (choice < 47) {
      generic(p, forms_[pick(uint32_t(forms_.size()))]);
    } else if (choice < 50) {
      // A loop that calls a subroutine (and may branch over a word): its
      // head starts a block only when the back edge first reaches it, after
      // the subroutine and the code behind the call were translated, so its
      // code goes on through them as one trace (the return compared with
      // the address behind the call) and loops within itself.
      p.op(uint16_t(0xEE00 | (1 + pick(40))));  // MOV #k,R14
      const int top = p.new_label();
      p.place(top);
      if (chance(50)) p.op(slot_opcode());
      p.branch12(0xB000, subs[pick(3)]);  // BSR
      p.op(slot_opcode());
      if (chance(40)) {
        const int over = p.new_label();
        p.branch12(0xA000, over);  // BRA over a word that never runs
        p.op(slot_opcode());
        p.op(0x0009);
        p.place(over);
      }
      if (chance(50)) p.op(slot_opcode());
      p.op(0x4E10);  // DT R14
      if (chance(50)) {
        p.branch8(0x8B00, top);  // BF
      } else {
        p.branch8(0x8F00, top);  // BF/S
        p.op(slot_opcode());
      }
    } else if (choice < 58) {  // conditional branches forward
      static const uint16_t bases[4] = {0x8900, 0x8B00, 0x8D00, 0x8F00};
      const uint16_t base = bases[pick(4)];
      p.branch8(base, forward_label(p, t, forward));
      if (base == 0x8D00 || base == 0x8F00) p.op(slot_opcode());
    } else if (choice < 61) {  // BRA over, BSR and JSR to a subroutine
      const uint32_t which = pick(3);
      if (which == 0) {
        p.branch12(0xA000, forward_label(p, t, forward));
      } else if (which == 1) {
        p.branch12(0xB000, subs[pick(3)]);
      } else {
        p.load_literal(13, p.label_address(subs[pick(3)]));
        p.op(0x400B | 13 << 8);  // JSR @R13
      }
      p.op(slot_opcode());
    } else if (choice < 64) {  // JMP, BRAF, BSRF
      const uint32_t which = pick(3);
      const int label = which == 2 ? subs[pick(3)] : forward_label(p, t, forward);
      if (which == 0) {
        p.load_literal(13, p.label_address(label));
        p.op(0x402B | 13 << 8);
      } else {
        // The displacement from the branch's own address + 4 (the branch
        // follows the literal load).
        const uint32_t branch_item = p.here() + 1;
        p.load_literal(13,
                       p.literal([label, branch_item](const std::vector<uint32_t>& labels, uint32_t origin) {
                         return labels[label] - (origin + 2 * branch_item + 4);
                       }));
        p.op(uint16_t((which == 1 ? 0x0023 : 0x0003) | 13 << 8));
      }
      p.op(slot_opcode());
    } else if (choice < 69 && chance(50)) {    // DT/BF loops: the fused form and a loop with a body
      p.op(uint16_t(0xEE00 | (1 + pick(6))));  // MOV #k,R14
      const int top = p.new_label();
      p.place(top);
      if (chance(50))
        for (uint32_t k = 0, count = 1 + pick(3); k < count; ++k) p.op(slot_opcode());
      p.op(0x4E10);  // DT R14
      p.branch8(0x8B00, top);
    } else if (choice < 69) {
      // A loop whose back edge is translated (DT and BF or BF/S apart), run long
      // enough to meet the end of a slice and of the chain allowance; its
      // body may rewrite the loop's own ADD or reach device memory (a slow
      // path inside the loop). R12 is free here: every use loads it first.
      p.op(uint16_t(0xEE00 | (1 + pick(100))));  // MOV #k,R14
      const int patch = p.new_label();
      const uint32_t body = pick(3);
      if (body == 0) {
        p.load_literal(13, p.label_address(patch));
        p.load_literal_w(12, p.constant(0x7200 | pick(256)));  // ADD #i,R2
      } else if (body == 1) {
        p.load_literal(12, p.constant(device_base + 4 * pick(64)));
      }
      // Or a BF/S whose slot raises the interrupt line: the exit its store
      // asks for is taken at the back edge, and the interrupt behind it.
      const bool irq_slot = body == 2 && chance(30);
      if (irq_slot) p.load_literal(13, p.constant(irq_raise));
      const int top = p.new_label();
      p.place(top);
      // Now and then a body that uses more registers than the translator's
      // cache holds: its back edge puts the loop's registers back in place.
      for (uint32_t k = 0, count = chance(40) ? 4 + pick(6) : pick(3); k < count; ++k) p.op(slot_opcode());
      if (body == 0) p.op(0x2DC1);                        // MOV.W R12,@R13
      if (body == 1) p.op(chance(50) ? 0x2C02 : 0x61C2);  // MOV.L R0,@R12 or MOV.L @R12,R1
      p.op(0x4E10);                                       // DT R14
      p.place(patch);
      p.op(uint16_t(0x7200 | pick(256)));  // ADD #i,R2
      if (irq_slot) {
        p.branch8(0x8F00, top);  // BF/S with MOV.L R0,@R13 in its slot
        p.op(0x2D02);
      } else if (chance(50)) {
        p.branch8(0x8B00, top);  // BF
      } else {
        p.branch8(0x8F00, top);  // BF/S with ADD #i,R3 in its slot
        p.op(uint16_t(0x7300 | pick(256)));
      }
    } else if (choice < 71) {  // RTE with a bank exchange and a return label
      const int after = forward_label(p, t, forward);
      p.load_literal(13, p.constant(0x20000000));
      p.op(0x0102);  // STC SR,R1
      p.op(0x21DA);  // XOR R13,R1
      p.op(0x413E);  // LDC R1,SSR
      p.load_literal(13, p.label_address(after));
      p.op(0x4D4E);  // LDC R13,SPC
      p.op(0x002B);  // RTE
      p.op(slot_opcode());
    } else if (choice < 75) {  // double precision between two FPSCR loads
      static const uint16_t pr_forms[] = {0xF000, 0xF001, 0xF002, 0xF003, 0xF004, 0xF005, 0xF06D, 0xF04D,
                                          0xF05D, 0xF02D, 0xF03D, 0xF0AD, 0xF0BD, 0xF00C, 0xF07D};
      p.load_literal(13, p.constant((1u << 19) | (chance(50) ? 1u << 21 : 0) | pick(4)));
      p.op(0x4D6A);  // LDS R13,FPSCR
      for (uint32_t k = 0, count = 1 + pick(4); k < count; ++k) {
        const uint16_t base = pr_forms[pick(sizeof(pr_forms) / 2)];
        const bool two = (base & 0xFF) < 0x10;
        p.op(uint16_t(base | pick(16) << 8 | (two ? pick(16) << 4 : 0)));
      }
      p.load_literal(13, p.constant((chance(40) ? 1u << 20 : 0) | (chance(50) ? 1u << 21 : 0)));
      p.op(0x4D6A);
    } else if (choice < 77) {  // FSCHG
      p.op(0xF3FD);
    } else if (choice < 80) {  // a store into later code of the same block, or the same opcode again
      const int patch = p.new_label();
      const uint16_t replacement = uint16_t(0x7200 | pick(256));  // ADD #i,R2
      p.load_literal(13, p.label_address(patch));
      p.load_literal_w(1, p.constant(replacement));
      p.op(0x2D11);  // MOV.W R1,@R13
      if (chance(50)) p.op(slot_opcode());
      p.place(patch);
      p.op(uint16_t(0x7200 | pick(256)));
    } else if (choice < 81) {  // raise the interrupt line: taken behind the store
      p.load_literal(13, p.constant(irq_raise));
      p.op(0x2D02);            // MOV.L R0,@R13
    } else if (choice < 84) {  // device memory and nothing at all
      static const uint16_t accesses[] = {0x6000, 0x6001, 0x6002, 0x2001, 0x2002, 0x2000, 0x6004};
      p.load_literal(12,
                     p.constant((chance(50) ? device_base : nowhere) + 4 * pick(64) + (chance(20) ? 1 : 0)));
      const uint16_t a = accesses[pick(sizeof(accesses) / 2)];
      // Loads: Rn in bits 8-11, base R12 in bits 4-7; stores: base R12 in bits 8-11.
      if ((a & 0xF000) == 0x6000)
        p.op(uint16_t(a | pick(8) << 8 | 12 << 4));
      else
        p.op(uint16_t(a | 12 << 8 | pick(8) << 4));
    } else if (choice < 88) {  // literal loads
      if (chance(50))
        p.load_literal(pick(8), p.constant(uint32_t(pick(0x10000)) << 16 | pick(0x10000)));
      else
        p.load_literal_w(pick(8), p.constant(pick(0x10000)));
    } else if (choice < 90) {  // PR through the stack and a register
      p.op(0x4F22);            // STS.L PR,@-R15
      p.op(0x4F26);            // LDS.L @R15+,PR
      p.op(0x012A);            // STS PR,R1
      p.op(0x412A);            // LDS R1,PR
    } else if (choice < 92) {  // misaligned pointers
      p.op(uint16_t(0x7000 | (8 + pick(4)) << 8 | (1 + pick(3))));
    } else if (choice < 94) {  // GBR from a pointer
      p.op(uint16_t(0x401E | (8 + pick(4)) << 8));
    } else if (choice < 96) {                       // @Rm+ into Rm and Rm,@-Rm
      p.op(uint16_t(0x6103 | (8 + pick(4)) << 4));  // MOV Rp,R1
      static const uint16_t same[] = {0x6116, 0x6115, 0x6114, 0x2116, 0x2115, 0x2114};
      p.op(same[pick(6)]);
    } else {  // FPSCR.SZ through FSCHG and FRCHG around FMOVs
      p.op(0xF3FD);
      for (uint32_t k = 0, count = 1 + pick(3); k < count; ++k) {
        static const uint16_t fmovs[] = {0xF008, 0xF00A, 0xF009, 0xF00B, 0xF00C, 0xF006, 0xF007};
        const uint16_t base = fmovs[pick(7)];
        if (base == 0xF006 || base == 0xF007) p.op(uint16_t(0xE000 | 8 * pick(8)));
        const bool load = base == 0xF008 || base == 0xF009 || base == 0xF006;
        if (base == 0xF00C)
          p.op(uint16_t(base | pick(16) << 8 | pick(16) << 4));
        else if (load)
          p.op(uint16_t(base | pick(16) << 8 | (8 + pick(4)) << 4));
        else
          p.op(uint16_t(base | (8 + pick(4)) << 8 | pick(16) << 4));
      }
      if (chance(50)) p.op(0xF3FD);
    }
  }

  std::mt19937 rng_;
  std::vector<FormUse> forms_;
  std::map<const Sh4Form*, unsigned> used_;
};

// ---- Running and comparing ----

struct Outcome {
  Sh4State state{};
  std::vector<uint8_t> ram;
  std::vector<uint8_t> device;
  uint64_t now = 0, instructions = 0, skipped = 0;
  std::vector<test::Sh4Access> unanswered;
  size_t bus_accesses = 0;
  uint32_t host_bytes = 0;
  uint32_t trace_guards = 0;  // blocks translated in place in another's trace
  uint32_t interrupts = 0;
  uint32_t irq_stores = 0;
  uint32_t irq_handled = 0;  // the handler's stores
};

// How the translated side reaches its RAM: through the page tables only,
// with the test board's whole RAM as the CPU's RAM window, or with its first
// half as the window (the other half reached through the page tables behind
// a failed window test).
enum class Reach { pages, window, half_window };

Outcome run_program(const std::vector<uint16_t>& code, uint32_t origin, uint32_t seed, bool translate,
                    Reach reach = Reach::pages) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.analyser_on = 0;
  if (reach != Reach::pages &&
      !cpu.set_memory_window(board.options().ram_base,
                             reach == Reach::window ? board.options().ram_size : board.options().ram_size / 2,
                             board.ram()))
    ADD_FAILURE() << "the test board's RAM window was refused";
  std::mt19937 rng(seed);
  // Data: random words with NaNs, infinities and denormals among them.
  std::vector<uint32_t> words(data_size / 4);
  static const uint32_t specials[] = {0x7FC00000, 0x7F800001, 0xFF800000, 0x00000001, 0x80400000, 0x7F7FFFFF,
                                      0x3F800000, 0x4F000000, 0xCF000001, 0x00000000, 0x80000000, 0x7FA00000};
  for (uint32_t& w : words) w = (rng() % 4 == 0) ? specials[rng() % 12] : static_cast<uint32_t>(rng());
  board.load_bytes(data_base, words.data(), data_size);
  board.load_program(origin, code);
  for (unsigned k = 0; k < 8; ++k) cpu.r(k) = (rng() % 3 == 0) ? specials[rng() % 12] : rng();
  for (unsigned k = 0; k < 32; ++k) cpu.reg[sh4r::fr + k] = (rng() % 3 == 0) ? specials[rng() % 12] : rng();
  cpu.reg[sh4r::fpscr] = (rng() % 2) ? (1u << 20) : 0;
  // The interrupt handler: MOV.L lower,R1; MOV.L R0,@R1; RTE; NOP; lower.
  board.load_program(vbr + 0x600,
                     {0xD101, 0x2102, 0x002B, 0x0009, uint16_t(irq_lower), uint16_t(irq_lower >> 16)});
  cpu.reg[sh4r::vbr] = vbr;
  board.on_write = [&cpu](uint32_t address, unsigned, uint64_t) {
    if (address != (irq_raise & 0x1FFFFFFF) && address != (irq_lower & 0x1FFFFFFF)) return false;
    cpu.set_interrupt_line(irq_source, address == (irq_raise & 0x1FFFFFFF) ? 1 : 0);
    return true;
  };
  cpu.write_sr(run_sr);
  cpu.pc() = origin;
  cpu.run_state = 0;
  if (translate) cpu.enable_host_code();
  cpu.drop_all_blocks();
  // The same slices on both sides: budgets small and large, so blocks are
  // cut, run partly and chained; now and then the CPU saved and restored
  // between two slices (a restore starts a new code generation), or every
  // block dropped as loading a save state does.
  for (int k = 0; k < 200 && cpu.run_state == 0; ++k) {
    cpu.run(static_cast<int32_t>(1 + rng() % (k % 3 == 0 ? 60 : 3000)));
    const uint32_t between = rng() % 16;
    if (between == 0) {
      Sh4State saved;
      cpu.capture_state(saved);
      if (!cpu.restore_state(saved)) ADD_FAILURE() << "a captured state was refused";
    } else if (between == 1) {
      cpu.drop_all_blocks();
    }
  }
  Outcome o;
  cpu.capture_state(o.state);
  o.ram.assign(board.ram(), board.ram() + board.options().ram_size);
  o.device.assign(board.device(), board.device() + board.options().device_size);
  o.now = cpu.now;
  o.instructions = cpu.stats.instructions_run;
  o.skipped = cpu.stats.cycles_skipped;
  o.unanswered = board.unanswered;
  o.bus_accesses = board.bus_log.size();
  o.interrupts = cpu.read_onchip32(0x000028);  // INTEVT of the last one taken
  for (const test::Sh4Access& a : board.bus_log) {
    o.irq_stores += a.write && a.address == (irq_raise & 0x1FFFFFFF);
    o.irq_handled += a.write && a.address == (irq_lower & 0x1FFFFFFF);
  }
  board.on_write = nullptr;
  if (translate && cpu.host_code) {
    o.host_bytes = cpu.host_code->used;
    for (const Sh4LinkSite& site : cpu.host_code->link_sites) o.trace_guards += site.inlined_ops != nullptr;
  }
  return o;
}

std::string first_difference(const Outcome& a, const Outcome& b) {
  if (std::string state = test::sh4_state_difference(a.state, b.state); !state.empty()) return state;
  for (size_t k = 0; k < a.ram.size(); ++k)
    if (a.ram[k] != b.ram[k])
      return "RAM byte " + std::to_string(k) + ": " + std::to_string(a.ram[k]) + " vs " +
             std::to_string(b.ram[k]);
  if (a.device != b.device) return "device memory";
  if (a.now != b.now) return "cycle count " + std::to_string(a.now) + " vs " + std::to_string(b.now);
  if (a.instructions != b.instructions)
    return "instruction count " + std::to_string(a.instructions) + " vs " + std::to_string(b.instructions);
  if (a.skipped != b.skipped) return "skipped cycles";
  if (a.unanswered != b.unanswered) return "unanswered accesses";
  if (a.bus_accesses != b.bus_accesses) return "bus accesses";
  if (a.interrupts != b.interrupts) return "INTEVT";
  return "";
}

// Each test body once with each fused multiply-add path.
using TranslatorDifferential = test::FusedPaths;

TEST_P(TranslatorDifferential, RandomProgramsEndAlikeInterpretedAndTranslated) {
  std::map<const Sh4Form*, unsigned> used;
  uint64_t translated_bytes = 0;
  uint64_t irq_stores = 0, irq_handled = 0;
  uint64_t trace_guards = 0;
  uint32_t too_long = 0;  // programs whose pool lies out of reach: skipped
  // VESK_TRANSLATOR_SEEDS makes a longer run by hand.
  const char* seeds_text = std::getenv("VESK_TRANSLATOR_SEEDS");
  const uint32_t seeds = seeds_text ? static_cast<uint32_t>(std::strtoul(seeds_text, nullptr, 10)) : 300;
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    Generator gen(seed * 7919u + (GetParam() ? 1 : 0));
    const Program program = gen.make(40 + gen.pick(60));
    // Now and then across a page end, so the last blocks run into the next page.
    const uint32_t origin = gen.chance(25) ? 0x8C001F00 + 2 * gen.pick(64) : 0x8C001000 + 2 * gen.pick(256);
    if (!program.fits(origin)) {
      ++too_long;
      continue;
    }
    const std::vector<uint16_t> code = program.assemble(origin);
    for (auto& [form, count] : gen.used()) used[form] += count;
    const Outcome interpreted = run_program(code, origin, seed, false);
    // Every other seed reaches RAM through the RAM window, one in four
    // through a window on half of it.
    const Reach reach = seed % 4 == 3 ? Reach::half_window : seed % 2 ? Reach::window : Reach::pages;
    const Outcome translated = run_program(code, origin, seed, true, reach);
    translated_bytes += translated.host_bytes;
    trace_guards += translated.trace_guards;
    irq_stores += translated.irq_stores;
    irq_handled += translated.irq_handled;
    const std::string difference = first_difference(interpreted, translated);
    ASSERT_EQ(difference, "") << "seed " << seed << ", origin " << std::hex << origin
                              << (reach == Reach::window        ? ", RAM window"
                                  : reach == Reach::half_window ? ", half the RAM as the window"
                                                                : "");
    ASSERT_GT(interpreted.instructions, 0u);
  }
  EXPECT_LT(too_long, seeds / 20 + 1);
  // Every form outside the templates' own came up, and code was made.
  for (const FormUse& u : generic_forms()) EXPECT_GT(used[u.form], 0u) << u.form->name;
  EXPECT_GT(translated_bytes, uint64_t{seeds} * 78);
  // Loops through called subroutines were translated as traces.
  EXPECT_GT(trace_guards, uint64_t{seeds} / 2);
  // Interrupts were raised in the middle of blocks, and taken.
  EXPECT_GT(irq_stores, uint64_t{seeds} / 4);
  EXPECT_GT(irq_handled, uint64_t{seeds} / 4);
}

// A page entry kept for later accesses through one base register, in the
// two cases random programs seldom make: the register moved to another page
// in between, and a store whose address leaves its base's page for a page
// of code (later in the same block).
TEST(TranslatorKeptPages, LaterAccessesFollowTheirBaseRegisterAndCodeStamps) {
  const uint32_t origin = 0x8C001000;
  Program p;
  p.load_literal(11, p.constant(data_base + 0x2000));
  p.load_literal(9, p.constant(data_base + 0x5000));
  p.load_literal(13, p.constant(origin - 4));  // the last word before the code's page
  p.load_literal(3, p.constant(0x00097205));   // ADD #5,R2; NOP
  p.load_literal(4, p.constant(0x00000004));   // turns ADD #5 into ADD #1 and back
  p.op(0xEE14);                                // MOV #20,R14: the loop runs translated too
  const int top = p.new_label();
  p.place(top);
  p.op(0x68B3);  // MOV R11,R8
  p.op(0x6182);  // MOV.L @R8,R1
  p.op(0x6893);  // MOV R9,R8
  p.op(0x5281);  // MOV.L @(4,R8),R2: R8's new page
  p.op(0x2D12);  // MOV.L R1,@R13
  p.op(0x1D38);  // MOV.L R3,@(32,R13): over the ADD below, in the code's page
  p.op(0x234A);  // XOR R4,R3
  p.op(0x0009);
  p.op(0x7201);  // ADD #1,R2 (index 14: origin - 4 + 32), rewritten before it runs
  p.op(0x0009);
  p.op(0x4E10);  // DT R14
  p.branch8(0x8B00, top);
  p.op(0x001B);  // SLEEP
  const std::vector<uint16_t> code = p.assemble(origin);
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const Outcome interpreted = run_program(code, origin, seed, false);
    for (const Reach reach : {Reach::pages, Reach::window}) {
      const Outcome translated = run_program(code, origin, seed, true, reach);
      ASSERT_GT(translated.host_bytes, 0u);
      EXPECT_EQ(first_difference(interpreted, translated), "")
          << "seed " << seed << (reach == Reach::window ? ", RAM window" : "");
    }
  }
}

// The RAM window's range test, address by address: each is loaded, then
// stored to, in every access size, from a translated loop, and must end as
// interpreted (state, RAM, bus records, unanswered accesses, exceptions).
// The addresses inside the window in each view go straight to RAM; the
// others (its P4 alias, which the bus serves, device memory, nothing, the
// first address past the window, misaligned ones that raise an address
// error, a store into the page of the running code) must take the slow path.
TEST(TranslatorRamWindow, EachAddressTakesThePathTheInterpreterTakes) {
  const uint32_t origin = 0x8C001000;
  struct Case {
    const char* name;
    uint32_t address;
    bool long_only = false;  // a register that takes 4-byte accesses only
  };
  const Case cases[] = {
      {"on-chip TRA", 0xFF000020, true},
      {"on-chip TRA, 29-bit", 0x1F000020, true},
      {"P0 view", 0x0C080100},          {"P1 view", 0x8C080104},
      {"P2 view", 0xAC080108},          {"P3 view", 0xCC08010C},
      {"view 1", 0x2C080110},           {"last word", 0x8C0FFFFC},
      {"P4 alias", 0xEC080100},         {"device", device_base + 0x40},
      {"nothing", nowhere + 0x40},      {"past the end", 0x8C100000},
      {"misaligned", 0x8C080102},       {"the code's page", origin + 0x7E0},
      {"store queue", 0xE0000040},
  };
  for (const Case& c : cases) {
    Program p;
    p.load_literal(8, p.constant(c.address));
    p.load_literal(1, p.constant(0x12345678));
    p.op(0xEE08);  // MOV #8,R14: the loop runs translated too
    const int top = p.new_label();
    p.place(top);
    p.op(0x6082);  // MOV.L @R8,R0
    if (!c.long_only) {
      p.op(0x6281);  // MOV.W @R8,R2
      p.op(0x6380);  // MOV.B @R8,R3
    }
    p.op(0x301C);  // ADD R1,R0
    p.op(0x2802);  // MOV.L R0,@R8
    if (!c.long_only) {
      p.op(0x2821);  // MOV.W R2,@R8
      p.op(0x2830);  // MOV.B R3,@R8
    }
    p.op(0x7101);  // ADD #1,R1
    p.op(0x4E10);  // DT R14
    p.branch8(0x8B00, top);
    p.op(0x001B);  // SLEEP
    const std::vector<uint16_t> code = p.assemble(origin);
    const Outcome interpreted = run_program(code, origin, 1, false);
    for (const Reach reach : {Reach::window, Reach::half_window}) {
      const Outcome translated = run_program(code, origin, 1, true, reach);
      ASSERT_GT(translated.host_bytes, 0u) << c.name;
      EXPECT_EQ(first_difference(interpreted, translated), "")
          << c.name << (reach == Reach::window ? "" : ", half the RAM as the window");
    }
  }
}

// The window is refused unless the page tables map every page of it where
// it says, readable and writable in all seven views; the page tables taking
// writes of one of its pages to the slow path close it.
TEST(TranslatorRamWindow, RefusedOrClosedWhereThePageTablesDisagree) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  const uint32_t base = board.options().ram_base, size = board.options().ram_size;
  uint8_t* ram = board.ram();
  struct Case {
    const char* name;
    uint32_t first, size;
    uint8_t* host;
    bool taken;
  };
  const Case cases[] = {
      {"the whole RAM", base, size, ram, true},
      {"its second half", base + size / 2, size / 2, ram + size / 2, true},
      {"one page", base + 0x3000, 0x1000, ram + 0x3000, true},
      {"another host", base, size, ram + 0x1000, false},
      {"not a power of two", base, size - 0x1000, ram, false},
      {"not aligned to its size", base + 0x1000, 0x2000, ram + 0x1000, false},
      {"smaller than a page", base, 0x800, ram, false},
      {"past the RAM", base, size * 2, ram, false},
      {"unmapped", 0x04000000, 0x1000, ram, false},
      {"the on-chip area", 0x1F000000, 0x1000, ram, false},
      {"no host", base, size, nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpu.set_memory_window(c.first, c.size, c.host), c.taken) << c.name;
    EXPECT_EQ(cpu.has_memory_window(), c.taken) << c.name;
  }
  // A page left read-only in one view.
  ASSERT_TRUE(cpu.set_memory_window(base, size, ram));
  const uint32_t page = (base + 0x5000) >> 12;
  uint8_t* const kept = cpu.write_pages[page + 3 * sh4_physical_pages];
  cpu.write_pages[page + 3 * sh4_physical_pages] = nullptr;
  EXPECT_FALSE(cpu.set_memory_window(base, size, ram));
  cpu.write_pages[page + 3 * sh4_physical_pages] = kept;
  // One host page behind a second page index: writes through either go to
  // the slow path, and the window closes.
  ASSERT_TRUE(cpu.set_memory_window(base, size, ram));
  cpu.register_host_page(ram + 0x5000, 0x04000);
  EXPECT_FALSE(cpu.has_memory_window());
  EXPECT_FALSE(cpu.set_memory_window(base, size, ram));
}

// Two test boards in one process, each with its own RAM window, translated
// code of both run in turns: each CPU's loop works on its own RAM only.
TEST(TranslatorRamWindow, TwoBoardsInOneProcessKeepTheirOwnMemory) {
  const uint32_t origin = 0x8C001000;
  Program p;
  p.load_literal(8, p.constant(data_base));
  p.load_literal(14, p.constant(256));
  const int top = p.new_label();
  p.place(top);
  p.op(0x6082);  // MOV.L @R8,R0 (0: the RAM starts cleared)
  p.op(0x3CDC);  // ADD R13,R12: the board's own tag, added up
  p.op(0x3C0C);  // ADD R0,R12
  p.op(0x28C2);  // MOV.L R12,@R8
  p.op(0x7804);  // ADD #4,R8
  p.op(0x4E10);  // DT R14
  p.branch8(0x8B00, top);
  p.op(0x001B);  // SLEEP
  const std::vector<uint16_t> code = p.assemble(origin);
  Sh4TestBoard a, b;
  Sh4TestBoard* boards[2] = {&a, &b};
  for (int k = 0; k < 2; ++k) {
    Sh4TestBoard& board = *boards[k];
    Sh4& cpu = board.cpu();
    cpu.analyser_on = 0;
    ASSERT_TRUE(cpu.set_memory_window(board.options().ram_base, board.options().ram_size, board.ram()));
    board.load_program(origin, code);
    cpu.write_sr(run_sr);
    cpu.pc() = origin;
    cpu.r(12) = 0;
    cpu.r(13) = k == 0 ? 0x100 : 0x10000;
    cpu.enable_host_code();
    ASSERT_TRUE(cpu.host_code_on);
  }
  for (int turn = 0; turn < 400 && (a.cpu().run_state == 0 || b.cpu().run_state == 0); ++turn) {
    a.cpu().run(37);
    b.cpu().run(53);
  }
  for (int k = 0; k < 2; ++k) {
    const uint8_t* ram = boards[k]->ram() + (data_base & 0xFFFFF);
    const uint32_t tag = k == 0 ? 0x100 : 0x10000;
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t w;
      std::memcpy(&w, ram + 4 * i, 4);
      ASSERT_EQ(w, tag * (i + 1)) << "board " << k << ", word " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fma, TranslatorDifferential, ::testing::Values(true, false), [](const auto& info) {
  return info.param ? std::string("HostFma") : std::string("ExactFma");
});

}  // namespace
}  // namespace vesk

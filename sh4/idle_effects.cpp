// What each handler that may appear in a waiting loop does to the tracked
// registers, and how the timer-loop analysis may compute it. A handler that is
// not here makes a loop unrecordable: the analyser only skips what it can
// prove, so the table lists the forms that such loops are made of and whose
// register traffic is exactly described by their n and m fields.

#include <unordered_map>

#include "sh4/idle_loop.h"
#include "sh4/sh4_handlers.h"

namespace vesk {

namespace {

// Flag bits of a table row.
enum : uint32_t {
  // The low twelve bits say which of Rn, Rm, R0, T, PR, FPUL, FRn and FRm a handler reads or
  // writes. idle_effect_of turns each of them into one bit of a 64-bit register mask. FRm can only
  // be read.
  reads_rn = 1u << 0,
  writes_rn = 1u << 1,
  reads_rm = 1u << 2,
  writes_rm = 1u << 3,
  reads_r0 = 1u << 4,
  writes_r0 = 1u << 5,
  reads_t = 1u << 6,
  writes_t = 1u << 7,
  reads_pr = 1u << 8,
  writes_pr = 1u << 9,
  reads_fpul = 1u << 10,
  writes_fpul = 1u << 11,
  reads_frn = 1u << 12,
  writes_frn = 1u << 13,
  reads_frm = 1u << 14,
  // memory marks an access to memory. The loads_ bits name the register that receives the loaded
  // data and end up in Sh4Effect::loaded. The remaining bits are copied into the effect as plain
  // yes-or-no values.
  memory = 1u << 15,
  loads_rn = 1u << 16,
  loads_pr = 1u << 17,
  loads_frn = 1u << 18,
  conditional = 1u << 19,
  indirect = 1u << 20,
  branch_if_t = 1u << 21,
  fp_store = 1u << 22,
};

// One table row per handler. evaluator is passed unchanged into Sh4Effect::evaluator.
struct Row {
  uint32_t flags;
  uint16_t evaluator;
};

// Packs the kind into the low byte and the count into the high byte. For example, shift_by(kind,
// 16) gives kind | 0x1000.
constexpr uint16_t shift_by(uint8_t kind, uint8_t count) { return uint16_t(kind | (count << 8)); }

struct Tables {
  std::unordered_map<Sh4Handler, Row> rows;
  std::unordered_map<Sh4Handler, Sh4CallOut> call_outs;
};

// A function-local static, so the tables are built on the first call and every later call returns
// the same object.
const Tables& tables() {
  static const Tables made = [] {
    Tables t;
    auto& r = t.rows;
    // A load whose destination Rn is filled from memory.
    constexpr uint32_t load_rn = writes_rn | memory | loads_rn;
    // Moves and loads.
    r[&exec_mov] = {writes_rn | reads_rm, idle_eval_copy};
    r[&exec_mov_imm] = {writes_rn, 0};
    r[&exec_mova] = {writes_r0, 0};
    r[&exec_movt] = {writes_rn | reads_t, 0};
    r[&exec_movl_load_pc] = {load_rn, 0};
    r[&exec_movw_load_pc] = {load_rn, 0};
    r[&exec_movl_load] = {load_rn | reads_rm, 0};
    r[&exec_movl_load_disp] = {load_rn | reads_rm, 0};
    r[&exec_movl_load_r0] = {load_rn | reads_rm | reads_r0, 0};
    // In the post-increment load, Rm is both the address read and the register bumped afterwards,
    // while Rn receives the data.
    r[&exec_movl_load_inc] = {load_rn | writes_rm | reads_rm, 0};
    // Stores.
    r[&exec_movl_store] = {reads_rn | reads_rm | memory, idle_eval_store};
    r[&exec_movl_store_disp] = {reads_rn | reads_rm | memory, idle_eval_store};
    r[&exec_movl_store_r0] = {reads_rn | reads_rm | reads_r0 | memory, 0};
    // In the pre-decrement store, Rn is decremented before the store, so it is both read and
    // written.
    r[&exec_movl_store_dec] = {reads_rn | writes_rn | reads_rm | memory, 0};
    // STS.L PR pushes PR through a decremented Rn. LDS.L PR pops into PR, which is why PR is
    // marked as loaded.
    r[&exec_stsl_pr] = {reads_rn | writes_rn | reads_pr | memory, 0};
    r[&exec_ldsl_pr] = {reads_rn | writes_rn | writes_pr | memory | loads_pr, 0};
    // Arithmetic and logic.
    r[&exec_add] = {reads_rn | writes_rn | reads_rm, idle_eval_add};
    r[&exec_sub] = {reads_rn | writes_rn | reads_rm, idle_eval_subtract};
    r[&exec_add_imm] = {reads_rn | writes_rn, idle_eval_add};
    // The shifts by register (SHLD, SHAD) share the logic-op row and have no evaluator.
    for (Sh4Handler h : {&exec_and_reg, &exec_or_reg, &exec_xor_reg, &exec_shld, &exec_shad})
      r[h] = {reads_rn | writes_rn | reads_rm, 0};
    // The immediate logic forms act on R0 only, whatever the op's n and m hold.
    for (Sh4Handler h : {&exec_and_imm, &exec_or_imm, &exec_xor_imm}) r[h] = {reads_r0 | writes_r0, 0};
    r[&exec_not_reg] = {writes_rn | reads_rm, idle_eval_not};
    r[&exec_neg] = {writes_rn | reads_rm, idle_eval_negate};
    for (Sh4Handler h : {&exec_extsb, &exec_extsw, &exec_extub, &exec_extuw})
      r[h] = {writes_rn | reads_rm, 0};
    // SHAL and SHLL share one handler.
    for (Sh4Handler h : {&exec_shll, &exec_shlr, &exec_shar, &exec_dt})
      r[h] = {reads_rn | writes_rn | writes_t, 0};
    // The fixed shifts carry their count in the evaluator. For example, SHLL8 gets the shift-left
    // kind with 8 in the high byte.
    r[&exec_shll2] = {reads_rn | writes_rn, shift_by(idle_eval_shift_left, 2)};
    r[&exec_shll8] = {reads_rn | writes_rn, shift_by(idle_eval_shift_left, 8)};
    r[&exec_shll16] = {reads_rn | writes_rn, shift_by(idle_eval_shift_left, 16)};
    r[&exec_shlr2] = {reads_rn | writes_rn, shift_by(idle_eval_shift_right, 2)};
    r[&exec_shlr8] = {reads_rn | writes_rn, shift_by(idle_eval_shift_right, 8)};
    r[&exec_shlr16] = {reads_rn | writes_rn, shift_by(idle_eval_shift_right, 16)};
    // Compares.
    r[&exec_cmp_eq] = {reads_rn | reads_rm | writes_t, 0};
    r[&exec_tst] = {reads_rn | reads_rm | writes_t, 0};
    r[&exec_cmp_hs] = {reads_rn | reads_rm | writes_t, idle_eval_cmp_hs};
    r[&exec_cmp_ge] = {reads_rn | reads_rm | writes_t, idle_eval_cmp_ge};
    r[&exec_cmp_hi] = {reads_rn | reads_rm | writes_t, idle_eval_cmp_hi};
    r[&exec_cmp_gt] = {reads_rn | reads_rm | writes_t, idle_eval_cmp_gt};
    r[&exec_cmp_pz] = {reads_rn | writes_t, idle_eval_cmp_pz};
    r[&exec_cmp_pl] = {reads_rn | writes_t, idle_eval_cmp_pl};
    // The immediate compare and test read R0 only and set T.
    r[&exec_cmp_eq_imm] = {reads_r0 | writes_t, 0};
    r[&exec_tst_imm] = {reads_r0 | writes_t, 0};
    r[&exec_clrt] = {writes_t, 0};
    r[&exec_sett] = {writes_t, 0};
    // NOP, LDTLB, PREF and the cache-block forms share one handler.
    r[&exec_nop] = {0, 0};
    // Branches.
    r[&exec_bt] = {reads_t | conditional | branch_if_t, 0};
    r[&exec_bt_s] = {reads_t | conditional | branch_if_t, 0};
    r[&exec_bf] = {reads_t | conditional, 0};
    r[&exec_bf_s] = {reads_t | conditional, 0};
    // BRA touches no tracked register, and its target comes from op.imm.
    r[&exec_bra] = {0, 0};
    r[&exec_bsr] = {writes_pr, 0};
    // JMP and JSR read their target from Rn. indirect marks a target held in a register rather
    // than in the op.
    r[&exec_jmp] = {reads_rn | indirect, 0};
    r[&exec_jsr] = {reads_rn | indirect | writes_pr, 0};
    r[&exec_rts] = {reads_pr | indirect, 0};
    // Floating point (single size, single precision: recording needs SZ
    // and PR clear). LDS, FTRC and FLDS name their source in the n field.
    r[&exec_lds_fpul] = {reads_rn | writes_fpul, idle_eval_copy};
    r[&exec_sts_fpul] = {writes_rn | reads_fpul, idle_eval_copy};
    r[&exec_float] = {reads_fpul | writes_frn, idle_eval_float};
    r[&exec_fsts] = {reads_fpul | writes_frn, idle_eval_copy};
    r[&exec_ftrc] = {reads_frn | writes_fpul, idle_eval_ftrc};
    r[&exec_flds] = {reads_frn | writes_fpul, idle_eval_copy};
    r[&exec_fmov] = {writes_frn | reads_frm, idle_eval_copy};
    r[&exec_fmov_load] = {reads_rm | writes_frn | memory | loads_frn, 0};
    // record_turn rejects a step carrying fp_store unless idle_map_on is set.
    r[&exec_fmov_store] = {reads_rn | reads_frm | memory | fp_store, idle_eval_store};
    r[&exec_fldi0] = {writes_frn, 0};
    r[&exec_fldi1] = {writes_frn, 0};
    r[&exec_fneg] = {reads_frn | writes_frn, idle_eval_fneg};
    r[&exec_fabs] = {reads_frn | writes_frn, 0};
    r[&exec_fadd] = {reads_frn | writes_frn | reads_frm, idle_eval_fadd};
    r[&exec_fsub] = {reads_frn | writes_frn | reads_frm, idle_eval_fsub};
    r[&exec_fmul] = {reads_frn | writes_frn | reads_frm, idle_eval_fmul};
    r[&exec_fdiv] = {reads_frn | writes_frn | reads_frm, idle_eval_fdiv};
    r[&exec_fcmp_eq] = {reads_frn | reads_frm | writes_t, 0};
    r[&exec_fcmp_gt] = {reads_frn | reads_frm | writes_t, idle_eval_fcmp_gt};
    // Holds the call-out of every form that sh4_forms lists. emplace keeps the first entry when
    // two forms share one handler.
    for (const Sh4Form& form : sh4_forms()) t.call_outs.emplace(form.handler, form.call_out);
    return t;
  }();
  return made;
}

}  // namespace

// Returns false and leaves out untouched for a handler with no row, which makes the turn
// unrecordable. Otherwise it builds the effect from the row's flags and the op's n and m.
bool idle_effect_of(const Sh4Op& op, Sh4Effect& out) {
  const auto& rows = tables().rows;
  const auto found = rows.find(op.handler);
  if (found == rows.end()) return false;
  const uint32_t f = found->second.flags;
  // General registers sit at their own bit and FR registers at idle_bit_fr plus their number. For
  // example, op.n = 3 gives n = 0x8. R0 is bit 0, which is why the R0 flags use mask 1.
  const uint64_t n = 1ull << op.n;
  const uint64_t m = 1ull << op.m;
  const uint64_t frn = 1ull << (idle_bit_fr + op.n);
  const uint64_t frm = 1ull << (idle_bit_fr + op.m);
  const uint64_t t = 1ull << idle_bit_t;
  const uint64_t pr = 1ull << idle_bit_pr;
  const uint64_t fpul = 1ull << idle_bit_fpul;
  // Resets out first, so every field not set below is zero.
  out = Sh4Effect{};
  // Returns the mask when the flag is in the row, and 0 otherwise.
  const auto pick = [f](uint32_t bit, uint64_t mask) { return (f & bit) ? mask : 0; };
  out.reads = pick(reads_rn, n) | pick(reads_rm, m) | pick(reads_r0, 1) | pick(reads_t, t) |
              pick(reads_pr, pr) | pick(reads_fpul, fpul) | pick(reads_frn, frn) | pick(reads_frm, frm);
  out.writes = pick(writes_rn, n) | pick(writes_rm, m) | pick(writes_r0, 1) | pick(writes_t, t) |
               pick(writes_pr, pr) | pick(writes_fpul, fpul) | pick(writes_frn, frn);
  out.loaded = pick(loads_rn, n) | pick(loads_pr, pr) | pick(loads_frn, frn);
  out.memory = f & memory;
  out.conditional = f & conditional;
  out.branch_if_t = f & branch_if_t;
  out.indirect = f & indirect;
  out.fp_store = f & fp_store;
  // True when both operand fields name one register and the row reads both. ADD R2,R2 (n = m = 2)
  // qualifies, while MOV, which reads only Rm, never does.
  out.same_register =
      op.n == op.m && (((f & reads_rn) && (f & reads_rm)) || ((f & reads_frn) && (f & reads_frm)));
  out.evaluator = found->second.evaluator;
  return true;
}

// Returns nullptr for a handler that no form lists.
Sh4CallOut idle_call_out(Sh4Handler handler) {
  const auto& call_outs = tables().call_outs;
  const auto found = call_outs.find(handler);
  return found == call_outs.end() ? nullptr : found->second;
}

}  // namespace vesk

#pragma once

// Every instruction handler of the SH-4, threaded (exec_*) and call-out
// (call_*), declared from one list so the two kinds always come in pairs.

#include <cstdint>

#include "sh4/sh4_block.h"
#include "sh4/sh4_forms.h"

namespace vesk {

// Data transfer.
#define VESK_SH4_DATA_HANDLERS(X)                                                                  \
  X(mov) X(mov_imm) X(mova) X(movt) X(swapb) X(swapw) X(xtrct)                                     \
  X(movb_load) X(movw_load) X(movl_load) X(movb_load_inc) X(movw_load_inc) X(movl_load_inc)       \
  X(movb_load_r0) X(movw_load_r0) X(movl_load_r0) X(movw_load_pc) X(movl_load_pc)                  \
  X(movb_load_gbr) X(movw_load_gbr) X(movl_load_gbr) X(movb_load_disp) X(movw_load_disp)           \
  X(movl_load_disp)                                                                                \
  X(movb_store) X(movw_store) X(movl_store) X(movb_store_dec) X(movw_store_dec) X(movl_store_dec)  \
  X(movb_store_r0) X(movw_store_r0) X(movl_store_r0) X(movb_store_gbr) X(movw_store_gbr)           \
  X(movl_store_gbr) X(movb_store_disp) X(movw_store_disp) X(movl_store_disp) X(movca)              \
  X(and_byte) X(or_byte) X(xor_byte) X(tst_byte) X(tas)                                            \
  X(ldcl_sr) X(ldcl_gbr) X(ldcl_vbr) X(ldcl_ssr) X(ldcl_spc) X(ldcl_dbr) X(ldcl_bank)             \
  X(ldsl_mach) X(ldsl_macl) X(ldsl_pr)                                                             \
  X(stcl_sr) X(stcl_gbr) X(stcl_vbr) X(stcl_ssr) X(stcl_spc) X(stcl_sgr) X(stcl_dbr) X(stcl_bank) \
  X(stsl_mach) X(stsl_macl) X(stsl_pr)

// Arithmetic, compare, logic, shifts, multiply, divide step, MAC.
#define VESK_SH4_ALU_HANDLERS(X)                                                                   \
  X(add) X(add_imm) X(addc) X(addv) X(sub) X(subc) X(subv) X(neg) X(negc) X(dt)                    \
  X(extsb) X(extsw) X(extub) X(extuw)                                                              \
  X(cmp_eq_imm) X(cmp_eq) X(cmp_hs) X(cmp_ge) X(cmp_hi) X(cmp_gt) X(cmp_pz) X(cmp_pl) X(cmp_str)   \
  X(and_reg) X(and_imm) X(or_reg) X(or_imm) X(xor_reg) X(xor_imm) X(not_reg) X(tst) X(tst_imm)                     \
  X(rotl) X(rotr) X(rotcl) X(rotcr) X(shll) X(shar) X(shlr) X(shll2) X(shlr2) X(shll8) X(shlr8)    \
  X(shll16) X(shlr16) X(shad) X(shld)                                                              \
  X(mul_l) X(muls_w) X(mulu_w) X(dmuls) X(dmulu) X(mac_w) X(mac_l) X(div0u) X(div0s) X(div1)

// System forms and the invalid instruction.
#define VESK_SH4_SYSTEM_HANDLERS(X)                                                                \
  X(clrt) X(sett) X(clrs) X(sets) X(clrmac) X(nop) X(sleep) X(trapa) X(invalid)                    \
  X(ldc_sr) X(ldc_gbr) X(ldc_vbr) X(ldc_ssr) X(ldc_spc) X(ldc_dbr) X(ldc_bank)                     \
  X(lds_mach) X(lds_macl) X(lds_pr)                                                                \
  X(stc_sr) X(stc_gbr) X(stc_vbr) X(stc_ssr) X(stc_spc) X(stc_sgr) X(stc_dbr) X(stc_bank)          \
  X(sts_mach) X(sts_macl) X(sts_pr)

// Branches, and the ops that the block builder places (block ends, the fused
// DT/BF loop, the stop op of a partial run).
#define VESK_SH4_BRANCH_HANDLERS(X)                                                                \
  X(bf) X(bt) X(bf_s) X(bt_s) X(bra) X(braf) X(bsr) X(bsrf) X(jmp) X(jsr) X(rts) X(rte)            \
  X(end_block) X(end_branch) X(dt_bf) X(stop_here)

// Floating-point forms: their semantics live in ops_fpu.cpp (sh4/ops_fpu.h).
#define VESK_SH4_FPU_HANDLERS(X)                                                                   \
  X(lds_fpul) X(lds_fpscr) X(ldsl_fpul) X(ldsl_fpscr) X(sts_fpul) X(sts_fpscr) X(stsl_fpul)        \
  X(stsl_fpscr) X(fschg) X(frchg) X(fsts) X(flds) X(float) X(ftrc) X(fneg) X(fabs) X(fsqrt)        \
  X(fsrra) X(fldi0) X(fldi1) X(fcnvsd) X(fcnvds) X(fipr) X(fsca) X(ftrv) X(fadd) X(fsub) X(fmul)   \
  X(fdiv) X(fcmp_eq) X(fcmp_gt) X(fmov_load_r0) X(fmov_store_r0) X(fmov_load) X(fmov_load_inc)     \
  X(fmov_store) X(fmov_store_dec) X(fmov) X(fmac)

#define VESK_SH4_DECLARE_HANDLER(name)                       \
  void exec_##name(Sh4& cpu, const Sh4Op* op);              \
  uint64_t VESK_SH4_CALLOUT call_##name(Sh4* cpu, const Sh4Op* op);

VESK_SH4_DATA_HANDLERS(VESK_SH4_DECLARE_HANDLER)
VESK_SH4_ALU_HANDLERS(VESK_SH4_DECLARE_HANDLER)
VESK_SH4_SYSTEM_HANDLERS(VESK_SH4_DECLARE_HANDLER)
VESK_SH4_BRANCH_HANDLERS(VESK_SH4_DECLARE_HANDLER)
VESK_SH4_FPU_HANDLERS(VESK_SH4_DECLARE_HANDLER)

#undef VESK_SH4_DECLARE_HANDLER

}  // namespace vesk

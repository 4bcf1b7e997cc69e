// The system forms: T and S bit forms, NOP, SLEEP, TRAPA, the register forms of
// LDC, STC, LDS and STS, and the invalid instruction.

#include "sh4/ops_common.h"

namespace vesk {

using namespace sh4ops;

namespace {
constexpr uint32_t sr_s = 1u << 1;
}

VESK_SH4_FORM(clrt) { cpu.reg[sh4r::t] = 0; return true; }
VESK_SH4_FORM(sett) { cpu.reg[sh4r::t] = 1; return true; }
VESK_SH4_FORM(clrs) { cpu.reg[sh4r::sr] &= ~sr_s; return true; }
VESK_SH4_FORM(sets) { cpu.reg[sh4r::sr] |= sr_s; return true; }
VESK_SH4_FORM(clrmac) {
  cpu.reg[sh4r::mach] = 0;
  cpu.reg[sh4r::macl] = 0;
  return true;
}
// Also LDTLB (no TLB is modelled), PREF (stores to the store queues are passed
// straight on, so there is nothing to flush), OCBI, OCBP and OCBWB (no cache).
VESK_SH4_FORM(nop) { return true; }

// Nothing in the instruction wakes the CPU: an accepted interrupt does (the
// run loop), or the board's write of the run state.
VESK_SH4_FORM(sleep) {
  cpu.run_state = 2;
  cpu.exit_request = 1;
  return leave(cpu, op);
}

VESK_SH4_FORM(trapa) {
  cpu.fail_at_op(op.index, op.flags, "TRAPA is not implemented");
}

VESK_SH4_FORM(invalid) {
  cpu.fail_at_op(op.index, op.flags, "invalid instruction");
}

// ---- LDC, LDS: the source register is in n ----

// The new SR may unmask an interrupt or switch banks: the block always ends
// after it.
VESK_SH4_FORM(ldc_sr) {
  cpu.write_sr(R(cpu, op.n));
  return leave(cpu, op);
}

#define VESK_SH4_MOVE(name, privileged, target, source) \
  VESK_SH4_FORM(name) {                                 \
    if (privileged) require_privileged(cpu, op);        \
    target = (source);                                  \
    return true;                                        \
  }

VESK_SH4_MOVE(ldc_gbr, false, cpu.reg[sh4r::gbr], R(cpu, op.n))
VESK_SH4_MOVE(ldc_vbr, false, cpu.reg[sh4r::vbr], R(cpu, op.n))
VESK_SH4_MOVE(ldc_ssr, true, cpu.reg[sh4r::ssr], R(cpu, op.n))
VESK_SH4_MOVE(ldc_spc, true, cpu.reg[sh4r::spc], R(cpu, op.n))
VESK_SH4_MOVE(ldc_dbr, true, cpu.reg[sh4r::dbr], R(cpu, op.n))
VESK_SH4_MOVE(ldc_bank, true, cpu.reg[sh4r::r_bank + op.m], R(cpu, op.n))
VESK_SH4_MOVE(lds_mach, false, cpu.reg[sh4r::mach], R(cpu, op.n))
VESK_SH4_MOVE(lds_macl, false, cpu.reg[sh4r::macl], R(cpu, op.n))
VESK_SH4_MOVE(lds_pr, false, cpu.reg[sh4r::pr], R(cpu, op.n))

// ---- STC, STS ----

VESK_SH4_MOVE(stc_sr, false, R(cpu, op.n), cpu.reg[sh4r::sr] | cpu.reg[sh4r::t])
VESK_SH4_MOVE(stc_gbr, false, R(cpu, op.n), cpu.reg[sh4r::gbr])
VESK_SH4_MOVE(stc_vbr, false, R(cpu, op.n), cpu.reg[sh4r::vbr])
VESK_SH4_MOVE(stc_ssr, true, R(cpu, op.n), cpu.reg[sh4r::ssr])
VESK_SH4_MOVE(stc_spc, true, R(cpu, op.n), cpu.reg[sh4r::spc])
VESK_SH4_MOVE(stc_sgr, true, R(cpu, op.n), cpu.reg[sh4r::sgr])
VESK_SH4_MOVE(stc_dbr, true, R(cpu, op.n), cpu.reg[sh4r::dbr])
VESK_SH4_MOVE(stc_bank, true, R(cpu, op.n), cpu.reg[sh4r::r_bank + op.m])
VESK_SH4_MOVE(sts_mach, false, R(cpu, op.n), cpu.reg[sh4r::mach])
VESK_SH4_MOVE(sts_macl, false, R(cpu, op.n), cpu.reg[sh4r::macl])
VESK_SH4_MOVE(sts_pr, false, R(cpu, op.n), cpu.reg[sh4r::pr])

#undef VESK_SH4_MOVE

}  // namespace vesk

#pragma once

// The semantics of the floating-point forms (and of LDS/STS with FPUL and
// FPSCR), one function per form, defined in ops_fpu.cpp. Each performs its
// instruction on the CPU and returns true to go on with the next op, or false
// after it left its block (Sh4::leave_after, never for an in_slot op); the
// threaded and call-out handlers of the form table (ops_fpu_forms.cpp) wrap
// them. The memory forms may use the fast paths of sh4/ops_common.h.

#include "sh4/sh4.h"
#include "sh4/sh4_handlers.h"

namespace vesk {

#define VESK_SH4_DECLARE_FPU_BODY(name) bool fpu_##name(Sh4& cpu, const Sh4Op& op);
VESK_SH4_FPU_HANDLERS(VESK_SH4_DECLARE_FPU_BODY)
#undef VESK_SH4_DECLARE_FPU_BODY

}  // namespace vesk

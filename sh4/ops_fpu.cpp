// The floating-point forms. Not written yet: every form stops the process
// with its PC until the floating-point unit is filled in here.

#include "sh4/ops_fpu.h"

namespace vesk {

#define VESK_SH4_FPU_NOT_YET(name)                                                         \
  bool fpu_##name(Sh4& cpu, const Sh4Op& op) {                                             \
    cpu.fail_at_op(op.index, op.flags, "floating-point instruction not implemented yet"); \
  }
VESK_SH4_FPU_HANDLERS(VESK_SH4_FPU_NOT_YET)
#undef VESK_SH4_FPU_NOT_YET

}  // namespace vesk

// The threaded and call-out handlers of the floating-point rows of the form
// table: each wraps its form's semantics from ops_fpu.cpp.

#include "sh4/ops_common.h"
#include "sh4/ops_fpu.h"

namespace vesk {

using namespace sh4ops;

#define VESK_SH4_FPU_FORM(name) \
  VESK_SH4_FORM(name) { return fpu_##name(cpu, op); }
VESK_SH4_FPU_HANDLERS(VESK_SH4_FPU_FORM)
#undef VESK_SH4_FPU_FORM

}  // namespace vesk

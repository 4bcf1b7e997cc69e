// The inline forms of single ops: each has exactly the effect of the op's
// step handler, and hands every case it does not cover to that handler
// through an exit stub.

#include "pmx1/pmx1_core.h"
#include "pmx1/pmx1_translate.h"
#include "pmx1/pmx1_translate_layout.h"

namespace vesk {

bool Pmx1Core::translate_op(const Pmx1Op&, uint32_t) { return false; }

}  // namespace vesk

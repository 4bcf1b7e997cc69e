#pragma once

// What the fixed-pair kinds with a video-RAM side do, shared by their chained
// and step handlers. Each returns a handler result code.

#include <cstdint>

#include "pmx1/pmx1_core.h"
#include "pmx1/pmx1_op.h"

namespace vesk {

// Register `index` of bank 1-4 (banks 3 and 4 are the store address banks).
inline uint32_t& pmx1_reg(Pmx1Core& core, uint32_t bank, uint32_t index) {
  return core.regs.bank[bank - 1][index & 31];
}

// What a store returns: a break asked for during it ends the chain there.
inline uint32_t pmx1_after_store(const Pmx1Core& core) { return core.chain_break ? pmx1_break : pmx1_go_on; }

uint32_t pmx1_store_indexed(Pmx1Core& core, const Pmx1Op& op, uint32_t thread);
uint32_t pmx1_store_offset(Pmx1Core& core, const Pmx1Op& op, uint32_t thread);
uint32_t pmx1_store_run(Pmx1Core& core, const Pmx1Op& op, uint32_t thread);
uint32_t pmx1_ta_control(Pmx1Core& core, const Pmx1Op& op, uint32_t thread);
uint32_t pmx1_fifo_command(Pmx1Core& core, const Pmx1Op& op, uint32_t thread);
uint32_t pmx1_ta(Pmx1Core& core, const Pmx1Op& op, uint32_t thread);

}  // namespace vesk

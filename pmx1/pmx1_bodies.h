#pragma once

// What the fixed-pair kinds with a video-RAM side do, shared by their chained
// and step handlers. Each returns a handler result code.

#include <cstdint>

namespace vesk {

class Pmx1Core;
struct Pmx1Op;

uint32_t pmx1_store_indexed(Pmx1Core& core, const Pmx1Op& op, uint32_t thread);
uint32_t pmx1_store_offset(Pmx1Core& core, const Pmx1Op& op, uint32_t thread);
uint32_t pmx1_store_run(Pmx1Core& core, const Pmx1Op& op, uint32_t thread);
uint32_t pmx1_ta_control(Pmx1Core& core, const Pmx1Op& op, uint32_t thread);
uint32_t pmx1_fifo_command(Pmx1Core& core, const Pmx1Op& op, uint32_t thread);
uint32_t pmx1_ta(Pmx1Core& core, const Pmx1Op& op, uint32_t thread);

}  // namespace vesk

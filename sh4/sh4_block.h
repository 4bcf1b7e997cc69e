#pragma once

// The decoded forms of the block cache: one threaded op per instruction and
// the record of one decoded block. (Owned by the decoder and block cache;
// the core only reads a block's start and length and an op's index and flags.)

#include <cstdint>

namespace vesk {

class Sh4;
struct Sh4Op;

// A threaded handler performs its instruction, then tail-calls the handler of
// the next op (op + 1) or returns to leave the block.
using Sh4Handler = void (*)(Sh4& cpu, const Sh4Op* op);

// Flag bits of Sh4Op::flags.
inline constexpr uint8_t sh4_slot_forbidden = 1u << 0;  // delayed branch whose slot may not run
inline constexpr uint8_t sh4_in_slot = 1u << 1;         // the delay slot of a taken branch
inline constexpr uint8_t sh4_cond_branch = 1u << 2;     // BT, BF (and the fused DT/BF)
inline constexpr uint8_t sh4_cond_delayed = 1u << 3;    // BT/S, BF/S
inline constexpr uint8_t sh4_delayed = 1u << 4;         // unconditional delayed branches

struct Sh4Op {
  Sh4Handler handler;
  uint32_t imm;
  uint8_t n;
  uint8_t m;
  uint8_t index;  // position in the block
  uint8_t flags;
};
static_assert(sizeof(Sh4Op) == 16);

struct Sh4Block {
  uint32_t start;          // 1 in an empty table slot: no instruction address equals it
  uint16_t length;         // instructions of the main sequence
  uint16_t opcode_count;   // opcodes from start that the block depends on
  const uint8_t* code;     // host memory of the opcodes; null when fetched through the bus
  const uint16_t* saved;   // copy of the opcodes in the saved-opcode store
  Sh4Op* ops;
  uint32_t generation;     // code generation in which it last matched memory
  uint32_t host_offset;    // translated code in the host buffer, 0 for none
};
static_assert(sizeof(Sh4Block) == 40);

}  // namespace vesk

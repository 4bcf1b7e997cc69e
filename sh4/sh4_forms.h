#pragma once

// The SH-4's instruction forms, described once: each row is a mask and match
// value with the form's threaded handler, its call-out twin, the layout of its
// operands, its flow class, its translation kind and its disassembly name. The
// decoder's index, the interpreter, the translator's handler map and any
// disassembler are all built from this one table.

#include <cstdint>
#include <span>

#include "sh4/sh4_block.h"

namespace vesk {

#if defined(__x86_64__)
// Translated code calls the call-out handlers with the Microsoft x64
// convention, whatever the host's own is.
#define VESK_SH4_CALLOUT __attribute__((ms_abi))
#else
#define VESK_SH4_CALLOUT
#endif

// A call-out handler performs the same instruction as its threaded twin and
// returns 0 where the twin would run the next op, 1 where it would return,
// or the host address of the next block's translated code (chaining ops).
using Sh4CallOut = uint64_t(VESK_SH4_CALLOUT*)(Sh4* cpu, const Sh4Op* op);

// Flow classes: how a form affects the flow of control, and so where blocks
// end.
inline constexpr uint8_t sh4_flow_ordinary = 0;
inline constexpr uint8_t sh4_flow_pc_relative = 1;  // reads data by its own address: no delay slot
inline constexpr uint8_t sh4_flow_cond = 2;         // BF, BT
inline constexpr uint8_t sh4_flow_cond_delayed = 3; // BF/S, BT/S
inline constexpr uint8_t sh4_flow_delayed = 4;      // BRA, BRAF, BSR, BSRF, JMP, JSR, RTS, RTE
inline constexpr uint8_t sh4_flow_ends_block = 5;   // SLEEP, TRAPA, LDC(.L) to SR, no form

// One row of the form table. Row i of the interpreter table and of the
// call-out table are the same row here: the two handlers sit side by side so
// the tables cannot drift apart.
struct Sh4Form {
  uint16_t mask;
  uint16_t match;      // an opcode v has this form when (v & mask) == match
  Sh4Handler handler;  // threaded handler
  Sh4CallOut call_out; // its call-out twin
  uint8_t format;      // operand format 0-20: which op fields the decoder fills
  uint8_t flow;        // flow class 0-5
  uint8_t kind;        // translation kind; 0: translated code calls call_out
  const char* name;    // the form as the SH-4's mnemonics write it
};

inline constexpr unsigned sh4_form_count = 209;

// The rows, in table order.
std::span<const Sh4Form> sh4_forms();

// 0 when no form matches the opcode, else 1 + the row number. Built once in
// the process (under a one-time guard) on first use; a table whose patterns
// overlap stops the process there, naming both rows.
unsigned sh4_form_number(uint16_t opcode);

// Fills `out` for opcode v at address `address` and returns its flow class:
// the threaded handler and the operands as the row's format says, index and
// flags 0. An opcode without a form gets exec_invalid with the opcode in imm
// and flow class 5.
uint8_t sh4_decode(uint16_t opcode, uint32_t address, Sh4Op& out);

// The two patterns overlap: some opcode fits both.
constexpr bool sh4_patterns_overlap(uint16_t mask_a, uint16_t match_a, uint16_t mask_b, uint16_t match_b) {
  return ((match_a ^ match_b) & mask_a & mask_b) == 0;
}

}  // namespace vesk

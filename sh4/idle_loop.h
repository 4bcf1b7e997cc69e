#pragma once

// The idle-loop analyser's records: what one handler does to the tracked
// registers (Sh4Effect), one recorded instruction (IdleStep), one recognised
// loop (IdleRecord), the replay scratch of a timer loop (IdleReplay) and the
// back-off table of PCs whose analysis failed. Everything here belongs to one
// CPU and lives in its Sh4IdleLoops.
//
// Tracked registers are named by a bit number: 0-15 R0-R15, 16 T, 17 PR,
// 18 FPUL, 19-34 FR0-FR15. Masks of them are u64.

#include <cstdint>
#include <vector>

#include "sh4/sh4.h"
#include "sh4/sh4_forms.h"

namespace vesk {

inline constexpr unsigned idle_tracked = 35;
inline constexpr unsigned idle_bit_t = 16;
inline constexpr unsigned idle_bit_pr = 17;
inline constexpr unsigned idle_bit_fpul = 18;
inline constexpr unsigned idle_bit_fr = 19;
inline constexpr uint64_t idle_all_tracked = (1ull << idle_tracked) - 1;
inline constexpr uint8_t idle_no_register = 255;
inline constexpr unsigned idle_max_records = 16;
inline constexpr unsigned idle_max_steps = 128;  // instructions of one turn
inline constexpr unsigned idle_backoff_slots = 4096;
// A turn is recorded only with this much budget: the longest turn (128
// instructions with its wait states) must fit in what is left.
inline constexpr int32_t idle_record_budget = 320;

// The register-file word of a tracked register.
constexpr unsigned idle_word(unsigned bit) {
  return bit < 16               ? sh4r::r0 + bit
         : bit == idle_bit_t    ? sh4r::t
         : bit == idle_bit_pr   ? sh4r::pr
         : bit == idle_bit_fpul ? sh4r::fpul
                                : sh4r::fr + (bit - idle_bit_fr);
}

// Evaluator kinds: the computation a form does, as the timer-loop analysis
// classifies it.
enum IdleEvaluator : uint8_t {
  idle_eval_none = 0,
  idle_eval_copy = 1,
  idle_eval_add = 2,
  idle_eval_subtract = 3,
  idle_eval_negate = 4,
  idle_eval_not = 5,
  idle_eval_shift_left = 6,
  idle_eval_shift_right = 7,
  idle_eval_float = 8,
  idle_eval_ftrc = 9,
  idle_eval_fmul = 10,
  idle_eval_fadd = 11,
  idle_eval_fsub = 12,
  idle_eval_fdiv = 13,
  idle_eval_fneg = 14,
  idle_eval_cmp_hi = 15,
  idle_eval_cmp_hs = 16,
  idle_eval_cmp_gt = 17,
  idle_eval_cmp_ge = 18,
  idle_eval_cmp_pz = 19,
  idle_eval_cmp_pl = 20,
  idle_eval_fcmp_gt = 21,
  idle_eval_store = 22,
};

// What one handler does, made with the op's n and m.
struct Sh4Effect {
  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t loaded = 0;
  bool memory = false;
  bool conditional = false;
  bool branch_if_t = false;  // a conditional branch taken when T is 1
  bool indirect = false;
  bool same_register = false;  // reads Rn and Rm (or FRn and FRm) with n = m
  bool fp_store = false;
  uint16_t evaluator = 0;  // low byte the kind, high byte a shift count
  uint8_t kind() const { return uint8_t(evaluator & 0xFF); }
  uint8_t shift() const { return uint8_t(evaluator >> 8); }
};

// The effect of an op's handler, or false when the handler is not one the
// analyser knows (the loop cannot be recorded).
bool idle_effect_of(const Sh4Op& op, Sh4Effect& out);
// The call-out twin of a threaded handler (null when it has none).
Sh4CallOut idle_call_out(Sh4Handler handler);

// Step kinds of a timer loop.
enum IdleStepKind : uint8_t {
  idle_plain = 0,
  idle_counter_read = 1,
  idle_dependent = 2,
  idle_branch_test = 3,
  idle_dependent_store = 4,
  idle_forwarded_load = 5,
};

struct IdleStep {
  Sh4Op op{};
  Sh4Effect effect;
  // Filled by the timer-loop analysis.
  uint8_t kind = idle_plain;
  uint8_t input = idle_no_register;
  uint8_t second = idle_no_register;
  uint8_t result = idle_no_register;
  bool second_from_memory = false;
  bool input_is_destination = false;
  uint32_t address = 0;
  uint32_t size = 0;
  uint32_t expected_t = 0;
  uint32_t source_step = 0;
  Sh4CallOut evaluator = nullptr;
  uint64_t taint = 0;
  uint32_t before[sh4r::count] = {};  // the register file before the instruction
};

struct IdleInstruction {
  uint32_t address;
  uint16_t opcode;
};

struct IdleRecord {
  uint32_t start[sh4r::count] = {};  // registers at the turn's start; PC word: the loop's start
  uint64_t input_mask = idle_all_tracked;
  uint64_t written_mask = 0;
  uint32_t cycles = 0;        // per turn
  uint32_t timer_offset = 0;  // cycles from the turn's start to the counter read
  uint32_t timer_channel = 0;
  bool pure = false;
  std::vector<IdleStep> steps;  // timer loops: the steps of kinds 1-5
  std::vector<IdleInstruction> instructions;
  std::vector<IdleLogEntry> loads;   // values that must still be in memory
  std::vector<IdleLogEntry> stores;  // values that must still be in memory
  uint32_t loop_start() const { return start[sh4r::pc]; }
};

struct IdleReplay {
  struct Entry {
    uint32_t input;
    uint32_t second;
    uint32_t result;
  };
  std::vector<Entry> entries;
  uint32_t values[idle_tracked] = {};
  bool ok = false;
};

struct IdleBackoffSlot {
  uint32_t key;        // a PC, 1 when empty (no PC is odd)
  uint32_t countdown;  // visits still to refuse
  uint32_t next;       // the countdown after the next failure
};

// The analyser's state of one CPU.
struct Sh4IdleLoops {
  std::vector<IdleRecord> records;       // oldest first, at most 16
  std::vector<IdleBackoffSlot> backoff;  // made on first use
  IdleReplay replay[2];                  // the turn now starting; a later turn
  // The recording in progress.
  std::vector<IdleStep> steps;
  std::vector<IdleInstruction> instructions;
  // The timer skip in progress: the record, its first counter read's cycle
  // and the count then.
  const IdleRecord* skipping = nullptr;
  uint64_t first_read = 0;
  uint32_t first_count = 0;
};

void sh4_free_idle_loops(Sh4IdleLoops* loops);

// Skips a timer loop with its record (timer_loop.cpp): true when it skipped.
bool idle_skip_timer_loop(Sh4& cpu, const IdleRecord& record);

// The op that ends a one-instruction block made by the recorder: PC = imm.
void idle_step_end(Sh4& cpu, const Sh4Op* op);

}  // namespace vesk

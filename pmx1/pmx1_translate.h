#pragma once

// Thread 0's blocks as x86-64 code. The translator turns a decoded block into
// host code that has exactly the effect of the block's handlers: the simple
// op kinds inline, every other op (and every case an inline form cannot
// prove safe) through a call of the op's single-step handler from inside the
// block. Blocks jump straight into the code of their successors; a successor
// without code costs one lookup through the dispatcher.
//
// Registers inside generated code: rbx the Pmx1Core, r12d the ops run since
// the entry, r13 the host address of video RAM offset 0, r14d the op budget
// of the entry; eax, ecx, edx and r8-r11 are scratch.

#include <cstdint>
#include <vector>

#include "common/code_memory.h"
#include "common/x64_emitter.h"
#include "pmx1/pmx1_op.h"

namespace vesk {

class Pmx1Core;

// The dispatcher's entry: (core, host code of a block, op budget, video RAM
// base) -> ops run.
using Pmx1Entry = uint32_t(VESK_MS_ABI*)(Pmx1Core* core, const void* code, uint32_t budget,
                                         unsigned char* vram);

struct Pmx1Translator {
  // The buffer and write position come first, as in every translator.
  X64Emitter emitter;
  uint32_t dispatch_offset = 0;  // the lookup-and-jump sequence
  uint32_t entry_offset = 0;     // the dispatcher's entry (0)
  uint32_t block_number = 0;     // 1-based number of the block being translated

  // For each guarded call of the block: its op position and the rel32 of its
  // jump to the bail-out.
  struct Site {
    uint32_t position;
    uint32_t rel32;
  };
  std::vector<Site> bailouts;
  // For each op: the rel32 of its jump to the changed-word exit.
  std::vector<Site> changed;
  // Pending exits: the jumps into the stub, the op it serves (its step
  // handler does the work) and where the stub comes back to.
  struct Exit {
    std::vector<uint32_t> rel32s;
    Pmx1Handler handler;
    const Pmx1Op* op;
    uint32_t position;
    uint32_t resume;
  };
  std::vector<Exit> exits;

  // Restarts the buffer at offset 0 with the dispatcher: entry, exit (the
  // emitter's exit_offset) and dispatch. Forgets all code before it.
  void emit_dispatcher();
  // Handler call for `op` at block position `position`: core, op, thread 0;
  // a non-zero result jumps to the block's bail-out for that position.
  void emit_guarded_call(Pmx1Handler handler, const Pmx1Op& op, uint32_t position);
  // Records the jump at `rel32` as leading to the exit stub of `op`, which
  // comes back to `resume`.
  void add_exit_stub(uint32_t rel32, Pmx1Handler handler, const Pmx1Op& op, uint32_t position,
                     uint32_t resume);

  Pmx1Entry entry() const { return reinterpret_cast<Pmx1Entry>(emitter.code + entry_offset); }
};

// Bytes of code room below which the next translation first drops all code:
// more than the longest block (68 ops with their stubs) can take.
inline constexpr uint32_t pmx1_code_margin = 0x8000;
inline constexpr uint32_t pmx1_code_bytes = 4u << 20;

// Gives the core a translator over `memory`, or over a 4 MB buffer placed
// near the program's code when `memory` is empty; the core then runs thread
// 0's blocks as host code. False, and no translator, when no memory could be
// had.
bool pmx1_enable_translation(Pmx1Core& core, CodeMemory memory = {});

}  // namespace vesk

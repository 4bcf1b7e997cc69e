// The ARM7's host-code cache: turning translation on, the entry, exit and
// dispatch code at the start of the buffer, the block tables and their
// flush, the dispatch lookup, and the translated path of the run loop.

#include "sound/arm7_host_code.h"

#include <cstdlib>
#include <type_traits>

#include "common/log.h"

namespace vesk {

// Generated code reaches the processor's fields at fixed displacements.
static_assert(std::is_standard_layout_v<Arm7>);
static_assert(sizeof(Arm7::irq_line) == 1 && sizeof(Arm7::fiq_line) == 1 &&
              sizeof(Arm7::idle_candidate) == 1);
static_assert(sizeof(Arm7::drop_block) == 1 && sizeof(Arm7::executed) == 8 &&
              sizeof(Arm7::not_executed) == 8);

bool Arm7::enable_translation(CodeMemory buffer) {
  if (!buffer) return false;
  if (!host_code) host_code = new Arm7HostCode;
  host_code->take_buffer(std::move(buffer));
  host_code->lookup = &Arm7::host_code_for;
  translate = true;
  flush_host_code();
  return true;
}

bool Arm7::enable_translation() {
  return enable_translation(CodeMemory::near_code(Arm7HostCode::kBufferSize));
}

void Arm7::emit_entry() {
  Arm7HostCode& h = *host_code;
  h.emit_prologue();              // rbx = the Arm7
  h.emit_mov(x64::r12, x64::r8);  // cycles done
  h.emit_mov(x64::r14, x64::r9);  // budget
  h.emit_load64(x64::r13, x64_mem(x64::rbx, Arm7HostCode::kRam));
  h.emit_alu(x64::xor_, x64::r15, x64::r15);
  h.emit_jmp_reg(x64::rdx);
  // Exit: every way out, with pc written by the code that leaves.
  h.exit_offset = h.used;
  h.emit_load64(x64::rax, x64_mem(x64::rbx, Arm7HostCode::kExecuted));
  h.emit_alu64(x64::add, x64::rax, x64::r15);
  h.emit_store64(x64_mem(x64::rbx, Arm7HostCode::kExecuted), x64::rax);
  h.emit_mov(x64::rax, x64::r12);
  h.emit_epilogue();
  // Dispatch: a change of flow that the block could not follow by itself.
  h.dispatch_offset = h.used;
  h.emit_load64(x64::rax, x64_mem(x64::rbx, Arm7HostCode::kExecuted));
  h.emit_alu64(x64::add, x64::rax, x64::r15);
  h.emit_store64(x64_mem(x64::rbx, Arm7HostCode::kExecuted), x64::rax);
  h.emit_alu(x64::xor_, x64::r15, x64::r15);
  h.emit_mov64(x64::rcx, x64::rbx);
  h.emit_call(h.lookup);
  h.emit_test64(x64::rax, x64::rax);
  h.emit_jcc_exit(0x84);  // je exit
  h.emit_jmp_reg(x64::rax);
  h.entry = reinterpret_cast<Arm7HostCode::Entry>(h.code);
}

void Arm7::flush_host_code() {
  if (!host_code) return;
  // A block that is running keeps its bytes: nothing is written over them
  // before it has left, and the entry code is written again as it was.
  emit_entry();
  host_code->block_map.clear();
  ++host_code->flushes;
  ++host_code_flushes;
  for (uint32_t p = 0; p < kPageCount; ++p) {
    std::free(block_pages[p]);
    std::free(block_lengths[p]);
    block_pages[p] = nullptr;
    block_lengths[p] = nullptr;
  }
}

void Arm7::release_host_code() {
  for (uint32_t p = 0; p < kPageCount; ++p) {
    std::free(block_pages[p]);
    std::free(block_lengths[p]);
    block_pages[p] = nullptr;
    block_lengths[p] = nullptr;
  }
  delete host_code;
  host_code = nullptr;
  translate = false;
}

VESK_MS_ABI const uint8_t* Arm7::host_code_for(Arm7* cpu) {
  ++cpu->host_code->lookups;
  if (cpu->idle_candidate) {
    // Every block entry comes here while a loop is known: the instructions
    // run since the last one are taken from the re-entry checks.
    const uint64_t count = cpu->executed + cpu->not_executed;
    cpu->spend_reentry_checks(count - cpu->count_at_entry);
    cpu->count_at_entry = count;
  }
  const uint32_t pc = cpu->pc;
  if (!cpu->translatable(pc)) return nullptr;
  const uint32_t* page = cpu->block_pages[pc >> 12];
  if (!page) return nullptr;
  const uint32_t offset = page[(pc >> 2) & (kPageWords - 1)];
  if (offset == 0) return nullptr;
  if (cpu->idle_candidate &&
      (cpu->is_reentry_pc(pc) ||
       cpu->block_holds_reentry_pc(pc, cpu->block_lengths[pc >> 12][(pc >> 2) & (kPageWords - 1)]))) {
    return nullptr;
  }
  return cpu->host_code->code + offset;
}

uint32_t Arm7::run_translated(uint32_t done, uint32_t budget) {
  done += step_decoded();  // takes a pending interrupt first
  if (done >= budget) return done;
  bool step_once = false;
  for (;;) {
    if ((fiq_line && !(cpsr & kFlagF)) || (irq_line && !(cpsr & kFlagI)) || (pc & ~3u) >= ram_limit) {
      return done;
    }
    if (idle_candidate && is_reentry_pc(pc)) return done;
    if (step_once || !translatable(pc)) {
      // After a block found its words changed the new word runs once through
      // the decoded cache before a block is made again.
      step_once = false;
      spend_reentry_checks(1);
      done += step_decoded();
    } else {
      const uint32_t page = pc >> 12, word = (pc >> 2) & (kPageWords - 1);
      uint32_t offset = block_pages[page] ? block_pages[page][word] : 0;
      if (offset == 0) offset = translate_block(pc);
      if (idle_candidate && block_holds_reentry_pc(pc, block_lengths[page][word])) {
        return run_decoded(done, budget);
      }
      drop_block = false;
      count_at_entry = executed + not_executed;
      done = host_code->entry(this, host_code->code + offset, done, budget);
      if (drop_block) {
        const uint32_t at = drop_block_pc & ram_mask;
        if (uint32_t* slots = block_pages[at >> 12]) slots[(at >> 2) & (kPageWords - 1)] = 0;
        step_once = true;
      }
      spend_reentry_checks(executed + not_executed - count_at_entry);
    }
    if (done >= budget) return done;
  }
}

}  // namespace vesk

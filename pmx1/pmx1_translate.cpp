// The translator's record, its dispatcher and the code of a whole block: the
// budget check, the changed-word compare before each op, each op inline or
// called, the way to the successor, and the stubs the block leaves through.

#include "pmx1/pmx1_translate.h"

#include <utility>

#include "pmx1/pmx1_core.h"
#include "pmx1/pmx1_translate_layout.h"

namespace vesk {

namespace {

namespace L = pmx1_layout;
using namespace x64;

// The dispatcher's lookup, called from generated code.
const void* VESK_MS_ABI lookup(Pmx1Core* core) { return core->find_translation(); }

}  // namespace

void Pmx1Translator::emit_dispatcher() {
  X64Emitter& e = emitter;
  // Entry (core, code, budget, video RAM): the prologue keeps the core in rbx.
  entry_offset = 0;
  e.emit_prologue();
  e.emit_mov(r14, r8);
  e.emit_mov64(r13, r9);
  e.emit_alu(xor_, r12, r12);
  e.emit_jmp_reg(rdx);
  // Exit: the ops run.
  e.exit_offset = e.used;
  e.emit_mov(rax, r12);
  e.emit_epilogue();
  // Dispatch: the code of thread 0's PC, or the exit.
  dispatch_offset = e.used;
  e.emit_mov64(rcx, rbx);
  e.emit_call(&lookup);
  e.emit_test64(rax, rax);
  e.emit_jcc_exit(0x84);
  e.emit_jmp_reg(rax);
}

void Pmx1Translator::emit_guarded_call(Pmx1Handler handler, const Pmx1Op& op, uint32_t position) {
  X64Emitter& e = emitter;
  e.emit_mov64(rcx, rbx);
  e.emit_mov_imm64(rdx, reinterpret_cast<uint64_t>(&op));
  e.emit_alu(xor_, r8, r8);
  e.emit_call(handler);
  e.emit_test(rax, rax);
  bailouts.push_back({position, e.emit_jne()});
}

void Pmx1Translator::add_exit_stub(uint32_t rel32, Pmx1Handler handler, const Pmx1Op& op, uint32_t position,
                                   uint32_t resume) {
  for (Exit& x : exits) {
    if (x.op == &op && x.resume == resume) {
      x.rel32s.push_back(rel32);
      return;
    }
  }
  exits.push_back({{rel32}, handler, &op, position, resume});
}

bool pmx1_enable_translation(Pmx1Core& core, CodeMemory memory) {
  if (!memory) memory = CodeMemory::near_code(pmx1_code_bytes);
  if (!memory) return false;
  auto* t = new Pmx1Translator;
  t->emitter.take_buffer(std::move(memory));
  delete core.translator;
  core.translator = t;
  core.translating = true;
  core.drop_translations();
  return true;
}

uint32_t Pmx1Core::run_translation(uint32_t code_offset, uint32_t budget) {
  Pmx1Translator& t = *translator;
  return t.entry()(this, t.emitter.code + code_offset, budget, vram.data());
}

void Pmx1Core::translate_block(uint32_t n) {
  Pmx1Translator& t = *translator;
  X64Emitter& e = t.emitter;
  if (e.capacity - e.used < pmx1_code_margin) drop_translations();
  const Pmx1Block& b = blocks[n - 1];
  t.block_number = n;
  t.bailouts.clear();
  t.changed.clear();
  t.exits.clear();
  const uint32_t start = e.used;
  const uint32_t count = b.op_count;
  const Pmx1Op* ops = &op_pool[b.first_op];

  // The block runs only when the budget left covers all its ops.
  e.emit_mov(rax, r14);
  e.emit_alu(sub, rax, r12);
  e.emit_alu_imm(cmp, rax, static_cast<int32_t>(count));
  e.emit_jcc_exit(0x82);  // jb

  for (uint32_t j = 0; j < count; ++j) {
    const Pmx1Op& op = ops[j];
    e.emit_alu_mem_imm(cmp, x64_mem(r13, static_cast<int32_t>(op.address & 0x3FFFFFF)),
                       static_cast<int32_t>(op.word));
    t.changed.push_back({j, e.emit_jne()});
    if (!translate_op(op, j)) t.emit_guarded_call(op.step, op, j);
  }
  e.emit_add_imm(r12, static_cast<int32_t>(count));

  // The way on: straight into the successor's code when it has some, else
  // through the dispatch sequence, to be linked once that code exists.
  auto jump_to = [&](uint32_t address) {
    e.emit_store_imm(x64_mem(rbx, L::pc), address);
    uint32_t m = block_index[(address >> 2) & 0xFFFF];
    if (m != 0 && blocks[m - 1].start == address && blocks[m - 1].code_offset != 0) {
      e.emit_jmp(blocks[m - 1].code_offset);
      return;
    }
    uint32_t rel32 = e.emit_jmp_forward();
    patch_rel32(e.code, t.dispatch_offset, rel32);
    pending_links[address].push_back(rel32);
  };
  const uint32_t after = b.start + 4 * count;
  if (b.control_at < 0) {
    jump_to(after);
  } else {
    const uint32_t h = static_cast<uint32_t>(b.control_at);
    const Pmx1Op& control = ops[h];
    if (pmx1_has_condition(control) && control.cond != 0) {
      // Not taken: the countdown is still 0.
      e.emit_alu_mem_imm(cmp, x64_mem(rbx, L::branch_countdown), 0);
      uint32_t taken = e.emit_jne();
      jump_to(after);
      patch_rel32(e.code, e.used, taken);
    }
    const uint32_t c = h + 5 - count;
    e.emit_store_imm(x64_mem(rbx, L::branch_countdown), c);
    if (c != 0) {
      // The delay goes on past the block: the engine finishes it.
      e.emit_store_imm(x64_mem(rbx, L::pc), after);
      e.emit_jmp(e.exit_offset);
    } else if (control.is(Pmx1Op::Kind::branch)) {
      jump_to(control.address + static_cast<uint32_t>(control.imm));
    } else {
      e.emit_load(rax, x64_mem(rbx, L::branch_target));
      e.emit_store(x64_mem(rbx, L::pc), rax);
      e.emit_jmp(t.dispatch_offset);
    }
  }

  // Exit stubs: the handler does what the inline form could not, then the
  // code goes on after the op.
  for (const Pmx1Translator::Exit& x : t.exits) {
    for (uint32_t rel32 : x.rel32s) patch_rel32(e.code, e.used, rel32);
    t.emit_guarded_call(x.handler, *x.op, x.position);
    e.emit_jmp(x.resume);
  }
  // Changed words and bail-outs: ecx = the op's position, then a common tail.
  if (!t.changed.empty()) {
    uint32_t tail = e.used;
    e.emit_store_imm(x64_mem(rbx, L::exit_block), n);
    e.emit_store_imm(x64_mem(rbx, L::exit_changed), 1);
    e.emit_store(x64_mem(rbx, L::exit_op), rcx);
    e.emit_jmp(e.exit_offset);
    for (const Pmx1Translator::Site& s : t.changed) {
      patch_rel32(e.code, e.used, s.rel32);
      e.emit_mov_imm(rcx, s.position);
      e.emit_jmp(tail);
    }
  }
  if (!t.bailouts.empty()) {
    uint32_t tail = e.used;
    e.emit_store_imm(x64_mem(rbx, L::exit_block), n);
    e.emit_store(x64_mem(rbx, L::exit_kind), rax);
    e.emit_store(x64_mem(rbx, L::exit_op), rcx);
    e.emit_jmp(e.exit_offset);
    for (const Pmx1Translator::Site& s : t.bailouts) {
      patch_rel32(e.code, e.used, s.rel32);
      e.emit_mov_imm(rcx, s.position);
      e.emit_jmp(tail);
    }
  }

  // Blocks that wait for this one jump straight here from now on.
  if (auto it = pending_links.find(b.start); it != pending_links.end()) {
    for (uint32_t rel32 : it->second) patch_rel32(e.code, start, rel32);
    pending_links.erase(it);
  }
  blocks[n - 1].code_offset = start;
}

}  // namespace vesk

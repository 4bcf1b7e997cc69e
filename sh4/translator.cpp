// Translating one decoded block as a whole: its straight-line code, its
// branches (conditional ones taken out of line, delayed ones with their slot
// and end op), the fall-through chain, the pending branch exits and the
// out-of-line slow paths. How single instructions become host code is in
// translate_integer.cpp, translate_memory.cpp and translate_fpu.cpp.

#include <cstddef>
#include <cstring>

#include "common/log.h"
#include "sh4/host_code.h"
#include "sh4/sh4.h"
#include "sh4/sh4_handlers.h"
#include "sh4/translate_kinds.h"

namespace vesk {

namespace {

constexpr uint32_t fpscr_sz_bit = 20;
constexpr uint8_t kind_fschg = 122;

static_assert(offsetof(Sh4Block, start) == 0 && offsetof(Sh4Block, length) == 4);
static_assert(offsetof(Sh4Block, generation) == 32 && offsetof(Sh4Block, host_offset) == 36);
static_assert(sizeof(Sh4Block) == 40);

void emit_imm64(Sh4HostCode& hc, uint64_t value) {
  hc.emit_imm32(static_cast<uint32_t>(value));
  hc.emit_imm32(static_cast<uint32_t>(value >> 32));
}

// The chain step, inline: Sh4::chain_host's tests on the block-table slot of
// PC in eax, with the same outcome: jump into the next block's code, or
// leave. A slot of an older generation, which must be compared with memory
// first, goes to sh4_chain_host, which makes every test again. The target is a constant (`constant`) or PC's
// slot.
void emit_chain_step(Sh4HostCode& hc, bool constant, uint32_t target) {
  if (constant) {
    hc.emit_bytes({0xB8});  // mov eax, target
    hc.emit_imm32(target);
    hc.emit_bytes({0x48, 0xBA});  // mov rdx, the target's slot
    emit_imm64(hc, reinterpret_cast<uint64_t>(hc.block_table + ((target >> 1) & 0xFFFF)));
  } else {
    hc.emit_load_slot(sh4r::pc);
    hc.emit_bytes({0x89, 0xC1, 0xD1, 0xE9, 0x81, 0xE1});  // mov ecx, eax; shr ecx, 1; and ecx, 0xFFFF
    hc.emit_imm32(0xFFFF);
    hc.emit_bytes({0x48, 0x8D, 0x0C, 0x89});  // lea rcx, [rcx + rcx * 4]
    hc.emit_bytes({0x48, 0xBA});              // mov rdx, block table
    emit_imm64(hc, reinterpret_cast<uint64_t>(hc.block_table));
    hc.emit_bytes({0x48, 0x8D, 0x14, 0xCA});  // lea rdx, [rdx + rcx * 8]: slot of 40 bytes
  }
  hc.emit_bytes({0x3B, 0x02});  // cmp eax, [rdx + start]
  hc.emit_jcc_exit(0x85);
  hc.emit_bytes({0x8B, 0x4A, 0x24, 0x85, 0xC9});  // mov ecx, [rdx + host_offset]; test ecx, ecx
  hc.emit_jcc_exit(0x84);
  hc.emit_bytes({0x44, 0x8B, 0x42, 0x20, 0x44, 0x3B,
                 0x83});  // mov r8d, [rdx + generation]; cmp r8d, [rbx + generation]
  hc.emit_imm32(hc.generation_at);
  const uint32_t stale = hc.emit_jcc(0x85);
  hc.emit_bytes({0x44, 0x0F, 0xB7, 0x42, 0x04, 0x44, 0x39,
                 0x83});  // movzx r8d, word [rdx + length]; cmp [rbx + budget], r8d
  hc.emit_imm32(hc.budget_at);
  hc.emit_jcc_exit(0x8C);  // jl: the budget does not cover the block
  // The allowances: the watched PC takes one of the idle allowance (which
  // must be above 0), any other PC one of the chain allowance (above 1).
  hc.emit_bytes({0x3B, 0x83});  // cmp eax, [rbx + watched PC]
  hc.emit_imm32(hc.watched_pc_at);
  const uint32_t other = hc.emit_jcc(0x85);
  hc.emit_bytes({0x83, 0xBB});  // cmp dword [rbx + idle allowance], 0
  hc.emit_imm32(hc.backoff_left_at);
  hc.emit_bytes({0x00});
  hc.emit_jcc_exit(0x8E);       // jle
  hc.emit_bytes({0xFF, 0x8B});  // dec dword [rbx + idle allowance]
  hc.emit_imm32(hc.backoff_left_at);
  hc.emit_bytes({0xE9});  // jmp to the common tail
  const uint32_t to_tail = hc.emit_imm32(0);
  patch_rel32(hc.code, hc.used, other);
  hc.emit_bytes({0x83, 0xBB});  // cmp dword [rbx + chain allowance], 1
  hc.emit_imm32(hc.chain_left_at);
  hc.emit_bytes({0x01});
  hc.emit_jcc_exit(0x8E);       // jle
  hc.emit_bytes({0xFF, 0x8B});  // dec dword [rbx + chain allowance]
  hc.emit_imm32(hc.chain_left_at);
  patch_rel32(hc.code, hc.used, to_tail);
  hc.emit_bytes({0x48, 0x89, 0x93});  // mov [rbx + current block], rdx
  hc.emit_imm32(hc.current_block_at);
  hc.emit_bytes({0x44, 0x29, 0x83});  // sub [rbx + budget], r8d
  hc.emit_imm32(hc.budget_at);
  hc.emit_bytes({0x48, 0xB8});  // mov rax, code; add rax, rcx; jmp rax
  emit_imm64(hc, reinterpret_cast<uint64_t>(hc.code));
  hc.emit_bytes({0x48, 0x01, 0xC8, 0xFF, 0xE0});
  patch_rel32(hc.code, hc.used, stale);
  hc.emit_bytes({0x48, 0x89, 0xD9, 0x89, 0xC2});  // mov rcx, rbx; mov edx, eax
  hc.emit_call(&sh4_chain_host);
  hc.emit_dispatch();
}

// Chain to a known address (PC's slot already holds it).
void emit_chain(Sh4HostCode& hc, uint32_t target) { emit_chain_step(hc, true, target); }

// exec_end_branch after a taken delayed branch and its slot: give back the
// instructions that did not run, leave when an exit was asked for, else
// chain to PC. `target`: PC's value when the branch and its slot are known
// to have left a constant there, else -1 (read PC's slot).
void emit_end_branch(Sh4HostCode& hc, const Sh4Op& end, int64_t target) {
  if (end.imm != 0) {
    hc.emit_bytes({0x81, 0x83});  // add dword [rbx + budget], imm
    hc.emit_imm32(hc.budget_at);
    hc.emit_imm32(end.imm);
  }
  hc.emit_bytes({0x80, 0xBB});  // cmp byte [rbx + exit request], 0
  hc.emit_imm32(hc.exit_request_at);
  hc.emit_bytes({0x00});
  hc.emit_jcc_exit(0x85);
  emit_chain_step(hc, target >= 0, static_cast<uint32_t>(target));
}

// Translates a delay slot. Returns whether it certainly leaves PC alone: a
// native op without a slow path (an integer op, a literal load) cannot
// fault; a call-out or a slow path may raise an exception, which sets PC.
bool translate_slot(Sh4& cpu, Sh4HostCode& hc, uint32_t k, bool sz) {
  const size_t slow_paths = hc.slow_paths.size();
  const bool native = cpu.translate_op(k, sz);
  return native && hc.slow_paths.size() == slow_paths;
}

void emit_call_out_of(Sh4HostCode& hc, const Sh4Block& block, uint32_t k) {
  const Sh4CallOut handler = call_out_twin(block.ops[k].handler);
  if (handler == nullptr) [[unlikely]]
    fatal_error("sh4 translator: op %u of the block at %08X has no call-out handler", k, block.start);
  hc.emit_call_out(k, reinterpret_cast<const void*>(handler));
}

}  // namespace

bool Sh4::translate_op(uint32_t k, bool sz) {
  Sh4HostCode& hc = *host_code;
  const Sh4Op& op = hc.block->ops[k];
  const uint8_t kind = translation_kind(op.handler);
  hc.op_index = k;
  hc.carried = hc.eax_slot;  // an integer op's or a memory op's first load may use it
  hc.eax_slot = -1;
  const bool integer = kind >= 1 && kind <= 68;
  // The integer op before stored the slot this one rewrites from eax: that
  // store is dead.
  if (integer && hc.carried >= 0 && hc.used == hc.last_store_end &&
      sh4jit::rewritten_slot(op, kind) == hc.carried) {
    hc.used = hc.last_store_at;
  }
  hc.last_store_end = ~0u;
  bool native = false;
  if (integer) {
    native = sh4jit::translate_integer(hc, op, kind);
  } else if (kind == 115) {
    native = sh4jit::translate_fmov(hc, op, sz);
  } else if ((kind >= 69 && kind <= 103) || (kind >= 116 && kind <= 121)) {
    native = translate_memory_op(kind, k, sz);
  } else if (kind >= 123 && kind <= 139) {
    native = sh4jit::translate_fpu(hc, op, kind);
  }
  hc.carried = -1;
  if (!integer || !native) hc.last_store_end = ~0u;
  if (!native) emit_call_out_of(hc, *hc.block, k);
  return native;
}

// The native forms of the unconditional delayed branches, without their slot.
// False: call it out.
static bool translate_delayed(Sh4HostCode& hc, const Sh4Block& block, uint32_t i, uint8_t kind) {
  const Sh4Op& op = block.ops[i];
  if (op.flags & sh4_slot_forbidden) return false;
  const uint32_t link = block.start + 2 * i + 4;
  switch (kind) {
    case 108:  // BRA
      hc.emit_store_slot_imm(sh4r::pc, op.imm);
      return true;
    case 109:  // BSR
      hc.emit_store_slot_imm(sh4r::pr, link);
      hc.emit_store_slot_imm(sh4r::pc, op.imm);
      return true;
    case 110:  // RTS
      hc.emit_load_slot(sh4r::pr);
      hc.emit_store_slot(sh4r::pc);
      return true;
    case 111:  // JSR @Rn: Rn is read before PR changes
      hc.emit_load_slot(sh4r::r0 + op.n);
      hc.emit_store_slot(sh4r::pc);
      hc.emit_store_slot_imm(sh4r::pr, link);
      return true;
    case 112: {  // JMP @Rn: an odd target goes to the handler, which stops with its fault
      hc.emit_load_slot(sh4r::r0 + op.n);
      hc.emit_bytes({0xA8, 0x01});  // test al, 1
      const uint32_t site = hc.emit_jcc(0x85);
      hc.emit_store_slot(sh4r::pc);
      hc.op_index = i;
      hc.add_slow_path(&site, 1);
      return true;
    }
    case 113:  // BRAF Rn
    case 114:  // BSRF Rn
      hc.emit_load_slot(sh4r::r0 + op.n);
      hc.emit_alu_eax_imm(0, static_cast<int32_t>(link));
      hc.emit_store_slot(sh4r::pc);
      if (kind == 114) hc.emit_store_slot_imm(sh4r::pr, link);
      return true;
    default:
      return false;
  }
}

void Sh4::translate_block(Sh4Block& block) {
  Sh4HostCode& hc = *host_code;
  const uint32_t L = block.length;
  hc.block = &block;
  hc.slow_paths.clear();
  hc.exits.clear();

  // The FPSCR.SZ assumed before each op: SZ now, inverted after each FSCHG.
  hc.assumed_sz.assign(L + 1, 0);
  hc.assumed_sz[0] = (reg[sh4r::fpscr] >> fpscr_sz_bit) & 1;
  for (uint32_t i = 0; i < L; ++i)
    hc.assumed_sz[i + 1] = hc.assumed_sz[i] ^ (translation_kind(block.ops[i].handler) == kind_fschg ? 1 : 0);

  block.host_offset = hc.used;
  hc.emit_bytes({0x49, 0xBC});  // mov r12, the op array
  const uint64_t ops = reinterpret_cast<uint64_t>(block.ops);
  hc.emit_imm32(static_cast<uint32_t>(ops));
  hc.emit_imm32(static_cast<uint32_t>(ops >> 32));

  bool ended = false;
  hc.eax_slot = -1;
  for (uint32_t i = 0; i < L; ++i) {
    const Sh4Op& op = block.ops[i];
    const uint8_t kind = translation_kind(op.handler);
    const bool t_in_eax = hc.eax_slot == static_cast<int>(sh4r::t);
    if (op.flags & (sh4_cond_branch | sh4_cond_delayed | sh4_delayed)) hc.eax_slot = -1;
    if (op.flags & (sh4_cond_branch | sh4_cond_delayed)) {
      if (kind >= 104 && kind <= 107 && !(op.flags & sh4_slot_forbidden)) {
        if (t_in_eax) {
          hc.emit_bytes({0x85, 0xC0});  // test eax, eax: the compare just before left T there
        } else {
          hc.emit_bytes({0x83, 0x7D, static_cast<uint8_t>(X64Emitter::slot_displacement(sh4r::t)), 0x00});
        }
        const bool when_set = kind == 104 || kind == 106;  // BT, BT/S
        hc.exits.push_back({hc.emit_jcc(when_set ? 0x85 : 0x84), i, true});
      } else {
        emit_call_out_of(hc, block, i);
        hc.emit_bytes({0x48, 0x85, 0xC0});  // test rax, rax
        hc.exits.push_back({hc.emit_jcc(0x85), i, false});
      }
      continue;  // the not-taken path goes on with op i + 1
    }
    if (op.flags & sh4_delayed) {
      const bool native = translate_delayed(hc, block, i, kind);
      if (!native) emit_call_out_of(hc, block, i);
      hc.eax_slot = -1;
      // The slot never leaves its block: no test after it. BRA and BSR set
      // PC to a constant.
      const bool pc_kept = translate_slot(*this, hc, i + 1, hc.assumed_sz[i + 1]);
      const bool constant = native && (kind == 108 || kind == 109) && pc_kept;
      emit_end_branch(hc, block.ops[i + 2], constant ? int64_t{op.imm} : -1);
      ended = true;
      break;
    }
    if (!translate_op(i, hc.assumed_sz[i])) hc.emit_leave_on_nonzero();
  }
  if (!ended) {
    const uint32_t next = block.ops[L].imm;
    hc.emit_store_slot_imm(sh4r::pc, next);
    emit_chain(hc, next);
  }

  // The taken paths of the conditional branches, in the order met.
  for (size_t e = 0; e < hc.exits.size(); ++e) {
    const Sh4PendingExit exit = hc.exits[e];
    const Sh4Op& op = block.ops[exit.index];
    patch_rel32(hc.code, hc.used, exit.site);
    const bool delayed = (op.flags & sh4_cond_delayed) != 0;
    if (exit.native) {
      hc.emit_store_slot_imm(sh4r::pc, op.imm);
      if (!delayed) {
        // The instructions after the branch do not run.
        hc.emit_bytes({0x81, 0x83});
        hc.emit_imm32(hc.budget_at);
        hc.emit_imm32(L - exit.index - 1);
        emit_chain(hc, op.imm);
        continue;
      }
    } else if (!delayed) {
      hc.emit_dispatch();  // rax: the next block's code, or 1
      continue;
    }
    // BT/S, BF/S: the out-of-line copy of the slot, with the SZ of the
    // inline slot, then its exec_end_branch.
    const uint32_t copy = exit.index + op.m;
    hc.eax_slot = -1;
    const bool pc_kept = translate_slot(*this, hc, copy, hc.assumed_sz[exit.index + 1]);
    emit_end_branch(hc, block.ops[copy + 1], exit.native && pc_kept ? int64_t{op.imm} : -1);
  }

  // The slow paths: the whole instruction through its call-out handler,
  // then back behind the fast path.
  for (size_t k = 0; k < hc.slow_paths.size(); ++k) {
    const Sh4SlowPath path = hc.slow_paths[k];
    for (uint32_t s = 0; s < path.site_count; ++s) patch_rel32(hc.code, hc.used, path.sites[s]);
    emit_call_out_of(hc, block, path.op_index);
    if (!(block.ops[path.op_index].flags & sh4_in_slot)) hc.emit_leave_on_nonzero();
    if (path.reload >= 0) hc.emit_load_slot(static_cast<unsigned>(path.reload));
    hc.emit_jmp(path.resume);
  }
  hc.block = nullptr;
}

}  // namespace vesk

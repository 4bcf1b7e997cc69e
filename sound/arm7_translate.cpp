// ARM7 block translation: a run of ARM words of one 4 KB page becomes host
// code. Every instruction first compares its word in RAM with the word it
// was translated from, then tests its condition, does its work inline or
// through its interpreter handler, counts its cycles and instructions and
// tests the slice's budget, so a block can be left between any two
// instructions with the state the interpreter would have there.

#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "sound/arm7_host_code.h"

namespace vesk {

namespace {

constexpr uint32_t kCondAlways = 14;

int32_t reg_at(unsigned n) { return Arm7HostCode::kR + static_cast<int32_t>(4 * n); }
X64Mem field(int32_t at) { return x64_mem(x64::rbx, at); }

bool is_branch(Arm7::Handler h) { return h == &Arm7::op_branch || h == &Arm7::op_branch_link; }

uint32_t transfer_form(uint32_t word) { return (word & (1u << 25)) ? (word >> 5) & 3 : 4; }
bool is_transfer(uint32_t word, Arm7::Handler h) {
  return h == Arm7::transfer_handlers[((word >> 20) & 31) * 5 + transfer_form(word)];
}

// The instructions after which straight-line code cannot go on.
bool ends_block(uint32_t word, Arm7::Handler h) {
  if (is_branch(h) || h == &Arm7::op_bx) return true;
  if (((word >> 24) & 15) == 15) return true;  // SWI
  if (h == &Arm7::op_block) return (word & (1u << 20)) && (word & 0x8000);
  if (is_transfer(word, h)) return (word & (1u << 20)) && ((word >> 12) & 15) == 15;
  return false;
}

}  // namespace

// ---- Emit helpers ----

void Arm7HostCode::emit_load_reg(unsigned guest, unsigned scratch_number, uint32_t address) {
  if (guest == 15) {
    emit_mov_imm(scratch(scratch_number), address + 8);
  } else {
    emit_load(scratch(scratch_number), field(reg_at(guest)));
  }
}

void Arm7HostCode::emit_mov_reg(unsigned destination, unsigned source) {
  emit_mov(scratch(destination), scratch(source));
}

void Arm7HostCode::emit_alu_reg(unsigned operation, unsigned destination, unsigned source) {
  static constexpr unsigned kHost[7] = {x64::add,  x64::adc, x64::sub, x64::sbb,
                                        x64::and_, x64::or_, x64::xor_};
  emit_alu(kHost[operation], scratch(destination), scratch(source));
}

void Arm7HostCode::emit_shift_imm(unsigned type, unsigned scratch_number, uint32_t count) {
  static constexpr unsigned kHost[4] = {x64::shl, x64::shr, x64::sar, x64::ror};
  X64Emitter::emit_shift_imm(kHost[type], scratch(scratch_number), static_cast<uint8_t>(count));
}

void Arm7HostCode::emit_carry_in(bool invert) {
  emit_bt_mem_imm(field(kCpsr), 29);
  if (invert) emit_cmc();
}

void Arm7HostCode::emit_ram_load(unsigned scratch_number, bool byte) {
  const X64Mem at = x64_mem(x64::r13, x64::r8, 1);
  if (byte) {
    emit_load_zx8(scratch(scratch_number), at);
  } else {
    emit_load(scratch(scratch_number), at);
  }
}

void Arm7HostCode::emit_budget_check(uint32_t address) {
  emit_alu(x64::cmp, x64::r12, x64::r14);
  const uint32_t site = emit_jcc(0x83);  // jae
  budget_exits.push_back(uint64_t{address + 4} << 32 | site);
}

void Arm7HostCode::emit_candidate_test() {
  emit_cmp8_mem_imm(field(kCandidate), 0);
  patch_rel32(code, dispatch_offset, emit_jne());
}

void Arm7HostCode::emit_handler_call(uint32_t address, uint32_t word, Arm7::Handler handler) {
  emit_store_imm(field(kCycles), 0);
  emit_store_imm(field(kCurrentPc), address);
  emit_store_imm(field(kPc), address + 4);
  emit_mov64(x64::rcx, x64::rbx);
  emit_mov_imm(x64::rdx, word);
  emit_call(handler);
  emit_alu_load(x64::add, x64::r12, field(kCycles));
  emit_alu64_imm(x64::add, x64::r15, 1);
  // An interrupt that the handler raised or unmasked is taken by the run
  // loop before the next instruction: FIQ line << 6 | IRQ line << 7 against
  // the clear mask bits F (6) and I (7).
  emit_load_zx8(x64::rax, field(kFiqLine));
  X64Emitter::emit_shift_imm(x64::shl, x64::rax, 6);
  emit_load_zx8(x64::rcx, field(kIrqLine));
  X64Emitter::emit_shift_imm(x64::shl, x64::rcx, 7);
  emit_alu(x64::or_, x64::rax, x64::rcx);
  emit_load(x64::rcx, field(kCpsr));
  emit_not(x64::rcx);
  emit_test(x64::rax, x64::rcx);
  emit_jcc_exit(0x85);
  emit_alu(x64::cmp, x64::r12, x64::r14);
  emit_jcc_exit(0x83);
  // The handler changed the flow, or changed the window (which flushed the
  // tables and may have given this block's words other places).
  emit_alu_mem_imm(x64::cmp, field(kPc), static_cast<int32_t>(address + 4));
  patch_rel32(code, dispatch_offset, emit_jne());
  emit_alu_mem_imm(x64::cmp, field(kFlushes), static_cast<int32_t>(flushes));
  patch_rel32(code, dispatch_offset, emit_jne());
}

void Arm7HostCode::emit_chain(Arm7& cpu, uint32_t target) {
  if (cpu.translatable(target)) {
    const uint32_t* slots = cpu.block_pages[target >> 12];
    const uint32_t known = slots ? slots[(target >> 2) & (Arm7::kPageWords - 1)] : 0;
    if (known != 0) {
      emit_jmp(known);
      return;
    }
    const uint32_t site = emit_jmp_forward();
    patch_rel32(code, dispatch_offset, site);
    block_map[target].push_back(site);
    return;
  }
  patch_rel32(code, dispatch_offset, emit_jmp_forward());
}

// ---- Bodies ----

namespace {

// The normal path's end: cycles, count, budget.
void finish(Arm7HostCode& h, uint32_t address, int32_t cycles) {
  h.emit_add_imm(x64::r12, cycles);
  h.emit_alu64_imm(x64::add, x64::r15, 1);
  h.emit_budget_check(address);
}

// LDR, STR, LDRB, STRB (not a load into r15). Returns the site of the jump
// to the slow path.
uint32_t translate_transfer(Arm7HostCode& h, uint32_t address, uint32_t word) {
  const bool p = word & (1u << 24), u = word & (1u << 23), b = word & (1u << 22), w = word & (1u << 21),
             l = word & (1u << 20);
  const uint32_t rn = (word >> 16) & 15, rd = (word >> 12) & 15;
  h.emit_load_reg(rn, 0, address);
  if (!(word & (1u << 25))) {
    h.emit_mov_imm(x64::rcx, word & 0xFFF);
  } else {
    h.emit_load_reg(word & 15, 1, address);
    const uint32_t type = (word >> 5) & 3, amount = (word >> 7) & 31;
    if (amount != 0) {
      h.emit_shift_imm(type, 1, amount);
    } else if (type == 1) {
      h.emit_mov_imm(x64::rcx, 0);  // LSR #32
    } else if (type == 2) {
      h.emit_shift_imm(2, 1, 31);  // ASR #32
    } else if (type == 3) {
      h.emit_carry_in(false);  // RRX
      h.X64Emitter::emit_shift_imm(x64::rcr, x64::rcx, 1);
    }
  }
  h.emit_mov_reg(2, 0);
  h.emit_alu_reg(u ? 0 : 2, 2, 1);  // edx = the moved base
  if (p) h.emit_mov_reg(0, 2);
  const bool write_back = (!p || w) && rn != 15;
  h.emit_alu_load(x64::cmp, x64::rax, field(Arm7HostCode::kRamLimit));
  const uint32_t slow = h.emit_jcc(0x83);
  h.emit_mov(x64::r8, x64::rax);
  h.emit_alu_load(x64::and_, x64::r8, field(Arm7HostCode::kRamMask));
  if (!b) h.emit_and_imm(x64::r8, -4);
  if (l) {
    if (b) {
      h.emit_ram_load(0, true);
    } else {
      // A word at an unaligned address comes back rotated by its offset.
      h.emit_mov(x64::rcx, x64::rax);
      h.emit_and_imm(x64::rcx, 3);
      h.X64Emitter::emit_shift_imm(x64::shl, x64::rcx, 3);
      h.emit_ram_load(0, false);
      h.emit_shift_cl(x64::ror, x64::rax);
    }
    if (write_back) h.emit_store(field(reg_at(rn)), x64::rdx);
    h.emit_store(field(reg_at(rd)), x64::rax);
    finish(h, address, 3);
  } else {
    if (rd == 15) {
      h.emit_mov_imm(x64::rcx, address + 12);
    } else {
      h.emit_load(x64::rcx, field(reg_at(rd)));
    }
    const X64Mem at = x64_mem(x64::r13, x64::r8, 1);
    if (b) {
      h.emit_store8(at, x64::rcx);
    } else {
      h.emit_store(at, x64::rcx);
    }
    if (write_back) h.emit_store(field(reg_at(rn)), x64::rdx);
    finish(h, address, 2);
  }
  return slow;
}

// Whether a block transfer can be done inline: no user bank or status (S),
// a base other than r15 that is not in the list, a list of some registers.
bool inline_block_transfer(const Arm7& cpu, uint32_t word) {
  const uint32_t list = word & 0xFFFF, rn = (word >> 16) & 15;
  return !(word & (1u << 22)) && rn != 15 && list != 0 && !(list & (1u << rn)) &&
         4u * static_cast<uint32_t>(std::popcount(list)) <= cpu.ram_limit;
}

// LDM/STM as inline_block_transfer allows. Returns the slow path's sites
// (two): a transfer that leaves the window or crosses the end of the wave
// RAM mirror takes the handler, which wraps it word by word.
void translate_block_transfer(Arm7HostCode& h, uint32_t address, uint32_t word, uint32_t slow[2]) {
  const bool p = word & (1u << 24), u = word & (1u << 23), w = word & (1u << 21), l = word & (1u << 20);
  const uint32_t rn = (word >> 16) & 15, list = word & 0xFFFF;
  const int32_t n = std::popcount(list);
  h.emit_load_reg(rn, 0, address);
  h.emit_mov_reg(2, 0);
  h.emit_add_imm(x64::rdx, u ? 4 * n : -4 * n);  // the new base
  const int32_t first = u ? (p ? 4 : 0) : (p ? -4 * n : 4 - 4 * n);
  if (first != 0) h.emit_add_imm(x64::rax, first);
  h.emit_and_imm(x64::rax, -4);
  h.emit_load(x64::r9, field(Arm7HostCode::kRamLimit));
  h.emit_add_imm(x64::r9, -4 * n);
  h.emit_alu(x64::cmp, x64::rax, x64::r9);
  slow[0] = h.emit_jcc(0x87);  // ja: the last word is not below ram_limit
  h.emit_mov(x64::r8, x64::rax);
  h.emit_alu_load(x64::and_, x64::r8, field(Arm7HostCode::kRamMask));
  h.emit_and_imm(x64::r8, -4);
  h.emit_lea(x64::r9, x64_mem(x64::r8, 4 * n - 4));
  h.emit_alu_load(x64::cmp, x64::r9, field(Arm7HostCode::kRamMask));
  slow[1] = h.emit_jcc(0x83);  // jae: past the end of the mirror
  const X64Mem at = x64_mem(x64::r13, x64::r8, 1);
  int32_t left = n;
  for (uint32_t i = 0; i < 16; ++i) {
    if (!(list & (1u << i))) continue;
    if (l) {
      h.emit_load(x64::rcx, at);
      if (i == 15) {
        h.emit_and_imm(x64::rcx, -4);
        h.emit_store(field(Arm7HostCode::kPc), x64::rcx);
      } else {
        h.emit_store(field(reg_at(i)), x64::rcx);
      }
    } else {
      if (i == 15) {
        h.emit_mov_imm(x64::rcx, address + 12);
      } else {
        h.emit_load(x64::rcx, field(reg_at(i)));
      }
      h.emit_store(at, x64::rcx);
    }
    if (--left > 0) h.emit_add_imm(x64::r8, 4);
  }
  if (w) h.emit_store(field(reg_at(rn)), x64::rdx);
  if (!l) {
    finish(h, address, n + 1);
  } else if (!(list & 0x8000)) {
    finish(h, address, n + 2);
  } else {
    h.emit_add_imm(x64::r12, n + 4);
    h.emit_alu64_imm(x64::add, x64::r15, 1);
    h.emit_alu(x64::cmp, x64::r12, x64::r14);
    h.emit_jcc_exit(0x83);
    patch_rel32(h.code, h.dispatch_offset, h.emit_jmp_forward());
  }
}

void translate_branch(Arm7& cpu, Arm7HostCode& h, uint32_t address, uint32_t word) {
  const uint32_t target = address + 8 + static_cast<uint32_t>(static_cast<int32_t>(word << 8) >> 6);
  if (word & (1u << 24)) h.emit_store_imm(field(reg_at(14)), address + 4);
  h.emit_add_imm(x64::r12, 3);
  h.emit_alu64_imm(x64::add, x64::r15, 1);
  h.emit_store_imm(field(Arm7HostCode::kPc), target);
  h.emit_alu(x64::cmp, x64::r12, x64::r14);
  h.emit_jcc_exit(0x83);
  h.emit_candidate_test();
  h.emit_chain(cpu, target);
}

}  // namespace

uint32_t Arm7::translate_block(uint32_t address) {
  Arm7HostCode& h = *host_code;
  if (uint64_t{h.used} + Arm7HostCode::kRoomPerBlock > h.capacity) flush_host_code();
  const uint32_t page = address >> 12;
  if (!block_pages[page]) {
    block_pages[page] = static_cast<uint32_t*>(std::calloc(kPageWords, sizeof(uint32_t)));
    block_lengths[page] = static_cast<uint8_t*>(std::calloc(kPageWords, 1));
    if (!block_pages[page] || !block_lengths[page]) fatal_error("arm7: no memory for a page of block tables");
  }
  const uint32_t start = h.used;
  h.block_start = address;
  h.changed_exits.clear();
  h.budget_exits.clear();
  uint32_t a = address;
  uint32_t length = 0;
  bool ended = false;
  do {
    uint32_t word;
    std::memcpy(&word, ram + (a & ram_mask), 4);
    const Handler handler = decode(word);
    // The word as translated, compared with RAM each time it runs.
    h.emit_alu_mem_imm(x64::cmp, x64_mem(x64::r13, static_cast<int32_t>(a & ram_mask)),
                       static_cast<int32_t>(word));
    h.changed_exits.push_back(uint64_t{a} << 32 | h.emit_jne());
    const uint32_t cond = word >> 28;
    uint32_t failed = 0;
    if (cond != kCondAlways) {
      h.emit_load(x64::rax, field(Arm7HostCode::kCpsr));
      h.X64Emitter::emit_shift_imm(x64::shr, x64::rax, 28);
      h.emit_mov_imm(x64::rcx, condition_masks[cond]);
      h.emit_bt(x64::rcx, x64::rax);
      failed = h.emit_jcc(0x83);  // jae: the condition's bit is clear
    }
    // The body.
    const uint32_t row = (word >> 20) & 31;
    const uint32_t alu_form = (word & (1u << 25)) ? 5 : (word & 0x10) ? 4 : (word >> 5) & 3;
    const uint32_t kinds = h.inline_kinds;
    if ((kinds & Arm7HostCode::kInlineAlu) && alu_form != 4 && handler == alu_handlers[row * 6 + alu_form]) {
      translate_alu(a, word);
    } else if ((kinds & Arm7HostCode::kInlineTransfer) && is_transfer(word, handler) &&
               !((word & (1u << 20)) && ((word >> 12) & 15) == 15)) {
      const uint32_t slow = translate_transfer(h, a, word);
      const uint32_t over = h.emit_jmp_forward();
      patch_rel32(h.code, h.used, slow);
      h.emit_handler_call(a, word, handler);
      patch_rel32(h.code, h.used, over);
    } else if ((kinds & Arm7HostCode::kInlineBlock) && handler == &op_block &&
               inline_block_transfer(*this, word)) {
      uint32_t slow[2];
      translate_block_transfer(h, a, word, slow);
      const uint32_t over = h.emit_jmp_forward();
      patch_rel32(h.code, h.used, slow[0]);
      patch_rel32(h.code, h.used, slow[1]);
      h.emit_handler_call(a, word, handler);
      patch_rel32(h.code, h.used, over);
    } else if ((kinds & Arm7HostCode::kInlineBranch) && is_branch(handler)) {
      translate_branch(*this, h, a, word);
    } else {
      h.emit_handler_call(a, word, handler);
    }
    if (cond != kCondAlways) {
      // A failed condition costs one cycle and counts as not executed.
      const uint32_t over = h.emit_jmp_forward();
      patch_rel32(h.code, h.used, failed);
      h.emit_add_imm(x64::r12, 1);
      h.emit_load64(x64::rax, field(Arm7HostCode::kNotExecuted));
      h.emit_alu64_imm(x64::add, x64::rax, 1);
      h.emit_store64(field(Arm7HostCode::kNotExecuted), x64::rax);
      h.emit_budget_check(a);
      patch_rel32(h.code, h.used, over);
    }
    ++length;
    a += 4;
    ended = cond == kCondAlways && ends_block(word, handler);
  } while (!ended && length < Arm7HostCode::kMaxBlockLength && (a & 0xFFF) != 0 && a < ram_limit);
  // The tail: on to the next address.
  h.emit_store_imm(field(Arm7HostCode::kPc), a);
  h.emit_candidate_test();
  if (ended) {
    patch_rel32(h.code, h.dispatch_offset, h.emit_jmp_forward());
  } else {
    h.emit_chain(*this, a);
  }
  // The exits.
  for (uint64_t e : h.changed_exits) {
    patch_rel32(h.code, h.used, static_cast<uint32_t>(e));
    h.emit_store_imm(field(Arm7HostCode::kPc), static_cast<uint32_t>(e >> 32));
    h.emit_store_imm(field(Arm7HostCode::kDropBlockPc), h.block_start);
    h.emit_store8_imm(field(Arm7HostCode::kDropBlock), 1);
    h.emit_jmp(h.exit_offset);
  }
  for (uint64_t e : h.budget_exits) {
    patch_rel32(h.code, h.used, static_cast<uint32_t>(e));
    h.emit_store_imm(field(Arm7HostCode::kPc), static_cast<uint32_t>(e >> 32));
    h.emit_jmp(h.exit_offset);
  }
  const uint32_t slot = (address >> 2) & (kPageWords - 1);
  block_lengths[page][slot] = static_cast<uint8_t>(length);
  block_pages[page][slot] = start;
  // Jumps that waited for a block here now go straight to it.
  if (auto it = h.block_map.find(address); it != h.block_map.end()) {
    for (uint32_t site : it->second) patch_rel32(h.code, start, site);
    h.block_map.erase(it);
  }
  ++h.blocks_translated;
  return start;
}

}  // namespace vesk

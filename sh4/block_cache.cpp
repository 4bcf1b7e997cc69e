// The block cache: runs of instructions of one 4 KB page decoded into blocks
// of threaded ops, kept, found again by address and compared with memory only
// after a code generation change.

#include <algorithm>
#include <array>
#include <cstring>

#include "sh4/host_code.h"
#include "sh4/sh4.h"
#include "sh4/sh4_forms.h"
#include "sh4/sh4_handlers.h"

namespace vesk {

namespace {

constexpr uint32_t entry_words = 2048;     // one per 16-bit position of a 4 KB page
constexpr uint32_t record_mask = 0x01FFFFFF;
constexpr unsigned position_shift = 25;
constexpr uint32_t max_block = 64;         // instructions of a block built by the run loop

inline uint16_t opcode_at(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline Sh4Op end_op(Sh4Handler handler, uint32_t imm, uint32_t index) {
  Sh4Op op{};
  op.handler = handler;
  op.imm = imm;
  op.index = static_cast<uint8_t>(index);
  return op;
}

}  // namespace

bool Sh4::build_block(uint32_t start, uint32_t max, Sh4Block& out, std::vector<Sh4Op>& ops) {
  const uint32_t page = (start >> 12) & 0x1FFFF;
  const uint8_t* host = read_pages[page];
  if ((start & 1) || host == nullptr) return false;
  const uint8_t* code = host + (start & 0xFFF);
  const uint32_t room = (0x1000 - (start & 0xFFF)) / 2;
  // The delay slot of a branch in the page's last halfword can be read only
  // when the next page follows in host memory.
  const bool next_joins = page != 0x1FFFF && read_pages[page + 1] == host + 0x1000;
  const uint32_t limit = std::min(max, room);

  std::array<Sh4Op, max_block + 2> main{};
  struct Tail {
    uint32_t branch;
    Sh4Op slot;
  };
  std::array<Tail, max_block + 1> tails{};
  uint32_t tail_count = 0;
  uint32_t length = limit;
  uint32_t opcode_count = 0;
  bool ends_with_delayed = false;

  for (uint32_t i = 0; i < limit; ++i) {
    const uint32_t a = start + 2 * i;
    Sh4Op op;
    const uint8_t flow = decode(opcode_at(code + 2 * i), a, op);
    op.index = static_cast<uint8_t>(i);
    if (flow == sh4_flow_cond) {
      op.flags |= sh4_cond_branch;
      // DT Rn; BF back to the DT: the fused counting loop.
      if (i > 0 && main[i - 1].handler == &exec_dt && op.handler == &exec_bf && op.imm == a - 2) {
        op.handler = &exec_dt_bf;
        op.n = main[i - 1].n;
      }
    } else if (flow == sh4_flow_cond_delayed || flow == sh4_flow_delayed) {
      if (i + 1 == room && !next_joins) {
        if (i == 0) return false;  // the run loop fetches it through the bus
        length = i;                // the branch starts the next block
        break;
      }
      Sh4Op slot;
      const uint8_t slot_flow = decode(opcode_at(code + 2 * i + 2), a + 2, slot);
      slot.index = static_cast<uint8_t>(i + 1);
      slot.flags = sh4_in_slot;
      if ((slot_flow >= sh4_flow_pc_relative && slot_flow <= sh4_flow_delayed) || at_hook(a + 2))
        op.flags |= sh4_slot_forbidden;
      opcode_count = std::max(opcode_count, i + 2);
      if (flow == sh4_flow_delayed) {
        op.flags |= sh4_delayed;
        op.m = 1;
        main[i] = op;
        main[i + 1] = slot;
        length = i + 2;
        ends_with_delayed = true;
        break;
      }
      op.flags |= sh4_cond_delayed;
      tails[tail_count++] = Tail{i, slot};
    } else if (flow == sh4_flow_ends_block) {
      main[i] = op;
      length = i + 1;
      break;
    }
    main[i] = op;
    if (at_hook(a + 2)) {
      length = i + 1;
      break;
    }
  }

  opcode_count = std::max(opcode_count, length);
  const size_t first = ops.size();
  // Main ops, the end op, then a copy of each conditional delayed branch's
  // slot followed by its exec_end_branch.
  for (uint32_t i = 0; i < length; ++i) ops.push_back(main[i]);
  if (ends_with_delayed) {
    ops.push_back(end_op(&exec_end_branch, 0, length));
  } else {
    ops.push_back(end_op(&exec_end_block, start + 2 * length, length));
  }
  for (uint32_t k = 0; k < tail_count; ++k) {
    const uint32_t b = tails[k].branch;
    if (b >= length) continue;
    const uint32_t s = b + 1;
    ops[first + b].m = static_cast<uint8_t>(ops.size() - (first + b));
    ops.push_back(tails[k].slot);
    // L - s - 1: negative (one more cycle) when the slot lies after the
    // main sequence.
    ops.push_back(end_op(&exec_end_branch, static_cast<uint32_t>(int32_t(length) - int32_t(s) - 1), s));
  }

  out = Sh4Block{};
  out.start = start;
  out.length = static_cast<uint16_t>(length);
  out.opcode_count = static_cast<uint16_t>(opcode_count);
  out.code = code;
  out.saved = nullptr;
  out.ops = ops.data() + first;
  out.generation = 0;
  out.host_offset = 0;
  return true;
}

void Sh4::stamp_block_pages(const Sh4Block& block) {
  const uint32_t first = (block.start >> 12) & 0x1FFFF;
  const uint32_t last = ((block.start + 2 * uint32_t(block.opcode_count) - 1) >> 12) & 0x1FFFF;
  stamp_page(first);
  stamp_page(last);
  if (shared_code_pages[first] || shared_code_pages[last]) bump_pending = 1;
}

bool Sh4::validate_block(Sh4Block& block) {
  if (block.code == nullptr || block.saved == nullptr) return false;
  if (std::memcmp(block.saved, block.code, 2 * size_t(block.opcode_count)) != 0) return false;
  block.generation = generation;
  stamp_block_pages(block);
  return true;
}

void Sh4::enter_block(Sh4Block* block, uint32_t index) {
  current_block = block;
  budget -= static_cast<int32_t>(block->length) - static_cast<int32_t>(index);
  // A block with translated code runs it when entered at its first
  // instruction; anywhere else its threaded ops run.
  if (index == 0 && block->host_offset != 0) {
    host_code->entry(this, host_code->code + block->host_offset);
    if (!fpu_mode_miss) return;
    // The code of the current block (entered here, or by a chain step or a
    // link, which took the idle watch's allowance) left at once, made for
    // other FPU modes, giving its length back: its threaded ops run instead,
    // as the interpreter's chain would run them, with no second visit of
    // the watch, the interrupts or the hook.
    fpu_mode_miss = 0;
    block = current_block;
    budget -= static_cast<int32_t>(block->length);
  }
  return block->ops[index].handler(*this, block->ops + index);
}

void Sh4::run_partly(Sh4Block& block, uint32_t q) {
  if (block.generation != generation && !validate_block(block)) {
    // The kept block's code changed: a short block from here instead.
    const uint32_t p = reg[sh4r::pc];
    scratch_ops.clear();
    if (!build_block(p, static_cast<uint32_t>(budget), scratch_block, scratch_ops)) return run_through_bus(p);
    if (scratch_block.code) stamp_block_pages(scratch_block);
    resume_inside = 1;
    return enter_block(&scratch_block, 0);
  }
  const uint32_t b = static_cast<uint32_t>(budget);
  resume_inside = 1;
  current_block = &block;
  budget -= static_cast<int32_t>(block.length) - static_cast<int32_t>(q);
  const uint32_t stop = q + b;
  if (stop >= block.length || (block.ops[stop].flags & sh4_in_slot)) {
    return block.ops[q].handler(*this, block.ops + q);
  }
  const Sh4Op replaced = block.ops[stop];
  block.ops[stop] = end_op(&exec_stop_here, block.start + 2 * stop, stop);
  block.ops[q].handler(*this, block.ops + q);
  block.ops[stop] = replaced;
}

void Sh4::run_through_bus(uint32_t p) {
  const auto fetch = [&](uint32_t address) {
    mark_code_stale();
    memory_activity = 1;
    exit_request = 1;
    uint64_t v = 0;
    if (!bus.read(address & 0x1FFFFFFF, 2, v)) fail("instruction fetch nothing answers", address);
    return static_cast<uint16_t>(v);
  };
  scratch_ops.clear();
  Sh4Op op;
  const uint8_t flow = decode(fetch(p), p, op);
  const uint32_t t = reg[sh4r::t];
  const bool taken_delayed = flow == sh4_flow_delayed ||
                             (flow == sh4_flow_cond_delayed && ((op.handler == &exec_bt_s) == (t != 0)));
  uint32_t length = 1;
  if (flow == sh4_flow_cond) op.flags |= sh4_cond_branch;
  if (taken_delayed) {
    Sh4Op slot;
    const uint8_t slot_flow = decode(fetch(p + 2), p + 2, slot);
    slot.index = 1;
    slot.flags = sh4_in_slot;
    if ((slot_flow >= sh4_flow_pc_relative && slot_flow <= sh4_flow_delayed) ||
        at_hook(p + 2))
      op.flags |= sh4_slot_forbidden;
    op.flags |= flow == sh4_flow_delayed ? sh4_delayed : sh4_cond_delayed;
    op.m = 1;
    scratch_ops.push_back(op);
    scratch_ops.push_back(slot);
    scratch_ops.push_back(end_op(&exec_end_branch, 0, 2));
    length = 2;
  } else {
    if (flow == sh4_flow_cond_delayed) op.flags |= sh4_cond_delayed;
    scratch_ops.push_back(op);
    scratch_ops.push_back(end_op(&exec_end_block, p + 2, 1));
  }
  scratch_block = Sh4Block{};
  scratch_block.start = p;
  scratch_block.length = static_cast<uint16_t>(length);
  scratch_block.opcode_count = static_cast<uint16_t>(length);
  scratch_block.ops = scratch_ops.data();
  budget -= static_cast<int32_t>(length);
  current_block = &scratch_block;
  return scratch_ops[0].handler(*this, scratch_ops.data());
}

// Finding and entering the block at PC.
void Sh4::find_and_enter() {
  const uint32_t p = reg[sh4r::pc];
  const bool resume = resume_inside != 0;
  resume_inside = 0;
  exit_request = 0;
  const bool hook_here = at_hook(p);

  Sh4Block& slot = block_table[(p >> 1) & 0xFFFF];
  // A slot that takes a block undoes the links into the block it held: they
  // make it the current block and jump into that block's code.
  const auto take_slot = [&](const Sh4Block& block) {
    if (host_code) host_code->unlink_slot((p >> 1) & 0xFFFF);
    slot = block;
  };
  if (slot.start == p) {
    const bool too_long = budget <= 63 && int32_t(slot.length) > budget;
    if (!too_long && (slot.generation == generation || validate_block(slot))) return enter_block(&slot, 0);
  }

  uint32_t record = 0;
  uint32_t position = 0;
  if (!(p & 1)) {
    const uint32_t page_entry = block_directory[p >> 12];
    if (page_entry != 0) {
      const uint32_t e = entry_arrays[size_t(page_entry - 1) * entry_words + ((p >> 1) & 0x7FF)];
      record = e & record_mask;
      position = e >> position_shift;
    }
  }

  if (budget > 63) {
    if (record != 0 && (position == 0 || resume)) {
      Sh4Block& kept = kept_blocks[record - 1];
      if (kept.generation == generation || validate_block(kept)) {
        if (position != 0 || hook_here) return enter_block(&kept, position);
        take_slot(kept);
        return enter_block(&slot, 0);
      }
    }
    // Build anew.
    // A full op store, or less than the room of one translated block left in
    // the host code buffer: everything starts over.
    if (op_store.size() > sh4_op_store_size - 256 || saved_opcodes.size() > sh4_op_store_size - 256 ||
        (host_code_on && host_code->capacity < host_code->used + Sh4HostCode::free_margin)) {
      ++stats.drops;
      drop_all_blocks();
    }
    Sh4Block block;
    if (!build_block(p, max_block, block, op_store)) return run_through_bus(p);
    block.saved = saved_opcodes.data() + saved_opcodes.size();
    for (uint32_t i = 0; i < block.opcode_count; ++i) saved_opcodes.push_back(opcode_at(block.code + 2 * i));
    block.generation = generation;
    stamp_block_pages(block);
    if (host_code_on) translate_block(block);
    kept_blocks.push_back(block);
    ++stats.blocks_decoded;
    const uint32_t number = static_cast<uint32_t>(kept_blocks.size());
    uint32_t& page_entry = block_directory[p >> 12];
    if (page_entry == 0) {
      entry_arrays.resize(entry_arrays.size() + entry_words, 0);
      page_entry = static_cast<uint32_t>(entry_arrays.size() / entry_words);
    }
    uint32_t* entries = entry_arrays.data() + size_t(page_entry - 1) * entry_words;
    entries[(p >> 1) & 0x7FF] = number;
    for (uint32_t k = 1; k < block.length; ++k) {
      if (block.ops[k].flags & sh4_in_slot) continue;
      const uint32_t a = p + 2 * k;
      if ((a >> 12) != (p >> 12)) break;
      uint32_t& e = entries[(a >> 1) & 0x7FF];
      if (e == 0) e = number | (k << position_shift);
    }
    if (hook_here) return enter_block(&kept_blocks.back(), 0);
    take_slot(block);
    return enter_block(&slot, 0);
  }

  // Little budget left: a kept block partly, or a short block that is not kept.
  if (record != 0) {
    Sh4Block& kept = kept_blocks[record - 1];
    if (position == 0 || resume) {
      if (kept.generation != generation && !validate_block(kept)) {
        // falls through to the short block below
      } else if (int32_t(kept.length) - int32_t(position) > budget) {
        return run_partly(kept, position);
      } else if (position != 0 || hook_here) {
        return enter_block(&kept, position);
      } else {
        take_slot(kept);
        return enter_block(&slot, 0);
      }
    } else {
      return run_partly(kept, position);
    }
  }
  scratch_ops.clear();
  if (!build_block(p, static_cast<uint32_t>(budget), scratch_block, scratch_ops)) return run_through_bus(p);
  stamp_block_pages(scratch_block);
  resume_inside = 1;
  return enter_block(&scratch_block, 0);
}

void Sh4::drop_all_blocks() {
  if (kept_blocks.empty()) return;
  kept_blocks.clear();
  op_store.clear();
  saved_opcodes.clear();
  entry_arrays.clear();
  std::memset(block_directory.get(), 0, sh4_page_count * sizeof(uint32_t));
  std::memset(page_stamps.get(), 0, sh4_physical_pages * sizeof(uint32_t));
  // No page holds code now: translated stores may go straight to them again.
  if (fast_memory) fast_memory->unprotect_all();
  // Host code goes with the blocks: the entry stub is emitted again at the
  // start of the buffer, which forgets every translated block.
  // The view is dropped from the code made from now on when it broke.
  if (host_code && host_code->code) {
    if (host_code->fast_base && !fast_memory_on()) host_code->fast_base = nullptr;
    host_code->emit_entry();
  }
  Sh4Block empty{};
  empty.start = 1;
  std::fill(block_table.begin(), block_table.end(), empty);
}

void Sh4::note_code_written(uint32_t address, uint32_t length) {
  if (length == 0) return;
  const uint32_t first = address >> 12;
  const uint32_t last = (address + length - 1) >> 12;
  for (uint32_t page = first;; ++page) {
    if (page_stamps[page & 0x1FFFF] == generation) {
      mark_code_stale();
      return;
    }
    if (page == last) return;
  }
}

// Blocks end before a hook and the run loop calls the board there; a block
// decoded before the hook was set may run through its address, and a chain
// step or a link may enter a block that starts at it. A new hook therefore
// drops every block (boards set their hooks once, before running).
void Sh4::set_hook(uint32_t address) {
  const bool same = hook_armed && more_hooks.empty() && hook_address == (address & 0x1FFFFFFF);
  hook_armed = 1;
  hook_address = address & 0x1FFFFFFF;
  more_hooks.clear();
  if (!same) drop_all_blocks();
}

void Sh4::add_hook(uint32_t address) {
  if (!hook_armed) return set_hook(address);
  if (at_hook(address)) return;
  more_hooks.push_back(address & 0x1FFFFFFF);
  drop_all_blocks();
}

// ---- Chaining helpers ----

void Sh4::revalidate_chain(uint32_t p) {
  Sh4Block& s = block_table[(p >> 1) & 0xFFFF];
  if (budget < int32_t(s.length)) return;
  if (!validate_block(s)) return;
  return chain();
}

uint64_t Sh4::chain_host() {
  const uint32_t pc = reg[sh4r::pc];
  Sh4Block& b = block_table[(pc >> 1) & 0xFFFF];
  if (b.host_offset == 0 || b.start != pc || host_code_base == nullptr) return 1;
  if (b.generation != generation) return revalidate_chain_host(pc);
  if (budget < int32_t(b.length)) return 1;
  if (pc == idle_snapshot[sh4r::pc]) {
    if (idle_backoff_left <= 0) return watch_turn_host(b);
    --idle_backoff_left;
  } else {
    if (idle_chain_left <= 1) return watch_turn_host(b);
    --idle_chain_left;
  }
  current_block = &b;
  budget -= b.length;
  return reinterpret_cast<uint64_t>(host_code_base + b.host_offset);
}

uint64_t Sh4::revalidate_chain_host(uint32_t p) {
  Sh4Block& s = block_table[(p >> 1) & 0xFFFF];
  if (budget < int32_t(s.length)) return 1;
  if (!validate_block(s)) return 1;
  return chain_host();
}

}  // namespace vesk

// The translator's record: turning host code on for a CPU, the entry stub
// through which the run loop starts translated code, the handler lookups of
// the form table and the chain step that translated code calls.

#include "sh4/host_code.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "common/env.h"
#include "common/log.h"
#include "sh4/fpu_math.h"
#include "sh4/sh4.h"
#include "sh4/sh4_handlers.h"

namespace vesk {

namespace {

struct HandlerInfo {
  Sh4CallOut call_out;
  uint8_t kind;
};

// Every handler a block can hold, with its call-out twin and its kind. A
// handler shared by several rows (NOP's, SHLL's) is entered once; the rows
// sharing it share both columns.
const std::unordered_map<Sh4Handler, HandlerInfo>& handler_map() {
  static const std::unordered_map<Sh4Handler, HandlerInfo> map = [] {
    std::unordered_map<Sh4Handler, HandlerInfo> m;
    for (const Sh4Form& form : sh4_forms()) m.emplace(form.handler, HandlerInfo{form.call_out, form.kind});
    m.emplace(&exec_invalid, HandlerInfo{&call_invalid, 0});
    m.emplace(&exec_dt_bf, HandlerInfo{&call_dt_bf, 0});
    m.emplace(&exec_end_block, HandlerInfo{&call_end_block, 0});
    m.emplace(&exec_end_branch, HandlerInfo{&call_end_branch, 0});
    return m;
  }();
  return map;
}

template <typename T>
uint32_t displacement_in(const Sh4& cpu, const T& field) {
  return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(&field) -
                               reinterpret_cast<const uint8_t*>(&cpu));
}

}  // namespace

Sh4CallOut call_out_twin(Sh4Handler handler) {
  const auto& map = handler_map();
  const auto it = map.find(handler);
  return it == map.end() ? nullptr : it->second.call_out;
}

uint8_t translation_kind(Sh4Handler handler) {
  const auto& map = handler_map();
  const auto it = map.find(handler);
  return it == map.end() ? 0 : it->second.kind;
}

uint64_t VESK_MS_ABI sh4_chain_host(Sh4* cpu, uint32_t) { return cpu->chain_host(); }

namespace {
uint32_t read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void write32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
}  // namespace

uint64_t VESK_MS_ABI sh4_link_host(Sh4* cpu, uint32_t index) {
  const uint64_t next = cpu->chain_host();
  if (next == 1) return 1;
  // chain_host found the target's slot matching memory in this generation
  // and made it the current block.
  Sh4HostCode& hc = *cpu->host_code;
  Sh4LinkSite& site = hc.link_sites[index];
  const Sh4Block& block = *cpu->current_block;
  const bool dynamic = site.target_at != 0;
  if (block.host_offset == 0 || (!dynamic && block.start != site.target)) return next;
  // Code is rewritten only where it changes: a store into code that runs
  // costs the host a pipeline flush.
  const uint32_t linked_in = read32(hc.code + site.generation_at);
  if (linked_in == cpu->generation && block.start == site.target) return next;
  const uint32_t slot = (block.start >> 1) & 0xFFFF;
  if (linked_in == 0 || block.start != site.target) {
    std::vector<uint32_t>& into = hc.links_into[slot];
    if (std::find(into.begin(), into.end(), index) == into.end()) into.push_back(index);
  }
  if (dynamic && block.start != site.target) {
    site.target = block.start;
    write32(hc.code + site.target_at, block.start);
    const uint64_t slot_address = reinterpret_cast<uint64_t>(cpu->block_table.data() + slot);
    std::memcpy(hc.code + site.slot_at, &slot_address, 8);
  }
  write32(hc.code + site.generation_at, cpu->generation);
  if (dynamic) write32(hc.code + site.generation_copy_at, cpu->generation);
  if (read32(hc.code + site.length_at[0]) != block.length)
    for (const uint32_t at : site.length_at) write32(hc.code + at, block.length);
  const uint32_t jump = block.host_offset - (site.jump_at + 4);
  if (read32(hc.code + site.jump_at) != jump) write32(hc.code + site.jump_at, jump);
  ++hc.links_made;
  return next;
}

uint64_t VESK_MS_ABI sh4_trace_host(Sh4* cpu, uint32_t index) {
  const uint64_t next = cpu->chain_host();
  if (next == 1) return 1;
  Sh4HostCode& hc = *cpu->host_code;
  const Sh4LinkSite& site = hc.link_sites[index];
  const Sh4Block& block = *cpu->current_block;
  // Another block (another PC, or the same PC decoded again) runs its own
  // code; so does the same block after the idle watch's turn (chain_host may
  // have made it), which cleared the memory-activity flag that the code
  // behind the guard may take as set by a store before it.
  if (block.ops != site.inlined_ops || !cpu->memory_activity) return next;
  // The same decoded block, found matching memory in this generation: the
  // copy behind the guard is current again.
  const uint32_t slot = (block.start >> 1) & 0xFFFF;
  if (read32(hc.code + site.generation_at) == 0) {
    std::vector<uint32_t>& into = hc.links_into[slot];
    if (std::find(into.begin(), into.end(), index) == into.end()) into.push_back(index);
  }
  write32(hc.code + site.generation_at, cpu->generation);
  return 2;
}

void Sh4HostCode::unlink(uint32_t index) {
  const Sh4LinkSite& site = link_sites[index];
  write32(code + site.generation_at, 0);
  if (site.generation_copy_at != 0) write32(code + site.generation_copy_at, 0);
}

void Sh4HostCode::unlink_slot(uint32_t slot) {
  const auto it = links_into.find(slot);
  if (it == links_into.end()) return;
  for (const uint32_t index : it->second) unlink(index);
  links_into.erase(it);
}

void Sh4HostCode::unlink_all() {
  for (const auto& [slot, sites] : links_into)
    for (const uint32_t index : sites) unlink(index);
  links_into.clear();
}

void sh4_free_host_code(Sh4HostCode* code) {
  if (code) sh4_unregister_code(code);
  delete code;
}

void Sh4HostCode::keep_fault_sites() {
  std::sort(pending_faults.begin(), pending_faults.end(),
            [](const Sh4FaultSite& a, const Sh4FaultSite& b) { return a.at < b.at; });
  const bool in_order =
      fault_sites.empty() || pending_faults.empty() || fault_sites.back().at < pending_faults.front().at;
  fault_sites.insert(fault_sites.end(), pending_faults.begin(), pending_faults.end());
  if (!in_order)
    std::sort(fault_sites.begin(), fault_sites.end(),
              [](const Sh4FaultSite& a, const Sh4FaultSite& b) { return a.at < b.at; });
  pending_faults.clear();
}

void Sh4HostCode::emit_counters_out() {
  emit_store(field(budget_at), x64::rbp);
  emit_store(field(chain_left_at), x64::r12);
}

void Sh4HostCode::emit_counters_in() {
  emit_load(x64::rbp, field(budget_at));
  emit_load(x64::r12, field(chain_left_at));
}

void Sh4HostCode::emit_entry() {
  // Blocks may be dropped from a handler called by translated code, which
  // goes on running its block: its links must not lead on into blocks whose
  // slots are gone.
  unlink_all();
  link_sites.clear();
  fault_sites.clear();
  pending_faults.clear();
  emit_prologue();
  emit_fpu_cache_save(true);
  emit_mov_imm64(x64::r15, fast_base != nullptr ? reinterpret_cast<uint64_t>(fast_base) + fast_bias
                                                : reinterpret_cast<uint64_t>(page_stamps));
  emit_counters_in();
  emit_jmp_reg(x64::rdx);
  exit_offset = used;
  emit_counters_out();
  emit_fpu_cache_save(false);
  emit_epilogue();
  entry = X64Emitter::entry(0);
}

void Sh4::choose_fast_memory(Sh4HostCode& record) {
  // Each reason a CPU goes without its view is told once in the process:
  // without the view translated code is correct but slower.
  static const char on_text[] =
      "sh4: translated code reaches plain memory through host mappings (VESK_SH4_FASTMEM=0 turns them off)\n";
  static const char off_text[] =
      "sh4: VESK_SH4_FASTMEM is off: translated code tests the range of every access\n";
  static const char refused_text[] =
      "sh4: the host gives no address space for memory mappings: translated code tests the range of every "
      "access\n";
  static const char limit_text[] =
      "sh4: the process's address-space limit (ulimit -v) leaves too little room for a 4 GB memory view "
      "beside the frontend: translated code tests the range of every access\n";
  static const char full_text[] =
      "sh4: more processors translate at once than the fault handler keeps: the newest tests the range of "
      "every access\n";
  const auto tell = [](const char* text) {
    if (should_tell(text, text)) log_info("%s", text);
  };
  if (!env_flag("VESK_SH4_FASTMEM", true)) {
    tell(off_text);
    return;
  }
  Sh4FastMemory::Refusal why = Sh4FastMemory::Refusal::none;
  std::unique_ptr<Sh4FastMemory> view = Sh4FastMemory::reserve(&why);
  if (!view) {
    tell(why == Sh4FastMemory::Refusal::address_limit ? limit_text : refused_text);
    return;
  }
  // The handler knows the buffer before the view can fault.
  if (!sh4_register_code(&record, view->base())) {
    tell(full_text);
    return;
  }
  fast_memory = std::move(view);
  record.fast_base = fast_memory->base();
  map_fast_windows();
  tell(on_text);
}

void Sh4::enable_host_code() {
  if (host_code) {
    // The buffer is placed once per CPU; a failed placement is not retried.
    host_code_on = host_code->code != nullptr ? 1 : 0;
    drop_all_blocks();
    return;
  }
  std::unique_ptr<Sh4HostCode, void (*)(Sh4HostCode*)> record(new Sh4HostCode, &sh4_free_host_code);
  if (!record->place_buffer(Sh4HostCode::buffer_size)) {
    static const char text[] = "sh4: no host code on this machine, the blocks are read\n";
    if (should_tell(text, text)) log_warning("%s", text);
  }
  record->registers = reg;
  Sh4HostCode::register_file_at = static_cast<int32_t>(displacement_in(*this, reg[0]));
  record->read_pages = read_pages.get();
  record->write_pages = write_pages.get();
  record->page_stamps = page_stamps.get();
  record->generation_at = displacement_in(*this, generation);
  record->activity_at = displacement_in(*this, memory_activity);
  record->budget_at = displacement_in(*this, budget);
  record->block_table = block_table.data();
  record->exit_request_at = displacement_in(*this, exit_request);
  record->watched_pc_at = displacement_in(*this, idle_snapshot[sh4r::pc]);
  record->chain_left_at = displacement_in(*this, idle_chain_left);
  record->backoff_left_at = displacement_in(*this, idle_backoff_left);
  record->current_block_at = displacement_in(*this, current_block);
  record->trace_entry_block_at = displacement_in(*this, trace_entry_block);
  read_table = read_pages.get();
  write_table = write_pages.get();
  record->read_table_at = displacement_in(*this, read_table);
  record->write_table_at = displacement_in(*this, write_table);
  record->loop_recheck_at = displacement_in(*this, loop_recheck);
  record->fpu_mode_miss_at = displacement_in(*this, fpu_mode_miss);
  record->reuse_pages_at = displacement_in(*this, reuse_pages);
  record->window_select_at = displacement_in(*this, window_select);
  record->window_first_at = displacement_in(*this, window_first);
  record->window_mask_at = displacement_in(*this, window_mask);
  record->window_host_at = displacement_in(*this, window_host);
  stamp_table = page_stamps.get();
  record->stamp_table_at = displacement_in(*this, stamp_table);
  // A view only for code that can use it.
  if (record->code) choose_fast_memory(*record);
  // The rule of the interpreter's fused steps (FMA3 present and
  // VESK_SH4_NO_FMA not set), so both kinds of code round alike.
  record->use_fma = sh4_use_host_fma;
  if (record->code) record->emit_entry();
  host_code = std::move(record);
  host_code_base = host_code->code;
  host_code_on = host_code->code != nullptr ? 1 : 0;
  drop_all_blocks();
}

}  // namespace vesk

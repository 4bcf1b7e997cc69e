// The translator's register cache: guest registers held in host registers
// across a block. A word is loaded on its first use and stored back only
// where something outside the block's own code could look at the register
// file: before a call, on the way to a slow path, at every exit.

#include <bit>
#include <cstring>

#include "common/log.h"
#include "sh4/host_code.h"
#include "sh4/sh4.h"

namespace vesk {

static_assert(sh4_register_words == sh4r::count);

void Sh4CacheState::clear() {
  std::memset(host_of, -1, sizeof host_of);
  std::memset(word_of, -1, sizeof word_of);
  dirty = 0;
  std::memset(xmm_of, -1, sizeof xmm_of);
  std::memset(fr_of, -1, sizeof fr_of);
  fpu_dirty = 0;
}

bool Sh4HostCode::cacheable(unsigned word) {
  return word <= sh4r::r0 + 15 || word == sh4r::pr || word == sh4r::gbr || word == sh4r::mach ||
         word == sh4r::macl || word == sh4r::t;
}

uint32_t Sh4HostCode::next_use(unsigned word) const {
  // From the op being translated: a word it has yet to take is needed first.
  for (uint32_t k = trace_op(); k < op_words.size(); ++k)
    if (op_words[k] & (uint64_t{1} << word)) return k;
  return ~0u;
}

unsigned Sh4HostCode::fresh() {
  // A free register first; else, when the block's uses are known, the one
  // whose word comes back last (a clean one on a tie: no store), else the
  // least recently used one; never a pinned one.
  int choice = -1;
  uint32_t choice_use = 0;
  for (uint8_t host : sh4_cache_host) {
    if (pinned & (1u << host)) continue;
    const int word = cache.word_of[host];
    if (word < 0) {
      choice = host;
      break;
    }
    if (!op_words.empty()) {
      const uint32_t use = next_use(static_cast<unsigned>(word));
      const bool clean = !(cache.dirty & (1u << host));
      const bool choice_clean = choice >= 0 && !(cache.dirty & (1u << choice));
      if (choice < 0 || use > choice_use || (use == choice_use && clean && !choice_clean)) {
        choice = host;
        choice_use = use;
      }
    } else if (choice < 0 || age[host] < age[choice]) {
      choice = host;
    }
  }
  if (choice < 0) [[unlikely]]
    fatal_error("sh4 translator: every cache register is pinned");
  const int word = cache.word_of[choice];
  if (word >= 0) {
    if (cache.dirty & (1u << choice))
      emit_store(slot(static_cast<unsigned>(word)), static_cast<unsigned>(choice));
    cache.host_of[word] = -1;
    cache.word_of[choice] = -1;
    cache.dirty = static_cast<uint16_t>(cache.dirty & ~(1u << choice));
  }
  pinned = static_cast<uint16_t>(pinned | 1u << choice);
  age[choice] = ++clock;
  return static_cast<unsigned>(choice);
}

unsigned Sh4HostCode::use(unsigned word) {
  if (!cacheable(word)) [[unlikely]]
    fatal_error("sh4 translator: word %u is not cached", word);
  note_use(word);
  int host = cache.host_of[word];
  if (host < 0) {
    if (word == sh4r::pr) pr_known = -1;
    host = static_cast<int>(fresh());
    emit_load(static_cast<unsigned>(host), slot(word));
    cache.host_of[word] = static_cast<int8_t>(host);
    cache.word_of[host] = static_cast<int8_t>(word);
  }
  pinned = static_cast<uint16_t>(pinned | 1u << host);
  age[host] = ++clock;
  return static_cast<unsigned>(host);
}

unsigned Sh4HostCode::modify(unsigned word) {
  const unsigned host = use(word);
  cache.dirty = static_cast<uint16_t>(cache.dirty | 1u << host);
  word_changed(word);
  return host;
}

unsigned Sh4HostCode::define(unsigned word) {
  if (!cacheable(word)) [[unlikely]]
    fatal_error("sh4 translator: word %u is not cached", word);
  note_use(word);
  word_changed(word);
  int host = cache.host_of[word];
  if (host < 0) {
    host = static_cast<int>(fresh());
    cache.host_of[word] = static_cast<int8_t>(host);
    cache.word_of[host] = static_cast<int8_t>(word);
  }
  pinned = static_cast<uint16_t>(pinned | 1u << host);
  age[host] = ++clock;
  cache.dirty = static_cast<uint16_t>(cache.dirty | 1u << host);
  return static_cast<unsigned>(host);
}

unsigned Sh4HostCode::define_t() {
  const bool held = cache.host_of[sh4r::t] >= 0;
  const unsigned host = define(sh4r::t);
  // A register that held T holds 0 or 1 whole (loaded so, or made so here).
  if (!held) emit_alu(x64::xor_, host, host);
  return host;
}

void Sh4HostCode::bind(unsigned word, unsigned host) {
  note_use(word);
  word_changed(word);
  const int old = cache.host_of[word];
  if (old >= 0 && static_cast<unsigned>(old) != host) {
    cache.word_of[old] = -1;
    cache.dirty = static_cast<uint16_t>(cache.dirty & ~(1u << old));
  }
  cache.host_of[word] = static_cast<int8_t>(host);
  cache.word_of[host] = static_cast<int8_t>(word);
  cache.dirty = static_cast<uint16_t>(cache.dirty | 1u << host);
  pinned = static_cast<uint16_t>(pinned | 1u << host);
  age[host] = ++clock;
}

void Sh4HostCode::word_changed(unsigned word) {
  for (int& base : reuse_base)
    if (base == static_cast<int>(word)) base = -1;
  if (word == sh4r::pr) pr_known = -1;
}

void Sh4HostCode::note_use(unsigned word) {
  words_seen |= uint64_t{1} << word;
  if (learning) {
    const uint32_t at = trace_op();
    if (at >= op_words.size()) op_words.resize(at + 1, 0);
    op_words[at] |= uint64_t{1} << word;
  }
}

void Sh4HostCode::choose_loop_words() {
  while (std::popcount(loop_words) > static_cast<int>(sh4_cache_registers)) {
    // Drop the word the loop's ops use least (the highest on a tie).
    int drop = -1;
    uint32_t fewest = ~0u;
    for (unsigned word = 0; word < 64; ++word) {
      if (!(loop_words & (uint64_t{1} << word))) continue;
      uint32_t uses = 0;
      for (uint32_t k = 0; k < loop_end && k < op_words.size(); ++k) uses += (op_words[k] >> word) & 1;
      if (uses <= fewest) {
        fewest = uses;
        drop = static_cast<int>(word);
      }
    }
    loop_words &= ~(uint64_t{1} << drop);
  }
}

void Sh4HostCode::enter_loop_state() {
  // Words out of their loop place (or not the loop's at all) first, so that
  // every slot read below is current.
  for (uint8_t host : sh4_cache_host) {
    const int word = cache.word_of[host];
    if (word < 0 || loop_state.host_of[word] == host) continue;
    if (cache.dirty & (1u << host)) emit_store(slot(static_cast<unsigned>(word)), host);
    cache.host_of[word] = -1;
    cache.word_of[host] = -1;
  }
  for (uint8_t host : sh4_cache_host) {
    const int word = loop_state.word_of[host];
    if (word >= 0 && cache.host_of[word] != host) emit_load(host, slot(static_cast<unsigned>(word)));
  }
  fpu_keep_loop_words();  // the FR words out of their place stored and forgotten
  for (uint8_t x : sh4_fpu_cache_xmm) {
    const int n = loop_state.fr_of[x];
    if (n >= 0 && cache.xmm_of[n] != x) emit_movss_load(x, slot(sh4r::fr + static_cast<unsigned>(n)));
  }
  cache = loop_state;
  pr_known = -1;
}

void Sh4HostCode::emit_write_back(const Sh4CacheState& state) {
  for (uint8_t host : sh4_cache_host) {
    if (state.word_of[host] >= 0 && (state.dirty & (1u << host)))
      emit_store(slot(static_cast<unsigned>(state.word_of[host])), host);
  }
  for (uint8_t x : sh4_fpu_cache_xmm) {
    if (state.fr_of[x] >= 0 && (state.fpu_dirty & (1u << x)))
      emit_movss_store(slot(sh4r::fr + static_cast<unsigned>(state.fr_of[x])), x);
  }
}

void Sh4HostCode::emit_reload(const Sh4CacheState& state) {
  for (uint8_t host : sh4_cache_host) {
    if (state.word_of[host] >= 0) emit_load(host, slot(static_cast<unsigned>(state.word_of[host])));
  }
  for (uint8_t x : sh4_fpu_cache_xmm) {
    if (state.fr_of[x] >= 0) emit_movss_load(x, slot(sh4r::fr + static_cast<unsigned>(state.fr_of[x])));
  }
}

void Sh4HostCode::write_back() {
  emit_write_back(cache);
  cache.dirty = 0;
  cache.fpu_dirty = 0;
}

void Sh4HostCode::write_back_and_forget() {
  emit_write_back(cache);
  cache.clear();
  pr_known = -1;
}

void Sh4HostCode::add_slow_path(const uint32_t* sites, uint32_t count) {
  Sh4SlowPath path{};
  for (uint32_t k = 0; k < count; ++k) path.sites[k] = sites[k];
  path.site_count = count;
  path.block = block;
  path.op_index = op_index;
  path.resume = used;
  path.at_jump = checkpoint;
  path.at_resume = cache;
  slow_paths.push_back(path);
}

void Sh4HostCode::emit_current_block() {
  if (!traced) return;
  if (call_block != nullptr) {
    emit_mov_imm64(x64::rax, reinterpret_cast<uint64_t>(call_block));
  } else {
    emit_load64(x64::rax, field(trace_entry_block_at));
  }
  emit_store64(field(current_block_at), x64::rax);
}

void Sh4HostCode::emit_call_out_raw(const Sh4Op* op, const void* handler) {
  emit_current_block();
  emit_mov64(x64::rcx, x64::rbx);
  emit_mov_imm64(x64::rdx, reinterpret_cast<uint64_t>(op));
  emit_counters_out();
  emit_call(handler);
  emit_counters_in();  // a handler may charge, give back or end the budget
}

void Sh4HostCode::emit_call_out(const Sh4Op* op, const void* handler) {
  write_back_and_forget();
  forget_reuse();
  emit_call_out_raw(op, handler);
  if (looping) emit_store8_imm(field(loop_recheck_at), 1);
  loop_called_out = true;
}

}  // namespace vesk

// The translator's floating-point cache and its FPU modes.
//
// FR0-FR15 (the selected bank) are held in xmm3-xmm15 across a block, one
// binary32 word in the low lane of each, loaded on first use and stored back
// wherever the integer cache is (before a call, on the way to a slow path, at
// every exit). XF words, FPUL and FPSCR stay in their slots.
//
// The block assumes the FPSCR modes (PR, SZ) it was translated under: they
// are checked once at its entry and followed through the block (FSCHG flips
// SZ, FRCHG leaves both), so its ops test nothing per instruction. Past an
// FPSCR load the modes are no longer certain and the ops test them again,
// each going to its call-out when the guess was wrong.

#include <bit>
#include <cstring>

#include "common/log.h"
#include "sh4/host_code.h"
#include "sh4/sh4.h"
#include "sh4/sh4_handlers.h"

namespace vesk {

namespace {

using namespace x64;

constexpr uint32_t mode_pr = 1u << 19;
constexpr uint32_t mode_sz = 1u << 20;
constexpr uint8_t kind_fschg = 122;

inline X64Mem fr_slot(unsigned n) { return Sh4HostCode::slot(sh4r::fr + n); }

// movups [rsp + at], xmm (or the load): 0F 11 / 0F 10 with a SIB on rsp and
// a 32-bit displacement.
void emit_stack_xmm(Sh4HostCode& hc, bool store, unsigned xmm, int32_t at) {
  const uint8_t rex = xmm > 7 ? 0x44 : 0;
  if (rex) hc.emit_bytes({rex});
  hc.emit_bytes({0x0F, static_cast<uint8_t>(store ? 0x11 : 0x10), static_cast<uint8_t>(0x84 | (xmm & 7) << 3),
                 0x24, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at >> 16),
                 static_cast<uint8_t>(at >> 24)});
}

}  // namespace

void Sh4HostCode::emit_fpu_cache_save(bool save) {
  // 32 bytes of home space stay at rsp for the calls of generated code;
  // 192 keeps rsp 16-byte aligned.
  constexpr int32_t frame = 192;
  if (save) emit_alu64_imm(sub, rsp, frame);
  for (unsigned k = 0; k < 10; ++k) emit_stack_xmm(*this, save, 6 + k, 32 + 16 * static_cast<int32_t>(k));
  if (!save) emit_alu64_imm(add, rsp, frame);
}

void Sh4HostCode::plan_fpu_modes(const Sh4Block& b, uint32_t fpscr) {
  const uint32_t L = b.length;
  fpu_modes.assign(L + 1, 0);
  assumed_sz.assign(L + 1, 0);
  entry_modes = fpscr & (mode_pr | mode_sz);
  modes_used = false;
  uint8_t modes = static_cast<uint8_t>(4 | ((fpscr & mode_sz) ? 1 : 0) | ((fpscr & mode_pr) ? 2 : 0));
  for (uint32_t i = 0; i <= L; ++i) {
    fpu_modes[i] = modes;
    assumed_sz[i] = modes & 1;
    if (i == L) break;
    const Sh4Handler h = b.ops[i].handler;
    if (translation_kind(h) == kind_fschg) {
      modes ^= 1;
    } else if (h == &exec_lds_fpscr || h == &exec_ldsl_fpscr) {
      modes = static_cast<uint8_t>(modes & 3);  // the guess stays, the certainty goes
    }
  }
}

void Sh4HostCode::emit_fpu_entry_check(const Sh4Block& b) {
  emit_load(rax, slot(sh4r::fpscr));
  emit_alu_imm(and_, rax, static_cast<int32_t>(mode_pr | mode_sz));
  emit_alu_imm(cmp, rax, static_cast<int32_t>(entry_modes));
  const uint32_t same = emit_jcc(0x80 | cc_e);
  // The budget is held in rbp (the exit stores it). A direct link enters
  // the block without storing PC: the run loop needs it at the block.
  emit_alu_imm(add, rbp, static_cast<int32_t>(b.length));
  emit_store_imm(slot(sh4r::pc), b.start);
  emit_store8_imm(field(fpu_mode_miss_at), 1);
  emit_jmp(exit_offset);
  patch_rel32(code, used, same);
}

unsigned Sh4HostCode::fpu_fresh() {
  int choice = -1;
  for (uint8_t x : sh4_fpu_cache_xmm) {
    if (fpu_pinned & (1u << x)) continue;
    if (cache.fr_of[x] < 0) {
      choice = x;
      break;
    }
    if (choice < 0 || fpu_age[x] < fpu_age[choice]) choice = x;
  }
  if (choice < 0) [[unlikely]]
    fatal_error("sh4 translator: every floating-point cache register is pinned");
  const int word = cache.fr_of[choice];
  if (word >= 0) {
    if (cache.fpu_dirty & (1u << choice)) emit_movss_store(fr_slot(static_cast<unsigned>(word)), unsigned(choice));
    cache.xmm_of[word] = -1;
    cache.fr_of[choice] = -1;
    cache.fpu_dirty = static_cast<uint16_t>(cache.fpu_dirty & ~(1u << choice));
  }
  fpu_pinned = static_cast<uint16_t>(fpu_pinned | 1u << choice);
  fpu_age[choice] = ++clock;
  return static_cast<unsigned>(choice);
}

unsigned Sh4HostCode::fpu_use(unsigned n) {
  fpu_seen = static_cast<uint16_t>(fpu_seen | 1u << n);
  int x = cache.xmm_of[n];
  if (x < 0) {
    x = static_cast<int>(fpu_fresh());
    emit_movss_load(static_cast<unsigned>(x), fr_slot(n));
    cache.xmm_of[n] = static_cast<int8_t>(x);
    cache.fr_of[x] = static_cast<int8_t>(n);
  }
  fpu_pinned = static_cast<uint16_t>(fpu_pinned | 1u << x);
  fpu_age[x] = ++clock;
  return static_cast<unsigned>(x);
}

unsigned Sh4HostCode::fpu_define(unsigned n) {
  int x = cache.xmm_of[n];
  if (x < 0) x = static_cast<int>(fpu_fresh());
  fpu_bind(n, static_cast<unsigned>(x));
  return static_cast<unsigned>(x);
}

void Sh4HostCode::fpu_bind(unsigned n, unsigned x) {
  fpu_seen = static_cast<uint16_t>(fpu_seen | 1u << n);
  const int old = cache.xmm_of[n];
  if (old >= 0 && static_cast<unsigned>(old) != x) {
    cache.fr_of[old] = -1;
    cache.fpu_dirty = static_cast<uint16_t>(cache.fpu_dirty & ~(1u << old));
  }
  cache.xmm_of[n] = static_cast<int8_t>(x);
  cache.fr_of[x] = static_cast<int8_t>(n);
  cache.fpu_dirty = static_cast<uint16_t>(cache.fpu_dirty | 1u << x);
  fpu_pinned = static_cast<uint16_t>(fpu_pinned | 1u << x);
  fpu_age[x] = ++clock;
}

void Sh4HostCode::fpu_store_word(unsigned n) {
  const int x = cache.xmm_of[n];
  if (x < 0 || !(cache.fpu_dirty & (1u << x))) return;
  emit_movss_store(fr_slot(n), static_cast<unsigned>(x));
  cache.fpu_dirty = static_cast<uint16_t>(cache.fpu_dirty & ~(1u << x));
}

void Sh4HostCode::fpu_drop_word(unsigned n) {
  fpu_store_word(n);
  const int x = cache.xmm_of[n];
  if (x < 0) return;
  cache.xmm_of[n] = -1;
  cache.fr_of[x] = -1;
}

void Sh4HostCode::fpu_flush() {
  for (unsigned n = 0; n < 16; ++n) fpu_drop_word(n);
}

void Sh4HostCode::fpu_preload_loop() {
  // Three registers stay free for the words the rest of the block uses.
  if (std::popcount(loop_fpu_words) > 10) loop_fpu_words = 0;
  for (unsigned n = 0; n < 16; ++n)
    if (loop_fpu_words & (1u << n)) fpu_use(n);
  for (uint8_t x : sh4_fpu_cache_xmm)
    if (cache.fr_of[x] >= 0) cache.fpu_dirty = static_cast<uint16_t>(cache.fpu_dirty | 1u << x);
}

void Sh4HostCode::fpu_keep_loop_words() {
  for (unsigned n = 0; n < 16; ++n) {
    const int x = cache.xmm_of[n];
    if (x >= 0 && !(looping && loop_state.xmm_of[n] == x)) fpu_drop_word(n);
  }
}

}  // namespace vesk

// The memory kinds: the MOV forms, LDS.L @Rm+,PR, STS.L PR,@-Rn, MOVCA.L and
// the FMOV.S forms, each a fast path (with fast memory one host access in the
// CPU's view, the page tables out of line where it faults; else the CPU's RAM
// window inline when it has one, with the page tables out of line for
// addresses outside it; else the page tables inline) and an out-of-line slow path that calls the op's call-out handler, which
// performs the whole instruction the general way (devices, misaligned
// addresses, code writes, the other FPSCR.SZ) and resumes behind the fast
// path, so that no register update is made twice.

#include <bit>

#include "sh4/sh4.h"
#include "sh4/translate_kinds.h"

namespace vesk {

namespace {

using sh4jit::fpscr_sz;

using sh4jit::R;

// The register of an FMOV: FRn with SZ clear; with SZ set an even number is
// the pair FR(n), FR(n + 1), an odd one XF(n & 0xE), XF((n & 0xE) + 1).
inline unsigned fp_data(unsigned n, bool sz) {
  if (!sz) return sh4r::fr + n;
  return ((n & 1) ? sh4r::xf : sh4r::fr) + (n & 0xE);
}

using namespace x64;

// The registers of one access, had from the cache before the first jump to
// the slow path (which writes the cache back as it is at that jump).
struct Operands {
  unsigned base;
  int index = -1;  // host register of R0, or -1
  int data = -1;   // host register of the data (a cached word), or -1
  int fp[2] = {-1, -1};  // xmm registers of FR data words (the pair's second), or -1
};

// An FMOV's data in FR words (held in the floating-point cache).
inline bool fr_data(const Sh4MemAccess& a) { return a.data >= sh4r::fr && a.data < sh4r::fr + 16; }

Operands cache_operands(Sh4HostCode& hc, const Sh4MemAccess& a, bool load) {
  Operands o;
  o.base = hc.use(a.base);
  if (a.index != sh4_no_index) o.index = static_cast<int>(hc.use(static_cast<unsigned>(a.index)));
  if (Sh4HostCode::cacheable(a.data)) {
    if (!load) {
      o.data = static_cast<int>(hc.use(a.data));
    } else {
      // A load lands in the data word's own register, or in a free one
      // that takes the word only once the value is there.
      const int held = hc.cache.host_of[a.data];
      o.data = held >= 0 ? held : static_cast<int>(hc.fresh());
    }
  } else if (fr_data(a)) {
    const unsigned first = a.data - sh4r::fr;
    for (unsigned w = 0; w < a.size / 4; ++w) {
      // A loaded word lands in its own register (pinned, so that the
      // pair's other word cannot take it) or in a free one.
      const int held = hc.cache.xmm_of[first + w];
      if (held >= 0) hc.fpu_pinned = static_cast<uint16_t>(hc.fpu_pinned | 1u << held);
      o.fp[w] = !load ? static_cast<int>(hc.fpu_use(first + w))
                      : held >= 0 ? held : static_cast<int>(hc.fpu_fresh());
    }
  }
  hc.mark_checkpoint();
  return o;
}

// The stamp test of a store (ecx = page number): a page that holds code of
// the current generation goes to the handler, which stores and runs the
// code-write check.
// The page entry of page rcx into rdx, from the read or write table.
void emit_page_entry(Sh4HostCode& hc, bool store) {
  hc.emit_load64(rdx, Sh4HostCode::field(store ? hc.write_table_at : hc.read_table_at));
  hc.emit_load64(rdx, x64_mem(rdx, rcx, 8));
}

void emit_stamp_test(Sh4HostCode& hc, uint32_t* sites, uint32_t& count) {
  hc.emit_alu_imm(and_, rcx, static_cast<int32_t>(hc.page_count - 1));
  if (hc.fast_base != nullptr) {
    // r15 holds the fast view: the stamps from their field (out of line only).
    hc.emit_shift_imm(shl, rcx, 2);
    hc.emit_alu64_load(add, rcx, Sh4HostCode::field(hc.stamp_table_at));
    hc.emit_load(rcx, x64_mem(rcx));
  } else {
    hc.emit_load(rcx, x64_mem(r15, rcx, 4));
  }
  hc.emit_alu_load(cmp, rcx, Sh4HostCode::field(hc.generation_at));
  sites[count++] = hc.emit_jcc(0x80 | cc_e);
}

// The address into eax: base, base + displacement or base + index.
void emit_address(Sh4HostCode& hc, const Sh4MemAccess& a, const Operands& o) {
  if (o.index >= 0) {
    hc.emit_lea(rax, x64_mem(o.base, static_cast<unsigned>(o.index), 1, a.displacement));
  } else if (a.displacement != 0) {
    hc.emit_lea(rax, x64_mem(o.base, a.displacement));
  } else {
    hc.emit_mov(rax, o.base);
  }
}

// The first steps of both paths: the SZ guard, the address into eax, the
// page lookup (rdx = host page, eax = offset in it) and for a store the
// stamp test.
// Returns the number of jump sites written to `sites`.
void emit_guard(Sh4HostCode& hc, const Sh4MemAccess& a, uint32_t* sites, uint32_t& count) {
  if (!a.guarded) return;
  // Assumed SZ clear (4-byte access): leave when SZ is set, and the other way round.
  hc.emit_test_mem_imm(Sh4HostCode::slot(sh4r::fpscr), fpscr_sz);
  sites[count++] = hc.emit_jcc(a.size != 8 ? 0x85 : 0x84);
}

uint32_t emit_address_and_page(Sh4HostCode& hc, const Sh4MemAccess& a, const Operands& o, bool store,
                               uint32_t* sites, uint32_t count, bool reuse) {
  const bool plain = o.index < 0 && a.displacement == 0;
  if (reuse && hc.reuse_base[store] == static_cast<int>(a.base)) {
    if (hc.learning) {
      const uint32_t keeper = hc.reuse_keeper[store];
      if (hc.keep_wanted.size() <= keeper) hc.keep_wanted.resize(keeper + 1, 0);
      hc.keep_wanted[keeper] = 1;
    }
    // An earlier access of the block found (and for a store, checked) the
    // page of this base register's value: an address in that page takes
    // its entry (null when a slow path ran since), any other is looked up.
    hc.emit_load64(rdx, Sh4HostCode::field(hc.reuse_pages_at + 8 * (store ? 1 : 0)));
    emit_address(hc, a, o);
    uint32_t other = 0;
    if (!plain) {
      hc.emit_mov(rcx, o.base);
      hc.emit_alu(xor_, rcx, rax);
      hc.emit_shift_imm(shr, rcx, 12);
      other = hc.emit_jcc(0x80 | cc_ne);
    }
    hc.emit_test64(rdx, rdx);
    const uint32_t found = hc.emit_jcc(0x80 | cc_ne);
    if (!plain) patch_rel32(hc.code, hc.used, other);
    hc.emit_mov(rcx, rax);
    hc.emit_shift_imm(shr, rcx, 12);
    emit_page_entry(hc, store);
    hc.emit_test64(rdx, rdx);
    sites[count++] = hc.emit_jcc(0x80 | cc_e);
    if (store) emit_stamp_test(hc, sites, count);
    patch_rel32(hc.code, hc.used, found);
  } else {
    if (plain) {
      hc.emit_mov(rax, o.base);
      hc.emit_mov(rcx, rax);
      hc.emit_shift_imm(shr, rcx, 12);
      emit_page_entry(hc, store);
    } else {
      // The page is looked up by the base register first: with a base that
      // stays (a table, the stack, a structure) that lookup is off the
      // address's own chain. Only when the address lies in another page (an
      // index into a large array) is the page looked up again by the address.
      hc.emit_mov(rcx, o.base);
      hc.emit_shift_imm(shr, rcx, 12);
      emit_page_entry(hc, store);
      emit_address(hc, a, o);
      hc.emit_mov(rcx, o.base);
      hc.emit_alu(xor_, rcx, rax);
      hc.emit_shift_imm(shr, rcx, 12);
      const uint32_t same_page = hc.emit_jcc(0x80 | cc_e);
      hc.emit_mov(rcx, rax);
      hc.emit_shift_imm(shr, rcx, 12);
      emit_page_entry(hc, store);
      patch_rel32(hc.code, hc.used, same_page);
      if (store) {  // the page number again, for its stamp
        hc.emit_mov(rcx, rax);
        hc.emit_shift_imm(shr, rcx, 12);
      }
    }
    hc.emit_test64(rdx, rdx);
    sites[count++] = hc.emit_jcc(0x80 | cc_e);
    if (store) emit_stamp_test(hc, sites, count);
  }
  if (a.size > 1) {
    hc.emit_test_low_imm(rax, static_cast<uint8_t>(a.size - 1));
    sites[count++] = hc.emit_jcc(0x80 | cc_ne);
  }
  hc.emit_alu_imm(and_, rax, 0xFFF);
  return count;
}

// The RAM window's path (eax = the address): an address below 0xE0000000
// whose bits under the window's select equal its first address is plain
// memory at window_host + (address & window_mask), with no table to read. A
// store still tests the stamp of its page, so that a write to a page holding
// current code goes to the slow path and its code-write check. Jumps that
// leave the window (another address, a misaligned one) go to `misses`, the
// page-table path; a stamp hit to the slow path. Leaves rdx + rax = the host
// address.
void emit_window(Sh4HostCode& hc, const Sh4MemAccess& a, bool store, uint32_t* misses, uint32_t& miss_count,
                 uint32_t* sites, uint32_t& count) {
  // The select of the access's size: a misaligned address misses too.
  const uint32_t size_log2 = static_cast<uint32_t>(std::countr_zero(a.size));
  hc.emit_mov(rcx, rax);
  hc.emit_alu_load(and_, rcx, Sh4HostCode::field(hc.window_select_at + 4 * size_log2));
  hc.emit_alu_load(cmp, rcx, Sh4HostCode::field(hc.window_first_at));
  misses[miss_count++] = hc.emit_jcc(0x80 | cc_ne);
  hc.emit_alu_imm(cmp, rax, static_cast<int32_t>(0xE0000000u));
  misses[miss_count++] = hc.emit_jcc(0x80 | cc_ae);
  if (store) {
    hc.emit_mov(rcx, rax);
    hc.emit_shift_imm(shr, rcx, 12);
    emit_stamp_test(hc, sites, count);
  }
  hc.emit_alu_load(and_, rax, Sh4HostCode::field(hc.window_mask_at));
  hc.emit_load64(rdx, Sh4HostCode::field(hc.window_host_at));
}

// Behind an access at the base register's own value (rdx = its page, found
// and checked): later accesses through the unchanged register may take it.
void keep_page(Sh4HostCode& hc, const Sh4MemAccess& a, const Operands& o, bool store) {
  if (o.index >= 0 || a.displacement != 0 || a.adjustment != 0) return;
  if (!store && a.data == a.base) return;  // the base register was loaded
  if (!hc.learning) {
    if (hc.trace_op() >= hc.keep_wanted.size() || !hc.keep_wanted[hc.trace_op()]) return;
    hc.emit_store64(Sh4HostCode::field(hc.reuse_pages_at + 8 * (store ? 1 : 0)), rdx);
  }
  hc.reuse_base[store] = static_cast<int>(a.base);
  hc.reuse_keeper[store] = hc.trace_op();
}

void emit_adjustment(Sh4HostCode& hc, const Sh4MemAccess& a) {
  hc.emit_alu_imm(add, hc.modify(a.base), a.adjustment);
}


// The host instructions of an access that touch guest memory (a pair of FR
// words takes two), as offsets in the buffer: the sites where a fast
// access may fault.
struct Touches {
  uint32_t at[2] = {};
  uint32_t count = 0;
  void mark(const Sh4HostCode& hc) { at[count++] = hc.used; }
};

// The second word of a pair: 4 bytes after `at`.
X64Mem four_on(X64Mem at) {
  at.disp += 4;
  return at;
}

// The access itself at `at` (rdx + rax = the host address, or the fast
// view's r15 + rax - bias), with the operands the fast path had from the
// cache.
void emit_load_access(Sh4HostCode& hc, const Sh4MemAccess& a, const Operands& o, const X64Mem& at,
                      Touches& touches) {
  if (o.fp[0] >= 0) {
    touches.mark(hc);
    hc.emit_movss_load(static_cast<unsigned>(o.fp[0]), at);
    if (o.fp[1] >= 0) {
      touches.mark(hc);
      hc.emit_movss_load(static_cast<unsigned>(o.fp[1]), four_on(at));
    }
  } else if (o.data >= 0) {
    const unsigned d = static_cast<unsigned>(o.data);
    touches.mark(hc);
    if (a.size == 1) {
      hc.emit_load_sx8(d, at);
    } else if (a.size == 2) {
      hc.emit_load_sx16(d, at);
    } else {
      hc.emit_load(d, at);
    }
  } else if (a.size == 8) {
    touches.mark(hc);
    hc.emit_load64(rax, at);
    hc.emit_store64(Sh4HostCode::slot(a.data), rax);
  } else {
    touches.mark(hc);
    hc.emit_load(rax, at);
    hc.emit_store(Sh4HostCode::slot(a.data), rax);
  }
}

// `activity`: the store sets Sh4::memory_activity (the first on its path).
void emit_store_access(Sh4HostCode& hc, const Sh4MemAccess& a, const Operands& o, bool activity, const X64Mem& at,
                       Touches& touches) {
  if (activity) hc.emit_store8_imm(Sh4HostCode::field(hc.activity_at), 1);
  unsigned data = rcx;
  if (o.fp[0] >= 0) {
    touches.mark(hc);
    hc.emit_movss_store(at, static_cast<unsigned>(o.fp[0]));
    if (o.fp[1] >= 0) {
      touches.mark(hc);
      hc.emit_movss_store(four_on(at), static_cast<unsigned>(o.fp[1]));
    }
    return;
  }
  if (o.data >= 0) {
    data = static_cast<unsigned>(o.data);
  } else if (a.size == 8) {
    hc.emit_load64(rcx, Sh4HostCode::slot(a.data));
  } else {
    hc.emit_load(rcx, Sh4HostCode::slot(a.data));
  }
  touches.mark(hc);
  switch (a.size) {
    case 1:
      hc.emit_store8(at, data);
      break;
    case 2:
      hc.emit_store16(at, data);
      break;
    case 4:
      hc.emit_store(at, data);
      break;
    default:
      hc.emit_store64(at, data);
      break;
  }
}

// The rest of an access's out-of-line path (Sh4HostCode::cold_paths), once
// the jumps that lead there are patched: the address made again and looked
// up in the page tables, the access, and the jump back behind the inline
// access. The lookup's jumps to the op's slow path join the sites of the slow
// path at `path`.
template <typename Access>
void emit_cold_page_path(Sh4HostCode& hc, const Sh4MemAccess& a, const Operands& o, bool store,
                         const Access& access, uint32_t back, size_t path) {
  uint32_t more[8];
  const uint32_t more_count = emit_address_and_page(hc, a, o, store, more, 0, false);
  access();
  hc.emit_jmp(back);
  Sh4SlowPath& slow = hc.slow_paths[path];
  for (uint32_t k = 0; k < more_count; ++k) slow.sites[slow.site_count++] = more[k];
}

// Both paths of an access: with a RAM window, its test and access inline
// and the page tables' path out of line (Sh4HostCode::cold_paths), which
// comes back behind the access; else the page tables' path inline. Returns
// the number of jump sites to the op's slow path in `sites`; with a window
// the out-of-line path adds its own to the slow path added next.
uint32_t emit_access(Sh4HostCode& hc, const Sh4MemAccess& a, const Operands& o, bool store, bool window,
                     uint32_t* sites, uint32_t count) {
  const bool activity = store && !hc.activity_set;
  const auto access_at = [&hc, a, o, store, activity](const X64Mem& at, Touches& touches) {
    if (store) {
      emit_store_access(hc, a, o, activity, at, touches);
    } else {
      emit_load_access(hc, a, o, at, touches);
    }
  };
  const auto access = [access_at] {
    Touches ignored;
    access_at(x64_mem(rdx, rax, 1), ignored);
  };
  if (hc.fast_base != nullptr) {
    // Fast memory: the address (zero-extended by the 32-bit operation that
    // made it) is the offset in the view. Only a misaligned address is
    // tested; any other that is not plain memory faults, and the fault
    // handler rewrites the access into a jump to the out-of-line path.
    // A base register alone is the address as it stands: every full write
    // of a cache register is a 32-bit operation, so its upper half is zero.
    unsigned address = rax;
    if (o.index < 0 && a.displacement == 0) {
      address = o.base;
    } else {
      emit_address(hc, a, o);
    }
    uint32_t misaligned = 0;
    if (a.size > 1) {
      hc.emit_test_low_imm(address, static_cast<uint8_t>(a.size - 1));
      misaligned = hc.emit_jcc(0x80 | cc_ne);
    }
    Touches touches;
    access_at(x64_mem(r15, address, 1, -Sh4HostCode::fast_bias), touches);
    // The rewrite is a 5-byte jump over the first touching instruction and
    // what follows it (every form with r15 and a displacement is 5 bytes
    // or more; the padding is a guard).
    while (hc.used - touches.at[0] < 5) hc.emit_bytes({0x90});
    const uint32_t back = hc.used;
    const size_t path = hc.slow_paths.size();
    hc.cold_paths.push_back([&hc, a, o, store, access, misaligned, touches, back, path] {
      for (uint32_t k = 0; k < touches.count; ++k) hc.pending_faults.push_back({touches.at[k], touches.at[0], hc.used});
      if (misaligned != 0) patch_rel32(hc.code, hc.used, misaligned);
      emit_cold_page_path(hc, a, o, store, access, back, path);
    });
    return count;
  }
  if (!window) {
    count = emit_address_and_page(hc, a, o, store, sites, count, true);
    access();
    return count;
  }
  uint32_t misses[3], miss_count = 0;
  emit_address(hc, a, o);
  emit_window(hc, a, store, misses, miss_count, sites, count);
  access();
  const uint32_t back = hc.used;
  const size_t path = hc.slow_paths.size();
  hc.cold_paths.push_back([&hc, a, o, store, access, misses, miss_count, back, path] {
    for (uint32_t k = 0; k < miss_count; ++k) patch_rel32(hc.code, hc.used, misses[k]);
    emit_cold_page_path(hc, a, o, store, access, back, path);
  });
  return count;
}

}  // namespace

void Sh4::emit_load(const Sh4MemAccess& a) {
  Sh4HostCode& hc = *host_code;
  uint32_t sites[8];
  uint32_t count = 0;
  const Operands o = cache_operands(hc, a, true);
  emit_guard(hc, a, sites, count);
  const bool window = has_memory_window() || hc.fast_base != nullptr;
  count = emit_access(hc, a, o, false, window, sites, count);
  if (o.data >= 0) hc.bind(a.data, static_cast<unsigned>(o.data));
  for (unsigned w = 0; w < 2; ++w)
    if (o.fp[w] >= 0) hc.fpu_bind(a.data - sh4r::fr + w, static_cast<unsigned>(o.fp[w]));
  if (!window) keep_page(hc, a, o, false);
  // @Rm+ into Rm itself keeps the loaded value.
  if (a.adjustment != 0 && a.base != a.data) emit_adjustment(hc, a);
  hc.add_slow_path(sites, count);
}

void Sh4::emit_store(const Sh4MemAccess& a) {
  Sh4HostCode& hc = *host_code;
  uint32_t sites[8];
  uint32_t count = 0;
  const Operands o = cache_operands(hc, a, false);
  emit_guard(hc, a, sites, count);
  const bool window = has_memory_window() || hc.fast_base != nullptr;
  count = emit_access(hc, a, o, true, window, sites, count);
  if (!window) keep_page(hc, a, o, true);
  // Also when the base is the data register: MOV.L Rn,@-Rn stores the old Rn.
  if (a.adjustment != 0) emit_adjustment(hc, a);
  hc.add_slow_path(sites, count);
  hc.activity_set = true;
}

bool Sh4::translate_memory_op(unsigned kind, uint32_t index, bool sz) {
  Sh4HostCode& hc = *host_code;
  const Sh4Op& op = hc.block->ops[index];
  const unsigned n = op.n, m = op.m;
  const int32_t disp = static_cast<int32_t>(op.imm);
  Sh4MemAccess a{};
  a.index = sh4_no_index;
  bool load = false;
  const auto set = [&](uint32_t size, unsigned base, int32_t displacement, unsigned data,
                       int32_t adjustment) {
    a.size = size;
    a.base = base;
    a.displacement = displacement;
    a.data = data;
    a.adjustment = adjustment;
  };
  static constexpr uint32_t by_lwb[3] = {4, 2, 1};
  if (kind >= 69 && kind <= 71) {  // MOV.L, MOV.W, MOV.B @Rm,Rn
    set(by_lwb[kind - 69], R(m), 0, R(n), 0);
    load = true;
  } else if (kind == 72) {  // MOV.L @(disp,Rm),Rn
    set(4, R(m), disp, R(n), 0);
    load = true;
  } else if (kind == 73 || kind == 74) {  // MOV.W, MOV.B @(disp,Rm),R0
    set(kind == 73 ? 2 : 1, R(m), disp, R(0), 0);
    load = true;
  } else if (kind >= 75 && kind <= 77) {  // @(R0,Rm),Rn
    set(by_lwb[kind - 75], R(m), 0, R(n), 0);
    a.index = static_cast<int>(R(0));
    load = true;
  } else if (kind >= 78 && kind <= 80) {  // @Rm+,Rn
    const uint32_t size = by_lwb[kind - 78];
    set(size, R(m), 0, R(n), static_cast<int32_t>(size));
    load = true;
  } else if (kind >= 81 && kind <= 83) {  // @(disp,GBR),R0
    set(by_lwb[kind - 81], sh4r::gbr, disp, R(0), 0);
    load = true;
  } else if (kind == 84 || kind == 85) {
    // A PC-relative literal: its host address is known now when its page is
    // mapped; it is read each time the code runs, so a changed literal is seen.
    const uint32_t address = op.imm;
    const uint32_t size = kind == 84 ? 4 : 2;
    const uint8_t* page = read_pages[address >> 12];
    if (page == nullptr || (address & (size - 1)) != 0) return false;
    const unsigned d = hc.define(R(n));
    hc.emit_mov_imm64(rax, reinterpret_cast<uint64_t>(page + (address & 0xFFF)));
    if (kind == 84) {
      hc.emit_load(d, x64_mem(rax));
    } else {
      hc.emit_load_sx16(d, x64_mem(rax));
    }
    return true;
  } else if (kind == 86) {  // LDS.L @Rm+,PR (the register in bits 8-11)
    set(4, R(n), 0, sh4r::pr, 4);
    load = true;
  } else if (kind >= 87 && kind <= 89) {  // Rm,@Rn
    set(by_lwb[kind - 87], R(n), 0, R(m), 0);
  } else if (kind == 90) {  // MOV.L Rm,@(disp,Rn)
    set(4, R(n), disp, R(m), 0);
  } else if (kind == 91 || kind == 92) {  // MOV.W, MOV.B R0,@(disp,Rn): the base in bits 4-7
    set(kind == 91 ? 2 : 1, R(m), disp, R(0), 0);
  } else if (kind >= 93 && kind <= 95) {  // Rm,@(R0,Rn)
    set(by_lwb[kind - 93], R(n), 0, R(m), 0);
    a.index = static_cast<int>(R(0));
  } else if (kind >= 96 && kind <= 98) {  // Rm,@-Rn
    const int32_t size = static_cast<int32_t>(by_lwb[kind - 96]);
    set(static_cast<uint32_t>(size), R(n), -size, R(m), -size);
  } else if (kind >= 99 && kind <= 101) {  // R0,@(disp,GBR)
    set(by_lwb[kind - 99], sh4r::gbr, disp, R(0), 0);
  } else if (kind == 102) {  // STS.L PR,@-Rn
    set(4, R(n), -4, sh4r::pr, -4);
  } else if (kind == 103) {  // MOVCA.L R0,@Rn
    set(4, R(n), 0, R(0), 0);
  } else if (kind >= 116 && kind <= 121) {
    const uint32_t size = sz ? 8 : 4;
    const int32_t s = static_cast<int32_t>(size);
    switch (kind) {
      case 116:
        set(size, R(m), 0, fp_data(n, sz), 0);
        load = true;
        break;  // FMOV.S @Rm,FRn
      case 117:
        set(size, R(n), 0, fp_data(m, sz), 0);
        break;  // FMOV.S FRm,@Rn
      case 118:
        set(size, R(m), 0, fp_data(n, sz), 0);
        load = true;
        break;  // @(R0,Rm),FRn
      case 119:
        set(size, R(n), 0, fp_data(m, sz), 0);
        break;  // FRm,@(R0,Rn)
      case 120:
        set(size, R(m), 0, fp_data(n, sz), s);
        load = true;
        break;  // @Rm+,FRn
      default:
        set(size, R(n), -s, fp_data(m, sz), -s);
        break;  // FRm,@-Rn
    }
    if (kind == 118 || kind == 119) a.index = static_cast<int>(R(0));
    // SZ is tested at run time only where the block's modes are not certain.
    a.guarded = !(hc.op_modes() & 4);
    if (!a.guarded) hc.modes_used = true;
  } else {
    return false;
  }
  if (load) {
    emit_load(a);
  } else {
    emit_store(a);
  }
  return true;
}

}  // namespace vesk

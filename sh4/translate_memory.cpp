// The memory kinds: the MOV forms, LDS.L @Rm+,PR, STS.L PR,@-Rn, MOVCA.L and
// the FMOV.S forms, each an inline fast path through the CPU's page tables
// and an out-of-line slow path that calls the op's call-out handler, which
// performs the whole instruction the general way (devices, misaligned
// addresses, code writes, the other FPSCR.SZ) and resumes behind the fast
// path, so that no register update is made twice.

#include "sh4/sh4.h"
#include "sh4/translate_kinds.h"

namespace vesk {

namespace {

using sh4jit::fpscr_sz;

inline unsigned R(unsigned n) { return sh4r::r0 + n; }

// The register of an FMOV: FRn with SZ clear; with SZ set an even number is
// the pair FR(n), FR(n + 1), an odd one XF(n & 0xE), XF((n & 0xE) + 1).
inline unsigned fp_data(unsigned n, bool sz) {
  if (!sz) return sh4r::fr + n;
  return ((n & 1) ? sh4r::xf : sh4r::fr) + (n & 0xE);
}

// The first steps of both paths: the SZ guard, the address into eax and the
// page lookup (rdx = host page, eax = offset in it). Returns the number of
// jump sites written to `sites`.
uint32_t emit_address_and_page(Sh4HostCode& hc, const Sh4MemAccess& a, uint8_t table_modrm_rex,
                               uint32_t* sites) {
  uint32_t count = 0;
  if (a.guarded) {
    // Assumed SZ clear (4-byte access): leave when SZ is set, and the other way round.
    sites[count++] = hc.emit_test_slot_jcc(sh4r::fpscr, fpscr_sz, a.size != 8);
  }
  // The base, or the index (R0), may be in eax already, left there by an
  // integer op just before (never behind a guard, which is a jump); the sum
  // is the same either way round.
  const bool index_in_eax =
      count == 0 && a.index != sh4_no_index && a.index != static_cast<int>(a.base) && hc.carried == a.index;
  if (index_in_eax) {
    hc.emit_bytes({0x03});  // add eax, base
    hc.emit_slot_modrm(0, a.base);
  } else {
    if (count != 0 || hc.carried != static_cast<int>(a.base)) hc.emit_load_slot(a.base);
    if (a.index != sh4_no_index) {
      hc.emit_bytes({0x03});  // add eax, index
      hc.emit_slot_modrm(0, static_cast<unsigned>(a.index));
    }
  }
  hc.carried = -1;
  if (a.displacement != 0) hc.emit_alu_eax_imm(0, a.displacement);
  hc.emit_bytes({0x89, 0xC1, 0xC1, 0xE9, 0x0C});  // mov ecx, eax; shr ecx, 12
  // mov rdx, [r13 + rcx * 8] (read pages) or [r14 + rcx * 8] (write pages)
  hc.emit_bytes({0x49, 0x8B, 0x54, table_modrm_rex, 0x00});
  hc.emit_bytes({0x48, 0x85, 0xD2});  // test rdx, rdx
  sites[count++] = hc.emit_jcc(0x84);
  if (a.size > 1) {
    hc.emit_bytes({0xA8, static_cast<uint8_t>(a.size - 1)});  // test al, size - 1
    sites[count++] = hc.emit_jcc(0x85);
  }
  hc.emit_bytes({0x25, 0xFF, 0x0F, 0x00, 0x00});  // and eax, 0xFFF
  return count;
}

void emit_adjustment(Sh4HostCode& hc, const Sh4MemAccess& a) {
  hc.emit_load_slot(a.base);
  hc.emit_alu_eax_imm(0, a.adjustment);
  hc.emit_store_slot(a.base);
}

}  // namespace

void Sh4::emit_load(const Sh4MemAccess& a) {
  Sh4HostCode& hc = *host_code;
  uint32_t sites[4];
  const uint32_t count = emit_address_and_page(hc, a, 0xCD, sites);
  switch (a.size) {
    case 1:
      hc.emit_bytes({0x0F, 0xBE, 0x04, 0x02});
      break;  // movsx eax, byte [rdx + rax]
    case 2:
      hc.emit_bytes({0x0F, 0xBF, 0x04, 0x02});
      break;  // movsx eax, word [rdx + rax]
    case 4:
      hc.emit_bytes({0x8B, 0x04, 0x02});
      break;  // mov eax, [rdx + rax]
    default:
      hc.emit_bytes({0x48, 0x8B, 0x04, 0x02});
      break;  // mov rax, [rdx + rax]
  }
  if (a.size == 8) {
    hc.emit_bytes({0x48, 0x89});  // mov pair, rax
    hc.emit_slot_modrm(0, a.data);
  } else {
    hc.emit_store_slot(a.data);
  }
  // @Rm+ into Rm itself keeps the loaded value.
  const bool adjusted = a.adjustment != 0 && a.base != a.data;
  if (adjusted) emit_adjustment(hc, a);
  // eax now holds the last slot written (not a pair): the next op may take
  // it from there, and the slow path reloads it so that both paths agree.
  if (adjusted) {
    hc.eax_slot = static_cast<int>(a.base);
  } else if (a.size != 8) {
    hc.eax_slot = static_cast<int>(a.data);
  }
  hc.add_slow_path(sites, count, hc.eax_slot);
}

void Sh4::emit_store(const Sh4MemAccess& a) {
  Sh4HostCode& hc = *host_code;
  uint32_t sites[4];
  uint32_t count = emit_address_and_page(hc, a, 0xCE, sites);
  // A page that holds code of the current generation: the handler stores and
  // runs the code-write check.
  hc.emit_bytes({0x81, 0xE1});  // and ecx, page_count - 1
  hc.emit_imm32(hc.page_count - 1);
  hc.emit_bytes({0x45, 0x8B, 0x44, 0x8F, 0x00});  // mov r8d, [r15 + rcx * 4]
  hc.emit_bytes({0x44, 0x3B, 0x83});              // cmp r8d, [rbx + generation]
  hc.emit_imm32(hc.generation_at);
  sites[count++] = hc.emit_jcc(0x84);
  hc.emit_bytes({0xC6, 0x83});  // mov byte [rbx + memory activity], 1
  hc.emit_imm32(hc.activity_at);
  hc.emit_bytes({0x01});
  if (a.size == 8) hc.emit_bytes({0x48});
  hc.emit_bytes({0x8B});  // mov ecx (rcx), data
  hc.emit_slot_modrm(1, a.data);
  switch (a.size) {
    case 1:
      hc.emit_bytes({0x88, 0x0C, 0x02});
      break;  // mov [rdx + rax], cl
    case 2:
      hc.emit_bytes({0x66, 0x89, 0x0C, 0x02});
      break;  // mov [rdx + rax], cx
    case 4:
      hc.emit_bytes({0x89, 0x0C, 0x02});
      break;  // mov [rdx + rax], ecx
    default:
      hc.emit_bytes({0x48, 0x89, 0x0C, 0x02});
      break;  // mov [rdx + rax], rcx
  }
  // Also when the base is the data register: MOV.L Rn,@-Rn stores the old Rn.
  if (a.adjustment != 0) {
    emit_adjustment(hc, a);
    hc.eax_slot = static_cast<int>(a.base);
  }
  hc.add_slow_path(sites, count, hc.eax_slot);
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
    hc.emit_mov_rax_imm64(reinterpret_cast<uint64_t>(page + (address & 0xFFF)));
    if (kind == 84) {
      hc.emit_bytes({0x8B, 0x00});  // mov eax, [rax]
    } else {
      hc.emit_bytes({0x0F, 0xBF, 0x00});  // movsx eax, word [rax]
    }
    hc.emit_store_slot(R(n));
    hc.eax_slot = static_cast<int>(R(n));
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
    a.guarded = true;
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

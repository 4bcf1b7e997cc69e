// The data-transfer forms: register moves, every MOV addressing mode, MOVA,
// MOVT, SWAP, XTRCT, MOVCA.L, the byte read-modify-write forms, TAS.B and the
// memory forms of LDC.L, STC.L, LDS.L and STS.L.

#include "sh4/ops_common.h"

namespace vesk {

namespace sh4ops {

// The out-of-line side of load, reached when the page has no host mapping or the address is
// misaligned for its size. Sh4::load_slow fills a 64-bit value and reports whether the block may
// go on. Only the low 32 bits are kept, which covers the 1-, 2- and 4-byte sizes that load passes.
__attribute__((noinline, cold)) Loaded load_slow(Sh4& cpu, const Sh4Op& op, uint32_t address, unsigned size) {
  uint64_t value = 0;
  const bool go_on = cpu.load_slow(op.index, op.flags, address, size, value);
  return {static_cast<uint32_t>(value), go_on};
}

// store reaches this only when the written page's stamp equals the current generation.
// check_code_write's result is inverted so that, like store, this returns false when the block
// must not go on.
__attribute__((noinline)) bool store_code_check(Sh4& cpu, uint8_t* host, unsigned size) {
  return !cpu.check_code_write(host, size);
}

}  // namespace sh4ops

using namespace sh4ops;

// ---- Register moves ----

VESK_SH4_FORM(mov) { R(cpu, op.n) = R(cpu, op.m); return true; }
// Nothing here extends op.imm or adds to it, so for MOVA the finished address must already be in
// it.
VESK_SH4_FORM(mov_imm) { R(cpu, op.n) = op.imm; return true; }
VESK_SH4_FORM(mova) { R(cpu, 0) = op.imm; return true; }
// Every form shown writes T as 0 or 1, and Rn receives exactly that.
VESK_SH4_FORM(movt) { R(cpu, op.n) = cpu.reg[sh4r::t]; return true; }
// Swaps the two low bytes and keeps the upper half: 0x11223344 becomes 0x11224433.
VESK_SH4_FORM(swapb) {
  const uint32_t v = R(cpu, op.m);
  R(cpu, op.n) = (v & 0xFFFF0000) | ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
  return true;
}
VESK_SH4_FORM(swapw) {
  const uint32_t v = R(cpu, op.m);
  R(cpu, op.n) = (v << 16) | (v >> 16);
  return true;
}
// Takes the middle 32 bits of the pair Rm:Rn: Rm = 0x11223344 and Rn = 0x55667788 give 0x33445566.
// Both registers are read before the write, so n = m swaps that register's halves.
VESK_SH4_FORM(xtrct) {
  R(cpu, op.n) = (R(cpu, op.m) << 16) | (R(cpu, op.n) >> 16);
  return true;
}

// ---- Loads ----

// Rn = the extended value; leave when the slow path asked for it.
#define VESK_SH4_LOAD(name, T, extend, address_expr, update)   \
  VESK_SH4_FORM(name) {                                        \
    const uint32_t a = (address_expr);                         \
    const Loaded l = load<T>(cpu, op, a);                      \
    R(cpu, op.n) = extend(l.value);                            \
    update;                                                    \
    return l.go_on || leave(cpu, op);                          \
  }

// Identity extension for 32-bit loads, so that each load macro takes an extend function.
inline uint32_t same(uint32_t v) { return v; }

// Each address is computed before any register changes, and Rn is written before go_on is tested,
// so a load that leaves still writes the value load_slow returned. Byte and word loads
// sign-extend. The PC-relative forms take their whole address from op.imm.
VESK_SH4_LOAD(movb_load, uint8_t, sx8, R(cpu, op.m), (void)0)
VESK_SH4_LOAD(movw_load, uint16_t, sx16, R(cpu, op.m), (void)0)
VESK_SH4_LOAD(movl_load, uint32_t, same, R(cpu, op.m), (void)0)
// @Rm+ with n = m: the loaded value wins, Rm is not advanced.
VESK_SH4_LOAD(movb_load_inc, uint8_t, sx8, R(cpu, op.m), if (op.n != op.m) R(cpu, op.m) += 1)
VESK_SH4_LOAD(movw_load_inc, uint16_t, sx16, R(cpu, op.m), if (op.n != op.m) R(cpu, op.m) += 2)
VESK_SH4_LOAD(movl_load_inc, uint32_t, same, R(cpu, op.m), if (op.n != op.m) R(cpu, op.m) += 4)
VESK_SH4_LOAD(movb_load_r0, uint8_t, sx8, R(cpu, 0) + R(cpu, op.m), (void)0)
VESK_SH4_LOAD(movw_load_r0, uint16_t, sx16, R(cpu, 0) + R(cpu, op.m), (void)0)
VESK_SH4_LOAD(movl_load_r0, uint32_t, same, R(cpu, 0) + R(cpu, op.m), (void)0)
VESK_SH4_LOAD(movw_load_pc, uint16_t, sx16, op.imm, (void)0)
VESK_SH4_LOAD(movl_load_pc, uint32_t, same, op.imm, (void)0)
VESK_SH4_LOAD(movl_load_disp, uint32_t, same, R(cpu, op.m) + op.imm, (void)0)

#undef VESK_SH4_LOAD

// R0 = the extended value.
#define VESK_SH4_LOAD_R0(name, T, extend, address_expr) \
  VESK_SH4_FORM(name) {                                 \
    const Loaded l = load<T>(cpu, op, (address_expr));  \
    R(cpu, 0) = extend(l.value);                        \
    return l.go_on || leave(cpu, op);                   \
  }

VESK_SH4_LOAD_R0(movb_load_gbr, uint8_t, sx8, cpu.reg[sh4r::gbr] + op.imm)
VESK_SH4_LOAD_R0(movw_load_gbr, uint16_t, sx16, cpu.reg[sh4r::gbr] + op.imm)
VESK_SH4_LOAD_R0(movl_load_gbr, uint32_t, same, cpu.reg[sh4r::gbr] + op.imm)
VESK_SH4_LOAD_R0(movb_load_disp, uint8_t, sx8, R(cpu, op.m) + op.imm)
VESK_SH4_LOAD_R0(movw_load_disp, uint16_t, sx16, R(cpu, op.m) + op.imm)

#undef VESK_SH4_LOAD_R0

// ---- Stores ----

#define VESK_SH4_STORE(name, T, address_expr, value_expr)     \
  VESK_SH4_FORM(name) {                                       \
    return store<T>(cpu, op, (address_expr), (value_expr)) || leave(cpu, op); \
  }

VESK_SH4_STORE(movb_store, uint8_t, R(cpu, op.n), R(cpu, op.m))
VESK_SH4_STORE(movw_store, uint16_t, R(cpu, op.n), R(cpu, op.m))
VESK_SH4_STORE(movl_store, uint32_t, R(cpu, op.n), R(cpu, op.m))
VESK_SH4_STORE(movb_store_r0, uint8_t, R(cpu, 0) + R(cpu, op.n), R(cpu, op.m))
VESK_SH4_STORE(movw_store_r0, uint16_t, R(cpu, 0) + R(cpu, op.n), R(cpu, op.m))
VESK_SH4_STORE(movl_store_r0, uint32_t, R(cpu, 0) + R(cpu, op.n), R(cpu, op.m))
VESK_SH4_STORE(movb_store_gbr, uint8_t, cpu.reg[sh4r::gbr] + op.imm, R(cpu, 0))
VESK_SH4_STORE(movw_store_gbr, uint16_t, cpu.reg[sh4r::gbr] + op.imm, R(cpu, 0))
VESK_SH4_STORE(movl_store_gbr, uint32_t, cpu.reg[sh4r::gbr] + op.imm, R(cpu, 0))
VESK_SH4_STORE(movb_store_disp, uint8_t, R(cpu, op.m) + op.imm, R(cpu, 0))
VESK_SH4_STORE(movw_store_disp, uint16_t, R(cpu, op.m) + op.imm, R(cpu, 0))
VESK_SH4_STORE(movl_store_disp, uint32_t, R(cpu, op.n) + op.imm, R(cpu, op.m))
// An ordinary store: no cache line is allocated.
VESK_SH4_STORE(movca, uint32_t, R(cpu, op.n), R(cpu, 0))

#undef VESK_SH4_STORE

// Pre-decrement: the value is taken first and Rn moves after the store has
// been made, so MOV.L Rn,@-Rn stores the old Rn.
#define VESK_SH4_STORE_DEC(name, T)                                   \
  VESK_SH4_FORM(name) {                                               \
    const uint32_t value = R(cpu, op.m);                              \
    const uint32_t a = R(cpu, op.n) - sizeof(T);                      \
    const bool go_on = store<T>(cpu, op, a, value);                   \
    R(cpu, op.n) = a;                                                 \
    return go_on || leave(cpu, op);                                   \
  }

VESK_SH4_STORE_DEC(movb_store_dec, uint8_t)
VESK_SH4_STORE_DEC(movw_store_dec, uint16_t)
VESK_SH4_STORE_DEC(movl_store_dec, uint32_t)

#undef VESK_SH4_STORE_DEC

// ---- Read-modify-write on @(R0,GBR) and TAS.B ----

#define VESK_SH4_BYTE_RMW(name, combine)                                   \
  VESK_SH4_FORM(name) {                                                    \
    const Loaded l = load<uint8_t>(cpu, op, R(cpu, 0) + cpu.reg[sh4r::gbr]); \
    const uint32_t b = l.value;                                            \
    const bool stored = store<uint8_t>(cpu, op, R(cpu, 0) + cpu.reg[sh4r::gbr], (combine)); \
    return (l.go_on && stored) || leave(cpu, op);                          \
  }

VESK_SH4_BYTE_RMW(and_byte, b & op.imm)
VESK_SH4_BYTE_RMW(or_byte, b | op.imm)
VESK_SH4_BYTE_RMW(xor_byte, b ^ op.imm)

#undef VESK_SH4_BYTE_RMW

VESK_SH4_FORM(tst_byte) {
  // The byte at R0 + GBR is read and nothing is written back; only T changes.
  const Loaded l = load<uint8_t>(cpu, op, R(cpu, 0) + cpu.reg[sh4r::gbr]);
  cpu.reg[sh4r::t] = (l.value & op.imm) == 0 ? 1 : 0;
  return l.go_on || leave(cpu, op);
}

// An ordinary read followed by an ordinary write: no bus lock is modelled.
VESK_SH4_FORM(tas) {
  // T reflects the byte before bit 7 is set, and the store is made even when the load asked to
  // leave. A byte 0x00 gives T = 1 and becomes 0x80. A byte 0x80 gives T = 0 and is written back
  // unchanged.
  const Loaded l = load<uint8_t>(cpu, op, R(cpu, op.n));
  cpu.reg[sh4r::t] = l.value == 0 ? 1 : 0;
  const bool stored = store<uint8_t>(cpu, op, R(cpu, op.n), l.value | 0x80);
  return (l.go_on && stored) || leave(cpu, op);
}

// ---- LDC.L and LDS.L: @Rm+ with the address register in n ----

#define VESK_SH4_LOAD_CONTROL(name, privileged, target)   \
  VESK_SH4_FORM(name) {                                   \
    if (privileged) require_privileged(cpu, op);          \
    const Loaded l = load<uint32_t>(cpu, op, R(cpu, op.n)); \
    target = l.value;                                     \
    R(cpu, op.n) += 4;                                    \
    return l.go_on || leave(cpu, op);                     \
  }

// The privilege test comes before the load and before Rn moves. The target is written, then Rn
// advances by 4, whether or not the load asked to leave. In the bank forms op.m picks the banked
// register and op.n holds the address.
VESK_SH4_LOAD_CONTROL(ldcl_gbr, false, cpu.reg[sh4r::gbr])
VESK_SH4_LOAD_CONTROL(ldcl_vbr, false, cpu.reg[sh4r::vbr])
VESK_SH4_LOAD_CONTROL(ldcl_ssr, true, cpu.reg[sh4r::ssr])
VESK_SH4_LOAD_CONTROL(ldcl_spc, true, cpu.reg[sh4r::spc])
VESK_SH4_LOAD_CONTROL(ldcl_dbr, true, cpu.reg[sh4r::dbr])
VESK_SH4_LOAD_CONTROL(ldcl_bank, true, cpu.reg[sh4r::r_bank + op.m])
VESK_SH4_LOAD_CONTROL(ldsl_mach, false, cpu.reg[sh4r::mach])
VESK_SH4_LOAD_CONTROL(ldsl_macl, false, cpu.reg[sh4r::macl])
VESK_SH4_LOAD_CONTROL(ldsl_pr, false, cpu.reg[sh4r::pr])

#undef VESK_SH4_LOAD_CONTROL

// The SR write may unmask an interrupt or switch banks: the block always ends
// after it (a delay slot runs on into its branch's end instead).
VESK_SH4_FORM(ldcl_sr) {
  // The load's go_on is not consulted: leave is returned in every case. Outside a delay slot the
  // block therefore stops here even after a fast-path read. SR is written before Rn advances.
  const Loaded l = load<uint32_t>(cpu, op, R(cpu, op.n));
  cpu.write_sr(l.value);
  R(cpu, op.n) += 4;
  return leave(cpu, op);
}

// ---- STC.L and STS.L: Rn -= 4 first, then the store at the new Rn ----

#define VESK_SH4_STORE_CONTROL(name, privileged, source)  \
  VESK_SH4_FORM(name) {                                   \
    if (privileged) require_privileged(cpu, op);          \
    const uint32_t value = (source);                      \
    R(cpu, op.n) -= 4;                                    \
    return store<uint32_t>(cpu, op, R(cpu, op.n), value) || leave(cpu, op); \
  }

// T is kept apart from SR and is ORed back in, landing in bit 0 of the stored word. These forms
// lower Rn by 4 before the store, unlike the pre-decrement MOV forms, and the new Rn stays even
// when the store asks to leave. The source is read before Rn moves.
VESK_SH4_STORE_CONTROL(stcl_sr, false, cpu.reg[sh4r::sr] | cpu.reg[sh4r::t])
VESK_SH4_STORE_CONTROL(stcl_gbr, false, cpu.reg[sh4r::gbr])
VESK_SH4_STORE_CONTROL(stcl_vbr, false, cpu.reg[sh4r::vbr])
VESK_SH4_STORE_CONTROL(stcl_ssr, true, cpu.reg[sh4r::ssr])
VESK_SH4_STORE_CONTROL(stcl_spc, true, cpu.reg[sh4r::spc])
VESK_SH4_STORE_CONTROL(stcl_sgr, true, cpu.reg[sh4r::sgr])
VESK_SH4_STORE_CONTROL(stcl_dbr, true, cpu.reg[sh4r::dbr])
VESK_SH4_STORE_CONTROL(stcl_bank, true, cpu.reg[sh4r::r_bank + op.m])
VESK_SH4_STORE_CONTROL(stsl_mach, false, cpu.reg[sh4r::mach])
VESK_SH4_STORE_CONTROL(stsl_macl, false, cpu.reg[sh4r::macl])
VESK_SH4_STORE_CONTROL(stsl_pr, false, cpu.reg[sh4r::pr])

#undef VESK_SH4_STORE_CONTROL

}  // namespace vesk

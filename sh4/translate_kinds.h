#pragma once

// The per-kind translations of the translator's files: each emits the host
// code of one op and returns true, or returns false having emitted nothing,
// so that the op is called out. Only the translator's own files include this.

#include <cstdint>

#include "sh4/host_code.h"

namespace vesk::sh4jit {

// Kinds 1 to 68: moves, arithmetic, logic, compares, shifts, T and MAC moves,
// SWAP, XTRCT, ADDC, SUBC, NEGC, the multiplies, the rotates, SHAD and SHLD.
bool translate_integer(Sh4HostCode& hc, const Sh4Op& op, unsigned kind);
// Kind 115, FMOV FRm,FRn: 4 or 8 bytes by the assumed SZ (tested at run time
// only where the modes are not certain).
bool translate_fmov(Sh4HostCode& hc, const Sh4Op& op, bool sz);
// Kinds 122 to 145: FSCHG, FSCA, FPUL moves, conversions, the arithmetic in single
// precision (FIPR and FTRV with the host's FMA3) and, where PR is certainly
// set, in double precision.
bool translate_fpu(Sh4HostCode& hc, const Sh4Op& op, unsigned kind);

// LDS Rm,PR, among the integer kinds: the one that sets PR.
inline constexpr unsigned kind_lds_pr = 45;

// The register-file index of Rn.
inline unsigned R(unsigned n) { return sh4r::r0 + n; }

// FPSCR and SR bits that the translated checks test.
inline constexpr uint32_t fpscr_pr = 1u << 19;
inline constexpr uint32_t fpscr_sz = 1u << 20;
inline constexpr uint32_t sr_fd = 1u << 15;

}  // namespace vesk::sh4jit

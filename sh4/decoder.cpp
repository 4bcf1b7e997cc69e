// The decoder: one table load per opcode, operands extracted and scaled once
// so that the handlers do no decode work.

#include <array>
#include <cstdint>

#include "common/log.h"
#include "sh4/sh4.h"
#include "sh4/sh4_forms.h"
#include "sh4/sh4_handlers.h"

namespace vesk {

namespace {

using DecodeIndex = std::array<uint8_t, 0x10000>;
static_assert(sh4_form_count < 256, "the decode index holds 1 + a row number in a byte");

// Built from the form table; two rows that fit one opcode are a table
// mistake and stop the process at once rather than in some game.
DecodeIndex build_index() {
  const auto forms = sh4_forms();
  for (unsigned a = 0; a < forms.size(); ++a) {
    for (unsigned b = a + 1; b < forms.size(); ++b) {
      if (sh4_patterns_overlap(forms[a].mask, forms[a].match, forms[b].mask, forms[b].match)) {
        fatal_error("sh4 form table: rows %u (%s) and %u (%s) both match %04X", a, forms[a].name, b,
                    forms[b].name, forms[a].match | forms[b].match);
      }
    }
  }
  DecodeIndex index{};
  for (unsigned row = 0; row < forms.size(); ++row) {
    // Every opcode of the row: the match with each combination of the free
    // bits (the submasks of ~mask).
    const uint16_t free_bits = static_cast<uint16_t>(~forms[row].mask);
    uint16_t sub = free_bits;
    while (true) {
      index[forms[row].match | sub] = static_cast<uint8_t>(row + 1);
      if (sub == 0) break;
      sub = static_cast<uint16_t>((sub - 1) & free_bits);
    }
  }
  return index;
}

const DecodeIndex& decode_index() {
  static const DecodeIndex index = build_index();  // one-time guard of a local static
  return index;
}

}  // namespace

unsigned sh4_form_number(uint16_t opcode) { return decode_index()[opcode]; }

uint8_t sh4_decode(uint16_t v, uint32_t a, Sh4Op& out) {
  const unsigned r = decode_index()[v];
  out = Sh4Op{};
  if (r == 0) {
    out.handler = &exec_invalid;
    out.imm = v;
    return sh4_flow_ends_block;
  }
  const Sh4Form& form = sh4_forms()[r - 1];
  out.handler = form.handler;
  const uint8_t N = (v >> 8) & 0xF;
  const uint8_t M = (v >> 4) & 0xF;
  const uint32_t d4 = v & 0xF;
  const uint32_t d8 = v & 0xFF;
  const uint32_t s8 = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v & 0xFF)));
  const uint32_t s12 = static_cast<uint32_t>((static_cast<int32_t>(v << 20)) >> 20);
  switch (form.format) {
    case 0: break;
    case 1: out.n = N; break;
    case 2: out.n = N; out.m = M; break;
    case 3: out.n = N; out.imm = s8; break;
    case 4: out.imm = d8; break;
    case 5: out.imm = s8; break;
    case 6: out.m = M; out.imm = d4; break;
    case 7: out.m = M; out.imm = d4 * 2; break;
    case 8: out.n = N; out.m = M; out.imm = d4 * 4; break;
    case 9: out.imm = d8; break;
    case 10: out.imm = d8 * 2; break;
    case 11: out.imm = d8 * 4; break;
    case 12: out.n = N; out.imm = a + 4 + d8 * 2; break;
    case 13: out.n = N; out.imm = ((a + 4) & ~3u) + d8 * 4; break;
    case 14: out.imm = ((a + 4) & ~3u) + d8 * 4; break;
    case 15: out.imm = a + 4 + s8 * 2; break;
    case 16: out.imm = a + 4 + s12 * 2; break;
    case 17: out.n = N; out.m = M & 7; break;
    case 18: out.n = N & 0xC; out.m = (N & 3) * 4; break;
    case 19: out.n = N & 0xC; break;
    case 20: out.n = N & 0xE; break;
    default: break;
  }
  return form.flow;
}

uint8_t Sh4::decode(uint16_t opcode, uint32_t address, Sh4Op& out) { return sh4_decode(opcode, address, out); }

}  // namespace vesk

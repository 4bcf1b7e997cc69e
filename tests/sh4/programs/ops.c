// Drives the single-instruction routines of ops.S over a table of operands
// and prints every result, so that any difference from the reference shows.
#include "rt.h"

// main reads this after each op_macl call and prints it as a high word. Nothing in this file
// writes it.
u32 mach_out;

// Where a routine takes a trailing u32*, it fills a second result, a flag or a high word. main
// prints that result next to the return value.
u32 op_addc(u32, u32, u32, u32*);
u32 op_subc(u32, u32, u32, u32*);
u32 op_negc(u32, u32, u32*);
u32 op_addv(u32, u32, u32*);
u32 op_subv(u32, u32, u32*);
u32 op_rotcl(u32, u32, u32*);
u32 op_rotcr(u32, u32, u32*);
u32 op_rotl(u32, u32*);
u32 op_rotr(u32, u32*);
u32 op_shar(u32, u32*);
u32 op_cmpstr(u32, u32);
u32 op_xtrct(u32, u32);
u32 op_swapb(u32);
u32 op_swapw(u32);
u32 op_shad(u32, u32);
u32 op_shld(u32, u32);
u32 op_dmuls(u32, u32, u32*);
u32 op_dmulu(u32, u32, u32*);
u32 op_mulsw(u32, u32);
u32 op_muluw(u32, u32);
u32 op_mull(u32, u32);
u32 op_udiv(u32, u32);
u32 op_macw(const void*, const void*, u32, u32);
u32 op_macl(const void*, const void*, u32);
u32 op_macw_same(const void*);
u32 op_tas(void*);
u32 op_gbr_bytes(void*);
u32 op_same_register(const void*);
u32 op_delayed(u32);
u32 op_dt_loop(u32);
u32 op_dt_tight(u32);
u32 op_loads(const void*);

// The operands sit on sign, byte, halfword and word boundaries, and include shift counts of 31,
// 32, 33, -32 and -31. The inner loop pairs each of the 23 entries with every entry, itself
// included.
static const u32 values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF,
                             0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0x12345678, 0xA5A5A5A5, 31, 32, 33,
                             0xFFFFFFE0, 0xFFFFFFE1, 0xFFFFFFFF - 31};
#define COUNT (sizeof values / sizeof values[0])

static u32 digest;
// Only bit 0 of t is printed, as a digit, but all of t goes into the digest. This means the full
// high word passed by the dmuls and dmulu lines still counts.
static void out(const char* name, u32 a, u32 b, u32 r, u32 t) {
  put_str(name); put_char(' '); put_hex(a); put_char(' '); put_hex(b); put_str(" -> "); put_hex(r);
  put_char(' '); put_char((char)('0' + (t & 1))); put_char('\n');
  // Rotates the digest left by 7 before XORing, so the order of the results changes the final
  // value.
  digest = (digest << 7 | digest >> 25) ^ r ^ t;
}

int main(void) {
  u32 t, r;
  for (unsigned i = 0; i < COUNT; ++i) {
    u32 a = values[i];
    r = op_negc(a, 0, &t); out("negc0", a, 0, r, t);
    r = op_negc(a, 1, &t); out("negc1", a, 1, r, t);
    for (u32 c = 0; c < 2; ++c) {
      r = op_rotcl(a, c, &t); out("rotcl", a, c, r, t);
      r = op_rotcr(a, c, &t); out("rotcr", a, c, r, t);
    }
    // (ROTL and ROTR leave T as the reference emulator's version does not,
    // and ADDV, SUBV and MAC.W with S set differ there too: the unit tests
    // cover those.)
    r = op_rotl(a, &t); out("rotl", a, 0, r, 0);
    r = op_rotr(a, &t); out("rotr", a, 0, r, 0);
    r = op_shar(a, &t); out("shar", a, 0, r, t);
    out("swapb", a, 0, op_swapb(a), 0);
    out("swapw", a, 0, op_swapw(a), 0);
    // The masks keep the counts in 1–1024 for dt and 1–4096 for dtf. Zero can never be passed, and
    // the loops stay short.
    out("dt", a, 0, op_dt_loop((a & 0x3FF) + 1), 0);
    out("dtf", a, 0, op_dt_tight((a & 0xFFF) + 1), 0);
    for (unsigned j = 0; j < COUNT; ++j) {
      u32 b = values[j];
      r = op_addc(a, b, 0, &t); out("addc0", a, b, r, t);
      r = op_addc(a, b, 1, &t); out("addc1", a, b, r, t);
      r = op_subc(a, b, 0, &t); out("subc0", a, b, r, t);
      r = op_subc(a, b, 1, &t); out("subc1", a, b, r, t);
      out("cmpstr", a, b, op_cmpstr(a, b), 0);
      out("xtrct", a, b, op_xtrct(a, b), 0);
      out("shad", a, b, op_shad(a, b), 0);
      out("shld", a, b, op_shld(a, b), 0);
      u32 high;
      // Here the high word takes the place of the flag digit, and the full word follows on its own
      // line.
      r = op_dmuls(a, b, &high); out("dmuls", a, b, r, high);
      put_hex(high); put_char('\n');
      r = op_dmulu(a, b, &high); out("dmulu", a, b, r, high);
      put_hex(high); put_char('\n');
      out("mulsw", a, b, op_mulsw(a, b), 0);
      out("muluw", a, b, op_muluw(a, b), 0);
      out("mull", a, b, op_mull(a, b), 0);
      // A zero divisor is skipped, and values[0] is the only zero in the table.
      if (b) out("udiv", a, b, op_udiv(a, b), 0);
    }
  }
  // Both arrays hold the signed 32-bit extremes, whose products need the full 64 bits. Each call
  // is made with a count n from 1 to 5, which is printed as the first operand.
  static const s32 longs_a[] = {0x7FFFFFFF, -0x7FFFFFFF - 1, 123456789, -987654321, 0x40000000};
  static const s32 longs_b[] = {0x7FFFFFFF, -0x7FFFFFFF - 1, -5, 77, 0x40000000};
  for (u32 n = 1; n <= 5; ++n) {
    r = op_macl(longs_a, longs_b, n); out("macl", n, 0, r, 0);
    put_hex(mach_out); put_char('\n');
  }
  unsigned char bytes[4] = {0x00, 0x7F, 0x80, 0xFF};
  // before is taken before the call, because op_tas gets the byte's address. The byte printed in
  // the flag position is read again after the call.
  for (int i = 0; i < 4; ++i) { u32 before = bytes[i]; r = op_tas(&bytes[i]); out("tas", before, 0, r, bytes[i]); }
  u32 word = 0x7F00FF5Au;
  // word is passed by address and printed afterwards as the second operand, so any change the
  // routine makes to it shows in the output.
  r = op_gbr_bytes(&word); out("gbr", 0x7F00FF5Au, word, r, 0);
  word = 0x8000FFA5u;
  r = op_gbr_bytes(&word); out("gbr", 0x8000FFA5u, word, r, 0);
  u32 cell = 0xCAFEF00Du;
  out("same", cell, 0, op_same_register(&cell), 0);
  out("delayed0", 0, 0, op_delayed(0), 0);
  out("delayed1", 1, 0, op_delayed(1), 0);
  // Aligned to four bytes, and it mixes bytes with the top bit set and clear.
  static const unsigned char raw[4] __attribute__((aligned(4))) = {0x80, 0x7F, 0x34, 0x92};
  out("loads", 0, 0, op_loads(raw), 0);
  put_line("digest", digest);
  // Reducing modulo 200 keeps the returned status in the range 0–199.
  return (int)(digest % 200);
}

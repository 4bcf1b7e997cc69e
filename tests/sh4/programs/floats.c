// Floating-point code whose blocks change the FPU's modes: particles under a
// central force in single precision (division, square root, compares,
// conversions), a double-precision sum (PR set and cleared around it), 64-bit
// pair moves under FSCHG and arithmetic across a bank change (FRCHG). Each
// result is printed as its bit pattern.
#include "rt.h"

#define N 256
static float px[N], py[N], vx[N], vy[N];
static double pairs[8] __attribute__((aligned(8)));
static double moved[8] __attribute__((aligned(8)));

static inline float root(float x) {
  __asm__("fsqrt %0" : "+f"(x));
  return x;
}

static u32 bits(float f) {
  union {
    float f;
    u32 u;
  } v;
  v.f = f;
  return v.u;
}

// Pairs through DR and XD registers with SZ set, in one block: FPSCR set
// to single precision first (the compiler's code may run with PR set).
static void move_pairs(const double* from, double* to) {
  u32 saved, single = 0;
  __asm__ volatile(
      "sts fpscr,%2\n\t"
      "lds %3,fpscr\n\t"
      "fschg\n\t"
      "fmov @%0+,dr2\n\t"
      "fmov @%0+,dr4\n\t"
      "fmov dr2,xd6\n\t"
      "fmov dr4,xd8\n\t"
      "fmov xd6,dr10\n\t"
      "fmov xd8,dr4\n\t"
      "fmov dr10,@%1\n\t"
      "add #8,%1\n\t"
      "fmov dr4,@%1\n\t"
      "fschg\n\t"
      "lds %2,fpscr\n\t"
      : "+r"(from), "+r"(to), "=&r"(saved)
      : "r"(single)
      : "memory", "fr2", "fr3", "fr4", "fr5", "fr10", "fr11");
}

// (a + b)^2 worked out in the other bank, the bank changed back in the
// block, in single precision.
static float other_bank_sum(float a, float b) {
  float r;
  u32 saved, single = 0;
  __asm__ volatile(
      "sts fpscr,%1\n\t"
      "lds %4,fpscr\n\t"
      "flds %2,fpul\n\t"
      "frchg\n\t"
      "fsts fpul,fr0\n\t"
      "frchg\n\t"
      "flds %3,fpul\n\t"
      "frchg\n\t"
      "fsts fpul,fr1\n\t"
      "fadd fr0,fr1\n\t"
      "fmul fr1,fr1\n\t"
      "flds fr1,fpul\n\t"
      "frchg\n\t"
      "fsts fpul,%0\n\t"
      "lds %1,fpscr\n\t"
      : "=&f"(r), "=&r"(saved)
      : "f"(a), "f"(b), "r"(single)
      : "fpul");
  return r;
}

int main(void) {
  u32 seed = 11;
  for (int i = 0; i < N; ++i) {
    seed = seed * 1664525u + 1013904223u;
    px[i] = (float)(int)(seed >> 20) / 64.0f - 32.0f;
    seed = seed * 1664525u + 1013904223u;
    py[i] = (float)(int)(seed >> 20) / 64.0f - 32.0f;
    vx[i] = vy[i] = 0.0f;
  }
  double energy = 0.0;
  u32 crossings = 0;
  for (int step = 0; step < 40; ++step) {
    for (int i = 0; i < N; ++i) {
      float d2 = px[i] * px[i] + py[i] * py[i] + 0.25f;
      float f = 1.0f / (d2 * root(d2));
      vx[i] -= px[i] * f * 0.01f;
      vy[i] -= py[i] * f * 0.01f;
      if (vx[i] > 4.0f) vx[i] = 4.0f;
      if (vy[i] < -4.0f) vy[i] = -4.0f;
      if (px[i] == 0.0f || (int)px[i] == 3) ++crossings;
      px[i] += vx[i];
      py[i] += vy[i];
    }
    if ((step & 7) == 0)
      for (int i = 0; i < N; ++i) energy += (double)vx[i] * vx[i] + (double)vy[i] * vy[i];
  }
  u32 check = 0;
  for (int i = 0; i < N; ++i) check = check * 31u + bits(px[i]) + bits(vy[i]);
  put_line("positions", check);
  union {
    double d;
    u32 u[2];
  } e;
  e.d = energy;
  put_line("energy hi", e.u[1]);
  put_line("energy lo", e.u[0]);
  put_line("crossings", crossings);

  for (int i = 0; i < 8; ++i) pairs[i] = (double)i * 1.25 - 3.5;
  for (int i = 0; i < 8; i += 2) move_pairs(pairs + i, moved + i);
  u32 pair_check = 0;
  for (int i = 0; i < 8; ++i) {
    e.d = moved[i];
    pair_check = pair_check * 31u + e.u[0] + e.u[1];
  }
  put_line("pairs", pair_check);

  float s = 0.5f;
  for (int i = 0; i < 20; ++i) s = other_bank_sum(s, (float)i * 0.125f) / 64.0f;
  put_line("banks", bits(s));
  return 0;
}

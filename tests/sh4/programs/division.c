// 32-bit division and modulo, signed and unsigned, through the compiler's
// division routines (DIV1 steps), with the edge cases of signs and limits.
#include "rt.h"

static volatile s32 nums[] = {0, 1, -1, 2, -2, 3, 7, -7, 10, 100, -100, 12345, 65535, 65536, -65536,
                              2147483647, -2147483647, -2147483647 - 1, 1000000007, -999999999};

int main(void) {
  const int n = sizeof nums / sizeof nums[0];
  u32 digest = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      s32 a = nums[i], b = nums[j];
      if (b == 0) continue;
      u32 ua = (u32)a, ub = (u32)b;
      u32 uq = ua / ub, ur = ua % ub;
      s32 q = 0, r = 0;
      if (!(a == -2147483647 - 1 && b == -1)) { q = a / b; r = a % b; }
      digest = (digest << 5 | digest >> 27) ^ uq ^ (ur * 3) ^ ((u32)q * 5) ^ ((u32)r * 7);
      if (j == 5 || j == 13 || j == 17) {
        put_dec(a); put_str(" / "); put_dec(b); put_str(" = "); put_dec(q); put_str(" r "); put_dec(r);
        put_str(", unsigned "); put_udec(uq); put_str(" r "); put_udec(ur); put_char('\n');
      }
    }
  }
  // Division by constants the compiler turns into multiplications (DMULS/DMULU).
  u32 k = 0;
  for (s32 v = -5000; v < 5000; v += 37) k += (u32)(v / 3) + (u32)(v / 10) + (u32)(v % 7) + ((u32)v / 13u);
  put_line("digest", digest);
  put_line("constants", k);
  return (int)(digest & 0x3F);
}

// 64-bit arithmetic through libgcc: multiply, divide, modulo, shifts and
// comparisons of signed and unsigned values.
#include "rt.h"

static volatile u64 values[] = {0, 1, 2, 3, 7, 10, 255, 65535, 0xFFFFFFFFull, 0x100000000ull,
                                0x123456789ABCDEFull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
                                0xFFFFFFFFFFFFFFFFull, 1000000000000ull, 0xDEADBEEFCAFEBABEull};

int main(void) {
  const int n = sizeof values / sizeof values[0];
  u64 digest = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      u64 a = values[i], b = values[j];
      s64 sa = (s64)a, sb = (s64)b;
      // Masking both shift counts with 63 keeps every shift below 64 bits, so b << j and b >> i
      // stay defined for any index.
      u64 r = a * b + (a ^ (b << (j & 63))) + (b >> (i & 63));
      if (b) r += a / b + a % b;
      // The signed quotient is skipped for a zero divisor and for INT64_MIN / -1, whose quotient
      // would overflow. The table holds both values (0x8000000000000000 and all ones), so this
      // pair does occur.
      if (sb && !(sa == (-9223372036854775807ll - 1) && sb == -1)) r += (u64)(sa / sb) + (u64)(sa % sb);
      r += (sa < sb) + 2 * (a < b) + 4 * (sa >> (j & 63) == 0);
      digest = digest * 1000003u + r;
      if (i == j || j == 3) {
        put_hex64(a); put_char(' '); put_hex64(b); put_char(' '); put_hex64(r); put_char('\n');
      }
    }
  }
  put_str("digest "); put_hex64(digest); put_char('\n');
  put_str("decimal "); put_udec(digest); put_char(' '); put_dec((s64)digest); put_char('\n');
  // Reducing modulo 251 keeps the returned status in the range 0–250.
  return (int)(digest % 251);
}

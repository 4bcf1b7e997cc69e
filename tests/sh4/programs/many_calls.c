// System calls from several places: each site enters the kernel with its own
// trapa #0x13 (the calls are written inline here, not through rt_syscall).
#include "rt.h"

static inline long inline_write(const char* s, long n) {
  register long r3 __asm__("r3") = 4;
  register long r4 __asm__("r4") = 1;
  register long r5 __asm__("r5") = (long)s;
  register long r6 __asm__("r6") = n;
  register long r0 __asm__("r0");
  __asm__ volatile("trapa #0x13" : "=z"(r0) : "r"(r3), "r"(r4), "r"(r5), "r"(r6) : "memory", "t");
  return r0;
}

int main(void) {
  long total = 0;
  for (int i = 0; i < 5; ++i) {
    total += inline_write("first site\n", 11);
    if (i & 1) total += inline_write("second site\n", 12);
  }
  total += inline_write("", 0);
  put_str("total ");
  put_dec(total);
  put_char('\n');
  long bad = rt_syscall(4, 7, (long)"x", 1);  // a descriptor that is not open
  put_str("bad descriptor ");
  put_dec(bad);
  put_char('\n');
  return (int)total;
}

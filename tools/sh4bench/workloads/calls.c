// System-call workload: integer work with a write now and then, the writes
// made either through the run-time's one call site (SEVERAL 0) or inline at
// four sites of their own (SEVERAL 1), as inlined C code makes them. Both
// should run at the same speed: every site is answered at its hook and the
// code around it runs from blocks.
#include "rt.h"

#if SEVERAL
#define SITE_WRITE(text)                                                                                     \
  do {                                                                                                       \
    register long r3 __asm__("r3") = 4;                                                                      \
    register long r4 __asm__("r4") = 1;                                                                      \
    register long r5 __asm__("r5") = (long)(text);                                                           \
    register long r6 __asm__("r6") = 1;                                                                      \
    register long r0 __asm__("r0");                                                                          \
    __asm__ volatile("trapa #0x13" : "=z"(r0) : "r"(r3), "r"(r4), "r"(r5), "r"(r6) : "memory", "t");        \
    (void)r0;                                                                                                \
  } while (0)
#endif

int main(void) {
  u32 x = 1, total = 0;
  for (u32 i = 0; i < 24000000; ++i) {
    x = x * 1103515245u + 12345u;
    total += x >> 16;
    if ((i & 0x3FFFF) == 0) {
#if SEVERAL
      switch ((i >> 18) & 3) {
        case 0:
          SITE_WRITE("a");
          break;
        case 1:
          SITE_WRITE("b");
          break;
        case 2:
          SITE_WRITE("c");
          break;
        default:
          SITE_WRITE("d");
          break;
      }
#else
      static const char letters[4] = {'a', 'b', 'c', 'd'};
      rt_syscall(4, 1, (long)&letters[(i >> 18) & 3], 1);
#endif
    }
  }
  put_char('\n');
  put_line("calls", total);
  return 0;
}

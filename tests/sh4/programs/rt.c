/*
 * Implements the run-time declared in rt.h. Every print goes through rt_syscall with call 4 on
 * descriptor 1, and exit uses call 252. put_udec builds its digits backward in a stack buffer, and
 * put_dec, put_hex64 and put_line are built from put_udec, put_hex, put_str and put_char. The
 * memory and string functions work one byte at a time.
 */
#include "rt.h"

// The one place that enters the kernel: trapa #0x13 with the call number in
// r3, arguments in r4-r6 and the result in r0.
__attribute__((noinline)) long rt_syscall(long number, long a, long b, long c) {
  register long r3 __asm__("r3") = number;
  register long r4 __asm__("r4") = a;
  register long r5 __asm__("r5") = b;
  register long r6 __asm__("r6") = c;
  register long r0 __asm__("r0");
  // The "memory" clobber makes pending stores to a buffer land before the trap and makes memory be
  // read again afterwards. The "t" clobber covers a change to the T bit.
  __asm__ volatile("trapa #0x13" : "=z"(r0) : "r"(r3), "r"(r4), "r"(r5), "r"(r6) : "memory", "t");
  return r0;
}

void rt_exit(int status) {
  rt_syscall(252, status, 0, 0);  // exit_group
  // Spins if the exit call ever returns, as the noreturn declaration requires.
  for (;;) {
  }
}

void put_str(const char* s) { rt_syscall(4, 1, (long)s, (long)strlen(s)); }
// The byte is written from the address of the parameter, so c must live in memory for the call.
void put_char(char c) { rt_syscall(4, 1, (long)&c, 1); }

void put_udec(u64 v) {
  // 24 bytes hold the 20 digits of the largest u64 plus the terminator at index 23.
  char buffer[24];
  int i = 23;
  buffer[i] = 0;
  do {
    buffer[--i] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  put_str(buffer + i);
}

void put_dec(s64 v) {
  if (v < 0) {
    put_char('-');
    // Adding 1 before negating avoids overflow at INT64_MIN. For v = -2^63, -(v+1) is 2^63-1, and
    // adding 1 as u64 gives 2^63.
    put_udec((u64)(-(v + 1)) + 1);
  } else {
    put_udec((u64)v);
  }
}

void put_hex(u32 v) {
  char buffer[9];
  for (int i = 7; i >= 0; --i) {
    // The digits fill from index 7 downward, so the output is always eight upper-case digits with
    // leading zeros; 255 prints as 000000FF.
    buffer[i] = "0123456789ABCDEF"[v & 15];
    v >>= 4;
  }
  buffer[8] = 0;
  put_str(buffer);
}

void put_hex64(u64 v) {
  put_hex((u32)(v >> 32));
  put_hex((u32)v);
}

void put_line(const char* label, u32 v) {
  put_str(label);
  put_str(": ");
  put_hex(v);
  put_char('\n');
}

void* memcpy(void* d, const void* s, size_t n) {
  unsigned char* dp = d;
  const unsigned char* sp = s;
  while (n--) *dp++ = *sp++;
  return d;
}

void* memmove(void* d, const void* s, size_t n) {
  unsigned char* dp = d;
  const unsigned char* sp = s;
  // When the destination starts below the source, a forward copy never overwrites a byte not yet
  // read. Otherwise copying from the end keeps an overlapping source intact.
  if (dp < sp) {
    while (n--) *dp++ = *sp++;
  } else {
    while (n--) dp[n] = sp[n];
  }
  return d;
}

void* memset(void* d, int c, size_t n) {
  unsigned char* dp = d;
  while (n--) *dp++ = (unsigned char)c;
  return d;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = a;
  const unsigned char* y = b;
  for (; n; --n, ++x, ++y) {
    // The bytes are compared as unsigned char, so 0x80 sorts above 0x7F.
    if (*x != *y) return *x - *y;
  }
  return 0;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

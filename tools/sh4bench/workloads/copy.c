// Memory workload: block copies between 64 KB buffers, by words and by bytes.
#include "rt.h"

#define SIZE 65536
static u32 src[SIZE / 4], dst[SIZE / 4];

static void copy_words(u32* d, const u32* s, u32 n) {
  while (n >= 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = s[3];
    d += 4;
    s += 4;
    n -= 4;
  }
  while (n--) *d++ = *s++;
}

static void copy_bytes(unsigned char* d, const unsigned char* s, u32 n) {
  while (n--) *d++ = *s++;
}

int main(void) {
  for (u32 i = 0; i < SIZE / 4; ++i) src[i] = i * 2654435761u;
  u32 check = 0;
  for (u32 pass = 0; pass < 1200; ++pass) {
    // The count falls short by pass & 7 words, so the tail loop runs too: pass 5 copies 16379
    // words, 4094 groups of four and 3 singles.
    copy_words(dst, src, SIZE / 4 - (pass & 7));
    // Writing at src plus pass & 3 bytes misaligns the destination in three passes of four; only
    // the first 16 KB are copied.
    copy_bytes((unsigned char*)src + (pass & 3), (const unsigned char*)dst, SIZE / 4);
    check += dst[pass * 37 % (SIZE / 4)] ^ src[pass];
  }
  put_line("copy", check);
  return 0;
}

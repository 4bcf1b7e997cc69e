/* A mixed integer load for the 68000 benchmark: table CRC-32, an insertion
 * sort of 16-bit keys, 16-bit multiplies and divides, byte copies. Only
 * 68000 instructions: no 32-bit multiply or divide (those would call the
 * compiler's support library, built for later family members). */

#ifndef ROUNDS
#define ROUNDS 160
#endif

void write_out(const char* buffer, unsigned long length);

static unsigned long crc_table[256];
static unsigned short keys[512];
static unsigned char buffer_a[1024], buffer_b[1024];

static void make_table(void) {
  for (unsigned long n = 0; n < 256; ++n) {
    unsigned long c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320UL ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}

static unsigned long crc(const unsigned char* p, unsigned long n, unsigned long c) {
  c = ~c;
  while (n--) c = crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

static void sort(unsigned short* a, int n) {
  for (int i = 1; i < n; ++i) {
    unsigned short v = a[i];
    int j = i - 1;
    while (j >= 0 && a[j] > v) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = v;
  }
}

static unsigned short mix(unsigned short x, unsigned short y) {
  unsigned long p = (unsigned long)x * y;                  /* MULU */
  unsigned short q = (unsigned short)(p >> 16) | 1;
  unsigned long r = p & 0xFFFF; /* below 65536: the quotient always fits */
  __asm__("divu.w %1,%0" : "+d"(r) : "d"(q));
  return (unsigned short)(r >> 16);
}

static void hex(unsigned long v, char* out) {
  for (int k = 7; k >= 0; --k) {
    out[k] = "0123456789abcdef"[v & 15];
    v >>= 4;
  }
}

int main(void) {
  make_table();
  unsigned long sum = 0;
  unsigned short seed = 12345;
  for (int round = 0; round < ROUNDS; ++round) {
    for (int k = 0; k < 512; ++k) {
      seed = (unsigned short)(seed * 25173u + 13849u);
      keys[k] = seed;
    }
    sort(keys, 512);
    for (int k = 0; k < 1024; ++k) buffer_a[k] = (unsigned char)(keys[k & 511] >> (k & 8));
    for (int k = 0; k < 1024; ++k) buffer_b[1023 - k] = buffer_a[k];
    sum = crc(buffer_b, 1024, sum);
    for (int k = 0; k < 511; ++k) sum += mix(keys[k], keys[k + 1]);
  }
  char line[9];
  hex(sum, line);
  line[8] = '\n';
  write_out(line, 9);
  return 0;
}

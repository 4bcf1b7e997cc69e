// A sound program's kind of work in a freestanding ARM program: table-driven
// CRC, sorting, fixed-point mixing with multiplies and saturation, and
// byte/halfword traffic. It prints its results, so qemu-arm and arm7run can be
// compared on them, and repeats the work as many times as its argument count
// asks (the benchmark runs it longer).

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef short s16;
typedef unsigned char u8;
typedef unsigned long long u64;
typedef long long s64;

long arm_syscall(long number, long a, long b, long c);

static void write_text(const char* s, u32 n) { arm_syscall(4, 1, (long)s, (long)n); }

static void put_hex(const char* label, u32 v) {
  char line[32];
  u32 n = 0;
  while (label[n] && n < 16) {
    line[n] = label[n];
    ++n;
  }
  line[n++] = ' ';
  for (int k = 7; k >= 0; --k) line[n++] = "0123456789abcdef"[(v >> (4 * k)) & 15];
  line[n++] = '\n';
  write_text(line, n);
}

static u32 crc_table[256];

static void make_crc_table(void) {
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
}

static u32 crc32(const u8* p, u32 n) {
  u32 c = 0xFFFFFFFFu;
  while (n--) c = crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

static u32 seed = 12345;
static u32 next(void) {
  seed = seed * 1103515245u + 12345u;
  return seed;
}

static s32 values[512];
static s16 left[1024], right[1024];
static s32 mixed[1024];

static void sort(s32* a, u32 n) {
  // Shell sort: compares, loads and stores with a varying stride.
  for (u32 gap = n / 2; gap > 0; gap /= 2) {
    for (u32 i = gap; i < n; ++i) {
      s32 v = a[i];
      u32 j = i;
      while (j >= gap && a[j - gap] > v) {
        a[j] = a[j - gap];
        j -= gap;
      }
      a[j] = v;
    }
  }
}

static s32 saturate16(s32 v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

static u32 mix(u32 volume_l, u32 volume_r) {
  u32 sum = 0;
  for (u32 i = 0; i < 1024; ++i) {
    s32 l = saturate16((left[i] * (s32)volume_l) >> 8);
    s32 r = saturate16((right[i] * (s32)volume_r) >> 8);
    s64 wide = (s64)l * r;
    mixed[i] = (l << 16) | (r & 0xFFFF);
    sum += (u32)mixed[i] ^ (u32)(wide >> 7);
  }
  return sum;
}

int main(int argc, char** argv) {
  (void)argv;
  u32 rounds = (u32)argc * (u32)argc * 4;
  make_crc_table();
  u32 total = 0;
  for (u32 round = 0; round < rounds; ++round) {
    for (u32 i = 0; i < 512; ++i) values[i] = (s32)(next() >> 4) - (1 << 27);
    sort(values, 512);
    u32 ordered = 1;
    for (u32 i = 1; i < 512; ++i) ordered &= values[i - 1] <= values[i];
    for (u32 i = 0; i < 1024; ++i) {
      left[i] = (s16)next();
      right[i] = (s16)(next() >> 16);
    }
    const u32 m = mix(0x140 + round, 0xC0 - round);
    const u32 c = crc32((const u8*)mixed, sizeof mixed);
    total += m ^ c ^ ordered;
    if (round < 2) {
      put_hex("sorted", ordered);
      put_hex("mix", m);
      put_hex("crc", c);
    }
  }
  put_hex("total", total);
  return (int)(total & 0x7F);
}

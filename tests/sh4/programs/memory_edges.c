// Memory at the ends of the program's segments and across its pages: the
// first words of the text segment (its ELF header), the last bytes of the
// page that holds the end of .bss, and stores of every size on both sides of
// each page boundary of a .bss array and of the stack, read back at other
// sizes.
#include "rt.h"

extern const unsigned char __executable_start[];
extern unsigned char _end[];

#define PAGES 3
static unsigned char area[PAGES * 4096 + 64] __attribute__((aligned(8)));

static u32 mix(u32 h, u32 v) { return (h ^ v) * 16777619u; }

// Stores of 1, 2, 4 and 8 bytes just below and at every 4 KB boundary of
// `p`'s address range, then a hash of the 64 bytes around each boundary read
// as bytes, halfwords, words and doublewords.
static u32 cross_pages(unsigned char* p, u32 size, u32 seed) {
  const u32 base = (u32)p;
  u32 h = 2166136261u;
  for (u32 edge = (base + 4095) & ~4095u; edge + 32 <= base + size; edge += 4096) {
    if (edge < base + 32) continue;
    volatile unsigned char* e = (volatile unsigned char*)edge;
    e[-1] = (unsigned char)(seed + 1);
    e[0] = (unsigned char)(seed + 2);
    *(volatile unsigned short*)(e - 4) = (unsigned short)(seed * 3);
    *(volatile unsigned short*)(e + 2) = (unsigned short)(seed * 5);
    *(volatile u32*)(e - 8) = seed * 7;
    *(volatile u32*)(e + 4) = seed * 11;
    *(volatile u64*)(e - 16) = (u64)seed * 0x9E3779B97F4A7C15ull;
    *(volatile u64*)(e + 8) = (u64)seed * 0xC2B2AE3D27D4EB4Full;
    for (int k = -32; k < 32; ++k) h = mix(h, e[k]);
    for (int k = -16; k < 16; ++k) h = mix(h, ((volatile unsigned short*)e)[k]);
    for (int k = -8; k < 8; ++k) h = mix(h, ((volatile u32*)e)[k]);
    for (int k = -4; k < 4; ++k) {
      const u64 d = ((volatile u64*)e)[k];
      h = mix(mix(h, (u32)d), (u32)(d >> 32));
    }
  }
  return h;
}

int main(void) {
  // The ELF header at the start of the text segment: its magic, class and
  // machine.
  const volatile u32* header = (const volatile u32*)__executable_start;
  put_line("header magic", header[0]);
  put_line("header class", header[1]);
  put_line("header machine", ((const volatile unsigned short*)__executable_start)[9]);

  // The last bytes of the page that holds the end of .bss: zeros, then what
  // is stored there.
  volatile unsigned char* page_end = (volatile unsigned char*)(((u32)_end + 4095) & ~4095u);
  u32 before = 0;
  for (int k = 1; k <= 16; ++k) before = before << 2 ^ page_end[-k];
  put_line("end of .bss zeros", before);
  *(volatile u32*)(page_end - 4) = 0xA5C3E1F0u;
  page_end[-5] = 0x7E;
  *(volatile unsigned short*)(page_end - 8) = 0xBEEF;
  put_line("end of .bss word", *(volatile u32*)(page_end - 4));
  put_line("end of .bss bytes", (u32)page_end[-1] << 8 | page_end[-5]);
  put_line("end of .bss half", *(volatile unsigned short*)(page_end - 8));

  u32 h = 0;
  for (u32 pass = 0; pass < 20; ++pass) h = mix(h, cross_pages(area, sizeof area, pass * 0x01010101u + 3));
  put_line(".bss pages", h);

  unsigned char local[2 * 4096 + 64] __attribute__((aligned(8)));
  memset(local, 0x5A, sizeof local);
  h = 0;
  for (u32 pass = 0; pass < 20; ++pass) h = mix(h, cross_pages(local, sizeof local, pass * 0x00FF00FFu + 9));
  put_line("stack pages", h);
  return 0;
}

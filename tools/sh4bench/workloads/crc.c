// Integer workload: table-driven CRC-32 over a 64 KB buffer, many passes.
#include "rt.h"

static u32 table[256];
static unsigned char buffer[65536];

int main(void) {
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    // Builds each entry with the reflected CRC-32 polynomial, one bit per step and eight steps per
    // byte value.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  u32 seed = 1;
  for (u32 i = 0; i < sizeof buffer; ++i) {
    seed = seed * 1103515245u + 12345u;
    buffer[i] = (unsigned char)(seed >> 16);
  }
  u32 total = 0;
  for (int pass = 0; pass < 400; ++pass) {
    // Each pass starts from a different value, so the passes give different CRCs and all of them
    // count in the total.
    u32 c = 0xFFFFFFFFu ^ (u32)pass;
    for (u32 i = 0; i < sizeof buffer; ++i) c = table[(c ^ buffer[i]) & 0xFF] ^ (c >> 8);
    total += ~c;
  }
  put_line("crc", total);
  return 0;
}

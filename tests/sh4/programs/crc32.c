// CRC-32 (reflected 0xEDB88320) of generated buffers, bitwise and by table.
#include "rt.h"

// Entry i holds the CRC remainder of byte value i after eight reflected shift steps, and crc_table
// reads it. make_table must therefore run first, which main does before any CRC.
static u32 table[256];

static void make_table(void) {
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
}

static u32 crc_bitwise(const unsigned char* p, u32 n) {
  u32 c = 0xFFFFFFFFu;
  while (n--) {
    c ^= *p++;
    // -(c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is XORed
    // in without a branch. This gives the same step as the conditional in make_table.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & -(c & 1));
  }
  return ~c;
}

static u32 crc_table(const unsigned char* p, u32 n) {
  u32 c = 0xFFFFFFFFu;
  while (n--) c = table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

static unsigned char buffer[5000];

int main(void) {
  make_table();
  put_line("check", crc_table((const unsigned char*)"123456789", 9));
  u32 seed = 12345;
  for (u32 i = 0; i < sizeof buffer; ++i) {
    seed = seed * 1103515245u + 12345u;
    buffer[i] = (unsigned char)(seed >> 16);
  }
  u32 a = 0, b = 0;
  for (u32 len = 0; len <= sizeof buffer; len += 997) {
    a = crc_table(buffer, len);
    b = crc_bitwise(buffer, len);
    put_line("table", a);
    put_line("bits ", b);
  }
  // Only the last pair, for a length of 4985, decides the status. It is the low seven bits of the
  // CRC when both methods agree, and 1 otherwise.
  return (a == b) ? (int)(a & 0x7F) : 1;
}

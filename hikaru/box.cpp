// The master/slave box: 64 bytes that both SH-4s see (the master at
// 0x14000000, the slave at 0x10000000), through which they pass words. Only
// some offsets are ports, each of a fixed width; three of them can be
// written but not read.

#include "common/bounded_memory.h"
#include "hikaru/hikaru.h"

namespace vesk {

namespace {

constexpr const char* kWordWidth = "a port of the master and slave box is 32 bits wide";
constexpr const char* kPort2eWidth = "the port 2E of the master and slave box is 16 bits wide";

bool readable_word(uint32_t b) { return b == 0x00 || b == 0x08 || b == 0x0C || b == 0x10 || b == 0x14; }
bool write_only_word(uint32_t b) { return b == 0x20 || b == 0x24 || b == 0x28; }

}  // namespace

bool Hikaru::read_box(uint32_t a, unsigned size, uint64_t& value) {
  const uint32_t b = a & 0xFF;
  if (b > 0x2E) return false;
  if (readable_word(b)) {
    if (size != 4) memory_error(kWordWidth, a, size);
  } else if (b == 0x2E) {
    if (size != 2) memory_error(kPort2eWidth, a, size);
  } else {
    return false;
  }
  value = bounded_read(box, a & 0x3F, size);
  return true;
}

bool Hikaru::write_box(uint32_t a, unsigned size, uint64_t value) {
  const uint32_t b = a & 0xFF;
  if (b > 0x2E) return false;
  if (readable_word(b) || write_only_word(b)) {
    if (size != 4) memory_error(kWordWidth, a, size);
  } else if (b == 0x2E) {
    if (size != 2) memory_error(kPort2eWidth, a, size);
  } else {
    return false;
  }
  bounded_write(box, a & 0x3F, size, value);
  return true;
}

}  // namespace vesk

// The board's own small registers on the SH-4 buses. The master/slave box:
// 64 bytes that both SH-4s see (the master at 0x14000000, the slave at
// 0x10000000), through which they pass words. Only some offsets are ports,
// each of a fixed width; three of them can be written but not read. And the
// slave's configuration space at 0x14000800, whose identity word is all the
// programs read of it.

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

bool Hikaru::read_configuration(uint32_t a, unsigned size, uint64_t& value) {
  if (a != 0x14000800) return false;
  if (size != 4) memory_error("14000800 is 32 bits wide", 0x14000800, size);
  value = 0x17C311DB;
  return true;
}

bool Hikaru::write_configuration(uint32_t a, unsigned size, uint64_t value) {
  // The configuration space takes its words and keeps none of them.
  const uint32_t offset = a - 0x14000804;
  if (offset == 0 || offset == 12 || offset == 16 || offset == 20 || offset == 24) {
    if (size != 4) memory_error("the configuration space at 14000800 is 32 bits wide", a, size);
    return true;
  }
  if (offset == 9) {
    if (size != 1) memory_error("1400080D is 8 bits wide", 0x1400080D, size);
    return true;
  }
  return false;
}

}  // namespace vesk

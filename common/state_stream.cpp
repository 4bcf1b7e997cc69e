#include "common/state_stream.h"

#include <cstring>

namespace vesk {

namespace {

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool StateStream::write_item(const void* data, uint32_t size) {
  if (file == nullptr || mode != kWrite) return false;
  uint8_t count[4];
  put_le32(count, size);
  if (std::fwrite(count, 1, 4, file) != 4) return false;
  if (size != 0 && std::fwrite(data, 1, size, file) != size) return false;
  return std::ferror(file) == 0;
}

bool StateStream::read_item(void* buffer, uint32_t size) {
  if (file == nullptr || mode != kRead) return false;
  uint8_t count[4];
  if (std::fread(count, 1, 4, file) != 4 || get_le32(count) != size) {
    std::fputs("ERROR: state: item of another size, made by another build?\n", stderr);
    return false;
  }
  if (size != 0 && std::fread(buffer, 1, size, file) != size) return false;
  return std::ferror(file) == 0;
}

uint32_t StateStream::peek_item_size() {
  if (file == nullptr || mode != kRead) return 0;
  long where = std::ftell(file);
  if (where < 0) return 0;
  uint8_t count[4];
  size_t n = std::fread(count, 1, 4, file);
  if (std::fseek(file, where, SEEK_SET) != 0) return 0;
  return n == 4 ? get_le32(count) : 0;
}

bool StateStream::skip_item() {
  if (file == nullptr || mode != kRead) return false;
  uint8_t count[4];
  if (std::fread(count, 1, 4, file) != 4) return false;
  return std::fseek(file, static_cast<long>(get_le32(count)), SEEK_CUR) == 0;
}

}  // namespace vesk

/*
 * Frames save-state items as a 4-byte little-endian count followed by the bytes. Reading compares
 * the count with the expected size before anything is read into the buffer; peeking restores the
 * position through ftell and fseek, and skipping seeks past the count's bytes.
 */
#include "common/state_stream.h"

#include "common/byte_order.h"
#include "common/log.h"

namespace vesk {

bool StateStream::write_item(const void* data, uint32_t size) {
  if (file == nullptr || mode != kWrite) return false;
  uint8_t count[4];
  store_le32(count, size);
  if (std::fwrite(count, 1, 4, file) != 4) return false;
  if (size != 0 && std::fwrite(data, 1, size, file) != size) return false;
  return std::ferror(file) == 0;
}

bool StateStream::read_item(void* buffer, uint32_t size) {
  if (file == nullptr || mode != kRead) return false;
  uint8_t count[4];
  // A short read of the count gives the same message as a count that differs.
  if (std::fread(count, 1, 4, file) != 4 || load_le32(count) != size) {
    log_error("state: item of another size, made by another build?\n");
    return false;
  }
  if (size != 0 && std::fread(buffer, 1, size, file) != size) return false;
  return std::ferror(file) == 0;
}

uint32_t StateStream::peek_item_size() {
  if (file == nullptr || mode != kRead) return 0;
  // 0 stands for the end and for any failure alike, so a zero-sized item cannot be told from them.
  long where = std::ftell(file);
  if (where < 0) return 0;
  uint8_t count[4];
  size_t n = std::fread(count, 1, 4, file);
  if (std::fseek(file, where, SEEK_SET) != 0) return 0;
  return n == 4 ? load_le32(count) : 0;
}

bool StateStream::skip_item() {
  if (file == nullptr || mode != kRead) return false;
  uint8_t count[4];
  if (std::fread(count, 1, 4, file) != 4) return false;
  // The seek is not bounded by any file size; StateWalk::skip checks the fit first.
  return std::fseek(file, static_cast<long>(load_le32(count)), SEEK_CUR) == 0;
}

}  // namespace vesk

/*
 * Reading walks bound each item by end_, the file size given at construction, and check size and
 * fit before handing the read or skip to StateStream. Messages name the direction through
 * log_error.
 */
#include "common/state_walk.h"

#include <cstdio>

#include "common/log.h"

namespace vesk {

uint64_t StateWalk::left() const {
  const long at = std::ftell(stream_->file);
  // A position past end_ gives 0.
  if (at < 0 || uint64_t(at) > end_) return 0;
  return end_ - uint64_t(at);
}

bool StateWalk::fits(uint32_t size) const {
  // The count's 4 bytes and then the item's, compared against what is left
  // rather than added to the position, so no sum can wrap.
  const uint64_t rest = left();
  // With 10 bytes left, an item of 6 fits (4 + 6) and one of 7 does not.
  return rest >= 4 && size <= rest - 4;
}

bool StateWalk::read(void* buffer, uint32_t size) {
  // The size is checked first, so a mismatch is told as another build even when the item would
  // also run past the end.
  if (peek() != size) {
    log_error("state: item of another size, made by another build?\n");
    return false;
  }
  if (!fits(size)) {
    log_error("state: an item runs past the end of the file\n");
    return false;
  }
  return stream_->read_item(buffer, size);
}

bool StateWalk::memory(std::span<uint8_t> memory) {
  const uint32_t size = uint32_t(memory.size());
  if (saving()) return stream_->write_item(memory.data(), size);
  if (applying()) return read(memory.data(), size);
  // Checking compares only the size, then passes over the bytes.
  if (peek() != size) {
    log_error("state: item of another size, made by another build?\n");
    return false;
  }
  return skip();
}

bool StateWalk::skip() {
  // At the end, peek gives 0 and fits(0) still needs the count's 4 bytes, so an end is refused
  // here.
  if (!fits(peek())) {
    log_error("state: an item runs past the end of the file\n");
    return false;
  }
  return stream_->skip_item();
}

bool StateWalk::fail(std::string_view text) const {
  log_error("%s state: %.*s\n", saving() ? "save" : "load", int(text.size()), text.data());
  return false;
}

bool StateWalk::cannot(std::string_view saved, std::string_view loaded) const {
  // The loaded part is used only while reading and only when given.
  const std::string_view part = saving() || loaded.empty() ? saved : loaded;
  log_error("%s state: cannot %s %.*s\n", saving() ? "save" : "load", saving() ? "save" : "load",
            int(part.size()), part.data());
  return false;
}

}  // namespace vesk

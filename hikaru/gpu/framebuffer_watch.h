#pragma once

// The Hikaru board's record of which 4 KB pages of framebuffer RAM were
// written since the renderer last read them.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vesk {

class Sh4;

// The board's record of which 4 KB pages of framebuffer RAM were written
// since the renderer last read them. The renderer keeps a pointer to it.
struct FramebufferWatch {
  static constexpr uint32_t kPages = 2048;  // 8 MB of framebuffer RAM

  // The master SH-4, whose deferred pages tell of its own direct writes.
  Sh4* cpu = nullptr;
  // The SH-4 page number (address >> 12) of the first framebuffer page.
  uint32_t first_page = 0x1B000;
  // Raised by the renderer each time it has read the framebuffer.
  uint64_t stamp = 1;
  std::vector<uint64_t> page_stamps = std::vector<uint64_t>(kPages, 0);

  // Bytes [offset, offset + length) of framebuffer RAM were written: their
  // pages take the current stamp. Nothing for an empty range or one that
  // starts past the framebuffer; a range running past its end stops at the
  // last page.
  void stamp_pages(uint64_t offset, uint64_t length) {
    if (length == 0 || offset >= uint64_t{kPages} << 12) return;
    // The length is capped so that the sum cannot wrap.
    const uint64_t last = (offset + std::min<uint64_t>(length - 1, uint64_t{kPages} << 12)) >> 12;
    for (uint64_t page = offset >> 12; page <= last && page < kPages; ++page) page_stamps[page] = stamp;
  }
  // Every page takes the current stamp: the renderer reads them all again.
  void stamp_all() { std::fill(page_stamps.begin(), page_stamps.end(), stamp); }
};

}  // namespace vesk

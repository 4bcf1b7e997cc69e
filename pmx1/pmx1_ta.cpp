// The TA op. The Neon 250 has no fixed tile accelerator: the thread program
// bins the strips, and this op does the heavy part of each step. Its list
// form walks an input list of strips, copies each strip's parameter words
// and vertices into the parameter buffer, works out the 32 x 16-pixel tiles
// each of its six triangles can touch, and then hands the thread one
// (tile, object-list entry) pair per call. Its FIFO form moves a word pair
// from the thread's FIFO into two registers.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "pmx1/pmx1_core.h"

namespace vesk {

namespace {

constexpr uint32_t end_of_list = 0x80000000;
constexpr uint32_t buffer_full = 0xC0000000;

const char* const read_outside = "a read outside the frame buffer is not emulated, end of list";
const char* const copy_outside = "a copy outside the frame buffer is not emulated, end of list";
const char* const shadow_strip = "a strip with the shadow bit, its vertices taken as without";

// The tile window and the frame's limits: the effective last column and row
// are the smaller of the window's and the mode's.
struct Window {
  int32_t first_col, last_col, first_row, last_row, eff_last_col, eff_last_row;
  explicit Window(const Pmx1TaState& ta) {
    first_col = static_cast<int32_t>((ta.window >> 24) & 0x3F);
    last_col = static_cast<int32_t>((ta.window >> 16) & 0x3F);
    first_row = static_cast<int32_t>((ta.window >> 8) & 0x7F);
    last_row = static_cast<int32_t>(ta.window & 0x7F);
    eff_last_col = std::min(last_col, static_cast<int32_t>((ta.mode >> 24) & 0x3F));
    eff_last_row = std::min(last_row, static_cast<int32_t>((ta.mode >> 16) & 0x7F));
  }
};

class TaWalk {
 public:
  TaWalk(Pmx1Core& core) : c(core), ta(*core.ta_state) {}

  // One call of the list form: X and Y, the tile number and the entry, or
  // a marker in X.
  void next(uint32_t& x, uint32_t& y) {
    if (ta.active == 0) return end(x, y);
    while (true) {
      if (ta.tiling != 0 && next_tile(x, y)) return;
      ta.tiling = 0;
      if (ta.input_read >= ta.input_length) return end(x, y);
      uint32_t control;
      if (!c.read_ta_input(control)) return end(x, y);
      if (control & 0x80000000) {
        ta.header_words = 3;
        if (control & 0x01000000) {
          ta.header_words = 5;
          c.warn_ta(0x10, shadow_strip);
        }
        if (!c.read_ta_input(ta.vertex_page) || !c.read_ta_input(ta.next_page)) return end(x, y);
        for (uint32_t i = 0; i < ta.header_words; ++i) {
          if (!c.read_ta_input(ta.header[i])) return end(x, y);
        }
      }
      uint32_t mask = (control >> 25) & 0x3F;
      if (mask == 0) continue;
      uint32_t skip = (control >> 21) & 7;
      uint32_t vertices = 8 - static_cast<uint32_t>(__builtin_ctz(mask));
      uint32_t h = std::min<uint32_t>(ta.header_words, 5);
      uint32_t n = vertices * (skip + 3);
      if (uint64_t{ta.param_used} + h + n > ta.param_size) {
        ta.active = 0;
        ta.tiling = 0;
        x = buffer_full;
        y = 0;
        return;
      }
      uint32_t dest = ta.param_base + 4 * ta.param_used;
      if (!copy(dest, control & 0x3FF, h, n)) return end(x, y);
      ta.entry = (control & 0x7FE00000) | ((((ta.param_base >> 2) & 0x3FFFF) + ta.param_used) & 0x1FFFFF);
      ta.param_used += h + n;
      if (tile_boxes(dest + 4 * h, skip + 3, mask)) {
        ta.tiling = 1;
        ta.cursor[0] = ta.bounds[0];
        ta.cursor[1] = ta.bounds[2];
      }
    }
  }

 private:
  Pmx1Core& c;
  Pmx1TaState& ta;

  void end(uint32_t& x, uint32_t& y) {
    ta.active = 0;
    ta.tiling = 0;
    x = end_of_list;
    y = 0;
  }

  // A pmx1 address of `length` bytes: its window bits, then video RAM.
  bool inside(uint32_t address, uint32_t length) const {
    if (address >> 26 != (*c.ta_window & 0x3F)) return false;
    return uint64_t{address & 0x3FFFFFF} + length <= c.ta_vram.size();
  }

  uint32_t load(uint32_t address) const {
    uint32_t v;
    std::memcpy(&v, c.ta_vram.data() + (address & 0x3FFFFFF), 4);
    return v;
  }
  void store(uint32_t address, uint32_t v) { std::memcpy(c.ta_vram.data() + (address & 0x3FFFFFF), &v, 4); }

  // Address of vertex word i of the strip: from `first` words into the
  // vertex page, going on at the start of next_page's page.
  uint32_t source(uint32_t first, uint32_t i) const {
    uint32_t k = first + i;
    if (k < 1024) return (ta.vertex_page & 0xFFFFF000) + 4 * k;
    return (ta.next_page & 0xFFFFF000) + 4 * (k - 1024);
  }

  // The header then the vertex words, word by word; false when a word lies
  // outside video RAM (what was written before stays written and reported).
  bool copy(uint32_t dest, uint32_t first, uint32_t h, uint32_t n) {
    bool fast = inside(dest, 4 * (h + n)) && (dest & 3) == 0;
    if (fast) {
      uint32_t in_first = std::min(n, 1024 - first);
      fast = inside(source(first, 0), 4 * in_first) &&
             (in_first == n || inside(source(first, in_first), 4 * (n - in_first)));
    }
    if (fast) {
      // Every word is known to be inside: the same copy in the same order
      // without the checks.
      for (uint32_t i = 0; i < h; ++i) store(dest + 4 * i, ta.header[i]);
      for (uint32_t i = 0; i < n; ++i) store(dest + 4 * (h + i), load(source(first, i)));
      c.ta_written(dest & 0x3FFFFFF, 4 * (h + n));
      return true;
    }
    uint32_t done = 0;
    bool ok = true;
    for (uint32_t i = 0; i < h + n && ok; ++i) {
      uint32_t v = 0;
      if (i < h) {
        v = ta.header[i];
      } else if (inside(source(first, i - h), 4)) {
        v = load(source(first, i - h));
      } else {
        c.warn_ta(0x01, read_outside);
        ok = false;
        break;
      }
      uint32_t at = dest + 4 * i;
      if ((at & 3) != 0 || !inside(at, 4)) {
        c.warn_ta(0x02, copy_outside);
        ok = false;
        break;
      }
      store(at, v);
      ++done;
    }
    if (done != 0) c.ta_written(dest & 0x3FFFFFF, 4 * done);
    return ok;
  }

  // The six boxes and their union; true when the union holds a tile.
  bool tile_boxes(uint32_t vertex_at, uint32_t stride, uint32_t mask) {
    Window w(ta);
    int32_t* bounds = ta.bounds;
    bounds[0] = INT_MAX;
    bounds[1] = INT_MIN;
    bounds[2] = INT_MAX;
    bounds[3] = INT_MIN;
    for (uint32_t k = 0; k < 6; ++k) {
      int32_t* box = ta.boxes[k];
      box[0] = 1;
      box[1] = 0;
      box[2] = 1;
      box[3] = 0;
      if (!((mask >> (5 - k)) & 1)) continue;
      float xs[3], ys[3];
      bool finite = true;
      for (uint32_t v = 0; v < 3; ++v) {
        uint32_t at = vertex_at + 4 * stride * (k + v);
        uint32_t xw = load(at), yw = load(at + 4);
        std::memcpy(&xs[v], &xw, 4);
        std::memcpy(&ys[v], &yw, 4);
        finite = finite && std::isfinite(xs[v]) && std::isfinite(ys[v]);
      }
      if (!finite) continue;
      double lo_x = std::floor(std::min({xs[0], xs[1], xs[2]}) * 0.03125);
      double hi_x = std::floor(std::max({xs[0], xs[1], xs[2]}) * 0.03125);
      double lo_y = std::floor(std::min({ys[0], ys[1], ys[2]}) * 0.0625);
      double hi_y = std::floor(std::max({ys[0], ys[1], ys[2]}) * 0.0625);
      // Only a last column or row left of or above the screen by more than
      // one tile empties the box; a first one there is clamped to the window.
      if (hi_x < -1 || hi_y < -1) continue;
      int32_t first_col = static_cast<int32_t>(std::max<double>(w.first_col, std::min(63.0, lo_x)));
      int32_t last_col = static_cast<int32_t>(std::min<double>(w.eff_last_col, hi_x));
      int32_t first_row = static_cast<int32_t>(std::max<double>(w.first_row, std::min(127.0, lo_y)));
      int32_t last_row = static_cast<int32_t>(std::min<double>(w.eff_last_row, hi_y));
      if (last_col < first_col || last_row < first_row) continue;
      box[0] = first_col;
      box[1] = last_col;
      box[2] = first_row;
      box[3] = last_row;
      bounds[0] = std::min(bounds[0], first_col);
      bounds[1] = std::max(bounds[1], last_col);
      bounds[2] = std::min(bounds[2], first_row);
      bounds[3] = std::max(bounds[3], last_row);
    }
    return bounds[0] <= bounds[1] && bounds[2] <= bounds[3];
  }

  // The next tile under the cursor that some box holds; false when the
  // strip has none left.
  bool next_tile(uint32_t& x, uint32_t& y) {
    const int32_t* b = ta.bounds;
    // Boxes never leave 64 columns and 128 rows; a union beyond them (a
    // broken saved state) finishes the strip rather than walking it.
    if (b[0] < 0 || b[1] > 63 || b[2] < 0 || b[3] > 127) return false;
    Window w(ta);
    while (ta.cursor[1] <= b[3]) {
      int32_t col = ta.cursor[0], row = ta.cursor[1];
      if (col + 1 > b[1]) {
        ta.cursor[0] = b[0];
        ta.cursor[1] = row + 1;
      } else {
        ta.cursor[0] = col + 1;
      }
      uint32_t mask = 0;
      for (uint32_t k = 0; k < 6; ++k) {
        const int32_t* box = ta.boxes[k];
        if (box[0] <= col && col <= box[1] && box[2] <= row && row <= box[3]) mask |= 1u << (5 - k);
      }
      if (mask == 0) continue;
      // The row length counts the window's own last column.
      int32_t width = w.last_col - w.first_col + 1;
      x = static_cast<uint32_t>((col - w.first_col) + (row - w.first_row) * width) & 0xFFF;
      y = mask << 25 | (ta.entry & 0x81FFFFFF);
      return true;
    }
    return false;
  }
};

}  // namespace

bool Pmx1Core::read_ta_input(uint32_t& word) {
  TaState& ta = *ta_state;
  if (ta.input_read >= ta.input_length) return false;
  uint32_t i = ta.input_read;
  ta.input_read += 1;
  uint32_t address = (ta.pages[(i >> 10) & 3] << 12) | ((i << 2) & 0xFFC);
  if (address >> 26 != (*ta_window & 0x3F) || uint64_t{address & 0x3FFFFFF} + 4 > ta_vram.size()) {
    warn_ta(0x01, read_outside);
    return false;
  }
  std::memcpy(&word, ta_vram.data() + (address & 0x3FFFFFF), 4);
  return true;
}

uint32_t Pmx1Core::feed_ta(uint32_t thread, uint32_t w) {
  uint32_t& x = regs.bank[0][(w >> 14) & 31];
  uint32_t& y = regs.bank[1][(w >> 9) & 31];
  uint32_t form = (w >> 5) & 15, field = (w >> 19) & 31;
  if (form == 6 && field == 0) {
    uint32_t p0, p1;
    if (!pop_pair(thread, p0, p1)) return pmx1_stop;
    x = p0;
    y = p1;
    return pmx1_go_on;
  }
  if (form == 8 && field == 4) {
    uint32_t rx = 0, ry = 0;
    TaWalk(*this).next(rx, ry);
    x = rx;
    y = ry;
    return pmx1_go_on;
  }
  return pmx1_stop;
}

}  // namespace vesk

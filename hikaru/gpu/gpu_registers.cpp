// The GPU's register windows, its interrupts, the video line registers with
// the frame-end layer snapshot, the framebuffer blit and the texture
// transfer engine (IDMA).

#include <cstdarg>
#include <cstring>

#include "common/bounded_memory.h"
#include "common/byte_order.h"
#include "common/log.h"
#include "hikaru/gpu/gpu.h"
#include "hikaru/gpu/texture_ram.h"

namespace vesk {

namespace {

// Block A offsets (0x15000000).
constexpr uint32_t kIdmaTable = 0x0C;
constexpr uint32_t kIdmaCount = 0x10;
constexpr uint32_t kIdmaBusy = 0x14;
constexpr uint32_t kCpControl = 0x58;
constexpr uint32_t kMask = 0x84;
constexpr uint32_t kPending = 0x88;
constexpr uint32_t kTextureMode = 0x8C;

// Block B offsets (0x1A000000): four interrupt sources (bit 0 each), their
// summary, the video status and the CP status.
constexpr uint32_t kSources[4] = {0x08, 0x0C, 0x10, 0x14};
constexpr uint32_t kSummary = 0x18;
constexpr uint32_t kVideo = 0x1C;
constexpr uint32_t kCpStatus = 0x24;

// Both ends are included.
bool in(uint32_t a, uint32_t first, uint32_t last) { return a >= first && a <= last; }

}  // namespace

void Gpu::eurasia_fail(const char* text, uint32_t address, uint32_t value) const {
  fatal_error("eurasia: %s (%08X = %08X)", text, address, value);
}

// Called after every change to the mask, pending or source registers; nothing happens when no
// callback is set.
void Gpu::raise_interrupt() const {
  if (callbacks_.interrupt) callbacks_.interrupt();
}

// Bits 0-3 of the summary mirror bit 0 of the four sources.
void Gpu::recompute_1a18(bool bit2) {
  // Bits above 3 keep their values; for example sources 0x08 and 0x10 set give 0x5 in bits 0-3.
  uint32_t v = regs_.b[kSummary / 4] & ~0xFu;
  for (unsigned i = 0; i < 4; ++i) v |= (regs_.b[kSources[i] / 4] & 1) << i;
  if (bit2) v |= 0x4;
  regs_.b[kSummary / 4] = v;
}

// Pending bit 7 says whether any of block B's four sources is set.
void Gpu::recompute_pending_bit7() {
  uint32_t& p = regs_.a[kPending / 4];
  // Bit 7 follows the summary, whatever was written to it before.
  p = (regs_.b[kSummary / 4] & 0xF) ? (p | 0x80) : (p & ~0x80u);
}

void Gpu::set_held(bool gpu, bool display) {
  regs_.held = gpu;
  regs_.display_held = display;
}

// Block B is zeroed, so pending bit 7 must drop to match the now-empty summary.
void Gpu::clear_display_registers() {
  std::memset(regs_.b, 0, sizeof regs_.b);
  std::memset(regs_.layer, 0, sizeof regs_.layer);
  std::memset(regs_.dma, 0, sizeof regs_.dma);
  layer_setup_ = GpuLayerSetup{};
  regs_.a[kPending / 4] &= ~0x80u;
}

void Gpu::clear_transfers() {
  // The MIE's port D stops the command processor: its run ends without the
  // end-of-list interrupt, and the start bit of its control register drops.
  close_open_mesh();
  cp_.running = 0;
  regs_.a[kCpControl / 4] &= ~0x80u;
  raise_interrupt();
}

HikaruGpu::Context Gpu::context() const {
  Context c;
  c.cp_pc = cp_.pc;
  c.cp_running = cp_.running != 0;
  c.cp_state = regs_.a[kCpControl / 4];
  c.register_1a24 = regs_.b[kCpStatus / 4];
  c.interrupt_mask = regs_.a[kMask / 4];
  c.interrupt_pending = regs_.a[kPending / 4];
  c.status_1a18 = regs_.b[kSummary / 4];
  return c;
}

// ---- Reads ----

bool Gpu::read(uint32_t address, unsigned size, uint64_t& value) {
  // Cleared first, so accepted addresses with no stored register read as zero.
  value = 0;
  if (size == 2) {
    // Only these two addresses accept 16-bit reads.
    if (address == 0x00400000) {
      value = regs_.reg16;
      return true;
    }
    if (address == 0x15000010) {
      value = regs_.a[kIdmaCount / 4] & 0xFFFF;
      return true;
    }
    memory_error("a read of the graphics chips of that size", address, size);
  }
  if (size != 4) memory_error("a read of the graphics chips of that size", address, size);
  const uint32_t a = address;
  if (a == 0x00400000) {
    value = regs_.reg16;
    return true;
  }
  if (in(a, 0x15000000, 0x150000FF)) {
    const uint32_t offset = a & 0xFF;
    // Only these three block A registers are readable; the rest return false.
    if (offset == kIdmaCount || offset == kIdmaBusy || offset == kPending) {
      value = regs_.a[offset / 4];
      return true;
    }
    return false;
  }
  // Accepted and read as zero.
  if (a == 0x15002000 || in(a, 0x15002800, 0x1500284B)) return true;
  if (in(a, 0x15000000, 0x15FFFFFF)) return false;
  if (a == 0x18001000) {
    value = 0x17C711DB;
    return true;
  }
  if (in(a, 0x1A000000, 0x1A00013F)) {
    const uint32_t offset = a & 0x1FF;
    // Readable block B registers; other offsets in the range return false.
    if (offset == kSummary || offset == kVideo || offset == 0x20 || offset == kCpStatus || offset == 0x100) {
      value = regs_.b[offset / 4];
      return true;
    }
    return false;
  }
  if (in(a, 0x1A000180, 0x1A0001BF)) {
    // Each layer block has 16 registers; for example 0x1A000204 reads layer[1][1].
    value = regs_.layer[0][(a & 0x3F) / 4];
    return true;
  }
  if (in(a, 0x1A000200, 0x1A00023F)) {
    value = regs_.layer[1][(a & 0x3F) / 4];
    return true;
  }
  if (a == 0x1A08006C) return true;
  return false;
}

// ---- Writes ----

bool Gpu::write(uint32_t address, unsigned size, uint64_t value64) {
  // The only 16-bit write accepted.
  if (size == 2 && address == 0x00400000) {
    regs_.reg16 = uint16_t(value64);
    return true;
  }
  if (size != 4) memory_error("a write to the graphics chips of that size", address, size);
  const uint32_t a = address;
  const uint32_t value = uint32_t(value64);
  if (a == 0x00400000) {
    regs_.reg16 = uint16_t(value);
    return true;
  }
  if (in(a, 0x15000000, 0x150000FF)) return write_block_a(a & 0xFF, value);
  // These registers take only one value each and are not stored.
  if (a == 0x1502C100) {
    if (value != 9) fail("write to 1502C100 not known", value);
    return true;
  }
  if (a == 0x1502C104) {
    if (value != 6) fail("write to 1502C104 not known", value);
    return true;
  }
  if (a == 0x15040E00) {
    if (value != 0) fail("write to 15040E00 not known", value);
    return true;
  }
  if (in(a, 0x15000000, 0x15FFFFFF)) return false;
  if (in(a, 0x18001000, 0x1800101F)) {
    // Eight registers, indexed by the low 5 bits.
    regs_.c[(a & 0x1F) / 4] = value;
    return true;
  }
  if (in(a, 0x1A000000, 0x1A000103)) return write_block_b(a, a & 0x1FF, value);
  if (in(a, 0x1A000180, 0x1A0001BF)) {
    regs_.layer[0][(a & 0x3F) / 4] = value;
    return true;
  }
  if (in(a, 0x1A000200, 0x1A00023F)) {
    regs_.layer[1][(a & 0x3F) / 4] = value;
    return true;
  }
  if (a == 0x1A020000) {
    if (value != 0x53454741) eurasia_fail("write not known", a, value);  // "SEGA"
    return true;
  }
  if (a == 0x1A0A1600) {
    if (value != 1) eurasia_fail("write not known", a, value);
    return true;
  }
  if (a == 0x1A0A1FFC) {
    if (value != 0x83709075 && value != 0x83709076) eurasia_fail("write not known", a, value);
    return true;
  }
  if (in(a, 0x1A040000, 0x1A04000F)) {
    regs_.dma[(a & 0xF) / 4] = value;
    // Writing bit 0 of the fourth register starts the copy at once with the first three, so those
    // must be written before it.
    if ((a & 0xF) == 0xC && (value & 1)) blit();
    return true;
  }
  return false;
}

bool Gpu::write_block_a(uint32_t offset, uint64_t value64) {
  const uint32_t value = uint32_t(value64);
  uint32_t* r = regs_.a;
  // Offsets past 0x98 are not handled.
  if (offset > 0x98) return false;
  switch (offset) {
    case kMask:
      r[kMask / 4] = value;
      recompute_pending_bit7();
      raise_interrupt();
      return true;
    case kPending:
      // An AND-acknowledge: the bits written as zero clear.
      r[kPending / 4] &= value;
      recompute_pending_bit7();
      raise_interrupt();
      return true;
    case kTextureMode:
      if (value != kTextureRamInterleavedMode && value != kTextureRamPlainMode)
        fail("texture RAM mode not known", value);
      r[kTextureMode / 4] = value;
      return true;
    case 0x80:
    case 0x90:
    case 0x94:
    case 0x98:
      r[offset / 4] = value;
      return true;
    case kIdmaBusy:
      // A 1 in bit 0 loads the transfer count; any write then sets busy from what remains.
      if (value & 1) regs_.idma_remaining = r[kIdmaCount / 4];
      r[kIdmaBusy / 4] = regs_.idma_remaining != 0 ? 1 : 0;
      return true;
    case kCpControl:
      r[kCpControl / 4] = value;
      // The value 3 starts the command processor; any other value clears the CP status.
      if (value == 3) {
        start_cp();
      } else {
        regs_.b[kCpStatus / 4] = 0;
      }
      return true;
    default:
      break;
  }
  // Plain stored registers; offsets 0x0C and 0x10 (table and count) land here.
  if (offset <= 0x10 || in(offset, 0x18, 0x34) || in(offset, 0x38, 0x54) || in(offset, 0x70, 0x78)) {
    r[offset / 4] = value;
    return true;
  }
  return false;
}

bool Gpu::write_block_b(uint32_t address, uint32_t offset, uint32_t value) {
  uint32_t* r = regs_.b;
  switch (offset) {
    case 0x08:
    case 0x0C:
    case 0x10:
    case 0x14:
      // Only 0 or 1 is accepted: writing 1 clears that source's bit 0, and the summary and pending
      // bit 7 follow.
      if (value > 1) eurasia_fail("interrupt acknowledge not known", address, value);
      r[offset / 4] &= ~value;
      recompute_1a18(false);
      recompute_pending_bit7();
      raise_interrupt();
      return true;
    case 0x00:
    case 0x04:
    case 0xC4:
    case 0xD0:
    case 0x100:
      r[offset / 4] = value;
      return true;
    case kCpStatus:
      // CP status keeps a written value only while the control register holds 3.
      r[kCpStatus / 4] = regs_.a[kCpControl / 4] == 3 ? value : 0;
      return true;
    default:
      break;
  }
  if (in(offset, 0x80, 0xC0)) {
    r[offset / 4] = value;
    return true;
  }
  return false;
}

// ---- Video ----

void Gpu::set_line(uint32_t line) {
  uint32_t& v = regs_.b[kVideo / 4];
  v = (v & ~(0x7FFu << 11)) | ((line & 0x7FF) << 11);
}

// Bits 23 and 24 flip together at each call.
void Gpu::vblank_in() { regs_.b[kVideo / 4] ^= 3u << 23; }

void Gpu::end_frame() {
  // Offset 0x0C is the frame-end source; summary bit 1 follows it, so pending bit 7 stays set
  // after the recompute.
  regs_.b[0x0C / 4] |= 1;
  recompute_1a18(false);
  // The windows are latched before ready is set, so a reader of the setup sees the frame's layers.
  latch_layers();
  layer_setup_.ready = 1;
  regs_.a[kPending / 4] |= 0x80;
  recompute_pending_bit7();
  raise_interrupt();
}

void Gpu::latch_layers() {
  for (unsigned w = 0; w < 4; ++w) {
    // Windows 0 and 1 come from the first layer block, and windows 2 and 3 from the second.
    const uint32_t* block = regs_.layer[w / 2];
    const bool odd = w & 1;  // windows 1 and 3 take the second register pair and the next bit
    const uint32_t corner0 = block[odd ? 6 : 4];
    const uint32_t corner1 = block[odd ? 7 : 5];
    const bool mode = (block[12] >> (odd ? 2 : 1)) & 1;
    // The mode bit makes the x corners quadruple rather than double; for example 0x0003C0A0 with
    // the bit clear gives x 320, y 480.
    const unsigned k = mode ? 2 : 1;
    GpuLayerSetup::Window& win = layer_setup_.windows[w];
    win.x0 = (corner0 & 0x1FF) << k;
    win.y0 = corner0 >> 9;
    win.x1 = (corner1 & 0x1FF) << k;
    win.y1 = corner1 >> 9;
    win.mode = mode ? 8 : 0;
    win.flags[0] = (block[13] >> (odd ? 1 : 0)) & 1;
    win.flags[1] = (block[15] >> (odd ? 2 : 1)) & 1;
    win.flags[2] = (block[14] >> (odd ? 1 : 0)) & 1;
  }
  layer_setup_.last_flag = regs_.layer[0][15] & 1;
}

// ---- Framebuffer blit ----

void Gpu::blit() {
  const uint32_t source = regs_.dma[0], destination = regs_.dma[1], size = regs_.dma[2];
  // Both corners pack x in bits 0-10 and y from bit 11 up; the size packs width in the low half
  // and height in the high half.
  const uint32_t sx = source & 0x7FF, sy = source >> 11;
  const uint32_t dx = destination & 0x7FF, dy = destination >> 11;
  const uint32_t width = size & 0xFFFF, height = size >> 16;
  if (logs_.dma)
    std::fprintf(logs_.dma, "GPU DMA: [%08X %08X %08X %08X] { %u %u } --> { %u %u }, %ux%u\n", regs_.dma[0],
                 regs_.dma[1], regs_.dma[2], regs_.dma[3], sx, sy, dx, dy, width, height);
  std::span<uint8_t> fb = memories_.framebuffer;
  // Pixels are 16 bits in rows of 4096 bytes; the two pixels of each 32-bit
  // word sit swapped.
  auto pixel = [](uint32_t x, uint32_t y) { return uint64_t{y} * 4096 + uint64_t{(x ^ 1)} * 2; };
  for (uint32_t i = 0; i < height; ++i) {
    for (uint32_t j = 0; j < width; ++j) {
      const uint64_t from = pixel(sx + j, sy + i), to = pixel(dx + j, dy + i);
      if (from + 2 > fb.size() || to + 2 > fb.size())
        eurasia_fail("blit out of the framebuffer RAM", source, destination);
      std::memcpy(&fb[to], &fb[from], 2);
    }
  }
  if (width > 0 && height > 0 && callbacks_.pages_written) {
    const uint64_t offset = uint64_t{dy} * 4096;
    // The range runs from the start of the first row to just past the last pixel, rounded up to a
    // whole word; a 640x480 blit at 0,0 gives 1963264 bytes.
    const uint64_t end = (uint64_t{dy + height - 1} * 2048 + ((dx + width - 1) | 1) + 1) * 2;
    callbacks_.pages_written(offset, end - offset);
  }
  // Clearing status bit 0 marks the blit done.
  regs_.b[kCpStatus / 4] &= ~1u;
}

// ---- IDMA ----

void Gpu::idma_step() {
  // Handles one table entry per call, and only while not held.
  if (regs_.held || regs_.idma_remaining == 0) return;
  const uint32_t table = regs_.a[kIdmaTable / 4];
  const std::span<uint8_t> cmd = memories_.command_ram;
  // The table must be in the command RAM (top byte 0x48) with room for a 16-byte entry: address,
  // byte count, head and bank, little-endian.
  if ((table >> 24) != 0x48 || (table & 0xFFFFFF) + 16 > cmd.size())
    fail("texture transfer table out of the command RAM", table);
  const uint8_t* entry = &cmd[table & 0xFFFFFF];
  const uint32_t address = load_le32(entry), count = load_le32(entry + 4);
  const uint32_t head = load_le32(entry + 8), bank_word = load_le32(entry + 12);
  // A zero count leaves the entry in place: the game fills it in later.
  if (count == 0) return;

  const uint32_t column = head & 0xFF, row = (head >> 8) & 0xFF;
  // This texhead is built only to describe the entry in logs and warnings.
  GpuTexhead th{};
  th.word_2c1 = head & 0x1C3F0000;
  th.slot = ((bank_word & 1) << 12) | (column << 16) | (row << 24);
  th.flags = GpuTexhead::k2C1 | GpuTexhead::kSlot;
  if (logs_.idma)
    std::fprintf(logs_.idma, "GPU IDMA %08X %08X %08X %08X : %s\n", address, count, head, bank_word,
                 th.describe());
  if ((head & 0xE3C00000) || bank_word > 1)
    warn("GPU IDMA: unhandled bits in texture entry: %08X %08X %08X %08X", address, count, head, bank_word);
  const uint32_t format = (head >> 26) & 7;
  if (format != 0 && format != 1 && format != 2 && format != 4)
    warn("GPU IDMA: unknown texhead format: %s", th.describe());

  std::span<const uint8_t> source;
  // Slots start at column 0x80 and row 0xC0, in 16-texel steps; column 0x84 and row 0xC2 give x
  // 64, y 32.
  if (column < 0x80 || row < 0xC0) {
    warn("GPU IDMA: unknown texhead slot, skipping: %s", th.describe());
  } else if ((address & 0xFE000000) == 0x40000000) {
    source = memories_.slave_ram;
  } else if ((address >> 24) == 0x48) {
    source = memories_.command_ram;
  } else {
    warn("GPU IDMA: unknown texhead address, skipping: %s", th.describe());
  }
  if (!source.empty()) {
    if (column > 0xC0 && row > 0xE0) warn("GPU IDMA: mipmap texhead slot: %s", th.describe());
    const uint32_t wexp = (head >> 16) & 7, hexp = (head >> 19) & 7;
    uint32_t w = 16u << wexp, h = 16u << hexp;
    uint32_t x = (column - 0x80) * 16, y = (row - 0xC0) * 16;
    uint32_t bank = bank_word & 1;
    // Each level halves the texture down to 1 x 1 on its larger side; the
    // smaller side stays at 1 once it gets there.
    const uint32_t levels = (wexp > hexp ? wexp : hexp) + 5;
    uint64_t copied = 0;
    uint32_t level = 0;
    bool out_of_bounds = false;
    while (copied < count && level < levels) {
      if (x + w > kTextureRamWidth || y + h > kTextureRamHeight) {
        out_of_bounds = true;
        break;
      }
      const uint32_t x_even = x & ~1u;
      if (callbacks_.texture_written)
        callbacks_.texture_written(bank, x_even, y, ((x + w - 1) | 1) - x_even + 1, h);
      // The AND wraps the offset within the source only when its size is a power of two.
      const uint64_t offset = (address + copied) & (source.size() - 1);
      const uint64_t bytes = uint64_t{w} * h * 2;
      if (offset + bytes > source.size()) fail("texture transfer past the end of its memory", address);
      std::span<uint8_t> target = memories_.texture_ram[bank];
      for (uint32_t i = 0; i < h; ++i) {
        for (uint32_t j = 0; j < w; ++j) {
          // XOR with 2 swaps the two 16-bit texels of each 32-bit word, as in the framebuffer.
          const uint64_t to = ((uint64_t{y + i} * kTextureRamWidth + x + j) * 2) ^ 2;
          std::memcpy(&target[to], &source[offset + (uint64_t{i} * w + j) * 2], 2);
        }
      }
      copied += bytes;
      ++level;
      // Each level goes to the other bank, halfway toward the far corner of the texture RAM.
      bank ^= 1;
      x += (kTextureRamWidth - x) / 2;
      y += (kTextureRamHeight - y) / 2;
      w = w > 1 ? w / 2 : 1;
      h = h > 1 ? h / 2 : 1;
    }
    if (out_of_bounds) warn("GPU IDMA: out-of-bounds transfer: %s", th.describe());
    if (copied != count)
      warn("GPU IDMA: requested vs. copied sizes mismatch: %u vs %u", count, uint32_t(copied));
  }

  // The table advances even when the entry was skipped.
  regs_.a[kIdmaTable / 4] = table + 16;
  // After the last entry, busy drops and pending bit 0 signals the end.
  if (--regs_.idma_remaining == 0) {
    regs_.a[kIdmaBusy / 4] = 0;
    regs_.a[kPending / 4] |= 1;
    recompute_pending_bit7();
    raise_interrupt();
  }
}

}  // namespace vesk

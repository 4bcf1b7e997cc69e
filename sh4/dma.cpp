// The four-channel DMA controller. A channel that the program completes with
// an auto-request runs its whole transfer inside the register write that
// started it; channel 0 set up for external requests is left to the board.

#include <algorithm>
#include <cstring>

#include "sh4/sh4.h"

namespace vesk {

namespace {

constexpr uint32_t reg_dmaor = 0xA00040;
constexpr uint32_t sar(unsigned n) { return 0xA00000 + 16 * n; }
constexpr uint32_t dar(unsigned n) { return 0xA00004 + 16 * n; }
constexpr uint32_t dmatcr(unsigned n) { return 0xA00008 + 16 * n; }
constexpr uint32_t chcr(unsigned n) { return 0xA0000C + 16 * n; }

constexpr uint32_t chcr_de = 1u << 0;
constexpr uint32_t chcr_te = 1u << 1;
constexpr uint32_t chcr_ie = 1u << 2;
constexpr uint32_t dmaor_dme = 1u << 0;
constexpr uint32_t dmaor_nmif = 1u << 1;
constexpr uint32_t dmaor_ae = 1u << 2;
constexpr uint32_t dmaor_ddt = 1u << 15;

constexpr uint32_t field_ts(uint32_t c) { return (c >> 4) & 7; }
constexpr uint32_t field_rs(uint32_t c) { return (c >> 8) & 0xF; }
constexpr uint32_t field_sm(uint32_t c) { return (c >> 12) & 3; }
constexpr uint32_t field_dm(uint32_t c) { return (c >> 14) & 3; }

// Transfer unit in bytes by TS; 0 for the invalid codes 5-7.
constexpr uint32_t unit_bytes[8] = {8, 1, 2, 4, 32, 0, 0, 0};

bool is_bus_side(uint32_t a) { return a < 0xE0000000 && (a >> 24) != 0x1F; }

// Copy in ascending address order, eight bytes (or the unit) at a time, when
// the two ranges overlap: each step reads its bytes before it writes them,
// as the controller does.
void copy_units(uint8_t* dst, const uint8_t* src, size_t bytes, uint32_t unit) {
  const bool overlap = dst < src + bytes && src < dst + bytes;
  if (!overlap) {
    std::memcpy(dst, src, bytes);
    return;
  }
  const size_t step = std::min<uint32_t>(unit, 8);
  for (size_t done = 0; done < bytes; done += step) {
    uint8_t buffer[8];
    std::memcpy(buffer, src + done, step);
    std::memcpy(dst + done, buffer, step);
  }
}

}  // namespace

bool Sh4::dma_register_write(uint32_t address, unsigned size, uint64_t value) {
  const uint32_t a24 = address & 0xFFFFFF;
  if (a24 & 3) return false;  // no register there
  const uint32_t dmaor = read_onchip32(reg_dmaor);
  if (a24 == reg_dmaor) {
    if (size != 4) fail("on-chip register write with the wrong size", address);
    if (value & ~uint64_t(0x8307)) fail("on-chip register write with bits that are not implemented", address);
    // NMIF and AE can be cleared by the program, not set.
    write_onchip32(reg_dmaor, uint32_t(value) & (dmaor | ~(dmaor_nmif | dmaor_ae)));
    update_dma_interrupts();
    for (unsigned k = 0; k < 4; ++k) check_dma_channel(k, 1);
    run_armed_dma();
    return true;
  }
  const unsigned n = (a24 - sar(0)) / 16;
  // With DDT set, channel 0 belongs to the external device: the CPU's
  // writes of its registers do nothing.
  if ((dmaor & dmaor_ddt) && n == 0) return true;
  if (size != 4) fail("on-chip register write with the wrong size", address);
  if (a24 != chcr(n)) {
    if (dma_armed[n]) fail("DMAC register written while the channel runs", address);
    write_onchip32(a24, uint32_t(value));
    return true;
  }
  const uint64_t not_implemented = n < 2 ? 0x00F00008 : 0x00F50008;
  if (value & (not_implemented | ~uint64_t(0xFFFFFFFF))) {
    fail("on-chip register write with bits that are not implemented", address);
  }
  // TE is cleared by writing 0 and never set by a write.
  write_onchip32(a24, uint32_t(value) & (read_onchip32(a24) | ~chcr_te));
  update_dma_interrupts();
  check_dma_channel(n, 1);
  run_armed_dma();
  return true;
}

void Sh4::check_dma_channel(unsigned channel, uint32_t kind) {
  dma_armed[channel] = 0;
  const uint32_t dmaor = read_onchip32(reg_dmaor);
  const uint32_t c = read_onchip32(chcr(channel));
  if (!(dmaor & dmaor_dme) || !(c & chcr_de)) return;
  const uint32_t rs = field_rs(c);
  if (field_sm(c) == 3 || field_ts(c) > 4 || field_dm(c) == 3 || rs == 1 || (rs & 7) == 7) {
    fail("DMAC channel setting", c);
  }
  const uint32_t unit = unit_bytes[field_ts(c)];
  if ((read_onchip32(sar(channel)) | read_onchip32(dar(channel))) % unit != 0) {
    write_onchip32(reg_dmaor, dmaor | dmaor_ae);  // address error: nothing moves
    update_dma_interrupts();
    return;
  }
  // Kind 1 is the auto-request (RS 4-6), kind 0 the external request;
  // on-chip request sources (RS 8 and above) never arm.
  if (!(dmaor & (dmaor_nmif | dmaor_ae)) && !(c & chcr_te) && (rs >> 2) == kind) dma_armed[channel] = 1;
}

void Sh4::run_armed_dma() {
  for (unsigned n = 0; n < 4; ++n) {
    if (dma_armed[n]) run_dma_channel(n);
  }
}

void Sh4::run_dma_channel(unsigned channel) {
  // The transfer may write code.
  mark_code_stale();
  request_exit();
  uint32_t s = read_onchip32(sar(channel));
  uint32_t d = read_onchip32(dar(channel));
  uint32_t count = read_onchip32(dmatcr(channel));
  const uint32_t c = read_onchip32(chcr(channel));
  const uint32_t unit = unit_bytes[field_ts(c)];
  if (unit == 0) fail("DMAC transfer size", c);
  const uint32_t sm = field_sm(c);
  const uint32_t dm = field_dm(c);

  while (count != 0) {
    if (sm == 1 && dm == 1) {
      // Bulk step: whole units between host spans, to the end of a page
      // (or of the board's span).
      uint8_t* dst = nullptr;
      size_t dst_room = 0;
      const uint8_t* src = nullptr;
      size_t src_room = 0;
      bool dst_from_bus = false;
      if (uint8_t* page = write_page_for(d)) {
        dst = page + (d & 0xFFF);
        dst_room = 0x1000 - (d & 0xFFF);
      }
      if (const uint8_t* page = read_pages[s >> 12]) {
        src = page + (s & 0xFFF);
        src_room = 0x1000 - (s & 0xFFF);
      }
      if (dst && !src && is_bus_side(s)) {
        const auto span = bus.dma_source(s & 0x1FFFFFFF);
        src = span.data();
        src_room = span.size();
      } else if (src && !dst && is_bus_side(d)) {
        const auto span = bus.dma_destination(d & 0x1FFFFFFF);
        dst = span.data();
        dst_room = span.size();
        dst_from_bus = true;
      }
      if (src && dst) {
        const uint64_t m = std::min<uint64_t>({count, src_room / unit, dst_room / unit});
        if (m > 0) {
          memory_activity = 1;
          const uint32_t bytes = uint32_t(m * unit);
          copy_units(dst, src, bytes, unit);
          if (dst_from_bus) bus.dma_wrote(d & 0x1FFFFFFF, bytes);
          count -= uint32_t(m);
          s += bytes;
          d += bytes;
          continue;
        }
      }
    }
    // One unit through the CPU's memory access.
    if (sm == 2) s -= unit;
    if (dm == 2) d -= unit;
    if (unit == 32) {
      for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t a = s + 8 * i;
        uint64_t value = 0;
        if (const uint8_t* page = read_pages[a >> 12]; page && a % 8 == 0) {
          std::memcpy(&value, page + (a & 0xFFF), 8);
        } else if (!slow_read(a, 8, value)) {
          value = 0;
          bus.report_unanswered(false, a, 8, 0);
        }
        write_memory(d + 8 * i, 8, value);
      }
    } else {
      write_memory(d, unit, read_memory(s, unit));
    }
    --count;
    if (sm == 1) s += unit;
    if (dm == 1) d += unit;
  }

  write_onchip32(sar(channel), s);
  write_onchip32(dar(channel), d);
  write_onchip32(dmatcr(channel), 0);
  dma_armed[channel] = 0;
  write_onchip32(chcr(channel), read_onchip32(chcr(channel)) | chcr_te);
  update_dma_interrupts();
}

void Sh4::update_dma_interrupts() {
  for (unsigned n = 0; n < 4; ++n) {
    const uint32_t c = read_onchip32(chcr(n));
    sources[sh4_source_dmte0 + n].pending = (c & (chcr_te | chcr_ie)) == (chcr_te | chcr_ie);
    update_interrupts();
  }
  sources[sh4_source_dmae].pending = (read_onchip32(reg_dmaor) & dmaor_ae) != 0;
  update_interrupts();
}

bool Sh4::dma0_armed() const {
  const uint32_t dmaor = read_onchip32(reg_dmaor);
  const uint32_t c = read_onchip32(chcr(0));
  const uint32_t rs = field_rs(c);
  const uint32_t ts = field_ts(c);
  return (dmaor & dmaor_dme) && (c & chcr_de) && !(dmaor & (dmaor_nmif | dmaor_ae)) && !(c & chcr_te) &&
         (rs == 2 || rs == 3) && ts >= 1 && ts <= 3 && read_onchip32(dmatcr(0)) != 0;
}

}  // namespace vesk

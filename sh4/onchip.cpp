// The on-chip register space: the image layout, the program's register reads
// and writes, the clock ratios, the bus wait states and port A.

#include <cstring>

#include "sh4/sh4.h"

namespace vesk {

namespace {

// Register addresses by their low 24 bits.
constexpr uint32_t reg_mmucr = 0x000010, reg_ccr = 0x00001C, reg_intevt = 0x000028;
constexpr uint32_t reg_qacr0 = 0x000038, reg_qacr1 = 0x00003C;
constexpr uint32_t reg_pmcr1 = 0x000084, reg_pmcr2 = 0x000088;
constexpr uint32_t reg_pmctr1h = 0x100004, reg_pmctr2l = 0x100010;
constexpr uint32_t reg_bbra = 0x200008, reg_bbrb = 0x200014;
constexpr uint32_t reg_bcr1 = 0x800000, reg_bcr2 = 0x800004, reg_wcr1 = 0x800008, reg_wcr2 = 0x80000C;
constexpr uint32_t reg_wcr3 = 0x800010, reg_mcr = 0x800014, reg_pcr = 0x800018, reg_rtcsr = 0x80001C;
constexpr uint32_t reg_rtcnt = 0x800020, reg_rtcor = 0x800024, reg_rfcr = 0x800028, reg_pctra = 0x80002C;
constexpr uint32_t reg_pdtra = 0x800030;
constexpr uint32_t reg_dmac_first = 0xA00000, reg_dmac_last = 0xA00040;
constexpr uint32_t reg_frqcr = 0xC00000, reg_stbcr = 0xC00004, reg_wtcsr = 0xC0000C;
constexpr uint32_t reg_ipra = 0xD00004, reg_iprb = 0xD00008, reg_iprc = 0xD0000C;
constexpr uint32_t reg_tocr = 0xD80000, reg_tstr = 0xD80004;
constexpr uint32_t reg_sci_first = 0xE00000, reg_sci_last = 0xE0001F, reg_scssr1 = 0xE00010;
constexpr uint32_t reg_scif_first = 0xE80000, reg_scif_last = 0xE80027, reg_scfsr2 = 0xE80010;

// Timer channel k: TCOR at 0xD80008 + 12k, TCNT at +4, TCR at +8.
constexpr int timer_channel(uint32_t a24, uint32_t first) {
  // Scans the three channels and returns the k whose address is first + 12k; for example first
  // 0xD8000C and a24 0xD80018 give 1, and any other address gives -1.
  for (int k = 0; k < 3; ++k) {
    if (a24 == first + 12u * uint32_t(k)) return k;
  }
  return -1;
}

// Indexed by a 3-bit FRQCR field. A 0 entry marks a field value with no divider, which whole_ratio
// turns into a ratio of 0.
constexpr uint32_t cpu_bus_divider[8] = {1, 2, 3, 4, 6, 8, 0, 0};
constexpr uint32_t peripheral_divider[8] = {2, 3, 4, 6, 8, 0, 0, 0};

// Returns 0 when either divider is 0 or the ratio is not whole, and callers treat 0 as a clock
// setting that is not implemented. For example over 6, under 2 gives 3, while over 3, under 2
// gives 0.
uint32_t whole_ratio(uint32_t over, uint32_t under) {
  if (over == 0 || under == 0 || over % under != 0) return 0;
  return over / under;
}

}  // namespace

// onchip_index turns the address into a byte offset in the image. The value is the size bytes
// there in host order, copied into a zeroed u64. An access running past the image fails instead of
// reading out of bounds.
uint64_t Sh4::image_read(uint32_t address, unsigned size) const {
  const uint32_t index = onchip_index(address);
  if (size > 8 || index + size > onchip.size()) fail("on-chip register read past the image", address);
  uint64_t value = 0;
  std::memcpy(&value, onchip.data() + index, size);
  return value;
}

void Sh4::image_write(uint32_t address, unsigned size, uint64_t value) {
  const uint32_t index = onchip_index(address);
  if (size > 8 || index + size > onchip.size()) fail("on-chip register write past the image", address);
  std::memcpy(onchip.data() + index, &value, size);
}

uint32_t Sh4::read_onchip32(uint32_t address24) const { return uint32_t(image_read(address24, 4)); }
uint16_t Sh4::read_onchip16(uint32_t address24) const { return uint16_t(image_read(address24, 2)); }
void Sh4::write_onchip32(uint32_t address24, uint32_t value) { image_write(address24, 4, value); }
void Sh4::write_onchip16(uint32_t address24, uint16_t value) { image_write(address24, 2, value); }

// Divides the peripheral divider (FRQCR bits 2-0) by the CPU divider (bits 8-6). For example
// fields 2 and 0 give 4 / 1 = 4.
uint32_t Sh4::peripheral_ratio() const {
  const uint32_t frqcr = read_onchip16(reg_frqcr);
  return whole_ratio(peripheral_divider[frqcr & 7], cpu_bus_divider[(frqcr >> 6) & 7]);
}

// Divides the bus divider (FRQCR bits 5-3) by the CPU divider (bits 8-6). For example bus field 2
// and CPU field 0 give 3 / 1 = 3, but bus field 2 with CPU field 1 gives 3 / 2, which is not whole
// and becomes 0.
uint32_t Sh4::bus_ratio() const {
  const uint32_t frqcr = read_onchip16(reg_frqcr);
  return whole_ratio(cpu_bus_divider[(frqcr >> 3) & 7], cpu_bus_divider[(frqcr >> 6) & 7]);
}

// The area is address bits 28-26. An area is charged only when its multiplexing bits in BCR1 call
// for it; otherwise the access costs no extra cycles.
uint32_t Sh4::wait_states(uint32_t address, bool write) {
  const uint32_t area = (address >> 26) & 7;
  const uint32_t bcr1 = read_onchip32(reg_bcr1);
  const bool memmpx = bcr1 & (1u << 17);
  bool wait = false;
  switch (area) {
    case 3:
    case 7:
      return 0;  // SDRAM and the reserved area: no wait states charged
    case 0:
      wait = bcr1 & (1u << 29);  // A0MPX
      break;
    case 2: {
      const uint32_t dramtp = (bcr1 >> 2) & 7;
      wait = !(dramtp == 3 || dramtp == 6) && memmpx;
      break;
    }
    case 5:
    case 6:
      wait = !(bcr1 & 1) && memmpx;  // A56PCM: PCMCIA areas
      break;
    default:  // 1 and 4
      wait = memmpx;
      break;
  }
  if (!wait) return 0;
  // shift gives the position of each area's 3-bit field in WCR2. The result is bus_ratio times (2
  // + extra). For example field 2 at ratio 3 costs 3 * (2 + 2) = 12 for reads and writes alike,
  // and field 0 costs 9 for a read but 6 for a write.
  static constexpr uint32_t shift[7] = {3, 7, 10, 0, 17, 23, 29};
  static constexpr uint32_t read_extra[8] = {1, 1, 2, 3, 1, 1, 2, 3};
  static constexpr uint32_t write_extra[8] = {0, 1, 2, 3, 0, 1, 2, 3};
  const uint32_t w = (read_onchip32(reg_wcr2) >> shift[area]) & 7;
  const uint32_t ratio = bus_ratio();
  if (ratio == 0) fail("FRQCR with clock ratios that are not implemented", read_onchip16(reg_frqcr));
  return ratio * (2 + (write ? write_extra[w] : read_extra[w]));
}

// Bit i comes from PDTRA when PCTRA bit 2i marks the pin as an output, and from the board
// otherwise. For example PCTRA = 1 takes bit 0 from PDTRA and bits 1-15 from bus.read_port.
uint32_t Sh4::read_port_a() {
  // What the board answers may change with time: code that polls the port
  // must not be taken for an idle loop.
  mark_code_stale();
  request_exit();
  const uint32_t pctra = read_onchip32(reg_pctra);
  const uint32_t pdtra = read_onchip16(reg_pdtra);
  const uint32_t outside = bus.read_port();
  uint32_t value = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const uint32_t from = (pctra >> (2 * i)) & 1 ? pdtra : outside;
    value |= from & (1u << i);
  }
  return value;
}

// The board sees output pins at the written level and input pins as 1. PDTRA itself keeps all 16
// written bits.
void Sh4::write_port_a(uint16_t value) {
  const uint32_t pctra = read_onchip32(reg_pctra);
  uint32_t out = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const bool output = (pctra >> (2 * i)) & 1;
    out |= (output ? value & (1u << i) : (1u << i));
  }
  mark_code_stale();
  request_exit();
  bus.write_port(uint16_t(out));
  write_onchip16(reg_pdtra, value);
}

// value starts as the image bytes, so registers that only pass the size check read back what was
// last written there. A false return leaves the address for the caller to report as unanswered.
bool Sh4::onchip_read(uint32_t address, unsigned size, uint64_t& value) {
  const uint32_t a24 = address & 0xFFFFFF;
  value = image_read(address, size);
  auto need = [&](bool ok) {
    if (!ok) fail("on-chip register read with the wrong size", address);
  };

  if (a24 >= reg_dmac_first && a24 <= reg_dmac_last) {
    need(size == 4);
    return true;
  }
  // Serial registers accept any size here and return the image.
  if (serial_answered && ((a24 >= reg_sci_first && a24 <= reg_sci_last) ||
                          (a24 >= reg_scif_first && a24 <= reg_scif_last))) {
    return true;
  }
  if (a24 == reg_pctra || timer_channel(a24, 0xD80008) >= 0 || a24 == reg_ccr || a24 == reg_intevt) {
    need(size == 4);
    return true;
  }
  // TCNT is held in tmu_count rather than the image. The counter is first brought up to
  // access_time, the cycle that place_access set for the running instruction, and only when
  // tmu_time is behind it.
  if (int k = timer_channel(a24, 0xD8000C); k >= 0) {  // TCNT
    need(size == 4);
    if (tmu_time < access_time) sync_timer(access_time);
    value = tmu_count[k];
    timer_read = 1;
    return true;
  }
  if (timer_channel(a24, 0xD80010) >= 0) {  // TCR
    need(size == 2 || size == 4);
    if (tmu_time < access_time) sync_timer(access_time);
    // Only 2 bytes are read, so a 4-byte read of TCR has a zero upper half.
    value = image_read(address, 2);
    return true;
  }
  if (a24 == reg_tocr || a24 == reg_tstr) {
    need(size == 1);
    return true;
  }
  if (a24 == reg_ipra || a24 == reg_iprb || a24 == reg_iprc || a24 == reg_pmcr1 || a24 == reg_pmcr2) {
    need(size == 2);
    return true;
  }
  if (a24 == reg_pdtra || a24 == reg_rfcr || a24 == reg_wtcsr) {
    need(size == 2);
    value = read_port_a();
    return true;
  }
  // Counter 0 is at 0x100004 (high) and 0x100008 (low), counter 1 at 0x10000C and 0x100010. The
  // high word holds bits 47-32; for example counter 0x123456789A reads 0x12 high and 0x3456789A
  // low.
  if (a24 >= reg_pmctr1h && a24 <= reg_pmctr2l && (a24 & 3) == 0) {
    const uint64_t counter = pmc[a24 >= 0x10000C ? 1 : 0];
    value = (a24 == 0x100004 || a24 == 0x10000C) ? (counter >> 32) & 0xFFFF : counter & 0xFFFFFFFF;
    if (size < 8) value &= (uint64_t(1) << (8 * size)) - 1;
    return true;
  }
  return false;
}

// need fails on a wrong size or on any value bit outside allowed_bits. A false return means the
// address is not a known register.
bool Sh4::onchip_write(uint32_t address, unsigned size, uint64_t value) {
  const uint32_t a24 = address & 0xFFFFFF;
  auto need = [&](bool size_ok, uint64_t allowed_bits) {
    if (!size_ok) fail("on-chip register write with the wrong size", address);
    if (value & ~allowed_bits) fail("on-chip register write with bits that are not implemented", address);
  };
  constexpr uint64_t any = ~uint64_t(0);

  // The 0xFB0000 mask matches both 0x90xxxx and 0x94xxxx with any low bits, and one byte is stored
  // at the address written.
  if ((a24 & 0xFB0000) == 0x900000) {  // SDMR2, SDMR3: the address is the data
    need(size == 1, any);
    image_write(address, 1, value);
    return true;
  }
  if (serial_answered && ((a24 >= reg_sci_first && a24 <= reg_sci_last) ||
                          (a24 >= reg_scif_first && a24 <= reg_scif_last))) {
    // The transmitters are always empty and ready.
    if (a24 == reg_scssr1) value |= 0x84;
    if (a24 == reg_scfsr2) value |= 0x60;
    image_write(address, size, value);
    return true;
  }
  if (a24 >= reg_dmac_first && a24 <= reg_dmac_last) return dma_register_write(address, size, value);

  switch (a24) {
    case reg_frqcr:
      need(size == 2, any);
      image_write(address, 2, value);
      // The check runs after the image is written, so the failure reports the new value.
      if (peripheral_ratio() == 0) fail("FRQCR with clock ratios that are not implemented", uint32_t(value));
      return true;
    case reg_stbcr:
      need(size == 1, any);
      image_write(address, 1, value);
      return true;
    case reg_wtcsr:
      need(size == 2, any);
      image_write(address, 2, value);
      return true;
    case sh4_reg_icr: {
      need(size == 2, 0xFF80);
      // NMIL is the pin's level and not writable; bits 13-10 do not exist.
      const uint16_t old = read_onchip16(sh4_reg_icr);
      // For example old 0x8000 and value 0x0380 store 0x8380. update_interrupts then chooses
      // again, since NMIB and IRLM change which sources can be taken.
      write_onchip16(sh4_reg_icr, uint16_t((old & 0x8000) | (value & 0x4380)));
      update_interrupts();
      return true;
    }
    // Only 16 bits are kept, even from a 4-byte write. update_priorities rereads every IPR field
    // and fails if a pending source's priority drops.
    case reg_ipra:
    case reg_iprc:
      need(size == 2 || size == 4, any);
      write_onchip16(a24, uint16_t(value));
      update_priorities();
      return true;
    case reg_iprb:
      need(size == 2 || size == 4, ~uint64_t(0xF));
      write_onchip16(a24, uint16_t(value));
      update_priorities();
      return true;
    case reg_tocr:
      need(size == 1, 1);
      image_write(address, 1, value);
      return true;
    case reg_tstr:
      need(size == 1, 7);
      // timer_event is called while the old start bits and counts are still in place, before
      // tmu_running takes bit k of the new value for each channel k.
      timer_event();
      image_write(address, 1, value);
      for (unsigned k = 0; k < 3; ++k) tmu_running[k] = (value >> k) & 1;
      return true;
    case reg_bcr1:
    case reg_wcr1:
    case reg_wcr2:
    case reg_wcr3:
    case reg_mcr:
    case reg_pctra:
    case reg_mmucr:
    case reg_ccr:
    case reg_qacr0:
    case reg_qacr1:
      need(size == 4, any);
      image_write(address, 4, value);
      return true;
    case reg_bcr2:
    case reg_pcr:
    case reg_rtcsr:
    case reg_rtcnt:
    case reg_rtcor:
    case reg_rfcr:
    case reg_bbra:
    case reg_bbrb:
      need(size == 2, any);
      image_write(address, 2, value);
      return true;
    case reg_pdtra:
      need(size == 2, any);
      write_port_a(uint16_t(value));
      return true;
    case reg_pmcr1:
    case reg_pmcr2: {
      need(size == 2, any);
      const unsigned k = a24 == reg_pmcr1 ? 0 : 1;
      // The PMCLR bit is dropped from the image, so it reads back as 0. A counter runs only when
      // both 0xC000 bits are set.
      if (value & 0x2000) pmc[k] = 0;                        // PMCLR
      pmc_running[k] = (value & 0xC000) == 0xC000;           // PMEN and PMST
      image_write(address, 2, value & 0xDFFF);
      return true;
    }
    // Writes to the counter addresses are accepted and discarded.
    case 0x100004:
    case 0x100008:
    case 0x10000C:
    case 0x100010:
      return true;  // the counters are read-only
    default:
      break;
  }

  if (int k = timer_channel(a24, 0xD80008); k >= 0) {  // TCOR
    need(size == 4, any);
    timer_event();
    image_write(address, 4, value);
    return true;
  }
  // timer_event runs before the count is replaced, so work for the old count is done first.
  if (int k = timer_channel(a24, 0xD8000C); k >= 0) {  // TCNT: kept outside the image
    need(size == 4, any);
    timer_event();
    tmu_count[k] = uint32_t(value);
    return true;
  }
  if (int k = timer_channel(a24, 0xD80010); k >= 0) {  // TCR
    // UNF (and ICPF on channel 2) can be cleared by the program, not set.
    const uint32_t flags = k == 2 ? 0x300 : 0x100;
    need(size == 2, k == 2 ? 0x37F : 0x13F);
    timer_event();
    const uint32_t old = read_onchip16(a24);
    // The flags can only stay set or be cleared, never set. For example on channel 0, old 0x0100
    // with value 0x0000 clears UNF, and old 0 with value 0x0100 leaves it clear. The low byte is
    // always taken from value, and update_timer_line then reworks the line for channel k.
    write_onchip16(a24, uint16_t((old & value & flags) | (value & 0xFF)));
    update_timer_line(unsigned(k));
    return true;
  }
  return false;
}

}  // namespace vesk

// The interrupt controller: choosing the pending interrupt, the IPR
// priorities and the NMI pin.

#include "sh4/sh4.h"

namespace vesk {

namespace {

constexpr uint32_t icr_nmil = 1u << 15;  // level of the NMI pin
constexpr uint32_t icr_nmib = 1u << 9;   // NMI accepted while SR.BL is set
constexpr uint32_t icr_nmie = 1u << 8;   // NMI on the rising (set) or falling edge
constexpr uint32_t icr_irlm = 1u << 7;   // IRL pins as four independent lines

// Which IPR field gives the priority of the module sources 20-44.
struct PriorityField {
  uint8_t first, last;  // source indexes
  uint32_t ipr;         // register address (low 24 bits)
  uint8_t shift;
};
constexpr PriorityField priority_fields[] = {
    {20, 20, 0xD0000C, 0},   // H-UDI
    {21, 21, 0xD0000C, 12},  // GPIOI
    {22, 26, 0xD0000C, 8},   // DMTE0-3, DMAE
    {27, 27, 0xD00004, 12},  // TUNI0
    {28, 28, 0xD00004, 8},   // TUNI1
    {29, 30, 0xD00004, 4},   // TUNI2, TICPI2
    {31, 33, 0xD00004, 0},   // RTC
    {34, 37, 0xD00008, 4},   // SCI
    {38, 41, 0xD0000C, 4},   // SCIF
    {42, 42, 0xD00008, 12},  // WDT
    {43, 44, 0xD00008, 8},   // REF
};

}  // namespace

void Sh4::update_interrupts() {
  request_exit();
  interrupt_pending = 0;
  chosen_source = -1;
  const uint32_t icr = read_onchip16(sh4_reg_icr);
  const bool blocked = reg[sh4r::sr] & sh4_sr_bl;

  if (sources[sh4_source_nmi].pending) {
    if (!blocked || (icr & icr_nmib)) {
      interrupt_pending = 1;
      chosen_source = sh4_source_nmi;
      return;
    }
    if (icr & icr_irlm) return;
  }
  if (!(icr & icr_irlm)) {
    // The pins 0-3 as an encoded level are what the boards give through
    // sources 1-15; independent pin sources need IRLM.
    for (unsigned i = 16; i <= 19; ++i) {
      if (sources[i].pending) fail("IRL pin held while ICR.IRLM is clear, not implemented", i);
    }
  }
  if (blocked) return;

  int32_t best = -1;
  for (unsigned i = 0; i < sh4_source_count; ++i) {
    if (!sources[i].pending || sources[i].priority == 0) continue;
    if (best < 0 || sources[i].priority > sources[best].priority) best = int32_t(i);
  }
  if (best >= 0) {
    interrupt_pending = 1;
    chosen_source = best;
  }
}

void Sh4::update_priorities() {
  for (const auto& field : priority_fields) {
    const uint32_t priority = (read_onchip16(field.ipr) >> field.shift) & 0xF;
    for (unsigned i = field.first; i <= field.last; ++i) {
      if (sources[i].pending && priority < sources[i].priority) fail("priority of a raised interrupt lowered", i);
      sources[i].priority = priority;
    }
  }
  update_interrupts();
}

void Sh4::set_nmi(uint32_t level) {
  level = level ? 1 : 0;  // a pin level
  uint32_t icr = read_onchip16(sh4_reg_icr);
  if (((icr >> 15) & 1) == level) return;
  icr = (icr & ~icr_nmil) | (level << 15);
  write_onchip16(sh4_reg_icr, uint16_t(icr));
  if (level == ((icr & icr_nmie) ? 1u : 0u)) {
    sources[sh4_source_nmi].pending = 1;
    write_onchip32(0xA00040, read_onchip32(0xA00040) | 2);  // DMAOR.NMIF stops the DMA controller
    for (unsigned k = 0; k < 4; ++k) check_dma_channel(k, 0);
    update_interrupts();
  }
}

}  // namespace vesk

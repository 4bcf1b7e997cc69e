/*
 * Implements the bridge of one SH-4: 64 register bytes copied in and out with memcpy, and SH-4
 * accesses routed to them, to the unmapped rest of page 0x04, or through the bank windows to the
 * Host. A write that covers a bank register tells the host through banks_changed. A write to the
 * control word with bit 24 set moves the whole DMA block at once, through Host::copy where the
 * board can copy and one word at a time over the bus elsewhere. It then leaves the end addresses
 * and kDmaEnded in the registers and calls interrupts_changed. dma_source and dma_destination give
 * the master's SH-4 DMA direct spans in four of the windows.
 */
#include "hikaru/memctl.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/log.h"

namespace vesk {

namespace {

// fatal_error stops the process, so callers need no path after a bad register access.
[[noreturn]] void controller_fault(const char* text, unsigned size, uint32_t where) {
  fatal_error("memory controller: %s (%u bytes at %08X)", text, size, where);
}

// The bank register of each window page, 0 for pages that are no window.
uint32_t bank_register_of(uint32_t page) {
  switch (page) {
    case 0x02:
      return MemCtl::kBank02;
    case 0x03:
      return MemCtl::kBank03;
    case 0x16:
      return MemCtl::kBank16;
    case 0x17:
      return MemCtl::kBank17;
    case 0x18:
      return MemCtl::kBank18;
    default:
      return 0;
  }
}

// One window covers the low 24 bits of its page, 16 MB.
constexpr uint32_t kWindowBytes = 0x1000000;

}  // namespace

// Only a pointer to the host is kept, so the host must outlive the controller. All registers start
// at zero: the slave's all-ones word 0 comes only from reset.
MemCtl::MemCtl(Host& host, bool is_master) : host_(&host), is_master_(is_master) {}

// memcpy reads unaligned offsets and gives the bytes in host order.
uint16_t MemCtl::read16(uint32_t offset) const {
  uint16_t value;
  std::memcpy(&value, registers_.data() + offset, 2);
  return value;
}

uint32_t MemCtl::read32(uint32_t offset) const {
  uint32_t value;
  std::memcpy(&value, registers_.data() + offset, 4);
  return value;
}

// Stores the low size bytes of value in host order; callers have already kept offset + size within
// the 64 bytes.
void MemCtl::store(uint32_t offset, unsigned size, uint64_t value) {
  std::memcpy(registers_.data() + offset, &value, size);
}

void MemCtl::reset() {
  registers_.fill(0);
  if (!is_master_) store(kWord0, 4, 0xFFFFFFFF);
}

// With kBank16 holding 0x0C, 0x16123456 becomes bus address 0x0C123456. A page that is no window
// takes bank 0, so 0x05123456 becomes 0x00123456.
uint32_t MemCtl::translate(uint32_t address) const {
  const uint32_t bank_register = bank_register_of(address >> 24);
  const uint32_t bank = bank_register ? registers_[bank_register] : 0;
  return (bank << 24) | (address & 0xFFFFFF);
}

// Page 0x18 is a window in translate but gives no DMA address. Bit 7 of the bank is dropped, so
// bank 0x8C gives bus page 0x0C.
std::optional<uint32_t> MemCtl::dma_bus_address(uint32_t address) const {
  if (!is_master_) return std::nullopt;
  const uint32_t page = address >> 24;
  if (page != 0x02 && page != 0x03 && page != 0x16 && page != 0x17) return std::nullopt;
  return ((registers_[bank_register_of(page)] & 0x7Fu) << 24) | (address & 0xFFFFFF);
}

std::span<const uint8_t> MemCtl::dma_source(uint32_t address) {
  std::optional<uint32_t> bus = dma_bus_address(address);
  if (!bus) return {};
  std::span<const uint8_t> span = host_->read_span(*bus);
  // The span stops at the end of the 16 MB window even where host memory goes on: 0x02FFFFF0
  // leaves at most 16 bytes.
  return span.first(std::min<size_t>(span.size(), kWindowBytes - (address & 0xFFFFFF)));
}

std::span<uint8_t> MemCtl::dma_destination(uint32_t address) {
  std::optional<uint32_t> bus = dma_bus_address(address);
  if (!bus) return {};
  std::span<uint8_t> span = host_->write_span(*bus);
  return span.first(std::min<size_t>(span.size(), kWindowBytes - (address & 0xFFFFFF)));
}

// Widths over 4 bytes and reads past byte 63 are fatal; read splits 8-byte reads into two of 4.
uint64_t MemCtl::register_read(uint32_t offset, unsigned size) const {
  if (size > 4 || offset + size > kRegisterBytes)
    controller_fault("a register read of that size", size, offset);
  uint64_t value = 0;
  std::memcpy(&value, registers_.data() + offset, size);
  return value;
}

// The flag is never cleared, and reset leaves it set.
void MemCtl::report_unmapped(bool write, uint32_t address, unsigned size, uint64_t value) {
  // One flag for both directions: a program that sweeps the page is told once.
  if (reported_) return;
  reported_ = true;
  char text[96];
  if (write) {
    std::snprintf(text, sizeof text, "unmapped bridge page W%u %08X = %" PRIX64 " (reported once)", size * 8,
                  address, value);
  } else {
    std::snprintf(text, sizeof text, "unmapped bridge page R%u %08X (reported once)", size * 8, address);
  }
  host_->report(text);
}

bool MemCtl::read(uint32_t address, unsigned size, uint64_t& value) {
  // Within the block, address & 0x3F is the offset from 0x04000000.
  if (address >= 0x04000000 && address < 0x04000000 + kRegisterBytes) {
    const uint32_t offset = address & 0x3F;
    if (size == 8) {
      // Two 32-bit reads, each of which must lie in the block.
      const uint64_t low = register_read(offset, 4);
      value = low | register_read(offset + 4, 4) << 32;
    } else {
      value = register_read(offset, size);
    }
    return true;
  }
  value = 0;
  // The rest of page 0x04 reads 0 and counts as answered, so the host reports nothing of it.
  if (address >> 24 == kRegisterPage) {
    report_unmapped(false, address, size, 0);
    return true;
  }
  return host_->read(translate(address), size, value);
}

bool MemCtl::write(uint32_t address, unsigned size, uint64_t value) {
  if (address < 0x04000000 || address >= 0x04000000 + kRegisterBytes) {
    if (address >> 24 == kRegisterPage) {
      report_unmapped(true, address, size, value);
      return true;
    }
    return host_->write(translate(address), size, value);
  }
  const uint32_t offset = address & 0x3F;
  switch (offset) {
    // Only a 2-byte write at kWord6 or kStatus takes these rules; wider writes that start
    // elsewhere reach them as plain storage.
    case kWord6:
      if (size != 2) controller_fault("+06 is 16 bits wide", size, address);
      store(kWord6, 2, value);
      return true;
    case kStatus: {
      if (size != 2) controller_fault("the status is 16 bits wide", size, address);
      // Write one to clear bits 0-12; bits 13-15 keep what they hold.
      const uint16_t status = read16(kStatus);
      // Status 0x3001 written with 0x1000 becomes 0x2001: bit 12 is cleared, bit 13 kept, and bit
      // 0 stays because its written bit is 0.
      store(kStatus, 2, (status & 0xE000) | (status & ~value & 0x1FFF));
      host_->interrupts_changed();
      return true;
    }
    case kDmaSource:
    case kDmaDestination:
    case kDmaControl:
      // These cases break rather than return, so the bank and DMA-start checks below still run.
      if (size != 4) controller_fault("the transfer registers are 32 bits wide", size, address);
      store(offset, 4, value);
      break;
    default:
      // Any other start is plain storage, a wide write over the status too.
      if (size > 8 || offset + size > kRegisterBytes)
        controller_fault("a register write of that size", size, offset);
      store(offset, size, value);
      break;
  }
  // Each byte of the write is checked, so an 8-byte write at 0x18 covers kBank02, kBank03 and
  // kBank18 and calls banks_changed once.
  auto touches = [&](uint32_t byte) { return byte >= offset && byte < offset + size; };
  if (touches(kBank16) || touches(kBank17) || touches(kBank02) || touches(kBank03) || touches(kBank18))
    host_->banks_changed();
  // Only a write that starts at kDmaControl can start a transfer, and it is always 4 bytes wide.
  if (offset == kDmaControl && (value & (1u << 24))) run_dma(address, size);
  return true;
}

void MemCtl::run_dma(uint32_t address, unsigned size) {
  // The whole block moves within the write of the control word.
  const uint32_t source_top = read32(kDmaSource) & 0x80000000;
  const uint32_t destination_top = read32(kDmaDestination) & 0x80000000;
  uint32_t source = read32(kDmaSource) & 0x7FFFFFFF;
  uint32_t destination = read32(kDmaDestination) & 0x7FFFFFFF;
  uint32_t count = read32(kDmaControl) & 0x00FFFFFF;
  while (count != 0) {
    // A zero from the host moves one word through read and write, so each pass moves at least one
    // word and the loop ends after at most count passes.
    uint32_t moved = host_->copy(source, destination, count);
    if (moved > count) moved = count;  // a host that claims more than asked moves no more than asked
    if (moved == 0) {
      // The board cannot copy here: the word goes through the bus.
      uint64_t word = 0;
      host_->read(source, 4, word);
      host_->write(destination, 4, word);
      moved = 1;
    }
    // Addresses advance by 4 bytes per word and wrap within 31 bits: 0x7FFFFFFC after one word
    // becomes 0.
    source = (source + 4 * moved) & 0x7FFFFFFF;
    destination = (destination + 4 * moved) & 0x7FFFFFFF;
    count -= moved;
  }
  store(kDmaSource, 4, source_top | source);
  store(kDmaDestination, 4, destination_top | destination);
  // The control word is cleared, start bit included, and the status is set to exactly kDmaEnded,
  // so every other status bit reads 0 afterwards.
  store(kDmaControl, 4, 0);
  store(kStatus, 2, kDmaEnded);
  if (!is_master_)
    controller_fault("the bridge of the slave ended a DMA: where its interrupt goes is not known", size,
                     address);
  // The board then reads kDmaEnded from the master's status for its interrupt source 17.
  host_->interrupts_changed();
}

// Bank bit 7 is ignored. For bank 0x0C or 0x0D, marks 2048 to 4095 cover offsets 0x800000 and up,
// since 0x800000 / 4096 = 2048.
void MemCtl::fill_quiet_marks(uint8_t bank, std::span<uint8_t, 4096> marks) {
  const uint8_t b = bank & 0x7F;
  std::fill(marks.begin(), marks.end(), b >= 0x10 && b <= 0x3F ? 1 : 0);
  if (b == 0x0C || b == 0x0D) std::fill(marks.begin() + 2048, marks.end(), 1);
}

}  // namespace vesk

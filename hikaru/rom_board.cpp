/*
 * Maps MEMCTL bus addresses onto the EPROM and mask-ROM images and answers reads and span requests
 * from them. place() turns an address's top byte into an image, a position and the end of that
 * position's stride block, and read() and span() both build on it. A read past the image's end
 * marks the bank in told_, which save_record, check_record and load_record carry through save
 * states. When the board is absent, the bank ranges stay zero and every address is treated as
 * having no ROM.
 */
#include "hikaru/rom_board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vesk {

namespace {

constexpr uint64_t kMiB = 1 << 20;

template <typename T>
void put(RomBoard::Record& record, uint32_t offset, T value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

}  // namespace

RomBoard::RomBoard(bool present, uint32_t eprom_mb, std::span<const uint8_t> eprom,
                   std::span<const uint8_t> maskrom, Report report)
    : present_(present && (eprom_mb == 2 || eprom_mb == 4)),
      eprom_mb_(present_ ? eprom_mb : 0),
      eprom_(eprom),
      maskrom_(maskrom),
      report_(std::move(report)) {
  // Only a present board gets bank ranges; otherwise all four stay 0, and place() returns before
  // it checks them.
  if (present_) {
    first_eprom_bank_ = kFirstEpromBank;
    last_eprom_bank_ = kLastEpromBank;
    first_mask_rom_bank_ = kFirstMaskRomBank;
    last_mask_rom_bank_ = kLastMaskRomBank;
  }
}

RomBoard::Place RomBoard::place(uint32_t address) const {
  const uint32_t bank = address >> 24;
  const uint64_t offset = address & 0xFFFFFF;
  Place p;
  if (!present_) return p;
  if (bank >= first_eprom_bank_ && bank <= last_eprom_bank_) {
    // Two 2 MB EPROMs fill a 4 MB bank, two 4 MB ones an 8 MB bank; the rest
    // of the bank's 16 MB repeats them.
    const uint64_t stride = eprom_mb_ == 2 ? 4 * kMiB : 8 * kMiB;
    p.data = eprom_;
    // With 2 MB EPROMs, bank 0x11 at offset 0x500000 gives position 4 MiB + 0x100000 = 0x500000
    // and block_end 8 MiB.
    p.position = stride * (bank - first_eprom_bank_) + (offset & (stride - 1));
    p.block_end = stride * (bank - first_eprom_bank_ + 1);
  } else if (bank >= first_mask_rom_bank_ && bank <= last_mask_rom_bank_) {
    p.data = maskrom_;
    p.position = (bank - first_mask_rom_bank_) * 16 * kMiB + offset;
    p.block_end = (bank - first_mask_rom_bank_ + 1) * 16 * kMiB;
  }
  return p;
}

uint64_t RomBoard::read(uint32_t address, unsigned size) {
  const uint32_t bank = (address >> 24) & 0xFF;
  const Place p = place(address);
  // An empty Place marks both an absent board and a bank outside both ranges; a 2-byte read there
  // gives 0xBEEF.
  if (p.block_end == 0) {  // no ROM in this bank
    return size >= 8 ? kEmptyPattern : kEmptyPattern & ((uint64_t{1} << (8 * size)) - 1);
  }
  if (p.position < p.data.size()) {
    if (size > p.data.size() - p.position || size > 8) return 0;  // runs over the data's end
    uint64_t value = 0;
    std::memcpy(&value, p.data.data() + p.position, size);
    return value;
  }
  // block_end is nonzero here, so the bank lies between 0x10 and 0x2F and the bit stays within
  // 0-31.
  const uint64_t bit = uint64_t{1} << (bank - kFirstEpromBank);
  if (!(told_ & bit)) {
    told_ |= bit;
    char text[96];
    std::snprintf(text, sizeof text, "ROMBD unpopulated socket: bank %02X reads as zero (first R%u %08X)",
                  bank, size * 8, address);
    if (report_) report_(text);
  }
  return 0;
}

std::span<const uint8_t> RomBoard::span(uint32_t address) const {
  const Place p = place(address);
  // This also covers banks without ROM, whose data is empty and whose position is 0.
  if (p.position >= p.data.size()) return {};
  const uint64_t end = std::min<uint64_t>(p.block_end, p.data.size());
  return p.data.subspan(p.position, end - p.position);
}

uint64_t RomBoard::told_mask() const {
  if (!present_) return 0;
  uint64_t mask = 0;
  for (uint32_t bank = first_eprom_bank_; bank <= last_eprom_bank_; ++bank)
    mask |= uint64_t{1} << (bank - 0x10);
  for (uint32_t bank = first_mask_rom_bank_; bank <= last_mask_rom_bank_; ++bank)
    mask |= uint64_t{1} << (bank - 0x10);
  return mask;
}

void RomBoard::save_record(Record& record) const {
  record.fill(0);
  record[0] = present_ ? 1 : 0;
  put<uint32_t>(record, 4, first_eprom_bank_);
  put<uint32_t>(record, 8, last_eprom_bank_);
  put<uint32_t>(record, 12, first_mask_rom_bank_);
  put<uint32_t>(record, 16, last_mask_rom_bank_);
  put<uint32_t>(record, 24, eprom_mb_);
  put<uint64_t>(record, 40, told_);
}

bool RomBoard::check_record(const Record& record) const {
  // The constants follow from the game; a record of another ROM board is not
  // this game's state, whatever else it holds.
  Record own;
  save_record(own);
  // Bytes 0-19 hold present and the four bank bounds; bytes 20-23 and 28-39 are reserved and are
  // not compared.
  if (std::memcmp(record.data(), own.data(), 20) != 0) return false;
  if (std::memcmp(record.data() + 24, own.data() + 24, 4) != 0) return false;
  uint64_t told;
  std::memcpy(&told, record.data() + 40, 8);
  // A told bit outside this board's banks marks the record as foreign.
  return (told & ~told_mask()) == 0;
}

bool RomBoard::load_record(const Record& record) {
  if (!check_record(record)) return false;
  std::memcpy(&told_, record.data() + 40, 8);
  return true;
}

}  // namespace vesk

#pragma once

// The ROM board as the MEMCTL bus sees it: the game's EPROMs in banks
// 0x10-0x13 and its mask ROMs in banks 0x20-0x2F of the bus's top byte.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace vesk {

class RomBoard {
 public:
  // Tells a warning (the board tells it with the running processor's context).
  using Report = std::function<void(std::string_view text)>;

  static constexpr uint32_t kFirstEpromBank = 0x10;
  static constexpr uint32_t kLastEpromBank = 0x13;
  static constexpr uint32_t kFirstMaskRomBank = 0x20;
  static constexpr uint32_t kLastMaskRomBank = 0x2F;
  // What a bank without ROM reads: the bus floats to this pattern.
  static constexpr uint64_t kEmptyPattern = 0xDEADBEEFDEADBEEFull;

  // The board's part of a save state, little-endian: byte 0 present, bytes 4,
  // 8, 12 and 16 the first and last EPROM and mask-ROM banks, byte 24 the
  // EPROM size in MB, byte 40 the banks whose unpopulated socket was told; the
  // other bytes zero.
  static constexpr uint32_t kRecordBytes = 48;
  using Record = std::array<uint8_t, kRecordBytes>;

  // present: the game has a ROM board; it is kept only with an EPROM size of 2
  // or 4 MB. eprom and maskrom: the game's "eprom" and "maskrom" sections,
  // which must outlive the board.
  RomBoard(bool present, uint32_t eprom_mb, std::span<const uint8_t> eprom, std::span<const uint8_t> maskrom,
           Report report);

  // A read of 1 to 8 bytes at a bus address whose top byte (bits 24-31) is the
  // bank. Every ROM read is answered: banks without ROM, and every bank when
  // the game has no ROM board, give the empty pattern; an access that runs
  // over the end of the data gives 0; a socket beyond the data (unpopulated)
  // gives 0 and is told once per bank.
  uint64_t read(uint32_t address, unsigned size);

  // The ROM bytes from the bus address on, to the end of the address's stride
  // block (4 or 8 MB in an EPROM bank, 16 MB in a mask-ROM bank) or of the
  // data, whichever comes first; empty for an unpopulated socket, for banks
  // without ROM and without a ROM board.
  std::span<const uint8_t> span(uint32_t address) const;

  bool present() const { return present_; }
  uint32_t eprom_mb() const { return eprom_mb_; }
  // One bit per bank (bank - 0x10): its unpopulated socket has been told.
  uint64_t told() const { return told_; }

  void save_record(Record& record) const;
  // A record of this ROM board: its constants equal this board's and only
  // banks that can be unpopulated are marked told. The reserved bytes are not
  // looked at.
  bool check_record(const Record& record) const;
  // Restores the told banks from a record that passes check_record; any other
  // record is refused and nothing changes.
  bool load_record(const Record& record);

 private:
  // Where a bank's offset lies in its data: the data (empty for no ROM) and
  // the position, with the end of the position's stride block.
  struct Place {
    std::span<const uint8_t> data;
    uint64_t position = 0;
    uint64_t block_end = 0;
  };
  Place place(uint32_t address) const;
  uint64_t told_mask() const;

  bool present_;
  uint32_t first_eprom_bank_ = 0;
  uint32_t last_eprom_bank_ = 0;
  uint32_t first_mask_rom_bank_ = 0;
  uint32_t last_mask_rom_bank_ = 0;
  uint32_t eprom_mb_;
  uint64_t told_ = 0;
  std::span<const uint8_t> eprom_;
  std::span<const uint8_t> maskrom_;
  Report report_;
};

}  // namespace vesk

#pragma once

// The Gaelco boards' flash memories. Revision 020419 has four NAND chips side
// by side on the master's 32-bit bus, chip k on byte lane k; revision 010131
// has a 4 MB NOR flash (AtvTrack::nor_flash) whose command cycles the master
// writes. Both keep a record of what changed since the board was built, which
// kept.bin and save states carry.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

class NandFlash {
 public:
  static constexpr uint32_t page_bytes = 528;  // 512 data + 16 spare
  static constexpr uint32_t block_pages = 32;
  static constexpr uint32_t block_bytes = block_pages * page_bytes;  // 0x4200
  static constexpr uint32_t blocks = 1024;
  static constexpr uint32_t chip_bytes = blocks * block_bytes;  // 0x1080000
  static constexpr uint32_t chips = 4;

  struct Chip {
    std::vector<uint8_t> image;
    uint8_t command = 0xFF;
    uint32_t column = 0;
    uint32_t row = 0;
    uint32_t address_bytes = 0;
    uint32_t position = 0;
    uint32_t id_reads = 0;
    uint8_t area = 0;  // 0 first half page, 1 second half, 2 spare area
  };

  // Four logical-block numbers, chip 0 to chip 3.
  using Block = std::array<uint16_t, 4>;

  // No chips: a board without NAND.
  NandFlash() = default;
  // The four chips' images, each padded with 0xFF or cut to chip_bytes.
  explicit NandFlash(std::array<std::vector<uint8_t>, 4> images);

  bool present() const { return chip[0].image.size() == chip_bytes; }

  // One bus cycle on a port: chip k takes byte lane k of `value`.
  void write_command(uint32_t value);
  void write_address(uint32_t value);
  void write_data(uint32_t value);
  uint32_t read_data();

  // Logical bytes of a logical block: byte L lies in chip L & 3 at byte
  // L >> 2 of that chip's block.
  uint8_t read_u8(const Block& block, uint32_t logical) const;
  void write_u8(const Block& block, uint32_t logical, uint8_t value);
  uint16_t read_u16(const Block& block, uint32_t logical) const;
  uint32_t read_u32(const Block& block, uint32_t logical) const;
  void write_u16(const Block& block, uint32_t logical, uint16_t value);
  // The directory's checksum: the 32-bit sum of the words at logical 0 to
  // 2044 and 2112 to 10300 equals the word at 2048.
  bool check_block(const Block& block) const;
  // A file of the directory: its four block numbers.
  std::optional<Block> find_file(const Block& directory, std::string_view name) const;
  void mark_changed(const Block& block);

  Chip chip[4];
  std::set<std::pair<uint32_t, uint32_t>> changed;  // (chip, block)

 private:
  void command_one(Chip& c, unsigned index, uint8_t b);
  static void address_one(Chip& c, uint8_t b);
  uint8_t read_one(Chip& c);
  void program_one(Chip& c, unsigned index, uint8_t b);
};

// The NOR flash's command cycles: one master write of byte `b` at the low 16
// address bits `a`, at `offset` into the flash. Returns the sector written or
// erased, if any; `flash` changes in place.
struct NorWrite {
  uint32_t next_state;
  std::optional<uint32_t> sector;
};
NorWrite nor_command(std::span<uint8_t> flash, uint32_t state, uint32_t offset, uint8_t b);

// Patches one byte of the game's 644-byte settings record kept in the NAND
// files "BK2" and "BK1", keeping the record's sums right. With `condition`
// 256 or more, only when the field holds condition & 0xFF. Does nothing,
// silently, when a structure it needs is missing or fails its check.
void write_nand_setting(NandFlash& nand, uint32_t offset, uint32_t shift, uint32_t bits, uint32_t value,
                        uint32_t condition);

}  // namespace vesk

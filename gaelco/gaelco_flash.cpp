// The NAND chips' command set, the NOR flash's command cycles, the two
// revisions' board devices (the NAND ports, the shared 1 KB RAM and the NOR
// command range) and the NAND settings patch.

#include "gaelco/gaelco_flash.h"

#include <algorithm>
#include <cstring>

#include "common/bounded_memory.h"
#include "gaelco/atvtrack.h"

namespace vesk {

// ---- NAND chips ----

NandFlash::NandFlash(std::array<std::vector<uint8_t>, 4> images) {
  // Each chip's image is padded with 0xFF, the erased value, or cut, to exactly chip_bytes, so the
  // later "position < image.size()" tests bound every chip by the same size.
  for (unsigned k = 0; k < chips; ++k) {
    chip[k].image = std::move(images[k]);
    chip[k].image.resize(chip_bytes, 0xFF);
  }
}

// Handles one chip's command byte. 0x00, 0x01 and 0x50 are reads of area 0, 1 or 2 (the spare
// bytes). 0x60, 0x80 and 0x90 set up erase, program and ID. All six restart the address count; the
// last three also restart the ID reads. Any unknown byte leaves command 0xFF, so reads give the
// status byte.
void NandFlash::command_one(Chip& c, unsigned index, uint8_t b) {
  switch (b) {
    case 0x00:
    case 0x01:
      c.area = b;
      c.command = b;
      c.address_bytes = 0;
      break;
    case 0x50:
      c.area = 2;
      c.command = 0x50;
      c.address_bytes = 0;
      break;
    case 0x60:
    case 0x80:
    case 0x90:
      c.command = b;
      c.address_bytes = 0;
      c.id_reads = 0;
      break;
    case 0xD0:
      // The erase only happens as 0xD0 after 0x60. The block is row bits 5-14, 32 pages a block.
      // (chip, block) goes into changed so the caller knows what to save.
      if (c.command == 0x60 && c.image.size() == chip_bytes) {
        const uint32_t block = (c.row >> 5) & 0x3FF;
        std::fill_n(c.image.begin() + size_t{block} * block_bytes, block_bytes, 0xFF);
        changed.insert({index, block});
      }
      c.command = 0x70;
      break;
    case 0x10:
    case 0x70:
      c.command = 0x70;
      break;
    default:
      c.command = 0xFF;
      c.area = 0;
      break;
  }
}

// After 0x60 every address byte is a row byte, starting at byte 0. Otherwise the first byte is the
// column and clears the row, and later bytes fill the row. The position is rebuilt after each
// byte. Example: area 1, column 0x10, row 3 gives 3*528 + 16 + 256 = 1856.
void NandFlash::address_one(Chip& c, uint8_t b) {
  const uint32_t n = c.address_bytes;
  auto put_row_byte = [&](uint32_t k) {
    if (k < 4) c.row = (c.row & ~(0xFFu << (8 * k))) | uint32_t{b} << (8 * k);
  };
  if (c.command == 0x60) {
    put_row_byte(n);
  } else if (n == 0) {
    c.column = b;
    c.row = 0;
  } else {
    put_row_byte(n - 1);
  }
  const uint32_t offset = c.area == 0 ? c.column : c.area == 1 ? c.column + 256 : (c.column & 0xF) + 512;
  c.position = (c.row & 0x7FFF) * page_bytes + offset;
  ++c.address_bytes;
}

// Read data advances one byte per call. Past a 528-byte page boundary it moves to the next page
// modulo the chip's pages. Example: a 0x50 read at 527 (page 0's last spare byte) continues at 528
// + 512 = 1040. An area-1 read continues at the next page's byte 0.
uint8_t NandFlash::read_one(Chip& c) {
  switch (c.command) {
    case 0x00:
    case 0x01:
    case 0x50: {
      const uint8_t b = c.position < c.image.size() ? c.image[c.position] : 0xFF;
      const uint32_t next = c.position + 1;
      if (next % page_bytes == 0) {
        // Pages wrap at 528 bytes; in the spare area the next read is the
        // next page's spare area.
        c.position =
            (next / page_bytes) % (blocks * block_pages) * page_bytes + (c.command == 0x50 ? 512 : 0);
      } else {
        c.position = next;
      }
      return b;
    }
    // id_reads counts up until the next 0x60, 0x80 or 0x90, so every read after the first gives
    // the second byte.
    case 0x90:
      return c.id_reads++ == 0 ? 0xEC : 0x73;  // maker, then device code
    default:
      return 0xC0;  // status: ready, not write-protected
  }
}

// Each data write programs the byte at the position and steps it on, so consecutive writes fill
// consecutive bytes. There is no wrap at the page end.
void NandFlash::program_one(Chip& c, unsigned index, uint8_t b) {
  if (c.command != 0x80 || c.position >= c.image.size()) return;
  // Programming only clears bits.
  c.image[c.position] &= b;
  changed.insert({index, c.position / block_bytes});
  ++c.position;
}

// The 32-bit port drives the chips in lockstep: byte k of the value (bits 8k to 8k+7) goes to chip
// k. The address and data ports below share this layout.
void NandFlash::write_command(uint32_t value) {
  for (unsigned k = 0; k < chips; ++k) command_one(chip[k], k, uint8_t(value >> (8 * k)));
}

void NandFlash::write_address(uint32_t value) {
  for (unsigned k = 0; k < chips; ++k) address_one(chip[k], uint8_t(value >> (8 * k)));
}

void NandFlash::write_data(uint32_t value) {
  for (unsigned k = 0; k < chips; ++k) program_one(chip[k], k, uint8_t(value >> (8 * k)));
}

// Chip k's byte lands in bits 8k to 8k+7. Every call advances all four chips' positions.
uint32_t NandFlash::read_data() {
  uint32_t value = 0;
  for (unsigned k = 0; k < chips; ++k) value |= uint32_t{read_one(chip[k])} << (8 * k);
  return value;
}

// ---- Logical blocks ----

uint8_t NandFlash::read_u8(const Block& block, uint32_t logical) const {
  // Logical byte n is byte n >> 2 of block[n & 3] on chip n & 3, so consecutive bytes rotate
  // across the chips. Example: logical 10 is byte 2 of chip 2's block. Bytes outside the image
  // read 0xFF and are not written.
  const Chip& c = chip[logical & 3];
  const size_t at = size_t{block[logical & 3]} * block_bytes + (logical >> 2);
  return at < c.image.size() ? c.image[at] : 0xFF;
}

void NandFlash::write_u8(const Block& block, uint32_t logical, uint8_t value) {
  Chip& c = chip[logical & 3];
  const size_t at = size_t{block[logical & 3]} * block_bytes + (logical >> 2);
  if (at < c.image.size()) c.image[at] = value;
}

// Little-endian, so a 16- or 32-bit value spreads over two or four chips.
uint16_t NandFlash::read_u16(const Block& block, uint32_t logical) const {
  return uint16_t(read_u8(block, logical) | read_u8(block, logical + 1) << 8);
}

uint32_t NandFlash::read_u32(const Block& block, uint32_t logical) const {
  return uint32_t{read_u16(block, logical)} | uint32_t{read_u16(block, logical + 2)} << 16;
}

void NandFlash::write_u16(const Block& block, uint32_t logical, uint16_t value) {
  write_u8(block, logical, uint8_t(value));
  write_u8(block, logical + 1, uint8_t(value >> 8));
}

// Adds the 32-bit words of bytes 0-2047 and 2112-10303, modulo 2^32. The sum must match the word
// at 2048. Words at 2052-2111 take no part.
bool NandFlash::check_block(const Block& block) const {
  uint32_t sum = 0;
  for (uint32_t at = 0; at <= 2044; at += 4) sum += read_u32(block, at);
  for (uint32_t at = 2112; at <= 10300; at += 4) sum += read_u32(block, at);
  return sum == read_u32(block, 2048);
}

// There are 64 entries of 32 bytes: four uint16 block numbers at 0, a tag at 8, and a zero-ended
// name at 12. Entries whose tag is all ones are skipped. The first entry with the name decides: a
// wrong tag or an out-of-range block ends the search with nothing.
std::optional<NandFlash::Block> NandFlash::find_file(const Block& directory, std::string_view name) const {
  constexpr uint32_t kEntries = 64, kEntryBytes = 32, kFileTag = 0x10648;
  for (uint32_t e = 0; e < kEntries; ++e) {
    const uint32_t at = e * kEntryBytes;
    const uint32_t tag = read_u32(directory, at + 8);
    if (tag == 0xFFFFFFFF) continue;
    // The name and its terminating zero, in the entry's last 20 bytes.
    if (12 + name.size() + 1 > kEntryBytes) return std::nullopt;
    bool same = true;
    for (uint32_t i = 0; i <= name.size() && same; ++i)
      same = read_u8(directory, at + 12 + i) == (i < name.size() ? uint8_t(name[i]) : 0);
    if (!same) continue;
    Block file;
    for (uint32_t k = 0; k < 4; ++k) file[k] = read_u16(directory, at + 2 * k);
    if (tag != kFileTag || std::any_of(file.begin(), file.end(), [](uint16_t b) { return b >= blocks; }))
      return std::nullopt;
    return file;
  }
  return std::nullopt;
}

// Records the block on each chip that makes up the logical block.
void NandFlash::mark_changed(const Block& block) {
  for (uint32_t k = 0; k < chips; ++k) changed.insert({k, block[k]});
}

// ---- NOR flash ----

NorWrite nor_command(std::span<uint8_t> flash, uint32_t state, uint32_t offset, uint8_t b) {
  // Takes one write and returns the next state. Only the low 16 address bits are compared. 0xAA at
  // 0x5555 then 0x55 at 0xAAAA reach state 2. 0xA0 then programs the next written byte by AND (3).
  // 0x80 (4) needs the unlock pair again (5, 6), then 0x30 erases that 64 KB sector. 0xF0 resets
  // at any point.
  constexpr uint32_t kSector = 0x10000;
  const uint32_t a = offset & 0xFFFF;
  // A state out of range reads as a reset command.
  if (b == 0xF0 || state > 6) return {0, std::nullopt};
  switch (state) {
    case 0:
      return {b == 0xAA && a == 0x5555 ? 1u : 0u, std::nullopt};
    case 1:
    case 5:
      return {b == 0x55 && a == 0xAAAA ? state + 1 : 0u, std::nullopt};
    case 2:
      if (a == 0x5555 && b == 0xA0) return {3, std::nullopt};
      if (a == 0x5555 && b == 0x80) return {4, std::nullopt};
      return {0, std::nullopt};
    case 3:
      if (offset >= flash.size()) return {0, std::nullopt};
      flash[offset] &= b;
      return {0, offset / kSector};
    case 4:
      return {b == 0xAA && a == 0x5555 ? 5u : 0u, std::nullopt};
    default: {  // 6
      const uint32_t sector = offset / kSector;
      // The erase is refused unless the whole sector lies inside the flash.
      if (b != 0x30 || size_t{sector + 1} * kSector > flash.size()) return {0, std::nullopt};
      std::fill_n(flash.begin() + size_t{sector} * kSector, kSector, 0xFF);
      return {0, sector};
    }
  }
}

// ---- The revisions' board devices ----

namespace {

// These match kMaster020419's three NAND rows, each 8 bytes long.
constexpr uint32_t kNandData = 0x14000000, kNandCommand = 0x14100000, kNandAddress = 0x14200000;
constexpr uint32_t kPortBytes = 8;

constexpr uint32_t kBootWindow = 0x10000000, kBootWindowBytes = 0x400;
constexpr uint32_t kNorFirst = 0x14000000, kNorLast = 0x143FFFFF;

// Written as a subtraction so that an address near the top of the range cannot overflow.
bool in_port(uint32_t a, uint32_t port) { return a >= port && a - port < kPortBytes; }

// The whole access must fit. Example: a 4-byte access at 0x100003FE is refused.
bool in_boot_window(uint32_t a, unsigned size) {
  return a >= kBootWindow && a - kBootWindow + size <= kBootWindowBytes;
}

// An 8-byte access is two bus cycles, the low half first.
template <typename Cycle>
void each_cycle(unsigned size, uint64_t value, Cycle&& cycle) {
  // Sizes below 8 keep only their low bytes. An 8-byte access also sends bits 32-63 as a second
  // cycle.
  const uint64_t mask = size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
  value &= mask;
  cycle(uint32_t(value));
  if (size == 8) cycle(uint32_t(value >> 32));
}

}  // namespace

// A board built without chips answers nothing on the ports.
bool Ref020419::read_board(uint32_t a, unsigned size, uint64_t* value) {
  // Only the data port answers reads. The command and address ports give false, which reads as 0.
  // Even a 1-byte read advances all four chips. An 8-byte read advances them twice.
  if (!nand.present() || !in_port(a, kNandData)) return false;
  uint64_t v = nand.read_data();
  if (size == 8)
    v |= uint64_t{nand.read_data()} << 32;
  else if (size < 4)
    v &= (uint64_t{1} << (8 * size)) - 1;
  *value = v;
  return true;
}

// Each port forwards its cycles to every chip. A write outside the three ports is not answered.
bool Ref020419::write_board(uint32_t a, unsigned size, uint64_t value) {
  if (!nand.present()) return false;
  if (in_port(a, kNandData)) {
    each_cycle(size, value, [&](uint32_t v) { nand.write_data(v); });
  } else if (in_port(a, kNandCommand)) {
    each_cycle(size, value, [&](uint32_t v) { nand.write_command(v); });
  } else if (in_port(a, kNandAddress)) {
    each_cycle(size, value, [&](uint32_t v) { nand.write_address(v); });
  } else {
    return false;
  }
  return true;
}

bool Ref010131::read_board(uint32_t a, unsigned size, uint64_t* value) {
  if (!in_boot_window(a, size)) return false;
  *value = bounded_read(boot_page, a - kBootWindow, size);
  return true;
}

bool Ref010131::write_board(uint32_t a, unsigned size, uint64_t value) {
  // Writes to the window change the slave's boot page.
  if (in_boot_window(a, size)) {
    bounded_write(boot_page, a - kBootWindow, size, value);
    // The slave runs from this page: its code there may be stale.
    cpu[1]->note_code_written(a - kBootWindow, size);
    return true;
  }
  // The NOR range takes any access size, but only the value's low byte enters the state machine.
  if (a < kNorFirst || a > kNorLast) return false;
  // The state is read and cleared first: a write that does not advance it
  // leaves the machine at 0. One byte a write, whatever the access size.
  const uint32_t offset = a - kNorFirst;
  const NorWrite w = nor_command(nor_flash, std::exchange(nor_state, 0), offset, uint8_t(value));
  nor_state = w.next_state;
  if (w.sector) {
    nor_changed.insert(*w.sector);
    // Both CPUs see the flash through their page tables: code read from the
    // changed bytes is stale.
    for (unsigned i = 0; i < 2; ++i) cpu[i]->note_code_written(kNorFirst + (*w.sector << 16), 0x10000);
  }
  return true;
}

// ---- The NAND settings record ----

namespace {

// A logical page is one 528-byte page on each of the four chips. A settings record is 644 bytes
// followed by a 16-bit sum and its complement.
constexpr uint32_t kLogicalPage = 2112;
constexpr uint32_t kRecordBytes = 644;

bool block_in_range(const NandFlash::Block& b) {
  return std::all_of(b.begin(), b.end(), [](uint16_t n) { return n < NandFlash::blocks; });
}

// The record of the game's block map: the newest valid copy in pages 31
// and 30 of logical block 0.
std::optional<uint32_t> find_block_map(const NandFlash& nand) {
  // The copies are tried newest first: page 31 copy 1, page 31 copy 0, then page 30. A copy starts
  // at 2112*page + 1024*copy, with marker and checksum at 2048 + 8*copy in the same page. Example:
  // page 31 copy 1 starts at 66496. An erased marker skips the copy. Otherwise its 136 words must
  // sum to the checksum.
  const NandFlash::Block zero{0, 0, 0, 0};
  constexpr std::pair<uint32_t, uint32_t> kCandidates[] = {{31, 1}, {31, 0}, {30, 1}, {30, 0}};
  for (auto [page, copy] : kCandidates) {
    const uint32_t start = kLogicalPage * page + 1024 * copy;
    const uint32_t marker = nand.read_u32(zero, kLogicalPage * page + 2048 + 8 * copy);
    const uint32_t checksum = nand.read_u32(zero, kLogicalPage * page + 2048 + 8 * copy + 4);
    if (marker == 0xFFFFFFFF) continue;
    uint32_t sum = 0;
    for (uint32_t w = 0; w < 136; ++w) sum += nand.read_u32(zero, start + 4 * w);
    if (sum == checksum) return start;
  }
  return std::nullopt;
}

// The map must carry 0x0100 at +16 and two candidate directory blocks, at +0 and +8. A is chosen
// only when its signed word at 0x804 is larger than b's and its word at 0x808 is erased. The
// chosen block needs an erased 0x808. If its block checksum fails, the other one is used, with no
// 0x808 check.
std::optional<NandFlash::Block> current_directory(const NandFlash& nand, uint32_t map) {
  const NandFlash::Block zero{0, 0, 0, 0};
  if (nand.read_u16(zero, map + 16) != 0x0100) return std::nullopt;
  NandFlash::Block a, b;
  for (uint32_t k = 0; k < 4; ++k) {
    a[k] = nand.read_u16(zero, map + 2 * k);
    b[k] = nand.read_u16(zero, map + 8 + 2 * k);
  }
  if (!block_in_range(a) || !block_in_range(b)) return std::nullopt;
  const int32_t sa = int32_t(nand.read_u32(a, 0x804)), sb = int32_t(nand.read_u32(b, 0x804));
  const uint32_t xa = nand.read_u32(a, 0x808);
  const bool choose_b = sb < sa ? xa != 0xFFFFFFFF : true;
  const NandFlash::Block& chosen = choose_b ? b : a;
  const NandFlash::Block& other = choose_b ? a : b;
  if (nand.read_u32(chosen, 0x808) != 0xFFFFFFFF) return std::nullopt;
  if (nand.check_block(chosen)) return chosen;
  if (nand.check_block(other)) return other;
  return std::nullopt;
}

// The 322 little-endian halfwords of the record must sum, modulo 2^16, to the word after the
// record. The word after that must be the sum's complement.
bool record_valid(const NandFlash& nand, const NandFlash::Block& file, uint32_t at) {
  uint16_t sum = 0;
  for (uint32_t w = 0; w < kRecordBytes / 2; ++w) sum = uint16_t(sum + nand.read_u16(file, at + 2 * w));
  return nand.read_u16(file, at + kRecordBytes) == sum &&
         nand.read_u16(file, at + kRecordBytes + 2) == uint16_t(~sum);
}

}  // namespace

// Sets bits shift to shift+bits-1 of record byte offset to value. Only the first valid record
// found is touched, searching page 31 down to 0, copy 1 before copy 0, and BK2 before BK1. An
// equal field, or a condition of 256 or more whose low byte differs from the field, leaves it
// unchanged.
void write_nand_setting(NandFlash& nand, uint32_t offset, uint32_t shift, uint32_t bits, uint32_t value,
                        uint32_t condition) {
  if (offset >= kRecordBytes || bits == 0 || shift + bits > 8 || !nand.present()) return;
  const std::optional<uint32_t> map = find_block_map(nand);
  if (!map) return;
  const std::optional<NandFlash::Block> directory = current_directory(nand, *map);
  if (!directory) return;
  const std::optional<NandFlash::Block> files[2] = {nand.find_file(*directory, "BK2"),
                                                    nand.find_file(*directory, "BK1")};
  for (int page = 31; page >= 0; --page) {
    for (int copy = 1; copy >= 0; --copy) {
      for (const auto& file : files) {
        if (!file) continue;
        const uint32_t at = kLogicalPage * uint32_t(page) + 1024 * uint32_t(copy);
        if (!record_valid(nand, *file, at)) continue;
        const uint32_t mask = ((1u << bits) - 1) << shift;
        const uint8_t old = nand.read_u8(*file, at + offset);
        const uint32_t differs = (old ^ (value << shift)) & mask;
        if (differs == 0) return;
        if (condition >= 256 && ((old & mask) >> shift) != (condition & 0xFF)) return;
        const uint8_t now = uint8_t(old ^ differs);
        nand.write_u8(*file, at + offset, now);
        // In a halfword sum an odd byte is the high byte. Example: offset 5 going from 0x12 to
        // 0x13 adds 0x100. Writing the sum and its complement keeps record_valid true.
        const int32_t delta = int32_t(now) - int32_t(old);
        const uint16_t sum =
            uint16_t(nand.read_u16(*file, at + kRecordBytes) + (delta << (offset & 1 ? 8 : 0)));
        nand.write_u16(*file, at + kRecordBytes, sum);
        nand.write_u16(*file, at + kRecordBytes + 2, uint16_t(~sum));
        nand.mark_changed(*file);
        return;
      }
    }
  }
}

}  // namespace vesk

// The two CPUs' views of the Gaelco board as tables of ranges, and what is
// derived from them: the slow read and write paths of AtvTrack::Bus and the
// page tables that make the memories fast. Anything no row holds is not
// answered: a read gives 0, a write is dropped.

#include <algorithm>

#include "common/bounded_memory.h"
#include "common/log.h"
#include "gaelco/atvtrack.h"

namespace vesk {

namespace {

using U = GaelcoUnit;
using R = GaelcoRange;

// Revision 020419. Control and sound share the quiet page 0x00020000; the
// three NAND ports each sit on a quiet page of their own.
constexpr std::array<R, 9> kMaster020419{{
    {0x00000000, 0x00000FFF, Serve::memory, U::boot_page, 0, 0xFFF, kAnySize, kSharedCode},
    {0x00020000, 0x00020007, Serve::device, U::control, 0, 0, kAnySize, kQuiet},
    {0x00020040, 0x0002007F, Serve::device, U::sound, 0, 0, kAnySize, kQuiet},
    // SDRAM: the first 8 MB in the page tables, its mirrors through the bus.
    {0x0C000000, 0x0C7FFFFF, Serve::memory, U::sdram, 0, 0x7FFFFF},
    {0x0C800000, 0x0FFFFFFF, Serve::mirror, U::sdram, 0, 0x7FFFFF},
    {0x14000000, 0x14000007, Serve::device, U::board, 0, 0, kAnySize, kQuiet},  // NAND data
    {0x14100000, 0x14100007, Serve::device, U::board, 0, 0, kAnySize, kQuiet},  // NAND command
    {0x14200000, 0x14200007, Serve::device, U::board, 0, 0, kAnySize, kQuiet},  // NAND address
    {0x1C000000, 0x1C001FFF, Serve::memory, U::cache_ram, 0, 0x1FFF},
}};

constexpr std::array<R, 6> kSlave020419{{
    {0x00000000, 0x00000FFF, Serve::memory, U::boot_page, 0, 0xFFF, kAnySize, kSharedCode},
    {0x0C000000, 0x0CFFFFFF, Serve::memory, U::sdram, 0, 0xFFFFFF},
    {0x0D000000, 0x0FFFFFFF, Serve::mirror, U::sdram, 0, 0xFFFFFF},
    {0x14000000, 0x14007FFF, Serve::device, U::pmx1_window},
    {0x18000000, 0x19FFFFFF, Serve::memory, U::video_ram, 0, 0x1FFFFFF},
    {0x1C000000, 0x1C001FFF, Serve::memory, U::cache_ram, 0, 0x1FFF},
}};

// Revision 010131. The master reaches the slave's boot page at 0x10000000
// (its first KB only), on the same quiet page as control and sound.
constexpr std::array<R, 8> kMaster010131{{
    {0x00000000, 0x03FFFFFF, Serve::memory, U::rom, 0, 0x3FFFFFF, kAnySize, kReadOnly},
    {0x0C000000, 0x0C7FFFFF, Serve::memory, U::sdram, 0, 0x7FFFFF},
    {0x0C800000, 0x0FFFFFFF, Serve::mirror, U::sdram, 0, 0x7FFFFF},
    {0x10000000, 0x100003FF, Serve::device, U::board, 0, 0, kAnySize, kQuiet},
    {0x10000400, 0x10000407, Serve::device, U::control, 0, 0, kAnySize, kQuiet},
    {0x10000440, 0x1000047F, Serve::device, U::sound, 0, 0, kAnySize, kQuiet},
    {0x14000000, 0x143FFFFF, Serve::memory, U::nor, 0, 0x3FFFFF, kAnySize, kReadOnly | kWritesToBoard},
    {0x1C000000, 0x1C001FFF, Serve::memory, U::cache_ram, 0, 0x1FFF},
}};

// The pmx1 window hides the NOR flash's first 32 KB from the slave.
constexpr std::array<R, 8> kSlave010131{{
    {0x00000000, 0x00000FFF, Serve::memory, U::boot_page, 0, 0xFFF, kAnySize, kSharedCode},
    {0x00001000, 0x03FFFFFF, Serve::memory, U::rom, 0, 0x3FFFFFF, kAnySize, kReadOnly},
    {0x0C000000, 0x0CFFFFFF, Serve::memory, U::sdram, 0, 0xFFFFFF},
    {0x0D000000, 0x0FFFFFFF, Serve::mirror, U::sdram, 0, 0xFFFFFF},
    {0x14000000, 0x14007FFF, Serve::device, U::pmx1_window},
    {0x14008000, 0x143FFFFF, Serve::memory, U::nor, 0, 0x3FFFFF, kAnySize, kReadOnly},
    {0x18000000, 0x19FFFFFF, Serve::memory, U::video_ram, 0, 0x1FFFFFF},
    {0x1C000000, 0x1C001FFF, Serve::memory, U::cache_ram, 0, 0x1FFF},
}};

static_assert(ranges_in_order(kMaster020419) && ranges_in_order(kSlave020419));
static_assert(ranges_in_order(kMaster010131) && ranges_in_order(kSlave010131));

const R* find_row(std::span<const R> rows, uint32_t address) {
  const auto after = std::upper_bound(rows.begin(), rows.end(), address,
                                      [](uint32_t a, const R& row) { return a < row.first; });
  if (after == rows.begin()) return nullptr;
  const R& row = *(after - 1);
  return address <= row.last ? &row : nullptr;
}

// The pmx1 window: 1, 2 or 4 bytes at a register's offset reach it (reads
// cut to the size); 8 bytes are two 4-byte accesses. A post to a thread
// takes any offset inside its word.
bool window_read(Pmx1Core& pmx1, uint32_t offset, unsigned size, uint64_t& value) {
  if (size == 8) {
    uint64_t low = 0, high = 0;
    const bool a = window_read(pmx1, offset, 4, low);
    const bool b = window_read(pmx1, offset + 4, 4, high);
    value = low | high << 32;
    return a || b;
  }
  const auto answer = pmx1.window_read(offset);
  if (!answer) return false;
  value = size == 4 ? *answer : *answer & ((1u << (8 * size)) - 1);
  return true;
}

bool window_write(Pmx1Core& pmx1, uint32_t offset, unsigned size, uint64_t value) {
  if (size == 8) {
    const bool a = window_write(pmx1, offset, 4, value & 0xFFFFFFFF);
    const bool b = window_write(pmx1, offset + 4, 4, value >> 32);
    return a || b;
  }
  if (offset >= 0xB0 && offset <= 0xBF) offset &= ~3u;
  return pmx1.window_write(offset, uint32_t(value));
}

// One 4 KB page of memory at a 29-bit page index in all seven views.
void install(Sh4& cpu, uint32_t index, uint8_t* page, bool writable, bool shared) {
  for (uint32_t view = 0; view < 7; ++view) {
    cpu.read_pages[index + view * sh4_physical_pages] = page;
    cpu.write_pages[index + view * sh4_physical_pages] = writable ? page : nullptr;
  }
  cpu.deferred_pages[index] = nullptr;
  cpu.quiet_pages[index] = 0;
  cpu.shared_code_pages[index] = shared ? 1 : 0;
  cpu.register_host_page(page, index);
}

}  // namespace

std::span<const GaelcoRange> gaelco_map(bool nor_revision, unsigned cpu) {
  if (nor_revision) return cpu == 0 ? std::span<const R>(kMaster010131) : std::span<const R>(kSlave010131);
  return cpu == 0 ? std::span<const R>(kMaster020419) : std::span<const R>(kSlave020419);
}

std::span<uint8_t> AtvTrack::memory_of(GaelcoUnit unit, unsigned which) {
  switch (unit) {
    case U::boot_page:
      return boot_page;
    case U::sdram:
      return which == 0 ? master_sdram.span() : slave_sdram.span();
    case U::cache_ram:
      return cache_ram[which];
    case U::video_ram:
      return video_ram;
    case U::rom:
      return rom_image;
    case U::nor:
      return nor_flash;
    default:
      fatal_error("atvtrack: the board's map names a device where a memory belongs");
  }
}

void AtvTrack::map_rows(Sh4& c, unsigned which) {
  for (const R& row : maps[which]) {
    if (row.serve == Serve::memory) {
      const std::span<uint8_t> memory = memory_of(row.unit, which);
      for (uint32_t page = first_whole_page(row); page < end_whole_page(row); ++page) {
        const uint32_t offset = (page << 12) & row.mask;
        if (size_t{offset} + 4096 > memory.size())
          fatal_error("atvtrack: the board's map pages past a memory's end");
        install(c, page, memory.data() + offset, !(row.flags & kReadOnly), row.flags & kSharedCode);
      }
    }
    if (row.flags & kQuiet) {
      for (uint32_t page = row.first >> 12; page <= row.last >> 12; ++page) c.quiet_pages[page] = 1;
    }
  }
  // The CPU's SDRAM: translated code reaches it by a range test. Both
  // revisions' maps give each CPU an aligned power-of-two SDRAM row in its
  // page tables, which the CPU always takes; were it refused, translated
  // code would only reach the SDRAM through the page tables instead.
  c.clear_memory_window();
  for (const R& row : maps[which]) {
    if (row.serve == Serve::memory && row.unit == U::sdram)
      c.set_memory_window(row.first, row.last - row.first + 1, memory_of(row.unit, which).data());
  }
  c.drop_all_blocks();
}

bool AtvTrack::Bus::read(uint32_t a, unsigned size, uint64_t& value) {
  value = 0;
  AtvTrack& b = *owner;
  const R* row = find_row(b.maps[index], a);
  if (!row) return false;
  switch (row->unit) {
    case U::control:
      // Nothing reads back: the control register and link word read as all ones.
      value = size == 8 ? ~uint64_t{0} : 0xFFFFFFFFu;
      return true;
    case U::pmx1_window:
      return window_read(*b.pmx1, a - row->first, size, value);
    case U::sound:
    case U::board:
      return b.read_board(a, size, &value);
    default:
      if (row->flags & kWriteOnly) return false;
      value = bounded_read(b.memory_of(row->unit, index), a & row->mask, size);
      return true;
  }
}

bool AtvTrack::Bus::write(uint32_t a, unsigned size, uint64_t value) {
  AtvTrack& b = *owner;
  const R* row = find_row(b.maps[index], a);
  if (!row) return false;
  switch (row->unit) {
    case U::control:
      b.write_control(a - row->first, size, value);
      return true;
    case U::sound:
      b.write_sound(a - row->first, size, value);
      return true;
    case U::pmx1_window:
      return window_write(*b.pmx1, a - row->first, size, value);
    case U::board:
      return b.write_board(a, size, value);
    default:
      if (row->flags & kWritesToBoard) return b.write_board(a, size, value);
      if (row->flags & kReadOnly) return false;
      bounded_write(b.memory_of(row->unit, index), a & row->mask, size, value);
      return true;
  }
}

// ---- Revision 020419 ----

Ref020419::Ref020419(std::string set, std::vector<uint8_t> boot, NandFlash chips)
    : AtvTrack(std::move(set), 0x00020000, 0x00020040, gaelco_map(false, 0), gaelco_map(false, 1)) {
  boot_image = std::move(boot);
  nand = std::move(chips);
}

void Ref020419::map_memory(Sh4& c, unsigned which) { map_rows(c, which); }

// ---- Revision 010131 ----

Ref010131::Ref010131(std::string set, std::vector<uint8_t> rom, std::vector<uint8_t> nor)
    : AtvTrack(std::move(set), 0x10000400, 0x10000440, gaelco_map(true, 0), gaelco_map(true, 1)) {
  rom_image = std::move(rom);
  rom_image.resize(rom_bytes, 0xFF);
  nor_flash = std::move(nor);
  nor_flash.resize(nor_bytes, 0xFF);
}

void Ref010131::map_memory(Sh4& c, unsigned which) { map_rows(c, which); }

// The board devices (NAND ports, boot page window, NOR command cycles) are
// in gaelco_flash.cpp.

}  // namespace vesk

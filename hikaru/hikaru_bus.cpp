// The two SH-4 views of the board, each one table of address ranges: the
// slow paths that serve what the page tables do not (device registers,
// windows, mirrors, unmapped pages) and the page tables that make ordinary
// memory fast are both derived from it. Also each CPU's DMA spans, port A,
// the told-once report of unanswered accesses and the slave's delay-loop
// hook.

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "common/bounded_memory.h"
#include "common/log.h"
#include "board/address_map.h"
#include "hikaru/hikaru.h"

namespace vesk {

namespace {

// The memories and devices of the two SH-4 views.
enum class Unit : uint8_t {
  bootrom,
  own_ram,  // the master's RAM in the master's view, the slave's in the slave's
  backup_ram,
  command_ram,
  framebuffer,
  gpu,
  mie_window,     // the MIE's window of this CPU (window 0 the master's, 1 the slave's)
  memctl,         // this CPU's memory controller: its registers and its windows onto the MEMCTL bus
  box,            // the master/slave box
  configuration,  // the slave's configuration space
};

using Range = AddressRange<Unit>;

constexpr std::array<Range, 17> kMasterMap{{
    {0x00000000, 0x001FFFFF, Serve::memory, Unit::bootrom, 0, 0x1FFFFF, kAnySize, kReadOnly},
    {0x00400000, 0x00400001, Serve::device, Unit::gpu, 0, 0, k2Or4, 0, "UNK/M", "UNK/M"},
    {0x00800000, 0x0083FFFF, Serve::device, Unit::mie_window, 0, 0, kNarrowerThan8, kQuiet},
    {0x00C00000, 0x00C0FFFF, Serve::memory, Unit::backup_ram, 0, 0xFFFF, kAnySize, kSharedCode},
    // The MIE's status word.
    {0x01000000, 0x010001FF, Serve::device, Unit::mie_window, 0, 0, k2Or4, kQuiet},
    {0x02000000, 0x03FFFFFF, Serve::device, Unit::memctl},
    {0x04000000, 0x04FFFFFF, Serve::device, Unit::memctl, 0, 0, kAnySize, 0, "MEMCTL/M", "MEMCTL/M"},
    {0x0C000000, 0x0DFFFFFF, Serve::memory, Unit::own_ram, 0, 0x1FFFFFF},
    {0x14000000, 0x1400002F, Serve::device, Unit::box, 0, 0, kAnySize, 0, "MSCOMM/M", "MSCOMM/M"},
    // Command RAM behind the box: its first page stays with the bus.
    {0x14000030, 0x143FFFFF, Serve::memory, Unit::command_ram, 0, 0x3FFFFF, kAnySize, kSharedCode},
    {0x14400000, 0x14FFFFFF, Serve::mirror, Unit::command_ram, 0, 0x3FFFFF, kAnySize, 0, "CMDRAM/M mirrors",
     "CMDRAM/M mirrors"},
    {0x15000000, 0x150FFFFF, Serve::device, Unit::gpu, 0, 0, k2Or4, 0, "GPU/M", "GPU/M"},
    {0x16000000, 0x17FFFFFF, Serve::device, Unit::memctl},
    {0x18001000, 0x1800101F, Serve::device, Unit::gpu, 0, 0, kOnly4, 0, "GPU/M", "GPU/M"},
    // Reads of the first page of these GPU registers are quiet; of the rest, not.
    {0x1A000000, 0x1A000FFF, Serve::device, Unit::gpu, 0, 0, k2Or4, kQuiet, "GPU/M", "GPU/M"},
    {0x1A001000, 0x1A0FFFFF, Serve::device, Unit::gpu, 0, 0, k2Or4, 0, "GPU/M", "GPU/M"},
    {0x1B000000, 0x1B7FFFFF, Serve::memory, Unit::framebuffer, 0, 0x7FFFFF, kAnySize, kSharedCode | kWatched},
}};

constexpr std::array<Range, 9> kSlaveMap{{
    {0x00000000, 0x001FFFFF, Serve::memory, Unit::bootrom, 0, 0x1FFFFF, kAnySize, kReadOnly},
    {0x04000000, 0x04FFFFFF, Serve::device, Unit::memctl, 0, 0, kAnySize, 0, "MEMCTL/S", "MEMCTL/S"},
    {0x0C000000, 0x0DFFFFFF, Serve::memory, Unit::own_ram, 0, 0x1FFFFFF},
    {0x10000000, 0x1000002F, Serve::device, Unit::box, 0, 0, kAnySize, 0, "MSCOMM/S", "MSCOMM/S"},
    {0x10000100, 0x103FFFFF, Serve::memory, Unit::command_ram, 0, 0x3FFFFF, kAnySize, kSharedCode, nullptr,
     "CMDRAM/S"},
    {0x10400000, 0x10FFFFFF, Serve::mirror, Unit::command_ram, 0, 0x3FFFFF, kAnySize, 0, nullptr, "CMDRAM/S"},
    {0x14000800, 0x1400083F, Serve::device, Unit::configuration, 0, 0, kAnySize, 0, "UNK/S", "UNK/S"},
    {0x1A800000, 0x1A8000FF, Serve::device, Unit::mie_window, 0, 0, kNarrowerThan8},
    // The MIE's status word.
    {0x1B000100, 0x1B0001FF, Serve::device, Unit::mie_window, 0, 0, k2Or4, kQuiet},
}};

static_assert(ranges_in_order(kMasterMap) && ranges_in_order(kSlaveMap));

const Range* find_in_view(uint32_t cpu, uint32_t address) {
  return cpu == 0 ? find_range(kMasterMap, address) : find_range(kSlaveMap, address);
}

std::span<uint8_t> memory_of(Hikaru& b, Unit unit, uint32_t cpu) {
  switch (unit) {
    case Unit::bootrom:
      // Read-only rows never write through this span.
      return {const_cast<uint8_t*>(b.bootrom.data()), b.bootrom.size()};
    case Unit::own_ram:
      return cpu == 0 ? b.master_ram.span() : b.slave_ram.span();
    case Unit::backup_ram:
      return b.backup_ram.span();
    case Unit::command_ram:
      return b.command_ram.span();
    case Unit::framebuffer:
      return b.framebuffer.span();
    default:
      fatal_error("the board's map names a device where a memory belongs");
  }
}

// A device row's access on the CPU's bus, read or written; value in and out.
bool device_access(Hikaru& b, uint32_t cpu, Unit unit, bool write, uint32_t a, unsigned size,
                   uint64_t& value) {
  switch (unit) {
    case Unit::gpu:
      return write ? b.gpu->write(a, size, value) : b.gpu->read(a, size, value);
    case Unit::mie_window:
      return write ? b.mie->write(cpu, a, size, value) : b.mie->read(cpu, a, size, value);
    case Unit::memctl: {
      MemCtl& memctl = cpu == 0 ? b.master_memctl : b.slave_memctl;
      return write ? memctl.write(a, size, value) : memctl.read(a, size, value);
    }
    case Unit::box:
      return write ? b.write_box(a, size, value) : b.read_box(a, size, value);
    case Unit::configuration:
      return write ? b.write_configuration(a, size, value) : b.read_configuration(a, size, value);
    default:
      return false;
  }
}

}  // namespace

// ---- The slow paths ----

bool Hikaru::Bus::read(uint32_t a, unsigned size, uint64_t& value) {
  value = 0;
  const Range* row = find_in_view(index, a);
  if (!row) return false;
  Hikaru& b = *board;
  if (row->read_trace) b.trace_access(row->read_trace, 'R', size, a, 0);
  if (row->serve != Serve::device) {
    if (row->flags & kWriteOnly) return false;
    value = bounded_read(memory_of(b, row->unit, index), a & row->mask, size);
    return true;
  }
  if (!takes_size(row->sizes, size)) return false;
  return device_access(b, index, row->unit, false, a, size, value);
}

bool Hikaru::Bus::write(uint32_t a, unsigned size, uint64_t value) {
  const Range* row = find_in_view(index, a);
  if (!row) return false;
  Hikaru& b = *board;
  if (row->write_trace) b.trace_access(row->write_trace, 'W', size, a, value);
  if (row->serve != Serve::device) {
    if (row->flags & kReadOnly) return true;  // ROM: the write goes nowhere
    const uint32_t offset = a & row->mask;
    bounded_write(memory_of(b, row->unit, index), offset, size, value);
    if (row->flags & kWatched) b.framebuffer_watch.stamp_pages(offset, size);
    return true;
  }
  if (!takes_size(row->sizes, size)) return false;
  return device_access(b, index, row->unit, true, a, size, value);
}

// ---- DMA spans ----

// The master's memory controller translates its windows for the SH-4's DMA
// controller; the slave's gives no spans.
std::span<const uint8_t> Hikaru::Bus::dma_source(uint32_t address) {
  return (index == 0 ? board->master_memctl : board->slave_memctl).dma_source(address);
}

std::span<uint8_t> Hikaru::Bus::dma_destination(uint32_t address) {
  return (index == 0 ? board->master_memctl : board->slave_memctl).dma_destination(address);
}

void Hikaru::Bus::dma_wrote(uint32_t address, uint64_t length) {
  const MemCtl& memctl = index == 0 ? board->master_memctl : board->slave_memctl;
  if (const auto m = memctl.dma_bus_address(address)) board->invalidate_code(*m, length);
}

// ---- Port A ----

void Hikaru::Bus::write_port(uint16_t value) {
  Hikaru& b = *board;
  b.port_a[index] = value;
  if (index == 0) {
    b.eeprom.set_lines((value >> 4) & 1, (value >> 3) & 1, (value >> 2) & 1, false);
    b.slave_cpu->set_nmi(value & 1);
    return;
  }
  if (!(value & 1)) fatal_error("the slave SH-4 pulls its line to the master, which is not implemented");
}

uint16_t Hikaru::Bus::read_port() {
  Hikaru& b = *board;
  if (index != 0) return b.port_a[1];
  const uint8_t irq = b.interrupt_byte;
  uint16_t v = 0xFC1F;  // bits 0-4 and 10-15
  if (b.eeprom.output()) v |= 1u << 5;
  // The interrupt byte's bits 0, 4, 5 and 7 come in inverted.
  if (!(irq & 0x01)) v |= 1u << 6;
  if (!(irq & 0x10)) v |= 1u << 7;
  if (!(irq & 0x20)) v |= 1u << 8;
  if (!(irq & 0x80)) v |= 1u << 9;
  return v;
}

// ---- Unanswered accesses ----

void Hikaru::Bus::report_unanswered(bool write, uint32_t address, unsigned size, uint64_t value) {
  Hikaru& b = *board;
  const uint64_t key = (uint64_t{index} << 41) | (uint64_t{write} << 40) | (uint64_t{size} << 32) | address;
  if (b.told_once.count(key)) return;
  if (b.told_once.size() < kToldOnceCap) b.told_once.insert(key);
  static const char write_format[] = "unhandled W%u @%08X = %llX (told once)";
  static const char read_format[] = "unhandled R%u @%08X (told once)";
  char text[80];
  if (write) {
    std::snprintf(text, sizeof text, write_format, size * 8, address, (unsigned long long)value);
    b.tell_error(write_format, b.cpu_context(index), text);
  } else {
    std::snprintf(text, sizeof text, read_format, size * 8, address);
    b.tell_error(read_format, b.cpu_context(index), text);
  }
}

// ---- The slave's delay loop ----

void Hikaru::Bus::reached_hook() {
  if (index != 1) return;
  Hikaru& b = *board;
  Sh4& cpu = *b.slave_cpu;
  if ((cpu.pc() & 0x1FFFFFFF) != kSlaveHookAddress || cpu.budget <= 10) return;
  const uint8_t* ram = b.slave_ram.data();
  auto word = [&](uint32_t k) { return uint16_t(ram[0x2030 + 2 * k] | (ram[0x2031 + 2 * k] << 8)); };
  static constexpr uint16_t head[5] = {0xC400, 0xE202, 0x4218, 0x372E, 0xE180};
  for (uint32_t k = 0; k < 5; ++k)
    if (word(k) != head[k]) return;
  const uint16_t w = word(5);
  if ((w & 0xFF80) != 0x8F00 || word(6) != 0x4128) return;
  const uint32_t d = (w & 0x7F) + 7;
  if (d > 16) return;
  if (word(d) != 0x2008 || word(d + 1) != 0xE000 ||
      word(d + 2) != uint16_t(0x8900 | ((-4 - int32_t(d)) & 0xFF)))
    return;
  const uint32_t gbr = cpu.reg[sh4r::gbr];
  if (cpu.r(0) != 0 || cpu.r(1) != 0xFF800000 || cpu.r(2) != 0x200 || cpu.t() != 1) return;
  if ((gbr >> 29) == 7 || (gbr & 0x1E000000) != 0x0C000000 || ram[gbr & 0x1FFFFFF] != 0) return;
  const uint32_t r7 = cpu.r(7);
  if (r7 > 0xFFFFFDFE) return;
  // Ten instructions a turn, each adding 0x201 to R7, until R7 would carry.
  uint32_t turns = uint32_t(cpu.budget - 1) / 10;
  const uint32_t left = ~r7 / 0x201;
  if (turns >= left) turns = left;
  cpu.r(7) = r7 + turns * 0x201;
  cpu.budget -= int32_t(turns * 10);
  cpu.stats.cycles_skipped += uint64_t{turns} * 10;
  cpu.memory_activity = 1;
}

// ---- Page tables ----

namespace {

// Installs one 4 KB page of memory at a 29-bit page index in all seven views.
void install(Sh4& cpu, uint32_t index, uint8_t* page, bool writable, bool shared) {
  for (uint32_t view = 0; view < 7; ++view) {
    cpu.read_pages[index + view * sh4_physical_pages] = page;
    if (writable) cpu.write_pages[index + view * sh4_physical_pages] = page;
  }
  if (shared) cpu.shared_code_pages[index] = 1;
  cpu.register_host_page(page, index);
}

}  // namespace

void Hikaru::fill_page_tables() {
  for (uint32_t i = 0; i < 2; ++i) {
    Sh4& c = cpu(i);
    // Everything below 0x1F000000 is cleared; the on-chip area's pages stay.
    // The cleared part goes back to the system rather than being read or
    // written: the tables are mostly never touched, and reading a page that
    // was never written costs a page fault all the same.
    const uint32_t cleared = 0x1F000000 >> 12;
    auto clear = [](auto* table, uint32_t count) { sh4_clear_table(table, 0, size_t{count} * sizeof(*table)); };
    for (uint32_t view = 0; view < 7; ++view) {
      clear(c.read_pages.get() + view * sh4_physical_pages, cleared);
      clear(c.write_pages.get() + view * sh4_physical_pages, cleared);
    }
    clear(c.quiet_pages.get(), cleared);
    clear(c.shared_code_pages.get(), cleared);
    clear(c.deferred_pages.get(), cleared);

    // Every whole 4 KB page of a memory row, in all seven views; the
    // quiet marks of every page a quiet row touches.
    for (const Range& row : i == 0 ? std::span<const Range>(kMasterMap) : std::span<const Range>(kSlaveMap)) {
      if (row.flags & kQuiet) {
        for (uint32_t page = row.first >> 12; page <= row.last >> 12; ++page) c.quiet_pages[page] = 1;
      }
      if (row.serve != Serve::memory) continue;
      const std::span<uint8_t> memory = memory_of(*this, row.unit, i);
      for (uint32_t page = first_whole_page(row); page < end_whole_page(row); ++page) {
        const uint32_t offset = (page << 12) & row.mask;
        if (size_t{offset} + 4096 > memory.size()) fatal_error("the board's map pages past a memory's end");
        install(c, page, memory.data() + offset, !(row.flags & kReadOnly), row.flags & kSharedCode);
      }
    }
    // The CPU's own RAM: translated code reaches it by a range test, or
    // with fast memory through the CPU's view.
    for (const Range& row : i == 0 ? std::span<const Range>(kMasterMap) : std::span<const Range>(kSlaveMap)) {
      if (row.serve != Serve::memory || row.unit != Unit::own_ram) continue;
      if (!c.set_memory_window(row.first, row.last - row.first + 1, memory_of(*this, row.unit, i).data()))
        log_warning("hikaru: the RAM window of CPU %u is refused: its RAM goes through the page tables", i);
    }
    // The other memories join the view too (the BOOTROM for reads), but not
    // the framebuffer: the renderer defers its pages' writes to learn of
    // them, which a store through the view would pass by.
    for (const Range& row : i == 0 ? std::span<const Range>(kMasterMap) : std::span<const Range>(kSlaveMap)) {
      if (row.serve != Serve::memory || row.unit == Unit::own_ram || (row.flags & kWatched)) continue;
      const uint32_t first = first_whole_page(row), end = end_whole_page(row);
      if (first >= end) continue;
      c.add_fast_window(first << 12, (end - first) << 12,
                        memory_of(*this, row.unit, i).data() + ((first << 12) & row.mask), !(row.flags & kReadOnly));
    }
  }
  master_cpu->drop_all_blocks();
  slave_cpu->drop_all_blocks();
}

void Hikaru::remap_banks() {
  static constexpr std::pair<uint32_t, uint32_t> windows[] = {
      {0x02, MemCtl::kBank02}, {0x03, MemCtl::kBank03}, {0x16, MemCtl::kBank16}, {0x17, MemCtl::kBank17}};
  for (const auto& [window, bank_register] : windows) {
    const uint8_t bank = master_memctl.bank(bank_register) & 0x7F;
    std::span<uint8_t, 4096> marks(master_cpu->quiet_pages.get() + (window << 12), 4096);
    MemCtl::fill_quiet_marks(bank, marks);
  }
}

void Hikaru::invalidate_code(uint32_t m, uint64_t n) {
  if (n == 0) return;
  Sh4* target;
  if (m >= 0x40000000 && m <= 0x41FFFFFF) {
    target = slave_cpu.get();
  } else if (m >= 0x70000000 && m <= 0x71FFFFFF) {
    target = master_cpu.get();
  } else {
    return;
  }
  const uint32_t b = (m & 0x1FFFFFF) | 0x0C000000;
  // note_code_written walks pages b >> 12 to (b + n - 1) >> 12; lengths past
  // the RAM's end are cut so the count stays in 32 bits.
  const uint64_t length = std::min<uint64_t>(n, 0x2000000 - (m & 0x1FFFFFF));
  target->note_code_written(b, uint32_t(length));
}

}  // namespace vesk

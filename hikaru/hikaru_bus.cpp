// The two SH-4 buses of the board: what each CPU reaches that its page
// tables do not serve (device registers, windows, unmapped pages), its DMA
// spans, port A, the told-once report of unanswered accesses and the slave's
// delay-loop hook; and the page tables that make ordinary memory fast.

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "common/log.h"
#include "common/bounded_memory.h"
#include "hikaru/hikaru.h"

namespace vesk {

namespace {

bool in(uint32_t a, uint32_t first, uint32_t last) { return a >= first && a <= last; }
bool size_2_or_4(unsigned size) { return size == 2 || size == 4; }

}  // namespace

// ---- Master map ----

bool Hikaru::Bus::master_read(uint32_t a, unsigned size, uint64_t& value) {
  Hikaru& b = *board;
  if (a <= 0x001FFFFF) {
    value = bounded_read(b.bootrom, a, size);
    return true;
  }
  if (in(a, 0x00400000, 0x00400001)) {
    b.trace_access("UNK/M", 'R', size, a, 0);
    return size_2_or_4(size) && b.read_gpu(a, size, value);
  }
  if (in(a, 0x00800000, 0x0083FFFF)) return size != 8 && b.read_mie(0, a, size, value);
  if (in(a, 0x00C00000, 0x00C0FFFF)) {
    value = bounded_read(b.backup_ram.span(), a & 0xFFFF, size);
    return true;
  }
  if (in(a, 0x01000000, 0x010001FF)) return size_2_or_4(size) && b.read_mie(0, a, size, value);
  if (in(a, 0x02000000, 0x03FFFFFF) || in(a, 0x16000000, 0x17FFFFFF))
    return b.master_memctl.read(a, size, value);
  if (in(a, 0x04000000, 0x04FFFFFF)) {
    b.trace_access("MEMCTL/M", 'R', size, a, 0);
    return b.master_memctl.read(a, size, value);
  }
  if (in(a, 0x0C000000, 0x0DFFFFFF)) {
    value = bounded_read(b.master_ram.span(), a & 0x1FFFFFF, size);
    return true;
  }
  if (in(a, 0x14000000, 0x1400002F)) {
    b.trace_access("MSCOMM/M", 'R', size, a, 0);
    return b.read_box(a, size, value);
  }
  if (in(a, 0x14000030, 0x143FFFFF)) {
    value = bounded_read(b.command_ram.span(), a & 0x3FFFFF, size);
    return true;
  }
  if (in(a, 0x14400000, 0x14FFFFFF)) {
    b.trace_access("CMDRAM/M mirrors", 'R', size, a, 0);
    value = bounded_read(b.command_ram.span(), a & 0x3FFFFF, size);
    return true;
  }
  if (in(a, 0x15000000, 0x150FFFFF) || in(a, 0x1A000000, 0x1A0FFFFF)) {
    b.trace_access("GPU/M", 'R', size, a, 0);
    return size_2_or_4(size) && b.read_gpu(a, size, value);
  }
  if (in(a, 0x18001000, 0x1800101F)) {
    b.trace_access("GPU/M", 'R', size, a, 0);
    return size == 4 && b.read_gpu(a, size, value);
  }
  if (in(a, 0x1B000000, 0x1B7FFFFF)) {
    value = bounded_read(b.framebuffer.span(), a & 0x7FFFFF, size);
    return true;
  }
  return false;
}

bool Hikaru::Bus::master_write(uint32_t a, unsigned size, uint64_t value) {
  Hikaru& b = *board;
  if (a <= 0x001FFFFF) return true;  // ROM: the write goes nowhere
  if (in(a, 0x00400000, 0x00400001)) {
    b.trace_access("UNK/M", 'W', size, a, value);
    return size_2_or_4(size) && b.write_gpu(a, size, value);
  }
  if (in(a, 0x00800000, 0x0083FFFF)) return size != 8 && b.write_mie(0, a, size, value);
  if (in(a, 0x00C00000, 0x00C0FFFF)) {
    bounded_write(b.backup_ram.span(), a & 0xFFFF, size, value);
    return true;
  }
  if (in(a, 0x01000000, 0x010001FF)) return size_2_or_4(size) && b.write_mie(0, a, size, value);
  if (in(a, 0x02000000, 0x03FFFFFF) || in(a, 0x16000000, 0x17FFFFFF))
    return b.master_memctl.write(a, size, value);
  if (in(a, 0x04000000, 0x04FFFFFF)) {
    b.trace_access("MEMCTL/M", 'W', size, a, value);
    return b.master_memctl.write(a, size, value);
  }
  if (in(a, 0x0C000000, 0x0DFFFFFF)) {
    bounded_write(b.master_ram.span(), a & 0x1FFFFFF, size, value);
    return true;
  }
  if (in(a, 0x14000000, 0x1400002F)) {
    b.trace_access("MSCOMM/M", 'W', size, a, value);
    return b.write_box(a, size, value);
  }
  if (in(a, 0x14000030, 0x143FFFFF)) {
    bounded_write(b.command_ram.span(), a & 0x3FFFFF, size, value);
    return true;
  }
  if (in(a, 0x14400000, 0x14FFFFFF)) {
    b.trace_access("CMDRAM/M mirrors", 'W', size, a, value);
    bounded_write(b.command_ram.span(), a & 0x3FFFFF, size, value);
    return true;
  }
  if (in(a, 0x15000000, 0x150FFFFF) || in(a, 0x1A000000, 0x1A0FFFFF)) {
    b.trace_access("GPU/M", 'W', size, a, value);
    return size_2_or_4(size) && b.write_gpu(a, size, value);
  }
  if (in(a, 0x18001000, 0x1800101F)) {
    b.trace_access("GPU/M", 'W', size, a, value);
    return size == 4 && b.write_gpu(a, size, value);
  }
  if (in(a, 0x1B000000, 0x1B7FFFFF)) {
    const uint32_t offset = a & 0x7FFFFF;
    bounded_write(b.framebuffer.span(), offset, size, value);
    b.framebuffer_watch.stamp_pages(offset, size);
    return true;
  }
  return false;
}

// ---- Slave map ----

bool Hikaru::Bus::slave_read(uint32_t a, unsigned size, uint64_t& value) {
  Hikaru& b = *board;
  if (a <= 0x001FFFFF) {
    value = bounded_read(b.bootrom, a, size);
    return true;
  }
  if (in(a, 0x04000000, 0x04FFFFFF)) {
    b.trace_access("MEMCTL/S", 'R', size, a, 0);
    return b.slave_memctl.read(a, size, value);
  }
  if (in(a, 0x0C000000, 0x0DFFFFFF)) {
    value = bounded_read(b.slave_ram.span(), a & 0x1FFFFFF, size);
    return true;
  }
  if (in(a, 0x10000000, 0x1000002F)) {
    b.trace_access("MSCOMM/S", 'R', size, a, 0);
    return b.read_box(a, size, value);
  }
  if (in(a, 0x10000100, 0x10FFFFFF)) {
    value = bounded_read(b.command_ram.span(), a & 0x3FFFFF, size);
    return true;
  }
  if (in(a, 0x14000800, 0x1400083F)) {
    b.trace_access("UNK/S", 'R', size, a, 0);
    if (a != 0x14000800) return false;
    // The configuration space's identity word.
    if (size != 4) memory_error("14000800 is 32 bits wide", 0x14000800, size);
    value = 0x17C311DB;
    return true;
  }
  if (in(a, 0x1A800000, 0x1A8000FF)) return size != 8 && b.read_mie(1, a, size, value);
  if (in(a, 0x1B000100, 0x1B0001FF)) return size_2_or_4(size) && b.read_mie(1, a, size, value);
  return false;
}

bool Hikaru::Bus::slave_write(uint32_t a, unsigned size, uint64_t value) {
  Hikaru& b = *board;
  if (a <= 0x001FFFFF) return true;
  if (in(a, 0x04000000, 0x04FFFFFF)) {
    b.trace_access("MEMCTL/S", 'W', size, a, value);
    return b.slave_memctl.write(a, size, value);
  }
  if (in(a, 0x0C000000, 0x0DFFFFFF)) {
    bounded_write(b.slave_ram.span(), a & 0x1FFFFFF, size, value);
    return true;
  }
  if (in(a, 0x10000000, 0x1000002F)) {
    b.trace_access("MSCOMM/S", 'W', size, a, value);
    return b.write_box(a, size, value);
  }
  if (in(a, 0x10000100, 0x10FFFFFF)) {
    b.trace_access("CMDRAM/S", 'W', size, a, value);
    bounded_write(b.command_ram.span(), a & 0x3FFFFF, size, value);
    return true;
  }
  if (in(a, 0x14000800, 0x1400083F)) {
    b.trace_access("UNK/S", 'W', size, a, value);
    // The configuration space takes its words and keeps none of them.
    const uint32_t offset = a - 0x14000804;
    if (offset == 0 || offset == 12 || offset == 16 || offset == 20 || offset == 24) {
      if (size != 4) memory_error("the configuration space at 14000800 is 32 bits wide", a, size);
      return true;
    }
    if (offset == 9) {
      if (size != 1) memory_error("1400080D is 8 bits wide", 0x1400080D, size);
      return true;
    }
    return false;
  }
  if (in(a, 0x1A800000, 0x1A8000FF)) return size != 8 && b.write_mie(1, a, size, value);
  if (in(a, 0x1B000100, 0x1B0001FF)) return size_2_or_4(size) && b.write_mie(1, a, size, value);
  return false;
}

bool Hikaru::Bus::read(uint32_t address, unsigned size, uint64_t& value) {
  value = 0;
  return index == 0 ? master_read(address, size, value) : slave_read(address, size, value);
}

bool Hikaru::Bus::write(uint32_t address, unsigned size, uint64_t value) {
  return index == 0 ? master_write(address, size, value) : slave_write(address, size, value);
}

// ---- DMA spans ----

std::optional<uint32_t> Hikaru::Bus::dma_bus_address(uint32_t a) const {
  if (index != 0) return std::nullopt;
  uint32_t bank_register;
  switch (a >> 24) {
    case 0x02:
      bank_register = MemCtl::kBank02;
      break;
    case 0x03:
      bank_register = MemCtl::kBank03;
      break;
    case 0x16:
      bank_register = MemCtl::kBank16;
      break;
    case 0x17:
      bank_register = MemCtl::kBank17;
      break;
    default:
      return std::nullopt;
  }
  const uint32_t bank = board->master_memctl.bank(bank_register) & 0x7F;
  return (bank << 24) | (a & 0xFFFFFF);
}

std::span<const uint8_t> Hikaru::Bus::dma_source(uint32_t address) {
  const auto m = dma_bus_address(address);
  if (!m) return {};
  const std::span<const uint8_t> span = board->read_span(*m);
  // A span never reaches past the end of the 16 MB window.
  return span.first(std::min<size_t>(span.size(), 0x1000000 - (address & 0xFFFFFF)));
}

std::span<uint8_t> Hikaru::Bus::dma_destination(uint32_t address) {
  const auto m = dma_bus_address(address);
  if (!m) return {};
  const std::span<uint8_t> span = board->write_span(*m);
  return span.first(std::min<size_t>(span.size(), 0x1000000 - (address & 0xFFFFFF)));
}

void Hikaru::Bus::dma_wrote(uint32_t address, uint64_t length) {
  if (const auto m = dma_bus_address(address)) board->invalidate_code(*m, length);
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

// Installs one memory over a range of 29-bit pages in all seven views.
void install(Sh4& cpu, uint32_t first_address, uint32_t bytes, uint8_t* host, bool writable, bool shared) {
  const uint32_t first = first_address >> 12;
  for (uint32_t k = 0; k < bytes >> 12; ++k) {
    uint8_t* page = host + (size_t{k} << 12);
    const uint32_t index = first + k;
    for (uint32_t view = 0; view < 7; ++view) {
      cpu.read_pages[index + view * sh4_physical_pages] = page;
      if (writable) cpu.write_pages[index + view * sh4_physical_pages] = page;
    }
    if (shared) cpu.shared_code_pages[index] = 1;
    cpu.register_host_page(page, index);
  }
}

}  // namespace

void Hikaru::fill_page_tables() {
  for (uint32_t i = 0; i < 2; ++i) {
    Sh4& c = cpu(i);
    // Everything below 0x1F000000 is cleared; the on-chip area's pages stay.
    // Only entries that hold something are written: the tables are
    // zero-filled pages that stay unbacked until written.
    const uint32_t cleared = 0x1F000000 >> 12;
    auto clear = [](auto* table, uint32_t count) {
      using Entry = std::remove_pointer_t<decltype(table)>;
      constexpr uint32_t chunk = 4096 / sizeof(Entry);
      for (uint32_t first = 0; first < count; first += chunk) {
        const uint32_t n = std::min(chunk, count - first);
        // A chunk is looked at as a whole first (a loop the compiler
        // vectorises); only chunks that hold something are written.
        uintptr_t any = 0;
        for (uint32_t i = 0; i < n; ++i) any |= uintptr_t(table[first + i]);
        if (any) std::fill_n(table + first, n, Entry{});
      }
    };
    for (uint32_t view = 0; view < 7; ++view) {
      clear(c.read_pages.get() + view * sh4_physical_pages, cleared);
      clear(c.write_pages.get() + view * sh4_physical_pages, cleared);
    }
    clear(c.quiet_pages.get(), cleared);
    clear(c.shared_code_pages.get(), cleared);
    clear(c.deferred_pages.get(), cleared);

    ZeroMemory& ram = i == 0 ? master_ram : slave_ram;
    install(c, 0x0C000000, kHikaruRamBytes, ram.data(), true, false);
    install(c, 0x00000000, kBootromBytes, const_cast<uint8_t*>(bootrom.data()), false, false);
    if (i == 0) {
      install(c, 0x00C00000, kBackupRamBytes, backup_ram.data(), true, true);
      // The first 4 KB page of command RAM holds the box: it stays with the bus.
      install(c, 0x14001000, kCommandRamBytes - 0x1000, command_ram.data() + 0x1000, true, true);
      install(c, 0x1B000000, kFramebufferBytes, framebuffer.data(), true, true);
      for (uint32_t page = 0x00800; page <= 0x0083F; ++page) c.quiet_pages[page] = 1;
      c.quiet_pages[0x01000] = 1;
      c.quiet_pages[0x1A000] = 1;
    } else {
      install(c, 0x10001000, kCommandRamBytes - 0x1000, command_ram.data() + 0x1000, true, true);
      c.quiet_pages[0x1B000] = 1;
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

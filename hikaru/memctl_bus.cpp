/*
 * Implements the MEMCTL bus that the bridge reaches through its Host. A sorted table of ranges,
 * searched with bit 31 cleared, sends each address either to a memory, read and written with
 * bounds, or to a device reached through Devices: the sound boards, the network board, the ROM
 * board or its register page. Stores into texture RAM go through the GPU's layout after the screen
 * is told. Stores into CPU code memory invalidate code. copy, read_span and write_span give the
 * controller's DMA direct paths and answer 0 or an empty span wherever it must go word by word
 * through read and write. Signals pass the controller's notices on to the board when they are set.
 */
#include "hikaru/memctl_bus.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/bounded_memory.h"
#include "common/log.h"
#include "board/address_map.h"

namespace vesk {

namespace {

// The limiter counts by format, so each message has one literal.
const char kUnansweredRead[] = "MEMCTL R%u %08X";
// PRIX64 splices into the literal, so the write message is still one array.
const char kUnansweredWrite[] = "MEMCTL W%u %08X = %" PRIX64;

// Without a network board its first 64 KB read 0 and drop writes.
constexpr uint32_t kEmptyNetworkBytes = 0x10000;

// The unit travels as a uint8_t through memory() and device() and is cast back there.
enum class MemctlUnit : uint8_t {
  texture_ram,
  rom_registers,  // the ROM board's register page: reads 0, takes writes
  sound,
  network,
  rom,
  slave_ram,
  command_ram,
  master_ram,
};

using MemctlRange = AddressRange<MemctlUnit>;

// Bus addresses with bit 31 cleared; every other address is unanswered.
constexpr std::array<MemctlRange, 10> kMemctlMap{{
    {0x04000000, 0x043FFFFF, Serve::memory, MemctlUnit::texture_ram, 0, 0x3FFFFF, kAnySize, kTextureLayout},
    {0x06000000, 0x063FFFFF, Serve::memory, MemctlUnit::texture_ram, 1, 0x3FFFFF, kAnySize, kTextureLayout},
    {0x0A000000, 0x0AFFFFFF, Serve::device, MemctlUnit::rom_registers, 0, 0, kAnySize, 0, "MEMCTL", "MEMCTL"},
    {0x0C000000, 0x0CFFFFFF, Serve::device, MemctlUnit::sound, 0, 0, kAnySize, 0, "AICA/M", "AICA/M"},
    {0x0D000000, 0x0DFFFFFF, Serve::device, MemctlUnit::sound, 1, 0, kAnySize, 0, "AICA/S", "AICA/S"},
    // Traced only while no network board answers in its first 64 KB.
    {0x0E000000, 0x0E03FFFF, Serve::device, MemctlUnit::network, 0, 0, kAnySize, 0, "MEMCTL", "MEMCTL"},
    {0x10000000, 0x3FFFFFFF, Serve::device, MemctlUnit::rom},
    {0x40000000, 0x41FFFFFF, Serve::memory, MemctlUnit::slave_ram, 0, 0x1FFFFFF, kAnySize, kCpuCode},
    {0x48000000, 0x483FFFFF, Serve::memory, MemctlUnit::command_ram, 0, 0x3FFFFF, kAnySize, kWriteOnly},
    {0x70000000, 0x71FFFFFF, Serve::memory, MemctlUnit::master_ram, 0, 0x1FFFFFF, kAnySize, kCpuCode},
}};

// The table must pass ranges_in_order at compile time.
static_assert(ranges_in_order(kMemctlMap));

// Bit 31 is cleared here too, so 0x84000000 finds the same row as 0x04000000.
const MemctlRange* find_bus_range(uint32_t address) { return find_range(kMemctlMap, address & 0x7FFFFFFF); }

}  // namespace

MemctlBus::MemctlBus(const Memories& memories, RomBoard& rom_board, Devices& devices, Signals signals)
    : memories_(memories), rom_board_(&rom_board), devices_(&devices), signals_(std::move(signals)) {}

// Only bit 0 of the bank counts for texture RAM. Units without memory behind them give an empty
// span.
std::span<uint8_t> MemctlBus::memory(uint8_t which, unsigned bank) {
  switch (MemctlUnit(which)) {
    case MemctlUnit::texture_ram:
      return memories_.texture_ram[bank & 1];
    case MemctlUnit::slave_ram:
      return memories_.slave_ram;
    case MemctlUnit::command_ram:
      return memories_.command_ram;
    case MemctlUnit::master_ram:
      return memories_.master_ram;
    default:
      return {};
  }
}

// Nothing is formatted unless bus tracing is on; the running CPU's context leads each line.
void MemctlBus::trace(const char* unit, bool write, uint32_t address, unsigned size, uint64_t value) {
  if (!devices_->bus_tracing()) return;
  const std::string context = devices_->cpu_context();
  if (write) {
    log_info("%s : %s W%u %08X = %" PRIX64 "\n", context.c_str(), unit, size * 8, address, value);
  } else {
    log_info("%s : %s R%u %08X\n", context.c_str(), unit, size * 8, address);
  }
}

// Every access of a sound window, answered or not, before the sound board
// sees it; the address is the offset in the window (its low 24 bits).
void MemctlBus::trace_sound(const char* unit, bool write, uint32_t offset, unsigned size, uint64_t value) {
  if (!devices_->bus_tracing()) return;
  const std::string context = devices_->board_context();
  if (write) {
    log_info("%s : %s W%u @%08X = %" PRIX64 "\n", context.c_str(), unit, size * 8, offset, value);
  } else {
    log_info("%s : %s R%u @%08X\n", context.c_str(), unit, size * 8, offset);
  }
}

// Always false, so callers return its result as the bus's answer.
bool MemctlBus::unanswered(bool write, uint32_t address, unsigned size, uint64_t value) {
  char text[256];
  if (write) {
    std::snprintf(text, sizeof text, kUnansweredWrite, size * 8, address, value);
    devices_->warn_cpu(kUnansweredWrite, text);
  } else {
    std::snprintf(text, sizeof text, kUnansweredRead, size * 8, address);
    devices_->warn_cpu(kUnansweredRead, text);
  }
  return false;
}

bool MemctlBus::read(uint32_t address, unsigned size, uint64_t& value) {
  // The one address where bit 31 counts: the program reads 4 there.
  if (address == 0x8C000000 && size >= 1 && size <= 4) {
    value = 4;
    return true;
  }
  value = 0;
  const uint32_t a = address & 0x7FFFFFFF;
  const MemctlRange* row = find_bus_range(a);
  if (!row) return unanswered(false, address, size, 0);
  if (row->serve != Serve::device) {
    // Command RAM is write-only: reads are unanswered and keep the value 0.
    if (row->flags & kWriteOnly) return unanswered(false, address, size, 0);
    // The row's mask gives the offset: 0x06123456 & 0x3FFFFF reads 0x123456 of texture bank 1.
    value = bounded_read(memory(uint8_t(row->unit), row->index), a & row->mask, size);
    return true;
  }
  return device(uint8_t(row->unit), row->index, row->read_trace, false, address, size, value);
}

bool MemctlBus::write(uint32_t address, unsigned size, uint64_t value) {
  const uint32_t a = address & 0x7FFFFFFF;
  const MemctlRange* row = find_bus_range(a);
  if (!row) return unanswered(true, address, size, value);
  if (row->serve != Serve::device) {
    const uint32_t offset = a & row->mask;
    // Texture RAM skips bounded_write: the screen is told first, then the store goes through the
    // texture layout.
    if (row->flags & kTextureLayout) {
      devices_->texture_bank_written(row->index);
      devices_->store_texture_ram(row->index, offset, size, value);
      return true;
    }
    bounded_write(memory(uint8_t(row->unit), row->index), offset, size, value);
    // Only rows marked kCpuCode invalidate here, with bit 31 already cleared.
    if (row->flags & kCpuCode) devices_->invalidate_code(a, size);
    return true;
  }
  return device(uint8_t(row->unit), row->index, row->write_trace, true, address, size, value);
}

bool MemctlBus::device(uint8_t unit, uint8_t index, const char* trace_name, bool write, uint32_t address,
                       unsigned size, uint64_t& value) {
  const uint32_t a = address & 0x7FFFFFFF;
  const uint32_t offset = a & 0xFFFFFF;
  switch (MemctlUnit(unit)) {
    // The ROM board's register page answers every access: reads keep the 0 that read() set, and
    // writes are dropped.
    case MemctlUnit::rom_registers:
      trace(trace_name, write, address, size, value);
      return true;
    case MemctlUnit::sound:
      trace_sound(trace_name, write, offset, size, value);
      // The sound board gets the address with bit 31 cleared; read_sound keeps its low 24 bits.
      return write ? devices_->write_sound(index, a, size, value)
                   : devices_->read_sound(index, a, size, value);
    case MemctlUnit::network: {
      if (!devices_->has_network_board()) {
        // Without a network board only the first 64 KB answer; the rest of the row's 256 KB is
        // unanswered. With a board, the whole row goes to it.
        if (offset >= kEmptyNetworkBytes) break;
        trace(trace_name, write, address, size, value);
        return true;
      }
      // An 8-byte access is two 32-bit ones, the low word first.
      const unsigned width = size == 8 ? 4 : size;
      // An 8-byte write of 0x1122334455667788 at offset 0x10 writes 0x55667788 at 0x10, then
      // 0x11223344 at 0x14. Reads OR the parts into the value that read() zeroed.
      for (unsigned part = 0; part < size; part += width) {
        if (write) {
          devices_->network_write(offset + part, width, static_cast<uint32_t>(value >> (8 * part)));
        } else {
          value |= uint64_t{devices_->network_read(offset + part, width)} << (8 * part);
        }
      }
      return true;
    }
    case MemctlUnit::rom:
      // A write falls through to unanswered.
      if (write) break;  // the ROM board takes no writes
      value = rom_board_->read(a, size);
      return true;
    default:
      break;
  }
  return unanswered(write, address, size, value);
}

// Of the device rows only ROM can give a span; command RAM gives none, and an offset past the
// memory gives an empty one.
std::span<const uint8_t> MemctlBus::source_span(uint32_t address) {
  const uint32_t a = address & 0x7FFFFFFF;
  const MemctlRange* row = find_bus_range(a);
  if (!row) return {};
  if (row->serve == Serve::device)
    return row->unit == MemctlUnit::rom ? rom_board_->span(a) : std::span<const uint8_t>{};
  if (row->flags & kWriteOnly) return {};
  const std::span<const uint8_t> m = memory(uint8_t(row->unit), row->index);
  const uint32_t offset = a & row->mask;
  if (offset >= m.size()) return {};
  return m.subspan(offset);
}

uint32_t MemctlBus::copy(uint32_t source, uint32_t destination, uint32_t words) {
  const uint32_t d = destination & 0x7FFFFFFF;
  std::span<const uint8_t> from = source_span(source);
  // At most the words asked for and the whole words in the source span; a source with no span
  // gives 0 and the controller moves the word itself.
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(words, from.size() / 4));
  if (n == 0) return 0;
  const MemctlRange* row = find_bus_range(d);
  // Device destinations always take the word-by-word path through the bus.
  if (!row || row->serve == Serve::device) return 0;
  const std::span<uint8_t> memory_span = memory(uint8_t(row->unit), row->index);
  const uint32_t offset = d & row->mask;

  if (row->flags & kTextureLayout) {
    // Texture RAM: the screen hears of the whole bank first, even when no
    // word fits, then each word goes through the texture layout.
    const uint64_t room = memory_span.size() > offset ? memory_span.size() - offset : 0;
    n = static_cast<uint32_t>(std::min<uint64_t>(n, room / 4));
    devices_->texture_bank_written(row->index);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t word;
      std::memcpy(&word, from.data() + 4 * i, 4);
      devices_->store_texture_ram(row->index, offset + 4 * i, 4, word);
    }
    return n;
  }

  if (offset >= memory_span.size()) return 0;
  n = static_cast<uint32_t>(std::min<uint64_t>(n, (memory_span.size() - offset) / 4));
  const uint8_t* src = from.data();
  uint8_t* dst = memory_span.data() + offset;
  const size_t bytes = size_t{n} * 4;
  // Say the source is at 0x100 and the destination at 0x104, for 3 words: the word read at 0x104
  // is the one just written there. All three destination words then hold the first source word.
  if (dst <= src || dst >= src + bytes) {
    // Ascending word copies give what memmove gives unless the destination
    // starts inside the source, after it.
    std::memmove(dst, src, bytes);
  } else {
    // Then the words already copied are copied again, as the hardware does.
    for (size_t i = 0; i < bytes; i += 4) std::memcpy(dst + i, src + i, 4);
  }
  // Every plain destination is invalidated here, whether or not its row carries kCpuCode.
  devices_->invalidate_code(d, bytes);
  return n;
}

// Only the upper half of a sound window, bit 23 set, is wave memory, and no span is given while
// tracing, so each access then goes through device and is traced. Pages 0x0C and 0x0D give boards
// 0 and 1.
std::span<uint8_t> MemctlBus::wave_span(uint32_t address, bool write) {
  const uint32_t a = address & 0x7FFFFFFF;
  const unsigned board = (a >> 24) - 0x0C;
  if (!(a & 0x800000) || devices_->bus_tracing()) return {};
  std::span<uint8_t> memory = devices_->sound_memory(board);
  if (memory.empty()) return {};
  // 0x0C801234 gives offset 0x1234 under the mask, and a length of 0x1000 - 0x234 = 0xDCC, cut at
  // the memory's end.
  const uint32_t offset = ((a & 0xFFFFFF) - 0x800000) & devices_->sound_memory_mask(board);
  if (offset >= memory.size()) return {};
  // To the end of the 4 KB page, so that the watcher sees every page handed out.
  const uint32_t length = static_cast<uint32_t>(std::min<size_t>(4096 - (a & 0xFFF), memory.size() - offset));
  devices_->before_wave_access(board, offset, length, write);
  return memory.subspan(offset, length);
}

// find_bus_range clears bit 31 itself; sound rows give wave spans and every other row goes to
// source_span.
std::span<const uint8_t> MemctlBus::read_span(uint32_t address) {
  const MemctlRange* row = find_bus_range(address);
  if (row && row->serve == Serve::device && row->unit == MemctlUnit::sound) return wave_span(address, false);
  return source_span(address);
}

std::span<uint8_t> MemctlBus::write_span(uint32_t address) {
  const uint32_t a = address & 0x7FFFFFFF;
  const MemctlRange* row = find_bus_range(a);
  if (!row) return {};
  if (row->serve == Serve::device)
    return row->unit == MemctlUnit::sound ? wave_span(address, true) : std::span<uint8_t>{};
  // A DMA into texture RAM takes the write path.
  if (row->flags & kTextureLayout) return {};
  const std::span<uint8_t> m = memory(uint8_t(row->unit), row->index);
  // An offset past the end is clamped to the size, which gives an empty span.
  return m.subspan(std::min<size_t>(a & row->mask, m.size()));
}

// Each signal is optional; an unset one makes its notice do nothing.
void MemctlBus::interrupts_changed() {
  if (signals_.interrupts_changed) signals_.interrupts_changed();
}

void MemctlBus::banks_changed() {
  if (signals_.banks_changed) signals_.banks_changed();
}

void MemctlBus::report(std::string_view text) {
  if (signals_.report) signals_.report(text);
}

}  // namespace vesk

#include "hikaru/memctl_bus.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/bounded_memory.h"

namespace vesk {

namespace {

// The limiter counts by format, so each message has one literal.
const char kUnansweredRead[] = "MEMCTL R%u %08X";
const char kUnansweredWrite[] = "MEMCTL W%u %08X = %" PRIX64;

constexpr uint32_t kTextureBankBytes = 0x400000;
constexpr uint32_t kCommandRamBytes = 0x400000;
constexpr uint32_t kNetworkWindowBytes = 0x40000;
// Without a network board its first 64 KB read 0 and drop writes.
constexpr uint32_t kEmptyNetworkBytes = 0x10000;

uint32_t page_of(uint32_t address) { return address >> 24; }
uint32_t offset_of(uint32_t address) { return address & 0xFFFFFF; }

}  // namespace

MemctlBus::MemctlBus(const Memories& memories, RomBoard& rom_board, Devices& devices)
    : memories_(memories), rom_board_(&rom_board), devices_(&devices) {}

void MemctlBus::trace(bool write, uint32_t address, unsigned size, uint64_t value) {
  if (!devices_->bus_tracing()) return;
  const std::string context = devices_->cpu_context();
  if (write) {
    std::printf("%s : MEMCTL W%u %08X = %" PRIX64 "\n", context.c_str(), size * 8, address, value);
  } else {
    std::printf("%s : MEMCTL R%u %08X\n", context.c_str(), size * 8, address);
  }
}

bool MemctlBus::read(uint32_t address, unsigned size, uint64_t& value) {
  // The one address where bit 31 counts: the program reads 4 there.
  if (address == 0x8C000000 && size >= 1 && size <= 4) {
    value = 4;
    return true;
  }
  value = 0;
  const uint32_t a = address & 0x7FFFFFFF;
  const uint32_t page = page_of(a);
  const uint32_t offset = offset_of(a);
  switch (page) {
    case 0x04:
    case 0x06:
      if (offset >= kTextureBankBytes) break;
      value = bounded_read(memories_.texture_ram[page == 0x06], offset, size);
      return true;
    case 0x0A:  // the ROM board's register page
      trace(false, address, size, 0);
      return true;
    case 0x0C:
    case 0x0D:
      return devices_->read_sound(page - 0x0C, a, size, value);
    case 0x0E:
      if (devices_->has_network_board()) {
        if (offset >= kNetworkWindowBytes) break;
        if (size == 8) {
          const uint64_t low = devices_->network_read(offset, 4);
          value = low | uint64_t{devices_->network_read(offset + 4, 4)} << 32;
        } else {
          value = devices_->network_read(offset, size);
        }
        return true;
      }
      if (offset >= kEmptyNetworkBytes) break;
      trace(false, address, size, 0);
      return true;
    case 0x40:
    case 0x41:
      value = bounded_read(memories_.slave_ram, a & 0x1FFFFFF, size);
      return true;
    case 0x70:
    case 0x71:
      value = bounded_read(memories_.master_ram, a & 0x1FFFFFF, size);
      return true;
    default:
      if (page >= 0x10 && page <= 0x3F) {
        value = rom_board_->read(a, size);
        return true;
      }
      break;
  }
  char text[256];
  std::snprintf(text, sizeof text, kUnansweredRead, size * 8, address);
  devices_->warn_cpu(kUnansweredRead, text);
  return false;
}

bool MemctlBus::write(uint32_t address, unsigned size, uint64_t value) {
  const uint32_t a = address & 0x7FFFFFFF;
  const uint32_t page = page_of(a);
  const uint32_t offset = offset_of(a);
  switch (page) {
    case 0x04:
    case 0x06:
      if (offset >= kTextureBankBytes) break;
      devices_->texture_bank_written(page == 0x06);
      devices_->store_texture_ram(page == 0x06, offset, size, value);
      return true;
    case 0x0A:
      trace(true, address, size, value);
      return true;
    case 0x0C:
    case 0x0D:
      return devices_->write_sound(page - 0x0C, a, size, value);
    case 0x0E:
      if (devices_->has_network_board()) {
        if (offset >= kNetworkWindowBytes) break;
        if (size == 8) {  // the low word first
          devices_->network_write(offset, 4, static_cast<uint32_t>(value));
          devices_->network_write(offset + 4, 4, static_cast<uint32_t>(value >> 32));
        } else {
          devices_->network_write(offset, size, static_cast<uint32_t>(value));
        }
        return true;
      }
      if (offset >= kEmptyNetworkBytes) break;
      trace(true, address, size, value);
      return true;
    case 0x40:
    case 0x41:
      bounded_write(memories_.slave_ram, a & 0x1FFFFFF, size, value);
      devices_->invalidate_code(a, size);
      return true;
    case 0x48:
      if (offset >= kCommandRamBytes) break;
      bounded_write(memories_.command_ram, offset, size, value);
      return true;
    case 0x70:
    case 0x71:
      bounded_write(memories_.master_ram, a & 0x1FFFFFF, size, value);
      devices_->invalidate_code(a, size);
      return true;
    default:
      break;  // ROM banks included: the ROM board takes no writes
  }
  char text[256];
  std::snprintf(text, sizeof text, kUnansweredWrite, size * 8, address, value);
  devices_->warn_cpu(kUnansweredWrite, text);
  return false;
}

std::span<const uint8_t> MemctlBus::source_span(uint32_t address) {
  const uint32_t a = address & 0x7FFFFFFF;
  const uint32_t page = page_of(a);
  const uint32_t offset = offset_of(a);
  switch (page) {
    case 0x04:
    case 0x06: {
      std::span<const uint8_t> bank = memories_.texture_ram[page == 0x06];
      if (offset >= kTextureBankBytes || offset >= bank.size()) return {};
      return bank.subspan(offset);
    }
    case 0x40:
    case 0x41:
      return std::span<const uint8_t>(memories_.slave_ram)
          .subspan(std::min<size_t>(a & 0x1FFFFFF, memories_.slave_ram.size()));
    case 0x70:
    case 0x71:
      return std::span<const uint8_t>(memories_.master_ram)
          .subspan(std::min<size_t>(a & 0x1FFFFFF, memories_.master_ram.size()));
    default:
      if (page >= 0x10 && page <= 0x3F) return rom_board_->span(a);
      return {};
  }
}

uint32_t MemctlBus::copy(uint32_t source, uint32_t destination, uint32_t words) {
  const uint32_t d = destination & 0x7FFFFFFF;
  std::span<const uint8_t> from = source_span(source);
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(words, from.size() / 4));
  if (n == 0) return 0;

  if ((d & 0xFDC00000) == 0x04000000) {
    // Texture RAM: the screen hears of the whole bank first, even when no
    // word fits, then each word goes through the texture layout.
    const unsigned bank = (d >> 25) & 1;
    const uint32_t offset = d & 0x3FFFFF;
    const uint64_t room =
        memories_.texture_ram[bank].size() > offset ? memories_.texture_ram[bank].size() - offset : 0;
    n = static_cast<uint32_t>(std::min<uint64_t>(n, room / 4));
    devices_->texture_bank_written(bank);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t word;
      std::memcpy(&word, from.data() + 4 * i, 4);
      devices_->store_texture_ram(bank, offset + 4 * i, 4, word);
    }
    return n;
  }

  std::span<uint8_t> memory;
  uint32_t offset = 0;
  switch (page_of(d)) {
    case 0x40:
    case 0x41:
      memory = memories_.slave_ram;
      offset = d & 0x1FFFFFF;
      break;
    case 0x48:
      if (offset_of(d) >= kCommandRamBytes) return 0;
      memory = memories_.command_ram;
      offset = d & 0x3FFFFF;
      break;
    case 0x70:
    case 0x71:
      memory = memories_.master_ram;
      offset = d & 0x1FFFFFF;
      break;
    default:
      return 0;
  }
  if (offset >= memory.size()) return 0;
  n = static_cast<uint32_t>(std::min<uint64_t>(n, (memory.size() - offset) / 4));
  const uint8_t* src = from.data();
  uint8_t* dst = memory.data() + offset;
  const size_t bytes = size_t{n} * 4;
  if (dst <= src || dst >= src + bytes) {
    // Ascending word copies give what memmove gives unless the destination
    // starts inside the source, after it.
    std::memmove(dst, src, bytes);
  } else {
    // Then the words already copied are copied again, as the hardware does.
    for (size_t i = 0; i < bytes; i += 4) std::memcpy(dst + i, src + i, 4);
  }
  devices_->invalidate_code(d, bytes);
  return n;
}

std::span<uint8_t> MemctlBus::wave_span(uint32_t address, bool write) {
  const uint32_t a = address & 0x7FFFFFFF;
  const unsigned board = page_of(a) - 0x0C;
  if (!(a & 0x800000) || devices_->bus_tracing()) return {};
  std::span<uint8_t> memory = devices_->sound_memory(board);
  if (memory.empty()) return {};
  const uint32_t offset = (offset_of(a) - 0x800000) & devices_->sound_memory_mask(board);
  if (offset >= memory.size()) return {};
  // To the end of the 4 KB page, so that the watcher sees every page handed out.
  const uint32_t length = static_cast<uint32_t>(std::min<size_t>(4096 - (a & 0xFFF), memory.size() - offset));
  devices_->before_wave_access(board, offset, length, write);
  return memory.subspan(offset, length);
}

std::span<const uint8_t> MemctlBus::read_span(uint32_t address) {
  const uint32_t page = page_of(address & 0x7FFFFFFF);
  if (page == 0x0C || page == 0x0D) return wave_span(address, false);
  return source_span(address);
}

std::span<uint8_t> MemctlBus::write_span(uint32_t address) {
  const uint32_t a = address & 0x7FFFFFFF;
  switch (page_of(a)) {
    case 0x0C:
    case 0x0D:
      return wave_span(address, true);
    case 0x40:
    case 0x41:
      return memories_.slave_ram.subspan(std::min<size_t>(a & 0x1FFFFFF, memories_.slave_ram.size()));
    case 0x48:
      if (offset_of(a) >= kCommandRamBytes) return {};
      return memories_.command_ram.subspan(std::min<size_t>(a & 0x3FFFFF, memories_.command_ram.size()));
    case 0x70:
    case 0x71:
      return memories_.master_ram.subspan(std::min<size_t>(a & 0x1FFFFFF, memories_.master_ram.size()));
    default:
      return {};  // texture RAM and ROM included: a DMA into texture RAM takes the write path
  }
}

}  // namespace vesk

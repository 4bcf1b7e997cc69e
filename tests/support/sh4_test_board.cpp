/*
 * Builds one CPU over three memories: the on-chip buffer, RAM rounded to whole 4 KB pages, and a
 * device vector reached only through the bus. map_ram installs each RAM page in the CPU's page
 * tables. Accesses that arrive through read and write are logged, answered from RAM or device
 * memory when they fit, and otherwise handed to on_read or on_write. The DMA, port, hook and
 * unanswered callbacks record what they are given or serve scripted port values. Two helpers build
 * death-test patterns and compare captured CPU states word by word.
 */
#include "support/sh4_test_board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"

namespace vesk::test {

// Each regular-expression metacharacter gets a backslash, then the value follows as eight
// uppercase hex digits in escaped parentheses. For example, message "bad (x)" with value 0x1F ends
// the pattern with "bad \(x\) \(0000001F\)".
std::string sh4_fatal(const std::string& message, uint32_t value) {
  std::string pattern;
  for (char c : message) {
    if (std::strchr(".()[]{}*+?^$|\\", c)) pattern += '\\';
    pattern += c;
  }
  char tail[32];
  std::snprintf(tail, sizeof(tail), " \\(%08X\\)", value);
  return "FATAL: sh4 [MS] pc [0-9A-F]{8} pr [0-9A-F]{8} sr [0-9A-F]{8}: " + pattern + tail;
}

Sh4TestBoard::Sh4TestBoard() : Sh4TestBoard(Options{}) {}

Sh4TestBoard::Sh4TestBoard(const Options& options)
    : options_(options), onchip_(sh4_onchip_size), device_(options.device_size) {
  // Rounds up to whole pages, so a ram_size of 0x1801 allocates 0x2000 bytes.
  const size_t size = (options.ram_size + 0xFFF) & ~size_t(0xFFF);
  ram_ = std::make_unique<ZeroMemory>(size);
  // cpu_ is declared last among the members, so it is destroyed before the memories it was handed.
  cpu_ = std::make_unique<Sh4>(*this, std::span<uint8_t>(onchip_), options.master, options.slave_endian,
                               options.clock_mode);
  if (options.map_ram) map_ram();
}

Sh4TestBoard::~Sh4TestBoard() = default;

void Sh4TestBoard::map_ram() {
  Sh4& c = *cpu_;
  for (uint32_t offset = 0; offset < options_.ram_size; offset += 0x1000) {
    // The physical page number is the address over 4 KB, kept to 17 bits. The default base
    // 0x0C000000 gives page 0xC000.
    const uint32_t page = ((options_.ram_base + offset) >> 12) & 0x1FFFF;
    uint8_t* host = ram_->data() + offset;
    // Each of the seven views gets its own entry, sh4_physical_pages apart in the tables.
    for (uint32_t view = 0; view < 7; ++view) {
      c.read_pages[page + view * sh4_physical_pages] = host;
      // With defer_writes the write entry stays null, and the host page is kept in deferred_pages
      // instead.
      c.write_pages[page + view * sh4_physical_pages] = options_.defer_writes ? nullptr : host;
    }
    if (options_.defer_writes) c.deferred_pages[page] = host;
    c.quiet_pages[page] = options_.quiet_ram ? 1 : 0;
    c.register_host_page(host, page);
  }
}

// Answers only when the whole access lies inside one region, and the 64-bit sum keeps the end from
// wrapping. For example, a 4-byte access at ram_base + ram_size - 2 gets null.
uint8_t* Sh4TestBoard::memory_at(uint32_t physical, unsigned size) {
  if (physical >= options_.ram_base && physical - options_.ram_base + uint64_t(size) <= options_.ram_size) {
    return ram_->data() + (physical - options_.ram_base);
  }
  if (physical >= options_.device_base && physical - options_.device_base + uint64_t(size) <= device_.size()) {
    return device_.data() + (physical - options_.device_base);
  }
  return nullptr;
}

uint8_t* Sh4TestBoard::ram_at(uint32_t address) {
  // Masking to 29 bits folds every view onto its physical address, so 0x8C000010 and 0xAC000010
  // both reach RAM offset 0x10 with the default base.
  uint8_t* p = memory_at(address & 0x1FFFFFFF, 1);
  if (!p) fatal_error("test board: %08X is not in RAM or device memory", address);
  return p;
}

void Sh4TestBoard::load_program(uint32_t address, std::initializer_list<uint16_t> opcodes) {
  load_program(address, std::vector<uint16_t>(opcodes));
}

void Sh4TestBoard::load_program(uint32_t address, const std::vector<uint16_t>& opcodes) {
  // Each opcode takes two bytes in host byte order.
  load_bytes(address, opcodes.data(), opcodes.size() * 2);
}

void Sh4TestBoard::load_bytes(uint32_t address, const void* data, size_t size) {
  if (size == 0) return;
  // The last byte is checked before anything is copied, so a range that runs off the end stops
  // with a fatal error and writes nothing.
  ram_at(address + uint32_t(size) - 1);  // the whole range must fit
  std::memcpy(ram_at(address), data, size);
}

uint32_t Sh4TestBoard::ram32(uint32_t address) {
  uint32_t value = 0;
  std::memcpy(&value, ram_at(address), 4);
  return value;
}

void Sh4TestBoard::set_ram32(uint32_t address, uint32_t value) { std::memcpy(ram_at(address), &value, 4); }

bool Sh4TestBoard::read(uint32_t address, unsigned size, uint64_t& value) {
  // The entry is logged before it is answered, so an access nobody answers still appears, with
  // value 0.
  bus_log.push_back({false, address, size, 0});
  if (const uint8_t* p = memory_at(address, size)) {
    // Zeroing first means a 1- or 2-byte access fills only the low-address bytes of value.
    value = 0;
    std::memcpy(&value, p, size);
    bus_log.back().value = value;
    return true;
  }
  // RAM and device memory are tried first, so on_read only sees accesses that fit in neither.
  if (on_read && on_read(address, size, value)) {
    bus_log.back().value = value;
    return true;
  }
  return false;
}

bool Sh4TestBoard::write(uint32_t address, unsigned size, uint64_t value) {
  bus_log.push_back({true, address, size, value});
  if (uint8_t* p = memory_at(address, size)) {
    std::memcpy(p, &value, size);
    return true;
  }
  // Without on_write, an access outside both regions is refused.
  return on_write && on_write(address, size, value);
}

std::span<const uint8_t> Sh4TestBoard::dma_source(uint32_t address) {
  // DMA spans reach only device memory, from the address to its end, and any other address gives
  // an empty span. For example, 0x1000FFF0 gives 16 bytes with the default layout.
  if (address < options_.device_base || address - options_.device_base >= device_.size()) return {};
  return std::span<const uint8_t>(device_).subspan(address - options_.device_base);
}

std::span<uint8_t> Sh4TestBoard::dma_destination(uint32_t address) {
  if (address < options_.device_base || address - options_.device_base >= device_.size()) return {};
  return std::span<uint8_t>(device_).subspan(address - options_.device_base);
}

void Sh4TestBoard::dma_wrote(uint32_t address, uint64_t length) { dma_writes.push_back({address, length}); }

uint16_t Sh4TestBoard::read_port() {
  // Scripted values are used once each, in order, and afterwards every read returns port_input.
  if (port_script.empty()) return port_input;
  const uint16_t value = port_script.front();
  port_script.pop_front();
  return value;
}

void Sh4TestBoard::write_port(uint16_t value) { port_writes.push_back(value); }

void Sh4TestBoard::report_unanswered(bool write, uint32_t address, unsigned size, uint64_t value) {
  unanswered.push_back({write, address, size, value});
}

void Sh4TestBoard::reached_hook() {
  ++hooks_reached;
  if (on_hook) on_hook(*this);
}

std::string sh4_state_difference(const Sh4State& interpreted, const Sh4State& translated) {
  // Compares the raw bytes of both states four at a time from offset 0, padding included, and
  // stops at the first word that differs.
  const auto* x = reinterpret_cast<const uint8_t*>(&interpreted);
  const auto* y = reinterpret_cast<const uint8_t*>(&translated);
  for (size_t k = 0; k < sizeof(Sh4State); k += 4) {
    uint32_t u, v;
    std::memcpy(&u, x + k, 4);
    std::memcpy(&v, y + k, 4);
    if (u != v) {
      char text[128];
      std::snprintf(text, sizeof text, "Sh4State word at 0x%03zX: interpreted %08X, translated %08X", k, u, v);
      return text;
    }
  }
  return "";
}

}  // namespace vesk::test

// Memory access: the address views, the page tables that the boards fill and
// the plain slow paths behind them.
//
// Program addresses: top byte 0xFF (or 0x1F) is the on-chip register area;
// below 0xE0000000 the seven 512 MB views show one 29-bit physical space;
// 0xE0000000-0xE3FFFFFF is the store-queue area (stores go straight to the
// address QACR0/QACR1 name: nothing is queued); 0xF0000000-0xF7FFFFFF the
// cache and TLB arrays (read as 0, writes not emulated); the rest goes to the
// bus like memory.

#include <cstring>

#include "sh4/sh4.h"

namespace vesk {

namespace {

bool is_store_queue(uint32_t a) { return a >= 0xE0000000 && a < 0xE4000000; }
bool is_cache_array(uint32_t a) { return a >= 0xF0000000 && a < 0xF8000000; }

uint64_t host_read(const uint8_t* p, unsigned size) {
  uint64_t value = 0;
  std::memcpy(&value, p, size > 8 ? 8 : size);
  return value;
}

void host_write(uint8_t* p, unsigned size, uint64_t value) { std::memcpy(p, &value, size > 8 ? 8 : size); }

uint64_t low_bytes(uint64_t value, unsigned size) {
  return size >= 8 ? value : value & ((uint64_t(1) << (8 * size)) - 1);
}

}  // namespace

uint8_t* Sh4::write_page_for(uint32_t address) {
  uint8_t* page = write_pages[address >> 12];
  if (page || address >= 0xE0000000) return page;
  const uint32_t index = sh4_physical_page(address);
  page = deferred_pages[index];
  if (!page) return nullptr;
  // The first write to a deferred page makes it plain memory in every view.
  for (uint32_t view = 0; view < 7; ++view) write_pages[index + view * sh4_physical_pages] = page;
  deferred_pages[index] = nullptr;
  return page;
}

uint64_t Sh4::read_memory(uint32_t address, unsigned size) {
  const uint8_t* page = read_pages[address >> 12];
  if (page && address % size == 0) return host_read(page + (address & 0xFFF), size);
  memory_activity = 1;
  uint64_t value = 0;
  if (!slow_read(address, size, value)) {
    bus.report_unanswered(false, address, size, 0);
    return 0;
  }
  return value;
}

void Sh4::write_memory(uint32_t address, unsigned size, uint64_t value) {
  uint8_t* page = write_page_for(address);
  memory_activity = 1;
  if (page && address % size == 0) {
    host_write(page + (address & 0xFFF), size, value);
    return;
  }
  const bool answered =
      sh4_is_onchip(address) ? onchip_write(address, size, value) : slow_write(address, size, value);
  if (!answered) bus.report_unanswered(true, address, size, value);
}

bool Sh4::slow_read(uint32_t address, unsigned size, uint64_t& value) {
  value = 0;
  if (sh4_is_onchip(address)) return onchip_read(address, size, value);
  if (is_store_queue(address)) {
    const uint32_t qacr = read_onchip32(address & 0x20 ? 0x00003C : 0x000038);
    const uint32_t translated = (address & 0x03FFFFFF) | ((qacr << 24) & 0x1C000000);
    const bool answered = slow_read(translated, size, value);
    if (!answered) {
      mark_code_stale();
      request_exit();
      bus.report_unanswered(false, translated, size, 0);
    }
    return answered;
  }
  if (is_cache_array(address)) return true;  // reads as 0
  const uint32_t physical = address & 0x1FFFFFFF;
  if (!quiet_pages[physical >> 12]) {
    // A device read may have changed memory or state.
    mark_code_stale();
    request_exit();
  }
  uint64_t answer = 0;
  if (!bus.read(physical, size, answer)) return false;
  value = low_bytes(answer, size);
  return true;
}

bool Sh4::slow_write(uint32_t address, unsigned size, uint64_t value) {
  if (is_cache_array(address)) fail("write to the cache or TLB arrays", address);
  if (is_store_queue(address)) {
    const uint32_t qacr = read_onchip32(address & 0x20 ? 0x00003C : 0x000038);
    const uint32_t translated = (address & 0x03FFFFFF) | ((qacr << 24) & 0x1C000000);
    if (write_direct(translated, size, value) || write_into_code(translated, size, value) ||
        slow_write_any(translated, size, value))
      return true;
    mark_code_stale();
    request_exit();
    bus.report_unanswered(true, translated, size, value);
    return false;
  }
  const uint32_t physical = address & 0x1FFFFFFF;
  if (!quiet_pages[physical >> 12]) {
    mark_code_stale();
    request_exit();
  }
  return bus.write(physical, size, value);
}

bool Sh4::slow_write_any(uint32_t address, unsigned size, uint64_t value) {
  if (sh4_is_onchip(address)) return onchip_write(address, size, value);
  return slow_write(address, size, value);
}

bool Sh4::write_direct(uint32_t address, unsigned size, uint64_t value) {
  if (address >= 0xE0000000) return false;
  uint8_t* page = write_page_for(address);
  // A page that holds current code goes through the slow path, whose
  // code-write check sees the write.
  if (!page || address % size != 0 || page_stamps[sh4_physical_page(address)] == generation) return false;
  host_write(page + (address & 0xFFF), size, value);
  return true;
}

bool Sh4::write_into_code(uint32_t address, unsigned size, uint64_t value) {
  if (address >= 0xE0000000) return false;
  uint8_t* page = write_page_for(address);
  if (!page || address % size != 0 || page_stamps[sh4_physical_page(address)] != generation) return false;
  // A burst that rewrites code (a program patching a routine through the
  // store queue) is seen as any store into code is: blocks on the page are
  // checked again, and the running block stops if it was written.
  uint8_t* host = page + (address & 0xFFF);
  host_write(host, size, value);
  if (check_code_write(host, size)) request_exit();
  return true;
}

void Sh4::register_host_page(const uint8_t* host, uint32_t index) {
  auto [it, inserted] = host_pages.try_emplace(host, index);
  if (inserted || it->second == index) return;
  // One host page behind two page indexes: a write through either alias
  // must take the slow path so that code on the other is seen to change.
  bool view_changed = false;
  for (uint32_t page : {it->second & 0x1FFFF, index & 0x1FFFF}) {
    if (((page << 12) & window_select[0]) == window_first) clear_memory_window();
    // A fast window over the page goes too: its stores would pass by the
    // slow path.
    for (size_t k = 0; k < fast_windows.size(); ++k) {
      const FastWindow& w = fast_windows[k];
      if ((page << 12) >= w.first && (page << 12) - w.first < w.size) {
        fast_windows.erase(fast_windows.begin() + static_cast<ptrdiff_t>(k--));
        view_changed = true;
      }
    }
    deferred_pages[page] = nullptr;
    for (uint32_t view = 0; view < 7; ++view) write_pages[page + view * sh4_physical_pages] = nullptr;
  }
  if (view_changed) map_fast_windows();
}

namespace {

// Whether the page tables map every page of the range to `host` in all
// seven views, for reads and, when `writable`, for writes with nothing
// deferred.
bool tables_map(const Sh4& cpu, uint32_t first, uint32_t size, const uint8_t* host, bool writable) {
  for (uint32_t offset = 0; offset < size; offset += 0x1000) {
    const uint32_t page = (first + offset) >> 12;
    const uint8_t* at = host + offset;
    if (writable && cpu.deferred_pages[page] != nullptr) return false;
    for (uint32_t view = 0; view < 7; ++view) {
      const uint32_t index = page + view * sh4_physical_pages;
      if (cpu.read_pages[index] != at || (writable && cpu.write_pages[index] != at)) return false;
    }
  }
  return true;
}

}  // namespace

bool Sh4::set_memory_window(uint32_t first, uint32_t size, uint8_t* host) {
  clear_memory_window();
  if (host == nullptr || size < 0x1000 || (size & (size - 1)) != 0 || (first & (size - 1)) != 0 ||
      uint64_t{first} + size > 0x1F000000)
    return false;
  if (!tables_map(*this, first, size, host, true)) return false;
  window_host = host;
  window_mask = size - 1;
  window_first = first;
  for (uint32_t k = 0; k < 4; ++k) window_select[k] = (0x1FFFFFFF & ~(size - 1)) | ((1u << k) - 1);
  fast_windows.push_back({first, size, host, true});
  map_fast_windows();
  return true;
}

void Sh4::clear_memory_window() {
  for (uint32_t& select : window_select) select = 0;
  window_first = 0x80000000;
  window_mask = 0;
  window_host = nullptr;
  if (!fast_windows.empty()) {
    fast_windows.clear();
    map_fast_windows();
  }
}

bool Sh4::add_fast_window(uint32_t first, uint32_t size, uint8_t* host, bool writable) {
  if (host == nullptr || size == 0 || (first & 0xFFF) != 0 || (size & 0xFFF) != 0 ||
      uint64_t{first} + size > 0x1F000000)
    return false;
  if (!tables_map(*this, first, size, host, writable)) return false;
  for (const FastWindow& w : fast_windows)
    if (first < w.first + w.size && w.first < first + size) return false;
  fast_windows.push_back({first, size, host, writable});
  if (fast_memory) fast_memory->map(first, size, host, writable);
  return true;
}

void Sh4::map_fast_windows() {
  if (!fast_memory) return;
  fast_memory->unmap_all();
  for (const FastWindow& w : fast_windows) fast_memory->map(w.first, w.size, w.host, w.writable);
}

}  // namespace vesk

#include "tools/sh4run/linux_runner.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

constexpr uint32_t page_size = 0x1000;
constexpr uint32_t view_pages = 0x20000;  // 4 KB pages of one 512 MB view
constexpr unsigned views = 7;             // the views below 0xE0000000
constexpr uint32_t stack_end = 0x80000000;
constexpr uint32_t stack_size = 0x200000;
constexpr uint16_t trapa_syscall = 0xC313;  // trapa #0x13

// Linux system call numbers and error numbers of the SH-4.
constexpr uint32_t sys_exit = 1;
constexpr uint32_t sys_write = 4;
// exit_group is 252 on the SH-4 (248 is io_submit there), as in the
// kernel's headers and in qemu-sh4.
constexpr uint32_t sys_exit_group = 252;
constexpr int32_t ebadf = 9;
constexpr int32_t efault = 14;
constexpr int32_t enosys = 38;

// Auxiliary vector keys.
constexpr uint32_t at_null = 0, at_phdr = 3, at_phent = 4, at_phnum = 5, at_pagesz = 6, at_base = 7,
                   at_flags = 8, at_entry = 9, at_uid = 11, at_euid = 12, at_gid = 13, at_egid = 14,
                   at_hwcap = 16, at_clktck = 17, at_secure = 23, at_random = 25, at_execfn = 31;

// FPSCR as the kernel hands it to a new program: double precision.
constexpr uint32_t fpscr_user = 0x00080000;

uint32_t physical_page(uint32_t address) { return (address >> 12) & 0x1FFFF; }

// Physical [first, end) of the program's pages, page aligned.
struct Span {
  uint64_t first, end;
};

struct Window {
  uint32_t first = 0, size = 0;
};

// The largest RAM window given to a program (address space only: its pages
// cost nothing until touched), and the end of the range a window may cover.
constexpr uint64_t window_most = 0x10000000;
constexpr uint64_t window_limit = 0x1F000000;

// Of the aligned power-of-two ranges from a page to window_most that end by
// window_limit and leave out page 0 (a null pointer stays outside the
// program's memory, as under Linux), the one that holds the most of the
// program's pages; the smallest on a tie. Size 0 when none holds any.
Window choose_window(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    if (!merged.empty() && s.first <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  Window best;
  uint64_t best_held = 0;
  for (uint64_t size = page_size; size <= window_most; size <<= 1) {
    for (const Span& s : merged) {
      for (uint64_t first = s.first & ~(size - 1); first < s.end; first += size) {
        if (first == 0 || first + size > window_limit) continue;
        uint64_t held = 0;
        for (const Span& t : merged) {
          const uint64_t from = std::max(t.first, first), to = std::min(t.end, first + size);
          if (from < to) held += to - from;
        }
        if (held > best_held) {
          best_held = held;
          best = {uint32_t(first), uint32_t(size)};
        }
      }
    }
  }
  return best;
}

}  // namespace

LinuxRunner::LinuxRunner() : onchip_(sh4_onchip_size, 0) {
  cpu_ = std::make_unique<Sh4>(*this, std::span<uint8_t>(onchip_), true, 1, 5);
}

LinuxRunner::~LinuxRunner() = default;

uint8_t* LinuxRunner::host_byte(uint32_t address) {
  if (address >= 0xE0000000) return nullptr;
  const auto page = pages_.find(physical_page(address));
  if (page == pages_.end()) return nullptr;
  return page->second + (address & (page_size - 1));
}

void LinuxRunner::map_page(uint32_t address, uint8_t* host) {
  const uint32_t index = physical_page(address);
  pages_[index] = host;
  for (unsigned k = 0; k < views; ++k) {
    cpu_->read_pages[index + k * view_pages] = host;
    cpu_->write_pages[index + k * view_pages] = host;
  }
  cpu_->quiet_pages[index] = 1;
  cpu_->register_host_page(host, index);
}

// Maps [first, end) (page aligned), one contiguous host region for the pages
// that are not mapped yet, so that blocks may read a delay slot across a page
// end.
void LinuxRunner::map_range(uint32_t first, uint32_t end) {
  std::vector<uint32_t> missing;
  for (uint64_t a = first; a < end; a += page_size) {
    if (!pages_.count(physical_page(uint32_t(a)))) missing.push_back(uint32_t(a));
  }
  if (missing.empty()) return;
  auto region = std::make_unique<uint8_t[]>(size_t(missing.back() - missing.front()) + page_size);
  std::memset(region.get(), 0, size_t(missing.back() - missing.front()) + page_size);
  for (const uint32_t a : missing) map_page(a, region.get() + (a - missing.front()));
  regions_.push_back(std::move(region));
}

bool LinuxRunner::put(uint32_t address, const void* data, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t k = 0; k < length; ++k) {
    uint8_t* p = host_byte(address + k);
    if (!p) return false;
    *p = bytes[k];
  }
  return true;
}

bool LinuxRunner::copy_out(uint32_t address, uint32_t length, std::vector<uint8_t>& bytes) {
  bytes.resize(length);
  for (uint32_t k = 0; k < length; ++k) {
    const uint8_t* p = host_byte(address + k);
    if (!p) return false;
    bytes[k] = *p;
  }
  return true;
}

bool LinuxRunner::load(const ElfImage& image, const std::string& program_name) {
  Sh4& cpu = *cpu_;
  std::vector<Span> spans;
  for (const ElfSegment& s : image.segments) {
    if (s.memory_size == 0) continue;
    const uint64_t end = (uint64_t(s.address) + s.memory_size + page_size - 1) & ~uint64_t(page_size - 1);
    if (end > stack_end - stack_size) {
      std::fprintf(stderr, "ERROR: sh4run: a segment at %08X reaches the stack\n", s.address);
      return false;
    }
    const uint64_t first = s.address & 0x1FFFF000;
    spans.push_back({first, std::min<uint64_t>(first + (end - (s.address & ~(page_size - 1))), 0x20000000)});
  }
  // The window's pages first, so that the segments' pages in its range are
  // its memory.
  const Window window = choose_window(spans);
  if (window.size != 0) {
    window_ = std::make_unique<ZeroMemory>(window.size);
    for (uint32_t offset = 0; offset < window.size; offset += page_size)
      map_page(window.first + offset, window_->data() + offset);
  }
  for (const ElfSegment& s : image.segments) {
    if (s.memory_size == 0) continue;
    const uint32_t first = s.address & ~(page_size - 1);
    const uint64_t end = (uint64_t(s.address) + s.memory_size + page_size - 1) & ~uint64_t(page_size - 1);
    map_range(first, uint32_t(end));
    put(s.address, s.bytes.data(), uint32_t(s.bytes.size()));
    if (!s.executable) continue;
    for (uint32_t k = (s.address & 1); k + 1 < s.bytes.size(); k += 2) {
      if (uint16_t(s.bytes[k] | s.bytes[k + 1] << 8) == trapa_syscall)
        sites_.insert((s.address + k) & 0x1FFFFFFF);
    }
  }
  map_range(stack_end - stack_size, stack_end);

  // The stack as Linux builds it for a new program: strings at the top, then
  // argc, argv, an empty environment and the auxiliary vector, 16-byte
  // aligned.
  uint32_t p = stack_end - 16;
  const uint32_t name_length = uint32_t(program_name.size()) + 1;
  p -= name_length;
  const uint32_t execfn = p;
  put(execfn, program_name.c_str(), name_length);
  p = (p - 16) & ~3u;
  const uint32_t random = p;
  const uint8_t random_bytes[16] = {0x3a, 0x91, 0x5c, 0x07, 0xe2, 0x48, 0xbd, 0x16,
                                    0x6f, 0xa0, 0x29, 0xd4, 0x83, 0x5e, 0xc1, 0x72};
  put(random, random_bytes, 16);
  const uint32_t aux[][2] = {{at_phdr, image.program_headers},
                             {at_phent, image.program_header_size},
                             {at_phnum, image.program_header_count},
                             {at_pagesz, page_size},
                             {at_base, 0},
                             {at_flags, 0},
                             {at_entry, image.entry},
                             {at_uid, 0},
                             {at_euid, 0},
                             {at_gid, 0},
                             {at_egid, 0},
                             {at_hwcap, 0},
                             {at_clktck, 100},
                             {at_secure, 0},
                             {at_random, random},
                             {at_execfn, execfn},
                             {at_null, 0}};
  std::vector<uint32_t> words = {1, execfn, 0, 0};  // argc, argv[0], argv end, environment end
  for (const auto& pair : aux) {
    words.push_back(pair[0]);
    words.push_back(pair[1]);
  }
  const uint32_t sp = (p - uint32_t(words.size() * 4)) & ~15u;
  put(sp, words.data(), uint32_t(words.size() * 4));

  // Registers: all 0 but the stack pointer; user mode with interrupts open.
  for (unsigned k = 0; k < sh4r::count; ++k) {
    if (k != sh4r::sr && k != sh4r::fpscr) cpu.reg[k] = 0;
  }
  cpu.write_sr(0);
  cpu.reg[sh4r::fpscr] = fpscr_user;
  cpu.reg[sh4r::r0 + 15] = sp;
  cpu.pc() = image.entry;

  if (sites_.empty()) {
    std::fprintf(stderr,
                 "ERROR: sh4run: the program makes no system call (no trapa #0x13), so it cannot end\n");
    return false;
  }
  // A hook at every call site: blocks end before each, and the run loop
  // hands the board every call before its TRAPA would run.
  for (const uint32_t site : sites_) cpu.add_hook(site);
  // Refused only if the tables above broke the window's rules; the pages
  // would still be reached through them.
  if (window_) cpu.set_memory_window(window.first, window.size, window_->data());
  cpu.drop_all_blocks();
  return true;
}

void LinuxRunner::answer_call() {
  Sh4& cpu = *cpu_;
  const uint32_t number = cpu.r(3);
  switch (number) {
    case sys_write: {
      const uint32_t fd = cpu.r(4);
      std::FILE* stream = fd == 1 ? out : fd == 2 ? err : nullptr;
      std::vector<uint8_t> bytes;
      if (!stream) {
        cpu.r(0) = uint32_t(-ebadf);
      } else if (!copy_out(cpu.r(5), cpu.r(6), bytes)) {
        cpu.r(0) = uint32_t(-efault);
      } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        std::fflush(stream);
        cpu.r(0) = cpu.r(6);
      }
      break;
    }
    case sys_exit:
    case sys_exit_group:
      exit_code_ = int(cpu.r(4) & 0xFF);
      exited_ = true;
      cpu.stop_slice();
      break;
    default:
      std::fprintf(stderr, "sh4run: system call %u is not answered\n", number);
      cpu.r(0) = uint32_t(-enosys);
      break;
  }
}

void LinuxRunner::reached_hook() {
  answer_call();
  if (!exited_) cpu_->pc() += 2;
}

bool LinuxRunner::read(uint32_t address, unsigned size, uint64_t& value) {
  ++bus_reads_;
  value = 0;
  for (unsigned k = 0; k < size; ++k) {
    const uint8_t* p = host_byte(address + k);
    if (!p) return false;
    value |= uint64_t(*p) << (8 * k);
  }
  return true;
}

bool LinuxRunner::write(uint32_t address, unsigned size, uint64_t value) {
  for (unsigned k = 0; k < size; ++k) {
    if (!host_byte(address + k)) return false;
  }
  for (unsigned k = 0; k < size; ++k) *host_byte(address + k) = uint8_t(value >> (8 * k));
  return true;
}

void LinuxRunner::report_unanswered(bool write, uint32_t address, unsigned size, uint64_t) {
  if (failed_) return;
  std::fprintf(stderr, "ERROR: sh4run: %s of %u bytes at %08X outside the program's memory (pc %08X)\n",
               write ? "write" : "read", size, address, cpu_->pc());
  failed_ = true;
  cpu_->stop_slice();
}

std::optional<int> LinuxRunner::run() {
  Sh4& cpu = *cpu_;
  while (!exited_ && !failed_) {
    cpu.run(1 << 20);
    cycles_ += cpu.cycles_run;
    if (cpu.run_state != 0 && !exited_ && !failed_) {
      std::fprintf(stderr, "ERROR: sh4run: the CPU sleeps at pc %08X and nothing will wake it\n", cpu.pc());
      failed_ = true;
    }
  }
  if (failed_) return std::nullopt;
  return exit_code_;
}

}  // namespace vesk

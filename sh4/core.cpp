// Construction, reset, the stored snapshot and the fatal stop of one SH-4.

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "common/log.h"
#include "sh4/sh4.h"

namespace vesk {

namespace {

constexpr uint32_t fpscr_defined = 0x003FFFFF;             // FPSCR bits 0-21
constexpr uint32_t fpscr_sz_pr = (1u << 20) | (1u << 19);  // SZ and PR

template <typename T>
Sh4Table<T> make_table(size_t count) {
  const size_t bytes = count * sizeof(T);
  return Sh4Table<T>(static_cast<T*>(sh4_zeroed_table(bytes)), Sh4FreeDelete{bytes});
}

// The 45 interrupt sources as reset leaves them: fixed priorities of the NMI
// and the IRL inputs, 0xFFFFFFFF for the module sources until the program
// first writes IPRA, IPRB or IPRC (so such a source, raised early, beats
// every mask). Every handler runs at VBR + 0x600.
constexpr Sh4::InterruptSource source_at_reset(unsigned index) {
  constexpr uint32_t module = 0xFFFFFFFF;
  constexpr uint32_t intevt[sh4_source_count] = {
      0x1C0, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x300, 0x320, 0x340,
      0x360, 0x380, 0x3A0, 0x3C0, 0x240, 0x2A0, 0x300, 0x360, 0x600, 0x620, 0x640, 0x660,
      0x680, 0x6A0, 0x6C0, 0x400, 0x420, 0x440, 0x460, 0x480, 0x4A0, 0x4C0, 0x4E0, 0x500,
      0x520, 0x540, 0x700, 0x720, 0x740, 0x760, 0x560, 0x580, 0x5A0};
  uint32_t priority = module;
  if (index == 0) {
    priority = 16;
  } else if (index <= 15) {
    priority = 16 - index;  // IRL level 15 down to 1
  } else if (index <= 19) {
    constexpr uint32_t pins[4] = {13, 10, 7, 4};
    priority = pins[index - 16];
  }
  return {0, priority, 0x600, intevt[index]};
}

constexpr uint16_t frqcr_at_reset[6] = {0x0E1A, 0x0E23, 0x0E13, 0x0E13, 0x0E0A, 0x0E0A};

}  // namespace

// Fresh anonymous pages rather than calloc, which clears recycled heap
// memory by hand: a CPU's tables are about 26 MB and mostly never touched.
void* sh4_zeroed_table(size_t bytes) {
#if defined(_WIN32)
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) p = nullptr;
#endif
  if (!p) fatal_error("sh4: out of memory for a table of %zu bytes", bytes);
  return p;
}

void sh4_clear_table(void* table, size_t from, size_t bytes) {
  uint8_t* const start = static_cast<uint8_t*>(table) + from;
  uint8_t* const end = start + bytes;
#if !defined(_WIN32)
  constexpr uintptr_t page = 4096;
  uint8_t* const first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1));
  uint8_t* const last = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(end) & ~(page - 1));
  if (first < last && madvise(first, last - first, MADV_DONTNEED) == 0) {
    std::memset(start, 0, first - start);
    std::memset(last, 0, end - last);
    return;
  }
#endif
  std::memset(start, 0, bytes);
}

void Sh4FreeDelete::operator()(void* p) const {
  if (!p) return;
#if defined(_WIN32)
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, bytes);
#endif
}

Sh4::Sh4(Sh4Bus& bus_, std::span<uint8_t> onchip_, bool master_, uint8_t slave_endian_, uint32_t clock_mode_)
    : bus(bus_), onchip(onchip_), master(master_), slave_endian(slave_endian_) {
  clock_mode = clock_mode_;
  page_stamps = make_table<uint32_t>(sh4_physical_pages);
  read_pages = make_table<uint8_t*>(sh4_page_count);
  write_pages = make_table<uint8_t*>(sh4_page_count);
  quiet_pages = make_table<uint8_t>(sh4_physical_pages);
  shared_code_pages = make_table<uint8_t>(sh4_physical_pages);
  deferred_pages = make_table<uint8_t*>(sh4_physical_pages);
  block_directory = make_table<uint32_t>(sh4_page_count);
  Sh4Block empty{};
  empty.start = 1;
  block_table.assign(sh4_block_slots, empty);
  if (onchip.size() != sh4_onchip_size)
    fail("on-chip register image of the wrong size", uint32_t(onchip.size()));
  // Neither store may move while blocks run: ops and blocks point into them.
  op_store.reserve(sh4_op_store_size);
  saved_opcodes.reserve(sh4_op_store_size);
  reset();
}

Sh4::~Sh4() = default;

void Sh4::forget_idle_loops() {
  clear_idle_records();
  idle_map.clear();
  idle_load_log.clear();
  idle_store_log.clear();
  idle_recording = false;
}

void Sh4::reset() {
  run_state = master ? 0 : 1;
  forget_idle_loops();

  std::memset(reg, 0, sizeof(reg));
  reg[sh4r::pc] = 0xA0000000;
  reg[sh4r::sr] = 0x700000F0;
  reg[sh4r::t] = 0;
  reg[sh4r::fpscr] = 0x00040001;

  // The NMI pin's level is outside the CPU: it survives the reset.
  const uint16_t nmil = read_onchip16(0xD00000) & 0x8000;
  std::memset(onchip.data(), 0, onchip.size());
  write_onchip16(0xD00000, nmil);
  write_onchip32(0x800000, master ? 0x80000000u : uint32_t(slave_endian) << 31);  // BCR1
  write_onchip16(0x800004, 0x3FFC);                                               // BCR2
  write_onchip32(0x800008, 0x77777777);                                           // WCR1
  write_onchip32(0x80000C, 0xFFFEEFFF);                                           // WCR2
  write_onchip32(0x800010, 0x07777777);                                           // WCR3
  if (clock_mode > 5) fail("clock operating mode that is not implemented", clock_mode);
  write_onchip16(0xC00000, frqcr_at_reset[clock_mode]);  // FRQCR
  for (uint32_t k = 0; k < 3; ++k) {
    write_onchip32(0xD80008 + 12 * k, 0xFFFFFFFF);  // TCORk
    write_onchip32(0xD8000C + 12 * k, 0xFFFFFFFF);  // TCNTk
  }
  onchip[onchip_index(0xE00004)] = 0xFF;  // SCBRR1
  onchip[onchip_index(0xE0000C)] = 0xFF;  // SCTDR1
  onchip[onchip_index(0xE00010)] = 0x84;  // SCSSR1
  onchip[onchip_index(0xE80004)] = 0xFF;  // SCBRR2
  write_onchip16(0xE80010, 0x0060);       // SCFSR2
  write_onchip16(0xF00000, 0xFFFF);       // SDIR

  interrupt_pending = 0;
  chosen_source = -1;
  for (unsigned i = 0; i < sh4_source_count; ++i) sources[i] = source_at_reset(i);

  std::memset(dma_armed, 0, sizeof(dma_armed));
  std::memset(tmu_running, 0, sizeof(tmu_running));
  for (auto& count : tmu_count) count = 0xFFFFFFFF;
  now = 0;
  access_time = 0;
  tmu_time = 0;
  overrun = 0;
  std::memset(pmc_running, 0, sizeof(pmc_running));
  pmc[0] = pmc[1] = 0;
}

void Sh4::capture_state(Sh4State& out) const {
  std::memset(&out, 0, sizeof(out));
  std::memcpy(out.r, &reg[sh4r::r0], sizeof(out.r));
  out.pc = reg[sh4r::pc];
  out.sr = full_sr();
  out.pr = reg[sh4r::pr];
  out.gbr = reg[sh4r::gbr];
  out.vbr = reg[sh4r::vbr];
  out.dbr = reg[sh4r::dbr];
  out.mach = reg[sh4r::mach];
  out.macl = reg[sh4r::macl];
  out.spc = reg[sh4r::spc];
  out.ssr = reg[sh4r::ssr];
  out.sgr = reg[sh4r::sgr];
  std::memcpy(out.r_bank, &reg[sh4r::r_bank], sizeof(out.r_bank));
  std::memcpy(out.fr, &reg[sh4r::fr], sizeof(out.fr));
  std::memcpy(out.xf, &reg[sh4r::xf], sizeof(out.xf));
  out.fpul = reg[sh4r::fpul];
  out.fpscr = reg[sh4r::fpscr];
  out.run_state = run_state;
  out.interrupt_pending = interrupt_pending;
  out.chosen_source = chosen_source;
  for (unsigned i = 0; i < sh4_source_count; ++i) {
    out.sources[i] = {sources[i].pending, sources[i].priority, sources[i].vector_offset, sources[i].intevt};
  }
  std::memcpy(out.dma_armed, dma_armed, sizeof(out.dma_armed));
  std::memcpy(out.tmu_running, tmu_running, sizeof(out.tmu_running));
  std::memcpy(out.tmu_count, tmu_count, sizeof(out.tmu_count));
  std::memcpy(out.pmc_running, pmc_running, sizeof(out.pmc_running));
  out.pmc[0] = pmc[0];
  out.pmc[1] = pmc[1];
  out.overrun = overrun;
}

bool Sh4::check_state(const Sh4State& in) const {
  // The record comes from a file: nothing in it may index past a table. The
  // chosen source indexes the 45 sources when the run loop takes the
  // interrupt, so a value outside -1..44 (or a pending interrupt without a
  // source) is refused before anything changes.
  const bool source_ok = in.chosen_source >= -1 && in.chosen_source < int32_t(sh4_source_count);
  const bool pending_ok = in.interrupt_pending == 0 || in.chosen_source >= 0;
  // FPSCR with SZ and PR both set is a mode no program can enter (the write
  // that would set it stops the CPU), and translated code assumes it never
  // holds: such a record is refused too.
  const bool fpscr_ok = (in.fpscr & fpscr_sz_pr) != fpscr_sz_pr;
  if (!source_ok || !pending_ok || in.run_state > 2 || !fpscr_ok) {
    log_error("state: sh4 %c record is corrupt (run state %u, interrupt %u, source %d, FPSCR %08X)\n",
              master ? 'M' : 'S', in.run_state, in.interrupt_pending, in.chosen_source, in.fpscr);
    return false;
  }
  return true;
}

bool Sh4::restore_state(const Sh4State& in) {
  if (!check_state(in)) return false;
  mark_code_stale();
  forget_idle_loops();

  std::memcpy(&reg[sh4r::r0], in.r, sizeof(in.r));
  reg[sh4r::pc] = in.pc;
  reg[sh4r::sr] = in.sr & 0xFFFFFFFE & sh4_sr_mask;
  reg[sh4r::t] = in.sr & 1;
  reg[sh4r::pr] = in.pr;
  reg[sh4r::gbr] = in.gbr;
  reg[sh4r::vbr] = in.vbr;
  reg[sh4r::dbr] = in.dbr;
  reg[sh4r::mach] = in.mach;
  reg[sh4r::macl] = in.macl;
  reg[sh4r::spc] = in.spc;
  reg[sh4r::ssr] = in.ssr;
  reg[sh4r::sgr] = in.sgr;
  std::memcpy(&reg[sh4r::r_bank], in.r_bank, sizeof(in.r_bank));
  std::memcpy(&reg[sh4r::fr], in.fr, sizeof(in.fr));
  std::memcpy(&reg[sh4r::xf], in.xf, sizeof(in.xf));
  reg[sh4r::fpul] = in.fpul;
  reg[sh4r::fpscr] = in.fpscr & fpscr_defined;  // bits 22-31 do not exist
  run_state = in.run_state;
  interrupt_pending = in.interrupt_pending != 0;
  chosen_source = in.chosen_source;
  for (unsigned i = 0; i < sh4_source_count; ++i) {
    const auto& s = in.sources[i];
    // A pending word is a line level: anything but 0 is raised.
    sources[i] = {s.pending != 0 ? 1u : 0u, s.priority, s.vector_offset, s.intevt};
  }
  for (unsigned k = 0; k < 4; ++k) dma_armed[k] = in.dma_armed[k] != 0;
  for (unsigned k = 0; k < 3; ++k) {
    tmu_running[k] = in.tmu_running[k] != 0;
    tmu_count[k] = in.tmu_count[k];
  }
  for (unsigned k = 0; k < 2; ++k) {
    pmc_running[k] = in.pmc_running[k] != 0;
    pmc[k] = in.pmc[k] & 0xFFFFFFFFFFFFull;
  }
  overrun = in.overrun;
  return true;
}

void Sh4::fail(const char* message, uint32_t value) const {
  fatal_error("sh4 %c pc %08X pr %08X sr %08X: %s (%08X)", master ? 'M' : 'S', reg[sh4r::pc], reg[sh4r::pr],
              full_sr(), message, value);
}

void Sh4::fail_at_op(uint32_t index, uint32_t flags, const char* message) {
  // A delay-slot op keeps the PC that its branch set.
  if (!(flags & sh4_in_slot) && current_block) reg[sh4r::pc] = current_block->start + 2 * index;
  fail(message, reg[sh4r::pc]);
}

void Sh4::release() {
  run_state = 0;
  request_exit();
}

}  // namespace vesk

#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vesk {

// The stored snapshot of one SH-4: 1056 bytes, little-endian, every byte not
// named here 0. Save states store it as one item; the on-chip register image,
// the memory maps, the block cache and the clocks are not in it.
struct Sh4State {
  struct Source {
    uint32_t pending;
    uint32_t priority;
    uint32_t vector_offset;
    uint32_t intevt;
  };

  uint32_t r[16];             // R0-R7 of the selected bank
  uint32_t pc;
  uint32_t sr;                // SR | T
  uint32_t pr, gbr, vbr, dbr, mach, macl, spc, ssr, sgr;
  uint32_t r_bank[8];         // the bank not selected
  uint32_t fr[16];
  uint32_t xf[16];
  uint32_t fpul;
  uint32_t fpscr;
  uint32_t run_state;         // 0 running, 1 held, 2 sleeping
  uint32_t interrupt_pending; // 0 or 1
  int32_t chosen_source;      // -1 for none
  Source sources[45];
  uint8_t dma_armed[4];
  uint8_t tmu_running[3];
  uint8_t zero0;
  uint32_t tmu_count[3];
  uint8_t pmc_running[2];
  uint8_t zero1[2];
  uint64_t pmc[2];
  uint32_t overrun;
  uint32_t zero2;
};

static_assert(std::endian::native == std::endian::little, "Sh4State is stored as host memory");
static_assert(sizeof(Sh4State) == 1056);
static_assert(offsetof(Sh4State, r) == 0x000);
static_assert(offsetof(Sh4State, pc) == 0x040);
static_assert(offsetof(Sh4State, sr) == 0x044);
static_assert(offsetof(Sh4State, pr) == 0x048);
static_assert(offsetof(Sh4State, sgr) == 0x068);
static_assert(offsetof(Sh4State, r_bank) == 0x06C);
static_assert(offsetof(Sh4State, fr) == 0x08C);
static_assert(offsetof(Sh4State, xf) == 0x0CC);
static_assert(offsetof(Sh4State, fpul) == 0x10C);
static_assert(offsetof(Sh4State, fpscr) == 0x110);
static_assert(offsetof(Sh4State, run_state) == 0x114);
static_assert(offsetof(Sh4State, interrupt_pending) == 0x118);
static_assert(offsetof(Sh4State, chosen_source) == 0x11C);
static_assert(offsetof(Sh4State, sources) == 0x120);
static_assert(offsetof(Sh4State, dma_armed) == 0x3F0);
static_assert(offsetof(Sh4State, tmu_running) == 0x3F4);
static_assert(offsetof(Sh4State, tmu_count) == 0x3F8);
static_assert(offsetof(Sh4State, pmc_running) == 0x404);
static_assert(offsetof(Sh4State, pmc) == 0x408);
static_assert(offsetof(Sh4State, overrun) == 0x418);

class Sh4;
struct StateStream;

// One CPU as one 1056-byte item of a save state.
bool save_sh4(StateStream& stream, Sh4& cpu);
// Reads one item into a zeroed record and restores it only when it was read
// whole (and the CPU accepted it); false otherwise, the CPU unchanged.
bool load_sh4(StateStream& stream, Sh4& cpu);

}  // namespace vesk

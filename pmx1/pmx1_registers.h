#pragma once

// The pmx1's register block: every word its threads, its command unit and its
// TA keep, as one plain array of little-endian words. Save states store it
// byte for byte, and handlers and translated code reach each field at a fixed
// displacement from one base, so the layout is checked field by field below.

#include <cstddef>
#include <cstdint>

namespace vesk {

// The TA's list walk: where its input list lies, the tile window, the
// parameter buffer and the strip being tiled. Part of the register block, so
// it goes into save states with it.
struct Pmx1TaState {
  uint32_t pages[4];      // input-list page numbers (address >> 12)
  uint32_t mode;          // low byte the tiling mode (0x20 copythrough); last column/row
  uint32_t window;        // first/last column and row of the tile window
  uint32_t user_clip[2];  // kept only for the TA-control warning
  uint32_t param_base;    // byte address of the parameter buffer
  uint32_t param_size;    // its size in words
  uint32_t param_used;    // words written to it since it was set
  uint32_t input_length;  // words in the input list (1-4096)
  uint32_t input_read;    // words of the input list read so far
  uint32_t vertex_page;   // address word of the current strips' vertex page
  uint32_t next_page;     // where vertex data running past that page goes on
  uint32_t header[5];     // the current parameter words
  uint32_t header_words;  // 3, or 5 with the shadow bit; 0 before any header
  uint32_t active;        // non-zero while a list is walked
  uint32_t tiling;        // non-zero while a strip's tiles are handed out
  uint32_t entry;         // the current strip's object-list entry
  int32_t boxes[6][4];    // per triangle: first/last column, first/last row
  int32_t bounds[4];      // union of the strip's boxes
  int32_t cursor[2];      // column and row of the next tile to examine
};

static_assert(sizeof(Pmx1TaState) == 216);
static_assert(offsetof(Pmx1TaState, pages) == 0x00);
static_assert(offsetof(Pmx1TaState, mode) == 0x10);
static_assert(offsetof(Pmx1TaState, window) == 0x14);
static_assert(offsetof(Pmx1TaState, user_clip) == 0x18);
static_assert(offsetof(Pmx1TaState, param_base) == 0x20);
static_assert(offsetof(Pmx1TaState, param_size) == 0x24);
static_assert(offsetof(Pmx1TaState, param_used) == 0x28);
static_assert(offsetof(Pmx1TaState, input_length) == 0x2C);
static_assert(offsetof(Pmx1TaState, input_read) == 0x30);
static_assert(offsetof(Pmx1TaState, vertex_page) == 0x34);
static_assert(offsetof(Pmx1TaState, next_page) == 0x38);
static_assert(offsetof(Pmx1TaState, header) == 0x3C);
static_assert(offsetof(Pmx1TaState, header_words) == 0x50);
static_assert(offsetof(Pmx1TaState, active) == 0x54);
static_assert(offsetof(Pmx1TaState, tiling) == 0x58);
static_assert(offsetof(Pmx1TaState, entry) == 0x5C);
static_assert(offsetof(Pmx1TaState, boxes) == 0x60);
static_assert(offsetof(Pmx1TaState, bounds) == 0xC0);
static_assert(offsetof(Pmx1TaState, cursor) == 0xD0);

struct Pmx1Registers {
  uint32_t pc[4];                // thread program counters, window bits included
  uint32_t branch_target[4];     // pending branch target (thread 0 only)
  uint32_t branch_countdown[4];  // ops left before the target becomes the PC
  uint32_t stopped[4];           // non-zero: the thread stopped
  uint32_t waiting[4];           // non-zero: waits for an event or the command unit
  uint32_t nzcv[4];              // flags: N 8, Z 4, C 2, V 1
  uint32_t event_count[4];       // event counters, 15 bits used
  uint32_t event_sticky[4];      // bit 15 of the posts
  uint32_t fifo[4][16][2];       // per-thread FIFO of word pairs
  uint32_t fifo_read[4];         // oldest slot, 0-15
  uint32_t fifo_count[4];        // pairs held, 0-16
  uint32_t bank[4][32];          // the four register banks, shared by all threads
  uint32_t implicit[1024];       // implicit registers
  uint32_t war_latch[2];         // host read latches of the WAR command
  uint32_t store_latch;          // data word of the paired store
  uint32_t read_latch[4];        // per-thread implicit read latch
  uint32_t run_count[4];         // repeats left of a repeated store
  uint32_t clock;                // ops executed by all threads
  uint32_t reg3d[512];           // 3D registers
  uint32_t pair_low;             // low half of a 3D pair write
  uint32_t pair_pending;         // 1 while pair_low waits for its high half
  uint32_t pending_irq;          // status bits raised outside the register path
  uint32_t busy;                 // command unit busy time, PLL cycles
  uint32_t idle_cycles;          // PLL cycles of the last slice no command used
  uint32_t pll_fraction;         // remainder carried between slices
  uint32_t pll;                  // N bits 0-4, M bits 5-11, P index bits 12-14
  uint32_t flips;                // frame flips asked for by commands
  uint32_t command[4];           // command registers set by FIFO commands
  uint32_t busy_waiter;          // 1 + the thread waiting for the command unit, 0 none
  Pmx1TaState ta_state;
};

static_assert(sizeof(Pmx1Registers) == 7644);
static_assert(offsetof(Pmx1Registers, pc) == 0);
static_assert(offsetof(Pmx1Registers, branch_target) == 16);
static_assert(offsetof(Pmx1Registers, branch_countdown) == 32);
static_assert(offsetof(Pmx1Registers, stopped) == 48);
static_assert(offsetof(Pmx1Registers, waiting) == 64);
static_assert(offsetof(Pmx1Registers, nzcv) == 80);
static_assert(offsetof(Pmx1Registers, event_count) == 96);
static_assert(offsetof(Pmx1Registers, event_sticky) == 112);
static_assert(offsetof(Pmx1Registers, fifo) == 128);
static_assert(offsetof(Pmx1Registers, fifo_read) == 640);
static_assert(offsetof(Pmx1Registers, fifo_count) == 656);
static_assert(offsetof(Pmx1Registers, bank) == 672);
static_assert(offsetof(Pmx1Registers, implicit) == 1184);
static_assert(offsetof(Pmx1Registers, war_latch) == 5280);
static_assert(offsetof(Pmx1Registers, store_latch) == 5288);
static_assert(offsetof(Pmx1Registers, read_latch) == 5292);
static_assert(offsetof(Pmx1Registers, run_count) == 5308);
static_assert(offsetof(Pmx1Registers, clock) == 5324);
static_assert(offsetof(Pmx1Registers, reg3d) == 5328);
static_assert(offsetof(Pmx1Registers, pair_low) == 7376);
static_assert(offsetof(Pmx1Registers, pair_pending) == 7380);
static_assert(offsetof(Pmx1Registers, pending_irq) == 7384);
static_assert(offsetof(Pmx1Registers, busy) == 7388);
static_assert(offsetof(Pmx1Registers, idle_cycles) == 7392);
static_assert(offsetof(Pmx1Registers, pll_fraction) == 7396);
static_assert(offsetof(Pmx1Registers, pll) == 7400);
static_assert(offsetof(Pmx1Registers, flips) == 7404);
static_assert(offsetof(Pmx1Registers, command) == 7408);
static_assert(offsetof(Pmx1Registers, busy_waiter) == 7424);
static_assert(offsetof(Pmx1Registers, ta_state) == 7428);

// Flag bits of nzcv.
inline constexpr uint32_t pmx1_n = 8, pmx1_z = 4, pmx1_c = 2, pmx1_v = 1;

}  // namespace vesk

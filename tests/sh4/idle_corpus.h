#pragma once

// Waiting loops as games write them, each a short program at 0x8C001000 with
// the registers, memory and timer it waits on: flag polls, loops that store
// what memory already holds, TMU polls with integer and floating-point
// arithmetic, a stopped timer and a count that reloads while the loop waits.
// Used by the skipping differential test and the skipping benchmark.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sh4/sh4.h"
#include "support/sh4_test_board.h"

namespace vesk::test {

inline constexpr uint32_t idle_code = 0x8C001000;
inline constexpr uint32_t idle_data = 0x8C010000;
inline constexpr uint32_t idle_tstr = 0xFFD80004;
inline constexpr uint32_t idle_tcor0 = 0xFFD80008;
inline constexpr uint32_t idle_tcnt0 = 0xFFD8000C;
inline constexpr uint32_t idle_tcr0 = 0xFFD80010;

struct IdleCase {
  std::string name;
  bool wide;  // idle_map_on
  std::vector<uint16_t> code;
  std::function<void(Sh4TestBoard&)> setup;
  int32_t cycles;         // how long the case is run
  bool skippable = true;  // the watch or the analyser may skip it
};

// TMU channel 0 counting every 16 CPU cycles (clock mode 5, TPSC 0) from
// `count`, reloading from `reload`; running or stopped.
inline void idle_start_timer(Sh4TestBoard& board, uint32_t count, uint32_t reload, bool running = true) {
  Sh4& cpu = board.cpu();
  cpu.write_memory(idle_tcor0, 4, reload);
  cpu.write_memory(idle_tcnt0, 4, count);
  cpu.write_memory(idle_tcr0, 2, 0);
  cpu.write_memory(idle_tstr, 1, running ? 1 : 0);
}

// `scale` lengthens every wait (counts, limits and run lengths) by that factor.
inline std::vector<IdleCase> idle_corpus(uint32_t scale = 1) {
  const uint32_t k = scale;
  std::vector<IdleCase> cases;
  const auto with = [](std::function<void(Sh4TestBoard&)> f) { return f; };
  const auto f32 = [](float v) { return std::bit_cast<uint32_t>(v); };

  // MOV.L @R1,R0; TST R0,R0; BT back: a flag that stays 0.
  const std::vector<uint16_t> flag_poll = {0x6012, 0x2008, 0x89FC, 0x001B};
  const auto flag_setup = with([](Sh4TestBoard& b) {
    b.cpu().r(1) = idle_data;
    b.set_ram32(idle_data, 0);
  });
  cases.push_back({"flag poll", false, flag_poll, flag_setup, int32_t(60000 * k)});

  // MOV.L R3,@R1 (what is there already); MOV.L @R2,R0; TST R0,R0; BT back.
  const std::vector<uint16_t> store_same = {0x2132, 0x6022, 0x2008, 0x89FB, 0x001B};
  const auto store_setup = with([](Sh4TestBoard& b) {
    b.cpu().r(1) = idle_data + 8;
    b.cpu().r(2) = idle_data;
    b.cpu().r(3) = 0x1234;
    b.set_ram32(idle_data, 0);
    b.set_ram32(idle_data + 8, 0x1234);
  });
  cases.push_back({"store same", false, store_same, store_setup, int32_t(60000 * k), false});
  cases.push_back({"store same, wide", true, store_same, store_setup, int32_t(60000 * k)});

  // MOV.L R3,@R1; MOV.L R4,@R1 (back to what was there); BRA back; NOP.
  cases.push_back({"store undone, wide",
                   true,
                   {0x2132, 0x2142, 0xAFFC, 0x0009},
                   with([](Sh4TestBoard& b) {
                     b.cpu().r(1) = idle_data + 8;
                     b.cpu().r(3) = 7;
                     b.cpu().r(4) = 0;
                     b.set_ram32(idle_data + 8, 0);
                   }),
                   int32_t(60000 * k)});

  // MOV.L @R1,R0 (TCNT0); CMP/HI R2,R0; BT back: wait for the count to fall
  // to the limit.
  const std::vector<uint16_t> count_down = {0x6012, 0x3026, 0x89FC, 0x001B};
  cases.push_back({"timer compare", false, count_down, with([k](Sh4TestBoard& b) {
                     b.cpu().r(1) = idle_tcnt0;
                     b.cpu().r(2) = 500 * k;
                     idle_start_timer(b, 6000 * k, 0xFFFFFFFF);
                   }),
                   int32_t(100000 * k)});
  cases.push_back({"timer stopped", false, count_down, with([k](Sh4TestBoard& b) {
                     b.cpu().r(1) = idle_tcnt0;
                     b.cpu().r(2) = 500;
                     idle_start_timer(b, 6000 * k, 0xFFFFFFFF, false);
                   }),
                   int32_t(60000 * k)});

  // MOV.L @R1,R0; MOV R5,R3; SUB R0,R3; ADD #1,R3; SHLR2 R3; CMP/HS R4,R3;
  // BF back: (start - count + 1) / 4 >= wait.
  cases.push_back({"timer elapsed",
                   false,
                   {0x6012, 0x6353, 0x3308, 0x7301, 0x4309, 0x3342, 0x8BF8, 0x001B},
                   with([k](Sh4TestBoard& b) {
                     b.cpu().r(1) = idle_tcnt0;
                     b.cpu().r(5) = 5000 * k;
                     b.cpu().r(4) = 1000 * k;
                     idle_start_timer(b, 5000 * k, 0xFFFFFFFF);
                   }),
                   int32_t(100000 * k)});

  // MOV.L @R1,R0; MOV R5,R3; ADD R0,R3; CMP/GT R2,R3; BF back: count + R5
  // is negative while the count is at least 3000 and turns positive (across
  // the 32-bit sign) below it.
  cases.push_back({"timer sum crosses the sign",
                   false,
                   {0x6012, 0x6353, 0x330C, 0x3327, 0x8BFA, 0x001B},
                   with([k](Sh4TestBoard& b) {
                     b.cpu().r(1) = idle_tcnt0;
                     b.cpu().r(5) = 0x80000000u - 3000 * k;
                     b.cpu().r(2) = 0;
                     idle_start_timer(b, 6000 * k, 0xFFFFFFFF);
                   }),
                   int32_t(60000 * k)});

  // MOV.L @R1,R0; MOV R5,R3; ADD R0,R3; CMP/HI R2,R3; BT back: count - 3000
  // (as an unsigned sum) above 200. Far enough on, the sum wraps through
  // zero and the compare gives T = 1 again: a turn there must not be taken
  // for one of the same run of turns.
  cases.push_back({"timer sum wraps",
                   false,
                   {0x6012, 0x6353, 0x330C, 0x3326, 0x89FA, 0x001B},
                   with([k](Sh4TestBoard& b) {
                     b.cpu().r(1) = idle_tcnt0;
                     b.cpu().r(5) = 0u - 3000 * k;
                     b.cpu().r(2) = 200 * k;
                     idle_start_timer(b, 6000 * k, 0xFFFFFFFF);
                   }),
                   int32_t(60000 * k)});

  // MOV.L @R1,R0; LDS R0,FPUL; FLOAT FPUL,FR1; FMUL FR2,FR1; FCMP/GT FR4,FR1;
  // BT back: count * 0.5 > 250.
  cases.push_back({"timer float",
                   false,
                   {0x6012, 0x405A, 0xF12D, 0xF122, 0xF145, 0x89F9, 0x001B},
                   with([k, f32](Sh4TestBoard& b) {
                     b.cpu().r(1) = idle_tcnt0;
                     b.cpu().reg[sh4r::fr + 2] = f32(0.5f);
                     b.cpu().reg[sh4r::fr + 4] = f32(250.0f * float(k));
                     idle_start_timer(b, 4000 * k, 0xFFFFFFFF);
                   }),
                   int32_t(80000 * k)});

  // MOV.L @R1,R0; CMP/HI R0,R2; BT back: wait while the count is below the
  // limit, which ends only when the count reloads from TCOR0.
  cases.push_back({"timer reloads",
                   false,
                   {0x6012, 0x3206, 0x89FC, 0x001B},
                   with([k](Sh4TestBoard& b) {
                     b.cpu().r(1) = idle_tcnt0;
                     b.cpu().r(2) = 2800 * k;
                     idle_start_timer(b, 2500 * k, 3000 * k);
                   }),
                   int32_t(60000 * k)});

  // MOV.L @R1,R0; MOV.L R0,@R5 (the count kept in memory); CMP/HI R2,R0; BT back.
  const std::vector<uint16_t> store_count = {0x6012, 0x2502, 0x3026, 0x89FB, 0x001B};
  const auto store_count_setup = with([k](Sh4TestBoard& b) {
    b.cpu().r(1) = idle_tcnt0;
    b.cpu().r(2) = 500 * k;
    b.cpu().r(5) = idle_data + 16;
    idle_start_timer(b, 5000 * k, 0xFFFFFFFF);
  });
  cases.push_back({"timer count stored", false, store_count, store_count_setup, int32_t(90000 * k), false});
  cases.push_back({"timer count stored, wide", true, store_count, store_count_setup, int32_t(90000 * k)});
  return cases;
}

// Puts a case on a fresh board: program, registers, memory, timer, switch.
inline void idle_prepare(Sh4TestBoard& board, const IdleCase& c) {
  Sh4& cpu = board.cpu();
  board.load_program(idle_code, c.code);
  c.setup(board);
  cpu.pc() = idle_code;
  cpu.run_state = 0;
  cpu.idle_map_on = c.wide ? 1 : 0;
  cpu.forget_idle_loops();
}

// The state that running and skipping must agree on.
struct IdleSnapshot {
  uint32_t reg[sh4r::count];
  uint64_t now;
  uint32_t overrun;
  uint32_t run_state;
  uint32_t cycles_run;
  uint32_t tcnt[3];
  uint32_t tcr0;
  std::vector<uint8_t> data;
};

inline IdleSnapshot idle_snapshot_of(Sh4TestBoard& board) {
  Sh4& cpu = board.cpu();
  IdleSnapshot s{};
  std::copy(std::begin(cpu.reg), std::end(cpu.reg), s.reg);
  s.now = cpu.now;
  s.overrun = cpu.overrun;
  s.run_state = cpu.run_state;
  s.cycles_run = cpu.cycles_run;
  for (unsigned k = 0; k < 3; ++k) s.tcnt[k] = cpu.tcnt_at(k, cpu.now);
  s.tcr0 = cpu.read_onchip16(0xD80010);
  const uint8_t* data = board.ram_at(idle_data);
  s.data.assign(data, data + 64);
  return s;
}

// The first difference, or an empty text.
inline std::string idle_difference(const IdleSnapshot& a, const IdleSnapshot& b) {
  char text[160];
  for (unsigned w = 0; w < sh4r::count; ++w) {
    if (a.reg[w] != b.reg[w]) {
      std::snprintf(text, sizeof text, "register word %u: %08X against %08X", w, a.reg[w], b.reg[w]);
      return text;
    }
  }
  const auto field = [&](const char* name, uint64_t x, uint64_t y) {
    std::snprintf(text, sizeof text, "%s: %llu against %llu", name, (unsigned long long)x,
                  (unsigned long long)y);
    return std::string(text);
  };
  if (a.now != b.now) return field("now", a.now, b.now);
  if (a.overrun != b.overrun) return field("overrun", a.overrun, b.overrun);
  if (a.run_state != b.run_state) return field("run state", a.run_state, b.run_state);
  for (unsigned k = 0; k < 3; ++k) {
    if (a.tcnt[k] != b.tcnt[k]) return field("TCNT", a.tcnt[k], b.tcnt[k]);
  }
  if (a.tcr0 != b.tcr0) return field("TCR0", a.tcr0, b.tcr0);
  for (size_t i = 0; i < a.data.size(); ++i) {
    if (a.data[i] != b.data[i]) return field("data byte", i, a.data[i] * 256u + b.data[i]);
  }
  return {};
}

}  // namespace vesk::test

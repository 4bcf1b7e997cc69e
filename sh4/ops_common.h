#pragma once

// What the instruction handlers share: the macro that makes a form's threaded
// handler and its call-out twin from one body, the memory fast paths, leaving
// a block early and the privilege test. Included only by the ops_*.cpp files.
//
// A body returns true to go on with the next op and false after it left its
// block (Sh4::leave_after). The threaded handler tail-calls the next op's
// handler; these files are built with optimisation in every build type
// (sh4/CMakeLists.txt), which turns those calls into jumps, so a block and the
// blocks chained after it run without the host stack growing.

#include <cstdint>
#include <cstring>

#include "sh4/sh4.h"
#include "sh4/sh4_handlers.h"

namespace vesk::sh4ops {

#define VESK_SH4_FORM(name)                                                                    \
  static inline __attribute__((always_inline)) bool body_##name(Sh4& cpu, const Sh4Op& op);    \
  void exec_##name(Sh4& cpu, const Sh4Op* op) {                                                \
    if (body_##name(cpu, *op)) [[likely]]                                                      \
      return op[1].handler(cpu, op + 1);                                                       \
  }                                                                                            \
  uint64_t VESK_SH4_CALLOUT call_##name(Sh4* cpu, const Sh4Op* op) { return body_##name(*cpu, *op) ? 0 : 1; } \
  static inline __attribute__((always_inline)) bool body_##name(Sh4& cpu, const Sh4Op& op)

inline uint32_t& R(Sh4& cpu, unsigned n) { return cpu.reg[sh4r::r0 + n]; }
inline uint32_t& REG(Sh4& cpu, unsigned word) { return cpu.reg[word]; }

inline uint32_t sx8(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v))); }
inline uint32_t sx16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

// The op may not go on (a slow access asked for an exit, a store hit the
// running block's code): leave after it, unless it is a delay slot, which
// always runs on into its branch's end.
inline bool leave(Sh4& cpu, const Sh4Op& op) {
  if (op.flags & sh4_in_slot) return true;
  cpu.leave_after(&op);
  return false;
}

inline void require_privileged(Sh4& cpu, const Sh4Op& op) {
  if (!(cpu.reg[sh4r::sr] & sh4_sr_md)) [[unlikely]]
    cpu.fail_at_op(op.index, op.flags, "privileged instruction in user mode");
}

// A value read and whether the block may go on; returned in registers so that
// no local of a handler has its address taken (which would keep the compiler
// from turning the handler's last call into a jump).
struct Loaded {
  uint32_t value;
  bool go_on;
};

Loaded load_slow(Sh4& cpu, const Sh4Op& op, uint32_t address, unsigned size);
bool store_code_check(Sh4& cpu, uint8_t* host, unsigned size);

// The load fast path: one page-table look-up and an alignment test.
template <typename T>
inline __attribute__((always_inline)) Loaded load(Sh4& cpu, const Sh4Op& op, uint32_t a) {
  const uint8_t* page = cpu.read_pages[a >> 12];
  if (page != nullptr && (a & (sizeof(T) - 1)) == 0) [[likely]] {
    T v;
    std::memcpy(&v, page + (a & 0xFFF), sizeof(T));
    if (cpu.idle_recording) [[unlikely]]
      cpu.log_load(a, sizeof(T), v);
    return {static_cast<uint32_t>(v), true};
  }
  return load_slow(cpu, op, a, sizeof(T));
}

// The store fast path; false when the block must not go on.
template <typename T>
inline __attribute__((always_inline)) bool store(Sh4& cpu, const Sh4Op& op, uint32_t a, uint32_t value) {
  cpu.memory_activity = 1;
  uint8_t* page = cpu.write_pages[a >> 12];
  if (page != nullptr && (a & (sizeof(T) - 1)) == 0) [[likely]] {
    uint8_t* p = page + (a & 0xFFF);
    const T v = static_cast<T>(value);
    if (cpu.idle_recording) [[unlikely]]
      cpu.log_store(a, sizeof(T), p, v);
    std::memcpy(p, &v, sizeof(T));
    if (cpu.page_stamps[(a >> 12) & 0x1FFFF] == cpu.generation) [[unlikely]]
      return store_code_check(cpu, p, sizeof(T));
    return true;
  }
  return cpu.store_slow(&op, a, sizeof(T), static_cast<T>(value));
}

}  // namespace vesk::sh4ops

// The timer unit: three down-counters clocked from the peripheral clock,
// brought up to date only when the program touches them and at the end of
// each sub-slice.

#include <algorithm>

#include "sh4/sh4.h"

namespace vesk {

namespace {

constexpr uint32_t tcor(unsigned k) { return 0xD80008 + 12 * k; }
constexpr uint32_t tcr(unsigned k) { return 0xD80010 + 12 * k; }
constexpr uint32_t tcr_unf = 1u << 8;
constexpr uint32_t tcr_unie = 1u << 5;

// The count after n more counts from `count`, reloading from TCOR on each
// underflow. In 64 bits, so TCOR = 0xFFFFFFFF needs no special case.
uint32_t count_down(uint32_t count, uint64_t n, uint32_t reload, bool& underflowed) {
  underflowed = n > count;
  if (!underflowed) return uint32_t(count - n);
  return uint32_t(uint64_t(reload) - ((n - count - 1) % (uint64_t(reload) + 1)));
}

}  // namespace

uint64_t Sh4::timer_divider(unsigned channel) {
  const uint32_t tpsc = read_onchip16(tcr(channel)) & 7;
  if (tpsc >= 5) fail("timer on the RTC or the external clock, not implemented", tpsc);
  const uint32_t ratio = peripheral_ratio();
  if (ratio == 0) fail("FRQCR with clock ratios that are not implemented", read_onchip16(0xC00000));
  // The peripheral clock / 4, 16, 64, 256 or 1024.
  return uint64_t(ratio) << (2 * tpsc + 2);
}

void Sh4::sync_timer(uint64_t t) {
  for (unsigned k = 0; k < 3; ++k) {
    if (!tmu_running[k]) continue;
    const uint64_t d = timer_divider(k);
    // Counts fall at the multiples of the divider counted from cycle 0.
    const uint64_t n = t / d - tmu_time / d;
    if (n == 0) continue;
    bool underflowed = false;
    tmu_count[k] = count_down(tmu_count[k], n, read_onchip32(tcor(k)), underflowed);
    if (underflowed) {
      write_onchip16(tcr(k), uint16_t(read_onchip16(tcr(k)) | tcr_unf));
      update_timer_line(k);
    }
  }
  tmu_time = t;
}

void Sh4::update_timer_line(unsigned channel) {
  const uint32_t value = read_onchip16(tcr(channel));
  sources[sh4_source_tuni0 + channel].pending = (value & (tcr_unf | tcr_unie)) == (tcr_unf | tcr_unie);
  update_interrupts();
}

void Sh4::timer_event() {
  if (tmu_time < access_time) sync_timer(access_time);
  // The run loop must end the sub-slice and work out the next underflow.
  subslice_stop = 1;
  request_exit();
}

uint32_t Sh4::cycles_to_timer_event() {
  uint64_t best = 0x7FFFFFFF;
  for (unsigned k = 0; k < 3; ++k) {
    if (!tmu_running[k] || !(read_onchip16(tcr(k)) & tcr_unie)) continue;
    const uint64_t d = timer_divider(k);
    const uint64_t next = (tmu_time / d + 1 + tmu_count[k]) * d;
    best = std::min(best, next > now ? next - now : 1);
  }
  return uint32_t(best);
}

uint32_t Sh4::tcnt_at(unsigned channel, uint64_t t) {
  if (!tmu_running[channel] || tmu_time >= t) return tmu_count[channel];
  const uint64_t d = timer_divider(channel);
  bool underflowed = false;
  return count_down(tmu_count[channel], t / d - tmu_time / d, read_onchip32(tcor(channel)), underflowed);
}

}  // namespace vesk

// The AICA's synthesis of one stereo sample: 64 channels (fetch,
// interpolation, filter, level, sends, envelopes, pitch and LFO), the effect
// mixer, the DSP program and the output mix.

#include <algorithm>

#include "sound/aica.h"

namespace vesk {

namespace {

// Per-resonance gain correction in 4096ths, indexed by q (register 0x28 bits 0-4): the filter
// computes g = g0 + kTableQ[q]·g0/4096, so q = 4 (entry 0) leaves g0 as it is and q = 0 (2048)
// raises it by half.
constexpr int32_t kTableQ[32] = {2048,  1536,  1024,  512,   0,     -256,  -512,  -768,  -1024, -1280, -1536,
                                 -1792, -2048, -2176, -2304, -2432, -2560, -2688, -2816, -2944, -3072, -3136,
                                 -3200, -3264, -3328, -3392, -3456, -3520, -3584, -3648, -3712, -3776};
// Added to a channel's 32-bit lfo_phase once per sample, indexed by register 0x1C bits 10-14; the
// phase wraps, so one LFO period is 2^32 / rate samples, e.g. 16777216 = 2^24 gives 256 samples.
constexpr uint32_t kLfoRate[32] = {16448,   18808,   21959,   26379,   33026,   37786,   44150,   53092,
                                   66576,   76260,   89240,   107546,  135300,  155344,  182361,  220752,
                                   279620,  322638,  381300,  466033,  599186,  699050,  838860,  1048576,
                                   1398101, 1677721, 2097152, 2796202, 4194304, 5592405, 8388608, 16777216};
// Attack shifts for effective rates 48-60 (row q - 48) and sample phase c & 3: each step lowers
// the level by 1 + (level >> shift).
constexpr uint8_t kAttackShift[13][4] = {{4, 4, 4, 4}, {3, 4, 4, 4}, {3, 4, 3, 4}, {3, 3, 3, 4}, {3, 3, 3, 3},
                                         {2, 3, 3, 3}, {2, 3, 2, 3}, {2, 2, 2, 3}, {2, 2, 2, 2}, {1, 2, 2, 2},
                                         {1, 2, 1, 2}, {1, 1, 1, 2}, {1, 1, 1, 1}};
// Step sizes for effective rates 48-60 and phase c & 3, used by the decay and release envelope and
// by the filter envelope.
constexpr uint8_t kIncrement[13][4] = {{1, 1, 1, 1}, {2, 1, 1, 1}, {2, 1, 2, 1}, {2, 2, 2, 1}, {2, 2, 2, 2},
                                       {4, 2, 2, 2}, {4, 2, 4, 2}, {4, 4, 4, 2}, {4, 4, 4, 4}, {8, 4, 4, 4},
                                       {8, 4, 8, 4}, {8, 8, 8, 4}, {8, 8, 8, 8}};

// Pan positions as extra attenuation steps: 32 mutes a side.
constexpr uint8_t pan_left(uint32_t p) { return p < 15 ? uint8_t(p) : p == 15 ? 32 : 0; }
// Mirror of pan_left: 0-16 leave the right side alone, 17-30 add p - 16 steps and 31 mutes it;
// e.g. p = 20 gives right 4 and left 0.
constexpr uint8_t pan_right(uint32_t p) { return p <= 16 ? 0 : p < 31 ? uint8_t(p - 16) : 32; }

// Little-endian 16-bit register at byte offset `offset`; every offset used here is a multiple of
// 4.
uint32_t word(const uint8_t* regs, uint32_t offset) { return regs[offset] | uint32_t(regs[offset + 1]) << 8; }

int32_t clamp(int64_t v, int32_t low, int32_t high) { return int32_t(std::clamp<int64_t>(v, low, high)); }
// Copies bit 23 into bits 24-31, e.g. 0x800000 becomes -8388608.
int32_t sign_extend24(uint32_t v) { return int32_t(v << 8) >> 8; }

// A value attenuated by k half-steps of 3 dB (k odd: x 3/4 of the even step).
int32_t attenuate(int32_t x, uint32_t k, uint32_t extra) {
  // k = 0 gives x·4 >> 2 = x, k = 1 gives 3x/4, k = 2 gives x/2; `extra` adds further halvings on
  // top.
  return int32_t((int64_t(x) * (4 - (k & 1))) >> ((k >> 1) + extra));
}

// The envelope rate scaled by octave and key rate scaling, at most 60.
uint32_t effective_rate(uint32_t rate, const uint8_t* regs) {
  // Key rate scaling 15 turns scaling off, leaving only the doubled rate.
  const uint32_t krs = (word(regs, 0x14) >> 10) & 0xF;
  if (krs == 15) return std::min<uint32_t>(2 * rate, 60);
  const uint32_t w18 = word(regs, 0x18);
  // The 4-bit octave is signed, -8 to 7.
  const int32_t octave = int32_t((w18 >> 11) & 0xF) << 28 >> 28;
  const int32_t scaled = std::max(0, 2 * (octave + int32_t(krs)));
  // Adds register 0x18 bit 9, the top bit of the pitch fraction; e.g. rate 20, scaling 2, octave
  // -1 gives 40 + 2 + that bit. The cap of 60 keeps q - 48 inside the 13 rows of kIncrement and
  // kAttackShift.
  return std::min<uint32_t>(2 * rate + uint32_t(scaled) + ((w18 >> 9) & 1), 60);
}

// Whether a slow rate (q <= 47) steps at sample count c.
bool slow_step(uint32_t q, uint64_t c) {
  // Larger q steps more often: q = 2 gives sh = 12 (a step only on multiples of 4096 samples), q =
  // 47 gives sh = 1. The caller's rate is at least 1, so q - 1 never underflows.
  const uint32_t sh = 12 - ((q - 1) >> 2);
  if (c & ((uint64_t{1} << sh) - 1)) return false;
  // Bit ((c >> sh) & 7) of byte (q - 1) & 3 of the mask, so four neighbouring rates share a period
  // but skip different steps within each group of eight.
  return (0xFFFDDDD5u >> (((c >> sh) & 7) + 8 * ((q - 1) & 3))) & 1;
}

}  // namespace

// Bits 0-2 are the magnitude and bit 3 the sign. The difference is (2m + 1)·step/8, and the step
// is scaled by kStep/256 and clamped to 127-0x6000. E.g. step 127 with nibble 7 gives 1905/8 = 238
// and a new step of 127·614 >> 8 = 304; nibble 0 would give 114, which is raised to 127.
int32_t adpcm_step(uint32_t nibble, int32_t previous, int32_t& step) {
  static constexpr int32_t kDiff[8] = {1, 3, 5, 7, 9, 11, 13, 15};
  static constexpr int32_t kStep[8] = {230, 230, 230, 230, 307, 409, 512, 614};
  const int32_t d = kDiff[nibble & 7] * step;
  const int32_t difference = d >= 0x40000 ? 0x7FFF : d / 8;
  const int32_t sample = clamp(int64_t(previous) + ((nibble & 8) ? -difference : difference), -32768, 32767);
  step = std::clamp((step * kStep[nibble & 7]) >> 8, 127, 0x6000);
  return sample;
}

// Packs a 24-bit signed value into 16 bits: a 4-bit shift count (at most 12) that brings the
// magnitude's top bit to bit 22, the 11 bits below it, and bit 15 for the sign. Negatives use the
// ones' complement, and the XOR with 0x87FF sets the sign and inverts the mantissa. E.g. 0x100000
// needs x = 2 and becomes 0x1000.
uint32_t aica_to_float(int32_t value) {
  const int32_t v = sign_extend24(uint32_t(value));
  const uint32_t u = uint32_t(v < 0 ? ~v : v) & 0x7FFFFF;
  uint32_t x = 0;
  while (x < 12 && !((u << x) & 0x400000)) ++x;
  uint32_t w = (x << 11) | (((u << x) >> 11) & 0x7FF);
  if (v < 0) w ^= 0x87FF;
  return w;
}

int32_t aica_from_float(uint32_t h) {
  const uint32_t x = (h >> 11) & 0xF;
  const uint32_t s = (h >> 15) & 1;
  // For x < 12 bit 30 supplies the leading bit the packing dropped; the arithmetic shift then
  // restores the scale. E.g. 0x1000 gives 0x40000000 >> 10 = 0x100000.
  const uint32_t v = (s << 31) | ((s ^ (x < 12 ? 1u : 0u)) << 30) | ((h & 0x7FF) << 19);
  return int32_t(v) >> (x < 12 ? x + 8 : 19);
}

// ---- Fetch ----

void Aica::step_channel(AicaChannel& ch, const uint8_t* regs) {
  const uint32_t w0 = word(regs, 0);
  // 23-bit start address: 7 bits from register 0 and 16 from register 4.
  const uint32_t start = ((w0 & 0x7F) << 16) | word(regs, 4);
  const uint32_t format = (w0 >> 7) & 3;
  const uint32_t loop_start = word(regs, 8);
  uint32_t loop_end = word(regs, 0xC);
  // In format 3 the loop end is rounded up to a multiple of 4.
  if (format == 3) loop_end = (loop_end + 3) & ~3u;
  const uint32_t p = ch.position;
  uint32_t n = p + 1;
  // The following position wraps to the loop start only when the loop is non-empty.
  if (n >= loop_end && loop_start < loop_end) n = loop_start;
  // Noise mode replaces both samples with the top 16 bits of two successive noise words, whatever
  // the format.
  if (w0 & 0x400) {
    ch.current = int32_t(next_noise()) >> 16;
    ch.next = int32_t(next_noise()) >> 16;
    return;
  }
  switch (format) {
    case 0: {
      // 16-bit samples: the start is forced even and positions count in 2-byte units.
      const uint32_t base = start & ~1u;
      ch.current = int16_t(view.read16(base + 2 * p));
      ch.next = int16_t(view.read16(base + 2 * n));
      return;
    }
    case 1:
      // 8-bit samples are scaled by 256 into the 16-bit range.
      ch.current = int32_t(int8_t(view.read8(start + p))) * 256;
      ch.next = int32_t(int8_t(view.read8(start + n))) * 256;
      return;
    default: {
      // Nibble i sits in byte i >> 1, low nibble first.
      auto nibble = [&](uint32_t i) { return (view.read8((i >> 1) + start) >> ((i & 1) * 4)) & 0xF; };
      // On the first arrival at the loop start the decoder state is saved. In format 2 each later
      // arrival restores it, so every pass through the loop decodes from the same state; format 3
      // keeps running.
      if (p == loop_start) {
        if (!ch.adpcm_loop_saved) {
          ch.adpcm_loop_step = ch.adpcm_step;
          ch.adpcm_loop_sample = ch.current;
          ch.adpcm_loop_saved = 1;
        } else if (format == 2) {
          ch.adpcm_step = ch.adpcm_loop_step;
          ch.current = ch.adpcm_loop_sample;
        }
      }
      // Only this call advances ch.adpcm_step; the `next` decodes below work on copies of the
      // step.
      ch.current = adpcm_step(nibble(p), ch.current, ch.adpcm_step);
      // When the next position wraps to the loop start in format 2, `next` is decoded from the
      // saved state, which is what `current` will be after the restore on the next fetch.
      if (format == 2 && n == loop_start && ch.adpcm_loop_saved) {
        int32_t step = ch.adpcm_loop_step;
        ch.next = adpcm_step(nibble(n), ch.adpcm_loop_sample, step);
      } else {
        int32_t step = ch.adpcm_step;
        ch.next = adpcm_step(nibble(n), ch.current, step);
      }
      return;
    }
  }
}

// Level 0x1FFF is the value make_sample skips, so a stopped channel costs nothing until it is
// keyed again.
void Aica::stop(AicaChannel& ch) {
  ch.loop_end = 1;
  ch.phase = 0;
  ch.position = 0;
  ch.envelope_level = 0x1FFF;
  ch.envelope_state = 3;
  ch.playing = 0;
}

// ---- Envelopes ----

void Aica::envelope(AicaChannel& ch, const uint8_t* regs) {
  const uint32_t w10 = word(regs, 0x10), w14 = word(regs, 0x14);
  uint32_t rate;
  // States 0-2 take their rates from register 0x10 (bits 0-4, 6-10, 11-15); any other state takes
  // bits 0-4 of register 0x14.
  switch (ch.envelope_state) {
    case 0:
      rate = w10 & 31;
      break;
    case 1:
      rate = (w10 >> 6) & 31;
      break;
    case 2:
      rate = (w10 >> 11) & 31;
      break;
    default:
      rate = w14 & 31;
      break;
  }
  // A rate of 0 holds the level.
  if (rate == 0) return;
  const uint32_t q = effective_rate(rate, regs);
  const uint64_t c = sample_counter;
  const bool attack = ch.envelope_state == 0;
  int32_t level = int32_t(ch.envelope_level);
  // Rates up to 47 move by 1 on the samples slow_step picks; faster rates move on even samples by
  // the kIncrement or kAttackShift entry for phase c & 3.
  if (q <= 47) {
    if (slow_step(q, c)) {
      if (!attack) {
        level += 1;
      } else if (level != 0) {
        // The attack falls by 1 plus a sixteenth, e.g. 959 becomes 959 - 1 - 59 = 899.
        level = level - 1 - (level >> 4);
      }
    }
  } else if (!(c & 1)) {
    const uint32_t i = c & 3;
    if (!attack) {
      level += kIncrement[q - 48][i];
    } else if (level != 0) {
      level = level - 1 - (level >> kAttackShift[q - 48][i]);
    }
  }
  ch.envelope_level = uint32_t(std::max(level, 0));
  // Register 0x14 bit 14 keeps the attack going past level 0; channel_sample ends it when playback
  // reaches the loop start.
  if (attack && ch.envelope_level == 0 && !(w14 & 0x4000)) ch.envelope_state = 1;
  // State 1 gives way to state 2 once level >> 5 reaches the 5-bit value in register 0x14 bits
  // 5-9, e.g. 10 means a level of 320 or more.
  if (ch.envelope_state == 1 && ((w14 >> 5) & 31) <= (ch.envelope_level >> 5)) ch.envelope_state = 2;
  // Above 0x3BF the level stage would give silence anyway (t < 0x3C0), so the channel is stopped.
  if (ch.envelope_level > 0x3BF) stop(ch);
}

// Moves filter_value toward a 13-bit target read from register 0x30 + 4·state, at most `size` per
// step, without overshooting. On reaching the target, states 0 and 1 move to the next state and
// later states stay. Rates and stepping follow the amplitude envelope's scheme.
void Aica::filter_envelope(AicaChannel& ch, const uint8_t* regs) {
  const uint32_t w40 = word(regs, 0x40), w44 = word(regs, 0x44);
  uint32_t rate;
  switch (ch.filter_state) {
    case 0:
      rate = (w40 >> 8) & 31;
      break;
    case 1:
      rate = w40 & 31;
      break;
    case 2:
      rate = (w44 >> 8) & 31;
      break;
    default:
      rate = w44 & 31;
      break;
  }
  if (rate == 0) return;
  const uint32_t q = effective_rate(rate, regs);
  const uint64_t c = sample_counter;
  uint32_t size = 0;
  if (q <= 47) {
    size = slow_step(q, c) ? 1 : 0;
  } else if (!(c & 1)) {
    size = kIncrement[q - 48][c & 3];
  }
  if (size == 0) return;
  const uint32_t target = word(regs, 0x30 + 4 * std::min<uint32_t>(ch.filter_state, 3)) & 0x1FFF;
  if (ch.filter_value == target) {
    if (ch.filter_state < 2) ++ch.filter_state;
  } else if (ch.filter_value < target) {
    ch.filter_value = std::min(ch.filter_value + size, target);
  } else {
    ch.filter_value = ch.filter_value - std::min(ch.filter_value - target, size);
  }
}

// ---- One channel ----

void Aica::channel_sample(AicaChannel& ch, const uint8_t* regs, int32_t& left, int32_t& right) {
  // 1. Interpolation between the pair.
  const int32_t f = int32_t((ch.phase >> 4) & 0x3FFF);
  // Linear interpolation with a 14-bit fraction taken from phase bits 4-17, e.g. f = 0x2000 is the
  // midpoint. The ×16 brings 16-bit samples up to the filter's 20-bit range.
  int32_t x = ((0x4000 - f) * ch.current + f * ch.next) >> 14;
  x *= 16;

  // 2. The resonant low-pass filter.
  const uint32_t w28 = word(regs, 0x28);
  // Register 0x28 bit 5 bypasses the filter.
  if (!(w28 & 0x20)) {
    const uint32_t q = w28 & 31;
    // q = 4 (no resonance correction) with all five filter values at 0x1FF8 or more counts as
    // fully open, and the filter is skipped.
    bool pass = q == 4;
    for (uint32_t k = 0; pass && k < 5; ++k) pass = (word(regs, 0x2C + 4 * k) & 0x1FFF) >= 0x1FF8;
    if (!pass) {
      const uint32_t fv = ch.filter_value & 0x1FFF;
      // The coefficients are cached under (filter value, q) and recomputed only when either
      // changes. e is the top 4 bits of the 13-bit value and m its 9 low bits with a leading
      // 0x200.
      const uint64_t key = (uint64_t{fv} << 5) | q;
      const int64_t e = fv >> 9;
      if (key != ch.filter_key) {
        ch.filter_key = key;
        const int64_t m = (fv & 0x1FF) | 0x200;
        const int64_t g0 = m << (e + 5);
        ch.a = (((m << 30) >> ((15 - e) * 2)) * ((m - 1) >> 3)) >> 17;
        const int64_t g = g0 + (kTableQ[q] * g0) / 4096;
        ch.b1 = 0x80000000LL - ch.a - g;
        ch.b2 = 0x40000000LL - g;
      }
      // filter_remainder holds the bits that the >> 30 dropped, stored as y·2^30 − acc (never
      // positive). Subtracting it feeds them back into the next sum; it is ignored when e = 0.
      const int64_t r = e != 0 ? ch.filter_remainder : 0;
      const int64_t acc = int64_t(ch.y1) * ch.b1 - int64_t(x) * ch.a - int64_t(ch.y2) * ch.b2 - r;
      const int64_t y = acc >> 30;
      ch.filter_remainder = int32_t(uint32_t(uint64_t(y) * (uint64_t{1} << 30) - uint64_t(acc)));
      ch.y2 = ch.y1;
      // The output is clamped to 20 bits, the same range as the input.
      ch.y1 = clamp(y, -0x80000, 0x7FFFF);
      x = ch.y1;
    }
  }

  // 3. Envelope, total level and amplitude LFO.
  const uint32_t w1c = word(regs, 0x1C);
  // Register 0x28 bit 6 bypasses the level stage. t counts attenuation steps: the envelope plus 4
  // × total level (bits 8-15).
  if (!(w28 & 0x40)) {
    uint32_t t = ch.envelope_level + 4 * (w28 >> 8);
    const uint32_t depth = w1c & 7;
    if (depth != 0) {
      // The amplitude LFO waveform is chosen by register 0x1C bits 3-4: a rising ramp, a square, a
      // triangle, or noise. It adds up to 255 >> (7 - depth) steps, so depth 7 adds at most 255.
      const uint32_t l = ch.lfo_phase;
      uint32_t w;
      switch ((w1c >> 3) & 3) {
        case 0:
          w = l >> 24;
          break;
        case 1:
          w = (l & 0x80000000u) ? 255 : 0;
          break;
        case 2:
          w = ((l >> 23) & 0xFF) ^ ((l & 0x80000000u) ? 0xFF : 0);
          break;
        default:
          w = (next_noise() >> 16) & 0xFF;
          break;
      }
      t += w >> (7 - depth);
    }
    // 64 steps halve the value, and steps within that range scale it by (128 − s)/128: t = 64
    // gives x/2 and t = 32 gives 3x/4. From 0x3C0 the output is 0.
    x = t < 0x3C0 ? int32_t((int64_t(x) * (128 - (t & 63))) >> (7 + t / 64)) : 0;
  }

  // 4. Direct send with pan; 5. effect send.
  const uint32_t w24 = word(regs, 0x24);
  // A direct level of 0 sends nothing; otherwise 15 − level half-steps of 3 dB. Mono (register
  // 0x2800 bit 15) forces pan 0, the centre.
  if (const uint32_t v = (w24 >> 8) & 0xF) {
    const uint32_t l = 15 - v;
    const uint32_t p = (reg(0x2800) & 0x8000) ? 0 : w24 & 31;
    const uint32_t kl = pan_left(p) + l, kr = pan_right(p) + l;
    // A side is skipped once its total reaches 28 or more, which includes the 32 of a muted side;
    // e.g. level 15 at pan 0 adds x unchanged.
    if ((kl >> 1) + 2 < 16) left += attenuate(x, kl, 2);
    if ((kr >> 1) + 2 < 16) right += attenuate(x, kr, 2);
  }
  const uint32_t w20 = word(regs, 0x20);
  if (const uint32_t v = (w20 >> 4) & 0xF) {
    // The effect send adds into the bus chosen by register 0x20 bits 0-3, at the level in bits
    // 4-7; make_sample moves the buses to the DSP inputs.
    dsp.mixer[w20 & 0xF] += attenuate(x, 15 - v, 2);
  }

  // 6. Envelopes.
  envelope(ch, regs);
  filter_envelope(ch, regs);

  // 7. Pitch with the pitch LFO.
  if (ch.playing) {
    const uint32_t w18 = word(regs, 0x18);
    const int32_t octave = int32_t((w18 >> 11) & 0xF) << 28 >> 28;
    // Phase units: 0x40000 is one whole sample. Octave 0 with fraction 0 gives 0x400 << 8 =
    // 0x40000, exactly one source sample per output sample; octaves -8 to 7 shift by 0 to 15.
    uint64_t s = uint64_t((w18 & 0x3FF) | 0x400) << (octave + 8);
    const uint32_t depth = (w1c >> 5) & 7;
    if (depth != 0) {
      const uint32_t l = ch.lfo_phase;
      // The pitch LFO scales s by 1 − d/s + 2·(d/s)·w/2^32, so w = 0x80000000 leaves the pitch
      // unchanged, and depth 7 (d = s/8) swings it by ±12.5%. Waveforms, chosen by register 0x1C
      // bits 8-9: ramp, square, triangle, noise.
      const uint64_t d = s >> (10 - depth);
      uint32_t w;
      switch ((w1c >> 8) & 3) {
        case 0:
          w = l + 0x80000000u;
          break;
        case 1:
          w = (l & 0x80000000u) ? 0 : 0xFFFFFFFFu;
          break;
        case 2:
          w = ~((2 * l + 0x80000000u) ^ (((l + 0xC0000000u) & 0x80000000u) ? 0xFFFFFFFFu : 0));
          break;
        default:
          w = next_noise() & 0xFFFF0000u;
          break;
      }
      s = s - d + ((d * w * 2) >> 32);
    }
    ch.phase += uint32_t(s);
    // Register 0x1C bit 15 holds the LFO phase at 0.
    ch.lfo_phase = (w1c & 0x8000) ? 0 : ch.lfo_phase + kLfoRate[(w1c >> 10) & 31];

    // 8. Whole samples passed: advance, loop or stop.
    const uint32_t w0 = word(regs, 0);
    const uint32_t loop_start = word(regs, 8);
    uint32_t end = word(regs, 0xC);
    if (((w0 >> 7) & 3) == 3) end = (end + 3) & ~3u;
    const bool link = word(regs, 0x14) & 0x4000;
    // Each pass consumes one whole sample, so a step above one sample per output crosses several
    // positions and fetches again for each.
    while (ch.phase >= 0x40000) {
      ch.phase -= 0x40000;
      const uint32_t n = ch.position + 1;
      bool to_end = false;
      // With the link bit set during the attack, reaching the loop start ends the attack; at the
      // end, an inverted loop (start after end) stops the channel.
      if (link && ch.envelope_state == 0) {
        if (n >= loop_start) ch.envelope_state = 1;
        if (n >= end) {
          if (loop_start > end) {
            stop(ch);
            return;
          }
          to_end = true;
        }
      } else if (n >= end) {
        // Without the link, a valid loop goes to the end handling; otherwise the channel stops
        // only once it has also passed the loop start, and until then it keeps advancing beyond
        // the end.
        if (loop_start <= end) {
          to_end = true;
        } else if (loop_start <= n) {
          stop(ch);
          return;
        }
      }
      if (to_end) {
        ch.loop_end = 1;
        // Register 0 bit 9 enables looping; without it, reaching the end stops the channel. The
        // loop_end flag is raised either way.
        if (!(w0 & 0x200)) {
          stop(ch);
          return;
        }
        ch.position = loop_start;
      } else {
        ch.position = n;
      }
      // Loads the pair of samples for the new position before the next crossing or the next
      // interpolation.
      step_channel(ch, regs);
    }
  }
}

// ---- The sample ----

void Aica::make_sample() {
  int32_t left = 0, right = 0;
  for (uint32_t c = 0; c < 64; ++c) {
    AicaChannel& ch = channels[c];
    // Stopped channels (level 0x1FFF) are skipped; each channel's registers take 0x80 bytes.
    if (ch.envelope_level == 0x1FFF) continue;
    channel_sample(ch, registers + c * 0x80, left, right);
  }
  for (uint32_t i = 0; i < 16; ++i) {
    // The buses are clamped to 20 bits and scaled by 16 as DSP inputs, then cleared for the next
    // sample.
    dsp.mixs[i] = clamp(dsp.mixer[i], -0x80000, 0x7FFFF) * 16;
    dsp.mixer[i] = 0;
  }
  // An empty program (step_count 0) is not run.
  if (step_count != 0) run_program();
  // mdec moves back by one each sample, which rotates the DSP's temp ring and its memory ring.
  --dsp.mdec;
  const bool mono = reg(0x2800) & 0x8000;
  // Eighteen effect returns: the 16 efreg outputs and the two exts inputs, each with its level and
  // pan in register 0x2000 + 4i. In mono each is added to both sides without pan.
  for (uint32_t i = 0; i < 18; ++i) {
    const uint32_t w = reg(0x2000 + 4 * i);
    const uint32_t v = (w >> 8) & 0xF;
    if (v == 0) continue;
    const int32_t sample = 16 * int32_t(i < 16 ? dsp.efreg[i] : dsp.exts[i - 16]);
    const uint32_t l = 15 - v;
    if (mono) {
      left += attenuate(sample, l, 2);
      right += attenuate(sample, l, 2);
      continue;
    }
    const uint32_t p = w & 31;
    const uint32_t kl = pan_left(p) + l, kr = pan_right(p) + l;
    if ((kl >> 1) + 2 < 16) left += attenuate(sample, kl, 2);
    if ((kr >> 1) + 2 < 16) right += attenuate(sample, kr, 2);
  }
  // Master volume, register 0x2800 bits 0-3. The extra 6 halvings mean volume 15 outputs (left·4)
  // >> 6 = left/16 before clamping to 16 bits.
  const uint32_t l = 15 - (reg(0x2800) & 0xF);
  output[0] = int16_t(clamp(attenuate(left, l, 6), -32768, 32767));
  output[1] = int16_t(clamp(attenuate(right, l, 6), -32768, 32767));
}

// ---- The effect DSP ----

void Aica::decode_dsp() {
  step_count = 0;
  bool previous = false, any = false;
  // Each of the 128 steps takes 16 bytes at 0x3400. All-zero steps are dropped except step 0 and a
  // step that follows a nonzero one; s.step keeps each step's own index.
  for (uint32_t t = 0; t < 128; ++t) {
    const uint32_t base = 0x3400 + 16 * t;
    const uint32_t w0 = reg(base), w1 = reg(base + 4), w2 = reg(base + 8), w3 = reg(base + 12);
    const bool nonzero = (w0 | w1 | w2 | w3) != 0;
    any |= nonzero;
    const bool keep = nonzero || previous || t == 0;
    previous = nonzero;
    if (!keep) continue;
    AicaDspStep& s = program[step_count++];
    s = AicaDspStep{};
    s.step = uint8_t(t);
    s.temp_read = uint8_t((w0 >> 9) & 0x7F);
    s.temp_write = uint8_t((w0 >> 1) & 0x7F);
    s.input = uint8_t((w1 >> 7) & 0x3F);
    s.y_select = uint8_t((w1 >> 13) & 3);
    s.mems = uint8_t((w1 >> 1) & 0x1F);
    s.efreg = uint8_t((w2 >> 8) & 0xF);
    s.shift = uint8_t((w2 >> 4) & 3);
    s.memory_index = uint8_t((w3 >> 9) & 0x3F);
    uint32_t f = 0;
    if (w0 & 0x100) f |= AicaDspStep::kTempWrite;
    if (w1 & 0x8000) f |= AicaDspStep::kXInput;
    if (w1 & 0x40) f |= AicaDspStep::kMemsWrite;
    if (w2 & 0x8000) f |= AicaDspStep::kTable;
    if (w2 & 0x4000) f |= AicaDspStep::kMemWrite;
    if (w2 & 0x2000) f |= AicaDspStep::kMemRead;
    if (w2 & 0x1000) f |= AicaDspStep::kEfregWrite;
    if (w2 & 0x80) f |= AicaDspStep::kAdrsLoad;
    if (w2 & 0x40) f |= AicaDspStep::kFrcLoad;
    if (w2 & 0x8) f |= AicaDspStep::kYLoad;
    if (w2 & 0x4) f |= AicaDspStep::kBNegate;
    if (w2 & 0x2) f |= AicaDspStep::kBZero;
    if (w2 & 0x1) f |= AicaDspStep::kBAcc;
    if (w3 & 0x8000) f |= AicaDspStep::kNoFloat;
    if (w3 & 0x100) f |= AicaDspStep::kAddAdrs;
    if (w3 & 0x80) f |= AicaDspStep::kNextAddress;
    // The memory is reached on odd steps only.
    if ((t & 1) && (f & (AicaDspStep::kMemRead | AicaDspStep::kMemWrite))) f |= AicaDspStep::kMemory;
    s.flags = f;
  }
  // If every step is zero, nothing runs.
  if (!any) step_count = 0;
}

void Aica::run_program() {
  AicaDsp& d = dsp;
  const uint32_t m = mask();
  const uint32_t w2804 = reg(0x2804);
  // The ring size is 0x2000 words << (register 0x2804 bits 13-14), e.g. setting 1 gives mask
  // 0x3FFF. The base is bits 0-11 × 0x800 bytes.
  const uint32_t ring_mask = (0x2000u << ((w2804 >> 13) & 3)) - 1;
  const uint32_t ring_base = (w2804 & 0xFFF) * 0x800;
  for (uint32_t i = 0; i < step_count; ++i) {
    const AicaDspStep& s = program[i];
    const uint32_t t = s.step;
    const uint32_t f = s.flags;
    int32_t inputs;
    // The input select: 0x00-0x1F the mems registers, 0x20-0x2F the mixer buses, 0x30-0x31 the
    // exts inputs scaled by 256, anything higher 0.
    if (s.input < 0x20) {
      inputs = d.mems[s.input];
    } else if (s.input < 0x30) {
      inputs = d.mixs[s.input - 0x20];
    } else if (s.input < 0x32) {
      inputs = d.exts[s.input - 0x30] * 256;
    } else {
      inputs = 0;
    }
    // The value taken here was read from memory two steps earlier (see the kMemRead store below).
    if (f & AicaDspStep::kMemsWrite) d.mems[s.mems] = d.read_ring[t & 3];
    // Temp slots are addressed relative to mdec, so the 128 temps form a ring that moves one slot
    // each sample.
    const int32_t temp = d.temp[(s.temp_read + uint32_t(d.mdec)) & 0x7F];
    int32_t b = 0;
    if (!(f & AicaDspStep::kBZero)) b = (f & AicaDspStep::kBAcc) ? d.acc : temp;
    if (f & AicaDspStep::kBNegate) b = int32_t(0u - uint32_t(b));
    const int32_t x = (f & AicaDspStep::kXInput) ? inputs : temp;
    int32_t y;
    // Y is chosen from: frc; the step's 16-bit coefficient at 0x3000 + 4t shifted to 13 bits; y >>
    // 11; or bits 4-15 of y.
    switch (s.y_select) {
      case 0:
        y = d.frc;
        break;
      case 1:
        y = int32_t(int16_t(reg(0x3000 + 4 * t))) >> 3;
        break;
      case 2:
        y = d.y >> 11;
        break;
      default:
        y = (d.y >> 4) & 0xFFF;
        break;
    }
    // y is loaded after this step has already used its old value.
    if (f & AicaDspStep::kYLoad) d.y = inputs;
    int32_t shifted;
    // The shifter works on acc as the previous step left it, before this step updates it. Shifts 0
    // and 1 saturate to 24 bits; shifts 2 and 3 wrap.
    switch (s.shift) {
      case 0:
        shifted = clamp(d.acc, -0x800000, 0x7FFFFF);
        break;
      case 1:
        shifted = clamp(int64_t(d.acc) * 2, -0x800000, 0x7FFFFF);
        break;
      case 2:
        shifted = sign_extend24(uint32_t(d.acc) * 2);
        break;
      default:
        shifted = sign_extend24(uint32_t(d.acc));
        break;
    }
    // The product keeps its top bits (>> 12), and the 32-bit sum wraps.
    d.acc = int32_t(uint32_t(b) + uint32_t((int64_t(x) * y) >> 12));
    if (f & AicaDspStep::kTempWrite) d.temp[(s.temp_write + uint32_t(d.mdec)) & 0x7F] = shifted;
    if (f & AicaDspStep::kFrcLoad) d.frc = s.shift == 3 ? shifted & 0xFFF : shifted >> 11;
    if (f & AicaDspStep::kMemory) {
      uint32_t w = reg(0x3200 + 4 * s.memory_index);
      if (f & AicaDspStep::kAddAdrs) w += uint32_t(d.adrs) & 0xFFF;
      if (f & AicaDspStep::kNextAddress) w += 1;
      // Table addresses are 16-bit and fixed; others follow mdec within the ring.
      w = (f & AicaDspStep::kTable) ? w & 0xFFFF : (w + uint32_t(d.mdec)) & ring_mask;
      const uint32_t address = (ring_base + 2 * w) & m;
      if (f & AicaDspStep::kMemRead) {
        const uint32_t h = view.read16(address);
        // A read lands two steps later, in the slot that step t + 2's kMemsWrite takes.
        d.read_ring[(t + 2) & 3] =
            (f & AicaDspStep::kNoFloat) ? int32_t(int16_t(h)) * 256 : aica_from_float(h);
      }
      if (f & AicaDspStep::kMemWrite) {
        view.write16(address, (f & AicaDspStep::kNoFloat) ? uint32_t(shifted >> 8) : aica_to_float(shifted));
      }
    }
    if (f & AicaDspStep::kAdrsLoad) d.adrs = s.shift == 3 ? (shifted >> 12) & 0xFFF : (inputs >> 16) & 0xFFF;
    // efreg keeps the top 16 of the 24 bits.
    if (f & AicaDspStep::kEfregWrite) d.efreg[s.efreg] = int16_t(shifted >> 8);
  }
}

// ---- DSP registers ----

uint32_t Aica::dsp_read(uint32_t r, uint32_t address) const {
  // Each temp and mems entry spans 8 bytes: address bit 2 selects bits 8-23, and otherwise the
  // read gives bits 0-7. For the mixer buses, whose low 4 bits are zero after the ×16, the low
  // half gives bits 4-7. efreg entries take 4 bytes each.
  const bool high = address & 4;
  auto split = [&](int32_t v) { return high ? uint32_t(v >> 8) & 0xFFFF : uint32_t(v) & 0xFF; };
  if (r < 0x4400) return split(dsp.temp[(r - 0x4000) >> 3]);
  if (r < 0x4500) return split(dsp.mems[(r - 0x4400) >> 3]);
  if (r < 0x4580)
    return high ? uint32_t(dsp.mixs[(r - 0x4500) >> 3] >> 8) & 0xFFFF
                : (dsp.mixs[(r - 0x4500) >> 3] >> 4) & 0xF;
  if (r < 0x45C0) return uint16_t(dsp.efreg[(r - 0x4580) >> 2]);
  return uint16_t(dsp.exts[high ? 1 : 0]);
}

void Aica::dsp_write(uint32_t r, uint32_t address, uint32_t value) {
  const bool high = address & 4;
  // Replaces one half of the 24-bit value and keeps the other, then sign-extends from bit 23.
  auto merge = [&](int32_t& v) {
    const uint32_t u =
        high ? (uint32_t(v) & 0xFF) | (value & 0xFFFF) << 8 : (uint32_t(v) & ~0xFFu) | (value & 0xFF);
    v = sign_extend24(u);
  };
  if (r < 0x4400) {
    merge(dsp.temp[(r - 0x4000) >> 3]);
  } else if (r < 0x4500) {
    merge(dsp.mems[(r - 0x4400) >> 3]);
  } else if (r >= 0x4580 && r < 0x45C0) {
    dsp.efreg[(r - 0x4580) >> 2] = int16_t(value);
  }
}

}  // namespace vesk

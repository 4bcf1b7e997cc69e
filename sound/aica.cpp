// The AICA's register space, interrupts, timers, DMA and clock.

#include "sound/aica.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "common/log.h"
#include "sound/sound_board.h"

namespace vesk {

AicaHost::~AicaHost() = default;
WaveMemory::Watcher::~Watcher() = default;

// Channels start in state 3 with the envelope level at 0x1FFF, the state key_pass needs before it
// accepts a key-on.
Aica::Aica() { clear_channels(); }

void Aica::clear_channels() {
  for (AicaChannel& ch : channels) {
    ch = AicaChannel{};
    ch.envelope_level = 0x1FFF;
    ch.envelope_state = 3;
    ch.filter_state = 3;
    ch.filter_key = ~uint64_t{0};
  }
}

// Without set_clock, clock_seconds and clock_samples keep their values across the reset.
void Aica::reset(bool set_clock) {
  std::memset(registers, 0, sizeof registers);
  std::memset(timer_counter, 0, sizeof timer_counter);
  main_pending = 0;
  arm_request = 0;
  memory_8mb = false;
  fiq_raised = false;
  main_line = false;
  clock_write_enable = false;
  message_count = 0;
  arm_reset = true;
  // A countdown of 1 makes the first advance() after reset step every timer counter at once.
  for (int32_t& c : timer_countdown) c = 1;
  clear_channels();
  dsp = AicaDsp{};
  step_count = 0;
  sample_counter = 0;
  noise_seed = 0;
  output[0] = output[1] = 0;
  if (set_clock) {
    clock_seconds = rtc_now();
    clock_samples = 0;
  }
  if (host) {
    host->hold_arm(true);
    host->set_fiq(false);
    host->set_interrupt(false);
  }
}

void Aica::register_message(char kind, uint32_t offset, unsigned size, uint32_t value) {
  // At most 64 messages are written between resets, because only reset() clears message_count;
  // nothing is counted when there is no log.
  if (!log || message_count >= 64) return;
  ++message_count;
  static const char* const format = "aica: unknown register %c offset %04X size %u value %08X\n";
  char text[128];
  std::snprintf(text, sizeof text, format, kind, offset, size, value);
  tell_line(log, LogLevel::warning, format, text);
}

// ---- Interrupts ----

void Aica::raise_interrupt(uint16_t bits) {
  // Pending bits go both to 0x28A0 for the ARM side and to main_pending, and each side is then
  // checked against its own enable mask.
  set_reg(0x28A0, reg(0x28A0) | bits);
  main_pending |= bits;
  update_arm_interrupt();
  update_main_interrupt();
}

void Aica::update_arm_interrupt() {
  // The lowest set bit wins. For example, p = 0x140 gives ctz 6 and b = 0x40, while p = 0x500
  // gives ctz 8, which is clamped to 7, so b = 0x80.
  const uint32_t p = reg(0x289C) & reg(0x28A0) & 0x7FF;
  if (p == 0) return;
  // Sources above bit 7 share the level code of bit 7.
  const uint32_t b = 1u << std::min(__builtin_ctz(p), 7);
  // Bit b of 0x28A8, 0x28AC and 0x28B0 becomes bits 0, 1 and 2 of the code; b set only in 0x28AC
  // and 0x28B0 gives 6.
  arm_request =
      uint16_t(((reg(0x28A8) & b) ? 1 : 0) | ((reg(0x28AC) & b) ? 2 : 0) | ((reg(0x28B0) & b) ? 4 : 0));
  // FIQ goes up once and stays up until bit 0 of 0x2D04 is written as 1. With nothing pending, an
  // earlier request and FIQ are left as they are.
  if (!fiq_raised) {
    fiq_raised = true;
    if (host) host->set_fiq(true);
  }
}

void Aica::update_main_interrupt() {
  const bool level = (main_pending & reg(0x28B4) & 0x7FF) != 0;
  // The host hears only changes of level, so repeated calls send no duplicate edges.
  if (level == main_line) return;
  main_line = level;
  if (host) host->set_interrupt(level);
}

// ---- Registers ----

uint32_t Aica::read_register(uint32_t address, unsigned size, bool side_effects) {
  // Registers are 16 bits wide at 4-byte strides: r is the slot and lane the byte within it.
  const uint32_t r = address & 0x7FFC;
  const uint32_t lane = address & 3;
  uint32_t value;
  if (r < 0x2810 || (r >= 0x2818 && r < 0x28B8) || (r >= 0x28BC && r < 0x28C0) ||
      (r >= 0x3000 && r < 0x4000) || r >= 0x45C8) {
    value = reg(r);
  } else if (r == 0x2810) {
    // Bits 8-13 of 0x280C pick the channel shown through 0x2810 and 0x2814, and bit 14 picks the
    // filter over the envelope.
    const uint32_t c = (reg(0x280C) >> 8) & 63;
    AicaChannel& ch = channels[c];
    const uint32_t end = ch.loop_end ? 0x8000 : 0;
    if (reg(0x280C) & 0x4000) {
      value = (ch.filter_value & 0x1FFF) | (uint32_t(ch.filter_state) << 13) | end;
    } else {
      value = (ch.envelope_level & 0x1FFF) | (uint32_t(ch.envelope_state) << 13) | end;
    }
    // The flag clears as the byte that holds it is read.
    if (side_effects && !(size == 1 && !(address & 1))) ch.loop_end = 0;
  } else if (r == 0x2814) {
    value = channels[(reg(0x280C) >> 8) & 63].position & 0xFFFF;
  } else if (r == 0x28B8) {
    value = main_pending;
  } else if (r == 0x2C00) {
    value = reg(r) | (arm_reset ? 1 : 0);
  } else if (r == 0x2D00) {
    value = arm_request;
  } else if (r == 0x2D04) {
    value = 0;
  } else if (r < 0x3000) {
    value = 0;
    if (side_effects) register_message('R', r, 2, 0);
  } else {
    value = dsp_read(r, address);
  }
  // Lanes 2 and 3 always read zero, and lane 1 shifts the high byte down: 0x1234 read at lane 1
  // gives 0x12.
  value = lane >= 2 ? 0 : (value & 0xFFFF) >> (8 * lane);
  return size == 1 ? value & 0xFF : value;
}

void Aica::write_register(uint32_t address, unsigned size, uint32_t value) {
  const uint32_t lane = address & 3;
  // Writes to lanes 2 and 3 are dropped.
  if (lane >= 2) return;
  const uint32_t r = address & 0x7FFC;
  uint32_t v = value & 0xFFFF;
  if (size == 1) {
    // A byte write merges into the current halfword, taken from dsp_read in 0x4000-0x45C7. For
    // example, current 0xABCD with 0x12 at lane 1 gives 0x12CD.
    const uint32_t current = (r >= 0x4000 && r < 0x45C8) ? dsp_read(r, address & ~3u) : reg(r);
    v = lane == 0 ? (current & 0xFF00) | (value & 0xFF) : (current & 0x00FF) | (value & 0xFF) << 8;
  }
  if (r < 0x2000) {
    // Bit 15 of the first register in each channel's 0x80-byte block starts key_pass and is not
    // stored, so it never reads back.
    if ((r & 0x7C) == 0 && (v & 0x8000)) {
      set_reg(r, v & 0x7FFF);
      key_pass();
    } else {
      set_reg(r, v);
    }
    return;
  }
  if (r < 0x288C) {
    set_reg(r, v);
    if (r == 0x2800) memory_8mb = (v >> 9) & 1;
    return;
  }
  switch (r) {
    case 0x288C:
      set_reg(r, v);
      // The transfer runs inside this write, and run_dma clears bit 0 when it is done.
      if (v & 1) run_dma(v);
      return;
    case 0x2890:
    case 0x2894:
    case 0x2898: {
      const uint32_t i = (r - 0x2890) / 4;
      set_reg(r, v);
      // The low byte loads the counter and bits 8-10 set the prescale, so 0x0305 starts at 5 and
      // steps every 8 samples.
      timer_counter[i] = uint16_t(v & 0xFF);
      timer_countdown[i] = 1 << ((v >> 8) & 7);
      return;
    }
    case 0x289C:
      set_reg(r, v & 0x7FF);
      update_arm_interrupt();
      return;
    case 0x28A0:
      // Nothing is stored here; only bit 5 has an effect.
      if (v & 0x20) raise_interrupt(kSoftware);
      return;
    case 0x28A4:
      set_reg(r, v);
      // Each 1 bit written acknowledges the matching pending bit in 0x28A0.
      set_reg(0x28A0, reg(0x28A0) & ~v);
      update_arm_interrupt();
      return;
    case 0x28A8:
    case 0x28AC:
    case 0x28B0:
      set_reg(r, v & 0xFF);
      update_arm_interrupt();
      return;
    case 0x28B4:
      set_reg(r, v & 0x7FF);
      update_main_interrupt();
      return;
    case 0x28B8:
      if (v & 0x20) {
        main_pending |= kSoftware;
        update_main_interrupt();
      }
      return;
    case 0x28BC:
      set_reg(r, v);
      main_pending &= uint16_t(~v);
      update_main_interrupt();
      return;
    case 0x2C00:
      set_reg(r, v);
      // The host is told only when bit 0 changes.
      if (bool(v & 1) != arm_reset) {
        arm_reset = v & 1;
        if (host) host->hold_arm(arm_reset);
      }
      return;
    case 0x2D00:
      arm_request = uint16_t(v);
      return;
    case 0x2D04:
      if (v & 1) {
        fiq_raised = false;
        if (host) host->set_fiq(false);
      }
      return;
    default:
      break;
  }
  if (r < 0x3000) return;  // the rest of 0x28C0-0x2FFC: ignored
  if (r < 0x4000) {
    set_reg(r, v);
    // Writes to 0x3400-0x3BFF decode the DSP program again.
    if (r >= 0x3400 && r < 0x3C00) decode_dsp();
    return;
  }
  if (r < 0x45C8) {
    dsp_write(r, address, v);
    return;
  }
  register_message('W', address & 0x7FFF, size, value);
}

// ---- Key on and off ----

void Aica::key_pass() {
  // A key-on fetches at once: the view follows the current 2/8 MB flag even
  // between samples.
  view.mask = mask();
  for (uint32_t c = 0; c < 64; ++c) {
    AicaChannel& ch = channels[c];
    const uint8_t* regs = registers + c * 0x80;
    const uint32_t w0 = regs[0] | uint32_t(regs[1]) << 8;
    // Bit 14 is the key-on bit; when it is clear, both envelope and filter are forced into release
    // state 3.
    if (!(w0 & 0x4000)) {
      ch.envelope_state = 3;
      ch.filter_state = 3;
      continue;
    }
    if (ch.envelope_state != 3) continue;  // attacking or decaying: no change
    // A key-on clears the channel but keeps filter_key, a, b1 and b2.
    const uint64_t key = ch.filter_key;
    const int64_t a = ch.a, b1 = ch.b1, b2 = ch.b2;
    ch = AicaChannel{};
    ch.filter_key = key;
    ch.a = a;
    ch.b1 = b1;
    ch.b2 = b2;
    ch.adpcm_step = 127;
    ch.envelope_level = 0x280;
    ch.envelope_state = 0;
    ch.filter_state = 0;
    ch.playing = 1;
    // The filter starts from the 13-bit value at channel offset 0x2C.
    ch.filter_value = (regs[0x2C] | uint32_t(regs[0x2D]) << 8) & 0x1FFF;
    step_channel(ch, regs);
  }
}

// ---- DMA ----

void Aica::run_dma(uint32_t value) {
  // Each step moves one halfword and advances both addresses by 4, so length 0x10 gives 8 steps.
  const uint32_t length = value & 0x7FFC;
  // Bits 9-15 of 0x2880 become wave address bits 16-22, and 0x2884 supplies the word-aligned low
  // half.
  const uint32_t w = ((reg(0x2880) & 0xFE00) << 7) | (reg(0x2884) & 0xFFFC);
  const uint32_t rr = reg(0x2888) & 0x7FFC;
  const bool gate = reg(0x2888) & 0x8000;
  const bool to_wave = value & 0x8000;
  const uint32_t m = mask();
  for (uint32_t k = 0; 2 * k < length; ++k) {
    const uint32_t wa = w + 4 * k;
    // The register address wraps within 64 KB before write_register or read_register masks it
    // again.
    const uint32_t ra = (rr + 4 * k) & 0xFFFF;
    if (!to_wave) {
      // While bit 15 of 0x2888 is set, zero is moved instead of data.
      const uint32_t h = gate ? 0 : wave[wa & m] | uint32_t(wave[(wa + 1) & m]) << 8;
      // Going through write_register keeps every side effect, including key passes and interrupts.
      write_register(ra, 2, h);
    } else {
      // A side-effecting read, so reading 0x2810 here clears the loop flag.
      const uint32_t h = gate ? 0 : read_register(ra, 2, true);
      wave[wa & m] = uint8_t(h);
      wave[(wa + 1) & m] = uint8_t(h >> 8);
    }
  }
  // The busy bit clears before kDmaEnd is raised.
  set_reg(0x288C, reg(0x288C) & ~1u);
  raise_interrupt(kDmaEnd);
}

// ---- Timers and clock ----

void Aica::advance() {
  ++sample_counter;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t r = 0x2890 + 4 * i;
    // A timer advances only when its prescale countdown runs out.
    if (--timer_countdown[i] > 0) continue;
    timer_countdown[i] = 1 << ((reg(r) >> 8) & 7);
    // A counter at 255 wraps to 0 on its next step and raises kTimerA shifted by the timer's
    // index.
    if (++timer_counter[i] > 255) {
      timer_counter[i] = 0;
      raise_interrupt(uint16_t(kTimerA << i));
    }
    // The register's low byte follows the counter, and the high byte keeps the prescale.
    set_reg(r, (reg(r) & 0xFF00) | timer_counter[i]);
  }
  // kOneSample is raised on every sample while either enable mask has it.
  if ((reg(0x289C) | reg(0x28B4)) & kOneSample) raise_interrupt(kOneSample);
  // The clock's seconds advance once every kSamplesPerSecond calls.
  if (clock_samples == kSamplesPerSecond - 1) {
    ++clock_seconds;
    clock_samples = 0;
  } else {
    ++clock_samples;
  }
}

}  // namespace vesk

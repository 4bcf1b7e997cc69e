// The sound board: its sample loop, the ARM7's bus and window, the SH-4's
// window, and its record in a save state.

#include "sound/aica_board.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/env.h"
#include "common/log.h"
#include "sound/arm7_host_code.h"

namespace vesk {

namespace {

bool in(uint32_t a, uint32_t first, uint32_t last) { return a >= first && a <= last; }

}  // namespace

AicaSoundBoard::AicaSoundBoard(unsigned index, std::span<uint8_t> wave, uint32_t sh4_clock,
                               std::function<void(bool)> interrupt)
    : interrupt_(std::move(interrupt)), sh4_clock_(sh4_clock), wave_(wave.data()) {
  arm_.bus = this;
  arm_.board = this;
  arm_.use_decoded = true;
  arm_.reset();
  aica_.host = this;
  aica_.wave = wave_;
  aica_.wave_size = uint32_t(std::min<size_t>(wave.size(), kWaveBytes));
  aica_.view.bytes = wave_;
  aica_.view.watcher = &watcher_;
  aica_.reset(true);
  check_window();
  aica_.log = stderr;
  // The idle-loop analyser watches unless switched off.
  settle_idle_loop();
  arm_.set_idle_state(env_flag("VESK_TURNS", true) ? 1 : 0);
  arm_.idle_countdown = 0;
  arm_.idle_backoff = 0;
  arm_.idle_length_limit = 0x2000;
  arm_.idle_candidate = false;
  // The decoded pages unless VESK_ARM7_DECODED switches them off.
  arm_.use_decoded = env_flag("VESK_ARM7_DECODED", true);
  // Translation to host code: on unless switched off, and only with a buffer.
  if (env_flag("VESK_ARM7_TRANSLATE", true)) {
    if (!arm_.host_code && !arm_.enable_translation())
      log_warning("arm7: no memory for host code, the decoded pages run\n");
    arm_.translate = arm_.host_code != nullptr;
  } else {
    arm_.translate = false;
  }
  arm_.flush_host_code();
  if (const char* trace = std::getenv("VESK_ARM7_TRACE")) {
    trace_path_ = std::string(trace) + (index == 0 ? "-m.txt" : "-s.txt");
    if (std::FILE* f = std::fopen(trace_path_.c_str(), "w")) {
      settle_idle_loop();
      arm_.idle_candidate = false;
      arm_.trace = f;
    } else {
      // Tracing stays off and the sound runs on.
      trace_failed_ = true;
      tell_trace_unwritten();
    }
  }
}

// Each file is told once, however often the board is built again or asked.
void AicaSoundBoard::tell_trace_unwritten() {
  static const char kCannotTrace[] = "VESK_ARM7_TRACE: cannot write '%s'\n";
  if (should_tell(kCannotTrace, trace_path_)) log_error(kCannotTrace, trace_path_.c_str());
}

bool AicaSoundBoard::trace_failed() {
  // A full disk shows only once the held-back lines are written out.
  if (arm_.trace && !trace_failed_ && (std::fflush(arm_.trace) != 0 || std::ferror(arm_.trace))) {
    trace_failed_ = true;
    tell_trace_unwritten();
  }
  return trace_failed_;
}

size_t AicaSoundBoard::arm7_host_code_bytes() const {
  // The teardown line counts whole KB: the entry code alone is not shown.
  const uint32_t used = arm_.host_code && arm_.translate ? arm_.host_code->used : 0;
  return used < 1024 ? 0 : used;
}

AicaSoundBoard::~AicaSoundBoard() {
  if (arm_.trace && std::fclose(arm_.trace) != 0 && !trace_failed_) tell_trace_unwritten();
}

// ---- The ARM7's idle-loop machinery ----

void AicaSoundBoard::settle_idle_loop() { arm_.settle_idle_loop(); }

// Only the first and last page of a range are tested: the AICA's and the
// main board's accesses span at most a few bytes or one copied block.
void AicaSoundBoard::ArmWatcher::before_read(uint32_t address, uint32_t length) {
  board_.arm_.before_host_read(address, length);
}

void AicaSoundBoard::ArmWatcher::before_write(uint32_t address, uint32_t length) {
  board_.arm_.before_host_write(address, length);
}

void AicaSoundBoard::before_wave_read(uint32_t offset, uint32_t length) {
  watcher_.before_read(offset, length);
}
void AicaSoundBoard::before_wave_write(uint32_t offset, uint32_t length) {
  watcher_.before_write(offset, length);
}

void AicaSoundBoard::check_window() {
  const uint32_t mask = aica_.mask();
  if (arm_.ram == wave_ && arm_.ram_limit == kWaveBytes && arm_.ram_mask == mask) return;
  settle_idle_loop();
  arm_.set_window(wave_, kWaveBytes, mask);  // also clears the candidate and drops host code
}

// ---- AicaHost ----

void AicaSoundBoard::set_fiq(bool level) {
  if (level == arm_.fiq_line) return;
  settle_idle_loop();
  arm_.fiq_line = level;
}

void AicaSoundBoard::hold_arm(bool held) {
  if (held) {
    held_ = true;
  } else if (held_) {
    held_ = false;
    carry_ = 0;
    arm_.reset();
  }
}

void AicaSoundBoard::set_interrupt(bool level) {
  if (interrupt_) interrupt_(level);
}

// ---- The sample loop ----

void AicaSoundBoard::run(uint32_t sh4_cycles) {
  const uint64_t x = uint64_t(sh4_cycles) * kSampleHz + run_remainder_;
  const uint64_t n = x / sh4_clock_;
  run_remainder_ = x % sh4_clock_;
  samples_.reserve(samples_.size() + 2 * n);
  for (uint64_t i = 0; i < n; ++i) {
    if (partner_) {
      const std::vector<int16_t>& other = partner_->samples();
      const size_t at = samples_.size();
      const bool there = other.size() > at + 1;
      aica_.dsp.exts[0] = there ? other[at] : 0;
      aica_.dsp.exts[1] = there ? other[at + 1] : 0;
    }
    WaveMemory& view = aica_.view;
    view.bytes = wave_;
    view.mask = aica_.mask();
    view.watcher = &watcher_;
    // While the ARM7 skips, the AICA's reads of pages the loop changes and
    // its writes to pages the loop touches end the skip first; while it
    // records, a write drops the recording.
    const uint8_t state = arm_.idle_state;
    view.read_marked = state == 3 ? arm_.changed_pages() : nullptr;
    view.write_marked = state == 2 || state == 3 ? arm_.touched_pages() : nullptr;
    aica_.make_sample();
    aica_.advance();
    samples_.push_back(aica_.output[0]);
    samples_.push_back(aica_.output[1]);
    if (!held_) {
      check_window();
      // A carry of 512 or more (only a loaded state holds one: a slice
      // overruns by one instruction, tens of cycles at most) leaves this
      // sample no ARM7 time and takes 512 off it; 512 - carry as a 32-bit
      // budget would wrap to about 4 billion cycles.
      const uint32_t budget = carry_ >= int32_t(kSliceCycles) ? 0 : uint32_t(int32_t(kSliceCycles) - carry_);
      const uint32_t done = arm_.run(budget);
      carry_ = carry_ - int32_t(kSliceCycles) + int32_t(done);
    }
  }
}

void AicaSoundBoard::fill_silence(uint32_t sh4_cycles) {
  const uint64_t x = uint64_t(sh4_cycles) * kSampleHz + silence_remainder_;
  silence_remainder_ = x % sh4_clock_;
  samples_.resize(samples_.size() + 2 * (x / sh4_clock_), 0);
}

// ---- The ARM7's bus ----

uint32_t AicaSoundBoard::bus_read(uint32_t address, unsigned size) {
  if (address < kWaveBytes) {
    const uint32_t mask = aica_.mask();
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= uint32_t(wave_[(address + i) & mask]) << (8 * i);
    return v;
  }
  if (address < 0x808000) return aica_.read_register(address, size, true);
  return 0xFFFFFFFF;
}

void AicaSoundBoard::bus_write(uint32_t address, unsigned size, uint32_t value) {
  if (address < kWaveBytes) {
    const uint32_t mask = aica_.mask();
    for (unsigned i = 0; i < size; ++i) wave_[(address + i) & mask] = uint8_t(value >> (8 * i));
    return;
  }
  if (address < 0x808000) {
    const uint32_t cut = size == 4 ? value : value & ((1u << (8 * size)) - 1);
    aica_.write_register(address, size, cut);
    check_window();
  }
}

uint64_t AicaSoundBoard::peek(uint32_t address, uint32_t count) {
  if (count == 0) return 0;
  if (address < kWaveBytes) {
    const uint32_t mask = aica_.mask();
    uint64_t v = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(count, 8); ++i)
      v |= uint64_t(wave_[(address + i) & mask]) << (8 * i);
    return v;
  }
  if (address < 0x808000) return aica_.read_register(address, std::min<uint32_t>(count, 4), false);
  return 0xFFFFFFFF;
}

// ---- The SH-4's window ----

bool AicaSoundBoard::read(uint32_t offset, unsigned size, uint64_t& value) {
  const uint32_t o = offset & 0xFFFFFF;
  if (o >= 0x800000) {
    const uint32_t a = o - 0x800000;
    watcher_.before_read(a, size);
    const uint32_t mask = aica_.mask();
    value = 0;
    for (unsigned i = 0; i < std::min(size, 8u); ++i) value |= uint64_t(wave_[(a + i) & mask]) << (8 * i);
    return true;
  }
  if (in(o, 0x700000, 0x707FFF)) {
    value = aica_.read_register(o - 0x700000, std::min(size, 4u), true);
    return true;
  }
  if (in(o, 0x710000, 0x71000F)) {
    switch (o & 0xC) {
      case 0:
        value = aica_.clock_seconds >> 16;
        break;
      case 4:
        value = aica_.clock_seconds & 0xFFFF;
        break;
      default:
        value = 0;
        break;
    }
    return true;
  }
  value = 0;
  return false;
}

SoundBoard::Write AicaSoundBoard::write(uint32_t offset, unsigned size, uint64_t value) {
  const uint32_t o = offset & 0xFFFFFF;
  if (o >= 0x800000) {
    const uint32_t a = o - 0x800000;
    watcher_.before_write(a, size);
    const uint32_t mask = aica_.mask();
    for (unsigned i = 0; i < std::min(size, 8u); ++i) wave_[(a + i) & mask] = uint8_t(value >> (8 * i));
    return Write::done;
  }
  if (in(o, 0x700000, 0x707FFF)) {
    // The ARM7's window follows at the next sample.
    settle_idle_loop();
    const unsigned s = std::min(size, 4u);
    const uint32_t cut = s == 4 ? uint32_t(value) : uint32_t(value) & ((1u << (8 * s)) - 1);
    aica_.write_register(o - 0x700000, s, cut);
    return Write::done;
  }
  if (in(o, 0x710000, 0x71000F)) {
    const uint32_t before = aica_.clock_seconds;
    switch (o & 0xC) {
      case 8:
        aica_.clock_write_enable = value & 1;
        break;
      case 4:
        if (aica_.clock_write_enable) {
          aica_.clock_seconds = (aica_.clock_seconds & 0xFFFF0000u) | uint32_t(value & 0xFFFF);
          aica_.clock_samples = 0;
        }
        break;
      case 0:
        if (aica_.clock_write_enable) {
          aica_.clock_seconds = (aica_.clock_seconds & 0xFFFF) | uint32_t(value & 0xFFFF) << 16;
          aica_.clock_write_enable = false;
        }
        break;
      default:
        break;
    }
    return aica_.clock_seconds != before ? Write::clock_set : Write::done;
  }
  return Write::unanswered;
}

// ---- Save state ----

void AicaSoundBoard::save_state(SoundBoardState& s) {
  settle_idle_loop();
  s.sample_remainder = run_remainder_;
  s.arm7_cycle_carry = uint32_t(carry_);
  Arm7Registers regs{};
  arm_.capture(regs);
  std::memcpy(s.arm7_registers, &regs, sizeof regs);
  std::memcpy(s.aica_registers, aica_.registers, sizeof s.aica_registers);
  for (int i = 0; i < 3; ++i) {
    s.timer_counters[i] = aica_.timer_counter[i];
    s.timer_prescale[i] = uint32_t(aica_.timer_countdown[i]);
  }
  s.main_interrupts_pending = aica_.main_pending;
  s.arm_interrupt_request = aica_.arm_request;
  s.arm_held = aica_.arm_reset;
  s.fiq_level = aica_.fiq_raised;
  s.main_line_level = aica_.main_line;
  s.clock_write_enable = aica_.clock_write_enable;
  s.clock_seconds = aica_.clock_seconds;
  s.clock_samples = aica_.clock_samples;
  for (int c = 0; c < 64; ++c) std::memcpy(s.channels[c], &aica_.channels[c], sizeof s.channels[c]);
  std::memcpy(s.dsp, &aica_.dsp, sizeof s.dsp);
  s.sample_counter = aica_.sample_counter;
  s.board_arm_held = held_;
}

bool AicaSoundBoard::check_state(const SoundBoardState& s) const {
  auto refuse = [](const char* what) {
    log_error("load state: sound board: %s out of range\n", what);
    return false;
  };
  // The remainder sizes the next run's sample count; the carry its ARM7 budget.
  if (s.sample_remainder >= sh4_clock_) return refuse("sample remainder");
  const int32_t carry = int32_t(s.arm7_cycle_carry);
  if (carry < -int32_t(kSliceCycles) || carry > 4 * int32_t(kSliceCycles)) return refuse("ARM7 cycle carry");
  Arm7Registers regs;
  std::memcpy(&regs, s.arm7_registers, sizeof regs);
  const uint32_t mode = regs.cpsr & 31;
  static constexpr uint32_t kModes[] = {Arm7::kUser,  Arm7::kFiq,       Arm7::kIrq,   Arm7::kSupervisor,
                                        Arm7::kAbort, Arm7::kUndefined, Arm7::kSystem};
  if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes) || (regs.cpsr & Arm7::kFlagT))
    return refuse("ARM7 mode");
  for (int i = 0; i < 3; ++i) {
    if (s.timer_prescale[i] < 1 || s.timer_prescale[i] > 128) return refuse("timer countdown");
    if (s.timer_counters[i] > 255) return refuse("timer counter");
  }
  if (s.clock_samples >= Aica::kSamplesPerSecond) return refuse("clock sample count");
  for (int c = 0; c < 64; ++c) {
    AicaChannel ch;
    std::memcpy(&ch, s.channels[c], sizeof s.channels[c]);
    const auto sample = [](int32_t v) { return v >= -32768 && v <= 32767; };
    const auto step = [](int32_t v) { return v >= 0 && v <= 0x6000; };
    if (ch.envelope_state > 3 || ch.filter_state > 3) return refuse("channel envelope state");
    if (ch.envelope_level > 0x1FFF || ch.filter_value > 0x1FFF) return refuse("channel level");
    if (ch.phase >= 0x40000) return refuse("channel phase");
    if (!sample(ch.current) || !sample(ch.next) || !sample(ch.adpcm_loop_sample) || !step(ch.adpcm_step) ||
        !step(ch.adpcm_loop_step))
      return refuse("channel sample");
    if (ch.y1 < -0x80000 || ch.y1 > 0x7FFFF || ch.y2 < -0x80000 || ch.y2 > 0x7FFFF)
      return refuse("channel filter");
  }
  AicaDsp d;
  std::memcpy(&d, s.dsp, sizeof d);
  const auto word24 = [](int32_t v) { return v >= -0x800000 && v <= 0x7FFFFF; };
  for (int32_t v : d.temp)
    if (!word24(v)) return refuse("DSP value");
  for (int32_t v : d.mems)
    if (!word24(v)) return refuse("DSP value");
  for (int i = 0; i < 16; ++i)
    if (!word24(d.mixs[i]) || !word24(d.mixer[i])) return refuse("DSP mixer");
  return true;
}

void AicaSoundBoard::load_state(const SoundBoardState& s) {
  settle_idle_loop();
  std::memcpy(aica_.registers, s.aica_registers, sizeof aica_.registers);
  for (int i = 0; i < 3; ++i) {
    aica_.timer_counter[i] = s.timer_counters[i];
    aica_.timer_countdown[i] = int32_t(s.timer_prescale[i]);
  }
  aica_.main_pending = s.main_interrupts_pending;
  aica_.arm_request = s.arm_interrupt_request;
  aica_.arm_reset = s.arm_held != 0;
  aica_.fiq_raised = s.fiq_level != 0;
  aica_.main_line = s.main_line_level != 0;
  aica_.clock_write_enable = s.clock_write_enable != 0;
  aica_.clock_seconds = s.clock_seconds;
  aica_.clock_samples = s.clock_samples;
  for (int c = 0; c < 64; ++c) {
    AicaChannel& ch = aica_.channels[c];
    std::memcpy(&ch, s.channels[c], sizeof s.channels[c]);
    ch.filter_key = ~uint64_t{0};
  }
  std::memcpy(&aica_.dsp, s.dsp, sizeof aica_.dsp);
  aica_.decode_dsp();
  aica_.sample_counter = s.sample_counter;
  aica_.memory_8mb = (aica_.reg(0x2800) >> 9) & 1;
  // The board hears the restored levels; then the ARM7 takes its registers
  // back last, so that a released reset bit cannot wipe them.
  hold_arm(aica_.arm_reset);
  set_fiq(aica_.fiq_raised);
  set_interrupt(aica_.main_line);
  run_remainder_ = s.sample_remainder;
  carry_ = int32_t(s.arm7_cycle_carry);
  held_ = s.board_arm_held != 0;
  Arm7Registers regs;
  std::memcpy(&regs, s.arm7_registers, sizeof regs);
  arm_.restore(regs);
  check_window();
}

}  // namespace vesk

/*
 * Stands in for a sound board that only makes zero stereo samples. run and fill_silence turn SH-4
 * cycles into sample counts through to_samples_, each with its own remainder. run also copies an
 * external board's samples of the same index. Bus offsets split into wave memory, a 32 KB register
 * image and the clock words. The saved state holds run's remainder, the registers and the clock,
 * and check_state must accept it before load_state.
 */
#include "support/stand_in_sound.h"

#include <cstring>

#include "common/bounded_memory.h"
#include "common/log.h"

namespace vesk {

namespace {

// Inclusive at both ends.
bool within(uint32_t a, uint32_t first, uint32_t last) { return a >= first && a <= last; }

}  // namespace

// ---- Sound board ----

void StandInSound::run(uint32_t sh4_cycles) {
  // sample_remainder_ carries the part of a sample left over between calls.
  const uint32_t count = uint32_t(to_samples_.convert(sh4_cycles, sample_remainder_));
  const size_t first = samples_.size();
  // Samples are interleaved left/right pairs, so count samples append 2 * count zeros.
  samples_.resize(first + 2 * size_t{count}, 0);
  // The external input (board 1 into board 0): its samples of the same index.
  if (external_) {
    const std::vector<int16_t>& in = external_->samples();
    // Only the new tail is copied, index for index, up to the end of the external buffer. For
    // example, with first 100, 200 values now held and in.size() 150, values 100 to 149 are copied
    // and the rest stay zero.
    for (size_t i = first; i < samples_.size() && i < in.size(); ++i) samples_[i] = in[i];
  }
}

void StandInSound::fill_silence(uint32_t sh4_cycles) {
  // Uses its own remainder, so silence and running do not shift each other's rounding.
  const uint32_t count = uint32_t(to_samples_.convert(sh4_cycles, silence_remainder_));
  samples_.resize(samples_.size() + 2 * size_t{count}, 0);
}

bool StandInSound::read(uint32_t offset, unsigned size, uint64_t& value) {
  // Bit 23 selects wave memory, masked to 8 MB, so 0x800010 and 0x1800010 both reach byte 0x10.
  if (offset & 0x800000) {
    value = bounded_read(memory_, (offset - 0x800000) & memory_mask(), size);
    return true;
  }
  if (within(offset, 0x700000, 0x707FFF)) {
    value = bounded_read(registers_, offset - 0x700000, size);
    return true;
  }
  if (within(offset, 0x710000, 0x71000F)) {
    // The clock's seconds: high half at +0, low half at +4.
    value = (offset & 4) ? (clock_seconds_ & 0xFFFF) : (clock_seconds_ >> 16);
    return true;
  }
  value = 0;
  return false;
}

SoundBoard::Write StandInSound::write(uint32_t offset, unsigned size, uint64_t value) {
  if (offset & 0x800000) {
    bounded_write(memory_, (offset - 0x800000) & memory_mask(), size, value);
    return Write::done;
  }
  if (within(offset, 0x700000, 0x707FFF)) {
    bounded_write(registers_, offset - 0x700000, size, value);
    return Write::done;
  }
  // Clock writes are accepted and dropped.
  if (within(offset, 0x710000, 0x71000F)) return Write::done;
  return Write::unanswered;
}

void StandInSound::reset_aica(bool set_clock) {
  // The register image is cleared. With set_clock the clock restarts from rtc_now() and zero
  // samples; otherwise it keeps its time.
  std::fill(registers_.begin(), registers_.end(), 0);
  if (set_clock) {
    clock_seconds_ = rtc_now();
    clock_samples_ = 0;
  }
}

void StandInSound::save_state(SoundBoardState& state) {
  state.sample_remainder = sample_remainder_;
  std::memcpy(state.aica_registers, registers_.data(), sizeof state.aica_registers);
  state.clock_seconds = clock_seconds_;
  state.clock_samples = clock_samples_;
}

bool StandInSound::check_state(const SoundBoardState& state) const {
  // The remainder of the SH-4 to sample conversion lies below the SH-4 clock
  // (a larger one makes gigabytes of samples in one frame), and the clock's
  // samples below one second's.
  if (state.sample_remainder < to_samples_.from_hz && state.clock_samples < kSampleHz) return true;
  log_error("state: sound board record is corrupt (sample remainder %llu, clock samples %u)\n",
            (unsigned long long)state.sample_remainder, state.clock_samples);
  return false;
}

void StandInSound::load_state(const SoundBoardState& state) {
  sample_remainder_ = state.sample_remainder;
  // Expects a state check_state accepted. silence_remainder_ is not part of the state and stays as
  // it was.
  std::memcpy(registers_.data(), state.aica_registers, sizeof state.aica_registers);
  clock_seconds_ = state.clock_seconds;
  clock_samples_ = state.clock_samples;
}

}  // namespace vesk

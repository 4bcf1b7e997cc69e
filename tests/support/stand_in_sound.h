#pragma once

// A stand-in sound board for the board tests that record what the board asks
// of its sound boards: it sits behind the sound board's interface, does what
// the board does right after a reset and then nothing more, and keeps a save
// record of the board's exact size.

#include <cstdint>
#include <span>
#include <vector>

#include "common/clock_ratio.h"
#include "sound/sound_board.h"

namespace vesk {

// A sound board whose AICA stays silent: it makes the right number of zero
// samples (with its remainders kept), keeps its register image and its
// real-time clock, and never raises its interrupt line.
class StandInSound : public SoundBoard {
 public:
  StandInSound(std::span<uint8_t> memory, uint32_t sh4_clock)
      : memory_(memory), to_samples_{sh4_clock, kSampleHz} {}
  void run(uint32_t sh4_cycles) override;
  void fill_silence(uint32_t sh4_cycles) override;
  std::vector<int16_t>& samples() override { return samples_; }
  bool interrupt_line() const override { return false; }
  // Its line never moves, so the callback is kept and never called.
  void set_external_input(SoundBoard* board) override { external_ = board; }
  size_t arm7_host_code_bytes() const override { return 0; }
  bool trace_failed() override { return false; }
  uint64_t silence_remainder() const override { return silence_remainder_; }
  void set_silence_remainder(uint64_t remainder) override { silence_remainder_ = remainder; }
  void settle_idle_loop() override {}
  bool read(uint32_t offset, unsigned size, uint64_t& value) override;
  Write write(uint32_t offset, unsigned size, uint64_t value) override;
  uint32_t memory_mask() const override { return 0x7FFFFF; }
  void before_wave_read(uint32_t, uint32_t) override {}
  void before_wave_write(uint32_t, uint32_t) override {}
  void reset_aica(bool set_clock) override;
  uint32_t clock_seconds() const override { return clock_seconds_; }
  void set_clock(uint32_t seconds, uint32_t samples) override {
    clock_seconds_ = seconds;
    clock_samples_ = samples;
  }
  void save_state(SoundBoardState& state) override;
  bool check_state(const SoundBoardState& state) const override;
  void load_state(const SoundBoardState& state) override;

 private:
  std::span<uint8_t> memory_;
  ClockRatio to_samples_;
  std::vector<int16_t> samples_;
  SoundBoard* external_ = nullptr;
  uint64_t sample_remainder_ = 0;
  uint64_t silence_remainder_ = 0;
  std::vector<uint8_t> registers_ = std::vector<uint8_t>(0x8000, 0);
  uint32_t clock_seconds_ = 0;
  uint32_t clock_samples_ = 0;
};

}  // namespace vesk

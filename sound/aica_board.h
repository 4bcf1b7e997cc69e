#pragma once

// A Hikaru sound board: one AICA, one ARM7 and the board's wave RAM (owned by
// the main board), turning master SH-4 time into stereo samples at 44,100 Hz.
// It is the AICA's host and the ARM7's bus, and gives the SH-4 its window:
// wave RAM at bit 23 of the offset, the AICA's registers at 0x700000 and the
// real-time clock at 0x710000.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sound/aica.h"
#include "sound/arm7.h"
#include "sound/sound_board.h"

namespace vesk {

class AicaSoundBoard final : public SoundBoard, public AicaHost, public Arm7Bus {
 public:
  static constexpr uint32_t kWaveBytes = 0x800000;
  static constexpr uint32_t kSliceCycles = 512;  // ARM7 cycles per sample

  // `interrupt` is told each change of the AICA's line to the main board.
  // `index` 0 is the master board ('M'), 1 the slave ('S'). The AICA is reset
  // with the clock set and the ARM7 held.
  AicaSoundBoard(unsigned index, std::span<uint8_t> wave, uint32_t sh4_clock,
                 std::function<void(bool)> interrupt);
  ~AicaSoundBoard() override;

  // SoundBoard
  void run(uint32_t sh4_cycles) override;
  void fill_silence(uint32_t sh4_cycles) override;
  std::vector<int16_t>& samples() override { return samples_; }
  bool interrupt_line() const override { return aica_.main_line; }
  void set_external_input(SoundBoard* board) override { partner_ = board; }
  size_t arm7_host_code_bytes() const override;
  bool trace_failed() override;
  uint64_t silence_remainder() const override { return silence_remainder_; }
  void set_silence_remainder(uint64_t remainder) override { silence_remainder_ = remainder; }
  void settle_idle_loop() override;
  bool read(uint32_t offset, unsigned size, uint64_t& value) override;
  Write write(uint32_t offset, unsigned size, uint64_t value) override;
  uint32_t memory_mask() const override { return aica_.mask(); }
  void before_wave_read(uint32_t offset, uint32_t length) override;
  void before_wave_write(uint32_t offset, uint32_t length) override;
  void reset_aica(bool set_clock) override { aica_.reset(set_clock); }
  uint32_t clock_seconds() const override { return aica_.clock_seconds; }
  void set_clock(uint32_t seconds, uint32_t samples) override {
    aica_.clock_seconds = seconds;
    aica_.clock_samples = samples;
  }
  void save_state(SoundBoardState& state) override;
  bool check_state(const SoundBoardState& state) const override;
  void load_state(const SoundBoardState& state) override;

  // AicaHost
  void set_fiq(bool level) override;
  void hold_arm(bool held) override;
  void set_interrupt(bool level) override;

  // Arm7Bus: wave RAM below 0x800000, the AICA's registers at 0x800000-0x807FFF,
  // nothing above.
  uint32_t read8(uint32_t address) override { return bus_read(address, 1); }
  uint32_t read16(uint32_t address) override { return bus_read(address, 2); }
  uint32_t read32(uint32_t address) override { return bus_read(address, 4); }
  void write8(uint32_t address, uint32_t value) override { bus_write(address, 1, value); }
  void write16(uint32_t address, uint32_t value) override { bus_write(address, 2, value); }
  void write32(uint32_t address, uint32_t value) override { bus_write(address, 4, value); }
  uint64_t peek(uint32_t address, uint32_t count) override;

  // For tests and tools.
  Aica& aica() { return aica_; }
  Arm7& arm7() { return arm_; }
  bool held() const { return held_; }
  int32_t cycle_carry() const { return carry_; }
  uint64_t run_remainder() const { return run_remainder_; }
  // Gives the ARM7 the window of the current 2/8 MB flag when it has another.
  void check_window();
  // The ARM7's accesses outside its window (the Arm7Bus operations' work).
  uint32_t bus_read(uint32_t address, unsigned size);
  void bus_write(uint32_t address, unsigned size, uint32_t value);

 private:
  // Tells once in the process that the trace file cannot be written.
  void tell_trace_unwritten();

  // Tells the ARM7's idle-loop machinery of outside accesses of wave RAM.
  class ArmWatcher final : public WaveMemory::Watcher {
   public:
    explicit ArmWatcher(AicaSoundBoard& board) : board_(board) {}
    void before_read(uint32_t address, uint32_t length) override;
    void before_write(uint32_t address, uint32_t length) override;

   private:
    AicaSoundBoard& board_;
  };

  std::function<void(bool)> interrupt_;
  uint32_t sh4_clock_;
  uint64_t run_remainder_ = 0;
  uint64_t silence_remainder_ = 0;
  bool held_ = true;
  int32_t carry_ = 0;
  uint8_t* wave_;
  Arm7 arm_;
  ArmWatcher watcher_{*this};
  Aica aica_;
  std::vector<int16_t> samples_;
  SoundBoard* partner_ = nullptr;
  std::string trace_path_;     // the ARM7's trace file (empty: none asked for)
  bool trace_failed_ = false;  // it could not be made, or a write to it failed
};

}  // namespace vesk

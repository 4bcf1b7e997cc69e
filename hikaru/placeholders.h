#pragma once

// Scaffolding, not emulation: stand-ins for the devices that the Hikaru board
// owns and that are not built yet (the sound boards, the MIE board,
// the drive board, the network board). Each sits behind the device's own
// interface, does what the device does right after a reset and then nothing
// more, and keeps a save record of the device's exact size, so that the
// board runs, boots its program and saves its state. Each device's own
// implementation replaces its stand-in in Hikaru::build_sound,
// build_mie or build_net (placeholders.cpp) and nowhere else; the GPU is
// built there too, in Hikaru::build_gpu.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "hikaru/devices.h"

namespace vesk {

// A sound board whose AICA stays silent: it makes the right number of zero
// samples (with its remainders kept), keeps its register image and its
// real-time clock, and never raises its interrupt line.
class PlaceholderSound : public SoundBoard {
 public:
  PlaceholderSound(std::span<uint8_t> memory, uint32_t sh4_clock) : memory_(memory), sh4_clock_(sh4_clock) {}
  void run(uint32_t sh4_cycles) override;
  void fill_silence(uint32_t sh4_cycles) override;
  std::vector<int16_t>& samples() override { return samples_; }
  bool interrupt_line() const override { return false; }
  void set_external_input(SoundBoard* board) override { external_ = board; }
  size_t arm7_host_code_bytes() const override { return 0; }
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
  uint32_t samples_for(uint32_t sh4_cycles, uint64_t& remainder) const;

  std::span<uint8_t> memory_;
  uint32_t sh4_clock_;
  std::vector<int16_t> samples_;
  SoundBoard* external_ = nullptr;
  uint64_t sample_remainder_ = 0;
  uint64_t silence_remainder_ = 0;
  std::vector<uint8_t> registers_ = std::vector<uint8_t>(0x8000, 0);
  uint32_t clock_seconds_ = 0;
  uint32_t clock_samples_ = 0;
};

// A MIE board whose MIE does nothing: its clock counts, its ports read as a
// reset leaves them (every port an input, so no interrupt reaches the
// master), its EEPROM holds the game's image, and its windows answer as the
// MIE's bus does: ports read 0xFF, its RAM (the board's 32 KB) reads and
// takes bytes.
class PlaceholderMie : public MieBoard {
 public:
  PlaceholderMie(std::span<uint8_t> ram, std::span<const uint8_t> rom, uint32_t sh4_clock);
  MieClock& clock() override { return clock_; }
  IoLineBoard* io_line_board() override { return nullptr; }
  Mie& mie() override;
  uint32_t run_mie(uint32_t cycles) override { return cycles; }
  std::span<const uint8_t> outputs() const override { return outputs_; }
  Eeprom93c46& eeprom() override { return eeprom_; }
  void set_interrupt_byte(uint8_t byte) override { interrupt_byte_ = byte; }
  uint8_t port(unsigned) const override { return 0xFF; }
  uint8_t port_direction() const override { return 0xFF; }
  uint8_t port_d_latch() const override { return 0xFF; }
  bool read(unsigned window, uint32_t address, unsigned size, uint64_t& value) override;
  bool write(unsigned window, uint32_t address, unsigned size, uint64_t value) override;
  void reset() override;
  void save_record(std::span<uint8_t, kRecordBytes> record) const override;
  bool check_record(std::span<const uint8_t, kRecordBytes> record) const override;
  void load_record(std::span<const uint8_t, kRecordBytes> record) override;

  uint8_t interrupt_byte() const { return interrupt_byte_; }

 private:
  uint8_t* memory_byte(uint32_t z80_address);

  std::span<uint8_t> ram_;
  std::span<const uint8_t> rom_;
  MieClock clock_;
  Eeprom93c46 eeprom_{kEepromBusyTime};
  std::array<uint8_t, 4> outputs_{};
  uint8_t interrupt_byte_ = 0;
};

// A drive board that keeps time and holds the wheel without force.
class PlaceholderDrive final : public Drive838_13366 {
 public:
  void run_until(uint64_t target) override {
    if (target > cycles_) cycles_ = target;
  }
  void reset() override;
  uint64_t cycles() const override { return cycles_; }
  void set_input_port(uint8_t value) override { input_ = value; }
  void set_steering(uint8_t value) override { steering_ = value; }
  uint8_t torque() const override { return 0x80; }
  void save_record(std::span<uint8_t, kRecordBytes> record) const override;
  bool check_record(std::span<const uint8_t, kRecordBytes>) const override { return true; }
  void load_record(std::span<const uint8_t, kRecordBytes> record) override;

 private:
  uint64_t cycles_ = 0;
  uint8_t input_ = 0xFF;
  uint8_t steering_ = 0x80;
};

// A network board whose 68000 stays held: it keeps time, its window reads 0.
class PlaceholderNet final : public NetBoard837_13404 {
 public:
  void run(uint64_t time) override {
    if (time > time_) time_ = time;
  }
  void reset() override {}
  uint32_t host_read(uint32_t, unsigned) override { return 0; }
  void host_write(uint32_t, unsigned, uint32_t) override {}
  uint64_t time() const override { return time_; }
  NetCounters counters() const override { return {}; }
  void save_image(std::span<uint8_t, kImageBytes> image) const override;
  bool check_image(std::span<const uint8_t, kImageBytes>) const override { return true; }
  void load_image(std::span<const uint8_t, kImageBytes> image) override;
  std::vector<std::vector<uint8_t>> received_frames() const override { return {}; }
  std::vector<NetFrame> arriving_frames() const override { return {}; }
  void queue_received(std::vector<uint8_t>) override {}
  void queue_arriving(NetFrame) override {}

 private:
  uint64_t time_ = 0;
};

}  // namespace vesk

#pragma once

// Scaffolding, not emulation: the stand-in of the GPU, with the stand-ins of
// the other devices the Hikaru board owns and that are not built yet (the
// sound boards in sound/, the MIE and drive boards in io/, the network board
// in net/). Each sits behind the device's own interface, does what the device
// does right after a reset and then nothing more, and keeps a save record of
// the device's exact size, so that the board runs, boots its program and
// saves its state. Each device's own implementation replaces its stand-in in
// Hikaru::build_gpu, build_sound, build_mie or build_net (placeholders.cpp)
// and nowhere else.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "hikaru/gpu_device.h"
#include "io/placeholder_mie.h"
#include "net/placeholder_net.h"
#include "sound/placeholder_sound.h"

namespace vesk {

// A GPU that stays as a reset leaves it: all interrupt sources masked,
// nothing pending, the command processor stopped, the display timing
// registers 0 (the board then keeps the standard 31 kHz timing). Its
// register windows answer reads with 0 and take writes.
class PlaceholderGpu : public HikaruGpu {
 public:
  void install_callbacks(GpuCallbacks callbacks) override { callbacks_ = std::move(callbacks); }
  void reset() override;
  void clear_display_registers() override {}
  void clear_transfers() override {}
  uint32_t interrupt_pending() const override { return 0; }
  uint32_t interrupt_mask() const override { return 0xFF; }
  uint32_t cp_state() const override { return 0; }
  bool cp_running() const override { return false; }
  uint32_t cp_pc() const override { return 0; }
  bool held() const override { return held_; }
  bool display_held() const override { return display_held_; }
  void set_held(bool gpu, bool display) override {
    held_ = gpu;
    display_held_ = display;
  }
  uint32_t dots_per_line() const override { return 0; }
  uint32_t lines_per_frame() const override { return 0; }
  uint32_t shown_window() const override { return 0; }
  uint32_t texture_ram_mode() const override { return 0x02020202; }
  CpRun run_cp(uint32_t) override { return {}; }
  void end_cp() override {}
  bool idma_pending() const override { return false; }
  void idma_step() override {}
  void set_line(uint32_t) override {}
  void vblank_in() override {}
  void end_frame() override;
  bool read(uint32_t address, unsigned size, uint64_t& value) override;
  bool write(uint32_t address, unsigned size, uint64_t value) override;
  Context context() const override;
  void save_record(std::span<uint8_t, kRecordBytes> record) const override;
  bool check_record(std::span<const uint8_t, kRecordBytes> record) const override;
  void load_record(std::span<const uint8_t, kRecordBytes> record) override;

 private:
  GpuCallbacks callbacks_;
  bool held_ = false;
  bool display_held_ = false;
};

}  // namespace vesk

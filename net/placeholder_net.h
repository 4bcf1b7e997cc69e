#pragma once

// Scaffolding, not emulation: the stand-in of the network board until its 68000 is built.
// It sits behind the device's own interface, does what the device does right
// after a reset and then nothing more, and keeps a save record of the
// device's exact size, so that a board runs, boots its program and saves its
// state. The device's own implementation replaces it where the board builds
// its devices.

#include <cstdint>
#include <span>
#include <vector>

#include "net/net_board.h"

namespace vesk {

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

#pragma once

// Boards for the tests: a game of the board's own sections only (a BOOTROM
// that idles, a MIE ROM), and stand-in devices whose registers a test sets.

#include <cstring>
#include <memory>
#include <string>

#include "games/game.h"
#include "drawing/display_list.h"
#include "hikaru/hikaru.h"
#include "net/network_board.h"
#include "support/stand_in_mie.h"
#include "support/stand_in_sound.h"

namespace vesk::test {

// A BOOTROM whose reset vector (0xA0000000) is an endless "BRA $; NOP" and
// whose name at 0xD4 is `name`.
inline Bytes idle_bootrom(const std::string& name = "TEST BOOTROM") {
  Bytes rom(kBootromBytes, 0);
  const uint8_t loop[] = {0xFE, 0xAF, 0x09, 0x00};  // BRA $ ; NOP
  std::memcpy(rom.data(), loop, sizeof loop);
  std::memcpy(rom.data() + 0xD4, name.data(), name.size());
  return rom;
}

inline void add_section(Game& game, const std::string& name, Bytes bytes) {
  game.sections.push_back(Game::Section{name, std::move(bytes)});
}

// A game with a MIE ROM of 2048 bytes and the idle BOOTROM.
inline std::unique_ptr<Game> board_game() {
  auto game = std::make_unique<Game>();
  game->name = "testset";
  game->title = "Test set";
  game->mach = "hikaru";
  add_section(*game, "mie", Bytes(kMieRomBytes, 0));
  add_section(*game, "bootrom", idle_bootrom());
  return game;
}

// A GPU whose interrupt registers, timing and command processor a test sets;
// its register windows answer reads with 0 and take writes.
class TestGpu : public HikaruGpu {
 public:
  uint32_t pending = 0;
  uint32_t mask = 0xFF;
  uint32_t dots = 0, lines = 0, window = 0;
  // The CP runs while cp_left is above 0 and stops after that many
  // instructions; ends counts end_cp calls.
  uint32_t cp_left = 0;
  uint32_t ends = 0;
  uint32_t frames_ended = 0;
  bool gpu_held = false, video_held = false;
  GpuCallbacks callbacks;
  DisplayList list;
  GpuLayerSetup layers{};

  void install_callbacks(GpuCallbacks c) override { callbacks = std::move(c); }
  void reset() override { gpu_held = video_held = false; }
  void clear_display_registers() override {}
  void clear_transfers() override {}
  uint32_t interrupt_pending() const override { return pending; }
  uint32_t interrupt_mask() const override { return mask; }
  uint32_t dots_per_line() const override { return dots; }
  uint32_t lines_per_frame() const override { return lines; }
  uint32_t shown_window() const override { return window; }
  uint32_t cp_state() const override { return cp_left ? 3 : 0; }
  bool cp_running() const override { return cp_left != 0; }
  uint32_t cp_pc() const override { return 0; }
  bool held() const override { return gpu_held; }
  bool display_held() const override { return video_held; }
  void set_held(bool gpu, bool display) override {
    gpu_held = gpu;
    video_held = display;
  }
  uint32_t texture_ram_mode() const override { return 0x02020202; }
  CpRun run_cp(uint32_t budget) override {
    CpRun run;
    run.executed = std::min(budget, cp_left);
    cp_left -= run.executed;
    run.stopped = cp_left == 0;
    return run;
  }
  void end_cp() override { ++ends; }
  bool idma_pending() const override { return false; }
  void idma_step() override {}
  void set_line(uint32_t) override {}
  void vblank_in() override {}
  void end_frame() override {
    ++frames_ended;
    if (callbacks.frame_done) callbacks.frame_done();
    if (callbacks.interrupt) callbacks.interrupt();
  }
  bool read(uint32_t, unsigned, uint64_t& value) override {
    value = 0;
    return true;
  }
  bool write(uint32_t, unsigned, uint64_t) override { return true; }
  Context context() const override {
    Context c;
    c.interrupt_mask = mask;
    return c;
  }
  void save_record(std::span<uint8_t, kRecordBytes> record) const override {
    std::fill(record.begin(), record.end(), 0);
    record[0] = gpu_held;
    record[1] = video_held;
  }
  bool check_record(std::span<const uint8_t, kRecordBytes>) const override { return true; }
  DisplayList& rotate_lists() override { return list; }
  void close_open_mesh() override {}
  const GpuLayerSetup& layer_setup() const override { return layers; }
  void load_record(std::span<const uint8_t, kRecordBytes> record) override {
    gpu_held = record[0] != 0;
    video_held = record[1] != 0;
  }
};

// A MIE board whose ports and outputs a test sets.
class TestMie : public StandInMie {
 public:
  using StandInMie::StandInMie;
  uint8_t ports[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t direction = 0xFF;
  uint8_t out[4] = {};
  uint8_t port(unsigned n) const override { return ports[n & 7]; }
  uint8_t port_direction() const override { return direction; }
  std::span<const uint8_t> outputs() const override { return out; }
};

// A board with the test devices in place of the stand-ins, reset.
struct TestBoard {
  std::unique_ptr<Game> game;
  std::unique_ptr<Hikaru> board;
  TestGpu* gpu = nullptr;
  TestMie* mie = nullptr;

  explicit TestBoard(std::unique_ptr<Game> g = board_game(), bool reset = true) : game(std::move(g)) {
    board = make_hikaru(*game, NetLinkSettings{});
    auto test_gpu = std::make_unique<TestGpu>();
    gpu = test_gpu.get();
    board->gpu = std::move(test_gpu);
    GpuCallbacks callbacks;
    Hikaru* b = board.get();
    callbacks.interrupt = [b] { b->gpu_interrupt(); };
    callbacks.frame_done = [b] { b->gpu_frame_done(); };
    gpu->install_callbacks(std::move(callbacks));
    auto test_mie =
        std::make_unique<TestMie>(board->mie_ram.span(), game->find_section("mie"), board->sh4_clock);
    mie = test_mie.get();
    board->mie = std::move(test_mie);
    if (reset) board->reset();
  }
  Hikaru& operator*() { return *board; }
  Hikaru* operator->() { return board.get(); }
};

}  // namespace vesk::test

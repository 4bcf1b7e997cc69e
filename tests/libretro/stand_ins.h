#pragma once

// Stand-ins behind the front end's seams: a renderer and a Gaelco game with
// its drawing that record their calls into the frontend's timeline (on the
// frontend's thread) or into a locked list (on the board thread), and a
// frontend on the linked core whose boards draw through that renderer.

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/state_stream.h"
#include "libretro/core.h"
#include "linked_core.h"

namespace vesk::test {

// Calls made on the board thread, and the teardown's order.
struct BoardLog {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

class StandInRenderer final : public FrameRenderer {
 public:
  StandInRenderer(std::vector<std::string>& timeline, BoardLog& log, LibretroScreen& screen)
      : timeline_(timeline), log_(log), screen_(screen) {
    log_.add("renderer made");
  }
  ~StandInRenderer() override { log_.add("renderer gone"); }

  void frame_ready() override { values_[3] = 1; }
  void rotate_lists() override { timeline_.push_back("rotate"); }
  void take_frame(uint32_t frame_number) override {
    timeline_.push_back("take " + std::to_string(frame_number));
  }
  void apply_options(uint32_t scale, uint8_t upscale_mode, uint32_t anisotropy) override {
    timeline_.push_back("options " + std::to_string(scale));
  }
  void draw_frame() override { timeline_.push_back(screen_.pending() ? "draw (pending)" : "draw"); }
  void hand_over_picture() override { timeline_.push_back("picture"); }
  void finish_list() override { log_.add("finish list"); }
  void invalidate(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) override {
    log_.add("invalidate " + std::to_string(bank));
  }
  void drop_bank(uint32_t bank) override { log_.add("drop " + std::to_string(bank)); }
  void save_pictures(uint8_t* pictures) override {
    log_.add("save pictures");
    for (uint32_t k = 0; k < LibretroScreen::kPictures; ++k)
      std::memset(pictures + size_t{k} * LibretroScreen::kPictureBytes, 0x10 + k,
                  LibretroScreen::kPictureBytes);
  }
  void load_pictures(const uint8_t* pictures) override {
    log_.add("load pictures");
    first_bytes.clear();
    for (uint32_t k = 0; k < LibretroScreen::kPictures; ++k)
      first_bytes.push_back(pictures[size_t{k} * LibretroScreen::kPictureBytes]);
  }
  std::array<uint32_t, 4> kept_values() const override { return values_; }
  void set_kept_values(const std::array<uint32_t, 4>& values) override { values_ = values; }
  void forget_pending_list() override { log_.add("forget list"); }

  std::vector<uint8_t> first_bytes;

 private:
  std::vector<std::string>& timeline_;
  BoardLog& log_;
  LibretroScreen& screen_;
  std::array<uint32_t, 4> values_{7, 1, 2, 0};  // as a renderer may hold them
};

class StandInGaelco final : public GaelcoMachine {
 public:
  explicit StandInGaelco(BoardLog& log) : log_(log) { log_.add("machine made"); }
  ~StandInGaelco() override { log_.add("machine gone"); }

  void run_frame(const CabinetInputs& inputs, uint32_t scale, uint32_t upscale_mode,
                 bool fragment_lists) override {
    running = true;
    ++frames_;
    if (frames_ == fail_on) fatal_error("invalid instruction (%08X) at %08X", 0xFFFDu, 0x0C001234u);
    log_.add("run " + std::to_string(frames_) + " coins " + std::to_string(inputs.coins[0]) + " scale " +
             std::to_string(scale) + " upscale " + std::to_string(upscale_mode) +
             (fragment_lists ? " lists" : ""));
    samples_.assign(2 * 543, int16_t(frames_));
    second_.assign(2 * 543, int16_t(-int(frames_)));
    scene_ready_ = true;
    running = false;
  }
  bool take_scene(PmxScene&) override {
    const bool ready = scene_ready_;
    scene_ready_ = false;
    return ready;
  }
  bool display_on() const override { return !blank; }
  uint32_t frame_counter() const override { return frames_; }
  const std::vector<int16_t>& samples() const override { return samples_; }
  const std::vector<int16_t>& second_samples() const override { return second_; }
  bool save_nvram() override {
    log_.add(running ? "nvram while running" : "nvram");
    return true;
  }
  std::span<const uint8_t> output_bytes() const override { return outputs; }
  std::span<const uint8_t> output_levels() const override { return levels; }
  bool wheel_motor() const override { return motor_on; }
  std::array<uint8_t, 4> motor_registers() const override { return motor; }
  bool write_state_items(std::FILE* file) override {
    log_.add(running ? "state while running" : "state");
    StateStream stream{file, StateStream::kWrite};
    uint8_t name[32] = {};
    std::memcpy(name, "atvtrack", 8);
    return stream.write_item(name, 32) && stream.write_item(&frames_, 4);
  }
  std::vector<uint32_t> image_keys() const override { return keys; }
  void forget_images() override { ++images_forgotten; }
  bool load_state(const std::string& path) override {
    log_.add(running ? "load while running" : "load");
    loaded_from = path;
    // What the path opens: the state handed over.
    std::ifstream in(path, std::ios::binary);
    loaded_header.assign(32, '\0');
    in.read(loaded_header.data(), 32);
    if (!in) loaded_header.clear();
    return load_result;
  }

  std::string loaded_header;  // the first 32 bytes of the file handed to load_state
  int images_forgotten = 0;
  std::vector<uint32_t> keys;  // the images a drawing may hold of this board
  std::array<uint8_t, 3> outputs{};
  std::array<uint8_t, 24> levels{};
  bool motor_on = false;
  std::array<uint8_t, 4> motor{};
  bool load_result = true;
  std::string loaded_from;

  std::atomic<bool> running{false};
  bool blank = false;
  uint32_t fail_on = 0;  // the frame that stops on a fatal error (0 none)

 private:
  BoardLog& log_;
  uint32_t frames_ = 0;
  bool scene_ready_ = false;
  std::vector<int16_t> samples_;
  std::vector<int16_t> second_;
};

class StandInGaelcoDrawing final : public GaelcoDrawing {
 public:
  StandInGaelcoDrawing(std::vector<std::string>& timeline, BoardLog& log) : timeline_(timeline), log_(log) {
    log_.add("drawing made");
  }
  ~StandInGaelcoDrawing() override { log_.add("drawing gone"); }
  void set_scale(uint32_t scale) override { timeline_.push_back("scale " + std::to_string(scale)); }
  bool can_draw_native() override { return native; }
  bool can_list_fragments() override { return true; }
  void draw_scene(const PmxScene&, uint32_t anisotropy) override { timeline_.push_back("draw scene"); }
  void hand_over_picture() override { timeline_.push_back("picture"); }
  void hand_over_blank(uint32_t scale) override { timeline_.push_back("black picture"); }
  bool native = false;

 private:
  std::vector<std::string>& timeline_;
  BoardLog& log_;
};

// Points `fe` at the core linked into the test with these system and saves
// folders, makes every Hikaru board draw through a StandInRenderer that
// records into fe's timeline and `log`, and attaches the frontend.
inline void attach_with_stand_in_renderer(testfe::TestFrontend& fe, BoardLog& log, const std::string& system,
                                          const std::string& saves) {
  fe.use(linked_core_api());
  fe.config.system_directory = system;
  fe.config.save_directory = saves;
  set_renderer_factory([&fe, &log](Hikaru&) {
    return std::make_unique<StandInRenderer>(fe.timeline, log, current_core()->screen);
  });
  fe.attach();
}

// Unloads the game, ends the core and forgets the stand-in renderer.
inline void detach_stand_in_core(testfe::TestFrontend& fe) {
  fe.api().unload_game();
  fe.api().deinit();
  set_renderer_factory(nullptr);
}

}  // namespace vesk::test

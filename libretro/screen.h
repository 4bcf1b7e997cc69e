#pragma once

// The front end's side of the Hikaru board's screen: it keeps the board thread
// from changing texture RAM, dropping textures or resetting while the
// frontend's thread draws a frame with the textures of the frame before, and
// it writes and reads the screen's part of a save state.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "board/board.h"

namespace vesk {

// What the frame loop and the screen use of the renderer that turns the
// Hikaru board's frames into pictures on the frontend's context. The renderer
// is made only once the frontend's context is ready.
class FrameRenderer {
 public:
  virtual ~FrameRenderer() = default;
  // The GPU ended a frame (board thread, no lock: read only while the board is idle).
  virtual void frame_ready() = 0;
  // The next of the GPU's three display lists becomes the one it fills.
  virtual void rotate_lists() = 0;
  virtual void take_frame(uint32_t frame_number) = 0;
  // The core's scale, upscale mode and anisotropy, just before drawing.
  virtual void apply_options(uint32_t scale, uint8_t upscale_mode, uint32_t anisotropy) = 0;
  virtual void draw_frame() = 0;
  // The drawing's final picture handed to the frontend.
  virtual void hand_over_picture() = 0;
  // Completes the last list's pictures.
  virtual void finish_list() = 0;
  // Texture cache: drop what overlaps a written rectangle, or a whole bank.
  virtual void invalidate(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) = 0;
  virtual void drop_bank(uint32_t bank) = 0;
  // The five 640 x 480 RGBA pictures (two kept, three of the lists).
  virtual void save_pictures(uint8_t* pictures) = 0;
  virtual void load_pictures(const uint8_t* pictures) = 0;
  // The four picture-keeping values, the last the frame-ready flag.
  virtual std::array<uint32_t, 4> kept_values() const = 0;
  virtual void set_kept_values(const std::array<uint32_t, 4>& values) = 0;
  virtual void forget_pending_list() = 0;
};

class LibretroScreen final : public HikaruScreen {
 public:
  static constexpr uint32_t kPictureBytes = 640 * 480 * 4;
  static constexpr uint32_t kPictures = 5;

  void frame_ended() override;
  void texture_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
  void wait_idle() override;
  void textures_reset() override;
  bool save(StateStream& stream) override;
  bool load(StateStream& stream) override;
  bool check(StateStream& stream) override;

  // The frontend's thread: a taken frame is being drawn (set), or drawing
  // ended (cleared, all waiters told).
  void set_pending();
  void clear_pending();
  bool pending();

  // A save or load that runs on the board thread: the pictures live on the
  // frontend's context, so the frontend's thread reads them before a save
  // (begin_state_job with saving) and puts loaded ones in after the load
  // (end_state_job, when the whole state was loaded); the walk in between
  // only carries them. Outside such a job the screen's items go straight to
  // and from the renderer.
  void begin_state_job(bool saving);
  void end_state_job(bool loaded);

  std::unique_ptr<FrameRenderer> renderer;

 private:
  struct Carried {
    std::vector<uint8_t> pictures;
    std::array<uint32_t, 4> values{};
  };
  void apply(const Carried& loaded);

  // Returns once pending is clear; the work that follows runs unlocked.
  void wait_while_pending();
  // Reads the screen's items; false (and nothing kept) on any fault.
  bool read_items(StateStream& stream, std::vector<uint8_t>& pictures, std::array<uint32_t, 4>& values);

  std::mutex mutex_;
  std::condition_variable idle_;
  bool pending_ = false;
  bool in_job_ = false;
  bool loaded_in_job_ = false;
  std::optional<Carried> carried_;  // read for a save, or loaded for the renderer
};

}  // namespace vesk

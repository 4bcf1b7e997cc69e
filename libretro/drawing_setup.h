#pragma once

// Making the picture side of a loaded game once the frontend's context
// exists: the drawing of the interface in use, the Hikaru Renderer on it with
// the game's programs made ready, and the frame loop's view of that Renderer.

#include <memory>

#include "libretro/screen.h"

namespace vesk {

class Drawing;
class Hikaru;
class Renderer;
struct LibretroCore;

// The Renderer of a Hikaru board as the frame loop and the screen drive it.
class LibretroRenderer final : public FrameRenderer {
 public:
  LibretroRenderer(std::unique_ptr<Renderer> renderer, Hikaru& board);
  ~LibretroRenderer() override;

  void frame_ready() override;
  void rotate_lists() override;
  void take_frame(uint32_t frame_number) override;
  void apply_options(uint32_t scale, uint8_t upscale_mode, uint32_t anisotropy) override;
  void draw_frame() override;
  void hand_over_picture() override;
  void finish_list() override;
  void invalidate(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
  void drop_bank(uint32_t bank) override;
  void save_pictures(uint8_t* pictures) override;
  void load_pictures(const uint8_t* pictures) override;
  std::array<uint32_t, 4> kept_values() const override;
  void set_kept_values(const std::array<uint32_t, 4>& values) override;
  void forget_pending_list() override;

  Renderer& renderer() { return *renderer_; }

 private:
  std::unique_ptr<Renderer> renderer_;
  Hikaru& board_;
};

// The Renderer of the core's Hikaru board on a new drawing, after the
// game's programs were made ready; null when the board has no GPU of ours.
std::unique_ptr<FrameRenderer> make_hikaru_renderer(LibretroCore& core);

}  // namespace vesk

/*
 * Adapts the scene Renderer to the FrameRenderer interface for a Hikaru board, so the frame loop
 * can drive it through virtual calls. The Renderer is built over the board's framebuffer and both
 * texture RAM banks, and it fills the display list the Gpu is collecting; rotate_lists switches it
 * to the list the Gpu rotates to. The loop's other calls pass straight to the Renderer, its
 * texture cache or its Drawing, and hand_over_picture gives the Drawing's final picture to the
 * frontend. make_renderer_screen builds one only when the board's GPU really is a Gpu.
 */
#include "libretro/renderer_screen.h"

#include "hikaru/renderer/renderer.h"
#include "hikaru/renderer/texture_cache.h"
#include "hikaru/gpu/gpu.h"
#include "hikaru/hikaru.h"

namespace vesk {

namespace {

class RendererScreen final : public FrameRenderer {
 public:
  RendererScreen(Hikaru& board, Gpu& gpu, std::unique_ptr<Drawing> drawing, PictureHandOver hand_over,
                 RendererSettings settings)
      : gpu_(gpu),
        renderer_(std::move(drawing), board.framebuffer.span(), board.texture_ram[0].span(),
                  board.texture_ram[1].span(), std::move(settings), &board.framebuffer_watch),
        hand_over_(std::move(hand_over)) {
    // The first list filled is the one the Gpu holds now; each rotate_lists then moves filling to
    // the list the Gpu returns.
    renderer_.set_filling(&gpu_.current_list());
  }

  void frame_ready() override { renderer_.frame_ended(); }
  void rotate_lists() override { renderer_.set_filling(&gpu_.rotate_lists()); }
  void take_frame(uint32_t frame_number) override {
    renderer_.take_frame(frame_number, ScreenPlacement{}, gpu_);
  }
  void apply_options(uint32_t scale, uint8_t upscale_mode, uint32_t anisotropy) override {
    renderer_.apply_options(scale, upscale_mode, anisotropy);
  }
  void draw_frame() override { renderer_.draw_frame(); }
  void hand_over_picture() override {
    Drawing& drawing = renderer_.drawing();
    const FinalPicture picture = drawing.final_picture();
    // With an empty hand-over the picture is still fetched but goes nowhere.
    if (hand_over_) hand_over_(drawing, picture);
  }
  void finish_list() override { renderer_.finish_list(); }
  void invalidate(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) override {
    renderer_.texture_cache().invalidate(bank, x, y, width, height);
  }
  void drop_bank(uint32_t bank) override { renderer_.texture_cache().drop_bank(bank); }
  void save_pictures(uint8_t* pictures) override {
    // The span covers kPictures pictures of kPictureBytes each, so the caller's buffer must be at
    // least that long.
    renderer_.drawing().save_pictures(
        std::span<uint8_t>(pictures, size_t{LibretroScreen::kPictures} * LibretroScreen::kPictureBytes));
  }
  void load_pictures(const uint8_t* pictures) override {
    renderer_.drawing().load_pictures(std::span<const uint8_t>(
        pictures, size_t{LibretroScreen::kPictures} * LibretroScreen::kPictureBytes));
  }
  // The four picture-keeping values in the order the screen's state keeps
  // them, the frame-ready flag last.
  std::array<uint32_t, 4> kept_values() const override {
    const Renderer::Counters c = renderer_.counters();
    // The Renderer keeps the picture indices signed and they travel as uint32_t; set_kept_values
    // casts them back, so negative values survive the round trip.
    return {c.lists_started, uint32_t(c.shown_picture), uint32_t(c.next_picture), c.frame_ended};
  }
  void set_kept_values(const std::array<uint32_t, 4>& values) override {
    renderer_.restore({values[0], int32_t(values[1]), int32_t(values[2]), values[3]});
  }
  // restore() leaves nothing pending.
  void forget_pending_list() override {}

 private:
  Gpu& gpu_;
  Renderer renderer_;
  PictureHandOver hand_over_;
};

}  // namespace

std::unique_ptr<FrameRenderer> make_renderer_screen(Hikaru& board, std::unique_ptr<Drawing> drawing,
                                                    PictureHandOver hand_over, RendererSettings settings) {
  // A board whose GPU is of another type yields null, which the caller must check.
  Gpu* gpu = dynamic_cast<Gpu*>(board.gpu.get());
  if (!gpu) return nullptr;
  return std::make_unique<RendererScreen>(board, *gpu, std::move(drawing), std::move(hand_over),
                                          std::move(settings));
}

}  // namespace vesk

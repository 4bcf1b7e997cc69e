#include "libretro/drawing_setup.h"

#include <cstring>

#include "drawing/renderer.h"
#include "hikaru/gpu.h"
#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "libretro/hw_context.h"
#include "libretro/program_lists.h"

namespace vesk {

namespace {

Gpu& gpu_of(Hikaru& board) { return static_cast<Gpu&>(*board.gpu); }

}  // namespace

LibretroRenderer::LibretroRenderer(std::unique_ptr<Renderer> renderer, Hikaru& board)
    : renderer_(std::move(renderer)), board_(board) {
  renderer_->set_filling(&gpu_of(board_).current_list());
}

LibretroRenderer::~LibretroRenderer() = default;

void LibretroRenderer::frame_ready() { renderer_->frame_ended(); }

void LibretroRenderer::rotate_lists() { renderer_->set_filling(&gpu_of(board_).rotate_lists()); }

void LibretroRenderer::take_frame(uint32_t frame_number) {
  renderer_->take_frame(frame_number, ScreenPlacement{}, gpu_of(board_));
}

void LibretroRenderer::apply_options(uint32_t scale, uint8_t upscale_mode, uint32_t anisotropy) {
  // The first drawing call of the frame: what the frontend drew since the
  // last one may have left errors that are not the drawing's.
  forget_frontend_gl_errors();
  renderer_->apply_options(scale, upscale_mode, anisotropy);
}

void LibretroRenderer::draw_frame() { renderer_->draw_frame(); }

void LibretroRenderer::hand_over_picture() { vesk::hand_over_picture(renderer_->drawing().final_picture()); }

void LibretroRenderer::finish_list() { renderer_->finish_list(); }

void LibretroRenderer::invalidate(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  renderer_->texture_cache().invalidate(bank, x, y, width, height);
}

void LibretroRenderer::drop_bank(uint32_t bank) { renderer_->texture_cache().drop_bank(bank); }

void LibretroRenderer::save_pictures(uint8_t* pictures) {
  renderer_->drawing().save_pictures({pictures, LibretroScreen::kPictures * LibretroScreen::kPictureBytes});
}

void LibretroRenderer::load_pictures(const uint8_t* pictures) {
  renderer_->drawing().load_pictures({pictures, LibretroScreen::kPictures * LibretroScreen::kPictureBytes});
}

std::array<uint32_t, 4> LibretroRenderer::kept_values() const {
  const Renderer::Counters c = renderer_->counters();
  return {c.lists_started, uint32_t(c.shown_picture), uint32_t(c.next_picture), c.frame_ended};
}

void LibretroRenderer::set_kept_values(const std::array<uint32_t, 4>& values) {
  renderer_->restore({values[0], int32_t(values[1]), int32_t(values[2]), values[3]});
}

void LibretroRenderer::forget_pending_list() { renderer_->restore(renderer_->counters()); }

std::unique_ptr<FrameRenderer> make_hikaru_renderer(LibretroCore& core) {
  if (!core.hikaru || !core.game || !dynamic_cast<Gpu*>(core.hikaru->gpu.get())) return nullptr;
  Hikaru& board = *core.hikaru;
  const ProgramPaths paths = program_list(*core.game, core.system_folder);
  forget_frontend_gl_errors();
  RendererSettings settings;
  settings.cache_folder = paths.cache_folder;
  auto renderer =
      std::make_unique<Renderer>(make_drawing(), board.framebuffer.span(), board.texture_ram[0].span(),
                                 board.texture_ram[1].span(), settings, &board.framebuffer_watch);
  warm_up_mesh_programs(renderer->drawing(), paths, nullptr);
  return std::make_unique<LibretroRenderer>(std::move(renderer), board);
}

}  // namespace vesk

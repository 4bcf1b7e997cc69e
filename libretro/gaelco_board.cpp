// The Gaelco board behind the front end's seams: the GaelcoGame built from
// the loaded Game, and the drawing of the interface in use that shows its
// Neon 250 scenes.

#include "libretro/gaelco_board.h"

#include <libretro.h>

#include "drawing/drawing.h"
#include "gaelco/gaelco_game.h"
#include "gaelco/gaelco_persist.h"
#include "libretro/core.h"
#include "libretro/frontend.h"
#include "libretro/hw_context.h"
#include "libretro/program_lists.h"

namespace vesk {

namespace {

// Adapts a GaelcoGame to the frame loop's GaelcoMachine. Frames go to the game, and everything
// else is read off the game's AtvTrack board through board(), so that board must exist for the
// adapter's whole life.
class GaelcoBoard final : public GaelcoMachine {
 public:
  explicit GaelcoBoard(std::unique_ptr<GaelcoGame> game) : game_(std::move(game)) {}

  void run_frame(const CabinetInputs& inputs, uint32_t scale, uint32_t upscale_mode,
                 bool fragment_lists) override {
    game_->run_frame(inputs, scale, upscale_mode, fragment_lists);
  }
  bool take_scene(PmxScene& kept) override {
    PmxScene& made = board().scene_builder->scene;
    // Each finished scene is taken at most once: the flag is cleared before the move, so the
    // moved-from scene left in the builder reads as not fresh until the board marks a new one.
    if (!made.fresh) return false;
    made.fresh = false;
    kept = std::move(made);
    // The kept copy gets its flag back, so the caller's scene still shows it came fresh.
    kept.fresh = true;
    return true;
  }
  // The board's control register: bit 0 clear blanks the display.
  bool display_on() const override { return board().control & 1; }
  uint32_t frame_counter() const override { return board().frames; }
  const std::vector<int16_t>& samples() const override { return board().main_samples; }
  const std::vector<int16_t>& second_samples() const override { return board().second_samples; }
  bool save_nvram() override { return board().save_nvram(game_->saves_path); }
  std::span<const uint8_t> output_bytes() const override { return game_->output_bytes; }
  std::span<const uint8_t> output_levels() const override { return game_->output_levels; }
  bool wheel_motor() const override { return game_->wheel_motor; }
  std::array<uint8_t, 4> motor_registers() const override {
    const AtvTrack& b = board();
    return {b.motor[0], b.motor[1], b.motor[2], b.motor[3]};
  }
  bool write_state_items(std::FILE* file) override { return write_gaelco_items(board(), file); }
  bool load_state(const std::string& path) override { return board().load_state(path); }
  // The keys are the image numbers stored in the builder's table, not the table's hash keys, in
  // the table's iteration order.
  std::vector<uint32_t> image_keys() const override {
    std::vector<uint32_t> keys;
    for (const auto& [hash, entry] : board().scene_builder->images) keys.push_back(entry.image);
    return keys;
  }
  // With the table empty, the builder makes each image again on its next use, which a drawing
  // without textures needs.
  void forget_images() override { board().scene_builder->images.clear(); }

 private:
  AtvTrack& board() const { return *game_->board; }
  std::unique_ptr<GaelcoGame> game_;
};

// Passes each call to a Drawing; only the blank hand-over adds a rule of its own.
class PmxDrawing final : public GaelcoDrawing {
 public:
  explicit PmxDrawing(std::unique_ptr<Drawing> drawing) : drawing_(std::move(drawing)) {}
  void set_scale(uint32_t scale) override { drawing_->set_scale(scale); }
  bool can_draw_native() override { return drawing_->can_draw_native(); }
  bool can_list_fragments() override { return drawing_->can_list_fragments(); }
  void draw_scene(const PmxScene& scene, uint32_t anisotropy) override {
    drawing_->draw_pmx(scene, anisotropy);
  }
  void hand_over_picture() override { vesk::hand_over_picture(drawing_->final_picture()); }
  void hand_over_blank(uint32_t scale) override {
    const FinalPicture picture = drawing_->final_picture();
    // Before any picture was drawn, the final picture has a zero side, and the black frame falls
    // back to 640x480 times the scale, for example 1280x960 at scale 2.
    hand_over_black(picture.width ? picture.width : 640 * scale,
                    picture.height ? picture.height : 480 * scale);
  }

 private:
  std::unique_ptr<Drawing> drawing_;
};

}  // namespace

// Null without a loaded game or when make_gaelco builds nothing; the setup carries the saves
// folder and the start volume from the core's settings.
std::unique_ptr<GaelcoMachine> make_gaelco_board(LibretroCore& core) {
  if (!core.game) return nullptr;
  GaelcoSetup setup;
  setup.saves_folder = saves_folder();
  setup.start_volume = core.settings.start_volume;
  std::unique_ptr<GaelcoGame> game = make_gaelco(*core.game, setup);
  if (!game) return nullptr;
  return std::make_unique<GaelcoBoard>(std::move(game));
}

std::unique_ptr<GaelcoDrawing> make_gaelco_drawing(LibretroCore& core) {
  if (!core.game) return nullptr;
  const ProgramPaths paths = program_list(*core.game, core.system_folder);
  // Errors the frontend's drawing left behind are dropped first, so the new drawing's checks do
  // not take them for their own.
  forget_frontend_gl_errors();
  std::unique_ptr<Drawing> drawing = make_drawing();
  if (!drawing) return nullptr;
  // The cache folder is set before the programs are made ready, as in the Hikaru renderer's
  // set-up.
  drawing->set_cache_folder(paths.cache_folder);
  // Only the Neon 250 program keys of the game's lists are gathered.
  const std::vector<uint64_t> keys = collect_keys(paths, ProgramKind::pmx, {});
  uint32_t total = 0;
  drawing->prepare_pmx_programs(keys, [&](unsigned done, unsigned all) {
    // Only the first progress report is logged, with the count; when no report arrives, total
    // stays 0 and no ready line is written.
    if (done == 0) {
      frontend_log(1, "programs: making %u ready\n", all);
      total = all;
    }
  });
  if (total != 0) frontend_log(1, "programs: %u ready\n", total);
  // The appended list is handed over only when the paths name one.
  if (!paths.appended_list.empty()) drawing->set_pmx_program_list(paths.appended_list);
  return std::make_unique<PmxDrawing>(std::move(drawing));
}

}  // namespace vesk

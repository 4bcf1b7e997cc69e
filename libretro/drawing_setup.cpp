#include "libretro/drawing_setup.h"

#include "drawing/drawing.h"
#include "hikaru/renderer/renderer.h"
#include "hikaru/gpu/gpu.h"
#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "libretro/hw_context.h"
#include "libretro/program_lists.h"
#include "libretro/renderer_screen.h"

namespace vesk {

std::unique_ptr<FrameRenderer> make_hikaru_renderer(LibretroCore& core) {
  if (!core.hikaru || !core.game || !dynamic_cast<Gpu*>(core.hikaru->gpu.get())) return nullptr;
  const ProgramPaths paths = program_list(*core.game, core.system_folder);
  forget_frontend_gl_errors();
  std::unique_ptr<Drawing> drawing = make_drawing();
  if (!drawing) return nullptr;
  // Programs read back from the cache folder are not compiled again, so the
  // folder is set before the warm-up.
  drawing->set_cache_folder(paths.cache_folder);
  warm_up_mesh_programs(*drawing, paths, nullptr);
  RendererSettings settings;
  settings.cache_folder = paths.cache_folder;
  return make_renderer_screen(
      *core.hikaru, std::move(drawing),
      [](Drawing&, const FinalPicture& picture) { hand_over_picture(picture); }, std::move(settings));
}

}  // namespace vesk

#pragma once

// The frame loop's renderer for a Hikaru board: the scene Renderer over the
// board's GPU and memories, drawing through a Drawing made on the frontend's
// context. Its picture goes to the frontend through the hand-over it is given
// (a framebuffer blit with OpenGL, an image with Vulkan).

#include <functional>
#include <memory>

#include "hikaru/renderer/renderer.h"
#include "libretro/screen.h"

namespace vesk {

class Drawing;
class Hikaru;
struct FinalPicture;

// Hands the drawing's final picture to the frontend.
using PictureHandOver = std::function<void(Drawing& drawing, const FinalPicture& picture)>;

// The renderer of `board` drawing through `drawing`; null when the board has
// no GPU of its own kind. The settings carry the program cache folder.
std::unique_ptr<FrameRenderer> make_renderer_screen(Hikaru& board, std::unique_ptr<Drawing> drawing,
                                                    PictureHandOver hand_over,
                                                    RendererSettings settings = {});

}  // namespace vesk

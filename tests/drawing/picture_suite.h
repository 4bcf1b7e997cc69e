#pragma once

// One picture suite for both drawings: each back end runs the same tests
// with the same expectations, through a small interface that puts texels
// into its pictures and reads pictures, the window and texture levels back.
// Pictures are in the order the drawing stores them: row 0 is the bottom row
// on either card. The window reads bottom row first, as on OpenGL.

#include <memory>
#include <set>
#include <string>

#include "drawing/drawing.h"
#include "tests/drawing/picture_reference.h"

namespace vesk::test {

enum class Picture { kept0, kept1, list0, list1, list2, scene, final_picture };

// The five pictures that survive a change of scale, in their saving order.
inline Picture saved_picture(unsigned n) { return static_cast<Picture>(n); }

class PictureBackend {
 public:
  virtual ~PictureBackend() = default;
  virtual Drawing& drawing() = 0;
  // The drawing is made again, empty, at scale 1.
  virtual void make_fresh_drawing() = 0;
  // The whole picture at the current scale.
  virtual void write(Picture picture, const Texels& texels) = 0;
  virtual Texels read(Picture picture) = 0;
  // The window present and the loading screen draw into.
  unsigned window_width() const { return 1280; }
  unsigned window_height() const { return 960; }
  virtual void clear_window(float r, float g, float b) = 0;
  virtual Texels read_window() = 0;
  // Level `level` of a texture, texel for texel through a shader (so the
  // format's component order shows), as RGBA8, first row first.
  virtual Texels read_texture_level(HostTexture texture, int level, unsigned width, unsigned height) = 0;
  // The texture sampled through the sampler at `step` texture widths a
  // window pixel (texture coordinates = pixel centre × step), into a width x
  // height picture, so that the sampler's wrap, filter and level choice show.
  virtual Texels sample_texture(HostTexture texture, HostSampler sampler, float step, unsigned width,
                                unsigned height) = 0;

  // Inside an open scene: triangles of either winding are drawn until the
  // scene's next rendering state is set (both windings of a test at once).
  virtual void cull_nothing() = 0;

  unsigned scale() { return drawing().final_picture().width / 640; }
};

enum class Backend { opengl, opengl_fallbacks, vulkan };

// The back end, or null with `why` set when it cannot run here.
std::unique_ptr<PictureBackend> make_gl_backend(bool fallbacks, std::string& why);
// The Vulkan card can be made to hide features ("geometryShader", ...) and
// extensions, so that the drawing takes its fallbacks.
std::unique_ptr<PictureBackend> make_vk_backend(std::string& why,
                                                const std::set<std::string>& hidden_features = {},
                                                const std::set<std::string>& hidden_extensions = {});

}  // namespace vesk::test

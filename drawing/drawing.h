#pragma once

// The one interface through which the system reaches the host's graphics
// card. The Hikaru Renderer draws display lists through it, its texture cache
// and profiler make textures, samplers and time stamps through it, and the
// front end draws Gaelco scenes and hands over the final picture.
//
// The drawing works at an internal scale s (1 to 6): the board's 640 x 480
// screen becomes a picture of s·640 x s·480. Its pictures: the 3D picture
// (colour and depth of the scene being drawn), three list pictures (finished
// scenes of the three display lists), two kept pictures (list pictures kept
// aside for the board's blend of two 3D buffers), two 640 x 480 layers (the
// 2D planes) and the final picture.
//
// The virtual slots keep this order in every implementation. Every operation
// runs on the frontend's thread with its context current; graphics failures
// are fatal inside the drawing, so nothing here returns an error.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "drawing/drawing_types.h"
#include "drawing/mesh_variant.h"
#include "drawing/display_list.h"

namespace vesk {

// The Gaelco board's finished Neon 250 scene; its records stand in
// drawing/pmx_scene.h, which the pmx1 graphics processor fills.
struct PmxScene;

class Drawing {
 public:
  // Every host object the drawing made goes with it.
  virtual ~Drawing() = default;

  // --- Life and scale ---
  // Makes every picture of the scale again at s·640 x s·480; the list and
  // kept pictures keep their content (nearest texel), the others start empty.
  virtual void set_scale(unsigned scale) = 0;
  // Meshes flagged native 2D can be drawn on the board's pixel grid.
  virtual bool can_draw_native() = 0;
  // Translucent Neon 250 fragments can be kept in per-pixel lists.
  virtual bool can_list_fragments() = 0;

  // --- Scenes, in this order: begin_scene; per viewport group
  // begin_viewport (and begin_families); per polygon type begin_polytype,
  // draw_mesh..., end_polytype; end_scene. The list must not change until
  // end_scene. ---
  virtual void begin_scene(const DisplayList& list, const SceneTrace& trace) = 0;
  virtual void begin_viewport() = 0;
  virtual void begin_polytype(const PolytypeSetup& setup) = 0;
  virtual void draw_mesh(const GpuMesh& mesh, const MeshSetup& setup) = 0;
  virtual void end_polytype() = 0;
  virtual void end_scene() = 0;
  virtual void begin_families() = 0;

  // --- Translucent fragments (per viewport 0-7 and list slot 0-2) ---
  virtual void begin_translucent() = 0;
  virtual void begin_collecting(unsigned viewport, unsigned slot) = 0;
  virtual void end_collecting() = 0;
  // Makes the count readable later without waiting.
  virtual void request_count(unsigned viewport, unsigned slot) = 0;
  // The count at once (waits for the card).
  virtual uint32_t read_count(unsigned viewport, unsigned slot) = 0;
  // Sorts and blends every pixel's fragments over the colour below when any.
  virtual void blend_translucent(bool any) = 0;
  // The largest requested count of the viewports in the mask (0 for none).
  virtual uint32_t wait_count(unsigned slot, uint32_t viewport_mask) = 0;
  virtual void forget_count(unsigned slot) = 0;
  // The fragment buffer holds that many fragments from now on (content lost).
  virtual void size_fragments(uint32_t fragments) = 0;
  virtual uint32_t fragment_capacity() = 0;

  // --- Programs ---
  // Where compiled programs are kept between runs; empty keeps nothing.
  virtual void set_cache_folder(const std::string& folder) = 0;
  // Keys of mesh programs made while drawing are appended to that file.
  virtual void set_mesh_program_list(const std::string& path) = 0;
  virtual bool has_mesh_program(uint64_t key) = 0;
  virtual void begin_preparing_programs() = 0;
  virtual void prepare_mesh_program(uint64_t key) = 0;
  virtual void end_preparing_programs() = 0;
  virtual uint32_t programs_read_back() = 0;
  virtual uint32_t programs_compiled() = 0;

  // --- Time stamps ---
  virtual bool tells_time() = 0;
  // Ids given back for reuse come out first, the last given back first; 0
  // means no stamp could be made.
  virtual uint32_t make_stamp() = 0;
  virtual bool stamp_ready(uint32_t id) = 0;
  virtual uint64_t stamp_time(uint32_t id) = 0;  // nanoseconds
  virtual void forget_stamp(uint32_t id, bool reuse) = 0;
  virtual void flush() = 0;

  // --- Pictures ---
  // List picture i becomes a copy of the 3D picture.
  virtual void end_list(unsigned list) = 0;
  // List picture i becomes kept picture k blended over the 3D picture, the
  // kept one weighing rate + (rate >> 7) 256ths.
  virtual void end_list_blended(unsigned list, unsigned kept, unsigned rate) = 0;
  virtual void keep_picture(unsigned list, unsigned kept) = 0;
  // layer 0 = layer 1, 1 = layer 2; 640 x 480 texels, 640 a row.
  virtual void set_layer(unsigned layer, LayerTexels format, const void* texels) = 0;
  // A layer whose present flag is false is bound as no texture wherever named.
  virtual void compose(const Compose& values, unsigned list, const bool present[2]) = 0;
  // Nothing is drawn when the rectangle is empty or does not fit the window.
  virtual void present(const WindowRect& rect, unsigned window_width, unsigned window_height) = 0;
  virtual FinalPicture final_picture() = 0;
  virtual void draw_pmx(const PmxScene& scene, unsigned anisotropy) = 0;
  virtual void prepare_pmx_programs(const std::vector<uint64_t>& keys,
                                    std::function<void(unsigned done, unsigned total)> progress) = 0;
  virtual void set_pmx_program_list(const std::string& path) = 0;
  // The picture-filter preset present draws through (empty: none).
  virtual void set_filter(const std::string& preset_path) = 0;
  virtual void draw_loading_screen(std::span<const LoadingBar> bars, unsigned window_width,
                                   unsigned window_height) = 0;
  // The five pictures (kept 0, kept 1, list 0, list 1, list 2), each 640 x 480
  // RGBA8 (kPictureBytes), the top-left texel of every s x s block.
  virtual void save_pictures(std::span<uint8_t> out) = 0;
  // The same layout back, each texel repeated to an s x s block.
  virtual void load_pictures(std::span<const uint8_t> in) = 0;

  // --- Textures and samplers ---
  virtual HostTexture make_texture(TexelFormat format, std::span<const TextureLevel> levels) = 0;
  virtual void forget_textures(std::span<const HostTexture> textures) = 0;
  // Anisotropic filtering of that degree when above 1 and the card has it.
  virtual HostSampler make_sampler(const SamplerSetup& setup, unsigned anisotropy) = 0;
  virtual void forget_sampler(HostSampler sampler) = 0;

  // One saved picture: 640 x 480 RGBA8; save_pictures writes five.
  static constexpr size_t kPictureBytes = 640 * 480 * 4;
  static constexpr size_t kSavedPicturesBytes = 5 * kPictureBytes;
};

}  // namespace vesk

#pragma once

// The Drawing on the frontend's OpenGL context: a 4.3 core context, or a 4.1
// one on which translucent layers are peeled instead of kept in per-pixel
// lists. Everything the card offers beyond 4.1 is decided from a GlFeatures
// record, read from GLEW unless the maker hands one in (tests switch features
// off that way to run the fallbacks).
//
// Pictures of the internal scale s (W = 640·s, H = 480·s): the 3D picture
// with its depth, the two families' eye pictures, two kept and three list
// pictures, the final picture; and two 640 x 480 layers.

#include <GL/glew.h>

#include <memory>
#include <string>
#include <vector>

#include "drawing/drawing.h"
#include "drawing/gl/gl_features.h"
#include "drawing/gl/programs_gl.h"
#include "filters/gl_picture_filter.h"

namespace vesk {

class GlDrawing final : public Drawing {
 public:
  // Needs the context current and GLEW initialised.
  GlDrawing();
  explicit GlDrawing(const GlFeatures& features);
  ~GlDrawing() override;

  void set_scale(unsigned scale) override;
  bool can_draw_native() override { return true; }
  bool can_list_fragments() override { return features_.gl43; }

  void begin_scene(const DisplayList& list, const SceneTrace& trace) override;
  void begin_viewport() override;
  void begin_polytype(const PolytypeSetup& setup) override;
  void draw_mesh(const GpuMesh& mesh, const MeshSetup& setup) override;
  void end_polytype() override;
  void end_scene() override;
  void begin_families() override;

  void begin_translucent() override;
  void begin_collecting(unsigned viewport, unsigned slot) override;
  void end_collecting() override;
  void request_count(unsigned viewport, unsigned slot) override;
  uint32_t read_count(unsigned viewport, unsigned slot) override;
  void blend_translucent(bool any) override;
  uint32_t wait_count(unsigned slot, uint32_t viewport_mask) override;
  void forget_count(unsigned slot) override;
  void size_fragments(uint32_t fragments) override;
  uint32_t fragment_capacity() override;

  void set_cache_folder(const std::string& folder) override;
  void set_mesh_program_list(const std::string& path) override;
  bool has_mesh_program(uint64_t key) override;
  void begin_preparing_programs() override;
  void prepare_mesh_program(uint64_t key) override;
  void end_preparing_programs() override;
  uint32_t programs_read_back() override;
  uint32_t programs_compiled() override;

  bool tells_time() override { return features_.timestamps; }
  uint32_t make_stamp() override;
  bool stamp_ready(uint32_t id) override;
  uint64_t stamp_time(uint32_t id) override;
  void forget_stamp(uint32_t id, bool reuse) override;
  void flush() override;

  void end_list(unsigned list) override;
  void end_list_blended(unsigned list, unsigned kept, unsigned rate) override;
  void keep_picture(unsigned list, unsigned kept) override;
  void set_layer(unsigned layer, LayerTexels format, const void* texels) override;
  void compose(const Compose& values, unsigned list, const bool present[2]) override;
  void present(const WindowRect& rect, unsigned window_width, unsigned window_height) override;
  FinalPicture final_picture() override;
  void draw_pmx(const PmxScene& scene, unsigned anisotropy) override;
  void prepare_pmx_programs(const std::vector<uint64_t>& keys,
                            std::function<void(unsigned done, unsigned total)> progress) override;
  void set_pmx_program_list(const std::string& path) override {}
  void set_filter(const std::string& preset_path) override;
  void draw_loading_screen(std::span<const LoadingBar> bars, unsigned window_width,
                           unsigned window_height) override;
  void save_pictures(std::span<uint8_t> out) override;
  void load_pictures(std::span<const uint8_t> in) override;

  HostTexture make_texture(TexelFormat format, std::span<const TextureLevel> levels) override;
  void forget_textures(std::span<const HostTexture> textures) override;
  HostSampler make_sampler(const SamplerSetup& setup, unsigned anisotropy) override;
  void forget_sampler(HostSampler sampler) override;

  const GlFeatures& features() const { return features_; }
  bool peeling() const { return !features_.gl43; }
  unsigned scale() const { return scale_; }

  // The GL names of the pictures, for tests and the front end's hand-over.
  GLuint list_picture(unsigned list) const { return list_pictures_[list]; }
  GLuint kept_picture(unsigned kept) const { return kept_pictures_[kept]; }
  GLuint scene_picture() const { return scene_picture_; }
  GLuint scene_framebuffer() const { return scene_framebuffer_; }
  GLuint layer_texture(unsigned layer) const { return layers_[layer].texture; }
  // The fragment lists, for tests that check the sort against their content.
  GLuint fragment_buffer() const { return fragment_buffer_; }
  GLuint heads_image() const { return heads_; }
  // The picture filter, for tests: null when none is set.
  const GlPictureFilter* filter() const { return filter_.get(); }
  uint32_t filter_frames() const { return filter_frames_; }
  uint32_t fragment_buffer_size() const { return fragment_buffer_size_; }

  // The Neon 250's state (pmx_gl.h): none before its first scene or warm-up.
  struct Pmx;
  const Pmx* pmx() const { return pmx_.get(); }
  // A new Neon 250 state with every program, replacing the old one.
  void make_pmx(const std::function<void(unsigned done, unsigned total)>& progress);

 private:
  struct Layer {
    GLuint texture = 0;
    LayerTexels format = LayerTexels::argb1555;
    bool holds_texels = false;
  };

  GLsizei width() const { return GLsizei(640 * scale_); }
  GLsizei height() const { return GLsizei(480 * scale_); }
  // The five pictures that survive a change of scale, in their saving order.
  GLuint* kept_and_list_pictures(unsigned n);

  void make_buffers();
  void delete_buffers(bool pictures);
  void build_quad();
  void copy_picture(GLuint source, GLsizei source_width, GLsizei source_height, GLuint destination,
                    GLsizei width, GLsizei height);
  // Invalidates one attachment of the framebuffer bound to the target, when
  // the card can.
  void invalidate(GLenum target, GLenum attachment);
  // Depth test, blending, scissor and culling off; the viewport the whole picture.
  void picture_state_off();

  // Mesh programs (programs_gl.cpp).
  GlMeshProgram make_mesh_program(const MeshVariant& variant);
  // Scenes (scene_gl.cpp).
  void upload_vertices(const GpuVertex* vertices, uint32_t vertex_count, const uint32_t* indices,
                       uint32_t index_count);
  void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void set_blend(unsigned row);
  void use_program(const MeshVariant& variant, bool append_to_list);
  void load_viewport(const GpuMesh& mesh, const GpuViewport& viewport);
  void load_projection(GlMeshProgram& p, uint32_t index, const GpuViewport& viewport, const MeshVariant& v);
  void load_lights(GlMeshProgram& p, const GpuMesh& mesh);
  void load_modelviews(GlMeshProgram& p, const GpuMesh& mesh, uint32_t instance);
  // Translucency (translucent_gl.cpp).
  void make_translucency();
  void delete_translucency();
  void make_list_images();
  void delete_list_images();
  void blend_listed(bool any);
  void blend_peeled(bool any);
  // Texture unit 0 or a sampler was rebound outside the scene's knowledge.
  void forget_bound_texture() { bound_texture_ = ~0u; }
  void forget_bound_samplers() { bound_sampler_ = ~0u; }

  GlFeatures features_;
  unsigned scale_ = 1;

  // Buffers of the scale.
  GLuint scene_picture_ = 0;
  GLuint scene_framebuffer_ = 0;
  GLuint depth_ = 0;
  GLuint second_depth_ = 0;
  GLuint eye_pictures_[2] = {};
  GLuint family_framebuffers_[2] = {};
  GLuint kept_pictures_[2] = {};
  GLuint list_pictures_[3] = {};
  GLuint list_framebuffers_[3] = {};
  GLuint final_picture_ = 0;
  GLuint final_framebuffer_ = 0;

  // Fixed objects.
  GLuint copy_framebuffers_[2] = {};  // read, draw
  GLuint staging_picture_ = 0;        // 640 x 480, for loading pictures
  GLuint blend_program_ = 0;
  GLint blend_rate_ = -1;
  GLuint present_program_ = 0;
  GLint present_rect_ = -1;
  GLuint compose_program_ = 0;
  struct {
    GLint front, back, layer1, layer2, factor, mult_f, mult_b, mult_1, mult_2, keyed_1, keyed_2, keyed_3d,
        above_1, above_2, invert_f, invert_b, clear;
  } compose_uniforms_{};
  GLuint quad_array_ = 0;
  GLuint quad_buffer_ = 0;
  Layer layers_[2];

  // The picture filter present runs (none without a preset), the preset path
  // last set, and the presents made through the filter.
  std::unique_ptr<GlPictureFilter> filter_;
  std::string filter_path_;
  uint32_t filter_frames_ = 0;

  // Mesh programs.
  GlPrograms programs_;

  // The scene being drawn (borrowed from begin_scene to end_scene).
  const DisplayList* list_ = nullptr;
  SceneTrace trace_;
  uint32_t scene_counter_ = 0;
  GLuint scene_array_ = 0;
  GLuint scene_vertices_ = 0;
  GLuint scene_indices_ = 0;
  GlMeshProgram* program_ = nullptr;
  MeshVariant variant_;
  uint64_t key_ = 0;
  uint32_t last_viewport_ = ~0u;
  GLenum blend_[4] = {~0u, ~0u, ~0u, ~0u};
  float alpha_ref_ = 0;
  bool depth_bias_on_ = false;
  uint32_t order_ = 0;
  bool two_families_ = false;
  unsigned target_ = 2;  // 2: the 3D framebuffer; 0 or 1: that family's

  // Translucency at the scale: the depth and colour drawn before the
  // translucent meshes.
  GLuint solid_depth_ = 0;
  GLuint below_copy_ = 0;
  uint32_t capacity_ = 0xFFFFFFFF;
  // Fragment lists (4.3): per-pixel heads, the fragment buffer, a count
  // buffer per list slot and viewport (slot x 8 + viewport), the mapped
  // read-back of the counts and a fence per list slot.
  GLuint heads_ = 0;
  GLuint heads_framebuffer_ = 0;
  GLuint fragment_buffer_ = 0;
  uint32_t fragment_buffer_size_ = 0;  // fragments
  GLuint count_buffers_[24] = {};
  GLuint readback_buffer_ = 0;
  const volatile uint32_t* readback_ = nullptr;
  GLsync fences_[3] = {};
  GLuint sort_program_ = 0;
  // Peeling (4.1): the translucent meshes kept aside and drawn once a layer.
  struct DeferredMesh {
    const GpuMesh* mesh;
    MeshSetup setup;
  };
  std::vector<DeferredMesh> deferred_;
  bool replaying_ = false;
  GLuint peel_depth_ = 0;
  GLuint peel_colour_ = 0;
  GLuint peel_info_ = 0;
  GLuint peel_framebuffer_ = 0;
  GLuint accumulated_[2] = {};
  GLuint last_pictures_[2] = {};
  GLuint accumulation_framebuffers_[2] = {};
  GLuint peel_blend_program_ = 0;
  GLuint peel_show_program_ = 0;
  GLuint queries_[8] = {};

  // What the scene believes is bound on texture unit 0 (all ones: unknown).
  GLuint bound_texture_ = ~0u;
  GLuint bound_sampler_ = ~0u;

  // Query names given back for reuse, handed out from the back.
  std::vector<GLuint> free_stamps_;

  std::shared_ptr<Pmx> pmx_;
};

}  // namespace vesk

#pragma once

// The Drawing on the core-made Vulkan device (vk::Context). Everything is
// recorded into the context's current frame; nothing here submits or waits,
// except saving pictures, which reads them back. Objects a frame in flight may
// still use are destroyed through the context's deferred functions.
//
// Pictures of the internal scale s (W = 640·s, H = 480·s), each with memory
// of its own: the 3D picture with its depth, two kept and three list pictures,
// the final picture (the context's picture 1), and the translucency and
// two-family images the scenes use; two 640 x 480 layers.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "drawing/drawing.h"
#include "drawing/vk/context.h"
#include "drawing/vk/filter_host_vk.h"
#include "filters/vk_picture_filter.h"

namespace vesk {

class VkDrawing final : public Drawing {
 public:
  // A set from a keeper's pools, kept until its texture or sampler goes.
  struct KeptSet {
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
  };
  // Long-lived sets of one descriptor (a sampled image or a sampler) at
  // binding 0, from pools of 1024 freeable sets searched newest first. The
  // sets each pool holds are counted: some drivers hand out sets past a
  // pool's maxSets instead of refusing them.
  struct SetKeeper {
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    std::vector<VkDescriptorPool> pools;
    std::unordered_map<VkDescriptorPool, uint32_t> used;
  };

  explicit VkDrawing(vk::Context& context);
  ~VkDrawing() override;

  void set_scale(unsigned scale) override;
  bool can_draw_native() override { return context_.geometry_shaders; }
  bool can_list_fragments() override { return context_.geometry_shaders; }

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

  bool tells_time() override;
  uint32_t make_stamp() override;
  bool stamp_ready(uint32_t id) override;
  uint64_t stamp_time(uint32_t id) override;
  void forget_stamp(uint32_t id, bool reuse) override;
  void flush() override {}

  void end_list(unsigned list) override;
  void end_list_blended(unsigned list, unsigned kept, unsigned rate) override;
  void keep_picture(unsigned list, unsigned kept) override;
  void set_layer(unsigned layer, LayerTexels format, const void* texels) override;
  void compose(const Compose& values, unsigned list, const bool present[2]) override;
  void present(const WindowRect& rect, unsigned window_width, unsigned window_height) override;
  FinalPicture final_picture() override { return {1, width(), height()}; }
  void draw_pmx(const PmxScene& scene, unsigned anisotropy) override;
  void prepare_pmx_programs(const std::vector<uint64_t>& keys,
                            std::function<void(unsigned done, unsigned total)> progress) override;
  void set_pmx_program_list(const std::string& path) override;
  void set_filter(const std::string& preset_path) override;
  void draw_loading_screen(std::span<const LoadingBar> bars, unsigned window_width,
                           unsigned window_height) override;
  void save_pictures(std::span<uint8_t> out) override;
  void load_pictures(std::span<const uint8_t> in) override;

  HostTexture make_texture(TexelFormat format, std::span<const TextureLevel> levels) override;
  void forget_textures(std::span<const HostTexture> textures) override;
  HostSampler make_sampler(const SamplerSetup& setup, unsigned anisotropy) override;
  void forget_sampler(HostSampler sampler) override;

  // For tests and the front end's hand-over.
  vk::Context& context() { return context_; }
  unsigned scale() const { return scale_; }
  // The picture filter, for tests: null when none is set.
  const VkPictureFilter* filter() const { return filter_.get(); }
  uint32_t filter_frames() const { return filter_frames_; }
  vk::Image& scene_picture() { return scene_; }
  vk::Image& list_picture(unsigned list) { return pictures_[2 + list]; }
  vk::Image& kept_picture(unsigned kept) { return pictures_[kept]; }
  vk::Image& final_image() { return final_; }
  const vk::Image& layer_image(unsigned layer) const { return layers_[layer].image; }
  const vk::Image& depth_image() const { return depth_; }
  // The image and set of a texture, the sampler and set of a sampler; null
  // for a handle the drawing does not hold.
  const vk::Image* texture_image(HostTexture texture) const;
  VkDescriptorSet texture_set(HostTexture texture) const;
  VkSampler sampler_object(HostSampler sampler) const;
  VkDescriptorSet sampler_set(HostSampler sampler) const;
  const SetKeeper& texture_keeper() const { return texture_keeper_; }
  const SetKeeper& sampler_keeper() const { return sampler_keeper_; }
  VkDescriptorSet fallback_texture_set() const { return fallback_texture_set_.set; }
  VkDescriptorSet fallback_sampler_set() const { return fallback_sampler_set_.set; }
  VkDescriptorSetLayout list_set_layout() const { return list_layout_; }
  VkDescriptorSetLayout fragments_set_layout() const { return fragments_layout_; }
  VkPipelineLayout mesh_layout() const { return mesh_layout_; }
  VkDeviceSize counter_stride() const { return counter_stride_; }
  const vk::Buffer& counter_buffer() const { return counters_; }
  const vk::Buffer& read_back_buffer() const { return read_back_; }

  // The push-constant block of the meshes (vertex and fragment stages).
  static constexpr uint32_t kMeshPushBytes = 56;

  // The scenes' state (scene_vk.h), for tests.
  struct SceneState;
  const SceneState& scene_state() const { return *mesh_state_; }
  vk::Image& heads_image() { return heads_; }
  vk::Image& below_image() { return below_; }

  // The Neon 250's state (pmx_vk.h), null until its first scene or warm-up.
  struct Pmx;
  Pmx* pmx() { return pmx_.get(); }
  vk::Image& eye_image(unsigned family) { return eyes_[family]; }

 private:
  struct Layer {
    vk::Image image;
    LayerTexels format = LayerTexels::argb1555;
    bool made = false;
  };
  struct Texture {
    vk::Image image;
    KeptSet set;
  };
  struct Sampler {
    VkSampler sampler = VK_NULL_HANDLE;
    KeptSet set;
  };

  uint32_t width() const { return 640 * scale_; }
  uint32_t height() const { return 480 * scale_; }
  // Hands the filter to a deferred function that destroys it once the frame
  // being recorded is done.
  void retire_filter();

  void make_pictures();
  void destroy_pictures(bool with_five);
  void copy_picture(VkCommandBuffer commands, vk::Image& from, vk::Image& to, VkImageAspectFlags aspect);
  void blit_picture(VkCommandBuffer commands, vk::Image& from, vk::Image& to);
  KeptSet keep_set(SetKeeper& keeper);
  void free_set(SetKeeper& keeper, const KeptSet& kept);
  void make_keeper(SetKeeper& keeper, VkDescriptorType type, const char* failure);
  void make_mesh_layouts();

  // Scenes (scene_vk.cpp) and their translucency (translucent_vk.cpp).
  void make_scene_state();
  void destroy_scene_state();
  void begin_rendering(bool clear_colour, bool clear_depth);
  void end_rendering();
  void bind_scene(VkCommandBuffer commands, VkDescriptorSet lists);
  void begin_family(unsigned family);
  void clear_depth();
  bool write_view(uint32_t index);
  void write_lightset(uint32_t index);
  void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  VkPipeline mesh_pipeline(const MeshVariant& variant, uint8_t blend_index);
  VkPipeline make_mesh_pipeline(const MeshVariant& variant, uint8_t blend_index, uint64_t key,
                                uint64_t map_key);

  vk::Context& context_;
  unsigned scale_ = 1;

  vk::Image scene_;
  // Kept 0, kept 1, list 0, list 1, list 2: the saving order.
  vk::Image pictures_[5];
  vk::Image final_;
  vk::Image depth_;
  vk::Image solid_depth_;
  vk::Image heads_;
  vk::Image below_;
  vk::Image eyes_[2];
  vk::Image second_depth_;
  vk::Image load_image_;
  vk::Image blank_;
  Layer layers_[2];

  VkSampler point_sampler_ = VK_NULL_HANDLE;
  vk::Pass blend_pass_;
  vk::Pass compose_pass_;
  vk::Pass present_pass_;

  // The picture filter present runs (none without a preset; shared so that
  // a replaced one can live on in a deferred function until its frame is
  // done), the context as the filter sees it, the preset path last set and
  // the presents made through the filter.
  std::shared_ptr<VkPictureFilter> filter_;
  std::shared_ptr<vk::FilterContext> filter_host_;
  std::string filter_path_;
  uint32_t filter_frames_ = 0;

  std::unordered_map<HostTexture, Texture> textures_;
  std::unordered_map<HostSampler, Sampler> samplers_;
  uint32_t next_texture_ = 1;
  uint32_t next_sampler_ = 1;
  SetKeeper texture_keeper_;
  SetKeeper sampler_keeper_;
  KeptSet fallback_texture_set_;
  KeptSet fallback_sampler_set_;

  // Sets 0 (the list's buffers) and 3 (the translucent fragments) with the
  // keepers' sets 1 and 2 make the meshes' pipeline layout.
  VkDescriptorSetLayout list_layout_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout fragments_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout mesh_layout_ = VK_NULL_HANDLE;

  // One 32-bit fragment counter per viewport, each at its own offset
  // alignment; the host-visible slots the counts are read back into.
  VkDeviceSize counter_stride_ = 4;
  vk::Buffer counters_;
  vk::Buffer read_back_;

  std::unique_ptr<SceneState> mesh_state_;

  // The Neon 250 (pmx_vk.cpp, pmx_pipelines_vk.cpp).
  void make_pmx();
  std::shared_ptr<Pmx> pmx_;
  std::FILE* pmx_program_list_ = nullptr;
};

}  // namespace vesk

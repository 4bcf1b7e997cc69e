/*
 * Forwards each Drawing call to two drawings in turn, first a_ and then b_, and returns only a_'s
 * answers; b_ is still asked every question so both see the same sequence of calls, and its
 * answers are dropped. Textures and samplers are the exception: make_texture and make_sampler make
 * one on each drawing and record the pair in textures_ or samplers_, keyed by a_'s handle.
 * draw_mesh rewrites the setup's texture and sampler through those maps before handing it to b_,
 * and the forget calls translate handles and drop the pairs. Textures and samplers must therefore
 * be made through this object before meshes that use them are drawn, or b_ receives a_'s handle
 * unchanged.
 */
#pragma once

// A Drawing that makes every call on two drawings, the first one's answers
// returned: the same scene drawn by OpenGL and Vulkan in one test, so that
// their pictures can be compared. Textures and samplers are made on both;
// the handles handed out are the first drawing's, changed to the second's on
// the way there.

#include <unordered_map>
#include <vector>

#include "drawing/drawing.h"

namespace vesk::test {

class TwinDrawing final : public Drawing {
 public:
  // Only references are held, so both drawings must outlive the twin; a_ is the one whose answers
  // callers see.
  TwinDrawing(Drawing& a, Drawing& b) : a_(a), b_(b) {}

  void set_scale(unsigned scale) override {
    a_.set_scale(scale);
    b_.set_scale(scale);
  }
  // Whatever b_ answers here and in the other asking calls is thrown away, so a caller that
  // branches on the answer follows a_ even where b_ would differ.
  bool can_draw_native() override {
    auto result = a_.can_draw_native();
    b_.can_draw_native();
    return result;
  }
  bool can_list_fragments() override {
    auto result = a_.can_list_fragments();
    b_.can_list_fragments();
    return result;
  }
  void begin_scene(const DisplayList& list, const SceneTrace& trace) override {
    a_.begin_scene(list, trace);
    b_.begin_scene(list, trace);
  }
  void begin_viewport() override {
    a_.begin_viewport();
    b_.begin_viewport();
  }
  void begin_polytype(const PolytypeSetup& setup) override {
    a_.begin_polytype(setup);
    b_.begin_polytype(setup);
  }
  void end_polytype() override {
    a_.end_polytype();
    b_.end_polytype();
  }
  void end_scene() override {
    a_.end_scene();
    b_.end_scene();
  }
  void begin_families() override {
    a_.begin_families();
    b_.begin_families();
  }
  void begin_translucent() override {
    a_.begin_translucent();
    b_.begin_translucent();
  }
  void begin_collecting(unsigned viewport, unsigned slot) override {
    a_.begin_collecting(viewport, slot);
    b_.begin_collecting(viewport, slot);
  }
  void end_collecting() override {
    a_.end_collecting();
    b_.end_collecting();
  }
  void request_count(unsigned viewport, unsigned slot) override {
    a_.request_count(viewport, slot);
    b_.request_count(viewport, slot);
  }
  // The count returned is a_'s; a different count from b_ shows nowhere through this call.
  uint32_t read_count(unsigned viewport, unsigned slot) override {
    auto result = a_.read_count(viewport, slot);
    b_.read_count(viewport, slot);
    return result;
  }
  void blend_translucent(bool any) override {
    a_.blend_translucent(any);
    b_.blend_translucent(any);
  }
  uint32_t wait_count(unsigned slot, uint32_t viewport_mask) override {
    auto result = a_.wait_count(slot, viewport_mask);
    b_.wait_count(slot, viewport_mask);
    return result;
  }
  void forget_count(unsigned slot) override {
    a_.forget_count(slot);
    b_.forget_count(slot);
  }
  void size_fragments(uint32_t fragments) override {
    a_.size_fragments(fragments);
    b_.size_fragments(fragments);
  }
  uint32_t fragment_capacity() override {
    auto result = a_.fragment_capacity();
    b_.fragment_capacity();
    return result;
  }
  void set_cache_folder(const std::string& folder) override {
    a_.set_cache_folder(folder);
    b_.set_cache_folder(folder);
  }
  void set_mesh_program_list(const std::string& path) override {
    a_.set_mesh_program_list(path);
    b_.set_mesh_program_list(path);
  }
  bool has_mesh_program(uint64_t key) override {
    auto result = a_.has_mesh_program(key);
    b_.has_mesh_program(key);
    return result;
  }
  void begin_preparing_programs() override {
    a_.begin_preparing_programs();
    b_.begin_preparing_programs();
  }
  void prepare_mesh_program(uint64_t key) override {
    a_.prepare_mesh_program(key);
    b_.prepare_mesh_program(key);
  }
  void end_preparing_programs() override {
    a_.end_preparing_programs();
    b_.end_preparing_programs();
  }
  uint32_t programs_read_back() override {
    auto result = a_.programs_read_back();
    b_.programs_read_back();
    return result;
  }
  uint32_t programs_compiled() override {
    auto result = a_.programs_compiled();
    b_.programs_compiled();
    return result;
  }
  bool tells_time() override {
    auto result = a_.tells_time();
    b_.tells_time();
    return result;
  }
  uint32_t make_stamp() override {
    auto result = a_.make_stamp();
    b_.make_stamp();
    return result;
  }
  bool stamp_ready(uint32_t id) override {
    auto result = a_.stamp_ready(id);
    b_.stamp_ready(id);
    return result;
  }
  uint64_t stamp_time(uint32_t id) override {
    auto result = a_.stamp_time(id);
    b_.stamp_time(id);
    return result;
  }
  void forget_stamp(uint32_t id, bool reuse) override {
    a_.forget_stamp(id, reuse);
    b_.forget_stamp(id, reuse);
  }
  void flush() override {
    a_.flush();
    b_.flush();
  }
  void end_list(unsigned list) override {
    a_.end_list(list);
    b_.end_list(list);
  }
  void end_list_blended(unsigned list, unsigned kept, unsigned rate) override {
    a_.end_list_blended(list, kept, rate);
    b_.end_list_blended(list, kept, rate);
  }
  void keep_picture(unsigned list, unsigned kept) override {
    a_.keep_picture(list, kept);
    b_.keep_picture(list, kept);
  }
  void set_layer(unsigned layer, LayerTexels format, const void* texels) override {
    a_.set_layer(layer, format, texels);
    b_.set_layer(layer, format, texels);
  }
  void compose(const Compose& values, unsigned list, const bool present[2]) override {
    a_.compose(values, list, present);
    b_.compose(values, list, present);
  }
  void present(const WindowRect& rect, unsigned window_width, unsigned window_height) override {
    a_.present(rect, window_width, window_height);
    b_.present(rect, window_width, window_height);
  }
  void draw_pmx(const PmxScene& scene, unsigned anisotropy) override {
    a_.draw_pmx(scene, anisotropy);
    b_.draw_pmx(scene, anisotropy);
  }
  // The same progress callback is handed to both drawings, a_'s preparation first, so a caller can
  // hear from it for each of them.
  void prepare_pmx_programs(const std::vector<uint64_t>& keys,
                            std::function<void(unsigned done, unsigned total)> progress) override {
    a_.prepare_pmx_programs(keys, progress);
    b_.prepare_pmx_programs(keys, progress);
  }
  void set_pmx_program_list(const std::string& path) override {
    a_.set_pmx_program_list(path);
    b_.set_pmx_program_list(path);
  }
  void set_filter(const std::string& preset_path) override {
    a_.set_filter(preset_path);
    b_.set_filter(preset_path);
  }
  void draw_loading_screen(std::span<const LoadingBar> bars, unsigned window_width,
                           unsigned window_height) override {
    a_.draw_loading_screen(bars, window_width, window_height);
    b_.draw_loading_screen(bars, window_width, window_height);
  }
  // Both drawings are handed the same span, b_ second, so any bytes both write end up as b_'s.
  void save_pictures(std::span<uint8_t> out) override {
    a_.save_pictures(out);
    b_.save_pictures(out);
  }
  void load_pictures(std::span<const uint8_t> in) override {
    a_.load_pictures(in);
    b_.load_pictures(in);
  }
  // a_ gets the setup untouched; b_ gets a copy whose texture and sampler are swapped for its own.
  // For example, if a_ made texture 7 and b_ made 3 alongside it, a setup naming 7 reaches b_
  // naming 3.
  void draw_mesh(const GpuMesh& mesh, const MeshSetup& setup) override {
    a_.draw_mesh(mesh, setup);
    MeshSetup other = setup;
    // The count check comes before operator[] so a handle never made through the twin passes
    // through unchanged instead of being inserted into the map with a default partner.
    other.texture = textures_.count(setup.texture) ? textures_[setup.texture] : setup.texture;
    other.sampler = samplers_.count(setup.sampler) ? samplers_[setup.sampler] : setup.sampler;
    b_.draw_mesh(mesh, other);
  }
  // Only a_ is asked for the final picture; b_'s is not read through this call.
  FinalPicture final_picture() override { return a_.final_picture(); }
  // The texture is made on a_ first and then on b_ from the same format and levels, and the map is
  // keyed by a_'s handle; if a_ hands out a handle already in the map, the older pairing is
  // overwritten.
  HostTexture make_texture(TexelFormat format, std::span<const TextureLevel> levels) override {
    const HostTexture texture = a_.make_texture(format, levels);
    textures_[texture] = b_.make_texture(format, levels);
    return texture;
  }
  // b_'s list is built from the map and each entry is erased as it is read; a handle with no
  // pairing still goes to a_ but not to b_, and a handle listed twice reaches b_ only once because
  // its pairing is already gone the second time.
  void forget_textures(std::span<const HostTexture> textures) override {
    std::vector<HostTexture> other;
    for (HostTexture t : textures) {
      if (textures_.count(t)) other.push_back(textures_[t]);
      textures_.erase(t);
    }
    a_.forget_textures(textures);
    b_.forget_textures(other);
  }
  HostSampler make_sampler(const SamplerSetup& setup, unsigned anisotropy) override {
    const HostSampler sampler = a_.make_sampler(setup, anisotropy);
    samplers_[sampler] = b_.make_sampler(setup, anisotropy);
    return sampler;
  }
  // b_ forgets its paired sampler only if one was recorded; the pairing is then dropped either
  // way.
  void forget_sampler(HostSampler sampler) override {
    a_.forget_sampler(sampler);
    if (samplers_.count(sampler)) b_.forget_sampler(samplers_[sampler]);
    samplers_.erase(sampler);
  }

 private:
  Drawing& a_;
  Drawing& b_;
  // Texture handle from a_ to the one b_ made beside it.
  std::unordered_map<HostTexture, HostTexture> textures_;
  // Sampler handle from a_ to the one b_ made beside it.
  std::unordered_map<HostSampler, HostSampler> samplers_;
};

}  // namespace vesk::test

/*
 * Wraps another Drawing it owns and passes every call straight to it, so a test can subclass this
 * and override only the operations it wants to change. No state is kept besides the wrapped
 * drawing, and each method returns the inner drawing's result unchanged. A subclass can still call
 * the ForwardingDrawing version of an override to keep the inner behaviour around its own.
 */
#pragma once

// A Drawing that hands every call to another one, for tests that change what
// a few operations do (answer counts, record one call) and keep the rest of a
// real drawing.

#include <memory>

#include "drawing/drawing.h"

namespace vesk::test {

class ForwardingDrawing : public Drawing {
 public:
  // Takes sole ownership of inner; every call dereferences inner_ without a check, so it must not
  // be null.
  explicit ForwardingDrawing(std::unique_ptr<Drawing> inner) : inner_(std::move(inner)) {}
  // Reaches the wrapped drawing directly, skipping any subclass overrides; the reference lives as
  // long as this object.
  Drawing& inner() { return *inner_; }

  void set_scale(unsigned scale) override { inner_->set_scale(scale); }
  bool can_draw_native() override { return inner_->can_draw_native(); }
  bool can_list_fragments() override { return inner_->can_list_fragments(); }
  // Arguments go through by reference, so the inner drawing sees the caller's list and trace
  // objects themselves.
  void begin_scene(const DisplayList& list, const SceneTrace& trace) override {
    inner_->begin_scene(list, trace);
  }
  void begin_viewport() override { inner_->begin_viewport(); }
  void begin_polytype(const PolytypeSetup& setup) override { inner_->begin_polytype(setup); }
  void draw_mesh(const GpuMesh& mesh, const MeshSetup& setup) override { inner_->draw_mesh(mesh, setup); }
  void end_polytype() override { inner_->end_polytype(); }
  void end_scene() override { inner_->end_scene(); }
  void begin_families() override { inner_->begin_families(); }
  void begin_translucent() override { inner_->begin_translucent(); }
  void begin_collecting(unsigned viewport, unsigned slot) override {
    inner_->begin_collecting(viewport, slot);
  }
  void end_collecting() override { inner_->end_collecting(); }
  // Each count call forwards viewport and slot as given; a subclass that answers counts itself has
  // to override every count call whose answer it changes, since the rest still reach the inner
  // drawing.
  void request_count(unsigned viewport, unsigned slot) override { inner_->request_count(viewport, slot); }
  uint32_t read_count(unsigned viewport, unsigned slot) override {
    return inner_->read_count(viewport, slot);
  }
  void blend_translucent(bool any) override { inner_->blend_translucent(any); }
  uint32_t wait_count(unsigned slot, uint32_t viewport_mask) override {
    return inner_->wait_count(slot, viewport_mask);
  }
  void forget_count(unsigned slot) override { inner_->forget_count(slot); }
  void size_fragments(uint32_t fragments) override { inner_->size_fragments(fragments); }
  uint32_t fragment_capacity() override { return inner_->fragment_capacity(); }
  void set_cache_folder(const std::string& folder) override { inner_->set_cache_folder(folder); }
  void set_mesh_program_list(const std::string& path) override { inner_->set_mesh_program_list(path); }
  bool has_mesh_program(uint64_t key) override { return inner_->has_mesh_program(key); }
  void begin_preparing_programs() override { inner_->begin_preparing_programs(); }
  void prepare_mesh_program(uint64_t key) override { inner_->prepare_mesh_program(key); }
  void end_preparing_programs() override { inner_->end_preparing_programs(); }
  uint32_t programs_read_back() override { return inner_->programs_read_back(); }
  uint32_t programs_compiled() override { return inner_->programs_compiled(); }
  bool tells_time() override { return inner_->tells_time(); }
  // Stamp ids come from the inner drawing and are handed back to it untouched, so ids made by one
  // drawing only make sense to that same drawing.
  uint32_t make_stamp() override { return inner_->make_stamp(); }
  bool stamp_ready(uint32_t id) override { return inner_->stamp_ready(id); }
  uint64_t stamp_time(uint32_t id) override { return inner_->stamp_time(id); }
  void forget_stamp(uint32_t id, bool reuse) override { inner_->forget_stamp(id, reuse); }
  void flush() override { inner_->flush(); }
  void end_list(unsigned list) override { inner_->end_list(list); }
  void end_list_blended(unsigned list, unsigned kept, unsigned rate) override {
    inner_->end_list_blended(list, kept, rate);
  }
  void keep_picture(unsigned list, unsigned kept) override { inner_->keep_picture(list, kept); }
  void set_layer(unsigned layer, LayerTexels format, const void* texels) override {
    inner_->set_layer(layer, format, texels);
  }
  // present is passed on as the caller's two-element array pointer, not copied.
  void compose(const Compose& values, unsigned list, const bool present[2]) override {
    inner_->compose(values, list, present);
  }
  void present(const WindowRect& rect, unsigned window_width, unsigned window_height) override {
    inner_->present(rect, window_width, window_height);
  }
  FinalPicture final_picture() override { return inner_->final_picture(); }
  void draw_pmx(const PmxScene& scene, unsigned anisotropy) override { inner_->draw_pmx(scene, anisotropy); }
  void prepare_pmx_programs(const std::vector<uint64_t>& keys,
                            std::function<void(unsigned done, unsigned total)> progress) override {
    // progress is a named parameter here, so passing it copies the std::function; the inner
    // drawing calls that copy.
    inner_->prepare_pmx_programs(keys, progress);
  }
  void set_pmx_program_list(const std::string& path) override { inner_->set_pmx_program_list(path); }
  void set_filter(const std::string& preset_path) override { inner_->set_filter(preset_path); }
  void draw_loading_screen(std::span<const LoadingBar> bars, unsigned window_width,
                           unsigned window_height) override {
    inner_->draw_loading_screen(bars, window_width, window_height);
  }
  void save_pictures(std::span<uint8_t> out) override { inner_->save_pictures(out); }
  void load_pictures(std::span<const uint8_t> in) override { inner_->load_pictures(in); }
  HostTexture make_texture(TexelFormat format, std::span<const TextureLevel> levels) override {
    // Texture and sampler handles come from the inner drawing, and forgetting them goes back to
    // the same one.
    return inner_->make_texture(format, levels);
  }
  void forget_textures(std::span<const HostTexture> textures) override { inner_->forget_textures(textures); }
  HostSampler make_sampler(const SamplerSetup& setup, unsigned anisotropy) override {
    return inner_->make_sampler(setup, anisotropy);
  }
  void forget_sampler(HostSampler sampler) override { inner_->forget_sampler(sampler); }

 private:
  // Destroyed together with this object.
  std::unique_ptr<Drawing> inner_;
};

}  // namespace vesk::test

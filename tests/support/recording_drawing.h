#pragma once

// A Drawing that draws nothing and writes down every call, for tests of what
// the Renderer asks of a drawing: each call becomes one line of text ("name
// arg arg ..."), and the records that matter (mesh setups, compose values,
// textures, samplers, layers) are kept whole. Counts and capacities answer
// from fields the test sets.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "drawing/drawing.h"
#include "drawing/display_list.h"

namespace vesk::test {

class RecordingDrawing : public Drawing {
 public:
  struct MadeTexture {
    HostTexture handle = 0;
    TexelFormat format = TexelFormat::argb1555;
    std::vector<TextureLevel> levels;
    // Each level's texels as the drawing would copy them, rows packed.
    std::vector<std::vector<uint16_t>> texels;
  };
  struct DrawnMesh {
    const GpuMesh* mesh = nullptr;
    MeshSetup setup;
  };
  struct Composed {
    Compose values;
    unsigned list = 0;
    bool present[2] = {false, false};
  };
  struct Layer {
    unsigned layer = 0;
    LayerTexels format = LayerTexels::argb1555;
    std::vector<uint8_t> bytes;
  };

  // Every call, one line each.
  std::vector<std::string> calls;
  std::vector<DrawnMesh> meshes;
  std::vector<Composed> composes;
  std::vector<MadeTexture> textures;
  std::vector<HostTexture> forgotten_textures;
  std::vector<SamplerSetup> samplers;  // by handle - 1
  std::vector<unsigned> sampler_anisotropy;
  std::vector<HostSampler> forgotten_samplers;
  std::vector<Layer> layers;

  // Answers.
  uint32_t card_capacity = 4'000'000;
  bool native = true;
  bool fail_textures = false;  // make_texture gives 0
  // read_count answers from the front of the queue, then 0.
  std::deque<uint32_t> read_counts;
  // wait_count (slot, mask); 0 when unset.
  std::function<uint32_t(unsigned slot, uint32_t mask)> wait_counts;

  // The calls whose name is one of `names`, in order.
  std::vector<std::string> only(std::initializer_list<const char*> names) const;
  // How many calls start with `prefix`.
  size_t count(const std::string& prefix) const;
  void clear();

  void set_scale(unsigned scale) override;
  bool can_draw_native() override { return native; }
  bool can_list_fragments() override { return true; }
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
  uint32_t fragment_capacity() override { return card_capacity; }
  void set_cache_folder(const std::string& folder) override;
  void set_mesh_program_list(const std::string& path) override;
  bool has_mesh_program(uint64_t key) override { return false; }
  void begin_preparing_programs() override {}
  void prepare_mesh_program(uint64_t key) override {}
  void end_preparing_programs() override {}
  uint32_t programs_read_back() override { return 0; }
  uint32_t programs_compiled() override { return 0; }
  bool tells_time() override { return false; }
  uint32_t make_stamp() override { return 0; }
  bool stamp_ready(uint32_t id) override { return false; }
  uint64_t stamp_time(uint32_t id) override { return 0; }
  void forget_stamp(uint32_t id, bool reuse) override {}
  void flush() override;
  void end_list(unsigned list) override;
  void end_list_blended(unsigned list, unsigned kept, unsigned rate) override;
  void keep_picture(unsigned list, unsigned kept) override;
  void set_layer(unsigned layer, LayerTexels format, const void* texels) override;
  void compose(const Compose& values, unsigned list, const bool present[2]) override;
  void present(const WindowRect& rect, unsigned window_width, unsigned window_height) override;
  FinalPicture final_picture() override { return {0, 640, 480}; }
  void draw_pmx(const PmxScene& scene, unsigned anisotropy) override {}
  void prepare_pmx_programs(const std::vector<uint64_t>& keys,
                            std::function<void(unsigned done, unsigned total)> progress) override {}
  void set_pmx_program_list(const std::string& path) override {}
  void set_filter(const std::string& preset_path) override {}
  void draw_loading_screen(std::span<const LoadingBar> bars, unsigned window_width,
                           unsigned window_height) override {}
  void save_pictures(std::span<uint8_t> out) override {}
  void load_pictures(std::span<const uint8_t> in) override {}
  HostTexture make_texture(TexelFormat format, std::span<const TextureLevel> levels) override;
  void forget_textures(std::span<const HostTexture> textures) override;
  HostSampler make_sampler(const SamplerSetup& setup, unsigned anisotropy) override;
  void forget_sampler(HostSampler sampler) override;

 protected:
  void add(std::string line) { calls.push_back(std::move(line)); }

 private:
  HostTexture next_texture_ = 1;
};

// A recording drawing whose card tells time, kept as a drawing must: a stamp
// takes the card's clock (`card_now`, set by the test, which then moves on by
// `card_step`) when it is made; ids
// given back for reuse are handed out again, the last given back first.
// Every stamp call is written down ("make_stamp id", "stamp_ready id",
// "stamp_time id", "forget_stamp id reuse").
class StampingDrawing : public RecordingDrawing {
 public:
  uint64_t card_now = 0;
  uint64_t card_step = 0;
  bool ready = true;                     // stamp_ready's answer for a stamp other than 0
  std::set<unsigned> refused;            // make_stamp calls (counted from 1) that get no stamp
  std::map<uint32_t, uint64_t> written;  // the card time of each stamp made

  bool tells_time() override { return true; }
  uint32_t make_stamp() override;
  bool stamp_ready(uint32_t id) override;
  uint64_t stamp_time(uint32_t id) override;
  void forget_stamp(uint32_t id, bool reuse) override;

  // Stamps handed out and not given back.
  size_t stamps_taken() const { return taken_.size(); }

 private:
  unsigned made_ = 0;
  std::set<uint32_t> taken_;
  uint32_t next_id_ = 1;
  std::vector<uint32_t> free_;
};

}  // namespace vesk::test

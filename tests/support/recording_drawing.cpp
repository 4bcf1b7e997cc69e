/*
 * Implements the recording drawing and its stamping variant. Each drawing call is turned into one
 * text line, usually by `line`, and appended to `calls` through `add`. Some calls also keep their
 * full record in `meshes`, `composes`, `layers`, `textures` or `samplers`. Answers come from
 * fields the test sets: the `read_counts` queue, the `wait_counts` callback and `fail_textures`.
 * The stamping drawing hands out ids from a counter or from a last-in-first-out free list, notes
 * the card time of each id in `written`, and moves its clock on with every `make_stamp` call.
 */
#include "support/recording_drawing.h"

#include <cstring>

namespace vesk::test {

namespace {

// Joins the name and each argument with single spaces. For example, ("read_count", {1, 2}) gives
// "read_count 1 2", and a bool argument appears as 0 or 1.
std::string line(const char* name, std::initializer_list<long long> args = {}) {
  std::string text = name;
  for (long long a : args) text += " " + std::to_string(a);
  return text;
}

}  // namespace

// The name is the text before the first space. A call with no space (find gives npos) uses the
// whole line, so "flush" matches the name "flush".
std::vector<std::string> RecordingDrawing::only(std::initializer_list<const char*> names) const {
  std::vector<std::string> out;
  for (const std::string& call : calls) {
    std::string name = call.substr(0, call.find(' '));
    for (const char* n : names) {
      if (name == n) {
        out.push_back(call);
        break;
      }
    }
  }
  return out;
}

// Matches only a prefix, so "end_list" also counts "end_list_blended" lines. A call shorter than
// the prefix compares unequal and adds 0.
size_t RecordingDrawing::count(const std::string& prefix) const {
  size_t n = 0;
  for (const std::string& call : calls) n += call.compare(0, prefix.size(), prefix) == 0;
  return n;
}

// Textures, samplers, the forgotten lists and the next texture handle are left as they are, so
// handles keep rising across a clear.
void RecordingDrawing::clear() {
  calls.clear();
  meshes.clear();
  composes.clear();
  layers.clear();
}

void RecordingDrawing::set_scale(unsigned scale) { add(line("set_scale", {scale})); }
void RecordingDrawing::begin_scene(const DisplayList& list, const SceneTrace& trace) {
  // Only the trace's two flags are written; the display list is not recorded.
  add(line("begin_scene", {trace.no_ambient, trace.no_diffuse}));
}
void RecordingDrawing::begin_viewport() { add("begin_viewport"); }
void RecordingDrawing::begin_polytype(const PolytypeSetup& setup) {
  // The polygon type shows through its setup; the test compares setups.
  char text[96];
  std::snprintf(text, sizeof text, "begin_polytype %u %u %.6f", setup.depth_write, setup.depth_bias,
                setup.alpha_ref);
  add(text);
}
void RecordingDrawing::draw_mesh(const GpuMesh& mesh, const MeshSetup& setup) {
  // `meshes` keeps the mesh's address, not a copy, so the mesh must still be alive when the test
  // reads it.
  add(line("draw_mesh", {mesh.sequence, setup.blend_index}));
  meshes.push_back({&mesh, setup});
}
void RecordingDrawing::end_polytype() { add("end_polytype"); }
void RecordingDrawing::end_scene() { add("end_scene"); }
void RecordingDrawing::begin_families() { add("begin_families"); }
void RecordingDrawing::begin_translucent() { add("begin_translucent"); }
void RecordingDrawing::begin_collecting(unsigned viewport, unsigned slot) {
  add(line("begin_collecting", {viewport, slot}));
}
void RecordingDrawing::end_collecting() { add("end_collecting"); }
void RecordingDrawing::request_count(unsigned viewport, unsigned slot) {
  add(line("request_count", {viewport, slot}));
}
uint32_t RecordingDrawing::read_count(unsigned viewport, unsigned slot) {
  add(line("read_count", {viewport, slot}));
  // An empty queue answers 0, as does an unset `wait_counts`.
  if (read_counts.empty()) return 0;
  uint32_t count = read_counts.front();
  read_counts.pop_front();
  return count;
}
void RecordingDrawing::blend_translucent(bool any) { add(line("blend_translucent", {any})); }
uint32_t RecordingDrawing::wait_count(unsigned slot, uint32_t viewport_mask) {
  add(line("wait_count", {slot, viewport_mask}));
  return wait_counts ? wait_counts(slot, viewport_mask) : 0;
}
void RecordingDrawing::forget_count(unsigned slot) { add(line("forget_count", {slot})); }
void RecordingDrawing::size_fragments(uint32_t fragments) { add(line("size_fragments", {fragments})); }
void RecordingDrawing::set_cache_folder(const std::string& folder) { add("set_cache_folder " + folder); }
void RecordingDrawing::set_mesh_program_list(const std::string& path) {
  add("set_mesh_program_list " + path);
}
void RecordingDrawing::flush() { add("flush"); }
void RecordingDrawing::end_list(unsigned list) { add(line("end_list", {list})); }
void RecordingDrawing::end_list_blended(unsigned list, unsigned kept, unsigned rate) {
  add(line("end_list_blended", {list, kept, rate}));
}
void RecordingDrawing::keep_picture(unsigned list, unsigned kept) { add(line("keep_picture", {list, kept})); }
void RecordingDrawing::set_layer(unsigned layer, LayerTexels format, const void* texels) {
  add(line("set_layer", {layer, static_cast<long long>(format)}));
  // Layers are taken as 640 by 480: 2 bytes a texel for argb1555 (614,400 bytes), else 4
  // (1,228,800 bytes). `texels` must hold that many bytes.
  size_t bytes = format == LayerTexels::argb1555 ? 640 * 480 * 2 : 640 * 480 * 4;
  const uint8_t* from = static_cast<const uint8_t*>(texels);
  layers.push_back({layer, format, std::vector<uint8_t>(from, from + bytes)});
}
void RecordingDrawing::compose(const Compose& values, unsigned list, const bool present[2]) {
  add(line("compose", {list, present[0], present[1]}));
  composes.push_back({values, list, {present[0], present[1]}});
}
void RecordingDrawing::present(const WindowRect& rect, unsigned window_width, unsigned window_height) {
  add(line("present", {rect.x, rect.y, rect.width, rect.height, window_width, window_height}));
}

HostTexture RecordingDrawing::make_texture(TexelFormat format, std::span<const TextureLevel> levels) {
  add(line("make_texture", {static_cast<long long>(format), static_cast<long long>(levels.size())}));
  // A failed texture is still recorded but takes no handle; 0 is the failure answer because
  // handles start at 1.
  if (fail_textures) return 0;
  MadeTexture made;
  made.handle = next_texture_++;
  made.format = format;
  made.levels.assign(levels.begin(), levels.end());
  for (const TextureLevel& level : levels) {
    // Rows are packed, and every format is copied as 16-bit texels. Row y starts at texel
    // (skip_rows + y) * row_length + skip_texels of the source; for example, skip_rows 1,
    // row_length 8, skip_texels 2 and y 0 start at texel 10.
    std::vector<uint16_t> texels(size_t{level.width} * level.height);
    const uint16_t* base = static_cast<const uint16_t*>(level.texels);
    for (uint32_t y = 0; y < level.height; ++y) {
      const uint16_t* row = base + (size_t{level.skip_rows} + y) * level.row_length + level.skip_texels;
      std::memcpy(&texels[size_t{y} * level.width], row, level.width * 2);
    }
    made.texels.push_back(std::move(texels));
  }
  textures.push_back(std::move(made));
  return textures.back().handle;
}

void RecordingDrawing::forget_textures(std::span<const HostTexture> handles) {
  std::string text = "forget_textures";
  for (HostTexture h : handles) text += " " + std::to_string(h);
  add(text);
  forgotten_textures.insert(forgotten_textures.end(), handles.begin(), handles.end());
}

HostSampler RecordingDrawing::make_sampler(const SamplerSetup& setup, unsigned anisotropy) {
  add(line("make_sampler", {anisotropy}));
  samplers.push_back(setup);
  sampler_anisotropy.push_back(anisotropy);
  // The handle is the count after the push, so the first sampler is 1 and `samplers[handle - 1]`
  // holds its setup. Forgetting a sampler never frees its handle.
  return static_cast<HostSampler>(samplers.size());
}

void RecordingDrawing::forget_sampler(HostSampler sampler) {
  add(line("forget_sampler", {sampler}));
  forgotten_samplers.push_back(sampler);
}

uint32_t StampingDrawing::make_stamp() {
  uint32_t id = 0;
  // Calls are counted from 1 before `refused` is checked. A refused call answers 0 and takes no
  // id, but the clock below still moves on.
  if (!refused.count(++made_)) {
    // Ids given back are reused before new ones, the last given back first.
    if (free_.empty()) {
      id = next_id_++;
    } else {
      id = free_.back();
      free_.pop_back();
    }
    written[id] = card_now;
    taken_.insert(id);
  }
  // The stamp takes the clock as it was before the step. With card_now 100 and card_step 10, the
  // first stamp reads 100 and the second 110.
  card_now += card_step;
  add(line("make_stamp", {id}));
  return id;
}

bool StampingDrawing::stamp_ready(uint32_t id) {
  add(line("stamp_ready", {id}));
  // Id 0, the answer to a refused call, is never ready.
  return id != 0 && ready;
}

uint64_t StampingDrawing::stamp_time(uint32_t id) {
  add(line("stamp_time", {id}));
  auto it = written.find(id);
  // An id never made, or already forgotten, reads 0.
  return id == 0 || it == written.end() ? 0 : it->second;
}

void StampingDrawing::forget_stamp(uint32_t id, bool reuse) {
  add(line("forget_stamp", {id, reuse}));
  // Forgetting 0 is only recorded.
  if (id == 0) return;
  written.erase(id);
  taken_.erase(id);
  // Given up: the id is not handed out again until the card is done with it,
  // which for this drawing is never.
  if (reuse) free_.push_back(id);
}

}  // namespace vesk::test

#pragma once

// The Hikaru Renderer: turns the frames the GPU leaves behind (a display list,
// the frame's blending, combiner and clear words, the two 2D layers in
// framebuffer RAM) into pictures through its Drawing.
//
// A list is drawn into one of three list pictures. Its translucent fragments
// are counted on the card and read back a frame later; when they did not fit,
// the list is drawn again into larger storage before its picture is shown. So
// the picture composed in a frame is that of the list drawn two frames before.
// The board can blend a new list with an earlier one kept aside: the Renderer
// keeps list pictures into two kept pictures for that.
//
// Everything runs on the frontend's thread; take_frame only while the board
// thread is idle.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drawing/drawing.h"
#include "hikaru/renderer/renderer_profiler.h"
#include "hikaru/renderer/texture_cache.h"
#include "drawing/display_list.h"

namespace vesk {

class Gpu;
struct FramebufferWatch;

struct RendererSettings {
  uint8_t dumps = 0;              // the dumps switch's first value
  int32_t trace_frame = 0;        // not 0: dumps only for that frame number
  uint8_t framebuffer_trace = 0;  // FRAMEBUFFER lines and every frame's LISTFP line
  int32_t list_trace_frame = -1;  // LISTFP, and LISTMESH per mesh, for that frame
  uint8_t one_fragment = 0;       // fragment storage of one fragment (growth tests)
  uint8_t profile = 0;            // phase times printed when the Renderer goes
  uint8_t debug_keys = 0;
  // Whether a key is down, with key_user; none when debug keys are off.
  bool (*key_down)(void* user, char key) = nullptr;
  void* key_user = nullptr;
  std::string cache_folder;
};

// One 2D layer window as the GPU latched it at the frame's end.
struct LayerSetup {
  uint32_t x0 = 0;
  uint32_t y0 = 0;
  uint32_t x1 = 0;
  uint32_t y1 = 0;
  uint32_t format = 0;  // 0 16-bit texels, 8 32-bit texels
  uint32_t enabled = 0;
  uint32_t keyed = 0;
  uint32_t above = 0;
};

// What a frame leaves behind in the GPU besides its display list.
struct FrameWords {
  uint32_t blending_word = 0;  // instruction form 181
  uint32_t combiner_word = 0;  // instruction form 781
  uint8_t clear_colour[4] = {0, 0, 0, 0};
  // Layers 1 and 2, then two windows the screen does not use.
  std::array<LayerSetup, 4> layers{};
  uint32_t ready = 0;
  uint32_t keyed_3d = 0;
};

// The words of the GPU's last frame: its frame-buffer instructions' blending
// and combiner words, the clear colour, and the layer windows it latched at
// the frame's end.
FrameWords frame_words(const Gpu& gpu);

// Where a cabinet picture puts the screen: x, y, width, height of the
// screen's box in an area of area_width x area_height. All zero: the whole
// window.
struct ScreenPlacement {
  double x = 0, y = 0, width = 0, height = 0;
  double area_width = 0, area_height = 0;
};

// The debug switches, stepped by keys while debug keys are on.
enum DebugSwitch : unsigned {
  kDumps,
  kLayer1Off,
  kLayer2Off,
  kSkipLists,
  kNoTextures,
  kNoMipmaps,
  kOnlyPolytype,
  kNoLighting,
  kNoAmbient,
  kNoDiffuse,
  kNoFog,
  kDebugSwitches
};

class Renderer {
 public:
  // The drawing is owned; the memories are the board's (framebuffer RAM with
  // rows of 4096 bytes, the two 4 MB texture banks). With the board's record
  // of framebuffer pages written, layer rows are compared only where
  // something may have written since the last read; without it every row is.
  Renderer(std::unique_ptr<Drawing> drawing, std::span<const uint8_t> framebuffer,
           std::span<const uint8_t> texture_bank0, std::span<const uint8_t> texture_bank1,
           RendererSettings settings, FramebufferWatch* framebuffer_marks = nullptr);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The list the GPU fills now (set at every rotation of the lists).
  void set_filling(const DisplayList* list) { filling_ = list; }
  // The board ended a frame since the last take (the GPU's frame-done).
  void frame_ended() { frame_ended_ = 1; }

  // Takes what a board frame left behind: the list being filled, the frame's
  // words and the layers from framebuffer RAM. The GPU's open mesh must be
  // closed before.
  void take_frame(uint32_t number, const ScreenPlacement& placement, const FrameWords& words);
  // The same from the board's GPU, whose open mesh is closed first so that
  // the list holds all its triangles.
  void take_frame(uint32_t number, const ScreenPlacement& placement, Gpu& gpu);
  // Draws the taken frame, composes the picture of the list drawn two frames
  // before with the layers, and presents it.
  void draw_frame();
  // Waits for the pending list's count, draws it again when its fragments
  // did not fit, and keeps its picture (before a scale change or a save).
  void finish_list();

  // The front end's options, before each draw. A new picture scale (1-6)
  // finishes the pending list, remakes the drawing's pictures and sizes the
  // fragment storage for it; the upscale mode says how flat 2D is drawn above
  // scale 1 (0 raw, 1 snapped to the board's pixel grid, 2 at the board's own
  // resolution); a new anisotropy makes every sampler again.
  void apply_options(uint32_t scale, uint8_t upscale_mode, uint32_t anisotropy);
  uint32_t fragment_capacity() const { return fragment_capacity_; }

  Drawing& drawing() { return *drawing_; }
  TextureCache& texture_cache() { return *texture_cache_; }
  int32_t debug(DebugSwitch s) const { return debug_[s]; }
  const DrawingProfiler& profiler() const { return *profiler_; }

  // What the screen's save state keeps of the Renderer.
  struct Counters {
    uint32_t lists_started = 0;
    int32_t shown_picture = 2;
    int32_t next_picture = -1;
    uint32_t frame_ended = 0;
  };
  Counters counters() const { return {lists_started_, shown_picture_, next_picture_, frame_ended_}; }
  // A loaded state: the counters, and nothing pending.
  void restore(const Counters& counters);
  // Whether counters read from a state are ones restore can take: the shown
  // picture one of the three lists', the next one of them or none, the
  // frame-ended flag 0 or 1.
  static bool counters_acceptable(const Counters& counters);

  // The fingerprint of the taken list: its meshes with every record they
  // draw with, the clear colour and the frame's words (FNV-1a).
  uint64_t list_fingerprint(uint32_t* meshes, uint32_t* triangles) const;

  // One line on standard output: "\tHR: " and the text.
  void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  struct PendingList {
    const DisplayList* list = nullptr;
    uint32_t keep = 0;
    int32_t blend_from = -1;
    uint32_t rate = 0;
    uint32_t slot = 0;
    uint32_t viewport_mask = 0;
  };
  struct ListSlot {
    const DisplayList* list = nullptr;
    std::vector<HostTexture> textures;  // per texhead of the list
  };

  void read_layers();
  void read_layer(unsigned k);
  uint64_t row_stamp(uint64_t row_offset);
  void upload_layers(bool present[2]);
  Compose compose_values(const bool present[2]) const;
  WindowRect window_rect() const;
  bool layer_present(unsigned k) const;
  bool layer_usable(unsigned k) const;
  void step_debug_switches();
  void trace_list();
  // Marks a phase while the profiler measures a frame.
  void mark(uint32_t phase) {
    if (profiler_->in_frame()) profiler_->mark(phase);
  }

  // renderer_translucent.cpp
  void draw_viewports();
  void draw_list(const PendingList& pending);
  bool grow_fragments(uint32_t needed);
  uint32_t wait_count(const PendingList& pending);

  // renderer_mesh.cpp
  void draw_mesh(const GpuMesh& mesh);
  void trace_mesh_state(const GpuMesh& mesh);
  MeshVariant mesh_variant(const GpuMesh& mesh);
  void find_texture(const GpuMesh& mesh);
  HostTexture make_texture(const GpuTexhead& texhead);
  void place_flat_2d(const GpuMesh& mesh);
  ListSlot& list_slot();

  std::span<const uint8_t> framebuffer_;
  FramebufferWatch* framebuffer_marks_ = nullptr;
  RendererSettings settings_;
  const DisplayList* filling_ = nullptr;
  const DisplayList* list_ = nullptr;
  uint32_t frame_number_ = 0;
  uint8_t frame_taken_ = 0;
  FrameWords words_;
  uint32_t window_width_ = 640;
  uint32_t window_height_ = 480;
  ScreenPlacement placement_;
  std::array<ListSlot, 3> list_slots_;
  std::unique_ptr<Drawing> drawing_;
  std::unique_ptr<TextureCache> texture_cache_;
  std::unique_ptr<DrawingProfiler> profiler_;
  std::FILE* trace_stream_ = nullptr;
  uint32_t last_texhead_ = 0xFFFFFFFF;
  MeshSetup mesh_setup_;
  ListSlot* drawing_slot_ = nullptr;  // the list slot of the list being drawn
  uint8_t collecting_ = 0;
  uint8_t families_mode_ = 0;
  uint8_t families_depth_ = 0;
  uint8_t redrawing_ = 0;
  uint32_t fragment_capacity_ = 0;
  uint8_t no_room_told_ = 0;
  uint32_t scale_ = 1;
  uint8_t upscale_mode_ = 0;
  uint32_t lists_started_ = 0;
  int32_t shown_picture_ = 2;
  int32_t next_picture_ = -1;
  uint32_t frame_ended_ = 0;
  PendingList pending_;
  std::array<std::vector<uint32_t>, 2> layer_texels_;
  std::array<uint8_t, 2> layer_changed_{1, 1};
  std::array<uint64_t, 2> layer_offset_{};
  std::array<uint64_t, 2> layer_stamp_{};
  std::vector<uint16_t> layer16_;
  std::array<uint32_t, 2> layer_format_{0xFFFFFFFF, 0xFFFFFFFF};
  std::array<int32_t, kDebugSwitches> debug_{};
  std::array<uint8_t, kDebugSwitches> debug_held_{};
};

}  // namespace vesk

#include "hikaru/renderer/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "drawing/drawing_errors.h"
#include "hikaru/renderer/hikaru_draw.h"
#include "hikaru/gpu/framebuffer_watch.h"
#include "hikaru/gpu/gpu.h"
#include "sh4/sh4.h"

namespace vesk {

namespace {

struct SwitchKey {
  char key;  // 0: no key
  int32_t low;
  int32_t high;
};

// Keys and ranges of the debug switches, in DebugSwitch order.
constexpr SwitchKey kSwitchKeys[kDebugSwitches] = {
    {0, 0, 1},    {'1', 0, 1}, {'2', 0, 1}, {'3', 0, 1}, {'t', 0, 1}, {'u', 0, 1},
    {'y', -1, 7}, {'l', 0, 1}, {'a', 0, 1}, {'d', 0, 1}, {'g', 0, 1},
};

// A 32-bit layer texel is 2-10-10-10, twice the 1-5-5-5's steps per channel
// and more: the compose shader scales each by its multiplier.
float layer_multiplier(uint32_t format) { return format == 8 ? 4.0f : 1.0f; }

}  // namespace

Renderer::Renderer(std::unique_ptr<Drawing> drawing, std::span<const uint8_t> framebuffer,
                   std::span<const uint8_t> texture_bank0, std::span<const uint8_t> texture_bank1,
                   RendererSettings settings, FramebufferWatch* framebuffer_marks)
    : framebuffer_(framebuffer),
      framebuffer_marks_(framebuffer_marks),
      settings_(std::move(settings)),
      drawing_(std::move(drawing)) {
  texture_cache_ = std::make_unique<TextureCache>(*drawing_, texture_bank0, texture_bank1);
  profiler_ = std::make_unique<DrawingProfiler>(*drawing_, settings_.profile != 0);
  for (auto& texels : layer_texels_) texels.assign(size_t{kLayerWidth} * kLayerHeight, 0);
  layer16_.assign(size_t{kLayerWidth} * kLayerHeight, 0);
  debug_[kDumps] = settings_.dumps;
  debug_[kOnlyPolytype] = -1;
  drawing_->set_cache_folder(settings_.cache_folder);
  fragment_capacity_ = initial_fragment_capacity(scale_);
  drawing_->size_fragments(fragment_capacity_);
}

Renderer::~Renderer() {
  profiler_->tell();
  profiler_->release();
  // The cache gives its textures and samplers back while the drawing lives.
  texture_cache_.reset();
  drawing_.reset();
}

void Renderer::apply_options(uint32_t scale, uint8_t upscale_mode, uint32_t anisotropy) {
  if (scale != scale_) {
    finish_list();
    drawing_->set_scale(scale);
    scale_ = scale;
    fragment_capacity_ = initial_fragment_capacity(scale);
    drawing_->size_fragments(fragment_capacity_);
    // The pictures were made again: the next mesh binds its texture anew.
    last_texhead_ = 0xFFFFFFFF;
  }
  upscale_mode_ = upscale_mode;
  if (anisotropy != texture_cache_->anisotropy) {
    texture_cache_->anisotropy = anisotropy;
    texture_cache_->drop_samplers();
  }
}

bool Renderer::counters_acceptable(const Counters& c) {
  return c.shown_picture >= 0 && c.shown_picture < 3 && c.next_picture >= -1 && c.next_picture < 3 &&
         c.frame_ended <= 1;
}

void Renderer::restore(const Counters& counters) {
  lists_started_ = counters.lists_started;
  shown_picture_ = counters.shown_picture;
  next_picture_ = counters.next_picture;
  frame_ended_ = counters.frame_ended;
  pending_ = PendingList{};
}

void Renderer::trace(const char* format, ...) {
  std::fputs("\tHR: ", stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
}

FrameWords frame_words(const Gpu& gpu) {
  FrameWords words;
  const Gpu::CpState& cp = gpu.cp();
  words.blending_word = cp.fb_blending;
  words.combiner_word = cp.fb_combiner;
  std::memcpy(words.clear_colour, &cp.fb_clear, 4);
  const GpuLayerSetup& layers = gpu.layer_setup();
  for (unsigned k = 0; k < 4; ++k) {
    const GpuLayerSetup::Window& w = layers.windows[k];
    words.layers[k] = LayerSetup{w.x0, w.y0, w.x1, w.y1, w.mode, w.flags[0], w.flags[1], w.flags[2]};
  }
  words.ready = layers.ready;
  words.keyed_3d = layers.last_flag;
  return words;
}

void Renderer::take_frame(uint32_t number, const ScreenPlacement& placement, Gpu& gpu) {
  gpu.close_open_mesh();
  take_frame(number, placement, frame_words(gpu));
}

void Renderer::take_frame(uint32_t number, const ScreenPlacement& placement, const FrameWords& words) {
  frame_taken_ = frame_ended_ != 0;
  frame_ended_ = 0;
  list_ = filling_;
  frame_number_ = number;
  words_ = words;
  window_width_ = 640;
  window_height_ = 480;
  placement_ = placement;

  if (settings_.debug_keys && settings_.key_down) step_debug_switches();

  if (settings_.trace_frame != 0)
    debug_[kDumps] = frame_number_ == static_cast<uint32_t>(settings_.trace_frame);
  if (debug_[kDumps]) {
    trace_stream_ = stdout;
    trace("frame %u clear=%02X%02X%02X%02X 181=%08X 781=%08X", frame_number_, words_.clear_colour[0],
          words_.clear_colour[1], words_.clear_colour[2], words_.clear_colour[3], words_.blending_word,
          words_.combiner_word);
  } else {
    trace_stream_ = nullptr;
  }
  read_layers();
  trace_list();
}

void Renderer::step_debug_switches() {
  for (unsigned i = 0; i < kDebugSwitches; ++i) {
    if (kSwitchKeys[i].key == 0) continue;
    bool down = settings_.key_down(settings_.key_user, kSwitchKeys[i].key);
    if (down && !debug_held_[i]) {
      ++debug_[i];
      if (i == kNoMipmaps) {
        texture_cache_->drop_bank(0);
        texture_cache_->drop_bank(1);
      }
      if (debug_[i] > kSwitchKeys[i].high) debug_[i] = kSwitchKeys[i].low;
    }
    debug_held_[i] = down;
  }
  texture_cache_->single_level = debug_[kNoMipmaps] != 0;
}

bool Renderer::layer_present(unsigned k) const {
  const LayerSetup& layer = words_.layers[k];
  if (layer.enabled == 0 && !combiner_names_layer(words_.combiner_word, k)) return false;
  return debug_[k == 0 ? kLayer1Off : kLayer2Off] == 0;
}

// The layer registers come from the game: a window past the end of
// framebuffer RAM or a format the board does not have shows no layer.
bool Renderer::layer_usable(unsigned k) const {
  const LayerSetup& layer = words_.layers[k];
  if (layer.format != 0 && layer.format != 8) {
    print_error_once("a layer of a format that is not known: %u", layer.format);
    return false;
  }
  uint64_t offset = (uint64_t{layer.y0} * 1024 + layer.x0) * 4;
  if (framebuffer_.size() < offset + kLayerSpan) {
    print_error_once("a layer outside the framebuffer RAM: (%u,%u)", layer.x0, layer.y0);
    return false;
  }
  return true;
}

void Renderer::read_layers() {
  for (unsigned k = 0; k < 2; ++k) {
    if (layer_present(k) && layer_usable(k)) read_layer(k);
  }
}

// A row that differs from the copy is taken and the layer uploaded at the
// next draw. With page marks, a row of a layer that stayed in place is
// compared only when one of its pages was written since the layer's last
// read; a layer that moved is compared row by row whatever the marks say.
void Renderer::read_layer(unsigned k) {
  const LayerSetup& layer = words_.layers[k];
  uint64_t offset = (uint64_t{layer.y0} * 1024 + layer.x0) * 4;
  uint64_t since = offset == layer_offset_[k] ? layer_stamp_[k] : 0;
  uint8_t* copy = reinterpret_cast<uint8_t*>(layer_texels_[k].data());
  for (uint32_t row = 0; row < kLayerHeight; ++row) {
    uint64_t row_offset = offset + uint64_t{row} * kFramebufferStride;
    if (framebuffer_marks_ && row_stamp(row_offset) < since) continue;
    const uint8_t* from = framebuffer_.data() + row_offset;
    uint8_t* to = copy + size_t{row} * kLayerRowBytes;
    if (std::memcmp(from, to, kLayerRowBytes) == 0) continue;
    std::memcpy(to, from, kLayerRowBytes);
    layer_changed_[k] = 1;
  }
  layer_offset_[k] = offset;
  if (framebuffer_marks_) {
    layer_stamp_[k] = ++framebuffer_marks_->stamp;
  } else {
    layer_stamp_[k] = 0;
  }
}

// The newest stamp of the framebuffer pages a layer row lies in. The master
// SH-4 writes framebuffer RAM through its page tables without telling
// anyone; so each page read is armed: its write entries are taken out (kept
// as a deferred page), and the SH-4's next write to it puts them back. A page
// still deferred at the next read was not written; any other takes the
// current stamp and is armed again.
uint64_t Renderer::row_stamp(uint64_t row_offset) {
  FramebufferWatch& marks = *framebuffer_marks_;
  const uint64_t first = row_offset >> 12, last = (row_offset + kLayerRowBytes - 1) >> 12;
  if (last >= FramebufferWatch::kPages || !marks.cpu) {
    for (uint64_t p = first; p <= last && p < FramebufferWatch::kPages; ++p)
      marks.page_stamps[p] = marks.stamp;
    return marks.stamp;
  }
  Sh4& cpu = *marks.cpu;
  uint64_t newest = 0;
  for (uint64_t p = first; p <= last; ++p) {
    const uint64_t page = marks.first_page + p;
    if (page >= sh4_physical_pages) {
      marks.page_stamps[p] = marks.stamp;
    } else if (!cpu.deferred_pages[page]) {
      marks.page_stamps[p] = marks.stamp;
      if (uint8_t* host = cpu.write_pages[page]) {
        cpu.deferred_pages[page] = host;
        for (uint64_t view = 0; view < 7; ++view) cpu.write_pages[page + view * sh4_physical_pages] = nullptr;
      }
    }
    newest = std::max(newest, marks.page_stamps[p]);
  }
  return newest;
}

void Renderer::draw_frame() {
  profiler_->next_frame();
  last_texhead_ = 0xFFFFFFFF;
  PendingList before = pending_;
  pending_ = PendingList{};
  mark(0);

  // The list drawn in the previous frame: its picture is kept aside now,
  // before its count is checked, and again if it is drawn anew.
  if (before.list) drawing_->keep_picture(before.slot, before.keep);
  if (next_picture_ >= 0) {
    shown_picture_ = next_picture_;
    next_picture_ = -1;
  }

  bool started = false;
  if (frame_taken_ && list_) {
    ListKeep keep = list_keep(words_.combiner_word, words_.blending_word);
    pending_ = PendingList{list_, keep.keep, keep.blend_from, keep.rate, lists_started_ % 3, 0};
    if (settings_.one_fragment) {
      fragment_capacity_ = 1;
      drawing_->size_fragments(1);
    }
    ListSlot& slot = list_slot();
    std::fill(slot.textures.begin(), slot.textures.end(), 0);
    if (!debug_[kSkipLists]) draw_viewports();
    mark(9);
    if (pending_.blend_from < 0) {
      drawing_->end_list(pending_.slot);
    } else {
      drawing_->end_list_blended(pending_.slot, static_cast<unsigned>(pending_.blend_from), pending_.rate);
    }
    if (lists_started_ > 0) next_picture_ = static_cast<int32_t>((lists_started_ - 1) % 3);
    ++lists_started_;
    started = true;
  }

  if (before.list) {
    mark(0);
    uint32_t count = wait_count(before);
    if (count > fragment_capacity_ && grow_fragments(count)) {
      draw_list(before);
      drawing_->keep_picture(before.slot, before.keep);
      if (started) {
        // The new list's fragments were collected into the smaller storage,
        // which the growth emptied: draw it again too.
        drawing_->forget_count(pending_.slot);
        draw_list(pending_);
        pending_.viewport_mask = 0;
      }
    }
  }

  // Textures dropped since the last frame: no list drawn from here on uses them.
  texture_cache_->flush();

  // The pending list's picture is the one to show: it must be complete.
  if (pending_.list && static_cast<int32_t>(pending_.slot) == shown_picture_) finish_list();

  mark(10);
  bool present[2];
  upload_layers(present);
  mark(11);
  Compose values = compose_values(present);
  drawing_->compose(values, static_cast<unsigned>(shown_picture_), present);
  mark(12);
  drawing_->present(window_rect(), window_width_, window_height_);
  mark(13);

  if (debug_[kDumps] && list_) {
    trace(" ==== RENDSTATE STATISTICS ==== ");
    trace("  vp  : %u", list_->viewport_count);
    trace("  mv  : %u", list_->modelview_count);
    trace("  mat : %u", list_->material_count);
    trace("  tex : %u", list_->texhead_count);
    trace("  ls  : %u", list_->lightset_count);
  }
}

void Renderer::finish_list() {
  if (!pending_.list) return;
  PendingList copy = pending_;
  pending_ = PendingList{};
  mark(0);
  uint32_t count = wait_count(copy);
  if (count > fragment_capacity_ && grow_fragments(count)) draw_list(copy);
  drawing_->keep_picture(copy.slot, copy.keep);
}

void Renderer::upload_layers(bool present[2]) {
  for (unsigned k = 0; k < 2; ++k) {
    present[k] = layer_present(k) && layer_usable(k);
    if (!present[k]) continue;
    const LayerSetup& layer = words_.layers[k];
    if (debug_[kDumps]) {
      trace("uploading LAYER ena=%u keyed=%u above=%u (%u,%u) (%u,%u) fmt=%u", layer.enabled, layer.keyed,
            layer.above, layer.x0, layer.y0, layer.x1, layer.y1, layer.format);
    }
    if (layer.format == layer_format_[k] && !layer_changed_[k]) continue;
    layer_changed_[k] = 0;
    layer_format_[k] = layer.format;
    if (layer.format == 8) {
      drawing_->set_layer(k, LayerTexels::argb2101010, layer_texels_[k].data());
    } else {
      layer16_from_words(layer_texels_[k], layer16_);
      drawing_->set_layer(k, LayerTexels::argb1555, layer16_.data());
    }
  }
}

Compose Renderer::compose_values(const bool present[2]) const {
  uint32_t c = words_.combiner_word;
  uint32_t b = words_.blending_word;
  Compose v;
  v.front = compose_front(c);
  v.back = compose_back(c);
  v.factor = (b & (1u << 24)) ? static_cast<float>((b >> 16) & 0xFF) / 255.0f : 0.0f;
  if (v.front == 0 && v.back == 0) v.factor = 0.0f;
  v.layer1 = present[0] && v.front != 1 && v.back != 1;
  v.layer2 = present[1] && v.front != 2 && v.back != 2;
  auto source_multiplier = [&](uint8_t source) {
    if (source == 0 || !present[source - 1]) return 1.0f;
    return layer_multiplier(words_.layers[source - 1].format);
  };
  v.mult_f = source_multiplier(v.front);
  v.mult_b = source_multiplier(v.back);
  v.mult_1 = v.layer1 ? layer_multiplier(words_.layers[0].format) : 0.0f;
  v.mult_2 = v.layer2 ? layer_multiplier(words_.layers[1].format) : 0.0f;
  v.keyed_1 = words_.layers[0].keyed != 0;
  v.keyed_2 = words_.layers[1].keyed != 0;
  v.above_1 = words_.layers[0].above != 0;
  v.above_2 = words_.layers[1].above != 0;
  v.keyed_3d = words_.keyed_3d != 0;
  v.invert_f = (c >> 17) & 1;
  v.invert_b = (c >> 25) & 1;
  for (int i = 0; i < 4; ++i) v.clear[i] = static_cast<float>(words_.clear_colour[i]) / 255.0f;
  return v;
}

WindowRect Renderer::window_rect() const {
  const double w = window_width_;
  const double h = window_height_;
  const ScreenPlacement& p = placement_;
  WindowRect rect;
  if (p.width > 0 && p.height > 0 && 4 * h < 3 * w) {
    double s = std::min(h / p.area_height, w / p.area_width);
    double bw = p.width * p.area_width * s;
    double bh = p.height * p.area_height * s;
    double size = std::min(4 * bh / 3, bw);
    rect.x = static_cast<int32_t>(
        std::round((bw - size) / 2 + (w - p.area_width * s) / 2 + p.x * p.area_width * s));
    rect.y = static_cast<int32_t>(
        std::round((h - p.area_height * s) / 2 + p.y * p.area_height * s + (bh - 3 * size / 4) / 2));
    rect.width = static_cast<uint32_t>(std::round(size));
    rect.height = static_cast<uint32_t>(std::round(3 * size / 4));
    return rect;
  }
  if (window_height_ < 3 * window_width_ / 4) {
    rect.height = window_height_;
    rect.width = 4 * window_height_ / 3;
    rect.x = static_cast<int32_t>((window_width_ - rect.width) / 2);
    rect.y = 0;
  } else {
    rect.width = window_width_;
    rect.height = 3 * window_width_ / 4;
    rect.x = 0;
    rect.y = static_cast<int32_t>((window_height_ - rect.height) / 2);
  }
  return rect;
}

Renderer::ListSlot& Renderer::list_slot() {
  ListSlot* found = nullptr;
  for (ListSlot& slot : list_slots_) {
    if (slot.list == list_) {
      found = &slot;
      break;
    }
  }
  if (!found) {
    for (ListSlot& slot : list_slots_) {
      if (!slot.list) {
        slot.list = list_;
        found = &slot;
        break;
      }
    }
  }
  if (!found) renderer_fatal("a fourth display list");
  if (found->textures.size() < list_->texhead_count) found->textures.resize(list_->texhead_count, 0);
  return *found;
}

}  // namespace vesk

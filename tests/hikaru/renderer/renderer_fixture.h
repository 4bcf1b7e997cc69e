#pragma once

// A Renderer over a recording drawing and zeroed board memories, with small
// builders for display lists.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hikaru/renderer/renderer.h"
#include "drawing/display_list.h"
#include "support/recording_drawing.h"

namespace vesk::test {

// A viewport over the whole 640 x 480 screen (left, right, bottom, top), with
// a focal length of 320 pixels on both axes (a right angle across), the near
// plane at 1, the centre in the middle, and no depth queue.
inline GpuViewport plain_viewport(uint32_t depth_function = 0) {
  GpuViewport vp{};
  vp.clip[0] = 0;
  vp.clip[1] = 640;
  vp.clip[2] = 0;
  vp.clip[3] = 480;
  vp.clip[4] = 320;  // x focal length in pixels
  vp.clip[5] = 1;    // near plane
  vp.f2 = 320;       // y focal length in pixels
  vp.offset[0] = 320;
  vp.offset[1] = 240;
  vp.depth_function = depth_function;
  return vp;
}

inline GpuModelview identity() {
  GpuModelview mv{};
  for (int i = 0; i < 4; ++i) mv.m[i][i] = 1;
  return mv;
}

// The material flags word: shading mode, zblend, textured, alpha.
inline GpuMaterial material(uint32_t word_881, uint32_t word_a81 = 0) {
  GpuMaterial m{};
  m.word_881 = word_881;
  m.word_a81 = word_a81;
  return m;
}

inline GpuTexhead texhead(uint32_t word_0c1, uint32_t word_2c1, uint32_t slot) {
  GpuTexhead t{};
  t.word_0c1 = word_0c1;
  t.word_2c1 = word_2c1;
  t.slot = slot;
  t.flags = 7;
  return t;
}

// A valid slot word: row slot, column slot, bank.
inline uint32_t slot_word(uint32_t row_slot, uint32_t column_slot, uint32_t bank = 0) {
  return (row_slot << 24) | (column_slot << 16) | (bank << 12);
}

// The records a mesh is opened with; the indices are looked up or appended.
struct MeshState {
  GpuViewport viewport = plain_viewport();
  GpuMaterial material = vesk::test::material(0);
  GpuTexhead texhead = vesk::test::texhead(0, 0, 0);
  GpuLightset lightset{};
  GpuModelview modelview = identity();
  float depth_bias = 0;
  uint32_t pattern = 0;
};

// Opens a mesh of one triangle (or `triangles`) in [group][type].
inline GpuMesh& add_mesh(DisplayList& list, unsigned group, unsigned type, const MeshState& state = {},
                         uint32_t triangles = 1) {
  uint32_t viewport = list.add_viewport(state.viewport);
  uint32_t material = list.add_material(state.material);
  uint32_t texhead = list.add_texhead(state.texhead);
  uint32_t lightset = list.add_lightset(state.lightset, GpuLightTable{});
  uint32_t modelview = list.add_modelview(state.modelview);
  list.reserve();
  GpuMesh& mesh = list.open_mesh(group, type);
  mesh.viewport = viewport;
  mesh.material = material;
  mesh.texhead = texhead;
  mesh.lightset = lightset;
  mesh.modelview = modelview;
  mesh.second_modelview = modelview;
  mesh.instances = 1;
  mesh.polygon_type = type;
  mesh.depth_bias = state.depth_bias;
  mesh.pattern = state.pattern;
  mesh.first_index = list.index_count;
  mesh.triangles = triangles;
  for (uint32_t t = 0; t < triangles; ++t) {
    GpuVertex v{};
    v.position[2] = -10;
    uint32_t a = list.add_vertex(v);
    v.position[0] = 1;
    uint32_t b = list.add_vertex(v);
    v.position[1] = 1;
    uint32_t c = list.add_vertex(v);
    list.add_triangle(a, b, c);
  }
  return mesh;
}

class RendererTest : public testing::Test {
 protected:
  static constexpr size_t kFramebufferBytes = 8u << 20;

  RendererTest() : framebuffer_(kFramebufferBytes), bank0_(kBankBytes), bank1_(kBankBytes) {}

  void make(RendererSettings settings = {}) {
    auto drawing = std::make_unique<RecordingDrawing>();
    drawing_ = drawing.get();
    renderer_ = std::make_unique<Renderer>(std::move(drawing), framebuffer_, bank0_, bank1_, settings);
  }

  void SetUp() override { make(); }

  // One board frame that filled `list`, then its drawing.
  void frame(const DisplayList* list, const FrameWords& words = {}) {
    renderer_->set_filling(list);
    if (list) renderer_->frame_ended();
    renderer_->take_frame(number_++, ScreenPlacement{}, words);
    renderer_->draw_frame();
  }

  std::vector<uint8_t> framebuffer_;
  std::vector<uint8_t> bank0_;
  std::vector<uint8_t> bank1_;
  RecordingDrawing* drawing_ = nullptr;
  std::unique_ptr<Renderer> renderer_;
  uint32_t number_ = 1;
};

}  // namespace vesk::test

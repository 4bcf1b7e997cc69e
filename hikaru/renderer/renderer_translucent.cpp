// Drawing a display list viewport by viewport, polygon type by polygon type,
// and the translucent fragments counted on the card.

#include <cstdio>

#include "common/log.h"
#include "drawing/drawing_errors.h"
#include "hikaru/renderer/depth_bias.h"
#include "hikaru/renderer/hikaru_draw.h"
#include "hikaru/renderer/renderer.h"

namespace vesk {

namespace {

// The board draws its polygon types in this order; 0 and 7 are never drawn.
// Background polygons write no depth and drop only fully transparent texels;
// punch-through ones drop texels below half alpha; translucent ones are
// tested against the depth drawn so far but collected, not drawn.
struct PolytypeRow {
  uint32_t type;
  PolytypeSetup setup;
  uint32_t phase;  // of the profiler
};
constexpr PolytypeRow kPolytypes[] = {
    {5, {0, 0, 1.0f / 255.0f}, 2}, {4, {1, 1, 0.5f}, 3},  {1, {1, 1, -1.0f}, 4},
    {2, {1, 1, -1.0f}, 5},         {3, {1, 1, -1.0f}, 5}, {6, {0, 1, 1.0f / 255.0f}, 6},
};

// The types whose meshes may ask for the second depth family (background
// polygons write no depth and are not looked at).
constexpr uint32_t kFamilyScan[] = {4, 1, 2, 3, 6};

// The drawing's blend rows for background and translucent meshes: 2 + the
// material's blend mode.
constexpr uint8_t kMaterialBlendRow[4] = {2, 3, 4, 5};

}  // namespace

void Renderer::draw_viewports() {
  const DisplayList& list = *list_;
  drawing_slot_ = &list_slot();
  mark(1);
  SceneTrace scene_trace;
  scene_trace.trace_stream = debug_[kDumps] ? stdout : nullptr;
  scene_trace.no_ambient = debug_[kNoAmbient] != 0;
  scene_trace.no_diffuse = debug_[kNoDiffuse] != 0;
  drawing_->begin_scene(list, scene_trace);

  // The blend fields of a background or translucent mesh from its material.
  auto material_blend = [&](const GpuMesh& mesh) {
    if (mesh.material < list.material_count) {
      uint32_t blend = list.materials[mesh.material].word_a81 >> 16;
      mesh_setup_.blend_mode = blend & 3;
      mesh_setup_.weigh_by_alpha = (blend & 1) == 0;
      mesh_setup_.blend_index = kMaterialBlendRow[blend & 3];
    } else {
      mesh_setup_.blend_mode = 0;
      mesh_setup_.weigh_by_alpha = 1;
      mesh_setup_.blend_index = 2;
    }
  };

  for (uint32_t v = 0; v < DisplayList::kGroups; ++v) {
    mark(1);
    drawing_->begin_viewport();

    families_mode_ = 0;
    for (uint32_t type : kFamilyScan) {
      for (uint32_t i = 0; i < list.mesh_counts[v][type] && !families_mode_; ++i) {
        if (depth_bias_flagged(list.meshes[v][type][i].depth_bias)) families_mode_ = 1;
      }
      if (families_mode_) break;
    }
    if (families_mode_) drawing_->begin_families();

    for (const PolytypeRow& row : kPolytypes) {
      uint32_t t = row.type;
      uint32_t n = list.mesh_counts[v][t];
      if (n == 0) continue;
      if (debug_[kDumps]) trace("POLYTYPE %u: %u meshes", t, n);
      if (debug_[kOnlyPolytype] >= 0 && static_cast<uint32_t>(debug_[kOnlyPolytype]) != t) continue;
      if (debug_[kDumps]) trace(" ==== DRAWING VP %u, POLYTYPE %u ====", v, t);
      drawing_->begin_polytype(row.setup);
      families_depth_ = families_mode_ && row.setup.depth_write;
      mesh_setup_.blend_index = 0;
      mesh_setup_.weigh_by_alpha = 0;
      mark(row.phase);
      const GpuMesh* meshes = list.meshes[v][t];

      if (t != 6) {
        for (uint32_t i = 0; i < n; ++i) {
          const GpuMesh& mesh = meshes[i];
          if (t == 5) {
            material_blend(mesh);
          } else {
            // Meshes under a depth queue fade by their alpha.
            bool cue = false;
            if (mesh.viewport < list.viewport_count && mesh.polygon_type != 5 && mesh.polygon_type != 6 &&
                debug_[kNoFog] == 0) {
              const GpuViewport& vp = list.viewports[mesh.viewport];
              cue = vp.depth_queue_behind != 0 && vp.depth_queue_type == 0 && vp.depth_queue_p > 0 &&
                    vp.depth_queue_q > 0;
            }
            mesh_setup_.blend_index = cue ? 1 : 0;
          }
          draw_mesh(mesh);
        }
        drawing_->end_polytype();
        continue;
      }

      drawing_->begin_translucent();
      collecting_ = 1;
      uint32_t count = 0;
      for (;;) {
        drawing_->begin_collecting(v, pending_.slot);
        for (uint32_t i = 0; i < n; ++i) {
          material_blend(meshes[i]);
          draw_mesh(meshes[i]);
        }
        drawing_->end_collecting();
        if (!redrawing_) {
          // The count is read a frame later; what fitted is blended now.
          pending_.viewport_mask |= 1u << v;
          drawing_->request_count(v, pending_.slot);
          count = 1;
          break;
        }
        count = drawing_->read_count(v, pending_.slot);
        if (count > fragment_capacity_ && grow_fragments(count)) continue;
        break;
      }
      collecting_ = 0;
      mark(7);
      drawing_->blend_translucent(count != 0);
    }
  }
  families_mode_ = 0;
  families_depth_ = 0;
  drawing_->end_scene();
}

void Renderer::draw_list(const PendingList& pending) {
  const DisplayList* saved_list = list_;
  PendingList saved_pending = pending_;
  list_ = pending.list;
  pending_ = pending;
  redrawing_ = 1;
  last_texhead_ = 0xFFFFFFFF;
  if (!debug_[kSkipLists]) draw_viewports();
  mark(9);
  if (pending.blend_from < 0) {
    drawing_->end_list(pending.slot);
  } else {
    drawing_->end_list_blended(pending.slot, static_cast<unsigned>(pending.blend_from), pending.rate);
  }
  redrawing_ = 0;
  last_texhead_ = 0xFFFFFFFF;
  list_ = saved_list;
  pending_ = saved_pending;
  mark(0);
}

uint32_t Renderer::wait_count(const PendingList& pending) {
  uint32_t count = drawing_->wait_count(pending.slot, pending.viewport_mask);
  if (profiler_->in_frame()) profiler_->count_fragments(count);
  return count;
}

bool Renderer::grow_fragments(uint32_t needed) {
  uint32_t card = drawing_->fragment_capacity();
  uint32_t now = fragment_capacity_;
  uint32_t grown = grown_fragment_capacity(card, now, needed);
  if (now < grown) {
    log_info("renderer: more room for %u translucent fragments\n", needed);
    fragment_capacity_ = grown;
    drawing_->size_fragments(grown);
    return true;
  }
  if (!no_room_told_) {
    print_error_once("no room for %u translucent fragments, the card takes %u", needed, card);
    no_room_told_ = 1;
  }
  return false;
}

}  // namespace vesk

// One mesh of a display list: its program variant from the material,
// texhead, lightset and viewport, its texture and sampler, and whether it is
// drawn as flat 2D on the board's own pixel grid at higher scales.

#include <cmath>
#include <cstdio>
#include <vector>

#include "drawing/drawing_errors.h"
#include "hikaru/renderer/hikaru_draw.h"
#include "hikaru/renderer/renderer.h"

namespace vesk {

namespace {

// The index a mesh holds when it names no record of a kind; meshes are checked against it before
// their indices are compared with the list's counts.
constexpr uint32_t kNone = 0xFFFFFFFF;

// A light's shader type and attenuation from its flags, attenuation and
// direction.
MeshVariant::Light light_variant(const GpuLight& light, bool enabled) {
  // Attenuation type bits that are not zero decide alone. Otherwise an attenuation of exactly 1.0
  // in both terms gives att_type 4, and any other gives att_type 0 with the type from the position
  // and spot bits. For example, position, spot and cone bits set, attenuation type 0 and
  // attenuation {0.5, 2} give att_type 0 and type 2.
  MeshVariant::Light out;
  out.enabled = enabled;
  uint32_t f = light.flags;
  bool position = (f & GpuLight::kPositionSet) != 0;
  // A spot needs all three bits; the spot bit without the position bit leaves the light at type 0.
  bool spot = position && (f & GpuLight::kSpotSet) && (f & GpuLight::kConeOn);
  uint32_t attenuation = (f >> GpuLight::kAttenuationTypeShift) & 3;
  if (attenuation != 0) {
    out.att_type = attenuation;
    out.type = spot ? 2 : position ? 1 : 0;
    return out;
  }
  bool unit = light.attenuation[0] == 1.0f && light.attenuation[1] == 1.0f;
  out.att_type = unit ? 4 : 0;
  if (unit) {
    bool no_direction =
        light.direction[0] == 0.0f && light.direction[1] == 0.0f && light.direction[2] == 0.0f;
    // Type 3 needs the direction bit set and a direction that is exactly zero in all three
    // components; a unit-attenuation light with any other direction is type 0.
    out.type = (f & GpuLight::kDirectionSet) && no_direction ? 3 : 0;
  } else {
    out.type = spot ? 2 : position ? 1 : 0;
  }
  return out;
}

bool depth_queue_on(const GpuViewport& vp) {
  // All four conditions must hold. A zero or negative p or q, or a depth-queue type other than 0,
  // turns the cue off.
  return vp.depth_queue_behind != 0 && vp.depth_queue_type == 0 && vp.depth_queue_p > 0 &&
         vp.depth_queue_q > 0;
}

}  // namespace

void Renderer::trace_mesh_state(const GpuMesh& mesh) {
  const DisplayList& list = *list_;
  char text[512];
  // Each record is printed only when its index lies within the list's count, so kNone or a stale
  // index prints nothing for that record.
  if (mesh.viewport < list.viewport_count) {
    trace("RENDSTATE D %u vp:  %s", mesh.sequence, list.viewports[mesh.viewport].describe());
  }
  if (mesh.modelview < list.modelview_count) {
    const float(*m)[4] = list.modelviews[mesh.modelview].m;
    std::snprintf(text, sizeof text, "|%f %f %f %f| |%f %f %f %f| |%f %f %f %f| |%f %f %f %f|", m[0][0],
                  m[0][1], m[0][2], m[0][3], m[1][0], m[1][1], m[1][2], m[1][3], m[2][0], m[2][1], m[2][2],
                  m[2][3], m[3][0], m[3][1], m[3][2], m[3][3]);
    trace("RENDSTATE D %u mv:  %s", mesh.sequence, text);
  }
  if (mesh.material < list.material_count) {
    const GpuMaterial& t = list.materials[mesh.material];
    std::snprintf(
        text, sizeof text,
        "#%02X%02X%02X #%02X%02X%02X #%02X%02X%02X,%02X #%04X,%04X,%04X 081=%08X 881=%08X A81=%08X C81=%08X",
        t.diffuse[0], t.diffuse[1], t.diffuse[2], t.ambient[0], t.ambient[1], t.ambient[2], t.specular[0],
        t.specular[1], t.specular[2], t.specular[3], t.unknown[0], t.unknown[1], t.unknown[2], t.word_081,
        t.word_881, t.word_a81, t.word_c81);
    trace("RENDSTATE D %u mat: %s", mesh.sequence, text);
  }
  if (mesh.texhead < list.texhead_count) {
    trace("RENDSTATE D %u tex: %s", mesh.sequence, list.texheads[mesh.texhead].describe());
  }
  if (mesh.lightset < list.lightset_count) {
    trace("RENDSTATE D %u ls:  %s", mesh.sequence, describe_lights(list.lightsets[mesh.lightset]));
  }
}

MeshVariant Renderer::mesh_variant(const GpuMesh& mesh) {
  const DisplayList& list = *list_;
  MeshVariant variant;
  variant.has_pattern = (mesh.pattern & 0xF) != 0;
  variant.collect = collecting_ != 0;
  variant.families = families_depth_ != 0;
  // An index outside the list is as bad as none: the records it would name
  // are not there.
  bool missing = false;
  // An early return leaves only has_pattern, collect and families set; everything else keeps
  // MeshVariant's defaults.
  if (mesh.material == kNone || mesh.material >= list.material_count) {
    print_error_once("no material.");
    missing = true;
  }
  if (mesh.texhead == kNone || mesh.texhead >= list.texhead_count) {
    print_error_once("no texhead.");
    missing = true;
  }
  if (mesh.lightset == kNone || mesh.lightset >= list.lightset_count) {
    print_error_once("no lightset.");
    missing = true;
  }
  if (missing) return variant;

  uint32_t m = list.materials[mesh.material].word_881;
  const GpuLightset& ls = list.lightsets[mesh.lightset];
  const GpuViewport* vp = mesh.viewport < list.viewport_count ? &list.viewports[mesh.viewport] : nullptr;

  variant.has_texture = (m & (1u << 19)) && debug_[kNoTextures] == 0;
  // Bits 1-4 of the lightset mask turn lights 0-3 off. With all four set (0xF) the mesh is unlit.
  // For example, mask 0x06 gives off = 3: lights 0 and 1 are disabled and lights 2 and 3 are
  // enabled.
  uint32_t off = (ls.mask >> 1) & 0xF;
  variant.has_lighting = off != 0xF && (m & 0x30000) != 0 && debug_[kNoLighting] == 0;
  // Without a viewport, neither fog nor cue is set. Fog excludes a viewport whose depth queue is
  // behind, and the cue skips polygon types 5 and 6.
  if (debug_[kNoFog] == 0 && vp) {
    variant.has_fog = (m & (1u << 18)) && vp->depth_queue_behind == 0;
    variant.has_cue = depth_queue_on(*vp) && mesh.polygon_type != 5 && mesh.polygon_type != 6;
  }
  variant.alpha_mode = (m >> 20) & 1;
  variant.tex_mode = variant.has_texture ? texture_mode(list.texheads[mesh.texhead].word_2c1) : 0;
  if (variant.has_lighting) {
    variant.shading_mode = (m >> 16) & 3;
    for (unsigned i = 0; i < 4; ++i) variant.lights[i] = light_variant(ls.lights[i], ((off >> i) & 1) == 0);
  }
  return variant;
}

void Renderer::draw_mesh(const GpuMesh& mesh) {
  if (debug_[kDumps]) {
    trace("==== DRAWING MESH @%p (#vertices=%u #instances=%u 103alpha=%.3f addr=%08X) ====",
          static_cast<const void*>(&mesh), mesh.triangles * 3, mesh.instances, mesh.alpha, mesh.open_address);
    trace("RENDSTATE D @%p #instances = %u", static_cast<const void*>(&mesh), mesh.instances);
    trace_mesh_state(mesh);
  }
  mesh_setup_.variant = mesh_variant(mesh);
  // snap is cleared for every mesh; only place_flat_2d sets it again, after every triangle passes.
  mesh_setup_.snap = 0;
  // The texture is looked up only when the texhead differs from the last one. draw_frame and
  // apply_options reset last_texhead_ to kNone, so the first textured mesh of a frame or after a
  // scale change always looks its texture up.
  if (mesh_setup_.variant.has_texture && mesh.texhead != last_texhead_) {
    last_texhead_ = mesh.texhead;
    find_texture(mesh);
  }
  if (scale_ > 1 && upscale_mode_ != 0) place_flat_2d(mesh);
  drawing_->draw_mesh(mesh, mesh_setup_);
  if (profiler_->in_frame()) profiler_->count_mesh(uint64_t{mesh.triangles} * mesh.instances);
}

void Renderer::find_texture(const GpuMesh& mesh) {
  const GpuTexhead& t = list_->texheads[mesh.texhead];
  HostTexture handle = 0;
  // drawing_slot_ must be the slot of the list being drawn. list_slot sizes its textures to
  // texhead_count, so indexing by mesh.texhead stays in range.
  if (redrawing_) {
    // Drawing a list again: the textures it was drawn with, which the cache
    // may have dropped since (they are forgotten only after this).
    handle = drawing_slot_->textures[mesh.texhead];
  } else {
    TextureSlot slot = texture_slot(t.slot);
    if (slot.valid) {
      if (const TextureCache::Entry* entry = texture_cache_->look_up(slot.bank, slot.index, t)) {
        handle = entry->texture;
      } else {
        // mark(8) returns the phase it interrupted. The mark after make_texture returns to that
        // phase, and 0 outside a measured frame.
        uint32_t interrupted = profiler_->in_frame() ? profiler_->mark(8) : 0;
        handle = make_texture(t);
        mark(interrupted);
      }
    }
    // An invalid slot stores handle 0, so a redraw of this list also draws the mesh without a
    // texture.
    drawing_slot_->textures[mesh.texhead] = handle;
  }
  mesh_setup_.texture = handle;
  // Handle 0 gets sampler 0. Any other handle gets the cache's sampler for the key, so texheads
  // with equal keys share one sampler.
  mesh_setup_.sampler = handle == 0 ? 0 : texture_cache_->sampler(sampler_key(t.word_0c1, t.word_2c1));
}

HostTexture Renderer::make_texture(const GpuTexhead& t) {
  TextureSlot slot = texture_slot(t.slot);
  TextureRects rects = texture_rects(t.word_2c1, slot, texture_cache_->single_level);
  if (trace_stream_) {
    std::fprintf(trace_stream_, "\tHR: TEXUPLOAD %s\n", t.describe());
  }
  uint32_t format = texture_texel_format(t.word_2c1);
  int host_format = host_texel_format(format);
  // A format that makes no texture returns 0 without adding a cache entry, so each later lookup of
  // this texhead misses and comes back here.
  if (host_format < 0) return 0;
  // A texhead of the game's that reaches past its bank is drawn without a
  // texture rather than read out of bounds.
  const TexelRect& first = rects.levels[0];
  // Only level 0 is checked against its bank.
  if (first.x + first.width > kBankWidth || first.y + first.height > kBankHeight) {
    print_error_once("a texture outside its bank: %s", t.describe());
    return 0;
  }
  std::array<TextureLevel, kMaxTextureLevels> levels;
  // The widened levels must outlive make_texture's call to the drawing. The outer vector may
  // reallocate, but moving an inner vector keeps its buffer, so earlier data() pointers stay
  // valid.
  std::vector<std::vector<uint16_t>> widened;
  for (uint32_t k = 0; k < rects.count; ++k) {
    const TexelRect& r = rects.levels[k];
    if (format == 2) {
      widened.push_back(expand_i4(texture_cache_->bank(r.bank), r));
      // A 4-bit level doubles in each direction. For example, a 64 x 32 level becomes 128 x 64
      // 4-4-4-4 texels with a row length of 128, starting at (0, 0) of its own buffer.
      levels[k] = TextureLevel{widened.back().data(), r.width * 2, 0, 0, r.width * 2, r.height * 2};
    } else {
      // Other formats are read in place from the bank, with rows kBankWidth texels long and the
      // level at (x, y).
      levels[k] = TextureLevel{texture_cache_->bank(r.bank), kBankWidth, r.x, r.y, r.width, r.height};
    }
  }
  HostTexture handle = drawing_->make_texture(static_cast<TexelFormat>(host_format),
                                              std::span<const TextureLevel>(levels.data(), rects.count));
  // Only a texture the drawing made is cached; a failed one is made again at the next miss.
  if (handle != 0) texture_cache_->add(slot.bank, slot.index, t, handle, rects);
  return handle;
}

// A mesh drawn at a higher scale that lies flat on the screen (every vertex
// at one eye depth) is 2D art: it is drawn at the board's own resolution when
// the drawing can, else with its corners snapped to the 640 x 480 grid, so
// that its texels meet edge to edge as on the board.
void Renderer::place_flat_2d(const GpuMesh& mesh) {
  const DisplayList& list = *list_;
  // Native drawing needs upscale mode 2 and a drawing that can do it; in every other case the
  // corners are snapped.
  bool want_native = upscale_mode_ == 2 && drawing_->can_draw_native();
  bool want_snap = !want_native;
  if (mesh.modelview == kNone || mesh.viewport >= list.viewport_count) return;
  // Every instance reads its own modelview, so all instances' modelviews and all of the mesh's
  // indices must lie within the list. Any failed check returns and leaves the mesh drawn as usual.
  if (uint64_t{mesh.modelview} + mesh.instances > list.modelview_count) return;
  if (uint64_t{mesh.first_index} + uint64_t{mesh.triangles} * 3 > list.index_count) return;

  const GpuViewport& vp = list.viewports[mesh.viewport];
  const double c4 = vp.clip[4], c5 = vp.clip[5], f2 = vp.f2;
  const double ox = vp.offset[0], oy = vp.offset[1];
  // l and r are the horizontal extents at depth c5 for screen x 0 and 640, with ax and bx mapping
  // eye x into clip space. ay and by do the same vertically for rows 0 to 480, scaled by c5 / f2.
  const double l = -ox * c5 / c4, r = (640 - ox) * c5 / c4;
  const double ax = 2 * c5 / (r - l), bx = (r + l) / (r - l);
  const double s = c5 / f2, u = (oy - 480) * s;
  const double ay = 2 * c5 / (s * oy - u), by = (u + s * oy) / (s * oy - u);
  // Rounds to 1/256 of a pixel first, then to the nearest whole pixel with halves going down. For
  // example, 10.5 gives 10 and 10.6 gives 11.
  auto snap = [](double v) { return std::ceil(std::floor(v * 256 + 0.5) / 256 - 0.5); };

  for (uint32_t instance = 0; instance < mesh.instances; ++instance) {
    const float(*m)[4] = list.modelviews[mesh.modelview + instance].m;
    auto eye = [&](const GpuVertex& vertex, int row) {
      const float* p = vertex.position;
      return double(p[0]) * m[0][row] + double(p[1]) * m[1][row] + double(p[2]) * m[2][row] + m[3][row];
    };
    // first_z restarts with each instance, so instances may lie at different depths. For example,
    // a first z of -100 allows 0.001 of difference.
    double first_z = 0;
    for (uint32_t tri = 0; tri < mesh.triangles; ++tri) {
      double screen[3][2], snapped[3][2];
      for (int corner = 0; corner < 3; ++corner) {
        uint32_t index = list.indices[mesh.first_index + tri * 3 + corner];
        if (index >= list.vertex_count) return;
        const GpuVertex& vertex = list.vertices[index];
        if (vertex.edge != 0) return;
        double z = eye(vertex, 2);
        if (tri == 0 && corner == 0) first_z = z;
        if (std::fabs(z - first_z) > 1e-5 * std::fabs(first_z)) return;
        // In native mode only flatness and edge flags are checked; screen positions are not
        // needed.
        if (!want_snap) continue;
        double w = -z;
        // A vertex at or behind the eye, or a NaN depth, ends the check.
        if (!(w > 0)) return;
        double ex = eye(vertex, 0), ey = eye(vertex, 1);
        screen[corner][0] = ((ax * ex + bx * z) / w * 0.5 + 0.5) * 640;
        screen[corner][1] = ((ay * ey + by * z) / w * 0.5 + 0.5) * 480;
        snapped[corner][0] = snap(screen[corner][0]);
        snapped[corner][1] = snap(screen[corner][1]);
      }
      if (!want_snap) continue;
      auto area = [](const double(&p)[3][2]) {
        return (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
      };
      double a = area(screen), b = area(snapped);
      // Snapping that reverses a triangle's winding gives up. A triangle that snaps to zero area
      // does not.
      if ((a > 0 && b < 0) || (a < 0 && b > 0)) return;
    }
  }
  // Reached only when every triangle of every instance has passed.
  mesh_setup_.variant.native_2d = want_native;
  mesh_setup_.snap = want_snap;
}

}  // namespace vesk

// The list fingerprint: one 64-bit hash of everything a frame's display list
// would draw, printed per frame (LISTFP) and per mesh (LISTMESH), so that two
// runs, or two builds, can be compared frame by frame without pictures.

#include <cstdio>
#include <cstring>

#include "common/fnv1a.h"
#include "hikaru/renderer/renderer.h"

namespace vesk {

namespace {

// Every sub-hash and the frame hash start from this basis, so an empty part always hashes to the
// same value.
constexpr uint64_t kFnvBasis = kFnv1aBasis;

// Feeds all sizeof bytes of the value, as stored in memory, into the running hash.
template <typename T>
uint64_t fnv_value(uint64_t hash, const T& value) {
  return fnv1a(hash, &value, sizeof value);
}

}  // namespace

// Hashes groups, polytypes and meshes in list order. Each mesh gets seven separate hashes, of its
// own fields, viewport, modelviews, material, texhead, lightset and vertices, each begun from the
// basis so that a LISTMESH line shows which part differs. An index outside its table leaves that
// hash at the basis instead of reading it. The counts are written only through non-null pointers.
uint64_t Renderer::list_fingerprint(uint32_t* meshes_out, uint32_t* triangles_out) const {
  const DisplayList& list = *list_;
  uint64_t frame = kFnvBasis;
  uint32_t meshes = 0, triangles = 0;
  // LISTMESH lines are printed only for the one frame whose number equals a non-negative
  // list_trace_frame.
  bool print =
      settings_.list_trace_frame >= 0 && frame_number_ == static_cast<uint32_t>(settings_.list_trace_frame);
  for (uint32_t j = 0; j < DisplayList::kGroups; ++j) {
    // Seeding from the group and then the type makes two identical meshes in different groups or
    // types hash differently.
    uint64_t viewport_seed = fnv_value(kFnvBasis, j);
    for (uint32_t i = 0; i < DisplayList::kPolytypes; ++i) {
      uint64_t seed = fnv_value(viewport_seed, i);
      for (uint32_t k = 0; k < list.mesh_counts[j][i]; ++k) {
        const GpuMesh& mesh = list.meshes[j][i][k];
        uint64_t m = seed;
        for (uint32_t word : {mesh.open_address, mesh.close_address, mesh.triangles, mesh.instances})
          m = fnv_value(m, word);
        m = fnv_value(m, mesh.depth_bias);
        m = fnv_value(m, mesh.pattern);
        m = fnv_value(m, mesh.alpha);
        m = fnv_value(m, mesh.polygon_type);
        m = fnv_value(m, mesh.sequence);

        uint64_t vp = kFnvBasis;
        if (mesh.viewport < list.viewport_count) {
          // Every byte but the two spare ones after the ambient values.
          const GpuViewport& v = list.viewports[mesh.viewport];
          vp = fnv1a(vp, &v, offsetof(GpuViewport, spare));
          vp = fnv1a(vp, &v.flags, sizeof v.flags);
        }
        uint64_t mv = kFnvBasis;
        for (uint32_t n = 0; n < mesh.instances; ++n) {
          // The sum is done in 64 bits so that modelview plus n cannot wrap past the bound check.
          if (uint64_t{mesh.modelview} + n < list.modelview_count)
            mv = fnv_value(mv, list.modelviews[mesh.modelview + n]);
        }
        if (mesh.second_modelview < list.modelview_count)
          mv = fnv_value(mv, list.modelviews[mesh.second_modelview]);
        uint64_t mat = mesh.material < list.material_count
                           ? fnv_value(kFnvBasis, list.materials[mesh.material])
                           : kFnvBasis;
        uint64_t tex =
            mesh.texhead < list.texhead_count ? fnv_value(kFnvBasis, list.texheads[mesh.texhead]) : kFnvBasis;
        uint64_t ls = kFnvBasis;
        if (mesh.lightset < list.lightset_count) {
          const GpuLightset& set = list.lightsets[mesh.lightset];
          for (const GpuLight& light : set.lights) {
            // Every byte but the fourth colour value, which is always zero.
            ls = fnv1a(ls, &light, offsetof(GpuLight, colour) + 6);
            ls = fnv1a(ls, &light.spot, sizeof light - offsetof(GpuLight, spot));
          }
          ls = fnv1a(ls, &set.mask, 4);
          ls = fnv_value(ls, list.light_tables[mesh.lightset]);
        }
        uint64_t v = kFnvBasis;
        // Three indices per triangle, counted in 64 bits: 2 triangles read 6 indices from
        // first_index. Hashing stops at the first index or vertex out of range.
        for (uint64_t n = 0; n < uint64_t{mesh.triangles} * 3; ++n) {
          uint64_t at = mesh.first_index + n;
          if (at >= list.index_count || list.indices[at] >= list.vertex_count) break;
          v = fnv_value(v, list.vertices[list.indices[at]]);
        }
        // The fixed order matters: swapping two meshes' hashes changes the frame value.
        for (uint64_t h : {m, vp, mv, mat, tex, ls, v}) frame = fnv_value(frame, h);
        ++meshes;
        triangles += mesh.triangles;
        if (print) {
          std::fprintf(stderr,
                       "LISTMESH %u %u.%u.%u @%08X-%08X tris=%u m=%016llx vp=%016llx mv=%016llx mat=%016llx "
                       "tex=%016llx ls=%016llx v=%016llx\n",
                       mesh.sequence, j, i, k, mesh.open_address, mesh.close_address, mesh.triangles,
                       (unsigned long long)m, (unsigned long long)vp, (unsigned long long)mv,
                       (unsigned long long)mat, (unsigned long long)tex, (unsigned long long)ls,
                       (unsigned long long)v);
        }
      }
    }
  }
  // The colour and the two words are part of the fingerprint, so two frames with the same meshes
  // but a different clear or blend still differ.
  frame = fnv1a(frame, words_.clear_colour, 4);
  frame = fnv_value(frame, words_.blending_word);
  frame = fnv_value(frame, words_.combiner_word);
  if (meshes_out) *meshes_out = meshes;
  if (triangles_out) *triangles_out = triangles;
  return frame;
}

// The FRAMEBUFFER line goes to stdout every time, even with no list. LISTFP goes to stderr every
// frame that has a taken list while either trace setting is on.
void Renderer::trace_list() {
  if (settings_.framebuffer_trace) {
    std::printf("FRAMEBUFFER 781=%08X 181=%08X\n", words_.combiner_word, words_.blending_word);
  }
  if (!frame_taken_ || !list_ || !(settings_.framebuffer_trace || settings_.list_trace_frame >= 0)) return;
  uint32_t meshes = 0, triangles = 0;
  uint64_t fp = list_fingerprint(&meshes, &triangles);
  std::fprintf(stderr, "LISTFP frame=%u fp=%016llx meshes=%u tris=%u\n", frame_number_,
               (unsigned long long)fp, meshes, triangles);
}

}  // namespace vesk

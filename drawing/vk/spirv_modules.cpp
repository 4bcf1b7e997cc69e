/*
 * Looks up a shader module's SPIR-V words by its name in a fixed table built from the generated
 * headers. The search is linear and needs an exact match: "mesh.frag collecting" is its own entry,
 * not a variant of "mesh.frag". The returned span views the header's static word array, so it
 * stays valid for the whole program.
 */
#include "drawing/vk/spirv_modules.h"

#include <cstdint>

#include "blend_frag.h"
#include "compose_frag.h"
#include "compose_vert.h"
#include "mesh_collect_frag.h"
#include "mesh_families_frag.h"
#include "mesh_frag.h"
#include "mesh_geom.h"
#include "mesh_vert.h"
#include "picture_vert.h"
#include "pmx_frag.h"
#include "pmx_geom.h"
#include "pmx_list_frag.h"
#include "pmx_native_frag.h"
#include "pmx_native_list_frag.h"
#include "pmx_sort_frag.h"
#include "pmx_vert.h"
#include "present_frag.h"
#include "sort_frag.h"

namespace vesk::vk {

namespace {

struct Module {
  std::string_view name;
  std::span<const uint32_t> words;
};

// If two entries shared a name, only the first would ever be found.
const Module kModules[] = {
    {"picture.vert", spirv_picture_vert},
    {"blend.frag", spirv_blend_frag},
    {"compose.vert", spirv_compose_vert},
    {"compose.frag", spirv_compose_frag},
    {"present.frag", spirv_present_frag},
    {"mesh.vert", spirv_mesh_vert},
    {"mesh.geom", spirv_mesh_geom},
    {"mesh.frag", spirv_mesh_frag},
    {"mesh.frag collecting", spirv_mesh_collect_frag},
    {"mesh.frag two families", spirv_mesh_families_frag},
    {"sort.frag", spirv_sort_frag},
    {"pmx.vert", spirv_pmx_vert},
    {"pmx.geom", spirv_pmx_geom},
    {"pmx.frag", spirv_pmx_frag},
    {"pmx.frag native", spirv_pmx_native_frag},
    {"pmx.frag list", spirv_pmx_list_frag},
    {"pmx.frag native list", spirv_pmx_native_list_frag},
    {"pmx_sort.frag", spirv_pmx_sort_frag},
};

}  // namespace

std::span<const uint32_t> spirv_module(std::string_view name) {
  for (const Module& m : kModules) {
    if (m.name == name) return m.words;
  }
  // Callers test for an empty span to tell that the name is not built in.
  return {};
}

}  // namespace vesk::vk

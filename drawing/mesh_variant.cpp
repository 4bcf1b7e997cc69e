/*
 * Packs a mesh program's variant into its 64-bit key and back, and keeps the on-disk list of keys
 * met so far. from_key unpacks each field and then repacks it, so it returns only keys that key()
 * itself could have made. open_mesh_program_list gives the stream that append_mesh_program writes
 * to, and appending does nothing without one.
 */
#include "drawing/mesh_variant.h"

#include <cstring>

#include "common/files.h"
#include "common/log.h"

namespace vesk {

namespace {

// Light i starts at bit 8 + 6i, so the four lights fill bits 8-31 and light 3 ends just below fog
// at bit 32.
constexpr unsigned kLightShift = 8;
constexpr unsigned kLightBits = 6;
constexpr char kMeshListHeader[] = "vesk mesh programs 1\n";

}  // namespace

uint64_t MeshVariant::key() const {
  uint64_t k = uint64_t(has_texture) | uint64_t(has_lighting) << 1 | uint64_t(shading_mode) << 2 |
               uint64_t(alpha_mode) << 4 | uint64_t(tex_mode) << 5;
  for (unsigned i = 0; i < 4; ++i) {
    const Light& l = lights[i];
    unsigned at = kLightShift + i * kLightBits;
    // Within its six bits a light has enabled at 0, type at 1-2 and attenuation at 3-5: an enabled
    // spot (2) with no attenuation (4) gives 1 | 4 | 32 = 37, shifted up by its start.
    k |= (uint64_t(l.enabled) | uint64_t(l.type) << 1 | uint64_t(l.att_type) << 3) << at;
  }
  k |= uint64_t(has_fog) << 32 | uint64_t(has_cue) << 33 | uint64_t(collect) << 34 |
       uint64_t(has_pattern) << 35 | uint64_t(native_2d) << 36 | uint64_t(families) << 37;
  return k;
}

std::optional<MeshVariant> MeshVariant::from_key(uint64_t key) {
  MeshVariant v;
  v.has_texture = key & 1;
  v.has_lighting = key >> 1 & 1;
  v.shading_mode = key >> 2 & 3;
  v.alpha_mode = key >> 4 & 1;
  v.tex_mode = key >> 5 & 7;
  for (unsigned i = 0; i < 4; ++i) {
    uint64_t bits = key >> (kLightShift + i * kLightBits);
    v.lights[i].enabled = bits & 1;
    v.lights[i].type = bits >> 1 & 3;
    v.lights[i].att_type = bits >> 3 & 7;
    // Three bits can hold up to 7, but only 0-4 are attenuations.
    if (v.lights[i].att_type > 4) return std::nullopt;
  }
  v.has_fog = key >> 32 & 1;
  v.has_cue = key >> 33 & 1;
  v.collect = key >> 34 & 1;
  v.has_pattern = key >> 35 & 1;
  v.native_2d = key >> 36 & 1;
  v.families = key >> 37 & 1;
  if (v.tex_mode > 4 || v.key() != key) return std::nullopt;
  return v;
}

std::FILE* open_mesh_program_list(std::FILE* previous, const std::string& path) {
  if (previous) std::fclose(previous);
  bool ours = false;
  if (std::FILE* probe = open_regular_file(path)) {
    char line[64] = {};
    // fgets keeps the newline, so the first line must equal the header exactly, newline included;
    // a longer line or one without its newline does not match.
    ours = std::fgets(line, sizeof line, probe) && std::strcmp(line, kMeshListHeader) == 0;
    std::fclose(probe);
  }
  // A list is appended to only when the name is its own file; anything else
  // under the name (another file, a link planted there, hard or symbolic) is
  // replaced by a new list, never written through.
  std::FILE* list = ours ? open_for_append(path) : nullptr;
  if (list) return list;
  const std::span<const uint8_t> header(reinterpret_cast<const uint8_t*>(kMeshListHeader),
                                        std::strlen(kMeshListHeader));
  if (!replace_file(path, header)) return nullptr;
  list = open_for_append(path);
  if (!list) log_error("programs: cannot append to '%s'\n", path.c_str());
  return list;
}

void append_mesh_program(std::FILE* list, uint64_t key) {
  if (!list) return;
  std::fprintf(list, "%016llx\n", static_cast<unsigned long long>(key));
  std::fflush(list);
}

}  // namespace vesk

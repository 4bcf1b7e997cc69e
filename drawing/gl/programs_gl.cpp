/*
 * Builds GL programs either from source or from a disk cache of the driver's program binaries.
 * load_or_link_program is the single path: with a cache folder it reads name.bin, and it accepts
 * the binary only when the header, the card identity, the vertex and geometry text, and the
 * fragment text all match byte for byte. Otherwise it compiles from source and rewrites the file.
 * set_cache_folder must run before programs are loaded for the cache to be used, and it records
 * the identity that files are checked against. Mesh programs take their defines from a MeshVariant
 * and their file name from its key.
 */
#include "drawing/gl/programs_gl.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/byte_order.h"
#include "common/files.h"
#include "drawing/gl/gl_drawing.h"
#include "drawing/gl/gl_helpers.h"
#include "shaders/shader_sources.h"

namespace vesk {

namespace {

// The file starts with these 15 characters, without a terminator. Five little-endian u32 fields
// follow: the binary format at 15, then the identity, sources, fragment and binary lengths at 19,
// 23, 27 and 31.
constexpr char kProgramMagic[] = "vesk program 1\n";  // 15 bytes

}  // namespace

// NaN compares unequal to every float, itself included, so any comparison of a new value against
// these floats fails. ~0u marks each integer slot as holding no loaded value.
void GlMeshProgram::forget_uniforms() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  projection_viewport = light_lightset = light_viewport = loaded_modelview = loaded_modelview2 = ~0u;
  loaded_alpha_ref = loaded_depth_scale = loaded_sort_scale = loaded_scale = nan;
  loaded_weigh_by_alpha = loaded_snap = loaded_pattern = ~0u;
}

// Deletes every program in the map and closes the mesh program list when one is open.
GlPrograms::~GlPrograms() {
  glUseProgram(0);
  for (auto& [key, program] : programs) glDeleteProgram(program.program);
  if (list) std::fclose(list);
}

// For example, ("TEX_MODE", 3) adds "#define TEX_MODE 3\n".
void append_define(std::string& prefix, const char* name, unsigned value) {
  prefix += "#define ";
  prefix += name;
  prefix += ' ';
  prefix += std::to_string(value);
  prefix += '\n';
}

// Every define is written, zeros included. The text goes before both the vertex and the fragment
// source, so it is also part of what the cache compares.
std::string mesh_defines(const MeshVariant& v) {
  std::string p;
  append_define(p, "HAS_TEXTURE", v.has_texture);
  append_define(p, "HAS_LIGHTING", v.has_lighting);
  append_define(p, "SHADING_MODE", v.shading_mode);
  append_define(p, "ALPHA_MODE", v.alpha_mode);
  append_define(p, "TEX_MODE", v.tex_mode);
  // Lights 0 to 3 give HAS_LIGHT0, LIGHT0_TYPE, LIGHT0_ATT_TYPE, and so on.
  for (unsigned n = 0; n < 4; ++n) {
    const char digit[2] = {char('0' + n), 0};
    append_define(p, (std::string("HAS_LIGHT") + digit).c_str(), v.lights[n].enabled);
    append_define(p, (std::string("LIGHT") + digit + "_TYPE").c_str(), v.lights[n].type);
    append_define(p, (std::string("LIGHT") + digit + "_ATT_TYPE").c_str(), v.lights[n].att_type);
  }
  append_define(p, "HAS_FOG", v.has_fog);
  append_define(p, "HAS_CUE", v.has_cue);
  append_define(p, "COLLECT", v.collect);
  append_define(p, "HAS_PATTERN", v.has_pattern);
  append_define(p, "NATIVE_2D", v.native_2d);
  append_define(p, "FAMILIES", v.families);
  return p;
}

// Four lines, with a null string giving an empty line. Any change of vendor, renderer or version
// changes the identity, so the cached files no longer match.
std::string gl_card_identity() {
  std::string identity;
  for (GLenum which : {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION}) {
    const GLubyte* text = glGetString(which);
    if (text) identity += reinterpret_cast<const char*>(text);
    identity += '\n';
  }
  return identity;
}

namespace {

// The program from the file's binary when every check holds; 0 otherwise.
GLuint read_program_file(const Bytes& file, const std::string& identity, const std::string& sources,
                         std::string_view fragment) {
  // Rejects short files and a wrong magic before any header field is read.
  if (file.size() < kProgramFileHeader || std::memcmp(file.data(), kProgramMagic, 15) != 0) return 0;
  const uint32_t format = load_le32(&file[15]);
  const uint64_t i = load_le32(&file[19]), s = load_le32(&file[23]), f = load_le32(&file[27]),
                 b = load_le32(&file[31]);
  // Sizes summed in 64 bits: four u32 lengths cannot wrap round to the size.
  if (file.size() != kProgramFileHeader + i + s + f + b || b == 0) return 0;
  const uint8_t* at = file.data() + kProgramFileHeader;
  // Each length is checked before its memcmp, so the comparisons stay within the file, whose total
  // size was checked above.
  if (i != identity.size() || std::memcmp(at, identity.data(), i) != 0) return 0;
  at += i;
  if (s != sources.size() || std::memcmp(at, sources.data(), s) != 0) return 0;
  at += s;
  // The fragment is compared on its own because the sources string holds only the vertex and
  // geometry text.
  if (f != fragment.size() || std::memcmp(at, fragment.data(), f) != 0) return 0;
  at += f;
  GLuint program = glCreateProgram();
  // A binary takes the place of a link; a refusal shows up as a failed link status.
  glProgramBinary(program, format, at, GLsizei(b));
  GLint status = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (status == GL_TRUE) return program;
  // The driver refused the binary: compiled again and the file rewritten.
  glDeleteProgram(program);
  // Clears any error that the refused binary raised, so the next check_gl does not report it.
  glGetError();
  return 0;
}

// Writes only when the driver returns a binary. The layout matches read_program_file's, with each
// length stored as a u32.
void write_program_file(const std::string& path, GLuint program, const std::string& identity,
                        const std::string& sources, std::string_view fragment) {
  GLint length = 0;
  glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
  if (length <= 0) return;
  std::vector<uint8_t> binary(static_cast<size_t>(length));
  GLsizei written = 0;
  GLenum format = 0;
  glGetProgramBinary(program, length, &written, &format, binary.data());
  if (written <= 0) return;
  Bytes file(kProgramFileHeader);
  std::memcpy(file.data(), kProgramMagic, 15);
  store_le32(&file[15], format);
  store_le32(&file[19], uint32_t(identity.size()));
  store_le32(&file[23], uint32_t(sources.size()));
  store_le32(&file[27], uint32_t(fragment.size()));
  store_le32(&file[31], uint32_t(written));
  file.insert(file.end(), identity.begin(), identity.end());
  file.insert(file.end(), sources.begin(), sources.end());
  file.insert(file.end(), fragment.begin(), fragment.end());
  file.insert(file.end(), binary.begin(), binary.begin() + written);
  // A failed write has told its error; the program is used all the same.
  replace_file(path, file);
}

}  // namespace

// Without a cache folder every call compiles. Otherwise any change to the shader text, or to the
// defines before it, makes the file fail its checks and be replaced.
GLuint load_or_link_program(GlPrograms& programs, const GlFeatures& features, const std::string& name,
                            std::string_view vertex, std::string_view fragment, std::string_view geometry) {
  std::string sources(vertex);
  sources += geometry;
  if (programs.cache_folder.empty()) {
    ++programs.compiled;
    return link_program(features, vertex, fragment, geometry, false);
  }
  const std::string path = programs.cache_folder + "/" + name + ".bin";
  // A program binary is some hundreds of kilobytes; a file far larger is no
  // binary of ours and is not read whole.
  constexpr uint64_t kLargestProgramFile = 64u << 20;
  if (auto file = read_whole_file(path, kLargestProgramFile)) {
    if (GLuint program = read_program_file(*file, programs.card_identity, sources, fragment)) {
      ++programs.read_back;
      return program;
    }
  }
  ++programs.compiled;
  // Only the cached path passes true for the last argument.
  GLuint program = link_program(features, vertex, fragment, geometry, true);
  write_program_file(path, program, programs.card_identity, sources, fragment);
  return program;
}

// --- GlDrawing's programs ---

GlMeshProgram GlDrawing::make_mesh_program(const MeshVariant& v) {
  // The name is v.key() as 16 hex digits plus the NUL; for example, key 0x2A gives
  // "000000000000002a".
  const std::string prefix = mesh_defines(v);
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(v.key()));
  const std::string vertex = prefix + std::string(builtin_shader("mesh.vert"));
  const std::string fragment = prefix + std::string(builtin_shader("mesh.frag"));
  // Only native-2D variants get the geometry stage.
  const std::string_view geometry = v.native_2d ? builtin_shader("mesh.geom") : std::string_view();

  GlMeshProgram p;
  p.program = load_or_link_program(programs_, features_, name, vertex, fragment, geometry);
  auto at = [&](const char* uniform) { return glGetUniformLocation(p.program, uniform); };
  p.projection = at("u_projection");
  p.modelview = at("u_modelview");
  p.modelview2 = at("u_modelview2");
  p.depth_scale = at("u_depth_scale");
  p.sort_scale = at("u_sort_scale");
  p.snap = at("u_snap");
  p.scale = at("u_scale");
  for (unsigned n = 0; n < 4; ++n) {
    const std::string light = "u_lights[" + std::to_string(n) + "].";
    GlMeshProgram::Light& l = p.lights[n];
    l.position = at((light + "position").c_str());
    l.direction = at((light + "direction").c_str());
    l.color = at((light + "color").c_str());
    l.ambient = at((light + "ambient").c_str());
    l.extents = at((light + "extents").c_str());
    l.spot = at((light + "spot").c_str());
    l.cone = at((light + "cone").c_str());
    l.table = at((light + "table").c_str());
  }
  p.ambient = at("u_ambient");
  p.fog = at("u_fog");
  p.fog_color = at("u_fog_color");
  p.alpha_ref = at("u_alpha_ref");
  p.weigh_by_alpha = at("u_weigh_by_alpha");
  p.order = at("u_order");
  p.blend_mode = at("u_blend_mode");
  p.pattern = at("u_pattern");
  p.lod_bias = at("u_lod_bias");
  p.family = at("u_family");
  // ~0u stands for no scene seen yet.
  p.scene_stamp = ~0u;

  // Samplers on their fixed units; a variant without one sets location -1,
  // which GL ignores.
  glUseProgram(p.program);
  // Fixed units: texture 0, solid depth 6, last peel 7, eye 8, flagged eye 9.
  glUniform1i(at("u_texture"), 0);
  glUniform1i(at("u_solid_depth"), 6);
  glUniform1i(at("u_peel_last"), 7);
  glUniform1i(at("u_eye"), 8);
  glUniform1i(at("u_flagged_eye"), 9);
  check_gl("a mesh program");
  return p;
}

void GlDrawing::set_cache_folder(const std::string& folder) {
  programs_.cache_folder.clear();
  // Clearing first means an empty folder, or no program binary support, turns caching off.
  if (folder.empty() || !features_.program_binary) return;
  programs_.cache_folder = folder;
  programs_.card_identity = gl_card_identity();
}

void GlDrawing::set_mesh_program_list(const std::string& path) {
  // The handle from any earlier list is passed along with the new path, and the result replaces
  // it.
  programs_.list = open_mesh_program_list(programs_.list, path);
}

// Counts only programs held in the map.
bool GlDrawing::has_mesh_program(uint64_t key) { return programs_.programs.count(key) != 0; }

// The number of programs taken from cache files, beside the number compiled, since the counters
// were last reset.
uint32_t GlDrawing::programs_read_back() { return programs_.read_back; }
uint32_t GlDrawing::programs_compiled() { return programs_.compiled; }

}  // namespace vesk

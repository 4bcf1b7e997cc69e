// GlDrawing's scenes: a display list put on the card and drawn mesh by mesh
// into the 3D picture, each uniform and binding loaded only when it changes.

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "drawing/drawing_errors.h"
#include "drawing/gl/gl_drawing.h"
#include "drawing/gl/gl_helpers.h"

namespace vesk {

namespace {

// Rows of (source colour, destination colour, source alpha, destination
// alpha): replace, alpha blend (depth-cued meshes), then blend modes 0-3.
constexpr GLenum kBlendTable[6][4] = {
    {GL_ONE, GL_ZERO, GL_ZERO, GL_ZERO},
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA},
    {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA},
    {GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ZERO},
    {GL_ONE, GL_ONE, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA},
    {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA},
};

// 32 stipple patterns of 4 x 4 pixels, bit 0 the top left pixel; the
// Vulkan drawing uses the same table.
constexpr uint16_t kStipple[32] = {
    0xFFFF, 0xFBFE, 0xFAFA, 0x7ADA, 0x5A5A, 0x5258, 0x5050, 0x1040, 0x0000, 0x0401, 0x0505,
    0x8525, 0xA5A5, 0xADA7, 0xAFAF, 0xEFBF, 0xFFFF, 0xFDF7, 0xF5F5, 0xE5B5, 0xA5A5, 0xA4A1,
    0xA0A0, 0x8020, 0x0000, 0x0208, 0x0A0A, 0x1A4A, 0x5A5A, 0x5B5E, 0x5F5F, 0x7FDF,
};

// One step of the depth bias: the single-precision float nearest 0.0875 / 1024.
const float kDepthBiasStep = std::bit_cast<float>(0x38B33333u);

// The identity matrix, column-major as glUniformMatrix4fv reads it with transpose off;
// load_modelviews falls back to it when a mesh names no modelview or one past the list's end.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A float from game data as an integer, toward zero; NaN gives 0 and the
// rest saturates, where a plain conversion would be undefined.
int32_t trunc_int(float value) {
  // A NaN is the only float unequal to itself, so this test catches it before any comparison below
  // could let it through to the conversion.
  if (!(value == value)) return 0;
  // 2147483648 is 2^31 and is exact as a float; anything at or above it would overflow int32_t, so
  // 3e9 gives 2147483647, while 1e9 converts normally.
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  // The conversion truncates toward zero: 3.7 gives 3 and -3.7 gives -3.
  return int32_t(value);
}

// Plain equality, so a NaN in the loaded value never matches and the uniform is loaded; +0 and -0
// compare equal, so a change between them loads nothing.
bool same_float(float loaded, float value) { return loaded == value; }

// Whether a viewport's clipping planes make a projection; told when they do
// not. Written as "must be below" so that a NaN fails too.
bool viewport_usable(const GpuViewport& vp) {
  // clip[4] is taken as far and clip[5] as near, the same indices load_viewport and
  // load_projection read.
  const float far = vp.clip[4], near = vp.clip[5];
  // isfinite rejects NaN and both infinities; the near test is written negated so that a NaN near
  // also fails, while a near of exactly 0 passes here.
  if (!std::isfinite(far) || !std::isfinite(near) || !(near >= 0)) {
    print_error_once("non-positive viewport clipping planes: %s", vp.describe());
    return false;
  }
  // Each comparison is false for NaN, so any NaN plane fails. Left must be below right, bottom
  // below top, and near below the size of far: left 0 and right 640 pass, left 640 and right 640
  // fail.
  if (!(vp.clip[0] < vp.clip[1]) || !(vp.clip[2] < vp.clip[3]) || !(near < std::fabs(far))) {
    print_error_once("inverted viewport clipping planes: %s", vp.describe());
    return false;
  }
  return true;
}

}  // namespace

void GlDrawing::trace(const char* format, ...) {
  // With no trace stream the call returns at once; otherwise each line goes to that stream
  // prefixed by a tab and "HR: " and ended by a line feed.
  if (!trace_.trace_stream) return;
  std::fputs("\tHR: ", trace_.trace_stream);
  va_list args;
  va_start(args, format);
  std::vfprintf(trace_.trace_stream, format, args);
  va_end(args);
  std::fputc('\n', trace_.trace_stream);
}

void GlDrawing::upload_vertices(const GpuVertex* vertices, uint32_t vertex_count, const uint32_t* indices,
                                uint32_t index_count) {
  // The vertex array and its two buffers are made on the first upload only and reused by every
  // later scene; glBufferData below replaces their size and contents each time.
  if (!scene_array_) {
    glGenVertexArrays(1, &scene_array_);
    glGenBuffers(1, &scene_vertices_);
    glGenBuffers(1, &scene_indices_);
  }
  glBindVertexArray(scene_array_);
  glBindBuffer(GL_ARRAY_BUFFER, scene_vertices_);
  // The store is re-specified on every scene, hence GL_DYNAMIC_DRAW; a count of 0 with null data
  // gives an empty store, as the warm-up does for the indices.
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertex_count) * sizeof(GpuVertex), vertices, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, scene_indices_);
  // Indices are 32-bit, 4 bytes each, matching GL_UNSIGNED_INT and the byte offset first_index * 4
  // in draw_mesh.
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(index_count) * 4, indices, GL_DYNAMIC_DRAW);
  struct Attribute {
    GLint size;
    GLenum type;
    size_t offset;
  };
  // The position in this table is the attribute location the loop below enables; the names after
  // each entry are the shader inputs fed. i_alpha reads only the fourth byte of diffuse.
  const Attribute attributes[9] = {
      {3, GL_FLOAT, offsetof(GpuVertex, position)},             // i_position
      {3, GL_FLOAT, offsetof(GpuVertex, normal)},               // i_normal
      {3, GL_UNSIGNED_BYTE, offsetof(GpuVertex, diffuse)},      // i_diffuse
      {3, GL_FLOAT, offsetof(GpuVertex, material_colour)},      // i_ambient
      {4, GL_UNSIGNED_BYTE, offsetof(GpuVertex, specular)},     // i_specular
      {3, GL_UNSIGNED_BYTE, offsetof(GpuVertex, ambient)},      // i_color1
      {2, GL_FLOAT, offsetof(GpuVertex, texcoord)},             // i_texcoords
      {1, GL_UNSIGNED_BYTE, offsetof(GpuVertex, diffuse) + 3},  // i_alpha
      {1, GL_UNSIGNED_BYTE, offsetof(GpuVertex, edge)},         // i_second_mv
  };
  // The normalise flag is true exactly for byte attributes, so a byte of 255 reaches the shader as
  // 1.0 and 128 as about 0.502; float attributes pass unchanged.
  for (GLuint i = 0; i < 9; ++i) {
    glEnableVertexAttribArray(i);
    glVertexAttribPointer(i, attributes[i].size, attributes[i].type, attributes[i].type == GL_UNSIGNED_BYTE,
                          sizeof(GpuVertex), reinterpret_cast<const void*>(attributes[i].offset));
  }
  // The index buffer bound above is recorded in the vertex array, so binding scene_array_ again
  // later restores both buffers; unbinding keeps later buffer binds from changing it.
  glBindVertexArray(0);
  check_gl("the vertices");
}

void GlDrawing::begin_scene(const DisplayList& list, const SceneTrace& trace) {
  // The new counter makes every program's scene_stamp stale, so draw_mesh forgets each program's
  // loaded uniforms at its first use in this scene.
  ++scene_counter_;
  trace_ = trace;
  list_ = &list;
  // All ones marks no viewport loaded, so the first mesh always sets the scissor and front face.
  last_viewport_ = ~0u;
  forget_bound_texture();
  forget_bound_samplers();
  // No kBlendTable factor equals ~0u, so the first set_blend of the scene always issues
  // glBlendFuncSeparate.
  blend_[0] = ~0u;
  // With no current program, use_program binds one on its first call even when the key matches the
  // last scene's.
  program_ = nullptr;
  order_ = 0;
  upload_vertices(list.vertices, list.vertex_count, list.indices, list.index_count);

  glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer_);
  // target_ 2 is the main scene framebuffer; 0 and 1 are the family framebuffers that draw_mesh
  // switches to.
  target_ = 2;
  two_families_ = false;
  glViewport(0, 0, width(), height());
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // The scissor is off during the clear so the whole picture is cleared whatever rectangle the
  // last scene left; it is back on because load_viewport sets one per viewport.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
}

void GlDrawing::begin_viewport() {
  glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer_);
  glDepthMask(GL_TRUE);
  glDisable(GL_SCISSOR_TEST);
  // Only depth is cleared, so each viewport draws over the earlier viewports' colour without being
  // hidden by their depth.
  glClear(GL_DEPTH_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  two_families_ = false;
  target_ = 2;
}

void GlDrawing::begin_families() {
  const GLfloat zero[4] = {0, 0, 0, 0};
  const GLfloat far_depth = 1.0f;
  glDepthMask(GL_TRUE);
  glDisable(GL_SCISSOR_TEST);
  // Family 1 has its own depth; family 0 shares the main depth, which
  // begin_viewport cleared.
  glBindFramebuffer(GL_FRAMEBUFFER, family_framebuffers_[1]);
  // Only colour buffer 1 of each family framebuffer is cleared to zero; buffer 0 is left as it is.
  glClearBufferfv(GL_COLOR, 1, zero);
  // Cleared to 1.0, the far end, as begin_scene's glClearDepth, so the GL_LEQUAL test passes the
  // first fragment.
  glClearBufferfv(GL_DEPTH, 0, &far_depth);
  glBindFramebuffer(GL_FRAMEBUFFER, family_framebuffers_[0]);
  glClearBufferfv(GL_COLOR, 1, zero);
  glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer_);
  glEnable(GL_SCISSOR_TEST);
  two_families_ = true;
  target_ = 2;
}

void GlDrawing::begin_polytype(const PolytypeSetup& setup) {
  glEnable(GL_BLEND);
  glDisablei(GL_BLEND, 1);  // the eye output is written as it is
  // Row 0 of kBlendTable is plain replace; draw_mesh switches rows per mesh.
  set_blend(0);
  glDepthMask(setup.depth_write ? GL_TRUE : GL_FALSE);
  alpha_ref_ = setup.alpha_ref;
  // When off, draw_mesh uses a bias of 0, so the depth scale is exactly 1 and the family bit reads
  // 0.
  depth_bias_on_ = setup.depth_bias != 0;
  glBindVertexArray(scene_array_);
}

void GlDrawing::end_polytype() { check_gl("a polygon type"); }

void GlDrawing::end_scene() {
  glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer_);
  // Shared state goes back to defaults: the front face to CCW, since load_viewport may have left
  // CW, and sampler unit 0 to none with bound_sampler_ set to match, so the cache stays true.
  glBindVertexArray(0);
  glActiveTexture(GL_TEXTURE0);
  glBindSampler(0, 0);
  bound_sampler_ = 0;
  glDepthMask(GL_TRUE);
  glDisable(GL_SCISSOR_TEST);
  glFrontFace(GL_CCW);
  glViewport(0, 0, width(), height());
  // The display list is not read after the scene; draw_mesh and load_lights dereference list_ only
  // between begin_scene and here.
  list_ = nullptr;
  check_gl("a scene");
}

void GlDrawing::set_blend(unsigned row) {
  // An out-of-range row falls back to row 0, replace: row 7 draws as row 0.
  const GLenum* f = kBlendTable[row < 6 ? row : 0];
  // The four cached factors are compared first, so consecutive meshes with the same row issue no
  // GL call.
  if (f[0] == blend_[0] && f[1] == blend_[1] && f[2] == blend_[2] && f[3] == blend_[3]) return;
  glBlendFuncSeparate(f[0], f[1], f[2], f[3]);
  for (unsigned i = 0; i < 4; ++i) blend_[i] = f[i];
}

void GlDrawing::use_program(const MeshVariant& v, bool append_to_list) {
  const uint64_t key = v.key();
  // program_ null forces a lookup even when the key matches; otherwise the same key means the
  // bound program is already current.
  if (program_ && key == key_) return;
  variant_ = v;
  key_ = key;
  auto found = programs_.programs.find(key);
  if (found == programs_.programs.end()) {
    // Keys made by the warm-up are already in the map, so the list gets only keys first met while
    // drawing, each once per run.
    if (append_to_list) append_mesh_program(programs_.list, key);
    found = programs_.programs.emplace(key, make_mesh_program(v)).first;
  }
  // References into an unordered_map stay valid across later emplaces and rehashes, so program_
  // survives new programs being added.
  program_ = &found->second;
  glUseProgram(program_->program);
}

void GlDrawing::load_viewport(const GpuMesh& mesh, const GpuViewport& vp) {
  // last_viewport_ is one value for the whole drawing, since the scissor and front face are global
  // state rather than per-program uniforms.
  last_viewport_ = mesh.viewport;
  const float left = vp.clip[0], right = vp.clip[1], bottom = vp.clip[2], top = vp.clip[3];
  const float far = vp.clip[4], near = vp.clip[5];
  // scale_ multiplies the 640 x 480 game coordinates to the picture's pixels; 64-bit products
  // cannot overflow.
  const int64_t s = scale_;
  // A clip rectangle of negative size leaves the scissor as it is, and one
  // that starts off the picture is cut at its edge: a negative box is a GL
  // error, which would end the process on game data.
  const int64_t w = int64_t(trunc_int(right - left)) * s, h = int64_t(trunc_int(top - bottom)) * s;
  if (w >= 0 && h >= 0) {
    // GL puts the window origin at the bottom left while the game measures from the top at 480:
    // with top 480, bottom 0 and scale 2, y is 0 and h is 960.
    const int64_t x = int64_t(trunc_int(left)) * s, y = (480 - int64_t(trunc_int(top))) * s;
    // Left -10, right 100 at scale 1 gives x -10 and w 110, so the box starts at 0 with width -10
    // + 110 - 0 = 100.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    auto clamp_int = [](int64_t v) { return GLint(std::min<int64_t>(v, std::numeric_limits<GLint>::max())); };
    glScissor(clamp_int(x0), clamp_int(y0), clamp_int(std::max<int64_t>(x + w - x0, 0)),
              clamp_int(std::max<int64_t>(y + h - y0, 0)));
  }
  // A mirrored viewport turns the triangles over: the front face follows.
  glFrontFace((near / vp.f2) * (near / far) < 0 ? GL_CW : GL_CCW);
}

void GlDrawing::load_projection(GlMeshProgram& p, uint32_t index, const GpuViewport& vp,
                                const MeshVariant& v) {
  // Recorded per program, since each program holds its own projection uniform.
  p.projection_viewport = index;
  const float far = vp.clip[4], near = vp.clip[5], fy = vp.f2;
  if (trace_.trace_stream) trace("vp  = %s", vp.describe());
  const float cx = vp.offset[0], cy = vp.offset[1];
  const float a = near / far, b = near / fy;
  // Frustum bounds at the near plane from the 640 x 480 screen and the viewport's centre offset:
  // cx 320, cy 240 and near / far 0.5 give l -160, r 160.
  const float l = -cx * a, r = (640 - cx) * a, bt = (cy - 480) * b, t = cy * b;
  // The far plane is fixed at 100000 whatever the viewport's far clip; the matrix is a glFrustum
  // matrix in column-major order, m[8] and m[9] shifting an off-centre view.
  const float kFar = 100000.0f;
  float m[16] = {};
  m[0] = 2 * near / (r - l);
  m[5] = 2 * near / (t - bt);
  m[8] = (r + l) / (r - l);
  m[9] = (t + bt) / (t - bt);
  m[10] = -(kFar + near) / (kFar - near);
  m[11] = -1;
  m[14] = -(2 * kFar * near) / (kFar - near);
  glUniformMatrix4fv(p.projection, 1, GL_FALSE, m);
  const float P = vp.depth_queue_p, Q = vp.depth_queue_q;
  // When a variant has both cue and fog, the fog value below is written last and is the one kept.
  if (v.has_cue) glUniform2f(p.fog, near / Q, P);
  if (v.has_fog) {
    // The fog term needs both P and Q positive, since it divides by each; otherwise the fog
    // uniform is zeroed.
    if (P > 0 && Q > 0) {
      glUniform2f(p.fog, near / Q - 1 / P, P);
    } else {
      glUniform2f(p.fog, 0, 0);
    }
    glUniform3f(p.fog_color, vp.depth_queue_colour[0] / 255.0f, vp.depth_queue_colour[1] / 255.0f,
                vp.depth_queue_colour[2] / 255.0f);
  }
}

void GlDrawing::load_lights(GlMeshProgram& p, const GpuMesh& mesh) {
  // Both indices are recorded because the ambient term below depends on the viewport as well as
  // the lightset.
  p.light_lightset = mesh.lightset;
  p.light_viewport = mesh.viewport;
  const GpuLightset& set = list_->lightsets[mesh.lightset];
  const GpuLightTable& table = list_->light_tables[mesh.lightset];
  if (trace_.trace_stream)
    trace("lightset [%u] mask=%X = %s", mesh.lightset, (set.mask >> 1) & 0xF, describe_lights(set));
  // Ambient is black when the trace turns it off or the mesh names no viewport; otherwise the
  // viewport's 0-255 ambient becomes 0-1.
  if (trace_.no_ambient || mesh.viewport == ~0u) {
    glUniform3f(p.ambient, 0, 0, 0);
  } else {
    const uint16_t* a = list_->viewports[mesh.viewport].ambient;
    glUniform3f(p.ambient, a[0] / 255.0f, a[1] / 255.0f, a[2] / 255.0f);
  }
  for (unsigned i = 0; i < 4; ++i) {
    if (set.mask >> (1 + i) & 1) continue;  // off: the program does not read it
    const GpuLight& light = set.lights[i];
    const GlMeshProgram::Light& u = p.lights[i];
    glUniform3fv(u.position, 1, light.position);
    glUniform3fv(u.direction, 1, light.direction);
    if (trace_.no_diffuse) {
      glUniform3f(u.color, 0, 0, 0);
    } else {
      glUniform3f(u.color, light.colour[0] / 255.0f, light.colour[1] / 255.0f, light.colour[2] / 255.0f);
    }
    // Bits 7 to 10 of the flags in sixteenths: 8 gives 0.5, the largest, 15, gives 0.9375.
    glUniform1f(u.ambient, float((light.flags >> 7) & 0xF) * 0.0625f);
    glUniform2fv(u.extents, 1, light.attenuation);
    glUniform3fv(u.spot, 1, light.spot);
    glUniform2fv(u.cone, 1, light.cone);
    float points[16];
    // Table points are fixed-point with 1024 as 1.0: 512 gives 0.5.
    for (unsigned k = 0; k < 16; ++k) points[k] = table.points[i][k] / 1024.0f;
    glUniform1fv(u.table, 16, points);
  }
}

void GlDrawing::load_modelviews(GlMeshProgram& p, const GpuMesh& mesh, uint32_t instance) {
  const uint32_t count = list_->modelview_count;
  const uint32_t m2 = mesh.second_modelview;
  const float* first;
  const float* second;
  uint32_t m = mesh.modelview;
  if (m == ~0u) {
    p.loaded_modelview = ~0u;
    p.loaded_modelview2 = m2;
    print_error_once("attempting to draw with no modelview!");
    first = kIdentity;
    second = m2 < count ? &list_->modelviews[m2].m[0][0] : kIdentity;
  } else {
    // Instance i uses modelview m + i: modelview 5 with 3 instances draws with 5, 6 and 7, so the
    // range past m must lie in the list.
    m += instance;
    // Cached per program, so consecutive instances or meshes with the same pair load nothing.
    if (p.loaded_modelview == m && p.loaded_modelview2 == m2) return;
    p.loaded_modelview = m;
    p.loaded_modelview2 = m2;
    if (m < count) {
      first = &list_->modelviews[m].m[0][0];
      // A second modelview outside the list falls back to the first, so both uniforms always hold
      // a matrix.
      second = m2 < count ? &list_->modelviews[m2].m[0][0] : first;
    } else {
      print_error_once("a modelview outside its list: %u", m);
      first = kIdentity;
      second = m2 < count ? &list_->modelviews[m2].m[0][0] : kIdentity;
    }
  }
  if (trace_.trace_stream) {
    // snprintf truncates the text at 512 bytes rather than overrunning.
    char text[512];
    const float* f = first;
    std::snprintf(text, sizeof text, "|%f %f %f %f| |%f %f %f %f| |%f %f %f %f| |%f %f %f %f|", f[0], f[1],
                  f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13], f[14], f[15]);
    trace("mv  = [%u+%u] %s", mesh.modelview, instance, text);
  }
  glUniformMatrix4fv(p.modelview, 1, GL_FALSE, first);
  glUniformMatrix4fv(p.modelview2, 1, GL_FALSE, second);
}

void GlDrawing::draw_mesh(const GpuMesh& mesh, const MeshSetup& setup) {
  const MeshVariant& v = setup.variant;
  // Peeling draws the translucent meshes once a layer, from blend_translucent.
  if (peeling() && v.collect && !replaying_) {
    deferred_.push_back({&mesh, setup});
    return;
  }
  // A mesh that names records outside its list is not drawn with values from
  // outside it.
  const bool outside =
      mesh.viewport >= list_->viewport_count || (v.has_lighting && mesh.lightset >= list_->lightset_count);
  if (outside) {
    print_error_once("a mesh outside its list: vp %u, ls %u", mesh.viewport, mesh.lightset);
    return;
  }
  // The sum is taken in 64 bits so it cannot wrap: first index 10 with 3 triangles needs
  // index_count at least 19.
  if (uint64_t(mesh.first_index) + uint64_t(mesh.triangles) * 3 > list_->index_count) {
    print_error_once("a mesh outside its list: indices %u + %u x 3", mesh.first_index, mesh.triangles);
    return;
  }
  // The bias packs a depth step in its low 10 bits and the family in bit 10.
  const int32_t n = trunc_int(mesh.depth_bias);
  const GpuViewport& vp = list_->viewports[mesh.viewport];

  // The target: the family of the mesh's bias when the viewport holds both.
  const unsigned t = v.families ? unsigned(n >> 10 & 1) : 2u;
  // Collecting variants write to the fragment lists, so they never switch framebuffers.
  if (t != target_ && !v.collect) {
    target_ = t;
    if (t == 2) {
      glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer_);
    } else {
      glBindFramebuffer(GL_FRAMEBUFFER, family_framebuffers_[t]);
      glActiveTexture(GL_TEXTURE8);
      // Unit 8 gets the other family's eye picture: family 0 reads eye_pictures_[1] and family 1
      // reads eye_pictures_[0].
      glBindTexture(GL_TEXTURE_2D, eye_pictures_[1 - t]);
      glActiveTexture(GL_TEXTURE0);
    }
  }

  set_blend(setup.blend_index);
  use_program(v, true);
  // A viewport whose planes make no projection draws none of its meshes, as
  // on Vulkan (where the mesh's pipeline is made all the same).
  if (!viewport_usable(vp)) return;
  GlMeshProgram& p = *program_;
  // The first use of a program in a new scene forgets what it had loaded, since the values came
  // from an older list.
  if (p.scene_stamp != scene_counter_) {
    p.scene_stamp = scene_counter_;
    p.forget_uniforms();
  }

  if (v.has_pattern && mesh.pattern != p.loaded_pattern) {
    p.loaded_pattern = mesh.pattern;
    // The low 5 bits pick one of the 32 patterns, so pattern 33 draws as 1, while the cache
    // compares the full value.
    glUniform1ui(p.pattern, kStipple[mesh.pattern & 0x1F]);
  }
  if (!same_float(p.loaded_alpha_ref, alpha_ref_)) {
    p.loaded_alpha_ref = alpha_ref_;
    glUniform1f(p.alpha_ref, alpha_ref_);
  }
  if (p.loaded_weigh_by_alpha != setup.weigh_by_alpha) {
    p.loaded_weigh_by_alpha = setup.weigh_by_alpha;
    glUniform1f(p.weigh_by_alpha, setup.weigh_by_alpha ? 1.0f : 0.0f);
  }
  if (p.loaded_snap != setup.snap) {
    p.loaded_snap = setup.snap;
    glUniform1ui(p.snap, setup.snap);
  }
  // Only native 2D variants read the scale uniform.
  if (v.native_2d && !same_float(p.loaded_scale, float(scale_))) {
    p.loaded_scale = float(scale_);
    glUniform1f(p.scale, float(scale_));
  }

  if (mesh.viewport != last_viewport_) load_viewport(mesh, vp);
  if (p.projection_viewport != mesh.viewport) load_projection(p, mesh.viewport, vp, v);

  if (v.has_texture) {
    // The texture and sampler caches are shared by all programs; a sampler is bound only with a
    // nonzero texture.
    if (setup.texture != bound_texture_) {
      glBindTexture(GL_TEXTURE_2D, setup.texture);
      bound_texture_ = setup.texture;
    }
    if (setup.texture != 0 && setup.sampler != bound_sampler_) {
      glBindSampler(0, setup.sampler);
      bound_sampler_ = setup.sampler;
    }
  }

  if (v.has_lighting && (p.light_lightset != mesh.lightset || p.light_viewport != mesh.viewport)) {
    load_lights(p, mesh);
  }

  const int32_t bias = depth_bias_on_ ? n : 0;
  // Only the low 10 bits move the depth: bias 1030 scales as bias 6, 1 - 6 x kDepthBiasStep.
  const float depth_scale = 1.0f - float(bias & 0x3FF) * kDepthBiasStep;
  if (!same_float(p.loaded_depth_scale, depth_scale)) {
    p.loaded_depth_scale = depth_scale;
    glUniform1f(p.depth_scale, depth_scale);
  }
  if (v.collect) {
    // The sort scale uses the whole bias: 1030 gives 1 - 1030 / 65536.
    const float sort_scale = 1.0f - float(bias) * (1.0f / 65536.0f);
    if (!same_float(p.loaded_sort_scale, sort_scale)) {
      p.loaded_sort_scale = sort_scale;
      glUniform1f(p.sort_scale, sort_scale);
    }
    glUniform1ui(p.blend_mode, setup.blend_mode);
    // 0 when the viewport holds one family; otherwise -1 for bit 10 set and +1 for clear.
    glUniform1f(p.family, !two_families_ ? 0.0f : (bias >> 10 & 1) ? -1.0f : 1.0f);
  }

  // A mesh with 0 instances draws nothing.
  for (uint32_t i = 0; i < mesh.instances; ++i) {
    load_modelviews(p, mesh, i);
    if (v.collect) {
      // order_ counts triangles across every collected mesh and instance since begin_collecting
      // reset it, so each triangle gets a distinct order.
      glUniform1ui(p.order, order_);
      order_ += mesh.triangles;
    }
    // The index offset is in bytes, first_index x 4.
    glDrawElements(GL_TRIANGLES, GLsizei(mesh.triangles * 3), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(uintptr_t(mesh.first_index) * 4));
  }
}

// --- Warm-up ---

void GlDrawing::begin_preparing_programs() {
  // Three zero vertices sit at one point, giving a triangle of no area that draws no pixels.
  static const GpuVertex zero_vertices[3] = {};
  upload_vertices(zero_vertices, 3, nullptr, 0);
  // Collecting variants find their resources bound.
  if (!peeling()) {
    // Collecting programs are drawn during the warm-up too, so their storage blocks and image unit
    // must be bound.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, fragment_buffer_);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, count_buffers_[0]);
    glBindImageTexture(0, heads_, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  }
}

void GlDrawing::prepare_mesh_program(uint64_t key) {
  // A key that from_key does not accept is skipped.
  auto v = MeshVariant::from_key(key);
  if (!v) return;
  glBindVertexArray(scene_array_);
  glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer_);
  auto found = programs_.programs.find(key);
  // Unlike use_program, nothing is appended to the list, since these keys come from it.
  if (found == programs_.programs.end()) found = programs_.programs.emplace(key, make_mesh_program(*v)).first;
  // A zero-area triangle makes the driver finish the program.
  glUseProgram(found->second.program);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // glUseProgram changed the current program behind the cache, so program_ is cleared and the next
  // use_program rebinds.
  program_ = nullptr;
}

void GlDrawing::end_preparing_programs() {
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  // Errors from any warm-up draw are reported here, once for the whole warm-up.
  check_gl("preparing the programs");
}

}  // namespace vesk

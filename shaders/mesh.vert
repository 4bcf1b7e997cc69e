// The vertex stage of every mesh program. The variant's switches are
// constants defined in front of this text (HAS_TEXTURE, ..., FAMILIES).

#ifdef PEELING
// The 4.1 build matches the stages by name: the vertex stage's values go to
// the geometry stage (g_*) or straight to the fragment stage (q_*).
#if NATIVE_2D
#define p_position g_position
#define p_normal g_normal
#define p_diffuse g_diffuse
#define p_specular g_specular
#define p_color1 g_color1
#define p_ambient g_ambient
#define p_texcoords g_texcoords
#define p_alpha g_alpha
#else
#define p_position q_position
#define p_normal q_normal
#define p_diffuse q_diffuse
#define p_specular q_specular
#define p_color1 q_color1
#define p_ambient q_ambient
#define p_texcoords q_texcoords
#define p_alpha q_alpha
#endif
#endif

layout(location = 0) in vec3 i_position;
layout(location = 1) in vec3 i_normal;
layout(location = 2) in vec3 i_diffuse;
layout(location = 3) in vec3 i_ambient;
layout(location = 4) in vec4 i_specular;
layout(location = 5) in vec3 i_color1;
layout(location = 6) in vec2 i_texcoords;
layout(location = 7) in float i_alpha;
layout(location = 8) in float i_second_mv;

#ifdef VULKAN
// The variant's switches as specialization constants; the list's records
// from storage buffers and the mesh's values from push constants.
layout(constant_id = 0) const int GL_CLIP_SPACE = 1;

struct view_t {
  mat4 projection;
  vec2 fog;
  vec2 cue;
  vec3 fog_color;
  vec3 ambient;
};
layout(std430, set = 0, binding = 0) readonly buffer views_t {
  view_t u_views[];
};
layout(std430, set = 0, binding = 1) readonly buffer modelviews_t {
  mat4 u_modelviews[];
};
layout(push_constant) uniform mesh_t {
  uint u_view;
  uint u_mv;
  uint u_mv2;
  uint u_lightset;
  float u_depth_scale;
  float u_alpha_ref;
  float u_weigh_by_alpha;
  uint u_pattern;
  uint u_order;
  uint u_blend_mode;
  float u_sort_scale;
  uint u_snap;
  float u_scale;
  float u_family;
};
#define u_projection u_views[u_view].projection
#define u_modelview u_modelviews[u_mv]
#define u_modelview2 u_modelviews[u_mv2]

// A matrix times a vector as OpenGL on Mesa computes it: the columns times
// the vector's components, summed from the first column to the last, so
// that both drawings give the same positions.
vec4 times(mat4 m, vec4 v) {
  precise vec4 r = m[0] * v.x;
  r += m[1] * v.y;
  r += m[2] * v.z;
  r += m[3] * v.w;
  return r;
}
vec3 times(mat3 m, vec3 v) {
  precise vec3 r = m[0] * v.x;
  r += m[1] * v.y;
  r += m[2] * v.z;
  return r;
}
#else
uniform mat4 u_projection;
uniform mat4 u_modelview;
uniform mat4 u_modelview2;
uniform float u_depth_scale;
uniform uint u_snap;
#define times(m, v) ((m) * (v))
#endif

layout(location = 0) out vec4 p_position;
layout(location = 1) out vec3 p_normal;
layout(location = 2) out vec3 p_diffuse;
layout(location = 3) out vec4 p_specular;
layout(location = 4) out vec3 p_color1;
layout(location = 5) out vec3 p_ambient;
layout(location = 6) out vec2 p_texcoords;
layout(location = 7) out float p_alpha;
layout(location = 8) flat out vec2 p_corner0;
layout(location = 9) flat out vec2 p_corner1;
layout(location = 10) flat out vec2 p_corner2;

void main() {
  // The edge byte: bit 0 the second modelview, bit 6 no rotation, bit 7 no
  // translation.
  int which = int(i_second_mv * 255.0 + 0.5);
  vec4 position;
  vec3 normal;
  if (which == 1) {
    position = times(u_modelview2, vec4(i_position, 1.0));
    normal = times(mat3(u_modelview2), i_normal);
  } else if (which == 0) {
    position = times(u_modelview, vec4(i_position, 1.0));
    normal = times(mat3(u_modelview), i_normal);
  } else {
    mat4 m = (which & 1) != 0 ? u_modelview2 : u_modelview;
    if ((which & 0x40) == 0) {
      position.xyz = times(mat3(m), i_position);
      normal = times(mat3(m), i_normal);
    } else {
      position.xyz = i_position;
      normal = i_normal;
    }
    if ((which & 0x80) == 0) position.xyz += m[3].xyz;
    position.w = 1.0;
  }

  // The depth bias moves the whole point towards the eye, so that the pixel
  // it lands on stays the same.
  gl_Position = times(u_projection, vec4(position.xyz * u_depth_scale, 1.0));
#ifdef VULKAN
  // A card that clips z from 0 to w (no depth clip control) gets OpenGL's
  // -w to w range moved there, so that the same points are clipped.
  if (GL_CLIP_SPACE == 0) gl_Position.z = (gl_Position.z + gl_Position.w) * 0.5;
#endif

  if (u_snap != 0u) {
    // The corner to 1/256 of a hardware pixel, as the card rasterizes, then
    // each edge between the hardware pixels it covers (a centre on a left or
    // low edge taken in).
    const vec2 screen = vec2(640.0, 480.0);
    vec2 at = floor((gl_Position.xy / gl_Position.w * 0.5 + 0.5) * screen * 256.0 + 0.5) / 256.0;
    gl_Position.xy = (ceil(at - 0.5) / screen * 2.0 - 1.0) * gl_Position.w;
  }

  p_position = position;
  p_normal = normal;
  p_diffuse = i_diffuse;
  p_specular = i_specular;
  p_color1 = i_color1;
  p_ambient = i_ambient;
  p_texcoords = i_texcoords;
  p_alpha = i_alpha;
  p_corner0 = vec2(0.0);
  p_corner1 = vec2(0.0);
  p_corner2 = vec2(0.0);
}

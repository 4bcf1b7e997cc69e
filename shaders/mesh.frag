// The fragment stage of every mesh program (after fragment_lists.glsl). The
// variant's switches are constants defined in front of the text; branches on
// them fold away.

#if COLLECT && !defined(PEELING)
#ifdef VULKAN
layout(std430, set = 3, binding = 2) buffer count_t {
  uint u_count;
};
#else
layout(std430, binding = 1) buffer count_t {
  uint u_count;
};
#endif
#endif

struct light_t {
  vec3 position;
  vec3 direction;
  vec3 color;
  float ambient;
  vec2 extents;
  vec3 spot;
  vec2 cone;
  float table[16];
};

#ifdef VULKAN
// The variant's switches as specialization constants (COLLECT and FAMILIES
// pick the module instead); the list's records from storage buffers, the
// mesh's values from push constants.
layout(constant_id = 1) const int HAS_TEXTURE = 0;
layout(constant_id = 2) const int HAS_LIGHTING = 0;
layout(constant_id = 3) const int SHADING_MODE = 0;
layout(constant_id = 4) const int ALPHA_MODE = 0;
layout(constant_id = 5) const int TEX_MODE = 0;
layout(constant_id = 6) const int HAS_LIGHT0 = 0;
layout(constant_id = 7) const int HAS_LIGHT1 = 0;
layout(constant_id = 8) const int HAS_LIGHT2 = 0;
layout(constant_id = 9) const int HAS_LIGHT3 = 0;
layout(constant_id = 10) const int LIGHT0_TYPE = 0;
layout(constant_id = 11) const int LIGHT1_TYPE = 0;
layout(constant_id = 12) const int LIGHT2_TYPE = 0;
layout(constant_id = 13) const int LIGHT3_TYPE = 0;
layout(constant_id = 14) const int LIGHT0_ATT_TYPE = 0;
layout(constant_id = 15) const int LIGHT1_ATT_TYPE = 0;
layout(constant_id = 16) const int LIGHT2_ATT_TYPE = 0;
layout(constant_id = 17) const int LIGHT3_ATT_TYPE = 0;
layout(constant_id = 18) const int HAS_FOG = 0;
layout(constant_id = 19) const int HAS_CUE = 0;
layout(constant_id = 20) const int HAS_PATTERN = 0;
layout(constant_id = 21) const int NATIVE_2D = 0;

struct view_t {
  mat4 projection;
  vec2 fog;
  vec2 cue;
  vec3 fog_color;
  vec3 ambient;
};
struct lightset_t {
  light_t lights[4];
};
layout(std430, set = 0, binding = 0) readonly buffer views_t {
  view_t u_views[];
};
layout(std430, set = 0, binding = 2) readonly buffer lightsets_t {
  lightset_t u_lightsets[];
};
layout(set = 1, binding = 0) uniform texture2D u_texels;
layout(set = 2, binding = 0) uniform sampler u_sampling;
layout(set = 3, binding = 3) uniform sampler2D u_solid_depth;
layout(set = 3, binding = 4) uniform sampler2D u_eye;
layout(set = 3, binding = 5) uniform sampler2D u_flagged_eye;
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
#define u_lights u_lightsets[u_lightset].lights
#define u_ambient u_views[u_view].ambient
#define u_fog_color u_views[u_view].fog_color
#define u_fog (HAS_FOG != 0 ? u_views[u_view].fog : u_views[u_view].cue)
#define u_texture sampler2D(u_texels, u_sampling)
// normalize as OpenGL on Mesa computes it, so that both drawings light alike.
vec3 unit(vec3 v) { return v * inversesqrt(dot(v, v)); }
#else
uniform light_t u_lights[4];
uniform vec3 u_ambient;
uniform vec3 u_fog_color;
uniform vec2 u_fog;  // start and slope
uniform float u_alpha_ref;
uniform float u_weigh_by_alpha;
uniform float u_family;
uniform float u_depth_scale;
uniform float u_sort_scale;
uniform float u_scale;
uniform uint u_pattern;
uniform uint u_order;
uniform uint u_blend_mode;
uniform sampler2D u_texture;
uniform sampler2D u_solid_depth;
uniform sampler2D u_peel_last;
uniform sampler2D u_eye;
uniform sampler2D u_flagged_eye;
#define unit(v) normalize(v)
#endif

layout(location = 0) in vec4 q_position;
layout(location = 1) in vec3 q_normal;
layout(location = 2) in vec3 q_diffuse;
layout(location = 3) in vec4 q_specular;
layout(location = 4) in vec3 q_color1;
layout(location = 5) in vec3 q_ambient;
layout(location = 6) in vec2 q_texcoords;
layout(location = 7) in float q_alpha;
layout(location = 8) flat in vec2 p_corner0;
layout(location = 9) flat in vec2 p_corner1;
layout(location = 10) flat in vec2 p_corner2;

layout(location = 0) out vec4 fragColor;
// Collected fragments write no eye depth: the translucent types write no
// depth, and their fragments are not drawn where they are collected.
#if FAMILIES && !COLLECT
layout(location = 1) out vec4 fragEye;
#elif COLLECT && defined(PEELING)
layout(location = 1) out vec4 fragInfo;
#endif

vec4 position;
vec3 normal;
vec3 diffuse;
vec4 specular;
vec3 color1;
vec3 ambient;
vec2 texcoords;
float alpha;

// The point c on the inner side of the edge a to b; a point on the edge
// counts for the edges that face up, or right when level, so that a pixel
// centre shared by two triangles goes to one of them.
bool holds(vec2 a, vec2 b, vec2 c, float area) {
  float e = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  if (area < 0.0) e = -e;
  if (e != 0.0) return e > 0.0;
  vec2 d = area > 0.0 ? b - a : a - b;
  return d.y < 0.0 || (d.y == 0.0 && d.x > 0.0);
}

bool in_triangle(vec2 p) {
  vec2 e1 = p_corner1 - p_corner0;
  vec2 e2 = p_corner2 - p_corner0;
  float area = e1.x * e2.y - e1.y * e2.x;
  return area != 0.0 && holds(p_corner0, p_corner1, p, area) && holds(p_corner1, p_corner2, p, area) &&
         holds(p_corner2, p_corner0, p, area);
}

void apply_light(int n, int type, int att_type, vec3 N, inout vec3 diffuse_sum, inout vec3 specular_sum) {
  if (type == 3) {
    diffuse_sum += u_lights[n].color;
    return;
  }
  float distance;
  vec3 L;
  if (type == 0) {
    distance = length(u_lights[n].direction);
    L = u_lights[n].direction / distance;
  } else {
    vec3 delta = u_lights[n].position - position.xyz;
    distance = length(delta);
    L = delta / distance;
  }
  vec2 x = u_lights[n].extents;
  float attenuation;
  if (att_type == 0) {
    attenuation = clamp(x.x * (distance + x.y), 0.0, 1.0);
  } else if (att_type == 1) {
    attenuation = clamp(x.x * (distance * distance + x.y), 0.0, 1.0);
  } else if (att_type == 2) {
    attenuation = clamp(x.x * (1.0 / distance + x.y), 0.0, 1.0);
  } else if (att_type == 3) {
    attenuation = clamp(x.x * (1.0 / (distance * distance) + x.y), 0.0, 1.0);
  } else {
    attenuation = 1.0;
  }
  if (type == 2) {
    // The sixteen points of the light's table run from the cutoff to the cone
    // angle, with straight lines between; nothing is lit beyond the cutoff.
    float where = 15.0 * clamp((dot(L, unit(-u_lights[n].spot)) - u_lights[n].cone.x) * u_lights[n].cone.y,
                               0.0, 1.0);
    int point = min(int(where), 14);
    attenuation *= where > 0.0
                       ? mix(u_lights[n].table[point], u_lights[n].table[point + 1], where - float(point))
                       : 0.0;
  }
  float nl = dot(N, L);
  diffuse_sum += attenuation * (max(nl, 0.0) + u_lights[n].ambient) * u_lights[n].color;
  // The reflected ray against the view, not the half vector.
  float rv = dot(reflect(-L, N), -unit(position.xyz));
  if (nl > 0.0 && rv > 0.0) specular_sum += attenuation * pow(rv, 255.0 * specular.a) * u_lights[n].color;
}

void main() {
  position = q_position;
  normal = q_normal;
  diffuse = q_diffuse;
  specular = q_specular;
  color1 = q_color1;
  ambient = q_ambient;
  texcoords = q_texcoords;
  alpha = q_alpha;
  ivec2 pixel = ivec2(gl_FragCoord.xy);

  if (NATIVE_2D != 0) {
    // The card draws a pixel when its centre, in hardware pixels, lies in the
    // triangle; a pixel of the finer picture outside the triangle takes the
    // values at that centre.
    vec4 dx_position = dFdx(position), dy_position = dFdy(position);
    vec3 dx_normal = dFdx(normal), dy_normal = dFdy(normal);
    vec3 dx_diffuse = dFdx(diffuse), dy_diffuse = dFdy(diffuse);
    vec4 dx_specular = dFdx(specular), dy_specular = dFdy(specular);
    vec3 dx_color1 = dFdx(color1), dy_color1 = dFdy(color1);
    vec3 dx_ambient = dFdx(ambient), dy_ambient = dFdy(ambient);
    vec2 dx_texcoords = dFdx(texcoords), dy_texcoords = dFdy(texcoords);
    float dx_alpha = dFdx(alpha), dy_alpha = dFdy(alpha);
    vec2 at = gl_FragCoord.xy / u_scale;
    vec2 centre = floor(at) + 0.5;
    if (!in_triangle(centre)) discard;
    if (!in_triangle(at)) {
      vec2 d = (centre - at) * u_scale;
      position += dx_position * d.x + dy_position * d.y;
      normal += dx_normal * d.x + dy_normal * d.y;
      diffuse += dx_diffuse * d.x + dy_diffuse * d.y;
      specular += dx_specular * d.x + dy_specular * d.y;
      color1 += dx_color1 * d.x + dy_color1 * d.y;
      ambient += dx_ambient * d.x + dy_ambient * d.y;
      texcoords += dx_texcoords * d.x + dy_texcoords * d.y;
      alpha += dx_alpha * d.x + dy_alpha * d.y;
    }
  }

  if (HAS_PATTERN != 0) {
    // Bit 0 is the top left pixel of the 4 x 4 pattern, laid on the pixels
    // drawn (at a finer scale its dots are finer).
    ivec2 p = pixel & 3;
    if ((u_pattern >> uint((3 - p.y) * 4 + p.x) & 1u) == 0u) discard;
  }

  // The depth buffer holds the logarithm of the eye depth.
  float frag_depth = log2(1.0 + 1.0 / gl_FragCoord.w) * (1.0 / 24.0);
  gl_FragDepth = frag_depth;

#if FAMILIES
  {
    float eye_depth = 1.0 / (gl_FragCoord.w * u_depth_scale);
    float other = texelFetch(u_eye, pixel, 0).r;
    // The other family is nearer.
    if (other != 0.0 && eye_depth > other * 1.000001) discard;
#if !COLLECT
    fragEye = vec4(eye_depth, u_depth_scale, 0.0, 1.0);
#endif
  }
#endif

  vec3 base;
  if (HAS_TEXTURE != 0) {
    vec4 texel = texture(u_texture, texcoords);
    if (ALPHA_MODE != 0) {
      base = mix(diffuse, texel.rgb, alpha);
      alpha = texel.a;
    } else if (TEX_MODE == 1) {
      base = mix(diffuse, texel.rgb, texel.a);
    } else if (TEX_MODE == 2) {
      base = texel.rgb * color1;
      alpha = texel.a * alpha;
    } else if (TEX_MODE == 3) {
      base = diffuse;
      alpha = texel.a * alpha;
    } else if (TEX_MODE == 4) {
      base = mix(diffuse, color1, texel.rgb);
      alpha = texel.a * alpha;
    } else {
      base = texel.rgb;
      alpha = texel.a * alpha;
    }
  } else if (ALPHA_MODE != 0) {
    base = mix(diffuse, color1, alpha);
    alpha = 1.0;
  } else {
    base = diffuse;
  }

  vec4 colour;
  if (HAS_LIGHTING != 0) {
    vec3 diffuse_sum = vec3(0.0);
    vec3 specular_sum = vec3(0.0);
    vec3 ambient_term = SHADING_MODE == 1 ? u_ambient * ambient : vec3(0.0);
    vec3 emission = SHADING_MODE == 2 ? ambient : vec3(0.0);
    vec3 N = unit(normal);
    if (HAS_LIGHT0 != 0) apply_light(0, LIGHT0_TYPE, LIGHT0_ATT_TYPE, N, diffuse_sum, specular_sum);
    if (HAS_LIGHT1 != 0) apply_light(1, LIGHT1_TYPE, LIGHT1_ATT_TYPE, N, diffuse_sum, specular_sum);
    if (HAS_LIGHT2 != 0) apply_light(2, LIGHT2_TYPE, LIGHT2_ATT_TYPE, N, diffuse_sum, specular_sum);
    if (HAS_LIGHT3 != 0) apply_light(3, LIGHT3_TYPE, LIGHT3_ATT_TYPE, N, diffuse_sum, specular_sum);
    colour = vec4((ambient_term + diffuse_sum + emission) * base, alpha);
    if (SHADING_MODE != 3) colour.rgb += specular_sum * specular.rgb * (255.0 / 64.0);
  } else {
    colour = vec4(base, alpha);
  }

  if (colour.a <= u_alpha_ref) discard;

#if COLLECT
  {
    // Translucent fragments behind the other polygon types' depth are not
    // kept; that depth buffer has steps of 6e-8.
    float solid = texelFetch(u_solid_depth, pixel, 0).r;
    bool behind = frag_depth > solid + 3.0e-8;
    if (u_family != 0.0) {
      vec2 unflagged = texelFetch(u_eye, pixel, 0).xy;
      vec2 flagged = texelFetch(u_flagged_eye, pixel, 0).xy;
      bool by_flagged = flagged.x != 0.0 && (unflagged.x == 0.0 || flagged.x <= unflagged.x);
      float eye_depth = 1.0 / (gl_FragCoord.w * u_depth_scale);
      if (by_flagged && u_family < 0.0) {
        behind = eye_depth * u_depth_scale > flagged.x * flagged.y * 1.000001;
      } else if (by_flagged || (unflagged.x != 0.0 && u_family < 0.0)) {
        behind = eye_depth > (by_flagged ? flagged.x : unflagged.x) * 1.000001;
      }
    }
    if (frag_depth >= 1.0 || behind) discard;
  }
#endif

  vec4 result = colour;
  if (HAS_FOG != 0) {
    float fog = clamp((-position.z - u_fog.x) * u_fog.y, 0.0, 1.0);
    result.rgb = mix(colour.rgb, u_fog_color, fog);
  }
  if (HAS_CUE != 0) {
    float cue = clamp((-position.z - u_fog.x) * u_fog.y, 0.0, 1.0);
    if (cue >= 1.0) discard;
    result.a = 1.0 - cue;
  }
  // Before any clamp: a lit colour above 1 keeps its excess.
  if (u_weigh_by_alpha > 0.5) result.rgb *= result.a;

#if COLLECT
  // Sorted on the depth the mesh's depth bias gives among translucent
  // fragments, not the one it gives against the other polygon types.
  float sort_depth = log2(1.0 + u_sort_scale / (gl_FragCoord.w * u_depth_scale)) * (1.0 / 24.0);
  uint order = u_order + uint(gl_PrimitiveID);
#ifdef PEELING
  {
    float o = float(order);
    vec2 last = texelFetch(u_peel_last, pixel, 0).xy;
    if (!(last.x > sort_depth || (last.x == sort_depth && last.y < o))) discard;
    gl_FragDepth = sort_depth * 0.5;
    fragColor = clamp(result, 0.0, 1.0);
    fragInfo = vec4(float(u_blend_mode), o, sort_depth, 1.0);
  }
#else
  {
    uint n = atomicAdd(u_count, 1u);
    if (n < uint(u_nodes.length())) {
      u_nodes[n].color = clamp(result, 0.0, 1.0);
      u_nodes[n].depth = sort_depth;
      u_nodes[n].next = imageAtomicExchange(u_heads, pixel, n + 1u);
      u_nodes[n].order = order;
      u_nodes[n].mode = u_blend_mode;
    }
  }
#endif
#else
  fragColor = result;
#endif
}

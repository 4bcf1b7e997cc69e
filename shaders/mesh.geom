// The geometry stage of native 2D meshes: a screen-flat triangle becomes the
// box of whole hardware pixels around it, its values extended linearly over
// the box; the fragment stage keeps the pixels whose centres the triangle,
// as the card rounds its corners, covers.

#ifdef PEELING
#define p_position q_position
#define p_normal q_normal
#define p_diffuse q_diffuse
#define p_specular q_specular
#define p_color1 q_color1
#define p_ambient q_ambient
#define p_texcoords q_texcoords
#define p_alpha q_alpha
#endif

layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;

layout(location = 0) in vec4 g_position[];
layout(location = 1) in vec3 g_normal[];
layout(location = 2) in vec3 g_diffuse[];
layout(location = 3) in vec4 g_specular[];
layout(location = 4) in vec3 g_color1[];
layout(location = 5) in vec3 g_ambient[];
layout(location = 6) in vec2 g_texcoords[];
layout(location = 7) in float g_alpha[];
#ifdef VULKAN
// The vertex stage's corners (zero) are taken in, though not used, so that
// its outputs and these inputs match one for one.
layout(location = 8) flat in vec2 g_corner0[];
layout(location = 9) flat in vec2 g_corner1[];
layout(location = 10) flat in vec2 g_corner2[];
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

float cross2(vec2 a, vec2 b) { return a.x * b.y - a.y * b.x; }

void main() {
  const vec2 screen = vec2(640.0, 480.0);
  vec2 s[3];
  vec2 c[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = (gl_in[i].gl_Position.xy / gl_in[i].gl_Position.w * 0.5 + 0.5) * screen;
    c[i] = floor(s[i] * 256.0 + 0.5) / 256.0;
  }
  float area = cross2(s[1] - s[0], s[2] - s[0]);
  if (area == 0.0) return;

  vec2 lo = floor(min(c[0], min(c[1], c[2])));
  vec2 hi = ceil(max(c[0], max(c[1], c[2])));
  vec2 box[4] = vec2[4](lo, vec2(hi.x, lo.y), vec2(lo.x, hi.y), hi);
  if (area < 0.0) {
    // The same winding as the triangle.
    vec2 t = box[1];
    box[1] = box[2];
    box[2] = t;
  }
  float w0 = gl_in[0].gl_Position.w;
  float z0 = gl_in[0].gl_Position.z;
  for (int k = 0; k < 4; ++k) {
    vec2 p = box[k];
    float w1 = ((p.x - s[0].x) * (s[2].y - s[0].y) - (p.y - s[0].y) * (s[2].x - s[0].x)) / area;
    float w2 = ((s[1].x - s[0].x) * (p.y - s[0].y) - (s[1].y - s[0].y) * (p.x - s[0].x)) / area;
    float w = 1.0 - w1 - w2;
    p_position = w * g_position[0] + w1 * g_position[1] + w2 * g_position[2];
    p_normal = w * g_normal[0] + w1 * g_normal[1] + w2 * g_normal[2];
    p_diffuse = w * g_diffuse[0] + w1 * g_diffuse[1] + w2 * g_diffuse[2];
    p_specular = w * g_specular[0] + w1 * g_specular[1] + w2 * g_specular[2];
    p_color1 = w * g_color1[0] + w1 * g_color1[1] + w2 * g_color1[2];
    p_ambient = w * g_ambient[0] + w1 * g_ambient[1] + w2 * g_ambient[2];
    p_texcoords = w * g_texcoords[0] + w1 * g_texcoords[1] + w2 * g_texcoords[2];
    p_alpha = w * g_alpha[0] + w1 * g_alpha[1] + w2 * g_alpha[2];
    p_corner0 = c[0];
    p_corner1 = c[1];
    p_corner2 = c[2];
    gl_Position = vec4((p / screen * 2.0 - 1.0) * w0, z0, w0);
    gl_PrimitiveID = gl_PrimitiveIDIn;
    EmitVertex();
  }
  EndPrimitive();
}

// Native 2D for the Neon 250: a screen-flat triangle becomes the box of whole
// chip pixels around it, its values extended linearly over the box, all of
// it at corner 0's depth; the fragment stage keeps the pixels whose chip
// pixel centres the triangle covers, with its corners placed as the chip
// places them (1/256 of a pixel).

layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;

layout(location = 0) noperspective in vec4 v_color[];
layout(location = 1) noperspective in vec4 v_offset[];
layout(location = 2) in vec2 v_uv[];

layout(location = 0) noperspective out vec4 q_color;
layout(location = 1) noperspective out vec4 q_offset;
layout(location = 2) out vec2 q_uv;
layout(location = 3) flat out vec2 q_corner0;
layout(location = 4) flat out vec2 q_corner1;
layout(location = 5) flat out vec2 q_corner2;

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
    // The strip keeps the triangle's winding.
    vec2 t = box[1];
    box[1] = box[2];
    box[2] = t;
  }
  float w0 = gl_in[0].gl_Position.w;
  float z0 = gl_in[0].gl_Position.z;
  for (int k = 0; k < 4; ++k) {
    vec2 p = box[k];
    float w1 = cross2(p - s[0], s[2] - s[0]) / area;
    float w2 = cross2(s[1] - s[0], p - s[0]) / area;
    float w = 1.0 - w1 - w2;
    q_color = w * v_color[0] + w1 * v_color[1] + w2 * v_color[2];
    q_offset = w * v_offset[0] + w1 * v_offset[1] + w2 * v_offset[2];
    q_uv = w * v_uv[0] + w1 * v_uv[1] + w2 * v_uv[2];
    q_corner0 = c[0];
    q_corner1 = c[1];
    q_corner2 = c[2];
    gl_Position = vec4((p / screen * 2.0 - 1.0) * w0, z0, w0);
    gl_PrimitiveID = gl_PrimitiveIDIn;
    EmitVertex();
  }
  EndPrimitive();
}

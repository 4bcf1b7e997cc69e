// The quad of the final picture: corners in 0-1 mapped to (2x - 1, 1 - 2y).

#ifdef VULKAN
const mat4 u_projection = mat4(vec4(2.0, 0.0, 0.0, 0.0), vec4(0.0, -2.0, 0.0, 0.0), vec4(0.0, 0.0, -1.0, 0.0),
                               vec4(-1.0, 1.0, 0.0, 1.0));
// The drawing's quad as a strip, with the texture coordinates it has on OpenGL.
const vec2 corners[4] = vec2[4](vec2(1.0, 0.0), vec2(0.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));
const vec2 corner_texcoords[4] = vec2[4](vec2(1.0, 1.0), vec2(0.0, 1.0), vec2(1.0, 0.0), vec2(0.0, 0.0));
#else
layout(location = 0) in vec3 i_position;
layout(location = 1) in vec2 i_texcoords;
uniform mat4 u_projection = mat4(vec4(2.0, 0.0, 0.0, 0.0), vec4(0.0, -2.0, 0.0, 0.0), vec4(0.0, 0.0, -1.0, 0.0),
                                 vec4(-1.0, 1.0, 0.0, 1.0));
#endif

layout(location = 0) out vec2 p_texcoords;

void main() {
#ifdef VULKAN
  gl_Position = u_projection * vec4(corners[gl_VertexIndex], 0.0, 1.0);
  p_texcoords = corner_texcoords[gl_VertexIndex];
#else
  gl_Position = u_projection * vec4(i_position, 1.0);
  p_texcoords = i_texcoords;
#endif
}

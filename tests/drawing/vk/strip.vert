#version 450
// Two triangles of a strip that cover the whole target.
void main() {
  vec2 p = vec2(gl_VertexIndex & 1, (gl_VertexIndex >> 1) & 1);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}

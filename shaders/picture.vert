// One triangle over the whole picture from the vertex index alone: the
// corners (-1, -1), (3, -1), (-1, 3). Drawn with three vertices and no vertex
// data by every pass that works on whole pictures.

void main() {
#ifdef VULKAN
  int i = gl_VertexIndex;
#else
  int i = gl_VertexID;
#endif
  gl_Position = vec4(float((i & 1) * 4 - 1), float((i >> 1) * 4 - 1), 0.0, 1.0);
}

#version 450
// Reading gl_PrimitiveID makes glslang declare the Geometry capability.
layout(location = 0) out vec4 colour;
void main() {
  colour = vec4(float(gl_PrimitiveID + 1) / 255.0, 0.0, 0.0, 1.0);
}

#version 450
// The sum of the two bound images, texel for texel.
layout(binding = 0) uniform sampler2D first;
layout(binding = 1) uniform sampler2D second;
layout(location = 0) out vec4 colour;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  colour = texelFetch(first, p, 0) + texelFetch(second, p, 0);
}

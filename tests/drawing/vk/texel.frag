#version 450
// One level of a texture, texel for texel.
layout(binding = 0) uniform sampler2D tex;
layout(push_constant) uniform Level {
  int level;
};
layout(location = 0) out vec4 colour;
void main() {
  colour = texelFetch(tex, ivec2(gl_FragCoord.xy), level);
}

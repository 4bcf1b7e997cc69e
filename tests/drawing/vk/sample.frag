#version 450
// A texture sampled with `step` texture widths a pixel, so that its mip
// level is chosen by the sampler.
layout(binding = 0) uniform sampler2D tex;
layout(push_constant) uniform Step {
  float step;
};
layout(location = 0) out vec4 colour;
void main() {
  colour = texture(tex, gl_FragCoord.xy * step);
}

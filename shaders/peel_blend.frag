// One peeled translucent layer blended over the accumulated colour with the
// arithmetic of the sort pass (OpenGL 4.1). u_last holds, per pixel, the
// depth and order of the last fragment blended (depth 2.0: none yet);
// u_info = (blend mode, order, depth, 1) where this layer has a fragment.

uniform sampler2D u_below;
uniform sampler2D u_color;
uniform sampler2D u_last;
uniform sampler2D u_layer;
uniform sampler2D u_info;

layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 fragLast;

void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  vec4 last = texelFetch(u_last, pixel, 0);
  // Held as 0-255 per channel; nothing fused or reordered.
  precise vec4 colour =
      last.x == 2.0 ? floor(texelFetch(u_below, pixel, 0) * 255.0 + 0.5) : texelFetch(u_color, pixel, 0);
  vec4 info = texelFetch(u_info, pixel, 0);
  if (info.a > 0.5) {
    vec4 src = texelFetch(u_layer, pixel, 0);
    precise float through = colour.a * (1.0 - src.a);
    int mode = int(info.x);
    if (mode == 1) {
      colour = vec4(src.rgb * colour.rgb, 0.0);
    } else if (mode == 2) {
      colour = vec4(src.rgb * 255.0 + colour.rgb, through);
    } else {
      colour = vec4(src.rgb * 255.0 + colour.rgb * (1.0 - src.a), through);
    }
    colour = floor(clamp(colour, 0.0, 255.0) + 0.5);
    last = vec4(info.z, info.y, 0.0, 0.0);
  }
  fragColor = colour;
  fragLast = last;
}

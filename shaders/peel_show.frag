// The accumulated colour of the peeled layers over the 3D picture: pixels
// where no layer had a fragment (last depth still 2.0) are left alone.

uniform sampler2D u_color;
uniform sampler2D u_last;

layout(location = 0) out vec4 fragColor;

void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  if (texelFetch(u_last, pixel, 0).x == 2.0) discard;
  fragColor = texelFetch(u_color, pixel, 0) / 255.0;
}

#pragma once

// Presets and shader files written into a fresh folder for the filter tests,
// and the shaders they use: a plain copy of the input, the texture
// coordinate as colour, a fill from parameters, and a probe that writes the
// values a pass is given into a floating-point picture, three per texel.

#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace vesk::test {

// One pass file: a vertex stage that passes VertexCoord through the matrix
// and TexCoord on, and a fragment stage of `declarations` and `body` writing
// `color` (a pass that samples its input declares `Texture` there: an unused
// sampler keeps binding 0 in the modules glslang makes).
inline std::string filter_shader(const std::string& declarations, const std::string& body,
                                 const std::string& version = "#version 330") {
  return version +
         "\n#if defined(VERTEX)\n"
         "in vec4 VertexCoord;\nin vec4 TexCoord;\nout vec2 uv;\nuniform mat4 MVPMatrix;\n"
         "void main() {\n  gl_Position = MVPMatrix * VertexCoord;\n  uv = TexCoord.xy;\n}\n"
         "#elif defined(FRAGMENT)\n"
         "in vec2 uv;\nout vec4 color;\n" +
         declarations + "\nvoid main() {\n" + body + "\n}\n#endif\n";
}

inline const std::string kCopyShader = filter_shader("uniform sampler2D Texture;", "  color = texture(Texture, uv);");
inline const std::string kCoordinateShader = filter_shader("", "  color = vec4(uv, 0.0, 1.0);");
// Red counts frames in 8-bit steps.
inline const std::string kFrameShader =
    filter_shader("uniform int FrameCount;", "  color = vec4(float(FrameCount) / 255.0, 0.0, 0.0, 1.0);");

// The values a pass is given, three to a texel from x = 0 (the pass should
// be 16 x 1, absolute, with floating-point texels).
inline const std::string kProbeShader = filter_shader(
    "uniform sampler2D Texture;\nuniform mat4 MVPMatrix;\nuniform vec2 InputSize;\nuniform vec2 TextureSize;\nuniform vec2 OutputSize;\n"
    "uniform vec2 OrigInputSize;\nuniform vec2 OrigTextureSize;\n"
    "uniform vec2 Pass1InputSize;\nuniform vec2 Pass1TextureSize;\n"
    "uniform vec2 Pass2InputSize;\nuniform vec2 Pass2TextureSize;\n"
    "uniform int FrameCount;\nuniform int FrameDirection;\n"
    "uniform sampler2D OrigTexture;\nuniform sampler2D Pass1Texture;\nuniform sampler2D Pass2Texture;\n",
    "  int k = int(gl_FragCoord.x);\n"
    "  vec3 v = vec3(0.0);\n"
    "  if (k == 0) v = vec3(InputSize, float(FrameCount));\n"
    "  if (k == 1) v = vec3(TextureSize, float(FrameDirection));\n"
    "  if (k == 2) v = vec3(OutputSize, MVPMatrix[0][0] + MVPMatrix[1][1] + MVPMatrix[3][3] + MVPMatrix[3][0]);\n"
    "  if (k == 3) v = vec3(OrigInputSize, 0.0);\n"
    "  if (k == 4) v = vec3(OrigTextureSize, 0.0);\n"
    "  if (k == 5) v = vec3(Pass1InputSize, 0.0);\n"
    "  if (k == 6) v = vec3(Pass1TextureSize, 0.0);\n"
    "  if (k == 7) v = vec3(Pass2InputSize, 0.0);\n"
    "  if (k == 8) v = vec3(Pass2TextureSize, 0.0);\n"
    "  if (k == 9) v = texture(OrigTexture, vec2(0.25, 0.25)).rgb;\n"
    "  if (k == 10) v = texture(Pass1Texture, vec2(0.125, 0.125)).rgb;\n"
    "  if (k == 11) v = texture(Pass2Texture, vec2(0.125, 0.125)).rgb;\n"
    "  if (k == 12) v = texture(Texture, vec2(0.125, 0.125)).rgb;\n"
    "  color = vec4(v, 1.0);");

// A fill of the colour (R, G, B): three parameters that become constants.
inline std::string fill_shader(const std::string& prefix, float r, float g, float b) {
  char pragmas[256];
  std::snprintf(pragmas, sizeof pragmas,
                "#pragma parameter %sR \"r\" %g 0 1 0.01\n#pragma parameter %sG \"g\" %g 0 1 0.01\n"
                "#pragma parameter %sB \"b\" %g 0 1 0.01\n",
                prefix.c_str(), double(r), prefix.c_str(), double(g), prefix.c_str(), double(b));
  return filter_shader(std::string(pragmas) + "uniform float " + prefix + "R;\nuniform float " + prefix +
                           "G;\nuniform float " + prefix + "B;",
                       "  color = vec4(" + prefix + "R, " + prefix + "G, " + prefix + "B, 0.5);");
}

}  // namespace vesk::test

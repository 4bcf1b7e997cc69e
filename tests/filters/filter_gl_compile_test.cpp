// The stage texts made from a preset's shader files compile and link on an
// OpenGL 4.5 core context (llvmpipe): the moved version line, the blanked
// lines and the parameters written as constants leave valid GLSL, and the
// compiler's line numbers stay those of the file.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filters/filter_preset.h"
#include "filters/filter_source.h"
#include "support/egl_context.h"

namespace vesk {
namespace {

const std::string kFixtures = std::string(VESK_SOURCE_DIR) + "/tests/filters/fixtures/";

struct Compiled {
  GLuint shader = 0;
  bool ok = false;
  std::string log;
};

Compiled compile(GLenum kind, const std::string& text) {
  Compiled result;
  result.shader = glCreateShader(kind);
  const char* source = text.c_str();
  glShaderSource(result.shader, 1, &source, nullptr);
  glCompileShader(result.shader);
  GLint status = 0, length = 0;
  glGetShaderiv(result.shader, GL_COMPILE_STATUS, &status);
  glGetShaderiv(result.shader, GL_INFO_LOG_LENGTH, &length);
  result.log.assign(size_t(std::max(length, 1)), '\0');
  glGetShaderInfoLog(result.shader, length, nullptr, result.log.data());
  result.ok = status == GL_TRUE;
  return result;
}

class FilterStagesOnOpenGl : public ::testing::Test {
 protected:
  void SetUp() override {
    context = test::EglContext::get();
    ASSERT_NE(context, nullptr) << test::EglContext::failure();
  }
  test::EglContext* context = nullptr;
};

// Both stages of a pass's text, compiled and linked; 0 when that failed.
GLuint link_pass(const std::string& text, const std::string& what) {
  Compiled vertex = compile(GL_VERTEX_SHADER, prepare_filter_source(text, "VERTEX"));
  Compiled fragment = compile(GL_FRAGMENT_SHADER, prepare_filter_source(text, "FRAGMENT"));
  EXPECT_TRUE(vertex.ok) << what << "\n" << vertex.log;
  EXPECT_TRUE(fragment.ok) << what << "\n" << fragment.log;
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex.shader);
  glAttachShader(program, fragment.shader);
  glLinkProgram(program);
  glDeleteShader(vertex.shader);
  glDeleteShader(fragment.shader);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE) << what;
  if (linked == GL_TRUE) return program;
  glDeleteProgram(program);
  return 0;
}

TEST_F(FilterStagesOnOpenGl, EveryPassOfThePresetLinks) {
  std::optional<FilterPreset> preset = read_filter_preset(kFixtures + "tint.glslp");
  ASSERT_TRUE(preset);
  ASSERT_EQ(preset->passes.size(), 2u);
  for (const FilterPreset::Pass& pass : preset->passes) {
    GLuint program = link_pass(write_parameter_constants(pass.source, preset->parameters), pass.path);
    ASSERT_NE(program, 0u);
    // The parameters declared as "uniform float <name>;" are constants now;
    // the attributes and the other uniforms remain for the filter to feed.
    for (const char* constant : {"BRIGHT", "SHIFT", "MIX"}) {
      EXPECT_EQ(glGetUniformLocation(program, constant), -1) << pass.path << " " << constant;
    }
    EXPECT_GE(glGetAttribLocation(program, "VertexCoord"), 0) << pass.path;
    EXPECT_GE(glGetUniformLocation(program, "MVPMatrix"), 0) << pass.path;
    EXPECT_GE(glGetUniformLocation(program, "Texture"), 0) << pass.path;
    glDeleteProgram(program);
  }
  // GAIN is declared with a macro between "uniform" and "float": even as a
  // parameter it stays a uniform, for the filter to set each frame.
  const std::vector<FilterPreset::Parameter> gain = {{"GAIN", 2.0f}};
  GLuint program = link_pass(write_parameter_constants(preset->passes[0].source, gain), "GAIN");
  ASSERT_NE(program, 0u);
  EXPECT_GE(glGetUniformLocation(program, "GAIN"), 0);
  EXPECT_GE(glGetUniformLocation(program, "BRIGHT"), 0);  // not a parameter of this list
  glDeleteProgram(program);
}

TEST_F(FilterStagesOnOpenGl, CompilerMessagesNameTheFilesLines) {
  // The fault sits on line 5 of the file, after two parameter lines and the
  // version line that moved: the message must still say line 5.
  const std::string text =
      "#version 330\n"
      "#pragma parameter A \"a\" 1 0 2 0.1\n"
      "#pragma parameter B \"b\" 1 0 2 0.1\n"
      "out vec4 color;\n"
      "void main() { color = undeclared_name; }\n";
  Compiled fragment = compile(GL_FRAGMENT_SHADER, prepare_filter_source(text, "FRAGMENT"));
  EXPECT_FALSE(fragment.ok);
  EXPECT_NE(fragment.log.find("0:5("), std::string::npos) << fragment.log;
  EXPECT_EQ(fragment.log.find("0:6("), std::string::npos) << fragment.log;
  glDeleteShader(fragment.shader);
}

TEST_F(FilterStagesOnOpenGl, TheStageSymbolChoosesTheCode) {
  // One file, both halves: each stage compiles only its own.
  const std::string text =
      "#version 330\n"
      "#if defined(VERTEX) && !defined(FRAGMENT)\n"
      "in vec4 VertexCoord;\n"
      "void main() { gl_Position = VertexCoord; }\n"
      "#elif defined(FRAGMENT) && !defined(VERTEX)\n"
      "out vec4 color;\n"
      "void main() { color = vec4(gl_FragCoord.xy, 0.0, 1.0); }\n"
      "#else\n"
      "#error no stage or both\n"
      "#endif\n"
      "#ifndef PARAMETER_UNIFORM\n"
      "#error PARAMETER_UNIFORM is always defined\n"
      "#endif\n";
  Compiled vertex = compile(GL_VERTEX_SHADER, prepare_filter_source(text, "VERTEX"));
  Compiled fragment = compile(GL_FRAGMENT_SHADER, prepare_filter_source(text, "FRAGMENT"));
  EXPECT_TRUE(vertex.ok) << vertex.log;
  EXPECT_TRUE(fragment.ok) << fragment.log;
  // The stage name is what gets defined: another one leaves neither half.
  Compiled neither = compile(GL_FRAGMENT_SHADER, prepare_filter_source(text, "GEOMETRY"));
  EXPECT_FALSE(neither.ok);
  EXPECT_NE(neither.log.find("no stage or both"), std::string::npos) << neither.log;
  for (GLuint shader : {vertex.shader, fragment.shader, neither.shader}) glDeleteShader(shader);
}

}  // namespace
}  // namespace vesk

#include "filters/filter_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vesk {
namespace {

// Every prepared text reads directive + kHead + stage + kTail + body, so this head and the tail
// are all that sits between the moved directive and the untouched body.
const std::string kHead = "\n\n#extension GL_ARB_shading_language_420pack : enable\n#define ";
const std::string kTail = "\n#define PARAMETER_UNIFORM\n\n#line 1\n";

// Expected bodies are built from runs of spaces so that each blanked span keeps exactly the width
// of the text it replaces.
std::string spaces(size_t n) { return std::string(n, ' '); }

// One input text and the split it must produce: the directive put in front and the body left
// behind with blanked spans.
struct StageCase {
  const char* what;
  std::string text;
  std::string directive;  // what moves to the front
  std::string body;       // the text as it stays below "#line 1"
};

const std::vector<StageCase> kStageCases = {
    {"version first, parameters blanked to their line feed",
     "#version 330\n#pragma parameter A \"a\" 1 0 2 0.1\nvoid main() {}\n", "#version 330",
     spaces(12) + "\n" + spaces(33) + "\nvoid main() {}\n"},
    {"no version line", "void main() {}\n", "", "void main() {}\n"},
    {"only the number moves, a profile word stays", "#version 330 core\nx\n", "#version 330",
     spaces(12) + " core\nx\n"},
    {"tabs after the word belong to the directive", "#version\t\t450\r\nx", "#version\t\t450", spaces(13) + "\r\nx"},
    {"the number ends at a carriage return", "#version 450\r\n", "#version 450", spaces(12) + "\r\n"},
    {"a version word at the text's end", "x\n#version", "#version", "x\n" + spaces(8)},
    {"a version later in the text, columns kept", "// head\n  #version 410 // old\ny\n", "#version 410",
     "// head\n  " + spaces(12) + " // old\ny\n"},
    {"only the first version moves", "#version 450\n#version 330\n", "#version 450", spaces(12) + "\n#version 330\n"},
    {"a version inside a parameter line is blanked first",
     "#pragma parameter V \"#version 100\" 1\n#version 450\n", "#version 450", spaces(36) + "\n" + spaces(12) + "\n"},
    {"#define texture lines, whatever name follows",
     "#define texture2D texture\n  #define texture(s, c) texture2D(s, c)\n#define textureLod x\n#define tex y\n", "",
     spaces(25) + "\n  " + spaces(37) + "\n" + spaces(20) + "\n#define tex y\n"},
    {"a mark in the middle of a line blanks to its end", "float a; #pragma parameter B \"b\" 2\r\nfloat b;", "",
     "float a; " + spaces(26) + "\nfloat b;"},
    {"a mark in a comment too", "/* #pragma parameter B \"b\" 2 */\n", "", "/* " + spaces(28) + "\n"},
    {"the last line without a line feed", "x\n#pragma parameter C \"c\" 3", "", "x\n" + spaces(25)},
};

// Each case runs under both stage names, because the stage word is the only part of the header
// that changes.
TEST(PrepareFilterSource, StageTextsByteForByte) {
  for (const StageCase& c : kStageCases) {
    for (const char* stage : {"VERTEX", "FRAGMENT"}) {
      const std::string prepared = prepare_filter_source(c.text, stage);
      EXPECT_EQ(prepared, c.directive + kHead + stage + kTail + c.body) << c.what;
      // The file's lines and columns stay: same length, same line feeds.
      ASSERT_EQ(c.body.size(), c.text.size()) << c.what;
      // Only the line feeds must sit at the same offsets. Any other byte may turn into a space,
      // and line numbers in compiler messages still match the file as written.
      for (size_t i = 0; i < c.text.size(); ++i) EXPECT_EQ(c.body[i] == '\n', c.text[i] == '\n') << c.what;
    }
  }
}

// Floats show their full 9-digit value: 0.1f prints as 0.100000001 and 123456789 becomes the
// nearest float, 123456792. ".0" is added only when printf's text has neither a point nor an "e",
// as for 1.0 or 100.0.
TEST(ParameterLiteral, AsPrintfPrintsWithPointAddedWhenNeeded) {
  const struct {
    float value;
    const char* literal;
  } cases[] = {
      {1.0f, "1.0"},         {0.5f, "0.5"},           {0.0f, "0.0"},           {-2.0f, "-2.0"},
      {0.1f, "0.100000001"}, {1e10f, "1e+10"},        {1e-5f, "9.99999975e-06"}, {123456789.0f, "123456792.0"},
      {2.25f, "2.25"},       {100.0f, "100.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parameter_literal(c.value), c.literal) << c.literal;
}

// The stride of 0x12345 walks positive and negative bit patterns below 0xFF800000, including
// subnormals, infinity and NaN patterns; each one must match the printf reference.
TEST(ParameterLiteral, SameDigitsAsPrintfOverManyFloats) {
  // The tests run in the C locale, where printf is the reference.
  for (uint32_t bits = 0; bits < 0xFF800000u; bits += 0x00012345u) {
    float value;
    // memcpy reinterprets the 32 bits as a float without breaking aliasing rules.
    std::memcpy(&value, &bits, 4);
    char printed[64];
    // Nine significant digits are enough for a float to read back to the same value.
    std::snprintf(printed, sizeof printed, "%.9g", double(value));
    std::string expected = printed;
    if (expected.find_first_of(".e") == std::string::npos) expected += ".0";
    ASSERT_EQ(parameter_literal(value), expected) << std::hex << bits;
  }
}

TEST(ParameterLiteral, TheSameUnderALocaleWithADecimalComma) {
  // A front end may set the program's locale; GLSL and the presets keep a
  // point. A German locale is made for the test from the system's locale
  // sources, as none may be installed.
  test::TempDir dir;
  const std::string made = dir.file("de_DE.UTF-8");
  // localedef builds the de_DE definition with UTF-8 into the temporary folder; a non-zero exit
  // means the locale could not be made and the test stops.
  const std::string command = "localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  // LOCPATH, set just above, points setlocale at the folder; only LC_NUMERIC changes, which is the
  // category that picks the decimal mark.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  char printed[32];
  // printf under the new locale gives the comma that parameter_literal must not produce.
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  const std::string comma = printed;
  const std::string half = parameter_literal(0.5f);
  // Read while the comma locale is in force: a locale-dependent parser would stop at the point and
  // not give 0.75.
  const float read = read_preset_number("0.75");
  // All three results are taken first, so the locale and LOCPATH can be put back before any check
  // and later tests run in the C locale.
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  EXPECT_EQ(comma, "0,5");  // the locale is in force
  EXPECT_EQ(half, "0.5");
  EXPECT_EQ(read, 0.75f);
}

// Only the exact bytes "uniform float NAME;" for a listed name become "const float NAME =
// literal;". Other spacing, a qualifier or macro, a space before ";", a longer name or an unknown
// name stay as they are. A match needs no word boundary, so "xuniform" converts too.
TEST(ParameterConstants, ExactDeclarationsBecomeConstants) {
  const std::vector<FilterPreset::Parameter> parameters = {{"A", 1.0f}, {"B", 0.5f}, {"C", 1e10f}};
  const struct {
    const char* what;
    const char* text;
    const char* expected;
  } cases[] = {
      {"one declaration", "uniform float A;\n", "const float A = 1.0;\n"},
      {"each parameter, each occurrence",
       "uniform float A;\nuniform float B;\nuniform float C;\nuniform float A;",
       "const float A = 1.0;\nconst float B = 0.5;\nconst float C = 1e+10;\nconst float A = 1.0;"},
      {"two spaces stay a uniform", "uniform  float A;", "uniform  float A;"},
      {"a precision word stays a uniform", "uniform highp float A;", "uniform highp float A;"},
      {"a macro stays a uniform", "uniform COMPAT_PRECISION float A;", "uniform COMPAT_PRECISION float A;"},
      {"a space before ; stays", "uniform float A ;", "uniform float A ;"},
      {"a longer name is another", "uniform float AB;", "uniform float AB;"},
      {"a name not declared stays", "uniform float D;", "uniform float D;"},
      {"the exact text anywhere", "#ifdef PARAMETER_UNIFORM\nuniform float B;\n#endif",
       "#ifdef PARAMETER_UNIFORM\nconst float B = 0.5;\n#endif"},
      {"inside a longer word too", "xuniform float A;", "xconst float A = 1.0;"},
      {"two on one line", "uniform float A;uniform float B;", "const float A = 1.0;const float B = 0.5;"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_parameter_constants(c.text, parameters), c.expected) << c.what;
}

TEST(ParameterConstants, TheEarlierParameterTakesADeclarationTwoNamesCouldHold) {
  // Replacing parameter by parameter in order: "A" takes the declaration
  // before "A;B" can.
  const std::vector<FilterPreset::Parameter> a_first = {{"A", 1.0f}, {"A;B", 2.0f}};
  // With "A" first, "uniform float A;" is matched and rewritten, and the trailing "B;" stays as
  // plain text.
  EXPECT_EQ(write_parameter_constants("uniform float A;B;", a_first), "const float A = 1.0;B;");
  const std::vector<FilterPreset::Parameter> ab_first = {{"A;B", 2.0f}, {"A", 1.0f}};
  // With "A;B" first, the longer declaration "uniform float A;B;" matches as a whole and takes
  // value 2.0.
  EXPECT_EQ(write_parameter_constants("uniform float A;B;", ab_first), "const float A;B = 2.0;");
  const std::vector<FilterPreset::Parameter> twice = {{"A", 1.0f}, {"A", 3.0f}};
  // For a duplicate name the first entry's 1.0 wins; the second finds no declaration left to
  // rewrite.
  EXPECT_EQ(write_parameter_constants("uniform float A;", twice), "const float A = 1.0;");
}

TEST(ParameterConstants, ManyParametersOverALongTextInOneWalk) {
  // 200,000 parameters over 200,000 declarations: one pass per parameter
  // would compare 4e10 times.
  std::vector<FilterPreset::Parameter> parameters;
  std::string text, expected;
  for (int i = 0; i < 200000; ++i) {
    const std::string name = "P" + std::to_string(i);
    parameters.push_back({name, 2.0f});
    text += "uniform float " + name + ";\n";
    expected += "const float " + name + " = 2.0;\n";
  }
  // The whole 200,000-line result is compared, so every declaration must have been rewritten with
  // its own name.
  EXPECT_EQ(write_parameter_constants(text, parameters), expected);
}

}  // namespace
}  // namespace vesk

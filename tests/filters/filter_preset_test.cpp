#include "filters/filter_preset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vesk {
namespace {

// ---- The key lines ----

struct KeyCase {
  // Printed with every failed expectation, so the failing row of the table can be found.
  const char* what;
  const char* text;
  const char* key;
  const char* value;  // null: the key is absent
};

// Some texts appear twice, as with "a\t= b", to check both the key that must exist and the key
// that must not. Together the rows show the rules: only spaces and "=" after the key are skipped,
// a tab before "=" stays part of the key, the line is trimmed of tab, carriage return and space
// only, and "#" or a quote ends the value. A line starting with "[" ends all key reading.
const KeyCase kKeyCases[] = {
    {"equals with spaces", "a = b", "a", "b"},
    {"equals alone", "a=b", "a", "b"},
    {"spaces alone", "a   b", "a", "b"},
    {"every = and space after the key skipped", "a == = b", "a", "b"},
    {"tab before = belongs to the key", "a\t= b", "a\t", "b"},
    {"so the plain key is absent", "a\t= b", "a", nullptr},
    {"tab then space: the tab is in the key", "a\t b", "a\t", "b"},
    {"tab after = is trimmed off the value", "a =\tb", "a", "b"},
    {"line trimmed of tab, carriage return, space", " \t a = b \t\r", "a", "b"},
    {"vertical tab is no blank", "a = b\v", "a", "b\v"},
    {"form feed is no blank, so it starts the key", "\fa = b", "\fa", "b"},
    {"comment after the value", "shaders = 2 # two passes", "shaders", "2"},
    {"quoted path and a comment", "shader0 = \"crt.glsl\" # the CRT", "shader0", "crt.glsl"},
    {"# cuts inside quotes, opening quote lost", "a = \"x # y\"", "a", "x"},
    {"a quote cuts even without an opening one", "a = b\"c\"", "a", "b"},
    {"quoted value with a blank inside", "a = \"p q\" tail", "a", "p q"},
    {"empty quotes: the line is ignored", "a = \"\"", "a", nullptr},
    {"; comment", "; a = b", "a", nullptr},
    {"# comment", "# a = b", "a", nullptr},
    {"a key without separator has no value", "a", "a", nullptr},
    {"the first occurrence wins", "a = 1\na = 2", "a", "1"},
    {"an empty value does not count as an occurrence", "a =\na = 2", "a", "2"},
    {"a comment-only value neither", "a = # none\na = 3", "a", "3"},
    {"keys are case-sensitive", "A = b", "a", nullptr},
    {"[ ends the keys", "a = 1\n[section]\nb = 2", "b", nullptr},
    {"keys before [ stay", "a = 1\n[section]\nb = 2", "a", "1"},
    {"an indented [ ends them too", "  [x]\nb = 2", "b", nullptr},
    {"carriage returns before line feeds", "a\r\nb = c\r\n", "b", "c"},
    {"a key may be empty", "= v", "", "v"},
};

// Each row is parsed from scratch, so no row depends on another. A failed ASSERT_NE leaves the
// whole test, and the rows after it go unchecked.
TEST(PresetKeys, LinesSplitIntoKeysAndValues) {
  for (const KeyCase& c : kKeyCases) {
    const PresetKeys keys = parse_preset_keys(c.text);
    auto found = keys.find(c.key);
    // Absent means no entry at all, which is a different outcome from an entry holding an empty
    // string.
    if (!c.value) {
      EXPECT_EQ(found, keys.end()) << c.what;
    } else {
      ASSERT_NE(found, keys.end()) << c.what;
      EXPECT_EQ(found->second, c.value) << c.what;
    }
  }
}

// The fallback is given only for a missing key: "a" yields its own "1", while "b" is absent and
// yields "x".
TEST(PresetKeys, ValueAndFallback) {
  const PresetKeys keys = parse_preset_keys("a = 1\n");
  EXPECT_EQ(preset_value(keys, "a", "x"), "1");
  EXPECT_EQ(preset_value(keys, "b", "x"), "x");
}

// ---- Flags and numbers ----

TEST(PresetFlags, AsAtoiReadsThemExceptTrueAndFalse) {
  // Only the exact lowercase words "true" and "false" are special. Anything else is read as a
  // leading integer: "1abc" gives 1 (true), while "yes", "TRUE" and "0x1" give 0 (false).
  const struct {
    const char* text;  // null: no key
    bool flag;
  } cases[] = {
      {nullptr, false}, {"true", true},   {"false", false}, {"1", true},    {"0", false},
      {"2", true},      {"-1", true},     {"1abc", true},   {"yes", false}, {"TRUE", false},
      {"True", false},  {"0x1", false},   {"+7", true},     {"00", false},
      // Past the int range atoi is undefined; held at the range, it stays non-zero.
      {"99999999999999999999", true},   {"-99999999999999999999", true},
      {"4294967296", true},
  };
  for (const auto& c : cases) {
    PresetKeys keys;
    // With no text the map stays empty, so preset_flag sees no key and must answer false.
    if (c.text) keys["f"] = c.text;
    EXPECT_EQ(preset_flag(keys, "f"), c.flag) << (c.text ? c.text : "(absent)");
  }
}

// Leading blanks are skipped and reading stops at the first character that cannot continue a
// number. So "1,5" gives 1, "3 4" gives 3, and text with no number at all gives 0. "0x10" is read
// as the hexadecimal float 16.
TEST(PresetNumbers, ReadAsStrtofReads) {
  const struct {
    const char* text;
    float value;
  } cases[] = {
      {"2", 2.0f},      {"0.5", 0.5f},   {"2abc", 2.0f}, {"abc", 0.0f},   {"", 0.0f},     {"-1.25", -1.25f},
      {" 3", 3.0f},     {"1e1", 10.0f},  {"1.5e", 1.5f}, {".5", 0.5f},    {"+4", 4.0f},   {"0x10", 16.0f},
      {"1,5", 1.0f},    {"3 4", 3.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(read_preset_number(c.text), c.value) << c.text;
  // An exponent too large for a float is not held at any bound: it comes out as infinity.
  EXPECT_TRUE(std::isinf(read_preset_number("1e999")));
}

// Trailing letters are ignored, while a leading letter gives 0. Values past either end are held at
// the int limits, for example "2147483648" becomes 2147483647.
TEST(PresetNumbers, IntegersHeldAtTheIntRange) {
  EXPECT_EQ(read_preset_integer("12"), 12);
  EXPECT_EQ(read_preset_integer("  -12x"), -12);
  EXPECT_EQ(read_preset_integer("x12"), 0);
  EXPECT_EQ(read_preset_integer("2000000000"), 2000000000);
  EXPECT_EQ(read_preset_integer("2147483648"), 2147483647);
  EXPECT_EQ(read_preset_integer("99999999999999999999999"), 2147483647);
  // The LL suffix is needed because 2147483648 has no int type, and the minus sign is applied only
  // after the literal is typed.
  EXPECT_EQ(read_preset_integer("-2147483648"), -2147483648LL);
  EXPECT_EQ(read_preset_integer("-99999999999999999999999"), -2147483648LL);
}

// ---- Pass options ----

struct PassCase {
  const char* what;
  const char* text;
  // The pass number given to read_pass_options; the key suffixes in the text are matched against
  // it.
  uint32_t index;
  // Only the option fields of this Pass are compared; path and source are ignored.
  FilterPreset::Pass expected;
};

// Captureless lambdas convert to this function pointer, which lets kPassCases be a const array
// with each expected Pass built in place from the defaults.
FilterPreset::Pass pass_with(void (*change)(FilterPreset::Pass&)) {
  FilterPreset::Pass pass;
  change(pass);
  return pass;
}

// filter_linear keys are numbered from 1, so filter_linear1 belongs to pass 0 and filter_linear0
// to none. The other options use the pass's own index. Only the lowercase words clamp_to_edge,
// repeat and mirrored_repeat set wrap_mode, to 1, 2 and 3. The suffix is compared as text, so
// "scale_x01" is not pass 1.
const PassCase kPassCases[] = {
    {"defaults", "", 0, FilterPreset::Pass{}},
    {"filter_linear1 belongs to pass 0", "filter_linear1 = true", 0,
     pass_with([](FilterPreset::Pass& p) { p.filter_linear = true; })},
    {"filter_linear0 belongs to no pass", "filter_linear0 = true", 0, FilterPreset::Pass{}},
    {"filter_linear2 belongs to pass 1", "filter_linear1 = false\nfilter_linear2 = 1", 1,
     pass_with([](FilterPreset::Pass& p) { p.filter_linear = true; })},
    {"float_framebuffer of the pass's own index", "float_framebuffer0 = true\nfloat_framebuffer1 = false", 0,
     pass_with([](FilterPreset::Pass& p) { p.float_framebuffer = true; })},
    {"clamp_to_edge", "wrap_mode0 = clamp_to_edge", 0, pass_with([](FilterPreset::Pass& p) { p.wrap_mode = 1; })},
    {"repeat", "wrap_mode0 = repeat", 0, pass_with([](FilterPreset::Pass& p) { p.wrap_mode = 2; })},
    {"mirrored_repeat", "wrap_mode0 = \"mirrored_repeat\"", 0,
     pass_with([](FilterPreset::Pass& p) { p.wrap_mode = 3; })},
    {"clamp_to_border", "wrap_mode0 = clamp_to_border", 0, FilterPreset::Pass{}},
    {"a capital letter", "wrap_mode0 = Repeat", 0, FilterPreset::Pass{}},
    {"scale_type sets both axes over the axis keys", "scale_type0 = viewport\nscale_type_y0 = absolute", 0,
     pass_with([](FilterPreset::Pass& p) { p.scale_type_x = p.scale_type_y = kScaleViewport; })},
    {"axis types", "scale_type_x0 = absolute\nscale_type_y0 = viewport", 0,
     pass_with([](FilterPreset::Pass& p) {
       // The axis keys apply one to each axis when no scale_type key covers both.
       p.scale_type_x = kScaleAbsolute;
       p.scale_type_y = kScaleViewport;
     })},
    {"an unknown type is source", "scale_type0 = Viewport", 0, FilterPreset::Pass{}},
    {"scale_x alone", "scale_x0 = 2", 0, pass_with([](FilterPreset::Pass& p) { p.scale_x = 2.0f; })},
    {"scale sets both axes over the axis keys", "scale0 = 3.5\nscale_x0 = 2", 0,
     pass_with([](FilterPreset::Pass& p) { p.scale_x = p.scale_y = 3.5f; })},
    {"a number followed by letters", "scale_y0 = 1.5px", 0, pass_with([](FilterPreset::Pass& p) { p.scale_y = 1.5f; })},
    {"text without a number reads 0", "scale0 = wide", 0,
     pass_with([](FilterPreset::Pass& p) { p.scale_x = p.scale_y = 0.0f; })},
    {"another pass's keys change nothing", "scale1 = 2\nwrap_mode1 = repeat\nscale_type1 = viewport", 0,
     FilterPreset::Pass{}},
    {"index written without leading zeros", "scale_x01 = 2\nscale_x1 = 4", 1,
     pass_with([](FilterPreset::Pass& p) { p.scale_x = 4.0f; })},
};

// path and source are filled in beforehand to show that reading the options changes neither field.
TEST(PassOptions, ReadFromTheKeys) {
  for (const PassCase& c : kPassCases) {
    FilterPreset::Pass pass;
    pass.path = "kept";
    pass.source = "kept too";
    read_pass_options(parse_preset_keys(c.text), c.index, pass);
    const FilterPreset::Pass& e = c.expected;
    EXPECT_EQ(pass.path, "kept") << c.what;
    EXPECT_EQ(pass.source, "kept too") << c.what;
    EXPECT_EQ(pass.filter_linear, e.filter_linear) << c.what;
    EXPECT_EQ(pass.float_framebuffer, e.float_framebuffer) << c.what;
    EXPECT_EQ(pass.wrap_mode, e.wrap_mode) << c.what;
    EXPECT_EQ(pass.scale_type_x, e.scale_type_x) << c.what;
    EXPECT_EQ(pass.scale_type_y, e.scale_type_y) << c.what;
    EXPECT_EQ(pass.scale_x, e.scale_x) << c.what;
    EXPECT_EQ(pass.scale_y, e.scale_y) << c.what;
  }
}

// ---- Texture sides ----

// The side of the texture that holds a pass's picture, at the edges: below
// one pixel, around powers of two, and past what 32 bits hold, where
// doubling would wrap to 0 and a float-to-integer cast is undefined.
TEST(TextureSides, PowersOfTwoHeldBetween1And2To31) {
  // Used for both signs of infinity in the table.
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    float size;
    uint32_t side;
  } cases[] = {
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 1},
      {"minus infinity", -inf, 1},
      {"negative", -640.0f, 1},
      {"zero", 0.0f, 1},
      {"below one", 0.999f, 1},
      {"one", 1.0f, 1},
      {"truncated to one", 1.99f, 1},
      {"two", 2.0f, 2},
      {"three", 3.0f, 4},
      {"426.67 truncated is 426", 426.67f, 512},
      {"a power of two", 1024.0f, 1024},
      {"just past one", 1025.0f, 2048},
      {"largest float below 2^31", 2147483520.0f, 2147483648u},
      {"2^31", 2147483648.0f, 2147483648u},
      {"3e9: doubling would wrap to 0", 3e9f, 2147483648u},
      {"640 x 4000000", 640.0f * 4000000.0f, 2147483648u},
      {"2^32", 4294967296.0f, 2147483648u},
      {"1e10: beyond uint32_t", 1e10f, 2147483648u},
      {"largest float", std::numeric_limits<float>::max(), 2147483648u},
      {"infinity", inf, 2147483648u},
  };
  // The size is cut to an integer and then rounded up to a power of two. For example 426.67
  // becomes 426 and then 512, and 3 becomes 4. NaN and anything below 2 give 1, and every size
  // from 2^31 up, infinity included, gives 2^31.
  for (const auto& c : cases) EXPECT_EQ(filter_texture_side(c.size), c.side) << c.what;
}

// ---- Parameter declarations ----

struct DeclarationCase {
  const char* what;
  // A std::string rather than a pointer, because some texts are built from k63 and k64.
  std::string text;
  // Name and default of each parameter expected, in the order they must be collected.
  std::vector<std::pair<std::string, float>> expected;
};

// The length limit on names and descriptions: 63 characters are taken, 64 are refused.
const std::string k63(63, 'n');
const std::string k64(64, 'n');

const std::vector<DeclarationCase> kDeclarationCases = {
    {"name, description, default; the rest not read",
     "#pragma parameter GAMMA \"Gamma\" 2.2 1.0 3.0 0.1\n", {{"GAMMA", 2.2f}}},
    {"tabs around the name", "#pragma parameter\t\tA\t\"d\"\t0.5", {{"A", 0.5f}}},
    {"inside a comment and mid-line", "// x #pragma parameter B \"d\" 3\nfloat y; /* #pragma parameter C \"e\" 4 */",
     {{"B", 3.0f}, {"C", 4.0f}}},
    {"first met order", "#pragma parameter Z \"z\" 1\n#pragma parameter A \"a\" 2\n", {{"Z", 1.0f}, {"A", 2.0f}}},
    {"the first declaration of a name wins", "#pragma parameter A \"a\" 1\n#pragma parameter A \"b\" 2\n",
     {{"A", 1.0f}}},
    {"63-character name", "#pragma parameter " + k63 + " \"d\" 1", {{k63, 1.0f}}},
    {"64-character name declares nothing", "#pragma parameter " + k64 + " \"d\" 1", {}},
    {"63-character description", "#pragma parameter A \"" + k63 + "\" 1", {{"A", 1.0f}}},
    {"64-character description declares nothing", "#pragma parameter A \"" + k64 + "\" 1", {}},
    {"empty description declares nothing", "#pragma parameter A \"\" 1", {}},
    {"one quote declares nothing", "#pragma parameter A \"d 1", {}},
    {"the closing quote on the next line does not count", "#pragma parameter A \"d\n\" 1", {}},
    {"no name", "#pragma parameter    \n", {}},
    {"17 characters declare nothing", "#pragma parameter\n#pragma parameter", {}},
    {"no default reads 0", "#pragma parameter A \"d\"", {{"A", 0.0f}}},
    {"the default is not looked for on the next line", "#pragma parameter A \"d\"\n5", {{"A", 0.0f}}},
    {"letters after the default", "#pragma parameter A \"d\" 0.75x", {{"A", 0.75f}}},
    {"a quote inside the name", "#pragma parameter A\"B \"d\" 1", {{"A\"B", 1.0f}}},
    {"the description may hold blanks", "#pragma parameter A \"a b\" 6", {{"A", 6.0f}}},
    {"the search goes on after the #", "#pragma parameter#pragma parameter X \"d\" 1",
     {{"#pragma", 1.0f}, {"X", 1.0f}}},
    {"carriage return ends no line", "#pragma parameter A\r\n", {}},
    {"a cut mark at the text's end", "#pragma paramete", {}},
};

// Each case starts from an empty list, and the size is asserted before the names and values are
// compared one by one.
TEST(ParameterDeclarations, CollectedFromTheText) {
  for (const DeclarationCase& c : kDeclarationCases) {
    std::vector<FilterPreset::Parameter> parameters;
    collect_filter_parameters(c.text, parameters);
    ASSERT_EQ(parameters.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < parameters.size(); ++i) {
      EXPECT_EQ(parameters[i].name, c.expected[i].first) << c.what;
      EXPECT_EQ(parameters[i].value, c.expected[i].second) << c.what;
    }
  }
}

// Names already in the list keep their value, 9 rather than 1. New names are appended after them.
TEST(ParameterDeclarations, NamesCollectedEarlierWin) {
  std::vector<FilterPreset::Parameter> parameters = {{"A", 9.0f}};
  collect_filter_parameters("#pragma parameter A \"a\" 1\n#pragma parameter B \"b\" 2\n", parameters);
  ASSERT_EQ(parameters.size(), 2u);
  EXPECT_EQ(parameters[0].value, 9.0f);
  EXPECT_EQ(parameters[1].name, "B");
}

// The megabyte of trailing blanks makes the cost visible: scanning to the line's end for every
// declaration would cost about 100,000 times 1,048,576 steps.
TEST(ParameterDeclarations, ManyOnOneLongLineTakeLinearTime) {
  // 100,000 declarations on one line: looking for each one's quotes to the
  // line's end anew would take minutes.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "#pragma parameter P" + std::to_string(i) + " \"d\" 1 ";
  text += std::string(1 << 20, ' ');
  std::vector<FilterPreset::Parameter> parameters;
  collect_filter_parameters(text, parameters);
  EXPECT_EQ(parameters.size(), 100000u);
  // And the same name 100,000 times, each checked against those collected.
  std::string same;
  // All 100,000 declarations of Q after the first are duplicates, so only one entry is added:
  // 100,000 plus 1.
  for (int i = 0; i < 100000; ++i) same += "#pragma parameter Q \"d\" 1\n";
  collect_filter_parameters(same, parameters);
  EXPECT_EQ(parameters.size(), 100001u);
}

// ---- The "parameters" list ----

TEST(PresetParameters, ListedNamesTakeTheirKeysOrZero) {
  // "parameters" is a semicolon-separated list of names. A listed name takes its own key's number,
  // or 0 when it has no key, and unlisted names keep their declared defaults. Blanks around ";"
  // stay part of the names, so "A " matches nothing. Listed names no shader declares are ignored,
  // and so are empty ones.
  const struct {
    const char* what;
    const char* keys;
    std::vector<float> values;  // of A, B, C declared with 1, 2, 3
  } cases[] = {
      {"no list", "A = 7", {1, 2, 3}},
      {"listed with a key", "parameters = A\nA = 0.25", {0.25f, 2, 3}},
      {"listed without a key becomes 0", "parameters = \"A;B\"\nA = 0.25", {0.25f, 0, 3}},
      {"a key for an unlisted name changes nothing", "parameters = A\nA = 5\nB = 6", {5, 2, 3}},
      {"a blank beside ; is part of the name", "parameters = A ; B\nA = 5\nB = 6", {1, 2, 3}},
      {"a listed name no shader declares", "parameters = D;C\nD = 1\nC = 4", {1, 2, 4}},
      {"empty names match nothing", "parameters = ;;C;\nC = 4", {1, 2, 4}},
      {"a number followed by letters", "parameters = A\nA = 2.5dB", {2.5f, 2, 3}},
  };
  for (const auto& c : cases) {
    FilterPreset preset;
    // Reset for every case, so one case's values never carry into the next.
    preset.parameters = {{"A", 1}, {"B", 2}, {"C", 3}};
    read_preset_parameters(parse_preset_keys(c.keys), preset);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(preset.parameters[i].value, c.values[i]) << c.what << " #" << i;
  }
}

// ---- Whole presets ----

class PresetFiles : public ::testing::Test {
 protected:
  // Parent folders such as "shaders/" are named inside the file name; the returned path is the one
  // the reader is given.
  std::string write(const std::string& name, const std::string& text) {
    test::write_file(dir.path() / name, text);
    return dir.file(name);
  }

  // Reads the preset and gives what it printed on standard error.
  std::optional<FilterPreset> read(const std::string& path, std::string* printed = nullptr) {
    // Standard error is captured only around the read, so the text taken is exactly what
    // read_filter_preset printed.
    test::StderrCapture capture;
    std::optional<FilterPreset> preset = read_filter_preset(path);
    std::string text = capture.take();
    if (printed) *printed = text;
    return preset;
  }

  test::TempDir dir;
};

// The preset uses CRLF line ends and quotes one shader path. filter_linear1 lands on pass 0, so
// only a is linear. BRIGHT is declared by both shaders, and the first default, 1.5, is kept
// because BRIGHT is not listed. MASK is listed with a key of 2, which replaces its declared 3.
TEST_F(PresetFiles, TwoPassesWithTheirShadersOptionsAndParameters) {
  write("shaders/a.glsl", "#pragma parameter BRIGHT \"Brightness\" 1.5 0 2 0.1\nvoid main() {}\n");
  write("shaders/b.glsl", "#pragma parameter BRIGHT \"Again\" 0.5 0 2 0.1\n#pragma parameter MASK \"Mask\" 3\n");
  const std::string path = write("crt.glslp",
                                 "# a CRT look\r\n"
                                 "shaders = 2\r\n"
                                 "shader0 = shaders/a.glsl\r\n"
                                 "shader1 = \"shaders/b.glsl\"\r\n"
                                 "filter_linear1 = true\r\n"
                                 "scale_type0 = viewport\r\n"
                                 "scale0 = 0.5\r\n"
                                 "wrap_mode1 = repeat\r\n"
                                 "float_framebuffer0 = 1\r\n"
                                 "parameters = MASK\r\n"
                                 "MASK = 2\r\n");
  std::string printed;
  std::optional<FilterPreset> preset = read(path, &printed);
  ASSERT_TRUE(preset) << printed;
  // A successful read prints nothing at all.
  EXPECT_EQ(printed, "");
  ASSERT_EQ(preset->passes.size(), 2u);
  const FilterPreset::Pass& a = preset->passes[0];
  const FilterPreset::Pass& b = preset->passes[1];
  EXPECT_EQ(a.path, (dir.path() / "shaders/a.glsl").string());
  EXPECT_EQ(b.path, (dir.path() / "shaders/b.glsl").string());
  EXPECT_EQ(a.source, "#pragma parameter BRIGHT \"Brightness\" 1.5 0 2 0.1\nvoid main() {}\n");
  EXPECT_TRUE(a.filter_linear);
  EXPECT_FALSE(b.filter_linear);
  EXPECT_TRUE(a.float_framebuffer);
  EXPECT_EQ(a.wrap_mode, 0u);
  EXPECT_EQ(b.wrap_mode, 2u);
  EXPECT_EQ(a.scale_type_x, kScaleViewport);
  EXPECT_EQ(a.scale_type_y, kScaleViewport);
  EXPECT_EQ(a.scale_x, 0.5f);
  EXPECT_EQ(b.scale_type_x, kScaleSource);
  EXPECT_EQ(b.scale_x, 1.0f);
  ASSERT_EQ(preset->parameters.size(), 2u);
  EXPECT_EQ(preset->parameters[0].name, "BRIGHT");
  EXPECT_EQ(preset->parameters[0].value, 1.5f);  // the first pass's default stays
  EXPECT_EQ(preset->parameters[1].name, "MASK");
  EXPECT_EQ(preset->parameters[1].value, 2.0f);
}

// An absolute shader path is kept as written. A relative one is joined to the preset's folder
// without being normalised, which is why "sub/../sub/rel.glsl" stays as it is. Of the two shader1
// lines, the first one is used.
TEST_F(PresetFiles, ShaderPathsJoinedToThePresetFolderUnlessAbsolute) {
  const std::string absolute = write("elsewhere/abs.glsl", "x");
  write("sub/rel.glsl", "y");
  const std::string path = write("sub/p.glslp", "shaders = 3\nshader0 = " + absolute +
                                                   "\nshader1 = rel.glsl\nshader1 = other.glsl\nshader2 = ../sub/rel.glsl\n");
  std::optional<FilterPreset> preset = read(path);
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->passes[0].path, absolute);
  EXPECT_EQ(preset->passes[0].source, "x");
  EXPECT_EQ(preset->passes[1].path, (dir.path() / "sub/rel.glsl").string());  // the first shader1 line
  EXPECT_EQ(preset->passes[2].path, (dir.path() / "sub/../sub/rel.glsl").string());
}

// With "shaders = 2", pass 1 is the last pass. It is taken only when its scale stays source at
// factor 1, and "1e0" and "1.0" both count as 1. A viewport type is refused even with scale 1.0.
TEST_F(PresetFiles, TheLastPassKeepsItsSize) {
  write("s.glsl", "void main() {}\n");
  const struct {
    const char* last_pass;
    bool taken;
  } cases[] = {
      {"", true},
      {"scale1 = 1", true},
      {"scale_x1 = 1.0\nscale_y1 = 1e0", true},
      {"scale_type1 = source", true},
      {"scale1 = 2", false},
      {"scale_y1 = 0.5", false},
      {"scale_type1 = viewport", false},
      {"scale_type1 = viewport\nscale1 = 1.0", false},
      {"scale_type_y1 = absolute", false},
      {"scale0 = 2\nscale_type0 = viewport", true},  // an earlier pass may have a size
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each case, so every read sees only this case's keys.
    const std::string path = write("p.glslp", std::string("shaders = 2\nshader0 = s.glsl\nshader1 = s.glsl\n") +
                                                  c.last_pass + "\n");
    std::string printed;
    std::optional<FilterPreset> preset = read(path, &printed);
    EXPECT_EQ(preset.has_value(), c.taken) << c.last_pass;
    EXPECT_EQ(printed, c.taken ? "" : "ERROR: filter: the last pass of '" + path + "' has a scale: not taken\n")
        << c.last_pass;
  }
}

// Every refusal gives no preset and exactly one line on standard error.
TEST_F(PresetFiles, RefusedWithOneLine) {
  write("s.glsl", "void main() {}\n");
  const std::string folder = dir.path().string();
  const struct {
    const char* what;
    const char* text;  // null: no preset file
    std::string message;  // "%p" stands for the preset's path
  } cases[] = {
      {"no file", nullptr, "ERROR: filter: cannot read '%p'\n"},
      {"no shaders key", "shader0 = s.glsl\n", "ERROR: filter: '%p' has no passes\n"},
      {"first line begins with [", "[preset]\nshaders = 1\nshader0 = s.glsl\n", "ERROR: filter: '%p' has no passes\n"},
      {"zero passes", "shaders = 0\n", "ERROR: filter: '%p' has no passes\n"},
      {"a negative count", "shaders = -3\nshader0 = s.glsl\n", "ERROR: filter: '%p' has no passes\n"},
      {"a count below the int range", "shaders = -99999999999999999999\n", "ERROR: filter: '%p' has no passes\n"},
      {"a word for a count", "shaders = two\n", "ERROR: filter: '%p' has no passes\n"},
      {"a missing shader file", "shaders = 1\nshader0 = none.glsl\n",
       "ERROR: filter: cannot read '" + folder + "/none.glsl'\n"},
      {"a pass without its shader key names the folder", "shaders = 2\nshader0 = s.glsl\n",
       "ERROR: filter: cannot read '" + folder + "/'\n"},
      {"an empty shader path names the folder", "shaders = 1\nshader0 = \"\"\n",
       "ERROR: filter: cannot read '" + folder + "/'\n"},
      {"the count followed by a comment", "shaders = 1 # one\nshader0 = none.glsl\n",
       "ERROR: filter: cannot read '" + folder + "/none.glsl'\n"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("refused.glslp");
    // Removing the file first makes the "no file" case truly fileless, whatever an earlier case
    // wrote.
    std::filesystem::remove(path);
    if (c.text) write("refused.glslp", c.text);
    std::string message = c.message;
    // The message is built only after the path is known, since "%p" stands for that path.
    if (auto at = message.find("%p"); at != std::string::npos) message.replace(at, 2, path);
    std::string printed;
    EXPECT_FALSE(read(path, &printed)) << c.what;
    EXPECT_EQ(printed, message) << c.what;
  }
}

}  // namespace
}  // namespace vesk

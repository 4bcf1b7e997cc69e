#include "filters/spirv_reflection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "common/files.h"
#include "filters/filter_preset.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using Names = std::map<std::string, uint32_t>;

Bytes module_file(const std::string& name) {
  std::optional<Bytes> bytes = read_whole_file(std::string(VESK_FILTER_MODULES) + "/" + name);
  EXPECT_TRUE(bytes) << name;
  return bytes ? *bytes : Bytes();
}

ModuleReflection reflect_file(const std::string& name) {
  std::optional<ModuleReflection> reflection = reflect_module(module_file(name));
  EXPECT_TRUE(reflection) << name;
  return reflection ? *reflection : ModuleReflection();
}

// ---- Modules made by glslang from the fixtures' GLSL files ----

TEST(ReflectGlslangModules, VertexStages) {
  for (const char* name : {"tint.glsl.vert.spv", "history.glsl.vert.spv"}) {
    const ModuleReflection r = reflect_file(name);
    EXPECT_EQ(r.block.binding, 0) << name;
    EXPECT_EQ(r.block.size, 80u) << name;  // a mat4, then 8 or 4 bytes at 64
    EXPECT_EQ(r.inputs, (Names{{"TexCoord", 1}, {"VertexCoord", 0}})) << name;  // outputs are not inputs
    EXPECT_TRUE(r.constants.empty()) << name;
  }
  const ModuleReflection tint = reflect_file("tint.glsl.vert.spv");
  EXPECT_EQ(tint.block.members, (Names{{"MVPMatrix", 0}, {"OutputSize", 64}}));
  EXPECT_TRUE(tint.samplers.empty());
  const ModuleReflection history = reflect_file("history.glsl.vert.spv");
  EXPECT_EQ(history.block.members, (Names{{"FrameDirection", 64}, {"MVPMatrix", 0}}));
  EXPECT_EQ(history.samplers, (Names{{"LookUp", 2}}));
}

TEST(ReflectGlslangModules, FragmentStages) {
  const ModuleReflection tint = reflect_file("tint.glsl.frag.spv");
  EXPECT_EQ(tint.block.binding, 1);
  // vec2 at 0, vec3 at 16, int at 28, then BRIGHT and GAIN: 40 bytes, 48 rounded.
  EXPECT_EQ(tint.block.members,
            (Names{{"BRIGHT", 32}, {"FrameCount", 28}, {"GAIN", 36}, {"InputSize", 0}, {"Tint", 16}}));
  EXPECT_EQ(tint.block.size, 48u);
  EXPECT_EQ(tint.samplers, (Names{{"OrigTexture", 5}, {"Texture", 4}}));
  EXPECT_EQ(tint.inputs, (Names{{"uv", 0}}));
  EXPECT_EQ(tint.constants, (Names{{"SHIFT", 7}}));

  const ModuleReflection history = reflect_file("history.glsl.frag.spv");
  EXPECT_EQ(history.block.binding, 1);
  // float[4] at 16 (stride 16: 64 bytes), mat3 at 80 (three 16-byte
  // columns), vec3 at 128, floats at 140 and 144: 148 bytes, 160 rounded.
  EXPECT_EQ(history.block.members, (Names{{"BRIGHT", 140},
                                          {"Colour", 80},
                                          {"Last", 128},
                                          {"MIX", 144},
                                          {"OrigInputSize", 8},
                                          {"Pass1InputSize", 0},
                                          {"Weights", 16}}));
  EXPECT_EQ(history.block.size, 160u);
  EXPECT_EQ(history.samplers, (Names{{"Pass1Texture", 5}, {"Texture", 4}}));
  EXPECT_EQ(history.inputs, (Names{{"faded", 1}, {"uv", 0}}));
}

TEST(ReflectGlslangModules, APassesTwoStagesShareNoBinding) {
  for (const char* pass : {"tint.glsl", "history.glsl"}) {
    std::map<int64_t, std::string> used;
    for (const char* stage : {".vert.spv", ".frag.spv"}) {
      const ModuleReflection r = reflect_file(std::string(pass) + stage);
      EXPECT_TRUE(used.emplace(r.block.binding, "block").second) << pass << stage;
      for (const auto& [name, binding] : r.samplers) {
        EXPECT_TRUE(used.emplace(binding, name).second) << pass << stage << " " << name;
      }
    }
  }
}

// ---- Hand-written modules ----

TEST(ReflectHandWrittenModules, DecorationsPresentAndMissing) {
  const ModuleReflection r = reflect_file("loose.spv");
  EXPECT_EQ(r.block.binding, 0);  // no Binding decoration
  // The unnamed member maps from "". The named block and the push-constant
  // block (whose struct has the loose block's name) add nothing.
  EXPECT_EQ(r.block.members,
            (Names{{"", 176}, {"Inner", 192}, {"Pairs", 80}, {"Scale", 64}, {"View", 0}, {"Weights", 128}}));
  // Pairs: three vec2 columns count 48; Weights: 3 x stride 16; Inner, a
  // struct whose size is not recorded, counts 64: 192 + 64.
  EXPECT_EQ(r.block.size, 256u);
  // Loose has no Binding; Samplers is an array and Storage an image alone.
  EXPECT_EQ(r.samplers, (Names{{"", 8}, {"Texture", 3}}));
  EXPECT_EQ(r.inputs, (Names{{"", 2}, {"uv", 0}}));  // "nowhere" has no Location
  // NoId has no SpecId and the unnamed one no name. "Twice" names ids 200
  // (SpecId 21) and 100 (SpecId 11): in id order 200 comes last.
  EXPECT_EQ(r.constants, (Names{{"Flag", 5}, {"Named", 3}, {"Off", 6}, {"Twice", 21}}));
}

TEST(ReflectHandWrittenModules, BlockSizes) {
  const struct {
    const char* module;
    int64_t binding;
    uint64_t size;
  } cases[] = {
      {"vec3_end.spv", 5, 32},                                  // a vec3 at 20 ends at 32
      {"mat4_float.spv", 0xFFFFFFFFll, 80},                     // a mat4, a float at 64
      {"past_32_bits.spv", 2, 0xFFFFFFF000000000ull},           // 32-bit sums would give 0
      {"vector_of_arrays.spv", 0, 0xFFFFFFFFFFFFFFF0ull},  // no Binding; held at the top, never wrapped
  };
  for (const auto& c : cases) {
    const ModuleReflection r = reflect_file(c.module);
    EXPECT_EQ(r.block.binding, c.binding) << c.module;
    EXPECT_EQ(r.block.size, c.size) << c.module;
  }
}

// ---- Modules written word by word ----

// A module under construction: the five header words, then instructions.
class Words {
 public:
  Words() : words_{0x07230203, 0x00010000, 0, 1000, 0} {}

  Words& op(uint16_t code, std::initializer_list<uint32_t> operands) {
    words_.push_back(uint32_t(operands.size() + 1) << 16 | code);
    words_.insert(words_.end(), operands);
    return *this;
  }
  // An instruction whose operands end with a literal string.
  Words& op(uint16_t code, std::initializer_list<uint32_t> operands, const std::string& text) {
    std::vector<uint32_t> all(operands);
    std::vector<uint32_t> packed((text.size() + 4) / 4, 0);
    std::memcpy(packed.data(), text.data(), text.size());
    all.insert(all.end(), packed.begin(), packed.end());
    words_.push_back(uint32_t(all.size() + 1) << 16 | code);
    words_.insert(words_.end(), all.begin(), all.end());
    return *this;
  }
  Words& raw(uint32_t word) {
    words_.push_back(word);
    return *this;
  }

  Bytes bytes() const {
    Bytes out(words_.size() * 4);
    std::memcpy(out.data(), words_.data(), out.size());
    return out;
  }

 private:
  std::vector<uint32_t> words_;
};

enum : uint16_t { kName = 5, kTypeFloat = 22, kTypeImage = 25, kSampledImage = 27, kPointer = 32, kVariable = 59, kDecorate = 71 };

// A sampler variable %id named `name` through type ids 2 (float), 3
// (image), 4 (sampled image), 5 (pointer).
Words& sampler_types(Words& w) {
  return w.op(kTypeFloat, {2, 32}).op(kTypeImage, {3, 2, 1, 0, 0, 0, 1, 0}).op(kSampledImage, {4, 3}).op(kPointer, {5, 0, 4});
}

TEST(ReflectWords, LaterNamesAndLaterVariablesWin) {
  Words w;
  w.op(kName, {10}, "First").op(kName, {10}, "Second").op(kName, {11}, "Second");
  w.op(kDecorate, {10, 33, 3}).op(kDecorate, {11, 33, 6});
  sampler_types(w).op(kVariable, {5, 10, 0}).op(kVariable, {5, 11, 0});
  std::optional<ModuleReflection> r = reflect_module(w.bytes());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->samplers, (Names{{"Second", 6}}));
}

TEST(ReflectWords, AnInstructionTooShortForItsOperandsRecordsNothing) {
  // The Binding decoration lacks its number: the word after it is the next
  // instruction's, not a binding.
  Words w;
  w.op(kName, {10}, "Texture").op(kDecorate, {10, 33});
  sampler_types(w).op(kVariable, {5, 10, 0});
  std::optional<ModuleReflection> r = reflect_module(w.bytes());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->samplers.empty());
}

TEST(ReflectWords, HeaderAndLengthFaults) {
  const Bytes real = module_file("tint.glsl.frag.spv");
  ASSERT_GT(real.size(), 40u);
  const Bytes header(real.begin(), real.begin() + 20);
  auto with = [](Bytes bytes, std::initializer_list<uint32_t> words) {
    for (uint32_t word : words) {
      for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(word >> (8 * i)));
    }
    return bytes;
  };
  Bytes other_magic = header;
  other_magic[0] = 0x04;
  Bytes swapped = real;
  std::swap(swapped[0], swapped[3]);
  std::swap(swapped[1], swapped[2]);
  Bytes last_cut = real;
  last_cut.resize(real.size() - 4);  // OpFunctionEnd goes whole: still whole instructions
  Bytes zero_count = real;
  zero_count[22] = zero_count[23] = 0;  // the first instruction's word count
  Bytes long_count = real;
  long_count[22] = long_count[23] = 0xFF;

  const struct {
    const char* what;
    Bytes bytes;
    bool reflects;
  } cases[] = {
      {"empty", {}, false},
      {"19 bytes: four words", Bytes(real.begin(), real.begin() + 19), false},
      {"five words: nothing to read", header, true},
      {"five words and three bytes: the part word is dropped", Bytes(real.begin(), real.begin() + 23), true},
      {"another magic number", other_magic, false},
      {"byte-swapped magic number", swapped, false},
      {"the whole module", real, true},
      {"the whole module but its last one-word instruction", last_cut, true},
      {"a word count of 0", zero_count, false},
      {"a zero word after the header", with(header, {0}), false},
      {"an instruction past the end", with(header, {3u << 16 | kName, 10}), false},
      {"an instruction whose count is the rest", with(header, {2u << 16 | kName, 10}), true},
      {"a huge count in a real module", long_count, false},
      {"an unknown opcode is stepped over", with(header, {3u << 16 | 0xFFFF, 1, 2}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reflect_module(c.bytes).has_value(), c.reflects) << c.what;
  }
  std::optional<ModuleReflection> bare = reflect_module(header);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->block.binding, -1);
  EXPECT_EQ(bare->block.size, 0u);
  EXPECT_TRUE(bare->block.members.empty());
  EXPECT_TRUE(bare->samplers.empty() && bare->inputs.empty() && bare->constants.empty());
}

TEST(ReadFilterModule, OnlyRegularFilesWithinTheLimit) {
  test::TempDir dir;
  const Bytes real = module_file("tint.glsl.frag.spv");
  test::write_file(dir.path() / "m.spv", std::string(real.begin(), real.end()));
  EXPECT_EQ(read_filter_module(dir.path() / "m.spv"), real);

  const std::string fifo = dir.file("fifo.spv");
  test::make_fifo(fifo);
  EXPECT_TRUE(test::returns_without_waiting(fifo, [&] { EXPECT_FALSE(read_filter_module(fifo)); }));
  EXPECT_FALSE(read_filter_module("/dev/zero"));
  EXPECT_FALSE(read_filter_module(dir.path()));
  EXPECT_FALSE(read_filter_module(dir.path() / "missing.spv"));
  const std::string huge = dir.file("huge.spv");
  test::write_file(huge, "");
  std::filesystem::resize_file(huge, uint64_t(1) << 30);  // sparse: takes no room
  EXPECT_FALSE(read_filter_module(huge));
  std::filesystem::resize_file(huge, kFilterFileLimit);
  EXPECT_TRUE(read_filter_module(huge));
}

TEST(SpirvString, BytesLowFirstToTheFirstZero) {
  const uint32_t main_words[] = {0x6E69616D, 0};         // "main", then the terminator word
  const uint32_t unterminated[] = {0x64636261, 0x00006665};  // "abcdef"
  const uint32_t cut[] = {0x64636261};                   // "abcd" with no zero in the given words
  const uint32_t early[] = {0x00636261, 0x67666564};     // "abc", then what follows the zero
  EXPECT_EQ(spirv_string(main_words, 2), "main");
  EXPECT_EQ(spirv_string(unterminated, 2), "abcdef");
  EXPECT_EQ(spirv_string(cut, 1), "abcd");
  EXPECT_EQ(spirv_string(early, 2), "abc");
  EXPECT_EQ(spirv_string(cut, 0), "");
}

}  // namespace
}  // namespace vesk

// Feeds damaged modules and texts to the filter readers: reflect_module, the
// preset's key lines, the parameter declarations, the OpenGL stage text and
// the parameters written as constants. A crash, a hang or a result that
// breaks a rule below is a failure:
// - a module reads the same with a trailing part of a word cut off; a block
//   that exists has a size that is a multiple of 16, one that does not has
//   no members and no size;
// - keys hold no "=" or space, values are non-empty, untrimmable and hold no
//   '"' or "#";
// - declared names have 1 to 63 characters without blanks, each once;
// - a stage text ends with the text as long as it was, its line feeds where
//   they were;
// - the constants written in one walk are those written parameter by
//   parameter, as the declarations are defined.
//
// Two ways to run it:
//   filter_fuzz [iterations] [seed]
//     the modules made for the tests and the fixtures' texts, mutated from
//     a fixed seed as words (boundary values, word counts) and as bytes;
//   filter_libfuzzer [libFuzzer options] corpus
//     the same check as libFuzzer's LLVMFuzzerTestOneInput, built with clang
//     in a sanitizer build (cmake -DVESK_SANITIZE=ON); the corpus is the
//     folder of test modules.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "filters/filter_preset.h"
#include "filters/filter_source.h"
#include "filters/spirv_reflection.h"

namespace {

using namespace vesk;

[[noreturn]] void fail(const std::string& what, std::string_view input) {
  std::fprintf(stdout, "filter_fuzz: %s (input of %zu bytes)\n", what.c_str(), input.size());
  std::fflush(stdout);
  std::abort();
}

bool same(const ModuleReflection& a, const ModuleReflection& b) {
  return a.block.binding == b.block.binding && a.block.size == b.block.size && a.block.members == b.block.members &&
         a.samplers == b.samplers && a.inputs == b.inputs && a.constants == b.constants;
}

void check_module(std::string_view input) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  const std::optional<ModuleReflection> whole = reflect_module(bytes);
  const std::optional<ModuleReflection> words = reflect_module(bytes.first(bytes.size() / 4 * 4));
  if (whole.has_value() != words.has_value() || (whole && !same(*whole, *words))) {
    fail("a trailing part of a word changed the reflection", input);
  }
  if (!whole) return;
  if (whole->block.binding >= 0 && whole->block.size % 16 != 0) fail("block size not a multiple of 16", input);
  if (whole->block.binding < 0 && (whole->block.size != 0 || !whole->block.members.empty())) {
    fail("no block, yet a size or members", input);
  }
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void check_keys(std::string_view input) {
  for (const auto& [key, value] : parse_preset_keys(input)) {
    if (key.find_first_of("= \n") != std::string::npos) fail("a key holds '=', a space or a line feed", input);
    if (value.empty() || blank(value.front()) || blank(value.back())) fail("an empty or untrimmed value", input);
    if (value.find_first_of("\"#\n") != std::string::npos) fail("a value holds a quote, '#' or a line feed", input);
  }
}

// The constants as defined: each parameter in turn, every occurrence of its
// exact declaration replaced.
std::string constants_one_by_one(std::string text, const std::vector<FilterPreset::Parameter>& parameters) {
  for (const FilterPreset::Parameter& p : parameters) {
    const std::string from = "uniform float " + p.name + ";";
    const std::string to = "const float " + p.name + " = " + parameter_literal(p.value) + ";";
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

void check_text(std::string_view input) {
  check_keys(input);

  std::vector<FilterPreset::Parameter> parameters;
  collect_filter_parameters(input, parameters);
  for (size_t i = 0; i < parameters.size(); ++i) {
    const std::string& name = parameters[i].name;
    if (name.empty() || name.size() > 63 || name.find_first_of(" \t\n") != std::string::npos) {
      fail("a declared name of a wrong length or with a blank", input);
    }
    for (size_t j = 0; j < i; ++j) {
      if (parameters[j].name == name) fail("a name declared twice", input);
    }
  }

  const std::string prepared = prepare_filter_source(input, "FRAGMENT");
  if (prepared.size() < input.size()) fail("the stage text is shorter than the file", input);
  const std::string_view body = std::string_view(prepared).substr(prepared.size() - input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if ((body[i] == '\n') != (input[i] == '\n')) fail("a line feed moved in the stage text", input);
  }

  // Declarations of the declared names, so the constants have work.
  std::string declared(input);
  for (const auto& p : parameters) declared += "uniform float " + p.name + ";\n";
  if (write_parameter_constants(declared, parameters) != constants_one_by_one(declared, parameters)) {
    fail("the constants differ from those written parameter by parameter", input);
  }
}

void run_one(std::string_view input) {
  check_module(input);
  check_text(input);
}

}  // namespace

#ifdef VESK_LIBFUZZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run_one(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#else

namespace {

// Words on the reader's boundaries: the magic number, word counts, ids,
// opcodes of the instructions it reads, decorations and storage classes.
const uint32_t kWords[] = {0,          1,          2,          3,          4,          5,          6,
                           16,         30,         33,         35,         0x07230203, 0xFFFFFFFF, 0x80000000,
                           0x7FFFFFFF, 0x00010000, 0x00020005, 0x00030047, 0x00040047, 0x0004003B, 0x0003001E,
                           0x0004001C, 0x00040017, 0x00040018, 0x00030015, 0x00040020, 0x00040032, 0xFFFF0000};

// Texts the readers look for, to make and break their forms.
const char* const kTokens[] = {"#pragma parameter ", "#define texture", "#version ", "uniform float ", "\"", "\n",
                               "\r", "\t", " ", "=", ";", "#", "[", "shaders = ", "shader0 = ", "scale0 = ",
                               "parameters = ", "1", "0.5", "1e9", "99999999999999999999", "A", "BRIGHT"};

std::string mutate(const std::string& seed, std::mt19937_64& random) {
  std::string out = seed;
  const int steps = 1 + int(random() % 6);
  for (int step = 0; step < steps; ++step) {
    switch (random() % 6) {
      case 0:  // a word set to a boundary value
        if (out.size() >= 4) {
          const size_t at = random() % (out.size() / 4) * 4;
          const uint32_t word = kWords[random() % std::size(kWords)];
          std::memcpy(&out[at], &word, 4);
        }
        break;
      case 1:  // an instruction's word count changed
        if (out.size() >= 24) {
          const size_t at = (5 + random() % (out.size() / 4 - 5)) * 4;
          out[at + 2] = char(random() % 8);
          out[at + 3] = char(random() % 4 == 0 ? 0xFF : 0);
        }
        break;
      case 2:  // a byte flipped
        if (!out.empty()) out[random() % out.size()] ^= char(1 << (random() % 8));
        break;
      case 3:  // cut short
        out.resize(random() % (out.size() + 1));
        break;
      case 4: {  // a token put in
        const size_t at = random() % (out.size() + 1);
        out.insert(at, kTokens[random() % std::size(kTokens)]);
        break;
      }
      default: {  // a piece copied elsewhere
        if (out.empty()) break;
        const size_t from = random() % out.size();
        const size_t length = std::min<size_t>(random() % 64, out.size() - from);
        const std::string piece = out.substr(from, length);
        out.insert(random() % (out.size() + 1), piece);
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> seeds() {
  std::vector<std::string> found;
  for (const char* folder : {VESK_FILTER_MODULES, VESK_SOURCE_DIR "/tests/filters/fixtures"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (std::optional<Bytes> bytes = read_whole_file(entry.path().string())) {
        found.emplace_back(bytes->begin(), bytes->end());
      }
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::atol(argv[1]) : 2000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261214;
  const std::vector<std::string> inputs = seeds();
  if (inputs.size() < 8) {
    std::fprintf(stdout, "filter_fuzz: only %zu seed files found\n", inputs.size());
    return 1;
  }
  std::mt19937_64 random(seed);
  for (const std::string& input : inputs) run_one(input);
  for (long i = 0; i < iterations; ++i) run_one(mutate(inputs[random() % inputs.size()], random));
  std::fprintf(stdout, "filter_fuzz: %ld inputs from %zu seeds, all kept the rules\n", iterations, inputs.size());
  return 0;
}

#endif

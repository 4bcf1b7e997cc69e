#include "filters/filter_preset.h"

#include <locale.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "common/files.h"
#include "common/log.h"

namespace vesk {

namespace {

// Only these three count as blanks in a preset.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// isspace of the C locale, as strtof and atoi skip it.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim_blanks(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The characters a number that strtof reads can be made of ("1.5e-3",
// "0x1p4", "inf", "nan(1)"): the run of them is all it can look at.
bool in_number(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
         c == '-' || c == '_' || c == '(' || c == ')';
}

std::string indexed(const char* key, uint32_t index) { return key + std::to_string(index); }

int32_t scale_type_of(const std::string& text) {
  if (text == "viewport") return kScaleViewport;
  if (text == "absolute") return kScaleAbsolute;
  return kScaleSource;
}

uint32_t wrap_mode_of(const std::string& text) {
  if (text == "clamp_to_edge") return 1;
  if (text == "repeat") return 2;
  if (text == "mirrored_repeat") return 3;
  return 0;
}

// Collects declarations over all the passes of a preset, with the names met
// so far at hand: a text of many declarations costs time in its length only.
class ParameterCollector {
 public:
  explicit ParameterCollector(std::vector<FilterPreset::Parameter>& parameters) : parameters_(parameters) {
    for (const auto& parameter : parameters) names_.insert(parameter.name);
  }

  void collect(std::string_view text);

 private:
  std::vector<FilterPreset::Parameter>& parameters_;
  std::unordered_set<std::string> names_;
};

void ParameterCollector::collect(std::string_view text) {
  static constexpr std::string_view kMark = "#pragma parameter";
  static constexpr size_t kLongest = 63;  // of a name and of a description
  // Where the text's double quotes lie, found once: each declaration then
  // finds its two quotes without walking its line again.
  std::vector<size_t> quotes;
  for (size_t q = text.find('"'); q != std::string_view::npos; q = text.find('"', q + 1)) quotes.push_back(q);

  size_t line_end = 0;  // of the line holding the last declaration looked at
  for (size_t at = text.find(kMark); at != std::string_view::npos; at = text.find(kMark, at + 1)) {
    if (at >= line_end) {
      line_end = text.find('\n', at);
      if (line_end == std::string_view::npos) line_end = text.size();
    }
    const std::string_view line = text.substr(at, line_end - at);
    if (line.size() <= kMark.size()) continue;
    size_t name_begin = kMark.size();
    while (name_begin < line.size() && (line[name_begin] == ' ' || line[name_begin] == '\t')) ++name_begin;
    size_t name_end = name_begin;
    while (name_end < line.size() && line[name_end] != ' ' && line[name_end] != '\t') ++name_end;
    if (name_end == name_begin) continue;
    // The first quote after the name and the one after it, both in the line.
    auto first = std::lower_bound(quotes.begin(), quotes.end(), at + name_end);
    if (first == quotes.end() || first + 1 == quotes.end() || *(first + 1) >= line_end) continue;
    const size_t opening = *first - at, closing = *(first + 1) - at;
    const size_t description = closing - opening - 1;
    const size_t name_length = name_end - name_begin;
    if (name_length > kLongest || description == 0 || description > kLongest) continue;
    std::string name(line.substr(name_begin, name_length));
    if (!names_.insert(name).second) continue;
    parameters_.push_back({std::move(name), read_preset_number(line.substr(closing + 1))});
  }
}

}  // namespace

float read_preset_number(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && is_c_space(text[begin])) ++begin;
  size_t end = begin;
  while (end < text.size() && in_number(text[end])) ++end;
  const std::string number(text.substr(begin, end - begin));
  // The C locale whatever the program's: a preset's "0.5" reads the same
  // under a locale whose decimal mark is a comma.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c_locale ? strtof_l(number.c_str(), nullptr, c_locale) : std::strtof(number.c_str(), nullptr);
}

int64_t read_preset_integer(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && is_c_space(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min<int64_t>(value * 10 + (text[at] - '0'), int64_t(INT_MAX) + 1);
  }
  if (negative) return -value;
  return std::min<int64_t>(value, INT_MAX);
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::optional<Bytes> bytes = read_whole_file(path.string(), kFilterFileLimit);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

PresetKeys parse_preset_keys(std::string_view text) {
  PresetKeys keys;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_blanks(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') break;
    // The key runs to the first "=" or space; a tab belongs to it.
    const size_t key_end = line.find_first_of("= ");
    if (key_end == std::string_view::npos) continue;
    size_t value_begin = key_end;
    while (value_begin < line.size() && (line[value_begin] == '=' || line[value_begin] == ' ')) ++value_begin;
    std::string_view value = line.substr(value_begin);
    // A "#" starts a comment even inside quotes.
    value = value.substr(0, value.find('#'));
    if (!value.empty() && value[0] == '"') value.remove_prefix(1);
    value = value.substr(0, value.find('"'));
    value = trim_blanks(value);
    if (value.empty()) continue;
    keys.emplace(std::string(line.substr(0, key_end)), std::string(value));  // the first occurrence stays
  }
  return keys;
}

std::string preset_value(const PresetKeys& keys, const std::string& key, const std::string& fallback) {
  auto found = keys.find(key);
  return found == keys.end() ? fallback : found->second;
}

bool preset_flag(const PresetKeys& keys, const std::string& key) {
  auto found = keys.find(key);
  if (found == keys.end()) return false;
  if (found->second == "true") return true;
  if (found->second == "false") return false;
  return read_preset_integer(found->second) != 0;
}

void read_pass_options(const PresetKeys& keys, uint32_t index, FilterPreset::Pass& pass) {
  pass.wrap_mode = wrap_mode_of(preset_value(keys, indexed("wrap_mode", index), ""));
  // The key of index i + 1 belongs to pass i: it tells how the next pass
  // samples this pass's output.
  pass.filter_linear = preset_flag(keys, indexed("filter_linear", index + 1));
  pass.float_framebuffer = preset_flag(keys, indexed("float_framebuffer", index));
  const std::string both_types = indexed("scale_type", index), both_scales = indexed("scale", index);
  pass.scale_type_x =
      scale_type_of(preset_value(keys, both_types, preset_value(keys, indexed("scale_type_x", index), "source")));
  pass.scale_type_y =
      scale_type_of(preset_value(keys, both_types, preset_value(keys, indexed("scale_type_y", index), "source")));
  pass.scale_x = read_preset_number(preset_value(keys, both_scales, preset_value(keys, indexed("scale_x", index), "1.0")));
  pass.scale_y = read_preset_number(preset_value(keys, both_scales, preset_value(keys, indexed("scale_y", index), "1.0")));
}

void read_preset_parameters(const PresetKeys& keys, FilterPreset& preset) {
  const std::string list = preset_value(keys, "parameters", "");
  std::unordered_map<std::string, size_t> by_name;
  for (size_t i = 0; i < preset.parameters.size(); ++i) by_name.emplace(preset.parameters[i].name, i);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    // Names as written: a blank beside a ";" is part of the name.
    const std::string name = list.substr(start, end - start);
    start = end + 1;
    auto found = by_name.find(name);
    if (found != by_name.end()) preset.parameters[found->second].value = read_preset_number(preset_value(keys, name, "0"));
  }
}

void collect_filter_parameters(std::string_view text, std::vector<FilterPreset::Parameter>& parameters) {
  ParameterCollector(parameters).collect(text);
}

std::optional<FilterPreset> read_filter_preset(const std::string& path) {
  std::optional<std::string> text = read_text_file(path);
  if (!text) {
    log_error("filter: cannot read '%s'\n", path.c_str());
    return std::nullopt;
  }
  const PresetKeys keys = parse_preset_keys(*text);
  text.reset();
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const int64_t count = read_preset_integer(preset_value(keys, "shaders", "0"));
  if (count < 1) {
    log_error("filter: '%s' has no passes\n", path.c_str());
    return std::nullopt;
  }

  // Passes are made as they are read, never all at once from the count: a
  // pass without its shader key names the folder and stops the reading, so
  // a count far beyond the keys costs nothing.
  FilterPreset preset;
  ParameterCollector parameters(preset.parameters);
  uint64_t source_bytes = 0;
  for (int64_t i = 0; i < count; ++i) {
    FilterPreset::Pass pass;
    const std::filesystem::path shader = folder / preset_value(keys, indexed("shader", uint32_t(i)), "");
    pass.path = shader.string();
    std::optional<std::string> source = read_text_file(shader);
    if (!source || source->size() > kFilterPresetSourceLimit - source_bytes) {
      log_error("filter: cannot read '%s'\n", pass.path.c_str());
      return std::nullopt;
    }
    source_bytes += source->size();
    pass.source = std::move(*source);
    parameters.collect(pass.source);
    read_pass_options(keys, uint32_t(i), pass);
    preset.passes.push_back(std::move(pass));
  }

  // The last pass draws into the window rectangle: it cannot have a size of its own.
  const FilterPreset::Pass& last = preset.passes.back();
  if (last.scale_type_x != kScaleSource || last.scale_type_y != kScaleSource || last.scale_x != 1.0f ||
      last.scale_y != 1.0f) {
    log_error("filter: the last pass of '%s' has a scale: not taken\n", path.c_str());
    return std::nullopt;
  }
  read_preset_parameters(keys, preset);
  return preset;
}

float filter_pass_size(int32_t scale_type, float scale, uint32_t rectangle, float previous) {
  if (scale_type == kScaleViewport) return scale * float(rectangle);
  if (scale_type == kScaleAbsolute) return scale;
  return scale * previous;
}

uint32_t filter_texture_side(float size) {
  // 2^31 is the largest power of two a 32-bit side holds: a larger size
  // (inf among them) stops there instead of doubling the side round to 0,
  // and the float is never cast beyond the range of uint32_t. Below 1 (NaN,
  // zero and negatives among them) the side is 1.
  constexpr uint32_t kLargestSide = uint32_t(1) << 31;
  if (!(size >= 1)) return 1;
  if (size >= float(kLargestSide)) return kLargestSide;
  return std::bit_ceil(uint32_t(size));
}

}  // namespace vesk

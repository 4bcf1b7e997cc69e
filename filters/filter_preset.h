#pragma once

// Filter presets: the small text files that name the shader passes which
// post-process the finished picture, each pass's options and the values of
// the shaders' parameters. Pure file and text handling, no graphics call.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// How a pass's output size is found, per axis.
enum ScaleType : int32_t {
  kScaleSource = 0,    // a factor of the input's size
  kScaleViewport = 1,  // a factor of the window rectangle
  kScaleAbsolute = 2,  // a size in pixels
};

struct FilterPreset {
  struct Pass {
    std::string path;    // the shader file, joined to the preset's folder
    std::string source;  // its whole text, byte for byte
    bool filter_linear = false;      // the next pass samples this output linearly
    bool float_framebuffer = false;  // the output holds floating-point texels
    uint32_t wrap_mode = 0;  // 0 clamp to border, 1 clamp to edge, 2 repeat, 3 mirrored repeat
    int32_t scale_type_x = kScaleSource;
    int32_t scale_type_y = kScaleSource;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
  };
  struct Parameter {
    std::string name;  // 1 to 63 characters
    float value = 0.0f;
  };

  std::vector<Pass> passes;           // in pass order; at least one
  std::vector<Parameter> parameters;  // as declared by the shaders, first met first
};

// A preset, a shader file or a module is read only when it is a regular file
// of at most this size: real ones are a few KB, and the limit keeps a named
// device or a huge file from taking memory or time.
constexpr uint64_t kFilterFileLimit = uint64_t(4) << 20;
// The shader texts of one preset together: a preset that names one file in
// many passes stops here, not when memory runs out.
constexpr uint64_t kFilterPresetSourceLimit = uint64_t(64) << 20;

// The preset's keys and their value texts, first occurrence kept.
using PresetKeys = std::map<std::string, std::string>;

// Reads the preset at `path` and every pass's shader file. On refusal prints
// one "ERROR: filter: " line on standard error and gives nothing.
std::optional<FilterPreset> read_filter_preset(const std::string& path);

// The whole file as bytes, when it is a regular file within kFilterFileLimit.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// The key table of a preset's text: lines cut at line feeds and trimmed of
// tabs, carriage returns and spaces; ";" and "#" lines are comments; a "["
// line ends the keys.
PresetKeys parse_preset_keys(std::string_view text);

// The stored value of `key`, or `fallback` when the preset has no such key.
std::string preset_value(const PresetKeys& keys, const std::string& key, const std::string& fallback);

// False when absent, true for "true", false for "false", else whether the
// text's leading integer (as atoi reads it) is not 0.
bool preset_flag(const PresetKeys& keys, const std::string& key);

// Fills every field of pass `index` but its path and source.
void read_pass_options(const PresetKeys& keys, uint32_t index, FilterPreset::Pass& pass);

// Applies the "parameters" list: each listed name's parameter takes the
// number of the key of that name, 0 without one.
void read_preset_parameters(const PresetKeys& keys, FilterPreset& preset);

// Appends the "#pragma parameter" declarations of one shader text whose name
// is new to `parameters` (the first declaration of a name wins).
void collect_filter_parameters(std::string_view text, std::vector<FilterPreset::Parameter>& parameters);

// A number as strtof reads it in the C locale: leading blanks skipped, then as
// far as it parses, 0 when nothing does.
float read_preset_number(std::string_view text);

// A pass's size on one axis: the scale times the window rectangle's side
// (viewport), the scale itself (absolute) or the scale times the size of the
// picture the pass reads (source).
float filter_pass_size(int32_t scale_type, float scale, uint32_t rectangle, float previous);
// The side of the texture that holds a picture of that size: the smallest
// power of two, at least 1, not below the size truncated. Saturates: 1 for
// NaN and sizes below 1, 2^31 for sizes from 2^31 up and infinity. Callers
// refuse a size beyond the card's limit first.
uint32_t filter_texture_side(float size);

// An integer as atoi reads it, held at the int range instead of overflowing.
int64_t read_preset_integer(std::string_view text);

}  // namespace vesk

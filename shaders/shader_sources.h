#pragma once

// The shader sources built into the core, by file name ("blend.frag"), as
// they stand in this folder: without a version line.

#include <cstddef>
#include <string_view>

namespace vesk {

struct ShaderText {
  const char* name;
  const char* text;
};

extern const ShaderText kShaderTexts[];
extern const size_t kShaderTextCount;

// The text of the named source; empty when there is none of that name.
std::string_view shader_source(std::string_view name);

}  // namespace vesk

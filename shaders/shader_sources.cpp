/*
 * Finds a built-in shader text by exact name with a linear scan; the first match wins.
 */
#include "shaders/shader_sources.h"

namespace vesk {

std::string_view shader_source(std::string_view name) {
  for (size_t i = 0; i < kShaderTextCount; ++i) {
    if (name == kShaderTexts[i].name) return kShaderTexts[i].text;
  }
  return {};
}

}  // namespace vesk

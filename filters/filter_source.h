#pragma once

// A filter pass's GLSL file holds both of its stages: the stage being built
// is told by "VERTEX" or "FRAGMENT" defined ahead of the text, and
// "PARAMETER_UNIFORM" is always defined. These turn that file into the text
// of one stage for OpenGL.

#include <span>
#include <string>
#include <string_view>

#include "filters/filter_preset.h"

namespace vesk {

// The stage's text: the file's "#version" directive (only the word and its
// number, moved to the front), the 420pack extension, the stage's define and
// PARAMETER_UNIFORM, "#line 1", then the file with every "#pragma parameter"
// and "#define texture" line and the moved directive turned into spaces, so
// that its lines and columns stay those of the file.
std::string prepare_filter_source(std::string_view text, std::string_view stage);

// Every "uniform float <name>;" of a parameter becomes
// "const float <name> = <value>;" (the first parameter of that name in the
// list wins). Declarations written any other way stay uniforms.
std::string write_parameter_constants(std::string_view text, std::span<const FilterPreset::Parameter> parameters);

// The value as a GLSL float literal: "%.9g" in the C locale, with ".0" added
// when that holds neither "." nor "e".
std::string parameter_literal(float value);

}  // namespace vesk

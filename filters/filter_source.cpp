#include "filters/filter_source.h"

#include <charconv>
#include <unordered_map>

namespace vesk {

namespace {

// Turns every character from `at` to the end of its line into a space; the
// line feed stays. Gives the position of that line feed (or the text's end).
size_t blank_to_line_end(std::string& text, size_t at) {
  size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  for (size_t i = at; i < end; ++i) text[i] = ' ';
  return end;
}

void blank_lines_marked(std::string& text, std::string_view mark) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    at = blank_to_line_end(text, at);
  }
}

}  // namespace

std::string prepare_filter_source(std::string_view text, std::string_view stage) {
  std::string body(text);
  blank_lines_marked(body, "#pragma parameter");
  // A "#define texture ..." written for older GLSL would hide the built-in.
  blank_lines_marked(body, "#define texture");

  // "#version", the spaces and tabs after it and the number: that must come
  // first in a stage, so it moves to the front and leaves spaces behind.
  std::string directive;
  const size_t version = body.find("#version");
  if (version != std::string::npos) {
    size_t end = version + 8;
    while (end < body.size() && (body[end] == ' ' || body[end] == '\t')) ++end;
    while (end < body.size() && body[end] != '\t' && body[end] != '\n' && body[end] != '\r' && body[end] != ' ') ++end;
    directive = body.substr(version, end - version);
    for (size_t i = version; i < end; ++i) body[i] = ' ';
  }

  std::string stage_text;
  stage_text.reserve(directive.size() + body.size() + 128);
  stage_text += directive;
  stage_text += "\n\n#extension GL_ARB_shading_language_420pack : enable\n#define ";
  stage_text += stage;
  stage_text += "\n#define PARAMETER_UNIFORM\n\n#line 1\n";
  stage_text += body;
  return stage_text;
}

std::string parameter_literal(float value) {
  // to_chars with a precision prints as printf's "%.9g" does in the C
  // locale, whatever the program's locale.
  char digits[64];
  const auto printed = std::to_chars(digits, digits + sizeof digits, double(value), std::chars_format::general, 9);
  std::string literal(digits, printed.ptr);
  if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
  return literal;
}

std::string write_parameter_constants(std::string_view text, std::span<const FilterPreset::Parameter> parameters) {
  static constexpr std::string_view kUniform = "uniform float ";
  static constexpr size_t kLongestName = 63;
  // Which parameter each name stands for; the first of a name is the one
  // whose replacement would take the declaration.
  std::unordered_map<std::string_view, size_t> by_name;
  for (size_t i = 0; i < parameters.size(); ++i) by_name.emplace(parameters[i].name, i);

  // One walk over the text in place of one per parameter: a declaration is
  // "uniform float ", a name without blanks and ";", so two of them never
  // overlap and a replacement never makes a new one. At each, the names it
  // could hold end at one of the ";" within reach; the earliest parameter
  // among them takes it.
  std::string result;
  result.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find(kUniform); at != std::string_view::npos; at = text.find(kUniform, at + 1)) {
    const size_t name_begin = at + kUniform.size();
    size_t best = parameters.size(), best_end = 0;
    for (size_t end = name_begin; end < text.size() && end - name_begin <= kLongestName; ++end) {
      if (text[end] == ';' && end > name_begin) {
        auto found = by_name.find(text.substr(name_begin, end - name_begin));
        if (found != by_name.end() && found->second < best) {
          best = found->second;
          best_end = end;
        }
      }
    }
    if (best == parameters.size()) continue;
    result.append(text.substr(copied, at - copied));
    result += "const float ";
    result += parameters[best].name;
    result += " = ";
    result += parameter_literal(parameters[best].value);
    result += ";";
    copied = best_end + 1;
    at = best_end;
  }
  result.append(text.substr(copied));
  return result;
}

}  // namespace vesk

#pragma once

// What a filter pass's SPIR-V module expects to be fed: its loose uniforms'
// block, its combined image samplers, its vertex inputs and its named
// specialization constants. Only the few instructions that tell these are
// read; the rest of the module is stepped over.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "common/files.h"

namespace vesk {

// A stage's loose uniforms: the struct named "gl_DefaultUniformBlock".
struct FilterBlock {
  // The block's Binding decoration (0 without one); -1 when the module has
  // no such block. Wide enough for every 32-bit binding number.
  int64_t binding = -1;
  // Bytes up to the end of the furthest member, rounded up to 16. Counted in
  // 64 bits and held there at the largest value rather than wrapping, so a
  // module cannot make a huge block look small; the user refuses a size the
  // card cannot hold.
  uint64_t size = 0;
  std::map<std::string, uint32_t> members;  // member name -> byte offset
};

struct ModuleReflection {
  FilterBlock block;
  std::map<std::string, uint32_t> samplers;   // name -> Binding
  std::map<std::string, uint32_t> inputs;     // name -> Location
  std::map<std::string, uint32_t> constants;  // specialization constant name -> SpecId
};

// The bytes of a module file, when it is a regular file of at most
// kFilterFileLimit bytes: a pipe, a device or a huge file gives nothing,
// without waiting or reading it. Silent: the caller tells.
std::optional<Bytes> read_filter_module(const std::filesystem::path& path);

// A SPIR-V literal string: bytes from the words in memory order, low byte
// first, up to the first zero byte or the end of the words.
std::string spirv_string(const uint32_t* words, size_t count);

// Reads one module. Fails (nothing, and silently) when it holds fewer than
// five whole words, does not begin with the SPIR-V magic number, or holds an
// instruction of zero words or one running past its end. Sizes, names and
// decorations that are missing fall back and never fail.
std::optional<ModuleReflection> reflect_module(std::span<const uint8_t> bytes);

}  // namespace vesk

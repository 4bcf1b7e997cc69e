/*
 * Reads a SPIR-V module's words once and records only the instructions that tell names, type
 * sizes, pointers, constants, variables and decorations into ModuleTables, then walks the recorded
 * variables to fill a ModuleReflection. Uniform variables whose type is named
 * gl_DefaultUniformBlock give the block's binding, member offsets and size. Sampled-image
 * UniformConstant variables with a binding give samplers, and Input variables with a Location give
 * inputs. Named specialization constants with a SpecId give constants. Sizes are added and
 * multiplied in 64 bits and held at the largest value instead of wrapping.
 */
#include "filters/spirv_reflection.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filters/filter_preset.h"

namespace vesk {

namespace {

constexpr uint32_t kMagic = 0x07230203;
constexpr size_t kHeaderWords = 5;

enum Op : uint16_t {
  kOpName = 5,
  kOpMemberName = 6,
  kOpTypeInt = 21,
  kOpTypeFloat = 22,
  kOpTypeVector = 23,
  kOpTypeMatrix = 24,
  kOpTypeSampledImage = 27,
  kOpTypeArray = 28,
  kOpTypeStruct = 30,
  kOpTypePointer = 32,
  kOpConstant = 43,
  kOpSpecConstantTrue = 48,
  kOpSpecConstantFalse = 49,
  kOpSpecConstant = 50,
  kOpVariable = 59,
  kOpDecorate = 71,
  kOpMemberDecorate = 72,
};

enum Decoration : uint32_t {
  kSpecId = 1,
  kArrayStride = 6,
  kLocation = 30,
  kBinding = 33,
  kOffset = 35,
};

enum StorageClass : uint32_t {
  kUniformConstant = 0,
  kInput = 1,
  kUniform = 2,
};

// A size no type of a shader reaches: sums and products stop here instead
// of wrapping round to a small number.
constexpr uint64_t kHuge = ~uint64_t(0);

// Held at kHuge when the sum would pass it: saturating_add(kHuge - 1, 5) is kHuge.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kHuge - b ? kHuge : a + b; }

uint64_t saturating_multiply(uint64_t a, uint64_t b) {
  // A zero factor returns 0 at once, which also keeps the division below from dividing by zero.
  if (a == 0 || b == 0) return 0;
  return a > kHuge / b ? kHuge : a * b;
}

// Packs a struct id into the high 32 bits and a member index into the low ones, so one 64-bit key
// names each member: id 7, member 2 gives 0x0000000700000002.
uint64_t member_key(uint32_t id, uint32_t member) { return uint64_t(id) << 32 | member; }

template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, const typename Map::key_type& key) {
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// One OpVariable: its pointer type id, its result id and its storage class, in the instruction's
// order.
struct Variable {
  uint32_t type;
  uint32_t id;
  uint32_t storage;
};

// Everything recorded while the instructions are read, keyed by result id
// (members by struct id and index).
struct ModuleTables {
  std::unordered_map<uint32_t, std::string> names;
  std::unordered_map<uint64_t, std::string> member_names;
  std::unordered_map<uint32_t, uint64_t> sizes;
  std::unordered_map<uint32_t, std::vector<uint32_t>> struct_members;
  std::unordered_map<uint32_t, uint32_t> pointees;
  std::unordered_map<uint32_t, uint32_t> constant_values;
  std::unordered_set<uint32_t> sampled_images;
  std::set<uint32_t> spec_constants;  // in id order
  std::unordered_map<uint32_t, uint32_t> bindings, locations, spec_ids, array_strides;
  std::unordered_map<uint64_t, uint32_t> offsets;
  std::vector<Variable> variables;

  // One instruction: `w` its words after the first, `n` how many. One too
  // short for the words it is read for records nothing.
  void record(uint16_t op, const uint32_t* w, size_t n);
};

// Word positions follow each instruction's operand order. For types and OpVariable the result id
// comes first; for OpConstant and the spec constants the result type comes first and the result id
// second. A later instruction with the same key overwrites the earlier one.
void ModuleTables::record(uint16_t op, const uint32_t* w, size_t n) {
  switch (op) {
    case kOpName:
      if (n >= 1) names[w[0]] = spirv_string(w + 1, n - 1);
      break;
    case kOpMemberName:
      if (n >= 2) member_names[member_key(w[0], w[1])] = spirv_string(w + 2, n - 2);
      break;
    case kOpTypeInt:
    case kOpTypeFloat:
      // The width is in bits: a 32-bit float or int is 4 bytes.
      if (n >= 2) sizes[w[0]] = w[1] / 8;
      break;
    case kOpTypeVector:
      if (n >= 3) {
        // Component size times count: a vec2 of 4-byte floats is 8, and an unknown component gives
        // 0.
        const uint64_t* component = find_in(sizes, w[1]);
        sizes[w[0]] = saturating_multiply(component ? *component : 0, w[2]);
      }
      break;
    case kOpTypeMatrix:
      // Columns are laid out 16 bytes apart in a uniform block, whatever they hold.
      if (n >= 3) sizes[w[0]] = uint64_t(w[2]) * 16;
      break;
    case kOpTypeSampledImage:
      if (n >= 1) sampled_images.insert(w[0]);
      break;
    case kOpTypeArray:
      if (n >= 3) {
        // Needs the ArrayStride decoration and the length constant to be recorded before the array
        // type; either missing gives size 0. Stride 16 and length 4 give 64.
        const uint32_t* stride = find_in(array_strides, w[0]);
        const uint32_t* length = find_in(constant_values, w[2]);
        sizes[w[0]] = uint64_t(stride ? *stride : 0) * (length ? *length : 0);
      }
      break;
    case kOpTypeStruct:
      // Member type ids in member order; read_block indexes them by member number.
      if (n >= 1) struct_members[w[0]].assign(w + 1, w + n);
      break;
    case kOpTypePointer:
      if (n >= 3) pointees[w[0]] = w[2];
      break;
    case kOpConstant:
      if (n >= 3) constant_values[w[1]] = w[2];
      break;
    case kOpSpecConstantTrue:
    case kOpSpecConstantFalse:
    case kOpSpecConstant:
      // Only the result id is kept; the spec_ids and names tables are joined to it at the end.
      if (n >= 2) spec_constants.insert(w[1]);
      break;
    case kOpVariable:
      if (n >= 3) variables.push_back({w[0], w[1], w[2]});
      break;
    case kOpDecorate:
      if (n >= 3) {
        switch (w[1]) {
          case kBinding: bindings[w[0]] = w[2]; break;
          case kLocation: locations[w[0]] = w[2]; break;
          case kSpecId: spec_ids[w[0]] = w[2]; break;
          case kArrayStride: array_strides[w[0]] = w[2]; break;
          default: break;
        }
      }
      break;
    case kOpMemberDecorate:
      // Only Offset member decorations are kept; w[2] is the decoration and w[3] its byte offset.
      if (n >= 4 && w[2] == kOffset) offsets[member_key(w[0], w[1])] = w[3];
      break;
    default:
      break;
  }
}

// Adds the members of block struct `type` to the block.
void read_block(const ModuleTables& tables, uint32_t type, FilterBlock& block) {
  // A type never declared as a struct adds nothing.
  const std::vector<uint32_t>* members = find_in(tables.struct_members, type);
  if (!members) return;
  for (uint32_t k = 0; k < members->size(); ++k) {
    const std::string* name = find_in(tables.member_names, member_key(type, k));
    const uint32_t* offset_found = find_in(tables.offsets, member_key(type, k));
    const uint32_t offset = offset_found ? *offset_found : 0;
    // An unnamed member goes under the empty name, and members with the same name keep the last
    // offset.
    block.members[name ? *name : std::string()] = offset;
    // A member whose size was never told (a struct) is taken as a mat4's.
    const uint64_t* size = find_in(tables.sizes, (*members)[k]);
    // size keeps the furthest member end: a 16-byte vec4 at offset 64 makes it at least 80.
    block.size = std::max(block.size, saturating_add(offset, size ? *size : 64));
  }
}

}  // namespace

std::optional<Bytes> read_filter_module(const std::filesystem::path& path) {
  return read_whole_file(path.string(), kFilterFileLimit);
}

std::string spirv_string(const uint32_t* words, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    for (int byte = 0; byte < 4; ++byte) {
      const char c = char(words[i] >> (8 * byte));
      if (c == 0) return text;
      text += c;
    }
  }
  return text;
}

std::optional<ModuleReflection> reflect_module(std::span<const uint8_t> bytes) {
  const size_t count = bytes.size() / 4;  // a trailing part of a word is dropped
  // Below five words there is no whole header to skip.
  if (count < kHeaderWords) return std::nullopt;
  std::vector<uint32_t> words(count);
  for (size_t i = 0; i < count; ++i) {
    // Assembled low byte first, so the module is read as little-endian on any machine.
    words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
               uint32_t(bytes[4 * i + 3]) << 24;
  }
  if (words[0] != kMagic) return std::nullopt;

  ModuleTables tables;
  for (size_t at = kHeaderWords; at < count;) {
    // The first word of an instruction holds its opcode in the low 16 bits and its word count,
    // itself included, in the high 16.
    const uint16_t op = uint16_t(words[at]);
    const size_t length = words[at] >> 16;
    // A zero count would never advance and a count past the end would read beyond the words, so
    // either fails the whole module.
    if (length == 0 || length > count - at) return std::nullopt;
    tables.record(op, &words[at + 1], length - 1);
    at += length;
  }

  ModuleReflection result;
  std::unordered_set<uint32_t> blocks_read;  // a block type's members are the same for every variable
  for (const Variable& variable : tables.variables) {
    const uint32_t* type = find_in(tables.pointees, variable.type);
    const std::string* name = find_in(tables.names, variable.id);
    const std::string variable_name = name ? *name : std::string();
    if (variable.storage == kUniform) {
      const std::string* type_name = type ? find_in(tables.names, *type) : nullptr;
      // Only the default uniform block is reflected; other Uniform variables are passed over.
      if (!type_name || *type_name != "gl_DefaultUniformBlock") continue;
      const uint32_t* binding = find_in(tables.bindings, variable.id);
      // With several such variables, the last one's binding stands.
      result.block.binding = binding ? *binding : 0;
      if (blocks_read.insert(*type).second) read_block(tables, *type, result.block);
    } else if (variable.storage == kUniformConstant) {
      const uint32_t* binding = find_in(tables.bindings, variable.id);
      // A sampler without a Binding decoration is left out.
      if (type && tables.sampled_images.count(*type) && binding) result.samplers[variable_name] = *binding;
    } else if (variable.storage == kInput) {
      if (const uint32_t* location = find_in(tables.locations, variable.id)) result.inputs[variable_name] = *location;
    }
  }
  // Skipped when there is no block, so such a module keeps size 0. Example: 68 becomes 83, masked
  // to 80.
  if (result.block.binding >= 0) {
    // Rounded up to whole 16-byte rows, held below the largest multiple of 16.
    result.block.size = saturating_add(result.block.size, 15) & ~uint64_t(15);
  }

  // Walked in id order, so two constants with the same name keep the later id's SpecId.
  for (uint32_t id : tables.spec_constants) {
    const uint32_t* spec_id = find_in(tables.spec_ids, id);
    const std::string* name = find_in(tables.names, id);
    if (spec_id && name) result.constants[*name] = *spec_id;
  }
  return result;
}

}  // namespace vesk

#pragma once

// The SPIR-V modules built from the shader sources (with VULKAN defined), by
// the source's file name ("blend.frag"); the mesh fragment stage's other
// two modules are "mesh.frag collecting" and "mesh.frag two families", the
// Neon 250 fragment stage's other three "pmx.frag native", "pmx.frag list"
// and "pmx.frag native list".

#include <cstdint>
#include <span>
#include <string_view>

namespace vesk::vk {

// Empty when no module of that name is built in.
std::span<const uint32_t> spirv_module(std::string_view name);

}  // namespace vesk::vk

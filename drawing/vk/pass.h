#pragma once

// Pipelines of full-picture passes (blend, compose, present, sort, the
// Neon 250 passes and the picture filters' passes), and the patch that lets
// a fragment module reading gl_PrimitiveID run on cards without geometry
// shaders.

#include <cstdint>
#include <span>

#include "drawing/vk/context.h"

namespace vesk::vk {

// A pass drawing into one R8G8B8A8_UNORM attachment through dynamic
// rendering, its viewport and scissor dynamic, no vertex input. Binding i of
// set 0 has type bindings[i] (combined image samplers, storage buffers and
// images), all for the fragment stage, as is the push range when push_size is
// not 0. With blend, colour and alpha blend SRC_ALPHA, ONE_MINUS_SRC_ALPHA.
// A failure ends the process.
Pass make_pass_pipeline(Context& context, std::span<const uint32_t> vertex,
                        std::span<const uint32_t> fragment, std::span<const VkDescriptorType> bindings,
                        uint32_t push_size, VkPrimitiveTopology topology, bool blend);
// Destroys the pipeline, its layout and its set layout at once (defer it
// while a frame may still use the pass); the record becomes empty.
void destroy_pass(Context& context, Pass& pass);

// glslang declares the Geometry capability for any fragment shader that
// reads gl_PrimitiveID, though Tessellation allows it as well. On a card
// with tessellation shaders but no geometry shaders, every OpCapability
// Geometry of the module becomes OpCapability Tessellation. The instructions
// are walked from word 5 (after the header); the walk stops at an
// instruction of no words or one that runs past the end.
void patch_geometry_to_tessellation(std::span<uint32_t> words);

}  // namespace vesk::vk

// The Neon 250's scenes on Vulkan. The chip compares depth on 1/W (larger
// nearer, cleared to 0), blends with eight source and eight destination
// codes into a colour buffer whose alpha stays one, fogs by a 128-step table
// of 1/W, and can keep translucent fragments in per-pixel lists that a sort
// pass blends farthest first. Everything is recorded into the current
// frame's command buffer.

#include "drawing/vk/pmx_vk.h"

#include <algorithm>
#include <cstring>

#include "drawing/drawing_errors.h"
#include "drawing/pmx_codes.h"
#include "drawing/vk/pass.h"

namespace vesk {

namespace {

using vk::kIdentity;

// Maps the chip's depth-compare code to a Vulkan compare op. Only bits 0-2 count, so code 12 acts
// as 4. Code 4 returns the caller's "greater": strict GREATER on the own float depth,
// GREATER_OR_EQUAL on the drawing's depth. Every other code comes straight from the table, so code
// 6 gives GREATER_OR_EQUAL on either depth.
VkCompareOp depth_compare(unsigned code, VkCompareOp greater) {
  static constexpr VkCompareOp ops[8] = {VK_COMPARE_OP_NEVER,
                                         VK_COMPARE_OP_LESS,
                                         VK_COMPARE_OP_EQUAL,
                                         VK_COMPARE_OP_LESS_OR_EQUAL,
                                         VK_COMPARE_OP_GREATER,
                                         VK_COMPARE_OP_NOT_EQUAL,
                                         VK_COMPARE_OP_GREATER_OR_EQUAL,
                                         VK_COMPARE_OP_ALWAYS};
  code &= 7;
  return code == 4 ? greater : ops[code];
}

}  // namespace

// Records one whole scene in this order: image and fog uploads, the vertex upload, depth and list
// setup, then one dynamic rendering over scene_, broken by a sort pass wherever a run of listed
// draws ends. After that come the read-back of the list count and the copy of the picture to
// final_. The state in pmx_ is kept across scenes.
void VkDrawing::draw_pmx(const PmxScene& scene, unsigned anisotropy) {
  // Made on the first scene, so a drawing that never shows one makes none of it.
  if (!pmx_) make_pmx();
  Pmx& pmx = *pmx_;
  const vk::DeviceFunctions& d = context_.device_functions;
  VkCommandBuffer commands = context_.command_buffer();
  const uint32_t w = width(), h = height();

  // The scene number that free_old_sets measures set ages against; it goes up before the freeing
  // so the age test counts this scene.
  ++pmx.draws_done;
  pmx.free_old_sets();

  // Dropped images: their sets wait until no frame in flight can use them,
  // the images until this frame is over.
  auto retire_image = [&](uint32_t key) {
    // A key that is not in the map, such as a drop for an image never sent, does nothing.
    auto found = pmx.images.find(key);
    if (found == pmx.images.end()) return;
    pmx.retire_sets(key);
    // The image is captured by value because its map entry is erased on the next line.
    context_.defer([c = &context_, image = found->second]() mutable { c->free_image(image); });
    pmx.images.erase(found);
  };
  // Drops are handled before any new image is made.
  for (uint32_t key : scene.dropped_images) retire_image(key);

  // New images; one the same scene also drops gets none, as no draw can name it.
  for (const auto& shared : scene.images) {
    if (!shared) continue;
    const PmxImage& image = *shared;
    if (!pmx_image_to_send(scene, image)) continue;
    // A resent key replaces the old image, which goes the same deferred way as a dropped one;
    // without this, emplace below would keep the old entry.
    retire_image(image.key);
    // Each entry of levels is one mip level, level 0 at full size, and the image gets exactly that
    // many levels.
    const uint32_t levels = uint32_t(image.levels.size());
    vk::Image made =
        context_.make_image(VK_FORMAT_R8G8B8A8_UNORM, image.width, image.height, levels,
                            VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, kIdentity, true);
    // The whole image moves to the transfer layout once before all level copies and to the sampled
    // layout once after them.
    context_.change_layout(commands, made, vk::kTransferDestination);
    for (uint32_t i = 0; i < levels; ++i) {
      // Level sizes halve and stop at 1: a 64 x 16 image has level 4 at 4 x 1 and level 5 at 2 x
      // 1.
      const uint32_t lw = std::max(image.width >> i, 1u), lh = std::max(image.height >> i, 1u);
      // Four bytes per RGBA8 texel, tightly packed. The memcpy reads this many bytes, so each
      // level's data must hold at least lw * lh * 4 bytes.
      const VkDeviceSize bytes = VkDeviceSize(lw) * lh * 4;
      // The 4-byte alignment meets the buffer-offset rule of a copy into a 4-byte-texel colour
      // format.
      vk::UploadRange range = context_.upload(bytes, 4);
      std::memcpy(range.host, image.levels[i].data(), bytes);
      VkBufferImageCopy region{};
      region.bufferOffset = range.offset;
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
      region.imageExtent = {lw, lh, 1};
      // bufferRowLength and bufferImageHeight stay 0 from the zeroed region, so rows are read as
      // tightly packed lw texels.
      d.vkCmdCopyBufferToImage(commands, range.buffer, made.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
    }
    context_.change_layout(commands, made, vk::kSampledByFragments);
    // emplace succeeds here because retire_image above erased any entry with this key.
    pmx.images.emplace(image.key, made);
  }

  // The fog table, uploaded only when it changed.
  if (!pmx.fog_loaded || std::memcmp(pmx.fog_table, scene.fog_table, 256) != 0) {
    // The 256 staged bytes fill the one 128-texel row copied below.
    vk::UploadRange range = context_.upload(256, 4);
    std::memcpy(range.host, scene.fog_table, 256);
    // The fog image changes layout around each copy, since draws sample it in between.
    context_.change_layout(commands, pmx.fog_image, vk::kTransferDestination);
    VkBufferImageCopy region{};
    region.bufferOffset = range.offset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {128, 1, 1};
    d.vkCmdCopyBufferToImage(commands, range.buffer, pmx.fog_image.image,
                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    context_.change_layout(commands, pmx.fog_image, vk::kSampledByFragments);
    // The next scene's table is compared against this kept copy. fog_loaded forces the first
    // upload even when the table matches the zero-filled copy.
    std::memcpy(pmx.fog_table, scene.fog_table, 256);
    pmx.fog_loaded = true;
  }

  // The vertices; a scene without any still binds a vertex's worth.
  const VkDeviceSize vertex_bytes =
      std::max<VkDeviceSize>(scene.vertices.size() * sizeof(PmxVertex), sizeof(PmxVertex));
  // The one-vertex minimum keeps the upload and the vertex-buffer binding non-empty when a scene
  // has no vertices.
  const vk::UploadRange vertices = context_.upload(vertex_bytes, 16);
  // With no vertices nothing is copied. No draw then reads the bound bytes, because each draw's
  // end is clamped to a vertex count of 0.
  if (!scene.vertices.empty())
    std::memcpy(vertices.host, scene.vertices.data(), scene.vertices.size() * sizeof(PmxVertex));

  // Depth: a float 1/W of its own where the card can attach D32, with a
  // strict "greater"; else the drawing's depth, whose fewer bits make two
  // draws at one 1/W compare equal only with "greater or equal".
  vk::Image* depth_image = &depth_;
  // The drawing's own depth and format are used when pmx.depth_format was left undefined at
  // construction.
  VkFormat depth_format = context_.depth_format;
  VkCompareOp greater = VK_COMPARE_OP_GREATER_OR_EQUAL;
  if (pmx.depth_format != VK_FORMAT_UNDEFINED) {
    // The own depth is remade only when the drawing's size changes. The old image is freed through
    // context_.defer.
    if (pmx.depth.width != w || pmx.depth.height != h) {
      if (pmx.depth.image != VK_NULL_HANDLE) {
        context_.defer([c = &context_, old = pmx.depth]() mutable { c->free_image(old); });
      }
      pmx.depth = context_.make_image(pmx.depth_format, w, h, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                      kIdentity, false);
    }
    depth_image = &pmx.depth;
    depth_format = pmx.depth_format;
    greater = VK_COMPARE_OP_GREATER;
  }

  // Lists, sized from the count of the submission two before this frame's,
  // whose fence has been waited for.
  const bool lists =
      pmx.lists && scene.vertices.size() <= kPmxMostListedVertices &&
      std::any_of(scene.draws.begin(), scene.draws.end(), [](const PmxDraw& x) { return x.list; });
  // slot is 0 or 1 by the parity of submissions + 1 and gives a 4-byte offset into count_readback.
  // This scene later copies its own count into the same slot.
  const uint32_t slot = uint32_t((context_.submissions + 1) & 1);
  VkDescriptorSet list_set = VK_NULL_HANDLE;
  // All channels are zero; the heads are cleared to this before the first run and after each sort
  // pass.
  const VkClearColorValue no_fragment{};
  if (lists) {
    uint32_t counted = 0;
    // The count is read from host-visible memory with memcpy, byte for byte, at the slot's offset.
    std::memcpy(&counted, static_cast<const uint8_t*>(pmx.count_readback.host) + slot * 4, 4);
    const uint64_t c = counted;
    // Growth rule: first use takes pmx_first_node_capacity(w, h). Later, a capacity below 1.25
    // times the count grows to 1.5 times the count, otherwise it stays. With capacity 1000, a
    // count of 900 needs 1125 and gives 1350; a count of 700 needs 875 and keeps 1000. Done in 64
    // bits so c + c / 2 cannot wrap.
    uint64_t target = pmx.node_capacity == 0
                          ? uint64_t(pmx_first_node_capacity(w, h))
                          : (pmx.node_capacity < c + c / 4 ? c + c / 2 : pmx.node_capacity);
    // Nodes are 16 bytes each and the whole buffer is bound as one storage range, so the node
    // count is capped at maxStorageBufferRange / 16.
    target = std::min<uint64_t>(target, context_.properties.limits.maxStorageBufferRange / 16);
    // Only growth reallocates; a smaller target keeps the larger buffer.
    if (pmx.node_capacity < target) {
      if (pmx.nodes.buffer != VK_NULL_HANDLE) {
        context_.defer([c = &context_, old = pmx.nodes]() mutable { c->free_buffer(old); });
      }
      // Old node contents are not copied, since the heads and count are reset below before any
      // list is built.
      pmx.nodes = context_.make_buffer(target * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      pmx.node_capacity = target;
    }
    // The heads are cleared and the count zeroed before any listed draw. The barrier then makes
    // both transfer writes visible to fragment-shader storage access.
    context_.clear_image(commands, heads_, no_fragment);
    d.vkCmdFillBuffer(commands, pmx.count.buffer, 0, 4, 0);
    context_.memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                            VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                            VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
    // heads_ is put in its storage layout, matching the GENERAL layout named in the descriptor
    // below.
    context_.change_layout(commands, heads_, vk::kStorageForFragments);
    // A per-frame set, written fresh each scene because pmx.nodes may have been remade above.
    list_set = context_.frame_set(pmx.lists_layout);
    const VkDescriptorBufferInfo nodes_info{pmx.nodes.buffer, 0, VK_WHOLE_SIZE};
    const VkDescriptorImageInfo heads_info{VK_NULL_HANDLE, heads_.view, VK_IMAGE_LAYOUT_GENERAL};
    const VkDescriptorBufferInfo count_info{pmx.count.buffer, 0, 4};
    // Bindings 0, 1 and 2 hold the nodes, the heads and the count.
    VkWriteDescriptorSet writes[3] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                      {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                      {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
    for (uint32_t i = 0; i < 3; ++i) {
      writes[i].dstSet = list_set;
      writes[i].dstBinding = i;
      writes[i].descriptorCount = 1;
    }
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[0].pBufferInfo = &nodes_info;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[1].pImageInfo = &heads_info;
    writes[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[2].pBufferInfo = &count_info;
    d.vkUpdateDescriptorSets(context_.device, 3, writes, 0, nullptr);
  }

  // This one rectangle, the whole drawing, is the render area, the scissor and the area of each
  // sort pass.
  const VkRect2D area{{0, 0}, {w, h}};
  // Starts the rendering of scene_ with the chosen depth: clearing at the scene's start, loading
  // when it resumes after a sort pass. Viewport, scissor and vertex buffer are set again on every
  // start.
  auto begin = [&](bool clear) {
    context_.change_layout(commands, scene_, vk::kColourAttachment);
    context_.change_layout(commands, *depth_image, vk::kDepthAttachment);
    VkRenderingAttachmentInfo colour{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    colour.imageView = scene_.view;
    colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colour.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.clearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    // The depth outlives the rendering only when a sort pass interrupts it.
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    depth.imageView = depth_image->view;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    depth.storeOp = lists ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // A 1/W of 0 is the farthest, so after the clear every pixel lies behind any fragment with a
    // positive 1/W.
    depth.clearValue.depthStencil = {0.0f, 0};
    VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.renderArea = area;
    info.layerCount = 1;
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &colour;
    info.pDepthAttachment = &depth;
    d.vkCmdBeginRendering(commands, &info);
    // Depth range 0 to 1 over the whole drawing.
    const VkViewport viewport{0, 0, float(w), float(h), 0, 1};
    d.vkCmdSetViewport(commands, 0, 1, &viewport);
    d.vkCmdSetScissor(commands, 0, 1, &area);
    d.vkCmdBindVertexBuffers(commands, 0, 1, &vertices.buffer, &vertices.offset);
  };
  // The clearing start happens once per scene; every later start follows a sort pass.
  begin(true);

  // Scene-wide members are set once here; per-draw members are rewritten before each push.
  PmxPush push;
  push.most_w = scene.most_w;
  push.scale = float(scale_);
  push.fog_density = scene.fog_density;
  push.fog_color = scene.fog_color;
  push.fog_vertex_color = scene.fog_vertex_color;
  // Binding caches: a pipeline or set 0 is bound only when it differs from the previous draw's.
  VkPipeline last_pipeline = VK_NULL_HANDLE;
  VkDescriptorSet last_set = VK_NULL_HANDLE;
  VkDescriptorSet sort_set = VK_NULL_HANDLE;
  // Whether set 1, the list set, is bound in this rendering. It also records that a listed draw
  // has run since the last sort pass.
  bool set1_bound = false;
  for (size_t n = 0; n < scene.draws.size(); ++n) {
    const PmxDraw& draw = scene.draws[n];
    // A draw is listed only when lists are on for the whole scene. Otherwise it uses a non-listed
    // pipeline, with fixed-function blending if blended.
    const bool listed = lists && draw.list;
    // pmx.pipeline makes the pipeline on a miss, keyed by PmxVariant::key of the draw and its
    // listed state.
    const VkPipeline pipeline = pmx.pipeline(draw, depth_format, listed);
    if (pipeline != last_pipeline) {
      d.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      last_pipeline = pipeline;
    }
    // Set 1 is bound only for listed draws.
    if (listed && !set1_bound) {
      d.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pmx.layout, 1, 1, &list_set, 0,
                                nullptr);
      set1_bound = true;
    }
    // Depth compare and depth write are dynamic state, so they are set on every draw instead of
    // being part of the pipeline key.
    d.vkCmdSetDepthCompareOp(commands, depth_compare(draw.depth_compare, greater));
    d.vkCmdSetDepthWriteEnable(commands, draw.depth_write ? VK_TRUE : VK_FALSE);

    // A draw with no image, or with a key not in pmx.images, samples blank_ under image key 0.
    const vk::Image* image = &blank_;
    uint32_t image_key = 0;
    if (draw.image != 0) {
      auto found = pmx.images.find(draw.image);
      if (found != pmx.images.end()) {
        image = &found->second;
        image_key = draw.image;
      }
    }
    // pmx.sampler makes a sampler only for a key it has not seen before.
    const VkSampler sampler = pmx.sampler(pmx_sampler_key(draw, anisotropy), draw, anisotropy);
    // pmx caches the set for each image and sampler pair, so draws sharing both get the same
    // handle and skip the rebind below.
    const VkDescriptorSet set = pmx.image_set(image_key, *image, sampler);
    if (set != last_set) {
      d.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pmx.layout, 0, 1, &set, 0,
                                nullptr);
      last_set = set;
    }

    push.lod_bias = draw.lod_bias;
    push.flags = pmx_draw_flags(draw);
    // The index of the draw's first triangle: 12 for a draw whose first vertex is 36.
    push.order = draw.first / 3;
    // Source code in bits 0-2 and destination in bits 3-5, so source 5 and destination 2 give 21.
    // Unlike the pipeline key, this is filled for listed draws too.
    push.mode = (draw.destination_blend & 7u) << 3 | (draw.source_blend & 7u);
    d.vkCmdPushConstants(commands, pmx.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                         sizeof push, &push);
    // Only whole triangles within the vertices are drawn.
    const uint64_t first = draw.first,
                   end = std::min<uint64_t>(uint64_t(draw.first) + draw.count, scene.vertices.size());
    // Clamping plus rounding down: a draw at 6 with count 10 over 14 vertices ends at 14 and draws
    // 6 vertices. A remainder below 3 draws nothing.
    if (first < end && (end - first) / 3 > 0)
      d.vkCmdDraw(commands, uint32_t((end - first) / 3 * 3), 1, uint32_t(first), 0);

    // A run of listed draws ends at the scene's last draw or where the next draw is not marked
    // list.
    const bool last_of_run = n + 1 == scene.draws.size() || !scene.draws[n + 1].list;
    // There is no sort pass when the rendering has had no listed draw since the last pass, and
    // none in the middle of a run.
    if (!set1_bound || !last_of_run) continue;
    // The run's sort pass: its fragments blended over the colour so far.
    d.vkCmdEndRendering(commands);
    // Makes the listed draws' storage writes to nodes and heads visible to the sort pass's reads.
    context_.memory_barrier(commands, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                            VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                            VK_ACCESS_2_SHADER_STORAGE_READ_BIT);
    // The sort pass draws into scene_, so the colour so far is first copied to below_ and sampled
    // from there.
    copy_picture(commands, scene_, below_, VK_IMAGE_ASPECT_COLOR_BIT);
    context_.change_layout(commands, below_, vk::kSampledByFragments);
    // heads_ goes back to its storage layout for the sort pass's storage-image binding.
    context_.change_layout(commands, heads_, vk::kStorageForFragments);
    // Every run of the scene reads the same nodes, heads and below image:
    // one set serves them all, however many runs there are.
    if (sort_set == VK_NULL_HANDLE) {
      // Taken from the frame's sets and written once per scene with nodes, heads and below_
      // through point_sampler_.
      sort_set = context_.frame_set(pmx.sort_pass.set_layout);
      const VkDescriptorBufferInfo nodes_info{pmx.nodes.buffer, 0, VK_WHOLE_SIZE};
      const VkDescriptorImageInfo heads_info{VK_NULL_HANDLE, heads_.view, VK_IMAGE_LAYOUT_GENERAL};
      const VkDescriptorImageInfo below_info{point_sampler_, below_.view,
                                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      VkWriteDescriptorSet writes[3] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                        {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                        {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
      for (uint32_t i = 0; i < 3; ++i) {
        writes[i].dstSet = sort_set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
      }
      writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[0].pBufferInfo = &nodes_info;
      writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
      writes[1].pImageInfo = &heads_info;
      writes[2].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      writes[2].pImageInfo = &below_info;
      d.vkUpdateDescriptorSets(context_.device, 3, writes, 0, nullptr);
    }
    // A new rendering on scene_ over the whole area, just for the sort pass.
    context_.begin_drawing(commands, scene_, area);
    d.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pmx.sort_pass.pipeline);
    d.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pmx.sort_pass.layout, 0, 1,
                              &sort_set, 0, nullptr);
    // A single draw of three vertices for the pass.
    d.vkCmdDraw(commands, 3, 1, 0, 0);
    d.vkCmdEndRendering(commands);
    // The next run writes the nodes this pass read.
    context_.memory_barrier(commands, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_NONE,
                            VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                            VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
    // The next run's pass sees only its own fragments.
    context_.clear_image(commands, heads_, no_fragment);
    // Back to the storage layout that the next run's listed draws write through.
    context_.change_layout(commands, heads_, vk::kStorageForFragments);
    // Resumes the scene with colour and depth loaded, so the sorted colour and the depth so far
    // carry on.
    begin(false);
    // The sort pass bound its own pipeline and a set 0 of another layout. Clearing the caches
    // makes the next draw bind its pipeline, set 0 and set 1 again.
    last_pipeline = VK_NULL_HANDLE;
    last_set = VK_NULL_HANDLE;
    set1_bound = false;
  }
  // Ends the last run's rendering, or the only one when no sort pass ran.
  d.vkCmdEndRendering(commands);

  if (lists) {
    // The count's final value, written by the fragment shaders, is copied into this scene's
    // read-back slot. The second barrier makes that copy readable by the host.
    context_.memory_barrier(commands, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                            VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                            VK_ACCESS_2_TRANSFER_READ_BIT);
    const VkBufferCopy region{0, VkDeviceSize(slot) * 4, 4};
    d.vkCmdCopyBuffer(commands, pmx.count.buffer, pmx.count_readback.buffer, 1, &region);
    context_.memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                            VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  }
  // Every scene's colour ends in final_, with lists or without.
  copy_picture(commands, scene_, final_, VK_IMAGE_ASPECT_COLOR_BIT);
}

}  // namespace vesk

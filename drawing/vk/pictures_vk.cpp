// The picture half of the Vulkan drawing: the images of the scale, list and
// kept pictures, the 2D layers, the final picture, its presentation into the
// context's window image, saving and loading, and the loading screen.

#include <algorithm>
#include <cstring>

#include "drawing/drawing_errors.h"
#include "drawing/vk/vk_drawing.h"
#include "filters/filter_preset.h"

namespace vesk {

namespace {

using vk::kIdentity;
using vk::kOpaqueBlack;
// Texels of one 2D layer, always 640 x 480 whatever the scale: 307,200, so one layer upload is
// 1,228,800 bytes in the 10-bit format and 614,400 in the 1-5-5-5 one.
constexpr uint32_t kLayerTexels = 640 * 480;

// The push-constant blocks of the picture shaders.
struct ComposeBlock {
  // Ten floats fill bytes 0 to 39; the keyed and above values arrive as bytes and are pushed as
  // 0.0 or 1.0.
  float factor, mult_f, mult_b, mult_1, mult_2, keyed_1, keyed_2, keyed_3d, above_1, above_2;
  // Bytes 40 to 47, so clear starts at byte 48, on a 16-byte boundary.
  int32_t invert_f, invert_b;
  float clear[4];
};
// The block is pushed byte for byte, so its size and the offset of clear are pinned here: 10
// floats and 2 ints take 48 bytes, and the four clear floats take the last 16.
static_assert(sizeof(ComposeBlock) == 64 && offsetof(ComposeBlock, clear) == 48);
struct PresentBlock {
  // Origin and per-pixel step for the present shader; each path of present fills it in its own
  // way.
  float rect[4];
  float window_h;
};
// Pushed whole with sizeof, so the four rect floats and window_h must take exactly 20 bytes.
static_assert(sizeof(PresentBlock) == 20);

}  // namespace

// A new scale rebuilds all five pictures at the new size and carries their contents over by
// blitting each old image into its new one; an equal scale returns at once and keeps the images.
void VkDrawing::set_scale(unsigned scale) {
  if (scale == scale_) return;
  vk::Image old[5];
  // The old handles are copied out before destroy_pictures and make_pictures refill pictures_,
  // since the blits below still need them.
  std::copy(std::begin(pictures_), std::end(pictures_), old);
  destroy_pictures(false);
  scale_ = scale;
  make_pictures();
  VkCommandBuffer commands = context_.command_buffer();
  // The blits are only recorded into the current command buffer here; they do not run yet.
  for (int i = 0; i < 5; ++i) blit_picture(commands, old[i], pictures_[i]);
  // The recorded blits still read the old images, so those images are freed through defer rather
  // than at once.
  context_.defer([c = &context_, images = std::vector<vk::Image>(old, old + 5)]() mutable {
    for (vk::Image& image : images) c->free_image(image);
  });
}

// The finished scene becomes list picture list by a plain copy of its colour.
void VkDrawing::end_list(unsigned list) {
  copy_picture(context_.command_buffer(), scene_, list_picture(list), VK_IMAGE_ASPECT_COLOR_BIT);
}

// Copies list picture list into kept picture kept; the list picture itself is unchanged.
void VkDrawing::keep_picture(unsigned list, unsigned kept) {
  copy_picture(context_.command_buffer(), list_picture(list), kept_picture(kept), VK_IMAGE_ASPECT_COLOR_BIT);
}

// Instead of copying, this draws the list picture from both scene_ and the kept picture, with rate
// pushed as the shader's single 4-byte constant. Both sources are bound as sampled images, so they
// are moved to the fragment-sampled layout first.
void VkDrawing::end_list_blended(unsigned list, unsigned kept, unsigned rate) {
  VkCommandBuffer commands = context_.command_buffer();
  vk::Image& keep = kept_picture(kept);
  context_.change_layout(commands, scene_, vk::kSampledByFragments);
  context_.change_layout(commands, keep, vk::kSampledByFragments);
  // The list picture's old contents are not loaded, so this pass must write every pixel of it.
  context_.begin_drawing(commands, list_picture(list), VkRect2D{{0, 0}, {width(), height()}},
                         VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  // Binding order: scene_ first, the kept picture second.
  vk::Image* images[] = {&scene_, &keep};
  context_.bind_pass(commands, blend_pass_, images, point_sampler_);
  int32_t push = int32_t(rate);
  const vk::DeviceFunctions& d = context_.device_functions;
  d.vkCmdPushConstants(commands, blend_pass_.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4, &push);
  d.vkCmdDraw(commands, 3, 1, 0, 0);
  context_.end_rendering(commands);
}

void VkDrawing::set_layer(unsigned layer, LayerTexels format, const void* texels) {
  // Any format other than argb2101010 is treated as argb1555.
  if (format != LayerTexels::argb2101010) format = LayerTexels::argb1555;
  const bool wide = format == LayerTexels::argb2101010;
  const VkDeviceSize bytes = VkDeviceSize{kLayerTexels} * (wide ? 4 : 2);
  Layer& l = layers_[layer];
  // The image is made once and remade only when the format changes; the same format reuses it and
  // only uploads new texels.
  if (!l.made || l.format != format) {
    if (l.made) {
      // Commands already recorded may still sample the old image, so it is freed through defer.
      context_.defer([c = &context_, old = l.image]() mutable { c->free_image(old); });
    }
    // 1-5-5-5: red in the low bits, which the packed A1R5G5B5 format calls
    // blue, so the components swap red and blue back.
    const VkComponentMapping swapped{VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_R,
                                     VK_COMPONENT_SWIZZLE_A};
    l.image = context_.make_image(wide ? VK_FORMAT_A2B10G10R10_UNORM_PACK32 : VK_FORMAT_A1R5G5B5_UNORM_PACK16,
                                  640, 480, 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                  wide ? kIdentity : swapped, false);
    l.format = format;
    l.made = true;
  }
  // texels must hold bytes bytes: 640 x 480 texels of 4 bytes each in the wide format, or 2 bytes
  // each in the narrow one.
  vk::Buffer& block = context_.upload_block(bytes);
  std::memcpy(block.host, texels, bytes);
  VkCommandBuffer commands = context_.command_buffer();
  // The layer is left in the transfer layout; compose moves it to the sampled layout before
  // drawing from it.
  context_.change_layout(commands, l.image, vk::kTransferDestination);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {640, 480, 1};
  context_.device_functions.vkCmdCopyBufferToImage(commands, block.buffer, l.image.image,
                                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

// Draws final_ from four slots. front and back pick among the list picture and the two layers, and
// layer1 and layer2 add the layers. A layer that is not present, or was never set with set_layer,
// is replaced by blank_.
void VkDrawing::compose(const Compose& values, unsigned list, const bool present[2]) {
  vk::Image* l1 = present[0] && layers_[0].made ? &layers_[0].image : &blank_;
  vk::Image* l2 = present[1] && layers_[1].made ? &layers_[1].image : &blank_;
  // Codes: 0 is the list picture, 1 the first layer, and anything else the second. For example,
  // front 0 and back 2 sample the list picture and layer 2.
  auto source = [&](uint8_t code) { return code == 0 ? &list_picture(list) : code == 1 ? l1 : l2; };
  vk::Image* images[4] = {source(values.front), source(values.back), values.layer1 ? l1 : &blank_,
                          values.layer2 ? l2 : &blank_};
  // Any non-zero byte becomes 1.0 and zero becomes 0.0.
  auto flag = [](uint8_t b) { return b != 0 ? 1.0f : 0.0f; };
  ComposeBlock block{values.factor,
                     values.mult_f,
                     values.mult_b,
                     values.mult_1,
                     values.mult_2,
                     flag(values.keyed_1),
                     flag(values.keyed_2),
                     flag(values.keyed_3d),
                     flag(values.above_1),
                     flag(values.above_2),
                     int32_t(values.invert_f),
                     int32_t(values.invert_b),
                     {values.clear[0], values.clear[1], values.clear[2], values.clear[3]}};
  VkCommandBuffer commands = context_.command_buffer();
  // One image may fill several slots, for example l1 as both front and layer1. After its first
  // change the layout check skips the rest, and an image already in the sampled layout is not
  // changed at all.
  for (vk::Image* image : images) {
    if (image->layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
      context_.change_layout(commands, *image, vk::kSampledByFragments);
    }
  }
  // As in end_list_blended, final_'s old contents are not loaded, so the draw must cover all of
  // it.
  context_.begin_drawing(commands, final_, VkRect2D{{0, 0}, {width(), height()}},
                         VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  context_.bind_pass(commands, compose_pass_, images, point_sampler_);
  const vk::DeviceFunctions& d = context_.device_functions;
  d.vkCmdPushConstants(commands, compose_pass_.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof block, &block);
  d.vkCmdDraw(commands, 4, 1, 0, 0);
  context_.end_rendering(commands);
}

// Puts final_ into the window image inside rect by one of three paths: through the filter when one
// is set, by a one-to-one blit when rect has the picture's size, or by a scaled draw otherwise. A
// rect that is empty or does not lie wholly inside the window draws nothing.
void VkDrawing::present(const WindowRect& rect, unsigned window_width, unsigned window_height) {
  // In 64 bits: a negative origin or a sum that would wrap does not fit.
  if (rect.width == 0 || rect.height == 0 || uint64_t(uint32_t(rect.x)) + rect.width > window_width ||
      uint64_t(uint32_t(rect.y)) + rect.height > window_height) {
    // Example: x = -1 reads as 4,294,967,295 and fails the bound. So does x = 1500 with width 500
    // in a 1920-wide window, since 2000 > 1920.
    return;
  }
  // covers needs rect to be the whole window; given the bounds above, its origin is then 0, 0.
  const bool covers = rect.width == window_width && rect.height == window_height;
  VkCommandBuffer commands = context_.command_buffer();
  vk::Image& window = context_.window_image(window_width, window_height);
  const vk::DeviceFunctions& d = context_.device_functions;
  if (filter_) {
    // When rect leaves part of the window uncovered, the whole window is first cleared to opaque
    // black.
    if (!covers) context_.clear_image(commands, window, kOpaqueBlack);
    // The finished picture shrunk into 640 x 480 of the filter's source:
    // each source pixel the mean of a scale x scale block.
    vk::Image& source = static_cast<vk::ContextFilterImage&>(filter_->prepare_source()).image();
    context_.change_layout(commands, final_, vk::kSampledByFragments);
    context_.begin_drawing(commands, source, VkRect2D{{0, 0}, {640, 480}});
    vk::Image* images[] = {&final_};
    context_.bind_pass(commands, present_pass_, images, point_sampler_);
    // Origin 0, 0 and a step of scale picture pixels per source pixel, for example 2 at scale 2,
    // so a 1280 x 960 picture maps onto the 640 x 480 source.
    PresentBlock block{{0.0f, 0.0f, float(scale_), float(scale_)}, 0.0f};
    d.vkCmdPushConstants(commands, present_pass_.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof block, &block);
    d.vkCmdDraw(commands, 3, 1, 0, 0);
    context_.end_rendering(commands);
    // The filter gets the window image, rect, and a frame number counting up from 0 since the
    // filter was set.
    vk::ContextFilterImage window_image(context_, &window);
    VkFilterFrame frame;
    frame.window = &window_image;
    frame.x = rect.x;
    frame.y = rect.y;
    frame.width = rect.width;
    frame.height = rect.height;
    frame.frame = filter_frames_++;
    // A failing run drops the filter, so later presents take one of the other two paths.
    if (!filter_->run(frame)) {
      // What was recorded may use the filter's objects.
      retire_filter();
    }
    return;
  }
  // Same size as the picture: a nearest blit with no scaling, only a vertical flip.
  if (rect.width == width() && rect.height == height()) {
    if (!covers) context_.clear_image(commands, window, kOpaqueBlack);
    context_.change_layout(commands, final_, vk::kTransferSource);
    context_.change_layout(commands, window, vk::kTransferDestination);
    // The picture's first row is its bottom one: it lands on the rectangle's
    // last row.
    VkImageBlit region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffsets[1] = {int32_t(width()), int32_t(height()), 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // Example: rect at y 10 with height 480 gives destination rows from 490 up to 10, so source
    // row 0 lands on window row 489.
    region.dstOffsets[0] = {rect.x, rect.y + int32_t(rect.height), 0};
    region.dstOffsets[1] = {rect.x + int32_t(rect.width), rect.y, 1};
    d.vkCmdBlitImage(commands, final_.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, window.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_NEAREST);
    return;
  }
  // Any other size: a draw into rect that samples final_ and scales it.
  context_.change_layout(commands, final_, vk::kSampledByFragments);
  context_.begin_drawing(commands, window, VkRect2D{{rect.x, rect.y}, {rect.width, rect.height}},
                         covers ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR);
  vk::Image* images[] = {&final_};
  context_.bind_pass(commands, present_pass_, images, point_sampler_);
  // rect[1] is the rectangle's bottom edge counted from the window's bottom, computed in 64 bits
  // so y + height cannot wrap: window 1080, y 60 and height 960 give 60. The steps are picture
  // pixels per window pixel, for example 1280 / 1920 = 0.667.
  PresentBlock block{{float(rect.x), float(int64_t(window_height) - (int64_t(rect.y) + rect.height)),
                      float(width()) / float(rect.width), float(height()) / float(rect.height)},
                     float(window_height)};
  d.vkCmdPushConstants(commands, present_pass_.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof block, &block);
  d.vkCmdDraw(commands, 3, 1, 0, 0);
  context_.end_rendering(commands);
}

// Clears the window image to black and fills each bar's area with its grey; with no bars only the
// clear is recorded.
void VkDrawing::draw_loading_screen(std::span<const LoadingBar> bars, unsigned window_width,
                                    unsigned window_height) {
  VkCommandBuffer commands = context_.command_buffer();
  vk::Image& window = context_.window_image(window_width, window_height);
  context_.clear_image(commands, window, kOpaqueBlack);
  if (bars.empty()) return;
  // The render area is the whole window image, and each bar's area is placed against that image's
  // own width and height.
  context_.begin_drawing(commands, window, VkRect2D{{0, 0}, {window.width, window.height}});
  for (const LoadingBar& bar : bars) {
    const WindowRect cut = loading_bar_area(bar, window.width, window.height);
    // A bar of zero width is skipped, since a clear rectangle needs a nonzero extent.
    if (cut.width == 0) continue;
    VkClearAttachment clear{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
    clear.clearValue.color = {{bar.grey, bar.grey, bar.grey, 1.0f}};
    VkClearRect area{{{cut.x, cut.y}, {cut.width, cut.height}}, 0, 1};
    context_.device_functions.vkCmdClearAttachments(commands, 1, &clear, 1, &area);
  }
  context_.end_rendering(commands);
}

// Writes the five pictures into out as 640 x 480 pixels of 4 bytes each, one picture every
// kPictureBytes, taking the top-left pixel of each scale x scale block. An out shorter than
// kSavedPicturesBytes gets an error line and is left untouched.
void VkDrawing::save_pictures(std::span<uint8_t> out) {
  if (out.size() < kSavedPicturesBytes) {
    print_error_once("the pictures need %zu bytes, the state has room for %zu", kSavedPicturesBytes,
                     out.size());
    return;
  }
  // Bytes of one picture at the current scale, 4 per pixel.
  const VkDeviceSize bytes = VkDeviceSize{width()} * height() * 4;
  vk::Buffer* blocks[5];
  for (int p = 0; p < 5; ++p) {
    // Each picture gets its own host-visible block, since all five copies are recorded before any
    // block is read.
    blocks[p] = &context_.upload_block(bytes);
    VkCommandBuffer commands = context_.command_buffer();
    context_.change_layout(commands, pictures_[p], vk::kTransferSource);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width(), height(), 1};
    context_.device_functions.vkCmdCopyImageToBuffer(
        commands, pictures_[p].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, blocks[p]->buffer, 1, &region);
  }
  // The transfer writes are made visible to host reads, and the device is waited on, before any
  // block is read below.
  context_.memory_barrier(context_.command_buffer(), VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                          VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                          VK_ACCESS_2_HOST_READ_BIT);
  context_.wait_idle();
  for (int p = 0; p < 5; ++p) {
    const uint8_t* copy = static_cast<const uint8_t*>(blocks[p]->host);
    uint8_t* to = out.data() + size_t(p) * kPictureBytes;
    for (uint32_t y = 0; y < 480; ++y) {
      // Output row y is picture row y * scale. At scale 2 and width 1280, each output row moves 2
      // * 1280 * 4 = 10,240 bytes further into the copy, and pixel x is taken from column 2x.
      const uint8_t* row = copy + (size_t(y) * scale_ * width()) * 4;
      for (uint32_t x = 0; x < 640; ++x) std::memcpy(to + (y * 640 + x) * 4, row + size_t(x) * scale_ * 4, 4);
    }
  }
}

// The reverse of save_pictures: each 640 x 480 picture in in is uploaded into load_image_ and
// blitted up to the current size of its picture. An in shorter than kSavedPicturesBytes changes
// nothing.
void VkDrawing::load_pictures(std::span<const uint8_t> in) {
  if (in.size() < kSavedPicturesBytes) {
    print_error_once("the pictures need %zu bytes, the state holds %zu", kSavedPicturesBytes, in.size());
    return;
  }
  for (int p = 0; p < 5; ++p) {
    vk::Buffer& block = context_.upload_block(kPictureBytes);
    std::memcpy(block.host, in.data() + size_t(p) * kPictureBytes, kPictureBytes);
    VkCommandBuffer commands = context_.command_buffer();
    // load_image_ serves all five pictures in turn; each upload and its blit are recorded in order
    // before the next upload.
    context_.change_layout(commands, load_image_, vk::kTransferDestination);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {640, 480, 1};
    context_.device_functions.vkCmdCopyBufferToImage(commands, block.buffer, load_image_.image,
                                                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    blit_picture(commands, load_image_, pictures_[p]);
  }
}

// Drops the filter but keeps it alive until the frame being recorded is done; with no filter it
// does nothing.
void VkDrawing::retire_filter() {
  if (!filter_) return;
  // The filter reaches the device through the host: both go together, the
  // filter first.
  context_.defer([host = filter_host_, old = std::move(filter_)]() mutable { old.reset(); });
  // Leaves filter_ empty whatever the move left in it.
  filter_.reset();
}

// The path is stored before the preset is read, so a second call with the same path does nothing
// even if that preset could not be read. An empty path only removes the filter.
void VkDrawing::set_filter(const std::string& preset_path) {
  if (preset_path == filter_path_) return;
  filter_path_ = preset_path;
  // The frame being recorded may use the old filter's objects: it goes when
  // that frame is done.
  retire_filter();
  // A new filter counts its frames from 0.
  filter_frames_ = 0;
  if (preset_path.empty()) return;
  std::optional<FilterPreset> preset = read_filter_preset(preset_path);
  if (!preset) return;
  // The filter host is made on first use and kept for later filters.
  if (!filter_host_) filter_host_ = std::make_shared<vk::FilterContext>(context_);
  filter_ = VkPictureFilter::make(*filter_host_, *preset, preset_path);
}

}  // namespace vesk

#pragma once

// The Vulkan device the drawing runs on. With Vulkan the core does not draw on
// a device the frontend made for itself: it makes its own on the frontend's
// instance, inside the frontend's context negotiation, and keeps here what the
// drawing needs of it: the function tables, the chosen card with what it can
// do, the queue, two frames in flight, image memory blocks, per-frame upload
// space and descriptor sets, and destruction deferred until the card is done.
// The instance, the surface and the device belong to the frontend: the
// context uses them and destroys none of them. Everything here runs on the
// frontend's thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "drawing/vk/functions.h"

namespace vesk::vk {

// Vulkan 1.1 and 1.3 as apiVersion values (variant 0). A card of a newer
// version is used as 1.3.
inline constexpr uint32_t kVulkan11 = VK_MAKE_API_VERSION(0, 1, 1, 0);  // 0x401000
inline constexpr uint32_t kVulkan12 = VK_MAKE_API_VERSION(0, 1, 2, 0);  // 0x402000
inline constexpr uint32_t kVulkan13 = VK_MAKE_API_VERSION(0, 1, 3, 0);  // 0x403000

inline constexpr uint32_t kNoBlock = 0xFFFFFFFFu;

// `value` rounded up to a multiple of `alignment`; 0 and 1 leave it as it is.
inline VkDeviceSize round_up(VkDeviceSize value, VkDeviceSize alignment) {
  if (alignment <= 1) return value;
  return (value + alignment - 1) / alignment * alignment;
}

// A view that keeps each channel where it is, and the clear colour of a
// picture's border.
inline constexpr VkComponentMapping kIdentity{};
inline constexpr VkClearColorValue kOpaqueBlack{{0.0f, 0.0f, 0.0f, 1.0f}};

// One image with its memory and view. An image with its own allocation has
// `memory` and block kNoBlock; a shared one has a range of an image block.
struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint32_t block = kNoBlock;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  VkImageView view = VK_NULL_HANDLE;
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t levels = 1;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

// A buffer with its own memory; `host` is the mapping of the whole memory for
// host buffers and null for device-local ones.
struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize size = 0;
  void* host = nullptr;
};

// A piece of the current frame's upload space.
struct UploadRange {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  void* host = nullptr;
};

// A large device-local allocation that images share, with its free ranges
// (offset -> size), no two of them touching.
struct ImageBlock {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint32_t type = 0;
  VkDeviceSize size = 0;
  std::map<VkDeviceSize, VkDeviceSize> free;

  // First fit in increasing offset: the first free range that holds `size`
  // bytes from its offset rounded up to `alignment` (a power of two). What
  // lies before the aligned offset and after the end stays free. Empty when
  // no range fits.
  std::optional<VkDeviceSize> take(VkDeviceSize size, VkDeviceSize alignment);
  // Returns a range, merged with the free ranges it touches.
  void give_back(VkDeviceSize offset, VkDeviceSize size);
};

// The target of a layout change: the layout and what waits for it.
struct ImageUse {
  VkImageLayout layout;
  VkPipelineStageFlags2 stages;
  VkAccessFlags2 accesses;
};

inline constexpr ImageUse kTransferSource{VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                          VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT};
inline constexpr ImageUse kTransferDestination{
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
inline constexpr ImageUse kSampledByFragments{VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                              VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                                              VK_ACCESS_2_SHADER_SAMPLED_READ_BIT};
inline constexpr ImageUse kSampledByVerticesAndFragments{
    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
    VK_ACCESS_2_SHADER_SAMPLED_READ_BIT};
inline constexpr ImageUse kColourAttachment{
    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
    VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
inline constexpr ImageUse kDepthAttachment{
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
    VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
    VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
inline constexpr ImageUse kStorageForFragments{
    VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
    VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT};
inline constexpr ImageUse kGeneralForTransfers{VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                                               VK_ACCESS_2_TRANSFER_WRITE_BIT};

// One full-picture pass: a pipeline reading images through set 0.
struct Pass {
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

// The per-frame descriptor pool's budget. Sets are never freed one by one: a
// cycle's sets go back when the frame's pool is reset.
inline constexpr uint32_t kFrameSets = 256;
inline constexpr uint32_t kFrameSamplers = 1024;
inline constexpr uint32_t kFrameStorageBuffers = 512;
inline constexpr uint32_t kFrameStorageImages = 128;
inline constexpr uint32_t kFrameUniformBuffers = 128;

// Upload space: `upload` carves from blocks of at least 4 MB, `upload_block`
// hands out whole blocks of at least 1 MB; both are kept from cycle to cycle.
inline constexpr VkDeviceSize kUploadBlockSize = 0x400000;
inline constexpr VkDeviceSize kLeastUploadBlock = 0x100000;
// Images that come and go share device-local blocks of 32 MB.
inline constexpr VkDeviceSize kImageBlockSize = 0x2000000;

// One of the two frames in flight. Its cycle: fresh (it became current) ->
// recording (first command_buffer of the cycle) -> submitted -> waited for
// (at the latest when its next cycle begins).
struct Frame {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkCommandBuffer upload_commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  bool recording = false;
  bool upload_recording = false;
  bool submitted = false;
  bool fresh = false;
  uint64_t serial = 0;
  std::vector<std::function<void()>> deferred;
  std::deque<Buffer> upload_blocks;
  uint64_t blocks_used = 0;
  int64_t current_block = -1;
  uint64_t bytes_used = 0;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  uint32_t sets_used = 0;
};

class Context;

// The description of a VkResult that failures print.
const char* result_text(VkResult result);
// Prints "ERROR: vulkan: <what>: <result text> (<result>)" on standard error
// and aborts: a Vulkan object the drawing needs could not be made, and there
// is no going on without it.
[[noreturn]] void fail(const char* what, VkResult result);
[[noreturn]] void fail(const Context& context, const char* what, VkResult result);

class Context {
 public:
  // Makes the device on the chosen card; the frontend's device maker adds what
  // the frontend needs (its swapchain extension). A null device is a refusal.
  using DeviceMaker = std::function<VkDevice(VkPhysicalDevice card, const VkDeviceCreateInfo& description)>;

  // Chooses a card (only `frontend_card` when one is given) and makes the
  // device with its frames; none with `error` set when no card will do or no
  // device is made.
  static std::unique_ptr<Context> create(PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                         VkInstance instance, VkPhysicalDevice frontend_card,
                                         VkSurfaceKHR surface, DeviceMaker device_maker, std::string& error);

  // A context without a card: the instance functions looked up, nothing made.
  Context(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance,
          VkPhysicalDevice frontend_card, VkSurfaceKHR surface, DeviceMaker device_maker);
  // Waits for the device, runs what is deferred and destroys what the
  // context made; the device itself is left to the frontend.
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Picks the best usable card: the one named `wanted` (its display name),
  // else a discrete one, else an integrated one, else any; among equals the
  // first listed. Fills the card's members and the extension list.
  bool choose_device(std::string_view wanted, std::string& error);
  // The extensions a card of `version` (below 1.3) must offer.
  static std::vector<const char*> required_extensions(uint32_t version);
  // Makes the device, its function table, the queue and the two frames.
  bool make_device(std::string& error);

  // Recording and submission.
  Frame& frame() { return frames[frame_index]; }
  VkCommandBuffer command_buffer();
  VkCommandBuffer upload_command_buffer();
  void submit(Frame& frame, VkSemaphore wait = VK_NULL_HANDLE, VkSemaphore signal = VK_NULL_HANDLE);
  void next_frame();
  void wait_frame(Frame& frame);
  void wait_idle();
  void defer(std::function<void()> function);

  // Images and buffers.
  Image make_image(VkFormat format, uint32_t width, uint32_t height, uint32_t levels, VkImageUsageFlags usage,
                   const VkComponentMapping& components, bool shared);
  void free_image(Image& image);
  Image& window_image(uint32_t width, uint32_t height);
  Buffer make_buffer(VkDeviceSize size, VkBufferUsageFlags usage);
  Buffer make_host_buffer(VkDeviceSize size, VkBufferUsageFlags usage);
  void free_buffer(Buffer& buffer);
  UploadRange upload(VkDeviceSize size, VkDeviceSize alignment = 4);
  UploadRange upload_space(VkDeviceSize size, VkDeviceSize alignment) { return upload(size, alignment); }
  Buffer& upload_block(VkDeviceSize least_size);
  VkDescriptorSet frame_set(VkDescriptorSetLayout set_layout);
  // The card's least offset between uniform buffers bound from upload space.
  VkDeviceSize uniform_alignment() const { return properties.limits.minUniformBufferOffsetAlignment; }

  // Recording helpers.
  void change_layout(VkCommandBuffer commands, Image& image, const ImageUse& use);
  void memory_barrier(VkCommandBuffer commands, VkPipelineStageFlags2 source_stages,
                      VkAccessFlags2 source_accesses, VkPipelineStageFlags2 destination_stages,
                      VkAccessFlags2 destination_accesses);
  void clear_image(VkCommandBuffer commands, Image& image, const VkClearColorValue& colour);
  // Begins drawing into the image without a render pass, the viewport and
  // scissor set to `area`. A load operation other than load drops the
  // image's content; clear clears to opaque black.
  void begin_drawing(VkCommandBuffer commands, Image& image, const VkRect2D& area,
                     VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_LOAD);
  void begin_rendering(VkCommandBuffer commands, Image& image, int32_t x, int32_t y, uint32_t width,
                       uint32_t height, bool drop = false) {
    begin_drawing(commands, image, VkRect2D{{x, y}, {width, height}},
                  drop ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_LOAD);
  }
  void end_rendering(VkCommandBuffer commands) { device_functions.vkCmdEndRendering(commands); }
  // Binds the pass with its images (already in the layout it reads them in)
  // at bindings 0, 1, ... with one sampler.
  void bind_pass(VkCommandBuffer commands, const Pass& pass, std::span<Image* const> images,
                 VkSampler sampler);

  // The frontend's entry point and what it looked up.
  PFN_vkGetInstanceProcAddr get_instance_proc_addr = nullptr;
  InstanceFunctions instance_functions;
  DeviceFunctions device_functions;

  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice card = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;

  VkPhysicalDeviceMemoryProperties memory_properties{};
  VkPhysicalDeviceProperties properties{};
  // The card's version, at most 1.3.
  uint32_t api_version = kVulkan13;
  std::string card_name;
  // 1.0 when the card cannot filter anisotropically.
  float max_anisotropy = 1.0f;
  VkFormat depth_format = VK_FORMAT_D32_SFLOAT;
  // What the card does with four-float texels (the picture filters' passes).
  VkFormatProperties rgba32f_properties{};

  bool depth_clip_control = false;
  bool pipeline_creation_feedback = false;
  // Geometry or tessellation shaders: translucent polygons can be collected.
  bool primitive_id_path = false;
  // Tessellation shaders without geometry shaders.
  bool tessellation_path = false;
  bool geometry_shaders = false;
  bool independent_blend = false;
  bool host_query_reset = false;
  bool portability_subset = false;
  // Samplers may address in mirror-clamp-to-edge mode. The drawing uses no
  // such sampler, but a frontend's own filter chain makes them on the device
  // the core made for it, as it would on its own device: enabled (extension
  // or 1.2 feature) whenever the card has it.
  bool sampler_mirror_clamp = false;
  bool vulkan13 = false;
  uint32_t timestamp_valid_bits = 0;

  std::vector<const char*> extensions;
  VkPhysicalDevice frontend_card = VK_NULL_HANDLE;
  DeviceMaker device_maker;
  // The frontend's queue lock, taken around every submission; empty until
  // the front end installs it.
  std::function<void()> lock_queue;
  std::function<void()> unlock_queue;

  Frame frames[2];
  uint32_t frame_index = 0;
  uint64_t submissions = 0;
  std::vector<ImageBlock> image_blocks;
  Image window;
  // Pictures that others own, by id (the drawing's final picture is 1).
  std::unordered_map<uint32_t, Image*> pictures;

 private:
  uint32_t memory_type(uint32_t allowed, VkMemoryPropertyFlags wanted) const;
  Buffer make_buffer_in(VkDeviceSize size, VkBufferUsageFlags usage, bool host);
  void run_deferred(Frame& frame);
};

}  // namespace vesk::vk

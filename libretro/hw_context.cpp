// The frontend's hardware context: which interface to ask for while a game
// loads, what its reset and destroy callbacks do to the core, the Vulkan
// device the core makes inside the frontend's negotiation, and the hand-over
// of each finished picture.

#include "libretro/hw_context.h"

#include <GL/glew.h>
#include <libretro.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drawing/gl/gl_drawing.h"
#include "drawing/vk/context.h"
#include "drawing/vk/vk_drawing.h"
#include "libretro/core.h"
#include "libretro/frontend.h"
#include "libretro/libretro_extra.h"

namespace vesk {

namespace {

// One hand-over image per frontend sync index; an index of 32 or more gets an empty frame instead
// of a picture.
constexpr uint32_t kSyncImages = 32;
// Used both for the hand-over images and for the view description given to the frontend, so the
// two always agree.
constexpr VkFormat kHandOverFormat = VK_FORMAT_R8G8B8A8_UNORM;

// The one hardware render request. It is static because the frontend fills its
// get_current_framebuffer and get_proc_address members, and these are read long after the request
// call.
retro_hw_render_callback& hw_request() {
  static retro_hw_render_callback request{};
  return request;
}

// One image a frontend sync index shows, and what set_image is given of it.
struct HandOverImage {
  vk::Image image;
  retro_vulkan_image description{};
};

// The device made during the frontend's negotiation, the frontend's Vulkan interface from the last
// reset, and the image handed over for each sync index.
struct VulkanState {
  std::unique_ptr<vk::Context> context;
  const retro_hw_render_interface_vulkan* interface = nullptr;
  std::array<HandOverImage, kSyncImages> images{};

  // At process exit with a device left: a core still loaded goes first (its
  // board thread stopped, its renderer and drawing destroyed), then the
  // device they drew on.
  ~VulkanState() {
    if (!context) return;
    destroy_core();
    context.reset();
  }
};

VulkanState& vulkan() {
  // The core's slot is made before this state, so that it is still there
  // when this state goes at exit.
  (void)current_core();
  static VulkanState state;
  return state;
}

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The size last sent as geometry. hand_over_picture sends SET_GEOMETRY only when the size changes,
// and forget_picture_size clears it so the next picture sends it again.
PictureSize& last_size() {
  static PictureSize size;
  return size;
}

const VkApplicationInfo* vk_get_application_info() {
  // The API version here matches the 1.3 asked for in fill_request.
  static const VkApplicationInfo info{
      VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "Vesk", 1, "Vesk", 1, VK_MAKE_VERSION(1, 3, 0)};
  return &info;
}

// The frontend's wrapper makes the instance from a description that carries only the application
// record and adds what the frontend needs; the proc-address function goes unused.
VkInstance vk_create_instance(PFN_vkGetInstanceProcAddr, const VkApplicationInfo* app,
                              retro_vulkan_create_instance_wrapper_t create_instance_wrapper, void* opaque) {
  VkInstanceCreateInfo description{};
  description.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  description.pApplicationInfo = app;
  return create_instance_wrapper(opaque, &description);
}

// The made context (or none) replaces the one before; the frontend's context
// record gets its card, device and queue.
bool keep_device(std::unique_ptr<vk::Context> made, const std::string& error, retro_vulkan_context* out) {
  VulkanState& state = vulkan();
  // The new context replaces the old one even when it is null, so after a failed make no device is
  // left, and vulkan_reset reports that later.
  state.context = std::move(made);
  if (!state.context) {
    frontend_log(3, "Vulkan: %s\n", error.c_str());
    return false;
  }
  const vk::Context& c = *state.context;
  out->gpu = c.card;
  out->device = c.device;
  out->queue = c.queue;
  out->queue_family_index = c.queue_family;
  // The one queue and family also serve as the presentation queue.
  out->presentation_queue = c.queue;
  out->presentation_queue_family_index = c.queue_family;
  return true;
}

bool vk_create_device2(retro_vulkan_context* out, VkInstance instance, VkPhysicalDevice card,
                       VkSurfaceKHR surface, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                       retro_vulkan_create_device_wrapper_t create_device_wrapper, void* opaque) {
  std::string error;
  // Version 2: each device description the context builds goes through the frontend's wrapper,
  // which adds the frontend's own extensions and features.
  vk::Context::DeviceMaker maker = [create_device_wrapper, opaque](VkPhysicalDevice gpu,
                                                                   const VkDeviceCreateInfo& description) {
    return create_device_wrapper(gpu, opaque, &description);
  };
  std::unique_ptr<vk::Context> made =
      vk::Context::create(get_instance_proc_addr, instance, card, surface, std::move(maker), error);
  return keep_device(std::move(made), error, out);
}

// The 55 flags of VkPhysicalDeviceFeatures, all VkBool32 in a row.
constexpr size_t kBasicFeatures = sizeof(VkPhysicalDeviceFeatures) / sizeof(VkBool32);
// Guards the flag-by-flag merge below, which reads the features record as an array of VkBool32.
static_assert(kBasicFeatures == 55);

// Version 1: the frontend's lists are copied up front because the maker runs later, inside
// vk::Context::create; a null list counts as empty.
bool vk_create_device(retro_vulkan_context* out, VkInstance instance, VkPhysicalDevice card,
                      VkSurfaceKHR surface, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                      const char** required_extensions, unsigned required_extension_count,
                      const char** required_layers, unsigned required_layer_count,
                      const VkPhysicalDeviceFeatures* required_features) {
  std::vector<const char*> frontend_extensions(
      required_extensions, required_extensions + (required_extensions ? required_extension_count : 0));
  std::vector<const char*> layers(required_layers,
                                  required_layers + (required_layers ? required_layer_count : 0));
  std::optional<VkPhysicalDeviceFeatures> features;
  if (required_features) features = *required_features;
  vk::Context::DeviceMaker maker = [=](VkPhysicalDevice gpu,
                                       const VkDeviceCreateInfo& core_description) -> VkDevice {
    VkDeviceCreateInfo description = core_description;
    std::vector<const char*> extensions(
        core_description.ppEnabledExtensionNames,
        core_description.ppEnabledExtensionNames + core_description.enabledExtensionCount);
    // A frontend extension is added only when the core's list lacks it, compared by name, so none
    // is enabled twice.
    for (const char* name : frontend_extensions) {
      bool listed = false;
      for (const char* have : extensions) listed = listed || std::strcmp(have, name) == 0;
      if (!listed) extensions.push_back(name);
    }
    description.enabledExtensionCount = uint32_t(extensions.size());
    description.ppEnabledExtensionNames = extensions.data();
    // The frontend's layers replace any layers in the core's description.
    description.enabledLayerCount = uint32_t(layers.size());
    description.ppEnabledLayerNames = layers.data();
    // The frontend's features join the core's in its features-2 record, the
    // one the chain begins with.
    VkPhysicalDeviceFeatures2 features2{};
    auto* chain = static_cast<const VkBaseInStructure*>(description.pNext);
    // The merge happens only when the chain begins with a features-2 record and the frontend asked
    // for features.
    if (features && chain && chain->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2) {
      features2 = *reinterpret_cast<const VkPhysicalDeviceFeatures2*>(chain);
      auto* merged = reinterpret_cast<VkBool32*>(&features2.features);
      const auto* wanted = reinterpret_cast<const VkBool32*>(&*features);
      // Flags only switch on: if the frontend wants samplerAnisotropy and the core's record has it
      // off, the merged record has it on, and flags the core set stay set.
      for (size_t k = 0; k < kBasicFeatures; ++k)
        if (wanted[k]) merged[k] = VK_TRUE;
      // The copy keeps the original's pNext, so the rest of the chain follows it unchanged.
      description.pNext = &features2;
    }
    auto create = reinterpret_cast<PFN_vkCreateDevice>(get_instance_proc_addr(instance, "vkCreateDevice"));
    // A missing vkCreateDevice or a failed call gives a null handle, never a partly made device.
    if (!create) return VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    if (create(gpu, &description, nullptr, &device) != VK_SUCCESS) return VK_NULL_HANDLE;
    return device;
  };
  std::string error;
  std::unique_ptr<vk::Context> made =
      vk::Context::create(get_instance_proc_addr, instance, card, surface, std::move(maker), error);
  return keep_device(std::move(made), error, out);
}

// Version 2 lets the core make the instance and make its device through the
// frontend's wrapper, which adds what the frontend needs.
retro_hw_render_context_negotiation_interface_vulkan_v2& negotiation_v2() {
  // Order follows the libretro record: application info, device creation, a null destroy slot,
  // then instance creation and wrapper-based device creation.
  static retro_hw_render_context_negotiation_interface_vulkan_v2 interface {
    RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN, 2, vk_get_application_info, vk_create_device,
        nullptr, vk_create_instance, vk_create_device2
  };
  return interface;
}

// Version 1, for a frontend that takes no other: it ignores a version-2
// interface and would never let the core make its device.
retro_hw_render_context_negotiation_interface_vulkan& negotiation_v1() {
  static retro_hw_render_context_negotiation_interface_vulkan interface {
    RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN, 1, vk_get_application_info, vk_create_device,
        nullptr
  };
  return interface;
}

void give_negotiation_interface() {
  retro_hw_render_context_negotiation_interface_support support{
      RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN, 0};
  // A failed query or a version below 2 gets version 1.
  const bool takes_v2 = environment(kRetroEnvironmentGetNegotiationInterfaceSupport, &support) &&
                        support.interface_version >= 2;
  if (takes_v2)
    environment(RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE, &negotiation_v2());
  else
    environment(RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE, &negotiation_v1());
}

void reset_callback() { context_reset(); }
void destroy_callback() { context_destroy(); }

void fill_request(GraphicsApi api) {
  retro_hw_render_callback& r = hw_request();
  // Cleared first, so nothing from a refused earlier request carries into the next one.
  r = retro_hw_render_callback{};
  r.context_reset = reset_callback;
  r.context_destroy = destroy_callback;
  if (api == GraphicsApi::opengl) {
    r.context_type = RETRO_HW_CONTEXT_OPENGL_CORE;
    r.depth = true;
    // Set because the drawing keeps its pictures bottom row first.
    r.bottom_left_origin = true;
    r.version_major = 4;
    r.version_minor = 3;
  } else {
    r.context_type = RETRO_HW_CONTEXT_VULKAN;
    // For Vulkan, the API version goes in version_major.
    r.version_major = VK_MAKE_VERSION(1, 3, 0);
    r.version_minor = 0;
  }
}

bool ask(GraphicsApi api) {
  fill_request(api);
  if (!environment(RETRO_ENVIRONMENT_SET_HW_RENDER, &hw_request())) return false;
  // The negotiation interface is given only once SET_HW_RENDER has accepted Vulkan.
  if (api == GraphicsApi::vulkan) give_negotiation_interface();
  return true;
}

const char* name_of(GraphicsApi api) { return api == GraphicsApi::vulkan ? "Vulkan" : "OpenGL"; }

// Tells the frontend the picture is in its hardware framebuffer or set image, not in memory.
void hardware_frame(unsigned width, unsigned height) {
  if (retro_video_refresh_t refresh = frontend().video_refresh)
    refresh(RETRO_HW_FRAME_BUFFER_VALID, width, height, 0);
}

bool vulkan_reset() {
  VulkanState& state = vulkan();
  const retro_hw_render_interface* given = nullptr;
  // Fails when the frontend gives no interface or one of another kind; the stored interface is
  // cleared then.
  if (!environment(RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE, &given) || !given ||
      given->interface_type != RETRO_HW_RENDER_INTERFACE_VULKAN) {
    frontend_log(3, "no Vulkan interface from the frontend\n");
    state.interface = nullptr;
    return false;
  }
  // Without a device from the negotiation there is nothing to draw on, so the load keeps showing
  // empty frames.
  if (!state.context) {
    frontend_log(3, "the frontend did not let the core make its Vulkan device (negotiation interface 2)\n");
    show_message(
        "Vesk: the frontend did not let the core make its Vulkan device; set Settings > Drivers > "
        "Video to glcore",
        600);
    return false;
  }
  state.interface = reinterpret_cast<const retro_hw_render_interface_vulkan*>(given);
  const retro_hw_render_interface_vulkan* vi = state.interface;
  // The lambdas capture the interface pointer by value, so the context locks the frontend's queue
  // around its own submissions.
  state.context->lock_queue = [vi] { vi->lock_queue(vi->handle); };
  state.context->unlock_queue = [vi] { vi->unlock_queue(vi->handle); };
  frontend_log(1, "Vulkan on %s\n", state.context->card_name.c_str());
  return true;
}

bool opengl_reset() {
  // Lets GLEW load entry points a core profile context would otherwise leave unloaded.
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  // Debian's GLEW also looks for a GLX display, which an EGL context lacks:
  // the entry points count, which GLEW_VERSION_3_2 shows.
  if (result != GLEW_OK && !GLEW_VERSION_3_2) {
    frontend_log(3, "GLEW: %s\n", reinterpret_cast<const char*>(glewGetErrorString(result)));
    return false;
  }
  glGetError();  // GLEW's probing may leave an error behind
  frontend_log(1, "OpenGL %s, %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
               reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  return true;
}

void hand_over_gl(const FinalPicture& picture) {
  // Id 0 means the drawing has no picture framebuffer yet.
  if (picture.id == 0) {
    empty_frame(640, 480);
    return;
  }
  // Asked again for every picture; framebuffer 0 when the frontend gives no function.
  const GLuint frontend_framebuffer =
      hw_request().get_current_framebuffer ? GLuint(hw_request().get_current_framebuffer()) : 0;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.id);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frontend_framebuffer);
  // A blit honours the scissor test, so a scissor left by the drawing would cut the picture.
  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(0, 0, GLint(picture.width), GLint(picture.height), 0, 0, GLint(picture.width),
                    GLint(picture.height), GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // The frontend's framebuffer stays bound for both reading and drawing once the hand-over is
  // done.
  glBindFramebuffer(GL_FRAMEBUFFER, frontend_framebuffer);
  if (const GLenum error = glGetError(); error != GL_NO_ERROR)
    frontend_log(2, "OpenGL error 0x%04X handing the picture over (%ux%u)\n", error, picture.width,
                 picture.height);
  hardware_frame(picture.width, picture.height);
}

void hand_over_vulkan(const FinalPicture& picture) {
  VulkanState& state = vulkan();
  vk::Context* c = state.context.get();
  const retro_hw_render_interface_vulkan* vi = state.interface;
  // The drawing's image is found by the picture's id; without a context, an interface, that id or
  // an image, an empty frame is sent instead.
  const auto found = c ? c->pictures.find(picture.id) : decltype(c->pictures)::iterator{};
  if (!c || !vi || found == c->pictures.end() || !found->second) {
    empty_frame(picture.width, picture.height);
    return;
  }
  // Blocks until the image of the current sync index may be written again.
  vi->wait_sync_index(vi->handle);
  const uint32_t index = vi->get_sync_index(vi->handle);
  if (index >= kSyncImages) {
    empty_frame(picture.width, picture.height);
    return;
  }
  HandOverImage& out = state.images[index];
  // Remade when missing or when the size changed, for example from 640x480 to 1280x960; the old
  // image is freed first.
  if (out.image.image == VK_NULL_HANDLE || out.image.width != picture.width ||
      out.image.height != picture.height) {
    if (out.image.image != VK_NULL_HANDLE) c->free_image(out.image);
    // Transfer source as well: the frontend copies from it (screenshots and
    // its own read-backs).
    out.image = c->make_image(
        kHandOverFormat, picture.width, picture.height, 1,
        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
        VkComponentMapping{}, false);
  }
  vk::Image& source = *found->second;
  VkCommandBuffer commands = c->command_buffer();
  c->change_layout(commands, source, vk::kTransferSource);
  c->change_layout(commands, out.image, vk::kTransferDestination);
  // The drawing keeps its pictures bottom row first, as OpenGL does; a Vulkan
  // frontend shows an image's first row at the top and has no flag for the
  // other way round, so the rows go over reversed. Same size and format: the
  // nearest-texel blit moves every texel unchanged.
  VkImageBlit flip{};
  flip.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // Source offsets run from the height down to 0 while the destination runs from 0 up: with 480
  // rows, source row 479 lands on row 0.
  flip.srcOffsets[0] = {0, int32_t(picture.height), 0};
  flip.srcOffsets[1] = {int32_t(picture.width), 0, 1};
  flip.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  flip.dstOffsets[1] = {int32_t(picture.width), int32_t(picture.height), 1};
  c->device_functions.vkCmdBlitImage(commands, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                     out.image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &flip,
                                     VK_FILTER_NEAREST);
  // Left in the shader-read layout that image_layout names below, the one the frontend samples
  // from.
  c->change_layout(commands, out.image, vk::kSampledByFragments);
  c->submit(c->frame());
  // Moves the context on to its next frame's command buffer.
  c->next_frame();

  VkImageViewCreateInfo& view = out.description.create_info;
  view = VkImageViewCreateInfo{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = out.image.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = kHandOverFormat;
  // Alpha reads as one, so the frontend sees an opaque picture whatever alpha the drawing left.
  view.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                     VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_ONE};
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  out.description.image_view = out.image.view;
  out.description.image_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  // No semaphores and no queue ownership transfer are given with the image.
  vi->set_image(vi->handle, &out.description, 0, nullptr, VK_QUEUE_FAMILY_IGNORED);
  hardware_frame(picture.width, picture.height);
}

}  // namespace

// False until a load has settled on an interface.
bool uses_vulkan() { return graphics_api() && *graphics_api() == GraphicsApi::vulkan; }

const char* api_name() { return uses_vulkan() ? "Vulkan" : "OpenGL"; }

// Null under Vulkan without a device; the OpenGL drawing is built on whatever context is current.
std::unique_ptr<Drawing> make_drawing() {
  if (uses_vulkan()) {
    if (!vulkan().context) return nullptr;
    return std::make_unique<VkDrawing>(*vulkan().context);
  }
  return std::make_unique<GlDrawing>();
}

void* find_gl_proc(const char* name) {
  const retro_hw_get_proc_address_t get = hw_request().get_proc_address;
  // Null until the frontend has filled get_proc_address.
  return get ? reinterpret_cast<void*>(get(name)) : nullptr;
}

void forget_frontend_gl_errors() {
  LibretroCore* core = current_core();
  if (uses_vulkan() || stand_in_drawing() || !core || !core->context_ready) return;
  // At most 64 reads, so a context that keeps reporting errors cannot hold the loop.
  for (int k = 0; k < 64 && glGetError() != GL_NO_ERROR; ++k) {
  }
}

vk::Context* vulkan_context() { return vulkan().context.get(); }

const retro_hw_render_interface_vulkan* vulkan_interface() { return vulkan().interface; }

void forget_picture_size() { last_size() = {}; }

void hand_over_picture(const FinalPicture& picture) {
  const bool vulkan_in_use = uses_vulkan();
  // A zero side means no picture. Under Vulkan a nonzero side is kept and 640 or 480 fills in the
  // other, so 0x960 gives 640x960; OpenGL always sends 640x480.
  if (picture.width == 0 || picture.height == 0) {
    if (vulkan_in_use)
      empty_frame(picture.width ? picture.width : 640, picture.height ? picture.height : 480);
    else
      empty_frame(640, 480);
    return;
  }
  PictureSize& size = last_size();
  if (size.width != picture.width || size.height != picture.height) {
    // The maximum is 640x480 times 6, with a 4:3 aspect.
    retro_game_geometry geometry{picture.width, picture.height, 3840, 2880, 4.0f / 3.0f};
    environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry);
    size = {picture.width, picture.height};
  }
  if (vulkan_in_use)
    hand_over_vulkan(picture);
  else
    hand_over_gl(picture);
}

// Under OpenGL the frontend's framebuffer is cleared to opaque black and marked valid; under
// Vulkan only an empty frame is sent, so the frontend shows its last picture again.
void hand_over_black(unsigned width, unsigned height) {
  if (uses_vulkan()) {
    empty_frame(width, height);
    return;
  }
  const GLuint frontend_framebuffer =
      hw_request().get_current_framebuffer ? GLuint(hw_request().get_current_framebuffer()) : 0;
  glBindFramebuffer(GL_FRAMEBUFFER, frontend_framebuffer);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  hardware_frame(width, height);
}

void destroy_vk_device() {
  frontend_log(1, "Vulkan: the device goes\n");
  // The renderer goes before the device it draws on.
  if (LibretroCore* core = current_core()) core->screen.renderer.reset();
  VulkanState& state = vulkan();
  if (state.context) {
    // The context's own wait and a device-wide wait both finish before any image is freed.
    state.context->wait_idle();
    state.context->device_functions.vkDeviceWaitIdle(state.context->device);
    for (HandOverImage& image : state.images) {
      if (image.image.image != VK_NULL_HANDLE) state.context->free_image(image.image);
      image = HandOverImage{};
    }
    state.context.reset();
  }
  state.interface = nullptr;
}

std::optional<GraphicsApi> request_context() {
  // Cleared so the new load's first picture sends its geometry.
  forget_picture_size();
  retro_variable variable{"vesk_renderer", nullptr};
  const char* value = environment(RETRO_ENVIRONMENT_GET_VARIABLE, &variable) ? variable.value : nullptr;
  GraphicsApi first = GraphicsApi::vulkan;
  // Without "vulkan" or "opengl" set, the frontend's preferred context decides: any OpenGL kind up
  // to OpenGL ES asks for OpenGL first, anything else for Vulkan. For example, a frontend
  // preferring an OpenGL core context gets OpenGL, or Vulkan with a message when OpenGL is
  // refused.
  if (value && std::strcmp(value, "vulkan") == 0) {
    first = GraphicsApi::vulkan;
  } else if (value && std::strcmp(value, "opengl") == 0) {
    first = GraphicsApi::opengl;
  } else {
    unsigned preferred = RETRO_HW_CONTEXT_NONE;
    if (environment(RETRO_ENVIRONMENT_GET_PREFERRED_HW_RENDER, &preferred) &&
        preferred >= RETRO_HW_CONTEXT_OPENGL && preferred <= RETRO_HW_CONTEXT_OPENGLES_VERSION)
      first = GraphicsApi::opengl;
  }
  if (ask(first)) return first;
  const GraphicsApi second = first == GraphicsApi::vulkan ? GraphicsApi::opengl : GraphicsApi::vulkan;
  if (ask(second)) {
    show_message(std::string("Vesk: RetroArch could not give the core ") + name_of(first) + "; running on " +
                     name_of(second),
                 300);
    return second;
  }
  frontend_log(3, "the frontend gave neither Vulkan nor an OpenGL 4.3 core context\n");
  show_message("Vesk needs Vulkan 1.3 or OpenGL 4.3: set Settings > Drivers > Video to vulkan or glcore",
               600);
  return std::nullopt;
}

void context_reset() {
  // A test's stand-ins draw on no OpenGL context; the Vulkan set-up only
  // talks to the frontend and runs all the same.
  if (uses_vulkan() ? !vulkan_reset() : !stand_in_drawing() && !opengl_reset()) return;
  LibretroCore* core = current_core();
  if (!core) return;
  core->context_ready = true;
  // Clears errors left over from the frontend's set-up before the renderer is made.
  forget_frontend_gl_errors();
  create_renderer();
}

void context_destroy() {
  frontend_log(1, "context destroyed\n");
  if (LibretroCore* core = current_core()) {
    // Waits for the board thread to finish its frame before the renderer and drawing go. With
    // frame_was_run cleared, the next threaded frame shows an empty picture instead of taking a
    // frame into a new renderer, and sound not yet sent is dropped.
    core->board_thread.wait_idle();
    core->frame_was_run = false;
    core->samples_pending = false;
    core->screen.renderer.reset();
    core->gaelco_drawing.reset();
    core->context_ready = false;
  }
  // The device goes after the core's renderer and Gaelco drawing, which were made on it.
  if (uses_vulkan()) destroy_vk_device();
}

}  // namespace vesk

// The frontend's hardware context: which interface to ask for while a game
// loads, and what its reset and destroy callbacks do to the core.

#include <libretro.h>

#include <cstring>
#include <string>

#include "libretro/core.h"
#include "libretro/frontend.h"
#include "libretro/libretro_extra.h"

namespace vesk {

namespace {

retro_hw_render_callback& hw_request() {
  // There is one request object for the whole process, because its address is handed to the
  // frontend through SET_HW_RENDER; fill_request clears and refills it on each ask.
  static retro_hw_render_callback request{};
  return request;
}

const VkApplicationInfo* vk_get_application_info() {
  static const VkApplicationInfo info{
      VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "Vesk", 1, "Vesk", 1, VK_MAKE_VERSION(1, 3, 0)};
  return &info;
}

// Version 2 of the negotiation interface. The core makes its own Vulkan
// device with the Vulkan drawing; until then only the application
// information is given and the frontend makes the device.
retro_hw_render_context_negotiation_interface_vulkan_v2& negotiation() {
  static retro_hw_render_context_negotiation_interface_vulkan_v2 interface {
    RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN, 2, vk_get_application_info, nullptr, nullptr,
        nullptr, nullptr
  };
  return interface;
}

void reset_callback() { context_reset(); }
void destroy_callback() { context_destroy(); }

void fill_request(GraphicsApi api) {
  retro_hw_render_callback& r = hw_request();
  r = retro_hw_render_callback{};
  r.context_reset = reset_callback;
  r.context_destroy = destroy_callback;
  // OpenGL asks for a 4.3 core context with a depth buffer and the image origin at the bottom
  // left. Vulkan carries its version in version_major as a packed VK_MAKE_VERSION value.
  if (api == GraphicsApi::opengl) {
    r.context_type = RETRO_HW_CONTEXT_OPENGL_CORE;
    r.depth = true;
    r.bottom_left_origin = true;
    r.version_major = 4;
    r.version_minor = 3;
  } else {
    r.context_type = RETRO_HW_CONTEXT_VULKAN;
    r.version_major = VK_MAKE_VERSION(1, 3, 0);
    r.version_minor = 0;
  }
}

bool ask(GraphicsApi api) {
  fill_request(api);
  if (!environment(RETRO_ENVIRONMENT_SET_HW_RENDER, &hw_request())) return false;
  // The return value is not tested, because SET_HW_RENDER has already granted the context by this
  // point.
  if (api == GraphicsApi::vulkan)
    environment(RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE, &negotiation());
  return true;
}

const char* name_of(GraphicsApi api) { return api == GraphicsApi::vulkan ? "Vulkan" : "OpenGL"; }

}  // namespace

std::optional<GraphicsApi> request_context() {
  retro_variable variable{"vesk_renderer", nullptr};
  // An option value of vulkan or opengl picks the first interface. Any other value, or none,
  // leaves Vulkan first unless the frontend's preferred context lies in the range
  // RETRO_HW_CONTEXT_OPENGL through RETRO_HW_CONTEXT_OPENGLES_VERSION.
  const char* value = environment(RETRO_ENVIRONMENT_GET_VARIABLE, &variable) ? variable.value : nullptr;
  GraphicsApi first = GraphicsApi::vulkan;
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
  // The other interface is tried only when the first is refused. For example, with no option set
  // and an OpenGL preference, OpenGL is asked first, and Vulkan is used only after a refusal, with
  // a message saying so.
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
  // An empty result makes retro_load_game destroy the new core and refuse the game.
  return std::nullopt;
}

void context_reset() {
  LibretroCore* core = current_core();
  if (!core) return;
  // context_ready is set before create_renderer, which makes the renderer or drawing in the new
  // context.
  core->context_ready = true;
  create_renderer();
}

void context_destroy() {
  frontend_log(1, "context destroyed\n");
  LibretroCore* core = current_core();
  if (!core) return;
  // The board thread must be idle before the renderer goes, since a running frame may still use
  // it. The last frame's flags are cleared along with it.
  core->board_thread.wait_idle();
  core->frame_was_run = false;
  core->samples_pending = false;
  core->screen.renderer.reset();
  core->context_ready = false;
}

}  // namespace vesk

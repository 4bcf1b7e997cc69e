#pragma once

// The frontend's graphics context as the core uses it: the drawing of the
// interface in use, GLEW's entry points, the Vulkan device the core makes in
// the frontend's negotiation, and the hand-over of each finished picture.
// Everything here runs on the frontend's thread.

#include <memory>

#include "drawing/drawing_types.h"

struct retro_hw_render_interface_vulkan;

namespace vesk {

class Drawing;
namespace vk {
class Context;
}

// True when the interface in use is Vulkan.
bool uses_vulkan();
// "Vulkan" or "OpenGL".
const char* api_name();
// A new drawing of the interface in use: on the core-made Vulkan device, or
// on the frontend's current OpenGL context.
std::unique_ptr<Drawing> make_drawing();

// The frontend's get_proc_address for `name`; null while none was given.
void* find_gl_proc(const char* name);

// Hands the finished picture to the frontend: a framebuffer blit with
// OpenGL (bottom row first, as the frontend's framebuffer keeps it), an
// image blit with the rows reversed (top row first) and set_image with
// Vulkan; an empty frame for a picture of no size. SET_GEOMETRY goes out whenever the size changes.
void hand_over_picture(const FinalPicture& picture);
// A black picture of that size: no picture with Vulkan, the frontend's
// framebuffer cleared to black with OpenGL.
void hand_over_black(unsigned width, unsigned height);

// Clears the OpenGL errors that the frontend's own drawing left behind, so
// that the drawing's checks see only its own (OpenGL only, with the context
// ready and no test stand-ins; at most 64).
void forget_frontend_gl_errors();

// The core-made Vulkan context, or null.
vk::Context* vulkan_context();
// The frontend's Vulkan interface (taken at context reset), or null.
const retro_hw_render_interface_vulkan* vulkan_interface();
// Lets the device go: the renderer first, then the hand-over images and the
// context.
void destroy_vk_device();
// Forgets the last picture size (each load starts with none).
void forget_picture_size();

}  // namespace vesk

#pragma once

// What the core needs of the libretro interface beyond the libretro.h that
// RetroArch 1.14 installs: the Vulkan context negotiation interface version 2,
// the experimental multi-channel audio command with its speaker layouts, and
// the languages after Hungarian.

#include <libretro.h>
#include <libretro_vulkan.h>

#include <cstddef>
#include <cstdint>

// ---- Languages: the frontend's list has 36 slots (0 English to 35). ----
inline constexpr unsigned kRetroLanguageSlots = 36;
inline constexpr unsigned kRetroLanguageBelarusian = 32;
inline constexpr unsigned kRetroLanguageGalician = 33;
inline constexpr unsigned kRetroLanguageNorwegian = 34;
inline constexpr unsigned kRetroLanguageIrish = 35;

// ---- Vulkan context negotiation, version 2 ----
// Version 2 lets the core make the instance and make the device through the
// frontend's wrapper, which adds the extensions the frontend needs.
typedef VkInstance (*retro_vulkan_create_instance_wrapper_t)(void* opaque,
                                                             const VkInstanceCreateInfo* create_info);
typedef VkInstance (*retro_vulkan_create_instance_t)(
    PFN_vkGetInstanceProcAddr get_instance_proc_addr, const VkApplicationInfo* app,
    retro_vulkan_create_instance_wrapper_t create_instance_wrapper, void* opaque);
typedef VkDevice (*retro_vulkan_create_device_wrapper_t)(VkPhysicalDevice gpu, void* opaque,
                                                         const VkDeviceCreateInfo* create_info);
typedef bool (*retro_vulkan_create_device2_t)(struct retro_vulkan_context* context, VkInstance instance,
                                              VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                              PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                              retro_vulkan_create_device_wrapper_t create_device_wrapper,
                                              void* opaque);

struct retro_hw_render_context_negotiation_interface_vulkan_v2 {
  enum retro_hw_render_context_negotiation_interface_type interface_type;
  unsigned interface_version;  // 2
  retro_vulkan_get_application_info_t get_application_info;
  retro_vulkan_create_device_t create_device;
  retro_vulkan_destroy_device_t destroy_device;
  retro_vulkan_create_instance_t create_instance;
  retro_vulkan_create_device2_t create_device2;
};

// Version 2 is version 1 with two functions after destroy_device.
static_assert(offsetof(retro_hw_render_context_negotiation_interface_vulkan_v2, destroy_device) ==
              offsetof(retro_hw_render_context_negotiation_interface_vulkan, destroy_device));
static_assert(offsetof(retro_hw_render_context_negotiation_interface_vulkan_v2, create_instance) ==
              sizeof(retro_hw_render_context_negotiation_interface_vulkan));
static_assert(sizeof(retro_hw_render_context_negotiation_interface_vulkan_v2) ==
              sizeof(retro_hw_render_context_negotiation_interface_vulkan) + 2 * sizeof(void*));

// ---- Multi-channel audio (experimental) ----
// The core hands the address of a 16-byte record; the frontend fills its
// first field with a function that takes interleaved signed 16-bit samples,
// the number of frames, the number of channels and the speaker layout, and
// gives back the frames it took. The second field is a companion value.
inline constexpr unsigned kRetroEnvironmentGetMultichannelAudio =
    65630;  // 94 | RETRO_ENVIRONMENT_EXPERIMENTAL

typedef size_t (*retro_multichannel_audio_t)(const int16_t* samples, size_t frames, unsigned channels,
                                             unsigned layout);
struct retro_multichannel_audio_callback {
  retro_multichannel_audio_t write;
  void* value;
};
static_assert(sizeof(retro_multichannel_audio_callback) == 16);

// Speaker layouts: WAVE channel-mask bits.
inline constexpr unsigned kSpeakerFrontLeft = 0x1;
inline constexpr unsigned kSpeakerFrontRight = 0x2;
inline constexpr unsigned kSpeakerBackLeft = 0x10;
inline constexpr unsigned kSpeakerBackRight = 0x20;
inline constexpr unsigned kSpeakerLayoutStereo = kSpeakerFrontLeft | kSpeakerFrontRight;  // 3
inline constexpr unsigned kSpeakerLayoutQuad =
    kSpeakerLayoutStereo | kSpeakerBackLeft | kSpeakerBackRight;  // 51

// ---- Which negotiation interface version the frontend takes ----
// The core names the interface type; the frontend writes the highest
// version it supports. Frontends before this command fail it, and take only
// version 1.
inline constexpr unsigned kRetroEnvironmentGetNegotiationInterfaceSupport = 73;
struct retro_hw_render_context_negotiation_interface_support {
  enum retro_hw_render_context_negotiation_interface_type interface_type;
  unsigned interface_version;
};

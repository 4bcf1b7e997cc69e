/*
 * Finds a Vulkan card that can draw and present, makes its logical device with only the features
 * and extensions it checked, and loads the function tables for both steps. create runs
 * choose_device, which ranks every card that passes the checks and records the best one's version,
 * queue family, properties and extension list in the Context. make_device then reads those fields
 * to build the device, its queue and each frame's command pool, fence and descriptor pool.
 * FeatureChain links the feature structures behind features2 for both the query and the device
 * description.
 */
#include "drawing/vk/context.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"

namespace vesk::vk {

namespace {

constexpr const char* kNoCard =
    "no graphics card has Vulkan 1.1 with what Vesk needs (rendering without render passes, "
    "synchronization2, "
    "the extended dynamic state, fragment shaders that write to buffers)";

// What a depth format must do here: be sampled, be drawn into, and be copied
// both ways.
constexpr VkFormatFeatureFlags kDepthFeatures =
    VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT |
    VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;  // 0xC201

// An exact, case-sensitive match on the extension's name.
bool offered(const std::vector<VkExtensionProperties>& list, const char* name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// The feature structures a card is asked for (and a device made with): the
// 1.3 structure at 1.3, else the three extensions' structures, and the
// optional ones the card can have.
struct FeatureChain {
  VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  VkPhysicalDeviceVulkan12Features vulkan12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceVulkan13Features vulkan13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceDynamicRenderingFeatures dynamic_rendering{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
  VkPhysicalDeviceSynchronization2Features synchronization2{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES};
  VkPhysicalDeviceExtendedDynamicStateFeaturesEXT dynamic_state{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT};
  VkPhysicalDeviceDepthClipControlFeaturesEXT depth_clip{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT};
  VkPhysicalDeviceHostQueryResetFeatures query_reset{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES};
  VkPhysicalDevicePortabilitySubsetFeaturesKHR portability{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR};
  // Null until the first add; after that it points at the tail structure, so each add appends at
  // the end of the chain.
  void* last = nullptr;

  FeatureChain() = default;
  // Not copyable: the chain holds pointers into the object itself, so a copy would still point
  // into the original.
  FeatureChain(const FeatureChain&) = delete;
  FeatureChain& operator=(const FeatureChain&) = delete;

  template <typename T>
  void add(T& structure) {
    // Cleared first so the structure ends the chain, whatever it pointed to before.
    structure.pNext = nullptr;
    if (last == nullptr) {
      features2.pNext = &structure;
    } else {
      static_cast<VkBaseOutStructure*>(last)->pNext = reinterpret_cast<VkBaseOutStructure*>(&structure);
    }
    last = &structure;
  }
  // At 1.3 the single 1.3 structure carries both features; below it, the three extension
  // structures carry them.
  void add_required(bool at_13) {
    if (at_13) {
      add(vulkan13);
    } else {
      add(dynamic_rendering);
      add(synchronization2);
      add(dynamic_state);
    }
  }
  // At 1.3 only dynamic rendering and synchronization2 are checked, since the extended dynamic
  // state is core there.
  bool has_required(bool at_13) const {
    if (at_13) return vulkan13.dynamicRendering && vulkan13.synchronization2;
    return dynamic_rendering.dynamicRendering && synchronization2.synchronization2 &&
           dynamic_state.extendedDynamicState;
  }
};

}  // namespace

// Global functions are looked up with a null instance and instance functions with the instance;
// the X-macro lists name which function falls in which group.
void load_instance_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance,
                             InstanceFunctions& table) {
#define VESK_VK_LOAD_GLOBAL(name) \
  table.name = reinterpret_cast<PFN_##name>(get_instance_proc_addr(VK_NULL_HANDLE, #name));
#define VESK_VK_LOAD_INSTANCE(name) \
  table.name = reinterpret_cast<PFN_##name>(get_instance_proc_addr(instance, #name));
  VESK_VK_GLOBAL_FUNCTIONS(VESK_VK_LOAD_GLOBAL)
  VESK_VK_INSTANCE_FUNCTIONS(VESK_VK_LOAD_INSTANCE)
#undef VESK_VK_LOAD_GLOBAL
#undef VESK_VK_LOAD_INSTANCE
}

void load_device_functions(PFN_vkGetDeviceProcAddr get_device_proc_addr, VkDevice device,
                           DeviceFunctions& table) {
#define VESK_VK_LOAD_DEVICE(name) \
  table.name = reinterpret_cast<PFN_##name>(get_device_proc_addr(device, #name));
// The second name is tried only when the device offers no function under the first.
#define VESK_VK_LOAD_FALLBACK(name, fallback)                                           \
  table.name = reinterpret_cast<PFN_##name>(get_device_proc_addr(device, #name));       \
  if (table.name == nullptr) {                                                          \
    table.name = reinterpret_cast<PFN_##name>(get_device_proc_addr(device, #fallback)); \
  }
  VESK_VK_DEVICE_FUNCTIONS(VESK_VK_LOAD_DEVICE)
  VESK_VK_DEVICE_FALLBACK_FUNCTIONS(VESK_VK_LOAD_FALLBACK)
#undef VESK_VK_LOAD_DEVICE
#undef VESK_VK_LOAD_FALLBACK
}

// Codes not listed read as "error"; fail also prints the number, so they can still be told apart.
const char* result_text(VkResult result) {
  switch (result) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "out of host memory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "out of device memory";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "initialization failed";
    case VK_ERROR_DEVICE_LOST:
      return "device lost";
    case VK_ERROR_LAYER_NOT_PRESENT:
      return "layer not present";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "extension not present";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "feature not present";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "incompatible driver";
    case VK_ERROR_SURFACE_LOST_KHR:
      return "surface lost";
    case VK_ERROR_OUT_OF_DATE_KHR:
      return "out of date";
    default:
      return "error";
  }
}

// Never returns: prints the failed step and its result, flushes, and aborts.
void fail(const char* what, VkResult result) {
  // The last line before the process stops: straight to standard error.
  std::fprintf(stderr, "ERROR: vulkan: %s: %s (%d)\n", what, result_text(result), static_cast<int>(result));
  std::fflush(stderr);
  std::abort();
}

// The context is not used; this overload only forwards.
void fail(const Context&, const char* what, VkResult result) { fail(what, result); }

std::unique_ptr<Context> Context::create(PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                         VkInstance instance, VkPhysicalDevice frontend_card,
                                         VkSurfaceKHR surface, DeviceMaker device_maker, std::string& error) {
  auto context = std::make_unique<Context>(get_instance_proc_addr, instance, frontend_card, surface,
                                           std::move(device_maker));
  // An empty wanted name means no card is preferred by name and nothing is logged about one; the
  // device is made only when a card was chosen.
  if (!context->choose_device("", error) || !context->make_device(error)) return nullptr;
  return context;
}

Context::Context(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance,
                 VkPhysicalDevice frontend_card, VkSurfaceKHR surface, DeviceMaker device_maker)
    : get_instance_proc_addr(get_instance_proc_addr),
      instance(instance),
      surface(surface),
      frontend_card(frontend_card),
      device_maker(std::move(device_maker)) {
  load_instance_functions(get_instance_proc_addr, instance, instance_functions);
}

// Below 1.2 the list adds dynamic rendering's dependencies, which became core in 1.2.
std::vector<const char*> Context::required_extensions(uint32_t version) {
  std::vector<const char*> names{VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME,
                                 VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME,
                                 VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME};
  if (version < kVulkan12) {
    names.push_back(VK_KHR_DEPTH_STENCIL_RESOLVE_EXTENSION_NAME);
    names.push_back(VK_KHR_CREATE_RENDERPASS_2_EXTENSION_NAME);
  }
  return names;
}

bool Context::choose_device(std::string_view wanted, std::string& error) {
  const InstanceFunctions& f = instance_functions;
  uint32_t count = 0;
  // Two-call enumeration: the count, then the handles. The resize trims to the count the second
  // call gives back.
  f.vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> cards(count);
  if (count != 0) f.vkEnumeratePhysicalDevices(instance, &count, cards.data());
  cards.resize(count);

  std::vector<VkPhysicalDeviceProperties> card_properties(cards.size());
  std::vector<std::string> names(cards.size());
  for (size_t i = 0; i < cards.size(); ++i) {
    f.vkGetPhysicalDeviceProperties(cards[i], &card_properties[i]);
    std::string name = card_properties[i].deviceName;
    size_t earlier = 0;
    for (size_t j = 0; j < i; ++j) {
      if (name == card_properties[j].deviceName) ++earlier;
    }
    // Cards with the same name are numbered in order of enumeration: two cards both named "GPU X"
    // become "GPU X" and "GPU X (2)", which is the name a wanted string must match.
    names[i] = earlier == 0 ? name : name + " (" + std::to_string(earlier + 1) + ")";
  }

  // The error stays set unless a card is chosen, and it is cleared below only once one is.
  error = kNoCard;
  bool name_found = wanted.empty();
  int best_rank = 0;
  for (size_t i = 0; i < cards.size(); ++i) {
    VkPhysicalDevice candidate = cards[i];
    // When the front end has already picked a card, that card is the only candidate.
    if (frontend_card != VK_NULL_HANDLE && candidate != frontend_card) continue;
    const VkPhysicalDeviceProperties& props = card_properties[i];
    // A card newer than 1.3 is treated as 1.3, and a card below 1.1 is skipped.
    uint32_t version = std::min(props.apiVersion, kVulkan13);
    if (version < kVulkan11) continue;
    bool at_13 = version >= kVulkan13;

    uint32_t extension_count = 0;
    f.vkEnumerateDeviceExtensionProperties(candidate, nullptr, &extension_count, nullptr);
    std::vector<VkExtensionProperties> offer(extension_count);
    if (extension_count != 0) {
      f.vkEnumerateDeviceExtensionProperties(candidate, nullptr, &extension_count, offer.data());
    }
    offer.resize(extension_count);
    // Every card must offer the swapchain, even when there is no surface.
    if (!offered(offer, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) continue;
    // At 1.3 the required functionality is core, so only older cards must list the extensions.
    if (!at_13) {
      auto required = required_extensions(version);
      if (!std::all_of(required.begin(), required.end(),
                       [&](const char* name) { return offered(offer, name); })) {
        continue;
      }
    }

    FeatureChain chain;
    chain.add_required(at_13);
    bool clip_offered = offered(offer, VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME);
    if (clip_offered) chain.add(chain.depth_clip);
    bool reset_needs_extension = version < kVulkan12;
    // Host query reset is core from 1.2, so its structure is read there without the extension, and
    // below 1.2 only when the extension is offered.
    bool reset_read = !reset_needs_extension || offered(offer, VK_EXT_HOST_QUERY_RESET_EXTENSION_NAME);
    if (reset_read) chain.add(chain.query_reset);
    // Mirror clamp to edge: the extension where the card lists it, else
    // (from 1.2, where it became an optional core feature) the feature.
    const bool mirror_offered = offered(offer, VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    // The 1.2 structure is read only to learn the mirror clamp feature, and only when the
    // extension is not offered.
    const bool mirror_read = !mirror_offered && version >= kVulkan12;
    if (mirror_read) chain.add(chain.vulkan12);
    // One call fills every structure linked so far; structures that were not linked keep their
    // zeroed defaults.
    f.vkGetPhysicalDeviceFeatures2(candidate, &chain.features2);
    // Buffer writes from fragment shaders are needed on every card, along with the required
    // features.
    if (!chain.features2.features.fragmentStoresAndAtomics || !chain.has_required(at_13)) continue;

    uint32_t family_count = 0;
    f.vkGetPhysicalDeviceQueueFamilyProperties(candidate, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    if (family_count != 0)
      f.vkGetPhysicalDeviceQueueFamilyProperties(candidate, &family_count, families.data());
    families.resize(family_count);
    std::optional<uint32_t> family;
    // The first family that has graphics, and that can present to the surface when there is one,
    // wins; the loop stops once a family is set.
    for (uint32_t k = 0; k < family_count && !family; ++k) {
      if (!(families[k].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      if (surface != VK_NULL_HANDLE) {
        VkBool32 can_present = VK_FALSE;
        if (f.vkGetPhysicalDeviceSurfaceSupportKHR(candidate, k, surface, &can_present) != VK_SUCCESS ||
            !can_present) {
          continue;
        }
      }
      family = k;
    }
    if (!family) continue;

    int rank;
    // A card matching the wanted name outranks any card type. For example, with "B" wanted, an
    // integrated card named "B" (rank 4) beats a discrete one (rank 3).
    if (!wanted.empty() && names[i] == wanted) {
      rank = 4;
      name_found = true;
    } else if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
      rank = 3;
    } else if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) {
      rank = 2;
    } else {
      rank = 1;
    }
    // Only a strictly better rank replaces the choice, so among equal ranks the first card
    // enumerated stays chosen.
    if (rank <= best_rank) continue;
    best_rank = rank;

    // Each of these fields is overwritten whenever a better card turns up, so after the loop they
    // describe the chosen card.
    card = candidate;
    api_version = version;
    vulkan13 = at_13;
    queue_family = *family;
    card_name = props.deviceName;
    properties = props;
    max_anisotropy = props.limits.maxSamplerAnisotropy;
    depth_clip_control = clip_offered && chain.depth_clip.depthClipControl;
    host_query_reset = reset_read && chain.query_reset.hostQueryReset;
    timestamp_valid_bits = families[*family].timestampValidBits;
    // Pipeline creation feedback is core at 1.3 and needs its extension below that.
    pipeline_creation_feedback = at_13 || offered(offer, VK_EXT_PIPELINE_CREATION_FEEDBACK_EXTENSION_NAME);
    portability_subset = offered(offer, VK_KHR_PORTABILITY_SUBSET_EXTENSION_NAME);
    sampler_mirror_clamp = mirror_offered || (mirror_read && chain.vulkan12.samplerMirrorClampToEdge);

    extensions.clear();
    // Dynamic rendering is listed whenever it is offered. Below 1.3 the required check has already
    // proved it offered, so the loop below skips it to list it only once.
    if (offered(offer, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME)) {
      extensions.push_back(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);
    }
    if (!at_13) {
      for (const char* name : required_extensions(version)) {
        if (std::strcmp(name, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME) != 0) extensions.push_back(name);
      }
    }
    if (portability_subset) extensions.push_back(VK_KHR_PORTABILITY_SUBSET_EXTENSION_NAME);
    if (depth_clip_control) extensions.push_back(VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME);
    // At 1.2 and above host query reset is core and needs no extension name.
    if (host_query_reset && reset_needs_extension)
      extensions.push_back(VK_EXT_HOST_QUERY_RESET_EXTENSION_NAME);
    if (!at_13 && pipeline_creation_feedback) {
      extensions.push_back(VK_EXT_PIPELINE_CREATION_FEEDBACK_EXTENSION_NAME);
    }
    // Listing the extension here is what later tells make_device to enable mirror clamp by
    // extension rather than by the 1.2 feature.
    if (mirror_offered) extensions.push_back(VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
  }

  // A wanted name that no drawing-capable card carries is only logged; the best remaining card is
  // still used.
  if (!name_found) {
    log_error("vulkan: no card '%.*s' can draw: the best one does\n", static_cast<int>(wanted.size()),
              wanted.data());
  }
  // The card is set only inside the loop, so it stays null when no candidate passed every check.
  if (card == VK_NULL_HANDLE) return false;

  error.clear();
  f.vkGetPhysicalDeviceMemoryProperties(card, &memory_properties);
  // D32_SFLOAT is taken when neither 24-bit format has all four depth features in optimal tiling.
  // Otherwise the first of the two that has them all is used.
  depth_format = VK_FORMAT_D32_SFLOAT;
  for (VkFormat format : {VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D24_UNORM_S8_UINT}) {
    VkFormatProperties format_properties{};
    f.vkGetPhysicalDeviceFormatProperties(card, format, &format_properties);
    if ((format_properties.optimalTilingFeatures & kDepthFeatures) == kDepthFeatures) {
      depth_format = format;
      break;
    }
  }
  // Kept for later checks of what the card can do with 32-bit float RGBA.
  f.vkGetPhysicalDeviceFormatProperties(card, VK_FORMAT_R32G32B32A32_SFLOAT, &rgba32f_properties);
  return true;
}

// Relies on the fields choose_device set (card, version, queue family, extensions, optional
// flags), so it must run after a successful choose_device.
bool Context::make_device(std::string& error) {
  const InstanceFunctions& f = instance_functions;
  FeatureChain card_features;
  card_features.add_required(vulkan13);
  if (portability_subset) card_features.add(card_features.portability);
  // The features are queried again with the portability structure linked, so the card's
  // portability features can be copied into the device description below.
  f.vkGetPhysicalDeviceFeatures2(card, &card_features.features2);
  const VkPhysicalDeviceFeatures& has = card_features.features2.features;

  // A second, zeroed chain: only what is switched on below is enabled on the device.
  FeatureChain enable;
  VkPhysicalDeviceFeatures& basic = enable.features2.features;
  basic.geometryShader = has.geometryShader;
  basic.independentBlend = has.independentBlend;
  basic.samplerAnisotropy = has.samplerAnisotropy;
  basic.fragmentStoresAndAtomics = VK_TRUE;
  // Either kind of shader gives fragments their primitive's ID; tessellation
  // is the way round on cards without geometry shaders.
  basic.tessellationShader = has.tessellationShader && !has.geometryShader;
  // With no anisotropy feature the limit falls to 1, so no anisotropic filtering is asked of
  // samplers.
  if (!has.samplerAnisotropy) max_anisotropy = 1.0f;
  geometry_shaders = has.geometryShader;
  independent_blend = has.independentBlend;
  tessellation_path = basic.tessellationShader;
  // Either path that gives fragments their primitive's ID sets this; without both, it stays false.
  primitive_id_path = geometry_shaders || tessellation_path;

  // The same required structures as in the query, now with their features switched on.
  enable.add_required(vulkan13);
  if (vulkan13) {
    enable.vulkan13.synchronization2 = VK_TRUE;
    enable.vulkan13.dynamicRendering = VK_TRUE;
  } else {
    enable.dynamic_rendering.dynamicRendering = VK_TRUE;
    enable.synchronization2.synchronization2 = VK_TRUE;
    enable.dynamic_state.extendedDynamicState = VK_TRUE;
  }
  if (depth_clip_control) {
    enable.add(enable.depth_clip);
    enable.depth_clip.depthClipControl = VK_TRUE;
  }
  // Without the extension in the list, mirror clamp to edge is the 1.2
  // feature. Its structure then carries host query reset too: a device
  // description may not hold the 1.2 structure beside that feature's own.
  const bool mirror_by_feature =
      sampler_mirror_clamp && std::none_of(extensions.begin(), extensions.end(), [](const char* name) {
        return std::strcmp(name, VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME) == 0;
      });
  // The extension list holds mirror clamp exactly when the card offered the extension, so the
  // feature path is taken only when the 1.2 structure was read and reported support.
  if (mirror_by_feature) {
    enable.add(enable.vulkan12);
    enable.vulkan12.samplerMirrorClampToEdge = VK_TRUE;
    enable.vulkan12.hostQueryReset = host_query_reset ? VK_TRUE : VK_FALSE;
  } else if (host_query_reset) {
    enable.add(enable.query_reset);
    enable.query_reset.hostQueryReset = VK_TRUE;
  }
  if (portability_subset) {
    // The card's own portability features are copied whole; add comes after the copy so the copied
    // pNext is cleared and the structure ends the chain.
    enable.portability = card_features.portability;
    enable.add(enable.portability);
  }

  // The queue description points at this local, which must outlive the device creation call below.
  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue_info.queueFamilyIndex = queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo description{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  description.pNext = &enable.features2;
  description.queueCreateInfoCount = 1;
  description.pQueueCreateInfos = &queue_info;
  description.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  description.ppEnabledExtensionNames = extensions.data();

  // A device maker lets the front end create the device from this same description; a null handle
  // from it counts as failure.
  if (device_maker) {
    device = device_maker(card, description);
    if (device == VK_NULL_HANDLE) {
      error = "the frontend made no Vulkan device";
      return false;
    }
  } else {
    VkResult result = f.vkCreateDevice(card, &description, nullptr, &device);
    if (result != VK_SUCCESS) {
      // Reset to null so the destructor treats the context as having no device.
      device = VK_NULL_HANDLE;
      error = std::string("no Vulkan device: ") + result_text(result);
      return false;
    }
  }

  // Device functions are looked up through the new device rather than the instance.
  load_device_functions(f.vkGetDeviceProcAddr, device, device_functions);
  const DeviceFunctions& d = device_functions;
  // Queue index 0 is the single queue requested above.
  d.vkGetDeviceQueue(device, queue_family, 0, &queue);

  // Each frame gets its own pool, two command buffers, fence and descriptor pool; any failure here
  // aborts the process through fail.
  for (Frame& frame : frames) {
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Transient pool: its command buffers are short-lived.
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = queue_family;
    if (VkResult r = d.vkCreateCommandPool(device, &pool_info, nullptr, &frame.pool); r != VK_SUCCESS) {
      fail("a command pool", r);
    }
    VkCommandBufferAllocateInfo buffers_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    buffers_info.commandPool = frame.pool;
    buffers_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // One buffer for the frame's drawing commands and one for its uploads.
    buffers_info.commandBufferCount = 2;
    VkCommandBuffer buffers[2];
    if (VkResult r = d.vkAllocateCommandBuffers(device, &buffers_info, buffers); r != VK_SUCCESS) {
      fail("a command buffer", r);
    }
    frame.commands = buffers[0];
    frame.upload_commands = buffers[1];
    // No flags, so the fence starts unsignalled.
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (VkResult r = d.vkCreateFence(device, &fence_info, nullptr, &frame.fence); r != VK_SUCCESS) {
      fail("a fence", r);
    }
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kFrameSamplers},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kFrameStorageBuffers},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, kFrameStorageImages},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kFrameUniformBuffers},
    };
    VkDescriptorPoolCreateInfo descriptor_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    descriptor_info.maxSets = kFrameSets;
    // The count matches the four entries of sizes.
    descriptor_info.poolSizeCount = 4;
    descriptor_info.pPoolSizes = sizes;
    if (VkResult r = d.vkCreateDescriptorPool(device, &descriptor_info, nullptr, &frame.descriptor_pool);
        r != VK_SUCCESS) {
      fail("a descriptor pool", r);
    }
  }
  return true;
}

Context::~Context() {
  // A context whose device was never made owns nothing to free.
  if (device == VK_NULL_HANDLE) return;
  const DeviceFunctions& d = device_functions;
  // Waiting first ensures the card no longer uses anything freed below.
  d.vkDeviceWaitIdle(device);
  // A deferred function may defer again (the window image does): run until
  // both lists stay empty.
  while (!frames[0].deferred.empty() || !frames[1].deferred.empty()) {
    for (Frame& frame : frames) run_deferred(frame);
  }
  // Each frame's upload blocks, fence, pool and descriptor pool are freed after the deferred work
  // has run.
  for (Frame& frame : frames) {
    for (Buffer& block : frame.upload_blocks) free_buffer(block);
    frame.upload_blocks.clear();
    d.vkDestroyFence(device, frame.fence, nullptr);
    d.vkDestroyCommandPool(device, frame.pool, nullptr);
    d.vkDestroyDescriptorPool(device, frame.descriptor_pool, nullptr);
  }
  // The window image is freed before the image blocks' memory is released.
  free_image(window);
  for (ImageBlock& block : image_blocks) d.vkFreeMemory(device, block.memory, nullptr);
}

}  // namespace vesk::vk

/*
 * Runs Vulkan on the lavapipe software driver through the system loader behind a layer of hooks,
 * so tests can show the code under test made-up cards and see what it asked for. A fake card
 * handle is the address of one byte of fake_cards; its calls run on the one real card, after which
 * its FakeCard entry renames it or hides features, formats, extensions or presentation. The hooks
 * record queries, devices, submissions and barriers into the Lavapipe that `live` points to, so
 * only one may exist at a time, and they reach the code under test only through
 * get_instance_proc_addr.
 */
#include "support/lavapipe.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

namespace vesk::test {

namespace {

// The driver manifest that the constructor puts in VK_ICD_FILENAMES and VK_DRIVER_FILES, so the
// loader finds no other driver.
constexpr const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr const char* kDriver = "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so";
// Fake handles are told apart by address within fake_cards, so at most this many cards can be
// faked.
constexpr size_t kMostCards = 16;

// Set by the constructor and cleared by the destructor; every hook reads and records through it,
// so it must be set whenever a hook runs.
Lavapipe* live = nullptr;
// The first card lavapipe lists; each fake card's calls are made on it.
VkPhysicalDevice real_card = VK_NULL_HANDLE;
char fake_cards[kMostCards];
// Only its address is used, as a surface handle; surface_support never looks at the surface.
char fake_surface_object;

// The loader's own device lookup, kept so that device_proc_addr and destroy_devices reach the real
// functions behind the hooks.
PFN_vkGetDeviceProcAddr real_device_proc_addr = nullptr;
// The real pointers behind the device-level wrappers, keyed by the name the wrapper was asked for;
// device_proc_addr fills it and real_device reads it.
std::map<std::string, PFN_vkVoidFunction> real_device_functions;

template <typename T>
T loader_function(const char* name) {
  // Looks the name up with the loader's instance-level lookup, not instance_proc_addr, so
  // REAL(name) never lands back in a hook; REAL(vkCreateDevice) becomes
  // loader_function<PFN_vkCreateDevice>("vkCreateDevice").
  return reinterpret_cast<T>(live->loader_proc_addr()(live->instance(), name));
}
#define REAL(name) loader_function<PFN_##name>(#name)

// A handle is fake exactly when its address falls inside fake_cards.
bool is_fake(VkPhysicalDevice card) {
  auto* p = reinterpret_cast<char*>(card);
  return p >= fake_cards && p < fake_cards + kMostCards;
}

VkPhysicalDevice real_of(VkPhysicalDevice card) { return is_fake(card) ? real_card : card; }

// The index is the handle's offset into fake_cards: card(2) gives index 2 and so cards[2]. A real
// handle, or an index past the listed cards, gives nullptr, and the hooks then change nothing.
const FakeCard* fake_of(VkPhysicalDevice card) {
  if (!is_fake(card)) return nullptr;
  size_t index = reinterpret_cast<char*>(card) - fake_cards;
  return index < live->cards.size() ? &live->cards[index] : nullptr;
}

// With no fake card nothing is hidden, so real-card calls pass through untouched.
bool hidden(const FakeCard* card, const char* feature) {
  return card != nullptr && card->hidden_features.count(feature) != 0;
}

// Vulkan's two-call listing: with no list it reports the full count; otherwise it copies
// min(*count, size) and reports VK_INCOMPLETE when some were left out. With 5 entries and *count
// 3, three are copied, *count stays 3 and the result is VK_INCOMPLETE.
template <typename T>
VkResult fill_list(const std::vector<T>& all, uint32_t* count, T* list) {
  if (list == nullptr) {
    *count = static_cast<uint32_t>(all.size());
    return VK_SUCCESS;
  }
  uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(all.size()));
  std::copy_n(all.begin(), n, list);
  *count = n;
  return n < all.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Only these five core features can be hidden through this struct; other names in hidden_features
// act only in get_features2's chain.
void hide_basic(const FakeCard* card, VkPhysicalDeviceFeatures& features) {
  if (hidden(card, "geometryShader")) features.geometryShader = VK_FALSE;
  if (hidden(card, "tessellationShader")) features.tessellationShader = VK_FALSE;
  if (hidden(card, "samplerAnisotropy")) features.samplerAnisotropy = VK_FALSE;
  if (hidden(card, "fragmentStoresAndAtomics")) features.fragmentStoresAndAtomics = VK_FALSE;
  if (hidden(card, "independentBlend")) features.independentBlend = VK_FALSE;
}

// Lists one fake handle per entry of cards and never the real card itself, so the code under test
// sees only the made-up cards.
VKAPI_ATTR VkResult VKAPI_CALL enumerate_physical_devices(VkInstance instance, uint32_t* count,
                                                          VkPhysicalDevice* list) {
  std::vector<VkPhysicalDevice> all;
  for (size_t i = 0; i < live->cards.size(); ++i) all.push_back(live->card(i));
  return fill_list(all, count, list);
}

// The real card's properties come first, and each set field of the fake card then overrides one of
// them.
VKAPI_ATTR void VKAPI_CALL get_properties(VkPhysicalDevice card, VkPhysicalDeviceProperties* properties) {
  REAL(vkGetPhysicalDeviceProperties)(real_of(card), properties);
  const FakeCard* fake = fake_of(card);
  if (fake == nullptr) return;
  if (fake->name) {
    // Clearing first and copying one byte less than the array keeps the name null-terminated,
    // cutting a longer name short.
    std::memset(properties->deviceName, 0, sizeof properties->deviceName);
    std::strncpy(properties->deviceName, fake->name->c_str(), sizeof properties->deviceName - 1);
  }
  if (fake->type) properties->deviceType = *fake->type;
  if (fake->api_version) properties->apiVersion = *fake->api_version;
  if (fake->max_anisotropy) properties->limits.maxSamplerAnisotropy = *fake->max_anisotropy;
  if (fake->max_storage_buffer_range) properties->limits.maxStorageBufferRange = *fake->max_storage_buffer_range;
}

VKAPI_ATTR void VKAPI_CALL get_features(VkPhysicalDevice card, VkPhysicalDeviceFeatures* features) {
  REAL(vkGetPhysicalDeviceFeatures)(real_of(card), features);
  hide_basic(fake_of(card), *features);
}

VKAPI_ATTR void VKAPI_CALL get_features2(VkPhysicalDevice card, VkPhysicalDeviceFeatures2* features) {
  // The chain's structure types are recorded before the real call, in chain order, so a test can
  // check which feature structures the code asked about.
  std::vector<VkStructureType> chain;
  for (auto* s = static_cast<VkBaseOutStructure*>(features->pNext); s; s = s->pNext)
    chain.push_back(s->sType);
  live->feature_queries.push_back(chain);
  REAL(vkGetPhysicalDeviceFeatures2)(real_of(card), features);
  const FakeCard* fake = fake_of(card);
  hide_basic(fake, features->features);
  // A feature is cleared both in the 1.2 and 1.3 aggregate structures and in its own standalone
  // structure, so it stays hidden whichever way the code asks.
  for (auto* s = static_cast<VkBaseOutStructure*>(features->pNext); s; s = s->pNext) {
    switch (s->sType) {
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES:
        if (hidden(fake, "samplerMirrorClampToEdge")) {
          reinterpret_cast<VkPhysicalDeviceVulkan12Features*>(s)->samplerMirrorClampToEdge = VK_FALSE;
        }
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES: {
        auto* v = reinterpret_cast<VkPhysicalDeviceVulkan13Features*>(s);
        if (hidden(fake, "dynamicRendering")) v->dynamicRendering = VK_FALSE;
        if (hidden(fake, "synchronization2")) v->synchronization2 = VK_FALSE;
        break;
      }
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES:
        if (hidden(fake, "dynamicRendering")) {
          reinterpret_cast<VkPhysicalDeviceDynamicRenderingFeatures*>(s)->dynamicRendering = VK_FALSE;
        }
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES:
        if (hidden(fake, "synchronization2")) {
          reinterpret_cast<VkPhysicalDeviceSynchronization2Features*>(s)->synchronization2 = VK_FALSE;
        }
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT:
        if (hidden(fake, "extendedDynamicState")) {
          reinterpret_cast<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT*>(s)->extendedDynamicState =
              VK_FALSE;
        }
        break;
      default:
        break;
    }
  }
}

// Passed through only because a fake handle means nothing to the driver; families are those of the
// real card.
VKAPI_ATTR void VKAPI_CALL get_queue_families(VkPhysicalDevice card, uint32_t* count,
                                              VkQueueFamilyProperties* families) {
  REAL(vkGetPhysicalDeviceQueueFamilyProperties)(real_of(card), count, families);
}

// Memory types and heaps are those of the real card.
VKAPI_ATTR void VKAPI_CALL get_memory_properties(VkPhysicalDevice card,
                                                 VkPhysicalDeviceMemoryProperties* properties) {
  REAL(vkGetPhysicalDeviceMemoryProperties)(real_of(card), properties);
}

VKAPI_ATTR void VKAPI_CALL get_format_properties(VkPhysicalDevice card, VkFormat format,
                                                 VkFormatProperties* properties) {
  REAL(vkGetPhysicalDeviceFormatProperties)(real_of(card), format, properties);
  const FakeCard* fake = fake_of(card);
  // A hidden format reports no support at all, for linear, optimal and buffer use alike.
  if (fake != nullptr && fake->hidden_formats.count(format)) *properties = VkFormatProperties{};
}

VKAPI_ATTR VkResult VKAPI_CALL enumerate_extensions(VkPhysicalDevice card, const char* layer, uint32_t* count,
                                                    VkExtensionProperties* list) {
  // The whole real list is always fetched with two calls of its own, whatever the caller's count,
  // so that hiding entries leaves counts that agree with the filtered list.
  auto real = REAL(vkEnumerateDeviceExtensionProperties);
  uint32_t n = 0;
  real(real_of(card), layer, &n, nullptr);
  std::vector<VkExtensionProperties> all(n);
  real(real_of(card), layer, &n, all.data());
  // The second call may report fewer than the first did.
  all.resize(n);
  if (const FakeCard* fake = fake_of(card)) {
    std::erase_if(
        all, [&](const VkExtensionProperties& e) { return fake->hidden_extensions.count(e.extensionName); });
  }
  return fill_list(all, count, list);
}

// Adds the name of each of the five tracked core features that is enabled; names already in the
// set stay once.
void record_features(const VkPhysicalDeviceFeatures& f, std::set<std::string>& names) {
#define VESK_RECORD(field) \
  if (f.field) names.insert(#field);
  VESK_RECORD(geometryShader)
  VESK_RECORD(tessellationShader)
  VESK_RECORD(independentBlend)
  VESK_RECORD(samplerAnisotropy)
  VESK_RECORD(fragmentStoresAndAtomics)
#undef VESK_RECORD
}

VKAPI_ATTR VkResult VKAPI_CALL create_device(VkPhysicalDevice card, const VkDeviceCreateInfo* info,
                                             const VkAllocationCallbacks* allocator, VkDevice* device) {
  // Records the handle as passed (fake or real), the enabled extensions, the enabled features from
  // pEnabledFeatures and from the pNext chain, and each chain structure's type in order.
  DeviceMade made;
  made.card = card;
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i)
    made.extensions.push_back(info->ppEnabledExtensionNames[i]);
  if (info->pEnabledFeatures) record_features(*info->pEnabledFeatures, made.features);
  for (auto* s = static_cast<const VkBaseInStructure*>(info->pNext); s; s = s->pNext) {
    made.chain.push_back(s->sType);
    switch (s->sType) {
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2:
        record_features(reinterpret_cast<const VkPhysicalDeviceFeatures2*>(s)->features, made.features);
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES: {
        auto* v = reinterpret_cast<const VkPhysicalDeviceVulkan12Features*>(s);
        if (v->samplerMirrorClampToEdge) made.features.insert("samplerMirrorClampToEdge");
        if (v->hostQueryReset) made.features.insert("hostQueryReset");
        break;
      }
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES: {
        auto* v = reinterpret_cast<const VkPhysicalDeviceVulkan13Features*>(s);
        if (v->dynamicRendering) made.features.insert("dynamicRendering");
        if (v->synchronization2) made.features.insert("synchronization2");
        break;
      }
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES:
        if (reinterpret_cast<const VkPhysicalDeviceDynamicRenderingFeatures*>(s)->dynamicRendering) {
          made.features.insert("dynamicRendering");
        }
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES:
        if (reinterpret_cast<const VkPhysicalDeviceSynchronization2Features*>(s)->synchronization2) {
          made.features.insert("synchronization2");
        }
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT:
        if (reinterpret_cast<const VkPhysicalDeviceExtendedDynamicStateFeaturesEXT*>(s)
                ->extendedDynamicState) {
          made.features.insert("extendedDynamicState");
        }
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT:
        if (reinterpret_cast<const VkPhysicalDeviceDepthClipControlFeaturesEXT*>(s)->depthClipControl) {
          made.features.insert("depthClipControl");
        }
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES:
        if (reinterpret_cast<const VkPhysicalDeviceHostQueryResetFeatures*>(s)->hostQueryReset) {
          made.features.insert("hostQueryReset");
        }
        break;
      default:
        break;
    }
  }
  // A test that sets create_device_result gets that result back with nothing created or recorded.
  if (live->create_device_result) return *live->create_device_result;
  // The device is always made on the real card; only successful ones are recorded, with their
  // handle, so destroy_devices can free them.
  VkResult result = REAL(vkCreateDevice)(real_of(card), info, allocator, device);
  if (result == VK_SUCCESS) {
    made.device = *device;
    live->devices_made.push_back(made);
  }
  return result;
}

// Real cards, and fake cards marked can_present, report support for every family and surface; the
// driver is never asked.
VKAPI_ATTR VkResult VKAPI_CALL surface_support(VkPhysicalDevice card, uint32_t family, VkSurfaceKHR surface,
                                               VkBool32* supported) {
  const FakeCard* fake = fake_of(card);
  *supported = fake == nullptr || fake->can_present ? VK_TRUE : VK_FALSE;
  return VK_SUCCESS;
}

// std::map::at throws when no wrapper was handed out under that name.
template <typename T>
T real_device(const char* name) {
  return reinterpret_cast<T>(real_device_functions.at(name));
}

// Records, per submit, the command buffer count and handles and whether queue_locked was set at
// that moment, then forwards the whole call to the real function of the name the wrapper came
// from.
VKAPI_ATTR VkResult VKAPI_CALL queue_submit2(VkQueue queue, uint32_t count, const VkSubmitInfo2* submits,
                                             VkFence fence, const char* name) {
  for (uint32_t i = 0; i < count; ++i) {
    Submission s;
    s.command_buffers = submits[i].commandBufferInfoCount;
    for (uint32_t k = 0; k < s.command_buffers; ++k)
      s.buffers.push_back(submits[i].pCommandBufferInfos[k].commandBuffer);
    s.queue_locked = live->queue_locked;
    live->submissions.push_back(s);
  }
  return real_device<PFN_vkQueueSubmit2>(name)(queue, count, submits, fence);
}
// The core and KHR entry points share one body; the name picks which real pointer to forward to.
VKAPI_ATTR VkResult VKAPI_CALL queue_submit2_core(VkQueue q, uint32_t n, const VkSubmitInfo2* s, VkFence f) {
  return queue_submit2(q, n, s, f, "vkQueueSubmit2");
}
VKAPI_ATTR VkResult VKAPI_CALL queue_submit2_khr(VkQueue q, uint32_t n, const VkSubmitInfo2* s, VkFence f) {
  return queue_submit2(q, n, s, f, "vkQueueSubmit2KHR");
}

// Each image barrier is copied by value into image_barriers before the real command is recorded.
void pipeline_barrier2(VkCommandBuffer commands, const VkDependencyInfo* dependency, const char* name) {
  for (uint32_t i = 0; i < dependency->imageMemoryBarrierCount; ++i) {
    live->image_barriers.push_back(dependency->pImageMemoryBarriers[i]);
  }
  real_device<PFN_vkCmdPipelineBarrier2>(name)(commands, dependency);
}
VKAPI_ATTR void VKAPI_CALL pipeline_barrier2_core(VkCommandBuffer c, const VkDependencyInfo* d) {
  pipeline_barrier2(c, d, "vkCmdPipelineBarrier2");
}
VKAPI_ATTR void VKAPI_CALL pipeline_barrier2_khr(VkCommandBuffer c, const VkDependencyInfo* d) {
  pipeline_barrier2(c, d, "vkCmdPipelineBarrier2KHR");
}

// A name in hidden_device_functions looks absent, as if the driver lacked it. The real lookup
// comes before any wrapping, so a function the driver lacks is never given a wrapper.
// vkGetDeviceProcAddr is wrapped as well, so lookups made through a device stay intercepted.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL device_proc_addr(VkDevice device, const char* name) {
  if (live->hidden_device_functions.count(name)) return nullptr;
  PFN_vkVoidFunction real = real_device_proc_addr(device, name);
  if (real == nullptr) return nullptr;
  static const std::map<std::string_view, PFN_vkVoidFunction> wrapped{
      {"vkQueueSubmit2", reinterpret_cast<PFN_vkVoidFunction>(&queue_submit2_core)},
      {"vkQueueSubmit2KHR", reinterpret_cast<PFN_vkVoidFunction>(&queue_submit2_khr)},
      {"vkCmdPipelineBarrier2", reinterpret_cast<PFN_vkVoidFunction>(&pipeline_barrier2_core)},
      {"vkCmdPipelineBarrier2KHR", reinterpret_cast<PFN_vkVoidFunction>(&pipeline_barrier2_khr)},
      {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&device_proc_addr)},
  };
  auto it = wrapped.find(name);
  if (it == wrapped.end()) return real;
  // The real pointer is stored before the wrapper is returned, since the wrapper finds it here by
  // name.
  real_device_functions[name] = real;
  return it->second;
}

// Global lookups (a null instance, as for vkCreateInstance) and every unlisted name go straight to
// the loader; the listed ones get hooks only with an instance.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL instance_proc_addr(VkInstance instance, const char* name) {
  static const std::map<std::string_view, PFN_vkVoidFunction> wrapped{
      {"vkGetInstanceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&instance_proc_addr)},
      {"vkEnumeratePhysicalDevices", reinterpret_cast<PFN_vkVoidFunction>(&enumerate_physical_devices)},
      {"vkGetPhysicalDeviceProperties", reinterpret_cast<PFN_vkVoidFunction>(&get_properties)},
      {"vkGetPhysicalDeviceFeatures", reinterpret_cast<PFN_vkVoidFunction>(&get_features)},
      {"vkGetPhysicalDeviceFeatures2", reinterpret_cast<PFN_vkVoidFunction>(&get_features2)},
      {"vkGetPhysicalDeviceQueueFamilyProperties", reinterpret_cast<PFN_vkVoidFunction>(&get_queue_families)},
      {"vkGetPhysicalDeviceMemoryProperties", reinterpret_cast<PFN_vkVoidFunction>(&get_memory_properties)},
      {"vkGetPhysicalDeviceFormatProperties", reinterpret_cast<PFN_vkVoidFunction>(&get_format_properties)},
      {"vkEnumerateDeviceExtensionProperties", reinterpret_cast<PFN_vkVoidFunction>(&enumerate_extensions)},
      {"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(&create_device)},
      {"vkGetPhysicalDeviceSurfaceSupportKHR", reinterpret_cast<PFN_vkVoidFunction>(&surface_support)},
      {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&device_proc_addr)},
  };
  if (instance != VK_NULL_HANDLE) {
    auto it = wrapped.find(name);
    if (it != wrapped.end()) return it->second;
  }
  return live->loader_proc_addr()(instance, name);
}

// Each message that arrives is kept and fails the running test without stopping it. Returning
// VK_FALSE lets the call that caused the message go on.
VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT types,
                                          const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  std::string text = data->pMessage ? data->pMessage : "(no text)";
  if (live != nullptr) live->messages.push_back(text);
  ADD_FAILURE() << "Vulkan validation: " << text;
  return VK_FALSE;
}

}  // namespace

Lavapipe::Lavapipe(bool validation) {
  // Only reported: the constructor still takes `live` over.
  EXPECT_EQ(live, nullptr) << "one Lavapipe at a time";
  live = this;
  // Both variables, so that loaders reading either name find only lavapipe.
  setenv("VK_ICD_FILENAMES", kIcd, 1);
  setenv("VK_DRIVER_FILES", kIcd, 1);
  // Loaded locally, so its symbols stay out of the global namespace; everything is reached through
  // the vkGetInstanceProcAddr found below.
  library_ = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    ADD_FAILURE() << "no Vulkan loader: " << dlerror();
    return;
  }
  loader_ = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library_, "vkGetInstanceProcAddr"));
  // The driver and the layer stay mapped after the loader lets them go, so
  // that what they leave allocated at exit is still named by their modules
  // (the sanitizer build's leak check leaves those out by name).
  for (const char* module : {kDriver, "libVkLayer_khronos_validation.so"}) {
    // The result is not checked: a module that cannot be opened is simply not pinned.
    dlopen(module, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  }

  // The same description is chained into instance creation, to catch messages during
  // vkCreateInstance, and later used to make the standing messenger.
  VkDebugUtilsMessengerCreateInfoEXT messenger_info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messenger_info.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger_info.pfnUserCallback = &on_message;
  // Synchronization validation also reports hazards between commands that
  // the plain checks let through (a missing barrier, a wrong stage).
  VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
  features.pNext = &messenger_info;
  features.enabledValidationFeatureCount = 1;
  features.pEnabledValidationFeatures = enables;

  VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  application.pApplicationName = "vesk tests";
  application.apiVersion = VK_API_VERSION_1_3;
  const char* layers[] = {"VK_LAYER_KHRONOS_validation"};
  const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME, VK_KHR_SURFACE_EXTENSION_NAME};
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  // With validation, the chain is the validation features, then the messenger description, and the
  // layer is enabled; without it, only the messenger description is chained and no layer is
  // loaded.
  info.pNext = validation ? static_cast<const void*>(&features) : &messenger_info;
  info.pApplicationInfo = &application;
  info.enabledLayerCount = validation ? 1 : 0;
  info.ppEnabledLayerNames = layers;
  info.enabledExtensionCount = 2;
  info.ppEnabledExtensionNames = extensions;
  auto create_instance = reinterpret_cast<PFN_vkCreateInstance>(loader_(VK_NULL_HANDLE, "vkCreateInstance"));
  VkResult result = create_instance(&info, nullptr, &instance_);
  if (result != VK_SUCCESS) {
    ADD_FAILURE() << "no Vulkan instance with the validation layers: " << result;
    instance_ = VK_NULL_HANDLE;
    return;
  }
  // REAL can be used from here on because `live` already points here and the instance exists.
  REAL(vkCreateDebugUtilsMessengerEXT)(instance_, &messenger_info, nullptr, &messenger_);
  real_device_proc_addr = REAL(vkGetDeviceProcAddr);
  // A count of 1 asks for the first card only; more cards just give VK_INCOMPLETE.
  uint32_t count = 1;
  REAL(vkEnumeratePhysicalDevices)(instance_, &count, &real_card);
  if (count == 0) ADD_FAILURE() << "lavapipe lists no card";
}

// Devices go before the messenger and the messenger before the instance, so messages raised while
// destroying devices are still caught.
Lavapipe::~Lavapipe() {
  if (instance_ != VK_NULL_HANDLE) {
    destroy_devices();
    REAL(vkDestroyDebugUtilsMessengerEXT)(instance_, messenger_, nullptr);
    REAL(vkDestroyInstance)(instance_, nullptr);
  }
  // Cleared so the next Lavapipe never forwards to functions of this instance's devices.
  real_device_functions.clear();
  live = nullptr;
  // The loader stays loaded: the driver's threads may outlive the instance.
}

// The lookup to hand to the code under test; only calls reached through it pass the hooks.
PFN_vkGetInstanceProcAddr Lavapipe::get_instance_proc_addr() { return &instance_proc_addr; }

// The index is both the handle's place in fake_cards and its entry in cards; no bound is checked
// here.
VkPhysicalDevice Lavapipe::card(size_t index) const {
  return reinterpret_cast<VkPhysicalDevice>(&fake_cards[index]);
}

VkSurfaceKHR Lavapipe::fake_surface() { return reinterpret_cast<VkSurfaceKHR>(&fake_surface_object); }

// The caller's extensions get the swapchain extension added, in a copy of the description, so the
// caller's struct is left as it was. Going through create_device records the device and honours
// create_device_result; any failure gives VK_NULL_HANDLE.
VkDevice Lavapipe::make_device(VkPhysicalDevice card, const VkDeviceCreateInfo& description) {
  std::vector<const char*> extensions(
      description.ppEnabledExtensionNames,
      description.ppEnabledExtensionNames + description.enabledExtensionCount);
  extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  VkDeviceCreateInfo info = description;
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  VkDevice device = VK_NULL_HANDLE;
  if (create_device(card, &info, nullptr, &device) != VK_SUCCESS) return VK_NULL_HANDLE;
  return device;
}

// Each recorded device is destroyed through the real vkDestroyDevice and its handle cleared, so a
// second call, such as the destructor's after a test's own, skips it.
void Lavapipe::destroy_devices() {
  for (DeviceMade& made : devices_made) {
    if (made.device == VK_NULL_HANDLE) continue;
    auto destroy =
        reinterpret_cast<PFN_vkDestroyDevice>(real_device_proc_addr(made.device, "vkDestroyDevice"));
    destroy(made.device, nullptr);
    made.device = VK_NULL_HANDLE;
  }
}

}  // namespace vesk::test

// The sanitizer build's leak check: what the driver, its compiler and the
// validation layer still hold at exit is theirs, not the code under test's.
extern "C" const char* __lsan_default_suppressions() {
  // Each line tells the leak check to ignore leaks whose stack names that module.
  return "leak:libVkLayer_khronos_validation.so\nleak:libvulkan_lvp.so\nleak:libLLVM\n";
}

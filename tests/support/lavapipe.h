#pragma once

// Vulkan on lavapipe (Mesa's CPU driver, headless) with the validation layers
// on: every validation message fails the running test. The instance's entry
// points reach the code under test through a wrapper of the loader's
// vkGetInstanceProcAddr that can change what the card reports: several cards
// with their names, types and versions, features, extensions, formats and
// presentation support hidden. Every card the wrapper lists is lavapipe's one
// device underneath.

#include <vulkan/vulkan.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::test {

// What one card reports; unset values are lavapipe's own.
struct FakeCard {
  std::optional<std::string> name;
  std::optional<VkPhysicalDeviceType> type;
  std::optional<uint32_t> api_version;
  std::optional<float> max_anisotropy;
  std::optional<uint32_t> max_storage_buffer_range;
  std::set<std::string> hidden_extensions;
  // Features hidden (the card reports them false): "geometryShader",
  // "tessellationShader", "samplerAnisotropy", "fragmentStoresAndAtomics",
  // "independentBlend", "dynamicRendering", "synchronization2",
  // "extendedDynamicState", "samplerMirrorClampToEdge".
  std::set<std::string> hidden_features;
  bool can_present = true;
  std::set<VkFormat> hidden_formats;
};

// One device made through the wrapper, as its description asked for it.
struct DeviceMade {
  VkPhysicalDevice card = VK_NULL_HANDLE;  // the card as the caller named it
  std::vector<std::string> extensions;
  std::vector<VkStructureType> chain;  // the feature structures, in order
  std::set<std::string> features;      // every feature enabled, by name
  VkDevice device = VK_NULL_HANDLE;
};

struct Submission {
  uint32_t command_buffers = 0;
  std::vector<VkCommandBuffer> buffers;
  bool queue_locked = false;
};

class Lavapipe {
 public:
  // Without `validation` the layers are left out (benchmarks measure the
  // drawing, not the layers).
  explicit Lavapipe(bool validation = true);
  ~Lavapipe();
  Lavapipe(const Lavapipe&) = delete;
  Lavapipe& operator=(const Lavapipe&) = delete;

  // The wrapper; it answers for the one Lavapipe alive.
  static PFN_vkGetInstanceProcAddr get_instance_proc_addr();
  // The loader's own, for calls the test makes around the code under test.
  PFN_vkGetInstanceProcAddr loader_proc_addr() const { return loader_; }
  VkInstance instance() const { return instance_; }
  // The handle the wrapper lists for cards[index].
  VkPhysicalDevice card(size_t index) const;
  // A surface the wrapper answers presentation support for (no window).
  static VkSurfaceKHR fake_surface();
  // Makes a device as a frontend's device maker would: adds the swapchain
  // extension to the description.
  VkDevice make_device(VkPhysicalDevice card, const VkDeviceCreateInfo& description);
  // Destroys the devices made so far (the frontend's job once the context is gone).
  void destroy_devices();

  // What the test makes the instance report; one lavapipe card by default.
  std::vector<FakeCard> cards{FakeCard{}};
  // Device-level names the driver is made to give nothing for.
  std::set<std::string> hidden_device_functions;
  // When set, vkCreateDevice fails with this result without making a device.
  std::optional<VkResult> create_device_result;
  // Set by the test's queue-lock functions; recorded with each submission.
  bool queue_locked = false;

  // What the wrapper saw.
  std::vector<DeviceMade> devices_made;
  std::vector<std::vector<VkStructureType>> feature_queries;
  std::vector<Submission> submissions;
  std::vector<VkImageMemoryBarrier2> image_barriers;
  std::vector<std::string> messages;

 private:
  PFN_vkGetInstanceProcAddr loader_ = nullptr;
  void* library_ = nullptr;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
};

}  // namespace vesk::test

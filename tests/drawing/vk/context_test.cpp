// The Vulkan context on lavapipe: which card is chosen and how the device is
// described, through a wrapper that makes the instance report other cards.

#include "drawing/vk/context.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/lavapipe.h"
#include "support/temp_dir.h"

namespace vesk::vk {
namespace {

using test::FakeCard;
using test::Lavapipe;

// The exact error create reports when no card qualifies; VersionTest,
// TheFrontendsCardIsTheOnlyOneExamined and NoCardAtAll compare against it character for character,
// so a change to the context's message must be made here too.
constexpr const char* kNoCard =
    "no graphics card has Vulkan 1.1 with what Vesk needs (rendering without render passes, "
    "synchronization2, "
    "the extended dynamic state, fragment shaders that write to buffers)";

// Three overloads for the kinds of list the fake device records: names as strings, names as C
// strings, and structure types found in a pNext chain.
bool has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}
// Compares by content, since two pointers to equal names need not be the same pointer.
bool has(const std::vector<const char*>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const char* n) { return name == n; });
}
bool has(const std::vector<VkStructureType>& list, VkStructureType type) {
  return std::find(list.begin(), list.end(), type) != list.end();
}

// Each test gets its own Lavapipe wrapper, whose cards, hidden features and hidden functions can
// be changed before a context is made.
class ContextTest : public testing::Test {
 protected:
  // Routes device creation through vulkan.make_device, the way a frontend's maker would, so tests
  // can then inspect vulkan.devices_made.
  Context::DeviceMaker maker() {
    return [this](VkPhysicalDevice card, const VkDeviceCreateInfo& description) {
      return vulkan.make_device(card, description);
    };
  }
  // A context before any card is chosen.
  std::unique_ptr<Context> bare(VkPhysicalDevice frontend_card = VK_NULL_HANDLE,
                                VkSurfaceKHR surface = VK_NULL_HANDLE) {
    // Only constructs the context; the tests that use it call choose_device themselves and can
    // inspect the state before and after.
    return std::make_unique<Context>(Lavapipe::get_instance_proc_addr(), vulkan.instance(), frontend_card,
                                     surface, maker());
  }
  // The full path: returns null and fills error when no card will do or the device cannot be made.
  std::unique_ptr<Context> create(VkPhysicalDevice frontend_card = VK_NULL_HANDLE,
                                  VkSurfaceKHR surface = VK_NULL_HANDLE) {
    return Context::create(Lavapipe::get_instance_proc_addr(), vulkan.instance(), frontend_card, surface,
                           maker(), error);
  }
  // What lavapipe itself reports, asked of the loader without the wrapper.
  VkPhysicalDeviceProperties real_properties() {
    // Asked of the loader directly so the wrapper's fake cards cannot change the values this test
    // compares against.
    auto get = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        vulkan.loader_proc_addr()(vulkan.instance(), "vkGetPhysicalDeviceProperties"));
    VkPhysicalDeviceProperties p;
    get(real_card(), &p);
    return p;
  }
  VkFormatProperties real_format(VkFormat format) {
    auto get = reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties>(
        vulkan.loader_proc_addr()(vulkan.instance(), "vkGetPhysicalDeviceFormatProperties"));
    VkFormatProperties p;
    get(real_card(), format, &p);
    return p;
  }
  VkPhysicalDevice real_card() {
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        vulkan.loader_proc_addr()(vulkan.instance(), "vkEnumeratePhysicalDevices"));
    // A count of 1 asks for just the first card the loader lists.
    uint32_t count = 1;
    VkPhysicalDevice card = VK_NULL_HANDLE;
    enumerate(vulkan.instance(), &count, &card);
    return card;
  }

  Lavapipe vulkan;
  std::string error;
};

// With the wrapper's default single card, the context picks card 0, runs at exactly Vulkan 1.3,
// and asks only for what that version does not already have.
TEST_F(ContextTest, MakesTheDeviceOnLavapipeAsA13Card) {
  auto context = create();
  ASSERT_NE(context, nullptr) << error;
  EXPECT_EQ(error, "");
  VkPhysicalDeviceProperties real = real_properties();
  ASSERT_GE(real.apiVersion, kVulkan13) << "lavapipe is expected to offer Vulkan 1.3";
  EXPECT_EQ(context->card, vulkan.card(0));
  EXPECT_EQ(context->api_version, kVulkan13);
  EXPECT_TRUE(context->vulkan13);
  EXPECT_EQ(context->card_name, real.deviceName);
  EXPECT_EQ(context->properties.vendorID, real.vendorID);
  EXPECT_TRUE(context->pipeline_creation_feedback);
  EXPECT_TRUE(context->host_query_reset);
  EXPECT_NE(context->device, VK_NULL_HANDLE);
  EXPECT_NE(context->queue, VK_NULL_HANDLE);
  // At 1.3 none of the extensions of older cards is asked for.
  for (const char* name : Context::required_extensions(kVulkan11)) {
    if (std::string(name) != VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME) {
      EXPECT_FALSE(has(context->extensions, name));
    }
  }
  // The context's own list lacks the swapchain even though the device was made with it, as checked
  // below.
  EXPECT_FALSE(has(context->extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME));

  ASSERT_EQ(vulkan.devices_made.size(), 1u);
  const test::DeviceMade& made = vulkan.devices_made[0];
  // The frontend's maker added the swapchain; the features travel in the chain.
  EXPECT_TRUE(has(made.extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME));
  ASSERT_FALSE(made.chain.empty());
  // PhysicalDeviceFeatures2 must head the chain handed to device creation.
  EXPECT_EQ(made.chain[0], VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  EXPECT_TRUE(has(made.chain, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES));
  // At 1.3 synchronization2 is enabled through the 1.3 features structure, so its separate
  // structure must not be chained as well.
  EXPECT_FALSE(has(made.chain, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES));
  for (const char* f :
       {"fragmentStoresAndAtomics", "dynamicRendering", "synchronization2", "hostQueryReset"}) {
    EXPECT_TRUE(made.features.count(f)) << f;
  }
  // Every entry of the device table is found on a 1.3 device.
  const DeviceFunctions& d = context->device_functions;
// Expands once for each entry of VESK_VK_DEVICE_FALLBACK_FUNCTIONS, failing with the entry's name
// if its pointer was left null; vkCreateGraphicsPipelines is then checked separately.
#define VESK_EXPECT_LOADED(name, ...) EXPECT_NE(reinterpret_cast<void*>(d.name), nullptr) << #name;
  VESK_VK_DEVICE_FALLBACK_FUNCTIONS(VESK_EXPECT_LOADED)
  EXPECT_NE(reinterpret_cast<void*>(d.vkCreateGraphicsPipelines), nullptr);
#undef VESK_EXPECT_LOADED
  // What the picture filters ask of the card.
  EXPECT_EQ(context->rgba32f_properties.optimalTilingFeatures,
            real_format(VK_FORMAT_R32G32B32A32_SFLOAT).optimalTilingFeatures);
  // The context reports the card's minimum offset alignment for uniform buffers unchanged.
  EXPECT_EQ(context->uniform_alignment(), real.limits.minUniformBufferOffsetAlignment);
}

// A card list, the wanted name, and which card wins.
struct RankCase {
  // Names the test instance through the lambda passed to INSTANTIATE_TEST_SUITE_P.
  const char* title;
  // The fake cards, in the order the instance enumerates them.
  std::vector<std::pair<std::string, VkPhysicalDeviceType>> cards;
  // Passed to choose_device; an empty name asks for no particular card.
  std::string wanted;
  // Index into cards of the card that should win.
  size_t chosen;
};

class RankTest : public ContextTest, public testing::WithParamInterface<RankCase> {};

// The cases below show the ranking: a matching wanted name wins outright, then discrete, then
// integrated, then any other type, with ties going to the earliest card. A repeated name is told
// apart by a suffix, " (2)" for the second card of that name.
TEST_P(RankTest, ChoosesTheBestCard) {
  const RankCase& c = GetParam();
  vulkan.cards.clear();
  for (auto& [name, type] : c.cards) {
    FakeCard card;
    card.name = name;
    card.type = type;
    vulkan.cards.push_back(card);
  }
  auto context = bare();
  // The capture is taken before choosing so that any message printed during the choice would show
  // in said.
  test::StderrCapture capture;
  ASSERT_TRUE(context->choose_device(c.wanted, error)) << error;
  std::string said = capture.take();
  EXPECT_EQ(context->card, vulkan.card(c.chosen));
  // Even when a card is picked by its suffixed name, card_name holds the bare name.
  EXPECT_EQ(context->card_name, c.cards[c.chosen].first) << "the card's own name, without a suffix";
  EXPECT_EQ(said, "") << "every wanted name here is a usable card's";
}

constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr auto kVirtual = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;

// In ThirdOfTheSameName the X cards sit at 0, 2 and 3, so index 2 is "X (2)" and index 3 is "X
// (3)"; all four are CPU cards, so only the name can pick 3. In FirstOfTheSameNameHasNoSuffix, "X"
// picks the CPU card at 0 over the discrete X, which only "X (2)" would reach.
INSTANTIATE_TEST_SUITE_P(
    Cards, RankTest,
    testing::Values(
        RankCase{"DiscreteAfterIntegrated", {{"A", kIntegrated}, {"B", kDiscrete}}, "", 1},
        RankCase{"DiscreteBeforeIntegrated", {{"A", kDiscrete}, {"B", kIntegrated}}, "", 0},
        RankCase{"TwoDiscreteTakeTheFirst", {{"A", kDiscrete}, {"B", kDiscrete}}, "", 0},
        RankCase{"IntegratedBeforeCpu", {{"A", kCpu}, {"B", kIntegrated}, {"C", kVirtual}}, "", 1},
        RankCase{"OtherTypesTakeTheFirst", {{"A", kCpu}, {"B", kVirtual}}, "", 0},
        RankCase{"WantedNameBeatsDiscrete", {{"A", kDiscrete}, {"B", kCpu}}, "B", 1},
        RankCase{"SecondOfTheSameNameIsSuffixed", {{"X", kCpu}, {"X", kCpu}}, "X (2)", 1},
        RankCase{"FirstOfTheSameNameHasNoSuffix", {{"X", kCpu}, {"X", kDiscrete}}, "X", 0},
        RankCase{"ThirdOfTheSameName", {{"X", kCpu}, {"Y", kCpu}, {"X", kCpu}, {"X", kCpu}}, "X (3)", 3}),
    [](const testing::TestParamInfo<RankCase>& info) { return std::string(info.param.title); });

// Broken lacks fragment stores, so it cannot be used. A name that no card has and the name of a
// card that cannot be used are reported the same way, and ranking then takes over and picks Fast,
// the usable discrete card at 1. This is not a failure, so error stays empty.
TEST_F(ContextTest, AWantedNameNoUsableCardHasIsToldAndTheBestIsUsed) {
  vulkan.cards = {FakeCard{}, FakeCard{}, FakeCard{}};
  vulkan.cards[0].name = "Slow";
  vulkan.cards[0].type = kIntegrated;
  vulkan.cards[1].name = "Fast";
  vulkan.cards[1].type = kDiscrete;
  vulkan.cards[2].name = "Broken";
  vulkan.cards[2].type = kDiscrete;
  vulkan.cards[2].hidden_features = {"fragmentStoresAndAtomics"};
  for (const char* wanted : {"Missing", "Broken"}) {
    auto context = bare();
    test::StderrCapture capture;
    // Choosing still succeeds: a missing wanted name only prints a message.
    ASSERT_TRUE(context->choose_device(wanted, error));
    EXPECT_EQ(capture.take(),
              std::string("ERROR: vulkan: no card '") + wanted + "' can draw: the best one does\n");
    EXPECT_EQ(context->card, vulkan.card(1));
    EXPECT_EQ(error, "");
  }
  // A name that is found prints nothing.
  auto context = bare();
  test::StderrCapture capture;
  ASSERT_TRUE(context->choose_device("Slow", error));
  EXPECT_EQ(capture.take(), "");
  EXPECT_EQ(context->card, vulkan.card(0));
}

// Below 1.2 the list carries two more extensions, depth stencil resolve and create renderpass2;
// from 1.2 only the first three remain, in the same order.
TEST_F(ContextTest, RequiredExtensionsByVersion) {
  std::vector<std::string> at11, at12;
  for (const char* n : Context::required_extensions(kVulkan11)) at11.push_back(n);
  for (const char* n : Context::required_extensions(kVulkan12)) at12.push_back(n);
  EXPECT_EQ(at11, (std::vector<std::string>{"VK_KHR_dynamic_rendering", "VK_KHR_synchronization2",
                                            "VK_EXT_extended_dynamic_state", "VK_KHR_depth_stencil_resolve",
                                            "VK_KHR_create_renderpass2"}));
  EXPECT_EQ(at12, (std::vector<std::string>{"VK_KHR_dynamic_rendering", "VK_KHR_synchronization2",
                                            "VK_EXT_extended_dynamic_state"}));
}

// A card's version and what it hides, and whether it will do.
struct VersionCase {
  // Names the test instance.
  const char* title;
  // The version the fake card reports.
  uint32_t api_version;
  // Extensions the fake card leaves out of its list.
  std::set<std::string> hidden_extensions;
  // Features the fake card reports as absent.
  std::set<std::string> hidden_features;
  // Whether create should succeed on this card.
  bool usable;
};

class VersionTest : public ContextTest, public testing::WithParamInterface<VersionCase> {};

// A card that will not do must be rejected before any device is made, as the empty devices_made
// check shows.
TEST_P(VersionTest, TakesOrPassesOverTheCard) {
  const VersionCase& c = GetParam();
  vulkan.cards[0].api_version = c.api_version;
  vulkan.cards[0].hidden_extensions = c.hidden_extensions;
  vulkan.cards[0].hidden_features = c.hidden_features;
  auto context = create();
  if (!c.usable) {
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(error, kNoCard);
    EXPECT_TRUE(vulkan.devices_made.empty());
    return;
  }
  ASSERT_NE(context, nullptr) << error;
  // Versions above 1.3 are capped: with k14 used is kVulkan13, so Vulkan14IsUsedAs13 expects
  // api_version kVulkan13 and vulkan13 true.
  uint32_t used = std::min(c.api_version, kVulkan13);
  EXPECT_EQ(context->api_version, used);
  EXPECT_EQ(context->vulkan13, used >= kVulkan13);
  ASSERT_EQ(vulkan.devices_made.size(), 1u);
  const test::DeviceMade& made = vulkan.devices_made[0];
  // The features were asked for, and enabled, through the structures of the version.
  ASSERT_FALSE(vulkan.feature_queries.empty());
  // The first feature query shows which structures the card was asked through: the 1.3 structure
  // at 1.3, otherwise one structure per extension.
  const auto& asked = vulkan.feature_queries.front();
  bool at13 = used >= kVulkan13;
  EXPECT_EQ(has(asked, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES), at13);
  EXPECT_EQ(has(asked, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES), !at13);
  EXPECT_EQ(has(asked, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES), !at13);
  EXPECT_EQ(has(asked, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT), !at13);
  EXPECT_EQ(has(made.chain, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES), at13);
  EXPECT_EQ(has(made.chain, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT), !at13);
  for (const char* f : {"dynamicRendering", "synchronization2"}) EXPECT_TRUE(made.features.count(f)) << f;
  EXPECT_EQ(made.features.count("extendedDynamicState") != 0, !at13);
  if (!at13) {
    for (const char* name : Context::required_extensions(used))
      EXPECT_TRUE(has(made.extensions, name)) << name;
    // Depth stencil resolve is asked for only below 1.2.
    EXPECT_EQ(has(made.extensions, VK_KHR_DEPTH_STENCIL_RESOLVE_EXTENSION_NAME), used < kVulkan12);
    EXPECT_TRUE(context->pipeline_creation_feedback);
    EXPECT_TRUE(has(made.extensions, VK_EXT_PIPELINE_CREATION_FEEDBACK_EXTENSION_NAME));
  } else {
    EXPECT_FALSE(has(made.extensions, VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME));
    EXPECT_FALSE(has(made.extensions, VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME));
    EXPECT_FALSE(has(made.extensions, VK_EXT_PIPELINE_CREATION_FEEDBACK_EXTENSION_NAME));
  }
  // Host query reset: core from 1.2, an extension below.
  EXPECT_EQ(has(made.extensions, VK_EXT_HOST_QUERY_RESET_EXTENSION_NAME), used < kVulkan12);
  EXPECT_TRUE(context->host_query_reset);
  // The core names or their fallbacks were found either way.
  EXPECT_NE(context->device_functions.vkQueueSubmit2, nullptr);
  EXPECT_NE(context->device_functions.vkCmdSetDepthCompareOp, nullptr);
}

const uint32_t k10 = VK_MAKE_API_VERSION(0, 1, 0, 0);
const uint32_t k14 = VK_MAKE_API_VERSION(0, 1, 4, 0);

// Extensions and features that a newer version already covers may be hidden without harm:
// Vulkan14IsUsedAs13 hides two extensions and still passes. At 1.2, hiding either the extended
// dynamic state extension or only its feature is enough to fail.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionTest,
    testing::Values(
        VersionCase{"Vulkan14IsUsedAs13",
                    k14,
                    {"VK_KHR_synchronization2", "VK_EXT_extended_dynamic_state"},
                    {},
                    true},
        VersionCase{"Vulkan13NeedsNoExtensions",
                    kVulkan13,
                    {"VK_KHR_dynamic_rendering", "VK_KHR_create_renderpass2"},
                    {"extendedDynamicState"},
                    true},
        VersionCase{
            "Vulkan12", kVulkan12, {"VK_KHR_create_renderpass2", "VK_KHR_depth_stencil_resolve"}, {}, true},
        VersionCase{"Vulkan11", kVulkan11, {}, {}, true}, VersionCase{"Vulkan10IsTooOld", k10, {}, {}, false},
        VersionCase{"Vulkan11WithoutRenderpass2", kVulkan11, {"VK_KHR_create_renderpass2"}, {}, false},
        VersionCase{
            "Vulkan11WithoutDepthStencilResolve", kVulkan11, {"VK_KHR_depth_stencil_resolve"}, {}, false},
        VersionCase{
            "Vulkan12WithoutExtendedDynamicState", kVulkan12, {"VK_EXT_extended_dynamic_state"}, {}, false},
        VersionCase{"Vulkan12WithoutItsFeature", kVulkan12, {}, {"extendedDynamicState"}, false},
        VersionCase{"Vulkan12WithoutDynamicRendering", kVulkan12, {"VK_KHR_dynamic_rendering"}, {}, false},
        VersionCase{"Vulkan13WithoutDynamicRendering", kVulkan13, {}, {"dynamicRendering"}, false},
        VersionCase{"Vulkan13WithoutSynchronization2", kVulkan13, {}, {"synchronization2"}, false},
        VersionCase{"WithoutFragmentStores", kVulkan13, {}, {"fragmentStoresAndAtomics"}, false},
        VersionCase{"WithoutSwapchain", kVulkan13, {"VK_KHR_swapchain"}, {}, false}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.title); });

// Card 0 is discrete but its graphics queue cannot present to the surface, so the integrated card
// 1 is taken. The first context and its devices are gone before the headless create, which then
// prefers card 0 again.
TEST_F(ContextTest, AGraphicsQueueThatCannotPresentToTheSurfacePassesTheCardOver) {
  vulkan.cards = {FakeCard{}, FakeCard{}};
  vulkan.cards[0].type = kDiscrete;
  vulkan.cards[0].can_present = false;
  vulkan.cards[1].type = kIntegrated;
  auto context = create(VK_NULL_HANDLE, Lavapipe::fake_surface());
  ASSERT_NE(context, nullptr) << error;
  EXPECT_EQ(context->card, vulkan.card(1));
  EXPECT_EQ(context->surface, Lavapipe::fake_surface());
  context.reset();
  vulkan.destroy_devices();
  // Without a surface nothing needs presenting.
  auto headless = create();
  ASSERT_NE(headless, nullptr) << error;
  EXPECT_EQ(headless->card, vulkan.card(0));
}

// Given a frontend card, create looks at no other. First the frontend card lacks fragment stores
// and create fails even though card 1 would do; then a CPU frontend card is kept over a discrete
// card elsewhere.
TEST_F(ContextTest, TheFrontendsCardIsTheOnlyOneExamined) {
  vulkan.cards = {FakeCard{}, FakeCard{}};
  vulkan.cards[0].type = kDiscrete;
  vulkan.cards[0].hidden_features = {"fragmentStoresAndAtomics"};
  vulkan.cards[1].type = kCpu;
  EXPECT_EQ(create(vulkan.card(0)), nullptr);
  EXPECT_EQ(error, kNoCard);
  vulkan.cards[0].hidden_features.clear();
  vulkan.cards[0].type = kCpu;
  vulkan.cards[1].type = kDiscrete;
  auto context = create(vulkan.card(0));
  ASSERT_NE(context, nullptr) << error;
  EXPECT_EQ(context->card, vulkan.card(0)) << "a discrete card elsewhere does not count";
}

// An empty card list fails with the same message as a list of unusable cards.
TEST_F(ContextTest, NoCardAtAll) {
  vulkan.cards.clear();
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(error, kNoCard);
}

// Hidden shader stages, and what the device enables and the context can do.
struct FeatureCase {
  const char* title;
  std::set<std::string> hidden;
  bool geometry;
  bool tessellation;
  bool primitive_id_path;
};

class FeatureTest : public ContextTest, public testing::WithParamInterface<FeatureCase> {};

// Per the cases below, tessellation is enabled only when geometry shaders are missing, and
// primitive_id_path is false only when the card has neither; fragment stores are enabled in every
// case.
TEST_P(FeatureTest, TessellationOnlyWithoutGeometryShaders) {
  const FeatureCase& c = GetParam();
  vulkan.cards[0].hidden_features = c.hidden;
  auto context = create();
  ASSERT_NE(context, nullptr) << error;
  const auto& enabled = vulkan.devices_made.at(0).features;
  EXPECT_EQ(enabled.count("geometryShader") != 0, c.geometry);
  EXPECT_EQ(enabled.count("tessellationShader") != 0, c.tessellation);
  EXPECT_EQ(context->geometry_shaders, c.geometry);
  EXPECT_EQ(context->tessellation_path, c.tessellation);
  EXPECT_EQ(context->primitive_id_path, c.primitive_id_path);
  EXPECT_TRUE(enabled.count("fragmentStoresAndAtomics"));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FeatureTest,
    testing::Values(FeatureCase{"Both", {}, true, false, true},
                    FeatureCase{"OnlyTessellation", {"geometryShader"}, false, true, true},
                    FeatureCase{"OnlyGeometry", {"tessellationShader"}, true, false, true},
                    FeatureCase{"Neither", {"geometryShader", "tessellationShader"}, false, false, false}),
    [](const testing::TestParamInfo<FeatureCase>& info) { return std::string(info.param.title); });

// Mirror clamp to edge, which a frontend's filter chain samples in on the
// device the core made for it: a card's version, what it hides, and how the
// device enables it (the extension, the 1.2 feature, or not at all).
struct MirrorCase {
  // Names the test instance.
  const char* title;
  // The version the fake card reports.
  uint32_t api_version;
  // Extensions the fake card leaves out of its list.
  std::set<std::string> hidden_extensions;
  // Features the fake card reports as absent.
  std::set<std::string> hidden_features;
  // Whether the device should be made with the mirror clamp extension.
  bool by_extension;
  // Whether the device should enable the 1.2 samplerMirrorClampToEdge feature.
  bool by_feature;
};

class MirrorTest : public ContextTest, public testing::WithParamInterface<MirrorCase> {};

// A sampler of that mode on the context's device, as a frontend makes it.
Context* mirror_user = nullptr;
// Reads its context through the global mirror_user because the statement given to
// EXPECT_NONFATAL_FAILURE cannot refer to local variables; mirror_user must be set before the
// call.
VkResult make_a_mirror_clamp_sampler() {
  const DeviceFunctions& d = mirror_user->device_functions;
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = info.minFilter = VK_FILTER_LINEAR;
  info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  VkSampler sampler = VK_NULL_HANDLE;
  const VkResult result = d.vkCreateSampler(mirror_user->device, &info, nullptr, &sampler);
  // The sampler is destroyed only if it was made, so a refused creation leaves nothing behind.
  if (result == VK_SUCCESS) d.vkDestroySampler(mirror_user->device, sampler, nullptr);
  return result;
}

// The cases show the order: the extension if the card lists it, otherwise the 1.2 feature if the
// card offers it, otherwise neither, and sampler_mirror_clamp is set only in the first two cases.
TEST_P(MirrorTest, MirrorClampToEdgeAsTheCardOffersIt) {
  const MirrorCase& c = GetParam();
  vulkan.cards[0].api_version = c.api_version;
  vulkan.cards[0].hidden_extensions = c.hidden_extensions;
  vulkan.cards[0].hidden_features = c.hidden_features;
  auto context = create();
  ASSERT_NE(context, nullptr) << error;
  EXPECT_EQ(context->sampler_mirror_clamp, c.by_extension || c.by_feature);
  ASSERT_EQ(vulkan.devices_made.size(), 1u);
  const test::DeviceMade& made = vulkan.devices_made[0];
  EXPECT_EQ(has(made.extensions, VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME), c.by_extension);
  EXPECT_EQ(made.features.count("samplerMirrorClampToEdge") != 0, c.by_feature);
  // The 1.2 structure is in the description only for the feature, and then
  // host query reset travels in it, never beside it in its own structure.
  EXPECT_EQ(has(made.chain, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES), c.by_feature);
  // Vulkan does not allow the 1.2 features structure to be chained beside the per-feature
  // structures it covers, so host query reset moves into it whenever it is present.
  EXPECT_EQ(has(made.chain, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES), !c.by_feature);
  EXPECT_TRUE(made.features.count("hostQueryReset"));
  EXPECT_TRUE(context->host_query_reset);
  // A card below 1.2 is never asked through the 1.2 structure.
  if (c.api_version < kVulkan12) {
    for (const auto& asked : vulkan.feature_queries)
      EXPECT_FALSE(has(asked, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES));
  }
  mirror_user = context.get();
  if (c.by_extension || c.by_feature) {
    EXPECT_EQ(make_a_mirror_clamp_sampler(), VK_SUCCESS);
    // A successful sampler must also leave no validation message behind.
    EXPECT_EQ(vulkan.messages, std::vector<std::string>{});
  } else {
    // Without either the validation layers object, as they did to a
    // frontend's sampler before the device enabled the mode.
    EXPECT_NONFATAL_FAILURE(make_a_mirror_clamp_sampler(), "VUID-VkSamplerCreateInfo-addressModeU-01079");
    // The expected objection has been counted, so the recorded messages are cleared, as
    // AValidationMessageFailsTheTest also does.
    vulkan.messages.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, MirrorTest,
    testing::Values(MirrorCase{"Vulkan13ListsTheExtension", kVulkan13, {}, {}, true, false},
                    MirrorCase{"Vulkan13WithoutTheExtensionHasTheFeature",
                               kVulkan13,
                               {"VK_KHR_sampler_mirror_clamp_to_edge"},
                               {},
                               false,
                               true},
                    MirrorCase{"Vulkan12WithoutTheExtensionHasTheFeature",
                               kVulkan12,
                               {"VK_KHR_sampler_mirror_clamp_to_edge"},
                               {},
                               false,
                               true},
                    MirrorCase{"Vulkan13WithNeither",
                               kVulkan13,
                               {"VK_KHR_sampler_mirror_clamp_to_edge"},
                               {"samplerMirrorClampToEdge"},
                               false,
                               false},
                    MirrorCase{"Vulkan11ListsTheExtension", kVulkan11, {}, {}, true, false},
                    MirrorCase{"Vulkan11WithoutTheExtension",
                               kVulkan11,
                               {"VK_KHR_sampler_mirror_clamp_to_edge"},
                               {},
                               false,
                               false}),
    [](const testing::TestParamInfo<MirrorCase>& info) { return std::string(info.param.title); });

// The first context lives in its own block so it is destroyed before destroy_devices; with both
// features hidden, anisotropy falls to 1.0 and neither feature is enabled.
TEST_F(ContextTest, AnisotropyAndIndependentBlendAsTheCardHasThem) {
  vulkan.cards[0].max_anisotropy = 8.0f;
  {
    auto context = create();
    ASSERT_NE(context, nullptr) << error;
    EXPECT_EQ(context->max_anisotropy, 8.0f);
    EXPECT_TRUE(vulkan.devices_made.back().features.count("samplerAnisotropy"));
    EXPECT_TRUE(context->independent_blend);
  }
  vulkan.destroy_devices();
  vulkan.cards[0].hidden_features = {"samplerAnisotropy", "independentBlend"};
  auto context = create();
  ASSERT_NE(context, nullptr) << error;
  EXPECT_EQ(context->max_anisotropy, 1.0f);
  EXPECT_FALSE(vulkan.devices_made.back().features.count("samplerAnisotropy"));
  EXPECT_FALSE(vulkan.devices_made.back().features.count("independentBlend"));
  EXPECT_FALSE(context->independent_blend);
}

TEST_F(ContextTest, DepthFormatFallsBackInOrder) {
  // 0xC201: sampled, depth attachment, both transfer directions.
  auto usable = [&](VkFormat f) { return (real_format(f).optimalTilingFeatures & 0xC201) == 0xC201; };
  struct Case {
    std::set<VkFormat> hidden;
    VkFormat expected;
  };
  // The order tried is X8_D24, then D24S8, then D32_SFLOAT; if lavapipe cannot use X8_D24 at all,
  // even the case with nothing hidden expects d24s8.
  VkFormat d24s8 = usable(VK_FORMAT_D24_UNORM_S8_UINT) ? VK_FORMAT_D24_UNORM_S8_UINT : VK_FORMAT_D32_SFLOAT;
  VkFormat first = usable(VK_FORMAT_X8_D24_UNORM_PACK32) ? VK_FORMAT_X8_D24_UNORM_PACK32 : d24s8;
  const Case cases[] = {
      {{}, first},
      {{VK_FORMAT_X8_D24_UNORM_PACK32}, d24s8},
      {{VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D24_UNORM_S8_UINT}, VK_FORMAT_D32_SFLOAT},
      // D32_SFLOAT is taken without a check.
      {{VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT},
       VK_FORMAT_D32_SFLOAT},
  };
  for (const Case& c : cases) {
    vulkan.cards[0].hidden_formats = c.hidden;
    auto context = bare();
    // Before a card is chosen the format is always D32_SFLOAT.
    EXPECT_EQ(context->depth_format, VK_FORMAT_D32_SFLOAT) << "before a card is chosen";
    ASSERT_TRUE(context->choose_device("", error));
    EXPECT_EQ(context->depth_format, c.expected) << c.hidden.size() << " hidden";
  }
}

TEST_F(ContextTest, BeforeACardIsChosen) {
  auto context = bare();
  EXPECT_EQ(context->api_version, 0x403000u);
  EXPECT_EQ(context->max_anisotropy, 1.0f);
  EXPECT_EQ(context->depth_format, VK_FORMAT_D32_SFLOAT);
  EXPECT_EQ(context->frame_index, 0u);
  EXPECT_EQ(context->window.image, VK_NULL_HANDLE);
  EXPECT_EQ(context->window.block, kNoBlock);
  EXPECT_NE(context->instance_functions.vkGetPhysicalDeviceFeatures2, nullptr);
  EXPECT_NE(context->instance_functions.vkCreateDevice, nullptr);
}

// A maker that returns a null device makes create fail with its own message instead of going on
// with no device.
TEST_F(ContextTest, TheFrontendsDeviceMakerRefuses) {
  auto context = Context::create(
      Lavapipe::get_instance_proc_addr(), vulkan.instance(), VK_NULL_HANDLE, VK_NULL_HANDLE,
      [](VkPhysicalDevice, const VkDeviceCreateInfo&) { return VkDevice{VK_NULL_HANDLE}; }, error);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(error, "the frontend made no Vulkan device");
}

// With no maker the context calls device creation itself and adds no swapchain; a failing result
// is reported through result_text, here as "device lost".
TEST_F(ContextTest, WithoutADeviceMakerTheContextMakesTheDevice) {
  auto context = Context::create(Lavapipe::get_instance_proc_addr(), vulkan.instance(), VK_NULL_HANDLE,
                                 VK_NULL_HANDLE, nullptr, error);
  ASSERT_NE(context, nullptr) << error;
  ASSERT_EQ(vulkan.devices_made.size(), 1u);
  EXPECT_EQ(vulkan.devices_made[0].device, context->device);
  EXPECT_FALSE(has(vulkan.devices_made[0].extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME));
  context.reset();

  vulkan.create_device_result = VK_ERROR_DEVICE_LOST;
  EXPECT_EQ(Context::create(Lavapipe::get_instance_proc_addr(), vulkan.instance(), VK_NULL_HANDLE,
                            VK_NULL_HANDLE, nullptr, error),
            nullptr);
  EXPECT_EQ(error, "no Vulkan device: device lost");
}

// At 1.1, with the core names hidden, the extension names fill the same entries; the one recorded
// submission shows the vkQueueSubmit2 entry really works.
TEST_F(ContextTest, ExtensionNamesStandInForMissingCoreNames) {
  vulkan.cards[0].api_version = kVulkan11;
  vulkan.hidden_device_functions = {"vkQueueSubmit2", "vkCmdPipelineBarrier2", "vkCmdBeginRendering",
                                    "vkCmdSetCullMode", "vkResetQueryPool"};
  auto context = create();
  ASSERT_NE(context, nullptr) << error;
  const DeviceFunctions& d = context->device_functions;
  EXPECT_NE(d.vkQueueSubmit2, nullptr);
  EXPECT_NE(d.vkCmdPipelineBarrier2, nullptr);
  EXPECT_NE(d.vkCmdBeginRendering, nullptr);
  EXPECT_NE(d.vkCmdSetCullMode, nullptr);
  EXPECT_NE(d.vkResetQueryPool, nullptr);
  // A submission goes out through the extension's name.
  context->command_buffer();
  context->submit(context->frame());
  context->wait_idle();
  EXPECT_EQ(vulkan.submissions.size(), 1u);
}

// With both the core and the extension name hidden, the entry stays null and create still
// succeeds.
TEST_F(ContextTest, AnEntryTheDriverDoesNotGiveStaysNull) {
  vulkan.hidden_device_functions = {"vkCmdWriteTimestamp2", "vkCmdWriteTimestamp2KHR",
                                    "vkMergePipelineCaches"};
  auto context = create();
  ASSERT_NE(context, nullptr) << error;
  EXPECT_EQ(context->device_functions.vkCmdWriteTimestamp2, nullptr);
  EXPECT_EQ(context->device_functions.vkMergePipelineCaches, nullptr);
}

// The fixture itself: a call the validation layers object to fails the test.
Context* invalid_user = nullptr;
// Uses the global invalid_user for the same reason as make_a_mirror_clamp_sampler:
// EXPECT_NONFATAL_FAILURE cannot see locals. It destroys the buffer only if one was made.
void make_a_buffer_of_no_size() {
  const DeviceFunctions& d = invalid_user->device_functions;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = 0;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  if (d.vkCreateBuffer(invalid_user->device, &info, nullptr, &buffer) == VK_SUCCESS) {
    d.vkDestroyBuffer(invalid_user->device, buffer, nullptr);
  }
}

// A validation message surfaces as a nonfatal failure whose text contains "Vulkan validation: ",
// and the message is also kept in vulkan.messages.
TEST_F(ContextTest, AValidationMessageFailsTheTest) {
  auto context = create();
  ASSERT_NE(context, nullptr) << error;
  invalid_user = context.get();
  EXPECT_NONFATAL_FAILURE(make_a_buffer_of_no_size(), "Vulkan validation: ");
  EXPECT_FALSE(vulkan.messages.empty());
  vulkan.messages.clear();
}

// Codes with a text of their own get it; any other value, including success and positive results,
// gets "error", as -10, 0 and 1 show.
TEST(ResultText, Table) {
  const std::pair<int, const char*> cases[] = {
      {-1, "out of host memory"},
      {-2, "out of device memory"},
      {-3, "initialization failed"},
      {-4, "device lost"},
      {-5, "error"},
      {-6, "layer not present"},
      {-7, "extension not present"},
      {-8, "feature not present"},
      {-9, "incompatible driver"},
      {-10, "error"},
      {-1000000000, "surface lost"},
      {-1000001004, "out of date"},
      {-1000069000, "error"},
      {0, "error"},
      {1, "error"},
      {1000001003, "error"},
  };
  for (auto [result, text] : cases) EXPECT_STREQ(result_text(static_cast<VkResult>(result)), text) << result;
}

TEST(VulkanFail, PrintsWhatFailedAndAborts) {
  // The threadsafe style starts each death test in a freshly run process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected line is "ERROR: vulkan: " followed by what failed, the result's text and the
  // number in brackets, and the process then dies; a code with no text of its own, such as -12,
  // still prints "error".
  EXPECT_DEATH(fail("a sampler", VK_ERROR_OUT_OF_DEVICE_MEMORY),
               "^ERROR: vulkan: a sampler: out of device memory \\(-2\\)\n$");
  EXPECT_DEATH(fail("sending commands", VK_ERROR_FRAGMENTED_POOL),
               "^ERROR: vulkan: sending commands: error \\(-12\\)\n$");
  EXPECT_DEATH(fail("a fence", static_cast<VkResult>(-5)), "^ERROR: vulkan: a fence: error \\(-5\\)\n$");
}

TEST_F(ContextTest, FailWithTheContextSaysTheSame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A bare context is enough, since no device is needed to print the message and abort.
  auto context = bare();
  EXPECT_DEATH(fail(*context, "a pass of a filter", VK_ERROR_DEVICE_LOST),
               "^ERROR: vulkan: a pass of a filter: device lost \\(-4\\)\n$");
}

}  // namespace
}  // namespace vesk::vk

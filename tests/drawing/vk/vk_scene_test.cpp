// The Vulkan drawing's own scene state: time stamps, the count serials and
// the frame waited for, read_count through its slot, an empty list, mesh
// pipelines with the program list, and cards with features hidden (the
// tessellation path, no native 2D, no depth clip control, no translucency),
// whose pictures are compared with a full card's.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "drawing/vk/scene_vk.h"
#include "drawing/vk/spirv_modules.h"
#include "support/temp_dir.h"
#include "tests/drawing/translucent_scenes.h"

namespace vesk::test {
namespace {

// A Vulkan drawing alone (no OpenGL twin), on a card that may hide features.
class VkSceneState : public testing::Test {
 protected:
  // Each call builds a whole new backend with the given device features and extensions hidden. The
  // old backend is dropped first, so two never exist at once. A failed ASSERT_NE here returns only
  // from make, not from the test, so callers assert on the context afterwards.
  void make(const std::set<std::string>& hidden_features = {},
            const std::set<std::string>& hidden_extensions = {}) {
    backend_.reset();
    std::string why;
    backend_ = make_vk_backend(why, hidden_features, hidden_extensions);
    ASSERT_NE(backend_, nullptr) << why;
  }
  void SetUp() override { make(); }
  void TearDown() override { backend_.reset(); }
  // The reference cast throws std::bad_cast if the backend's drawing is not a VkDrawing. It is
  // looked up again on each call, so it stays valid after make() replaces the backend.
  VkDrawing& vk() { return dynamic_cast<VkDrawing&>(backend_->drawing()); }
  // This is a live reference into the current drawing's scene state, so a value read after a draw
  // call shows that call's effect.
  const VkDrawing::SceneState& state() { return vk().scene_state(); }

  std::unique_ptr<PictureBackend> backend_;
};

// Stamp ids are query indices plus one: query 0 comes back as id 1, and id 0 means no stamp, which
// is never ready and reads as time 0.
TEST_F(VkSceneState, StampsHandOutIndexZeroFirstAndReuseWhatIsGivenBack) {
  VkDrawing& d = vk();
  ASSERT_TRUE(d.tells_time()) << "lavapipe has time stamps and host query reset";
  EXPECT_FALSE(d.stamp_ready(0));
  EXPECT_EQ(d.stamp_time(0), 0u);
  // Forgetting id 0 must be a no-op, or the free list would gain a bogus entry.
  d.forget_stamp(0, true);  // nothing
  const uint32_t a = d.make_stamp(), b = d.make_stamp(), c = d.make_stamp();
  EXPECT_EQ(a, 1u) << "query 0 first";
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(c, 3u);
  d.context().wait_idle();
  EXPECT_TRUE(d.stamp_ready(a));
  EXPECT_LE(d.stamp_time(a), d.stamp_time(c)) << "written in order";
  d.forget_stamp(b, true);
  EXPECT_EQ(d.make_stamp(), b) << "a stamp given back with reuse is the next one handed out";
  // Without reuse, the stamp stays out of the free list until the frame ends, which wait_idle
  // below brings about.
  d.forget_stamp(a, false);
  EXPECT_EQ(d.make_stamp(), 4u) << "without reuse it comes back only when the frame ends";
  d.context().wait_idle();
  EXPECT_EQ(d.make_stamp(), a) << "and then it is next";
  // Every query taken: 0, and the 0 stamp is never ready.
  uint32_t last = 0;
  // The loop is bounded by kStampQueries so that it ends even if id 0 were never returned. Because
  // ids a and b were taken back above, the loop ends on the first 0 rather than by running out of
  // iterations.
  for (uint32_t i = 0; i < kStampQueries; ++i) {
    const uint32_t id = d.make_stamp();
    if (id == 0) break;
    last = id;
  }
  EXPECT_EQ(state().free_stamps.size(), 0u);
  EXPECT_EQ(d.make_stamp(), 0u) << "all 4096 taken";
  EXPECT_NE(last, 0u);
  d.context().wait_idle();  // a query is given back once it was written
  // The last query handed out has to be written before it can be given back, hence the wait_idle
  // just above.
  d.forget_stamp(last, true);
  EXPECT_EQ(d.make_stamp(), last);
}

// A count request records the serial of the submission that will carry its copy, and wait_count
// waits on just that serial. Three cases follow: not yet submitted, submitted but not waited for,
// and already waited for.
TEST_F(VkSceneState, CountSerialsWaitForTheFrameThatCarriesTheCopy) {
  VkDrawing& d = vk();
  vk::Context& context = d.context();
  d.size_fragments(1000);
  // The rectangle runs 300 to 310 in x and y, so it covers 10 × 10 = 100 fragments.
  TranslucentScene t({{300, 300, 310, 310, 300, {255, 0, 0, 128}, 0}});  // 100 fragments
  draw_translucent(d, t, 1, [&] { d.request_count(0, 1); });
  // count_serials is indexed by the layer passed to draw_translucent (1 here), not by the mask.
  const uint64_t serial = state().count_serials[1];
  EXPECT_EQ(serial, context.submissions + 1) << "the submission that will carry the copy";
  // Not submitted yet: waiting submits and waits for everything.
  EXPECT_EQ(d.wait_count(1, 1), 100u);
  EXPECT_EQ(state().count_serials[1], 0u) << "the serial is cleared";
  EXPECT_GE(context.submissions, serial);

  // Submitted with the frame, not waited for: that frame is waited for, the
  // other left running.
  draw_translucent(d, t, 2, [&] { d.request_count(0, 2); });
  // The carrier frame holds layer 2's copy. The following frame is given a stamp so it has work of
  // its own to submit and can be seen still running after the wait.
  context.submit(context.frame());
  vk::Frame& carrier = context.frame();
  context.next_frame();
  d.make_stamp();  // something in the next frame
  context.submit(context.frame());
  vk::Frame& later = context.frame();
  context.next_frame();
  ASSERT_TRUE(carrier.submitted && later.submitted);
  // Waiting must retire only the carrier frame. Checking both frames' submitted flags tells a
  // targeted wait apart from a wait_idle.
  EXPECT_EQ(d.wait_count(2, 1), 100u);
  EXPECT_FALSE(carrier.submitted) << "the carrying frame was waited for";
  EXPECT_TRUE(later.submitted) << "the later frame was not";
  context.wait_idle();

  // A serial whose frame was already waited for: read at once.
  draw_translucent(d, t, 0, [&] { d.request_count(0, 0); });
  context.wait_idle();
  // The serial's frame is already done, so the count is read without any wait.
  EXPECT_EQ(d.wait_count(0, 1), 100u);
  // A mask of 0 selects nothing and yields 0, even though layer 0 holds 100 fragments.
  EXPECT_EQ(d.wait_count(0, 0), 0u) << "an empty mask";
}

TEST_F(VkSceneState, ReadCountUsesItsOwnSlot) {
  VkDrawing& d = vk();
  d.size_fragments(1000);
  // The rectangle spans 20 × 5 = 100 fragments, a different shape from the test above with the
  // same count.
  TranslucentScene t({{300, 300, 320, 305, 300, {255, 0, 0, 128}, 0}});  // 100 fragments
  uint32_t count = 0;
  draw_translucent(d, t, 1, [&] { count = d.read_count(0, 1); });
  EXPECT_EQ(count, 100u);
  // The read-back buffer is host-mapped. Its first 24 words are request slots, and word 24 belongs
  // to read_count, so a direct read never overwrites a pending request.
  const auto* slots = static_cast<const uint32_t*>(d.read_back_buffer().host);
  EXPECT_EQ(slots[24], 100u) << "slot 24";
  for (unsigned i = 0; i < 24; ++i) EXPECT_EQ(slots[i], 0u) << "request slot " << i << " untouched";
}

TEST_F(VkSceneState, AnEmptyListClearsToOpaqueBlack) {
  VkDrawing& d = vk();
  // The scene is prefilled with 0x55 bytes so that a skipped clear shows up as grey rather than
  // passing by chance.
  backend_->write(Picture::scene, Texels(640 * 480 * 4, 0x55));
  DisplayList empty;
  d.begin_scene(empty, SceneTrace{});
  // Even an empty list gets a descriptor set, so later binds never see a null handle.
  EXPECT_NE(state().list_set, VkDescriptorSet(VK_NULL_HANDLE));
  EXPECT_EQ(state().identity, 0u) << "the identity follows no modelview";
  d.begin_viewport();
  d.end_scene();
  Texels got = backend_->read(Picture::scene);
  for (size_t i = 0; i < got.size(); i += 4) {
    // Each 4-byte texel must have zero in R, G and B and 255 in alpha. The message gives the texel
    // index i / 4.
    ASSERT_EQ(got[i] | got[i + 1] | got[i + 2], 0) << i / 4;
    ASSERT_EQ(got[i + 3], 255) << i / 4;
  }
}

TEST_F(VkSceneState, ViewsAreWrittenOncePerViewportAndAMeshOfNoInstancesBindsItsState) {
  VkDrawing& d = vk();
  SceneList s;
  GpuViewport other = standard_viewport();
  other.offset[0] = 100;
  // The viewport at offset 100 is added to the list but no mesh refers to it. Only viewport 0 is
  // drawn.
  const uint32_t unused = s.list.add_viewport(other);
  s.viewport = 0;
  GpuMesh a = s.quad(10, 10, 20, 20), b = s.quad(30, 10, 40, 20);
  // Mesh none is a copy of b with zero instances. It should draw nothing yet still bind its
  // viewport, pipeline and depth state.
  GpuMesh none = b;
  none.instances = 0;
  d.begin_scene(s.list, SceneTrace{});
  d.begin_viewport();
  d.begin_polytype(PolytypeSetup{1, 0, -1.0f});
  EXPECT_FALSE(state().views_written[s.viewport]);
  d.draw_mesh(none, plain_setup());
  EXPECT_TRUE(state().views_written[s.viewport]) << "a mesh of no instances still sets up its viewport";
  EXPECT_NE(state().bound_pipeline, VkPipeline(VK_NULL_HANDLE));
  EXPECT_TRUE(state().depth_dirty);
  d.draw_mesh(a, plain_setup());
  d.draw_mesh(b, plain_setup());
  // The unused viewport's view is never written, because views are written only when a mesh needs
  // them.
  EXPECT_FALSE(state().views_written[unused]) << "an unused viewport costs nothing";
  d.end_polytype();
  d.end_scene();
}

TEST_F(VkSceneState, PipelinesByVariantAndBlendIndex) {
  VkDrawing& d = vk();
  TempDir dir;
  const std::string list = dir.file("mesh.txt");
  // The program list file does not exist yet, so the first key written also writes the header.
  d.set_mesh_program_list(list);
  MeshVariant lit;
  lit.has_lighting = true;
  lit.lights[0] = {true, 1, 0};
  SceneList s;
  GpuMesh mesh = s.quad(10, 10, 20, 20);
  d.begin_scene(s.list, SceneTrace{});
  d.begin_viewport();
  d.begin_polytype(PolytypeSetup{1, 0, -1.0f});
  // Blend index 2 repeats, so the third draw must reuse the pipeline made by the first.
  for (uint8_t blend : {2, 4, 2}) {
    MeshSetup setup = plain_setup();
    setup.variant = lit;
    setup.blend_index = blend;
    d.draw_mesh(mesh, setup);
  }
  d.end_polytype();
  d.end_scene();
  EXPECT_EQ(state().pipelines.size(), 2u) << "blend indices 2 and 4: two pipelines";
  // Multiplying the variant key by 8 leaves three bits for the blend index. For example, blend 4
  // gives lit.key() * 8 + 4.
  EXPECT_TRUE(state().pipelines.count(lit.key() * 8 + 2)) << "the map key is the variant key x 8 + blend";
  EXPECT_TRUE(state().pipelines.count(lit.key() * 8 + 4));
  // Each new pipeline is either compiled or read back from the cache, so their sum counts the
  // pipelines made.
  EXPECT_EQ(d.programs_compiled() + d.programs_read_back(), 2u) << "the second draw of blend 2 made nothing";
  EXPECT_TRUE(d.has_mesh_program(lit.key()));
  d.prepare_mesh_program(lit.key());  // already made: nothing new
  EXPECT_EQ(state().pipelines.size(), 2u);
  EXPECT_EQ(d.programs_compiled() + d.programs_read_back(), 2u);

  // Preparing asks for blend index 1 when the variant has depth cue; a
  // collecting variant still takes blend index 0.
  MeshVariant collect;
  collect.collect = true;
  MeshVariant collect_cued = collect;
  collect_cued.has_cue = true;
  d.begin_preparing_programs();
  d.prepare_mesh_program(collect.key());
  d.prepare_mesh_program(collect_cued.key());
  // An all-ones value is not a valid variant key and must be ignored, not turned into a pipeline.
  d.prepare_mesh_program(0xFFFFFFFFFFFFFFFFull);  // not a key: nothing
  d.end_preparing_programs();
  EXPECT_TRUE(state().pipelines.count(collect.key() * 8)) << "a collecting variant takes blend index 0";
  EXPECT_TRUE(state().pipelines.count(collect_cued.key() * 8));
  // Even with depth cue, a collecting variant gets blend 0 and not 1.
  EXPECT_FALSE(state().pipelines.count(collect_cued.key() * 8 + 1));
  // The count is the two lit pipelines plus the two collecting ones.
  EXPECT_EQ(state().pipelines.size(), 4u);

  std::ifstream in(list);
  std::stringstream text;
  text << in.rdbuf();
  char line[32];
  // Each key is written as 16 zero-padded hex digits and a newline. The 32-byte buffer has room
  // for the 17 characters and the terminator.
  std::snprintf(line, sizeof line, "%016llx\n", static_cast<unsigned long long>(lit.key()));
  // The list holds only the header and lit's key. The two collecting keys, prepared inside
  // begin/end_preparing_programs, are not recorded.
  EXPECT_EQ(text.str(), std::string("vesk mesh programs 1\n") + line)
      << "the key once, whatever its blend indices; never while preparing";
}

TEST_F(VkSceneState, TheProgramListKeepsItsHeaderOrIsRewritten) {
  TempDir dir;
  const std::string ours = dir.file("ours.txt"), other = dir.file("other.txt");
  {
    // The writes are scoped so that both streams close and flush before the drawing opens the
    // files.
    std::ofstream(ours) << "vesk mesh programs 1\n0000000000000001\n";
    std::ofstream(other) << "vesk pmx programs 1\n0000000000000001\n";
  }
  MeshVariant v;
  v.has_fog = true;
  // The first file has the drawing's own header and should be appended to. The second has a
  // different header and should be replaced.
  for (const std::string& path : {ours, other}) {
    vk().set_mesh_program_list(path);
    SceneList s;
    GpuMesh mesh = s.quad(10, 10, 20, 20);
    MeshSetup setup = plain_setup();
    setup.variant = v;
    vk().begin_scene(s.list, SceneTrace{});
    vk().begin_viewport();
    vk().begin_polytype(PolytypeSetup{1, 0, -1.0f});
    vk().draw_mesh(mesh, setup);
    vk().end_polytype();
    vk().end_scene();
    // Flipping has_cue gives a different key for the second file, so its content cannot be
    // mistaken for the first file's.
    v.has_cue = !v.has_cue;  // a new key for the second list
  }
  // Pointing the drawing at a third file closes the first two, so their text is flushed before it
  // is read.
  vk().set_mesh_program_list(dir.file("third.txt"));  // closes the others
  auto text = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string appended = text(ours), rewritten = text(other);
  EXPECT_EQ(appended.rfind("vesk mesh programs 1\n0000000000000001\n", 0), 0u) << "appended to";
  // The appended file has three lines: the header, the existing key and the new fog key.
  EXPECT_EQ(std::count(appended.begin(), appended.end(), '\n'), 3) << appended;
  EXPECT_EQ(rewritten.rfind("vesk mesh programs 1\n", 0), 0u) << "rewritten with the header";
  // The rewritten file has two lines, the header and the one new key. Its old key is discarded.
  EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\n'), 2) << rewritten;
}

TEST_F(VkSceneState, TraceLinesOfViewportsLightsetsAndModelviews) {
  SceneList s;
  GpuLightset set{};
  set.mask = 0x1C;  // light 0 on: mask 0xE of lights 1-3 off
  s.lightset = s.list.add_lightset(set, GpuLightTable{});
  GpuMesh mesh = s.quad(10, 10, 20, 20);
  // With two instances and one modelview added, each draw traces modelviews [0+0] and [0+1].
  mesh.instances = 2;
  s.list.add_modelview(translation(5, 0, 0));
  MeshSetup lit = plain_setup();
  lit.variant.has_lighting = true;
  lit.variant.lights[0] = {true, 3, 4};
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  vk().begin_scene(s.list, SceneTrace{stream, 0, 0});
  vk().begin_viewport();
  vk().begin_polytype(PolytypeSetup{1, 0, -1.0f});
  vk().draw_mesh(mesh, lit);
  // The view and the lightset are traced once, but modelviews are traced on every draw. That gives
  // counts of 1, 1, 2 and 2 below.
  vk().draw_mesh(mesh, lit);  // the view and the lightset are traced when written, once
  vk().end_polytype();
  vk().end_scene();
  std::rewind(stream);
  // At most 8192 bytes are read, and the string is trimmed to the amount fread actually returned.
  std::string text(8192, 0);
  text.resize(std::fread(text.data(), 1, text.size(), stream));
  std::fclose(stream);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    // Searching again from at + 1 counts every occurrence, even overlapping ones.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\tHR: vp  = "), 1u) << text;
  EXPECT_EQ(count("\tHR: lightset [1] mask=E = "), 1u) << text;
  // Instance 0 uses the identity, whose first two rows are matched here.
  EXPECT_EQ(count("\tHR: mv  = [0+0] |1.000000 0.000000 0.000000 0.000000| |0.000000 1.000000"), 2u) << text;
  EXPECT_EQ(count("\tHR: mv  = [0+1] |1.000000 0.000000 0.000000 0.000000|"), 2u) << text;
  // The translation by 5 in x appears as the fourth row, |5 0 0 1|, once for each of the two
  // draws.
  EXPECT_EQ(count("|5.000000 0.000000 0.000000 1.000000|"), 2u)
      << "the second instance's modelview: " << text;
}

TEST_F(VkSceneState, ThePipelineCacheIsWrittenWhenPipelinesWereCompiled) {
  TempDir dir;
  auto cache_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  // An empty folder name must be accepted without creating any file before the real folder is set.
  vk().set_cache_folder("");  // no file named: nothing read or written
  vk().set_cache_folder(dir.path().string());
  SceneList s;
  GpuMesh mesh = s.quad(10, 10, 20, 20);
  vk().begin_scene(s.list, SceneTrace{});
  vk().begin_viewport();
  vk().begin_polytype(PolytypeSetup{1, 0, -1.0f});
  vk().draw_mesh(mesh, plain_setup());
  vk().end_polytype();
  vk().end_scene();
  ASSERT_GT(vk().programs_compiled(), 0u);
  // The cache file is written only when the drawing is destroyed, not at end_scene.
  EXPECT_TRUE(cache_files().empty()) << "written only when the drawing goes";
  backend_->make_fresh_drawing();
  const std::vector<std::string> names = cache_files();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("vulkan-", 0), 0u) << names[0];
  // The name is "vulkan-", then 8 hex digits and a dash (9), another 8 digits and a dash (9), a
  // 16-digit hash, and ".bin" (4).
  EXPECT_EQ(names[0].size(), std::string("vulkan-").size() + 9 + 9 + 16 + 4) << names[0];
  // A drawing that compiled nothing leaves the file as it is.
  const auto before = std::filesystem::last_write_time(dir.file(names[0]));
  // The fresh drawing reads the existing file but draws nothing, so it compiles nothing and leaves
  // the file untouched on teardown.
  vk().set_cache_folder(dir.path().string());
  backend_->make_fresh_drawing();
  EXPECT_EQ(std::filesystem::last_write_time(dir.file(names[0])), before);
}

// The file is named after the card and the four modules that make every
// pipeline, hashed in order (the collecting one, patched on some cards, is
// left out), so that a file of other shaders is never offered to the driver.
TEST_F(VkSceneState, ThePipelineCacheFileIsNamedAfterTheCardAndTheModules) {
  TempDir dir;
  const std::string folder = dir.path().string();
  const std::span<const uint32_t> named[] = {vk::spirv_module("mesh.vert"), vk::spirv_module("mesh.frag"),
                                             vk::spirv_module("mesh.geom"),
                                             vk::spirv_module("mesh.frag two families")};
  // The hash runs over every byte of the four modules, in the order listed, starting from a fixed
  // seed. Each byte is xored in and then multiplied, so changing any module or the module order
  // changes the name.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (std::span<const uint32_t> module : named) {
    ASSERT_FALSE(module.empty());
    const auto* bytes = reinterpret_cast<const uint8_t*>(module.data());
    for (size_t i = 0; i < module.size_bytes(); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  }
  char name[64];
  // vendorID and deviceID fill the two 8-digit fields, and the module hash fills the 16-digit
  // field.
  std::snprintf(name, sizeof name, "vulkan-%08x-%08x-%016llx.bin", vk().context().properties.vendorID,
                vk().context().properties.deviceID, static_cast<unsigned long long>(hash));
  vk().set_cache_folder(folder);
  SceneList s;
  GpuMesh mesh = s.quad(10, 10, 20, 20);
  MeshSetup setup = plain_setup();
  setup.variant.has_fog = true;
  vk().begin_scene(s.list, SceneTrace{});
  vk().begin_viewport();
  vk().begin_polytype(PolytypeSetup{1, 0, -1.0f});
  vk().draw_mesh(mesh, setup);
  vk().end_polytype();
  vk().end_scene();
  // Replacing the drawing tears down the old one, which writes its cache file.
  backend_->make_fresh_drawing();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Exactly one file must exist, with the expected name.
  EXPECT_EQ(names, std::vector<std::string>{name});
}

// The pictures of a few fixtures, drawn on one card.
struct Fixtures {
  // These are scene read-backs from three fixtures drawn on one backend, so that two backends can
  // be compared field by field.
  Texels lit, families, translucent;
};

// A lit quad whose normals vary by vertex index (x = 0, 0.2, 0.4, …) gives shading that varies
// across the picture. That variation is sensitive to any change in the lighting path.
Texels lit_scene(Drawing& d, PictureBackend& backend) {
  SceneList s;
  GpuLightset set{};
  set.mask = 0x1C;  // light 0 on
  set.lights[0].direction[2] = 1;
  set.lights[0].colour[0] = set.lights[0].colour[1] = set.lights[0].colour[2] = 200;
  s.lightset = s.list.add_lightset(set, GpuLightTable{});
  GpuMesh mesh = s.quad(100, 100, 300, 250, [](GpuVertex& v, int i) {
    v.normal[0] = i * 0.2f;
    v.diffuse[1] = 120;
  });
  MeshSetup setup = plain_setup();
  setup.variant.has_lighting = true;
  setup.variant.lights[0] = {true, 0, 4};
  d.begin_scene(s.list, SceneTrace{});
  d.begin_viewport();
  d.begin_polytype(PolytypeSetup{1, 0, -1.0f});
  d.draw_mesh(mesh, setup);
  d.end_polytype();
  d.end_scene();
  return backend.read(Picture::scene);
}

// Two overlapping quads, red and green, are drawn as two families, with green given depth_bias -1
// and drawn first. The picture depends on how the families and their depths combine where the
// quads overlap.
Texels family_scene(Drawing& d, PictureBackend& backend) {
  SceneList s;
  GpuMesh red = s.quad(
      50, 50, 100, 100, [](GpuVertex& v, int) { v.diffuse[1] = v.diffuse[2] = 0; }, 320);
  GpuMesh green = s.quad(
      70, 70, 120, 120, [](GpuVertex& v, int) { v.diffuse[0] = v.diffuse[2] = 0; }, 200);
  green.depth_bias = -1;
  MeshSetup setup = plain_setup();
  setup.variant.families = true;
  d.begin_scene(s.list, SceneTrace{});
  d.begin_viewport();
  d.begin_families();
  d.begin_polytype(PolytypeSetup{1, 0, -1.0f});
  d.draw_mesh(green, setup);
  d.draw_mesh(red, setup);
  d.end_polytype();
  d.end_scene();
  return backend.read(Picture::scene);
}

Fixtures draw_fixtures(PictureBackend& backend) {
  Drawing& d = backend.drawing();
  // This sizes the fragment store to 640 × 480 × 4 = 1,228,800 fragments.
  d.size_fragments(1'228'800);
  Fixtures f;
  f.lit = lit_scene(d, backend);
  f.families = family_scene(d, backend);
  TranslucentScene t(mixed_layers());
  // The callback is empty, so no count is requested and only the picture is kept.
  draw_translucent(d, t, 0, [] {});
  f.translucent = backend.read(Picture::scene);
  return f;
}

TEST_F(VkSceneState, TheTessellationPathDrawsWhatTheGeometryPathDraws) {
  ASSERT_TRUE(vk().context().geometry_shaders);
  const Fixtures full = draw_fixtures(*backend_);
  TranslucentScene t(mixed_layers());
  // A full card's translucent picture must first match the reference, so that later comparisons
  // against it are meaningful.
  EXPECT_EQ(first_difference(full.translucent, scene_reference(t), 640, 1), "");
  // Hiding geometryShader must switch on the tessellation path and still leave the primitive-id
  // path, while turning off native 2D.
  make({"geometryShader"});
  ASSERT_TRUE(vk().context().tessellation_path);
  ASSERT_TRUE(vk().context().primitive_id_path);
  EXPECT_FALSE(vk().can_draw_native());
  const Fixtures tess = draw_fixtures(*backend_);
  // All three fixtures must match the full card's output exactly.
  EXPECT_EQ(first_difference(tess.lit, full.lit, 640), "") << "lit";
  EXPECT_EQ(first_difference(tess.families, full.families, 640), "") << "two families";
  EXPECT_EQ(first_difference(tess.translucent, full.translucent, 640), "") << "translucent";
}

TEST_F(VkSceneState, WithoutGeometryShadersNativeTwoDIsNotDrawn) {
  // The first pass uses the full card from SetUp. The second rebuilds the backend with geometry
  // shaders hidden.
  for (bool geometry : {true, false}) {
    if (!geometry) make({"geometryShader"});
    SceneList s;
    GpuMesh mesh = s.triangle(vertex_at(10, 10), vertex_at(60, 10), vertex_at(10, 40));
    MeshSetup setup = plain_setup();
    setup.variant.native_2d = true;
    vk().prepare_mesh_program(setup.variant.key());
    EXPECT_EQ(vk().has_mesh_program(setup.variant.key()), geometry) << "prepared only with geometry shaders";
    vk().begin_scene(s.list, SceneTrace{});
    vk().begin_viewport();
    vk().begin_polytype(PolytypeSetup{1, 0, -1.0f});
    vk().draw_mesh(mesh, setup);
    vk().end_polytype();
    vk().end_scene();
    Texels got = backend_->read(Picture::scene);
    // Texel (20, 15) lies inside the triangle (10,10), (60,10), (10,40): the slanted edge is at x
    // ≈ 51.7 when y = 15. Its red channel is 255 when the mesh is drawn and 0, the black clear,
    // when it is skipped.
    EXPECT_EQ(texel(got, 640, 20, 15)[0], geometry ? 255 : 0) << (geometry ? "with" : "without");
  }
}

TEST_F(VkSceneState, WithoutDepthClipControlThePicturesAreTheSame) {
  const Fixtures full = draw_fixtures(*backend_);
  ASSERT_TRUE(vk().context().depth_clip_control);
  // Only the extension is hidden here, so the card's features are unchanged.
  make({}, {"VK_EXT_depth_clip_control"});
  ASSERT_FALSE(vk().context().depth_clip_control);
  const Fixtures moved = draw_fixtures(*backend_);
  EXPECT_EQ(first_difference(moved.lit, full.lit, 640), "") << "lit";
  EXPECT_EQ(first_difference(moved.families, full.families, 640), "") << "two families";
  EXPECT_EQ(first_difference(moved.translucent, full.translucent, 640), "") << "translucent";
}

// Without independent blend both attachments of a two-family pipeline take
// the same state (the validation layers refuse anything else); the eye output
// then blends as the colour does, which leaves the pictures as they were.
TEST_F(VkSceneState, WithoutIndependentBlendTwoFamiliesDrawTheSame) {
  const Fixtures full = draw_fixtures(*backend_);
  ASSERT_TRUE(vk().context().independent_blend);
  // Hiding independentBlend forces both attachments onto one blend state. Only the families and
  // lit fixtures are compared.
  make({"independentBlend"});
  ASSERT_FALSE(vk().context().independent_blend);
  const Fixtures shared = draw_fixtures(*backend_);
  EXPECT_EQ(first_difference(shared.families, full.families, 640), "") << "two families";
  EXPECT_EQ(first_difference(shared.lit, full.lit, 640), "") << "lit";
}

TEST_F(VkSceneState, WithoutThePrimitiveIdPathNoTranslucencyIsDrawn) {
  // Hiding both shader stages leaves no way to get primitive ids, so translucency is disabled.
  make({"geometryShader", "tessellationShader"});
  ASSERT_FALSE(vk().context().primitive_id_path);
  MeshVariant collect;
  collect.collect = true;
  vk().prepare_mesh_program(collect.key());
  EXPECT_FALSE(vk().has_mesh_program(collect.key())) << "no collecting pipeline is made";
  TranslucentScene t(mixed_layers());
  StderrCapture capture;
  // 99 is a sentinel, so a result of 0 shows that read_count ran and returned an empty count.
  uint32_t count = 99;
  draw_translucent(vk(), t, 0, [&] { count = vk().read_count(0, 0); });
  // A second translucent draw checks that the error is printed only once, not once per scene.
  draw_translucent(vk(), t, 0, [] {});
  const std::string told = capture.take();
  EXPECT_EQ(count, 0u);
  const std::string message =
      "ERROR: vulkan: no translucent polygons on this card (no geometry nor tessellation shaders)\n";
  ASSERT_NE(told.find(message), std::string::npos) << told;
  EXPECT_EQ(told.find(message, told.find(message) + 1), std::string::npos) << "told once";
  // The background alone.
  TranslucentScene none({});
  // With no translucent layers drawn, the picture must equal the reference of an empty translucent
  // scene.
  EXPECT_EQ(first_difference(backend_->read(Picture::scene), scene_reference(none), 640), "");
}

}  // namespace
}  // namespace vesk::test

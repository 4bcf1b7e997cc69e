// Mesh programs of the OpenGL drawing: their define lines, the program binary
// cache (read back on a second run, rewritten when stale, damaged files
// refused without harm), the mesh program list and the warm-up.

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/byte_order.h"
#include "common/files.h"
#include "drawing/gl/programs_gl.h"
#include "support/temp_dir.h"
#include "tests/drawing/gl/gl_scene_fixture.h"

namespace vesk::test {
namespace {

// A named subclass gives the suite its own name; it runs with all features only.
class GlProgramsTest : public GlDrawingTest {};

TEST_P(GlProgramsTest, DefineLinesInTheirFixedOrder) {
  MeshVariant v;
  v.has_texture = true;
  v.shading_mode = 2;
  v.lights[2] = {true, 1, 3};
  v.families = true;
  // Every define is written even when it is off, as 0, in one fixed order.
  EXPECT_EQ(mesh_defines(v),
            "#define HAS_TEXTURE 1\n#define HAS_LIGHTING 0\n#define SHADING_MODE 2\n#define ALPHA_MODE 0\n"
            "#define TEX_MODE 0\n"
            "#define HAS_LIGHT0 0\n#define LIGHT0_TYPE 0\n#define LIGHT0_ATT_TYPE 0\n"
            "#define HAS_LIGHT1 0\n#define LIGHT1_TYPE 0\n#define LIGHT1_ATT_TYPE 0\n"
            "#define HAS_LIGHT2 1\n#define LIGHT2_TYPE 1\n#define LIGHT2_ATT_TYPE 3\n"
            "#define HAS_LIGHT3 0\n#define LIGHT3_TYPE 0\n#define LIGHT3_ATT_TYPE 0\n"
            "#define HAS_FOG 0\n#define HAS_CUE 0\n#define COLLECT 0\n#define HAS_PATTERN 0\n"
            "#define NATIVE_2D 0\n#define FAMILIES 1\n");
}

// A lit, fogged variant: a program with many uniforms.
MeshVariant lit_variant() {
  MeshVariant v;
  // Lighting, one light in slot 0 and fog together make a program with many uniforms.
  v.has_lighting = true;
  v.shading_mode = 1;
  v.lights[0] = {true, 2, 1};
  v.has_fog = true;
  return v;
}

std::string key_name(uint64_t key) {
  // The key is written as 16 lower-case hex digits, zero padded, and 17 bytes leave room for the
  // terminator. It names the cache file (key.bin) and each line of the program list.
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(key));
  return name;
}

// These are the header words after the 15-byte text line "vesk program 1\n": a format word, then
// the byte lengths of the identity, sources, fragment and binary sections, which follow in that
// order.
struct ProgramFile {
  uint32_t format, identity, sources, fragment, binary;
};

// Reads five little-endian 32-bit words at bytes 15, 19, 23, 27 and 31, so the sections start at
// byte 35. The caller must first check that the file holds the whole header.
ProgramFile parse(const Bytes& file) {
  return {load_le32(&file[15]), load_le32(&file[19]), load_le32(&file[23]), load_le32(&file[27]),
          load_le32(&file[31])};
}

TEST_P(GlProgramsTest, SecondRunReadsTheProgramBack) {
  // Without program binaries there is nothing to cache, and the rest of the test would be
  // meaningless.
  ASSERT_TRUE(drawing_->features().program_binary) << "llvmpipe has program binaries";
  TempDir dir;
  const uint64_t key = lit_variant().key();
  const std::string path = dir.file(key_name(key) + ".bin");
  drawing_->set_cache_folder(dir.path().string());
  drawing_->begin_preparing_programs();
  drawing_->prepare_mesh_program(key);
  drawing_->end_preparing_programs();
  EXPECT_TRUE(drawing_->has_mesh_program(key));
  // The first run with an empty folder compiles once, reads nothing back and writes the file.
  EXPECT_EQ(drawing_->programs_compiled(), 1u);
  EXPECT_EQ(drawing_->programs_read_back(), 0u);

  auto file = read_whole_file(path);
  ASSERT_TRUE(file.has_value()) << path;
  ASSERT_GE(file->size(), kProgramFileHeader);
  EXPECT_EQ(std::string(file->begin(), file->begin() + 15), "vesk program 1\n");
  const ProgramFile f = parse(*file);
  // The header plus the four section lengths account for every byte: nothing trails and nothing is
  // missing.
  EXPECT_EQ(file->size(), kProgramFileHeader + f.identity + f.sources + f.fragment + f.binary);
  EXPECT_GT(f.binary, 0u);
  const std::string identity(file->begin() + 35, file->begin() + 35 + f.identity);
  // The identity section holds the card identity that a later run compares with its own.
  EXPECT_EQ(identity, gl_card_identity());
  // The sources as compiled, with their define lines and without the version.
  const std::string sources(file->begin() + 35 + f.identity, file->begin() + 35 + f.identity + f.sources);
  // The sources begin with the variant's defines: lit_variant has no texture and has lighting on.
  EXPECT_EQ(sources.rfind("#define HAS_TEXTURE 0\n#define HAS_LIGHTING 1\n", 0), 0u);
  EXPECT_EQ(sources.find("#version"), std::string::npos);

  // A second drawing reads it back and draws with it.
  drawing_.reset();
  // A second drawing over the same folder must take the stored binary instead of compiling.
  GlDrawing second(features_for(GetParam()));
  second.set_cache_folder(dir.path().string());
  second.begin_preparing_programs();
  second.prepare_mesh_program(key);
  second.end_preparing_programs();
  EXPECT_EQ(second.programs_read_back(), 1u);
  EXPECT_EQ(second.programs_compiled(), 0u);
  SceneList s;
  GpuLightset set{};
  set.mask = 0x1C;
  set.lights[0].colour[1] = 255;
  s.lightset = s.list.add_lightset(set, GpuLightTable{});
  GpuMesh mesh = s.quad(10, 10, 20, 20);
  MeshSetup setup = plain_setup();
  // The setup's variant equals lit_variant, so drawing looks up the key that was just read back.
  setup.variant = lit_variant();
  setup.variant.lights[0] = {true, 2, 1};
  Texels got = draw_scene(second, s.list, {{mesh, setup}});
  // A compile here would mean the draw made its own program instead of using the read-back one.
  EXPECT_EQ(second.programs_compiled(), 0u) << "the read-back program was used";
  EXPECT_EQ(texel(got, 640, 15, 15)[3], 0) << "the mesh was drawn";
}

// A damaged or foreign program file: compiled, counted and rewritten, never
// a crash.
struct Damage {
  const char* what;
  void (*apply)(Bytes& file);
};

TEST_P(GlProgramsTest, DamagedOrForeignFilesAreRewritten) {
  TempDir dir;
  const uint64_t key = lit_variant().key();
  const std::string path = dir.file(key_name(key) + ".bin");
  // Each run is a fresh drawing over the same folder, so its counters show whether the file on
  // disk was used.
  auto make = [&](unsigned expect_compiled, unsigned expect_read_back, const char* what) {
    GlDrawing d(features_for(GetParam()));
    d.set_cache_folder(dir.path().string());
    d.begin_preparing_programs();
    d.prepare_mesh_program(key);
    d.end_preparing_programs();
    EXPECT_EQ(d.programs_compiled(), expect_compiled) << what;
    EXPECT_EQ(d.programs_read_back(), expect_read_back) << what;
  };
  drawing_.reset();
  make(1, 0, "the first run");
  const Bytes good = *read_whole_file(path);
  const ProgramFile f = parse(good);

  const Damage damages[] = {
      {"another card (one identity byte)", [](Bytes& b) { b[35] ^= 1; }},
      {"other sources (one fragment byte)",
       [](Bytes& b) {
         const ProgramFile p = parse(b);
         b[35 + p.identity + p.sources + 3] ^= 0x20;
       }},
      {"a binary length of 0",
       [](Bytes& b) {
         const ProgramFile p = parse(b);
         // Drops the binary and records its length as 0, which keeps the file self-consistent but
         // leaves it without a program.
         b.resize(35 + p.identity + p.sources + p.fragment);
         store_le32(&b[31], 0);
       }},
      {"one byte more", [](Bytes& b) { b.push_back(0); }},
      {"one byte less", [](Bytes& b) { b.pop_back(); }},
      {"only the header's first 34 bytes", [](Bytes& b) { b.resize(34); }},
      {"empty", [](Bytes& b) { b.clear(); }},
      {"lengths that wrap in 32 bits",
       [](Bytes& b) {
         // Identity length 0xFFFFFFFF plus sources length size + 1 is 2^32 + size, which wraps to
         // exactly the file size in 32 bits, so only a check in wider arithmetic refuses it.
         store_le32(&b[19], 0xFFFFFFFF);
         store_le32(&b[23], uint32_t(b.size()) + 1);
       }},
      {"a foreign header", [](Bytes& b) { b[5] = 'X'; }},
      {"a binary the driver refuses",
       [](Bytes& b) {
         const ProgramFile p = parse(b);
         const size_t at = 35 + p.identity + p.sources + p.fragment;
         // The header and texts stay valid; only the binary bytes become a pattern the driver
         // cannot load.
         for (size_t i = at; i < b.size(); ++i) b[i] = uint8_t(i * 7);
       }},
  };
  for (const Damage& d : damages) {
    Bytes file = good;
    d.apply(file);
    ASSERT_TRUE(replace_file(path, file));
    // Each damaged file costs one compile and no read-back, and the file is written anew.
    make(1, 0, d.what);
    const Bytes rewritten = *read_whole_file(path);
    ASSERT_GE(rewritten.size(), kProgramFileHeader) << d.what;
    const ProgramFile r = parse(rewritten);
    EXPECT_EQ(rewritten.size(), kProgramFileHeader + r.identity + r.sources + r.fragment + r.binary)
        << d.what;
    // Rewritten with the card's identity and the sources of the good file.
    EXPECT_EQ(r.identity, f.identity) << d.what;
    EXPECT_EQ(r.sources, f.sources) << d.what;
    EXPECT_EQ(r.fragment, f.fragment) << d.what;
    const size_t texts = f.identity + f.sources + f.fragment;
    // The rewritten text sections must match the good file byte for byte, so the damage is not
    // carried into the rewrite.
    EXPECT_TRUE(rewritten.size() >= 35 + texts &&
                std::equal(good.begin() + 35, good.begin() + 35 + texts, rewritten.begin() + 35))
        << d.what;
    // The file that was just rewritten must now be read back, with no compile.
    make(0, 1, (std::string(d.what) + ", the run after").c_str());
  }
}

// With an empty cache folder nothing is read back; asking for the same key twice still compiles it
// only once.
TEST_P(GlProgramsTest, NoCacheFolderWritesNothing) {
  TempDir dir;
  drawing_->set_cache_folder("");
  drawing_->begin_preparing_programs();
  drawing_->prepare_mesh_program(lit_variant().key());
  drawing_->prepare_mesh_program(MeshVariant{}.key());
  drawing_->prepare_mesh_program(lit_variant().key());
  drawing_->end_preparing_programs();
  EXPECT_EQ(drawing_->programs_compiled(), 2u) << "the same variant is compiled once";
  EXPECT_EQ(drawing_->programs_read_back(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Returns an empty string when the file cannot be opened.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program list records the keys of programs the drawing had to make while drawing, in
// first-use order and once each. Keys made during warm-up are left out.
TEST_P(GlProgramsTest, KeysOfProgramsMadeWhileDrawingGoToTheList) {
  TempDir dir;
  const std::string list = dir.file("set.txt");
  MeshVariant warm = lit_variant();
  MeshVariant textured;
  textured.has_texture = true;
  MeshVariant patterned;
  patterned.has_pattern = true;

  drawing_->begin_preparing_programs();
  drawing_->prepare_mesh_program(warm.key());
  drawing_->prepare_mesh_program(1ull << 38);  // not a variant: ignored
  drawing_->end_preparing_programs();
  EXPECT_FALSE(drawing_->has_mesh_program(1ull << 38));
  EXPECT_EQ(drawing_->programs_compiled(), 1u);
  // The list is named only after the warm-up.
  drawing_->set_mesh_program_list(list);

  SceneList s;
  std::vector<SceneMesh> meshes;
  // textured appears twice and warm once, so the expected list holds textured and patterned, each
  // once.
  for (const MeshVariant* v : {&textured, &warm, &textured, &patterned}) {
    MeshSetup setup = plain_setup();
    setup.variant = *v;
    meshes.push_back({s.quad(10, 10, 20, 20), setup});
  }
  draw_scene(*drawing_, s.list, meshes);
  // Warmed-up programs are not listed; each new one once, in drawing order.
  EXPECT_EQ(read_text(list),
            "vesk mesh programs 1\n" + key_name(textured.key()) + "\n" + key_name(patterned.key()) + "\n");
}

// An existing list is appended to only when its first line is exactly "vesk mesh programs 1" with
// its line feed. Any other content, or no file at all, is replaced by that line.
TEST_P(GlProgramsTest, AListIsAppendedToOnlyWithItsExactFirstLine) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string before;
    bool kept;
  };
  const Case cases[] = {
      {"the right first line", "vesk mesh programs 1\n0000000000000001\n", true},
      {"no line feed at the end", "vesk mesh programs 1", false},
      {"a longer first line", "vesk mesh programs 12\n0000000000000001\n", false},
      {"another file", "hello\n", false},
      {"no file", "", false},
  };
  MeshVariant v;
  v.has_cue = true;
  for (const Case& c : cases) {
    // The case's index gives each case its own file, so earlier cases leave nothing behind.
    const std::string list = dir.file(std::string("list-") + std::to_string(&c - cases) + ".txt");
    // The no-file case writes nothing, so the list does not exist before drawing.
    if (!c.before.empty()) write_file(list, c.before);
    GlDrawing d(features_for(GetParam()));
    d.set_mesh_program_list(list);
    SceneList s;
    MeshSetup setup = plain_setup();
    setup.variant = v;
    draw_scene(d, s.list, {{s.quad(10, 10, 20, 20), setup}});
    // Expected content is the kept text plus the new key, or else a fresh first line plus the key.
    const std::string base = c.kept ? c.before : "vesk mesh programs 1\n";
    EXPECT_EQ(read_text(list), base + key_name(v.key()) + "\n") << c.what;
  }
}

// This suite runs with all features only.
INSTANTIATE_TEST_SUITE_P(Features, GlProgramsTest, testing::Values(GlFeatureSet::all), feature_set_name);

}  // namespace
}  // namespace vesk::test

// The scene builder on video RAM that a broken or hostile program leaves:
// lists that never end, lists that name every strip there is, strips that
// each name another large texture. Each scene must be built in bounded time
// and memory, with what it could read drawn and one warning for what it
// could not.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/byte_order.h"
#include "common/zero_memory.h"
#include "pmx1/pmx_scene.h"
#include "pmx1_fixture.h"
#include "pmx_scene_writer.h"
#include "support/run_bounds.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// The builder over 32 MB of video RAM, as large as the board's, taken a page
// at a time as the fixture writes it.
struct HostileRig {
  static constexpr uint32_t vram_bytes = 32u << 20;
  ZeroMemory vram{vram_bytes};
  Pmx1Registers regs{};
  PmxSceneBuilder builder{vram.span()};

  HostileRig(uint32_t params, uint32_t regions) {
    builder.registers = &regs;
    regs.reg3d[0x020 >> 2] = params;
    regs.reg3d[0x02C >> 2] = regions;
  }
  void put(uint32_t address, uint32_t word) { store_le32(vram.data() + address, word); }
  void put_float(uint32_t address, float f) { put(address, std::bit_cast<uint32_t>(f)); }
};

constexpr uint32_t empty_list = 0x80000000, link = 0xE0000000;

// An object-list entry: triangle mask (bit 5 triangle 0), skip, strip index.
constexpr uint32_t entry(uint32_t mask, uint32_t skip, uint32_t strip) {
  return mask << 25 | skip << 21 | strip;
}

// 65,536 tiles, none marked last, whose opaque and translucent lists are each
// one block of fifteen strips linking back to itself. On the chip the render
// would never end; here each list ends where it comes back, and the region
// walk where the scene has read 8 MB of lists. The thirty strips are drawn.
TEST(PmxSceneHostile, ListsThatLinkBackIntoThemselvesEndAndTheirStripsAreDrawn) {
  constexpr uint32_t params = 0x400000, regions = 0x100000, opaque = 0x300000, translucent = 0x300040;
  HostileRig rig(params, regions);
  // Strip k at parameter word 16k: depth always, no fog, one flat triangle
  // of three vertices (x, y, 1/W, colour: skip 1) at x = 10k.
  for (uint32_t k = 0; k < 30; ++k) {
    const uint32_t at = params + 64 * k;
    rig.put(at, 0xE0000000);
    rig.put(at + 4, 0x00800000);
    rig.put(at + 8, 0);
    const float x = 10.0f * float(k);
    const float corners[3][2] = {{x, 0}, {x + 8, 0}, {x, 8}};
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t v = at + 12 + 16 * c;
      rig.put_float(v, corners[c][0]);
      rig.put_float(v + 4, corners[c][1]);
      rig.put_float(v + 8, 1.0f);
      rig.put(v + 12, 0xFF000000 | k << 8 | c);
    }
  }
  for (uint32_t i = 0; i < 15; ++i) {
    rig.put(opaque + 4 * i, entry(0x20, 1, 16 * i));
    rig.put(translucent + 4 * i, entry(0x20, 1, 16 * (15 + i)));
  }
  rig.put(opaque + 60, link | opaque);
  rig.put(translucent + 60, link | translucent);
  put_every_tile([&](uint32_t at, uint32_t word) { rig.put(at, word); }, regions, opaque, translucent);

  LogLines log;
  const long before = peak_resident_megabytes();
  // Ten frames' scenes; a frame at 60 a second has 17 ms. The bound only
  // catches the hang: each scene takes some milliseconds.
  finish_within(30s, "ten scenes of lists that link back into themselves", [&] {
    for (int scene = 0; scene < 10; ++scene) rig.builder.make_scene(0x014, 0);
  });
  EXPECT_LT(peak_resident_megabytes() - before, 64);
  EXPECT_EQ(rig.builder.scene_number, 10u);
  EXPECT_EQ(log.text(),
            "pmx1 3D: an object list that links back into itself is ended there\n"
            "pmx1 3D: a scene that reads more than 8 MB of lists or of strips is ended there\n");

  // The opaque strips, then the translucent ones (apart, so ordering them
  // keeps their order), each a triangle at x = 10k with its third corner's
  // colour.
  const PmxScene& scene = rig.builder.scene;
  ASSERT_EQ(scene.vertices.size(), 3u * 30);
  for (uint32_t k = 0; k < 30; ++k) {
    SCOPED_TRACE(k);
    const PmxVertex* t = &scene.vertices[3 * k];
    EXPECT_EQ(t[0].x, 10.0f * float(k));
    EXPECT_EQ(t[1].x, 10.0f * float(k) + 8);
    EXPECT_EQ(t[2].y, 8.0f);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(t[c].color, 0xFF000000 | k << 8 | 2);
  }
  ASSERT_EQ(scene.draws.size(), 2u);
  EXPECT_EQ(scene.draws[0].blend, 0);
  EXPECT_EQ(scene.draws[1].blend, 1);
  EXPECT_EQ(scene.draws[1].first, 45u);
  // Every strip mark went back to 0: a scene after the hostile ones starts
  // clean (only tile 0 now, marked last).
  rig.put(regions, 0x80000000);
  rig.builder.make_scene(0x014, 0);
  EXPECT_EQ(rig.builder.scene.vertices.size(), 3u * 30);
}

// One tile whose two lists run the whole 65,536 blocks each, naming two
// million strips of six triangles, the most the parameter word index allows.
// Read whole, they would be 12 million triangles (about 2 GB); the scene stops
// at 8 MB of strips and draws what it read.
TEST(PmxSceneHostile, ListsOfEveryStripStopAtTheBudgetOfStrips) {
  constexpr uint32_t params = 0x1000000, regions = 0x80000, opaque = 0x100000, translucent = 0x500000;
  constexpr uint32_t per_list = 65536 * 15;
  HostileRig rig(params, regions);
  for (uint32_t list = 0; list < 2; ++list) {
    const uint32_t head = list == 0 ? opaque : translucent;
    for (uint32_t block = 0; block < 65536; ++block) {
      const uint32_t at = head + 64 * block;
      for (uint32_t i = 0; i < 15; ++i) rig.put(at + 4 * i, entry(0x3F, 0, list * per_list + 15 * block + i));
      rig.put(at + 60, link | (at + 64));
    }
  }
  rig.put(regions, 0x80000000);
  rig.put(regions + 4, opaque);
  rig.put(regions + 8, empty_list);
  rig.put(regions + 12, translucent);
  rig.put(regions + 16, empty_list);

  LogLines log;
  const long before = peak_resident_megabytes();
  finish_within(60s, "a scene of two million strips", [&] { rig.builder.make_scene(0x014, 0); });
  EXPECT_LT(peak_resident_megabytes() - before, 512);
  EXPECT_EQ(log.text(), "pmx1 3D: a scene that reads more than 8 MB of lists or of strips is ended there\n");
  // A strip of eight vertices of three words (zeros: finite, so drawn) and
  // its three words cost 27 of the 2^21 words: the first 77,672 strips, all
  // opaque, each six triangles.
  const uint32_t strips = PmxSceneBuilder::scene_strip_words / 27;
  EXPECT_EQ(strips, 77672u);
  EXPECT_EQ(rig.builder.scene.vertices.size(), size_t{strips} * 6 * 3);
  for (const PmxDraw& d : rig.builder.scene.draws) EXPECT_EQ(d.blend, 0);
}

// One tile whose opaque list names `count` strips, entry k from
// `entry_of`: fifteen entries a block and a link to the next, then the end.
constexpr uint32_t tex_params = 0x1000000, tex_regions = 0x40000, tex_list = 0x80000;
template <class Entry>
void lay_out_list(HostileRig& rig, uint32_t count, Entry entry_of) {
  uint32_t list = tex_list;
  for (uint32_t k = 0; k < count; ++k) {
    if (k > 0 && k % 15 == 0) {
      rig.put(list + 60, link | (list + 64));
      list += 64;
    }
    rig.put(list + 4 * (k % 15), entry_of(k));
  }
  rig.put(list + 4 * ((count - 1) % 15 + 1), 0xF0000000);
  rig.put(tex_regions, 0x80000000);
  rig.put(tex_regions + 4, tex_list);
  rig.put(tex_regions + 8, empty_list);
  rig.put(tex_regions + 12, empty_list);
  rig.put(tex_regions + 16, empty_list);
}

// Strips of one textured triangle each, one for each texture word, all in
// one tile: polygon depth always and textured; shading 1024 x 1024, clamped
// in u, bilinear, without fog; vertices of six words (x, y, 1/W, u, v,
// colour).
void lay_out_textured(HostileRig& rig, const std::vector<uint32_t>& textures) {
  for (uint32_t k = 0; k < textures.size(); ++k) {
    const uint32_t at = tex_params + 128 * k;
    rig.put(at, 0xE2000000);
    rig.put(at + 4, 0x00800000 | 1u << 16 | 1u << 13 | 0x3F);
    rig.put(at + 8, textures[k]);
    const float corners[3][2] = {{0, 0}, {8, 0}, {0, 8}};
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t v = at + 12 + 24 * c;
      rig.put_float(v, corners[c][0]);
      rig.put_float(v + 4, corners[c][1]);
      rig.put_float(v + 8, 1.0f);
      rig.put_float(v + 12, corners[c][0] / 8);
      rig.put_float(v + 16, corners[c][1] / 8);
      rig.put(v + 20, 0xFFFFFFFF);
    }
  }
  lay_out_list(rig, uint32_t(textures.size()), [](uint32_t k) { return entry(0x20, 3, 32 * k); });
}

// A 1024 x 1024 texture of 32-bit texels in row order at `address`: 4 MB of
// video RAM and 4 MB as an image.
constexpr uint32_t big_texture(uint32_t address) { return 5u << 27 | 1u << 26 | address / 32; }
constexpr uint64_t big_image = 4u << 20;

// What the drawings do with a scene's images (drops first; an image that
// the same hand-over drops is made no texture) and the bytes their textures
// take on the card.
struct Card {
  std::unordered_map<uint32_t, uint64_t> textures;
  uint64_t bytes = 0;

  void draw(const PmxScene& scene) {
    for (uint32_t key : scene.dropped_images) {
      auto it = textures.find(key);
      if (it == textures.end()) continue;
      bytes -= it->second;
      textures.erase(it);
    }
    for (const auto& image : scene.images) {
      if (std::find(scene.dropped_images.begin(), scene.dropped_images.end(), image->key) !=
          scene.dropped_images.end())
        continue;
      uint64_t b = 0;
      for (const auto& level : image->levels) b += level.size();
      textures[image->key] = b;
      bytes += b;
    }
    for (const PmxDraw& d : scene.draws)
      if (d.image != 0) EXPECT_EQ(textures.count(d.image), 1u) << "a draw names an image the card has not";
  }
};

// Four hundred strips, each naming another 1024 x 1024 texture (the textures
// overlap in video RAM: each starts 32 bytes after the one before). Made
// whole they would be 1.6 GB of images a scene, and as much on the card.
// Past 256 MB the strips are drawn untextured; scene after scene the same 64
// images are drawn.
TEST(PmxSceneHostile, StripsOfEverNewTexturesStayWithinTheImageBudget) {
  constexpr uint32_t strips = 400;
  HostileRig rig(tex_params, tex_regions);
  std::vector<uint32_t> textures;
  for (uint32_t k = 0; k < strips; ++k) textures.push_back(big_texture(0x100000 + 32 * k));
  lay_out_textured(rig, textures);
  constexpr uint32_t fitting = PmxSceneBuilder::new_image_bytes / big_image;
  EXPECT_EQ(fitting, 64u);

  LogLines log;
  Card card;
  const long before = peak_resident_megabytes();
  finish_within(60s, "three scenes of 400 textures", [&] {
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      rig.builder.make_scene(0x014, 0);
      // The front end takes the scene; the drawing makes its textures.
      const PmxScene taken = std::move(rig.builder.scene);
      card.draw(taken);
      EXPECT_LE(card.bytes, PmxSceneBuilder::image_cache_bytes);
      ASSERT_EQ(taken.draws.size(), strips);
      for (uint32_t k = 0; k < strips; ++k) {
        // An untextured draw carries no texture codes.
        const PmxDraw& d = taken.draws[k];
        EXPECT_EQ(d.image != 0, k < fitting) << "strip " << k;
        EXPECT_EQ(d.wrap_u, k < fitting ? 2 : 0) << "strip " << k;
        EXPECT_EQ(d.filter, k < fitting ? 1 : 0) << "strip " << k;
      }
      EXPECT_EQ(taken.images.size(), frame == 0 ? fitting : 0u);
      EXPECT_TRUE(taken.dropped_images.empty());
    }
  });
  EXPECT_LT(peak_resident_megabytes() - before, 1024);
  EXPECT_EQ(log.text(),
            "pmx1 3D: the images of a scene pass 256 MB: its other textured strips are drawn untextured\n");
}

// Each scene draws sixteen other 1024 x 1024 textures (64 MB): four scenes
// fill the cache, and from the fifth on the images used longest ago are
// dropped, in a batch down to three quarters of the budget, and handed to the
// drawing to delete. Every draw stays textured.
TEST(PmxSceneHostile, TheImagesUsedLongestAgoLeaveAFullCache) {
  HostileRig rig(tex_params, tex_regions);
  LogLines log;
  Card card;
  std::vector<std::vector<uint32_t>> keys;  // image keys of each scene, in draw order
  for (uint32_t frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    std::vector<uint32_t> textures;
    for (uint32_t k = 0; k < 16; ++k) textures.push_back(big_texture(0x100000 + 32 * (16 * frame + k)));
    lay_out_textured(rig, textures);
    rig.builder.make_scene(0x014, 0);
    const PmxScene taken = std::move(rig.builder.scene);
    card.draw(taken);
    EXPECT_LE(card.bytes, PmxSceneBuilder::image_cache_bytes);
    ASSERT_EQ(taken.draws.size(), 16u);
    keys.emplace_back();
    for (const PmxDraw& d : taken.draws) {
      EXPECT_NE(d.image, 0u);
      EXPECT_EQ(d.wrap_u, 2);
      keys.back().push_back(d.image);
    }
    if (frame < 4) EXPECT_TRUE(taken.dropped_images.empty());
    if (frame == 4) {
      // The first new image finds 256 MB held: 17 images go (all sixteen of
      // the first scene and the first of the second) to leave room for it
      // in 192 MB; the fifteen after it fit.
      std::vector<uint32_t> dropped = keys[0];
      dropped.push_back(keys[1][0]);
      EXPECT_EQ(taken.dropped_images, dropped);
      EXPECT_EQ(card.bytes, (64u - 17 + 16) * big_image);
    }
  }
  EXPECT_EQ(log.text(), "pmx1 3D: the images pass 256 MB: those used longest ago are dropped\n");
  EXPECT_EQ(rig.builder.cached_image_bytes, card.bytes);
}

// A texture named by a strip: its shading and texture words.
struct Named {
  uint32_t shading, texture;
};

// Strips as small as the strip budget allows, twelve words each: the three
// parameter words and three vertices of x, y and 1/W (zeros; the texture
// coordinates and colour are read from the words after). Strip k draws one
// triangle with named[k]. A scene reads 2^21 / 12 of them.
constexpr uint32_t small_strips = PmxSceneBuilder::scene_strip_words / 12;
void lay_out_small_strips(HostileRig& rig, const std::vector<Named>& named) {
  for (uint32_t k = 0; k < named.size(); ++k) {
    const uint32_t at = tex_params + 48 * k;
    rig.put(at, 0xE2000000);
    rig.put(at + 4, named[k].shading);
    rig.put(at + 8, named[k].texture);
  }
  lay_out_list(rig, uint32_t(named.size()), [](uint32_t k) { return entry(0x20, 0, 12 * k); });
}

// 1024 x 1024 (the sizes in the shading word's low six bits) and 32 x 32.
constexpr uint32_t shading_1024 = 0x3F, shading_32 = 2u << 3 | 2;
// A 32 x 32 texture of 565 texels, twiddled: 2 KB of video RAM, a 4 KB
// image.
constexpr uint32_t small_texture(uint32_t address) { return 1u << 27 | address / 32; }

// The board's page stamps when nothing is written: every texture checked is
// unchanged, so only new textures are hashed.
void nothing_written(PmxSceneBuilder& builder) {
  builder.unchanged_since = [](uint32_t, uint32_t, uint64_t) { return true; };
  builder.stamp = [](uint32_t, uint32_t) { return uint64_t{1}; };
}

uint64_t hashed(const PmxSceneBuilder& builder) {
  return PmxSceneBuilder::scene_hash_bytes - builder.hash_bytes_left;
}

// Every strip a scene can read names a texture of its own that the image
// budgets refuse. A refusal must cost a look-up, frame after frame: hashing
// each 4 MB texture before the budget refused it took a minute a frame, and
// a cache full of this scene's images was walked again for each refusal.
struct RefusalCase {
  const char* what;
  Named (*named)(uint32_t k);
  uint32_t made;   // images that fit the first frame, drawn by the first strips
  uint64_t range;  // video RAM bytes of each of them
  uint64_t image;  // and image bytes
};

const RefusalCase refusal_cases[] = {
    {"textures of 4 MB, each at its own address",
     [](uint32_t k) {
       return Named{shading_1024, big_texture(0x200000 + 32 * k)};
     },
     64, 4u << 20, big_image},
    // 65,536 images of 4 KB fill the cache and are all used in every scene.
    {"textures of 4 MB after 65,536 small ones",
     [](uint32_t k) {
       return k < 65536 ? Named{shading_32, small_texture(0x200000 + 32 * k)}
                        : Named{shading_1024, big_texture(0x200000 + 32 * k)};
     },
     65536, 2048, 4096},
};

TEST(PmxSceneHostile, TexturesPastTheImageBudgetsAreRefusedForALookUp) {
  for (const RefusalCase& c : refusal_cases) {
    SCOPED_TRACE(c.what);
    HostileRig rig(tex_params, tex_regions);
    nothing_written(rig.builder);
    std::vector<Named> named;
    for (uint32_t k = 0; k < small_strips; ++k) named.push_back(c.named(k));
    lay_out_small_strips(rig, named);
    EXPECT_EQ(c.made * c.image, PmxSceneBuilder::new_image_bytes);

    LogLines log;
    // A frame of the board has 17 ms; hashing every texture took a minute.
    finish_within(30s, c.what, [&] {
      for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        rig.builder.make_scene(0x014, 0);
        // Only the textures made are hashed, and only when they are new.
        EXPECT_EQ(hashed(rig.builder), frame == 0 ? c.made * c.range : 0u);
        const PmxScene taken = std::move(rig.builder.scene);
        EXPECT_EQ(taken.images.size(), frame == 0 ? c.made : 0u);
        EXPECT_TRUE(taken.dropped_images.empty());
        ASSERT_EQ(taken.draws.size(), small_strips);
        uint32_t wrong = 0;
        for (uint32_t k = 0; k < small_strips; ++k) wrong += (taken.draws[k].image != 0) != (k < c.made);
        EXPECT_EQ(wrong, 0u) << "draws textured other than the first " << c.made;
      }
    });
    EXPECT_EQ(log.text(),
              "pmx1 3D: the images of a scene pass 256 MB: its other textured strips are drawn untextured\n");
  }
}

// Strips of textures 8 texels wide and 1024 high in rows of the stride
// register's 2,016 texels, each at its own address: 8 MB of video RAM for an
// image of 32 KB, so the image budgets take thousands and their hashing is
// what costs. A scene hashes at most 512 MB: the first 65 textures are made,
// the rest drawn untextured. In the next scene the strips name the textures
// the other way round (and with no page stamps every texture seen is checked
// again): the 65 new textures first spend the budget, and those of the first
// scene keep their images unchecked.
TEST(PmxSceneHostile, TheTexturesOneSceneHashesStayWithinItsBudget) {
  constexpr uint32_t strips = 60000;
  constexpr uint32_t shading_8_by_1024 = 7;
  constexpr uint64_t range = 4 * 1024 * 2016;  // 32-bit texels
  auto stride_texture = [](uint32_t k) { return 5u << 27 | 1u << 26 | 1u << 25 | (0x200000 / 32 + k); };
  constexpr uint32_t checked = PmxSceneBuilder::scene_hash_bytes / range;
  EXPECT_EQ(checked, 65u);
  HostileRig rig(tex_params, tex_regions);
  rig.regs.reg3d[0x0E4 >> 2] = 63;
  std::vector<Named> named;
  for (uint32_t k = 0; k < strips; ++k) named.push_back({shading_8_by_1024, stride_texture(k)});
  lay_out_small_strips(rig, named);

  LogLines log;
  std::vector<uint32_t> first_keys;
  // Hashing all 60,000 textures took most of a minute.
  finish_within(30s, "two scenes of 60,000 textures of 8 MB", [&] {
    rig.builder.make_scene(0x014, 0);
    EXPECT_EQ(hashed(rig.builder), checked * range);
    PmxScene taken = std::move(rig.builder.scene);
    ASSERT_EQ(taken.draws.size(), strips);
    EXPECT_EQ(taken.images.size(), checked);
    for (uint32_t k = 0; k < strips; ++k) {
      EXPECT_EQ(taken.draws[k].image != 0, k < checked) << "strip " << k;
      if (k < checked) first_keys.push_back(taken.draws[k].image);
    }

    std::reverse(named.begin(), named.end());
    lay_out_small_strips(rig, named);
    rig.builder.make_scene(0x014, 0);
    EXPECT_EQ(hashed(rig.builder), checked * range);
    taken = std::move(rig.builder.scene);
    ASSERT_EQ(taken.draws.size(), strips);
    EXPECT_EQ(taken.images.size(), checked);
    EXPECT_TRUE(taken.dropped_images.empty());
    for (uint32_t k = 0; k < strips; ++k) {
      SCOPED_TRACE(k);
      const uint32_t image = taken.draws[k].image;
      if (k < checked) {
        EXPECT_NE(image, 0u);
        EXPECT_EQ(std::count(first_keys.begin(), first_keys.end(), image), 0);
      } else if (k >= strips - checked) {
        EXPECT_EQ(image, first_keys[strips - 1 - k]);
      } else {
        EXPECT_EQ(image, 0u);
      }
    }
  });
  EXPECT_EQ(log.text(),
            "pmx1 3D: the textures a scene hashes pass 512 MB: its other new textures are drawn untextured, "
            "and rewritten ones keep their images\n");
}

// Renders back to back: the scenes of one frame do at most one whole
// scene's work, and the renders after that build nothing but still raise
// the chip's render-done interrupt; the frame keeps the last scene built
// and the next frame builds again. Scenes at their list budget take two a
// frame; empty scenes, which cost little but a fixed share, about a
// thousand. A builder never given a frame was bound scene by scene only
// (the first test above builds ten hostile scenes in a row).
struct BackToBackCase {
  const char* what;
  void (*lay_out)(HostileRig& rig);
  uint32_t renders;  // a frame's
  size_t vertices;   // of each scene built
  uint32_t built;    // scenes a frame
};

const BackToBackCase back_to_back_cases[] = {
    {"65,536 tiles whose lists link back into themselves",
     [](HostileRig& rig) {
       constexpr uint32_t opaque = 0x300000, translucent = 0x300040;
       for (uint32_t i = 0; i < 15; ++i) {
         rig.put(opaque + 4 * i, entry(0x20, 1, 16 * i));
         rig.put(translucent + 4 * i, entry(0x20, 1, 16 * (15 + i)));
       }
       rig.put(opaque + 60, link | opaque);
       rig.put(translucent + 60, link | translucent);
       put_every_tile([&](uint32_t at, uint32_t word) { rig.put(at, word); }, tex_regions, opaque,
                      translucent);
     },
     100000, 30 * 3, 2},
    {"one tile and no list",
     [](HostileRig& rig) {
       rig.put(tex_regions, 0x80000000);
       for (uint32_t h = 1; h <= 4; ++h) rig.put(tex_regions + 4 * h, empty_list);
     },
     5000, 0, 1023},
};

TEST(PmxSceneHostile, TheScenesOfAFrameStayWithinOneScenesWork) {
  LogLines log;
  for (const BackToBackCase& c : back_to_back_cases) {
    SCOPED_TRACE(c.what);
    HostileRig rig(tex_params, tex_regions);
    c.lay_out(rig);
    // Each render takes about 4 ms at its list budget: 100,000 took minutes.
    finish_within(30s, c.what, [&] {
      for (uint32_t frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        rig.builder.begin_frame();
        const uint32_t first = rig.builder.scene_number;
        for (uint32_t r = 0; r < c.renders; ++r) {
          rig.regs.pending_irq = 0;
          rig.builder.make_scene(0x014, 0);
          ASSERT_EQ(rig.regs.pending_irq, 0x80u) << "render " << r;
        }
        EXPECT_EQ(rig.builder.scene_number - first, c.built);
        // The work of one scene, a share of the frame's.
        const uint64_t work = rig.builder.scene_work();
        EXPECT_EQ(c.built, (PmxSceneBuilder::frame_work + work - 1) / work);
        EXPECT_EQ(rig.builder.scene.vertices.size(), c.vertices);
        EXPECT_TRUE(rig.builder.scene.fresh);
      }
    });
  }
  const std::string told =
      "pmx1 3D: the renders of a frame past one whole scene's work are not built: the frame shows the last "
      "scene built\n";
  // Once in the process.
  const std::string text = log.text();
  size_t times = 0;
  for (size_t at = text.find(told); at != std::string::npos; at = text.find(told, at + 1)) ++times;
  EXPECT_EQ(times, 1u) << text;
}

}  // namespace
}  // namespace vesk::test

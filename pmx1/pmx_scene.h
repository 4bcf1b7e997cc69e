#pragma once

// The pmx1's 3D scene builder. When a thread starts a render (3D register
// 0x014), the Neon 250 would rasterise what its TA left in video RAM: a
// region array of screen tiles, per-tile object lists naming triangle
// strips, the strips' parameter words and vertices, and textures. The
// builder reads all of it at once and makes one PmxScene of screen-space
// triangles in drawing order, grouped into draws, with every texture made
// into an RGBA image cached across scenes. It emulates no pixel: depth test,
// blending, fog and filtering go to the drawing as codes.

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "drawing/pmx_scene.h"
#include "pmx1/pmx1_registers.h"

namespace vesk {

// One triangle of the scene being built: its strip's three parameter words,
// its corners, and its flags.
struct PmxTriangle {
  uint32_t polygon, shading, texture;
  PmxVertex corner[3];
  uint8_t blend;   // from a translucent list
  uint8_t native;  // drawn with the native-2D variant
  uint8_t sorted;  // ordered by the builder or the card: writes no depth
  uint8_t list;    // fragments go to the card's per-pixel lists
};

// A point where two screen triangles overlap by at least a quarter pixel
// (the mean of their clipped overlap's corners), or x = -1 when they do not.
std::pair<double, double> overlap_triangles(const PmxTriangle& a, const PmxTriangle& b);

class PmxSceneBuilder {
 public:
  // Warning bits of `told`, one per message.
  static constexpr uint32_t told_passes = 0x01, told_pass_bits = 0x02, told_modifier = 0x04,
                            told_clear_z = 0x08, told_two_lists = 0x10, told_list_loop = 0x20,
                            told_scene_budget = 0x40, told_images_dropped = 0x80, told_untextured = 0x100,
                            told_hash_budget = 0x200, told_frame_spent = 0x400;
  static constexpr uint32_t strip_index_count = 1u << 21;
  // The most words of video RAM one scene reads, for the region array and
  // the object lists, and again for the strips: 8 MB each, a quarter of the
  // board's video RAM. A busy scene of the chip (some 100,000 triangles,
  // about twice what it can draw in a frame) reads about 1M words of strips
  // and fewer of lists; past the budget the lists are taken as ended. Without
  // it, lists of 65,536 tiles each linking back into itself cost hours a
  // scene, and their strips could make gigabytes of triangles.
  static constexpr uint32_t scene_list_words = 1u << 21;
  static constexpr uint32_t scene_strip_words = 1u << 21;
  // An image not used for more scenes than this is dropped.
  static constexpr uint32_t image_lifetime = 600;
  // Bytes of the RGBA images that the cache holds (the drawing keeps a
  // texture of each on the card), and bytes of the images made since the
  // front end last took the scene (held until the drawing has made their
  // textures): 256 MB each, eight times the video RAM. Textures filling the
  // whole video RAM make 85 MB of images with their mip levels at 16 bits a
  // texel; only VQ textures (4 texels a byte) make more. Each strip naming
  // another 1024 x 1024 texture would otherwise cost 8 MB, without end.
  // Past the cache's budget the images used longest ago are dropped; an image
  // that still does not fit is not made and its strip is drawn untextured.
  static constexpr uint64_t image_cache_bytes = 256u << 20;
  static constexpr uint64_t new_image_bytes = 256u << 20;
  // The most bytes of textures one scene hashes to learn whether they
  // changed (a new texture, or one with a page written since it was
  // checked): 512 MB, sixteen times the video RAM, so that a scene that makes
  // its whole 256 MB of new images from 1024 x 1024 textures is not cut. A
  // stride texture 8 texels wide covers 8 MB of video RAM for a 32 KB image:
  // without this, a scene of such strips hashed gigabytes. Past it a new
  // texture is not made (drawn untextured) and a changed one keeps its image
  // until a later scene checks it.
  static constexpr uint64_t scene_hash_bytes = 512u << 20;
  // The work the scenes of one frame may do, counted in words read: every
  // word of lists and strips, 16 bytes hashed (about as long as a word of
  // lists takes), a 4 KB page whose write stamp is checked, an image the
  // cache holds after a scene (each is aged then), and scene_fixed_work for
  // each scene. A frame may do as much as one scene that reads its whole
  // budgets, or a thousand empty ones; a render begun once the frame's work
  // is spent is not built (the chip's render-done interrupt is raised all the
  // same) and the frame shows the last scene built. A game renders once a
  // frame; a program that rendered every few ops, each scene at its budgets,
  // took half an hour a frame.
  static constexpr uint64_t frame_work = uint64_t{scene_list_words} + scene_strip_words;
  static constexpr uint64_t scene_fixed_work = 4096;
  static constexpr uint64_t hash_bytes_per_work = 16;

  struct CacheEntry {
    uint32_t image;      // PmxImage::key
    uint64_t hash;       // content hash of the texture's bytes
    uint32_t last_used;  // scene_number of the last use
    uint64_t stamp;      // write stamp of its pages when last checked
    uint32_t bytes;      // the image's RGBA bytes, every level
  };

  // `vram` is the board's video RAM (not owned). Allocates the 4 MB of strip
  // marks; a failure to allocate goes on to the caller.
  explicit PmxSceneBuilder(std::span<const unsigned char> vram);
  PmxSceneBuilder(const PmxSceneBuilder&) = delete;
  PmxSceneBuilder& operator=(const PmxSceneBuilder&) = delete;

  // Called after every complete 3D-register write; builds a scene when the
  // index is 0x014 (the value is not used). Needs `registers`.
  void make_scene(uint32_t index, uint32_t value);
  // Called by the owner at the start of each of its frames: the frame's
  // scenes may do frame_work. A builder never given a frame (a test, a tool)
  // is bounded scene by scene only.
  void begin_frame() { frame_work_left = frame_work; }

  // Orders the translucent triangles from `first` to the end of `triangles`
  // farthest first and marks them sorted.
  void sort_pass(uint32_t first);

  // The image key of a textured draw, making or re-making its image when its
  // key is new or its bytes changed; 0 (untextured) when the image does not
  // fit the budgets.
  uint32_t image_of(uint32_t shading, uint32_t texture);
  // Drops the images not used for more than image_lifetime scenes.
  void expire_images();
  // Drops cached images used before this scene, those used longest ago
  // first, until `bytes` more fit in three quarters of the budget (so that
  // dropping comes in batches); false when not even all of them make room.
  bool make_room(uint64_t bytes);
  // The work of the scene built last, as frame_work counts it.
  uint64_t scene_work() const;

  // Members in this order.
  std::span<const unsigned char> vram;
  // The core's register block (3D registers and pending interrupt bits); the
  // board points it at its Pmx1Core's before the first render.
  Pmx1Registers* registers = nullptr;
  // True when no 4 KB page of [begin, end) was written since `stamp`.
  std::function<bool(uint32_t begin, uint32_t end, uint64_t stamp)> unchanged_since;
  // Marks the pages of [begin, end) seen now; the stamp to keep.
  std::function<uint64_t(uint32_t begin, uint32_t end)> stamp;
  std::vector<PmxTriangle> triangles;
  uint32_t scale = 1;         // the drawing's internal resolution factor
  uint32_t upscale_mode = 0;  // 0 raw, 1 snap, 2 native
  bool list_fragments = false;
  uint32_t texture_stride = 640;  // (3D register 0x0E4 & 0x3F) x 32
  PmxScene scene;
  std::unordered_map<uint64_t, CacheEntry> images;
  // Key of the next image. 1 at construction; an owner that wants keys unique
  // across builders seeds it and takes it back.
  uint32_t next_image = 1;
  uint32_t last_words[3] = {};
  uint32_t scene_number = 0;
  uint32_t told = 0;
  // Per parameter word index: bits 0-5 the triangle mask (bit 5 triangle 0),
  // bits 6-8 skip and bit 9 shadow of the first entry naming it, bits 10-15
  // its (pass, list) pair + 1. 0 between scenes.
  std::vector<uint16_t> strip_marks;
  // Pass p's opaque strips in list 2p, its translucent strips in 2p + 1.
  std::vector<uint32_t> strips[16];
  // Words the scene being built may still read (scene_list_words and
  // scene_strip_words at its start).
  uint32_t list_words_left = 0;
  uint32_t strip_words_left = 0;
  // Bytes the scene being built may still hash (scene_hash_bytes at its
  // start), and the 4 KB pages whose stamps it checked.
  uint64_t hash_bytes_left = 0;
  uint64_t pages_checked = 0;
  // Work the scenes of this frame may still do; without frames, no bound.
  uint64_t frame_work_left = UINT64_MAX;
  // Bytes of the images in `images`, and of those in PmxScene::images.
  uint64_t cached_image_bytes = 0;
  uint64_t pending_image_bytes = 0;
  // Texture keys refused an image in this scene: their other draws are
  // untextured too, without another try.
  std::unordered_set<uint64_t> refused_images;
  // make_room found no image of an earlier scene left in this scene: every
  // image cached was used in it, so only the counts decide.
  bool no_older_images = false;

 private:
  uint32_t reg(uint32_t byte_index) const { return registers->reg3d[(byte_index >> 2) & 0x1FF]; }
  uint32_t word(uint32_t address) const;
  void tell(uint32_t bit, const char* text);
  // The same, once in the life of the process as well: a board's builder is
  // made again at each reset of the content.
  void tell_in_process(uint32_t bit, const char* text);
  // Takes `words` from a budget: false, with the warning told, when it has
  // not that many left (it is then spent).
  bool spend(uint32_t& left, uint32_t words);
  // The number of passes found; each pass's control word.
  uint32_t walk_regions(uint32_t (&pass_control)[8]);
  void walk_list(uint32_t head, uint32_t pair);
  void make_triangles(uint32_t strip, uint16_t mark, bool translucent);
  void make_draws();
  // Whether a new image of `bytes` fits the budgets (making room in the
  // cache); when not, the key is refused for the rest of the scene.
  bool image_fits(uint64_t key, uint64_t bytes);
};

}  // namespace vesk

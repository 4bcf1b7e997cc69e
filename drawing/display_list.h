#pragma once

// One frame's scene as the GPU's command processor builds it and the renderer
// draws it: tables of viewports, modelviews, materials, texture heads and
// lightsets, the meshes grouped by viewport group and polygon type, their
// vertices and triangle indices.
//
// Every record is a plain value without pointers, and every byte of it is a
// named field (the spare bytes are explicit and stay zero): the appender drops
// a record equal to the last one of its table by comparing the bytes.
//
// The GPU keeps three lists. The board thread appends to the current one
// while the frontend's thread draws the one filled before; the front end
// rotates them once a frame while the board thread is idle. A reader holds the
// views (pointer and count pairs) only while the command processor does not
// append to that list: a growing store moves.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vesk {

// One viewport as a mesh uses it.
struct GpuViewport {
  // Left, right, bottom, top (signed 16-bit values of the clip XY form: the
  // low halves of its third and fourth words, then their high halves, so
  // that its third word holds left and bottom and its fourth right and top),
  // then the far and near values of the clip Z form. The drawing scissors to
  // rows 480 - top to 480 - bottom of its picture, whose first row is the
  // screen's last: on the screen the rectangle spans columns left to right
  // and rows bottom to top counted from the top, as the offset's y counts.
  float clip[6];
  float f2;         // the clip Z form's third value
  float offset[2];  // x, y
  // The depth form's second value, then its first.
  float depth_range[2];
  float depth_queue_p;
  float depth_queue_q;
  uint8_t depth_queue_colour[4];  // the first three are the fog colour
  uint32_t depth_function;        // 0-7; the viewport group of its meshes
  uint32_t depth_queue_type;      // 0-7
  uint32_t depth_queue_behind;    // 0 or 1
  uint32_t depth_queue_unknown;   // 0 or 1
  uint8_t clear_colour[4];        // R, G, B, and 0 or 255
  uint16_t ambient[3];
  uint16_t spare;  // zero
  uint32_t flags;  // kViewport* below: which parts were set

  static constexpr uint32_t kClipZ = 0x01;
  static constexpr uint32_t kClipXy = 0x02;
  static constexpr uint32_t kDepth = 0x04;
  static constexpr uint32_t kDepthQueue = 0x08;
  static constexpr uint32_t kAmbient = 0x10;
  static constexpr uint32_t kClearColour = 0x20;

  // A debug text (a static buffer, overwritten by the next call).
  const char* describe() const;
};
static_assert(sizeof(GpuViewport) == 88);
static_assert(offsetof(GpuViewport, depth_queue_colour) == 52);
static_assert(offsetof(GpuViewport, clear_colour) == 72);
static_assert(offsetof(GpuViewport, flags) == 84);

// Three axis vectors (fourth component 0), then the translation (fourth
// component 1). Vertices are in model space; the drawing applies the matrix.
struct GpuModelview {
  float m[4][4];
};
static_assert(sizeof(GpuModelview) == 64);

struct GpuMaterial {
  uint8_t diffuse[3];   // R, G, B
  uint8_t ambient[3];   // R, G, B
  uint8_t specular[4];  // R, G, B, shininess
  uint16_t unknown[3];  // the colour instruction's unnamed form
  // Instruction words kept whole, named by the forms that carry them:
  // 081 no known use; 881 the material flags (bits 16-17 shading mode, 18
  // zblend, 19 textured, 20 alpha, 21 highlight, 22 y, 23 x, 24-31 a byte X);
  // A81 bits 16-17 the blending mode; C81 bit 21 and bits 16-20, unnamed.
  uint32_t word_081;
  uint32_t word_881;
  uint32_t word_a81;
  uint32_t word_c81;
  uint32_t flags;  // which parts were set

  static constexpr uint32_t kDiffuse = 0x01;
  static constexpr uint32_t kAmbient = 0x02;
  static constexpr uint32_t kSpecular = 0x04;
  static constexpr uint32_t kUnknown = 0x08;
  static constexpr uint32_t k081 = 0x10;
  static constexpr uint32_t k881 = 0x20;
  static constexpr uint32_t kA81 = 0x40;
  static constexpr uint32_t kC81 = 0x80;
};
static_assert(sizeof(GpuMaterial) == 36);
static_assert(offsetof(GpuMaterial, unknown) == 10);
static_assert(offsetof(GpuMaterial, word_081) == 16);

struct GpuTexhead {
  // The bias form (bias mode and value).
  uint32_t word_0c1;
  // The format form: bits 16-18 width exponent (16 << n texels), 19-21 height
  // exponent, 22-25 wrap (two bits for u, two for v), 26-28 texel format
  // (0 ABGR1555, 1 ABGR4444, 2 I4, 4 LA8), 29-31 mode, bit 14 the
  // texture-coordinate scale.
  uint32_t word_2c1;
  // The slot form: bits 16-23 the column slot (0x80-0xFF, 16 texels each),
  // 24-31 the row slot (0xC0-0xFF), bit 12 the texture RAM bank, bit 23 set
  // for a valid slot.
  uint32_t slot;
  uint32_t flags;  // which forms were set

  static constexpr uint32_t k0C1 = 0x1;
  static constexpr uint32_t k2C1 = 0x2;
  static constexpr uint32_t kSlot = 0x4;

  uint32_t width() const { return 16u << ((word_2c1 >> 16) & 7); }
  uint32_t height() const { return 16u << ((word_2c1 >> 19) & 7); }
  uint32_t format() const { return (word_2c1 >> 26) & 7; }
  uint32_t bank() const { return (slot >> 12) & 1; }
  // The first texel's column and row in its 2048 x 1024 bank.
  uint32_t x() const { return (((slot >> 16) & 0xFF) - 0x80) * 16; }
  uint32_t y() const { return (((slot >> 24) & 0xFF) - 0xC0) * 16; }

  // A debug text (a static buffer, overwritten by the next call).
  const char* describe() const;
};
static_assert(sizeof(GpuTexhead) == 16);

struct GpuLight {
  float position[3];
  float direction[3];
  float attenuation[2];  // p, q
  uint16_t colour[4];    // 10-bit R, G, B; the fourth stays zero
  float spot[3];
  float cone[2];   // cosine of the outer angle, width factor
  uint32_t flags;  // kLight* below

  static constexpr uint32_t kAttenuationSet = 0x0001;
  static constexpr uint32_t kColourSet = 0x0002;
  static constexpr uint32_t kConeMet = 0x0004;
  static constexpr uint32_t kPositionSet = 0x0008;
  static constexpr uint32_t kDirectionSet = 0x0010;
  static constexpr uint32_t kAttenuationTypeShift = 5;  // two bits
  static constexpr uint32_t kAmbientLevelShift = 7;     // four bits
  static constexpr uint32_t kColourBit23 = 0x0800;
  static constexpr uint32_t kSpotSet = 0x1000;
  static constexpr uint32_t kConeOn = 0x2000;
};
struct GpuLightset;
// A debug text of the lights of a lightset that are on, one line each (a
// static buffer, overwritten by the next call).
const char* describe_lights(const GpuLightset& lightset);
static_assert(sizeof(GpuLight) == 64);
static_assert(offsetof(GpuLight, colour) == 32);
static_assert(offsetof(GpuLight, flags) == 60);

struct GpuLightset {
  GpuLight lights[4];
  // Bit 0: the lightset was committed before it was recalled; bits 1-4 set
  // for lights 0-3 that are off.
  uint8_t mask;
  uint8_t spare[3];  // zero
};
static_assert(sizeof(GpuLightset) == 260);

// The attenuation tables of the four lights when the mesh was opened: for each
// table, its entries 0-7, each giving its upper 16 bits, then its lower.
struct GpuLightTable {
  uint16_t points[4][16];
};
static_assert(sizeof(GpuLightTable) == 128);

// One run of triangles with one state.
struct GpuMesh {
  uint32_t first_index;  // position of the first index in the index table
  uint32_t triangles;
  uint32_t open_address;  // the command processor's PC at opening and closing
  uint32_t close_address;
  uint32_t viewport;
  uint32_t modelview;
  uint32_t second_modelview;  // into the modelview table
  uint32_t instances;         // always 1
  uint32_t material;
  uint32_t texhead;
  uint32_t lightset;
  // The signed 11-bit depth-bias field (-1024 to 1023); bit 10 of its integer
  // value asks for both depth families.
  float depth_bias;
  uint32_t pattern;  // five bits
  float alpha;       // the polygon type's alpha (0-1) at opening
  uint32_t sequence;
  uint32_t polygon_type;  // 0-7
};
static_assert(sizeof(GpuMesh) == 64);

struct GpuVertex {
  float position[3];
  // R, G, B of the material in force, then the vertex alpha times the polygon
  // type's alpha (0-255).
  uint8_t diffuse[4];
  // As given; negated in the copy made for a two-sided triangle's back face.
  float normal[3];
  // The material's unnamed colour form, each divided by 255.
  float material_colour[3];
  float texcoord[2];    // u, v, divided by the texture's size
  uint8_t specular[4];  // R, G, B, shininess
  uint8_t ambient[3];
  // Bit 0 = bit 12 of the push word, bit 6 = bit 13 inverted, bit 7 = bit 14
  // inverted.
  uint8_t edge;
};
static_assert(sizeof(GpuVertex) == 56);
static_assert(offsetof(GpuVertex, normal) == 16);
static_assert(offsetof(GpuVertex, texcoord) == 40);
static_assert(offsetof(GpuVertex, specular) == 48);

template <typename T>
inline bool same_record(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

struct DisplayList {
 public:
  static constexpr unsigned kGroups = 8;     // the viewport's depth function
  static constexpr unsigned kPolytypes = 8;  // polygon types
  static constexpr uint32_t kMinimumEntries = 64;

  DisplayList();
  DisplayList(const DisplayList&) = delete;
  DisplayList& operator=(const DisplayList&) = delete;

  // The views readers use.
  const GpuViewport* viewports = nullptr;
  uint32_t viewport_count = 0;
  const GpuModelview* modelviews = nullptr;
  uint32_t modelview_count = 0;
  int32_t last_second_modelview = -1;  // -1 when none
  const GpuMaterial* materials = nullptr;
  uint32_t material_count = 0;
  const GpuTexhead* texheads = nullptr;
  uint32_t texhead_count = 0;
  const GpuLightset* lightsets = nullptr;
  uint32_t lightset_count = 0;
  const GpuLightTable* light_tables = nullptr;  // one per lightset
  const GpuMesh* meshes[kGroups][kPolytypes] = {};
  uint32_t mesh_counts[kGroups][kPolytypes] = {};
  uint32_t mesh_sequence = 0;  // meshes opened so far
  const GpuVertex* vertices = nullptr;
  uint32_t vertex_count = 0;
  const uint32_t* indices = nullptr;  // three per triangle
  uint32_t index_count = 0;
  int32_t last_modelview = -1;  // the modelview appended last; -1 when none

  // Makes the next append to each table fit without moving it (modelviews:
  // two), and refreshes the views.
  void reserve();
  // All counts zero, the stores kept.
  void clear();

  // Appends a record unless it equals the last of its table; the index of the
  // appended or the last record.
  uint32_t add_viewport(const GpuViewport& viewport);
  uint32_t add_material(const GpuMaterial& material);
  uint32_t add_texhead(const GpuTexhead& texhead);
  // Appended when either the lightset or its light table differs.
  uint32_t add_lightset(const GpuLightset& lightset, const GpuLightTable& table);
  // Compared with the record at the last modelview index.
  uint32_t add_modelview(const GpuModelview& modelview);
  // Compared with the record at the last second-modelview index.
  uint32_t add_second_modelview(const GpuModelview& modelview);

  // A zeroed mesh appended to [group][polytype], with its sequence number.
  // Valid until the next mesh of that array is opened.
  GpuMesh& open_mesh(unsigned group, unsigned polytype);
  uint32_t add_vertex(const GpuVertex& vertex);
  void add_triangle(uint32_t a, uint32_t b, uint32_t c);

  // The stores' sizes in entries (for tests of their growth).
  size_t viewport_store() const { return viewport_store_.size(); }
  size_t modelview_store() const { return modelview_store_.size(); }
  size_t mesh_store(unsigned group, unsigned polytype) const { return mesh_store_[group][polytype].size(); }

 private:
  void refresh_views();

  std::vector<GpuViewport> viewport_store_;
  std::vector<GpuModelview> modelview_store_;
  std::vector<GpuMaterial> material_store_;
  std::vector<GpuTexhead> texhead_store_;
  std::vector<GpuLightset> lightset_store_;
  std::vector<GpuLightTable> light_table_store_;
  std::vector<GpuMesh> mesh_store_[kGroups][kPolytypes];
  std::vector<GpuVertex> vertex_store_;
  std::vector<uint32_t> index_store_;
};

}  // namespace vesk

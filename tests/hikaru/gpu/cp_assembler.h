#pragma once

// A small assembler of Hikaru command-processor programs for the tests, so
// that a test reads as instructions rather than hexadecimal. Each method
// appends one instruction (its length follows from its opcode) and returns
// the assembler; labels resolve forward and backward when the program is
// stored.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vesk::test {

// Word 0 bits of a vertex instruction.
namespace vtx {
constexpr uint32_t kWinding = 0x1;
constexpr uint32_t kFan = 0x2;
constexpr uint32_t kTriangle = 7u << 9;  // the push completes a triangle
constexpr uint32_t kTwoSided = 1u << 23;
inline constexpr uint32_t edge(unsigned bits) { return (bits & 7) << 12; }
inline constexpr uint32_t pan(unsigned entry) { return (entry & 3) << 18; }
inline constexpr uint32_t alpha(unsigned a) { return (a & 0xFF) << 24; }
}  // namespace vtx

class CpAssembler {
 public:
  explicit CpAssembler(uint32_t base = 0x48000000) : base_(base) {}

  uint32_t base() const { return base_; }
  uint32_t here() const { return base_ + uint32_t(words_.size() * 4); }
  const std::vector<uint32_t>& words() const { return words_; }

  // The words of one instruction as given (word 0 carries the opcode).
  CpAssembler& raw(std::initializer_list<uint32_t> words);
  CpAssembler& label(const std::string& name);
  uint32_t address(const std::string& name) const;

  // ---- Flow ----
  CpAssembler& nop(uint32_t high_bits = 0);
  CpAssembler& kill();
  // Absolute targets (bytes); `condition` in bits 12-15, `value` in 16-31.
  CpAssembler& jump(uint32_t target, unsigned condition = 0, uint16_t value = 0);
  CpAssembler& jump(const std::string& target, unsigned condition = 0, uint16_t value = 0);
  // A target counted from the jump itself.
  CpAssembler& jump_relative(int32_t delta, unsigned condition = 0, uint16_t value = 0);
  CpAssembler& call(uint32_t target, unsigned condition = 0);
  CpAssembler& call(const std::string& target, unsigned condition = 0);
  CpAssembler& ret(unsigned condition = 0);

  // ---- Viewports ----
  CpAssembler& clip_z(float f, float f2, float n);
  // The clip rectangle (named as the viewport's clip values are: see
  // GpuViewport::clip) and the eye axis's offset on the screen.
  CpAssembler& clip_xy(int16_t left, int16_t right, int16_t bottom, int16_t top, int16_t ox, int16_t oy);
  CpAssembler& depth(unsigned function, float first, float second);
  CpAssembler& depth_queue(unsigned type, bool behind, bool unknown, uint32_t colour, float p, float q);
  CpAssembler& viewport_ambient(uint16_t r, uint16_t g, uint16_t b);
  CpAssembler& clear_colour(uint32_t rgb, bool opaque);
  CpAssembler& viewport_commit(unsigned index);
  CpAssembler& viewport_recall(unsigned index);
  CpAssembler& viewport_push(unsigned index);
  CpAssembler& viewport_pop();

  // ---- Materials and texture heads ----
  CpAssembler& material_colour(unsigned form, uint32_t value);  // forms 0 diffuse, 2 ambient, 4 specular
  CpAssembler& material_unknown(uint16_t a, uint16_t b, uint16_t c);
  CpAssembler& material_word(unsigned form, uint32_t high_bits);  // forms 0, 8, 10, 12
  CpAssembler& material_base(uint32_t base);
  CpAssembler& material_recall(uint32_t index);
  CpAssembler& material_commit(uint32_t index);
  CpAssembler& texhead_word(unsigned form, uint32_t high_bits);  // forms 0 bias, 2 format, 4 slot
  CpAssembler& texhead_format(unsigned width_exp, unsigned height_exp, unsigned format, bool scale = false);
  CpAssembler& texhead_slot(unsigned bank, unsigned column, unsigned row);
  CpAssembler& texhead_base(uint32_t base);
  CpAssembler& texhead_recall(uint32_t index);
  CpAssembler& texhead_commit(uint32_t index);
  CpAssembler& panning(unsigned entry, int16_t u, int16_t v);

  // ---- Lights ----
  CpAssembler& light_diffuse(uint16_t r, uint16_t g, uint16_t b, unsigned ambient = 0);
  CpAssembler& light_attenuation(unsigned type, float p, float q);
  CpAssembler& light_vector(unsigned form, unsigned param, float x, float y, float z);
  CpAssembler& light_commit(unsigned index);
  CpAssembler& lightset_commit(unsigned index, uint16_t l0, uint16_t l1, uint16_t l2, uint16_t l3);
  CpAssembler& lightset_recall(unsigned value, bool with_base, unsigned off_mask = 0);
  CpAssembler& light_table(unsigned table, unsigned entry, uint32_t value);

  // ---- Matrices and level of detail ----
  CpAssembler& modelview_vector(unsigned v, float x, float y, float z, uint32_t extra_bits = 0);
  CpAssembler& lod_vector(float x, float y, float z);
  CpAssembler& lod_threshold(float threshold);
  CpAssembler& lod_sphere(float radius);
  CpAssembler& lod_compare(unsigned form, uint16_t hi, uint16_t lo);

  // ---- Meshes ----
  CpAssembler& polytype(unsigned type, uint8_t alpha);
  CpAssembler& depth_bias(int bias);
  CpAssembler& pattern(unsigned pattern);
  CpAssembler& precision(unsigned exponent);
  CpAssembler& push_position(float x, float y, float z, uint32_t bits = 0);
  CpAssembler& push_position_short(int32_t x, int32_t y, int32_t z, int nx, int ny, int nz,
                                   uint32_t bits = 0);
  CpAssembler& push_all(float x, float y, float z, int16_t u, int16_t v, float nx, float ny, float nz,
                        uint32_t bits = 0);
  CpAssembler& push_texcoords(int16_t u, int16_t v, uint32_t bits = 0);
  CpAssembler& push_texcoords_3(uint16_t texhead, int16_t u0, int16_t v0, int16_t u1, int16_t v1, int16_t u2,
                                int16_t v2);

  // Stores the program little-endian at its base in `memory`, whose first byte
  // is at `memory_base` (0x48000000 for command RAM).
  void store(std::span<uint8_t> memory, uint32_t memory_base = 0x48000000) const;

 private:
  struct Fixup {
    size_t word;
    std::string label;
    bool relative;
  };
  CpAssembler& flow(uint32_t opcode, uint32_t target_words, unsigned condition, uint16_t value,
                    bool relative);

  uint32_t base_;
  std::vector<uint32_t> words_;
  std::map<std::string, uint32_t> labels_;
  std::vector<Fixup> fixups_;
};

}  // namespace vesk::test

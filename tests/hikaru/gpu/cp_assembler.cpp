/*
 * Builds a command-processor program as a vector of 32-bit words. Each instruction method packs
 * its operands into words and hands them to raw, which pads the instruction to the length that
 * word 0's bits 4-5 encode. label records a byte address, and named jumps and calls record a fixup
 * for their target word. store copies the words, writes each label's address divided by four into
 * its fixup, and copies the result into memory at base minus memory_base. A label may therefore be
 * defined before or after the jumps that name it, but it must exist by the time store runs, or the
 * map lookup throws.
 */
#include "cp_assembler.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace vesk::test {

namespace {

// Reinterprets the float's bits unchanged, so a float operand travels as its raw word.
uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }
// Casting through uint16_t first keeps a negative low half from sign-extending over the high half;
// for example halves(-1, 2) gives 0x0002FFFF.
uint32_t halves(int16_t low, int16_t high) {
  return uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16;
}
// Bits 4-5 select 1, 2, 4 or 8 words. For 0x012, (0x12 >> 4) & 3 = 1, giving 2 words; for 0x1AC
// the field is 2, giving 4 words; for 0x1B8 it is 3, giving 8 words.
unsigned length_words(uint32_t w0) { return 1u << ((w0 >> 4) & 3); }

}  // namespace

// w.at(0) throws on an empty list. Supplying more words than the opcode's length throws, and
// supplying fewer pads with zeros, so raw({0x0001FF}) appends eight words.
CpAssembler& CpAssembler::raw(std::initializer_list<uint32_t> words) {
  std::vector<uint32_t> w(words);
  const unsigned n = length_words(w.at(0));
  if (w.size() > n) throw std::logic_error("more words than the opcode's length");
  w.resize(n, 0);
  words_.insert(words_.end(), w.begin(), w.end());
  return *this;
}

CpAssembler& CpAssembler::label(const std::string& name) {
  // A label is the byte address of the next instruction to be appended. Reusing a name overwrites
  // the earlier address, so fixups resolve to the last definition.
  labels_[name] = here();
  return *this;
}

// Throws std::out_of_range for a name that was never labelled.
uint32_t CpAssembler::address(const std::string& name) const { return labels_.at(name); }

// ---- Flow ----

CpAssembler& CpAssembler::nop(uint32_t high_bits) { return raw({0x000 | high_bits}); }
CpAssembler& CpAssembler::kill() { return raw({0x1C2}); }

// Word 0 holds the opcode, bit 11 for relative, condition in bits 12-15 and value in bits 16-31;
// word 1 holds the target in words. For example, jump(0x48000000, 2) gives word 0 = 0x00002012.
CpAssembler& CpAssembler::flow(uint32_t opcode, uint32_t target_words, unsigned condition, uint16_t value,
                               bool relative) {
  return raw(
      {opcode | (relative ? 0x800u : 0u) | (condition & 0xF) << 12 | uint32_t(value) << 16, target_words});
}

CpAssembler& CpAssembler::jump(uint32_t target, unsigned condition, uint16_t value) {
  // Byte targets are divided by four, so the low two bits of an unaligned target are dropped.
  return flow(0x012, target / 4, condition, value, false);
}

CpAssembler& CpAssembler::jump(const std::string& target, unsigned condition, uint16_t value) {
  // words_.size() + 1 is the index of the target word of the instruction about to be appended. The
  // 0 written there is a placeholder that store replaces.
  fixups_.push_back({words_.size() + 1, target, false});
  return flow(0x012, 0, condition, value, false);
}

CpAssembler& CpAssembler::jump_relative(int32_t delta, unsigned condition, uint16_t value) {
  // The division truncates toward zero, and a negative delta is stored in two's complement; a
  // delta of 0x20 becomes 8 words.
  return flow(0x012, uint32_t(delta / 4), condition, value, true);
}

CpAssembler& CpAssembler::call(uint32_t target, unsigned condition) {
  return flow(0x052, target / 4, condition, 0, false);
}

CpAssembler& CpAssembler::call(const std::string& target, unsigned condition) {
  fixups_.push_back({words_.size() + 1, target, false});
  return flow(0x052, 0, condition, 0, false);
}

CpAssembler& CpAssembler::ret(unsigned condition) { return raw({0x082 | (condition & 0xF) << 12}); }

// ---- Viewports ----

CpAssembler& CpAssembler::clip_z(float far, float f2, float near) {
  // Opcode 0x021 has length field 2, so all four words are supplied.
  return raw({0x021, f(far), f(f2), f(near)});
}

CpAssembler& CpAssembler::clip_xy(int16_t left, int16_t right, int16_t bottom, int16_t top, int16_t ox,
                                  int16_t oy) {
  // clip 0-3 come from the low halves of words 2 and 3 (left, right), then
  // their high halves (bottom, top)
  return raw({0x221, halves(ox, oy), halves(left, bottom), halves(right, top)});
}

CpAssembler& CpAssembler::depth(unsigned function, float first, float second) {
  // Only three bits of function survive, and they land at the top of the last word.
  return raw({0x421, f(first), f(second), (function & 7) << 29});
}

CpAssembler& CpAssembler::depth_queue(unsigned type, bool behind, bool unknown, uint32_t colour, float p,
                                      float q) {
  return raw(
      {0x621 | (type & 7) << 18 | uint32_t(behind) << 17 | uint32_t(unknown) << 16, colour, f(p), f(q)});
}

CpAssembler& CpAssembler::viewport_ambient(uint16_t r, uint16_t g, uint16_t b) {
  return raw({0x811u | uint32_t(r) << 16, uint32_t(g) | uint32_t(b) << 16});
}

CpAssembler& CpAssembler::clear_colour(uint32_t rgb, bool opaque) {
  return raw({0x991, (rgb & 0xFFFFFF) | (opaque ? 1u << 24 : 0u)});
}

CpAssembler& CpAssembler::viewport_commit(unsigned index) { return raw({0x004 | (index & 7) << 16}); }
CpAssembler& CpAssembler::viewport_recall(unsigned index) { return raw({0x003 | (index & 7) << 16}); }
CpAssembler& CpAssembler::viewport_push(unsigned index) { return raw({0x2003 | (index & 7) << 16}); }
CpAssembler& CpAssembler::viewport_pop() { return raw({0x4003}); }

// ---- Materials and texture heads ----

CpAssembler& CpAssembler::material_colour(unsigned form, uint32_t value) {
  return raw({0x091 | (form & 0xF) << 8, value});
}

CpAssembler& CpAssembler::material_unknown(uint16_t a, uint16_t b, uint16_t c) {
  return raw({0x691 | uint32_t(a) << 16, uint32_t(b) | uint32_t(c) << 16});
}

CpAssembler& CpAssembler::material_word(unsigned form, uint32_t high_bits) {
  // high_bits is shifted unmasked, so any of its bits above 15 fall off the word.
  return raw({0x081 | (form & 0xF) << 8 | high_bits << 16});
}

CpAssembler& CpAssembler::material_base(uint32_t base) { return raw({0x083 | base << 16}); }
CpAssembler& CpAssembler::material_recall(uint32_t index) { return raw({0x1083 | index << 16}); }
CpAssembler& CpAssembler::material_commit(uint32_t index) { return raw({0x1084 | index << 16}); }

CpAssembler& CpAssembler::texhead_word(unsigned form, uint32_t high_bits) {
  return raw({0x0C1 | (form & 7) << 8 | high_bits << 16});
}

CpAssembler& CpAssembler::texhead_format(unsigned width_exp, unsigned height_exp, unsigned format,
                                         bool scale) {
  return raw(
      {0x2C1 | (scale ? 0x4000u : 0u) | (width_exp & 7) << 16 | (height_exp & 7) << 19 | (format & 7) << 26});
}

CpAssembler& CpAssembler::texhead_slot(unsigned bank, unsigned column, unsigned row) {
  return raw({0x4C1 | (bank & 1) << 12 | (column & 0xFF) << 16 | (row & 0xFF) << 24});
}

CpAssembler& CpAssembler::texhead_base(uint32_t base) { return raw({0x0C3 | base << 16}); }
CpAssembler& CpAssembler::texhead_recall(uint32_t index) { return raw({0x10C3 | index << 16}); }
CpAssembler& CpAssembler::texhead_commit(uint32_t index) { return raw({0x10C4 | index << 16}); }

CpAssembler& CpAssembler::panning(unsigned entry, int16_t u, int16_t v) {
  return raw({0x0D1 | (entry & 3) << 16, halves(u, v)});
}

// ---- Lights ----

CpAssembler& CpAssembler::light_diffuse(uint16_t r, uint16_t g, uint16_t b, unsigned ambient) {
  return raw({0x051 | (ambient & 0xF) << 16,
              uint32_t(r & 0x3FF) | uint32_t(g & 0x3FF) << 10 | uint32_t(b & 0x3FF) << 20});
}

CpAssembler& CpAssembler::light_attenuation(unsigned type, float p, float q) {
  return raw({0x061 | (type & 3) << 16, f(p), f(q)});
}

CpAssembler& CpAssembler::light_vector(unsigned form, unsigned param, float x, float y, float z) {
  return raw({0x161 | (form & 0xF) << 8 | (param & 0xFF) << 12, f(x), f(y), f(z)});
}

CpAssembler& CpAssembler::light_commit(unsigned index) { return raw({0x104 | (index & 0x3FF) << 16}); }

CpAssembler& CpAssembler::lightset_commit(unsigned index, uint16_t l0, uint16_t l1, uint16_t l2,
                                          uint16_t l3) {
  return raw(
      {0x1064 | (index & 0xFF) << 16, uint32_t(l0) | uint32_t(l1) << 16, uint32_t(l2) | uint32_t(l3) << 16});
}

CpAssembler& CpAssembler::lightset_recall(unsigned value, bool with_base, unsigned off_mask) {
  return raw({0x043 | (with_base ? 0x1000u : 0u) | (value & 0xFF) << 16 | (off_mask & 0xF) << 24});
}

CpAssembler& CpAssembler::light_table(unsigned table, unsigned entry, uint32_t value) {
  return raw({0x194 | (table & 3) << 24 | (entry & 0x1F) << 16, value});
}

// ---- Matrices and level of detail ----

CpAssembler& CpAssembler::modelview_vector(unsigned v, float x, float y, float z, uint32_t extra_bits) {
  // Uses the same base opcode as light_vector with form 1. extra_bits is ORed into word 0 unmasked
  // and can overlap the fields already set.
  return raw({0x161 | 1u << 8 | (v & 3) << 16 | extra_bits, f(x), f(y), f(z)});
}

CpAssembler& CpAssembler::lod_vector(float x, float y, float z) { return raw({0x561, f(x), f(y), f(z)}); }
CpAssembler& CpAssembler::lod_threshold(float threshold) { return raw({0x055, f(threshold)}); }
// Clearing the float's low 12 bits makes room for the opcode, so only the radius's upper 20 bits
// are kept.
CpAssembler& CpAssembler::lod_sphere(float radius) { return raw({0x005 | (f(radius) & 0xFFFFF000)}); }

CpAssembler& CpAssembler::lod_compare(unsigned form, uint16_t hi, uint16_t lo) {
  return raw({0x095 | (form & 0xF) << 12, uint32_t(lo) | uint32_t(hi) << 16});
}

// ---- Meshes ----

CpAssembler& CpAssembler::polytype(unsigned type, uint8_t alpha) {
  return raw({0x103 | (type & 7) << 9 | uint32_t(alpha) << 24});
}

CpAssembler& CpAssembler::depth_bias(int bias) {
  // A negative bias is stored as its low 11 bits in two's complement; for example, -1 gives 0x7FF.
  return raw({0x101 | 1u << 8 | (uint32_t(bias) & 0x7FF) << 16});
}
CpAssembler& CpAssembler::pattern(unsigned pattern) {
  return raw({0x101 | 5u << 8 | (pattern & 0x1F) << 16});
}
CpAssembler& CpAssembler::precision(unsigned exponent) {
  return raw({0x101 | 9u << 8 | (exponent & 0xFF) << 16});
}

CpAssembler& CpAssembler::push_position(float x, float y, float z, uint32_t bits) {
  return raw({0x1AC | bits, f(x), f(y), f(z)});
}

CpAssembler& CpAssembler::push_position_short(int32_t x, int32_t y, int32_t z, int nx, int ny, int nz,
                                              uint32_t bits) {
  // Each word holds the coordinate shifted up by 10 above a 10-bit normal component, so the
  // coordinate's top 10 bits are lost.
  auto word = [](int32_t c, int n) { return uint32_t(c) << 10 | (uint32_t(n) & 0x3FF); };
  return raw({0x12C | bits, word(x, nx), word(y, ny), word(z, nz)});
}

CpAssembler& CpAssembler::push_all(float x, float y, float z, int16_t u, int16_t v, float nx, float ny,
                                   float nz, uint32_t bits) {
  // Opcode 0x1B8 is eight words long: the opcode, the position in words 1-3, the packed texture
  // coordinates in word 4 and the normal in words 5-7.
  return raw({0x1B8 | bits, f(x), f(y), f(z), halves(u, v), f(nx), f(ny), f(nz)});
}

CpAssembler& CpAssembler::push_texcoords(int16_t u, int16_t v, uint32_t bits) {
  return raw({0x158 | bits, halves(u, v)});
}

CpAssembler& CpAssembler::push_texcoords_3(uint16_t texhead, int16_t u0, int16_t v0, int16_t u1, int16_t v1,
                                           int16_t u2, int16_t v2) {
  return raw({0x0E8 | uint32_t(texhead) << 16, halves(u0, v0), halves(u1, v1), halves(u2, v2)});
}

void CpAssembler::store(std::span<uint8_t> memory, uint32_t memory_base) const {
  // Fixups are applied to a copy, which keeps the assembler unchanged and lets store be called
  // again.
  std::vector<uint32_t> words = words_;
  for (const Fixup& fix : fixups_) words[fix.word] = labels_.at(fix.label) / 4;
  // The subtraction is done in unsigned 32-bit arithmetic, so a base below memory_base wraps to a
  // large offset.
  const size_t offset = base_ - memory_base;
  // The bounds check throws before any byte is written, so memory is untouched when the program
  // does not fit.
  if (offset + words.size() * 4 > memory.size()) throw std::out_of_range("program past the memory's end");
  std::memcpy(&memory[offset], words.data(), words.size() * 4);
}

}  // namespace vesk::test

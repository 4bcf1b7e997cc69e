/*
 * Checks, without making any Drawing, that each named virtual operation of Drawing sits at the
 * table slot that every implementation and caller is built against, slots 2 through 53 in
 * declaration order. slot_of reads the slot out of a pointer to member. The test pairs each result
 * with its wanted number and its name, so a failure says which operation moved.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "drawing/drawing.h"

namespace vesk {
namespace {

// Both drawings and every caller rely on the slot order of Drawing. A pointer
// to a virtual member holds 1 + the slot's byte offset in the table (the
// Itanium C++ ABI), so the order can be read without an object.
template <typename F>
size_t slot_of(F member) {
  // Under this ABI a pointer to member function is two words: the function word and the this
  // adjustment. The assert stops the build wherever that layout differs, so the reading below
  // never runs on another representation.
  static_assert(sizeof(F) == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  // Copying the bytes reads the representation without casting the pointer to member, which the
  // language does not allow.
  std::memcpy(words, &member, sizeof words);
  // A clear low bit means the first word is a plain function address, so the number computed next
  // has no meaning; the expectation reports that case.
  EXPECT_EQ(words[0] & 1, 1u) << "not a virtual member";
  // Subtracting the 1 leaves the byte offset, and dividing by the pointer size gives the slot: on
  // a 64-bit target set_scale holds 17, and (17 - 1) / 8 = 2.
  return (words[0] - 1) / sizeof(void*);
}

TEST(DrawingSlotsTest, OperationsKeepTheirFixedSlots) {
  struct Slot {
    const char* name;
    size_t got;
    size_t want;
  };
  // Each entry keeps the operation's name beside the two numbers so the failure message below can
  // name it.
  const Slot slots[] = {
      {"set_scale", slot_of(&Drawing::set_scale), 2},
      {"can_draw_native", slot_of(&Drawing::can_draw_native), 3},
      {"can_list_fragments", slot_of(&Drawing::can_list_fragments), 4},
      {"begin_scene", slot_of(&Drawing::begin_scene), 5},
      {"begin_viewport", slot_of(&Drawing::begin_viewport), 6},
      {"begin_polytype", slot_of(&Drawing::begin_polytype), 7},
      {"draw_mesh", slot_of(&Drawing::draw_mesh), 8},
      {"end_polytype", slot_of(&Drawing::end_polytype), 9},
      {"end_scene", slot_of(&Drawing::end_scene), 10},
      {"begin_families", slot_of(&Drawing::begin_families), 11},
      {"begin_translucent", slot_of(&Drawing::begin_translucent), 12},
      {"begin_collecting", slot_of(&Drawing::begin_collecting), 13},
      {"end_collecting", slot_of(&Drawing::end_collecting), 14},
      {"request_count", slot_of(&Drawing::request_count), 15},
      {"read_count", slot_of(&Drawing::read_count), 16},
      {"blend_translucent", slot_of(&Drawing::blend_translucent), 17},
      {"wait_count", slot_of(&Drawing::wait_count), 18},
      {"forget_count", slot_of(&Drawing::forget_count), 19},
      {"size_fragments", slot_of(&Drawing::size_fragments), 20},
      {"fragment_capacity", slot_of(&Drawing::fragment_capacity), 21},
      {"set_cache_folder", slot_of(&Drawing::set_cache_folder), 22},
      {"set_mesh_program_list", slot_of(&Drawing::set_mesh_program_list), 23},
      {"has_mesh_program", slot_of(&Drawing::has_mesh_program), 24},
      {"begin_preparing_programs", slot_of(&Drawing::begin_preparing_programs), 25},
      {"prepare_mesh_program", slot_of(&Drawing::prepare_mesh_program), 26},
      {"end_preparing_programs", slot_of(&Drawing::end_preparing_programs), 27},
      {"programs_read_back", slot_of(&Drawing::programs_read_back), 28},
      {"programs_compiled", slot_of(&Drawing::programs_compiled), 29},
      {"tells_time", slot_of(&Drawing::tells_time), 30},
      {"make_stamp", slot_of(&Drawing::make_stamp), 31},
      {"stamp_ready", slot_of(&Drawing::stamp_ready), 32},
      {"stamp_time", slot_of(&Drawing::stamp_time), 33},
      {"forget_stamp", slot_of(&Drawing::forget_stamp), 34},
      {"flush", slot_of(&Drawing::flush), 35},
      {"end_list", slot_of(&Drawing::end_list), 36},
      {"end_list_blended", slot_of(&Drawing::end_list_blended), 37},
      {"keep_picture", slot_of(&Drawing::keep_picture), 38},
      {"set_layer", slot_of(&Drawing::set_layer), 39},
      {"compose", slot_of(&Drawing::compose), 40},
      {"present", slot_of(&Drawing::present), 41},
      {"final_picture", slot_of(&Drawing::final_picture), 42},
      {"draw_pmx", slot_of(&Drawing::draw_pmx), 43},
      {"prepare_pmx_programs", slot_of(&Drawing::prepare_pmx_programs), 44},
      {"set_pmx_program_list", slot_of(&Drawing::set_pmx_program_list), 45},
      {"set_filter", slot_of(&Drawing::set_filter), 46},
      {"draw_loading_screen", slot_of(&Drawing::draw_loading_screen), 47},
      {"save_pictures", slot_of(&Drawing::save_pictures), 48},
      {"load_pictures", slot_of(&Drawing::load_pictures), 49},
      {"make_texture", slot_of(&Drawing::make_texture), 50},
      {"forget_textures", slot_of(&Drawing::forget_textures), 51},
      {"make_sampler", slot_of(&Drawing::make_sampler), 52},
      {"forget_sampler", slot_of(&Drawing::forget_sampler), 53},
  };
  // EXPECT rather than ASSERT, so one run reports every operation that moved, not just the first.
  for (const Slot& s : slots) EXPECT_EQ(s.got, s.want) << s.name;
}

}  // namespace
}  // namespace vesk

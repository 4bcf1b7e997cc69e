// The command processor's state instructions, each form through an
// assembled program: viewports, materials, texture heads, lights and
// lightsets, matrices, level of detail, mesh and frame settings.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "gpu_fixture.h"

namespace vesk {
namespace {

using test::CpAssembler;
using test::GpuRig;
using test::Ran;

// ---- Viewports ----

TEST(CpViewports, EachFormSetsItsPartOfTheEditedViewport) {
  // Each form sets its own fields of the viewport being edited; together the six forms leave flags
  // at 0x3F.
  CpAssembler p;
  p.clip_z(100.0f, 50.0f, 0.25f);
  p.clip_xy(-10, 20, 300, -400, -5, 7);  // left, right, bottom, top
  p.depth(5, 0.1f, 0.9f);
  p.depth_queue(3, true, false, 0x11223344, 1.5f, -2.0f);
  p.viewport_ambient(1, 2, 0x3FF);
  p.clear_colour(0x0A0B0C, true);
  Ran r(p);
  const GpuViewport& v = r.cp().edited_viewport;
  EXPECT_EQ(v.clip[4], 100.0f);
  EXPECT_EQ(v.f2, 50.0f);
  EXPECT_EQ(v.clip[5], 0.25f);
  EXPECT_EQ(v.clip[0], -10.0f);
  EXPECT_EQ(v.clip[1], 20.0f);
  EXPECT_EQ(v.clip[2], 300.0f);
  EXPECT_EQ(v.clip[3], -400.0f);
  EXPECT_EQ(v.offset[0], -5.0f);
  EXPECT_EQ(v.offset[1], 7.0f);
  // The depth range is kept reversed: the second value first.
  EXPECT_EQ(v.depth_range[0], 0.9f);
  EXPECT_EQ(v.depth_range[1], 0.1f);
  EXPECT_EQ(v.depth_function, 5u);
  EXPECT_EQ(v.depth_queue_type, 3u);
  EXPECT_EQ(v.depth_queue_behind, 1u);
  EXPECT_EQ(v.depth_queue_unknown, 0u);
  // Packed colours are taken low byte first: 0x11223344 gives 0x44 in byte 0 and 0x11 in byte 3.
  EXPECT_EQ(v.depth_queue_colour[0], 0x44);
  EXPECT_EQ(v.depth_queue_colour[3], 0x11);
  EXPECT_EQ(v.depth_queue_p, 1.5f);
  EXPECT_EQ(v.depth_queue_q, -2.0f);
  EXPECT_EQ(v.ambient[0], 1);
  EXPECT_EQ(v.ambient[1], 2);
  EXPECT_EQ(v.ambient[2], 0x3FF);
  // The clear colour 0x0A0B0C is also taken low byte first, with alpha 255, and the same value
  // lands in fb_clear as 0xFF0A0B0C.
  const uint8_t clear[4] = {0x0C, 0x0B, 0x0A, 255};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v.clear_colour[i], clear[i]);
  EXPECT_EQ(v.flags, 0x3Fu);
  EXPECT_EQ(r.cp().fb_clear, 0xFF0A0B0Cu);
}

// Ran runs the whole program each time, so appending a pop and running again shows the pop on top
// of the same pushes.
TEST(CpViewports, CommitRecallPushAndPop) {
  CpAssembler p;
  p.clip_z(1, 1, 1).viewport_commit(1).clip_z(2, 2, 2).viewport_commit(2);
  p.viewport_recall(1).viewport_push(2);  // pushes viewport 1, then 2 is active
  Ran a(p);
  EXPECT_EQ(a.cp().active_viewport.clip[4], 2.0f);
  EXPECT_EQ(a.cp().viewport_count, 1u);
  EXPECT_EQ(a.cp().viewport_stack[0].clip[4], 1.0f);
  p.viewport_pop();
  Ran b(p);
  EXPECT_EQ(b.cp().active_viewport.clip[4], 1.0f);
  EXPECT_EQ(b.cp().viewport_count, 0u);
}

// The 31-push program runs clean; one more push (with a kill after it) stops, and a pop on an
// empty stack stops at the program's first word.
TEST(CpViewportsDeath, ThirtyOnePushesFitAndTheThirtySecondStops) {
  CpAssembler p;
  for (int i = 0; i < 31; ++i) p.viewport_push(0);
  Ran r(p);
  EXPECT_EQ(r.cp().viewport_count, 31u);
  p.viewport_push(0);
  GpuRig rig;
  p.kill();
  rig.start(p);
  EXPECT_DEATH(rig.run(), "FATAL: antarctic: viewport stack full \\(00002003\\)");
  GpuRig empty;
  CpAssembler pop;
  pop.viewport_pop();
  empty.start(pop);
  EXPECT_DEATH(empty.run(), "FATAL: antarctic: viewport stack empty \\(00004003\\) at 48000000");
}

// ---- Materials and texture heads ----

TEST(CpMaterials, ColourAndWordForms) {
  // Colours are taken low byte first (0x00112233 puts 0x33 in diffuse[0]); the word forms keep the
  // whole instruction word, value in the top half, so material_word(8, 0xABCD) keeps 0xABCD0881.
  CpAssembler p;
  p.material_colour(0, 0x00112233).material_colour(2, 0x00445566).material_colour(4, 0x778899AA);
  p.material_unknown(255, 510, 0xFFFF);
  p.material_word(0, 0x1).material_word(8, 0xABCD).material_word(12, 0x21);
  p.raw({0xA91 | 2u << 16, 0xDEADBEEF});  // the blending mode's long form: word 1 dropped
  Ran r(p);
  const GpuMaterial& m = r.cp().material;
  EXPECT_EQ(m.diffuse[0], 0x33);
  EXPECT_EQ(m.diffuse[2], 0x11);
  EXPECT_EQ(m.ambient[0], 0x66);
  EXPECT_EQ(m.specular[0], 0xAA);
  EXPECT_EQ(m.specular[3], 0x77);  // shininess
  EXPECT_EQ(m.unknown[0], 255);
  EXPECT_EQ(m.unknown[1], 510);
  EXPECT_EQ(m.unknown[2], 0xFFFF);
  EXPECT_EQ(m.word_081, 0x10081u);
  EXPECT_EQ(m.word_881, 0xABCD0881u);
  EXPECT_EQ(m.word_c81, 0x210C81u);
  EXPECT_EQ(m.word_a81, 0x20A91u);
  EXPECT_EQ(m.flags, 0xFFu);
}

// Commit and recall both add the base: index 5 with base 0x100 writes slot 0x105, and the recall
// brings 0xAA back over 0xBB.
TEST(CpMaterials, CommitAndRecallThroughTheBase) {
  CpAssembler p;
  p.material_colour(0, 0x0000AA).material_base(0x100).material_commit(5);
  p.material_colour(0, 0x0000BB).material_recall(5);
  Ran r(p);
  EXPECT_EQ(r.rig->material(0x105).diffuse[0], 0xAA);
  EXPECT_EQ(r.cp().material.diffuse[0], 0xAA);
  EXPECT_EQ(r.cp().material_base, 0x100u);
}

// Indices are base plus value with no wrap: 0xFFF0 + 0x20 = 65552 and 0xFFF0 + 0x10 = 65536 are
// both skipped, so slots 0xFFF0-0xFFFF and 0x10 stay empty and the current material keeps 0xAA.
TEST(CpMaterials, IndicesPastTheTableAreWarnedAndSkipped) {
  CpAssembler p;
  p.material_colour(0, 0x0000AA).material_base(0xFFF0).material_commit(0x20).material_recall(0x10);
  p.texhead_base(0xFFFF).texhead_commit(1).texhead_recall(2);
  Ran r(p);
  EXPECT_EQ(r.rig.messages.take(),
            "ERROR: CP: material commit index exceeds MAX (65552 >= 65536), skipping\n"
            "ERROR: CP: material recall index exceeds MAX (65536 >= 65536), skipping\n"
            "ERROR: CP: texhead commit index exceeds MAX (65536 >= 65536), skipping\n"
            "ERROR: CP: texhead recall index exceeds MAX (65537 >= 65536), skipping\n");
  for (uint32_t i = 0xFFF0; i <= 0xFFFF; ++i) EXPECT_EQ(r.rig->material(i).diffuse[0], 0) << i;
  EXPECT_EQ(r.rig->material(0x10).diffuse[0], 0);
  EXPECT_EQ(r.cp().material.diffuse[0], 0xAA);
}

// Base 10 plus 3 commits to slot 13; the word-2 edit after the commit is undone by the recall, so
// the current head must equal slot 13 field for field.
TEST(CpTexheads, FormsCommitRecallAndPanning) {
  CpAssembler p;
  p.texhead_word(0, 0x0123).texhead_format(3, 2, 4, true).texhead_slot(1, 0x90, 0xC8);
  p.texhead_base(10).texhead_commit(3).texhead_word(2, 0).texhead_recall(3);
  p.panning(2, -32, 48);
  Ran r(p);
  const GpuTexhead& t = r.cp().texhead;
  EXPECT_EQ(t.word_0c1, 0x012300C1u);
  EXPECT_EQ(t.word_2c1, 0x2C1u | 0x4000 | 3u << 16 | 2u << 19 | 4u << 26);
  EXPECT_EQ(t.slot, 0x4C1u | 1u << 12 | 0x90u << 16 | 0xC8u << 24);
  EXPECT_EQ(t.flags, 0x7u);
  // Width and height are 16 << exponent: 3 gives 128 and 2 gives 64.
  EXPECT_EQ(t.width(), 128u);
  EXPECT_EQ(t.height(), 64u);
  EXPECT_EQ(t.x(), 0x100u);
  EXPECT_EQ(t.y(), 0x80u);
  EXPECT_TRUE(same_record(r.rig->texhead(13), t));
  EXPECT_EQ(r.cp().panning[2][0], -32);
  EXPECT_EQ(r.cp().panning[2][1], 48);
}

// ---- Lights ----

TEST(CpLights, ColourConeAttenuationAndVectors) {
  // The colour word holds three 10-bit fields at bits 0, 10 and 20; bits 16 up and bit 23 of the
  // instruction show up in flags as 0x9 << 7 and kColourBit23.
  CpAssembler p;
  p.raw({0x051 | 1u << 23 | 0x9u << 16, 0x3FF | 0x155u << 10 | 0x2AAu << 20});
  p.raw({0x451, 0x8000 | 0x8u << 16 | 0x3u << 20});  // cone: cos 1.0, width (1 + 8/16) x 8
  p.light_vector(9, 0x10, 1, 2, 3);                  // position
  // Because attenuation clears position and direction, both are set again after it, and the final
  // position is the second one.
  p.light_attenuation(2, 0.5f, 0.25f);               // clears position and direction
  p.light_vector(9, 0x08, 4, 5, 6);                  // direction
  p.light_vector(11, 0x08, 7, 8, 9);                 // spot
  p.light_vector(9, 0x16, -1, -2, -3);               // position again
  Ran r(p);
  const GpuLight& l = r.cp().light;
  EXPECT_EQ(l.colour[0], 0x3FF);
  EXPECT_EQ(l.colour[1], 0x155);
  EXPECT_EQ(l.colour[2], 0x2AA);
  EXPECT_EQ(l.colour[3], 0);
  EXPECT_EQ(l.cone[0], 1.0f);
  EXPECT_EQ(l.cone[1], 12.0f);
  EXPECT_EQ(l.attenuation[0], 0.5f);
  EXPECT_EQ(l.attenuation[1], 0.25f);
  EXPECT_EQ(l.direction[2], 6.0f);
  EXPECT_EQ(l.spot[0], 7.0f);
  EXPECT_EQ(l.position[1], -2.0f);
  EXPECT_EQ(l.flags, GpuLight::kColourSet | GpuLight::kColourBit23 | 0x9u << 7 | GpuLight::kConeMet |
                         GpuLight::kConeOn | 2u << 5 | GpuLight::kAttenuationSet | GpuLight::kDirectionSet |
                         GpuLight::kSpotSet | GpuLight::kPositionSet);
  EXPECT_EQ(r.rig.messages.take(), "");
}

// The second cone word with bit 24 turns the cone off while leaving it marked as met; the vector
// form with parameter 0x20 is the third instruction, at 48000010 after two 8-byte words.
TEST(CpLights, ConeOffAndUnknownVectorParameters) {
  CpAssembler p;
  p.raw({0x451, 0}).raw({0x451 | 1u << 24, 0}).light_vector(9, 0x20, 1, 1, 1);
  Ran r(p);
  EXPECT_EQ(r.cp().light.flags & GpuLight::kConeOn, 0u);
  EXPECT_EQ(r.cp().light.flags & GpuLight::kConeMet, GpuLight::kConeMet);
  EXPECT_EQ(r.rig.messages.take(), "ERROR: CP @48000010: unhandled light 161 param: 00020961\n");
}

// Light 0 is never committed, so the lightset's third light reads 0; lights 10 and 1023 fill the
// other slots.
TEST(CpLights, LightsetsCommitAndRecallTheirLights) {
  CpAssembler p;
  p.light_diffuse(1, 0, 0).light_commit(10).light_diffuse(2, 0, 0).light_commit(1023);
  p.lightset_commit(4, 10, 1023, 0, 10);
  p.lightset_recall(4, true, 0x5);  // lights 0 and 2 off
  Ran r(p);
  const GpuLightset& s = r.cp().lightset;
  EXPECT_EQ(s.lights[0].colour[0], 1);
  EXPECT_EQ(s.lights[1].colour[0], 2);
  EXPECT_EQ(s.lights[2].colour[0], 0);
  EXPECT_EQ(s.lights[3].colour[0], 1);
  // Bits 24-27 to bits 1-4, XOR the committed mark.
  EXPECT_EQ(s.mask, 0x5 << 1 | 1);
  EXPECT_EQ(r.cp().lightset_table[4].committed, 1);
  EXPECT_EQ(r.cp().lightset_table[4].lights[1], 1023);
}

// Without bit 12 the value is both the new base and the index: entry 2 x v.
TEST(CpLights, RecallWithoutBit12UsesTwiceTheValue) {
  // The value 3 becomes base 3 and entry 6, which is why the lightset is committed at 6.
  CpAssembler p;
  p.light_diffuse(7, 0, 0).light_commit(3).lightset_commit(6, 3, 3, 3, 3);
  p.lightset_recall(3, false);
  Ran r(p);
  EXPECT_EQ(r.cp().lightset_base, 3u);
  EXPECT_EQ(r.cp().lightset.lights[0].colour[0], 7);
  EXPECT_EQ(r.rig.messages.take(), "");
}

// Entry 9 was never committed: all lights read 0, the recall mask still lands in bits 1-4, and one
// error is logged.
TEST(CpLights, ARecallBeforeTheCommitGivesZeroLights) {
  CpAssembler p;
  p.light_diffuse(7, 0, 0).light_commit(0).lightset_recall(9, true, 0xF);
  Ran r(p);
  for (const GpuLight& l : r.cp().lightset.lights) EXPECT_EQ(l.colour[0], 0);
  EXPECT_EQ(r.cp().lightset.mask, 0xF << 1);  // bit 0 (committed) clear
  EXPECT_EQ(r.rig.messages.take(), "ERROR: CP: lightset 9 recalled before it is committed\n");
}

// The recall sets base 200 and index 400; the later commit adds that base, 100 + 200 = 300; both
// exceed 256 and are skipped.
TEST(CpLights, LightsetIndicesPastTheTableAreWarned) {
  CpAssembler p;
  p.lightset_recall(200, false);  // base 200, index 400
  p.lightset_commit(100, 0, 0, 0, 0);
  Ran r(p);
  EXPECT_EQ(r.rig.messages.take(),
            "ERROR: CP: lightset recall index exceeds MAX (400 >= 256), skipping\n"
            "ERROR: CP: lightset commit index exceeds MAX (300 >= 256), skipping\n");
}

// The alpha threshold index comes from bits 16 up of the instruction word (63), the value from its
// second word.
TEST(CpLights, LightTablesAndAlphaThresholds) {
  CpAssembler p;
  p.light_table(3, 31, 0x12345678).raw({0x154 | 63u << 16, 0xCAFE});
  Ran r(p);
  EXPECT_EQ(r.cp().light_tables[3][31], 0x12345678u);
  EXPECT_EQ(r.cp().alpha_thresholds[63], 0xCAFEu);
}

// ---- Matrices ----

TEST(CpMatrices, ModelviewSecondSetAndProduct) {
  // Vector 3 is the translation; column 3 stays (0, 0, 0, 1). Bit 18 routes vector 1 into the
  // second set without touching the modelview.
  CpAssembler p;
  p.modelview_vector(0, 2, 0, 0).modelview_vector(1, 0, 3, 0).modelview_vector(2, 0, 0, 4);
  p.modelview_vector(3, 10, 20, 30);
  p.modelview_vector(1, 9, 9, 9, 1u << 18);  // the second set
  Ran plain(p);
  EXPECT_EQ(plain.cp().modelview[3][3], 1.0f);
  EXPECT_EQ(plain.cp().modelview[1][3], 0.0f);
  EXPECT_EQ(plain.cp().second[1][0], 9.0f);
  EXPECT_EQ(plain.cp().modelview[1][1], 3.0f);
  EXPECT_EQ(plain.cp().product_on, 0u);

  // The product operand B: a swap of x and y and a translation (1, 1, 1);
  // bit 14 turns the product on.
  CpAssembler q = p;
  const uint32_t product = 0x2000, on = 0x4000;
  q.modelview_vector(0, 0, 1, 0, product).modelview_vector(1, 1, 0, 0, product);
  q.modelview_vector(2, 0, 0, 1, product).modelview_vector(3, 1, 1, 1, product | on);
  Ran with(q);
  EXPECT_EQ(with.cp().product_on, 1u);
  const GpuModelview m = with.rig->modelview_in_force();
  // Axis 0 = 0 A0 + 1 A1 + 0 A2 = (0, 3, 0); translation = A0 + A1 + A2 + A3.
  EXPECT_EQ(m.m[0][0], 0.0f);
  EXPECT_EQ(m.m[0][1], 3.0f);
  // Axis 1 of B is (1, 0, 0), so it picks A0 = (2, 0, 0).
  EXPECT_EQ(m.m[1][0], 2.0f);
  EXPECT_EQ(m.m[2][2], 4.0f);
  EXPECT_EQ(m.m[3][0], 12.0f);
  EXPECT_EQ(m.m[3][1], 23.0f);
  EXPECT_EQ(m.m[3][2], 34.0f);
  EXPECT_EQ(m.m[3][3], 1.0f);
  EXPECT_EQ(m.m[0][3], 0.0f);
  // A later plain modelview vector turns the product off.
  q.modelview_vector(0, 2, 0, 0);
  Ran off(q);
  EXPECT_EQ(off.cp().product_on, 0u);
}

// The warnings print the whole instruction word, with the vector index at bit 16 (0x10000 for
// vector 1).
TEST(CpMatrices, UnhandledBitsWarnAndBits12To15IgnoreTheVector) {
  CpAssembler p;
  p.modelview_vector(0, 5, 5, 5, 1u << 19);  // warned, still taken
  p.modelview_vector(1, 6, 6, 6, 0x8000);    // warned and ignored
  Ran r(p);
  EXPECT_EQ(r.cp().modelview[0][0], 5.0f);
  EXPECT_EQ(r.cp().modelview[1][0], 0.0f);
  EXPECT_EQ(r.rig.messages.take(),
            "ERROR: @48000000: unhandled modelview bits 00080161\n"
            "ERROR: @48000010: unhandled modelview bits 00018161\n");
}

// ---- Level of detail ----

TEST(CpLod, TheTestVectorGoesThroughTheModelview) {
  // The scale of 2 and translation (0, 0, 3) turn (1, 2, 2) into (2, 4, 7), whose length is
  // sqrt(69).
  CpAssembler p;
  p.modelview_vector(0, 2, 0, 0).modelview_vector(1, 0, 2, 0).modelview_vector(2, 0, 0, 2);
  p.modelview_vector(3, 0, 0, 3).lod_vector(1, 2, 2);
  Ran r(p);
  EXPECT_EQ(r.cp().lod_vector[0], 2.0f);
  EXPECT_EQ(r.cp().lod_vector[2], 7.0f);
  EXPECT_FLOAT_EQ(r.cp().lod_length, std::sqrt(4.0f + 16.0f + 49.0f));
}

// A sphere test against a viewport of f = f2 = 1 with the clip planes at
// -1 and 1 around the offset 0, near 1: a sphere at the centre and far
// enough is visible; one behind the near plane or off to a side is not.
TEST(CpLod, SphereTest) {
  // Each case runs its own program with the same viewport and identity modelview; threshold always
  // records the sphere's radius.
  struct Case {
    float x, y, z, r;
    uint32_t visible;
  };
  const Case cases[] = {{0, 0, -10, 1, 1},  {0, 0, 5, 1, 0},     {-30, 0, -10, 1, 0},   {30, 0, -10, 1, 0},
                        {0, 30, -10, 1, 0}, {0, -30, -10, 1, 0}, {-10.5f, 0, -10, 1, 1}};
  for (const Case& c : cases) {
    CpAssembler p;
    p.clip_z(1, 1, 1).clip_xy(-1, 1, -1, 1, 0, 0).viewport_commit(0).viewport_recall(0);
    p.modelview_vector(0, 1, 0, 0).modelview_vector(1, 0, 1, 0).modelview_vector(2, 0, 0, 1);
    p.modelview_vector(3, 0, 0, 0).lod_vector(c.x, c.y, c.z).lod_sphere(c.r);
    Ran r(p);
    EXPECT_EQ(r.cp().visible, c.visible) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(r.cp().threshold, c.r);
  }
}

// ---- Mesh and frame settings ----

TEST(CpSettings, DepthBiasPatternPrecisionPolytypeAndFrameWords) {
  // Precision 141 + n gives 2^n (143 gives 4, 144 gives 8); polytype's alpha 51 / 255 = 0.2; the
  // two frame forms keep the whole instruction word.
  CpAssembler p;
  p.depth_bias(-1024).pattern(0x1F).precision(141 + 3).polytype(6, 51);
  p.raw({0x181 | 1u << 8 | 0x1ABu << 16}).raw({0x181 | 7u << 8 | 0x5u << 24});
  p.raw({0x101 | 3u << 8});  // the unknown form: nothing
  Ran r(p);
  EXPECT_EQ(r.cp().depth_bias, -1024);
  EXPECT_EQ(r.cp().pattern, 0x1Fu);
  EXPECT_EQ(r.cp().precision, 8.0f);
  EXPECT_EQ(r.cp().polytype, 6u);
  EXPECT_FLOAT_EQ(r.cp().polyalpha, 0.2f);
  EXPECT_EQ(r.cp().fb_blending, 0x1AB0181u);
  EXPECT_EQ(r.cp().fb_combiner, 0x5000781u);
  // -1024 and 1023 are the two ends of the bias range that the tests show kept.
  CpAssembler q;
  q.depth_bias(1023);
  Ran positive(q);
  EXPECT_EQ(positive.cp().depth_bias, 1023);
}

// Polygon types 0, 2, 3 and 7 are told once each in the GPU's life, even
// across a reset.
TEST(CpSettings, UnmetPolygonTypesAreToldOnce) {
  // Each polytype instruction is 4 bytes, so type 7 is at 0x0C; the second type 2 and type 1 log
  // nothing.
  GpuRig rig;
  CpAssembler p;
  p.polytype(2, 0).polytype(2, 0).polytype(1, 0).polytype(7, 0).kill();
  rig.start(p);
  rig.run();
  EXPECT_EQ(rig.messages.take(),
            "ERROR: CP @48000000 : polygon type 2, never met\n"
            "ERROR: CP @4800000C : polygon type 7, never met\n");
  // Reset does not clear the record of told types, so rerunning logs nothing.
  rig->reset();
  rig.start(p);
  rig.run();
  EXPECT_EQ(rig.messages.take(), "");
}

// ---- Unknown forms ----

struct FormCase {
  // One program word whose form the processor does not know.
  const char* name;
  uint32_t w0;
};

class CpUnknownForms : public ::testing::TestWithParam<FormCase> {};

// The expected message carries the word as eight hex digits and the program's first address.
TEST_P(CpUnknownForms, Stop) {
  GpuRig rig;
  CpAssembler p;
  p.raw({GetParam().w0});
  rig.start(p);
  char message[128];
  std::snprintf(message, sizeof message,
                "FATAL: antarctic: instruction form not known \\(%08X\\) at 48000000", GetParam().w0);
  EXPECT_DEATH(rig.run(), message);
}

// Each row uses a form number next to known ones of the same instruction, such as light form 2 or
// material word form 2.
INSTANTIATE_TEST_SUITE_P(Table, CpUnknownForms,
                         ::testing::Values(FormCase{"vp_select_1", 0x1003}, FormCase{"light_2", 0x251},
                                           FormCase{"light_6", 0x651}, FormCase{"mat_word_2", 0x281},
                                           FormCase{"mat_colour_8", 0x891}, FormCase{"lod_compare_0", 0x095},
                                           FormCase{"tex_word_6", 0x6C1}, FormCase{"mesh_setting_7", 0x701},
                                           FormCase{"vector_3", 0x361}, FormCase{"fb_3", 0x381}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk

// The command processor log: golden lines of an assembled program with the
// unknown and mesh marks and the warning an unknown form gives, the unknown
// masks of the decoders, and the debug texts of viewports, texture heads and
// lights.

#include <gtest/gtest.h>

#include <bit>

#include "gpu_fixture.h"

namespace vesk {
namespace {

using test::CpAssembler;
using test::GpuRig;
namespace vtx = test::vtx;

// One blank column: eight dots and a space, the nine characters a word takes in a log line, so an
// instruction shorter than eight words is padded out to eight columns.
const std::string kDots = "........ ";

// Builds n blank columns; dots(7) is 63 characters and follows a one-word instruction, dots(4)
// follows a four-word one.
std::string dots(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kDots;
  return s;
}

// With the logs on, the whole CP log must match line for line: '!' marks a form the decoder does
// not fully know, and 'M' marks lines inside a mesh, which here starts at the position push and
// ends before the jump, so neither the poly type line nor the jump is marked.
TEST(CpLog, GoldenLinesWithTheirMarks) {
  // True routes the cp, idma and dma logs into their temporary files; messages are captured either
  // way.
  GpuRig rig(true);
  CpAssembler p;
  // The base is 0x48000000. Poly type is one word at 00, the colour two words at 04, and the push
  // four words (floats 1, 2, 3 as 3F800000, 40000000, 40400000) at 0C, so the nop lands at 1C. The
  // two-word jump sits at 20 and the kill at 28, which is why the jump targets 0x48000028.
  p.polytype(1, 255).material_colour(0, 0x112233).push_position(1, 2, 3);
  p.nop(0x10000);      // allowed in a mesh, but with bits the decoder does not know
  p.jump(0x48000028);  // closes the mesh
  p.kill();
  // A base in the 0x48 range is stored in command RAM; one slice of the default budget is enough
  // to reach the kill, after which run calls end_cp.
  rig.start(p);
  rig.run();
  // The mark field after the eight columns has four characters: '!' or space, a space, 'M' or
  // space, and a space.
  const std::string expect =
      " ==== CP BEGIN ==== \n"
      "CP @48000000 : FF000303 " +
      dots(7) +
      "    mesh: set poly type [opaque alpha=1.000000]\n"
      "CP @48000004 : 00000091 00112233 " +
      dots(6) +
      "    mat: set diffuse [00112233]\n"
      "CP @4800000C : 000001AC 3F800000 40000000 40400000 " +
      dots(4) +
      "  M mesh: push position d\n"
      "CP @4800001C : 00010000 " +
      dots(7) +
      "! M nop\n"
      "CP @48000020 : 00000012 1200000A " +
      dots(6) +
      "    jump  @48000028 [BID=0000]\n"
      "CP @48000028 : 000001C2 " +
      dots(7) +
      "    kill\n"
      " ==== CP END ==== \n";
  // take flushes and reads the file back, then swaps in a fresh empty temporary file.
  EXPECT_EQ(rig.cp_log.take(), expect);
  // The unknown nop bits are also reported once, as an error in the messages file.
  EXPECT_EQ(rig.messages.take(), "ERROR: CP @4800001C : unhandled instruction\n");
}

// With the CP log off, the unhandled-instruction error from the previous test is not written
// either, although messages are still installed.
TEST(CpLog, NothingIsWrittenWithoutTheLog) {
  GpuRig rig(false);
  CpAssembler p;
  p.nop(0x10000).kill();
  rig.start(p);
  rig.run();
  EXPECT_EQ(rig.cp_log.take(), "");
  EXPECT_EQ(rig.messages.take(), "");
}

// name becomes the test's suffix; w holds up to four instruction words; text is the expected line
// after the marks; unknown says whether '!' is expected.
struct LineCase {
  const char* name;
  uint32_t w[4];
  const char* text;
  bool unknown;
};

class CpLogLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(CpLogLines, TextAndUnknownMark) {
  const LineCase& c = GetParam();
  // Words past the fourth stay zero, so a case only gives the words its form reads.
  uint32_t words[8] = {c.w[0], c.w[1], c.w[2], c.w[3]};
  // The last argument false leaves the mesh column blank; the final test shows that true puts an M
  // there.
  const CpLine line = format_cp_line(0x48001000, words, false);
  EXPECT_EQ(line.unknown, c.unknown);
  // "CP @48001000 : ", eight columns of nine, then the marks.
  ASSERT_GT(line.text.size(), 91u);
  // "CP @48001000 : " is 15 characters, and eight columns of nine add 72, so the marks occupy 87
  // to 90 and the text starts at 91.
  EXPECT_EQ(line.text.substr(87, 4), c.unknown ? "!   " : "    ");
  // The formatted line carries no newline; the golden log above gets one per line when it is
  // written.
  EXPECT_EQ(line.text.substr(91), c.text);
}

// Raw IEEE-754 bits of a float, so w(2) is 0x40000000 and w(0.5f) is 0x3F000000.
uint32_t w(float v) { return std::bit_cast<uint32_t>(v); }

// The generator names each test after its case, so names must stay unique. In jump_rel the second
// word 0x10 counts words: the target is 0x48001000 + 0x40 = 0x48001040. jump_bit9 and call print
// their counts 0x10 and 2 as the plain addresses 0x40 and 0x8. The depth_bias cases fit a signed
// 11-bit field at bit 16: 0x7FF gives -1 and 0x400 gives -1024, while bit 27 lies outside it and
// only raises the mark. A poly type alpha of 0x80 prints 128/255 = 0.501961.
INSTANTIATE_TEST_SUITE_P(
    Table, CpLogLines,
    ::testing::Values(
        LineCase{"nop", {0x000}, "nop", false}, LineCase{"nop_bits", {0x1000}, "nop", true},
        LineCase{"vp_recall", {0x00050003}, "vp: recall @5 ", false},
        LineCase{"vp_push", {0x00032003}, "vp: recall @3 push", false},
        LineCase{"vp_pop_bit19", {0x00084003}, "vp: recall @0 pop", true},
        LineCase{"vp_form_1", {0x1003}, "vp: recall @0 unknown", true},
        LineCase{"vp_commit", {0x00070004}, "vp: commit @7", false},
        LineCase{"sphere_bit9", {0x3F800205}, "lod: test sphere [1.000000]", true},
        LineCase{"ambient", {0x00010811, 0x00030002}, "vp: set ambient [1 2 3]", false},
        LineCase{"ambient_no_bit11", {0x00010011, 0}, "vp: set ambient [1 0 0]", true},
        LineCase{"jump_rel", {0x00051812, 0x10}, "jump NEQ BID @48001040 [BID=0005]", false},
        LineCase{"jump_bit9", {0x00000212, 0x10}, "jump  @00000040 [BID=0000]", true},
        LineCase{
            "clip_z", {0x021, w(2), w(3), w(4)}, "vp: set clip Z [f=2.000000 f2=3.000000 n=4.000000]", false},
        LineCase{
            "clip_z_high", {0x10021, 0, 0, 0}, "vp: set clip Z [f=0.000000 f2=0.000000 n=0.000000]", true},
        LineCase{"clip_xy",
                 {0x221, 0xFFFF0001, 0x00030002, 0x00050004},
                 "vp: set clip XY [clipxy=(2.000000 4.000000 3.000000 5.000000) offs=(1.000000,-1.000000)]",
                 false},
        LineCase{"depth_w3_low",
                 {0x421, w(1), w(2), 0x60000001},
                 "vp: set depth [func=3 range=(1.000000,2.000000)]",
                 true},
        LineCase{"depth_queue",
                 {0x00160621, 0xAABBCCDD, w(1), w(2)},
                 "vp: set depth queue [type=5 behind=1 unk=0 mask=(AABBCCDD) P=1 Q=2]",
                 true},
        LineCase{"depth_queue_ok",
                 {0x00080621, 1, w(1), w(2)},
                 "vp: set depth queue [type=2 behind=0 unk=0 mask=(00000001) P=1 Q=2]",
                 false},
        LineCase{"lightset_recall", {0x0A031043}, "lit: recall set @base+3 [mask=A]", false},
        LineCase{"lightset_base_bit13", {0x00032043}, "lit: set set base 3", true},
        LineCase{"light_diffuse", {0x00090051, 0x3FFFFFFF}, "lit: set diffuse [3FFFFFFF amb=9]", false},
        LineCase{"light_diffuse_high", {0x00090051, 0x40000000}, "lit: set diffuse [40000000 amb=9]", true},
        LineCase{"light_cone", {0x01000451, 0x00A08000}, "lit: set cone [none cos_out=1.000 w=A0]", false},
        LineCase{"light_form_2", {0x251, 0}, "unknown form", true},
        LineCase{"call", {0x00004052, 2}, "call !COND @00000008", false},
        LineCase{"call_bit12", {0x00001052, 2}, "call ?1? @00000008", true},
        LineCase{"threshold", {0x055, w(0.5f)}, "lod: set threshold [0.500000]", false},
        LineCase{
            "attenuation", {0x00020061, w(1), w(2)}, "lit: set attenuation [2 p=1.000000 q=2.000000]", false},
        LineCase{"lightset_commit",
                 {0x00051064, 0x00020001, 0x03FF0003},
                 "lit: commit set @base+5 [1 2 3 1023]",
                 false},
        LineCase{"lightset_commit_no_bit12", {0x00050064, 0, 0}, "lit: commit set @base+5 [0 0 0 0]", true},
        LineCase{
            "lightset_commit_w2", {0x00051064, 0, 0x04000000}, "lit: commit set @base+5 [0 0 0 0]", true},
        LineCase{"mat_flags",
                 {0xAB3F0881},
                 "mat: set flags [mode=3 zblend=1 tex=1 alpha=1 highl=1 y=0 x=0 X=AB]",
                 false},
        LineCase{"mat_flags_bit12",
                 {0x1881},
                 "mat: set flags [mode=0 zblend=0 tex=0 alpha=0 highl=0 y=0 x=0 X=00]",
                 true},
        LineCase{"mat_blend", {0x00020A81}, "mat: set blending mode [mode=2]", false},
        LineCase{"mat_c81", {0x00350C81}, "mat: set unknown [1 15]", false},
        LineCase{"mat_081_bit20", {0x00100081}, "mat: set unknown", true},
        LineCase{"ret", {0x8082}, "ret COND", false},
        LineCase{"mat_recall", {0x00071083}, "mat: recall @base+7", false},
        LineCase{"mat_base_bit13", {0x00072083}, "mat: set base 7", true},
        LineCase{"mat_commit_no_bit12", {0x00070084}, "mat: commit @base+7", true},
        LineCase{"unk_088", {0x00800088}, "unk: unknown", false},
        LineCase{"mat_specular", {0x491, 0x80112233}, "mat: set specular [80112233]", false},
        LineCase{"mat_unknown", {0x00010691, 0x00030002}, "mat: set unknown [1 3 2]", false},
        LineCase{"mat_blend_long",
                 {0x00010A91, 0xDEADBEEF},
                 "mat: set blending mode [mode=1], second word dropped [DEADBEEF]",
                 false},
        LineCase{"lod_compare", {0x8095, 0x00100008}, "lod: compare size [0010 0008]", false},
        LineCase{"tex_bias", {0x00A100C1}, "tex: set bias [mode=1 A]", false},
        LineCase{"tex_bias_bit18", {0x00A500C1}, "tex: set bias [mode=5 A]", true},
        LineCase{
            "tex_format", {0x2DD9C2C1}, "tex: set format [32x128 fmt=3 mode=1 wrap=(1 1|1 0) unk=3]", false},
        LineCase{
            "tex_format_bit11", {0x0AC1}, "tex: set format [16x16 fmt=0 mode=0 wrap=(0 0|0 0) unk=0]", true},
        LineCase{"tex_form_6", {0x06C1}, "unknown form", true},
        LineCase{"tex_slot", {0xC08014C1}, "tex: set slot [bank=1 (80,C0)]", false},
        LineCase{"tex_recall", {0x000210C3}, "tex: recall @base+2", false},
        LineCase{"tex_commit", {0x000210C4}, "tex: commit @base+2", false},
        LineCase{"panning", {0x000300D1, 0xFFFE0005}, "tex: set panning [3 +5 -2]", false},
        LineCase{"texcoords_3", {0x000900E8, 0, 0, 0}, "mesh: push texcoords 3 [texhead @base+9]", false},
        LineCase{"depth_bias", {0x07FF0101}, "mesh: set depth bias [-1]", false},
        LineCase{"depth_bias_bit27", {0x08000101}, "mesh: set depth bias [0]", true},
        LineCase{"depth_bias_most_negative", {0x04000101}, "mesh: set depth bias [-1024]", false},
        LineCase{"pattern", {0x001F0501}, "mesh: set pattern [1F]", false},
        LineCase{"pattern_high", {0x00200501}, "mesh: set pattern [0]", true},
        LineCase{"precision", {0x008D0901}, "mesh: set precision s [141 1.000000]", false},
        LineCase{"setting_form_7", {0x0701}, "unknown form", true},
        LineCase{"polytype", {0x80000D03}, "mesh: set poly type [translucent alpha=0.501961]", false},
        LineCase{"light_commit", {0x03FF0104}, "lit: commit @1023", false},
        LineCase{"push_s", {0x0080012C, 0, 0, 0}, "mesh: push position s", false},
        LineCase{"push_s_bit16", {0x0001012C, 0, 0, 0}, "mesh: push position s", true},
        LineCase{"alpha_thresh", {0x003F0154, 0x1234}, "mat: set alpha thresh [63 (34 12)]", false},
        LineCase{"texcoords_1", {0x00800F58, 0}, "mesh: push texcoords 1", false},
        LineCase{"texcoords_1_pan", {0x00040158, 0}, "mesh: push texcoords 1", true},
        LineCase{"mtx",
                 {0x00060161, w(1), w(2), w(3)},
                 "mtx: set vector [P 2 (1.000000 2.000000 3.000000)]",
                 false},
        LineCase{"lod_vector", {0x561, 0, 0, 0}, "lod: set vector [0.000000 0.000000 0.000000]", false},
        LineCase{"light_vector_9_high",
                 {0x20961, 0, 0, 0},
                 "lit: set vector 9 [0.000000 0.000000 0.000000]",
                 true},
        LineCase{
            "light_vector_b", {0x8B61, 0, 0, 0}, "lit: set vector B [0.000000 0.000000 0.000000]", false},
        LineCase{"fb_blending", {0x01AB0181}, "fb: set blending (1 AB)", false},
        LineCase{"fb_combiner", {0x05030781}, "fb: set combiner (5 3)", false},
        LineCase{"clear", {0x00000991, 0x01FFFFFF}, "vp: set clear [1FFFFFF]", false},
        LineCase{"clear_no_bit11", {0x00000191, 0}, "vp: set clear [0]", true},
        // Bits 9, 10 and 12-15 are not known; bits 16-24 pass (the word's own
        // limit is 25 bits), bit 25 and above do not.
        LineCase{"clear_bit9", {0x00000B91, 0x123}, "vp: set clear [123]", true},
        LineCase{"clear_bit10", {0x00000D91, 0}, "vp: set clear [0]", true},
        LineCase{"clear_bit12", {0x00001991, 0}, "vp: set clear [0]", true},
        LineCase{"clear_bit15", {0x00008991, 0}, "vp: set clear [0]", true},
        LineCase{"clear_bits_16_24", {0x01FF0991, 0}, "vp: set clear [0]", false},
        LineCase{"clear_bit25", {0x02000991, 0}, "vp: set clear [0]", true},
        LineCase{"light_table", {0x031F0194, 0x11112222}, "light: set table [3:31 lo=1111 hi=2222]", false},
        LineCase{"set_address_w3", {0x1A1, 1, 2, 3}, "unk: set address [00000001 00000002]", true},
        LineCase{"push_d", {0x1AC, 0, 0, 0}, "mesh: push position d", false},
        LineCase{"push_all_bit19", {0x000801B8, 0, 0, 0}, "mesh: push all d", false},
        LineCase{"push_all_bit16", {0x000101B8, 0, 0, 0}, "mesh: push all d", true},
        LineCase{"kill_high", {0x3C2}, "kill", true}, LineCase{"no_handler", {0x1FF}, "unknown form", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the instruction's own words print, so the kill ignores the AAAAAAAA after it. An eight-word
// push fills every column with no padding, and the mesh flag true puts "  M" before the text.
TEST(CpLog, AFourByteInstructionPrintsOneWordAndSevenBlankColumns) {
  uint32_t words[8] = {0x1C2, 0xAAAAAAAA};
  EXPECT_EQ(format_cp_line(0x40000010, words, true).text, "CP @40000010 : 000001C2 " + dots(7) + "  M kill");
  uint32_t all[8] = {0x1B8, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(format_cp_line(0x40000010, all, false).text,
            "CP @40000010 : 000001B8 00000001 00000002 00000003 00000004 00000005 00000006 00000007     "
            "mesh: push all "
            "d");
}

// ---- Debug texts ----

TEST(CpLogDescribe, Viewport) {
  // Value-initialised, so every field not set below prints as zero.
  GpuViewport v{};
  // clip prints all six entries in index order, so clip[4] shows as the fifth value, 100.000.
  v.clip[0] = -1;
  v.clip[4] = 100;
  v.offset[1] = 2.5f;
  v.depth_function = 3;
  // The depth text prints the function, then depth_range[1], then depth_range[0], giving (3  0.250
  // 0.750).
  v.depth_range[0] = 0.75f;
  v.depth_range[1] = 0.25f;
  v.depth_queue_behind = 1;
  v.depth_queue_type = 2;
  // The queue colour prints as one hex word with entry 3 as the high byte and entry 0 as the low
  // byte: 0x44 and 0x11 give 44000011.
  v.depth_queue_colour[0] = 0x11;
  v.depth_queue_colour[3] = 0x44;
  // P and Q print in short form, so 1.5 and 8 carry no padding.
  v.depth_queue_p = 1.5f;
  v.depth_queue_q = 8;
  EXPECT_STREQ(
      v.describe(),
      "clip=(-1.000  0.000  0.000  0.000 100.000  0.000) offs=( 0.000  2.500) depth=(3  0.250  0.750) "
      "dq=(behind=1 type=2 unk=0 mask=44000011 P=1.5 Q=8)");
}

TEST(CpLogDescribe, TexheadAndAnInvalidSlot) {
  GpuTexhead t{};
  t.word_0c1 = 0x00A500C1;
  t.word_2c1 = 0x2DD9C2C1;
  t.slot = 0xC2851000;
  EXPECT_STREQ(
      t.describe(),
      "[bank=1 slot=(85,C2) pos=( 50, 20) -> offs=000200A0] [size= 32x128 format=???3??? ] 0C1=00A500C1 "
      "2C1=2DD9C2C1 mode=1");
  t.slot = 0xC0400000;  // column without bit 7
  // With no rig here, describe reports the bad slot on stderr, which must be captured around the
  // call.
  testing::internal::CaptureStderr();
  const std::string text = t.describe();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: GPU: invalid slot 40,C0\n");
  // Only the first 56 characters are checked: the bad slot shows bank 0, a zero position and a
  // zero offset.
  EXPECT_EQ(text.substr(0, 56), "[bank=0 slot=(40,C0) pos=(  0,  0) -> offs=00000000] [si");
}

TEST(CpLogDescribe, LightsThatAreOn) {
  GpuLightset s{};
  s.mask = 0x2 | 0x8 | 0x10;  // lights 0, 2 and 3 off
  GpuLight& l = s.lights[1];
  l.attenuation[0] = 1;
  l.attenuation[1] = -2;
  l.direction[2] = 1;
  l.position[0] = 5;
  l.colour[0] = 0x3FF;
  l.colour[1] = 0x10;
  l.colour[2] = 0;
  l.spot[1] = 0.5f;
  l.cone[0] = 0.25f;
  l.cone[1] = 3;
  // The 0x9 placed at bit 7 prints as the first bracketed entry, before the colour in three-digit
  // hex; kDirectionSet gives dir=1 and kConeOn gives cone=1.
  l.flags = GpuLight::kDirectionSet | 1u << 5 | 0x9u << 7 | GpuLight::kConeOn;
  // Only light 1 is printed, on one newline-ended line: its index, attenuation, then direction,
  // position, colour, spot and cone, each vector signed to three decimals in width 10, with
  // position and spot flagged 0.
  EXPECT_STREQ(
      describe_lights(s),
      "1 (    +1.000     -2.000) dir=1 (    +0.000     +0.000     +1.000) pos=0 (    +5.000     +0.000     "
      "+0.000) [9 3FF 010 000] spot=0 (    +0.000     +0.500     +0.000) cone=1 (0.250 3.000)\n");
}

}  // namespace
}  // namespace vesk

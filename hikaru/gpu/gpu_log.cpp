// The command processor log: one line per instruction with its words and its
// decoded meaning, marking words that carry bits the decoder does not know.

#include "hikaru/gpu/gpu_log.h"

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "hikaru/gpu/gpu.h"

namespace vesk {

namespace {

// Declared with the printf format attribute so that each call's arguments are checked against its
// format string.
void say(CpLogContext& c, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Each call replaces the whole line text, and vsnprintf cuts anything longer than the 192-byte
// buffer, leaving room for the terminator.
void say(CpLogContext& c, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(c.text, sizeof c.text, format, args);
  va_end(args);
}

// Marks the line when w0 has any bit of the mask.
void mask(CpLogContext& c, uint32_t w0, uint32_t m) {
  // The flag is only ever set in this file, never cleared, so several checks within one decoder
  // combine as an OR.
  if (w0 & m) c.unknown = true;
}

// The condition is bits 12-15 of word 0, and all 16 values have an entry; for example 0x0000D000
// gives index 13, "EQ BID".
const char* jump_condition(uint32_t w0) {
  static const char* const names[16] = {"",    "NEQ BID", "?2?", "?3?", "?4",  "COND",   "!COND", "COND",
                                        "?8?", "!COND",   "?A?", "?B?", "?C?", "EQ BID", "?E?",   "?F?"};
  return names[(w0 >> 12) & 0xF];
}

// Used by both call and ret, and indexed by bits 12-15 like jump_condition; for example 0x00008000
// gives "COND" and 0x00004000 gives "!COND".
const char* call_condition(uint32_t w0) {
  static const char* const names[16] = {"",     "?1?", "?2?", "?3?", "!COND", "?5?", "?6?", "?7?",
                                        "COND", "?9?", "?A?", "?B?", "?C?",   "?D?", "?E?", "?F?"};
  return names[(w0 >> 12) & 0xF];
}

// Indexed by the 3 bits 9-11 of word 0 in polytype, so every value has a name.
const char* const kPolytypeNames[8] = {"invalid 0",   "opaque",     "shadow A",    "shadow B",
                                       "transparent", "background", "translucent", "invalid 7"};

// Word 1 counts 32-bit words, so it is scaled by 4 into bytes, and bit 11 of word 0 makes it
// relative to pc; for example pc 0x48001000 with w[1] 0x10 gives 0x48001040 relative and 0x40
// absolute.
uint32_t target(uint32_t pc, const uint32_t* w) { return w[1] * 4 + ((w[0] & 0x800) ? pc : 0); }

}  // namespace

namespace cp_log {

void nop(CpLogContext& c, const uint32_t* w) {
  say(c, "nop");
  // Stricter than mask: every bit of word 0 must be zero, not just the undecoded ones.
  if (w[0] != 0) c.unknown = true;
}

void viewport_select(CpLogContext& c, const uint32_t* w) {
  const uint32_t form = (w[0] >> 12) & 0xF;
  const char* name = form == 0 ? "" : form == 2 ? "push" : form == 4 ? "pop" : "unknown";
  say(c, "vp: recall @%u %s", (w[0] >> 16) & 7, name);
  // The mask lets through bits 0-8, the form bits 13 and 14, and the slot bits 16-18.
  mask(c, w[0], ~0x761FFu);
  // Bits 13 and 14 pass the mask one by one, so form 6 (both set) and form 0 with bit 12 or 15 are
  // caught here instead.
  if (form != 0 && form != 2 && form != 4) c.unknown = true;
}

void viewport_commit(CpLogContext& c, const uint32_t* w) {
  say(c, "vp: commit @%u", (w[0] >> 16) & 7);
  // Only bits 0-8 and the slot number in bits 16-18 may be set.
  mask(c, w[0], ~0x701FFu);
}

void lod_sphere(CpLogContext& c, const uint32_t* w) {
  // The float is word 0 with its low 12 bits cleared; bits 9-11 must be zero.
  say(c, "lod: test sphere [%f]", gpu_float(w[0] & 0xFFFFF000));
  mask(c, w[0], 0xE00);
}

void light_unknown_006(CpLogContext& c, const uint32_t* w) {
  say(c, "lit: unknown");
  // Any bit from 12 upward marks the line.
  if (w[0] > 4095) c.unknown = true;
}

void viewport_ambient(CpLogContext& c, const uint32_t* w) {
  say(c, "vp: set ambient [%X %X %X]", w[0] >> 16, w[1] & 0xFFFF, w[1] >> 16);
  // Bit 11 must be set, and bits 9, 10 and 12-15 must be clear; the three components are the upper
  // half of word 0 and the two halves of word 1.
  if (!(w[0] & 0x800)) c.unknown = true;
  mask(c, w[0], 0xF600);
}

void jump(CpLogContext& c, const uint32_t* w) {
  say(c, "jump %s @%08X [BID=%04X]", jump_condition(w[0]), target(c.pc, w), w[0] >> 16);
  // Bits 9 and 10 must be clear; the condition and BID fields are shown but not checked.
  mask(c, w[0], 0x600);
}

void viewport_set(CpLogContext& c, const uint32_t* w) {
  // The form is bits 8-10; only the even forms 0, 2, 4 and 6 are decoded.
  switch ((w[0] >> 8) & 7) {
    case 0:
      say(c, "vp: set clip Z [f=%f f2=%f n=%f]", gpu_float(w[1]), gpu_float(w[2]), gpu_float(w[3]));
      // Anything above bit 10 marks the line.
      if (w[0] > 2047) c.unknown = true;
      break;
    case 2:
      // Each word holds two signed 16-bit halves: the low halves of words 2 and 3 come first, then
      // their high halves, and word 1 gives the offset.
      say(c, "vp: set clip XY [clipxy=(%f %f %f %f) offs=(%f,%f)]", float(int16_t(w[2])),
          float(int16_t(w[3])), float(int16_t(w[2] >> 16)), float(int16_t(w[3] >> 16)), float(int16_t(w[1])),
          float(int16_t(w[1] >> 16)));
      if (w[0] > 2047) c.unknown = true;
      break;
    case 4:
      say(c, "vp: set depth [func=%u range=(%f,%f)]", w[3] >> 29, gpu_float(w[1]), gpu_float(w[2]));
      // The depth function is the top 3 bits of word 3, and its other 29 bits must be zero.
      if (w[0] > 2047 || (w[3] & 0x1FFFFFFF)) c.unknown = true;
      break;
    case 6:
      say(c, "vp: set depth queue [type=%u behind=%u unk=%u mask=(%08X) P=%g Q=%g]", (w[0] >> 18) & 7,
          (w[0] >> 17) & 1, (w[0] >> 16) & 1, w[1], gpu_float(w[2]), gpu_float(w[3]));
      // Allowed bits are 0-10 and 16-19, so a type with bit 20 set also marks the line.
      mask(c, w[0], ~0xF07FFu);
      // The behind bit (17) together with a nonzero type in bits 18-19 marks the line; for example
      // 0x000E0000 has bit 17 and type 3.
      if ((w[0] & (1u << 17)) && (w[0] & (3u << 18))) c.unknown = true;
      break;
    default:
      c.text[0] = 0;
      break;
  }
}

void lightset_recall(CpLogContext& c, const uint32_t* w) {
  // Bit 12 picks recall (a slot offset from the base and a mask byte) over setting the base.
  if (w[0] & 0x1000) {
    say(c, "lit: recall set @base+%u [mask=%X]", (w[0] >> 16) & 0xFF, w[0] >> 24);
  } else {
    say(c, "lit: set set base %u", (w[0] >> 16) & 0xFF);
  }
  // Bits 13-15 and 28-31 must be clear, so only the low 4 bits of the mask byte can be set without
  // marking the line.
  mask(c, w[0], 0xF000E000);
}

void light_unknown_046(CpLogContext& c, const uint32_t* w) {
  say(c, "lit: unknown [%u]", (w[0] >> 16) & 1);
  // Only the low 12 bits and bit 16 may be set.
  mask(c, w[0], ~0x10FFFu);
}

void light_colour(CpLogContext& c, const uint32_t* w) {
  switch ((w[0] >> 8) & 7) {
    case 0:
      say(c, "lit: set diffuse [%X amb=%u]", w[1], (w[0] >> 16) & 0xF);
      // The diffuse value must fit in 30 bits.
      if (w[1] > 0x3FFFFFFF) c.unknown = true;
      // Allows bits 16-19 (the ambient field) and bit 23 beyond the low 12.
      mask(c, w[0], 0xFF70F000);
      break;
    case 4:
      // Bit 24 set means no cone; the cosine is the low 16 bits as a fraction of 0x8000, so 0x8000
      // prints 1.000, and the width is bits 16-23.
      say(c, "lit: set cone [%s cos_out=%.3f w=%02X]", (w[0] & (1u << 24)) ? "none" : "on",
          double(float(w[1] & 0xFFFF) * 0x1p-15f), (w[1] >> 16) & 0xFF);
      mask(c, w[0], 0xFEFFF000);
      break;
    default:
      say(c, "unknown form");
      c.unknown = true;
      break;
  }
}

void call(CpLogContext& c, const uint32_t* w) {
  say(c, "call %s @%08X", call_condition(w[0]), target(c.pc, w));
  // Allows bits 0-8, the relative bit 11 and the condition bits 14-15, so conditions 4 and 8 pass
  // while other condition codes mark the line.
  mask(c, w[0], ~0xC9FFu);
}

void lod_threshold(CpLogContext& c, const uint32_t* w) {
  say(c, "lod: set threshold [%f]", gpu_float(w[1]));
  // Only bits 0-8 may be set.
  if (w[0] > 511) c.unknown = true;
}

void light_attenuation(CpLogContext& c, const uint32_t* w) {
  // Bits 16-17 select the attenuation entry; word 1 and word 2 are its two floats.
  say(c, "lit: set attenuation [%u p=%f q=%f]", (w[0] >> 16) & 3, gpu_float(w[1]), gpu_float(w[2]));
  mask(c, w[0], ~0x30FFFu);
}

void lightset_commit(CpLogContext& c, const uint32_t* w) {
  // Four 10-bit light numbers, one in each 16-bit half of words 1 and 2.
  say(c, "lit: commit set @base+%u [%u %u %u %u]", (w[0] >> 16) & 0xFF, w[1] & 0x3FF, (w[1] >> 16) & 0x3FF,
      w[2] & 0x3FF, (w[2] >> 16) & 0x3FF);
  // Bit 12 must be set, and the upper 6 bits of each half must be clear.
  if (!(w[0] & 0x1000) || (w[1] & 0xFC00FC00) || (w[2] & 0xFC00FC00)) c.unknown = true;
  mask(c, w[0], 0xFF00E000);
}

void material_word(CpLogContext& c, const uint32_t* w) {
  const uint32_t w0 = w[0];
  // The form is the 4 bits 8-11; only forms 0, 8, 10 and 12 are decoded.
  switch ((w0 >> 8) & 0xF) {
    case 0:
      say(c, "mat: set unknown");
      // Allows bits 0-12 and 16-19.
      mask(c, w0, ~0xF1FFFu);
      break;
    case 8:
      say(c, "mat: set flags [mode=%u zblend=%u tex=%u alpha=%u highl=%u y=%u x=%u X=%02X]", (w0 >> 16) & 3,
          (w0 >> 18) & 1, (w0 >> 19) & 1, (w0 >> 20) & 1, (w0 >> 21) & 1, (w0 >> 22) & 1, (w0 >> 23) & 1,
          w0 >> 24);
      // The flags use bits 16-31, so only bits 12-15 are checked.
      mask(c, w0, 0xF000);
      break;
    case 10:
      say(c, "mat: set blending mode [mode=%u]", (w0 >> 16) & 3);
      mask(c, w0, ~0x30FFFu);
      break;
    case 12:
      say(c, "mat: set unknown [%x %X]", (w0 >> 21) & 1, (w0 >> 16) & 0x1F);
      // Allows bits 16-21, which hold the two printed fields.
      mask(c, w0, 0xFFC0F000);
      break;
    default:
      say(c, "unknown form");
      c.unknown = true;
      break;
  }
}

void ret(CpLogContext& c, const uint32_t* w) {
  say(c, "ret %s", call_condition(w[0]));
  // Same as call but without bit 11, since a return has no target.
  mask(c, w[0], ~0xC1FFu);
}

namespace {
// Shared by the material and texhead decoders; bit 12 picks recall, and the whole upper half of
// word 0 is the number.
void recall(CpLogContext& c, const uint32_t* w, const char* recall_text, const char* base_text) {
  if (w[0] & 0x1000) {
    say(c, recall_text, w[0] >> 16);
    // A recall offset must fit in bits 16-23, while a base may use all 16 upper bits.
    mask(c, w[0], 0xFF00E000);
  } else {
    say(c, base_text, w[0] >> 16);
    mask(c, w[0], 0xE000);
  }
}
void commit(CpLogContext& c, const uint32_t* w, const char* text) {
  say(c, text, w[0] >> 16);
  // Bit 12 must be set, as in a recall.
  if (!(w[0] & 0x1000)) c.unknown = true;
  mask(c, w[0], 0xFF00E000);
}
}  // namespace

void material_recall(CpLogContext& c, const uint32_t* w) {
  recall(c, w, "mat: recall @base+%u", "mat: set base %u");
}

void material_commit(CpLogContext& c, const uint32_t* w) { commit(c, w, "mat: commit @base+%u"); }

void unknown_088(CpLogContext& c, const uint32_t* w) {
  say(c, "unk: unknown");
  // Beyond the low 12 bits, only bit 23 may be set.
  mask(c, w[0], 0xFF7FF000);
}

void material_colour(CpLogContext& c, const uint32_t* w) {
  const uint32_t w0 = w[0];
  switch ((w0 >> 8) & 0xF) {
    case 0:
      say(c, "mat: set diffuse [%08X]", w[1]);
      // For these three forms the colour is word 1, and word 0 may use only bits 0-10.
      if (w0 > 2047) c.unknown = true;
      break;
    case 2:
      say(c, "mat: set ambient [%08X]", w[1]);
      if (w0 > 2047) c.unknown = true;
      break;
    case 4:
      say(c, "mat: set specular [%X]", w[1]);
      if (w0 > 2047) c.unknown = true;
      break;
    case 6:
      say(c, "mat: set unknown [%X %X %X]", w0 >> 16, w[1] >> 16, w[1] & 0xFFFF);
      // Bit 11 and bits 12-15 must be clear.
      mask(c, w0, 0xF800);
      break;
    case 10:
      // Same fields as form 10 of material_word, but this instruction has a second word, which is
      // printed raw.
      say(c, "mat: set blending mode [mode=%u], second word dropped [%08X]", (w0 >> 16) & 3, w[1]);
      mask(c, w0, ~0x30FFFu);
      break;
    default:
      say(c, "unknown form");
      c.unknown = true;
      break;
  }
}

void lod_compare(CpLogContext& c, const uint32_t* w) {
  say(c, "lod: compare size [%04X %04X]", w[1] >> 16, w[1] & 0xFFFF);
  // Word 1 holds two 16-bit sizes; word 0 may use bits 0-8 and 14-15.
  mask(c, w[0], ~0xC1FFu);
}

void texhead_word(CpLogContext& c, const uint32_t* w) {
  const uint32_t w0 = w[0];
  // The form is bits 8-10; only the even forms 0, 2 and 4 are decoded.
  switch ((w0 >> 8) & 7) {
    case 0:
      say(c, "tex: set bias [mode=%u %X]", (w0 >> 16) & 0xF, (w0 >> 20) & 0xFF);
      mask(c, w0, 0xF00CF800);
      break;
    case 2:
      // The sides are 16 shifted by a 3-bit exponent, so bits 16-18 of 3 give 128 wide; the format
      // is bits 26-28, the mode bits 29-31, the wrap bits 22-25 and unk bits 14-15.
      say(c, "tex: set format [%ux%u fmt=%u mode=%u wrap=(%u %u|%u %u) unk=%X]", 16u << ((w0 >> 16) & 7),
          16u << ((w0 >> 19) & 7), (w0 >> 26) & 7, w0 >> 29, (w0 >> 22) & 1, (w0 >> 23) & 1, (w0 >> 24) & 1,
          (w0 >> 25) & 1, (w0 >> 14) & 3);
      mask(c, w0, 0x3800);
      break;
    case 4:
      // Bank is bit 12, and the slot is the column in bits 16-23 and the row in bits 24-31.
      say(c, "tex: set slot [bank=%u (%X,%X)]", (w0 >> 12) & 1, (w0 >> 16) & 0xFF, w0 >> 24);
      mask(c, w0, 0xE000);
      break;
    default:
      say(c, "unknown form");
      c.unknown = true;
      break;
  }
}

void texhead_recall(CpLogContext& c, const uint32_t* w) {
  recall(c, w, "tex: recall @base+%u", "tex: set base %u");
}

void texhead_commit(CpLogContext& c, const uint32_t* w) { commit(c, w, "tex: commit @base+%u"); }

void panning(CpLogContext& c, const uint32_t* w) {
  // Bits 16-17 select the panning entry; word 1 holds two signed 16-bit offsets, low half first.
  say(c, "tex: set panning [%X %+d %+d]", (w[0] >> 16) & 3, int(int16_t(w[1])), int(int16_t(w[1] >> 16)));
  mask(c, w[0], ~0x30FFFu);
}

void push_texcoords_3(CpLogContext& c, const uint32_t* w) {
  // The upper half of word 0 is an offset from the texhead base, which op_push_texcoords_3 adds in
  // the same way.
  say(c, "mesh: push texcoords 3 [texhead @base+%u]", w[0] >> 16);
  mask(c, w[0], 0xF000);
}

void mesh_setting(CpLogContext& c, const uint32_t* w) {
  const uint32_t w0 = w[0];
  // The form is bits 8-11; only the odd forms 1, 3, 5 and 9 are decoded.
  switch ((w0 >> 8) & 0xF) {
    case 1:
      // Shifting left by 5 and then arithmetically right by 21 sign-extends bits 16-26 as an
      // 11-bit value; all ones in those bits print -1.
      say(c, "mesh: set depth bias [%d]", int(int32_t(w0 << 5) >> 21));
      mask(c, w0, 0xF800F000);
      break;
    case 3:
      say(c, "mesh: set unknown [%u]", (w0 >> 16) & 0xFF);
      mask(c, w0, 0xFF00F000);
      break;
    case 5:
      say(c, "mesh: set pattern [%X]", (w0 >> 16) & 0x1F);
      mask(c, w0, 0xFFE0F000);
      break;
    case 9:
      // The precision byte prints as 2 to the power of the byte minus 141, so 141 prints 1.0.
      say(c, "mesh: set precision s [%u %f]", (w0 >> 16) & 0xFF,
          std::ldexp(1.0, int((w0 >> 16) & 0xFF) - 141));
      mask(c, w0, 0xFF00F000);
      break;
    default:
      say(c, "unknown form");
      c.unknown = true;
      break;
  }
}

void polytype(CpLogContext& c, const uint32_t* w) {
  // Type from bits 9-11; the top byte gives alpha, so 0xFF prints 1.0.
  say(c, "mesh: set poly type [%s alpha=%f]", kPolytypeNames[(w[0] >> 9) & 7], double(w[0] >> 24) / 255.0);
  // Bits 12-23 must be clear.
  mask(c, w[0], 0xFFF000);
}

void light_commit(CpLogContext& c, const uint32_t* w) {
  // The light number is the 10 bits 16-25.
  say(c, "lit: commit @%u", (w[0] >> 16) & 0x3FF);
  mask(c, w[0], 0xFC00F000);
}

void push_position_s(CpLogContext& c, const uint32_t* w) {
  say(c, "mesh: push position s");
  // Only bits 16-22 are checked; new_vertex reads triangle bits 9-11, edge bits 12-14, the
  // two-sided bit 23 and alpha in bits 24-31.
  mask(c, w[0], 0x7F0000);
}

void alpha_threshold(CpLogContext& c, const uint32_t* w) {
  // A 6-bit threshold in bits 16-21, with two byte fields taken from word 1.
  say(c, "mat: set alpha thresh [%u (%X %X)]", (w[0] >> 16) & 0x3F, w[1] & 0xFF, w[1] >> 8);
  mask(c, w[0], 0xFFC0F000);
}

void push_texcoords_1(CpLogContext& c, const uint32_t* w) {
  say(c, "mesh: push texcoords 1");
  // Beyond the low 12 bits, only bit 23 may be set.
  mask(c, w[0], 0xFF7FF000);
}

void vector(CpLogContext& c, const uint32_t* w) {
  const uint32_t w0 = w[0];
  // All three floats are converted before the form is known, since every decoded form prints them.
  const double x = gpu_float(w[1]), y = gpu_float(w[2]), z = gpu_float(w[3]);
  switch ((w0 >> 8) & 0xF) {
    case 1:
      // Bits 16-17 select the vector and bit 18 prints as P; bits 16-19 and the low 12 are
      // allowed.
      say(c, "mtx: set vector [%c %u (%f %f %f)]", (w0 & (1u << 18)) ? 'P' : ' ', (w0 >> 16) & 3, x, y, z);
      mask(c, w0, ~0xF0FFFu);
      break;
    case 5:
      say(c, "lod: set vector [%f %f %f]", x, y, z);
      // Each form allows a different top bit: this one 17, the next two 16 and 15.
      if (w0 > 0x3FFFF) c.unknown = true;
      break;
    case 9:
      say(c, "lit: set vector 9 [%f %f %f]", x, y, z);
      if (w0 > 0x1FFFF) c.unknown = true;
      break;
    case 11:
      say(c, "lit: set vector B [%f %f %f]", x, y, z);
      if (w0 > 0xFFFF) c.unknown = true;
      break;
    default:
      say(c, "unknown form");
      c.unknown = true;
      break;
  }
}

void framebuffer(CpLogContext& c, const uint32_t* w) {
  const uint32_t w0 = w[0];
  // The form is bits 8-10; only forms 1 and 7 are decoded.
  switch ((w0 >> 8) & 7) {
    case 1:
      say(c, "fb: set blending (%u %X)", (w0 >> 24) & 1, (w0 >> 16) & 0xFF);
      mask(c, w0, 0xFE00F800);
      break;
    case 7:
      say(c, "fb: set combiner (%X %X)", (w0 >> 24) & 7, (w0 >> 16) & 7);
      mask(c, w0, 0xF8F8F800);
      break;
    default:
      say(c, "unknown form");
      c.unknown = true;
      break;
  }
}

void clear_colour(CpLogContext& c, const uint32_t* w) {
  say(c, "vp: set clear [%X]", w[1]);
  // Bit 11 must be set and nothing above bit 24 may be set.
  if (w[0] > 0x1FFFFFF || !(w[0] & 0x800)) c.unknown = true;
  // The mask works out to 0xF600, so bits 9, 10 and 12-15 must be clear and bits 16-24 are free.
  mask(c, w[0], ~0x9FFu & 0xFFFF);
}

void light_table(CpLogContext& c, const uint32_t* w) {
  // Table number in bits 24-25, entry in bits 16-20; word 1 holds two 16-bit values, printed high
  // half first.
  say(c, "light: set table [%u:%u lo=%X hi=%X]", (w[0] >> 24) & 3, (w[0] >> 16) & 0x1F, w[1] >> 16,
      w[1] & 0xFFFF);
  mask(c, w[0], 0xFCE0F000);
}

void unknown_address(CpLogContext& c, const uint32_t* w) {
  say(c, "unk: set address [%08X %08X]", w[1], w[2]);
  // Only the low 12 bits of word 0 may be set, and word 3 must be zero.
  if (w[0] > 4095 || w[3] != 0) c.unknown = true;
}

void push_position_d(CpLogContext& c, const uint32_t* w) {
  say(c, "mesh: push position d");
  mask(c, w[0], 0x7F0000);
}

void push_all(CpLogContext& c, const uint32_t* w) {
  say(c, "mesh: push all d");
  // Unlike the position pushes, bit 19 is allowed here.
  mask(c, w[0], 0x770000);
}

void kill(CpLogContext& c, const uint32_t* w) {
  say(c, "kill");
  // Only bits 0-8 may be set.
  if (w[0] > 511) c.unknown = true;
}

}  // namespace cp_log

CpLine format_cp_line(uint32_t pc, const uint32_t* words, bool mesh_open) {
  // Zero-initialised, so the line starts with empty text and no mark if a handler writes neither.
  CpLogContext c{};
  c.pc = pc;
  if (const CpLogHandler handler = cp_log_handler(words[0])) {
    handler(c, words);
  } else {
    std::snprintf(c.text, sizeof c.text, "unknown form");
    c.unknown = true;
  }
  char line[512];
  int n = std::snprintf(line, sizeof line, "CP @%08X : ", pc);
  // Bits 4-5 of word 0 give the instruction length as 1, 2, 4 or 8 words; for example a value of 2
  // shows 4 words and four dot groups.
  const unsigned count = 1u << ((words[0] >> 4) & 3);
  for (unsigned i = 0; i < 8; ++i) {
    // The ternary only reads words that are within the instruction's length, so the caller needs
    // to supply just that many words.
    n += i < count ? std::snprintf(line + n, sizeof line - n, "%08X ", words[i])
                   : std::snprintf(line + n, sizeof line - n, "........ ");
  }
  // The header takes 15 characters, the words 72, the marks 4, and the text at most 191, so the
  // line stays well within 512; '!' marks undecoded bits and 'M' an open mesh.
  std::snprintf(line + n, sizeof line - n, "%c %c %s", c.unknown ? '!' : ' ', mesh_open ? 'M' : ' ', c.text);
  return CpLine{line, c.unknown};
}

}  // namespace vesk

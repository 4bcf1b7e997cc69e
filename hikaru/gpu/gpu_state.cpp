// The command processor's state instructions: viewports, matrices,
// materials, texture heads, lights and lightsets, level-of-detail tests,
// polygon type and frame settings. Materials, texture heads, lights and
// lightsets are edited in a current record, then committed to a table slot or
// recalled from one; the next mesh takes the current records.

#include <bit>
#include <cmath>
#include <cstring>

#include "hikaru/gpu/gpu.h"

namespace vesk {

namespace {

// Sign-extends the low 16 bits of a word; high_half does the same for the top 16 bits. For
// 0x0001FFFF, low_half gives -1 and high_half gives 1.
int16_t low_half(uint32_t word) { return int16_t(word & 0xFFFF); }
int16_t high_half(uint32_t word) { return int16_t(word >> 16); }

}  // namespace

// With no product on, the modelview rows are returned as they stand. Otherwise row i of the result
// is row i of the product times the modelview's upper 3x3, and row 3 also gets the modelview's
// translation row added, so a point is moved by the product first and then by the modelview.
// Column 3 is always forced to 0, 0, 0, 1.
GpuModelview Gpu::modelview_in_force() const {
  GpuModelview m;
  if (!cp_.product_on) {
    std::memcpy(m.m, cp_.modelview, sizeof m.m);
    return m;
  }
  const auto& a = cp_.modelview;
  const auto& b = cp_.product;
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned k = 0; k < 3; ++k)
      m.m[i][k] = b[i][0] * a[0][k] + b[i][1] * a[1][k] + b[i][2] * a[2][k] + (i == 3 ? a[3][k] : 0.0f);
    m.m[i][3] = i == 3 ? 1.0f : 0.0f;
  }
  return m;
}

// ---- Viewports ----

void Gpu::op_viewport_select(const uint32_t* w) {
  // Bits 16-18 name one of eight viewports, and bits 12-15 give the form. Form 0 only selects.
  // Form 2 pushes the active viewport and then selects. Form 4 pops into the active viewport and
  // returns without selecting. The push is checked against kViewportStack - 1 and the pop against
  // zero, and both checks come before the count moves.
  const uint32_t index = (w[0] >> 16) & 7;
  switch ((w[0] >> 12) & 0xF) {
    case 0:
      break;
    case 2:
      if (cp_.viewport_count >= kViewportStack - 1) fail("viewport stack full", w[0]);
      cp_.viewport_stack[cp_.viewport_count++] = cp_.active_viewport;
      break;
    case 4:
      if (cp_.viewport_count == 0) fail("viewport stack empty", w[0]);
      cp_.active_viewport = cp_.viewport_stack[--cp_.viewport_count];
      return;
    default:
      fail("instruction form not known", w[0]);
  }
  cp_.active_viewport = cp_.viewports[index];
}

// Editing instructions only change edited_viewport. This copies it into the slot named by bits
// 16-18, and it takes effect only when op_viewport_select later makes that slot active.
void Gpu::op_viewport_commit(const uint32_t* w) { cp_.viewports[(w[0] >> 16) & 7] = cp_.edited_viewport; }

void Gpu::op_viewport_ambient(const uint32_t* w) {
  GpuViewport& v = cp_.edited_viewport;
  v.ambient[0] = uint16_t(w[0] >> 16);
  v.ambient[1] = uint16_t(w[1]);
  v.ambient[2] = uint16_t(w[1] >> 16);
  v.flags |= GpuViewport::kAmbient;
}

// Bits 8-10 pick the part of the edited viewport, and only the even forms 0-6 are known. Each part
// sets its own flag bit. In clip XY, the low halves of w[2] and w[3] fill clip[0] and clip[1], and
// their high halves fill clip[2] and clip[3].
void Gpu::op_viewport_set(const uint32_t* w) {
  GpuViewport& v = cp_.edited_viewport;
  switch ((w[0] >> 8) & 7) {
    case 0:  // clip Z
      v.clip[4] = gpu_float(w[1]);
      v.f2 = gpu_float(w[2]);
      v.clip[5] = gpu_float(w[3]);
      v.flags |= GpuViewport::kClipZ;
      break;
    case 2:  // clip XY
      v.offset[0] = low_half(w[1]);
      v.offset[1] = high_half(w[1]);
      v.clip[0] = low_half(w[2]);
      v.clip[1] = low_half(w[3]);
      v.clip[2] = high_half(w[2]);
      v.clip[3] = high_half(w[3]);
      v.flags |= GpuViewport::kClipXy;
      break;
    case 4:  // depth: kept reversed
      v.depth_range[0] = gpu_float(w[2]);
      v.depth_range[1] = gpu_float(w[1]);
      v.depth_function = w[3] >> 29;
      v.flags |= GpuViewport::kDepth;
      break;
    case 6:  // depth queue
      v.depth_queue_type = (w[0] >> 18) & 7;
      v.depth_queue_behind = (w[0] >> 17) & 1;
      v.depth_queue_unknown = (w[0] >> 16) & 1;
      // The colour is copied as the four raw bytes of w[1] in host byte order, with no channel
      // reordering.
      std::memcpy(v.depth_queue_colour, &w[1], 4);
      v.depth_queue_p = gpu_float(w[2]);
      v.depth_queue_q = gpu_float(w[3]);
      v.flags |= GpuViewport::kDepthQueue;
      break;
    default:
      fail("instruction form not known", w[0]);
  }
}

// Red, green and blue come from bytes 0-2 of w[1], and alpha is 255 only when bit 24 is set. For
// example, 0x01FF8000 gives 0x00, 0x80, 0xFF, 255. Unlike the other edits, the value also goes
// straight into fb_clear without waiting for a commit.
void Gpu::op_clear_colour(const uint32_t* w) {
  GpuViewport& v = cp_.edited_viewport;
  v.clear_colour[0] = uint8_t(w[1]);
  v.clear_colour[1] = uint8_t(w[1] >> 8);
  v.clear_colour[2] = uint8_t(w[1] >> 16);
  v.clear_colour[3] = (w[1] & (1u << 24)) ? 255 : 0;
  v.flags |= GpuViewport::kClearColour;
  std::memcpy(&cp_.fb_clear, v.clear_colour, 4);
}

// ---- Level of detail ----

void Gpu::op_lod_threshold(const uint32_t* w) {
  // Sets the threshold directly and clears size_compared, which only op_lod_compare sets back to
  // 1.
  cp_.threshold = gpu_float(w[1]);
  cp_.size_compared = 0;
}

void Gpu::op_lod_sphere(const uint32_t* w) {
  // The radius comes from the top 20 bits of w[0], with the low 12 bits masked before conversion,
  // and it also becomes the threshold. The test uses lod_vector from op_vector form 5 together
  // with the active viewport, not the edited one.
  const float r = gpu_float(w[0] & 0xFFFFF000);
  cp_.threshold = r;
  const GpuViewport& v = cp_.active_viewport;
  const float x = cp_.lod_vector[0], y = cp_.lod_vector[1], z = cp_.lod_vector[2];
  const float c0 = v.clip[0], c1 = v.clip[1], c2 = v.clip[2], c3 = v.clip[3];
  const float f = v.clip[4], n = v.clip[5], f2 = v.f2, ox = v.offset[0], oy = v.offset[1];
  // The sphere is outside when it lies wholly before the near plane or
  // beyond one of the four side planes of the viewport's frustum.
  const bool outside = n > r - z || std::hypot(f, c0 - ox) * -r > x * f - (c0 - ox) * -z ||
                       std::hypot(f, c1 - ox) * -r > (c1 - ox) * -z - x * f ||
                       std::hypot(f2, oy - c3) * -r > y * f2 - (oy - c3) * -z ||
                       std::hypot(f2, oy - c2) * -r > -z * (oy - c2) - y * f2;
  cp_.visible = outside ? 0 : 1;
}

// The projected size is compared with two 16-bit limits in w[1]: lo in the low half, hi in the
// high half. In form 8 with lo 10, hi 20 and a size of 15, visible becomes 0 (15 < 20) and
// selected becomes 20 (15 >= 10). Form 4 swaps the roles of lo and hi.
void Gpu::op_lod_compare(const uint32_t* w) {
  const float s = projected_size();
  const uint32_t lo = w[1] & 0xFFFF, hi = w[1] >> 16;
  cp_.size_compared = 1;
  switch ((w[0] >> 12) & 0xF) {
    case 8:
      cp_.visible = s >= float(hi);
      cp_.selected = s >= float(lo) ? hi : lo;
      break;
    case 4:
      cp_.visible = s >= float(lo);
      cp_.selected = s >= float(hi) ? lo : hi;
      break;
    default:
      fail("instruction form not known", w[0]);
  }
}

// ---- Vectors: matrices, the level-of-detail point, lights ----

void Gpu::op_vector(const uint32_t* w) {
  const uint32_t form = (w[0] >> 8) & 0xF;
  // Every form reads w[1] to w[3] as three floats, and the form itself is in bits 8-11.
  const float vx = gpu_float(w[1]), vy = gpu_float(w[2]), vz = gpu_float(w[3]);
  switch (form) {
    case 1: {
      // Bits 16-17 name the row, and row 3 gets a fourth element of 1 so that it acts as a
      // translation. A row goes into product when bit 13 is set and bits 12 and 15 are clear, and
      // bit 14 then switches the product on. Otherwise, any of bits 12-15 warns and ends the
      // instruction, while bit 19 alone only warns.
      const uint32_t v = (w[0] >> 16) & 3;
      const float vw = v == 3 ? 1.0f : 0.0f;
      const float vector[4] = {vx, vy, vz, vw};
      if ((w[0] & 0xB000) == 0x2000) {
        std::memcpy(cp_.product[v], vector, sizeof vector);
        if (w[0] & 0x4000) cp_.product_on = 1;
        return;
      }
      if (w[0] & 0x8F000) {
        warn("@%08X: unhandled modelview bits %08X", cp_.pc, w[0]);
        if (w[0] & 0xF000) return;
      }
      if (w[0] & (1u << 18)) {
        std::memcpy(cp_.second[v], vector, sizeof vector);
      } else {
        std::memcpy(cp_.modelview[v], vector, sizeof vector);
        // A new modelview row switches the product off, so modelview_in_force returns the plain
        // modelview until a product row with bit 14 arrives again.
        cp_.product_on = 0;
      }
      return;
    }
    case 5: {
      // Transforms the point by the matrix in force, giving the level-of-detail point and its
      // length. For example, (3, 4, 0) under an identity matrix with no translation gives length
      // 5.
      const GpuModelview m = modelview_in_force();
      float length2 = 0;
      for (unsigned k = 0; k < 3; ++k) {
        cp_.lod_vector[k] = vx * m.m[0][k] + vy * m.m[1][k] + vz * m.m[2][k] + m.m[3][k];
        length2 += cp_.lod_vector[k] * cp_.lod_vector[k];
      }
      cp_.lod_length = std::sqrt(length2);
      return;
    }
    case 9:
    case 11: {
      GpuLight& light = cp_.light;
      // Bits 12-19 pick the part of the current light. With 0x08, form 11 sets the spot vector and
      // form 9 sets the direction. With 0x10 or 0x16, either form sets the position. The flags
      // record which parts have been given.
      const uint32_t param = (w[0] >> 12) & 0xFF;
      const float vector[3] = {vx, vy, vz};
      if (param == 0x08 && form == 11) {
        std::memcpy(light.spot, vector, sizeof vector);
        light.flags |= GpuLight::kSpotSet;
      } else if (param == 0x08) {
        std::memcpy(light.direction, vector, sizeof vector);
        light.flags |= GpuLight::kDirectionSet;
      } else if (param == 0x10 || param == 0x16) {
        std::memcpy(light.position, vector, sizeof vector);
        light.flags |= GpuLight::kPositionSet;
      } else {
        warn("CP @%08X: unhandled light 161 param: %08X", cp_.pc, w[0]);
      }
      return;
    }
    default:
      fail("instruction form not known", w[0]);
  }
}

// ---- Materials ----

void Gpu::op_material_word(const uint32_t* w) {
  GpuMaterial& m = cp_.material;
  // Bits 8-11 pick one of four raw words, and the whole of w[0] is stored with its flag set. Form
  // 10 stores the same word that op_material_colour form 10 stores.
  switch ((w[0] >> 8) & 0xF) {
    case 0:
      m.word_081 = w[0];
      m.flags |= GpuMaterial::k081;
      break;
    case 8:
      m.word_881 = w[0];
      m.flags |= GpuMaterial::k881;
      break;
    case 10:
      m.word_a81 = w[0];
      m.flags |= GpuMaterial::kA81;
      break;
    case 12:
      m.word_c81 = w[0];
      m.flags |= GpuMaterial::kC81;
      break;
    default:
      fail("instruction form not known", w[0]);
  }
}

void Gpu::op_material_colour(const uint32_t* w) {
  GpuMaterial& m = cp_.material;
  auto rgb = [&](uint8_t* out) {
    out[0] = uint8_t(w[1]);
    out[1] = uint8_t(w[1] >> 8);
    out[2] = uint8_t(w[1] >> 16);
  };
  // Each colour takes bytes 0-2 of w[1], and the specular colour also takes byte 3. Form 6 takes
  // three 16-bit values: the top half of w[0] and both halves of w[1].
  switch ((w[0] >> 8) & 0xF) {
    case 0:
      rgb(m.diffuse);
      m.flags |= GpuMaterial::kDiffuse;
      break;
    case 2:
      rgb(m.ambient);
      m.flags |= GpuMaterial::kAmbient;
      break;
    case 4:
      rgb(m.specular);
      m.specular[3] = uint8_t(w[1] >> 24);
      m.flags |= GpuMaterial::kSpecular;
      break;
    case 6:
      m.unknown[0] = uint16_t(w[0] >> 16);
      m.unknown[1] = uint16_t(w[1]);
      m.unknown[2] = uint16_t(w[1] >> 16);
      m.flags |= GpuMaterial::kUnknown;
      break;
    case 10:  // the blending mode in its long form; the second word is dropped
      m.word_a81 = w[0];
      m.flags |= GpuMaterial::kA81;
      break;
    default:
      fail("instruction form not known", w[0]);
  }
}

void Gpu::op_material_recall(const uint32_t* w) {
  // Without bit 12, the top half of w[0] only sets the base. With bit 12, the top half is added to
  // the base to give the index. For example, base 0x100 plus 5 recalls slot 0x105. Sums above
  // 0xFFFF are skipped with a warning.
  if (!(w[0] & 0x1000)) {
    cp_.material_base = w[0] >> 16;
    return;
  }
  const uint32_t index = (w[0] >> 16) + cp_.material_base;
  if (index > 0xFFFF) {
    warn("CP: material recall index exceeds MAX (%u >= %u), skipping", index, kMaterials);
    return;
  }
  cp_.material = materials_[index];
}

void Gpu::op_material_commit(const uint32_t* w) {
  // Uses the same base and index as the recall. The table slot gets a copy of the current
  // material, and the current record stays in place for further edits.
  const uint32_t index = (w[0] >> 16) + cp_.material_base;
  if (index > 0xFFFF) {
    warn("CP: material commit index exceeds MAX (%u >= %u), skipping", index, kMaterials);
    return;
  }
  materials_[index] = cp_.material;
}

// Bits 16-21 pick one of 64 entries, and w[1] is stored raw.
void Gpu::op_alpha_threshold(const uint32_t* w) { cp_.alpha_thresholds[(w[0] >> 16) & 0x3F] = w[1]; }

// ---- Texture heads ----

void Gpu::op_texhead_word(const uint32_t* w) {
  GpuTexhead& t = cp_.texhead;
  // Only bits 8-10 pick the form here, where materials use bits 8-11. Known forms are 0, 2 and 4,
  // and form 4 keeps the whole of w[0] as the slot word.
  switch ((w[0] >> 8) & 7) {
    case 0:
      t.word_0c1 = w[0];
      t.flags |= GpuTexhead::k0C1;
      break;
    case 2:
      t.word_2c1 = w[0];
      t.flags |= GpuTexhead::k2C1;
      break;
    case 4:
      t.slot = w[0];
      t.flags |= GpuTexhead::kSlot;
      break;
    default:
      fail("instruction form not known", w[0]);
  }
}

void Gpu::op_texhead_recall(const uint32_t* w) {
  // Follows the same base and index scheme as materials, with a separate base: clear bit 12 sets
  // the base, and set bit 12 recalls base plus the top half.
  if (!(w[0] & 0x1000)) {
    cp_.texhead_base = w[0] >> 16;
    return;
  }
  const uint32_t index = (w[0] >> 16) + cp_.texhead_base;
  if (index > 0xFFFF) {
    warn("CP: texhead recall index exceeds MAX (%u >= %u), skipping", index, kTexheads);
    return;
  }
  cp_.texhead = texheads_[index];
}

void Gpu::op_texhead_commit(const uint32_t* w) {
  const uint32_t index = (w[0] >> 16) + cp_.texhead_base;
  if (index > 0xFFFF) {
    warn("CP: texhead commit index exceeds MAX (%u >= %u), skipping", index, kTexheads);
    return;
  }
  texheads_[index] = cp_.texhead;
}

void Gpu::op_panning(const uint32_t* w) {
  // Bits 16-17 pick one of four pairs, each filled from the signed halves of w[1].
  int16_t* p = cp_.panning[(w[0] >> 16) & 3];
  p[0] = low_half(w[1]);
  p[1] = high_half(w[1]);
}

// ---- Lights and lightsets ----

void Gpu::op_light_colour(const uint32_t* w) {
  GpuLight& l = cp_.light;
  switch ((w[0] >> 8) & 7) {
    case 0:
      // Only the bit-23 flag and the 4-bit ambient level from bits 16-19 are replaced, and other
      // flags stay. The colour is three 10-bit fields of w[1], so 0x3FF003FF gives 1023, 0, 1023.
      l.flags = (l.flags & ~(GpuLight::kColourBit23 | (0xFu << GpuLight::kAmbientLevelShift))) |
                ((w[0] & (1u << 23)) ? GpuLight::kColourBit23 : 0) |
                (((w[0] >> 16) & 0xF) << GpuLight::kAmbientLevelShift) | GpuLight::kColourSet;
      l.colour[0] = uint16_t(w[1] & 0x3FF);
      l.colour[1] = uint16_t((w[1] >> 10) & 0x3FF);
      l.colour[2] = uint16_t((w[1] >> 20) & 0x3FF);
      break;
    case 4:
      // The first cone value scales the low 16 bits by 2^-15, so 0x8000 gives 1.0. The second is a
      // 4-bit mantissa and exponent: bits 16-19 equal to 8 and bits 20-23 equal to 3 give 1.5 * 8
      // = 12. Bit 24 of w[0] switches the cone off, and kConeMet is set either way.
      l.cone[0] = float(w[1] & 0xFFFF) * 0x1p-15f;
      l.cone[1] = (1.0f + float((w[1] >> 16) & 0xF) / 16.0f) * std::ldexp(1.0f, int((w[1] >> 20) & 0xF));
      if (w[0] & (1u << 24)) {
        l.flags &= ~GpuLight::kConeOn;
      } else {
        l.flags |= GpuLight::kConeOn;
      }
      l.flags |= GpuLight::kConeMet;
      break;
    default:
      fail("instruction form not known", w[0]);
  }
}

void Gpu::op_light_attenuation(const uint32_t* w) {
  GpuLight& l = cp_.light;
  l.flags = (l.flags & ~(3u << GpuLight::kAttenuationTypeShift)) |
            (((w[0] >> 16) & 3) << GpuLight::kAttenuationTypeShift);
  l.attenuation[0] = gpu_float(w[1]);
  l.attenuation[1] = gpu_float(w[2]);
  // Setting attenuation clears the position and direction flags. A vector given before it
  // therefore stops counting as set, so the order of edits to a light matters.
  l.flags &= ~(GpuLight::kPositionSet | GpuLight::kDirectionSet);
  l.flags |= GpuLight::kAttenuationSet;
}

// Bits 16-25 index the table directly, with no base, and the current light is copied.
void Gpu::op_light_commit(const uint32_t* w) { lights_[(w[0] >> 16) & 0x3FF] = cp_.light; }

void Gpu::op_light_table(const uint32_t* w) {
  cp_.light_tables[(w[0] >> 24) & 3][(w[0] >> 16) & 0x1F] = w[1];
}

void Gpu::op_lightset_commit(const uint32_t* w) {
  // The index is bits 16-23 plus lightset_base, and sums above 0xFF are skipped. The four light
  // numbers are 10-bit fields from the halves of w[1] and w[2]. check_record rejects a saved entry
  // whose numbers reach kLights.
  const uint32_t index = ((w[0] >> 16) & 0xFF) + cp_.lightset_base;
  if (index > 0xFF) {
    warn("CP: lightset commit index exceeds MAX (%u >= %u), skipping", index, kLightsets);
    return;
  }
  LightsetEntry& e = cp_.lightset_table[index];
  e.lights[0] = uint16_t(w[1] & 0x3FF);
  e.lights[1] = uint16_t((w[1] >> 16) & 0x3FF);
  e.lights[2] = uint16_t(w[2] & 0x3FF);
  e.lights[3] = uint16_t((w[2] >> 16) & 0x3FF);
  e.committed = 1;
}

void Gpu::op_lightset_recall(const uint32_t* w) {
  const uint32_t value = (w[0] >> 16) & 0xFF;
  // Without bit 12 the value is also the new base, so it counts twice.
  if (!(w[0] & 0x1000)) cp_.lightset_base = value;
  // For example, without bit 12 a value of 5 sets the base to 5 and recalls entry 10. With bit 12,
  // a base of 5 and a value of 3 recall entry 8.
  const uint32_t index = value + cp_.lightset_base;
  if (index > 0xFF) {
    warn("CP: lightset recall index exceeds MAX (%u >= %u), skipping", index, kLightsets);
    return;
  }
  const LightsetEntry& e = cp_.lightset_table[index];
  const uint8_t committed = e.committed ? 1 : 0;
  if (!committed) warn("CP: lightset %u recalled before it is committed", index);
  // Lights are copied out of lights_ at recall time, so later light commits do not reach the
  // current lightset until it is recalled again. An uncommitted entry gives four empty lights.
  for (unsigned i = 0; i < 4; ++i) cp_.lightset.lights[i] = committed ? lights_[e.lights[i]] : GpuLight{};
  // Bits 24-27 of w[0] become mask bits 1-4, and bit 0 is 1 only for a committed entry. The XOR
  // acts as an OR because bit 0 of the shifted value is always clear.
  cp_.lightset.mask = uint8_t((((w[0] >> 24) & 0xF) << 1) ^ committed);
}

// ---- Meshes and the frame ----

void Gpu::op_mesh_setting(const uint32_t* w) {
  switch ((w[0] >> 8) & 0xF) {
    case 1:
      // A signed 11-bit field.
      cp_.depth_bias = int16_t(int32_t(w[0] << 5) >> 21);
      break;
    case 3:
      break;
    case 5:
      cp_.pattern = uint16_t((w[0] >> 16) & 0x1F);
      break;
    case 9:
      // The precision is 2 raised to bits 16-23 minus 141, so a field of 141 gives 1.0 and 142
      // gives 2.0.
      cp_.precision = std::ldexp(1.0f, int((w[0] >> 16) & 0xFF) - 141);
      break;
    default:
      fail("instruction form not known", w[0]);
  }
}

void Gpu::op_polytype(const uint32_t* w) {
  // Three bits, so the type is 0-7, which is the same range check_record enforces. Alpha is the
  // top byte over 255, so 0x80 gives about 0.502.
  const uint32_t type = (w[0] >> 9) & 7;
  cp_.polytype = type;
  cp_.polyalpha = float(w[0] >> 24) / 255.0f;
  // Types the games are not known to use: told once in the GPU's life.
  if ((type == 0 || type == 2 || type == 3 || type == 7) && !(polytypes_met_ & (1u << type))) {
    // polytypes_met_ keeps one bit per type, so each warning comes at most once for this Gpu.
    polytypes_met_ |= 1u << type;
    warn("CP @%08X : polygon type %u, never met", cp_.pc, type);
  }
}

void Gpu::op_framebuffer(const uint32_t* w) {
  // Bits 8-10 pick the target, and the whole of w[0] is stored raw.
  switch ((w[0] >> 8) & 7) {
    case 1:
      cp_.fb_blending = w[0];
      break;
    case 7:
      cp_.fb_combiner = w[0];
      break;
    default:
      fail("instruction form not known", w[0]);
  }
}

}  // namespace vesk

#pragma once

// The command processor log's decoders: one per instruction of the command
// processor's table, each writing the instruction's text and marking words
// that carry bits it does not decode.

#include <cstdint>

namespace vesk {

struct CpLogContext {
  uint32_t pc;
  char text[192];
  bool unknown;
};

using CpLogHandler = void (*)(CpLogContext& context, const uint32_t* w);

namespace cp_log {
void nop(CpLogContext&, const uint32_t*);
void viewport_select(CpLogContext&, const uint32_t*);
void viewport_commit(CpLogContext&, const uint32_t*);
void lod_sphere(CpLogContext&, const uint32_t*);
void light_unknown_006(CpLogContext&, const uint32_t*);
void viewport_ambient(CpLogContext&, const uint32_t*);
void jump(CpLogContext&, const uint32_t*);
void viewport_set(CpLogContext&, const uint32_t*);
void lightset_recall(CpLogContext&, const uint32_t*);
void light_unknown_046(CpLogContext&, const uint32_t*);
void light_colour(CpLogContext&, const uint32_t*);
void call(CpLogContext&, const uint32_t*);
void lod_threshold(CpLogContext&, const uint32_t*);
void light_attenuation(CpLogContext&, const uint32_t*);
void lightset_commit(CpLogContext&, const uint32_t*);
void material_word(CpLogContext&, const uint32_t*);
void ret(CpLogContext&, const uint32_t*);
void material_recall(CpLogContext&, const uint32_t*);
void material_commit(CpLogContext&, const uint32_t*);
void unknown_088(CpLogContext&, const uint32_t*);
void material_colour(CpLogContext&, const uint32_t*);
void lod_compare(CpLogContext&, const uint32_t*);
void texhead_word(CpLogContext&, const uint32_t*);
void texhead_recall(CpLogContext&, const uint32_t*);
void texhead_commit(CpLogContext&, const uint32_t*);
void panning(CpLogContext&, const uint32_t*);
void push_texcoords_3(CpLogContext&, const uint32_t*);
void mesh_setting(CpLogContext&, const uint32_t*);
void polytype(CpLogContext&, const uint32_t*);
void light_commit(CpLogContext&, const uint32_t*);
void push_position_s(CpLogContext&, const uint32_t*);
void alpha_threshold(CpLogContext&, const uint32_t*);
void push_texcoords_1(CpLogContext&, const uint32_t*);
void vector(CpLogContext&, const uint32_t*);
void framebuffer(CpLogContext&, const uint32_t*);
void clear_colour(CpLogContext&, const uint32_t*);
void light_table(CpLogContext&, const uint32_t*);
void unknown_address(CpLogContext&, const uint32_t*);
void push_position_d(CpLogContext&, const uint32_t*);
void push_all(CpLogContext&, const uint32_t*);
void kill(CpLogContext&, const uint32_t*);
}  // namespace cp_log

// The log decoder of an opcode (0-511); null for the opcodes the command
// processor does not run.
CpLogHandler cp_log_handler(uint32_t opcode);

}  // namespace vesk

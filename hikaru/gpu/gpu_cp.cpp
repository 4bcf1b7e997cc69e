// The GPU's construction and reset, and the command processor's table,
// fetch and dispatch loop, start and end, and flow control.

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "common/byte_order.h"
#include "common/log.h"
#include "hikaru/gpu/gpu.h"
#include "hikaru/gpu/gpu_log.h"

namespace vesk {

// One instruction of the command processor: what runs it, its flags and its
// log decoder, described once for a range of opcodes.
struct Gpu::Op {
  // Inclusive range of 9-bit opcodes that share this entry's handler, flags and log decoder.
  uint32_t first, last;
  void (Gpu::*run)(const uint32_t* w);
  uint8_t flags;
  CpLogHandler log;
};

// One entry per 9-bit opcode, indexed by the first word's low 9 bits; an entry with a null run
// pointer is an opcode the command processor does not run.
struct Gpu::OpTable {
  struct Entry {
    void (Gpu::*run)(const uint32_t* w) = nullptr;
    uint8_t flags = 0;
    CpLogHandler log = nullptr;
  };
  Entry entries[512];
};

// Built once on the first call, by expanding each range of the list below into the 512 entries;
// every later call returns that same table.
const Gpu::OpTable& Gpu::ops() {
  static const OpTable table = [] {
    // P: the handler sets the PC itself, so the loop does not advance it. O: the instruction opens
    // a mesh when none is open. M: the instruction may run inside a mesh; any instruction without
    // M closes an open mesh first.
    constexpr uint8_t P = kSetsPc, O = kOpensMesh, M = kInMesh;
    namespace l = cp_log;
    const Op list[] = {
        {0x000, 0x000, &Gpu::op_nop, M, l::nop},
        {0x003, 0x003, &Gpu::op_viewport_select, 0, l::viewport_select},
        {0x004, 0x004, &Gpu::op_viewport_commit, 0, l::viewport_commit},
        {0x005, 0x005, &Gpu::op_lod_sphere, 0, l::lod_sphere},
        {0x006, 0x006, &Gpu::op_nop, 0, l::light_unknown_006},
        {0x011, 0x011, &Gpu::op_viewport_ambient, 0, l::viewport_ambient},
        {0x012, 0x012, &Gpu::op_jump, P, l::jump},
        {0x021, 0x021, &Gpu::op_viewport_set, 0, l::viewport_set},
        {0x043, 0x043, &Gpu::op_lightset_recall, 0, l::lightset_recall},
        {0x046, 0x046, &Gpu::op_nop, 0, l::light_unknown_046},
        {0x051, 0x051, &Gpu::op_light_colour, 0, l::light_colour},
        {0x052, 0x052, &Gpu::op_call, P, l::call},
        {0x055, 0x055, &Gpu::op_lod_threshold, 0, l::lod_threshold},
        {0x061, 0x061, &Gpu::op_light_attenuation, 0, l::light_attenuation},
        {0x064, 0x064, &Gpu::op_lightset_commit, 0, l::lightset_commit},
        {0x081, 0x081, &Gpu::op_material_word, M, l::material_word},
        {0x082, 0x082, &Gpu::op_return, P, l::ret},
        {0x083, 0x083, &Gpu::op_material_recall, 0, l::material_recall},
        {0x084, 0x084, &Gpu::op_material_commit, 0, l::material_commit},
        {0x088, 0x088, &Gpu::op_nop, 0, l::unknown_088},
        {0x091, 0x091, &Gpu::op_material_colour, M, l::material_colour},
        {0x095, 0x095, &Gpu::op_lod_compare, 0, l::lod_compare},
        {0x0C1, 0x0C1, &Gpu::op_texhead_word, 0, l::texhead_word},
        {0x0C3, 0x0C3, &Gpu::op_texhead_recall, 0, l::texhead_recall},
        {0x0C4, 0x0C4, &Gpu::op_texhead_commit, 0, l::texhead_commit},
        {0x0D1, 0x0D1, &Gpu::op_panning, 0, l::panning},
        {0x0E8, 0x0E9, &Gpu::op_push_texcoords_3, O | M, l::push_texcoords_3},
        {0x101, 0x101, &Gpu::op_mesh_setting, 0, l::mesh_setting},
        {0x103, 0x103, &Gpu::op_polytype, 0, l::polytype},
        {0x104, 0x104, &Gpu::op_light_commit, 0, l::light_commit},
        {0x113, 0x113, &Gpu::op_polytype, 0, l::polytype},
        {0x12C, 0x12F, &Gpu::op_push_position_s, O | M, l::push_position_s},
        {0x154, 0x154, &Gpu::op_alpha_threshold, 0, l::alpha_threshold},
        {0x158, 0x15B, &Gpu::op_push_texcoords_1, O | M, l::push_texcoords_1},
        {0x161, 0x161, &Gpu::op_vector, 0, l::vector},
        {0x181, 0x181, &Gpu::op_framebuffer, 0, l::framebuffer},
        {0x191, 0x191, &Gpu::op_clear_colour, 0, l::clear_colour},
        {0x194, 0x194, &Gpu::op_light_table, 0, l::light_table},
        {0x1A1, 0x1A1, &Gpu::op_nop, 0, l::unknown_address},
        {0x1AC, 0x1AF, &Gpu::op_push_position_d, O | M, l::push_position_d},
        {0x1B8, 0x1BF, &Gpu::op_push_all, O | M, l::push_all},
        {0x1C2, 0x1C2, &Gpu::op_kill, P, l::kill},
    };
    OpTable t;
    for (const Op& op : list) {
      // A range fills each opcode it covers: {0x1B8, 0x1BF} gives the same entry to the eight
      // opcodes 0x1B8 to 0x1BF.
      for (uint32_t code = op.first; code <= op.last; ++code) {
        // Two descriptions of one opcode are a mistake of this table.
        if (t.entries[code].run) fatal_error("antarctic: opcode %03X described twice", code);
        t.entries[code] = {op.run, op.flags, op.log};
      }
    }
    return t;
  }();
  return table;
}

CpLogHandler cp_log_handler(uint32_t opcode) { return Gpu::op_log(opcode & 0x1FF); }

CpLogHandler Gpu::op_log(uint32_t opcode) { return ops().entries[opcode & 0x1FF].log; }

uint8_t Gpu::op_flags(uint32_t opcode) {
  const OpTable::Entry& e = ops().entries[opcode & 0x1FF];
  // The 0x80 bit tells a described opcode whose flags are 0, such as 0x003, apart from an opcode
  // with no entry, which returns 0.
  return e.run ? uint8_t(e.flags | 0x80) : 0;
}

// ---- Construction, reset, messages ----

Gpu::Gpu(GpuMemories memories, GpuLogs logs)
    : memories_(memories),
      logs_(logs),
      materials_(new GpuMaterial[kMaterials]),
      texheads_(new GpuTexhead[kTexheads]),
      lights_(new GpuLight[kLights]) {
  // The three lists must exist before reset(), which clears the current one.
  for (auto& list : lists_) list = std::make_unique<DisplayList>();
  reset();
}

Gpu::~Gpu() = default;

// Clears the command processor, the material, texhead and light tables and register block A. The
// other register blocks, the two lists that are not current and the polygon types already warned
// about are kept.
void Gpu::reset() {
  mesh_ = nullptr;
  cp_ = CpState{};
  std::memset(materials_.get(), 0, sizeof(GpuMaterial) * kMaterials);
  std::memset(texheads_.get(), 0, sizeof(GpuTexhead) * kTexheads);
  std::memset(lights_.get(), 0, sizeof(GpuLight) * kLights);
  std::memset(regs_.a, 0, sizeof regs_.a);
  regs_.idma_remaining = 0;
  // All eight interrupt sources start masked.
  regs_.a[0x84 / 4] = 0xFF;
  for (unsigned i = 0; i < 3; ++i) {
    cp_.ring_order[i] = uint8_t(i);
    // -1 marks a ring slot that has no vertex in the current list and no back-face copy.
    cp_.ring[i].index = -1;
    cp_.ring[i].back = -1;
  }
  current_list().clear();
}

void Gpu::fail(const char* text, uint32_t value) const {
  fatal_error("antarctic: %s (%08X) at %08X", text, value, cp_.pc);
}

void Gpu::warn(const char* format, ...) const {
  char text[512];
  va_list args;
  va_start(args, format);
  // Messages longer than 511 characters are cut short.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  tell_line(logs_.messages, LogLevel::error, format, "ERROR: " + std::string(text) + "\n");
}

// ---- Display lists ----

DisplayList& Gpu::rotate_lists() {
  // The open mesh is closed while its own list is still current. The ring's list indices point
  // into the old list, so they are forgotten once the new list is cleared.
  close_open_mesh();
  list_index_ = (list_index_ + 1) % 3;
  current_list().clear();
  forget_list_indices();
  return current_list();
}

void Gpu::close_open_mesh() {
  if (mesh_) close_mesh(cp_.pc);
}

// ---- Fetch and dispatch ----

bool Gpu::fetch(uint32_t pc, uint32_t* words, unsigned& length) {
  std::span<const uint8_t> memory;
  uint32_t offset = 0;
  // The PC's top byte picks the memory. 0x48 and 0x4C use 22 bits of offset into command RAM; 0x40
  // and 0x41 use 25 bits into slave RAM. For example, PC 0x4C001000 reads command RAM at 0x1000.
  switch (pc >> 24) {
    case 0x48:
    case 0x4C:
      memory = memories_.command_ram;
      offset = pc & 0x3FFFFF;
      break;
    case 0x40:
    case 0x41:
      memory = memories_.slave_ram;
      offset = pc & 0x1FFFFFF;
      break;
    default:
      return false;
  }
  // Only the first word must lie wholly inside the memory.
  if (uint64_t{offset} + 4 > memory.size()) return false;
  std::memset(words, 0, 32);
  // Bits 4-5 of the first word give the length: 4, 8, 16 or 32 bytes. For example, 0x20 in those
  // bits gives 4 << 2 = 16. All 32 bytes of words are zeroed first, so the words beyond the length
  // read as zero.
  length = 4u << ((load_le32(&memory[offset]) >> 4) & 3);
  // Bytes past the memory's end read as zero.
  const size_t available = memory.size() - offset;
  std::memcpy(words, &memory[offset], length < available ? length : available);
  return true;
}

void Gpu::stop_cp() {
  close_open_mesh();
  cp_.running = 0;
}

HikaruGpu::CpRun Gpu::run_cp(uint32_t budget) {
  CpRun run;
  // Nothing runs while the GPU is held, while the state register is not 3, while the CP is stopped
  // or when the budget is 0.
  if (regs_.held || regs_.a[0x58 / 4] != 3 || !cp_.running || budget == 0) return run;
  const OpTable& table = ops();
  while (cp_.running && run.executed < budget) {
    uint32_t words[8];
    unsigned length = 0;
    const uint32_t pc = cp_.pc;
    ++run.executed;
    if (!fetch(pc, words, length)) {
      warn("CP %08X: invalid PC, skipping CS", pc);
      stop_cp();
      break;
    }
    const OpTable::Entry& op = table.entries[words[0] & 0x1FF];
    if (!op.run) {
      warn("CP @%08X: invalid instruction [%08X]", pc, words[0]);
      stop_cp();
      break;
    }
    // Meshes are opened or closed before the handler runs. Any instruction not flagged M therefore
    // runs outside a mesh.
    if (!mesh_) {
      if (op.flags & kOpensMesh) open_mesh(pc);
    } else if (!(op.flags & kInMesh)) {
      close_mesh(pc);
    }
    // The line is formatted after the mesh step, so it shows the mesh state the instruction runs
    // in.
    if (logs_.cp) {
      const CpLine line = format_cp_line(pc, words, mesh_ != nullptr);
      std::fprintf(logs_.cp, "%s\n", line.text.c_str());
      if (line.unknown) warn("CP @%08X : unhandled instruction", pc);
    }
    (this->*op.run)(words);
    if (!(op.flags & kSetsPc)) cp_.pc += length;
  }
  // The CP stopped through kill, a PC outside both memories, or an opcode with no entry.
  if (!cp_.running) {
    run.stopped = true;
    if (logs_.cp) std::fputs(" ==== CP END ==== \n", logs_.cp);
  }
  return run;
}

// Clearing the state register's low bits keeps run_cp from running until the state is set to 3
// again. The pending bits are set before the recomputes, so those see them before the interrupt is
// raised.
void Gpu::end_cp() {
  regs_.a[0x58 / 4] &= ~3u;
  regs_.b[0x24 / 4] &= ~1u;
  regs_.b[0x10 / 4] |= 1;
  regs_.a[0x88 / 4] |= 0x84;
  recompute_1a18(true);
  recompute_pending_bit7();
  raise_interrupt();
}

void Gpu::start_cp() {
  if (logs_.cp) std::fputs(" ==== CP BEGIN ==== \n", logs_.cp);
  close_open_mesh();
  // The PC, stack pointer and start word come from block A at 0x70, 0x74 and 0x78.
  cp_.pc = regs_.a[0x70 / 4];
  cp_.sp = regs_.a[0x74 / 4];
  cp_.start_word = regs_.a[0x78 / 4];
  cp_.call_state = 0;
  cp_.running = 1;
  cp_.ring_count = 0;
  cp_.polyalpha = 0;
  cp_.lod_length = 0;
  cp_.threshold = 0;
  cp_.visible = 0;
  cp_.size_compared = 0;
  cp_.polytype = 0;
  cp_.viewport_count = 0;
  cp_.edited_viewport.flags = 0;
  cp_.material.flags = 0;
  cp_.material_base = 0;
  cp_.texhead.flags = 0;
  cp_.texhead_base = 0;
  cp_.light.flags = 0;
  cp_.lightset_base = 0;
  cp_.lightset.mask = 0;
  cp_.selected = 0xFFFF;
  // The game starts the next list when it has finished the frame: the frame
  // is done here, not at the video frame's last line.
  if (callbacks_.frame_done) callbacks_.frame_done();
}

// ---- Flow control ----

float Gpu::projected_size() const {
  // For example, threshold 2, clip[4] -50 and lod_length 100 give 32 * 2 * 50 / 100 = 32.
  return 32.0f * cp_.threshold * std::fabs(cp_.active_viewport.clip[4]) / cp_.lod_length;
}

// The condition code sits in bits 12-15. Jumps compare bits 16-31 against the selection or the
// projected size; calls and returns know only codes 0, 4 and 8. Any other code is fatal. For
// example, w0 0x00105012 is code 5 with v = 16, so the jump is taken when the projected size is at
// least 16.
bool Gpu::condition(uint32_t w0, bool jump) const {
  const uint32_t c = (w0 >> 12) & 0xF;
  if (jump) {
    const uint32_t v = w0 >> 16;
    switch (c) {
      case 0:
        return true;
      case 1:
        return v != cp_.selected;
      case 5:
        return float(v) <= projected_size();
      case 6:
        return !cp_.visible;
      case 7:
        return cp_.visible != 0;
      case 9:
        return projected_size() < float(v);
      case 13:
        // Once a size comparison has been made, code 13 tests the selection; until then it tests
        // the size.
        return cp_.size_compared ? v == cp_.selected : float(v) <= projected_size();
      default:
        fail("condition not known", w0);
    }
  }
  switch (c) {
    case 0:
      return true;
    case 4:
      return !cp_.visible;
    case 8:
      return cp_.visible != 0;
    default:
      fail("condition not known", w0);
  }
}

// The word of the call stack at SP, which must lie in command RAM.
uint8_t* Gpu::stack_slot(uint32_t sp) {
  // The stack word must lie in the 0x48 region and its four bytes must fit in command RAM, else
  // the processor fails.
  if ((sp >> 24) != 0x48 || (sp & 0xFFFFFF) + 4 > memories_.command_ram.size())
    fail("stack out of the command RAM", sp);
  return &memories_.command_ram[sp & 0xFFFFFF];
}

void Gpu::op_nop(const uint32_t*) {}

void Gpu::op_jump(const uint32_t* w) {
  // A relative target counts from the jump itself.
  const uint32_t target = w[1] * 4 + ((w[0] & 0x800) ? cp_.pc : 0);
  // For example, with bit 11 set, w[1] = 0x100 at PC 0x48001000 gives 0x48001400. A jump not taken
  // steps over its 8 bytes.
  cp_.pc = condition(w[0], true) ? target : cp_.pc + 8;
}

void Gpu::op_call(const uint32_t* w) {
  const uint32_t target = w[1] * 4 + ((w[0] & 0x800) ? cp_.pc : 0);
  if (!condition(w[0], false)) {
    cp_.pc += 8;
    return;
  }
  // Up to six 5-bit patterns are kept. The pattern's low 5 bits go in at the bottom, and the
  // 30-bit mask drops the oldest pattern once six are held.
  cp_.call_state = ((cp_.call_state << 5) | (cp_.pattern & 0x1F)) & 0x3FFFFFFF;
  // The call's own address is stored at SP, and then the stack grows down by one word; op_return
  // undoes these steps in reverse.
  store_le32(stack_slot(cp_.sp), cp_.pc);
  cp_.sp -= 4;
  cp_.pc = target;
}

void Gpu::op_return(const uint32_t* w) {
  if (!condition(w[0], false)) {
    // A return that is not taken is one word long.
    cp_.pc += 4;
    return;
  }
  cp_.pattern = uint16_t(cp_.call_state & 0x1F);
  cp_.call_state >>= 5;
  cp_.sp += 4;
  // The stack holds the call's own address: go on after its 8 bytes.
  cp_.pc = load_le32(stack_slot(cp_.sp)) + 8;
}

// Kill is not flagged M, so the loop has already closed any open mesh. Because kill is flagged P,
// the PC stays on the kill.
void Gpu::op_kill(const uint32_t*) { cp_.running = 0; }

}  // namespace vesk

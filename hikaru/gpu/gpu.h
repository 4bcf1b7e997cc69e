#pragma once

// The Hikaru GPU as the board sees it: its register windows, the texture
// transfer engine (IDMA), the framebuffer blit, the video line registers and
// the command processor ("antarctic" in its messages), which runs the game's
// command lists from command RAM or slave RAM into per-frame display lists.
//
// The GPU owns no memory: it works on the board's five memories through
// spans. It keeps three display lists: the command processor appends to the
// current one; the front end rotates them once a frame.

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "drawing/display_list.h"
#include "hikaru/gpu/gpu_device.h"
#include "hikaru/gpu/gpu_log.h"

namespace vesk {

// A command word's bits as the float they hold.
inline float gpu_float(uint32_t word) { return std::bit_cast<float>(word); }

// The command processor's text of one instruction, with whether its words
// carry bits the decoder does not know.
struct CpLine {
  std::string text;
  bool unknown = false;
};
CpLine format_cp_line(uint32_t pc, const uint32_t* words, bool mesh_open);

class Gpu final : public HikaruGpu {
 public:
  // Instruction table flags.
  static constexpr uint8_t kSetsPc = 0x1;
  static constexpr uint8_t kOpensMesh = 0x2;
  static constexpr uint8_t kInMesh = 0x4;

  static constexpr uint32_t kMaterials = 65536;
  static constexpr uint32_t kTexheads = 65536;
  static constexpr uint32_t kLights = 1024;
  static constexpr uint32_t kLightsets = 256;
  static constexpr uint32_t kViewportStack = 32;

  struct LightsetEntry {
    uint16_t lights[4];  // 10-bit indices
    uint16_t committed;
  };

  struct RingSlot {
    uint32_t word;  // word 0 of the push that completed a triangle here
    GpuVertex vertex;
    int32_t index;  // in the current list, -1 when not appended
    int32_t back;   // of the back-face copy, -1 when none
  };

  // Everything of the command processor that a save state keeps, in its
  // order.
  struct CpState {
    uint32_t pc;
    uint32_t sp;
    uint32_t start_word;
    uint32_t call_state;  // six 5-bit patterns saved by calls
    uint32_t running;
    uint32_t mesh_open;
    int16_t depth_bias;
    uint16_t pattern;
    int16_t panning[4][2];
    uint32_t fb_blending;
    uint32_t fb_combiner;
    uint32_t fb_clear;
    float lod_vector[3];
    float lod_length;
    float threshold;
    uint32_t visible;
    uint32_t size_compared;
    uint32_t selected;
    uint32_t polytype;
    float polyalpha;
    float precision;
    GpuViewport viewports[8];
    GpuViewport edited_viewport;
    GpuViewport active_viewport;
    GpuViewport viewport_stack[kViewportStack];
    uint32_t viewport_count;
    float modelview[4][4];
    float product[4][4];
    uint32_t product_on;
    float second[4][4];
    GpuMaterial material;
    uint32_t material_base;
    GpuTexhead texhead;
    uint32_t texhead_base;
    LightsetEntry lightset_table[kLightsets];
    GpuLightset lightset;
    GpuLight light;
    uint32_t lightset_base;
    uint32_t alpha_thresholds[64];
    uint32_t light_tables[4][32];
    uint32_t ring_count;
    uint32_t ring_triangles;
    RingSlot ring[3];
    uint8_t ring_order[3];
    uint8_t spare;
  };

  // The register windows and transfer state.
  struct Registers {
    uint32_t a[64];    // block A, 0x15000000-0x150000FF
    uint32_t b[0x50];  // block B, 0x1A000000-0x1A00013F
    uint32_t layer[2][16];
    uint32_t dma[4];
    uint32_t c[8];
    uint32_t idma_remaining;
    uint16_t reg16;  // 0x00400000
    uint8_t held;
    uint8_t display_held;
  };

  Gpu(GpuMemories memories, GpuLogs logs);
  ~Gpu() override;

  // ---- HikaruGpu ----
  void install_callbacks(GpuCallbacks callbacks) override { callbacks_ = std::move(callbacks); }
  void reset() override;
  void clear_display_registers() override;
  void clear_transfers() override;
  uint32_t interrupt_pending() const override { return regs_.a[0x88 / 4]; }
  uint32_t interrupt_mask() const override { return regs_.a[0x84 / 4]; }
  uint32_t cp_state() const override { return regs_.a[0x58 / 4]; }
  bool cp_running() const override { return cp_.running != 0; }
  uint32_t cp_pc() const override { return cp_.pc; }
  bool held() const override { return regs_.held != 0; }
  bool display_held() const override { return regs_.display_held != 0; }
  void set_held(bool gpu, bool display) override;
  // The display timing registers are not decoded: 0 keeps the board's
  // standard 31 kHz timing.
  uint32_t dots_per_line() const override { return 0; }
  uint32_t lines_per_frame() const override { return 0; }
  uint32_t shown_window() const override { return 0; }
  uint32_t texture_ram_mode() const override { return regs_.a[0x8C / 4]; }
  CpRun run_cp(uint32_t budget) override;
  void end_cp() override;
  bool idma_pending() const override { return regs_.idma_remaining != 0; }
  void idma_step() override;
  void set_line(uint32_t line) override;
  void vblank_in() override;
  void end_frame() override;
  bool read(uint32_t address, unsigned size, uint64_t& value) override;
  bool write(uint32_t address, unsigned size, uint64_t value) override;
  Context context() const override;
  void save_record(std::span<uint8_t, kRecordBytes> record) const override;
  bool check_record(std::span<const uint8_t, kRecordBytes> record) const override;
  void load_record(std::span<const uint8_t, kRecordBytes> record) override;

  // ---- Display lists ----
  DisplayList& current_list() { return *lists_[list_index_]; }
  DisplayList& list(unsigned i) { return *lists_[i % 3]; }
  unsigned list_index() const { return list_index_; }
  DisplayList& rotate_lists() override;
  void close_open_mesh() override;
  const GpuLayerSetup& layer_setup() const override { return layer_setup_; }
  const CpState& cp() const { return cp_; }
  const Registers& registers() const { return regs_; }
  const GpuMaterial& material(uint32_t i) const { return materials_[i]; }
  const GpuTexhead& texhead(uint32_t i) const { return texheads_[i]; }
  const GpuLight& light(uint32_t i) const { return lights_[i]; }

  // The modelview in force: the modelview, or with the product flag the
  // product operand applied to it.
  GpuModelview modelview_in_force() const;

  // The number of record bytes the save walk fills (the rest stays zero).
  static size_t record_bytes_used();

  // The instruction table: an opcode's log decoder, and its flags with 0x80
  // added when the opcode runs (0 when it does not).
  static CpLogHandler op_log(uint32_t opcode);
  static uint8_t op_flags(uint32_t opcode);

 private:
  struct Op;
  struct OpTable;
  struct Tables {
    GpuMaterial* materials;
    GpuTexhead* texheads;
    GpuLight* lights;
  };
  // The one list of what a save state keeps, in its order: `item` gets each
  // part's bytes (save, load and check walk the same list).
  template <typename Item>
  static void walk(CpState& cp, Registers& regs, GpuLayerSetup& layers, Tables tables, Item&& item);

  [[noreturn]] void fail(const char* text, uint32_t value) const;
  void warn(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // Registers, interrupts, transfers (gpu_registers.cpp).
  void recompute_pending_bit7();
  void raise_interrupt() const;
  void recompute_1a18(bool bit2);
  bool write_block_a(uint32_t offset, uint64_t value);
  bool write_block_b(uint32_t address, uint32_t offset, uint32_t value);
  [[noreturn]] void eurasia_fail(const char* text, uint32_t address, uint32_t value) const;
  void blit();
  void latch_layers();

  // Command processor flow (gpu_cp.cpp).
  void start_cp();
  void stop_cp();
  bool fetch(uint32_t pc, uint32_t* words, unsigned& length);
  bool condition(uint32_t w0, bool jump) const;
  float projected_size() const;
  uint8_t* stack_slot(uint32_t sp);
  void op_nop(const uint32_t* w);
  void op_jump(const uint32_t* w);
  void op_call(const uint32_t* w);
  void op_return(const uint32_t* w);
  void op_kill(const uint32_t* w);

  // State instructions (gpu_state.cpp).
  void op_viewport_select(const uint32_t* w);
  void op_viewport_commit(const uint32_t* w);
  void op_lod_sphere(const uint32_t* w);
  void op_viewport_ambient(const uint32_t* w);
  void op_viewport_set(const uint32_t* w);
  void op_lightset_recall(const uint32_t* w);
  void op_light_colour(const uint32_t* w);
  void op_lod_threshold(const uint32_t* w);
  void op_light_attenuation(const uint32_t* w);
  void op_lightset_commit(const uint32_t* w);
  void op_material_word(const uint32_t* w);
  void op_material_recall(const uint32_t* w);
  void op_material_commit(const uint32_t* w);
  void op_material_colour(const uint32_t* w);
  void op_lod_compare(const uint32_t* w);
  void op_texhead_word(const uint32_t* w);
  void op_texhead_recall(const uint32_t* w);
  void op_texhead_commit(const uint32_t* w);
  void op_panning(const uint32_t* w);
  void op_mesh_setting(const uint32_t* w);
  void op_polytype(const uint32_t* w);
  void op_light_commit(const uint32_t* w);
  void op_alpha_threshold(const uint32_t* w);
  void op_vector(const uint32_t* w);
  void op_framebuffer(const uint32_t* w);
  void op_clear_colour(const uint32_t* w);
  void op_light_table(const uint32_t* w);

  // Meshes and vertices (gpu_mesh.cpp).
  void open_mesh(uint32_t pc);
  void close_mesh(uint32_t pc);
  uint32_t emit_vertex(unsigned slot);
  void new_vertex(uint32_t w0, const float position[3], const float* normal, const int16_t* texcoord);
  void set_texcoords(unsigned slot, uint32_t w0, int16_t u, int16_t v, bool pan);
  void emit_triangles(uint32_t w0);
  void forget_list_indices();
  void op_push_position_s(const uint32_t* w);
  void op_push_position_d(const uint32_t* w);
  void op_push_all(const uint32_t* w);
  void op_push_texcoords_1(const uint32_t* w);
  void op_push_texcoords_3(const uint32_t* w);

  static const OpTable& ops();

  GpuMemories memories_;
  GpuLogs logs_;
  GpuCallbacks callbacks_;

  CpState cp_{};
  Registers regs_{};
  GpuLayerSetup layer_setup_{};
  std::unique_ptr<GpuMaterial[]> materials_;
  std::unique_ptr<GpuTexhead[]> texheads_;
  std::unique_ptr<GpuLight[]> lights_;
  std::unique_ptr<DisplayList> lists_[3];
  unsigned list_index_ = 0;
  GpuMesh* mesh_ = nullptr;
  // Polygon types warned about; kept through resets so each warns once in the
  // GPU's life.
  uint32_t polytypes_met_ = 0;
};

}  // namespace vesk

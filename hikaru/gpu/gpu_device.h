#pragma once

// What the Hikaru board calls on its GPU (the command processor, texture
// transfers, display timing and interrupts). The GPU implements HikaruGpu;
// the board calls it only through this interface.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>

namespace vesk {

struct DisplayList;

// The 2D layer windows as the frame's end found them (for the renderer).
struct GpuLayerSetup {
  struct Window {
    uint32_t x0, y0, x1, y1;
    uint32_t mode;  // 0 or 8
    uint32_t flags[3];
  };
  Window windows[4];
  uint32_t ready;
  uint32_t last_flag;
};
static_assert(sizeof(GpuLayerSetup) == 4 * 32 + 8);

// The five memories the GPU works on, all held by the board.
struct GpuMemories {
  std::span<uint8_t> command_ram;     // 4 MB
  std::span<uint8_t> slave_ram;       // 32 MB
  std::span<uint8_t> texture_ram[2];  // 4 MB each: 2048 x 1024 16-bit texels
  std::span<uint8_t> framebuffer;     // 8 MB
};

// The board's reactions to the GPU, installed once the GPU is built and reset.
struct GpuCallbacks {
  // The GPU's pending or mask registers changed: the board recomputes its
  // interrupts unless it is in reset.
  std::function<void()> interrupt;
  // The GPU ended a frame: the master's slice ends and the screen may take it.
  std::function<void()> frame_done;
  // The GPU wrote bytes [offset, offset + length) of framebuffer RAM.
  std::function<void(uint64_t offset, uint64_t length)> pages_written;
  // The GPU's own transfer wrote a rectangle of texture RAM (texels).
  std::function<void(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height)> texture_written;
};

// Where the GPU writes: its messages (standard error) and its CP, IDMA and
// DMA logs (standard output when GPU_LOG_CP, GPU_LOG_IDMA, GPU_LOG_DMA are
// on, else none).
struct GpuLogs {
  std::FILE* messages = stderr;
  std::FILE* cp = nullptr;
  std::FILE* idma = nullptr;
  std::FILE* dma = nullptr;
};

class HikaruGpu {
 public:
  // The GPU's part of a save state: its state after the memory views
  // (3,481,380 bytes), 572 bytes of further command-processor and transfer
  // state, a 16-bit field and 2 zero bytes.
  static constexpr uint32_t kRecordBytes = 3'481'956;

  struct CpRun {
    uint32_t executed = 0;  // instructions run, the one that stopped the CP included
    bool stopped = false;   // the CP stopped within the budget
  };

  // What the board's context line shows of the GPU.
  struct Context {
    uint32_t cp_pc = 0;
    bool cp_running = false;
    uint32_t cp_state = 0;           // 15:58
    uint32_t register_1a24 = 0;      // 1A:24
    uint32_t interrupt_mask = 0;     // 15:84
    uint32_t interrupt_pending = 0;  // 15:88
    uint32_t status_1a18 = 0;        // 1A:18
  };

  virtual ~HikaruGpu() = default;

  virtual void install_callbacks(GpuCallbacks callbacks) = 0;

  // Clears the GPU's state, masks all eight interrupt sources and clears the
  // current display list.
  virtual void reset() = 0;
  // The display and status register block, which the board's reset clears
  // after reset().
  virtual void clear_display_registers() = 0;
  // The transfer and list state that the MIE's port D clears.
  virtual void clear_transfers() = 0;

  // Only the low 8 bits of pending AND NOT mask make interrupts.
  virtual uint32_t interrupt_pending() const = 0;
  virtual uint32_t interrupt_mask() const = 0;
  // The command processor runs only while its state register holds 3 and it
  // is running.
  virtual uint32_t cp_state() const = 0;
  virtual bool cp_running() const = 0;
  virtual uint32_t cp_pc() const = 0;

  // The two held-in-reset flags written from the MIE's port D: the GPU held,
  // the GPU's display held. Both cleared by the board's reset.
  virtual bool held() const = 0;
  virtual bool display_held() const = 0;
  virtual void set_held(bool gpu, bool display) = 0;

  // The display timing as the SH-4 set it (all 0 after a reset): dots a line,
  // lines a frame, and the shown window (first shown line in bits 0-15, the
  // line after the last in bits 16-31).
  virtual uint32_t dots_per_line() const = 0;
  virtual uint32_t lines_per_frame() const = 0;
  virtual uint32_t shown_window() const = 0;
  // The texture-RAM mode register; 0x02020202 selects the plain layout.
  virtual uint32_t texture_ram_mode() const = 0;

  // Runs the command processor, one instruction an SH-4 cycle, while it runs
  // and the budget lasts.
  virtual CpRun run_cp(uint32_t budget) = 0;
  // The CP stopped within a slice and was not started again: end-of-list
  // status and pending bits, then the interrupt callback.
  virtual void end_cp() = 0;
  // A texture transfer is pending; idma_step takes one entry of it.
  virtual bool idma_pending() const = 0;
  virtual void idma_step() = 0;
  // The display status register takes the line number.
  virtual void set_line(uint32_t line) = 0;
  virtual void vblank_in() = 0;
  // Latches the frame's display registers, sets the vertical-blank status,
  // raises the frame interrupt and calls the interrupt callback.
  virtual void end_frame() = 0;

  // The SH-4's accesses to the GPU's registers (0x00400000-0x00400001,
  // 0x15000000-0x150FFFFF, 0x18001000-0x1800101F, 0x1A000000-0x1A0FFFFF).
  virtual bool read(uint32_t address, unsigned size, uint64_t& value) = 0;
  virtual bool write(uint32_t address, unsigned size, uint64_t value) = 0;

  virtual Context context() const = 0;

  // The front end's side of the three display lists: the next list becomes
  // current and is cleared (it is the one that was current three rotations
  // before; an open mesh is closed first) and is returned. Called once a
  // frame while the board is idle.
  virtual DisplayList& rotate_lists() = 0;
  // Closes the open mesh, if any: the renderer takes the frame.
  virtual void close_open_mesh() = 0;
  // The 2D layer windows as the last frame's end latched them.
  virtual const GpuLayerSetup& layer_setup() const = 0;

  virtual void save_record(std::span<uint8_t, kRecordBytes> record) const = 0;
  // Whether a record's indices and enumerations are in range, before the
  // board resets itself to load it.
  virtual bool check_record(std::span<const uint8_t, kRecordBytes> record) const = 0;
  virtual void load_record(std::span<const uint8_t, kRecordBytes> record) = 0;

 protected:
  HikaruGpu() = default;
  HikaruGpu(const HikaruGpu&) = default;
  HikaruGpu& operator=(const HikaruGpu&) = default;
};

}  // namespace vesk

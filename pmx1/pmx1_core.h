#pragma once

// The pmx1 (Neon 250) graphics processor: up to four threads of 32-bit ops
// out of the board's video RAM, controlled by the slave SH-4 through a small
// register window and by the threads through implicit and 3D registers.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "pmx1/pmx1_op.h"
#include "pmx1/pmx1_registers.h"

namespace vesk {

// One decoded block of thread 0's ops.
struct Pmx1Block {
  uint32_t start;                      // address of the first op
  uint32_t first_op;                   // index in op_pool of the first op
  uint32_t op_count;                   // 0-68, the sentinel not counted
  int32_t control_at;                  // position of the control op, -1 none
  uint64_t validated;                  // generation at which the words last matched video RAM
  uint32_t next_index, alt_index;      // 1-based successors seen most recently
  uint32_t next_address, alt_address;  // PCs at which they were entered
  uint32_t code_offset;                // host code in the translator's buffer, 0 none
};
static_assert(sizeof(Pmx1Block) == 48);

struct Pmx1Translator;

class Pmx1Core {
 public:
  using TaState = Pmx1TaState;
  using Written = std::function<void(uint32_t address, uint32_t length)>;

  // `vram` is the board's video RAM (not owned); `written` gets every 4 KB
  // page the pmx1 wrote in a slice. `report_unknown` prints writes of
  // implicit registers that have no effect (the board leaves it false).
  Pmx1Core(std::span<unsigned char> vram, Written written, bool report_unknown = false);
  ~Pmx1Core();
  Pmx1Core(const Pmx1Core&) = delete;
  Pmx1Core& operator=(const Pmx1Core&) = delete;

  void reset();

  // One write of implicit register `index` (0-1023); `pc` is the writing
  // op's address, 0xFFFFFFFF for the slave SH-4.
  void write_implicit(uint32_t index, uint32_t value, uint32_t pc);
  // A thread's implicit access with its access word (write, read or neither).
  void access_implicit(uint32_t thread, uint32_t word, uint32_t pc);
  // Recomputes the interrupt line and tells it (on every call).
  void update_interrupt();

  // The threads' video-RAM store: false, nothing written, unless the address
  // carries the window bits of implicit 647, is 4-aligned and inside video RAM.
  bool write_word(uint32_t address, uint32_t value);
  // Appends the word pair at `address` to the thread's FIFO; false when the
  // FIFO is full or the address is refused.
  bool load_fifo(uint32_t thread, uint32_t address);
  // First word of the oldest pair, which leaves the FIFO. Callers check
  // fifo_count first.
  uint32_t pop_fifo(uint32_t thread);
  // Both words of the oldest pair, which leaves the FIFO; false when empty.
  bool pop_pair(uint32_t thread, uint32_t& first, uint32_t& second);
  // Destination classes 1-4 (banks), 5 (a thread's PC), 6 (a FIFO load).
  bool write_destination(uint32_t thread, uint32_t dclass, uint32_t index, uint32_t value);

  // The slave SH-4's register window, by offset (0x00-0x7FFF): nothing when
  // the offset is not answered.
  std::optional<uint32_t> window_read(uint32_t offset) const;
  bool window_write(uint32_t offset, uint32_t value);

  // One slice (1/120,000 s): 833 ops over threads 3, 1 and 0, then the
  // written pages, the PLL clock and the command unit's busy time.
  void run();

  // Hands the pages written since the last report to `written`, each once,
  // in the order they were first written. The slice does it at its end; a
  // board that reads video RAM in the middle of a slice (a render started
  // by a thread's 3D-register write) does it first, so that a texture the
  // thread stored a moment before the render counts as written.
  void report_written();

  // One op of a thread through the step cache; the handler's result code.
  uint32_t step_thread(uint32_t thread);

  // Settles thread 0 after a chain left block (first_op, control_at) at op
  // `op_index` with result `kind`; the number of ops to count.
  uint32_t finish_block(uint32_t first_op, int32_t control_at, uint32_t op_index, uint32_t kind);

  // Host code of thread 0's block at its PC, or null; and dropping all host
  // code. Without a translator there is none.
  const void* find_translation() const;
  void drop_translations();
  // Host code for block n (1-based), kept as its code_offset; the inline form
  // of one op at a position of the block being translated (false: none, the
  // op is then called); running host code at an offset with a budget, which
  // returns the ops run and fills the exit fields.
  void translate_block(uint32_t n);
  bool translate_op(const Pmx1Op& op, uint32_t position);
  uint32_t run_translation(uint32_t code_offset, uint32_t budget);

  // Bodies the op handlers share.
  uint32_t read_special(uint32_t thread, const Pmx1Op& op);
  uint32_t store_offset(uint32_t thread, uint32_t word);
  uint32_t feed_ta(uint32_t thread, uint32_t word);
  bool read_ta_input(uint32_t& word);
  void warn_ta(uint32_t bit, const char* text);

  // Prints the stop line of a thread and stops it.
  void stop_thread(uint32_t thread, uint32_t pc, uint32_t word, const char* why);

  uint32_t vram_size() const { return static_cast<uint32_t>(vram.size()); }

  // Members in this order.
  std::span<unsigned char> vram;
  Written written;
  std::vector<uint8_t> page_queued;
  std::vector<uint32_t> dirty_pages;
  std::vector<Pmx1Op> step_cache;
  std::vector<Pmx1Block> blocks;
  std::vector<Pmx1Op> op_pool;
  std::vector<uint32_t> block_index;
  std::vector<uint8_t> watched_lines;
  uint32_t pll_cached = 0xFFFFFFFF, pll_rate = 0, pll_divisor = 0, pll_per_slice = 0, pll_rest = 0;
  uint64_t generation = 1;
  bool chain_break = false;
  bool recheck_threads = true;
  const Pmx1Op* last_op = nullptr;
  Pmx1Translator* translator = nullptr;
  bool translating = false;
  std::unordered_map<uint32_t, std::vector<uint32_t>> pending_links;
  uint32_t exit_block = 0, exit_op = 0, exit_kind = 0, exit_changed = 0;
  std::function<void(uint32_t index, uint32_t value)> on_3d_register;
  std::function<void(bool level)> on_interrupt;
  Pmx1Registers regs;
  // The TA's view: video RAM, its state, the window register and the
  // written-pages function it calls after each strip copied.
  std::span<unsigned char> ta_vram;
  TaState* ta_state;
  const uint32_t* ta_window;
  Written ta_written;
  uint32_t ta_warned = 0;
  uint8_t told[1024] = {};
  uint8_t war_told = 0;
  uint8_t plain_store[1024] = {};
  bool thread2_told = false;
  uint32_t dac_pos = 0;
  bool dac_told = false;
  bool report_unknown = false;
  // Test switch: thread 0 runs by single steps only, never in blocks.
  bool single_steps = false;

 private:
  void note_written(uint32_t offset, uint32_t length);
  void write_3d_data(uint32_t value);
  void post_event(uint32_t thread, uint32_t value);
  bool address_ok(uint32_t address, uint32_t length) const;
};

}  // namespace vesk

#pragma once

// The network board 837-13404: a 68000 at 10 MHz with 64 KB of program RAM,
// two 64 KB communication banks shared with the SH-4, a few control
// registers (bank select, interrupt acknowledges, a periodic timer) and a
// network chip that sends a bank buffer as one frame to the next cabinet and
// copies a frame from the previous cabinet into a buffer.

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "net/m68000.h"
#include "net/net_board.h"

namespace vesk {

class NetworkBoard final : public NetBoard837_13404, private M68000Bus {
 public:
  // A received frame waits for the 68000's receiver at most this long (board units).
  static constexpr uint64_t kWaitLimit = 10'000;
  // At most this many frames wait for the receiver, and at most this many
  // are on their way; a frame beyond either is lost (`lost_full`). The bounds
  // keep a flood, or a program that transmits without pause, to 16 MB a
  // queue; a program that arms its receiver in a tight loop takes about 18
  // cycles a frame, so 256 waiting frames are about what it could drain in
  // the 10,000 units a frame may wait.
  static constexpr size_t kWaitingBound = 256;
  static constexpr size_t kArrivalsBound = 256;
  static constexpr size_t kMaxPayload = 65'536;
  static constexpr uint64_t kNever = ~uint64_t{0};
  static constexpr uint64_t kTimerPeriod = 0x28000;

  explicit NetworkBoard(bool skip_turns);

  void run(uint64_t time) override;
  void reset() override;
  uint32_t host_read(uint32_t offset, unsigned size) override;
  void host_write(uint32_t offset, unsigned size, uint32_t value) override;
  uint64_t time() const override { return board_time_; }
  NetCounters counters() const override { return counters_; }
  void save_image(std::span<uint8_t, kImageBytes> image) const override;
  bool check_image(std::span<const uint8_t, kImageBytes> image) const override;
  void load_image(std::span<const uint8_t, kImageBytes> image) override;
  std::vector<std::vector<uint8_t>> received_frames() const override;
  std::vector<NetFrame> arriving_frames() const override;
  void queue_received(std::vector<uint8_t> payload) override;
  void queue_arriving(NetFrame frame) override;
  void queue_arrival(NetFrame frame, uint64_t delay) override;
  // Frames that the runner dropped before they reached the board.
  void count_lost_full(uint64_t frames) { counters_.lost_full += frames; }
  // Kept on, the payloads the board is done with (delivered or lost) are
  // kept until taken, so that a runner frees them after it lets go of its
  // board mutex: freeing blocks of 64 KB may give memory back to the system,
  // a system call each, while the SH-4's window waits. Off (the default,
  // and when switched off), they are freed at once.
  void keep_spent_payloads(bool keep);
  // Swaps the spent payloads with `out` (empty, its room kept for the next swap).
  void take_spent_payloads(std::vector<std::vector<uint8_t>>& out);

  // Where sent frames go (null: nowhere).
  void set_link(NetLink* link) { link_ = link; }
  // The earliest of the timer, the end of a transmission and the first
  // arrival (kNever: none).
  uint64_t next_event() const;
  // The 68000 is held, or its last run wrote nothing and touched no register.
  bool idle() const { return !running_ || quiet_run_; }
  bool running() const { return running_; }
  const M68000& cpu() const { return cpu_; }

 private:
  struct Waiting {
    uint64_t since;
    std::vector<uint8_t> payload;
  };
  struct Recorded {
    uint32_t address;
    uint8_t size;
    uint16_t value;
  };
  struct Snapshot {
    uint32_t d[8], a[8], other_sp, insn_address;
    uint16_t sr, ir, irc;
    uint8_t irq_level, stopped, halted;
    bool operator==(const Snapshot&) const = default;
  };

  uint16_t read16(uint32_t address, uint8_t function_code) override;
  uint8_t read8(uint32_t address, uint8_t function_code) override;
  void write16(uint32_t address, uint16_t value, uint8_t function_code) override;
  void write8(uint32_t address, uint8_t value, uint8_t function_code) override;
  int acknowledge(uint8_t) override { return -1; }
  void reset_devices() override {}

  uint64_t now() const { return in_run_ ? cpu_.cycles - cycle_offset_ : board_time_; }
  void lower_run_until(uint64_t time);
  void note_read(uint32_t address, uint8_t size, uint16_t value);
  uint8_t chip_read(uint8_t reg) const;
  void chip_write(uint8_t reg, uint8_t value);
  void control_write(uint8_t reg, uint16_t value);
  void disarm();
  void arm();
  void transmit();
  void deliver(const std::vector<uint8_t>& payload);
  // A payload the board is done with: kept for the runner, or left to its owner to free.
  void spend(std::vector<uint8_t>& payload);
  // Empties the waiting frames, and the arriving ones too when asked.
  void drop_queues(bool arriving);
  void recompute_timer(uint64_t t);
  void restart_timer();
  void update_interrupt();
  void handle_due();
  void release();
  Snapshot snapshot() const;
  bool recorded_reads_hold() const;
  void skip(uint64_t event);
  void try_skip(uint64_t event);

  M68000 cpu_;
  std::vector<uint8_t> program_ram_;
  std::array<std::vector<uint8_t>, 2> banks_;
  uint32_t bank_ = 0;
  std::array<uint8_t, 256> chip_regs_{};
  uint16_t rx_address_ = 0, rx_length_ = 0, tx_address_ = 0, tx_length_ = 0;
  uint16_t mailbox_a_ = 0, mailbox_b_ = 0;
  bool rx_armed_ = false, tx_busy_ = false;
  uint64_t tx_end_ = 0;
  uint16_t timer_offset_ = 0;
  bool timer_fired_ = false;
  uint64_t timer_base_ = 0, timer_next_ = kNever;
  uint16_t control_80_ = 0;
  uint32_t pending_ = 0;
  std::array<uint16_t, 128> host_regs_{};
  bool running_ = false;
  uint64_t board_time_ = 0, cycle_offset_ = 0;
  std::deque<NetFrame> arrivals_;
  std::deque<Waiting> waiting_;
  NetLink* link_ = nullptr;
  NetCounters counters_;
  bool keep_spent_ = false;
  std::vector<std::vector<uint8_t>> spent_;
  bool in_run_ = false;

  // Wait-loop skipping.
  bool skip_turns_;
  bool loop_found_ = false, quiet_run_ = false, recording_ = false, touched_ = false;
  Snapshot loop_{};
  uint64_t loop_cycles_ = 0;
  std::array<Recorded, 16> loop_reads_{};
  uint32_t reads_ = 0, loop_read_count_ = 0;
};

// Loop mode: every frame the board sends comes back to it 10 µs after its end.
class BoardLoop final : public NetLoop {
 public:
  static constexpr uint64_t kDelay = 100;
  explicit BoardLoop(NetBoard837_13404& board) : board_(board) {}
  void send(const NetFrame& frame) override { board_.queue_arrival(frame, kDelay); }

 private:
  NetBoard837_13404& board_;
};

}  // namespace vesk

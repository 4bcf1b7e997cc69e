#pragma once

// The thread that runs the network board in ring mode against the host's
// steady clock (one board unit is 100 ns), and schedules the frames that the
// cable hands it so that the link's latency stays steady.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "net/net_board.h"
#include "net/network_board.h"

namespace vesk {

class SteadyRunner final : public NetBoardRunner {
 public:
  // Frames handed over and not yet scheduled beyond this are dropped, and
  // counted as the board's `lost_full`.
  static constexpr size_t kArrivedBound = 256;
  // At most this many frames are scheduled in one hold of the board mutex,
  // so that the SH-4's window waits little behind a flood; the rest follow
  // in the next holds, without a wait between.
  static constexpr size_t kFramesPerHold = 32;
  // The spread allowed over the best offset seen, in board units (200 µs).
  static constexpr int64_t kSpreadCap = 2000;

  explicit SteadyRunner(NetworkBoard& board) : board_(board) {}
  ~SteadyRunner() override { stop(); }
  std::mutex& board_mutex() override { return board_mutex_; }
  void stop() override;
  // Ties board time to the steady clock now and starts the thread.
  void start();
  void arrived(std::vector<uint8_t> payload, uint64_t start, uint64_t duration) override;

  // The scheduled end of a frame that started at `start` (sender's time)
  // and arrived at local board time `local`, with the board at `board_time`;
  // keeps the offset seen. Only the runner's thread (or a test) calls it.
  uint64_t schedule(uint64_t start, uint64_t local, uint64_t board_time);

 private:
  struct Arrived {
    std::vector<uint8_t> payload;
    uint64_t start, duration;
    int64_t arrival_ns;
  };
  static int64_t steady_ns();
  void thread_body();

  NetworkBoard& board_;
  std::mutex board_mutex_;
  std::mutex arrivals_mutex_;
  std::condition_variable wake_;
  std::deque<Arrived> arrived_;
  uint64_t dropped_ = 0;  // frames dropped from a full arrived_, not yet counted by the board
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::atomic<int64_t> host_base_{0};
  std::atomic<uint64_t> board_base_{0};
  // The last 128 offsets as a ring (offsets_next_ is where the next one
  // goes), and room to sort a copy of them: no allocation while the board
  // mutex is held.
  static constexpr size_t kOffsets = 128;
  std::array<int64_t, kOffsets> offsets_{};
  std::array<int64_t, kOffsets> sorted_{};
  size_t offsets_held_ = 0, offsets_next_ = 0;
  // The board's spent payloads, taken in a hold and freed after it.
  std::vector<std::vector<uint8_t>> spent_;
};

}  // namespace vesk

// The network board's runner thread.

#include "net/net_runner.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace vesk {

namespace {
constexpr auto kIdleWait = std::chrono::microseconds(250);
constexpr auto kBusyWait = std::chrono::microseconds(20);

int64_t clamp_to_i64(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}
}  // namespace

int64_t SteadyRunner::steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyRunner::start() {
  {
    std::lock_guard lock(board_mutex_);
    host_base_ = steady_ns();
    board_base_ = board_.time();
    board_.keep_spent_payloads(true);
  }
  stopping_ = false;
  thread_ = std::thread([this] { thread_body(); });
}

void SteadyRunner::stop() {
  {
    std::lock_guard lock(arrivals_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  uint64_t dropped;
  {
    std::lock_guard lock(arrivals_mutex_);
    arrived_.clear();
    dropped = std::exchange(dropped_, 0);
  }
  std::lock_guard lock(board_mutex_);
  board_.count_lost_full(dropped);
  board_.keep_spent_payloads(false);
}

void SteadyRunner::arrived(std::vector<uint8_t> payload, uint64_t start, uint64_t duration) {
  const int64_t now = steady_ns();
  {
    std::lock_guard lock(arrivals_mutex_);
    if (arrived_.size() >= kArrivedBound) {
      ++dropped_;
      return;
    }
    arrived_.push_back({std::move(payload), start, duration, now});
  }
  wake_.notify_one();
}

uint64_t SteadyRunner::schedule(uint64_t start, uint64_t local, uint64_t board_time) {
  const int64_t offset = clamp_to_i64(__int128(local) - __int128(start));
  // A ring of the last 128: the oldest is overwritten.
  offsets_[offsets_next_] = offset;
  offsets_next_ = (offsets_next_ + 1) % kOffsets;
  offsets_held_ = std::min(offsets_held_ + 1, kOffsets);
  const size_t n = offsets_held_;
  std::copy_n(offsets_.begin(), n, sorted_.begin());
  std::sort(sorted_.begin(), sorted_.begin() + n);
  const int64_t lowest = sorted_[0];
  const int64_t p90 = sorted_[n * 9 / 10];
  const __int128 spread = std::min<__int128>(__int128(p90) - lowest, kSpreadCap);
  const __int128 wanted = __int128(start) + lowest + spread;
  // No start, however far off, puts the end past the later of the arrival
  // and the board's time by more than the spread's cap.
  const uint64_t floor = std::max(local, board_time);
  const __int128 ceiling = __int128(floor) + kSpreadCap;
  return uint64_t(std::clamp<__int128>(wanted, floor, ceiling));
}

void SteadyRunner::thread_body() {
  // Waits of 20 µs want the kernel's timer slack (50 µs by default) small.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::deque<Arrived> batch;
  uint64_t dropped = 0;
  const int64_t host_base = host_base_;
  const uint64_t board_base = board_base_;
  auto board_now = [&](int64_t ns) { return uint64_t(std::max<int64_t>(ns - host_base, 0) / 100) + board_base; };
  while (!stopping_) {
    uint64_t event, reached;
    bool idle;
    {
      std::lock_guard lock(board_mutex_);
      board_.count_lost_full(std::exchange(dropped, 0));
      // Each frame is moved in: nothing of its payload is copied while the
      // mutex is held.
      for (size_t n = 0; n < kFramesPerHold && !batch.empty(); ++n) {
        Arrived& a = batch.front();
        // A frame that came before the tie was set counts as arriving at the tie.
        const uint64_t local = board_now(a.arrival_ns);
        NetFrame frame;
        frame.start = a.start;
        frame.end = schedule(a.start, local, board_.time());
        frame.payload = std::move(a.payload);
        board_.queue_arrival(std::move(frame), a.duration);
        batch.pop_front();
      }
      board_.run(board_now(steady_ns()));
      event = board_.next_event();
      reached = board_.time();
      idle = board_.idle();
      board_.take_spent_payloads(spent_);
    }
    spent_.clear();  // freed with the mutex let go
    // Frames left of the batch go in at the next hold, at once; those that
    // arrive meanwhile wait in arrived_ (bounded) until the batch is done.
    if (!batch.empty()) continue;
    auto deadline = std::chrono::steady_clock::now() + (idle ? kIdleWait : kBusyWait);
    if (event != NetworkBoard::kNever && event > reached) {
      const int64_t event_ns = host_base + int64_t(std::min<uint64_t>(event - board_base, uint64_t{1} << 60) * 100);
      const auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(event_ns));
      deadline = std::min(deadline, at);
    }
    std::unique_lock lock(arrivals_mutex_);
    wake_.wait_until(lock, deadline, [&] { return stopping_ || !arrived_.empty(); });
    batch.swap(arrived_);
    dropped = std::exchange(dropped_, 0);
  }
  // Drops taken with the last batch are counted by stop().
  std::lock_guard lock(arrivals_mutex_);
  dropped_ += dropped;
}

}  // namespace vesk

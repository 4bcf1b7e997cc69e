#pragma once

// What a board calls on its network board (a 68000 with its
// communication RAM), on the thread that runs it in ring mode and on the
// cable to the other cabinets. Each implements its interface; the board calls
// them only through it.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace vesk {

// A frame on its way to the network board, in the board's 10 MHz units.
struct NetFrame {
  uint64_t due = 0;
  uint64_t end = 0;
  std::vector<uint8_t> payload;
  uint64_t start = 0;  // the sender's board time when its transmission began
};

struct NetCounters {
  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t waited = 0;  // received frames that waited for its 68000
  uint64_t lost_in_reset = 0;
  uint64_t lost_late = 0;  // lost by waiting too long
  // Dropped because a bounded queue was full: the runner's frames not yet
  // scheduled, the board's frames on their way, or those waiting for its
  // receiver. Each frame is counted once, in one of the lost counts or as
  // received (a frame that waited is also in `waited`).
  uint64_t lost_full = 0;
};

// What a network board sends its frames through: the loop back to itself or
// the cable to the next cabinet.
class NetLink {
 public:
  virtual ~NetLink();
  virtual void send(const NetFrame& frame) = 0;

 protected:
  NetLink() = default;
  NetLink(const NetLink&) = default;
  NetLink& operator=(const NetLink&) = default;
};

// Who takes the frames that come from the previous cabinet, on the cable's
// receive thread: the payload, the sender's board time at its start and the
// transmission's duration in board units.
class NetArrivals {
 public:
  virtual ~NetArrivals();
  virtual void arrived(std::vector<uint8_t> payload, uint64_t start, uint64_t duration) = 0;

 protected:
  NetArrivals() = default;
  NetArrivals(const NetArrivals&) = default;
  NetArrivals& operator=(const NetArrivals&) = default;
};

class NetBoard837_13404 {
 public:
  // The network board's image in a save state; the board stores its network
  // remainder and time after it (16 bytes).
  static constexpr uint32_t kImageBytes = 197'272;
  // The SH-4 window onto it, from MEMCTL-bus address 0x0E000000.
  static constexpr uint32_t kWindowBytes = 0x40000;
  // The clock of the network board's time.
  static constexpr uint32_t kClockHz = 10'000'000;

  virtual ~NetBoard837_13404();
  // Runs the network board up to `time` (10 MHz units).
  virtual void run(uint64_t time) = 0;
  // Clears its RAMs, registers, queues and flags, its 68000 held.
  virtual void reset() = 0;
  // The SH-4's view: the communication bank that the 68000 does not use, the
  // mailbox registers and program RAM.
  virtual uint32_t host_read(uint32_t offset, unsigned size) = 0;
  virtual void host_write(uint32_t offset, unsigned size, uint32_t value) = 0;
  virtual uint64_t time() const = 0;
  virtual NetCounters counters() const = 0;

  // Fills a zeroed image: 68000 registers, program RAM, both communication
  // banks, chip and control registers, timers, flags.
  virtual void save_image(std::span<uint8_t, kImageBytes> image) const = 0;
  virtual bool check_image(std::span<const uint8_t, kImageBytes> image) const = 0;
  virtual void load_image(std::span<const uint8_t, kImageBytes> image) = 0;
  // The frames that arrived and wait for its receiver, and those still on
  // their way, oldest first; a state queues them again in the same order.
  virtual std::vector<std::vector<uint8_t>> received_frames() const = 0;
  virtual std::vector<NetFrame> arriving_frames() const = 0;
  virtual void queue_received(std::vector<uint8_t> payload) = 0;
  virtual void queue_arriving(NetFrame frame) = 0;
  // A frame from the link, due at its end + delay but never before the frame
  // queued before it. The frame is taken whole (its payload moved in): the
  // runner calls this under its board mutex, which the SH-4's window takes too.
  virtual void queue_arrival(NetFrame frame, uint64_t delay) = 0;

 protected:
  NetBoard837_13404() = default;
  NetBoard837_13404(const NetBoard837_13404&) = default;
  NetBoard837_13404& operator=(const NetBoard837_13404&) = default;
};

// The thread that runs the network board in ring mode. It holds its board
// mutex while it runs the network board; the board takes the same mutex
// around its reset of the network board, around MEMCTL-bus accesses to its
// window and around the image dump.
class NetBoardRunner : public NetArrivals {
 public:
  virtual ~NetBoardRunner();
  virtual std::mutex& board_mutex() = 0;
  // Sets the stop flag under the mutex, notifies, wakes and joins the thread.
  virtual void stop() = 0;

 protected:
  NetBoardRunner() = default;
  NetBoardRunner(const NetBoardRunner&) = default;
  NetBoardRunner& operator=(const NetBoardRunner&) = default;
};

// The TCP link to the previous and the next cabinet.
class NetCable : public NetLink {
 public:
  virtual ~NetCable();
  // Sets the stop flag, notifies, joins the receive and send threads and
  // closes the listening socket.
  virtual void stop() = 0;
  virtual bool previous_linked() const = 0;
  virtual bool next_linked() const = 0;

 protected:
  NetCable() = default;
  NetCable(const NetCable&) = default;
  NetCable& operator=(const NetCable&) = default;
};

// Loop mode: every frame the network board sends comes back to it.
class NetLoop : public NetLink {
 public:
  virtual ~NetLoop();

 protected:
  NetLoop() = default;
  NetLoop(const NetLoop&) = default;
  NetLoop& operator=(const NetLoop&) = default;
};

}  // namespace vesk

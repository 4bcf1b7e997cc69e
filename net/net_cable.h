#pragma once

// The TCP link between cabinets: a listening socket on which the previous
// cabinet comes in, and a connection to the next cabinet. The receive thread
// reads frames from the previous cabinet and hands them to a NetArrivals;
// the send thread writes the board's frames to the next cabinet.
//
// Wire format (little-endian): a greeting "HELO", 36, the game's name in 32
// bytes, cable version 2; then frames "FRAM", 12 + n, the duration (u32), the
// start (u64) and n payload bytes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/net_board.h"

namespace vesk {

class TcpCable final : public NetCable {
 public:
  static constexpr uint32_t kVersion = 2;
  static constexpr uint32_t kHelloTag = 0x4F4C4548;  // "HELO"
  static constexpr uint32_t kFrameTag = 0x4D415246;  // "FRAM"
  static constexpr size_t kHelloBytes = 44;
  static constexpr size_t kFrameHeadBytes = 20;
  static constexpr uint32_t kMaxRest = 12 + 65'536;
  static constexpr size_t kQueueBound = 256;
  // A newcomer greets within this time of its accept; a peer silent this
  // long in the middle of a frame is gone.
  static constexpr auto kPeerPatience = std::chrono::seconds(2);
  // At most this many newcomers wait for their greetings at once, each with
  // its own deadline; one more closes the one that has waited longest. A
  // cabinet greets as soon as it is connected, so idle connections, however
  // many, keep it out only while they come in faster than this many in the
  // time its greeting takes.
  static constexpr size_t kPendingBound = 16;

  TcpCable(NetArrivals& receiver, std::string game_name, uint16_t listen_port, std::string next_host,
           uint16_t next_port);
  ~TcpCable() override { stop(); }

  // Binds the listening socket (any address, SO_REUSEADDR, backlog 8).
  bool open();
  // Starts the receive thread, then the send thread.
  void start();
  void stop() override;
  void send(const NetFrame& frame) override;
  bool previous_linked() const override { return previous_linked_; }
  bool next_linked() const override { return next_linked_; }
  // The port the listening socket is bound to (for a port of 0, the one given).
  uint16_t bound_port() const { return bound_port_; }

  // The wire's greeting and frame, for this cable and for tests.
  static std::vector<uint8_t> greeting(const std::string& name, uint32_t version);
  static std::vector<uint8_t> frame_bytes(const std::vector<uint8_t>& payload, uint64_t start, uint64_t duration);

 private:
  struct Entry {
    std::vector<uint8_t> payload;
    uint64_t start, duration;
  };
  struct Newcomer {
    int fd;
    std::chrono::steady_clock::time_point accepted;
    std::vector<uint8_t> hello;
  };
  enum class Greeting { waiting, linked, refused };
  // Reads what a newcomer has sent of its greeting and judges it.
  Greeting greet(Newcomer& newcomer, bool readable);
  void receive_thread();
  void send_thread();
  bool connect_next();
  bool send_all(int fd, const uint8_t* data, size_t size);

  NetArrivals& receiver_;
  std::string game_name_;
  uint16_t listen_port_;
  std::string next_host_;
  uint16_t next_port_;
  int listen_socket_ = -1;
  uint16_t bound_port_ = 0;
  std::atomic<bool> stopping_{false}, next_linked_{false}, previous_linked_{false};
  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<Entry> queue_;
  // The connection to the next cabinet, shut down by stop() so that a send
  // blocked on a cabinet that reads nothing returns.
  std::mutex next_mutex_;
  int next_socket_ = -1;
  std::thread receive_, send_;
};

}  // namespace vesk

// The TCP link between cabinets over BSD sockets.
//
// The listening socket takes any address, so the previous cabinet may be
// broken or hostile: a newcomer must greet within 2 s of its accept, and up
// to 16 newcomers wait for their greetings together, so that idle
// connections do not hold up a cabinet that greets; no read holds the
// receive thread past 100 ms (a half-read greeting or frame is kept and the
// loop serves the link, the listener, the newcomers and the stop flag between
// reads), a peer silent for 2 s in the middle of a frame is gone, and a
// frame's duration must match its length. Every send passes MSG_NOSIGNAL: a
// closed peer must not raise SIGPIPE in the host program.
//
// What the link trusts: the wire carries no secret, so any host that reaches
// the port and greets with this game's name and the cable's version becomes
// the previous cabinet, replacing the one linked before; only malformed
// greetings and frames are refused.

#include "net/net_cable.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/log.h"

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMs = 100;
constexpr size_t kNameBytes = 32;

void no_delay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A name from the wire, its control and high bytes escaped.
std::string printable(const uint8_t* bytes, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && bytes[i] != 0; ++i) {
    const uint8_t ch = bytes[i];
    if (ch >= 0x20 && ch < 0x7F && ch != '\\') {
      out += char(ch);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", ch);
      out += esc;
    }
  }
  return out;
}

// Reads what has arrived, up to `want` bytes in all, without waiting. False
// when the peer closed or failed.
bool take_available(int fd, std::vector<uint8_t>& buffer, size_t want) {
  while (buffer.size() < want) {
    const size_t have = buffer.size();
    buffer.resize(want);
    const ssize_t n = ::recv(fd, buffer.data() + have, want - have, MSG_DONTWAIT);
    if (n > 0) {
      buffer.resize(have + size_t(n));
      continue;
    }
    buffer.resize(have);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    return false;
  }
  return true;
}

}  // namespace

TcpCable::TcpCable(NetArrivals& receiver, std::string game_name, uint16_t listen_port, std::string next_host,
                   uint16_t next_port)
    : receiver_(receiver),
      game_name_(std::move(game_name)),
      listen_port_(listen_port),
      next_host_(std::move(next_host)),
      next_port_(next_port) {}

std::vector<uint8_t> TcpCable::greeting(const std::string& name, uint32_t version) {
  std::vector<uint8_t> g(kHelloBytes, 0);
  store_le32(&g[0], kHelloTag);
  store_le32(&g[4], 36);
  std::memcpy(&g[8], name.data(), std::min<size_t>(name.size(), kNameBytes - 1));
  store_le32(&g[40], version);
  return g;
}

std::vector<uint8_t> TcpCable::frame_bytes(const std::vector<uint8_t>& payload, uint64_t start, uint64_t duration) {
  std::vector<uint8_t> f(kFrameHeadBytes + payload.size());
  store_le32(&f[0], kFrameTag);
  store_le32(&f[4], uint32_t(12 + payload.size()));
  store_le32(&f[8], uint32_t(duration));
  store_le64(&f[12], start);
  if (!payload.empty()) std::memcpy(&f[20], payload.data(), payload.size());
  return f;
}

bool TcpCable::open() {
  listen_socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_socket_ < 0) return false;
  // A restart or a reload binds the port again at once; a second listener still fails.
  const int one = 1;
  setsockopt(listen_socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(listen_port_);
  if (::bind(listen_socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_socket_, 8) != 0) {
    close_fd(listen_socket_);
    return false;
  }
  // The receive thread takes every waiting connection in a row, until accept says none is left.
  fcntl(listen_socket_, F_SETFL, fcntl(listen_socket_, F_GETFL) | O_NONBLOCK);
  socklen_t length = sizeof address;
  getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&address), &length);
  bound_port_ = ntohs(address.sin_port);
  return true;
}

void TcpCable::start() {
  stopping_ = false;
  receive_ = std::thread([this] { receive_thread(); });
  send_ = std::thread([this] { send_thread(); });
}

void TcpCable::stop() {
  stopping_ = true;
  queue_ready_.notify_all();
  {
    // A next cabinet that stops reading leaves a send blocked: shut it down.
    std::lock_guard lock(next_mutex_);
    if (next_socket_ >= 0) ::shutdown(next_socket_, SHUT_RDWR);
  }
  if (receive_.joinable()) receive_.join();
  if (send_.joinable()) send_.join();
  close_fd(listen_socket_);
  std::lock_guard lock(queue_mutex_);
  queue_.clear();
}

void TcpCable::send(const NetFrame& frame) {
  if (!next_linked_) return;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.size() >= kQueueBound) return;
    queue_.push_back({frame.payload, frame.start, frame.end - frame.start});
  }
  queue_ready_.notify_one();
}

// ---- Receiving ----

TcpCable::Greeting TcpCable::greet(Newcomer& newcomer, bool readable) {
  if (readable && !take_available(newcomer.fd, newcomer.hello, kHelloBytes)) return Greeting::refused;
  const std::vector<uint8_t>& hello = newcomer.hello;
  if (hello.size() >= 8 && (load_le32(&hello[0]) != kHelloTag || load_le32(&hello[4]) != 36)) {
    return Greeting::refused;
  }
  if (hello.size() < kHelloBytes) return Greeting::waiting;
  const uint8_t* name = &hello[8];
  const bool terminated = std::memchr(name, 0, kNameBytes) != nullptr;
  const uint32_t version = load_le32(&hello[40]);
  if (terminated && version == kVersion && game_name_ == reinterpret_cast<const char*>(name)) {
    return Greeting::linked;
  }
  const std::string theirs = printable(name, kNameBytes);
  tell_limited(LogLevel::error,
               "ERROR: network board: the previous cabinet runs %s (cable %u), this one %s (cable %u)\n",
               theirs.c_str(), version, game_name_.c_str(), kVersion);
  return Greeting::refused;
}

void TcpCable::receive_thread() {
  int link = -1;
  std::vector<Newcomer> pending;  // in the order of their accepts
  std::vector<uint8_t> frame;
  Clock::time_point last_progress{};
  // Each line is written before its flag changes: whoever waits for the flag
  // has then seen the line, and no line of the link's comes after it.
  auto drop_link = [&](bool tell) {
    close_fd(link);
    frame.clear();
    if (tell && !stopping_) log_info("network board: the previous cabinet is gone\n");
    previous_linked_ = false;
  };
  while (!stopping_) {
    // The listener, the link and every newcomer in one wait: no peer holds
    // up another.
    pollfd fds[2 + kPendingBound];
    nfds_t n = 0;
    fds[n++] = {listen_socket_, POLLIN, 0};
    const nfds_t link_at = n;
    if (link >= 0) fds[n++] = {link, POLLIN, 0};
    const nfds_t pending_at = n;
    for (const Newcomer& c : pending) fds[n++] = {c.fd, POLLIN, 0};
    if (::poll(fds, n, kPollMs) < 0 && errno != EINTR) break;
    const Clock::time_point now = Clock::now();

    // Greetings, each newcomer judged on what it has sent and on its own deadline.
    bool replaced = false;
    size_t kept = 0;
    for (size_t i = 0; i < pending.size(); ++i) {
      Newcomer& c = pending[i];
      const bool readable = fds[pending_at + i].revents & (POLLIN | POLLHUP | POLLERR);
      Greeting g = greet(c, readable);
      if (g == Greeting::waiting && now - c.accepted > kPeerPatience) g = Greeting::refused;
      if (g == Greeting::linked) {
        // A cabinet that greets rightly replaces the one linked before it.
        drop_link(false);
        link = c.fd;
        last_progress = now;
        replaced = true;
        log_info("network board: the previous cabinet is linked\n");
        previous_linked_ = true;
      } else if (g == Greeting::refused) {
        close_fd(c.fd);
      } else {
        if (kept != i) pending[kept] = std::move(c);  // a vector moved onto itself would be emptied
        ++kept;
      }
    }
    pending.resize(kept);

    // New connections: all that wait, each a newcomer; when the newcomers
    // are as many as the bound, the one that has waited longest goes.
    if (fds[0].revents & POLLIN) {
      for (size_t accepted = 0; accepted < kPendingBound; ++accepted) {
        const int fd = ::accept(listen_socket_, nullptr, nullptr);
        if (fd < 0) break;
        no_delay(fd);
        if (pending.size() >= kPendingBound) {
          close_fd(pending.front().fd);
          pending.erase(pending.begin());
        }
        pending.push_back({fd, now, {}});
      }
    }

    // The link's poll result is stale when a newcomer has just replaced it.
    if (link >= 0 && !replaced) {
      bool alive = true;
      if (fds[link_at].revents & (POLLIN | POLLHUP | POLLERR)) {
        // Frames as they come, a bounded number per round so that the
        // listener, the newcomers and the stop flag are served.
        for (int round = 0; round < 64 && alive; ++round) {
          const size_t before = frame.size();
          size_t want = frame.size() < 8 ? 8 : kFrameHeadBytes;
          if (frame.size() >= 8) {
            const uint32_t rest = load_le32(&frame[4]);
            if (frame.size() >= kFrameHeadBytes) want = 8 + size_t(rest);
          }
          alive = take_available(link, frame, want);
          if (frame.size() != before) last_progress = now;
          if (frame.size() >= 8) {
            const uint32_t rest = load_le32(&frame[4]);
            if (load_le32(&frame[0]) != kFrameTag || rest < 12 || rest > kMaxRest) alive = false;
            // The transmission lasts 8 units a byte and 16 more.
            if (alive && frame.size() >= kFrameHeadBytes && load_le32(&frame[8]) != 8 * uint64_t(rest - 12) + 16)
              alive = false;
            if (alive && frame.size() == 8 + size_t(rest)) {
              const uint64_t duration = load_le32(&frame[8]);
              const uint64_t start = load_le64(&frame[12]);
              std::vector<uint8_t> payload(frame.begin() + kFrameHeadBytes, frame.end());
              frame.clear();
              receiver_.arrived(std::move(payload), start, duration);
              continue;
            }
          }
          if (frame.size() == before || frame.size() < want) break;
        }
      }
      if (alive && !frame.empty() && now - last_progress > kPeerPatience) alive = false;
      if (!alive) drop_link(true);
    }
  }
  for (Newcomer& c : pending) close_fd(c.fd);
  close_fd(link);
  previous_linked_ = false;
}

// ---- Sending ----

bool TcpCable::send_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

bool TcpCable::connect_next() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(next_port_);
  if (getaddrinfo(next_host_.c_str(), port.c_str(), &hints, &found) != 0 || !found) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  bool ok = fd >= 0;
  if (ok) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
      ok = errno == EINPROGRESS;
      if (ok) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        ok = ::poll(&p, 1, 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
      }
    }
    if (ok) {
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      no_delay(fd);
    }
  }
  freeaddrinfo(found);
  if (ok) {
    std::lock_guard lock(next_mutex_);
    ok = !stopping_;
    if (ok) next_socket_ = fd;
  }
  if (!ok) {
    close_fd(fd);
    return false;
  }
  const std::vector<uint8_t> hello = greeting(game_name_, kVersion);
  if (send_all(fd, hello.data(), hello.size())) return true;
  std::lock_guard lock(next_mutex_);
  close_fd(next_socket_);
  return false;
}

void TcpCable::send_thread() {
  bool told = false;
  while (!stopping_) {
    if (!connect_next()) {
      if (!told && !stopping_) {
        log_info("network board: waiting for the next cabinet at %s:%u\n", next_host_.c_str(), unsigned(next_port_));
        told = true;
      }
      for (int i = 0; i < 5 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    told = false;
    {
      std::lock_guard lock(queue_mutex_);
      queue_.clear();
    }
    tell_limited(LogLevel::info, "network board: linked to the next cabinet at %s:%u\n", next_host_.c_str(),
                 unsigned(next_port_));
    next_linked_ = true;
    const int fd = next_socket_;
    std::deque<Entry> batch;
    bool failed = false;
    while (!stopping_ && !failed) {
      {
        std::unique_lock lock(queue_mutex_);
        while (queue_.empty() && !stopping_) {
          queue_ready_.wait_for(lock, std::chrono::milliseconds(100));
          // The next cabinet sends nothing back: a readable socket is a
          // closed (or broken) one, found here rather than at the next send.
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 0) == 1) {
            failed = true;
            break;
          }
        }
        if (!failed) batch.swap(queue_);
      }
      for (const Entry& e : batch) {
        const std::vector<uint8_t> bytes = frame_bytes(e.payload, e.start, e.duration);
        if (!send_all(fd, bytes.data(), bytes.size())) {
          failed = true;
          break;
        }
      }
      batch.clear();
    }
    if (failed && !stopping_) tell_limited(LogLevel::info, "network board: the next cabinet is gone\n");
    next_linked_ = false;
    {
      std::lock_guard lock(next_mutex_);
      close_fd(next_socket_);
    }
  }
  next_linked_ = false;
}

}  // namespace vesk

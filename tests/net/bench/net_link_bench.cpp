// A benchmark run by hand, not a test (build/tests/net/net_link_bench): the
// one-way latency of a frame from one cabinet's cable through the other
// cabinet's runner onto its board, against a raw loopback TCP ping-pong of
// the same run; the lateness of the runner's 20 µs waits; the CPU share of
// two idle cabinets. Loopback only, free ports.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "net/net_cable.h"
#include "net/net_runner.h"
#include "net/network_board.h"

using namespace vesk;
using Clock = std::chrono::steady_clock;

namespace {

double ns_since(Clock::time_point t) { return std::chrono::duration<double, std::nano>(Clock::now() - t).count(); }

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-40s p50 %8.1f us  p99 %8.1f us\n", what, v[v.size() / 2] / 1000, v[v.size() * 99 / 100] / 1000);
}

uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Raw TCP ping-pong of 84 bytes (a 64-byte frame on the wire), half the round trip.
std::vector<double> raw_ping_pong(int rounds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  socklen_t n = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  std::thread echo([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[84];
    for (int i = 0; i < rounds; ++i) {
      size_t got = 0;
      while (got < sizeof buf) got += size_t(::recv(fd, buf + got, sizeof buf - got, 0));
      ::send(fd, buf, sizeof buf, MSG_NOSIGNAL);
    }
    ::close(fd);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<double> out;
  char buf[84] = {};
  for (int i = 0; i < rounds; ++i) {
    const auto t = Clock::now();
    ::send(fd, buf, sizeof buf, MSG_NOSIGNAL);
    size_t got = 0;
    while (got < sizeof buf) got += size_t(::recv(fd, buf + got, sizeof buf - got, 0));
    out.push_back(ns_since(t) / 2);
  }
  echo.join();
  ::close(fd);
  ::close(listener);
  return out;
}

struct Cabinet {
  Cabinet(uint16_t listen, uint16_t next)
      : board(true), runner(board), cable(runner, "bench", listen, "127.0.0.1", next) {
    board.set_link(&cable);
    cable.open();
    cable.start();
    runner.start();
  }
  ~Cabinet() {
    runner.stop();
    cable.stop();
  }
  uint64_t lost() {
    std::lock_guard lock(runner.board_mutex());
    return board.counters().lost_in_reset;
  }
  NetworkBoard board;
  SteadyRunner runner;
  TcpCable cable;
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  const int rounds = 2000;
  std::vector<double> raw = raw_ping_pong(rounds);

  const uint16_t pa = free_port(), pb = free_port();
  Cabinet a(pa, pb), b(pb, pa);
  while (!(a.cable.next_linked() && b.cable.previous_linked())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Idle: both boards held, nothing sent.
  const double cpu0 = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double idle_share = (cpu_seconds() - cpu0) / 2.0;

  // A's frames onto B's board (its 68000 held: each frame counts as lost in
  // reset when it comes due, which is when the board has it).
  std::vector<double> link;
  NetFrame frame;
  frame.payload.assign(64, 0x5A);
  for (int i = 0; i < rounds; ++i) {
    {
      std::lock_guard lock(a.runner.board_mutex());
      frame.start = a.board.time();
    }
    frame.end = frame.start + 8 * 64 + 16;
    const uint64_t before = b.lost();
    const auto t = Clock::now();
    a.cable.send(frame);
    while (b.lost() == before) {
    }
    link.push_back(ns_since(t));
  }

  // The runner's wait: a condition variable's timed wait on the steady clock
  // with the thread's timer slack at 1 ns.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::mutex m;
  std::condition_variable cv;
  std::vector<double> late;
  for (int i = 0; i < rounds; ++i) {
    std::unique_lock lock(m);
    const auto deadline = Clock::now() + std::chrono::microseconds(20);
    cv.wait_until(lock, deadline, [] { return false; });
    late.push_back(std::chrono::duration<double, std::nano>(Clock::now() - deadline).count());
  }

  report("raw loopback TCP, one way", raw);
  report("cable + runner onto the board, one way", link);
  report("lateness of a 20 us wait", late);
  std::sort(raw.begin(), raw.end());
  std::sort(link.begin(), link.end());
  std::printf("ratio of the link's p50 to raw TCP's p50: %.2f\n", link[link.size() / 2] / raw[raw.size() / 2]);
  std::printf("two idle cabinets (runner and cable threads): %.2f%% of one core\n", idle_share * 100);
  return 0;
}

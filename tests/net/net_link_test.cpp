// The cabinet link: the set-up from the environment, the runner's scheduling,
// two cabinets in one process over loopback TCP, and a previous cabinet that
// is broken or hostile, on raw sockets. Loopback (127.0.0.1) only, free ports.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/byte_order.h"
#include "net/net_cable.h"
#include "net/net_runner.h"
#include "net/net_setup.h"
#include "net/network_board.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The sanitizers slow every access and take page faults of their own for
// shadow memory: timings measure them there, not the code.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VESK_NET_TEST_SANITIZED 1
#endif
#endif
#if (defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)) && !defined(VESK_NET_TEST_SANITIZED)
#define VESK_NET_TEST_SANITIZED 1
#endif
#ifdef VESK_NET_TEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// ---- Set-up from the environment ----

struct EnvCase {
  std::map<std::string, std::string> env;
  bool board;  // a network board follows
  int32_t mode;
  uint16_t port;
  int32_t cabinet;
  const char* host;  // of the next cabinet
  uint16_t next_port;
};

TEST(NetSetup, EnvironmentTable) {
  const EnvCase cases[] = {
      {{{"VESK_NETBD", "ring"}, {"VESK_NETBD_NEXT", ":4000"}}, true, 2, 13404, 0, "127.0.0.1", 4000},
      {{{"VESK_NETBD", "ring"}, {"VESK_NETBD_NEXT", "cab2"}}, true, 2, 13404, 0, "cab2", 13404},
      {{{"VESK_NETBD", "ring"}, {"VESK_NETBD_PORT", "5000"}}, true, 2, 5000, 0, "127.0.0.1", 5000},
      {{{"VESK_NETBD", "ring"}, {"VESK_NETBD_NEXT", "10.0.0.2:7"}}, true, 2, 13404, 0, "10.0.0.2", 7},
      {{{"VESK_NETBD", "loop"}, {"VESK_NETBD_CABINET", "3"}}, true, 1, 13404, 3, "127.0.0.1", 13404},
      {{{"VESK_NETBD", "loop"}, {"VESK_NETBD_CABINET", "9"}}, true, 1, 13404, 0, "127.0.0.1", 13404},
      {{{"VESK_NETBD", "loop"}, {"VESK_NETBD_CABINET", "03"}}, true, 1, 13404, 0, "127.0.0.1", 13404},
      {{{"VESK_NETBD", "none"}}, false, 0, 13404, 0, "", 0},
      {{{"VESK_NETBD", "RING"}}, false, 0, 13404, 1, "", 0},
      {{{"VESK_NETBD", "2"}}, false, 0, 13404, 1, "", 0},
      {{{"VESK_NETBD", "ring"}, {"VESK_NETBD_PORT", "0"}}, false, 0, 13404, 1, "", 0},
      {{{"VESK_NETBD", "ring"}, {"VESK_NETBD_PORT", "65536"}}, false, 0, 13404, 1, "", 0},
      {{{"VESK_NETBD", "ring"}, {"VESK_NETBD_PORT", "000080"}}, false, 0, 13404, 1, "", 0},
      {{{"VESK_NETBD", "ring"}, {"VESK_NETBD_PORT", "80a"}}, false, 0, 13404, 1, "", 0},
      {{{"VESK_NETBD", "ring"}, {"VESK_NETBD_NEXT", "a b:80"}}, false, 2, 13404, 0, "", 0},
      {{{"VESK_NETBD", "ring"}, {"VESK_NETBD_NEXT", "a:b:80"}}, false, 2, 13404, 0, "", 0},
      {{{"VESK_NETBD", "ring"}, {"VESK_NETBD_NEXT", "host:"}}, false, 2, 13404, 0, "", 0},
      {{{"VESK_NETBD", "ring"}, {"VESK_NETBD_NEXT", "host:99999"}}, false, 2, 13404, 0, "", 0},
  };
  for (const EnvCase& c : cases) {
    NetLinkSettings s;
    s.mode = 1;
    s.next_cabinet = "elsewhere";
    const EnvLookup env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const std::string label =
        c.env.begin()->second + " " + (c.env.size() > 1 ? std::next(c.env.begin())->second : "");
    const bool right = apply_net_environment(s, env);
    EXPECT_EQ(s.mode, c.mode) << label;
    EXPECT_EQ(s.port, c.port) << label;
    if (!right) {
      EXPECT_FALSE(c.board) << label;
      continue;
    }
    EXPECT_EQ(s.cabinet, c.cabinet) << label;
    const std::optional<NetAddress> next = next_cabinet_address(s.next_cabinet, s.port);
    EXPECT_EQ(next.has_value() && s.mode != 0, c.board) << label;
    if (next && c.board) {
      EXPECT_EQ(next->host, c.host) << label;
      EXPECT_EQ(next->port, c.next_port) << label;
    }
  }
}

TEST(NetSetup, WithoutTheVariableTheSettingsStand) {
  NetLinkSettings s;
  s.mode = 2;
  s.port = 999;
  s.cabinet = 4;
  EXPECT_TRUE(apply_net_environment(s, [](const char*) -> const char* { return nullptr; }));
  EXPECT_EQ(s.mode, 2);
  EXPECT_EQ(s.port, 999);
  EXPECT_EQ(s.cabinet, 4);
}

// The other switches change nothing without VESK_NETBD: each says so once
// with an ERROR line, and the game's settings stand.
TEST(NetSetup, SwitchesWithoutTheModeAreToldOnceAndChangeNothing) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* told;
  };
  const Case cases[] = {
      {{{"VESK_NETBD_PORT", "5117"}},
       "ERROR: VESK_NETBD_PORT=5117 without VESK_NETBD (none, loop or ring): ignored\n"},
      {{{"VESK_NETBD_PORT", "70001"}},
       "ERROR: VESK_NETBD_PORT=70001: not a port (1 to 65535), and without VESK_NETBD (none, loop or ring): "
       "ignored\n"},
      {{{"VESK_NETBD_NEXT", "cab7:4001"}, {"VESK_NETBD_CABINET", "7"}},
       "ERROR: VESK_NETBD_NEXT=cab7:4001 without VESK_NETBD (none, loop or ring): ignored\n"
       "ERROR: VESK_NETBD_CABINET=7 without VESK_NETBD (none, loop or ring): ignored\n"},
  };
  for (const Case& c : cases) {
    const EnvLookup env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    for (const char* expected : {c.told, ""}) {  // told the first time only
      NetLinkSettings s;
      s.mode = 2;
      s.port = 999;
      s.next_cabinet = "elsewhere";
      s.cabinet = 4;
      test::StderrCapture err;
      EXPECT_TRUE(apply_net_environment(s, env));
      EXPECT_EQ(err.take(), expected) << c.told;
      EXPECT_EQ(s.mode, 2);
      EXPECT_EQ(s.port, 999);
      EXPECT_EQ(s.next_cabinet, "elsewhere");
      EXPECT_EQ(s.cabinet, 4);
    }
  }
}

// ---- The runner's scheduling ----

TEST(NetRunner, ScheduleFollowsTheBestOffsetAndItsSpread) {
  NetworkBoard board(true);
  {
    SteadyRunner r(board);
    // One offset: the frame is due at its arrival.
    EXPECT_EQ(r.schedule(1000, 1500, 0), 1500u);
  }
  {
    SteadyRunner r(board);
    for (int i = 0; i < 10; ++i) r.schedule(1000, 1000, 0);
    // 11 offsets, the one of 5,000 above index 9: p90 is 0; the arrival still bounds it.
    EXPECT_EQ(r.schedule(1000, 6000, 0), 6000u);
    EXPECT_EQ(r.schedule(2000, 1000, 0), 2000u);  // start + lowest (0) + spread (0), ahead of the arrival
  }
  {
    SteadyRunner r(board);
    for (int i = 0; i < 20; ++i) r.schedule(0, uint64_t(i) * 10'000, 0);
    // Large spread (p90 180,000), capped at 2,000 over the lowest offset (0).
    EXPECT_EQ(r.schedule(1'000'000, 1'000'000, 0), 1'002'000u);
  }
  {
    SteadyRunner r(board);
    // A start near 2^63 or 2^64 ends no later than 2,000 past the later of arrival and board time.
    EXPECT_EQ(r.schedule(uint64_t{1} << 63, 5000, 7000), 7000u);
    EXPECT_EQ(r.schedule(~uint64_t{0}, 5000, 100), 7000u);
    EXPECT_EQ(r.schedule(0, 5000, 100), 5000u);
  }
}

// ---- Sockets ----

using test::free_port;

// How long a test waits for what the link's threads do before it gives up:
// they take a few milliseconds, but on a busy machine of two cores, and
// under ThreadSanitizer, a thread may wait its turn for seconds. Only a
// failing test waits this long.
constexpr auto kGuard = 30s;

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = kGuard) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// Frames handed over faster than the runner schedules them: those beyond its
// list are dropped and counted by the board, once each, with those lost in
// reset.
TEST(NetRunner, FramesBeyondItsListAreCountedAsLostToAFullQueue) {
  NetworkBoard board(true);
  SteadyRunner runner(board);
  // Not started yet: the list fills.
  constexpr size_t kFrames = SteadyRunner::kArrivedBound + 44;
  for (size_t i = 0; i < kFrames; ++i) runner.arrived(std::vector<uint8_t>(16, uint8_t(i)), 0, 8 * 16 + 16);
  runner.start();
  auto counters = [&] {
    std::lock_guard lock(runner.board_mutex());
    return board.counters();
  };
  EXPECT_TRUE(eventually([&] { return counters().lost_in_reset == SteadyRunner::kArrivedBound; }));
  runner.stop();
  const NetCounters c = board.counters();
  EXPECT_EQ(c.lost_full, 44u);
  EXPECT_EQ(c.lost_in_reset + c.lost_full, kFrames);
  EXPECT_EQ(c.received + c.waited + c.lost_late, 0u);
}

// A raw TCP peer on loopback.
struct RawPeer {
  int fd = -1;
  explicit RawPeer(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~RawPeer() {
    if (fd >= 0) ::close(fd);
  }
  bool put(const std::vector<uint8_t>& bytes) const {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // The other side has closed, without waiting.
  bool closed_now() const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
  }
  // The other side closed within the limit.
  bool closed_within(std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        char c;
        if (::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) return true;
      }
    }
    return false;
  }
};

// What reaches the receiver of a cable.
struct Recorder final : NetArrivals {
  void arrived(std::vector<uint8_t> payload, uint64_t start, uint64_t duration) override {
    std::lock_guard lock(mutex);
    frames.push_back({0, start + duration, std::move(payload), start});
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  std::mutex mutex;
  std::vector<NetFrame> frames;
};

std::vector<uint8_t> frame_of(size_t n, uint64_t start = 1000) {
  std::vector<uint8_t> payload(n);
  for (size_t i = 0; i < n; ++i) payload[i] = uint8_t(i);
  return TcpCable::frame_bytes(payload, start, 8 * n + 16);
}

// ---- A hostile previous cabinet ----

struct HostileCase {
  const char* name;
  std::vector<uint8_t> bytes;  // sent after connecting (and after a good greeting when `greet`)
  bool greet;
  // The cable closes the connection on what it sent, rather than because
  // nothing more came for its patience (the stalls).
  bool refused_at_once;
};

TEST(NetCable, HostilePreviousCabinetsAreRefusedAndTheLinkGoesOn) {
  Recorder recorder;
  // The next cabinet is nowhere: this cable only listens.
  TcpCable cable(recorder, "testgame", 0, "127.0.0.1", free_port());
  ASSERT_TRUE(cable.open());
  cable.start();
  const uint16_t port = cable.bound_port();

  std::vector<uint8_t> bad_tag = TcpCable::greeting("testgame", 2);
  bad_tag[0] = 'X';
  std::vector<uint8_t> unterminated = TcpCable::greeting("testgame", 2);
  std::memset(&unterminated[8], 'A', 32);
  std::vector<uint8_t> short_frame = frame_of(0);
  store_le32(&short_frame[4], 11);
  std::vector<uint8_t> long_head = frame_of(0);
  store_le32(&long_head[4], 65'549);
  std::vector<uint8_t> forever = frame_of(4);
  store_le32(&forever[8], 0xFFFFFFFF);
  std::vector<uint8_t> wrong_frame_tag = frame_of(4);
  wrong_frame_tag[0] = 'G';
  const std::vector<uint8_t> whole = frame_of(100);
  const std::vector<uint8_t> half(whole.begin(), whole.begin() + 50);

  const HostileCase cases[] = {
      {"bad greeting tag", bad_tag, false, true},
      {"unterminated name", unterminated, false, true},
      {"wrong name", TcpCable::greeting("othergame", 2), false, true},
      {"wrong version", TcpCable::greeting("testgame", 3), false, true},
      {"stall after one greeting byte", {'H'}, false, false},
      {"length 11", short_frame, true, true},
      {"length 65,549", long_head, true, true},
      {"duration 0xFFFFFFFF", forever, true, true},
      {"bad frame tag", wrong_frame_tag, true, true},
      {"stall mid-frame", half, true, false},
  };
  for (const HostileCase& c : cases) {
    const size_t before = recorder.count();
    // A connection that says nothing, made before the hostile one: the cable
    // closes it when its patience runs out, and so must not have closed it
    // yet when it refuses the hostile cabinet for what it sent. The cable's
    // own clock tells the two apart, however late the threads run.
    std::optional<RawPeer> silent;
    if (c.refused_at_once) {
      silent.emplace(port);
      ASSERT_GE(silent->fd, 0) << c.name;
    }
    RawPeer peer(port);
    ASSERT_GE(peer.fd, 0);
    if (c.greet) {
      ASSERT_TRUE(peer.put(TcpCable::greeting("testgame", 2)));
      ASSERT_TRUE(eventually([&] { return cable.previous_linked(); })) << c.name;
    }
    ASSERT_TRUE(peer.put(c.bytes));
    EXPECT_TRUE(peer.closed_within(kGuard)) << c.name << ": the cable did not close the connection";
    if (silent) {
      EXPECT_FALSE(silent->closed_now())
          << c.name << ": closed only when its patience ran out, as was a silent connection made before the bytes";
    }
    EXPECT_TRUE(eventually([&] { return !cable.previous_linked(); })) << c.name;
    EXPECT_EQ(recorder.count(), before) << c.name;

    // A good cabinet links afterwards and its frames pass.
    RawPeer good(port);
    ASSERT_TRUE(good.put(TcpCable::greeting("testgame", 2)));
    ASSERT_TRUE(eventually([&] { return cable.previous_linked(); })) << c.name;
    ASSERT_TRUE(good.put(frame_of(0)));
    ASSERT_TRUE(good.put(frame_of(65'536, 77)));
    ASSERT_TRUE(eventually([&] { return recorder.count() == before + 2; })) << c.name;
    {
      std::lock_guard lock(recorder.mutex);
      EXPECT_TRUE(recorder.frames[before].payload.empty());
      EXPECT_EQ(recorder.frames[before + 1].payload.size(), 65'536u);
      EXPECT_EQ(recorder.frames[before + 1].start, 77u);
      EXPECT_EQ(recorder.frames[before + 1].payload[300], uint8_t(300));
    }
  }
  // A disconnect mid-frame.
  {
    RawPeer peer(port);
    ASSERT_TRUE(peer.put(TcpCable::greeting("testgame", 2)));
    ASSERT_TRUE(eventually([&] { return cable.previous_linked(); }));
    ASSERT_TRUE(peer.put(half));
  }
  EXPECT_TRUE(eventually([&] { return !cable.previous_linked(); }));
  cable.stop();
}

// Counts what a cable hands over before passing it on.
struct CountedArrivals final : NetArrivals {
  explicit CountedArrivals(NetArrivals& to) : to(to) {}
  void arrived(std::vector<uint8_t> payload, uint64_t start, uint64_t duration) override {
    ++count;
    to.arrived(std::move(payload), start, duration);
  }
  NetArrivals& to;
  std::atomic<uint64_t> count{0};
};

// Writes all the bytes unless the deadline passes first (a cable that stops
// reading must not hang the test).
bool put_before(int fd, const std::vector<uint8_t>& bytes, Clock::time_point deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (Clock::now() >= deadline) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 10) != 1) continue;
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// A previous cabinet floods frames of 64 KB for a second (and until the
// window has seen frames on their way), each due the length of its
// transmission (52 ms) ahead, with the 68000 held. The SH-4's window takes
// the board mutex meanwhile and seldom waits long for it; the queues stay
// bounded, no frame is due further ahead than the scheduling allows, and
// each frame handed over is counted once.
TEST(NetCable, AFloodKeepsTheQueuesBoundedAndTheWindowFree) {
  NetworkBoard board(true);
  SteadyRunner runner(board);
  CountedArrivals counted(runner);
  TcpCable cable(counted, "testgame", 0, "127.0.0.1", free_port());
  board.set_link(&cable);
  ASSERT_TRUE(cable.open());
  cable.start();
  runner.start();
  RawPeer peer(cable.bound_port());
  ASSERT_TRUE(peer.put(TcpCable::greeting("testgame", 2)));
  ASSERT_TRUE(eventually([&] { return cable.previous_linked(); }));

  constexpr size_t kBytes = 65'536;
  constexpr uint64_t kDuration = 8 * kBytes + 16;
  std::atomic<bool> flooding{true};
  std::atomic<bool> seen{false};  // the window has seen frames on their way
  std::atomic<uint64_t> put{0};
  std::thread flood([&] {
    std::vector<uint8_t> frame = frame_of(kBytes);
    // A second at least; longer while a busy machine has not yet let the
    // frames reach the window, up to the guard.
    const auto least = Clock::now() + 1s, end = Clock::now() + kGuard;
    for (uint64_t i = 0; i < 50'000; ++i) {
      if (Clock::now() >= least && seen) break;
      store_le64(&frame[12], (uint64_t{1} << 63) + i * kDuration);
      if (!put_before(peer.fd, frame, end)) break;
      ++put;
    }
    flooding = false;
  });

  Clock::duration longest{}, in_long_waits{};
  size_t long_waits = 0;
  size_t checked = 0;
  const auto flood_began = Clock::now();
  for (int round = 0; flooding; ++round) {
    {
      const auto asked = Clock::now();
      std::lock_guard lock(runner.board_mutex());
      const Clock::duration waited = Clock::now() - asked;
      longest = std::max(longest, waited);
      if (waited >= 100ms) {
        ++long_waits;
        in_long_waits += waited;
      }
      // Every round until frames were seen, so that a slow round cannot
      // miss them all; then every 50th.
      if (!seen || round % 50 == 0) {
        const std::vector<NetFrame> arriving = board.arriving_frames();
        EXPECT_LE(arriving.size(), NetworkBoard::kArrivalsBound);
        // A frame's end lies at most the spread's cap past the later of its
        // arrival and the board's time then (both behind the board's time
        // now); it is due its transmission's length after that.
        const uint64_t latest = board.time() + SteadyRunner::kSpreadCap + kDuration;
        for (const NetFrame& f : arriving) EXPECT_LE(f.due, latest);
        checked += arriving.size();
        if (checked > 0) seen = true;
      }
    }
    std::this_thread::sleep_for(200us);
  }
  flood.join();
  const Clock::duration flood_took = Clock::now() - flood_began;
  // A runner that copied payloads under the mutex held it for 217 to 755 ms
  // at a time, nearly the whole flood. A thread that the system puts aside
  // on a busy machine of two cores makes a round wait now and then (24 ms
  // was seen there, and more when the cores are shared with other tests):
  // such waits may fill a third of the flood's time, no more. Under
  // a sanitizer the copying runner makes the window wait about as long as
  // this one (ThreadSanitizer's holds of 100 ms and more are its own): there
  // the flood checks the threads' accesses, the memory and the counts.
  if (!kSanitized) {
    using std::chrono::duration_cast, std::chrono::milliseconds;
    EXPECT_LE(in_long_waits * 3, flood_took)
        << "the window waited 100 ms or more for the board mutex " << long_waits << " times, "
        << duration_cast<milliseconds>(in_long_waits).count() << " ms of the flood's "
        << duration_cast<milliseconds>(flood_took).count() << " ms; the longest wait "
        << duration_cast<milliseconds>(longest).count() << " ms";
  }
  EXPECT_GT(checked, 0u);  // frames were on their way while they were looked at
  EXPECT_GT(put.load(), 0u);
  EXPECT_TRUE(cable.previous_linked());

  // Every frame the cable handed over is lost in reset (the 68000 held) or
  // lost to a full queue, once; the last come due 52 ms after they arrive.
  ASSERT_TRUE(eventually([&] { return counted.count == put; }));
  auto lost = [&] {
    std::lock_guard lock(runner.board_mutex());
    const NetCounters c = board.counters();
    EXPECT_EQ(c.received + c.waited + c.lost_late, 0u);
    return c.lost_in_reset + c.lost_full;
  };
  EXPECT_TRUE(eventually([&] { return lost() == put; })) << lost() << " lost of " << put.load();
  runner.stop();
  cable.stop();
  EXPECT_EQ(board.counters().lost_in_reset + board.counters().lost_full, put.load());
}

// Idle connections come in at 50 a second and never greet; a cabinet that
// greets among them links at once, before the newest of them has used up its
// patience, and its frames pass.
TEST(NetCable, ACrowdOfIdleConnectionsDoesNotKeepACabinetOut) {
  Recorder recorder;
  TcpCable cable(recorder, "testgame", 0, "127.0.0.1", free_port());
  ASSERT_TRUE(cable.open());
  cable.start();
  const uint16_t port = cable.bound_port();
  // At most 200 connections, made until halted; all stay open until the
  // test is done, so that a cable that waited for them in turn would keep
  // the cabinet out for their patience each.
  struct Crowd {
    explicit Crowd(uint16_t port)
        : thread([this, port] {
            for (int i = 0; i < 200 && !stop; ++i) {
              idle.push_back(std::make_unique<RawPeer>(port));
              std::this_thread::sleep_for(20ms);
            }
          }) {}
    void halt() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
    ~Crowd() { halt(); }
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<RawPeer>> idle;  // the thread's until halt() returns
    std::thread thread;
  } crowd(port);
  std::this_thread::sleep_for(1s);  // some 50 idle connections before it
  // The newest idle connection waits for its greeting until the cable's
  // patience for it runs out: the cabinet must link before that, on the
  // cable's own clock, however late the test's threads run.
  crowd.halt();
  ASSERT_FALSE(crowd.idle.empty());
  const RawPeer& newest = *crowd.idle.back();
  ASSERT_GE(newest.fd, 0);
  RawPeer good(port);
  ASSERT_GE(good.fd, 0);
  ASSERT_TRUE(good.put(TcpCable::greeting("testgame", 2)));
  ASSERT_TRUE(eventually([&] { return cable.previous_linked(); })) << "the greeting cabinet never linked";
  EXPECT_FALSE(newest.closed_now()) << "linked only after the idle connection made just before it was given up";
  ASSERT_TRUE(good.put(frame_of(64)));
  EXPECT_TRUE(eventually([&] { return recorder.count() == 1; }));
}

TEST(NetCable, UnloadReturnsWithANextCabinetThatStopsReading) {
  // A next cabinet that accepts and never reads.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 4);
  socklen_t n = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  Recorder recorder;
  auto cable = std::make_unique<TcpCable>(recorder, "testgame", 0, "127.0.0.1", ntohs(a.sin_port));
  ASSERT_TRUE(cable->open());
  cable->start();
  ASSERT_TRUE(eventually([&] { return cable->next_linked(); }));
  NetFrame frame;
  frame.payload.assign(65'536, 0x55);
  frame.end = 8 * 65'536 + 16;
  // Far more than the socket buffers hold: the send thread blocks in send.
  for (int i = 0; i < 2000; ++i) {
    cable->send(frame);
    if (i % 100 == 0) std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(100ms);
  auto done = std::async(std::launch::async, [&] { cable.reset(); });
  // It takes milliseconds; the guard only keeps a hang from stalling the run.
  EXPECT_EQ(done.wait_for(kGuard), std::future_status::ready) << "the unload did not return";
  done.wait();
  ::close(listener);
}

// ---- Two cabinets in one process ----

std::vector<uint8_t> echo_program() {
  std::ifstream in(VESK_NET_ECHO_BIN, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Cabinet {
  Cabinet(uint16_t listen, uint16_t next)
      : board(true), runner(board), cable(runner, "testgame", listen, "127.0.0.1", next) {
    board.set_link(&cable);
  }
  bool start() {
    if (!cable.open()) return false;
    cable.start();
    runner.start();
    return true;
  }
  void load() {
    std::lock_guard lock(runner.board_mutex());
    const std::vector<uint8_t> program = echo_program();
    for (uint32_t w = 0; w + 1 < program.size(); w += 2)
      board.host_write(0x20000 + w * 2, 4, uint32_t(program[w] << 8 | program[w + 1]));
  }
  // Held in reset, a 68000 loses what arrives; release() under the lock.
  void release() { board.host_write(0x10000 + 0xC0 * 2, 4, 1); }
  void load_and_release() {
    load();
    std::lock_guard lock(runner.board_mutex());
    release();
  }
  uint64_t received() { return counters().received; }
  NetCounters counters() {
    std::lock_guard lock(runner.board_mutex());
    return board.counters();
  }
  uint32_t read(uint32_t offset) {
    std::lock_guard lock(runner.board_mutex());
    return board.host_read(offset, 4);
  }
  ~Cabinet() {
    runner.stop();
    cable.stop();
  }
  NetworkBoard board;
  SteadyRunner runner;
  TcpCable cable;
};

TEST(NetCable, TwoCabinetsExchangeFramesLoseAndRegainTheirLink) {
  const uint16_t pa = free_port(), pb = free_port();
  ASSERT_NE(pa, pb);
  Cabinet a(pa, pb);
  auto b = std::make_unique<Cabinet>(pb, pa);
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b->start());
  auto linked = [&](Cabinet& c) { return c.cable.next_linked() && c.cable.previous_linked(); };
  ASSERT_TRUE(eventually([&] { return linked(a) && linked(*b); }));
  // Both 68000s leave reset together: each sends at once, and a frame that
  // reached a cabinet still held in reset would be lost.
  a.load();
  b->load();
  {
    std::scoped_lock both(a.runner.board_mutex(), b->runner.board_mutex());
    a.release();
    b->release();
  }
  ASSERT_TRUE(eventually([&] { return a.received() == 1 && b->received() == 1; }))
      << "lost in reset: " << a.counters().lost_in_reset << ", " << b->counters().lost_in_reset;
  // Each program took its bank: the SH-4 sees the frame from the other cabinet.
  ASSERT_TRUE(eventually([&] { return a.read(0x10000 + 0x8A * 2) == 0xBEEF; }));
  EXPECT_EQ(a.read(0x2000), 0x40414243u);
  EXPECT_EQ(b->read(0x200C), 0x4C4D4E4Fu);

  // The second cabinet goes away: the first sees both directions gone.
  b.reset();
  EXPECT_TRUE(eventually([&] { return !a.cable.next_linked() && !a.cable.previous_linked(); }));
  // A cabinet on the same port comes back (the port binds again) and the ring closes.
  b = std::make_unique<Cabinet>(pb, pa);
  ASSERT_TRUE(b->start());
  ASSERT_TRUE(eventually([&] { return linked(a) && linked(*b); }));
  // Its frame reaches the first cabinet, whose 68000 no longer listens: it waits there.
  b->load_and_release();
  EXPECT_TRUE(eventually([&] { return a.counters().waited == 1; }));
}

TEST(NetCable, ASecondListenerOnTheSamePortFails) {
  Recorder recorder;
  const uint16_t port = free_port();
  TcpCable first(recorder, "testgame", port, "127.0.0.1", port);
  ASSERT_TRUE(first.open());
  TcpCable second(recorder, "testgame", port, "127.0.0.1", port);
  EXPECT_FALSE(second.open());
}

}  // namespace
}  // namespace vesk

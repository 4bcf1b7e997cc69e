// The network board with its loop: a 68000 program loaded through the SH-4's
// window sends a frame and gets it back; the timer, the waiting queue, the
// window's byte order, wait-loop skipping and the image.

#include "net/network_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace vesk {
namespace {

std::vector<uint8_t> program_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
std::vector<uint8_t> echo_program() { return program_file(VESK_NET_ECHO_BIN); }

constexpr uint32_t kRegisterWindow = 0x10000;
uint32_t reg(uint32_t r) { return kRegisterWindow + r * 2; }

void load_program(NetworkBoard& board, const std::vector<uint8_t>& program) {
  for (uint32_t w = 0; w + 1 < program.size(); w += 2)
    board.host_write(0x20000 + w * 2, 4, uint32_t(program[w] << 8 | program[w + 1]));
}

std::vector<uint8_t> image_of(const NetworkBoard& b) {
  std::vector<uint8_t> image(NetBoard837_13404::kImageBytes, 0);
  b.save_image(std::span<uint8_t, NetBoard837_13404::kImageBytes>(image.data(), image.size()));
  return image;
}

// The loop, with the frames it carried seen on the way.
class SeenLoop final : public NetLink {
 public:
  explicit SeenLoop(NetworkBoard& board) : loop(board) {}
  void send(const NetFrame& frame) override {
    frames.push_back(frame);
    loop.send(frame);
  }
  BoardLoop loop;
  std::vector<NetFrame> frames;
};

// Runs the board in small steps until its program has sent a frame.
template <typename F>
void run_until_sent(F& f) {
  for (uint64_t t = f.board.time(); f.link.frames.empty() && t < 100'000; t += 10) f.board.run(t);
}

struct Fixture {
  explicit Fixture(bool skip = true, uint16_t mode = 0) : board(skip), link(board) {
    board.set_link(&link);
    const std::vector<uint8_t> program = echo_program();
    EXPECT_EQ(program.size(), 400u);
    load_program(board, program);
    board.host_write(0x20000 + 0x7000 * 2, 4, mode);
  }
  NetworkBoard board;
  SeenLoop link;
};

TEST(NetworkBoard, ProgramGetsItsFrameBackAtEndPlus100) {
  Fixture f;
  f.board.run(1000);
  EXPECT_EQ(f.board.time(), 1000u);
  f.board.host_write(reg(0xC0), 4, 1);
  run_until_sent(f);
  ASSERT_EQ(f.link.frames.size(), 1u);
  const NetFrame sent = f.link.frames[0];
  EXPECT_GE(sent.start, 1000u);
  EXPECT_EQ(sent.end, sent.start + 8 * 16 + 16);
  ASSERT_EQ(sent.payload.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(sent.payload[i], 0x40 + i);

  NetworkBoard& b = f.board;
  // The 68000 finishes its instruction past a target; the frame comes in
  // at the first handling at or past end + 100, and not before.
  uint64_t before = b.time();
  for (uint64_t t = before; b.counters().received == 0 && t < sent.end + 1000; ++t) {
    before = b.time();
    b.run(t);
  }
  EXPECT_EQ(b.counters().received, 1u);
  EXPECT_LT(before, sent.end + 100);
  EXPECT_GE(b.time(), sent.end + 100);
  EXPECT_LT(b.time(), sent.end + 100 + 40);
  b.run(sent.end + 2000);
  EXPECT_EQ(b.host_read(reg(0x8A), 2), 0xBEEFu);
  // The 68000 took bank 1: the SH-4 sees bank 0 with the frame at 0x2000,
  // a 68000 long word in each 32-bit access.
  EXPECT_EQ(b.host_read(0x2000, 4), 0x40414243u);
  EXPECT_EQ(b.host_read(0x200C, 4), 0x4C4D4E4Fu);
  EXPECT_EQ(b.host_read(0x2000, 1), 0x43u);
  const NetCounters c = b.counters();
  EXPECT_EQ(c.sent, 1u);
  EXPECT_EQ(c.waited, 0u);
  EXPECT_EQ(c.lost_in_reset + c.lost_late, 0u);
}

TEST(NetworkBoard, WindowBytesAreXor3AndProgramWordsSitEveryFourBytes) {
  NetworkBoard b(true);
  b.host_write(0x100, 4, 0x11223344);
  b.host_write(0x105, 1, 0xAA);  // bank byte 0x106
  EXPECT_EQ(b.host_read(0x100, 4), 0x11223344u);
  EXPECT_EQ(b.host_read(0x100, 2), 0x3344u);
  EXPECT_EQ(b.host_read(0x104, 4), 0x0000AA00u);
  b.host_write(0x20000 + 0x10 * 2, 4, 0xCAFE);
  EXPECT_EQ(b.host_read(0x20000 + 0x10 * 2, 4), 0xCAFEu);
  EXPECT_EQ(b.host_read(0x20000 + 0x10 * 2 + 2, 4), 0u);
}

TEST(NetworkBoard, ReleaseOnceSetsTimerAndPendingAndASecondWriteChangesNothing) {
  Fixture f;
  f.board.run(500);
  f.board.host_write(reg(0xC0), 4, 1);
  EXPECT_TRUE(f.board.running());
  EXPECT_EQ(f.board.cpu().irq_level, 5);  // the timer bit, set on release
  EXPECT_EQ(f.board.next_event(), 500u + NetworkBoard::kTimerPeriod);  // offset 0: a whole period
  const uint32_t pc = f.board.cpu().pc;
  f.board.host_write(reg(0xC0), 4, 1);
  EXPECT_EQ(f.board.cpu().pc, pc);
  EXPECT_EQ(f.board.next_event(), 500u + NetworkBoard::kTimerPeriod);
  // Holding keeps the 68000 where it is; time goes on.
  f.board.host_write(reg(0xC0), 4, 0);
  f.board.run(2000);
  EXPECT_EQ(f.board.time(), 2000u);
  EXPECT_EQ(f.board.cpu().pc, pc);
}

TEST(NetworkBoard, TimerEventsFollowTheOffsetAndARestartBeforeFiringRaisesAtOnce) {
  struct Case {
    uint16_t offset;
    bool restart;
  };
  for (const Case c : {Case{0x100, false}, Case{0x8100, false}, Case{0x100, true}}) {
    NetworkBoard b(true);
    const std::vector<uint8_t> program = program_file(VESK_NET_TIMER_BIN);
    ASSERT_FALSE(program.empty());
    load_program(b, program);
    b.host_write(0x20000 + 0x7000 * 2, 4, c.offset);
    b.host_write(0x20000 + 0x7002 * 2, 4, c.restart);
    b.run(1000);
    b.host_write(reg(0xC0), 4, 1);  // released at 1000: the timer's base
    b.run(1200);
    if (c.restart) {
      EXPECT_EQ(b.cpu().irq_level, 5);  // raised at once
      continue;
    }
    EXPECT_EQ(b.cpu().irq_level, 0);  // acknowledged by the program
    // Events at base + k * 0x28000 + (offset & 0x7FFF) * 5.
    EXPECT_EQ(b.next_event(), 1000u + 0x500) << c.offset;
    b.run(1000 + 0x500 + 20);
    EXPECT_EQ(b.cpu().irq_level, 5);
    EXPECT_EQ(b.next_event(), 1000u + 0x500 + NetworkBoard::kTimerPeriod);
  }
}

TEST(NetworkBoard, FramesThatWaitTooLongAreLost) {
  // The program sends, then arms only when the SH-4 says so.
  struct Case {
    uint64_t arm_after_end;
    uint64_t received, lost_late;
  };
  for (const Case c : {Case{2'000, 1, 0}, Case{9'000, 1, 0}, Case{12'000, 0, 1}}) {
    Fixture f(true, 1);
    f.board.host_write(reg(0xC0), 4, 1);
    f.board.run(3000);
    ASSERT_EQ(f.link.frames.size(), 1u);
    const uint64_t due = f.link.frames[0].end + BoardLoop::kDelay;
    f.board.run(due + c.arm_after_end);
    EXPECT_EQ(f.board.counters().waited, 1u);
    f.board.host_write(reg(0x88), 4, 1);
    f.board.run(due + c.arm_after_end + 1000);
    EXPECT_EQ(f.board.counters().received, c.received) << c.arm_after_end;
    EXPECT_EQ(f.board.counters().lost_late, c.lost_late) << c.arm_after_end;
  }
}

// Each frame that reaches the board is counted once: received, lost, or
// still queued; `waited` counts those that went into the waiting queue.
TEST(NetworkBoard, EveryFrameIsCountedOnce) {
  struct Case {
    const char* name;
    bool running;          // the 68000 runs (and never arms its receiver), else held
    size_t first, second;  // frames queued, then more once the first came due
    // Expected:
    uint64_t lost_in_reset, lost_full, waited;
    size_t waiting;
  };
  const Case cases[] = {
      // 300 at once: 256 on their way, 44 beyond the bound; those due while held are lost in reset.
      {"held", false, 300, 0, 256, 44, 0, 0},
      // 200 come due and wait, then 100 more: the waiting queue takes 56.
      {"running, never armed", true, 200, 100, 0, 44, 256, 256},
  };
  for (const Case& c : cases) {
    NetworkBoard b(true);
    if (c.running) {
      load_program(b, program_file(VESK_NET_TIMER_BIN));  // spins, never arms
      b.host_write(reg(0xC0), 4, 1);
    }
    auto queue = [&](size_t n) {
      for (size_t i = 0; i < n; ++i) {
        NetFrame frame;
        frame.end = b.time() + 50;
        frame.payload.assign(8, uint8_t(i));
        b.queue_arrival(std::move(frame), 0);
      }
      b.run(b.time() + 1000);
    };
    queue(c.first);
    queue(c.second);
    const NetCounters n = b.counters();
    EXPECT_EQ(n.received, 0u) << c.name;
    EXPECT_EQ(n.lost_in_reset, c.lost_in_reset) << c.name;
    EXPECT_EQ(n.lost_full, c.lost_full) << c.name;
    EXPECT_EQ(n.lost_late, 0u) << c.name;
    EXPECT_EQ(n.waited, c.waited) << c.name;
    EXPECT_EQ(b.received_frames().size(), c.waiting) << c.name;
    EXPECT_TRUE(b.arriving_frames().empty()) << c.name;
    EXPECT_EQ(n.lost_in_reset + n.lost_full + c.waiting, c.first + c.second) << c.name;
  }
}

// The receive buffer wraps at the end of the bank; a frame longer than it is
// cut, a shorter one leaves the rest of the buffer as it was.
TEST(NetworkBoard, AReceivedFrameWrapsAtTheBanksEndAndIsCutToTheBuffer) {
  // 0x100: lea 0xC0000,a0; rx_address 0xFFF8 and rx_length 16, low bytes
  // first; arm the receiver; spin (interrupts stay masked).
  const std::vector<uint16_t> code = {0x41F9, 0x000C, 0x0000, 0x117C, 0x00F8, 0x0041, 0x117C, 0x00FF,
                                      0x0041, 0x117C, 0x0010, 0x0043, 0x117C, 0x0000, 0x0043, 0x117C,
                                      0x0080, 0x0015, 0x117C, 0x008C, 0x0017, 0x60FE};
  constexpr size_t kBank0 = 65'620;  // bank 0 in the image: the 68000's bank
  for (const size_t length : {size_t{20}, size_t{4}}) {
    NetworkBoard b(true);
    std::vector<uint8_t> program(0x100 + 2 * code.size(), 0);
    program[2] = 0x80;  // A7 = 0x8000
    program[6] = 0x01;  // PC = 0x100
    for (size_t k = 0; k < code.size(); ++k) {
      program[0x100 + 2 * k] = uint8_t(code[k] >> 8);
      program[0x101 + 2 * k] = uint8_t(code[k]);
    }
    load_program(b, program);
    b.host_write(reg(0xC0), 4, 1);
    b.run(2000);
    NetFrame frame;
    frame.end = b.time();
    for (size_t i = 0; i < length; ++i) frame.payload.push_back(uint8_t(0xA0 + i));
    b.queue_arrival(std::move(frame), 0);
    b.run(b.time() + 1000);
    ASSERT_EQ(b.counters().received, 1u) << length;
    const std::vector<uint8_t> image = image_of(b);
    for (size_t i = 0; i < 24; ++i) {
      const size_t at = (0xFFF8 + i) & 0xFFFF;
      const uint8_t expected = i < std::min<size_t>(length, 16) ? uint8_t(0xA0 + i) : 0;
      EXPECT_EQ(image[kBank0 + at], expected) << length << " bytes, bank byte " << at;
    }
  }
}

TEST(NetworkBoard, FramesDueWhileHeldAreLostInReset) {
  NetworkBoard b(true);
  NetFrame frame;
  frame.end = 100;
  frame.payload = {1, 2, 3};
  b.queue_arrival(frame, 100);
  frame.end = 50;  // earlier, but never due before the one queued before it
  b.queue_arrival(frame, 0);
  const std::vector<NetFrame> queued = b.arriving_frames();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].due, 200u);
  EXPECT_EQ(queued[1].due, 200u);
  b.run(1000);
  EXPECT_EQ(b.counters().lost_in_reset, 2u);
}

uint32_t program_long(NetworkBoard& b, uint32_t address) {
  return b.host_read(0x20000 + address * 2, 4) << 16 | b.host_read(0x20000 + (address + 2) * 2, 4);
}

// The same program and the same calls with skipping off and on leave the
// same image. The polling cases make the first write after a found loop one
// that brings an event nearer (a transmission, a timer offset): the run must
// then stop at that event, not at the one it had before the write.
TEST(NetworkBoard, SkippingNeverShowsInTheImage) {
  constexpr uint64_t kRelease = 1000, kPollEnds = 30'000;
  struct Case {
    const char* name;
    const char* program;
    uint16_t mode;   // the word at 0x7002 (the echo program's at 0x7000)
    bool polls;      // the SH-4 ends the program's poll at kPollEnds
    uint32_t kept;   // where the program keeps its turn count (0: nowhere)
    uint64_t event;  // the board time of the event it counts up to
  };
  const Case cases[] = {
      {"echo", VESK_NET_ECHO_BIN, 0, false, 0, 0},
      // The transmission of 16 bytes ends 8 * 16 + 16 units after it began.
      {"poll, then transmit", VESK_NET_POLL_BIN, 0, true, 0x7010, kPollEnds + 144},
      // Offset 0x2000: an event at release + 0x2000 * 5, before the period's.
      {"poll, then set the timer's offset", VESK_NET_POLL_BIN, 1, true, 0x7014, kRelease + 0x2000 * 5},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> images[2];
    uint32_t turns[2] = {};
    for (const bool skip : {false, true}) {
      NetworkBoard b(skip);
      BoardLoop loop(b);
      b.set_link(&loop);
      const std::vector<uint8_t> program = program_file(c.program);
      ASSERT_FALSE(program.empty()) << c.name;
      load_program(b, program);
      b.host_write(0x20000 + (c.polls ? 0x7002 : 0x7000) * 2, 4, c.mode);
      b.run(kRelease);
      b.host_write(reg(0xC0), 4, 1);
      if (c.polls) {
        // Small runs, as the runner makes them, so that the poll is found
        // and skipped before the SH-4 ends it.
        for (uint64_t t = kRelease; t < kPollEnds; t += 2000) b.run(t);
        b.run(kPollEnds);
        b.host_write(0x20000 + 0x7000 * 2, 4, 1);
      }
      // Through the frame and three timer periods.
      b.run(4 * NetworkBoard::kTimerPeriod + 12'345);
      images[skip] = image_of(b);
      if (!c.polls) EXPECT_EQ(b.counters().received, 1u) << c.name;
      if (c.kept) turns[skip] = program_long(b, c.kept);
    }
    EXPECT_TRUE(images[0] == images[1]) << c.name;
    if (c.kept) {
      // A turn of the counting loop is 18 cycles (ADDQ.L 8, BRA.S 10): the
      // count kept by the handler is the time from the write to the event
      // in turns, give or take the few instructions around them.
      const int64_t expected = int64_t(c.event - kPollEnds) / 18;
      for (const bool skip : {false, true}) {
        EXPECT_NEAR(int64_t(turns[skip]), expected, 4) << c.name << (skip ? ", skipping" : "");
      }
    }
  }
}

TEST(NetworkBoard, SaveLoadSaveIsByteIdenticalMidTransfer) {
  Fixture a;
  a.board.host_write(reg(0xC0), 4, 1);
  run_until_sent(a);
  ASSERT_EQ(a.link.frames.size(), 1u);
  a.board.run(a.link.frames[0].end + 50);  // sent, not yet back
  const std::vector<uint8_t> first = image_of(a.board);
  const std::vector<NetFrame> arriving = a.board.arriving_frames();
  ASSERT_EQ(arriving.size(), 1u);

  NetworkBoard b(true);
  SeenLoop link(b);
  b.set_link(&link);
  const std::span<const uint8_t, NetBoard837_13404::kImageBytes> view(first.data(), first.size());
  ASSERT_TRUE(b.check_image(view));
  b.load_image(view);
  for (const NetFrame& frame : arriving) b.queue_arriving(frame);
  EXPECT_TRUE(image_of(b) == first);

  const uint64_t later = a.link.frames[0].end + 5000;
  a.board.run(later);
  b.run(later);
  EXPECT_EQ(b.counters().received, 1u);
  EXPECT_TRUE(image_of(a.board) == image_of(b));
}

TEST(NetworkBoard, BrokenImagesAreRefused) {
  struct Case {
    size_t at;
    uint8_t value;
  };
  // Bank select, a flag, the interrupt level, a reserved field, a board time
  // beyond any run, a timer base after the board's time.
  const Case cases[] = {{197'240, 2}, {197'265, 7}, {78, 8}, {82, 1}, {197'215, 0x80}, {197'231, 0x01}};
  NetworkBoard source(true);
  source.run(1000);
  const std::vector<uint8_t> good = image_of(source);
  NetworkBoard b(true);
  ASSERT_TRUE(b.check_image(std::span<const uint8_t, NetBoard837_13404::kImageBytes>(good.data(), good.size())));
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(b.check_image(std::span<const uint8_t, NetBoard837_13404::kImageBytes>(bad.data(), bad.size())))
        << c.at;
  }
}

}  // namespace
}  // namespace vesk

// The MIE controller: its memory map, its ports, the UART that carries the
// JVS line with its timing, the JVS exchange, the interrupt controller and
// the second serial port.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "io/jvs.h"
#include "io/mie.h"

namespace vesk {
namespace {

struct RecordingHost final : MieHost {
  struct Write {
    unsigned port;
    uint8_t value;
    bool operator==(const Write&) const = default;
  };
  std::vector<Write> writes;
  uint8_t inputs[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
  uint8_t read_port(unsigned port) override { return inputs[port]; }
  void write_port(unsigned port, uint8_t value) override { writes.push_back({port, value}); }
  uint8_t read_cycled(unsigned index) override { return uint8_t(0xC0 + index); }
  bool read_other(uint8_t, uint8_t&) override { return false; }
  bool write_other(uint8_t, uint8_t) override { return false; }
  bool read_sense(uint8_t&) override { return false; }
  void jvs_control(uint8_t) override {}
};

struct NoInputs final : JvsInputs {
  uint8_t system() override { return 0; }
  uint16_t player(unsigned) override { return 0; }
  uint16_t analog(unsigned) override { return 0x8000; }
};

class MieTest : public ::testing::Test {
 protected:
  MieTest() : rom_(Mie::kRomBytes, 0), ram_(Mie::kRamBytes, 0), mie_(host_, rom_, ram_) {
    rom_[0] = 0xAA;
    rom_[0x7FF] = 0xBB;
    mie_.jvs_bus = &bus_;
  }
  void set_divisor(uint16_t d) {
    mie_.out(0x13, 0x80);
    mie_.out(0x10, uint8_t(d));
    mie_.out(0x11, uint8_t(d >> 8));
    mie_.out(0x13, 0x03);
  }
  // Units as whole MIE cycles, rounded up.
  static uint32_t cycles(uint64_t units) { return uint32_t((units + 575) / 576); }

  RecordingHost host_;
  std::vector<uint8_t> rom_;
  std::vector<uint8_t> ram_;
  JvsBus bus_;
  Mie mie_;
};

TEST_F(MieTest, MemoryMap) {
  ram_[0] = 0x5A;
  ram_[0x7FFF] = 0xA5;
  struct Case {
    uint16_t address;
    uint8_t expected;
  };
  mie_.write(0x7000, 0x31);   // register 0
  mie_.write(0x7063, 0x32);   // register 35 through the second copy of the page
  mie_.write(0x7024, 0x33);   // offset 36: no register
  mie_.write(0x7800, 0x34);   // internal RAM
  mie_.write(0x0100, 0x35);   // ROM: told, ignored
  mie_.write(0x1000, 0x36);   // nothing there: told, ignored
  const Case cases[] = {
      {0x0000, 0xAA}, {0x07FF, 0xBB}, {0x0800, 0xFF}, {0x6FFF, 0xFF}, {0x0100, 0x00}, {0x1000, 0xFF},
      {0x7000, 0x31}, {0x7040, 0x31}, {0x77C0, 0x31}, {0x7023, 0x32}, {0x7024, 0x00}, {0x703F, 0x00},
      {0x7800, 0x34}, {0x8000, 0x5A}, {0xFFFF, 0xA5},
  };
  for (const Case& c : cases) EXPECT_EQ(mie_.read(c.address), c.expected) << std::hex << c.address;
  EXPECT_TRUE(mie_.rom_told);
  EXPECT_TRUE(mie_.mem_told);
}

TEST_F(MieTest, ParallelPortsAndTheirDirections) {
  // Inputs after a reset: the host answers.
  EXPECT_EQ(mie_.in(0x02), 0x12);
  mie_.out(0x03, 0x9F);  // latched, not passed on while an input
  EXPECT_TRUE(host_.writes.empty());
  mie_.out(0x05, 0x40);
  // Bits 3 and 5 turn to outputs: the host gets their latches, in port order.
  mie_.out(0x08, uint8_t(0xFF & ~0x28));
  EXPECT_EQ(host_.writes, (std::vector<RecordingHost::Write>{{3, 0x9F}, {5, 0x40}}));
  EXPECT_EQ(mie_.in(0x03), 0x9F);  // an output reads its latch
  EXPECT_EQ(mie_.in(0x08), 0xD7);
  mie_.out(0x03, 0xFB);
  EXPECT_EQ(host_.writes.back(), (RecordingHost::Write{3, 0xFB}));
  // The cycled input moves on with each read; a write starts it again.
  EXPECT_EQ(mie_.in(0x0F), 0xC0);
  EXPECT_EQ(mie_.in(0x0F), 0xC1);
  mie_.out(0x0F, 0);
  EXPECT_EQ(mie_.in(0x0F), 0xC0);
  EXPECT_EQ(mie_.in(0x25), 0x60);
  EXPECT_EQ(mie_.in(0x50), 0xFF);
  // Undecoded ports read 0xFF and are told once.
  EXPECT_EQ(mie_.in(0xA0), 0xFF);
  EXPECT_TRUE(mie_.read_told[0xA0]);
}

TEST_F(MieTest, BytesLeaveOneByteTimeApart) {
  struct Case {
    uint16_t divisor;
    uint64_t units;
  };
  // A divisor of 0 counts as 1; one beyond 21,474 as 21,474.
  for (const Case c : {Case{0, 100'000}, Case{1, 100'000}, Case{30'000, 2'147'400'000}, Case{12, 1'200'000}}) {
    SCOPED_TRACE(c.divisor);
    bus_.clear();
    mie_.reset();
    mie_.jvs_bus = &bus_;
    set_divisor(c.divisor);
    EXPECT_EQ(mie_.byte_time(), c.units);
    mie_.out(0x10, 0x21);
    mie_.out(0x10, 0x22);
    mie_.step_serial(1);  // the first byte starts
    const uint32_t whole = cycles(c.units);
    mie_.step_serial(whole - 2);
    EXPECT_EQ(bus_.request_length, 0u);
    mie_.step_serial(1);
    ASSERT_EQ(bus_.request_length, 1u);
    EXPECT_EQ(bus_.request[0], 0x21);
    mie_.step_serial(whole);
    ASSERT_EQ(bus_.request_length, 2u);
    EXPECT_EQ(bus_.request[1], 0x22);
  }
}

TEST_F(MieTest, TheFifoHoldsSixteenBytesAndTheLineStatusShowsOnlyDataReadyWhileBytesWait) {
  EXPECT_EQ(mie_.in(0x15), 0x60);
  for (int i = 0; i < 17; ++i) mie_.out(0x10, uint8_t(i));
  EXPECT_EQ(mie_.tx_count, 16u);
  EXPECT_EQ(mie_.in(0x15), 0x00);
  mie_.push_received(0x99);
  EXPECT_EQ(mie_.in(0x15), 0x01);
  // One byte time after the last one starts the FIFO is empty, the
  // transmitter still busy with it.
  mie_.step_serial(cycles(mie_.byte_time() * 15) + 1);
  EXPECT_EQ(mie_.in(0x15), 0x21);
  mie_.step_serial(cycles(mie_.byte_time()));
  EXPECT_EQ(mie_.in(0x15), 0x61);
  ASSERT_EQ(bus_.request_length, 16u);
  EXPECT_EQ(bus_.request[15], 15);
  EXPECT_EQ(mie_.in(0x10), 0x99);
  EXPECT_EQ(mie_.in(0x10), 0x00);  // empty ring
}

TEST_F(MieTest, TheReplyComesBackTwoByteTimesAfterTheEndOfTransmissionWhenTheBoardTakesNoTime) {
  NoInputs inputs;
  Io837_13551Imitation board(inputs);
  bus_.attach(board);
  set_divisor(1);
  mie_.out(0x90, 0x01);
  for (uint8_t b : {0xE0, 0xFF, 0x03, 0xF1, 0x01, 0xF4}) mie_.out(0x10, b);
  mie_.step_serial(cycles(6 * mie_.byte_time()) + 1);
  ASSERT_EQ(bus_.request_length, 6u);
  mie_.out(0x90, 0x00);  // falling edge: the exchange
  EXPECT_EQ(board.address, 1);
  ASSERT_EQ(mie_.reply_length, 6u);
  const uint32_t two = uint32_t(2 * mie_.byte_time() / 576);  // 347.2 cycles
  mie_.step_serial(two);
  EXPECT_EQ(mie_.rx_count, 0u);
  mie_.step_serial(1);
  EXPECT_EQ(mie_.rx_count, 1u);
  mie_.step_serial(cycles(5 * mie_.byte_time()));
  std::vector<uint8_t> got;
  while (mie_.in(0x15) & 1) got.push_back(mie_.in(0x10));
  EXPECT_EQ(got, (std::vector<uint8_t>{0xE0, 0x00, 0x03, 0x01, 0x01, 0x05}));
}

TEST_F(MieTest, TheReplyWaitsTheBoardsTime) {
  NoInputs inputs;
  Io837_13741Imitation board(inputs);
  bus_.attach(board);
  for (uint8_t b : {0xE0, 0x01, 0x02, 0x10, 0x00}) bus_.append(b);  // wrong checksum
  mie_.out(0x90, 0x01);
  mie_.out(0x90, 0x00);
  const uint64_t due = uint64_t(1 * 26 + 1'123) * 576 + mie_.byte_time();
  EXPECT_EQ(mie_.reply_due, due);
  mie_.step_serial(uint32_t(due / 576));
  EXPECT_EQ(mie_.rx_count, 0u);
  mie_.step_serial(1);
  EXPECT_EQ(mie_.rx_count, 1u);
  // No rising edge before it: nothing is exchanged.
  mie_.out(0x90, 0x00);
  EXPECT_EQ(mie_.reply_length, 5u);
}

TEST_F(MieTest, InterruptLevelAndVectors) {
  struct Case {
    uint8_t int_enable, int_request, ier;
    bool received, timer;
    bool level;
    uint8_t vector;
  };
  const Case cases[] = {
      {0x40, 0x7F, 0x01, true, false, false, 0xFE},  // only the hold bit: no line, whatever is pending
      {0x48, 0x00, 0x01, true, false, true, 0xF8},    // the UART's received byte
      {0x48, 0x00, 0x00, true, false, false, 0xFF},   // ... not enabled in the UART
      {0x03, 0x02, 0x00, false, false, true, 0xF4},
      {0x03, 0x03, 0x00, false, false, true, 0xF2},   // the lowest first
      {0x04, 0x02, 0x00, false, false, false, 0xFF},
      {0xC0, 0x00, 0x00, false, true, true, 0xFE},    // the timer beside the hold bit
      {0x81, 0x00, 0x00, false, true, true, 0xFE},    // the timer
      {0x81, 0x00, 0x00, false, false, false, 0xFF},
      {0x7F, 0x40, 0x00, false, false, true, 0xFE},   // bit 6 is a request like the others
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.int_enable) << " " << int(c.int_request));
    mie_.reset();
    mie_.out(0x30, c.int_enable);
    mie_.out(0x70, c.int_request);
    mie_.out(0x11, c.ier);
    if (c.received) mie_.push_received(0x42);
    mie_.timer_request = c.timer;
    EXPECT_EQ(mie_.interrupt_level(), c.level);
    EXPECT_EQ(mie_.acknowledge(), c.vector);
  }
}

TEST_F(MieTest, InterruptIdentification) {
  EXPECT_EQ(mie_.in(0x12), 0x01);
  mie_.out(0x12, 0x01);  // FIFOs on
  EXPECT_EQ(mie_.in(0x12), 0xC1);
  mie_.out(0x11, 0x02);  // transmitter-empty interrupt turned on with an empty FIFO
  EXPECT_EQ(mie_.in(0x12), 0xC2);
  EXPECT_EQ(mie_.in(0x12), 0xC1);  // read once, gone
  mie_.out(0x11, 0x03);
  mie_.push_received(1);
  EXPECT_EQ(mie_.in(0x12), 0xC4);
  mie_.out(0x12, 0x03);  // empties the ring
  EXPECT_EQ(mie_.rx_count, 0u);
  EXPECT_EQ(mie_.in(0x12), 0xC1);
}

TEST_F(MieTest, SenseLine) {
  EXPECT_EQ(mie_.in(0x91), 0x8D);  // a bus without devices
  NoInputs inputs;
  Io837_13551Imitation board(inputs);
  bus_.attach(board);
  EXPECT_EQ(mie_.in(0x91), 0x8C);
  board.address = 1;
  EXPECT_EQ(mie_.in(0x91), 0x8E);
  mie_.jvs_bus = nullptr;
  EXPECT_EQ(mie_.in(0x91), 0x8D);
}

struct Card final : MieSerialDevice {
  std::vector<uint8_t> received;
  std::vector<uint8_t> replies{0x77};
  void receive(uint8_t byte) override { received.push_back(byte); }
  bool has_reply() override { return !replies.empty(); }
  uint8_t next_reply() override {
    const uint8_t b = replies.front();
    replies.erase(replies.begin());
    return b;
  }
};

TEST_F(MieTest, SecondSerialPort) {
  Card card;
  mie_.serial_device = &card;
  // Send: 640 cycles.
  mie_.out(0x0A, 0x5C);
  mie_.out(0x09, 0x01);
  EXPECT_EQ(mie_.in(0x0D), 0x03);
  mie_.step_serial(639);
  EXPECT_TRUE(card.received.empty());
  mie_.step_serial(1);
  EXPECT_EQ(card.received, std::vector<uint8_t>{0x5C});
  EXPECT_EQ(mie_.in(0x0D), 0x08);
  EXPECT_EQ(mie_.in(0x0B), 0x01);
  // Receive: 160 cycles; reading 0x0C clears status bits 2 and 3.
  mie_.out(0x0A, 0x81);
  mie_.out(0x09, 0x80);
  mie_.step_serial(160);
  EXPECT_EQ(mie_.in(0x0D), 0x08);
  EXPECT_EQ(mie_.in(0x0C), 0x77);
  EXPECT_EQ(mie_.in(0x0D), 0x00);
  // A receive request without 0x80/0x81 in the data starts nothing.
  mie_.out(0x0A, 0x12);
  mie_.out(0x09, 0x80);
  EXPECT_EQ(mie_.serial_operation, 0);
  // Echo.
  mie_.out(0x09, 0x55);
  mie_.step_serial(160);
  EXPECT_EQ(mie_.in(0x0D), 0x04);
  EXPECT_EQ(mie_.in(0x0C), 0x12);
}

TEST_F(MieTest, HeldItRunsOnlyItsSerialPorts) {
  // DI; loop: INC A; JR loop
  rom_[0] = 0xF3;
  rom_[1] = 0x3C;
  rom_[2] = 0x18;
  rom_[3] = 0xFD;
  mie_.reset();
  mie_.out(0x10, 0x55);
  mie_.host_hold = true;
  mie_.int_enable = 0x40;
  EXPECT_EQ(mie_.run(1000), 1000u);
  EXPECT_EQ(mie_.z80.pc, 0);
  EXPECT_EQ(mie_.tx_count, 0u);  // the byte went on its way
  mie_.int_enable = 0x00;        // the hold is not enabled: it runs
  EXPECT_GE(mie_.run(1000), 1000u);
  EXPECT_NE(mie_.z80.regs[Z80::A], 0);
}

TEST_F(MieTest, ResetKeepsMemoriesAndClearsTheRest) {
  mie_.write(0x7800, 1);
  mie_.write(0x8000, 2);
  mie_.out(0x30, 0x48);
  mie_.out(0x10, 1);
  mie_.push_received(3);
  mie_.reset();
  EXPECT_EQ(mie_.read(0x7800), 1);
  EXPECT_EQ(mie_.read(0x8000), 2);
  EXPECT_EQ(mie_.int_enable, 0);
  EXPECT_EQ(mie_.port_0b, 0xFF);
  EXPECT_EQ(mie_.direction, 0xFF);
  EXPECT_EQ(mie_.tx_count, 0u);
  EXPECT_EQ(mie_.rx_count, 0u);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

std::vector<uint8_t> assembled(const char* name) {
  std::FILE* f = std::fopen((std::string(VESK_Z80_PROGRAMS) + "/" + name + ".bin").c_str(), "rb");
  std::vector<uint8_t> bytes;
  if (!f) return bytes;
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
  std::fclose(f);
  return bytes;
}

// Two MIEs on the same program and line, one passing over its wait loops.
struct Pair {
  NoInputs inputs;
  RecordingHost hosts[2];
  std::vector<uint8_t> rom;
  std::vector<uint8_t> ram[2];
  Io837_13551Imitation boards[2]{Io837_13551Imitation(inputs), Io837_13551Imitation(inputs)};
  JvsBus buses[2];
  std::unique_ptr<Mie> mies[2];

  Pair(std::vector<uint8_t> r, const std::vector<uint8_t>& shared) : rom(std::move(r)) {
    rom.resize(Mie::kRomBytes, 0xFF);
    for (int k = 0; k < 2; ++k) {
      ram[k] = shared;
      ram[k].resize(Mie::kRamBytes, 0);
      mies[k] = std::make_unique<Mie>(hosts[k], rom, ram[k]);
      buses[k].attach(boards[k]);
      mies[k]->jvs_bus = &buses[k];
      mies[k]->skip_enabled = k == 0;
    }
  }
  void run_and_compare(const std::vector<uint32_t>& chunks) {
    for (size_t i = 0; i < chunks.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "run " << i << " of " << chunks[i] << " cycles");
      const uint32_t a = mies[0]->run(chunks[i]);
      const uint32_t b = mies[1]->run(chunks[i]);
      EXPECT_EQ(a, b);
      Z80Registers ra, rb;
      mies[0]->z80.save_registers(ra);
      mies[1]->z80.save_registers(rb);
      if (!same_z80_registers(ra, rb)) {
        const auto* a = reinterpret_cast<const uint8_t*>(&ra);
        const auto* b = reinterpret_cast<const uint8_t*>(&rb);
        testing::Message differ;
        for (size_t n = 0; n < sizeof ra; ++n) {
          if (a[n] != b[n]) differ << " byte " << n << ": " << int(a[n]) << " against " << int(b[n]);
        }
        FAIL() << "the snapshots differ at pc " << ra.pc << ":" << differ;
      }
      ASSERT_EQ(ram[0], ram[1]);
      ASSERT_EQ(mies[0]->internal_ram, mies[1]->internal_ram);
      ASSERT_EQ(buses[0].request_length, buses[1].request_length);
      ASSERT_EQ(buses[0].request, buses[1].request);
      ASSERT_EQ(mies[0]->rx_count, mies[1]->rx_count);
      ASSERT_EQ(mies[0]->tx_busy, mies[1]->tx_busy);
      ASSERT_EQ(mies[0]->reply_due, mies[1]->reply_due);
    }
    EXPECT_EQ(mies[1]->cycles_skipped, 0u);
  }
};

const std::vector<uint32_t> kChunks = {1, 700, 5'000, 123, 100'000, 33'333, 200'000, 7, 64'000, 500'000, 250'000};

TEST(MieWaitLoops, SkippingChangesNothingTheProgramOrTheLineCanSee) {
  // The JVS program: it waits on the line status for its bytes to leave and
  // for each reply byte, between transmissions.
  const std::vector<uint8_t> jump = {0xF3, 0xC3, 0x00, 0x80};  // DI; JP 8000h
  Pair jvs(jump, assembled("mie_program"));
  ASSERT_GT(jvs.ram[0].size(), 0x100u);
  jvs.run_and_compare(kChunks);
  EXPECT_GT(jvs.mies[0]->cycles_skipped, 0u);
  EXPECT_GT(jvs.ram[0][0x1200], 3);  // it went round its poll many times

  // A counted loop (DEC B; JR NZ) inside a pure one, and LD A,R, which
  // reads what skipping moves on.
  const std::vector<uint8_t> counted = {0xF3, 0x06, 0x64, 0x05, 0x20, 0xFD, 0x3C, 0x32, 0x00, 0x80, 0x18, 0xF5};
  Pair count(counted, {});
  count.run_and_compare(kChunks);
  const std::vector<uint8_t> refresh = {0xF3, 0xED, 0x5F, 0x32, 0x00, 0x80, 0x18, 0xF9};  // LD A,R; LD (8000h),A
  Pair r(refresh, {});
  r.run_and_compare(kChunks);
  // A bare JR $: pure, skipped up to the end of each call.
  Pair idle({0xF3, 0x18, 0xFE}, {});
  idle.run_and_compare(kChunks);
  EXPECT_GT(idle.mies[0]->cycles_skipped, 1'000'000u);
}

TEST(MieWaitLoops, ARecordedLoopStopsWhereRunningWouldAndLastsAcrossCalls) {
  // DI; five NOPs; JR back to the first: a 6-instruction turn of 32 cycles,
  // so most calls end inside a turn. The turn stays recorded between calls.
  Pair pair({0xF3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0xF9}, {});
  pair.run_and_compare(kChunks);
  EXPECT_TRUE(pair.mies[0]->loop_recorded);
  EXPECT_GT(pair.mies[0]->cycles_skipped, 1'000'000u);
  // Any write, also the SH-4's through the board, and a new interrupt enable
  // drop the record; running on stays exact.
  for (int k = 0; k < 2; ++k) pair.mies[k]->write(0x8000, 1);
  EXPECT_FALSE(pair.mies[0]->loop_recorded);
  pair.run_and_compare({3'001, 17});
  EXPECT_TRUE(pair.mies[0]->loop_recorded);
  for (int k = 0; k < 2; ++k) pair.mies[k]->out(0x30, 0x00);
  EXPECT_FALSE(pair.mies[0]->loop_recorded);
  pair.run_and_compare({29, 40'000});
}

// Counted loops: each program counts one register down in a loop and then
// does something the program can see. Skipping passes over the counted turns
// where it may and must leave the Z80 and the line exactly as running them.
TEST(MieWaitLoops, CountedLoopsSkipLikeRunning) {
  struct Case {
    const char* name;
    std::vector<uint8_t> rom;
    bool skips;  // whether whole counted turns are passed over
  };
  const std::vector<Case> cases = {
      // DI; LD B,200; DJNZ $; INC A; LD (8000h),A; JR -> LD B
      {"djnz", {0xF3, 0x06, 0xC8, 0x10, 0xFE, 0x3C, 0x32, 0x00, 0x80, 0x18, 0xF6}, true},
      // DI; LD C,0 (256 turns); DEC C; JP NZ -> DEC C; INC A; LD (8000h),A; JR -> LD C
      {"dec c, jp nz", {0xF3, 0x0E, 0x00, 0x0D, 0xC2, 0x03, 0x00, 0x3C, 0x32, 0x00, 0x80, 0x18, 0xF4}, true},
      // DI; LD E,0; LD A,(8000h); BIT 0,A; LD H,A; DEC E; JR NZ -> LD A;
      // INC A; LD (8000h),A; JR -> LD E. BIT overwrites the decrement's flags.
      {"bit and loads",
       {0xF3, 0x1E, 0x00, 0x3A, 0x00, 0x80, 0xCB, 0x47, 0x67, 0x1D, 0x20, 0xF7, 0x3C, 0x32, 0x00, 0x80, 0x18, 0xEF},
       true},
      // DI; LD A,55h; three bytes out; LD D,0; IN A,(15h); AND 20h; DEC D;
      // JR NZ -> IN; LD (8000h),A; JR -> LD A. It sees the line status
      // change as the bytes leave, in the middle of its count.
      {"line status",
       {0xF3, 0x3E, 0x55, 0xD3, 0x10, 0xD3, 0x10, 0xD3, 0x10, 0x16, 0x00, 0xDB, 0x15, 0xE6, 0x20, 0x15, 0x20, 0xF9,
        0x32, 0x00, 0x80, 0x18, 0xEA},
       true},
      // DI; LD B,80; DEC B; JR NZ,+0; JP P -> DEC B; LD (8000h),A; JR -> LD B.
      // JP P reads the sign the decrement set: never counted.
      {"sign read", {0xF3, 0x06, 0x50, 0x05, 0x20, 0x00, 0xF2, 0x03, 0x00, 0x32, 0x00, 0x80, 0x18, 0xF3}, false},
      // DI; LD B,20; INC A; DEC B; JR NZ -> INC A; LD (8000h),A; JR -> LD B.
      // A changes every turn: not a counted loop.
      {"a changes", {0xF3, 0x06, 0x14, 0x3C, 0x05, 0x20, 0xFC, 0x32, 0x00, 0x80, 0x18, 0xF5}, false},
      // DI; LD B,1; DEC B; JR Z -> DEC B; INC A; LD (8000h),A; JR -> LD B.
      // The turn from DEC B to DEC B goes on at B = 0, and the next one
      // leaves at 255: a counter left at 0 is never counted on.
      {"goes on at zero", {0xF3, 0x06, 0x01, 0x05, 0x28, 0xFD, 0x3C, 0x32, 0x00, 0x80, 0x18, 0xF5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair(c.rom, {});
    pair.run_and_compare(kChunks);
    if (c.skips) {
      EXPECT_GT(pair.mies[0]->cycles_skipped, 0u);
    } else {
      EXPECT_EQ(pair.mies[0]->cycles_skipped, 0u);
    }
    EXPECT_GT(pair.ram[0][0], 0);  // it left its loops
  }
}

TEST(MieWaitLoops, DecBJrNzIsSkippedDownToOneAndTheLastTurnRuns) {
  // DI; LD B,100; DEC B; JR NZ,$-1; then LD (8000h),A; JR back to it, which
  // writes every turn and is never skipped.
  Pair pair({0xF3, 0x06, 0x64, 0x05, 0x20, 0xFD, 0x32, 0x00, 0x80, 0x18, 0xFB}, {});
  pair.mies[0]->z80.regs[Z80::A] = pair.mies[1]->z80.regs[Z80::A] = 0x5A;
  pair.run_and_compare({100'000});
  // A turn is DEC B (4) and a taken JR NZ (12): 16 cycles. Nearly all 99
  // taken turns are passed over, but never the one that reaches B = 0.
  const uint64_t skipped = pair.mies[0]->cycles_skipped;
  EXPECT_EQ(skipped % 16, 0u);
  EXPECT_GE(skipped, 16u * 64);
  EXPECT_LE(skipped, 16u * 98);
  EXPECT_EQ(pair.mies[0]->z80.regs[Z80::B], 0);
  EXPECT_EQ(pair.ram[0][0], 0x5A);
}

TEST(MieWaitLoops, InterruptsOnKeepItFromSkipping) {
  Pair idle({0xF3, 0x18, 0xFE}, {});
  idle.mies[0]->int_enable = 0x01;
  idle.mies[1]->int_enable = 0x01;
  idle.run_and_compare({10'000});
  EXPECT_EQ(idle.mies[0]->cycles_skipped, 0u);
  idle.mies[0]->int_enable = 0x40;  // the hold bit alone lets it skip
  idle.mies[1]->int_enable = 0x40;
  idle.run_and_compare({10'000});
  EXPECT_GT(idle.mies[0]->cycles_skipped, 0u);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, f)) text += buffer;
  return text;
}

TEST_F(MieTest, TheTraceStartsAtItsAddressAndStopsAfterItsInstructions) {
  // DI; NOP; NOP; OUT (A0h),A; JR -3 (to the OUT)
  const uint8_t program[] = {0xF3, 0x00, 0x00, 0xD3, 0xA0, 0x18, 0xFC};
  std::copy(std::begin(program), std::end(program), rom_.begin());
  mie_.reset();
  std::FILE* trace = std::tmpfile();
  std::FILE* tell = std::tmpfile();
  mie_.tell_stream = tell;
  mie_.trace_file_pending = trace;
  mie_.trace_start = 0x0003;
  mie_.trace_lines = 2;
  mie_.trace_armed = true;
  mie_.run(200);
  // Two instructions from 0003: OUT (its fetches, operand and port write), JR.
  EXPECT_EQ(contents(trace),
            "z80 0003 r 0003 1 d3\n"
            "z80 0003 r 0004 1 a0\n"
            "z80 0003 o ffa0 1 ff\n"  // A is 0xFF after a reset
            "z80 0005 r 0005 1 18\n"
            "z80 0005 r 0006 1 fc\n");
  // The undecoded port, told once.
  EXPECT_EQ(contents(tell), "mie: unknown port o 00a0 pc 0003 value ff\n");
  std::fclose(trace);
  std::fclose(tell);
}

TEST_F(MieTest, RefusedSerialControlsAreToldOnceUnderPortNine) {
  // Four writes to port 0x09 that start nothing, of one kind or of both:
  // one line, the first, since the two kinds share port 0x09's flag.
  struct Case {
    const char* what;
    uint8_t writes[4];
    const char* line;
  };
  const Case cases[] = {
      {"control values", {0x02, 0x03, 0x02, 0x7F}, "mie: unknown serial control o 0009 pc 0000 value 02\n"},
      {"receive requests without their data byte",
       {0x80, 0x81, 0x80, 0x81},
       "mie: unknown serial request o 0009 pc 0000 value 80\n"},
      {"both kinds", {0x81, 0x02, 0x80, 0x03}, "mie: unknown serial request o 0009 pc 0000 value 81\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mie mie(host_, rom_, ram_);
    std::FILE* tell = std::tmpfile();
    ASSERT_NE(tell, nullptr);
    mie.tell_stream = tell;
    mie.out(0x0A, 0x12);  // neither 0x80 nor 0x81: a receive request is refused
    for (uint8_t v : c.writes) {
      mie.out(0x09, v);
      EXPECT_EQ(mie.serial_operation, 0);
    }
    mie.reset();  // the flags outlive a reset
    mie.out(0x09, c.writes[0]);
    EXPECT_EQ(contents(tell), c.line);
    std::fclose(tell);
  }
}

}  // namespace
}  // namespace vesk

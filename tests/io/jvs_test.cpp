// The JVS bus as the MIE's side frames it, and the two imitated I/O boards,
// as byte vectors: what the MIE's transmitter collects in, what goes back.

#include <gtest/gtest.h>

#include <vector>

#include "io/jvs.h"

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;

struct Cabinet final : JvsInputs {
  uint8_t system_byte = 0;
  uint16_t players[2] = {};
  uint16_t channels[8] = {0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000};
  unsigned polls = 0;
  uint8_t system() override {
    ++polls;
    return system_byte;
  }
  uint16_t player(unsigned p) override { return p < 2 ? players[p] : 0; }
  uint16_t analog(unsigned c) override { return c < 8 ? channels[c] : 0x8000; }
};

// A request as the master frames it: sync, node, length, data, checksum,
// with every sync or mark after the first byte escaped.
Bytes frame(uint8_t node, const Bytes& data) {
  Bytes plain = {node, uint8_t(data.size() + 1)};
  plain.insert(plain.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : plain) sum = uint8_t(sum + b);
  plain.push_back(sum);
  Bytes out = {0xE0};
  for (uint8_t b : plain) {
    if (b == 0xE0 || b == 0xD0) {
      out.push_back(0xD0);
      out.push_back(uint8_t(b - 1));
    } else {
      out.push_back(b);
    }
  }
  return out;
}

Bytes round_trip(JvsBus& bus, const Bytes& request) {
  for (uint8_t b : request) bus.append(b);
  bus.exchange();
  return Bytes(bus.reply.begin(), bus.reply.begin() + bus.reply_length);
}

// One bus with one device of each kind, in its own test.
template <typename Device>
struct OneBoard {
  Cabinet cabinet;
  Device device{cabinet};
  JvsBus bus;
  OneBoard() { bus.attach(device); }
  Bytes send(const Bytes& request) { return round_trip(bus, request); }
  // Addressed as node 1.
  void address() { ASSERT_EQ(send(frame(0xFF, {0xF1, 0x01})), (Bytes{0xE0, 0x00, 0x03, 0x01, 0x01, 0x05})); }
};

TEST(JvsFraming, BroadcastResetOfThe13551EmptiesItsStateAndIsNotAnswered) {
  OneBoard<Io837_13551Imitation> b;
  b.address();
  b.device.coin_counters = {5, 6};
  b.device.output_bytes[0] = 0x40;
  EXPECT_EQ(b.send({0xE0, 0xFF, 0x03, 0xF0, 0xD9, 0xCB}), Bytes{});
  EXPECT_EQ(b.device.address, 0xFF);
  EXPECT_EQ(b.device.coin_counters[0], 0);
  EXPECT_EQ(b.device.output_bytes[0], 0);
  EXPECT_EQ(b.bus.request_length, 0u);
}

TEST(JvsFraming, BroadcastResetOfThe13741IsNotAnsweredEither) {
  OneBoard<Io837_13741Imitation> b;
  b.address();
  b.device.coin_counters = {5, 6};
  EXPECT_EQ(b.send(frame(0xFF, {0xF0, 0xD9})), Bytes{});
  EXPECT_EQ(b.device.address, 0xFF);
  EXPECT_EQ(b.device.coin_counters[1], 0);
}

TEST(JvsFraming, SetAddressGoesToTheFarthestUnaddressedDevice) {
  Cabinet cabinet;
  Io837_13551Imitation near(cabinet), far(cabinet);
  JvsBus bus;
  bus.attach(near);
  bus.attach(far);
  EXPECT_FALSE(jvs_chain_addressed(&near, near.address));
  EXPECT_EQ(round_trip(bus, {0xE0, 0xFF, 0x03, 0xF1, 0x01, 0xF4}), (Bytes{0xE0, 0x00, 0x03, 0x01, 0x01, 0x05}));
  EXPECT_EQ(far.address, 1);
  EXPECT_EQ(near.address, 0xFF);
  EXPECT_FALSE(jvs_chain_addressed(&near, near.address));
  EXPECT_TRUE(jvs_chain_addressed(&far, far.address));
  round_trip(bus, frame(0xFF, {0xF1, 0x02}));
  EXPECT_EQ(near.address, 2);
  EXPECT_TRUE(jvs_chain_addressed(&near, near.address));
  // Each answers its own node only.
  EXPECT_EQ(round_trip(bus, frame(0x01, {0x11})), (Bytes{0xE0, 0x00, 0x04, 0x01, 0x01, 0x11, 0x17}));
  EXPECT_EQ(round_trip(bus, frame(0x03, {0x11})), Bytes{});
}

TEST(JvsFraming, MalformedPacketsGetStatus3) {
  struct Case {
    const char* what;
    Bytes request;
    uint32_t time_13741;  // MIE cycles before the reply of the 837-13741
  };
  const Case cases[] = {
      {"wrong checksum", {0xE0, 0x01, 0x02, 0x10, 0x00}, 1 * 26 + 1'123},
      {"wrong checksum, longer", {0xE0, 0x01, 0x04, 0x11, 0x12, 0x13, 0x00}, 3 * 26 + 1'123},
      {"length disagrees", {0xE0, 0x01, 0x05, 0x10, 0x16}, 0},
      {"node 0", {0xE0, 0x00, 0x02, 0x10, 0x12}, 0},
      {"three bytes", {0xE0, 0x01, 0x01, 0x02}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneBoard<Io837_13551Imitation> a;
    EXPECT_EQ(a.send(c.request), (Bytes{0xE0, 0x00, 0x02, 0x03, 0x05}));
    EXPECT_EQ(a.bus.reply_time, 0u);
    OneBoard<Io837_13741Imitation> b;
    EXPECT_EQ(b.send(c.request), (Bytes{0xE0, 0x00, 0x02, 0x03, 0x05}));
    EXPECT_EQ(b.bus.reply_time, c.time_13741);
  }
}

TEST(JvsFraming, EscapedBytesComeInAndGoOutEscaped) {
  OneBoard<Io837_13551Imitation> b;
  b.address();
  // Channel 0 reads 0xE0xx: its high byte is a sync and must go out escaped.
  b.cabinet.channels[0] = 0xE012;
  // Request data 22 01 -> checksum 01+03+22+01 = 0x27.
  const Bytes reply = b.send(frame(0x01, {0x22, 0x01}));
  // 00 05 01 01 E0 00, checksum 0xE7: E0 00 05 01 01 D0 DF 00 E7.
  EXPECT_EQ(reply, (Bytes{0xE0, 0x00, 0x05, 0x01, 0x01, 0xD0, 0xDF, 0x00, 0xE7}));
  // Data bytes that are not escaped arrive as they are: 0x9B stored as 0x98
  // (the 837-13551 has no outputs 6 and 7).
  const Bytes answer = b.send(frame(0x01, {0x11, 0x32, 0x01, 0x9B}));
  ASSERT_GE(answer.size(), 4u);
  EXPECT_EQ(answer[3], 0x01);
  EXPECT_EQ(b.device.output_bytes[0], 0x98);
  // A mark as the request's last byte ends the data: the checksum is gone.
  EXPECT_EQ(b.send({0xE0, 0x01, 0x02, 0x11, 0xD0}), (Bytes{0xE0, 0x00, 0x02, 0x03, 0x05}));
  // The escaped form of the value 0xD0 inside a request.
  b.device.output_bytes[0] = 0;
  const Bytes with_mark = frame(0x01, {0x32, 0x01, 0xD0});
  EXPECT_NE(std::find(with_mark.begin() + 1, with_mark.end(), 0xD0), with_mark.end());
  EXPECT_EQ(b.send(with_mark)[3], 0x01);
  EXPECT_EQ(b.device.output_bytes[0], 0xD0);
}

TEST(JvsFraming, AnOversizedRequestLosesItsTailAndIsRefused) {
  OneBoard<Io837_13551Imitation> b;
  b.address();
  Bytes request = frame(0x01, {0x11});
  while (request.size() < 600) request.push_back(0x11);
  for (uint8_t x : request) b.bus.append(x);
  EXPECT_EQ(b.bus.request_length, 512u);
  b.bus.exchange();
  EXPECT_EQ(Bytes(b.bus.reply.begin(), b.bus.reply.begin() + b.bus.reply_length),
            (Bytes{0xE0, 0x00, 0x02, 0x03, 0x05}));
}

TEST(JvsCommands, IdentificationAndRevisions) {
  OneBoard<Io837_13551Imitation> b;
  b.address();
  const Bytes reply = b.send(frame(0x01, {0x10, 0x11, 0x12, 0x13, 0x14}));
  const std::string text = "SEGA ENTERPRISES,LTD.;I/O BD JVS;837-13551 ;Ver1.00;98/10";
  Bytes data = {0x01, 0x01};
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  for (uint8_t b2 : {0x01, 0x11, 0x01, 0x20, 0x01, 0x10, 0x01}) data.push_back(b2);
  for (uint8_t b2 : {0x01, 0x02, 0x0D, 0x00, 0x02, 0x02, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x12, 0x06, 0x00, 0x00})
    data.push_back(b2);
  data.push_back(0);
  ASSERT_EQ(reply.size(), data.size() + 4);  // sync, node, length, checksum; nothing escaped here
  EXPECT_EQ(Bytes(reply.begin() + 3, reply.end() - 1), data);
  EXPECT_EQ(reply[2], data.size() + 1);
}

TEST(JvsCommands, SwitchesOfBothBoards) {
  OneBoard<Io837_13551Imitation> a;
  OneBoard<Io837_13741Imitation> b;
  a.address();
  b.address();
  for (Cabinet* c : {&a.cabinet, &b.cabinet}) {
    c->system_byte = 0xBF;
    c->players[0] = 0x8A5F;
    c->players[1] = 0x1234;
  }
  struct Case {
    Bytes command;
    Bytes reply_13551;
    Bytes reply_13741;
  };
  const Case cases[] = {
      {{0x20, 0x02, 0x02}, {0x01, 0xBF, 0x8A, 0x5F, 0x12, 0x34}, {0x01, 0x80, 0x8A, 0x50, 0x12, 0x30}},
      {{0x20, 0x01, 0x01}, {0x01, 0xBF, 0x8A}, {0x01, 0x80, 0x8A}},
      {{0x20, 0x00, 0x00}, {0x01, 0xBF}, {0x01, 0x80}},
      // Exactly one zero: the 837-13741 refuses it.
      {{0x20, 0x00, 0x02}, {0x01, 0xBF}, {0x02}},
      {{0x20, 0x02, 0x00}, {0x01, 0xBF}, {0x02}},
      {{0x20, 0x03, 0x01}, {0x02}, {0x02}},
      {{0x20, 0x01, 0x03}, {0x02}, {0x02}},
      // Short: the parameters are not there.
      {{0x20, 0x02}, {0x02}, {0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.command));
    Bytes ra = a.send(frame(0x01, c.command));
    Bytes rb = b.send(frame(0x01, c.command));
    ASSERT_GE(ra.size(), 5u);
    ASSERT_GE(rb.size(), 5u);
    EXPECT_EQ(Bytes(ra.begin() + 4, ra.end() - 1), c.reply_13551);
    EXPECT_EQ(Bytes(rb.begin() + 4, rb.end() - 1), c.reply_13741);
  }
}

TEST(JvsCommands, CoinsCountAndRefuseOutOfRange) {
  OneBoard<Io837_13551Imitation> b;
  b.address();
  b.device.coin_counters = {3, 0x3FFF};
  auto data = [&](const Bytes& command) {
    Bytes r = b.send(frame(0x01, command));
    return Bytes(r.begin() + 3, r.end() - 1);
  };
  EXPECT_EQ(data({0x21, 0x02}), (Bytes{0x01, 0x01, 0x00, 0x03, 0x3F, 0xFF}));
  EXPECT_EQ(data({0x21, 0x03}), (Bytes{0x01, 0x02}));
  EXPECT_EQ(data({0x21, 0x00}), (Bytes{0x01, 0x02}));
  // Decrease by 5 from 3: refused, left at 3.
  EXPECT_EQ(data({0x30, 0x01, 0x00, 0x05}), (Bytes{0x01, 0x02}));
  EXPECT_EQ(b.device.coin_counters[0], 3);
  EXPECT_EQ(data({0x30, 0x01, 0x00, 0x02}), (Bytes{0x01, 0x01}));
  EXPECT_EQ(b.device.coin_counters[0], 1);
  // Increase beyond 16,383: refused.
  EXPECT_EQ(data({0x35, 0x02, 0x00, 0x01}), (Bytes{0x01, 0x02}));
  EXPECT_EQ(b.device.coin_counters[1], 0x3FFF);
  // Slot 0 is no slot of the 837-13551; a short command consumes what is left.
  EXPECT_EQ(data({0x35, 0x00, 0x00, 0x01}), (Bytes{0x01, 0x02}));
  EXPECT_EQ(data({0x11, 0x35, 0x01}), (Bytes{0x01, 0x01, 0x11, 0x02}));
  // Cabinet coins stop at 16,383.
  b.device.add_coin(1);
  EXPECT_EQ(b.device.coin_counters[1], 0x3FFF);
  b.device.add_coin(0);
  EXPECT_EQ(b.device.coin_counters[0], 2);
}

TEST(JvsCommands, The13741CountsCoinSlotsFromOne) {
  OneBoard<Io837_13741Imitation> b;
  b.address();
  auto data = [&](const Bytes& command) {
    Bytes r = b.send(frame(0x01, command));
    return Bytes(r.begin() + 3, r.end() - 1);
  };
  EXPECT_EQ(data({0x35, 0x00, 0x00, 0x01}), (Bytes{0x01, 0x02}));
  EXPECT_EQ(data({0x35, 0x01, 0x00, 0x04}), (Bytes{0x01, 0x01}));
  EXPECT_EQ(data({0x35, 0x07, 0x00, 0x02}), (Bytes{0x01, 0x01}));
  EXPECT_EQ(b.device.coin_counters[0], 4);
  EXPECT_EQ(b.device.coin_counters[1], 2);
}

TEST(JvsCommands, OutputsAndTheirRefusals) {
  OneBoard<Io837_13551Imitation> a;
  OneBoard<Io837_13741Imitation> b;
  a.address();
  b.address();
  auto data = [](auto& board, const Bytes& command) {
    Bytes r = board.send(frame(0x01, command));
    return Bytes(r.begin() + 3, r.end() - 1);
  };
  EXPECT_EQ(data(a, {0x32, 0x01, 0x05}), (Bytes{0x01, 0x01}));
  EXPECT_EQ(a.device.output_bytes[0], 0x04);
  // Refused on the 837-13551, which skips its four bytes: the 0x11 after it runs.
  EXPECT_EQ(data(a, {0x32, 0x02, 0x05, 0x06, 0x11}), (Bytes{0x01, 0x02, 0x01, 0x11}));
  EXPECT_EQ(a.device.output_bytes[0], 0x04);
  EXPECT_EQ(data(b, {0x32, 0x02, 0x05, 0x06, 0x11}), (Bytes{0x01, 0x01, 0x01, 0x11}));
  EXPECT_EQ(b.device.output_bytes[0], 0x05);
  EXPECT_EQ(b.device.output_bytes[1], 0x06);
  // Four bytes are refused by the 837-13741, which then skips only the
  // command and its count: the data bytes are taken as commands (0x11 0x12
  // 0x13 0x11).
  EXPECT_EQ(data(b, {0x32, 0x04, 0x11, 0x12, 0x13, 0x11}),
            (Bytes{0x01, 0x02, 0x01, 0x11, 0x01, 0x20, 0x01, 0x10, 0x01, 0x11}));
}

TEST(JvsCommands, AnUnsupportedCommandStopsWithStatus2) {
  OneBoard<Io837_13551Imitation> b;
  b.address();
  const Bytes r = b.send(frame(0x01, {0x11, 0x99, 0x12}));
  EXPECT_EQ(Bytes(r.begin() + 3, r.end() - 1), (Bytes{0x02, 0x01, 0x11}));
}

TEST(JvsCommands, AReplyTooLongForItsFrameIsNotSentButTheCommandsRun) {
  OneBoard<Io837_13551Imitation> b;
  b.address();
  // A coin, then ten identifications of 59 bytes each: 592 bytes of reply.
  Bytes command = {0x35, 0x01, 0x00, 0x01};
  for (int i = 0; i < 10; ++i) command.push_back(0x10);
  EXPECT_EQ(b.send(frame(0x01, command)), Bytes{});
  EXPECT_EQ(b.device.coin_counters[0], 1);
  // Four fit: status, the coin's report, 4 x 59 bytes (report, 57 of text, 0).
  command.resize(4 + 4);
  const Bytes reply = b.send(frame(0x01, command));
  ASSERT_GE(reply.size(), 3u);
  EXPECT_EQ(reply[2], 1 + 1 + 4 * 59 + 1);
  EXPECT_EQ(b.device.coin_counters[0], 2);
}

TEST(JvsTimes, The13741TakesItsOwnTimes) {
  OneBoard<Io837_13741Imitation> b;
  b.send(frame(0xFF, {0xF1, 0x01}));
  EXPECT_EQ(b.bus.reply_time, 559u + 2 * 34 + 2 * 26 + 1'061);
  struct Case {
    Bytes command;
    uint32_t command_cycles;
  };
  const Case cases[] = {
      {{0x10}, 1'730},
      {{0x11}, 442},
      {{0x12}, 458},
      {{0x13}, 478},
      {{0x14}, 938},
      {{0x20, 0x00, 0x00}, 716},
      {{0x20, 0x01, 0x02}, 1'041},
      {{0x20, 0x02, 0x02}, 1'175},
      {{0x20, 0x02, 0x00}, 909},   // refused: the table's value at (b, 0) by its parameters
      {{0x20, 0x03, 0x01}, 697},
      {{0x21, 0x01}, 923},
      {{0x21, 0x02}, 1'159},
      {{0x21, 0x00}, 644},
      {{0x21, 0x05}, 662},
      {{0x22, 0x01}, 775},
      {{0x22, 0x08}, 1'643},
      {{0x22, 0x0C}, 677},
      {{0x30, 0x01, 0x00, 0x01}, 862},  // refused: no coin
      {{0x35, 0x01, 0x00, 0x01}, 914},
      {{0x30, 0x01, 0x00, 0x01}, 853},  // accepted now
      {{0x35, 0x02, 0x00, 0x01}, 922},
      {{0x35, 0x00, 0x00, 0x01}, 815},
      {{0x32, 0x01, 0x00}, 809},
      {{0x32, 0x03, 0x00, 0x00, 0x00}, 937},
      {{0x99}, 483},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.command));
    const Bytes reply = b.send(frame(0x01, k.command));
    ASSERT_GE(reply.size(), 5u);
    // Nothing in these replies is escaped: the reply's data length is its length byte - 1.
    const uint32_t data_length = reply[2] - 1u;
    EXPECT_EQ(b.bus.reply_time, k.command_cycles + data_length * 34 + uint32_t(k.command.size()) * 26 + 1'061);
  }
  // The 837-13551 answers at once.
  OneBoard<Io837_13551Imitation> a;
  a.address();
  a.send(frame(0x01, {0x10, 0x20, 0x02, 0x02}));
  EXPECT_EQ(a.bus.reply_time, 0u);
}

}  // namespace
}  // namespace vesk

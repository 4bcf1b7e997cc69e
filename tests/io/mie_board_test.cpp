// The MIE board: the SH-4's windows with their hold status and trace, the
// MIE's ports 1, 5 and 6 as the board wires them, the cabinet's coins, and
// its save record.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/files.h"
#include "io/io837_13551.h"
#include "io/io837_13741.h"
#include "io/mie_board_device.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

constexpr uint32_t kSh4Clock = 200'000'000;

class MieBoardTest : public ::testing::Test {
 protected:
  MieBoardTest() : ram_(32 * 1024, 0), rom_(2048, 0) {
    // The MIE's program: DI; HALT... replaced per test where it matters.
    rom_[0] = 0xF3;
    rom_[1] = 0x18;
    rom_[2] = 0xFE;
    make(MieBoardDevice::Imitation::io837_13551);
  }
  void make(MieBoardDevice::Imitation kind) {
    MieCallbacks callbacks;
    callbacks.port_d_written = [this](uint8_t v) { port_d.push_back(v); };
    callbacks.poll_inputs = [this](CabinetInputs& in) {
      ++polls;
      in = panel;
      panel.coins[0] = panel.coins[1] = 0;  // a pulse is seen once
    };
    board_ = std::make_unique<MieBoardDevice>(ram_, rom_, kSh4Clock, kind, std::move(callbacks));
    board_->set_warn([this](const char* text) { warnings.push_back(text); });
    board_->reset();
  }
  uint64_t read(uint32_t address, unsigned size, unsigned window = 0) {
    uint64_t v = 0xDEAD;
    EXPECT_TRUE(board_->read(window, address, size, v));
    return v;
  }

  std::vector<uint8_t> ram_;
  std::vector<uint8_t> rom_;
  std::unique_ptr<MieBoardDevice> board_;
  std::vector<uint8_t> port_d;
  std::vector<std::string> warnings;
  CabinetInputs panel;
  unsigned polls = 0;
};

TEST_F(MieBoardTest, WindowSlots) {
  ram_[0x10] = 0x5A;  // MIE address 0x8010 at offset 0x20000 + 2 x 0x8010
  Mie& m = board_->mie();
  m.out(0x50, 0x3C);
  // Ports: 0xFF00 | value per 16-bit slot; memory: the byte, high byte 0.
  EXPECT_EQ(read(0x00800000 + 2 * 0x50, 2), 0xFF3Cu);
  EXPECT_EQ(read(0x00800000 + 2 * 0x50, 1), 0x3Cu);
  EXPECT_EQ(read(0x00800001, 1), 0xFFu);
  EXPECT_EQ(read(0x00820001, 1), 0x00u);
  EXPECT_EQ(read(0x00820000 + 2 * 0x8010, 2), 0x5Au);
  EXPECT_EQ(read(0x00820000 + 2 * 0x8010 - 2, 4), 0x5A0000u);
  // A 32-bit write stores bytes 0 and 2 at o and o + 2: ports 8 and 9.
  EXPECT_TRUE(board_->write(0, 0x00800010, 4, 0x11223344));
  EXPECT_EQ(m.direction, 0x44);
  EXPECT_EQ(m.serial_control, 0x22);
  // Memory writes go through the MIE's bus (ROM is not written).
  EXPECT_TRUE(board_->write(0, 0x00820000 + 2 * 0x8000, 2, 0xAB77));
  EXPECT_EQ(ram_[0], 0x77);
  EXPECT_TRUE(board_->write(0, 0x00820001, 1, 0x99));  // odd: ignored
  EXPECT_EQ(rom_[0], 0xF3);
  // The window's last slot (memory 0xFFFF, the RAM's last byte): a 32-bit
  // access there reaches no slot beyond it, reading 0 in its upper half.
  EXPECT_TRUE(board_->write(0, 0x0083FFFE, 4, 0x00AA00BB));
  EXPECT_EQ(ram_[0x7FFF], 0xBB);
  EXPECT_EQ(read(0x0083FFFE, 4), 0xBBu);
  // A 32-bit write at an odd offset stores nothing.
  EXPECT_TRUE(board_->write(0, 0x0083FFFD, 4, 0x11111111));
  EXPECT_EQ(ram_[0x7FFF], 0xBB);
  // The slave's window onto the same ports.
  EXPECT_EQ(read(0x1A800000 + 2 * 0x50, 2, 1), 0xFF3Cu);
  // Size 0 does nothing; other sizes and offsets are refused and warned.
  uint64_t v = 1;
  EXPECT_TRUE(board_->read(0, 0x00800000, 0, v));
  EXPECT_FALSE(board_->read(0, 0x00800000, 3, v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(board_->write(0, 0x00800000, 8, 0x1234));
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "MIE unhandled R24 00800000");
  EXPECT_EQ(warnings[1], "MIE unhandled W64 00800000 = 1234");
}

TEST_F(MieBoardTest, HoldStatus) {
  Mie& m = board_->mie();
  EXPECT_EQ(read(0x01000000, 2), 0x700u);
  board_->write(0, 0x01000000, 2, 0x100);
  EXPECT_TRUE(m.host_hold);
  EXPECT_EQ(read(0x01000000, 2), 0x700u);  // not held until the MIE enables it
  m.out(0x30, 0x40);
  EXPECT_EQ(read(0x01000000, 2), 0x600u);
  // Both windows hold it; it goes on when neither does.
  board_->write(1, 0x1B000100, 2, 0x100);
  board_->write(0, 0x01000000, 2, 0x000);
  EXPECT_EQ(read(0x1B000100, 4, 1), 0x600u);
  board_->write(1, 0x1B000100, 2, 0x000);
  EXPECT_EQ(read(0x01000000, 2), 0x700u);
  EXPECT_FALSE(m.host_hold);
}

TEST_F(MieBoardTest, WindowTrace) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  board_->set_trace(f);
  board_->mie().out(0x30, 0x40);
  board_->write(0, 0x01000000, 2, 0x100);
  read(0x01000000, 2);
  read(0x01000000, 2);  // same held state: no line
  board_->write(0, 0x00800000 + 2 * 0x17, 1, 0x42);
  read(0x00800000 + 2 * 0x17, 1);
  board_->write(0, 0x00820000 + 2 * 0x8001, 1, 0x24);
  read(0x00820000 + 2 * 0x8001, 2);
  EXPECT_EQ(test::take_stream_text(f),
            "host 0000 q 0100 1 01\n"
            "host 0000 k 0100 1 01\n"
            "host 0000 o 0017 1 42\n"
            "host 0000 i 0017 1 42\n"
            "host 0000 w 8001 1 24\n"
            "host 0000 r 8001 1 24\n");
}

TEST_F(MieBoardTest, PortsOneFiveAndSix) {
  Mie& m = board_->mie();
  board_->set_interrupt_byte(0x11);
  EXPECT_EQ(m.in(0x01), 0x11);
  // Port 5 an output: its bits 6-4 show as port 1's bits 3-1.
  m.out(0x05, 0x70);
  m.out(0x08, 0xDF);
  EXPECT_EQ(m.in(0x01), 0x1F);
  // Port 6: 0xF2, the EEPROM's data out, 0x08 and 0x04 while the two leading
  // words are 0; each read polls the cabinet.
  const unsigned before = polls;
  EXPECT_EQ(m.in(0x06), 0xFF);
  store_le32(&panel.reserved[4], 1);
  EXPECT_EQ(m.in(0x06), 0xFB);
  store_le32(&panel.reserved[0], 7);
  EXPECT_EQ(m.in(0x06), 0xF3);
  EXPECT_EQ(polls, before + 3);
  // Port 3 (port D) reaches the board once it is an output.
  m.out(0x03, 0xFB);
  EXPECT_TRUE(port_d.empty());
  m.out(0x08, 0xD7);
  EXPECT_EQ(port_d, std::vector<uint8_t>{0xFB});
}

TEST_F(MieBoardTest, TheEepromOnPortFive) {
  Mie& m = board_->mie();
  board_->eeprom().image()[0] = 0xA5;
  m.out(0x08, 0xDF);  // port 5 an output
  // READ of address 0 in 8-bit organisation: select, then start bit 1,
  // opcode 10, seven address bits 0, each clocked in.
  auto clock_in = [&](bool bit) {
    m.out(0x05, uint8_t(0x08 | (bit ? 0x02 : 0)));
    m.out(0x05, uint8_t(0x09 | (bit ? 0x02 : 0)));
  };
  m.out(0x05, 0x08);
  for (bool b : {true, true, false}) clock_in(b);
  for (int i = 0; i < 7; ++i) clock_in(false);
  uint8_t byte = 0;
  for (int i = 0; i < 8; ++i) {
    clock_in(false);
    byte = uint8_t(byte << 1 | (m.in(0x06) & 1));
  }
  EXPECT_EQ(byte, 0xA5);
}

TEST_F(MieBoardTest, CoinsAndSwitchesReachTheImitation) {
  panel.system = 0x80;
  panel.players[0] = 0x8200;
  panel.analog[2] = 0x4321;
  panel.coins[0] = 1;
  EXPECT_EQ(board_->system(), 0x80);
  EXPECT_EQ(board_->player(0), 0x8200);
  EXPECT_EQ(board_->player(2), 0);
  EXPECT_EQ(board_->analog(2), 0x4321);
  EXPECT_EQ(board_->analog(9), 0x8000);
  EXPECT_EQ(board_->imitation().coin_counters[0], 1);
  board_->refresh_inputs();  // the pulse was seen once
  EXPECT_EQ(board_->imitation().coin_counters[0], 1);
  board_->imitation().coin_counters[1] = 16'383;
  panel.coins[1] = 1;
  board_->refresh_inputs();
  EXPECT_EQ(board_->imitation().coin_counters[1], 16'383);
  // The reset clears the counters and the addresses.
  board_->imitation().address = 1;
  board_->reset();
  EXPECT_EQ(board_->imitation().coin_counters[0], 0);
  EXPECT_EQ(board_->imitation().address, 0xFF);
}

// A coin reaches exactly one I/O board: the one running its program when
// there is one (its pins pulse), else the imitation's counter.
TEST_F(MieBoardTest, ACoinIsCountedOnceByTheBoardOnTheLine) {
  enum class Line { none, io13551, io13741 };
  struct Case {
    const char* what;
    Line line;
  };
  const Case cases[] = {
      {"the imitation", Line::none},
      {"the 837-13551's program", Line::io13551},
      {"the 837-13741's program", Line::io13741},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(c.line == Line::io13741 ? MieBoardDevice::Imitation::io837_13741
                                 : MieBoardDevice::Imitation::io837_13551);
    const std::array<uint32_t, 2>* pending13551 = nullptr;
    const std::array<uint16_t, 2>* pending13741 = nullptr;
    if (c.line == Line::io13551) {
      const auto rom = read_whole_file(std::string(VESK_Z80_PROGRAMS) + "/io13551_rom.bin");
      ASSERT_TRUE(rom && rom->size() == Tmp90ph44::kRomBytes);
      auto io = std::make_unique<Io837_13551>(*rom, *board_, true);
      pending13551 = &io->coins_pending;
      MieLine* end = io.get();
      board_->set_line_board(std::move(io), end);
    } else if (c.line == Line::io13741) {
      auto rom = read_whole_file(std::string(VESK_Z80_PROGRAMS) + "/io13741_rom.bin");
      ASSERT_TRUE(rom && !rom->empty());
      rom->resize(Io837_13741::kRomBytes, 0xFF);
      auto io = std::make_unique<Io837_13741>(*board_, *rom);
      pending13741 = &io->coins_pending;
      MieLine* end = io.get();
      board_->set_line_board(std::move(io), end);
    }
    board_->reset();
    panel.coins[0] = 1;
    board_->refresh_inputs();
    board_->refresh_inputs();  // the pulse was seen once
    const unsigned counted = board_->imitation().coin_counters[0];
    const unsigned on_pins = pending13551 ? (*pending13551)[0] : pending13741 ? (*pending13741)[0] : 0;
    EXPECT_EQ(counted + on_pins, 1u);
    EXPECT_EQ(on_pins, c.line == Line::none ? 0u : 1u);
    EXPECT_EQ(board_->imitation().coin_counters[1], 0u);
  }
}

using Record = std::array<uint8_t, MieBoard::kRecordBytes>;

TEST_F(MieBoardTest, SaveLoadSaveIsByteIdentical) {
  // A program that keeps the UART and the ports busy: sends bytes, counts.
  const uint8_t program[] = {
      0xF3,              // DI
      0x3E, 0x80, 0xD3, 0x13,  // LD A,80h; OUT (13h),A: divisor latch
      0x3E, 0x01, 0xD3, 0x10,  // divisor 1
      0x3E, 0x03, 0xD3, 0x13,  // 8 bits
      0x3C,              // loop: INC A
      0xD3, 0x10,        // OUT (10h),A
      0x32, 0x00, 0x80,  // LD (8000h),A
      0x18, 0xF8,        // JR loop
  };
  std::copy(std::begin(program), std::end(program), rom_.begin());
  make(MieBoardDevice::Imitation::io837_13741);
  board_->mie().push_received(0x12);
  board_->imitation().coin_counters = {3, 4};
  board_->write(0, 0x01000000, 2, 0x100);
  board_->run_mie(5'000);
  board_->clock().remainder = 1234;
  board_->clock().time = 99;

  auto first = std::make_unique<Record>();
  auto second = std::make_unique<Record>();
  board_->save_record(*first);
  ASSERT_TRUE(board_->check_record(*first));

  // A fresh board takes it and saves the same bytes.
  std::vector<uint8_t> ram2 = ram_;
  MieBoardDevice other(ram2, rom_, kSh4Clock, MieBoardDevice::Imitation::io837_13741, {});
  other.load_record(*first);
  other.save_record(*second);
  EXPECT_EQ(*first, *second);
  // Both run on alike.
  board_->run_mie(3'000);
  other.run_mie(3'000);
  board_->save_record(*first);
  other.save_record(*second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(ram_, ram2);
}

TEST_F(MieBoardTest, CorruptRecordsAreRefusedBeforeAnythingChanges) {
  auto good = std::make_unique<Record>();
  board_->save_record(*good);
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
    unsigned bytes;
  };
  const Case cases[] = {
      {"a running I/O board", MieBoardDevice::kRecordLineBoard, 1, 1},
      {"another imitation", MieBoardDevice::kRecordImitation, 2, 1},
      {"a card reader", MieBoardDevice::kRecordCardReader, 1, 1},
      {"the ring's start", MieBoardDevice::kRecordMie + 56, 512, 4},
      {"the ring's count", MieBoardDevice::kRecordMie + 60, 513, 4},
      {"the transmit queue", MieBoardDevice::kRecordMie + 40, 17, 4},
      {"the reply's length", MieBoardDevice::kRecordMie + 68, 513, 4},
      {"the reply's index", MieBoardDevice::kRecordMie + 64, 1, 4},
      {"the request's length", MieBoardDevice::kRecordBoard + 56, 513, 4},
      {"a coin counter", MieBoardDevice::kRecordBoard + 52, 0x4000, 2},
      {"the hold mask", MieBoardDevice::kRecordBoard + 1, 4, 1},
      {"the cycled input", MieBoardDevice::kRecordMie + 14, 8, 1},
      {"the second serial operation", MieBoardDevice::kRecordMie + 85, 4, 1},
      {"the Z80's interrupt mode", MieBoardDevice::kRecordZ80 + 30, 3, 1},
      {"the EEPROM's state", MieBoard::kRecordEeprom + 140, 0xEE, 1},
      {"the clock's remainder", 4, kSh4Clock, 4},
  };
  // The board moves on from the good record, so that anything a refused
  // load put in place would show in its whole record.
  board_->mie().out(0x30, 0x12);
  board_->mie().push_received(0x34);
  board_->clock().time = 4321;
  auto before = std::make_unique<Record>();
  auto after = std::make_unique<Record>();
  board_->save_record(*before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = std::make_unique<Record>(*good);
    for (unsigned k = 0; k < c.bytes; ++k) (*bad)[c.offset + k] = uint8_t(c.value >> (8 * k));
    EXPECT_FALSE(board_->check_record(*bad));
    board_->load_record(*bad);
    board_->save_record(*after);
    EXPECT_EQ(*after, *before);  // nothing was put in place
  }
}

}  // namespace
}  // namespace vesk

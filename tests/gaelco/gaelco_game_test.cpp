// A Gaelco game built from synthetic sets: program units, the boot program
// gathered from an FPGA configuration, kept flash and cabinet settings; and
// its per-frame inputs and output report.

#include "gaelco/gaelco_game.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "common/byte_order.h"
#include "common/files.h"
#include "gaelco/gaelco_persist.h"
#include "nand_builder.h"
#include "support/gaelco_sets.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using Image = std::vector<uint8_t>;

// Appends a section whose bytes are copied from the image at call time, so later changes to the
// image do not reach the game. The tests name each section by what it holds: "fpga", "program",
// "sdra", or "nand0" to "nand3".
void add_section(Game& game, const std::string& name, Image bytes) {
  game.sections.push_back({name, Bytes(bytes.begin(), bytes.end())});
}

// The expectations show the interleave. Each 4-byte group k holds sdra's two-byte unit k in its
// first two bytes and sdrb's unit k in its last two. sdra's 11 bytes make 5 units and the 11th is
// dropped, so byte 20 stays 0xFF. sdrb's 4 units leave byte 18 at 0xFF as well.
TEST(GaelcoSets, ProgramUnits) {
  // Units numbered from 1 so that no unit reads as another's.
  Image sdra(2 * 5 + 1), sdrb(2 * 4), sdrc(3, 0xC5);
  for (size_t i = 0; i < sdra.size(); ++i) sdra[i] = uint8_t(0x10 + i);
  for (size_t i = 0; i < sdrb.size(); ++i) sdrb[i] = uint8_t(0x80 + i);
  const Image image = make_program_image(sdra, sdrb, sdrc);
  ASSERT_EQ(image.size(), AtvTrack::rom_bytes);
  for (uint32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(image[4 * k], sdra[2 * k]) << "sdra unit " << k;
    EXPECT_EQ(image[4 * k + 1], sdra[2 * k + 1]);
  }
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(image[4 * k + 2], sdrb[2 * k]) << "sdrb unit " << k;
    EXPECT_EQ(image[4 * k + 3], sdrb[2 * k + 1]);
  }
  EXPECT_EQ(image[4 * 5], 0xFF) << "sdra's odd last byte makes no unit";
  EXPECT_EQ(image[4 * 4 + 2], 0xFF);
  // sdrc is copied unchanged from 0x2000000. It holds only 3 bytes, so 0x2000003 stays 0xFF, and
  // so does the byte just below 0x2000000.
  EXPECT_EQ(image[0x2000000], 0xC5);
  EXPECT_EQ(image[0x2000003], 0xFF);
  EXPECT_EQ(image[0x1FFFFFF], 0xFF);
}

// The boot program is 1024 seeded random bytes, so any misplaced or dropped byte shows. It must
// come back both from make_boot_image and from a board built through make_gaelco.
TEST(GaelcoSets, BootProgramFromTheFpga) {
  Image boot(1024);
  std::mt19937 random(11);
  for (auto& b : boot) b = uint8_t(random());
  // The configuration worked backwards from the board's gathering.
  const Image fpga = test::fpga_holding(boot, fpga_too_short + 1);
  EXPECT_EQ(make_boot_image(fpga), boot);

  Game game;
  game.name = "atvtrack";
  game.mach = "atvtrack";
  add_section(game, "fpga", fpga);
  auto g = make_gaelco(game, {});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->board->boot_image, boot);
  // The boot page may be longer than the program, so only its first 1024 bytes are compared.
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), g->board->boot_page.begin()));
  EXPECT_EQ(g->board->set_name, "atvtrack");
  // One byte short of what the program needs: an empty boot page.
  Game short_game;
  short_game.name = "atvtrack";
  short_game.mach = "atvtrack";
  // This is the same configuration cut to fpga_too_short bytes, one fewer than the one above.
  add_section(short_game, "fpga", Image(fpga.begin(), fpga.begin() + fpga_too_short));
  auto s = make_gaelco(short_game, {});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->board->boot_image.empty());
  EXPECT_EQ(s->board->boot_page[0], 0);
}

// A drawing outlives a rebuilt board: image keys go on across boards.
TEST(GaelcoSets, ImageKeysAreUniqueAcrossBoards) {
  Game game;
  game.name = "atvtrack";
  game.mach = "atvtrack";
  auto first = make_gaelco(game, {});
  const uint32_t start = first->board->scene_builder->next_image;
  EXPECT_GE(start, 1u);
  first->board->scene_builder->next_image = start + 40;  // as if 40 images were made
  first.reset();
  auto second = make_gaelco(game, {});
  // Building another board does not reset the counter: the second board starts where the first
  // left off, 40 past its start.
  EXPECT_EQ(second->board->scene_builder->next_image, start + 40);
}

// smashdrv's NOR flash takes the program from its start (0x1000 bytes of 0x42) and stays 0xFF
// after it. With sdra {1, 2, 3, 4}, unit 1 (bytes 3 and 4) lands in group 1 of the interleave, so
// rom_image[4] is 3.
TEST(GaelcoSets, SmashdrvBoard) {
  Game game;
  game.name = "smashdrv";
  game.mach = "smashdrv";
  Image program(0x1000, 0x42);
  add_section(game, "program", program);
  add_section(game, "sdra", Image{1, 2, 3, 4});
  // The second field is the volume option, passed the same way input_game passes it. The empty
  // first field leaves saves_path empty.
  auto g = make_gaelco(game, {"", 3});
  ASSERT_TRUE(g);
  ASSERT_NE(dynamic_cast<Ref010131*>(g->board.get()), nullptr);
  EXPECT_EQ(g->board->nor_flash.size(), AtvTrack::nor_bytes);
  EXPECT_EQ(g->board->nor_flash[0xFFF], 0x42);
  EXPECT_EQ(g->board->nor_flash[0x1000], 0xFF);
  EXPECT_EQ(g->board->rom_image[4], 3);
  // Option 3 gives a 200-frame down press and a 147-frame up press, the same spans
  // SmashdrvVolumePresses sees on the switches.
  EXPECT_EQ(g->volume_down_frames, 200u);
  EXPECT_EQ(g->volume_up_frames, 147u);
  EXPECT_EQ(g->board->control_address, 0x10000400u);
  EXPECT_TRUE(g->saves_path.empty());
}

using Block = NandFlash::Block;
// These are block lists for the NAND builder. settings_nand uses kDir for the map and the
// directory and puts its record in kBk2, where every check reads.
const Block kDir{2, 3, 4, 5}, kBk1{10, 11, 12, 13}, kBk2{14, 15, 16, 17};

// The chip images are copied into the sections here. The builder passed in therefore keeps its
// bytes from before make_gaelco wrote settings, which the cabinet test relies on.
Game nand_game(test::NandBuilder& n) {
  Game game;
  game.name = "gfootbal";
  game.mach = "atvtrack";
  for (unsigned k = 0; k < 4; ++k) add_section(game, "nand" + std::to_string(k), n.nand.chip[k].image);
  return game;
}

// The record starts with each checked byte at 0x5A. That is the value the first cabinet's setting
// expects, and the base of the link seat byte.
test::NandBuilder settings_nand() {
  test::NandBuilder n;
  n.block_map(31, 1, kDir, kDir);
  n.directory(kDir, 1, kBk1, kBk2);
  n.record(kBk2, 7, 1, 0x5A);
  return n;
}

// Going by the expectations, each listed cabinet writes its third value over byte 10 in list order
// (0x22, then 0x33), while the chosen cabinet writes its second value, 0x77, at byte 20. The 3-bit
// link seat at shift 4 is mask 0x70 in byte 30. With no seat it is cleared, so 0x5A becomes 0x0A,
// and the record's sums are rewritten to match.
TEST(GaelcoSets, CabinetSettingsInListOrderAndKeptFlash) {
  test::NandBuilder n = settings_nand();
  Game game = nand_game(n);
  Game::Cabinet first, second, chosen;
  first.id = "deluxe";
  first.nand_setting = Game::NandSetting{10, 0x5A, 0x22};
  second.id = "mini";
  second.nand_setting = Game::NandSetting{10, 0x22, 0x33};
  chosen.id = "sitdown";
  chosen.nand_setting = Game::NandSetting{20, 0x77, 0x00};
  game.cabinets = {first, second, chosen};
  game.cabinet = "sitdown";
  game.link.store = Game::LinkSeat::Store::nand;
  game.link.byte = 30;
  game.link.shift = 4;
  game.link.bits = 3;

  test::TempDir dir;
  const std::string saves = dir.file("saves/gfootbal");
  auto g = make_gaelco(game, {saves, 0});
  ASSERT_TRUE(g);
  // The flash file's path is the saves folder with kept.bin appended.
  EXPECT_EQ(g->saves_path, saves + "/kept.bin");
  // Each standard write sees the one before: 0x5A -> 0x22 -> 0x33.
  EXPECT_EQ(n.record_byte(kBk2, 7, 1, 10), 0x5A);
  // The board's four chips are read after the build into a fresh builder, so its record lookup can
  // be used on the written flash.
  test::NandBuilder after;
  after.nand = NandFlash(std::array<Image, 4>{g->board->nand.chip[0].image, g->board->nand.chip[1].image,
                                              g->board->nand.chip[2].image, g->board->nand.chip[3].image});
  EXPECT_EQ(after.record_byte(kBk2, 7, 1, 10), 0x33);
  EXPECT_EQ(after.record_byte(kBk2, 7, 1, 20), 0x77) << "the chosen cabinet's value";
  EXPECT_EQ(after.record_byte(kBk2, 7, 1, 30), 0x5A & ~0x70) << "no seat";
  EXPECT_TRUE(after.record_sums_hold(kBk2, 7, 1));

  // The kept flash comes back at the next build, and the settings written
  // again over it change nothing.
  g->board->save_nvram(g->saves_path);
  auto again = make_gaelco(game, {saves, 0});
  // Comparing whole images shows that the reloaded kept.bin, with the settings written over it
  // again, gives the same bytes as the first build.
  EXPECT_EQ(again->board->flash_image(), g->board->flash_image());
}

// The block is 121 words (0 to 120), followed by their 32-bit sum and its complement. Byte 33 is
// the second byte of word 8. The seat at shift 2 with 3 bits is mask 0x1C, so 0xFF becomes 0xE3,
// and the sum and complement must be recomputed over the new bytes.
TEST(GaelcoSets, NorSeatCleared) {
  Game game;
  game.name = "smashdrv";
  game.mach = "smashdrv";
  Image nor(AtvTrack::nor_bytes, 0xFF);
  // A valid block at 0xFC00 of sector 0x3E, an invalid one above it in 0x3F.
  uint8_t* block = nor.data() + 0x3E0000 + 0xFC00;
  uint32_t sum = 0;
  for (uint32_t w = 0; w <= 120; ++w) {
    store_le<uint32_t>(block + 4 * w, 0x01010101u * w);
    sum += 0x01010101u * w;
  }
  block[33] = 0xFF;
  // Byte 33 was overwritten after the words were stored, so the sum is taken again from the block
  // as it now stands.
  sum = 0;
  for (uint32_t w = 0; w <= 120; ++w) sum += load_le<uint32_t>(block + 4 * w);
  store_le<uint32_t>(block + 4 * 121, sum);
  store_le<uint32_t>(block + 4 * 122, ~sum);
  add_section(game, "program", nor);
  game.link.store = Game::LinkSeat::Store::flash;
  game.link.byte = 33;
  game.link.shift = 2;
  game.link.bits = 3;
  auto g = make_gaelco(game, {});
  const uint8_t* kept = g->board->nor_flash.data() + 0x3E0000 + 0xFC00;
  EXPECT_EQ(kept[33], 0xFF & ~0x1C);
  uint32_t now = 0;
  for (uint32_t w = 0; w <= 120; ++w) now += load_le<uint32_t>(kept + 4 * w);
  EXPECT_EQ(load_le<uint32_t>(kept + 4 * 121), now);
  EXPECT_EQ(load_le<uint32_t>(kept + 4 * 122), ~now);
  // Only sector 0x3E, the 64 KB sector holding offset 0x3E0000, is marked changed.
  EXPECT_EQ(g->board->nor_changed, std::set<uint32_t>{0x3E});
}

// ---- Inputs ----

std::unique_ptr<GaelcoGame> input_game(const char* mach, std::vector<Game::Control> controls = {},
                                       uint32_t volume = 0) {
  // Every input game grounds bit 3 of port byte 1, bit 7 of byte 3, and analog 6. The tests expect
  // those port bits to read set and that converter channel to read 0.
  Game game;
  game.name = mach;
  game.mach = mach;
  game.controls = std::move(controls);
  game.grounded_ports = {{1, 3}, {3, 7}};
  game.grounded_analog = {6};  // channel 2
  return make_gaelco(game, {"", volume});
}

// A coin held for one frame (frame 1) shows on bit 0x20 of byte 0 for six frames, 1 through 6, and
// is clear from frame 7.
TEST(GaelcoInputs, CoinTestServiceAndGrounded) {
  auto g = input_game("atvtrack");
  AtvTrack& b = *g->board;
  CabinetInputs in;
  std::vector<uint8_t> coin;
  for (int frame = 0; frame < 9; ++frame) {
    in.coins[0] = frame == 1 ? 1 : 0;
    g->set_inputs(in);
    coin.push_back(b.switches[0] & 0x20);
  }
  EXPECT_EQ(coin, (std::vector<uint8_t>{0, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0, 0}));
  // Together, the system bit 0x80 and player 1's 0x4000 give byte 0 its bits 0x08 and 0x02. The
  // coin pulse has ended by now, and with no controls listed converter 0 reads 0x80.
  in.system = 0x80;
  in.players[0] = 0x4000;
  g->set_inputs(in);
  EXPECT_EQ(b.switches[0], 0x08 | 0x02);
  EXPECT_EQ(b.switches[1], 0x08);
  EXPECT_EQ(b.switches[3], 0x80);
  EXPECT_EQ(b.adc[2], 0);
  EXPECT_EQ(b.adc[0], 0x80);
}

// The presses follow b.frames, which the loop sets before each call. smashdrv holds volume down
// (bit 0x04) on frames 60 to 259, which is 200 frames. From frame 270 it holds volume up (bit
// 0x01) for a length the option sets: 147 frames for 3, 180 for 4 or more, and none for 0.
// atvtrack presses neither.
TEST(GaelcoInputs, SmashdrvVolumePresses) {
  struct Case {
    const char* mach;
    uint32_t option;
    uint32_t down_first, down_last, up_first, up_last;  // 0, 0: none
  };
  const Case cases[] = {
      {"smashdrv", 3, 60, 259, 270, 416},
      {"smashdrv", 0, 60, 259, 0, 0},
      {"smashdrv", 9, 60, 259, 270, 449},  // above 4 counts as 4
      {"atvtrack", 3, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto g = input_game(c.mach, {}, c.option);
    AtvTrack& b = *g->board;
    std::vector<uint32_t> down, up;
    for (uint32_t f = 0; f < 500; ++f) {
      b.frames = f;
      g->set_inputs(CabinetInputs{});
      if (b.switches[0] & 0x04) down.push_back(f);
      if (b.switches[0] & 0x01) up.push_back(f);
    }
    // An empty list reads as {0, 0}, the table's mark for no press.
    auto span = [](const std::vector<uint32_t>& v) {
      return v.empty() ? std::pair<uint32_t, uint32_t>{0, 0} : std::pair{v.front(), v.back()};
    };
    EXPECT_EQ(span(down), std::pair(c.down_first, c.down_last)) << c.mach << " " << c.option;
    EXPECT_EQ(span(up), std::pair(c.up_first, c.up_last)) << c.mach << " " << c.option;
    // The down frames must be contiguous: their count equals last minus first plus one.
    EXPECT_TRUE(down.empty() || down.size() == down.back() - down.front() + 1);
  }
}

// Analog values map linearly from 0..65535 onto the span and round to nearest. For example, the
// wheel's 16384 gives 32 + 48.0007, so 0x50, and the reversed pedal's 32768 gives 240 - 112.0017,
// so 0x80. Only 0x0200 on player 2 sets bit 5 of byte 2; 0x0100 leaves it clear.
TEST(GaelcoInputs, PortsAndSpans) {
  Game::Control button;
  button.kind = Game::Control::Kind::switch_;
  button.switch_code = {1, 0x0200};  // player 2's PUSH1
  button.port = Game::PortBit{2, 5};
  Game::Control wheel;
  wheel.kind = Game::Control::Kind::analog;
  wheel.channel = 4;  // converter channel 0
  wheel.span = std::pair<uint8_t, uint8_t>{0x20, 0xE0};
  Game::Control pedal;
  pedal.kind = Game::Control::Kind::analog;
  pedal.channel = 1;
  pedal.span = std::pair<uint8_t, uint8_t>{0xF0, 0x10};  // reversed
  auto g = input_game("atvtrack", {button, wheel, pedal});
  AtvTrack& b = *g->board;
  struct Case {
    uint16_t players1, analog4, analog1;
    uint8_t byte2, adc0, adc1;
  };
  const Case cases[] = {
      {0x0000, 0, 65535, 0x00, 0x20, 0x10},
      {0x0200, 65535, 0, 0x20, 0xE0, 0xF0},
      {0x0100, 32768, 32768, 0x00, 0x80, 0x80},  // 128.0015, 127.998: nearest
      {0x0200, 16384, 49151, 0x20, 0x50, 0x48},  // 80.0007 and 71.9997
  };
  for (const Case& c : cases) {
    CabinetInputs in;
    in.players[1] = c.players1;
    in.analog[4] = c.analog4;
    in.analog[1] = c.analog1;
    g->set_inputs(in);
    EXPECT_EQ(b.switches[2], c.byte2 | 0) << c.players1;
    EXPECT_EQ(b.adc[0], c.adc0) << c.analog4;
    EXPECT_EQ(b.adc[1], c.adc1) << c.analog1;
    EXPECT_EQ(b.adc[2], 0) << "grounded";
  }
  // No kicking stick: the sensor is left alone.
  EXPECT_FALSE(b.kick_on);
}

// The side and forward controls make one stick, so only kick channel 0 is present. Per the table,
// a pull turns active on its third frame and stays active for three frames. Kick bytes 1 and 2
// rest at 128 and byte 3 is always 48. Byte 0 stays 48 through the first kick and reads 148 on the
// second.
TEST(GaelcoInputs, KickTimings) {
  Game::Control side, forward;
  side.kind = forward.kind = Game::Control::Kind::analog;
  side.channel = 2;
  side.ball = Game::Ball::side;
  forward.channel = 3;
  forward.ball = Game::Ball::forward;
  auto g = input_game("gfootbal", {side, forward});
  AtvTrack& b = *g->board;
  ASSERT_EQ(g->kick_channels[0].present, 1);
  ASSERT_EQ(g->kick_channels[1].present, 0);
  struct Frame {
    uint16_t x, y;
    bool active;
    uint8_t strength, side, forward;
  };
  // Pulled straight back three frames: one kick, reported for 3 frames; then
  // held back it does not fire again until released above -0.2.
  const Frame frames[] = {
      {32768, 0, false, 48, 128, 128},
      {32768, 0, false, 48, 128, 128},
      {32768, 0, true, 48, 202, 202},
      {32768, 0, true, 48, 202, 202},
      {32768, 0, true, 48, 202, 202},
      {32768, 0, false, 48, 128, 128},
      {32768, 0, false, 48, 128, 128},
      {32768, 0, false, 48, 128, 128},
      {32768, 32768, false, 48, 128, 128},  // released
      // Pushed forward first (peak 0.5), then pulled back and to the side.
      {32768, 49152, false, 48, 128, 128},
      {49152, 0, false, 48, 128, 128},
      {49152, 0, false, 48, 128, 128},
      {49152, 0, true, 148, 161, 228},
  };
  // This is the frame index used in the failure messages.
  int i = 0;
  for (const Frame& f : frames) {
    CabinetInputs in;
    in.analog[2] = f.x;
    in.analog[3] = f.y;
    g->set_inputs(in);
    EXPECT_TRUE(b.kick_on);
    EXPECT_EQ(b.kick_active[0], f.active) << "frame " << i;
    EXPECT_EQ(b.kick[0], f.strength) << "frame " << i;
    EXPECT_EQ(b.kick[1], f.side) << "frame " << i;
    EXPECT_EQ(b.kick[2], f.forward) << "frame " << i;
    EXPECT_EQ(b.kick[3], 48);
    EXPECT_FALSE(b.kick_active[1]);
    ++i;
  }
}

// Worked example: x = 0, y = -1 gives g = 1 and h = 127 / 1.2 = 105.83. Divided by sqrt(2) that is
// 74.84, so both bytes are trunc(202.84) = 202. For x = -0.5 the hypot is 1.118, so g clamps to 1
// and h = 105.83 / sqrt(2.5) = 66.94. That gives side = trunc(1.5 * 66.94 + 128) = 228 and forward
// = trunc(0.5 * 66.94 + 128) = 161.
TEST(GaelcoInputs, KickStrengthCurve) {
  // A pull reaching only hypot 0.3 is the weakest kick; h = 10 / 1.2.
  struct Case {
    uint16_t x, y;
    uint8_t side, forward;
  };
  const Case cases[] = {
      {32768, 0, 202, 202},                               // g = 1: 127 / 1.2 / sqrt(2)
      {32768, uint16_t(32768 - 0.31 * 32768), 133, 133},  // g just above 0: ~8.36 / sqrt(2)
      {16384, 0, 228, 161},                               // side -0.5
  };
  for (const Case& c : cases) {
    GaelcoGame::KickState k;
    // Three frames of the same pull reach the frame on which KickTimings sees the kick fire, after
    // which the timer reads 3.
    for (int i = 0; i < 3; ++i) kick_frame(k, c.x, c.y);
    EXPECT_EQ(k.kick_timer, 3u);
    // Worked out independently in double precision.
    const double x = (c.x - 32768.0) / 32768.0, y = (c.y - 32768.0) / 32768.0;
    const double g = (std::hypot(x, -y) - 0.3) / 0.7;
    double h = g < 0 ? 10 / 1.2 : g > 1 ? 127 / 1.2 : (117 * g * g * g + 10) / 1.2;
    h /= std::sqrt(2 * (x * x + 1));
    EXPECT_EQ(k.side, uint8_t(std::trunc((1 - x) * h + 128))) << c.x << "," << c.y;
    EXPECT_EQ(k.forward, uint8_t(std::trunc(h * (x + 1) + 128))) << c.x << "," << c.y;
    EXPECT_EQ(k.side, c.side);
    EXPECT_EQ(k.forward, c.forward);
  }
}

// For lamps, output n is bit n - 1, packed at byte (n - 1) / 8 under mask 0x80 >> ((n - 1) % 8).
// Lamps 1 and 3 give 0xA0, and lamp 11 gives 0x20 in byte 1. Output 18, on from motor[1] = 0x60,
// gives 0x40 in byte 2. An on lamp reports level 255, output 18 reports the motor value, and
// output 17 reports 0.
TEST(GaelcoOutputs, LampsAndMotors) {
  auto g = input_game("atvtrack");
  g->board->lamps = 0x0405;  // bits 0, 2, 10
  g->board->motor[1] = 0x60;
  g->report_outputs();
  for (uint32_t n = 1; n <= 24; ++n) {
    const bool on = n == 1 || n == 3 || n == 11 || n == 18;
    EXPECT_EQ(g->output_on(n), on) << n;
  }
  EXPECT_EQ(g->output_bytes[0], 0xA0);
  EXPECT_EQ(g->output_bytes[1], 0x20);
  EXPECT_EQ(g->output_bytes[2], 0x40);
  EXPECT_EQ(g->output_levels[0], 255);
  EXPECT_EQ(g->output_levels[17], 0x60);
  EXPECT_EQ(g->output_levels[16], 0);
}

}  // namespace
}  // namespace vesk

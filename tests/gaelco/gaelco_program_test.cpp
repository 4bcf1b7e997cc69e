// Homebrew SH-4 programs on built boards of both revisions: the master arms
// and releases the slave, the slave starts a pmx1 thread whose scene
// interrupt reaches it, and the master's sound handler makes a tone that the
// recorder keeps, checked by a script that reads the WAV file alone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "common/files.h"
#include "common/log.h"
#include "gaelco_fixture.h"
#include "tone_program.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

class Programs : public ::testing::TestWithParam<Revision> {};
INSTANTIATE_TEST_SUITE_P(Gaelco, Programs, ::testing::Values(Revision::nand, Revision::nor),
                         [](const auto& info) { return std::string(revision_name(info.param)); });

TEST_P(Programs, ReleaseSceneInterruptAndTone) {
  TempDir dir;
  const std::string wav = dir.file("tone.wav");
  setenv("VESK_WAV", wav.c_str(), 1);
  auto board = make_gaelco(GetParam(), tone_program(GetParam()));
  unsetenv("VESK_WAV");
  ASSERT_TRUE(board->wav && board->wav->is_open());
  Sh4& slave = board->slave();
  board->run_frame();
  // The master armed the release on its port and released the slave.
  EXPECT_TRUE(board->slave_armed);
  EXPECT_TRUE(board->slave_runs);
  EXPECT_EQ(board->control, 5u) << "released, the display on";
  // Its byte of flash, through the NOR command cycles (this board has no
  // NAND chips).
  if (GetParam() == Revision::nor) {
    EXPECT_EQ(board->nor_flash[0x100010], 0x5A);
    EXPECT_EQ(board->nor_changed, std::set<uint32_t>{0x10});
  }
  // A closed coin switch (byte 0 bit 5) pulls port line 8 low as the
  // master reads it.
  EXPECT_EQ(board->master_sdram[0x101] & 1, 0);
  board->switches[0] = 0x20;
  board->run_frame();
  EXPECT_EQ(board->master_sdram[0x101] & 1, 1);
  board->switches[0] = 0;
  for (int i = 0; i < 58; ++i) board->run_frame();
  // Thread 0 started where the slave said and wrote 3D register 0x14; the
  // fresh scene's interrupt reached the slave, which cleared it.
  Pmx1Registers& regs = board->pmx1->regs;
  EXPECT_EQ(regs.reg3d[0x14 >> 2], 0u);
  EXPECT_EQ(regs.implicit[260] & 0x7FF, 0x14u);
  EXPECT_GE(regs.pc[0], 0x100000u);
  EXPECT_LT(regs.pc[0], 0x100040u);
  EXPECT_GT(regs.bank[0][2], 1000u) << "the thread keeps running";
  EXPECT_EQ(board->scene_builder->scene_number, 1u);
  EXPECT_EQ(board->slave_sdram[0], 1) << "one interrupt taken";
  EXPECT_EQ(board->slave_sdram[4], 0x80) << "the scene bit, as the slave read it";
  EXPECT_EQ(regs.implicit[332] & 0x80, 0u) << "cleared through 0x70";
  EXPECT_EQ(slave.sources[AtvTrack::pmx1_source].pending, 0u);
  EXPECT_EQ(regs.implicit[333], 0x7F7Fu);
  // One second of sound: a square wave of 32 samples a period.
  board.reset();
  const std::string check = std::string("python3 ") + VESK_SOURCE_DIR + "/tests/gaelco/check_tone.py " + wav +
                            " 32227 " + std::to_string(32227.0 / 32) + " 8000";
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
}

// A recorder whose file cannot be made says so once and records nothing;
// the board runs on.
TEST(GaelcoRecorder, UnwritablePathIsReported) {
  TempDir dir;
  static std::string seen;
  seen.clear();
  set_log_sink([](LogLevel, std::string_view line) { seen += line; });
  const std::string path = dir.file("no/such/folder/tone.wav");
  setenv("VESK_WAV", path.c_str(), 1);
  auto board = make_gaelco(Revision::nand);
  unsetenv("VESK_WAV");
  set_log_sink(nullptr);
  EXPECT_EQ(seen, "ERROR: VESK_WAV: cannot write '" + path + "'\n");
  ASSERT_TRUE(board->wav);
  EXPECT_FALSE(board->wav->is_open());
  board->master().write_memory(0, 2, 0xAFFE);  // bra $
  board->master().write_memory(2, 2, 0x0009);
  board->run_frame();
  EXPECT_EQ(board->wav->data_bytes(), 0u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A pmx1 interrupt stays away from the slave until the slave unmasks it:
// the mask is all ones after reset.
TEST(GaelcoInterrupts, MaskedAfterReset) {
  auto board = make_gaelco(Revision::nand);
  EXPECT_EQ(board->pmx1->regs.implicit[333], 0xFFFFu);
  board->pmx1->regs.pending_irq = 0x80;
  board->pmx1->run();
  EXPECT_EQ(board->pmx1->regs.implicit[332] & 0x80, 0x80u);
  EXPECT_EQ(board->slave().sources[AtvTrack::pmx1_source].pending, 0u);
  board->slave().write_memory(0x14000074, 4, 0x7F7F);
  EXPECT_EQ(board->slave().sources[AtvTrack::pmx1_source].pending, 1u);
  board->slave().write_memory(0x14000070, 2, 0x80);
  EXPECT_EQ(board->slave().sources[AtvTrack::pmx1_source].pending, 0u);
}

}  // namespace
}  // namespace vesk::test

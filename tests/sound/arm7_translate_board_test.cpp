// A sound board whose ARM7 program rewrites the samples that a channel
// plays: its output is the same, sample for sample, with the ARM7's code
// translated or run through the decoded pages.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sound/aica_board.h"
#include "sound/arm7_host_code.h"

namespace vesk {
namespace {

struct Board {
  explicit Board(bool translate) : wave(AicaSoundBoard::kWaveBytes, 0) {
    setenv("VESK_ARM7_TRANSLATE", translate ? "true" : "false", 1);
    board = std::make_unique<AicaSoundBoard>(0, wave, 44'100, [](bool) {});
    unsetenv("VESK_ARM7_TRANSLATE");
  }
  void write(uint32_t offset, uint64_t value) { board->write(offset, 2, value); }
  std::vector<uint8_t> wave;
  std::unique_ptr<AicaSoundBoard> board;
};

void start(Board& b) {
  // The program: r0 walks the channel's 64 samples at 0x10000 writing a
  // rising value into each, and reads a channel register each turn.
  const uint32_t program[] = {
      0xE3A00801,  // mov r0, #0x10000
      0xE3A04502,  // mov r4, #0x800000
      0xE2822FF4,  // loop: add r2, r2, #0x3D0
      0xE0C020B2,  // strh r2, [r0], #2
      0xE3100080,  // tst r0, #0x80
      0x12400080,  // subne r0, r0, #0x80
      0xE5943010,  // ldr r3, [r4, #0x10]
      0xE0855003,  // add r5, r5, r3
      0xEAFFFFF8,  // b loop
  };
  std::memcpy(b.wave.data(), program, sizeof program);
  // Channel 0 loops those 16-bit samples through the filter and the DSP.
  b.write(0x702800, 15);
  b.write(0x700004, 0x0000);
  b.write(0x700000, 0x0001);
  b.write(0x70000C, 64);
  b.write(0x700010, 20 | 10 << 6);
  b.write(0x700018, 0x1F3);
  b.write(0x70001C, 0x0A00 | 2 << 8 | 3 << 5 | 2 << 3 | 3);
  b.write(0x700020, 0xF0);
  b.write(0x700024, 0x0D05);
  for (uint32_t k = 0; k < 5; ++k) b.write(0x70002C + 4 * k, 0x0800 + 0x400 * k);
  b.write(0x700040, 0x1F1F);
  b.write(0x700000, 0xC201);
  b.write(0x703000, 0x4000);
  b.write(0x703200, 0x4000);
  b.write(0x703404, 0x8000 | 1 << 13 | 0x20 << 7);
  b.write(0x703408, 0x0002);
  b.write(0x703418, 0x1000 | 0x8000 | 0x4000);
  b.write(0x702000, 0x0F08);
  b.write(0x702C00, 0);  // release the ARM7
}

TEST(Arm7TranslateBoard, ToneIsTheSameTranslatedAndDecoded) {
  Board decoded(false), translated(true);
  ASSERT_EQ(decoded.board->arm7().host_code, nullptr);
  ASSERT_NE(translated.board->arm7().host_code, nullptr);
  EXPECT_TRUE(translated.board->arm7().translate);
  start(decoded);
  start(translated);
  for (int k = 0; k < 20; ++k) {
    decoded.board->run(100);
    translated.board->run(100);
  }
  const std::vector<int16_t>& a = decoded.board->samples();
  const std::vector<int16_t>& b = translated.board->samples();
  ASSERT_EQ(a.size(), 4000u);
  ASSERT_EQ(a, b);
  int distinct = 0;
  for (size_t i = 2; i < a.size(); i += 2) distinct += a[i] != a[i - 2];
  EXPECT_GT(distinct, 500) << "the tone changes as the program rewrites it (silence without it)";
  EXPECT_EQ(decoded.wave, translated.wave);
  EXPECT_EQ(decoded.board->arm7().r[5], translated.board->arm7().r[5]);
  EXPECT_EQ(decoded.board->arm7().executed, translated.board->arm7().executed);
  EXPECT_GT(translated.board->arm7().host_code->blocks_translated, 0u);
  EXPECT_EQ(translated.board->arm7().host_code->far_calls, 0u);
  EXPECT_EQ(decoded.board->arm7_host_code_bytes(), 0u);
}

}  // namespace
}  // namespace vesk

// The sound board: samples from SH-4 time with their remainders, the ARM7's
// slices and their carry, the partner's samples as external inputs, the
// windows of the ARM7 and the SH-4, the interrupt line, and the save record.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <vector>

#include "common/files.h"
#include "sound/aica_board.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

constexpr uint32_t kBranchSelf = 0xEAFFFFFE;

// A board whose SH-4 clock is 44,100 Hz: one SH-4 cycle is one sample.
struct Board {
  explicit Board(unsigned index = 0, uint32_t clock = 44'100)
      : wave(AicaSoundBoard::kWaveBytes, 0),
        board(std::make_unique<AicaSoundBoard>(index, wave, clock,
                                               [this](bool level) { levels.push_back(level); })) {}
  void program(std::initializer_list<uint32_t> words, uint32_t at = 0) {
    for (uint32_t w : words) {
      std::memcpy(&wave[at], &w, 4);
      at += 4;
    }
  }
  void sh4_write(uint32_t offset, unsigned size, uint64_t value) { board->write(offset, size, value); }
  uint64_t sh4_read(uint32_t offset, unsigned size) {
    uint64_t v = 0;
    EXPECT_TRUE(board->read(offset, size, v));
    return v;
  }
  void release_arm() { sh4_write(0x702C00, 2, 0); }

  std::vector<uint8_t> wave;
  std::vector<bool> levels;
  std::unique_ptr<AicaSoundBoard> board;
};

TEST(SoundBoard, ThirdsOfASampleCarryAcrossCallsWithSeparateRemainders) {
  Board b(0, 3 * 44'100);
  for (int i = 0; i < 1000; ++i) b.board->run(1);
  EXPECT_EQ(b.board->samples().size(), 666u);
  // Alternating: each call kind keeps its own remainder.
  b.board->samples().clear();
  for (int i = 0; i < 1000; ++i) {
    b.board->run(1);
    b.board->fill_silence(1);
  }
  EXPECT_EQ(b.board->samples().size(), 2u * (333 + 333));
  EXPECT_EQ(b.board->run_remainder(), (2000u % 3) * 44'100);
  EXPECT_EQ(b.board->silence_remainder(), (1000u % 3) * 44'100);
}

TEST(SoundBoard, HeldArmRunsNothingAndReleaseStartsItFromReset) {
  Board b;
  b.program({0xE3A00007, kBranchSelf});  // mov r0, #7; b .
  b.board->run(4);
  EXPECT_TRUE(b.board->held());
  EXPECT_EQ(b.board->arm7().r[0], 0u);
  b.release_arm();
  EXPECT_FALSE(b.board->held());
  b.board->run(1);
  EXPECT_EQ(b.board->arm7().r[0], 7u);
  b.sh4_write(0x702C00, 2, 1);  // held again: the registers stay
  EXPECT_TRUE(b.board->held());
  b.board->arm7().r[0] = 9;
  b.board->run(1);
  EXPECT_EQ(b.board->arm7().r[0], 9u);
}

TEST(SoundBoard, SliceOverrunShortensTheNextBudget) {
  Board b;
  b.program({kBranchSelf});
  b.release_arm();
  // A branch takes 3 cycles: 171 of them overrun 512 by 1, then by 2, then
  // 170 fit 510 exactly.
  const int32_t expected[] = {1, 2, 0, 1};
  for (int32_t carry : expected) {
    b.board->run(1);
    EXPECT_EQ(b.board->cycle_carry(), carry);
  }
}

// A carry of a whole slice or more (a loaded state may hold one) gives that
// sample no ARM7 time and takes 512 off the carry; the next sample's budget
// is then 512 less what is left.
TEST(SoundBoard, ACarryOfAWholeSliceOrMoreLeavesThatSampleNoArmTime) {
  Board b;
  b.program({kBranchSelf});
  b.release_arm();
  b.board->run(1);
  SoundBoardState state{};
  b.board->save_state(state);
  state.arm7_cycle_carry = 600;
  ASSERT_TRUE(b.board->check_state(state));
  b.board->load_state(state);
  const uint64_t executed = b.board->arm7().executed;
  b.board->run(1);
  EXPECT_EQ(b.board->arm7().executed, executed);
  EXPECT_EQ(b.board->cycle_carry(), 88);
  b.board->run(1);  // 424 cycles: 142 branches of 3 overrun by 2
  EXPECT_EQ(b.board->arm7().executed, executed + 142);
  EXPECT_EQ(b.board->cycle_carry(), 2);
}

TEST(SoundBoard, PartnerSamplesFeedTheExternalInputsOrZeros) {
  Board partner(1), b(0);
  b.board->set_external_input(partner.board.get());
  partner.board->samples() = {1234, -1234, 2000, -2000};
  b.sh4_write(0x702800, 2, 15);               // master volume
  b.sh4_write(0x702000 + 4 * 16, 2, 0x0F00);  // external input 0, level 15, pan 0
  b.sh4_write(0x702000 + 4 * 17, 2, 0x0F1F);  // external input 1 to the left only
  b.board->run(3);
  EXPECT_EQ(b.board->samples(), (std::vector<int16_t>{1234 - 1234, 1234, 2000 - 2000, 2000, 0, 0}));
  EXPECT_EQ(b.board->aica().dsp.exts[0], 0);
}

TEST(SoundBoard, ArmReadsOfWaveRamWrapAtTheWindowsEnd) {
  Board b;
  b.wave[0x1FFFFF] = 0x12;
  b.wave[0] = 0x34;
  EXPECT_EQ(b.board->read16(0x1FFFFF), 0x3412u);
  EXPECT_EQ(b.board->read32(0x808000), 0xFFFFFFFFu);
  EXPECT_EQ(b.board->peek(0x1FFFFE, 3), 0x341200u);
  EXPECT_EQ(b.board->peek(0x1FFFFE, 0), 0u);
  b.board->write16(0x1FFFFF, 0xABCD);
  EXPECT_EQ(b.wave[0x1FFFFF], 0xCD);
  EXPECT_EQ(b.wave[0], 0xAB);
}

// Nothing answers the ARM7 at 0x808000 and above: reads give all ones,
// writes change neither wave RAM nor the AICA, and nothing is told. Each
// value would show if it reached the register or wave RAM its low bits
// name (a key-on, the 8 MB flag, the ARM's own reset bit, a DSP value).
TEST(SoundBoard, ArmAccessesAbove0x808000ReadOnesAndWriteNothing) {
  struct Case {
    uint32_t address;
    unsigned size;
    uint32_t value;
  };
  const Case cases[] = {
      {0x808000, 4, 0xC000}, {0x80A800, 2, 0x0200},  {0x80AC00, 1, 0x01},         {0x80C000, 4, 0x7FFFFF},
      {0x80FFFF, 1, 0xFF},   {0x1808000, 2, 0x1234}, {0xFFFFFFFC, 4, 0xDEADBEEF},
  };
  Board b;
  b.program({kBranchSelf});
  b.release_arm();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " size " << c.size);
    SoundBoardState before{};
    b.board->save_state(before);
    const std::vector<uint8_t> wave = b.wave;
    testing::internal::CaptureStderr();
    switch (c.size) {
      case 1:
        EXPECT_EQ(b.board->read8(c.address), 0xFFFFFFFFu);
        b.board->write8(c.address, c.value);
        break;
      case 2:
        EXPECT_EQ(b.board->read16(c.address), 0xFFFFFFFFu);
        b.board->write16(c.address, c.value);
        break;
      default:
        EXPECT_EQ(b.board->read32(c.address), 0xFFFFFFFFu);
        b.board->write32(c.address, c.value);
        break;
    }
    EXPECT_EQ(b.board->peek(c.address, c.size), 0xFFFFFFFFu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    SoundBoardState after{};
    b.board->save_state(after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the AICA or the board changed";
    EXPECT_TRUE(b.wave == wave) << "wave RAM changed";
    EXPECT_EQ(b.board->memory_mask(), 0x1FFFFFu);
    EXPECT_FALSE(b.board->held());
  }
}

TEST(SoundBoard, EightMegabyteSwitchFromTheArmTakesEffectAtOnce) {
  Board b;
  b.program({
      0xE3A00502,  // mov r0, #0x800000
      0xE2800C28,  // add r0, r0, #0x2800
      0xE3A01C02,  // mov r1, #0x200
      0xE1C010B0,  // strh r1, [r0]
      kBranchSelf,
  });
  b.release_arm();
  EXPECT_EQ(b.board->arm7().ram_mask, 0x1FFFFFu);
  b.board->run(1);
  EXPECT_EQ(b.board->arm7().ram_mask, 0x7FFFFFu);
  EXPECT_EQ(b.board->memory_mask(), 0x7FFFFFu);
}

TEST(SoundBoard, EightMegabyteSwitchFromTheSh4WaitsForTheNextSample) {
  Board b;
  b.program({kBranchSelf});
  b.release_arm();
  b.sh4_write(0x702800, 2, 0x200);
  EXPECT_EQ(b.board->memory_mask(), 0x7FFFFFu);
  EXPECT_EQ(b.board->arm7().ram_mask, 0x1FFFFFu);
  b.board->run(1);
  EXPECT_EQ(b.board->arm7().ram_mask, 0x7FFFFFu);
  // Wave RAM from the SH-4 follows the mask.
  b.sh4_write(0x800000 + 0x200100, 2, 0xBEEF);
  EXPECT_EQ(b.wave[0x200100], 0xEF);
  EXPECT_EQ(b.wave[0x100], 0x00);
  b.sh4_write(0x702800, 2, 0);
  EXPECT_EQ(b.sh4_read(0x800000 + 0x200100, 2), 0u);  // 2 MB: the same offset is 0x100
  b.sh4_write(0x800000 + 0x200100, 2, 0x1234);
  EXPECT_EQ(b.wave[0x100], 0x34);
}

TEST(SoundBoard, ClockWindowWritesNeedTheEnableAndTheHighHalfClosesIt) {
  Board b;
  b.board->set_clock(0x11112222, 5);
  EXPECT_EQ(b.sh4_read(0x710000, 2), 0x1111u);
  EXPECT_EQ(b.sh4_read(0x710004, 2), 0x2222u);
  EXPECT_EQ(b.sh4_read(0x710008, 2), 0u);
  EXPECT_EQ(b.board->write(0x710004, 2, 0x3333), SoundBoard::Write::done);  // not enabled
  EXPECT_EQ(b.board->write(0x710008, 1, 1), SoundBoard::Write::done);
  EXPECT_EQ(b.board->write(0x710000, 2, 0x1234), SoundBoard::Write::clock_set);
  EXPECT_EQ(b.board->clock_seconds(), 0x12342222u);
  EXPECT_EQ(b.board->write(0x710004, 2, 0x5678), SoundBoard::Write::done);
  EXPECT_EQ(b.board->clock_seconds(), 0x12342222u);
  // Low half first: it restarts the second.
  b.board->write(0x710008, 4, 1);
  EXPECT_EQ(b.board->write(0x710004, 2, 0x9999), SoundBoard::Write::clock_set);
  EXPECT_EQ(b.board->aica().clock_samples, 0u);
  uint64_t v;
  EXPECT_FALSE(b.board->read(0x720000, 4, v));
  EXPECT_EQ(b.board->write(0x720000, 4, 1), SoundBoard::Write::unanswered);
}

TEST(SoundBoard, MainInterruptLineReachesTheCallback) {
  Board b;
  b.levels.clear();
  b.sh4_write(0x7028B4, 2, 0x20);
  b.sh4_write(0x7028B8, 2, 0x20);
  EXPECT_TRUE(b.board->interrupt_line());
  b.sh4_write(0x7028BC, 2, 0x20);
  EXPECT_FALSE(b.board->interrupt_line());
  EXPECT_EQ(b.levels, (std::vector<bool>{true, false}));
}

TEST(SoundBoard, FiqReachesTheArmAndItsHandlerRuns) {
  Board b;
  // Vector 0x1C: mov r2, #5; b . ; at 0: enable FIQ (msr cpsr_c, #0x13), loop.
  b.program({0xE321F013, kBranchSelf});
  b.program({0xE3A02005, kBranchSelf}, 0x1C);
  b.release_arm();
  b.sh4_write(0x70289C, 2, 0x40);
  b.sh4_write(0x702890, 2, 0xFF);  // timer A overflows after one sample
  b.board->run(2);
  EXPECT_TRUE(b.board->arm7().fiq_line);
  EXPECT_EQ(b.board->arm7().r[2], 5u);
  b.sh4_write(0x702D04, 2, 1);
  EXPECT_FALSE(b.board->arm7().fiq_line);
}

// VESK_ARM7_TRACE names the trace files of both boards ("-m.txt", "-s.txt").
// One that cannot be made (its folder is a regular file) is told once, with
// its name, and leaves that board untraced and running.
TEST(SoundBoard, ATraceFileThatCannotBeMadeIsToldOnceAndTheSoundRunsOn) {
  test::TempDir dir;
  test::write_file(dir.path() / "file", "not a folder");
  struct Case {
    std::string base;
    unsigned index;
    bool traced;
    std::string told;
  };
  const std::string bad = dir.file("file/trace");
  const Case cases[] = {
      {dir.file("trace"), 0, true, ""},
      {dir.file("trace"), 1, true, ""},
      {bad, 0, false, "ERROR: VESK_ARM7_TRACE: cannot write '" + bad + "-m.txt'\n"},
      {bad, 1, false, "ERROR: VESK_ARM7_TRACE: cannot write '" + bad + "-s.txt'\n"},
      {bad, 0, false, ""},  // built again: told already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + (c.index ? " S" : " M"));
    setenv("VESK_ARM7_TRACE", c.base.c_str(), 1);
    testing::internal::CaptureStderr();
    Board b(c.index);
    unsetenv("VESK_ARM7_TRACE");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.told);
    EXPECT_EQ(b.board->arm7().trace != nullptr, c.traced);
    b.program({0xE2800001, 0xEAFFFFFD});  // add r0, r0, #1; b 0
    b.release_arm();
    b.board->run(4);
    EXPECT_GT(b.board->arm7().r[0], 100u);
    // Asked at the end of a run: a file that could not be made has failed.
    EXPECT_EQ(b.board->trace_failed(), !c.traced);
    if (c.traced) {
      b.board.reset();  // closes the file
      const auto text = read_whole_file(c.base + (c.index ? "-s.txt" : "-m.txt"));
      ASSERT_TRUE(text.has_value());
      EXPECT_GT(text->size(), 100u);
    }
  }
}

// VESK_ARM7_DECODED switches the decoded pages off with "false" (any case)
// or "0"; any other value is told once, and the pages stay on.
TEST(SoundBoard, TheDecodedSwitchIsToldWhenItIsNeitherOnNorOff) {
  struct Case {
    const char* value;  // nullptr: unset
    bool decoded;
    std::string told;
  };
  const std::string unknown = ": not true, false, 1 or 0; taken as true\n";
  const Case cases[] = {
      {nullptr, true, ""}, {"1", true, ""},      {"TRUE", true, ""},
      {"0", false, ""},    {"False", false, ""}, {"off", true, "ERROR: VESK_ARM7_DECODED=off" + unknown},
      {"off", true, ""},  // built again: told already
  };
  for (const Case& c : cases) {
    if (c.value) {
      setenv("VESK_ARM7_DECODED", c.value, 1);
    } else {
      unsetenv("VESK_ARM7_DECODED");
    }
    testing::internal::CaptureStderr();
    Board b;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.told) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(b.board->arm7().use_decoded, c.decoded) << (c.value ? c.value : "(unset)");
  }
  unsetenv("VESK_ARM7_DECODED");
}

// A trace file that opens but takes no byte (a link to /dev/full: a full
// disk) fails once its lines are written out: told once, with its name, when
// the board is asked, and the sound runs on.
TEST(SoundBoard, ATraceFileThatCannotBeWrittenIsToldOnceWhenAsked) {
  test::TempDir dir;
  const std::string base = dir.file("full");
  std::filesystem::create_symlink("/dev/full", base + "-m.txt");
  setenv("VESK_ARM7_TRACE", base.c_str(), 1);
  Board b(0);
  unsetenv("VESK_ARM7_TRACE");
  ASSERT_NE(b.board->arm7().trace, nullptr);
  b.program({0xE2800001, 0xEAFFFFFD});  // add r0, r0, #1; b 0
  b.release_arm();
  testing::internal::CaptureStderr();
  b.board->run(4);
  EXPECT_TRUE(b.board->trace_failed());
  EXPECT_TRUE(b.board->trace_failed());
  b.board->run(4);
  EXPECT_GT(b.board->arm7().r[0], 100u);
  b.board.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: VESK_ARM7_TRACE: cannot write '" + base + "-m.txt'\n");
}

// A board with a looping channel through the filter, the DSP and the ARM7.
void busy(Board& b) {
  b.program({0xE2833001, 0xEAFFFFFD});  // add r3, r3, #1; b 0
  std::vector<int16_t> tone(64);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t((i * 977) % 20000 - 10000);
  std::memcpy(&b.wave[0x10000], tone.data(), 128);
  b.sh4_write(0x702800, 2, 15);
  b.sh4_write(0x700004, 2, 0x0000);
  b.sh4_write(0x700000, 2, 0x0001);
  b.sh4_write(0x70000C, 2, 64);
  b.sh4_write(0x700010, 2, 20 | 10 << 6);
  b.sh4_write(0x700018, 2, 0x1F3);
  b.sh4_write(0x70001C, 2, 0x0A00 | 2 << 8 | 3 << 5 | 2 << 3 | 3);
  b.sh4_write(0x700020, 2, 0xF0);
  b.sh4_write(0x700024, 2, 0x0D05);
  for (uint32_t k = 0; k < 5; ++k) b.sh4_write(0x70002C + 4 * k, 2, 0x0800 + 0x400 * k);
  b.sh4_write(0x700040, 2, 0x1F1F);
  b.sh4_write(0x700000, 2, 0xC201);
  b.sh4_write(0x703000, 2, 0x4000);
  b.sh4_write(0x703200, 2, 0x4000);  // the DSP's memory at 0x8000
  b.sh4_write(0x703404, 2, 0x8000 | 1 << 13 | 0x20 << 7);
  b.sh4_write(0x703408, 2, 0x0002);
  b.sh4_write(0x703418, 2, 0x1000 | 0x8000 | 0x4000);
  b.sh4_write(0x702000, 2, 0x0F08);
  b.sh4_write(0x70289C, 2, 0x40);
  b.sh4_write(0x702890, 2, 0x0180);
  b.release_arm();
  b.board->run(300);
}

TEST(SoundBoard, SaveLoadSaveIsByteIdenticalAndRunsOnAlike) {
  Board a;
  busy(a);
  SoundBoardState first{};
  a.board->save_state(first);
  Board b(0);
  b.wave = a.wave;
  ASSERT_TRUE(b.board->check_state(first));
  b.board->load_state(first);
  SoundBoardState second{};
  b.board->save_state(second);
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
  a.board->samples().clear();
  a.board->run(500);
  b.board->run(500);
  EXPECT_EQ(a.board->samples(), b.board->samples());
  EXPECT_EQ(a.board->arm7().r[3], b.board->arm7().r[3]);
  // The channel sounded.
  int16_t peak = 0;
  for (int16_t s : a.board->samples()) peak = std::max<int16_t>(peak, int16_t(std::abs(s)));
  EXPECT_GT(peak, 100);
}

TEST(SoundBoard, LoadRefusesValuesThatIndexOrBoundLoops) {
  Board a;
  busy(a);
  SoundBoardState good{};
  a.board->save_state(good);
  using Spoil = void (*)(SoundBoardState&);
  const Spoil spoils[] = {
      [](SoundBoardState& s) { s.sample_remainder = 44'100; },
      [](SoundBoardState& s) { s.arm7_cycle_carry = uint32_t(-100'000); },
      [](SoundBoardState& s) { s.arm7_registers[0x24] = 0x05; },  // no such mode
      [](SoundBoardState& s) { s.arm7_registers[0x24] = 0x33; },  // Thumb
      [](SoundBoardState& s) { s.timer_prescale[1] = 0; },
      [](SoundBoardState& s) { s.clock_samples = 44'100; },
      [](SoundBoardState& s) { s.channels[3][32] = 4; },                     // envelope state
      [](SoundBoardState& s) { s.channels[0][44] = 9; },                     // filter-envelope state
      [](SoundBoardState& s) { std::memset(&s.channels[0][40], 0xFF, 4); },  // filter value
      [](SoundBoardState& s) { std::memset(&s.channels[0][0], 0xFF, 4); },   // phase
      [](SoundBoardState& s) { std::memset(&s.channels[0][16], 0x7F, 4); },  // ADPCM step
      [](SoundBoardState& s) { std::memset(&s.dsp[0], 0x7F, 4); },           // TEMP
  };
  for (size_t i = 0; i < std::size(spoils); ++i) {
    SoundBoardState bad = good;
    spoils[i](bad);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(a.board->check_state(bad)) << i;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: "), std::string::npos) << i;
  }
  EXPECT_TRUE(a.board->check_state(good));
}

}  // namespace
}  // namespace vesk

// The AICA's synthesis against values worked out by hand from the chip's
// arithmetic: fetch and loops, interpolation, level factors, pan, the filter's
// coefficients and settling, ADPCM, envelope steps, and the effect DSP.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sound/aica.h"

namespace vesk {
namespace {

struct QuietHost final : AicaHost {
  void set_fiq(bool) override {}
  void hold_arm(bool) override {}
  void set_interrupt(bool) override {}
};

class AicaSynth : public ::testing::Test {
 protected:
  static constexpr uint32_t kData = 0x1000;

  AicaSynth() : wave(0x800000, 0) {
    aica.host = &host;
    aica.wave = wave.data();
    aica.wave_size = uint32_t(wave.size());
    aica.view.bytes = wave.data();
    aica.reset(false);
    aica.write_register(0x2800, 2, 15);  // master volume 15
  }
  void set(uint32_t channel, uint32_t offset, uint32_t value) {
    aica.write_register(channel * 0x80 + offset, 2, value);
  }
  void put16(uint32_t address, std::vector<int16_t> samples) {
    for (size_t i = 0; i < samples.size(); ++i) std::memcpy(&wave[address + 2 * i], &samples[i], 2);
  }
  // Channel 0: 16-bit PCM at kData, one sample per output sample, filter and
  // level off, direct send 15 at pan 0; `word0` adds loop enable or format.
  void plain_channel(uint32_t loop_start, uint32_t loop_end, uint32_t word0 = 0x200, uint32_t level = 0x60) {
    set(0, 0x04, kData);
    set(0, 0x08, loop_start);
    set(0, 0x0C, loop_end);
    set(0, 0x14, 0x3C00);  // key rate scaling off
    set(0, 0x28, level);
    set(0, 0x24, 0x0F00);
    set(0, 0x00, 0xC000 | word0);
  }
  int16_t sample() {
    aica.view.mask = aica.mask();
    aica.make_sample();
    aica.advance();
    return aica.output[0];
  }
  std::vector<int16_t> samples(int n) {
    std::vector<int16_t> out;
    for (int i = 0; i < n; ++i) out.push_back(sample());
    return out;
  }

  std::vector<uint8_t> wave;
  QuietHost host;
  Aica aica;
};

TEST_F(AicaSynth, LoopRepeatsSamplesAndFlagsEachWrap) {
  put16(kData, {100, 200, 300, 400, 999});
  plain_channel(0, 4);
  EXPECT_EQ(samples(4), (std::vector<int16_t>{100, 200, 300, 400}));
  EXPECT_TRUE(aica.channels[0].loop_end);
  aica.channels[0].loop_end = 0;
  EXPECT_EQ(samples(4), (std::vector<int16_t>{100, 200, 300, 400}));
  EXPECT_TRUE(aica.channels[0].loop_end);
  EXPECT_EQ(aica.output[1], 400);  // pan 0: both sides
}

TEST_F(AicaSynth, WithoutLoopEnableTheChannelStopsAfterItsLastSample) {
  put16(kData, {100, 200, 300, 400, 999});
  plain_channel(0, 4, 0);
  EXPECT_EQ(samples(6), (std::vector<int16_t>{100, 200, 300, 400, 0, 0}));
  EXPECT_EQ(aica.channels[0].envelope_level, 0x1FFFu);
  EXPECT_TRUE(aica.channels[0].loop_end);
  EXPECT_FALSE(aica.channels[0].playing);
}

TEST_F(AicaSynth, EightBitSamplesAndHalfStepInterpolation) {
  wave[kData] = 0x10;
  wave[kData + 1] = 0xF0;
  plain_channel(0, 2, 0x200 | 0x80);
  EXPECT_EQ(samples(2), (std::vector<int16_t>{0x1000, -0x1000}));
  // Octave -1: half a sample per output sample, halfway between 0 and 1000.
  aica.reset(false);
  aica.write_register(0x2800, 2, 15);
  put16(kData, {0, 1000, 1000});
  set(0, 0x18, 0xF << 11);
  plain_channel(0, 3);
  EXPECT_EQ(samples(3), (std::vector<int16_t>{0, 500, 1000}));
}

TEST_F(AicaSynth, LevelFactorsFromEnvelopeAndTotalLevel) {
  put16(kData, {1000, 1000});
  struct Case {
    uint32_t envelope, total_level;
    int16_t out;
  };
  for (const Case& c : {Case{0, 0, 1000}, Case{64, 0, 500}, Case{0, 16, 500}, Case{32, 0, 750},
                        Case{0x280, 0, 0}, Case{0x3BF, 0, 0}}) {
    aica.reset(false);
    aica.write_register(0x2800, 2, 15);
    plain_channel(0, 2, 0x200, 0x20 | c.total_level << 8);
    aica.channels[0].envelope_level = c.envelope;
    aica.channels[0].envelope_state = 2;  // decay 2 at rate 0: the level stays
    EXPECT_EQ(sample(), c.out) << c.envelope << " " << c.total_level;
  }
  // 0x280 attenuates by 2^-10: 16000 >> 10 = 15, then / 16 -> 0 at the output.
  EXPECT_EQ(aica.channels[0].envelope_level, 0x3BFu);
}

TEST_F(AicaSynth, PanMutesOneSideAndMonoIgnoresIt) {
  put16(kData, {1000, 1000});
  struct Case {
    uint32_t pan;
    bool mono;
    int16_t left, right;
  };
  for (const Case& c : {Case{0, false, 1000, 1000}, Case{15, false, 0, 1000}, Case{31, false, 1000, 0},
                        Case{2, false, 500, 1000}, Case{18, false, 1000, 500}, Case{15, true, 1000, 1000}}) {
    aica.reset(false);
    aica.write_register(0x2800, 2, 15 | (c.mono ? 0x8000 : 0));
    plain_channel(0, 2);
    set(0, 0x24, 0x0F00 | c.pan);
    sample();
    EXPECT_EQ(aica.output[0], c.left) << c.pan;
    EXPECT_EQ(aica.output[1], c.right) << c.pan;
  }
}

TEST_F(AicaSynth, MasterVolumeAndSendLevelAttenuateInThreeDecibelSteps) {
  put16(kData, {1000, 1000});
  struct Case {
    uint32_t master, send;
    int16_t out;
  };
  for (const Case& c :
       {Case{15, 15, 1000}, Case{14, 15, 750}, Case{13, 15, 500}, Case{15, 13, 500}, Case{0, 15, 5}}) {
    aica.reset(false);
    aica.write_register(0x2800, 2, c.master);
    plain_channel(0, 2);
    set(0, 0x24, c.send << 8);
    EXPECT_EQ(sample(), c.out) << c.master << " " << c.send;
  }
}

TEST_F(AicaSynth, FilterPassesByAtQFourWithAllLevelsOpen) {
  put16(kData, {1000, 1000});
  plain_channel(0, 2, 0x200, 0x40 | 4);  // filter on, Q 4
  for (uint32_t k = 0; k < 5; ++k) set(0, 0x2C + 4 * k, 0x1FFF);
  set(0, 0x00, 0xC200);  // key again with the levels set (the channel released first)
  EXPECT_EQ(samples(3), (std::vector<int16_t>{1000, 1000, 1000}));
  EXPECT_EQ(aica.channels[0].filter_key, ~uint64_t{0});  // never built
}

TEST_F(AicaSynth, FilterCoefficientsAndSettlingAtTheNegativeOfTheInput) {
  put16(kData, {1000, 1000});
  set(0, 0x2C, 0x1FFF);  // cutoff; level 1 shut so it is not passed by
  plain_channel(0, 2, 0x200, 0x40 | 4);
  sample();
  const AicaChannel& ch = aica.channels[0];
  EXPECT_EQ(ch.filter_key, (uint64_t{0x1FFF} << 5) | 4);
  // m = 1023, e = 15: a = 1023 x 127 x 2^13, g = 1023 x 2^20.
  EXPECT_EQ(ch.a, 1'064'312'832);
  EXPECT_EQ(ch.b1, 10'477'568);
  EXPECT_EQ(ch.b2, 1'048'576);
  int16_t last = 0;
  for (int i = 0; i < 200; ++i) last = sample();
  EXPECT_NEAR(last, -1000, 1);
  // Q 0 raises g by half: another key, new coefficients.
  set(0, 0x28, 0x40 | 0);
  sample();
  EXPECT_EQ(ch.filter_key, uint64_t{0x1FFF} << 5);
  EXPECT_EQ(ch.b2, 1'073'741'824 - 1'072'693'248 - 536'346'624);
}

TEST(AdpcmStep, DecodesAndAdaptsTheStep) {
  struct Case {
    uint32_t nibble;
    int32_t previous, step, sample, new_step;
  };
  for (const Case& c : {Case{7, 0, 127, 238, 304}, Case{0xF, 0, 127, -238, 304}, Case{4, 10, 127, 152, 152},
                        Case{0, 0, 0x6000, 3072, 22080}, Case{7, 100, 0x6000, 32767, 0x6000},
                        Case{0xF, -32000, 0x6000, -32768, 0x6000}, Case{0, 5, 127, 20, 127}}) {
    int32_t step = c.step;
    EXPECT_EQ(adpcm_step(c.nibble, c.previous, step), c.sample) << c.nibble;
    EXPECT_EQ(step, c.new_step) << c.nibble;
  }
}

TEST_F(AicaSynth, AdpcmLoopRepeatsInFormatTwoAndRunsOnInFormatThree) {
  // Every nibble 7: the wave keeps rising, so a restored loop shows.
  for (uint32_t i = 0; i < 8; ++i) wave[kData + i] = 0x77;
  auto play = [&](uint32_t format, uint32_t loop_end) {
    aica.reset(false);
    aica.write_register(0x2800, 2, 15);
    std::vector<std::pair<uint32_t, int32_t>> seen;
    plain_channel(2, loop_end, 0x200 | format << 7);
    for (int i = 0; i < 12; ++i) {
      seen.emplace_back(aica.channels[0].position, aica.channels[0].current);
      sample();
    }
    return seen;
  };
  const auto two = play(2, 6);
  // Positions 0..5, then 2..5 again with the same values.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(two[2 + i].first, uint32_t(2 + i));
    EXPECT_EQ(two[6 + i].first, uint32_t(2 + i));
    EXPECT_EQ(two[6 + i].second, two[2 + i].second) << i;
  }
  // Format 3 rounds the loop end up to 8 and does not restore at the loop start.
  const auto three = play(3, 6);
  EXPECT_EQ(three[7].first, 7u);
  EXPECT_EQ(three[8].first, 2u);
  EXPECT_GT(three[8].second, three[2].second);
}

TEST_F(AicaSynth, EnvelopeStepsEitherSideOfRateFortyEight) {
  put16(kData, {0, 0});
  struct Case {
    uint32_t rate;    // release rate; q = 2 x rate with key rate scaling off
    uint32_t gained;  // over 16 samples from counter 0
  };
  for (const Case& c : {Case{23, 6}, Case{24, 8}, Case{25, 16}, Case{30, 64}, Case{5, 1}}) {
    aica.reset(false);
    plain_channel(0, 2);
    set(0, 0x14, 0x3C00 | c.rate);
    aica.channels[0].envelope_state = 3;
    aica.channels[0].envelope_level = 0x100;
    samples(16);
    EXPECT_EQ(aica.channels[0].envelope_level, 0x100u + c.gained) << c.rate;
  }
  // Attack at q 48: level - 1 - (level >> 4) on every even sample.
  aica.reset(false);
  plain_channel(0, 2);
  set(0, 0x10, 24);
  aica.channels[0].envelope_level = 0x280;
  sample();
  EXPECT_EQ(aica.channels[0].envelope_level, 0x280u - 1 - (0x280u >> 4));
  sample();
  EXPECT_EQ(aica.channels[0].envelope_level, 0x280u - 1 - (0x280u >> 4));
  EXPECT_EQ(aica.channels[0].envelope_state, 0);
}

TEST_F(AicaSynth, AttackReachesDecayOneThenDecayTwoThenReleaseStops) {
  put16(kData, {0, 0});
  plain_channel(0, 2);
  set(0, 0x10, 31 | 31 << 6);          // attack and decay 1 at the top rate
  set(0, 0x14, 0x3C00 | 4 << 5 | 31);  // decay level 4, release 31
  for (int i = 0; i < 200 && aica.channels[0].envelope_state == 0; ++i) sample();
  EXPECT_EQ(aica.channels[0].envelope_state, 1);
  EXPECT_EQ(aica.channels[0].envelope_level, 0u);
  for (int i = 0; i < 200 && aica.channels[0].envelope_state == 1; ++i) sample();
  EXPECT_EQ(aica.channels[0].envelope_state, 2);
  EXPECT_EQ(aica.channels[0].envelope_level >> 5, 4u);
  set(0, 0x00, 0x8200);  // key off, still looping
  int released = 0;
  while (released < 400 && aica.channels[0].envelope_level != 0x1FFF) {
    sample();
    ++released;
  }
  // From 128 past 0x3BF by 8 on every other sample.
  EXPECT_NEAR(released, 2 * 104, 1);
  EXPECT_EQ(aica.channels[0].envelope_level, 0x1FFFu);
  EXPECT_FALSE(aica.channels[0].playing);
}

TEST(AicaFloat, WordsOfTheDspMemory) {
  struct Case {
    int32_t value;
    uint32_t word;
    int32_t back;
  };
  for (const Case& c :
       {Case{0x400000, 0x0000, 0x400000}, Case{-1, 0xE7FF, -1}, Case{0x123456, 0x111A, 0x123400},
        Case{-0x123456, 0x96E5, -0x123600}, Case{0, 0x6000, 0}, Case{0x7FFFFF, 0x07FF, 0x7FF800}}) {
    EXPECT_EQ(aica_to_float(c.value), c.word) << c.value;
    EXPECT_EQ(aica_from_float(c.word), c.back) << c.value;
  }
}

class AicaDspTest : public AicaSynth {
 protected:
  void step(uint32_t t, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    aica.write_register(0x3400 + 16 * t, 2, w0);
    aica.write_register(0x3404 + 16 * t, 2, w1);
    aica.write_register(0x3408 + 16 * t, 2, w2);
    aica.write_register(0x340C + 16 * t, 2, w3);
  }
};

TEST_F(AicaDspTest, DecodeKeepsTheFirstZeroStepAfterEachRun) {
  step(0, 0, 0x8000, 0, 0);
  step(5, 0, 0, 0x4000, 0);
  ASSERT_EQ(aica.step_count, 4u);
  EXPECT_EQ(aica.program[0].step, 0);
  EXPECT_EQ(aica.program[1].step, 1);
  EXPECT_EQ(aica.program[2].step, 5);
  EXPECT_EQ(aica.program[3].step, 6);
  EXPECT_TRUE(aica.program[2].flags & AicaDspStep::kMemory);
  step(0, 0, 0, 0, 0);
  step(5, 0, 0, 0, 0);
  EXPECT_EQ(aica.step_count, 0u);
}

TEST_F(AicaDspTest, EffectOutputTakesTheAccumulatorThroughTheNextStep) {
  put16(kData, {1000, 1000});
  plain_channel(0, 2);
  set(0, 0x24, 0);                                   // no direct send
  set(0, 0x20, 0xF0);                                // effect send 15 into mixer 0
  aica.write_register(0x3000, 2, 0x7FF8);            // coefficient 4095
  step(0, 0, 0x8000 | 1 << 13 | 0x20 << 7, 0x2, 0);  // ACC = MIXS0 x coef
  step(1, 0, 0, 0x1000 | 3 << 8, 0);                 // EFREG3 = that ACC, shifted
  aica.write_register(0x2000 + 4 * 3, 2, 0x0F00);    // effect output 3, level 15, pan 0
  // 256,000 x 4095 >> 12 = 255,937; >> 8 = 999.
  EXPECT_EQ(sample(), 999);
  EXPECT_EQ(aica.dsp.efreg[3], 999);
  EXPECT_EQ(aica.dsp.mdec, -1);
  // The same through the other output slots' pan: 15 mutes the left.
  aica.write_register(0x2000 + 4 * 3, 2, 0x0F0F);
  EXPECT_EQ(sample(), 0);
  EXPECT_EQ(aica.output[1], 999);
}

TEST_F(AicaDspTest, MemoryWritesOnOddStepsReadBackThroughTheRing) {
  put16(kData, {1000, 1000});
  plain_channel(0, 2);
  set(0, 0x24, 0);
  set(0, 0x20, 0xF0);
  aica.write_register(0x2804, 2, 0x100);  // ring base 0x80000
  aica.write_register(0x3000, 2, 0x7FF8);
  aica.write_register(0x3200, 2, 0x10);  // memory address 0: word 0x10
  aica.write_register(0x3204, 2, 0x40);  // memory address 1: word 0x40
  step(0, 0, 0x8000 | 1 << 13 | 0x20 << 7, 0x2, 0);
  step(1, 0, 0, 0x8000 | 0x4000, 0x8000);           // write SHIFTED >> 8, table addressing
  step(2, 0, 0, 0x8000 | 0x4000, 0x8000 | 1 << 9);  // even step: no access
  step(3, 0, 0, 0x8000 | 0x2000, 0x8000);           // read into ring[(3 + 2) & 3]
  step(5, 0, 0x40, 0, 0);                           // MEMS0 = ring[5 & 3]
  sample();
  EXPECT_EQ(wave[0x80020] | wave[0x80021] << 8, 999);
  EXPECT_EQ(wave[0x80080] | wave[0x80081] << 8, 0);
  EXPECT_EQ(aica.dsp.read_ring[1], 999 * 256);
  EXPECT_EQ(aica.dsp.mems[0], 999 * 256);
}

TEST_F(AicaDspTest, YRegisterLoadComesAfterTheMultiplicandIsChosen) {
  aica.dsp.y = 0x800 << 11;  // Y >> 11 = 0x800
  aica.dsp.mems[1] = 0x1000;
  aica.dsp.temp[0] = 0x2000;
  // X = TEMP[0], Y select 2 (Y >> 11), Y register load from MEMS1; the next
  // step keeps the product in TEMP[5].
  step(0, 0, 2 << 13 | 1 << 7, 0x8 | 0x2, 0);
  step(1, 0x100 | 5 << 1, 0, 0, 0);
  sample();
  EXPECT_EQ(aica.dsp.temp[5], (0x2000 * 0x800) >> 12);
  EXPECT_EQ(aica.dsp.y, 0x1000);
}

}  // namespace
}  // namespace vesk

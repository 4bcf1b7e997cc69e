// Sound out: the Hikaru and Gaelco mixes against vectors worked out apart
// from the core (sound_vectors.py), the woofer filter, send_audio's hand-over
// to a frontend that takes part or none of a frame, and the shared buffer of
// the frontend's audio thread.

#include "libretro/sound_out.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "libretro/frontend.h"
#include "libretro/libretro_extra.h"
#include "linked_core.h"
#include "stand_ins.h"

namespace vesk {
namespace {

#include "sound_vectors.inc"

// ---- Levels and mixes ----

TEST(LevelGain, EveryOfferedLevelGivesTheWorkedOutGain) {
  for (const GainVector& v : kGainVectors) EXPECT_EQ(level_gain(v.db), v.gain) << v.db;
  EXPECT_EQ(level_gain(0), 32768);
  EXPECT_EQ(level_gain(12), 130452);
}

TEST(LevelGain, AGainOnAHalfRoundsAwayFromZero) {
  ASSERT_GT(std::size(kHalfGainVectors), 0u);
  for (const GainVector& v : kHalfGainVectors) {
    EXPECT_EQ(std::pow(10.0, v.db / 20) * 32768, double(v.gain) - 0.5) << v.db;  // an exact half
    EXPECT_EQ(level_gain(v.db), v.gain) << v.db;
  }
}

TEST(ScaleSample, ShiftsArithmeticallyAndLimitsTo16Bits) {
  EXPECT_EQ(scale_sample(-1, 32768), -1);
  EXPECT_EQ(scale_sample(-1, 16384), -1);  // -0.5 rounds toward minus infinity in a shift
  EXPECT_EQ(scale_sample(1, 16384), 0);
  EXPECT_EQ(scale_sample(20000, 130452), 32767);
  EXPECT_EQ(scale_sample(-20000, 130452), -32768);
}

TEST(HikaruMix, EachModeAndLevelGivesTheWorkedOutStream) {
  for (const MixVector& v : kHikaruVectors) {
    std::vector<int16_t> out = {7, 7, 7};  // emptied first
    const uint32_t channels =
        mix_hikaru(v.mode, v.multichannel, level_gain(v.db), kHikaruBoard0, kHikaruBoard1, out);
    EXPECT_EQ(channels, v.channels) << v.mode << " " << v.db;
    EXPECT_EQ(out, v.out) << v.mode << " " << v.multichannel << " " << v.db;
  }
}

TEST(HikaruMix, TheSumIsLimitedOnceNotBoardOnesShareFirst) {
  // Board 1 at +12 dB would be 79,622 alone; added to -30,000 that is
  // 49,622, limited to 32,767 (limiting the share first would give 2,767).
  std::vector<int16_t> out;
  mix_hikaru("mix", false, 130452, std::vector<int16_t>{-30000, 0}, std::vector<int16_t>{20000, 0}, out);
  EXPECT_EQ(out, (std::vector<int16_t>{32767, 0}));
  // A board 1 with no samples at all is silence.
  mix_hikaru("mix", false, 130452, std::vector<int16_t>{-30000, 12}, std::vector<int16_t>{}, out);
  EXPECT_EQ(out, (std::vector<int16_t>{-30000, 12}));
  mix_hikaru("quad", true, 130452, std::vector<int16_t>{1, 2, 3}, std::vector<int16_t>{}, out);
  EXPECT_EQ(out, (std::vector<int16_t>{1, 2, 0, 0}));  // a trailing half frame is not a frame
}

TEST(GaelcoMix, EachModeGivesTheWorkedOutStreamWithTheFilterKeptAcrossFrames) {
  for (const MixVector& v : kGaelcoVectors) {
    WooferFilter filter;
    filter.design(120);
    std::vector<int16_t> all, out, woofer;
    uint32_t channels = 0;
    for (int frame = 0; frame < 3; ++frame) {
      channels = mix_gaelco(v.mode, v.multichannel, level_gain(v.db), filter, kGaelcoMain[frame],
                            kGaelcoSecond[frame], woofer, out);
      EXPECT_EQ(woofer.size(), kGaelcoSecond[frame].size()) << v.mode;
      all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_EQ(channels, v.channels) << v.mode;
    EXPECT_EQ(all, v.out) << v.mode << " " << v.multichannel << " " << v.db;
    // The filter runs only in the modes that play it.
    const bool filtered = std::string_view(v.mode) == "option" || std::string_view(v.mode) == "mix" ||
                          (std::string_view(v.mode) == "quad" && !v.multichannel);
    EXPECT_EQ(filter.x1 != 0, filtered) << v.mode << " " << v.multichannel;
  }
}

TEST(GaelcoMix, TheRearChannelsCarryTheUnfilteredWooferAtItsLevel) {
  WooferFilter filter;
  filter.design(120);
  std::vector<int16_t> out, woofer;
  mix_gaelco("quad", true, level_gain(-6), filter, std::vector<int16_t>{100, 200, 300, 400},
             std::vector<int16_t>{10000, 5, -10000, 5}, woofer, out);
  // 10,000 x 16,423 >> 15 = 5,011; -10,000 gives -5,012.
  EXPECT_EQ(out, (std::vector<int16_t>{100, 200, 5011, 5011, 300, 400, -5012, -5012}));
  EXPECT_EQ(woofer, (std::vector<int16_t>{5011, 5011, -5012, -5012}));
}

// ---- The woofer filter ----

TEST(WooferFilter, The120HzDesignHasTheButterworthCoefficients) {
  WooferFilter f;
  f.design(120);
  EXPECT_DOUBLE_EQ(f.b0, 0.00013461001265551405);
  EXPECT_DOUBLE_EQ(f.b1, 0.0002692200253110281);
  EXPECT_DOUBLE_EQ(f.b2, 0.00013461001265551405);
  EXPECT_DOUBLE_EQ(f.a1, -1.9669160329571955);
  EXPECT_DOUBLE_EQ(f.a2, 0.9674544730078176);
  std::vector<int16_t> step;
  for (size_t k = 0; k < kFilterStep.size(); ++k) step.push_back(filter_sample(f, 32767));
  EXPECT_EQ(step, kFilterStep);
}

TEST(WooferFilter, OffAndCutOffsAtHalfTheRatePassEverythingThrough) {
  for (double hz : {0.0, -5.0, 16113.5, 20000.0}) {
    WooferFilter f;
    f.design(hz);
    EXPECT_EQ(f.b0, 1.0) << hz;
    EXPECT_EQ(f.b1 + f.b2 + f.a1 + f.a2, 0.0) << hz;
    for (int16_t x : {int16_t(-32768), int16_t(-1), int16_t(0), int16_t(12345), int16_t(32767)})
      EXPECT_EQ(filter_sample(f, x), x) << hz;
  }
  WooferFilter below;
  below.design(16113);  // just below half of 32,227 Hz: a real filter
  EXPECT_NE(below.b0, 1.0);
}

TEST(WooferFilter, OutputsRoundHalfAwayFromZeroAndAreLimited) {
  WooferFilter f;
  f.b0 = 0.5;  // a halving filter with no memory
  const std::pair<int16_t, int16_t> cases[] = {{5, 3}, {-5, -3}, {3, 2}, {-3, -2}, {1, 1}, {-1, -1}, {4, 2}};
  for (const auto& [in, expected] : cases) EXPECT_EQ(filter_sample(f, in), expected) << in;
  f.b0 = 4;
  EXPECT_EQ(filter_sample(f, 10000), 32767);
  EXPECT_EQ(filter_sample(f, -10000), -32768);
}

TEST(WooferFilter, ReadingOptionsKeepsItsStateUnlessTheCutOffChanges) {
  testfe::Config config;
  config.variables["vesk_atvtrack_woofer_cutoff"] = "120";
  testfe::TestFrontend fe(config);
  fe.use(test::linked_core_api());
  fe.attach();
  CoreSettings s;
  read_options(s, "atvtrack");
  EXPECT_EQ(s.woofer.cutoff, 120);
  for (int k = 0; k < 10; ++k) filter_sample(s.woofer, 20000);
  const double y1 = s.woofer.y1;
  ASSERT_NE(y1, 0);
  read_options(s, "atvtrack");  // the same cut-off: the filter runs on without a click
  EXPECT_EQ(s.woofer.y1, y1);
  EXPECT_EQ(s.woofer.x1, 20000);
  fe.config.variables["vesk_atvtrack_woofer_cutoff"] = "80";
  read_options(s, "atvtrack");
  EXPECT_EQ(s.woofer.cutoff, 80);
  EXPECT_EQ(s.woofer.x1 + s.woofer.x2 + s.woofer.y1 + s.woofer.y2, 0.0);
  fe.config.variables["vesk_atvtrack_woofer_cutoff"] = "off";
  read_options(s, "atvtrack");
  EXPECT_EQ(s.woofer.cutoff, 0);
  EXPECT_EQ(s.woofer.b0, 1.0);
}

// ---- Through the frame loop ----

TEST(MixSound, AGaelcoFramesTwoPairsReachTheFrontendByTheSoundMode) {
  // The stand-in's main pair holds the frame's number, its second pair the
  // number negated; the filter is off, so the woofer is that channel as it is.
  struct Case {
    const char* mode;
    bool offer_multichannel;
    unsigned channels, layout;
    std::vector<int16_t> first_frame;  // of the second board frame
  };
  const Case cases[] = {
      {"main", false, 2, 0, {2, 2}}, {"option", false, 2, 0, {-2, -2}},     {"mix", false, 2, 0, {0, 0}},
      {"quad", false, 2, 0, {0, 0}}, {"quad", true, 4, 51, {2, 2, -2, -2}}, {"mix", true, 2, 3, {0, 0}},
  };
  for (const Case& c : cases) {
    testfe::Config config;
    config.offer_multichannel = c.offer_multichannel;
    testfe::TestFrontend fe(config);
    fe.use(test::linked_core_api());
    fe.attach();
    test::BoardLog log;
    set_gaelco_drawing_factory(
        [&] { return std::make_unique<test::StandInGaelcoDrawing>(fe.timeline, log); });
    auto core = std::make_unique<LibretroCore>();
    core->game.emplace();
    core->game->name = "atvtrack";
    core->game->mach = "atvtrack";
    core->threaded = false;
    core->gaelco = std::make_unique<test::StandInGaelco>(log);
    core->panel.set_controls(*core->game);
    core->context_ready = true;
    core->settings.sound_mode = c.mode;
    core->settings.woofer.design(0);
    make_current(std::move(core));
    // As a load asks for it.
    multichannel_audio() = {};
    if (!environment(kRetroEnvironmentGetMultichannelAudio, &multichannel_audio())) multichannel_audio() = {};
    start_board_thread(*current_core());
    fe.run_frames(2);
    ASSERT_EQ(fe.audio_calls.size(), 2u) << c.mode;
    const testfe::TestFrontend::AudioCall& call = fe.audio_calls[1];
    EXPECT_EQ(call.channels, c.channels) << c.mode << " " << c.offer_multichannel;
    EXPECT_EQ(call.layout, c.layout) << c.mode << " " << c.offer_multichannel;
    EXPECT_EQ(call.samples.size(), 543u * c.channels) << c.mode;
    EXPECT_EQ(std::vector<int16_t>(call.samples.begin(), call.samples.begin() + std::ptrdiff_t(c.channels)),
              c.first_frame)
        << c.mode << " " << c.offer_multichannel;
    fe.api().unload_game();
    fe.api().deinit();
    set_gaelco_drawing_factory(nullptr);
  }
}

// ---- send_audio ----

// A frontend's batch and multi-channel functions that take a scripted
// number of frames per call.
struct Taker {
  static inline std::vector<size_t> script;  // frames taken per call; empty: all
  static inline std::vector<std::vector<int16_t>> calls;
  static inline std::vector<std::pair<unsigned, unsigned>> shapes;  // channels, layout
  static size_t take(const int16_t* samples, size_t frames, unsigned channels) {
    calls.emplace_back(samples, samples + frames * channels);
    if (script.empty()) return frames;
    const size_t taken = script.front();
    script.erase(script.begin());
    return std::min(taken, frames);
  }
  static size_t batch(const int16_t* samples, size_t frames) {
    shapes.emplace_back(2, 0);  // a batch is always stereo
    return take(samples, frames, 2);
  }
  static size_t multichannel(const int16_t* samples, size_t frames, unsigned channels, unsigned layout) {
    shapes.emplace_back(channels, layout);
    return take(samples, frames, channels);
  }
  static void clear() {
    script.clear();
    calls.clear();
    shapes.clear();
  }
};

struct SendAudio : ::testing::Test {
  LibretroCore core;
  void SetUp() override {
    Taker::clear();
    frontend().audio_sample_batch = Taker::batch;
    multichannel_audio() = {};
  }
  void TearDown() override {
    frontend().audio_sample_batch = nullptr;
    forget_multichannel_audio();
  }
};

TEST_F(SendAudio, AFrontendTakingPartOfTheFrameGetsTheRestInFurtherCalls) {
  core.samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // five frames and a half
  Taker::script = {2, 1, 5};
  send_audio(core);
  EXPECT_EQ(Taker::calls, (std::vector<std::vector<int16_t>>{
                              {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {5, 6, 7, 8, 9, 10}, {7, 8, 9, 10}}));
  EXPECT_EQ(core.samples.size(), 10u);  // the trailing half frame dropped
}

TEST_F(SendAudio, AResultOfZeroDropsTheRestOfTheFrame) {
  core.samples = {1, 2, 3, 4, 5, 6};
  Taker::script = {1, 0, 2};
  send_audio(core);
  EXPECT_EQ(Taker::calls.size(), 2u);
  EXPECT_EQ(Taker::script, std::vector<size_t>{2});  // never asked again this frame
}

TEST_F(SendAudio, FourChannelsGoToTheMultiChannelFunctionWithTheQuadLayout) {
  multichannel_audio().write = Taker::multichannel;
  core.channels = 4;
  core.samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Taker::script = {1, 1};
  send_audio(core);
  EXPECT_EQ(Taker::calls, (std::vector<std::vector<int16_t>>{{1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8}}));
  EXPECT_EQ(Taker::shapes, (std::vector<std::pair<unsigned, unsigned>>{{4, 51}, {4, 51}}));
  core.channels = 2;
  core.samples = {1, 2};
  send_audio(core);
  EXPECT_EQ(Taker::shapes.back(), (std::pair<unsigned, unsigned>{2, 3}));
}

TEST_F(SendAudio, WithoutAnyFunctionNothingIsSent) {
  frontend().audio_sample_batch = nullptr;
  core.samples = {1, 2, 3, 4};
  send_audio(core);
  EXPECT_TRUE(Taker::calls.empty());
}

// ---- The audio thread's buffer ----

std::atomic<int> g_sleeps{0};
std::atomic<int64_t> g_slept_ns{0};
void counting_sleep(std::chrono::nanoseconds time) {
  ++g_sleeps;
  g_slept_ns += time.count();
}

struct AudioThread : SendAudio {
  void SetUp() override {
    SendAudio::SetUp();
    core.audio_thread = true;
    reset_audio_buffer();
    g_sleeps = 0;
    g_slept_ns = 0;
    set_audio_sleep(counting_sleep);
  }
  void TearDown() override {
    set_audio_sleep(nullptr);
    reset_audio_buffer();
    SendAudio::TearDown();
  }
  void send_frames(size_t first, size_t count, uint32_t channels) {
    core.channels = channels;
    core.samples.clear();
    for (size_t k = 0; k < count; ++k)
      for (uint32_t c = 0; c < channels; ++c) core.samples.push_back(int16_t((first + k) % 30000));
    send_audio(core);
  }
};

TEST_F(AudioThread, TheBufferStopsAtOneSecondAndKeepsTheNewest) {
  send_frames(0, 30000, 2);
  send_frames(30000, 30000, 2);
  EXPECT_TRUE(Taker::calls.empty());  // nothing sent from the frontend's thread
  EXPECT_EQ(audio_buffer_frames(), kAudioBufferFrames);
  audio_callback();
  ASSERT_EQ(Taker::calls.size(), 1u);
  ASSERT_EQ(Taker::calls[0].size(), 2 * kAudioCallbackFrames);
  EXPECT_EQ(Taker::calls[0][0], int16_t(60000 - 44100));  // the oldest frames went
  EXPECT_EQ(Taker::calls[0][2], int16_t(60000 - 44100 + 1));
}

TEST_F(AudioThread, CallbacksHandOverAtMost1024FramesThenSleepTwoMillisecondsWhenEmpty) {
  send_frames(0, 2500, 2);
  for (int k = 0; k < 4; ++k) audio_callback();
  ASSERT_EQ(Taker::calls.size(), 3u);
  EXPECT_EQ(Taker::calls[0].size(), 2048u);
  EXPECT_EQ(Taker::calls[1].size(), 2048u);
  EXPECT_EQ(Taker::calls[2].size(), 2u * 452);
  EXPECT_EQ(Taker::calls[2][0], 2048);  // in order
  EXPECT_EQ(g_sleeps, 1);
  EXPECT_EQ(g_slept_ns, 2'000'000);
  audio_callback();
  EXPECT_EQ(Taker::calls.size(), 3u);
  EXPECT_EQ(g_sleeps, 2);
}

TEST_F(AudioThread, SwitchingBetweenTwoAndFourChannelsEmptiesTheBuffer) {
  multichannel_audio().write = Taker::multichannel;
  reset_audio_buffer();  // the functions are taken for the audio thread at each load
  send_frames(0, 100, 2);
  send_frames(100, 30, 4);
  EXPECT_EQ(audio_buffer_frames(), 30u);
  audio_callback();
  ASSERT_EQ(Taker::calls.size(), 1u);
  EXPECT_EQ(Taker::calls[0].size(), 120u);
  EXPECT_EQ(Taker::calls[0][0], 100);
  EXPECT_EQ(Taker::shapes[0], (std::pair<unsigned, unsigned>{4, 51}));
  send_frames(0, 10, 4);
  send_frames(0, 10, 2);
  EXPECT_EQ(audio_buffer_frames(), 10u);
}

TEST_F(AudioThread, FourChannelFramesAreNotHandedToAStereoBatch) {
  multichannel_audio().write = Taker::multichannel;
  reset_audio_buffer();
  send_frames(0, 10, 4);
  forget_multichannel_audio();  // unloaded while the buffer holds four-channel frames
  audio_callback();
  EXPECT_TRUE(Taker::calls.empty());
  EXPECT_EQ(audio_buffer_frames(), 0u);
}

TEST_F(AudioThread, TheAudioThreadRunsBesideFramesLoadsAndUnloads) {
  // The audio thread drains while the frontend's thread fills the buffer,
  // changes its functions and empties it. Every chunk it hands over holds
  // whole frames of one kind (all channels of a frame alike) in the order
  // they were sent.
  std::atomic<bool> done{false};
  std::thread audio([&] {
    while (!done) audio_callback();
  });
  size_t counter = 0;
  for (int k = 0; k < 300; ++k) {
    send_frames(counter, 735, (k / 50) % 2 ? 4 : 2);
    counter += 735;
    if (k % 10 == 0) {
      // Now and then the audio thread catches up.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (audio_buffer_frames() != 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    }
    if (k % 37 == 0) {
      multichannel_audio().write = k % 2 ? Taker::multichannel : nullptr;
      reset_audio_buffer();
    }
    if (k % 41 == 0) forget_multichannel_audio();
    if (k % 53 == 0) {
      frontend().audio_sample_batch = Taker::batch;
      publish_audio_functions();
    }
  }
  done = true;
  audio.join();
  ASSERT_FALSE(Taker::calls.empty());
  ASSERT_EQ(Taker::calls.size(), Taker::shapes.size());
  for (size_t c = 0; c < Taker::calls.size(); ++c) {
    const std::vector<int16_t>& call = Taker::calls[c];
    const unsigned channels = Taker::shapes[c].first;
    ASSERT_EQ(call.size() % channels, 0u);
    for (size_t f = 0; f < call.size() / channels; ++f) {
      for (unsigned ch = 1; ch < channels; ++ch) ASSERT_EQ(call[f * channels + ch], call[f * channels]) << c;
      if (f > 0) ASSERT_EQ(call[f * channels], (call[(f - 1) * channels] + 1) % 30000) << c;
    }
  }
}

}  // namespace
}  // namespace vesk

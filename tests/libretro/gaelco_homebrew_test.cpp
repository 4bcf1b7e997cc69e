// Homebrew Gaelco sets of both shapes through the whole front end (the core
// linked in, vesk-testfe's OpenGL mode on an EGL pbuffer): the set loads, its
// display comes on, its tone reaches the frontend at 32,227 Hz, a pad press
// reaches the program, the flash it
// writes is in kept.bin and back at the next load, and a state is saved and
// loaded (a damaged one refused, the game going on).

#include <gtest/gtest.h>
#include <libretro.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "common/byte_order.h"
#include "common/files.h"
#include "libretro/core.h"
#include "libretro/sound_out.h"
#include "linked_core.h"
#include "support/gaelco_sets.h"
#include "support/temp_dir.h"
#include "tools/vesk-testfe/testfe.h"

namespace vesk {
namespace {

std::vector<uint8_t> program(const char* revision) {
  const auto bytes =
      read_whole_file(std::string(VESK_GAELCO_PROGRAMS) + "/release_and_tone_" + revision + ".bin");
  if (!bytes) ADD_FAILURE() << "no test program";
  return bytes.value_or(std::vector<uint8_t>(1024));
}

struct Shape {
  const char* set;
  const char* revision;
  // The record the program's write makes: first and second word, and the
  // byte offset of the written byte inside the record's data.
  uint32_t first, second, offset;
};

class GaelcoHomebrew : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    set_ = test::write_gaelco_set(dir_.path() / "roms", GetParam().set, program(GetParam().revision));
    saves_ = dir_.path() / "saves";
    start();
  }
  void TearDown() override { stop(); }
  void start() {
    fe_ = std::make_unique<testfe::TestFrontend>();
    fe_->use(test::linked_core_api());
    fe_->config.system_directory = (dir_.path() / "system").string();
    fe_->config.save_directory = saves_.string();
    fe_->config.gl = true;
    fe_->config.variables["vesk_renderer"] = "opengl";
    fe_->config.variables["vesk_threaded"] = "disabled";
    fe_->config.offer_multichannel = multichannel_;
    for (const auto& [key, value] : variables_) fe_->config.variables[key] = value;
    fe_->attach();
    fe_->api().init();
    const bool loaded = fe_->load(set_.string());
    std::string said;
    for (const auto& line : fe_->log) said += line.text;
    ASSERT_TRUE(loaded) << fe_->error << said;
  }
  void stop() {
    if (!fe_) return;
    fe_->unload();
    fe_->api().deinit();
    fe_.reset();
  }
  std::filesystem::path kept() const { return saves_ / "vesk" / GetParam().set / "kept.bin"; }
  // The program's word of port lines ever pulled low, from a state: item 4
  // is the master's SDRAM.
  uint32_t pressed_lines() {
    const auto state = fe_->save_state();
    if (!state) return 0xFFFFFFFF;
    size_t at = 8 + 32;
    for (int item = 0; item < 3; ++item) at += 4 + load_le<uint32_t>(state->data() + at);
    return load_le<uint32_t>(state->data() + at + 4 + 0x100);
  }

  test::TempDir dir_;
  std::map<std::string, std::string> variables_;  // options set at the next start
  bool multichannel_ = false;
  std::filesystem::path set_, saves_;
  std::unique_ptr<testfe::TestFrontend> fe_;
};

INSTANTIATE_TEST_SUITE_P(Sets, GaelcoHomebrew,
                         ::testing::Values(Shape{"atvtrack", "nand", 0, 2, 0x10},
                                           Shape{"smashdrv", "nor", 0xFFFFFFFF, 0x10, 0x10}),
                         [](const auto& info) { return std::string(info.param.set); });

TEST_P(GaelcoHomebrew, PictureToneFlashAndStates) {
  fe_->run_frames(90);
  // The display is on: every picture after the first frames is the
  // drawing's, 640 x 480.
  ASSERT_GE(fe_->frames.size(), 90u);
  const testfe::VideoFrame& last = fe_->frames.back();
  EXPECT_TRUE(last.has_data);
  EXPECT_EQ(last.width, 640u);
  EXPECT_EQ(last.height, 480u);
  EXPECT_EQ(last.pixels.size(), size_t{640} * 480 * 4);

  // The frame's order on the real board, as on the stand-in: its sound,
  // then its picture.
  fe_->timeline.clear();
  fe_->run_frames(1);
  EXPECT_EQ(fe_->timeline, (std::vector<std::string>{"poll", "audio", "video 640x480"}));

  // The square wave of 32 samples a period: rising crossings of the first
  // channel 32 samples apart.
  std::vector<int> first;
  for (const auto& call : fe_->audio_calls)
    for (size_t i = 0; i < call.samples.size(); i += call.channels) first.push_back(call.samples[i]);
  std::vector<size_t> rises;
  for (size_t i = 1; i < first.size(); ++i)
    if (first[i - 1] <= 0 && first[i] > 0) rises.push_back(i);
  ASSERT_GT(rises.size(), 100u);
  const double period = double(rises.back() - rises[10]) / double(rises.size() - 11);
  EXPECT_NEAR(period, 32.0, 0.5) << "about 1,007 Hz at 32,227 samples a second";

  // A state saved and loaded; the game goes on. A cut one is refused.
  const auto state = fe_->save_state();
  ASSERT_TRUE(state);
  fe_->run_frames(5);
  EXPECT_TRUE(fe_->load_state(*state));
  std::vector<uint8_t> cut(state->begin(), state->begin() + long(state->size() / 2));
  store_le<uint64_t>(cut.data(), cut.size() - 8);
  EXPECT_FALSE(fe_->load_state(cut));
  const size_t before = fe_->frames.size();
  fe_->run_frames(3);
  EXPECT_EQ(fe_->frames.size(), before + 3);

  // A pad press reaches the program: SELECT is a coin, which closes the coin
  // switch (bit 5 of switch byte 0), port A line 8 as the program reads it.
  EXPECT_EQ(pressed_lines() & 0x100, 0u);
  fe_->config.input = [](unsigned frame, unsigned port, unsigned device, unsigned, unsigned id) -> int16_t {
    return port == 0 && device == RETRO_DEVICE_JOYPAD && id == RETRO_DEVICE_ID_JOYPAD_SELECT && frame < 2;
  };
  fe_->run_frames(4);
  fe_->config.input = nullptr;
  EXPECT_EQ(pressed_lines() & 0x100, 0x100u);

  // kept.bin: the program's byte of flash.
  stop();
  auto bytes = read_whole_file(kept().string());
  ASSERT_TRUE(bytes);
  ASSERT_GE(bytes->size(), 16u);
  EXPECT_EQ(std::memcmp(bytes->data(), "VEVOROR1", 8), 0);
  EXPECT_EQ(load_le<uint32_t>(bytes->data() + 8), GetParam().first);
  EXPECT_EQ(load_le<uint32_t>(bytes->data() + 12), GetParam().second);
  EXPECT_EQ((*bytes)[16 + GetParam().offset], 0x5A);

  // Back at the next load: a record added to kept.bin is in the board's
  // flash (its state's last item) and in kept.bin again after it.
  std::vector<uint8_t> more = *bytes;
  const bool nor = GetParam().first == 0xFFFFFFFF;
  const size_t body = nor ? 65536 : 16896;
  uint8_t head[8];
  store_le<uint32_t>(head, nor ? 0xFFFFFFFF : 3);
  store_le<uint32_t>(head + 4, nor ? 0x20 : 900);
  more.insert(more.end(), head, head + 8);
  more.insert(more.end(), body, 0x77);
  ASSERT_TRUE(replace_file(kept().string(), more));
  start();
  fe_->run_frames(2);
  const auto second = fe_->save_state();
  ASSERT_TRUE(second);
  const size_t end = 8 + size_t(load_le<uint64_t>(second->data()));
  ASSERT_LE(end, second->size());
  const std::vector<uint8_t> tail(second->begin() + long(end - body - 8), second->begin() + long(end));
  EXPECT_EQ(std::memcmp(tail.data(), head, 8), 0) << "the added record is the image's last";
  EXPECT_EQ(tail[8], 0x77);
  stop();
  EXPECT_EQ(read_whole_file(kept().string()), more);
}

// The front end's mix on the real board: each sound mode's stream is the
// board's two pairs of that frame mixed by the mode (the woofer filter off,
// so each frame stands alone), as the stand-in board's are. The program's
// tone is on the main pair and its second pair silent: the tone is heard in
// every mode but the woofer's alone.
TEST_P(GaelcoHomebrew, EachSoundModeMixesTheBoardsTwoPairs) {
  struct Case {
    const char* mode;
    bool multichannel;
    unsigned channels, layout;
    bool tone;
  };
  const Case cases[] = {{"main", false, 2, 0, true},  {"option", false, 2, 0, false},
                        {"mix", false, 2, 0, true},   {"quad", false, 2, 0, true},
                        {"quad", true, 4, 51, true},  {"mix", true, 2, 3, true},
                        {"option", true, 2, 3, false}};
  const std::string group = std::string("vesk_") + GetParam().set;
  for (const Case& c : cases) {
    stop();
    variables_ = {
        {group + "_sound_mode", c.mode}, {group + "_woofer_cutoff", "off"}, {group + "_option_level", "-6"}};
    multichannel_ = c.multichannel;
    start();
    fe_->run_frames(40);
    ASSERT_FALSE(fe_->audio_calls.empty());
    const GaelcoMachine& board = *current_core()->gaelco;
    // The tone is on the main pair: the rows differ by what they take.
    int peak = 0;
    for (const int16_t sample : board.samples()) peak = std::max(peak, std::abs(int(sample)));
    EXPECT_GT(peak, 1000) << c.mode;
    WooferFilter off;
    off.design(0);
    std::vector<int16_t> woofer, expected;
    const uint32_t channels = mix_gaelco(c.mode, c.multichannel, level_gain(-6), off, board.samples(),
                                         board.second_samples(), woofer, expected);
    const testfe::TestFrontend::AudioCall& call = fe_->audio_calls.back();
    EXPECT_EQ(call.channels, c.channels) << c.mode << " " << c.multichannel;
    EXPECT_EQ(channels, c.channels) << c.mode;
    EXPECT_EQ(call.layout, c.layout) << c.mode << " " << c.multichannel;
    EXPECT_EQ(call.samples.size(), board.samples().size() / 2 * c.channels) << c.mode;
    EXPECT_EQ(call.samples, expected) << c.mode << " " << c.multichannel;
    int heard = 0;
    for (size_t i = 0; i < call.samples.size(); i += call.channels)
      heard = std::max(heard, std::abs(int(call.samples[i])));
    EXPECT_EQ(heard > 1000, c.tone) << c.mode << " " << c.multichannel << ": " << heard;
  }
}

// The state on the real board as on the stand-in: a size fixed until the next
// load with a megabyte to spare, the byte count, then the board's items (the
// set name of 32 bytes and the frame counter first), taken between frames
// and alike when nothing ran between two saves.
TEST_P(GaelcoHomebrew, TheStateIsTheCountHeaderAndTheBoardsItemsAtAFixedSize) {
  fe_->run_frames(5);
  const size_t size = fe_->api().serialize_size();
  const auto state = fe_->save_state();
  ASSERT_TRUE(state);
  ASSERT_EQ(state->size(), size);
  const uint64_t n = load_le<uint64_t>(state->data());
  EXPECT_EQ(size, n + 1'048'576 + 8);
  EXPECT_EQ(load_le<uint32_t>(state->data() + 40), 32u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(state->data() + 44)), GetParam().set);
  EXPECT_EQ(load_le<uint32_t>(state->data() + 76), 4u);
  EXPECT_EQ(load_le<uint32_t>(state->data() + 80), current_core()->gaelco->frame_counter());
  EXPECT_EQ(fe_->save_state(), state);
  fe_->run_frames(3);
  EXPECT_EQ(fe_->api().serialize_size(), size);
  const auto later = fe_->save_state();
  ASSERT_TRUE(later);
  EXPECT_EQ(load_le<uint32_t>(later->data() + 80), load_le<uint32_t>(state->data() + 80) + 3);
}

// Rumble on the real board: its seat or platform motor (output 19, the
// third motor byte, item 18 of the state) shakes the first pad at its
// level; stopped again when the byte is clear. The program drives no
// motor, so the byte comes in through a state.
TEST_P(GaelcoHomebrew, TheMotorOutputShakesThePadAndStopsWithIt) {
  stop();
  variables_ = {{"vesk_rumble", "enabled"}};
  start();
  fe_->run_frames(3);
  auto state = fe_->save_state();
  ASSERT_TRUE(state);
  size_t at = 8 + 32;
  for (int item = 1; item < 18; ++item) at += 4 + load_le<uint32_t>(state->data() + at);
  ASSERT_EQ(load_le<uint32_t>(state->data() + at), 4u) << "the motor bytes";
  EXPECT_EQ((*state)[at + 4 + 2], 0);
  auto strength = [this](unsigned port) {
    int last = -1;
    for (const auto& [p, motor, value] : fe_->rumble)
      if (p == port) last = value;
    return last;
  };
  EXPECT_LE(strength(0), 0);
  std::vector<uint8_t> shaking = *state;
  shaking[at + 4 + 2] = 255;
  ASSERT_TRUE(fe_->load_state(shaking));
  fe_->run_frames(2);
  EXPECT_GT(strength(0), 0);
  EXPECT_LE(strength(1), 0) << "the second pad stays still";
  ASSERT_TRUE(fe_->load_state(*state));
  fe_->run_frames(2);
  EXPECT_EQ(strength(0), 0);
}


// A kept.bin that cannot be written at unload (the saves folder lies below a
// plain file) is told in the log by the board's line and once on the screen,
// as a Hikaru board's saves are. One shape only: the screen is told once a
// process.
class GaelcoSavesBlocked : public GaelcoHomebrew {
 protected:
  void SetUp() override {
    set_ = test::write_gaelco_set(dir_.path() / "roms", GetParam().set, program(GetParam().revision));
    test::write_file(dir_.path() / "a file", "x");
    saves_ = dir_.path() / "a file";
    start();
  }
};

INSTANTIATE_TEST_SUITE_P(Atvtrack, GaelcoSavesBlocked, ::testing::Values(Shape{"atvtrack", "nand", 0, 2, 0x10}),
                         [](const auto& info) { return std::string(info.param.set); });

TEST_P(GaelcoSavesBlocked, AKeptBinThatCannotBeWrittenIsToldInTheLogAndOnTheScreen) {
  fe_->run_frames(30);
  fe_->log.clear();
  fe_->messages.clear();
  fe_->unload();
  std::string told;
  for (const auto& line : fe_->log) told += line.text;
  EXPECT_NE(told.find("cannot write '" + (saves_ / "vesk" / "atvtrack" / "kept.bin").string()), std::string::npos)
      << told;
  ASSERT_EQ(fe_->messages.size(), 1u);
  EXPECT_EQ(fe_->messages[0].text, "Vesk: the game's saves could not be written (see the log)");
}

}  // namespace
}  // namespace vesk

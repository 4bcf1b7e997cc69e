// The player's card through the front end, in-process with a stand-in
// renderer: the card button's descriptor, its presses reaching the reader
// between frames with and without the board thread, what the reader did told
// on the screen, a reset, and a state from before the card went in.

#include "libretro/card_slot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "hikaru/boot_fixture.h"
#include "hikaru/hikaru.h"
#include "io/card_reader.h"
#include "libretro/core.h"
#include "linked_core.h"
#include "stand_ins.h"
#include "support/card_images.h"

namespace vesk {
namespace {

struct CardSlot : ::testing::Test {
  test::BootromSets sets{test::SetForm::folder};
  testfe::TestFrontend fe;
  test::BoardLog log;
  std::filesystem::path card = sets.dir.path() / "saves" / "vesk" / "bootrom" / "card";
  bool held = false;  // the card button (R2 for the BIOS's default pad)

  void SetUp() override {
    setenv("VESK_CARD", "reader", 1);
    unsetenv("VESK_CARD_FILE");
    ASSERT_TRUE(replace_file(card.string(), test::distinct_card(0x20)));
    fe.config.input = [this](unsigned, unsigned port, unsigned device, unsigned, unsigned id) -> int16_t {
      return held && port == 0 && device == RETRO_DEVICE_JOYPAD && id == RETRO_DEVICE_ID_JOYPAD_R2;
    };
    test::attach_with_stand_in_renderer(fe, log, sets.system.string(), (sets.dir.path() / "saves").string());
  }
  void TearDown() override {
    test::detach_stand_in_core(fe);
    unsetenv("VESK_CARD");
  }
  void load(bool threaded) {
    fe.config.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fe.load(sets.content));
    testing::internal::GetCapturedStdout();
    fe.hw_render->context_reset();
  }
  // The reader, once the board thread is idle.
  CardReader& reader() {
    current_core()->board_thread.wait_idle();
    return *card_reader_of(*current_core());
  }
  // One frame; the messages it showed.
  std::vector<std::string> frame(bool press) {
    held = press;
    const size_t before = fe.messages.size();
    fe.run_frames(1);
    std::vector<std::string> shown;
    for (size_t k = before; k < fe.messages.size(); ++k) shown.push_back(fe.messages[k].text);
    return shown;
  }
};

using Shown = std::vector<std::string>;

TEST_F(CardSlot, PressesReachTheReaderBetweenFramesWithAndWithoutTheBoardThread) {
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
    load(threaded);
    const auto& d = fe.descriptors;
    EXPECT_NE(std::find_if(d.begin(), d.end(),
                           [](const auto& x) {
                             return x.port == 0 && x.device == RETRO_DEVICE_JOYPAD &&
                                    x.id == RETRO_DEVICE_ID_JOYPAD_R2 && x.text == "Insert / take card";
                           }),
              d.end());
    EXPECT_EQ(frame(false), Shown{});
    EXPECT_EQ(frame(true), Shown{"card inserted"});
    EXPECT_EQ(reader().position, 7);
    EXPECT_EQ(reader().image, test::distinct_card(0x20));
    // Held down, the button is one press.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(frame(true), Shown{});
    EXPECT_EQ(frame(false), Shown{});
    EXPECT_EQ(frame(true), Shown{"the card is in the reader"});
    frame(false);
    // The game ejects it (an enabled reader, command 0x80, its enquiry).
    CardReader& r = reader();
    r.enabled = 1;
    for (uint8_t b : {0x02, 0x06, 0x80, 0x00, 0x00, 0x00, 0x03, 0x06 ^ 0x80 ^ 0x03, 0x05}) r.receive(b);
    while (r.has_reply()) r.next_reply();
    EXPECT_EQ(frame(false), Shown{"card ejected: take it with \"Insert / take card\""});
    EXPECT_EQ(reader().position, 1);
    EXPECT_EQ(frame(true), Shown{"card taken"});
    EXPECT_EQ(reader().position, 0);
    fe.api().unload_game();
  }
  // Taken in and out unchanged: the card file is the one written at the start.
  const CardImage image = test::distinct_card(0x20);
  EXPECT_EQ(read_whole_file(card.string()).value_or(Bytes{}), Bytes(image.begin(), image.end()));
  EXPECT_FALSE(std::filesystem::exists(card.string() + ".bak"));
}

TEST_F(CardSlot, AStateFromBeforeTheInsertionTakesTheCardOutAndLeavesTheFile) {
  load(true);
  frame(false);
  frame(false);
  const std::optional<std::vector<uint8_t>> before = fe.save_state();
  ASSERT_TRUE(before);
  EXPECT_EQ(frame(true), Shown{"card inserted"});
  const auto stamp = std::filesystem::last_write_time(card);
  ASSERT_TRUE(fe.load_state(*before));
  EXPECT_EQ(reader().position, 0);
  EXPECT_EQ(reader().has_card, 1);
  EXPECT_EQ(std::filesystem::last_write_time(card), stamp);
  // The player still holds the card and puts it in again.
  EXPECT_EQ(frame(false), Shown{});
  EXPECT_EQ(frame(true), Shown{"card inserted"});
  EXPECT_EQ(reader().image, test::distinct_card(0x20));
}

TEST_F(CardSlot, AResetKeepsTheButtonAndTheCardFileAndEmptiesTheReader) {
  load(true);
  frame(false);
  EXPECT_EQ(frame(true), Shown{"card inserted"});
  frame(false);
  testing::internal::CaptureStdout();
  fe.api().reset();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(current_core()->panel.card_button(), RETRO_DEVICE_ID_JOYPAD_R2);
  EXPECT_EQ(reader().card_file, card.string());
  EXPECT_EQ(reader().position, 0);
  EXPECT_EQ(frame(true), Shown{"card inserted"});
}

TEST_F(CardSlot, WithoutACardTheButtonSaysSoAndAGameWithoutAReaderHasNone) {
  std::filesystem::remove(card);
  load(false);
  EXPECT_EQ(frame(true), Shown{"no card file: no card to insert"});
  EXPECT_EQ(reader().position, 0);
  fe.api().unload_game();
  unsetenv("VESK_CARD");
  load(false);
  EXPECT_EQ(card_reader_of(*current_core()), nullptr);
  EXPECT_EQ(current_core()->panel.card_button(), -1);
  for (const auto& x : fe.descriptors) EXPECT_NE(x.text, "Insert / take card");
  EXPECT_EQ(frame(true), Shown{});
}

}  // namespace
}  // namespace vesk

// vesk-testfe's input script, and the cabinet's inputs through the whole
// core: the test switch and a coin given as pad input reach a MIE program
// over its JVS line, and what it keeps of them shows in the saved state.

#include "tools/vesk-testfe/input_script.h"

#include <gtest/gtest.h>
#include <libretro.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "common/files.h"
#include "support/rom_sets.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using testfe::parse_input_script;

TEST(InputScript, ChangesAreHeldUntilChanged) {
  std::string error;
  const auto script = parse_input_script(
      "# coin, then START held from frame 5 to 9\n"
      "\n"
      "5 0 START 1\n"
      "2 1 SELECT 1\n"
      "3 1 2 0\n"
      "10 0 START 0\n"
      "4 0 LX -32768\n"
      "6 1 RY 32767\n",
      error);
  ASSERT_TRUE(script) << error;
  const unsigned pad = RETRO_DEVICE_JOYPAD, analog = RETRO_DEVICE_ANALOG;
  EXPECT_EQ(script->value(4, 0, pad, 0, RETRO_DEVICE_ID_JOYPAD_START), 0);
  EXPECT_EQ(script->value(5, 0, pad, 0, RETRO_DEVICE_ID_JOYPAD_START), 1);
  EXPECT_EQ(script->value(9, 0, pad, 0, RETRO_DEVICE_ID_JOYPAD_START), 1);
  EXPECT_EQ(script->value(10, 0, pad, 0, RETRO_DEVICE_ID_JOYPAD_START), 0);
  EXPECT_EQ(script->value(9, 1, pad, 0, RETRO_DEVICE_ID_JOYPAD_START), 0);  // another port
  EXPECT_EQ(script->value(2, 1, pad, 0, RETRO_DEVICE_ID_JOYPAD_SELECT), 1);
  EXPECT_EQ(script->value(3, 1, pad, 0, RETRO_DEVICE_ID_JOYPAD_SELECT), 0);  // by its number
  EXPECT_EQ(script->value(4, 0, analog, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X), -32768);
  EXPECT_EQ(script->value(6, 1, analog, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y), 32767);
  EXPECT_EQ(script->value(6, 1, analog, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X), 0);
}

TEST(InputScript, MalformedLinesAreRefusedWithTheirNumber) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"1 0 START\n", "line 1: four fields expected"},
      {"1 0 START 1 2\n", "line 1: four fields expected"},
      {"\nx 0 START 1\n", "line 2: the frame is no number"},
      {"1 16 START 1\n", "line 1: the port is not 0 to 15"},
      {"1 0 START 2\n", "line 1: a button is 0 or 1"},
      {"1 0 16 1\n", "line 1: no such button or axis"},
      {"1 0 start 1\n", "line 1: no such button or axis"},
      {"1 0 LX 40000\n", "line 1: an axis value is -32768 to 32767"},
      {"1 0 LX -\n", "line 1: the value is no number"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_input_script(c.text, error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(CabinetThroughTheCore, TestSwitchAndCoinReachTheMieProgramAndItsSavedMemory) {
  test::TempDir dir;
  const auto roms = dir.path() / "roms";
  const auto written = test::write_builtin_sets("bootrom", roms, test::SetForm::folder, [](const test::SetFile& f) {
    if (f.name == "hikaru_0.96.bin") return read_whole_file(VESK_TEST_BIOS).value_or(Bytes{});
    if (f.name == "315-6146.bin") return read_whole_file(VESK_Z80_PROGRAMS "/mie_jvs_rom.bin").value_or(Bytes{});
    return Bytes{};
  });
  ASSERT_FALSE(written.empty());
  std::filesystem::create_directories(roms / "bootrom");
  {
    std::ofstream script(dir.file("input.txt"));
    script << "# the test switch held from frame 20, one coin in slot 1 at frame 25\n"
              "20 0 R3 1\n"
              "25 0 SELECT 1\n"
              "27 0 SELECT 0\n";
  }
  const std::string state = dir.file("after.state");
  const std::string out =
      test::run_command("'" VESK_TESTFE "' --gl --frames 40 --system '" + dir.file("system") + "' --save '" +
                        dir.file("saves") + "' --input '" + dir.file("input.txt") + "' --save-state '" +
                        state + "' '" VESK_CORE "' '" + (roms / "bootrom").string() + "' 2>&1")
          .output;
  ASSERT_NE(out.find("state " + state + ": saved"), std::string::npos) << out;
  const Bytes bytes = read_whole_file(state).value_or(Bytes{});
  const std::string marker = "JVS!";
  const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  ASSERT_NE(at, bytes.end()) << "the MIE's shared RAM is not in the state";
  // The board runs once the core has its OpenGL context (--gl). Its last reply: node 0, length 13, status, report, the system byte with
  // the test switch, the players, report, coins of slots 1 and 2.
  const Bytes reply(at + 4, at + 4 + 14);
  EXPECT_EQ(reply, (Bytes{0x00, 0x0D, 0x01, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}));

  // A script that cannot be read is refused before anything runs.
  EXPECT_NE(
      test::run_command("'" VESK_TESTFE "' --input '" + dir.file("none.txt") + "' '" VESK_CORE "' x 2>&1")
          .output.find("ERROR: input script"),
      std::string::npos);
}

}  // namespace
}  // namespace vesk

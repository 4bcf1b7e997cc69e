// The wheel's force through the whole core: NASCAR Arcade's set with our
// drive board program, which answers the wheel's position with a centring
// torque, and our 837-13741 program; the frontend's rumble follows that
// torque, and stays still when the drive board only holds the wheel
// (VESK_DRIVE=imitation).

#include <gtest/gtest.h>

#include <libretro.h>

#include <cstdlib>
#include <string>

#include "hikaru/boot_fixture.h"
#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "linked_core.h"
#include "stand_ins.h"

namespace vesk {
namespace {

struct DriveRumble : ::testing::Test {
  test::TempDir dir;
  std::filesystem::path roms = dir.path() / "roms";
  testfe::TestFrontend fe;
  test::BoardLog log;

  void SetUp() override {
    const test::SetContents bios = test::test_bios_contents();
    const auto written = test::write_builtin_sets("sgnascar", roms, test::SetForm::folder, [&](const test::SetFile& f) {
      if (f.name == "epr-20512.bin") {
        Bytes rom = read_whole_file(VESK_Z80_PROGRAMS "/drive_rom.bin").value_or(Bytes{});
        rom.resize(65'536, 0xFF);
        return rom;
      }
      // The 837-13741 runs our JVS program, which polls the cabinet (the
      // wheel's position reaches the drive board with each poll).
      if (f.name == "epr-21868.ic7") {
        Bytes rom = read_whole_file(VESK_Z80_PROGRAMS "/io13741_rom.bin").value_or(Bytes{});
        rom.resize(65'536, 0xFF);
        return rom;
      }
      return bios(f);
    });
    ASSERT_FALSE(written.empty());
    test::attach_with_stand_in_renderer(fe, log, (dir.path() / "system").string(),
                                        (dir.path() / "saves").string());
    // The left stick turns the wheel fully right from frame 10.
    fe.config.input = [](unsigned frame, unsigned port, unsigned device, unsigned index, unsigned id) -> int16_t {
      return port == 0 && device == RETRO_DEVICE_ANALOG && index == 0 && id == 0 && frame >= 10 ? 32767 : 0;
    };
    fe.config.variables["vesk_rumble"] = "enabled";
    fe.config.variables["vesk_threaded"] = "disabled";
  }
  void TearDown() override {
    test::detach_stand_in_core(fe);
    unsetenv("VESK_DRIVE");
  }
  // The largest strength sent to port 0 over 40 frames.
  uint16_t strongest() {
    testing::internal::CaptureStdout();
    const bool loaded = fe.load((roms / "sgnascar").string());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(loaded);
    if (!loaded) return 0;
    fe.hw_render->context_reset();
    fe.rumble.clear();
    fe.run_frames(40);
    uint16_t most = 0;
    for (const auto& [port, motor, strength] : fe.rumble) {
      if (port == 0) most = std::max(most, strength);
    }
    return most;
  }
};

TEST_F(DriveRumble, TheRumbleFollowsTheDriveProgramsTorque) {
  EXPECT_GT(strongest(), 0);
  ASSERT_NE(current_core(), nullptr);
  ASSERT_TRUE(current_core()->hikaru->drive_torque().has_value());
  EXPECT_EQ(*current_core()->hikaru->drive_torque(), 63);  // the wheel far right: full force back
}

TEST_F(DriveRumble, AnImitatedDriveBoardGivesNoForce) {
  setenv("VESK_DRIVE", "imitation", 1);
  EXPECT_EQ(strongest(), 0);
}

}  // namespace
}  // namespace vesk

// Homebrew Gaelco sets of both shapes in real RetroArch (Debian's 1.14,
// OpenGL) under Xvfb, through scripts/retroarch: each loads, its picture comes
// out at 4:3 and matches vesk-testfe's read-back of the same set, a pad press
// through RetroArch's network gamepad reaches its program, its tone is
// in RetroArch's recording of the sound at the core's rate, the byte of
// flash its program writes is kept in kept.bin when RetroArch closes the
// content, and a state RetroArch saves at the close is loaded at the next
// start: the board goes on from it. The program that lays out a known scene
// for the pmx1 shows it, on RetroArch's OpenGL driver, with the colours
// worked out from its vertices.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_order.h"
#include "common/files.h"
#include "support/gaelco_scene.h"
#include "support/gaelco_sets.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Width, height and the colour at the centre and a corner, read by Pillow.
std::string sample(const std::string& picture) {
  const std::string out = picture + ".txt";
  if (shell("/usr/bin/python3 '" VESK_SOURCE_DIR "/tests/libretro/picture_pixels.py' '" + picture +
            "' 0.5,0.5 0.02,0.02 >'" + out + "' 2>&1") != 0)
    return "unreadable: " + text_of(out);
  return text_of(out);
}

struct Shape {
  const char* set;
  const char* revision;
  // kept.bin's first record: its two words, the size of its data, and where
  // in it the program's byte is.
  uint32_t first, second;
  size_t record, offset;
};

class RetroArchGaelco : public ::testing::TestWithParam<Shape> {
 protected:
  // One run of RetroArch on the set for a number of frames; a state is saved
  // at the close and the one of the run before loaded at the start (the
  // states folder, uncompressed, and the core's .info which RetroArch needs
  // to offer states at all).
  std::string run(const std::string& set, int frames, const std::string& screenshot,
                  const std::string& record = "", bool hold_select = false) {
    const std::string info = dir_.file("info"), append = dir_.file("append.cfg");
    std::filesystem::create_directories(info);
    std::ofstream(info + "/vesk_libretro.info") << "display_name = \"Vesk\"\n"
                                                   "supported_extensions = \"zip|7z\"\n"
                                                   "savestate = \"true\"\n"
                                                   "savestate_features = \"deterministic\"\n";
    std::ofstream(append) << "libretro_info_path = \"" << info << "\"\n"
                          << "savestate_auto_save = \"true\"\n"
                             "savestate_auto_load = \"true\"\n"
                             "savestate_file_compression = \"false\"\n"
                             "network_remote_enable = \"true\"\n"
                             "network_remote_enable_user_p1 = \"true\"\n"
                          << "network_remote_base_port = \"" << pad_port_ << "\"\n";
    // SELECT (id 2) held through the network gamepad while RetroArch runs.
    const std::string pad = hold_select ? "/usr/bin/python3 '" VESK_SOURCE_DIR
                                          "/tests/libretro/remote_pad.py' " +
                                              std::to_string(pad_port_) + " 2 & pad=$!; "
                                        : "";
    const std::string command =
        pad +
        "env -u DISPLAY VESK_BUILD_DIR='" VESK_BINARY_DIR "' '" VESK_SOURCE_DIR
        "/scripts/retroarch' --frames " +
        std::to_string(frames) + " --screenshot '" + screenshot + "' --work '" + work_ + "' --append '" +
        append + "' " + (record.empty() ? "" : "--record '" + record + "' ") + "'" + set + "' </dev/null >'" +
        dir_.file("script.txt") + "' 2>&1" + (hold_select ? "; status=$?; kill $pad; exit $status" : "");
    EXPECT_EQ(shell(command), 0) << text_of(dir_.file("script.txt"));
    return text_of(work_ + "/retroarch.log");
  }
  // The core's state in the one RetroArch saved at the close: its file is
  // "RASTATE", a version byte, then chunks of a 4-byte name and a 32-bit
  // size, the core's own first as "MEM ".
  std::vector<uint8_t> saved_state() {
    std::vector<uint8_t> file;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work_ + "/states"))
      if (entry.path().string().ends_with(".state.auto"))
        file = read_whole_file(entry.path().string()).value_or(file);
    if (file.size() < 16 || std::memcmp(file.data(), "RASTATE", 7) != 0 ||
        std::memcmp(file.data() + 8, "MEM ", 4) != 0) {
      ADD_FAILURE() << "no state of RetroArch's form under " << work_ << "/states";
      return {};
    }
    const size_t size = load_le<uint32_t>(file.data() + 12);
    if (size > file.size() - 16) {
      ADD_FAILURE() << "a cut state file";
      return {};
    }
    return std::vector<uint8_t>(file.begin() + 16, file.begin() + long(16 + size));
  }

  test::TempDir dir_;
  const std::string work_ = dir_.file("work");
  // A port of this process's own: no other run's RetroArch hears the pad.
  const int pad_port_ = 40000 + int(getpid() % 20000);
};

INSTANTIATE_TEST_SUITE_P(Sets, RetroArchGaelco,
                         ::testing::Values(Shape{"atvtrack", "nand", 0, 2, 16896, 0x10},
                                           Shape{"smashdrv", "nor", 0xFFFFFFFF, 0x10, 65536, 0x10}),
                         [](const auto& info) { return std::string(info.param.set); });

TEST_P(RetroArchGaelco, PictureTonePadFlashAndStates) {
  const Shape& shape = GetParam();
  const auto boot =
      read_whole_file(std::string(VESK_GAELCO_PROGRAMS) + "/release_and_tone_" + shape.revision + ".bin");
  ASSERT_TRUE(boot);
  const std::filesystem::path set = test::write_gaelco_set(dir_.path() / "roms", shape.set, *boot);
  const std::string screenshot = dir_.file("screenshot.png");
  const std::string log = run(set.string(), 60, screenshot, "", true);
  EXPECT_NE(log.find(std::string("(") + shape.set + ") loaded"), std::string::npos) << log;
  EXPECT_EQ(log.find("[libretro ERROR]"), std::string::npos) << log;
  EXPECT_EQ(log.find("renderer: OpenGL error"), std::string::npos) << log;

  std::istringstream shown(sample(screenshot));
  std::string word;
  int width = 0, height = 0;
  shown >> word >> width >> height;
  ASSERT_GT(height, 0) << shown.str();
  EXPECT_NEAR(double(width) / height, 4.0 / 3.0, 0.01);
  std::string shown_colours((std::istreambuf_iterator<char>(shown)), std::istreambuf_iterator<char>());

  // vesk-testfe's OpenGL read-back of the same set agrees.
  const std::string ppm = dir_.file("testfe.ppm");
  ASSERT_EQ(shell("'" VESK_BINARY_DIR "/tools/vesk-testfe/vesk-testfe' --gl --frames 60 --system '" +
                  dir_.file("fe") + "' --save '" + dir_.file("fe") + "' --ppm '" + ppm +
                  "' '" VESK_BINARY_DIR "/vesk_libretro.so' '" + set.string() + "' >'" +
                  dir_.file("testfe.txt") + "' 2>&1"),
            0)
      << text_of(dir_.file("testfe.txt"));
  std::istringstream read_back(sample(ppm));
  int fe_width = 0, fe_height = 0;
  read_back >> word >> fe_width >> fe_height;
  EXPECT_EQ(fe_width, 640);
  EXPECT_EQ(fe_height, 480);
  std::string fe_colours((std::istreambuf_iterator<char>(read_back)), std::istreambuf_iterator<char>());
  EXPECT_EQ(fe_colours, shown_colours);

  // The program's byte of flash, in kept.bin's first record.
  std::string kept;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work_ + "/saves"))
    if (entry.path().filename() == "kept.bin") kept = entry.path().string();
  ASSERT_FALSE(kept.empty()) << "no kept.bin under " << work_ << "/saves";
  const auto bytes = read_whole_file(kept);
  ASSERT_TRUE(bytes);
  ASSERT_GE(bytes->size(), 16 + shape.record);
  EXPECT_EQ((bytes->size() - 8) % (8 + shape.record), 0u);
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 8), "VEVOROR1");
  EXPECT_EQ(load_le<uint32_t>(bytes->data() + 8), shape.first);
  EXPECT_EQ(load_le<uint32_t>(bytes->data() + 12), shape.second);
  EXPECT_EQ((*bytes)[16 + shape.offset], 0x5A);

  // The state saved at the close: the byte count (the buffer has room to
  // spare), the header, then the board's items, the set name of 32 bytes and
  // the frame counter first.
  const std::vector<uint8_t> first = saved_state();
  ASSERT_GE(first.size(), 84u) << log;
  EXPECT_GE(load_le<uint64_t>(first.data()), 76u);
  EXPECT_LE(load_le<uint64_t>(first.data()) + 8, first.size());
  EXPECT_EQ(load_le<uint32_t>(first.data() + 40), 32u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data() + 44)), shape.set);
  const uint32_t counter = load_le<uint32_t>(first.data() + 80);
  EXPECT_GE(counter, 50u);
  // The pad press reached the program: SELECT is a coin, which closes the
  // coin switch, port A line 8 in the word of lines ever pulled low that the
  // program keeps at 0x100 of the master's SDRAM (item 4).
  size_t at = 8 + 32;
  for (int item = 1; item < 4 && at + 4 <= first.size(); ++item)
    at += 4 + load_le<uint32_t>(first.data() + at);
  ASSERT_LE(at + 4 + 0x104, first.size());
  EXPECT_EQ(load_le<uint32_t>(first.data() + at + 4 + 0x100) & 0x100, 0x100u);

  // The next start loads it and runs on from there, recording: a board
  // started afresh would be at 30 at most. (With its recorder on, RetroArch's
  // frame limit lets the board run about half as many frames.)
  const std::string recording = dir_.file("recording.avi");
  const std::string second_log = run(set.string(), 30, dir_.file("second.png"), recording);
  EXPECT_EQ(second_log.find("[libretro ERROR]"), std::string::npos) << second_log;
  const std::vector<uint8_t> second = saved_state();
  ASSERT_GE(second.size(), 84u) << second_log;
  const uint32_t later = load_le<uint32_t>(second.data() + 80);
  EXPECT_GE(later, counter + 10) << second_log;
  EXPECT_LE(later, counter + 35) << second_log;

  // The tone in RetroArch's recording of the core's stream: 32,227 samples a
  // second, a square wave of 32 samples a period (about 1,007 Hz).
  const std::string tone = dir_.file("tone.txt");
  ASSERT_EQ(shell("/usr/bin/python3 '" VESK_SOURCE_DIR "/tests/libretro/avi_tone.py' '" + recording + "' >'" +
                  tone + "' 2>&1"),
            0)
      << text_of(tone) << second_log;
  std::istringstream heard(text_of(tone));
  unsigned rate = 0, channels = 0;
  size_t sound_frames = 0;
  double period = 0;
  heard >> rate >> channels >> sound_frames >> period;
  EXPECT_EQ(rate, 32227u) << heard.str();
  EXPECT_EQ(channels, 2u) << heard.str();
  EXPECT_GT(sound_frames, 4000u) << heard.str();
  EXPECT_NEAR(period, 32.0, 0.5) << heard.str();
}

// Debian's RetroArch is built without Vulkan (its vulkan driver falls back
// to OpenGL), so the scene is seen here on OpenGL only; vesk-testfe compares
// the two drawings.
TEST(RetroArchGaelco, TheSceneAtKnownPoints) {
  test::TempDir dir;
  const auto boot = read_whole_file(std::string(VESK_GAELCO_PROGRAMS) + "/scene_nand.bin");
  ASSERT_TRUE(boot);
  const std::filesystem::path set = test::write_gaelco_set(dir.path() / "roms", "atvtrack", *boot);
  const std::string work = dir.file("work"), screenshot = dir.file("screenshot.png");
  const std::string command = "env -u DISPLAY VESK_BUILD_DIR='" VESK_BINARY_DIR "' '" VESK_SOURCE_DIR
                              "/scripts/retroarch' --frames 30 --screenshot '" +
                              screenshot + "' --work '" + work + "' '" + set.string() + "' </dev/null >'" +
                              dir.file("script.txt") + "' 2>&1";
  ASSERT_EQ(shell(command), 0) << text_of(dir.file("script.txt"));
  const std::string log = text_of(work + "/retroarch.log");
  EXPECT_EQ(log.find("[libretro ERROR]"), std::string::npos) << log;

  // A grid of points over the picture, as fractions of its size.
  std::vector<std::pair<double, double>> points;
  std::string arguments;
  for (int j = 0; j < 12; ++j) {
    for (int i = 0; i < 16; ++i) {
      points.emplace_back((i + 0.5) / 16, (j + 0.5) / 12);
      arguments += " " + std::to_string(points.back().first) + "," + std::to_string(points.back().second);
    }
  }
  const std::string out = dir.file("pixels.txt");
  ASSERT_EQ(shell("/usr/bin/python3 '" VESK_SOURCE_DIR "/tests/libretro/picture_pixels.py' '" + screenshot +
                  "'" + arguments + " >'" + out + "' 2>&1"),
            0)
      << text_of(out);
  std::istringstream shown(text_of(out));
  std::string word;
  int width = 0, height = 0;
  shown >> word >> width >> height;
  ASSERT_GT(width, 0) << shown.str();
  ASSERT_GT(height, 0) << shown.str();
  int inside = 0, outside = 0;
  for (const auto& [fx, fy] : points) {
    unsigned r = 0, g = 0, b = 0;
    shown >> r >> g >> b;
    ASSERT_TRUE(shown) << "too few points";
    // The screenshot's pixel centre on the 640 x 480 screen; points within
    // 4 of an edge are left out for the scaling between the two.
    const int x = std::min(width - 1, int(fx * width)), y = std::min(height - 1, int(fy * height));
    const auto want = test::gaelco_scene_at((x + 0.5) * 640 / width, (y + 0.5) * 480 / height, 4);
    if (!want) continue;
    EXPECT_EQ(r << 16 | g << 8 | b, *want)
        << std::hex << "at (" << x << ", " << y << ") of " << std::dec << width << " x " << height;
    ++(*want == test::gaelco_scene_inside ? inside : outside);
  }
  EXPECT_GT(inside, 20);
  EXPECT_GT(outside, 20);
}

}  // namespace
}  // namespace vesk

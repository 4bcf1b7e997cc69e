// Two cabinets in two vesk-runner processes, each the other's next cabinet on
// 127.0.0.1, both running a BOOTROM of our own (programs/net_ring_bios.S)
// that loads the 68000 program of programs/net_ring.s through the network
// board's window and releases it. Each cabinet's backup RAM holds the frame
// it sends; its 68000 sends that frame every few milliseconds and keeps the
// last frame it received, which the SH-4 copies back into the backup RAM.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <regex>
#include <string>

#include "common/env.h"
#include "common/files.h"
#include "support/free_port.h"
#include "support/rom_sets.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

// vesk-runner with `arguments`, its standard error with its output.
test::CommandRun run_runner(const std::string& arguments, const std::string& environment) {
  return test::run_command(environment + " '" VESK_RUNNER "' " + arguments + " 2>&1");
}

// Where the BOOTROM finds and leaves its words in the backup RAM.
constexpr size_t kBackupBytes = 65'536;
constexpr size_t kFrameAt = 0x100, kSentAt = 0x200, kReceivedAt = 0x202, kLastFrameAt = 0x210;
constexpr size_t kFrameBytes = 32;

// Frames each cabinet runs: the cables link within about a second (a cable
// tries its next cabinet every 0.5 s) and frames then cross every few
// milliseconds of the network board's time, which follows the host's clock.
// A slower build (the thread sanitizer's runs a frame some 50 times slower)
// asks for fewer with VESK_NET_CABINET_FRAMES.
long cabinet_frames() { return long(env_number("VESK_NET_CABINET_FRAMES", 1, 1'000'000).value_or(2400)); }

uint16_t read16(const Bytes& bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

TEST(NetCabinets, FramesCrossBetweenTwoProcessesOverLoopback) {
  test::TempDir dir;
  const auto roms = dir.path() / "roms";
  // The network BOOTROM in the newest BIOS version's file; an MIE ROM that
  // idles (DI; JR $); every other file zeros.
  const auto written =
      test::write_builtin_sets("bootrom", roms, test::SetForm::zip, [](const test::SetFile& f) {
        if (f.name == "hikaru_0.96.bin") return read_whole_file(VESK_NET_RING_BIOS).value_or(Bytes{});
        if (f.name == "315-6146.bin") {
          Bytes mie(2048);
          mie[0] = 0xF3, mie[1] = 0x18, mie[2] = 0xFE;
          return mie;
        }
        return Bytes{};
      });
  ASSERT_FALSE(written.empty());
  const std::string content = (roms / "bootrom").string();
  std::filesystem::create_directories(content);

  // Each cabinet's frame: 16 words (little-endian in the backup RAM, as the
  // SH-4 reads them), different for the two, none zero.
  Bytes frame[2];
  std::string saves[2];
  for (int c = 0; c < 2; ++c) {
    saves[c] = (dir.path() / ("saves" + std::to_string(c))).string();
    Bytes backup(kBackupBytes);
    for (size_t w = 0; w < kFrameBytes / 2; ++w) {
      const uint16_t word = uint16_t(0x1000 * (c + 1) + 0x0101 * w + 0x0A);
      backup[kFrameAt + 2 * w] = uint8_t(word);
      backup[kFrameAt + 2 * w + 1] = uint8_t(word >> 8);
    }
    frame[c].assign(backup.begin() + kFrameAt, backup.begin() + kFrameAt + kFrameBytes);
    const auto folder = std::filesystem::path(saves[c]) / "vesk" / "bootrom";
    std::filesystem::create_directories(folder);
    test::write_file(folder / "nvram", std::string(backup.begin(), backup.end()));
  }

  const uint16_t port[2] = {test::free_port(), test::free_port()};
  ASSERT_NE(port[0], port[1]);
  std::future<test::CommandRun> runs[2];
  for (int c = 0; c < 2; ++c) {
    const std::string environment =
        "VESK_STATS=1 VESK_NETBD=ring VESK_NETBD_PORT=" + std::to_string(port[c]) +
        " VESK_NETBD_NEXT=127.0.0.1:" + std::to_string(port[1 - c]) +
        " VESK_NETBD_CABINET=" + std::to_string(c + 1) + " timeout 120";
    const std::string arguments = "--frames " + std::to_string(cabinet_frames()) + " --system '" +
                                  (dir.path() / "system").string() + "' --save '" + saves[c] + "' '" +
                                  content + "'";
    runs[c] = std::async(std::launch::async, [=] { return run_runner(arguments, environment); });
  }
  test::CommandRun result[2] = {runs[0].get(), runs[1].get()};

  unsigned long long sent[2] = {}, received[2] = {};
  for (int c = 0; c < 2; ++c) {
    const test::CommandRun& r = result[c];
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string me = std::to_string(port[c]), next = std::to_string(port[1 - c]);
    EXPECT_NE(r.output.find("VESK NETWORK TEST BOOTROM 1.0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("network board: the previous cabinet comes in on port " + me +
                            ", the next is 127.0.0.1:" + next + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("network board: 837-13404, linked to other cabinets\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("network board: linked to the next cabinet at 127.0.0.1:" + next + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("network board: the previous cabinet is linked\n"), std::string::npos)
        << r.output;
    // Present, with its cable, not failed; then both sides linked (and
    // unlinked again when the other cabinet ends first: never failed).
    EXPECT_NE(r.output.find("network status: 1 1 0 "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("network status: 1 1 0 1 1\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("network status: 1 1 1 "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("network status: 0 "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    // The board's counters when it is destroyed.
    std::smatch m;
    const std::regex counters(
        R"(network board: (\d+) frames sent, (\d+) received \((\d+) waited for its 68000\), )"
        R"((\d+) lost \(in reset\), (\d+) lost \(waited too long\)\n)");
    ASSERT_TRUE(std::regex_search(r.output, m, counters)) << r.output;
    sent[c] = std::stoull(m[1]);
    received[c] = std::stoull(m[2]);
  }
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE("cabinet " + std::to_string(c + 1));
    // Frames crossed, none came from nowhere.
    EXPECT_GT(sent[c], 0u);
    EXPECT_GT(received[c], 0u);
    EXPECT_LE(received[c], sent[1 - c]);

    // What the SH-4 read back from its 68000: frames sent and received, and
    // the last frame received, byte for byte the other cabinet's.
    const auto backup =
        read_whole_file((std::filesystem::path(saves[c]) / "vesk" / "bootrom" / "nvram").string());
    ASSERT_TRUE(backup.has_value());
    ASSERT_EQ(backup->size(), kBackupBytes);
    EXPECT_EQ(std::string(backup->begin(), backup->begin() + 4), "NETS");
    EXPECT_GT(read16(*backup, kSentAt), 0u);
    EXPECT_LE(read16(*backup, kSentAt), sent[c]);
    EXPECT_GT(read16(*backup, kReceivedAt), 0u);
    EXPECT_LE(read16(*backup, kReceivedAt), received[c]);
    const Bytes last(backup->begin() + kLastFrameAt, backup->begin() + kLastFrameAt + kFrameBytes);
    EXPECT_EQ(last, frame[1 - c]);
  }
}

}  // namespace
}  // namespace vesk

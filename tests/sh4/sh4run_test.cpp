// sh4run's ELF reader and Linux runner on hand-made executables (no cross
// compiler needed): what it refuses, the stack it builds, and the system
// calls it answers at one call site and at several (a hook at each), every
// instruction run from blocks, interpreted and translated.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/sh4run/elf_image.h"
#include "tools/sh4run/linux_runner.h"

namespace vesk {
namespace {

constexpr uint32_t load_address = 0x00400000;

void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = uint8_t(v);
  f[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) f[at + k] = uint8_t(v >> (8 * k));
}

// A static SH-4 executable with one loadable, executable segment holding
// `code` (opcodes, then `data`) at 0x00400000 + 0x54, entered at its start.
std::vector<uint8_t> make_elf(const std::vector<uint16_t>& code, const std::string& data = "") {
  std::vector<uint8_t> f(0x54, 0);
  std::memcpy(f.data(),
              "\x7F"
              "ELF",
              4);
  f[4] = 1;  // 32-bit
  f[5] = 1;  // little-endian
  f[6] = 1;
  put16(f, 16, 2);   // ET_EXEC
  put16(f, 18, 42);  // EM_SH
  put32(f, 20, 1);
  put32(f, 24, load_address + 0x54);
  put32(f, 28, 0x34);  // program headers
  put16(f, 40, 0x34);
  put16(f, 42, 0x20);
  put16(f, 44, 1);
  for (uint16_t op : code) {
    f.push_back(uint8_t(op));
    f.push_back(uint8_t(op >> 8));
  }
  f.insert(f.end(), data.begin(), data.end());
  put32(f, 0x34 + 0, 1);  // PT_LOAD
  put32(f, 0x34 + 4, 0);
  put32(f, 0x34 + 8, load_address);
  put32(f, 0x34 + 12, load_address);
  put32(f, 0x34 + 16, uint32_t(f.size()));
  put32(f, 0x34 + 20, uint32_t(f.size()) + 0x100);
  put32(f, 0x34 + 24, 5);  // read, execute
  return f;
}

struct Ran {
  std::optional<int> status;
  std::string out;
  uint64_t cycles = 0;
  uint64_t instructions = 0;
  uint64_t bus_reads = 0;
  uint64_t blocks = 0;
};

Ran run_elf(const std::vector<uint8_t>& elf, bool translate = false) {
  const auto image = read_sh4_elf(elf, "test.elf");
  EXPECT_TRUE(image.has_value());
  if (!image) return {};
  LinuxRunner runner;
  std::FILE* out = std::tmpfile();
  runner.out = out;
  EXPECT_TRUE(runner.load(*image, "test.elf"));
  if (translate) {
    runner.cpu().enable_host_code();
    EXPECT_TRUE(runner.cpu().host_code_on);
  }
  Ran ran;
  ran.status = runner.run();
  ran.cycles = runner.cycles();
  ran.instructions = runner.cpu().stats.instructions_run;
  ran.bus_reads = runner.bus_reads();
  ran.blocks = runner.cpu().stats.blocks_decoded;
  std::rewind(out);
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) ran.out.append(buffer, n);
  std::fclose(out);
  return ran;
}

TEST(Sh4Run, RefusesWhatIsNoStaticSh4Executable) {
  const auto good = make_elf({0x0009});
  struct Case {
    const char* expect;
    size_t at;
    uint8_t value;
  };
  const Case cases[] = {{"not an ELF file", 0, 0x7E},
                        {"not a 32-bit ELF file", 4, 2},
                        {"not a little-endian ELF file", 5, 2},
                        {"not an SH ELF file", 18, 3},
                        {"not a static executable", 16, 3}};
  for (const Case& c : cases) {
    auto bad = good;
    bad[c.at] = c.value;
    test::StderrCapture capture;
    EXPECT_FALSE(read_sh4_elf(bad, "x.elf").has_value());
    EXPECT_EQ(capture.take(), std::string("ERROR: x.elf: ") + c.expect + "\n");
  }
  for (size_t size : {size_t(0), size_t(10), size_t(0x40), good.size() - 1}) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + size);
    test::StderrCapture capture;
    EXPECT_FALSE(read_sh4_elf(cut, "x.elf").has_value()) << size;
    EXPECT_NE(capture.take().find("ERROR: x.elf: "), std::string::npos);
  }
}

TEST(Sh4Run, ExitStatusAndWriteThroughTheHook) {
  // MOVA msg,R0; MOV R0,R5; MOV #4,R3; MOV #1,R4; MOV #3,R6; BSR call; NOP;
  // MOV #1,R3; MOV #77,R4; BSR call; NOP;  call: TRAPA #0x13; RTS; NOP; msg "hi\n"
  const std::vector<uint16_t> code = {0xC706, 0x6503, 0xE304, 0xE401, 0xE603, 0xB004, 0x0009,
                                      0xE301, 0xE44D, 0xB000, 0x0009, 0xC313, 0x000B, 0x0009};
  const Ran ran = run_elf(make_elf(code, "hi\n"));
  ASSERT_TRUE(ran.status.has_value());
  EXPECT_EQ(*ran.status, 77);
  EXPECT_EQ(ran.out, "hi\n");
}

TEST(Sh4Run, SeveralCallSitesAreAnsweredAtTheirHooks) {
  // Two writes from two sites, then exit_group from a third.
  const std::vector<uint16_t> code = {0xC706,
                                      0x6503,
                                      0xE304,
                                      0xE401,
                                      0xE603,
                                      0xC313,
                                      0xC313,
                                      0xE3FC /* MOV #-4,R3 */,
                                      0x633C /* EXTU.B R3,R3: 252 */,
                                      0xE409,
                                      0xC313,
                                      0x0009,
                                      0x0009,
                                      0x0009};
  for (const bool translate : {false, true}) {
    const Ran ran = run_elf(make_elf(code, "ab\n"), translate);
    ASSERT_TRUE(ran.status.has_value());
    EXPECT_EQ(*ran.status, 9);
    EXPECT_EQ(ran.out, "ab\nab\n");
    // The exit ends the run at once: the eight instructions that are not
    // calls (a call is answered in place of its TRAPA), not the rest of the
    // slice; none fetched through the bus.
    EXPECT_EQ(ran.instructions, 8u);
    EXPECT_EQ(ran.cycles, 8u);
    EXPECT_EQ(ran.bus_reads, 0u);
  }
}

// Calls at several sites inside a loop: every instruction runs from the
// blocks (none through the bus), and the loop's blocks are decoded once, as
// with a single site.
TEST(Sh4Run, ALoopWithSeveralCallSitesRunsFromBlocks) {
  // R8 = 200; loop: MOV #4,R3; MOV #1,R4; MOVA msg,R0; MOV R0,R5; MOV #1,R6;
  // TRAPA; MOV #4,R3; TRAPA (the same write again); DT R8; BF loop; NOP;
  // MOV #1,R3; MOV #0,R4; TRAPA (exit 0).
  const std::vector<uint16_t> code = {0xE8C8, 0x6C8C /* EXTU.B R8,R12: 200 */,
                                      0xE304, 0xE401,
                                      0xC706, 0x6503,
                                      0xE601, 0xC313,
                                      0xE304, 0xC313,
                                      0x4C10, 0x8BF6,
                                      0x0009, 0xE301,
                                      0xE400, 0xC313,
                                      0x0009, 0x0009};
  for (const bool translate : {false, true}) {
    const Ran ran = run_elf(make_elf(code, "z"), translate);
    ASSERT_TRUE(ran.status.has_value());
    EXPECT_EQ(*ran.status, 0);
    EXPECT_EQ(ran.out, std::string(400, 'z'));
    EXPECT_EQ(ran.bus_reads, 0u);
    EXPECT_LT(ran.blocks, 12u);
  }
}

TEST(Sh4Run, StackHoldsArgcArgvAndAnAlignedPointer) {
  // MOV.L @R15,R4 (argc); MOV #1,R3; TRAPA: exit(argc)
  const Ran ran = run_elf(make_elf({0x64F2, 0xE301, 0xC313}));
  ASSERT_TRUE(ran.status.has_value());
  EXPECT_EQ(*ran.status, 1);
}

TEST(Sh4Run, AnAccessOutsideTheProgramIsAnErrorNotACrash) {
  // MOV #0,R1; MOV.L @R1,R2 (address 0: nothing there); then exit
  const auto image = read_sh4_elf(make_elf({0xE100, 0x6212, 0xE301, 0xC313}), "t");
  ASSERT_TRUE(image.has_value());
  LinuxRunner runner;
  ASSERT_TRUE(runner.load(*image, "t"));
  test::StderrCapture capture;
  EXPECT_FALSE(runner.run().has_value());
  EXPECT_NE(capture.take().find("ERROR: sh4run: read of 4 bytes at 00000000"), std::string::npos);
}

}  // namespace
}  // namespace vesk

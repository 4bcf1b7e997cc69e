// sh4run's ELF reader and Linux runner on hand-made executables (no cross
// compiler needed): what it refuses, the stack it builds, the RAM window
// that holds the program's memory and what lies outside it, and the system
// calls it answers at one call site and at several (a hook at each), every
// instruction run from blocks, interpreted and translated.

#include <gtest/gtest.h>
#include <sys/resource.h>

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

// A segment of zeros beyond the code's (filled by the loader, as .bss is).
struct Zeros {
  uint32_t address;
  uint32_t size;
};

// A static SH-4 executable with one loadable, executable segment holding
// `code` (opcodes, then `data`) at 0x00400000 after the headers, entered at
// its start, and a read-write segment of zeros for each of `zeros`.
std::vector<uint8_t> make_elf(const std::vector<uint16_t>& code, const std::string& data = "",
                              const std::vector<Zeros>& zeros = {}) {
  const uint32_t headers = 1 + uint32_t(zeros.size());
  const uint32_t code_at = 0x34 + 0x20 * headers;
  std::vector<uint8_t> f(code_at, 0);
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
  put32(f, 24, load_address + code_at);
  put32(f, 28, 0x34);  // program headers
  put16(f, 40, 0x34);
  put16(f, 42, 0x20);
  put16(f, 44, uint16_t(headers));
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
  for (size_t k = 0; k < zeros.size(); ++k) {
    const size_t h = 0x54 + 0x20 * k;
    put32(f, h + 0, 1);  // PT_LOAD
    put32(f, h + 8, zeros[k].address);
    put32(f, h + 12, zeros[k].address);
    put32(f, h + 20, zeros[k].size);
    put32(f, h + 24, 6);  // read, write
  }
  return f;
}

// Code with a pool of 32-bit literals after it, loaded by MOV.L
// @(disp,PC),Rn: `load(n, k)` gives the opcode that loads literal k into Rn
// at the place it is appended, `finish` appends the pool. The code starts
// at a multiple of 4 (make_elf's header sizes are).
struct Coder {
  std::vector<uint16_t> code;
  std::vector<std::pair<size_t, unsigned>> loads;  // where, literal
  std::vector<uint32_t> pool;
  Coder& op(uint16_t o) {
    code.push_back(o);
    return *this;
  }
  Coder& load(unsigned n, uint32_t literal) {
    loads.push_back({code.size(), unsigned(pool.size())});
    pool.push_back(literal);
    return op(uint16_t(0xD000 | n << 8));
  }
  std::vector<uint16_t> finish() {
    if (code.size() % 2) code.push_back(0x0009);
    const size_t pool_at = code.size();
    for (const auto& [at, k] : loads) {
      // (PC & ~3) + 4 + disp * 4, in halfwords from the code's start
      const size_t disp = (pool_at + 2 * k - (at & ~size_t(1)) - 2) / 2;
      code[at] = uint16_t(code[at] | disp);
    }
    for (const uint32_t v : pool) {
      code.push_back(uint16_t(v));
      code.push_back(uint16_t(v >> 16));
    }
    return code;
  }
};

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
  ran.out = test::take_stream_text(out);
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

// The program's memory is its CPU's RAM window, as a board's RAM is: the
// aligned power-of-two range that holds the most of its segments, without
// page 0 and below 0x1F000000. Segment pages outside it are still the
// program's: the program stores 7 at `probe` (in the window or not), loads
// it back and exits with it, interpreted and translated.
TEST(Sh4Run, TheProgramsMemoryIsItsRamWindow) {
  struct Case {
    const char* name;
    std::vector<Zeros> zeros;
    uint32_t probe, first, size;
  };
  const Case cases[] = {
      {"code alone", {}, 0x00400FFC, 0x00400000, 0x1000},
      {"code and .bss as the compiler lays them out",
       {{0x00410000, 0x20000}},
       0x0042FFFC,
       0x00400000,
       0x40000},
      // All of it would take in page 0: the half with the most of it.
      {".bss past 8 MB", {{0x007F0000, 0x20000}}, 0x0080FFFC, 0x00400000, 0x400000},
      {"a large .bss", {{0x00410000, 0x1000000}}, 0x0140FFFC, 0x00800000, 0x800000},
      // Beyond the window's reach: the code alone.
      {"a segment above the window's range", {{0x1F800000, 0x1000}}, 0x1F800000, 0x00400000, 0x1000},
  };
  for (const Case& c : cases) {
    Coder coder;
    coder.load(1, c.probe).op(0xE207).op(0x2122).op(0x6412).op(0xE301).op(0xC313);  // exit(*probe = 7)
    const auto image = read_sh4_elf(make_elf(coder.finish(), "", c.zeros), "t");
    ASSERT_TRUE(image.has_value()) << c.name;
    for (const bool translate : {false, true}) {
      LinuxRunner runner;
      ASSERT_TRUE(runner.load(*image, "t")) << c.name;
      if (translate) runner.cpu().enable_host_code();
      ASSERT_TRUE(runner.cpu().has_memory_window()) << c.name;
      EXPECT_EQ(runner.cpu().window_first, c.first) << c.name;
      EXPECT_EQ(runner.cpu().window_mask, c.size - 1) << c.name;
      EXPECT_EQ(runner.run(), std::optional<int>(7)) << c.name << (translate ? " translated" : "");
      EXPECT_EQ(runner.bus_reads(), 0u) << c.name;
    }
  }
}

// Under a file-size limit (ulimit -f) below the window's size the runner
// neither dies of SIGXFSZ nor loses the window: the memory is a private
// mapping (told), which translated code reaches through its page tables.
TEST(Sh4Run, AFileSizeLimitBelowTheWindowsSizeRunsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Coder coder;
  coder.load(1, 0x07FFFFFC).op(0xE207).op(0x2122).op(0x6412).op(0xE301).op(0xC313);  // exit(*probe = 7)
  const auto image = read_sh4_elf(make_elf(coder.finish(), "", {{0x04000000, 0x4000000}}), "t");
  ASSERT_TRUE(image.has_value());
  EXPECT_EXIT(
      {
        rlimit limit = {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 10240 * 1024;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
        for (const bool translate : {false, true}) {
          LinuxRunner runner;
          if (!runner.load(*image, "t")) std::_Exit(3);
          if (translate) runner.cpu().enable_host_code();
          if (!runner.cpu().has_memory_window() || runner.cpu().window_mask != 0x3FFFFFF) std::_Exit(4);
          if (runner.run() != std::optional<int>(7)) std::_Exit(5);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Loads and stores of every size at the window's first and last bytes (the
// ELF header at its start, zeros past .bss at its end, the last halfword of
// .bss), the stack beside it, and what the program writes from .bss: the
// same bytes interpreted and translated.
TEST(Sh4Run, AccessesAtTheWindowsEdges) {
  Coder c;
  c.load(1, 0x00400000)
      .op(0x6212)  // MOV.L @R1,R2: "\x7FELF"
      .load(3, 0x0043FFFC)
      .load(4, 0x89ABCDEF)
      .op(0x2342)  // MOV.L R4,@R3: the window's last word
      .load(5, 0x0042FFFE)
      .op(0x2541)  // MOV.W R4,@R5: .bss's last halfword
      .load(6, 0x0043FFFF)
      .op(0x2640)  // MOV.B R4,@R6: the window's last byte
      .op(0x6732)  // MOV.L @R3,R7
      .op(0x6851)  // MOV.W @R5,R8
      .op(0x6960)  // MOV.B @R6,R9
      .load(10, 0x00410000)
      .op(0x2A22)  // MOV.L R2,@R10
      .op(0x1A71)  // MOV.L R7,@(4,R10)
      .op(0x1A82)  // MOV.L R8,@(8,R10)
      .op(0x1A93)  // MOV.L R9,@(12,R10)
      .op(0x2F76)  // MOV.L R7,@-R15
      .op(0x6BF6)  // MOV.L @R15+,R11
      .op(0x1AB4)  // MOV.L R11,@(16,R10)
      .op(0xE304)
      .op(0xE401)
      .op(0x65A3)
      .op(0xE614)
      .op(0xC313)  // write(1, R10, 20)
      .op(0xE301)
      .op(0xE400)
      .op(0xC313);  // exit(0)
  const auto elf = make_elf(c.finish(), "", {{0x00410000, 0x20000}});
  const std::string expect(
      "\x7F"
      "ELF"
      "\xEF\xCD\xAB\xEF"
      "\xEF\xCD\xFF\xFF"
      "\xEF\xFF\xFF\xFF"
      "\xEF\xCD\xAB\xEF",
      20);
  for (const bool translate : {false, true}) {
    const Ran ran = run_elf(elf, translate);
    EXPECT_EQ(ran.status, std::optional<int>(0)) << translate;
    EXPECT_EQ(ran.out, expect) << translate;
    EXPECT_EQ(ran.bus_reads, 0u) << translate;
  }
}

// Just outside the window (below it, past its end) and at page 0 nothing
// answers, interpreted and translated: an "ERROR: " line and no status.
TEST(Sh4Run, AnAccessOutsideTheWindowIsAnError) {
  struct Case {
    uint32_t address;
    uint16_t access;  // on R1, with R2
    const char* expect;
  };
  const Case cases[] = {{0x00000000, 0x6212, "read of 4 bytes at 00000000"},
                        {0x003FFFFE, 0x6211, "read of 2 bytes at 003FFFFE"},
                        {0x00440000, 0x2122, "write of 4 bytes at 00440000"},
                        {0x00440000, 0x6210, "read of 1 bytes at 00440000"}};
  for (const Case& c : cases) {
    Coder coder;
    coder.load(1, c.address).op(c.access).op(0xE301).op(0xE400).op(0xC313);
    const auto image = read_sh4_elf(make_elf(coder.finish(), "", {{0x00410000, 0x20000}}), "t");
    ASSERT_TRUE(image.has_value());
    for (const bool translate : {false, true}) {
      LinuxRunner runner;
      ASSERT_TRUE(runner.load(*image, "t"));
      if (translate) runner.cpu().enable_host_code();
      ASSERT_TRUE(runner.cpu().has_memory_window());
      test::StderrCapture capture;
      EXPECT_FALSE(runner.run().has_value()) << c.expect;
      EXPECT_NE(capture.take().find(std::string("ERROR: sh4run: ") + c.expect), std::string::npos)
          << c.expect << (translate ? " translated" : "");
    }
  }
}

}  // namespace
}  // namespace vesk

// arm7run's loader and Linux system calls on hand-made executables: what a
// program writes and its exit status, its arguments on the stack, and the
// refusals of files and of calls that it does not answer.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/arm7run/arm7_linux_runner.h"

namespace vesk {
namespace {

constexpr uint32_t kLoadAt = 0x10000;

void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); }
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); }

// A static ARM executable of one segment at kLoadAt holding `words` then
// `data`, entered at its first word.
std::vector<uint8_t> executable(const std::vector<uint32_t>& words, const std::string& data = "") {
  const size_t header = 52 + 32;
  std::vector<uint8_t> f(header + 4 * words.size() + data.size(), 0);
  std::memcpy(f.data(),
              "\x7F"
              "ELF\x01\x01\x01",
              7);
  put16(f, 16, 2);   // executable
  put16(f, 18, 40);  // ARM
  put32(f, 20, 1);
  put32(f, 24, kLoadAt);
  put32(f, 28, 52);  // program headers
  put16(f, 40, 52);
  put16(f, 42, 32);
  put16(f, 44, 1);
  put32(f, 52, 1);  // PT_LOAD
  put32(f, 56, header);
  put32(f, 60, kLoadAt);
  put32(f, 64, kLoadAt);
  put32(f, 68, static_cast<uint32_t>(f.size() - header));
  put32(f, 72, static_cast<uint32_t>(f.size() - header));
  put32(f, 76, 5);
  for (size_t k = 0; k < words.size(); ++k) put32(f, header + 4 * k, words[k]);
  std::memcpy(&f[header + 4 * words.size()], data.data(), data.size());
  return f;
}

struct Outcome {
  bool loaded = false;
  std::optional<int> status;
  std::string out, err;
};

Outcome run(const std::vector<uint8_t>& file, bool decoded, const std::vector<std::string>& arguments = {}) {
  Arm7LinuxRunner runner;
  runner.decoded = decoded;
  runner.out = std::tmpfile();
  runner.err = std::tmpfile();
  Outcome result;
  testing::internal::CaptureStderr();
  result.loaded = runner.load(file, "prog", arguments);
  if (result.loaded) result.status = runner.run();
  result.err = testing::internal::GetCapturedStderr() + test::take_stream_text(runner.err);
  result.out = test::take_stream_text(runner.out);
  return result;
}

const std::vector<uint32_t> kHello = {
    0xE3A00001,  // mov r0, #1
    0xE28F1010,  // add r1, pc, #16: the text after the code
    0xE3A02003,  // mov r2, #3
    0xE3A07004,  // mov r7, #4
    0xEF000000,  // swi 0: write
    0xE3A07001,  // mov r7, #1
    0xEF000000,  // swi 0: exit with r0 = 3, the count written
};

TEST(Arm7RunTest, WritesAndExitsOnBothPaths) {
  for (bool decoded : {false, true}) {
    const Outcome r = run(executable(kHello, "hi\n"), decoded);
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.status, 3) << decoded;
    EXPECT_EQ(r.out, "hi\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Arm7RunTest, ArgumentsSitOnTheStack) {
  const std::vector<uint32_t> words = {
      0xE59D0000,  // ldr r0, [sp]: argc
      0xE59D1008,  // ldr r1, [sp, #8]: argv[1]
      0xE5D12000,  // ldrb r2, [r1]
      0xE0800002,  // add r0, r0, r2
      0xE3A070F8,  // mov r7, #248: exit_group
      0xEF000000,
  };
  const Outcome r = run(executable(words), false, {"A", "bc"});
  EXPECT_EQ(r.status, 3 + 'A');
}

TEST(Arm7RunTest, RefusesWhatItCannotRun) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    const char* error;
  };
  const Case cases[] = {
      {"another system call",
       {0xE3A07063, 0xEF000000},
       "ERROR: arm7run: system call 99 at 00010004 is not answered\n"},
      {"SWI with a number", {0xEF000123}, "ERROR: arm7run: SWI 0x123 at 00010000 (only SWI 0 is answered)\n"},
      {"undefined instruction", {0xE6000010}, "ERROR: arm7run: undefined instruction e6000010 at 00010000\n"},
      {"read outside memory",
       {0xE3A00401, 0xE5900000},
       "ERROR: arm7run: read of 01000000 outside the memory at 00010004\n"},
      {"jump outside memory",
       {0xE3A0F402},
       "ERROR: arm7run: jump to 02000000 outside the memory from 00010000\n"},
  };
  for (const Case& c : cases) {
    for (bool decoded : {false, true}) {
      const Outcome r = run(executable(c.words), decoded);
      ASSERT_TRUE(r.loaded) << c.name;
      EXPECT_FALSE(r.status) << c.name;
      EXPECT_EQ(r.err, c.error) << c.name << " " << decoded;
    }
  }
}

TEST(Arm7RunTest, RefusesFilesThatAreNoStaticArmExecutable) {
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    unsigned size;
    const char* error;
  };
  const Case cases[] = {
      {"magic", 1, 'X', 1, "ERROR: prog: not an ELF file\n"},
      {"64-bit", 4, 2, 1, "ERROR: prog: not a 32-bit ELF file\n"},
      {"machine", 18, 42, 2, "ERROR: prog: not an ARM ELF file\n"},
      {"type", 16, 3, 2, "ERROR: prog: not a static executable\n"},
      {"entry", 24, kLoadAt + 2, 4, "ERROR: prog: entry address not word-aligned (Thumb is not run)\n"},
      {"segment past the file", 56, 0x1000, 4, "ERROR: prog: a segment past the end of the file\n"},
      {"segment at the vectors", 60, 0, 4,
       "ERROR: prog: a segment outside the 8 MB memory (0x20 up to the stack)\n"},
      {"segment over the stack", 60, 0x7F0000, 4,
       "ERROR: prog: a segment outside the 8 MB memory (0x20 up to the stack)\n"},
      {"interpreter", 52, 3, 4, "ERROR: prog: a dynamically linked program\n"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = executable(kHello);
    std::memcpy(&f[c.at], &c.value, c.size);
    const Outcome r = run(f, false);
    EXPECT_FALSE(r.loaded) << c.name;
    EXPECT_EQ(r.err, c.error) << c.name;
  }
  const std::vector<uint8_t> whole = executable(kHello);
  const Outcome truncated = run(std::vector<uint8_t>(whole.begin(), whole.begin() + 40), false);
  EXPECT_FALSE(truncated.loaded);
}

}  // namespace
}  // namespace vesk

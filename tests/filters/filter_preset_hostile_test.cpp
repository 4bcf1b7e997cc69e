// Presets name files anywhere and are read whole: whatever they name, the
// reader answers with one line and a refusal, in bounded memory and time.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filters/filter_preset.h"
#include "support/run_bounds.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class HostilePresets : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    test::write_file(dir.path() / name, text);
    return dir.file(name);
  }

  // Reads the preset, expects a refusal and gives the line printed.
  std::string refusal(const std::string& path) {
    test::StderrCapture capture;
    const bool read = read_filter_preset(path).has_value();
    std::string printed = capture.take();
    EXPECT_FALSE(read) << path;
    return printed;
  }

  test::TempDir dir;
};

TEST_F(HostilePresets, HugeCountsAllocateNoPassesAhead) {
  write("s.glsl", "void main() {}\n");
  const long before = test::peak_resident_megabytes();
  for (const char* count : {"2000000000", "2147483647", "99999999999999999999", "4294967297"}) {
    const std::string path = write("p.glslp", std::string("shaders = ") + count + "\nshader0 = s.glsl\n");
    // Pass 1 has no shader key: its path is the folder.
    EXPECT_EQ(refusal(path), "ERROR: filter: cannot read '" + dir.path().string() + "/'\n") << count;
  }
  // Two billion passes of 100 bytes each would be 200 GB.
  EXPECT_LT(test::peak_resident_megabytes() - before, 64);
}

TEST_F(HostilePresets, ThePresetAsAFifoADeviceOrAFolder) {
  const std::string fifo = dir.file("fifo.glslp");
  test::make_fifo(fifo);
  EXPECT_TRUE(test::returns_without_waiting(fifo, [&] {
    EXPECT_EQ(refusal(fifo), "ERROR: filter: cannot read '" + fifo + "'\n");
  }));
  EXPECT_EQ(refusal("/dev/zero"), "ERROR: filter: cannot read '/dev/zero'\n");
  EXPECT_EQ(refusal(dir.path().string()), "ERROR: filter: cannot read '" + dir.path().string() + "'\n");
}

TEST_F(HostilePresets, ShadersAsAFifoOrADevice) {
  const std::string fifo = dir.file("fifo.glsl");
  test::make_fifo(fifo);
  const std::string through_fifo = write("fifo.glslp", "shaders = 1\nshader0 = fifo.glsl\n");
  EXPECT_TRUE(test::returns_without_waiting(fifo, [&] {
    EXPECT_EQ(refusal(through_fifo), "ERROR: filter: cannot read '" + fifo + "'\n");
  }));
  const long before = test::peak_resident_megabytes();
  const std::string through_zero = write("zero.glslp", "shaders = 1\nshader0 = /dev/zero\n");
  EXPECT_EQ(refusal(through_zero), "ERROR: filter: cannot read '/dev/zero'\n");
  EXPECT_LT(test::peak_resident_megabytes() - before, 64);
}

TEST_F(HostilePresets, FilesOverTheLimitAreNotRead) {
  // A 1 GB file (sparse: it takes no room) as the preset and as a shader.
  const std::string huge = dir.file("huge");
  write("huge", "shaders = 1\n");
  fs::resize_file(huge, uint64_t(1) << 30);
  const std::string through_huge = write("huge.glslp", "shaders = 1\nshader0 = huge\n");
  const long before = test::peak_resident_megabytes();
  EXPECT_EQ(refusal(huge), "ERROR: filter: cannot read '" + huge + "'\n");
  EXPECT_EQ(refusal(through_huge), "ERROR: filter: cannot read '" + huge + "'\n");
  EXPECT_LT(test::peak_resident_megabytes() - before, 64);

  // At the limit a shader is read; one byte past it, it is not.
  const std::string at_limit = dir.file("at_limit.glsl");
  write("at_limit.glsl", "");
  fs::resize_file(at_limit, kFilterFileLimit);
  test::StderrCapture capture;
  std::optional<FilterPreset> taken = read_filter_preset(write("at.glslp", "shaders = 1\nshader0 = at_limit.glsl\n"));
  capture.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->passes[0].source.size(), kFilterFileLimit);
  fs::resize_file(at_limit, kFilterFileLimit + 1);
  EXPECT_EQ(refusal(dir.file("at.glslp")), "ERROR: filter: cannot read '" + at_limit + "'\n");
}

TEST_F(HostilePresets, OneLargeShaderInManyPassesStopsAtTheSourceLimit) {
  // Every pass names the same 4 MB file: the texts together pass the limit
  // at pass 16, and the preset is refused there instead of growing on.
  const std::string big = dir.file("big.glsl");
  write("big.glsl", "");
  fs::resize_file(big, kFilterFileLimit);
  std::string text = "shaders = 1000\n";
  for (int i = 0; i < 1000; ++i) text += "shader" + std::to_string(i) + " = big.glsl\n";
  const long before = test::peak_resident_megabytes();
  EXPECT_EQ(refusal(write("many.glslp", text)), "ERROR: filter: cannot read '" + big + "'\n");
  // Far below the 4 GB of all 1,000 texts (the copies made while reading,
  // and a sanitizer's quarantine of freed blocks, come on top of the 64 MB).
  EXPECT_LT(test::peak_resident_megabytes() - before, 512);
}

}  // namespace
}  // namespace vesk

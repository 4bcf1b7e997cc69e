#include "common/wav_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/files.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

uint32_t le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Python's wave module reads the file as any WAV reader would.
std::string python_wave_summary(const std::string& path) {
  std::string command = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\" '" +
                        path + "'";
  return test::run_command(command).output;
}

TEST(WavWriter, HeaderIsValidAfterEveryAppend) {
  test::TempDir dir;
  const std::string path = dir.file("out.wav");
  WavWriter wav(path, 44100, 2);
  ASSERT_TRUE(wav.is_open());
  EXPECT_EQ(python_wave_summary(path), "2 2 44100 0\n");  // valid before any sample
  std::vector<int16_t> samples(2049);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 31 - 20000);
  wav.append(samples);
  auto file = read_whole_file(path);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->size(), 44u + 4098u);  // one full 4096-byte chunk and 2 bytes more
  EXPECT_EQ(std::string(file->begin(), file->begin() + 4), "RIFF");
  EXPECT_EQ(le32(*file, 4), 4134u);
  EXPECT_EQ(le32(*file, 40), 4098u);
  EXPECT_EQ(le16(*file, 22), 2);
  EXPECT_EQ(le32(*file, 24), 44100u);
  EXPECT_EQ(le32(*file, 28), 44100u * 4);
  EXPECT_EQ(le16(*file, 32), 4);
  EXPECT_EQ(le16(*file, 34), 16);
  EXPECT_EQ(static_cast<int16_t>(le16(*file, 44 + 2 * 2048)), samples[2048]);
  wav.append(std::vector<int16_t>{1, 2, 3, 4});
  EXPECT_EQ(python_wave_summary(path), "2 2 44100 1026\n");
}

// A file that cannot be opened, or that opens but takes no header
// (/dev/full), leaves the writer without a file; its maker tells that, the
// writer says nothing and ignores every append.
TEST(WavWriter, AFileThatCannotBeMadeLeavesNoRecording) {
  test::TempDir dir;
  for (const std::string& path : {dir.file("no/such/folder/out.wav"), std::string("/dev/full")}) {
    SCOPED_TRACE(path);
    test::StderrCapture err;
    WavWriter wav(path, 32227, 2);
    EXPECT_FALSE(wav.is_open());
    EXPECT_TRUE(wav.failed());
    wav.append(std::vector<int16_t>{1, 2});
    wav.write_header();
    EXPECT_EQ(wav.data_bytes(), 0u);
    EXPECT_EQ(err.take(), "");
  }
}

// Holds the process's file size limit at `bytes` (writes beyond it fail with
// EFBIG instead of raising SIGXFSZ) until it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  bool set() const { return set_; }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
  bool set_ = false;
};

// A write that fails after the file was made (the disk fills up) is told
// once with the file's name and the reason; the recording ends there with
// the header of the last append that reached the file, and the rest is
// ignored.
TEST(WavWriter, AWriteThatFailsLaterIsToldOnceAndEndsTheRecording) {
  test::TempDir dir;
  const std::string path = dir.file("out.wav");
  WavWriter wav(path, 44100, 2);
  ASSERT_TRUE(wav.is_open());
  wav.append(std::vector<int16_t>(2048, 7));
  ASSERT_FALSE(wav.failed());
  test::StderrCapture err;
  {
    FileSizeLimit limit(44 + 4096 + 4096);  // room for half of the next append
    ASSERT_TRUE(limit.set());
    wav.append(std::vector<int16_t>(4096, 9));
    EXPECT_EQ(err.take(), "ERROR: WAV recording '" + path +
                              "': a write failed (File too large); the recording stops here\n");
    wav.append(std::vector<int16_t>(4, 1));
    wav.write_header();
  }
  EXPECT_EQ(err.take(), "");  // told once
  EXPECT_TRUE(wav.failed());
  EXPECT_FALSE(wav.is_open());
  EXPECT_EQ(wav.data_bytes(), 4096u);
  const auto file = read_whole_file(path);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(le32(*file, 4), 4096u + 36);
  EXPECT_EQ(le32(*file, 40), 4096u);
}

}  // namespace
}  // namespace vesk

#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace vesk {

// Records 16-bit PCM sound into a WAV file. The 44-byte header is rewritten
// after every append, so a recording cut off at any frame (the process killed
// or stopped by fatal_error) is still a valid file that matches its samples.
//
// Every write is checked. A file that cannot be opened, or whose first
// header does not reach it, leaves the writer without a file and the maker
// tells why. A write that fails later (a full disk, a file size limit) is
// told once here ("ERROR: ") and ends the recording: the file is closed with
// the header of the last append that reached it, and later appends do
// nothing; whoever records goes on.
class WavWriter {
 public:
  WavWriter(const std::string& path, uint32_t sample_rate, uint16_t channels);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool is_open() const { return file_ != nullptr; }
  // True once the file could not be made or a write to it failed: the
  // recording is shorter than what was appended, or missing.
  bool failed() const { return failed_; }
  void write_header();
  void append(std::span<const int16_t> samples);
  // The sample bytes that the file's header counts.
  uint32_t data_bytes() const { return data_bytes_; }

 private:
  // Seeks to the start and writes the header with `data_bytes` through to
  // the file; false when any of it fails.
  bool put_header(uint32_t data_bytes);
  // Tells the failed write (its errno) and closes the file.
  void stop(int error);

  std::string path_;
  std::FILE* file_ = nullptr;
  uint32_t sample_rate_;
  uint16_t channels_;
  uint32_t data_bytes_ = 0;
  bool failed_ = false;
};

}  // namespace vesk

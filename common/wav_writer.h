#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace vesk {

// Records 16-bit PCM sound into a WAV file. The 44-byte header is rewritten
// after every append, so a recording cut off at any frame (the process killed
// or stopped by fatal_error) is still a valid file that matches its samples.
class WavWriter {
 public:
  WavWriter(const std::string& path, uint32_t sample_rate, uint16_t channels);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool is_open() const { return file_ != nullptr; }
  void write_header();
  void append(std::span<const int16_t> samples);
  uint32_t data_bytes() const { return data_bytes_; }

 private:
  std::FILE* file_ = nullptr;
  uint32_t sample_rate_;
  uint16_t channels_;
  uint32_t data_bytes_ = 0;
};

}  // namespace vesk

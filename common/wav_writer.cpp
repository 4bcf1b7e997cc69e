#include "common/wav_writer.h"

#include <cstring>

#include "common/byte_order.h"

namespace vesk {

WavWriter::WavWriter(const std::string& path, uint32_t sample_rate, uint16_t channels)
    : file_(std::fopen(path.c_str(), "wb")), sample_rate_(sample_rate), channels_(channels) {
  if (file_) write_header();
}

WavWriter::~WavWriter() {
  if (file_) std::fclose(file_);
}

void WavWriter::write_header() {
  if (!file_) return;
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  store_le32(h + 4, data_bytes_ + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  store_le32(h + 16, 16);
  store_le16(h + 20, 1);
  store_le16(h + 22, channels_);
  store_le32(h + 24, sample_rate_);
  store_le32(h + 28, sample_rate_ * channels_ * 2);
  store_le16(h + 32, static_cast<uint16_t>(channels_ * 2));
  store_le16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  store_le32(h + 40, data_bytes_);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, file_);
  std::fflush(file_);  // on disk now: a recording cut off by an abort stays valid
}

void WavWriter::append(std::span<const int16_t> samples) {
  if (!file_ || samples.empty()) return;
  uint8_t buffer[4096];
  size_t filled = 0;
  for (int16_t s : samples) {
    store_le16(buffer + filled, static_cast<uint16_t>(s));
    filled += 2;
    if (filled == sizeof buffer) {
      std::fwrite(buffer, 1, filled, file_);
      filled = 0;
    }
  }
  if (filled) std::fwrite(buffer, 1, filled, file_);
  data_bytes_ += static_cast<uint32_t>(samples.size() * 2);
  write_header();
  std::fseek(file_, 0, SEEK_END);
}

}  // namespace vesk

#include "common/wav_writer.h"

#include <cerrno>
#include <cstring>

#include "common/byte_order.h"
#include "common/log.h"

namespace vesk {

WavWriter::WavWriter(const std::string& path, uint32_t sample_rate, uint16_t channels)
    : path_(path), file_(std::fopen(path.c_str(), "wb")), sample_rate_(sample_rate), channels_(channels) {
  // A file that opens but takes no header (/dev/full, a full disk) is one
  // that cannot be written: the maker tells it as it tells an open failure.
  if (file_ && !put_header(0)) {
    std::fclose(file_);
    file_ = nullptr;
  }
  failed_ = file_ == nullptr;
}

WavWriter::~WavWriter() {
  if (file_) std::fclose(file_);
}

bool WavWriter::put_header(uint32_t data_bytes) {
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  store_le32(h + 4, data_bytes + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  store_le32(h + 16, 16);
  store_le16(h + 20, 1);
  store_le16(h + 22, channels_);
  store_le32(h + 24, sample_rate_);
  store_le32(h + 28, sample_rate_ * channels_ * 2);
  store_le16(h + 32, static_cast<uint16_t>(channels_ * 2));
  store_le16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  store_le32(h + 40, data_bytes);
  // The seek writes out the samples still buffered; the flush puts the
  // header on disk, so a recording cut off by an abort stays valid.
  return std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h &&
         std::fflush(file_) == 0;
}

void WavWriter::stop(int error) {
  log_error("WAV recording '%s': a write failed (%s); the recording stops here\n", path_.c_str(),
            std::strerror(error));
  std::fclose(file_);
  file_ = nullptr;
  failed_ = true;
}

void WavWriter::write_header() {
  if (file_ && !put_header(data_bytes_)) stop(errno);
}

void WavWriter::append(std::span<const int16_t> samples) {
  if (!file_ || samples.empty()) return;
  uint8_t buffer[4096];
  size_t filled = 0;
  for (int16_t s : samples) {
    store_le16(buffer + filled, static_cast<uint16_t>(s));
    filled += 2;
    if (filled == sizeof buffer) {
      if (std::fwrite(buffer, 1, filled, file_) != filled) {
        stop(errno);
        return;
      }
      filled = 0;
    }
  }
  const uint32_t bytes = data_bytes_ + static_cast<uint32_t>(samples.size() * 2);
  if ((filled && std::fwrite(buffer, 1, filled, file_) != filled) || !put_header(bytes)) {
    stop(errno);
    return;
  }
  data_bytes_ = bytes;
  if (std::fseek(file_, 0, SEEK_END) != 0) stop(errno);
}

}  // namespace vesk

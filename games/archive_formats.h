#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "games/archive.h"

namespace vesk {

// The two kinds of archive, opened once their signature has been seen.
std::unique_ptr<Archive> open_zip(const std::string& path);
// `why` gets the reader's words when the headers cannot be read.
std::unique_ptr<Archive> open_seven_zip(const std::string& path, std::string* why = nullptr);

// One record of a zip's central directory, as far as reading members needs it.
struct ZipDirectoryEntry {
  std::string name;  // the stored bytes, backslashes and all
  uint64_t size = 0;
  uint32_t crc = 0;
  uint64_t local_offset = 0;  // where the entry's local header starts
  bool directory = false;     // name ends in '/' or the DOS directory attribute is set
};

// Reads the central directory of a zip whose whole length is `file_size`;
// `read_at` fills a buffer from an offset and returns false when it cannot.
// Gives nothing when the end record or the directory is missing or broken
// (also for archives split over several disks). Zip64 sizes and offsets are
// understood.
using ZipReadAt = bool (*)(void* context, uint64_t offset, std::span<uint8_t> into);
std::optional<std::vector<ZipDirectoryEntry>> read_zip_directory(uint64_t file_size, ZipReadAt read_at,
                                                                 void* context);

}  // namespace vesk

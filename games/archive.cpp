#include "games/archive.h"

#include <algorithm>
#include <cstdio>

#include "games/archive_formats.h"

namespace vesk {

namespace {

constexpr uint32_t kZipLocalHeaderSignature = 0x04034B50;
// An empty zip is nothing but its end-of-central-directory record.
constexpr uint32_t kZipEndSignature = 0x06054B50;
constexpr uint8_t kSevenZipSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};

}  // namespace

std::unique_ptr<Archive> Archive::open(const std::string& path, std::string* why) {
  // Only a regular file (links followed) is opened: a folder or a device of
  // that name is no archive, and a pipe would block the open.
  uint8_t head[6] = {};
  size_t got = 0;
  std::FILE* file = open_regular_file(path);
  if (!file) return nullptr;
  got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  std::string reason = "it is neither a zip nor a 7z archive";
  std::unique_ptr<Archive> archive;
  if (got >= 4) {
    uint32_t first =
        uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    if (first == kZipLocalHeaderSignature || first == kZipEndSignature) {
      archive = open_zip(path);
      reason = "its zip directory cannot be read";
    } else if (got == sizeof head && std::equal(head, head + sizeof head, kSevenZipSignature)) {
      std::string words;
      archive = open_seven_zip(path, &words);
      reason = "its 7z headers cannot be read" + (words.empty() ? std::string() : " (" + words + ")");
    }
  }
  if (!archive && why) *why = reason;
  return archive;
}

}  // namespace vesk

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"

namespace vesk {

// A read-only zip or 7z file: the list of its files (directories left out) and
// the extraction of one of them into memory. Which kind a file is comes from
// its first bytes only, never from its name. Nothing here prints: a failure
// shows as a path that is no archive or a read that gives nothing.
class Archive {
 public:
  struct Member {
    std::string name;             // path inside the archive as stored (sub-folders included)
    uint64_t size = 0;            // uncompressed size in bytes
    std::optional<uint32_t> crc;  // CRC-32 of the uncompressed bytes, when the archive stores one
  };

  virtual ~Archive() = default;

  // The bytes of member `index` (exactly its size), or nothing when the index
  // is out of range, the data is damaged or does not match its stored CRC-32.
  // A failed read leaves the archive usable for the other members.
  virtual std::optional<Bytes> read(uint64_t index) = 0;

  // Why the last read gave nothing, in words that follow a member's name
  // ("its data ends after 10 of its 20 bytes"); empty after a read that gave
  // bytes.
  const std::string& read_fault() const { return read_fault_; }

  // Bytes of decoded members held in memory for later reads.
  virtual uint64_t kept_bytes() const { return 0; }

  // Members in the order in which the archive lists its files; fixed once opened.
  const std::vector<Member>& members() const { return members_; }

  // Opens `path` as a zip when it begins with a local-file-header or an
  // end-of-central-directory signature, as a 7z when it begins with the six
  // signature bytes 37 7A BC AF 27 1C; anything else (also a file that cannot
  // be read or whose directory is broken) is no archive. For a regular file
  // that is no usable archive, `why` (when given) gets the reason in words
  // that follow its name ("it is neither a zip nor a 7z archive", or the
  // reader's own words); it is left empty for a missing file.
  static std::unique_ptr<Archive> open(const std::string& path, std::string* why = nullptr);

 protected:
  Archive() = default;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  std::vector<Member> members_;
  std::string read_fault_;
};

}  // namespace vesk

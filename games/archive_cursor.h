#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/files.h"

struct archive;
struct archive_entry;

namespace vesk {

// The largest member an archive reads; a bigger one gives nothing.
extern const uint64_t kMaxMemberSize;

// A forward position in one archive file read through libarchive's sequential
// reader, with only one format enabled. Reaching an entry behind the position
// (or one whose data was already read) reopens the file; going forward only
// reads the headers in between (and whatever data the format must decode to
// pass them). Any failure closes the reader, so the next move starts afresh.
class ArchiveCursor final {
 public:
  enum class Format { zip, seven_zip };

  ArchiveCursor(std::string path, Format format);
  ~ArchiveCursor();
  ArchiveCursor(const ArchiveCursor&) = delete;
  ArchiveCursor& operator=(const ArchiveCursor&) = delete;

  // Reads the next entry's header (opening the file first when it is closed).
  // False at the end of the archive or on a fault (the reader is then closed).
  bool next();

  // Makes entry `index` (counted over every entry the reader yields, folders
  // included) the current one, its data unread. False when it cannot.
  bool move_to(uint64_t index);

  // The current entry's header; valid until the next move.
  archive_entry* entry() const { return entry_; }
  // The current entry's name in UTF-8 (empty when it cannot be had).
  std::string entry_name() const;
  // Index of the current entry, when there is one.
  std::optional<uint64_t> position() const { return current_; }
  // True when the last next() met the end of the archive (not a fault).
  bool reached_end() const { return ended_; }
  // The reader's own words for the last failed open or next() (empty when
  // it gave none).
  const std::string& header_fault() const { return header_fault_; }
  // True once the current entry's data was read (or a read of it failed).
  bool data_taken() const { return taken_; }

  // Reads all the current entry's data, which must be exactly `size` bytes and
  // end without any complaint from the reader (libarchive reports a CRC-32
  // mismatch as a warning, which counts as a failure here).
  std::optional<Bytes> read_data(uint64_t size);
  // Decodes the current entry's data, `size` bytes, and drops it: passing an
  // entry this way rather than leaving libarchive to skip it makes a folder
  // whose sizes disagree fail here (libarchive 3.6's skip spins for ever on
  // a Copy-coded folder that declares more than it holds). False, with the
  // fault, when the data fails or ends short.
  bool pass_data(uint64_t size);
  // Why the last read_data gave nothing, in words (see Archive::read_fault).
  const std::string& fault() const { return fault_; }

  // Closes the file; the next move reopens it.
  void close();

 private:
  void note_header_fault();
  bool open();

  std::string path_;
  Format format_;
  archive* handle_ = nullptr;
  archive_entry* entry_ = nullptr;
  std::optional<uint64_t> current_;
  bool taken_ = false;
  bool ended_ = false;
  std::string fault_;
  std::string header_fault_;
};

}  // namespace vesk

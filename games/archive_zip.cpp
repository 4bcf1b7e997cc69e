/*
 * Reads a zip's central directory by hand for names, sizes, CRC-32s and local header offsets, then
 * serves member data through libarchive's seekable zip reader via ArchiveCursor. open_zip measures
 * the file and hands read_zip_directory a file-backed read_at. read_zip_directory calls
 * find_directory to place the directory (via the end record, or the zip64 record it points to),
 * then parses each record. Zip turns each non-folder record into a member tied to libarchive's
 * entry number. Zip::read moves the cursor to that entry, checks that it matches the record, and
 * reads its bytes.
 */
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>

#include "common/byte_order.h"
#include "games/archive_cursor.h"
#include "games/archive_formats.h"

namespace vesk {

namespace {

// Fixed sizes of the zip records read here (signature included).
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kDirectoryHeaderSize = 46;
// The end record ends the file, followed by a comment of at most 65,535 bytes.
constexpr size_t kEndSearchSpan = kEndRecordSize + 0xFFFF;

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kDirectoryHeaderSignature = 0x02014B50;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kDosDirectoryAttribute = 0x10;

// Where the central directory lies: its record count, its length in bytes and its file offset, as
// the end record (or the zip64 end record) gives them.
struct DirectoryPlace {
  uint64_t count = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

// Finds the end record (the last signature that leaves room for its 22 bytes)
// and, when one of its fields is saturated, the zip64 end record it points to.
std::optional<DirectoryPlace> find_directory(uint64_t file_size, ZipReadAt read_at, void* context) {
  if (file_size < kEndRecordSize) return std::nullopt;
  uint64_t span = std::min<uint64_t>(file_size, kEndSearchSpan);
  uint64_t tail_start = file_size - span;
  std::vector<uint8_t> tail(static_cast<size_t>(span));
  if (!read_at(context, tail_start, tail)) return std::nullopt;
  // The loop decrements before testing, so the first offset tried is the last one with 22 bytes
  // left. For a 100-byte file, at starts at 79 and tests 78, then goes down to 0.
  size_t at = tail.size() - kEndRecordSize + 1;
  bool found = false;
  while (at-- > 0) {
    if (load_le32(&tail[at]) == kEndSignature) {
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  const uint8_t* end = &tail[at];
  uint64_t end_offset = tail_start + at;
  uint16_t disk = load_le16(end + 4), directory_disk = load_le16(end + 6);
  uint16_t disk_count = load_le16(end + 8), count = load_le16(end + 10);
  DirectoryPlace place{count, load_le32(end + 12), load_le32(end + 16)};
  if (disk_count != count) return std::nullopt;  // entries on other disks

  // A value at its field's maximum (0xFFFF entries, or 0xFFFFFFFF bytes or offset) means the real
  // value is in the zip64 end record.
  bool zip64 = count == 0xFFFF || place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF;
  if (zip64) {
    // The zip64 locator sits directly before the end record.
    if (end_offset < kZip64LocatorSize) return std::nullopt;
    uint8_t locator[kZip64LocatorSize];
    if (!read_at(context, end_offset - kZip64LocatorSize, std::span<uint8_t>(locator))) return std::nullopt;
    // Besides the signature, the zip64 record must be on disk 0 and the disk total at most 1, so
    // split archives are refused.
    if (load_le32(locator) != kZip64LocatorSignature || load_le32(locator + 4) != 0 ||
        load_le32(locator + 16) > 1)
      return std::nullopt;
    uint64_t record_offset = load_le64(locator + 8);
    // The whole 56-byte zip64 record must fit inside the file.
    if (record_offset > file_size || file_size - record_offset < kZip64EndRecordSize) return std::nullopt;
    uint8_t record[kZip64EndRecordSize];
    if (!read_at(context, record_offset, std::span<uint8_t>(record))) return std::nullopt;
    if (load_le32(record) != kZip64EndSignature || load_le32(record + 16) != 0 || load_le32(record + 20) != 0)
      return std::nullopt;
    // The entries on this disk must equal the total entries, as the 16-bit check does for plain
    // zips.
    if (load_le64(record + 24) != load_le64(record + 32)) return std::nullopt;
    place = DirectoryPlace{load_le64(record + 32), load_le64(record + 40), load_le64(record + 48)};
    // From here the directory must end before the zip64 record rather than the end record.
    end_offset = record_offset;
  } else if (disk != 0 || directory_disk != 0) {
    return std::nullopt;
  }
  // The directory must lie wholly before the record that follows it. This also bounds its size by
  // the file size before it is allocated.
  if (place.offset > end_offset || end_offset - place.offset < place.size) return std::nullopt;
  // Every record takes at least 46 bytes, so a 460-byte directory holds at most 10. A forged count
  // cannot make reserve ask for huge memory.
  if (place.count > place.size / kDirectoryHeaderSize) return std::nullopt;
  return place;
}

// Replaces saturated 32-bit fields by their 64-bit values from the zip64
// extra field, which holds only the saturated ones, in this order.
bool apply_zip64_extra(const uint8_t* extra, size_t length, bool need_size, bool need_compressed,
                       bool need_offset, ZipDirectoryEntry& entry) {
  // Nothing is saturated, so the extra field is not needed and may even be malformed.
  if (!need_size && !need_compressed && !need_offset) return true;
  // The extra field is a run of blocks, each a 16-bit id, a 16-bit length and then its data.
  for (size_t at = 0; at + 4 <= length;) {
    uint16_t id = load_le16(extra + at), field_length = load_le16(extra + at + 2);
    at += 4;
    // A block running past the extra field's end makes the whole record broken.
    if (field_length > length - at) return false;
    if (id == kZip64ExtraId) {
      const uint8_t* field = extra + at;
      size_t need = 8 * (size_t(need_size) + need_compressed + need_offset);
      if (field_length < need) return false;
      if (need_size) entry.size = load_le64(field), field += 8;
      // The compressed size is not kept, but its 8 bytes must be skipped to reach the offset.
      if (need_compressed) field += 8;
      if (need_offset) entry.local_offset = load_le64(field);
      return true;
    }
    at += field_length;
  }
  // A saturated field with no zip64 block leaves no real value, so the record fails.
  return false;
}

struct FileReader {
  std::FILE* file;
};

// Fails when the offset does not fit off_t or the span cannot be filled completely.
bool read_file_at(void* context, uint64_t offset, std::span<uint8_t> into) {
  std::FILE* file = static_cast<FileReader*>(context)->file;
  if (offset > uint64_t(INT64_MAX) || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(into.data(), 1, into.size(), file) == into.size();
}

// A zip over libarchive's zip reader. The member list (with the stored
// CRC-32s) comes from the central directory read here; libarchive, which
// yields the entries in the order of their local headers, folders included,
// serves the data.
class Zip final : public Archive {
 public:
  // The directory is read before construction; the cursor only opens the file at the first read.
  Zip(const std::string& path, std::vector<ZipDirectoryEntry> entries)
      : cursor_(path, ArchiveCursor::Format::zip) {
    // libarchive's entry number of each directory record: its rank by local
    // header offset (ties kept in directory order).
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return entries[a].local_offset < entries[b].local_offset; });
    std::vector<uint64_t> rank(entries.size());
    // Worked example: local offsets [300, 0, 100] sort to order [1, 2, 0], giving rank [2, 0, 1].
    // Record 0 is then libarchive's third entry.
    for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
    for (size_t i = 0; i < entries.size(); ++i) {
      // Folders keep their rank, so the entry numbers stay aligned with libarchive, which yields
      // folders too; they just get no member.
      if (entries[i].directory) continue;
      members_.push_back(Member{std::move(entries[i].name), entries[i].size, entries[i].crc});
      entry_index_.push_back(rank[i]);
    }
  }

  std::optional<Bytes> read(uint64_t index) override {
    read_fault_.clear();
    if (index >= members_.size()) {
      read_fault_ = "there is no such member";
      return std::nullopt;
    }
    // move_to reopens the file when the entry lies behind the cursor or its data was already read.
    if (!cursor_.move_to(entry_index_[index])) {
      read_fault_ = "its entry cannot be reached: the archive is damaged";
      return std::nullopt;
    }
    // The entry reached must be the one the directory describes.
    archive_entry* entry = cursor_.entry();
    if (!is_file_of_size(entry, members_[index].size) ||
        !same_name(cursor_.entry_name(), members_[index].name)) {
      read_fault_ = "its entry is not the file of " + std::to_string(members_[index].size) +
                    " bytes that the directory lists";
      // Closing makes the next read start from a fresh reader.
      cursor_.close();
      return std::nullopt;
    }
    std::optional<Bytes> bytes = cursor_.read_data(members_[index].size);
    if (!bytes) read_fault_ = cursor_.fault();
    return bytes;
  }

 private:
  static bool is_file_of_size(archive_entry* entry, uint64_t size) {
    if (archive_entry_filetype(entry) == AE_IFDIR) return false;
    // An entry whose size libarchive does not know is accepted here. read_data still demands
    // exactly the listed size.
    return !archive_entry_size_is_set(entry) || uint64_t(archive_entry_size(entry)) == size;
  }

  // libarchive turns backslashes into slashes; a name it could not convert
  // comes out empty and is not compared.
  static bool same_name(const std::string& theirs, const std::string& ours) {
    if (theirs.empty()) return true;
    if (theirs.size() != ours.size()) return false;
    for (size_t i = 0; i < ours.size(); ++i) {
      // Backslashes count as slashes on both sides, so stored names that use either still match.
      char a = theirs[i] == '\\' ? '/' : theirs[i], b = ours[i] == '\\' ? '/' : ours[i];
      if (a != b) return false;
    }
    return true;
  }

  ArchiveCursor cursor_;
  std::vector<uint64_t> entry_index_;  // libarchive's entry number per member
};

}  // namespace

std::optional<std::vector<ZipDirectoryEntry>> read_zip_directory(uint64_t file_size, ZipReadAt read_at,
                                                                 void* context) {
  std::optional<DirectoryPlace> place = find_directory(file_size, read_at, context);
  if (!place) return std::nullopt;
  // find_directory bounded the size by the file size, so this allocation cannot exceed the file.
  std::vector<uint8_t> directory(static_cast<size_t>(place->size));
  if (!read_at(context, place->offset, directory)) return std::nullopt;

  std::vector<ZipDirectoryEntry> entries;
  entries.reserve(static_cast<size_t>(place->count));
  size_t at = 0;
  for (uint64_t i = 0; i < place->count; ++i) {
    // Each record's fixed part, and then its variable parts, must fit what is left of the
    // directory.
    if (directory.size() - at < kDirectoryHeaderSize) return std::nullopt;
    const uint8_t* header = &directory[at];
    if (load_le32(header) != kDirectoryHeaderSignature) return std::nullopt;
    size_t name_length = load_le16(header + 28), extra_length = load_le16(header + 30),
           comment_length = load_le16(header + 32);
    size_t record_length = kDirectoryHeaderSize + name_length + extra_length + comment_length;
    if (directory.size() - at < record_length) return std::nullopt;

    ZipDirectoryEntry entry;
    entry.crc = load_le32(header + 16);
    uint32_t compressed = load_le32(header + 20);
    entry.size = load_le32(header + 24);
    entry.local_offset = load_le32(header + 42);
    entry.name.assign(reinterpret_cast<const char*>(header + kDirectoryHeaderSize), name_length);
    // The 0x10 attribute test reads the DOS attribute bits of the external attributes.
    entry.directory =
        (name_length > 0 && entry.name.back() == '/') || (load_le32(header + 38) & kDosDirectoryAttribute);
    if (!apply_zip64_extra(header + kDirectoryHeaderSize + name_length, extra_length,
                           entry.size == 0xFFFFFFFF, compressed == 0xFFFFFFFF,
                           entry.local_offset == 0xFFFFFFFF, entry))
      return std::nullopt;
    // A local header at or after the directory cannot belong to a member.
    if (entry.local_offset >= place->offset) return std::nullopt;
    entries.push_back(std::move(entry));
    at += record_length;
  }
  return entries;
}

std::unique_ptr<Archive> open_zip(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  std::optional<std::vector<ZipDirectoryEntry>> entries;
  // The file length comes from seeking to its end; a failed seek or ftello leaves entries empty,
  // so nothing opens.
  if (fseeko(file, 0, SEEK_END) == 0) {
    off_t size = ftello(file);
    FileReader reader{file};
    if (size >= 0) entries = read_zip_directory(uint64_t(size), read_file_at, &reader);
  }
  // The FILE is closed before Zip exists; libarchive later reopens the file by path.
  std::fclose(file);
  if (!entries) return nullptr;
  return std::make_unique<Zip>(path, std::move(*entries));
}

}  // namespace vesk

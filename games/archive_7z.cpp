#include <archive_entry.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "games/archive_cursor.h"
#include "games/archive_formats.h"

namespace vesk {

namespace {

// Bytes of members that a read decoded on its way to a later member and kept
// for their own reads. In a solid 7z the members share one compressed stream,
// so reaching a member means decoding every one before it; keeping them lets
// a section that asks for its files in another order than the archive's decode
// the stream once instead of once per file going back. ROM files are at most
// 16 MB, so two of the largest fit; a member that does not fit is decoded
// again when it is asked for, which costs time, never memory: the sets of a
// game (two archives or more) once kept up to 512 MB each.
constexpr uint64_t kPassedCacheLimit = uint64_t(32) << 20;

// The bytes an archive may decode for a load: 8 times what is asked of it,
// and 256 MB besides. Reaching a member of a solid 7z decodes every member
// before it, and going back decodes them again; a set asks for its files
// in its own order and the kept members above spare most of that. A small
// archive of gigabytes of zeros before the ROM files would otherwise keep
// the load for a minute.
constexpr uint64_t kDecodeFactor = 8;
constexpr uint64_t kDecodeSlack = uint64_t(256) << 20;

// A 7z over libarchive's 7z reader. The member list is read from the headers
// when the archive opens. libarchive does not give the CRC-32s stored in the
// 7z header, so members have none and are matched by name; the reader still
// checks each member's data against its stored CRC-32.
class SevenZip final : public Archive {
 public:
  explicit SevenZip(const std::string& path) : cursor_(path, ArchiveCursor::Format::seven_zip) {}

  // Lists the members; false when the headers cannot be read to their end.
  bool list() {
    uint64_t entry_number = 0;
    while (cursor_.next()) {
      archive_entry* entry = cursor_.entry();
      uint64_t number = entry_number++;
      if (archive_entry_filetype(entry) == AE_IFDIR) continue;
      Member member;
      member.name = cursor_.entry_name();
      member.size = archive_entry_size_is_set(entry) ? uint64_t(archive_entry_size(entry)) : 0;
      entry_sizes_.resize(number + 1, 0);
      entry_sizes_[number] = member.size;
      members_.push_back(std::move(member));
      entry_index_.push_back(number);
    }
    return cursor_.reached_end();
  }

  uint64_t kept_bytes() const override { return passed_bytes_; }
  const std::string& header_fault() const { return cursor_.header_fault(); }

  std::optional<Bytes> read(uint64_t index) override {
    read_fault_.clear();
    if (index >= members_.size()) {
      read_fault_ = "there is no such member";
      return std::nullopt;
    }
    asked_ += members_[index].size;
    if (auto kept = passed_.find(index); kept != passed_.end()) {
      Bytes bytes = std::move(kept->second);
      passed_bytes_ -= bytes.size();
      passed_.erase(kept);
      return bytes;
    }
    uint64_t target = entry_index_[index];
    std::optional<uint64_t> at = cursor_.position();
    if (at && (*at > target || (*at == target && cursor_.data_taken()))) cursor_.close();
    // Walk forward entry by entry, keeping the bytes of members passed on the
    // way while they fit. A member that fails to decode is not tried again in
    // this walk (its failure closed the reader, and the walk starts over).
    uint64_t keep_from = 0;
    while (!cursor_.position() || *cursor_.position() < target) {
      std::optional<uint64_t> here = cursor_.position();
      if (here && *here >= keep_from && !cursor_.data_taken() && !keep_passed(*here)) keep_from = *here + 1;
      if (!cursor_.position() && here) continue;  // reopened: restart the walk
      // An entry not kept is decoded and dropped here, within the budget,
      // rather than skipped inside libarchive.
      if (here && !cursor_.data_taken() && !pass(*here)) return std::nullopt;
      if (!cursor_.next()) {
        read_fault_ = "its entry cannot be reached: the archive is damaged";
        return std::nullopt;
      }
    }
    if (!within_budget(members_[index].size)) return std::nullopt;
    if (archive_entry_filetype(cursor_.entry()) == AE_IFDIR) {
      read_fault_ = "its entry is a folder";
      cursor_.close();
      return std::nullopt;
    }
    std::optional<Bytes> bytes = cursor_.read_data(members_[index].size);
    if (!bytes) read_fault_ = cursor_.fault();
    return bytes;
  }

 private:
  // Reads and keeps the member at libarchive's entry `entry` when it is one,
  // is not kept yet and fits; false only when its data failed to decode.
  bool keep_passed(uint64_t entry) {
    auto it = std::lower_bound(entry_index_.begin(), entry_index_.end(), entry);
    if (it == entry_index_.end() || *it != entry) return true;
    uint64_t member = uint64_t(it - entry_index_.begin());
    uint64_t size = members_[member].size;
    if (passed_.count(member) || size > kPassedCacheLimit - passed_bytes_) return true;
    if (!within_budget(size)) return true;  // passed (and refused) by pass()
    std::optional<Bytes> bytes = cursor_.read_data(size);
    if (!bytes) return false;
    passed_bytes_ += bytes->size();
    passed_.emplace(member, std::move(*bytes));
    return true;
  }

  // Counts `size` more decoded bytes when the budget allows them; else
  // tells why the read fails.
  bool within_budget(uint64_t size) {
    const uint64_t budget = kDecodeSlack + kDecodeFactor * asked_;
    if (size > budget || decoded_ > budget - size) {
      read_fault_ = "reaching it decodes more than the " + std::to_string(budget) +
                    " bytes allowed for what is asked of the archive";
      return false;
    }
    decoded_ += size;
    return true;
  }
  // Decodes and drops the data of libarchive's entry `entry`.
  bool pass(uint64_t entry) {
    const uint64_t size = entry < entry_sizes_.size() ? entry_sizes_[entry] : 0;
    if (!within_budget(size)) {
      cursor_.close();
      return false;
    }
    if (!cursor_.pass_data(size)) {
      read_fault_ = "an entry before it cannot be decoded: " + cursor_.fault();
      return false;
    }
    return true;
  }

  ArchiveCursor cursor_;
  std::vector<uint64_t> entry_sizes_;  // declared size per libarchive entry (folders 0)
  uint64_t asked_ = 0;                 // bytes of the members read so far
  uint64_t decoded_ = 0;               // bytes decoded for them
  std::vector<uint64_t> entry_index_;  // libarchive's entry number per member
  std::map<uint64_t, Bytes> passed_;   // member index -> bytes decoded on the way
  uint64_t passed_bytes_ = 0;
};

}  // namespace

std::unique_ptr<Archive> open_seven_zip(const std::string& path, std::string* why) {
  auto archive = std::make_unique<SevenZip>(path);
  if (!archive->list()) {
    if (why) *why = archive->header_fault();
    return nullptr;
  }
  return archive;
}

}  // namespace vesk

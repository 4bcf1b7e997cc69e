#include "games/archive_cursor.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "games/rom_bytes.h"

namespace vesk {

namespace {

// libarchive turns stored names into the thread's locale charset, and a
// program that never called setlocale runs in the "C" locale, where a 7z name
// outside ASCII cannot be converted. Names are wanted in UTF-8 whatever the
// host's locale, so the reader runs under C.UTF-8 for the calls that convert
// names.
class Utf8Names final {
 public:
  Utf8Names() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (utf8) saved_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (saved_) uselocale(saved_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t saved_ = locale_t(nullptr);
};

// Read size of libarchive's file source; large blocks keep the system calls
// few for sets of hundreds of megabytes.
constexpr size_t kBlockSize = 1 << 20;

// How much of a member is zero-filled ahead of the data that decodes into it.
constexpr size_t kFillStep = 16 << 20;

}  // namespace

// A member above this size is refused: the largest ROM image of any game is
// far below it, and the bound keeps a corrupt header from asking for memory
// that cannot be had.
const uint64_t kMaxMemberSize = uint64_t(1) << 30;

namespace {}  // namespace

ArchiveCursor::ArchiveCursor(std::string path, Format format) : path_(std::move(path)), format_(format) {}

ArchiveCursor::~ArchiveCursor() { close(); }

std::string ArchiveCursor::entry_name() const {
  if (!entry_) return {};
  Utf8Names names;  // names are converted on the way out, under the locale then in force
  if (const char* utf8 = archive_entry_pathname_utf8(entry_)) return utf8;
  return {};
}

void ArchiveCursor::note_header_fault() {
  const char* text = handle_ ? archive_error_string(handle_) : nullptr;
  header_fault_ = text ? text : "";
  while (!header_fault_.empty() && (header_fault_.back() == '\n' || header_fault_.back() == ' '))
    header_fault_.pop_back();
}

void ArchiveCursor::close() {
  if (handle_) archive_read_free(handle_);
  handle_ = nullptr;
  entry_ = nullptr;
  current_.reset();
  taken_ = false;
  ended_ = false;
}

bool ArchiveCursor::open() {
  close();
  Utf8Names names;  // libarchive takes the locale's charset when the reader is made
  handle_ = archive_read_new();
  if (!handle_) return false;
  int enabled = format_ == Format::zip ? archive_read_support_format_zip_seekable(handle_)
                                       : archive_read_support_format_7zip(handle_);
  if (enabled != ARCHIVE_OK || archive_read_open_filename(handle_, path_.c_str(), kBlockSize) != ARCHIVE_OK) {
    note_header_fault();
    close();
    return false;
  }
  return true;
}

bool ArchiveCursor::next() {
  if (!handle_ && !open()) return false;
  Utf8Names names;
  archive_entry* entry = nullptr;
  // A warning here is about the header only (a name that does not convert):
  // the entry is still there and keeps its place in the count.
  int result = archive_read_next_header(handle_, &entry);
  if (result < ARCHIVE_WARN || result == ARCHIVE_EOF || !entry) {
    if (result != ARCHIVE_EOF) note_header_fault();
    close();
    ended_ = result == ARCHIVE_EOF;
    return false;
  }
  entry_ = entry;
  current_ = current_ ? *current_ + 1 : 0;
  taken_ = false;
  return true;
}

bool ArchiveCursor::move_to(uint64_t index) {
  if (current_ && (*current_ > index || (*current_ == index && taken_))) close();
  while (!current_ || *current_ < index) {
    if (!next()) return false;
  }
  return true;
}

bool ArchiveCursor::pass_data(uint64_t size) {
  fault_.clear();
  if (!handle_ || !current_ || taken_) {
    fault_ = "its entry could not be reached";
    return false;
  }
  taken_ = true;
  std::vector<uint8_t> chunk(64 * 1024);
  uint64_t passed = 0;
  int warnings = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(handle_, chunk.data(), chunk.size());
    if (n == 0) break;
    // A warning is the entry's CRC-32 not matching: the data is dropped
    // anyway, and the entries after it stay reachable.
    if (n == ARCHIVE_WARN && ++warnings <= 4) continue;
    if (n < 0) {
      const char* why = archive_error_string(handle_);
      fault_ = std::string("its data is damaged") + (why ? std::string(" (") + why + ")" : std::string());
      close();
      return false;
    }
    passed += uint64_t(n);
    if (passed > size) break;
  }
  if (passed != size) {
    fault_ = "its data holds " + std::to_string(passed) + " bytes, not its " + std::to_string(size);
    close();
    return false;
  }
  return true;
}

std::optional<Bytes> ArchiveCursor::read_data(uint64_t size) {
  fault_.clear();
  if (!handle_ || !current_ || taken_) {
    fault_ = "its entry could not be reached";
    return std::nullopt;
  }
  taken_ = true;
  if (size > kMaxMemberSize) {
    fault_ = "it is " + std::to_string(size) + " bytes long, more than any ROM file";
    close();
    return std::nullopt;
  }
  // The room is reserved at once (address space only) and filled as the data
  // really comes, so a damaged header that claims a huge size costs nothing
  // and a good member is never moved.
  Bytes bytes;
  reserve_rom_bytes(bytes, static_cast<size_t>(size));
  auto damaged = [&] {
    std::string why = archive_error_string(handle_) ? archive_error_string(handle_) : "";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    fault_ = "its data is damaged" + (why.empty() ? std::string() : " (" + why + ")");
  };
  bool ok = true;
  while (bytes.size() < size) {
    size_t filled = bytes.size();
    bytes.resize(std::min<size_t>(static_cast<size_t>(size), filled + kFillStep));
    la_ssize_t n = archive_read_data(handle_, bytes.data() + filled, bytes.size() - filled);
    if (n <= 0) {
      // A fault, a CRC warning, or the data ends short.
      if (n < 0) {
        damaged();
      } else {
        fault_ =
            "its data ends after " + std::to_string(filled) + " of its " + std::to_string(size) + " bytes";
      }
      ok = false;
      break;
    }
    bytes.resize(filled + static_cast<size_t>(n));
  }
  if (ok) {
    // The end of the entry is where the stored CRC-32 gets compared; it must
    // come now, with nothing more and no warning.
    uint8_t extra[16];
    const la_ssize_t n = archive_read_data(handle_, extra, sizeof extra);
    ok = n == 0;
    if (n > 0) fault_ = "its data goes on past its " + std::to_string(size) + " bytes";
    if (n < 0) damaged();
  }
  if (!ok) {
    close();
    return std::nullopt;
  }
  return bytes;
}

}  // namespace vesk

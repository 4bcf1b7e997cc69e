#include "games/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "common/crc32.h"
#include "games/archive_fixtures.h"
#include "games/archive_formats.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

uint32_t crc_of(const Bytes& bytes) { return crc32(0, bytes.data(), bytes.size()); }

// The files every archive of the table holds: a member in a folder, a name
// with a backslash, one with a character outside the BMP, an empty file and
// members large enough to span several compression blocks.
std::map<std::string, Bytes> sample_files() {
  return {
      {"a.bin", test::rom_bytes(1000, 1)},
      {"sub/c.bin", test::rom_bytes(70000, 2)},
      {"x\\y.bin", test::rom_bytes(333, 3)},
      {"e\xF0\x9F\x98\x80.bin", test::rom_bytes(17, 4)},
      {"empty.bin", {}},
      {"big.bin", test::rom_bytes(600000, 5)},
      {"zz.bin", test::rom_bytes(4097, 6)},
  };
}

struct ToolCase {
  const char* label;
  const char* archive;  // file name made in the folder
  const char* command;  // run inside the folder of sample files
  bool crcs;            // the member list carries CRC-32s
};

std::ostream& operator<<(std::ostream& out, const ToolCase& c) { return out << c.label; }

class ArchiveByTool : public ::testing::TestWithParam<ToolCase> {
 protected:
  void SetUp() override {
    files_ = sample_files();
    fs::path source = dir_.path() / "src";
    for (const auto& [name, bytes] : files_) test::put_file(source / name, bytes);
    ASSERT_TRUE(test::run_in(source, GetParam().command)) << GetParam().command;
    path_ = (source / GetParam().archive).string();
  }

  test::TempDir dir_;
  std::map<std::string, Bytes> files_;
  std::string path_;
};

TEST_P(ArchiveByTool, ListsFilesWithoutFoldersAndReadsThemInAnyOrder) {
  std::unique_ptr<Archive> archive = Archive::open(path_);
  ASSERT_NE(archive, nullptr);
  const auto& members = archive->members();
  ASSERT_EQ(members.size(), files_.size());
  for (const Archive::Member& member : members) {
    auto file = files_.find(member.name);
    ASSERT_NE(file, files_.end()) << "unexpected member " << member.name;
    EXPECT_EQ(member.size, file->second.size()) << member.name;
    if (GetParam().crcs) {
      ASSERT_TRUE(member.crc.has_value()) << member.name;
      EXPECT_EQ(*member.crc, crc_of(file->second)) << member.name;
    } else {
      EXPECT_FALSE(member.crc.has_value()) << member.name;
    }
  }
  // Forward, backward, each member twice, then forward again: every read
  // gives the member's bytes whatever the reader's position was.
  std::vector<uint64_t> order;
  for (uint64_t i = 0; i < members.size(); ++i) order.push_back(i);
  for (uint64_t i = members.size(); i-- > 0;) order.insert(order.end(), {i, i});
  for (uint64_t i = 0; i < members.size(); ++i) order.push_back(i);
  for (uint64_t index : order) {
    std::optional<Bytes> bytes = archive->read(index);
    ASSERT_TRUE(bytes.has_value()) << members[index].name;
    EXPECT_TRUE(*bytes == files_[members[index].name]) << members[index].name;
  }
  EXPECT_FALSE(archive->read(members.size()).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    RealTools, ArchiveByTool,
    ::testing::Values(
        ToolCase{"zip_stored", "t.zip", "zip -q -r -0 t.zip .", true},
        ToolCase{"zip_deflate", "t.zip", "zip -q -r -9 t.zip .", true},
        ToolCase{"zip_by_7z_deflate", "t.zip", "7z a -bd -tzip -mm=Deflate t.zip .", true},
        ToolCase{"sevenzip_copy", "t.7z", "7z a -bd -m0=Copy t.7z .", false},
        ToolCase{"sevenzip_lzma_solid", "t.7z", "7z a -bd -m0=LZMA -ms=on t.7z .", false},
        ToolCase{"sevenzip_lzma_non_solid", "t.7z", "7z a -bd -m0=LZMA -ms=off t.7z .", false},
        ToolCase{"sevenzip_lzma2_solid", "t.7z", "7z a -bd -m0=LZMA2 -ms=on t.7z .", false},
        ToolCase{"sevenzip_lzma2_non_solid", "t.7z", "7z a -bd -m0=LZMA2 -ms=off t.7z .", false},
        ToolCase{"sevenzip_lzma2_small_solid_blocks", "t.7z", "7z a -bd -m0=LZMA2 -ms=2f t.7z .", false}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.label); });

class ArchiveFile : public ::testing::Test {
 protected:
  fs::path make(const std::string& command, const std::string& archive,
                const std::map<std::string, Bytes>& files) {
    fs::path source = dir_.path() / ("src" + std::to_string(made_++));
    for (const auto& [name, bytes] : files) test::put_file(source / name, bytes);
    EXPECT_TRUE(test::run_in(source, command)) << command;
    return source / archive;
  }

  test::TempDir dir_;
  int made_ = 0;
};

TEST_F(ArchiveFile, KindComesFromTheFirstBytesNotTheName) {
  std::map<std::string, Bytes> files = {{"a.bin", test::rom_bytes(100, 7)}};
  fs::path zip = make("zip -q z.zip a.bin", "z.zip", files);
  fs::path seven = make("7z a -bd s.7z a.bin", "s.7z", files);
  fs::path zip_named_7z = dir_.path() / "zip.7z";
  fs::path seven_named_zip = dir_.path() / "seven.zip";
  fs::copy_file(zip, zip_named_7z);
  fs::copy_file(seven, seven_named_zip);

  std::unique_ptr<Archive> as_zip = Archive::open(zip_named_7z.string());
  ASSERT_NE(as_zip, nullptr);
  ASSERT_EQ(as_zip->members().size(), 1u);
  EXPECT_TRUE(as_zip->members()[0].crc.has_value());  // only a zip lists CRC-32s
  std::unique_ptr<Archive> as_seven = Archive::open(seven_named_zip.string());
  ASSERT_NE(as_seven, nullptr);
  ASSERT_EQ(as_seven->members().size(), 1u);
  EXPECT_FALSE(as_seven->members()[0].crc.has_value());
  EXPECT_EQ(as_zip->read(0), files["a.bin"]);
  EXPECT_EQ(as_seven->read(0), files["a.bin"]);
}

TEST_F(ArchiveFile, EmptyZipIsAnArchiveWithoutMembers) {
  // What `zip` leaves when its last entry is deleted: the end record alone.
  fs::path path = make("zip -q e.zip a.bin && zip -q -d e.zip a.bin", "e.zip", {{"a.bin", {1, 2, 3}}});
  ASSERT_EQ(fs::file_size(path), 22u);
  std::unique_ptr<Archive> archive = Archive::open(path.string());
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->members().empty());
  EXPECT_FALSE(archive->read(0).has_value());
}

TEST_F(ArchiveFile, NotAnArchive) {
  struct Case {
    const char* label;
    std::string bytes;
  };
  const Case cases[] = {
      {"missing", ""},
      {"three bytes of a zip signature", std::string("PK\x03", 3)},
      {"five bytes of the 7z signature", std::string("7z\xBC\xAF\x27", 5)},
      {"7z signature with a wrong sixth byte", std::string("7z\xBC\xAF\x27\x1D garbage", 14)},
      {"zip signature then garbage", std::string("PK\x03\x04") + std::string(200, 'x')},
      {"end record signature then garbage", std::string("PK\x05\x06") + std::string(10, '\0')},
      {"7z signature then garbage", std::string("7z\xBC\xAF\x27\x1C") + std::string(200, '\x11')},
      {"text", "this is not an archive at all"},
  };
  for (const Case& c : cases) {
    fs::path path = dir_.path() / "x.zip";
    fs::remove(path);
    if (std::string(c.label) != "missing") test::write_file(path, c.bytes);
    EXPECT_EQ(Archive::open(path.string()), nullptr) << c.label;
  }
  // A folder named like an archive is none either, and a named pipe is not
  // even opened (opening it would wait for a writer).
  fs::create_directories(dir_.path() / "folder.zip");
  EXPECT_EQ(Archive::open((dir_.path() / "folder.zip").string()), nullptr);
  ASSERT_EQ(mkfifo((dir_.path() / "pipe.zip").c_str(), 0600), 0);
  EXPECT_EQ(Archive::open((dir_.path() / "pipe.zip").string()), nullptr);
}

// A file that is no usable archive says why, in the reader's own words where
// it gives some (a damaged 7z header); a missing file, a folder or a pipe
// says nothing (they are no archive under the name, not a corrupt one).
TEST_F(ArchiveFile, AnUnreadableArchiveSaysWhy) {
  fs::path seven = make("7z a -bd s.7z a.bin", "s.7z", {{"a.bin", test::rom_bytes(5000, 3)}});
  // The header lies at the end: a byte flipped there is met when it is read.
  test::flip_byte(seven, fs::file_size(seven) - 10);
  std::string why;
  EXPECT_EQ(Archive::open(seven.string(), &why), nullptr);
  EXPECT_EQ(why, "its 7z headers cannot be read (Malformed 7-Zip archive)");

  struct Case {
    const char* label;
    std::string bytes;
    const char* why;
  };
  const Case cases[] = {
      {"zip signature then garbage", std::string("PK\x03\x04") + std::string(200, 'x'),
       "its zip directory cannot be read"},
      {"7z signature then garbage", std::string("7z\xBC\xAF\x27\x1C") + std::string(200, '\x11'),
       "its 7z headers cannot be read"},
      {"text", "this is not an archive at all", "it is neither a zip nor a 7z archive"},
      {"three bytes", "PK\x03", "it is neither a zip nor a 7z archive"},
  };
  for (const Case& c : cases) {
    fs::path path = dir_.path() / "x.zip";
    test::write_file(path, c.bytes);
    why.clear();
    EXPECT_EQ(Archive::open(path.string(), &why), nullptr) << c.label;
    EXPECT_EQ(why, c.why) << c.label;
  }
  for (const fs::path& none : {dir_.path() / "missing.zip", dir_.path()}) {
    why.clear();
    EXPECT_EQ(Archive::open(none.string(), &why), nullptr);
    EXPECT_EQ(why, "") << none;
  }
}

// A Copy-coded solid folder whose first member declares 30 MB and holds 100
// bytes: libarchive 3.6 spins for ever when it skips that member to reach
// the next. The reader decodes passed members itself and refuses the read.
TEST_F(ArchiveFile, ASolidFolderDeclaringMoreThanItHoldsIsRefusedWithoutHanging) {
  const fs::path path = dir_.path() / "lie.7z";
  test::put_file(path, test::copy_coded_solid_7z({30u << 20, 50}, Bytes(150, 'x')));
  const fs::path honest = dir_.path() / "honest.7z";
  Bytes packed = test::rom_bytes(150, 4);
  test::put_file(honest, test::copy_coded_solid_7z({100, 50}, packed));
  alarm(60);  // a hang ends the test program instead of the test run
  std::unique_ptr<Archive> good = Archive::open(honest.string());
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->read(1), Bytes(packed.begin() + 100, packed.end()));
  EXPECT_EQ(good->read(0), Bytes(packed.begin(), packed.begin() + 100));

  std::unique_ptr<Archive> archive = Archive::open(path.string());
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->members().size(), 2u);
  EXPECT_EQ(archive->members()[0].size, 30u << 20);
  EXPECT_FALSE(archive->read(1).has_value());
  EXPECT_EQ(archive->read_fault(),
            "an entry before it cannot be decoded: its data is damaged (Truncated 7-Zip file body)");
  EXPECT_FALSE(archive->read(0).has_value());
  EXPECT_FALSE(archive->read(1).has_value());
  alarm(0);
}

// Reaching a member of a solid 7z decodes everything before it: beyond a
// budget of 8 times what is asked of the archive and 256 MB, the read is
// refused before anything is decoded (4 x 4 GB of zeros took 46 s).
TEST_F(ArchiveFile, DecodingPastTheBudgetIsRefusedBeforeItStarts) {
  const uint64_t four_gb = uint64_t(4) << 30;
  const fs::path path = dir_.path() / "zeros.7z";
  test::put_file(path, test::copy_coded_solid_7z({four_gb, four_gb, four_gb, four_gb, 100}, Bytes(100, 'r')));
  std::unique_ptr<Archive> archive = Archive::open(path.string());
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->members().size(), 5u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(archive->read(4).has_value());
  EXPECT_EQ(archive->read_fault(),
            "reaching it decodes more than the 268436256 bytes allowed for what is asked of the archive");
  // Decoding the 16 GB before it took 46 s; the refusal takes milliseconds.
  // The bound leaves room for a busy machine of two cores under a sanitizer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
      << "the member past the budget was not refused before decoding began";
  // Within the budget a passed member is decoded: 64 MB of zeros before a
  // member of 100 bytes (Copy-coded, so the zeros are in the file).
  const fs::path within = dir_.path() / "within.7z";
  Bytes packed(64u << 20, 0);
  packed.resize(packed.size() + 100, 'r');
  test::put_file(within, test::copy_coded_solid_7z({64u << 20, 100}, packed));
  std::unique_ptr<Archive> fits = Archive::open(within.string());
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(fits->read(1), Bytes(100, 'r')) << fits->read_fault();
}

TEST_F(ArchiveFile, TruncatedArchivesAreNoArchiveOrFailTheirReads) {
  std::map<std::string, Bytes> files = {{"a.bin", test::rom_bytes(5000, 8)},
                                        {"b.bin", test::rom_bytes(9000, 9)}};
  for (const char* archive : {"t.zip", "t.7z"}) {
    std::string command =
        std::string(archive) == "t.zip" ? "zip -q t.zip a.bin b.bin" : "7z a -bd t.7z a.bin b.bin";
    fs::path whole = make(command, archive, files);
    uint64_t size = fs::file_size(whole);
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cutting anywhere loses the directory at the end: never an archive.
    for (uint64_t cut : {uint64_t(6), uint64_t(40), size / 2, size - 30, size - 1}) {
      fs::path path = dir_.path() / (std::string("cut_") + archive);
      test::write_file(path, bytes.substr(0, cut));
      EXPECT_EQ(Archive::open(path.string()), nullptr) << archive << " cut at " << cut;
    }
  }
}

// Flips a byte in the middle of one member's data; the other members and the
// archive stay usable.
void expect_damage_is_contained(const fs::path& path, const std::map<std::string, Bytes>& files,
                                const std::string& damaged_name) {
  const Bytes& damaged = files.at(damaged_name);
  Bytes needle(damaged.begin() + damaged.size() / 2, damaged.begin() + damaged.size() / 2 + 32);
  int64_t at = test::find_in_file(path, needle);
  ASSERT_GE(at, 0) << "stored data not found in " << path;
  test::flip_byte(path, uint64_t(at) + 5);

  std::unique_ptr<Archive> archive = Archive::open(path.string());
  ASSERT_NE(archive, nullptr) << path;
  const auto& members = archive->members();
  ASSERT_EQ(members.size(), files.size());
  for (int round = 0; round < 2; ++round) {
    for (uint64_t i = 0; i < members.size(); ++i) {
      std::optional<Bytes> bytes = archive->read(i);
      if (members[i].name == damaged_name) {
        EXPECT_FALSE(bytes.has_value()) << path << " " << members[i].name;
      } else {
        ASSERT_TRUE(bytes.has_value()) << path << " " << members[i].name << ": " << archive->read_fault();
        EXPECT_TRUE(*bytes == files.at(members[i].name)) << path << " " << members[i].name;
      }
    }
  }
  // A fresh reader asked for the last member first passes the damaged one
  // on its way, and must still get there.
  std::unique_ptr<Archive> fresh = Archive::open(path.string());
  ASSERT_NE(fresh, nullptr);
  for (uint64_t i = members.size(); i-- > 0;) {
    std::optional<Bytes> bytes = fresh->read(i);
    EXPECT_EQ(bytes.has_value(), members[i].name != damaged_name) << path << " " << members[i].name;
    if (bytes) {
      EXPECT_TRUE(*bytes == files.at(members[i].name)) << path << " " << members[i].name;
    }
  }
}

TEST_F(ArchiveFile, DamagedMemberFailsItsReadAndTheArchiveStaysUsable) {
  // Stored data, so that the member's bytes can be found and damaged; the
  // zip and 7z readers must notice through the stored CRC-32.
  std::map<std::string, Bytes> files = {{"a.bin", test::rom_bytes(3000, 10)},
                                        {"b.bin", test::rom_bytes(4000, 11)},
                                        {"c.bin", test::rom_bytes(5000, 12)}};
  expect_damage_is_contained(make("zip -q -0 t.zip a.bin b.bin c.bin", "t.zip", files), files, "b.bin");
  expect_damage_is_contained(make("7z a -bd -m0=Copy -ms=off t.7z a.bin b.bin c.bin", "t.7z", files), files,
                             "b.bin");
  expect_damage_is_contained(make("7z a -bd -m0=Copy -ms=on t.7z a.bin b.bin c.bin", "t.7z", files), files,
                             "b.bin");
}

TEST_F(ArchiveFile, DamagedDeflateDataFailsTheRead) {
  std::map<std::string, Bytes> files = {{"a.bin", test::rom_bytes(3000, 13)},
                                        {"b.bin", test::rom_bytes(300000, 14)}};
  fs::path path = make("zip -q -9 t.zip a.bin b.bin", "t.zip", files);
  std::unique_ptr<Archive> good = Archive::open(path.string());
  ASSERT_NE(good, nullptr);
  // Damage a byte well inside b.bin's compressed data (after a.bin's entry).
  uint64_t size = fs::file_size(path);
  test::flip_byte(path, size / 2);
  std::unique_ptr<Archive> archive = Archive::open(path.string());
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->members().size(), 2u);
  uint64_t b = archive->members()[0].name == "b.bin" ? 0 : 1;
  EXPECT_FALSE(archive->read(b).has_value());
  EXPECT_EQ(archive->read(1 - b), files[archive->members()[1 - b].name]);
  EXPECT_FALSE(archive->read(b).has_value());
}

// Rewrites the uncompressed size of the zip member `name` in its local header
// and its directory record: a zip whose member lies about its size.
const char* const kLieAboutSize = R"py(python3 -c "
import struct,sys
name,size=sys.argv[1].encode(),int(sys.argv[2])
d=bytearray(open('t.zip','rb').read())
for sig,field,name_at in ((b'PK\x03\x04',22,30),(b'PK\x01\x02',24,46)):
    p=d.find(sig)
    while p>=0:
        n=struct.unpack_from('<H',d,p+name_at-4 if sig==b'PK\x03\x04' else p+28)[0]
        if d[p+name_at:p+name_at+n]==name: struct.pack_into('<I',d,p+field,size)
        p=d.find(sig,p+4)
open('t.zip','wb').write(d)" )py";

// A member whose size lies is refused, and the refusal says why in words
// that name the sizes; the other members still read.
TEST_F(ArchiveFile, AMemberWhoseSizeLiesIsRefusedWithItsCause) {
  std::map<std::string, Bytes> files = {{"a.bin", test::rom_bytes(3000, 30)},
                                        {"b.bin", test::rom_bytes(4000, 31)}};
  for (const char* method : {"-0", "-9"}) {
    for (const char* told : {"5000", "3000"}) {
      fs::path path = make(std::string("zip -q ") + method + " t.zip a.bin b.bin", "t.zip", files);
      ASSERT_TRUE(test::run_in(path.parent_path(), std::string(kLieAboutSize) + " b.bin " + told));
      std::unique_ptr<Archive> archive = Archive::open(path.string());
      ASSERT_NE(archive, nullptr);
      ASSERT_EQ(archive->members()[1].name, "b.bin");
      EXPECT_EQ(archive->members()[1].size, std::stoull(told));
      EXPECT_FALSE(archive->read(1).has_value()) << method << " " << told;
      EXPECT_NE(archive->read_fault().find(told), std::string::npos) << archive->read_fault();
      EXPECT_EQ(archive->read(0), files["a.bin"]);
      EXPECT_EQ(archive->read_fault(), "");
    }
  }
}

// A solid 7z whose members together are far above the cache's cap: reading
// the last member first decodes every one before it, but only what fits in
// the cap is kept, and the others are decoded again when asked for.
TEST_F(ArchiveFile, SevenZipKeepsNoMoreThanItsCapOfPassedMembers) {
  std::map<std::string, Bytes> files;
  for (int i = 0; i < 5; ++i) {
    Bytes bytes(12 << 20, uint8_t(i));  // compressible: the fixture stays small on disk
    bytes[12345] = 0xEE;
    files["m" + std::to_string(i) + ".bin"] = bytes;
  }
  fs::path path = make("7z a -bd -mx=1 -ms=on t.7z m0.bin m1.bin m2.bin m3.bin m4.bin", "t.7z", files);
  std::unique_ptr<Archive> archive = Archive::open(path.string());
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->members().size(), 5u);
  EXPECT_EQ(archive->read(4), files[archive->members()[4].name]);
  EXPECT_GT(archive->kept_bytes(), 0u);
  EXPECT_LE(archive->kept_bytes(), uint64_t(32) << 20);
  for (uint64_t i : {0, 1, 2, 3, 0}) {
    EXPECT_EQ(archive->read(i), files[archive->members()[i].name]) << i;
    EXPECT_LE(archive->kept_bytes(), uint64_t(32) << 20);
  }
}

TEST_F(ArchiveFile, DirectoryOrderAndDataOrderMayDiffer) {
  // The member list follows the central directory; the data lies in another
  // order (the directory records reversed after the fact).
  std::map<std::string, Bytes> files = {{"a.bin", test::rom_bytes(100, 20)},
                                        {"b.bin", test::rom_bytes(200, 21)},
                                        {"c.bin", test::rom_bytes(300, 22)}};
  fs::path path = make("zip -q -X t.zip a.bin b.bin c.bin", "t.zip", files);
  const std::string reverse = R"py(python3 -c "
import struct,sys
d=bytearray(open('t.zip','rb').read())
e=d.rfind(b'PK\x05\x06')
n=struct.unpack_from('<H',d,e+10)[0]
size,off=struct.unpack_from('<II',d,e+12)
p=off;r=[]
for i in range(n):
    a,b,c=struct.unpack_from('<HHH',d,p+28);l=46+a+b+c;r.append(bytes(d[p:p+l]));p+=l
d[off:off+size]=b''.join(reversed(r))
open('t.zip','wb').write(d)")py";
  ASSERT_TRUE(test::run_in(path.parent_path(), reverse));
  std::unique_ptr<Archive> archive = Archive::open(path.string());
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->members().size(), 3u);
  EXPECT_EQ(archive->members()[0].name, "c.bin");
  EXPECT_EQ(archive->members()[2].name, "a.bin");
  for (uint64_t i : {0, 1, 2, 0, 2, 1}) EXPECT_EQ(archive->read(i), files[archive->members()[i].name]) << i;
}

// A central directory in zip64 form, built by hand: the saturated 32-bit
// fields are taken from the zip64 extra field and end record.
TEST(ZipDirectory, Zip64FieldsAreUnderstood) {
  Bytes zip(64, 0);  // stands for the local header and data
  auto put = [&zip](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) zip.push_back(uint8_t(value >> (8 * i)));
  };
  const uint64_t directory_offset = zip.size();
  put(0x02014B50, 4);
  put(45, 2), put(45, 2), put(0, 2), put(0, 2), put(0, 4);     // versions, flags, method, time
  put(0xCAFEF00D, 4), put(0xFFFFFFFF, 4), put(0xFFFFFFFF, 4);  // CRC-32, sizes saturated
  put(5, 2), put(4 + 24, 2), put(0, 2), put(0, 2), put(0, 2),
      put(0, 4);       // name, extra, comment, disk, attributes
  put(0xFFFFFFFF, 4);  // local header offset saturated
  for (char c : std::string("a.bin")) zip.push_back(uint8_t(c));
  put(0x0001, 2), put(24, 2), put(uint64_t(5) << 30, 8), put(uint64_t(1) << 30, 8), put(0, 8);
  const uint64_t directory_size = zip.size() - directory_offset;
  const uint64_t record_offset = zip.size();
  put(0x06064B50, 4), put(44, 8), put(45, 2), put(45, 2), put(0, 4), put(0, 4);
  put(1, 8), put(1, 8), put(directory_size, 8), put(directory_offset, 8);
  put(0x07064B50, 4), put(0, 4), put(record_offset, 8), put(1, 4);
  put(0x06054B50, 4), put(0, 2), put(0, 2), put(0xFFFF, 2), put(0xFFFF, 2), put(0xFFFFFFFF, 4),
      put(0xFFFFFFFF, 4), put(0, 2);

  struct Source {
    const Bytes* bytes;
  } source{&zip};
  auto read_at = [](void* context, uint64_t offset, std::span<uint8_t> into) {
    const Bytes& bytes = *static_cast<Source*>(context)->bytes;
    if (offset > bytes.size() || bytes.size() - offset < into.size()) return false;
    std::copy_n(bytes.begin() + std::ptrdiff_t(offset), into.size(), into.begin());
    return true;
  };
  std::optional<std::vector<ZipDirectoryEntry>> entries = read_zip_directory(zip.size(), read_at, &source);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "a.bin");
  EXPECT_EQ((*entries)[0].size, uint64_t(5) << 30);
  EXPECT_EQ((*entries)[0].crc, 0xCAFEF00Du);
  EXPECT_EQ((*entries)[0].local_offset, 0u);
  EXPECT_FALSE((*entries)[0].directory);

  // Without its locator the saturated end record leads nowhere.
  Bytes broken = zip;
  broken[zip.size() - 22 - 20] ^= 0xFF;
  source.bytes = &broken;
  EXPECT_FALSE(read_zip_directory(broken.size(), read_at, &source).has_value());
}

}  // namespace
}  // namespace vesk

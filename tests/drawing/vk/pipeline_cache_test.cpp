// The pipeline cache file: its name, the header checks before the driver
// sees a file, merging, writing and the removal of older files.

#include "drawing/vk/pipeline_cache.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "drawing/vk/context_fixture.h"
#include "support/temp_dir.h"

namespace vesk::vk {
namespace {

namespace fs = std::filesystem;

// Views a C string as its bytes without the terminating zero, so bytes("") is an empty span; the
// span points into the string literal, which lives for the whole program.
std::span<const uint8_t> bytes(const char* text) {
  return {reinterpret_cast<const uint8_t*>(text), std::strlen(text)};
}

// fnv1a hashes its list of pieces as one stream: "foo", "", "bar" gives the same value as "foobar"
// because an empty piece adds nothing, while "bar", "foo" gives a different value because order
// matters.
TEST(PipelineCacheName, Fnv1aOverThePiecesInOrder) {
  // With no pieces the result is the FNV-1a 64 starting value, untouched by any byte.
  EXPECT_EQ(fnv1a({}), 0xcbf29ce484222325ull);
  // The published FNV-1a 64 values of "a" and "foobar".
  const std::span<const uint8_t> a[] = {bytes("a")};
  EXPECT_EQ(fnv1a(a), 0xaf63dc4c8601ec8cull);
  const std::span<const uint8_t> foobar[] = {bytes("foobar")};
  const std::span<const uint8_t> foo_bar[] = {bytes("foo"), bytes(""), bytes("bar")};
  const std::span<const uint8_t> bar_foo[] = {bytes("bar"), bytes("foo")};
  EXPECT_EQ(fnv1a(foobar), 0x85944171f73967e8ull);
  EXPECT_EQ(fnv1a(foo_bar), 0x85944171f73967e8ull);
  EXPECT_NE(fnv1a(bar_foo), 0x85944171f73967e8ull);
}

// Each ID is written as eight lowercase, zero-padded hex digits: 0x10de becomes 000010de and 0
// becomes 00000000. The trailing dash is where the hash part of a file name follows.
TEST(PipelineCacheName, PrefixNamesTheCard) {
  VkPhysicalDeviceProperties p{};
  p.vendorID = 0x10de;
  p.deviceID = 0x1b80;
  EXPECT_EQ(pipeline_cache_prefix(p), "vulkan-000010de-00001b80-");
  p.vendorID = 0xFFFFFFFF;
  p.deviceID = 0;
  EXPECT_EQ(pipeline_cache_prefix(p), "vulkan-ffffffff-00000000-");
}

class PipelineCacheTest : public ContextFixture {
 protected:
  // What the driver gives for a cache: at least the header.
  Bytes data_of(PipelineCache& cache) {
    // The usual two calls to vkGetPipelineCacheData: the first, with a null buffer, only reports
    // the size; the second fills a buffer of that size.
    const DeviceFunctions& d = context->device_functions;
    size_t size = 0;
    EXPECT_EQ(d.vkGetPipelineCacheData(context->device, cache.handle(), &size, nullptr), VK_SUCCESS);
    Bytes data(size);
    EXPECT_EQ(d.vkGetPipelineCacheData(context->device, cache.handle(), &size, data.data()), VK_SUCCESS);
    return data;
  }
  // Builds the file name a cache uses for a hash: the card's prefix, then the hash as 16
  // zero-padded hex digits, then ".bin". Hash 1 gives the prefix followed by
  // "0000000000000001.bin".
  std::string name_for(uint64_t hash) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx.bin", static_cast<unsigned long long>(hash));
    return pipeline_cache_prefix(context->properties) + text;
  }
  test::TempDir dir;
};

TEST_F(PipelineCacheTest, TheHeaderIsCheckedBeforeTheDriverSeesAFile) {
  PipelineCache cache(*context);
  const Bytes good = data_of(cache);
  // Data under 32 bytes is refused as "shorter than a header" (see the 31-byte case), so the
  // driver's own data has to reach at least that length.
  ASSERT_GE(good.size(), 32u);
  // An empty refusal text means the data is accepted.
  EXPECT_EQ(pipeline_cache_refusal(good, context->properties), "");
  struct Case {
    const char* title;
    size_t offset;
    uint32_t value;  // written at offset (all ones: the data cut to 31 bytes)
    const char* refusal;
  };
  // The cases read offset 0 as the header length, 4 as the header version, 8 as the vendor ID, 12
  // as the device ID and 20 as the start of the driver's identifier. The length is reported in
  // decimal, so 0xFFFFFFF0 reads 4294967280.
  const Case cases[] = {
      {"31 bytes", 0, 0xFFFFFFFF, "is shorter than a header"},
      {"a header of 16 bytes", 0, 16, "has a header of 16 bytes"},
      {"a header past the file's end", 0, 0xFFFFFFF0, "has a header of 4294967280 bytes"},
      {"header version 2", 4, 2, "has header version 2"},
      {"another vendor", 8, context->properties.vendorID + 1, "was made by another card"},
      {"another device", 12, context->properties.deviceID ^ 0x100, "was made by another card"},
      {"another driver", 20, uint32_t(0x12345678u ^ good[20]), "was made by another driver"},
  };
  for (const Case& c : cases) {
    Bytes data = good;
    // All ones at offset 0 marks the truncation case instead of being written. The too-long header
    // case uses 0xFFFFFFF0, so it does not collide with this marker.
    if (c.value == 0xFFFFFFFF && c.offset == 0) {
      data.resize(31);
    } else {
      std::memcpy(data.data() + c.offset, &c.value, 4);
    }
    EXPECT_EQ(pipeline_cache_refusal(data, context->properties), c.refusal) << c.title;
  }
}

TEST_F(PipelineCacheTest, AnEmptyFolderNamesNoFile) {
  PipelineCache cache(*context);
  cache.set_folder("", 1);
  EXPECT_EQ(cache.path(), "");
  EXPECT_FALSE(cache.save());
}

// Three files are planted first: this card's file for another hash, another card's file, and a
// non-.bin file carrying this card's prefix. Only the first may be removed by save.
TEST_F(PipelineCacheTest, SavedWholeUnderItsNameAndOlderFilesOfTheCardGo) {
  const std::string folder = dir.path().string();
  const std::string stale = name_for(1);
  const std::string other_card = "vulkan-00000001-00000002-0000000000000001.bin";
  const std::string not_a_cache = pipeline_cache_prefix(context->properties) + "notes.txt";
  for (const std::string& name : {stale, other_card, not_a_cache}) test::write_file(dir.path() / name, "x");

  PipelineCache cache(*context);
  cache.set_folder(folder, 0xABCDEF0123456789ull);
  EXPECT_EQ(cache.path(), folder + "/" + name_for(0xABCDEF0123456789ull));
  // set_folder only names the file; nothing is written until save.
  EXPECT_FALSE(fs::exists(cache.path())) << "nothing is written before save";
  ASSERT_TRUE(cache.save());
  std::optional<Bytes> written = read_whole_file(cache.path());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(pipeline_cache_refusal(*written, context->properties), "");
  EXPECT_FALSE(fs::exists(dir.path() / stale)) << "the same card's file of other shaders is removed";
  EXPECT_TRUE(fs::exists(dir.path() / other_card));
  EXPECT_TRUE(fs::exists(dir.path() / not_a_cache));

  // The next run reads it back: the file is merged into a new cache.
  PipelineCache next(*context);
  // A fresh cache already has a handle of its own. When set_folder finds a matching file, the
  // file's cache replaces that handle, so a changed handle shows that the file was read.
  VkPipelineCache empty = next.handle();
  next.set_folder(folder, 0xABCDEF0123456789ull);
  EXPECT_NE(next.handle(), empty) << "the file's cache took the place of the empty one";
}

// Saving merges the file in first: what another run wrote since this one
// read the folder is taken in (its cache replaces the empty one) before the
// file is written again.
TEST_F(PipelineCacheTest, SavingMergesWhatAnotherRunWroteMeanwhile) {
  const std::string folder = dir.path().string();
  PipelineCache mine(*context), other(*context);
  // Order matters here: mine looks in the folder before other has written anything, so only the
  // merge inside save can pick up other's file.
  mine.set_folder(folder, 5);  // no file yet: nothing merged
  const VkPipelineCache empty = mine.handle();
  other.set_folder(folder, 5);
  ASSERT_TRUE(other.save());
  ASSERT_TRUE(mine.save());
  EXPECT_NE(mine.handle(), empty) << "the other run's file was merged before writing";
  std::optional<Bytes> written = read_whole_file(mine.path());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(pipeline_cache_refusal(*written, context->properties), "");

  // A file that does not fit is not merged, and is replaced by a good one.
  Bytes foreign = *written;
  // Flipping a bit of byte 8 changes the vendor ID, so the header names another card.
  foreign[8] ^= 1;
  ASSERT_TRUE(replace_file(mine.path(), foreign));
  const VkPipelineCache before = mine.handle();
  test::StderrCapture capture;
  ASSERT_TRUE(mine.save());
  // An unchanged handle shows that the refused file was not merged; the save still writes a good
  // file over it.
  EXPECT_EQ(mine.handle(), before);
  EXPECT_NE(capture.take().find("was made by another card; not used"), std::string::npos);
  written = read_whole_file(mine.path());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(pipeline_cache_refusal(*written, context->properties), "");
}

// Four loads fail in four ways: a header of another vendor, a header length of 0xFFFFFFE0
// (reported as 4294967264), a directory named like a cache, and a missing file. Only the missing
// file fails without a message.
TEST_F(PipelineCacheTest, AForeignOrDamagedFileIsToldAndLeftOut) {
  PipelineCache cache(*context);
  Bytes data = data_of(cache);
  data[8] ^= 1;  // another vendor
  const std::string foreign = dir.file("foreign.bin");
  ASSERT_TRUE(replace_file(foreign, data));
  const std::string damaged = dir.file("damaged.bin");
  Bytes huge_header = data_of(cache);
  const uint32_t size = 0xFFFFFFE0;
  std::memcpy(huge_header.data(), &size, 4);
  ASSERT_TRUE(replace_file(damaged, huge_header));
  const std::string folder_named = dir.file("folder.bin");
  fs::create_directory(folder_named);

  VkPipelineCache before = cache.handle();
  test::StderrCapture capture;
  EXPECT_FALSE(cache.load(foreign));
  EXPECT_FALSE(cache.load(damaged));
  EXPECT_FALSE(cache.load(folder_named));
  EXPECT_FALSE(cache.load(dir.file("missing.bin")));
  std::string told = capture.take();
  EXPECT_NE(told.find("ERROR: the pipeline cache '" + foreign + "' was made by another card; not used"),
            std::string::npos)
      << told;
  EXPECT_NE(
      told.find("ERROR: the pipeline cache '" + damaged + "' has a header of 4294967264 bytes; not used"),
      std::string::npos)
      << told;
  EXPECT_NE(told.find("'" + folder_named + "' cannot be read"), std::string::npos) << told;
  EXPECT_EQ(told.find("missing.bin"), std::string::npos) << "a missing file is the first run, not a fault";
  EXPECT_EQ(cache.handle(), before);
}

// Two caches save to the same name from two threads, 20 times each. Afterwards the file must still
// pass the header checks, and the folder must hold that one file alone, with no partial or
// temporary file left behind.
TEST_F(PipelineCacheTest, TwoWritersOfOneFileLeaveItWhole) {
  const std::string folder = dir.path().string();
  PipelineCache first(*context), second(*context);
  first.set_folder(folder, 7);
  second.set_folder(folder, 7);
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) second.save();
  });
  for (int i = 0; i < 20; ++i) first.save();
  other.join();
  std::optional<Bytes> written = read_whole_file(first.path());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(pipeline_cache_refusal(*written, context->properties), "");
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string(), name_for(7)) << "a temporary was left";
  }
}

}  // namespace
}  // namespace vesk::vk

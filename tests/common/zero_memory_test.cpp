// ZeroMemory: zero until written, cleared by handing pages back, and a memory
// object that a second mapping (a CPU's fast-memory view) shares byte for
// byte, before and after a clear.

#include "common/zero_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/log.h"

namespace vesk {
namespace {

TEST(ZeroMemory, ASecondMappingOfItsObjectSharesItsBytesThroughAClear) {
  ZeroMemory memory(64 * 4096);
  ZeroMemory::Backing backing;
  ASSERT_TRUE(ZeroMemory::backing(memory.data() + 3 * 4096, 2 * 4096, backing));
  EXPECT_EQ(backing.offset, 3u * 4096);
  auto* view = static_cast<uint8_t*>(mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, backing.fd,
                                          static_cast<off_t>(backing.offset)));
  ASSERT_NE(view, MAP_FAILED);
  EXPECT_EQ(view[17], 0);
  memory[3 * 4096 + 17] = 0x5A;  // through the memory, seen in the view
  EXPECT_EQ(view[17], 0x5A);
  view[4096 + 9] = 0xA5;  // and the other way
  EXPECT_EQ(memory[4 * 4096 + 9], 0xA5);
  memory.clear();
  EXPECT_EQ(memory[3 * 4096 + 17], 0);
  EXPECT_EQ(view[17], 0);
  EXPECT_EQ(view[4096 + 9], 0);
  munmap(view, 2 * 4096);
}

TEST(ZeroMemory, BackingCoversOnlyWhatLiesWhollyInsideALivingMemory) {
  ZeroMemory::Backing backing;
  uint8_t* data;
  {
    ZeroMemory memory(8 * 4096);
    data = memory.data();
    EXPECT_TRUE(ZeroMemory::backing(data, 8 * 4096, backing));
    EXPECT_FALSE(ZeroMemory::backing(data + 4096, 8 * 4096, backing));  // past its end
    EXPECT_FALSE(ZeroMemory::backing(data - 4096, 4096, backing));      // before it
  }
  EXPECT_FALSE(ZeroMemory::backing(data, 4096, backing));  // gone
  const uint8_t elsewhere[16] = {};
  EXPECT_FALSE(ZeroMemory::backing(elsewhere, sizeof elsewhere, backing));
}

// Under a file-size limit (ulimit -f) below a memory's size, sizing its
// memory object would send SIGXFSZ, which ends the process: the memory is a
// private mapping instead, with one line, and works as any other.
TEST(ZeroMemory, AFileSizeLimitBelowItsSizeGivesAPrivateMappingNotAFatalSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string lines;
        static std::string* told = &lines;
        set_log_sink([](LogLevel, std::string_view line) { told->append(line); });
        rlimit limit = {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 10 << 20;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
        ZeroMemory small(1 << 20);  // within the limit: an object as ever
        ZeroMemory::Backing backing;
        if (!ZeroMemory::backing(small.data(), small.size(), backing)) std::_Exit(3);
        ZeroMemory large(64 << 20);
        if (ZeroMemory::backing(large.data(), large.size(), backing)) std::_Exit(4);
        large[(64 << 20) - 1] = 0x5A;
        large.clear();
        if (large[(64 << 20) - 1] != 0) std::_Exit(5);
        if (lines.find("memory: the file-size limit (ulimit -f) is below the emulated memories' sizes") ==
            std::string::npos)
          std::_Exit(6);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

// A memory held by a static object made before the first memory (a core left
// loaded when the frontend exits) goes at exit after the list of living
// memories would have: the list must still be there. In a process of its own
// (the re-executed death test), where no memory was made before; the
// sanitizer build reads a freed list as an error.
TEST(ZeroMemory, AMemoryHeldByAnEarlierStaticObjectGoesCleanlyAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::unique_ptr<ZeroMemory> held;
        held = std::make_unique<ZeroMemory>(0x1000);
        (*held)[0] = 1;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace vesk

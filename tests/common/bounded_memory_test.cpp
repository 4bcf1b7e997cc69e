/*
 * Checks that bounded_read and bounded_write move little-endian values of 0 to 8 bytes within a
 * byte vector. Accesses that run past the end, or are wider than 8 bytes, end the process, as does
 * memory_error. Each fatal message starts with "FATAL: " and gives the byte count and the offset
 * as eight hex digits.
 */
#include "common/bounded_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk {
namespace {

TEST(BoundedMemory, ReadsLittleEndianValuesOfEverySize) {
  // Nine bytes, so the 8-byte read from offset 1 ends exactly at the last byte (1 + 8 = 9).
  std::vector<uint8_t> memory = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
  EXPECT_EQ(bounded_read(memory, 0, 1), 0x11u);
  EXPECT_EQ(bounded_read(memory, 1, 2), 0x3322u);
  // A 3-byte read gives the three bytes zero-extended.
  EXPECT_EQ(bounded_read(memory, 0, 3), 0x332211u);
  // 5 + 4 = 9 also ends exactly at the end: bytes 0x66 to 0x99, lowest address in the low byte.
  EXPECT_EQ(bounded_read(memory, 5, 4), 0x99887766u);
  EXPECT_EQ(bounded_read(memory, 1, 8), 0x9988776655443322ull);
  EXPECT_EQ(bounded_read(memory, 9, 0), 0u);  // an empty read at the very end is inside
}

TEST(BoundedMemory, WritesOnlyTheLowBytes) {
  std::vector<uint8_t> memory(10, 0xEE);
  // Only 3 bytes are stored: 0x11, 0x00 and 0xFF go to offsets 2 to 4, and the higher bytes are
  // dropped.
  bounded_write(memory, 2, 3, 0xAABBCCDDEEFF0011ull);
  EXPECT_EQ(memory, (std::vector<uint8_t>{0xEE, 0xEE, 0x11, 0x00, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  bounded_write(memory, 2, 8, 0x0807060504030201ull);
  EXPECT_EQ(memory, (std::vector<uint8_t>{0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 7, 8}));
}

using BoundedMemoryDeathTest = ::testing::Test;

TEST_F(BoundedMemoryDeathTest, ReadPastTheEndStopsWithSizeAndOffset) {
  std::vector<uint8_t> memory(4 << 20);
  // 8 bytes from 4 bytes before the end of a 4 MB memory.
  EXPECT_DEATH(bounded_read(memory, (4 << 20) - 4, 8),
               "^FATAL: a read past the end of a memory \\(8 bytes at 003FFFFC\\)\n$");
  // An offset equal to the size is outside even for one byte; 4 << 20 prints as 00400000.
  EXPECT_DEATH(bounded_read(memory, 4 << 20, 1), "a read past the end of a memory \\(1 bytes at 00400000\\)");
}

TEST_F(BoundedMemoryDeathTest, WritePastTheEndStopsAndLeavesTheMemory) {
  std::vector<uint8_t> memory(16);
  EXPECT_DEATH(bounded_write(memory, 14, 4, 0),
               "^FATAL: a write past the end of a memory \\(4 bytes at 0000000E\\)\n$");
}

TEST_F(BoundedMemoryDeathTest, OffsetsBeyond32BitsDoNotWrapIntoTheMemory) {
  std::vector<uint8_t> memory(16);
  // 2^64 - 2 + 4 would wrap to 2 in 64 bits if the sum were formed carelessly.
  EXPECT_DEATH(bounded_read(memory, ~uint64_t{0} - 1, 4), "a read past the end of a memory");
  // ~0 + 2 would wrap to 1, which the check must not accept.
  EXPECT_DEATH(bounded_write(memory, ~uint64_t{0}, 2, 0), "a write past the end of a memory");
}

TEST_F(BoundedMemoryDeathTest, MoreThanEightBytesIsRefused) {
  std::vector<uint8_t> memory(16);
  EXPECT_DEATH(bounded_read(memory, 0, 9), "a read wider than 8 bytes \\(9 bytes at 00000000\\)");
  EXPECT_DEATH(bounded_write(memory, 0, 12, 0), "a write wider than 8 bytes");
}

TEST_F(BoundedMemoryDeathTest, MemoryErrorNamesTextSizeAndAddress) {
  // The address is printed as given, not checked against any memory.
  EXPECT_DEATH(memory_error("14000800 is 32 bits wide", 0x14000800, 2),
               "^FATAL: 14000800 is 32 bits wide \\(2 bytes at 14000800\\)\n$");
}

}  // namespace
}  // namespace vesk

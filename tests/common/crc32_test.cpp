/*
 * Checks the library's sliced crc32 against three references: the well-known check value for
 * "123456789", zlib's crc32 on random buffers of up to 70000 bytes, and a local bitwise loop on
 * short buffers and unaligned starts. Since crc32 takes the previous result and continues from it,
 * one test also proves that splitting a buffer anywhere and chaining two calls matches one pass.
 * Fixed mt19937 seeds make every run see the same bytes.
 */
#include "common/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

// A plain bitwise CRC-32, as a second opinion for the sliced one.
uint32_t bitwise_crc(uint32_t previous, const uint8_t* p, size_t n) {
  // The register is kept inverted between calls, so a result can be passed back as `previous` to
  // continue, and a start of 0 means the usual all-ones register.
  uint32_t c = ~previous;
  while (n--) {
    c ^= *p++;
    // Eight shift steps per byte; when the low bit is set, the reflected CRC-32 polynomial is
    // folded in.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

TEST(Crc32, PublishedCheckValue) {
  const std::string text = "123456789";
  EXPECT_EQ(crc32(0, text.data(), text.size()), 0xCBF43926u);
}

TEST(Crc32, ZeroBytesKeepThePreviousValue) {
  // A zero length with a null pointer must read nothing and return the start value.
  EXPECT_EQ(crc32(0, nullptr, 0), 0u);
  EXPECT_EQ(crc32(0xDEADBEEF, "x", 0), 0xDEADBEEFu);
}

TEST(Crc32, ContinuingAtAnySplitEqualsOnePass) {
  std::vector<uint8_t> data(100);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const uint32_t whole = crc32(0, data.data(), data.size());
  // split runs from 0 to 100 inclusive, so both the empty-first and empty-second halves are
  // checked.
  for (size_t split = 0; split <= data.size(); ++split) {
    uint32_t first = crc32(0, data.data(), split);
    EXPECT_EQ(crc32(first, data.data() + split, data.size() - split), whole) << "split at " << split;
  }
}

TEST(Crc32, RandomBuffersMatchZlib) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> data(rng() % 70000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // Odd rounds chain from a random previous value, even rounds start from 0.
    uint32_t start = round % 2 ? rng() : 0;
    EXPECT_EQ(crc32(start, data.data(), data.size()),
              ::crc32(start, data.data(), static_cast<uInt>(data.size())))
        << data.size() << " bytes";
  }
}

TEST(Crc32, TailsAndRandomBuffersMatchTheBitwiseDefinition) {
  std::mt19937 rng(11);
  for (size_t n = 1; n <= 15; ++n) {
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(crc32(0, data.data(), n), bitwise_crc(0, data.data(), n)) << n << " bytes";
  }
  for (int round = 0; round < 50; ++round) {
    std::vector<uint8_t> data(rng() % 5000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    uint32_t start = rng();
    // Unaligned starts too: the loads need no alignment.
    size_t offset = data.empty() ? 0 : rng() % std::min<size_t>(data.size(), 7);
    EXPECT_EQ(crc32(start, data.data() + offset, data.size() - offset),
              bitwise_crc(start, data.data() + offset, data.size() - offset));
  }
}

}  // namespace
}  // namespace vesk

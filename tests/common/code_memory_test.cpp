#include "common/code_memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "common/x64_emitter.h"

namespace vesk {
namespace {

constexpr size_t kPage = 0x1000;

VESK_MS_ABI int helper_in_the_program(int value) { return value + 1; }

void* address(uintptr_t value) { return reinterpret_cast<void*>(value); }

// Whether `size` bytes at `at` are unmapped now: asked by mapping them
// without access or commitment (so gigabytes cost nothing) and giving them
// back at once.
bool is_free(uintptr_t at, size_t size) {
  void* memory = mmap(address(at), size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
                      -1, 0);
  if (memory == MAP_FAILED) return false;
  munmap(memory, size);
  return memory == address(at);
}

// The placement candidates in the order they are tried.
std::vector<uintptr_t> candidates(uintptr_t anchor) {
  std::vector<uintptr_t> out;
  for (uintptr_t k = 1; k * kCodePlacementStep < kCodePlacementReach; ++k) {
    out.push_back(anchor + k * kCodePlacementStep);
    if (k * kCodePlacementStep < anchor) out.push_back(anchor - k * kCodePlacementStep);
  }
  return out;
}

// An anchor 64 GB or more above the program whose whole search area (23 steps
// either way) is unmapped, so the tests can choose what is taken in it.
uintptr_t free_anchor() {
  const uintptr_t reach = 24 * kCodePlacementStep;
  for (uintptr_t n = 16; n < 256; n += 16) {
    const uintptr_t anchor = code_placement_anchor() + (n << 32);
    if (anchor + reach >= (uintptr_t{1} << 47)) break;
    if (is_free(anchor - reach, 2 * reach)) return anchor;
  }
  return 0;
}

TEST(CodeMemory, MemoryIsWritableAndExecutable) {
  CodeMemory memory = CodeMemory::at(nullptr, kPage);
  ASSERT_TRUE(memory);
  const uint8_t code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 42; ret
  std::memcpy(memory.data(), code, sizeof code);
  auto function = reinterpret_cast<int (*)()>(memory.data());
  EXPECT_EQ(function(), 42);
}

TEST(CodeMemory, ExactAddressIsHonouredAndTakenMemoryIsNeverReplaced) {
  const uintptr_t anchor = free_anchor();
  ASSERT_NE(anchor, 0u) << "no free address range to test in";
  CodeMemory first = CodeMemory::at(address(anchor), 2 * kPage);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.data(), address(anchor));
  first.data()[kPage] = 0x5A;
  // Overlapping the first block, partly or wholly: refused, contents kept.
  EXPECT_FALSE(CodeMemory::at(address(anchor + kPage), 2 * kPage));
  EXPECT_FALSE(CodeMemory::at(address(anchor - kPage), 2 * kPage));
  EXPECT_EQ(alloc_code_memory(address(anchor), kPage), nullptr);
  EXPECT_EQ(first.data()[kPage], 0x5A);
  // An address the system cannot map is refused rather than moved.
  EXPECT_EQ(alloc_code_memory(address(anchor + 2 * kPage + 1), kPage), nullptr);
  EXPECT_EQ(alloc_code_memory(nullptr, 0), nullptr);
}

TEST(CodeMemory, TheOwnerReleasesAndMovesItsMemory) {
  const uintptr_t anchor = free_anchor();
  ASSERT_NE(anchor, 0u);
  {
    CodeMemory memory = CodeMemory::at(address(anchor), kPage);
    ASSERT_TRUE(memory);
    CodeMemory moved = std::move(memory);
    EXPECT_FALSE(memory);
    EXPECT_EQ(moved.data(), address(anchor));
    EXPECT_EQ(moved.size(), kPage);
    EXPECT_FALSE(is_free(anchor, kPage));
    CodeMemory other = CodeMemory::at(address(anchor + kPage), kPage);
    ASSERT_TRUE(other);
    other = std::move(moved);  // releases what `other` held
    EXPECT_TRUE(is_free(anchor + kPage, kPage));
    EXPECT_FALSE(is_free(anchor, kPage));
  }
  EXPECT_TRUE(is_free(anchor, kPage));
}

TEST(CodePlacement, TriesAboveThenBelowOneStepAtATime) {
  const uintptr_t anchor = free_anchor();
  ASSERT_NE(anchor, 0u);
  const size_t size = 0x100000;
  const uintptr_t step = kCodePlacementStep;
  CodeMemory a = CodeMemory::near_anchor(anchor, size);
  EXPECT_EQ(a.data(), address(anchor + step));
  CodeMemory b = CodeMemory::near_anchor(anchor, size);
  EXPECT_EQ(b.data(), address(anchor - step));
  CodeMemory c = CodeMemory::near_anchor(anchor, size);
  EXPECT_EQ(c.data(), address(anchor + 2 * step));
  // A page taken at a candidate's end is enough to pass it over.
  CodeMemory blocker = CodeMemory::at(address(anchor - 2 * step + size - kPage), kPage);
  ASSERT_TRUE(blocker);
  CodeMemory d = CodeMemory::near_anchor(anchor, size);
  EXPECT_EQ(d.data(), address(anchor + 3 * step));
  // Freed candidates are found again first.
  a = CodeMemory();
  CodeMemory e = CodeMemory::near_anchor(anchor, size);
  EXPECT_EQ(e.data(), address(anchor + step));
}

TEST(CodePlacement, StopsBelowTheReachThenTakesMemoryAnywhere) {
  const uintptr_t anchor = free_anchor();
  ASSERT_NE(anchor, 0u);
  std::vector<CodeMemory> blockers;
  const std::vector<uintptr_t> all = candidates(anchor);
  ASSERT_EQ(all.size(), 46u);  // k = 1 to 23, both ways
  for (uintptr_t at : all) {
    blockers.push_back(CodeMemory::at(address(at), kPage));
    ASSERT_TRUE(blockers.back());
  }
  // 24 steps is beyond the reach and never asked for, though it is free.
  ASSERT_TRUE(is_free(anchor + 24 * kCodePlacementStep, kPage));
  CodeMemory anywhere = CodeMemory::near_anchor(anchor, kPage);
  ASSERT_TRUE(anywhere);
  const uintptr_t got = reinterpret_cast<uintptr_t>(anywhere.data());
  EXPECT_NE(got, anchor + 24 * kCodePlacementStep);
  EXPECT_NE(got, anchor - 24 * kCodePlacementStep);
  for (uintptr_t at : all) EXPECT_NE(got, at);
}

TEST(CodePlacement, ABufferNearTheCodeIsTheFirstFreeCandidate) {
  const uintptr_t anchor = code_placement_anchor();
  EXPECT_EQ(anchor % kCodePlacementStep, 0u);
  EXPECT_LE(anchor, reinterpret_cast<uintptr_t>(&alloc_code_memory));
  EXPECT_GT(anchor + kCodePlacementStep, reinterpret_cast<uintptr_t>(&alloc_code_memory));
  const size_t size = 32u << 20;  // the SH-4 translator's buffer
  CodeMemory memory = CodeMemory::near_code(size);
  ASSERT_TRUE(memory);
  const uintptr_t got = reinterpret_cast<uintptr_t>(memory.data());
  const std::vector<uintptr_t> all = candidates(anchor);
  size_t position = 0;
  while (position < all.size() && all[position] != got) ++position;
  ASSERT_LT(position, all.size()) << "the buffer at " << std::hex << got << " is no candidate near " << anchor;
  const uintptr_t distance = got > anchor ? got - anchor : anchor - got;
  EXPECT_LT(distance, kCodePlacementReach);
  // Every candidate tried before it was taken at the time.
  for (size_t i = 0; i < position; ++i) EXPECT_FALSE(is_free(all[i], size)) << std::hex << all[i];
  // And so calls from it to the program's functions take the 5-byte form.
  X64Emitter e;
  e.take_buffer(std::move(memory));
  e.emit_call(&helper_in_the_program);
  EXPECT_EQ(e.used, 5u);
  EXPECT_EQ(e.far_calls, 0u);
}

}  // namespace
}  // namespace vesk

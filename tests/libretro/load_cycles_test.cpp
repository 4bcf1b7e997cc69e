// A frontend with a playlist loads and unloads games in one process: what a
// load takes must go at its unload. vesk-load-cycles, a child process of its
// own (the counts are the whole process's), opens the core unloadable,
// loads the homebrew BIOS set again and again and tells after each unload
// what the process holds. glibc's per-thread caches keep freed blocks that
// its count calls in use, so they are off and the count is exact.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace vesk {
namespace {

struct Held {
  unsigned cycle = 0;
  size_t in_use_kb = 0, mappings = 0, descriptors = 0, threads = 0;
};

struct CyclesRun {
  std::vector<Held> cycles;               // from cycle 0, before the first load
  std::vector<std::string> left_objects;  // the OpenGL objects after each unload
  bool sanitizer_heap = false;            // a sanitizer's allocator serves malloc
  std::string output;
  int status = -1;
};

CyclesRun run_cycles(const std::string& arguments) {
  const test::CommandRun r =
      test::run_command("GLIBC_TUNABLES=glibc.malloc.tcache_count=0 '" VESK_LOAD_CYCLES "' " + arguments +
                        " '" VESK_CORE "' 2>&1");
  CyclesRun run;
  run.output = r.output;
  run.status = r.status;
  std::istringstream lines(r.output);
  const std::string left = "left in the context: ";
  for (std::string line; std::getline(lines, line);) {
    Held h;
    size_t rss = 0, arena = 0, free = 0;
    if (std::sscanf(line.c_str(),
                    "cycle %u rss %zu KB in-use %zu KB arena %zu KB free %zu KB mappings %zu descriptors %zu "
                    "threads %zu",
                    &h.cycle, &rss, &h.in_use_kb, &arena, &free, &h.mappings, &h.descriptors,
                    &h.threads) == 8)
      run.cycles.push_back(h);
    if (line.compare(0, left.size(), left) == 0) run.left_objects.push_back(line.substr(left.size()));
    if (line == "allocator: sanitizer") run.sanitizer_heap = true;
  }
  return run;
}

// Only the frontend's own framebuffer and its colour and depth renderbuffers.
constexpr const char* kFrontendsObjects =
    "textures 0 buffers 0 framebuffers 1 renderbuffers 2 vertex-arrays 0 samplers 0 programs 0 shaders 0 "
    "queries 0";

TEST(LoadCycles, AGameRunAndUnloadedLeavesNothingBehindInTheContextOrTheHeap) {
  // One context for every load, as a frontend keeps its video driver, and
  // ten frames a load run the board, its thread and the drawing.
  const CyclesRun run = run_cycles("--context kept --frames 10 --cycles 6");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(run.cycles.size(), 7u) << run.output;
  ASSERT_EQ(run.left_objects.size(), 6u) << run.output;
  for (const std::string& left : run.left_objects) EXPECT_EQ(left, kFrontendsObjects);
  // The first load brings the driver and its compiler in for the process;
  // the driver also holds the last drawing's storage buffers (deleted) until
  // a program of the frontend's uses those bindings, the same each load.
  // From the second load on, each unload gives back what its load took (a
  // few blocks of slack for the allocator's own records).
  const Held& settled = run.cycles[2];
  EXPECT_GT(settled.in_use_kb, 0u) << "the allocator's count is not read";
  for (size_t k = 3; k < run.cycles.size(); ++k) {
    SCOPED_TRACE("cycle " + std::to_string(k));
    EXPECT_LE(run.cycles[k].in_use_kb, settled.in_use_kb + 8);
    EXPECT_EQ(run.cycles[k].descriptors, settled.descriptors);
    EXPECT_EQ(run.cycles[k].threads, settled.threads);
  }
  if (HasFailure()) std::printf("%s", run.output.c_str());
}

TEST(LoadCycles, TheCoreClosedAndOpenedAgainLeavesItsMappingsThreadsAndDescriptorsAndLittleMore) {
  // retro_deinit and dlclose after each unload, dlopen and retro_init before
  // the next load, as RetroArch does when content closes. No context is
  // made: the board is built, reset and destroyed with no driver around.
  const CyclesRun run = run_cycles("--context none --reopen --cycles 6");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(run.cycles.size(), 7u) << run.output;
  const Held& settled = run.cycles[2];
  EXPECT_GT(settled.in_use_kb, 0u) << "the allocator's count is not read";
  for (size_t k = 3; k < run.cycles.size(); ++k) {
    SCOPED_TRACE("cycle " + std::to_string(k));
    // A sanitizer's allocator maps regions of its own as the heap moves about.
    if (!run.sanitizer_heap) EXPECT_EQ(run.cycles[k].mappings, settled.mappings);
    EXPECT_EQ(run.cycles[k].descriptors, settled.descriptors);
    EXPECT_EQ(run.cycles[k].threads, settled.threads);
    // The few objects made once for the process (the log's repeat filter,
    // the registry of lazily mapped memories, a UTF-8 locale, the audio
    // thread's buffer: about 1.3 KB) are left on purpose, as they may be
    // used while the process ends; nothing more may stay.
    EXPECT_LE(run.cycles[k].in_use_kb, settled.in_use_kb + 4 * (k - 2));
  }
  if (HasFailure()) std::printf("%s", run.output.c_str());
}

}  // namespace
}  // namespace vesk

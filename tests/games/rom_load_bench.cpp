// Loads a synthetic ROM set as large as the largest game's (two interleaved
// sections: eight 4 MB EPROMs and sixteen 16 MB mask ROMs, 288 MB) from a
// folder, a zip and a solid 7z, each in a child process of its own, and
// prints the time and the child's peak memory. The references are measured
// in the same run: reading the plain files whole, and the zip and 7z tools
// extracting the same archives to /dev/null.
//
//   rom_load_bench [scratch folder] [runs]
//
// Each measurement is made `runs` times (default 3) and the fastest kept, so
// that a busy machine disturbs the ratios less.

#include <jansson.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/crc32.h"
#include "games/archive_fixtures.h"
#include "games/game.h"
#include "games/rom_search.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kEproms = 8, kEpromSize = 4 << 20;
constexpr size_t kMasks = 16, kMaskSize = 16 << 20;
constexpr double kMiB = 1024.0 * 1024.0;

std::string eprom_name(size_t i) {
  return "epr-" + std::to_string(21000 + i) + ".ic" + std::to_string(29 + i);
}
std::string mask_name(size_t i) {
  return "mpr-" + std::to_string(22000 + i) + ".ic" + std::to_string(37 + i);
}

std::string sections_json() {
  auto data = [](size_t count, size_t size, std::string (*name)(size_t)) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
      text +=
          std::string(i ? "," : "") + "{\"name\":\"" + name(i) + "\",\"size\":" + std::to_string(size) + "}";
    return text;
  };
  return "[{\"name\":\"eprom\",\"type\":\"interleave\",\"amnt\":2,\"data\":[" +
         data(kEproms, kEpromSize, eprom_name) +
         "]},{\"name\":\"maskrom\",\"type\":\"interleave\",\"amnt\":2,\"data\":[" +
         data(kMasks, kMaskSize, mask_name) + "]}]";
}

struct Run {
  double seconds = 0;
  double peak_mib = 0;
  bool ok = false;
};

int g_runs = 3;

// Runs `work` in a child; its time and its own peak resident size.
template <typename Work>
Run in_child_once(Work work) {
  auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peak_mib = double(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

template <typename Work>
Run in_child(Work work) {
  Run best = in_child_once(work);
  for (int i = 1; i < g_runs; ++i) {
    Run run = in_child_once(work);
    best.ok = best.ok && run.ok;
    best.seconds = std::min(best.seconds, run.seconds);
    best.peak_mib = std::max(best.peak_mib, run.peak_mib);
  }
  return best;
}

bool load_game(const std::string& content_folder) {
  vesk::RomSearch search;
  search.content_folder = content_folder;
  search.system_folder = content_folder + "/none";
  vesk::Game game;
  game.name = "game";
  json_t* sections = json_loads(sections_json().c_str(), 0, nullptr);
  bool ok = vesk::assemble_sections(sections, search, game);
  json_decref(sections);
  return ok && game.sections.size() == 2 && game.find_section("maskrom").size() == kMasks * kMaskSize;
}

bool read_plain(const fs::path& folder) {
  uint32_t crc = 0;
  for (size_t i = 0; i < kEproms + kMasks; ++i) {
    std::string name = i < kEproms ? eprom_name(i) : mask_name(i - kEproms);
    size_t size = i < kEproms ? kEpromSize : kMaskSize;
    std::optional<vesk::Bytes> bytes = vesk::read_whole_file_exact((folder / name).string(), size);
    if (!bytes) return false;
    crc ^= vesk::crc32(0, bytes->data(), bytes->size());
  }
  return crc != 0x12345678;
}

void report(const char* what, const Run& run, const Run& reference, const char* reference_name) {
  std::printf("%-22s %s %7.2f s  peak %7.1f MiB (%.2f x the image)  %s %.2f s: ratio %.2f\n", what,
              run.ok ? "ok  " : "FAIL", run.seconds, run.peak_mib,
              run.peak_mib / ((kEproms * kEpromSize + kMasks * kMaskSize) / kMiB), reference_name,
              reference.seconds, run.seconds / reference.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path scratch = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vesk-rom-bench";
  if (argc > 2) g_runs = std::max(1, std::atoi(argv[2]));
  fs::remove_all(scratch);
  const fs::path folder_case = scratch / "folder", zip_case = scratch / "zip", seven_case = scratch / "7z";
  const fs::path set = folder_case / "game";
  std::printf("making a %.0f MiB set in %s\n", (kEproms * kEpromSize + kMasks * kMaskSize) / kMiB,
              scratch.c_str());
  for (size_t i = 0; i < kEproms; ++i)
    vesk::test::put_file(set / eprom_name(i), vesk::test::rom_bytes(kEpromSize, uint32_t(i)));
  for (size_t i = 0; i < kMasks; ++i)
    vesk::test::put_file(set / mask_name(i), vesk::test::rom_bytes(kMaskSize, uint32_t(100 + i)));
  fs::create_directories(zip_case);
  fs::create_directories(seven_case);
  if (!vesk::test::run_in(set, "zip -q -1 '" + (zip_case / "game.zip").string() + "' *") ||
      !vesk::test::run_in(set,
                          "7z a -bd -m0=LZMA2 -mx=1 -ms=on '" + (seven_case / "game.7z").string() + "' *")) {
    std::fprintf(stderr, "rom_load_bench: the archives could not be made\n");
    return 1;
  }
  std::printf("zip %.1f MiB, 7z %.1f MiB\n", fs::file_size(zip_case / "game.zip") / kMiB,
              fs::file_size(seven_case / "game.7z") / kMiB);

  Run plain_reference = in_child([&] { return read_plain(set); });
  Run unzip_reference =
      in_child([&] { return vesk::test::run_in(zip_case, "unzip -p game.zip > /dev/null"); });
  // 7z decodes LZMA2 on several threads; libarchive on one.
  Run seven_reference =
      in_child([&] { return vesk::test::run_in(seven_case, "7z x -so -mmt=1 game.7z > /dev/null"); });
  Run seven_threads =
      in_child([&] { return vesk::test::run_in(seven_case, "7z x -so game.7z > /dev/null"); });

  Run from_folder = in_child([&] { return load_game(folder_case.string()); });
  Run from_zip = in_child([&] { return load_game(zip_case.string()); });
  Run from_seven = in_child([&] { return load_game(seven_case.string()); });

  report("folder", from_folder, plain_reference, "reading the files");
  report("zip (deflate -1)", from_zip, unzip_reference, "unzip -p");
  report("7z (LZMA2, solid)", from_seven, seven_reference, "7z x -so -mmt=1");
  std::printf("%-22s 7z x -so on all threads: %.2f s\n", "", seven_threads.seconds);
  fs::remove_all(scratch);
  return from_folder.ok && from_zip.ok && from_seven.ok ? 0 : 1;
}

// Save-state benchmark: the time and the peak memory of one whole-board save
// and one load, against plain writing and reading of a file of the same size
// in the same folder and the same run (the ratio is what to compare between
// machines).
//
//   save_state_bench [folder]     (default: the system's temporary folder)
//
// Peak memory is the growth of the process's peak resident set during the
// call: the kernel's peak is reset through /proc/self/clear_refs first.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hikaru/hikaru.h"
#include "tests/hikaru/board_fixture.h"
#include "tests/hikaru/save_state_fixture.h"

namespace {

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Measure {
  double ms = 1e30;
  long peak_kb = 0;
};

template <typename F>
Measure measure(F&& f, int rounds = 3) {
  Measure m;
  for (int r = 0; r < rounds; ++r) {
    reset_peak();
    const long before = status_kb("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const long peak = status_kb("VmHWM:") - before;
    if (ms < m.ms) m.ms = ms;
    if (peak > m.peak_kb) m.peak_kb = peak;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const std::string state = (folder / "vesk-bench.state").string();
  const std::string plain = (folder / "vesk-bench.plain").string();

  auto game = vesk::test::board_game();
  auto board = vesk::make_hikaru(*game, vesk::NetLinkSettings{});
  if (!board) return 1;
  board->reset();
  board->run_frame();
  // Every page of every memory written, as a running game leaves them, so
  // that the peak shows what a save or a load allocates, not pages of the
  // board touched for the first time.
  for (vesk::ZeroMemory* m : {&board->master_ram, &board->slave_ram, &board->command_ram, &board->framebuffer,
                              &board->texture_ram[0], &board->texture_ram[1], &board->sound_memory[0],
                              &board->sound_memory[1], &board->mie_ram, &board->backup_ram}) {
    std::memset(m->data(), 0x5A, m->size());
  }

  const Measure save = measure([&] {
    if (!board->save_state(state)) std::exit(1);
  });
  const Measure load = measure([&] {
    if (!board->load_state(state)) std::exit(1);
  });
  const uint64_t bytes = std::filesystem::file_size(state);
  // A load begins with a board reset, which gives the memories back to the
  // system; their pages are taken again as the state is read into them.
  const Measure reset = measure([&] { board->reset(); });

  // The reference: the same number of bytes written and read in 1 MB pieces.
  std::vector<uint8_t> chunk(1 << 20, 0x5A);
  const Measure write = measure([&] {
    std::FILE* f = std::fopen(plain.c_str(), "wb");
    for (uint64_t left = bytes; left != 0;) {
      const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
      std::fwrite(chunk.data(), 1, n, f);
      left -= n;
    }
    std::fclose(f);
  });
  const Measure read = measure([&] {
    std::FILE* f = std::fopen(plain.c_str(), "rb");
    while (std::fread(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
    }
    std::fclose(f);
  });
  std::filesystem::remove(state);
  std::filesystem::remove(plain);

  std::printf("state: %llu bytes in '%s'\n", (unsigned long long)bytes, folder.c_str());
  std::printf("save: %.1f ms, peak +%ld KB; plain write %.1f ms; ratio %.2f\n", save.ms, save.peak_kb,
              write.ms, save.ms / write.ms);
  std::printf("load: %.1f ms, peak +%ld KB; plain read %.1f ms; ratio %.2f\n", load.ms, load.peak_kb, read.ms,
              load.ms / read.ms);
  std::printf("the board reset within a load: %.1f ms\n", reset.ms);
  return 0;
}

// Save states through the frontend: milliseconds of retro_serialize and
// retro_unserialize of a Hikaru state (the test BOOTROM's board after 30
// frames), each against what it wraps, measured in the same run: the board's
// own save_state and load_state to a file in the same folder, and writing
// and reading a plain file of the state's size there. The ratios are what to
// compare between machines.
//
//   libretro_save_states_bench [rounds]     (5 unless told; medians shown)
//
// Run by hand, not a test.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "hikaru/boot_fixture.h"
#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "linked_core.h"
#include "stand_ins.h"

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(int rounds, const std::function<void()>& work) {
  std::vector<double> times;
  for (int k = 0; k < rounds; ++k) {
    const Clock::time_point t = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "ERROR: %s failed\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  test::BootromSets sets{test::SetForm::folder};
  testfe::TestFrontend fe;
  test::BoardLog log;
  fe.use(test::linked_core_api());
  fe.config.system_directory = sets.system.string();
  fe.config.save_directory = (sets.dir.path() / "saves").string();
  set_renderer_factory([&](Hikaru&) {
    return std::make_unique<test::StandInRenderer>(fe.timeline, log, current_core()->screen);
  });
  fe.attach();
  check(fe.load(sets.content), "loading the test BOOTROM");
  fe.hw_render->context_reset();
  fe.run_frames(30);

  const size_t size = fe.api().serialize_size();
  check(size != 0, "retro_serialize_size");
  std::vector<uint8_t> buffer(size);
  const double serialize =
      median_ms(rounds, [&] { check(fe.api().serialize(buffer.data(), size), "retro_serialize"); });
  const double unserialize =
      median_ms(rounds, [&] { check(fe.api().unserialize(buffer.data(), size), "retro_unserialize"); });

  LibretroCore& core = *current_core();
  core.board_thread.wait_idle();
  const std::string path = (std::filesystem::path(fe.config.save_directory.value()) / "bench.state").string();
  const double board_save =
      median_ms(rounds, [&] { check(core.hikaru->save_state(path), "Board::save_state"); });
  const double board_load =
      median_ms(rounds, [&] { check(core.hikaru->load_state(path), "Board::load_state"); });
  const uint64_t n = std::filesystem::file_size(path);
  const std::string plain = path + ".plain";
  const std::vector<uint8_t> bytes(n, 0x5A);
  const double plain_write = median_ms(rounds, [&] {
    std::FILE* f = std::fopen(plain.c_str(), "wb");
    check(f && std::fwrite(bytes.data(), 1, n, f) == n && std::fclose(f) == 0, "writing a plain file");
  });
  std::vector<uint8_t> back(n);
  const double plain_read = median_ms(rounds, [&] {
    std::FILE* f = std::fopen(plain.c_str(), "rb");
    check(f && std::fread(back.data(), 1, n, f) == n && std::fclose(f) == 0, "reading a plain file");
  });

  std::printf("Hikaru state: %llu bytes (offered %zu), medians of %d\n", (unsigned long long)n, size, rounds);
  std::printf(
      "retro_serialize   %8.1f ms   board save_state %8.1f ms (x%.2f)   plain write %8.1f ms (x%.2f)\n",
      serialize, board_save, serialize / board_save, plain_write, serialize / plain_write);
  std::printf(
      "retro_unserialize %8.1f ms   board load_state %8.1f ms (x%.2f)   plain read  %8.1f ms (x%.2f)\n",
      unserialize, board_load, unserialize / board_load, plain_read, unserialize / plain_read);
  fe.api().unload_game();
  fe.api().deinit();
  set_renderer_factory(nullptr);
  return 0;
}

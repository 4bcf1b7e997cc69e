// Feeds damaged archives to the archive reader: real zip and 7z files made
// with the tools are mutated (bytes flipped, ranges overwritten with
// boundary values, cut, grown, spliced) from a fixed seed, opened, and every
// member of those that still open is read forward and backward. A crash, a
// hang or a read of another size than its member's is a failure.
//
// Two ways to run it:
//   archive_fuzz [iterations] [seed] [seconds]
//     with seconds above 0 it runs until that time has passed, whatever the
//     iteration count; prints what it did;
//   archive_libfuzzer [libFuzzer options] corpus
//     the same check as libFuzzer's LLVMFuzzerTestOneInput, built with clang
//     in a sanitizer build (cmake -DVESK_SANITIZE=ON); the seed corpus is
//     tests/games/fuzz_corpus/archive.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "games/archive.h"
#include "games/archive_fixtures.h"
#include "games/archive_formats.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vesk::Bytes;

[[maybe_unused]] Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

[[maybe_unused]] std::vector<Bytes> make_seeds(const fs::path& folder) {
  fs::path source = folder / "src";
  vesk::test::put_file(source / "a.bin", vesk::test::rom_bytes(3000, 1));
  vesk::test::put_file(source / "sub/b.bin", vesk::test::rom_bytes(20000, 2));
  vesk::test::put_file(source / "c\\d.bin", vesk::test::rom_bytes(700, 3));
  vesk::test::put_file(source / "e.bin", {});
  const char* commands[] = {
      "zip -q -r -0 ../s0.zip .",
      "zip -q -r -9 ../s1.zip .",
      "7z a -bd -m0=LZMA -ms=on ../s2.7z .",
      "7z a -bd -m0=LZMA2 -ms=off ../s3.7z .",
      "7z a -bd -m0=Copy ../s4.7z .",
      "7z a -bd -m0=LZMA2 -mhc=off ../s5.7z .",
      "7z a -bd -tzip -mm=Deflate ../s6.zip .",
  };
  std::vector<Bytes> seeds;
  int n = 0;
  for (const char* command : commands) {
    if (!vesk::test::run_in(source, command)) {
      std::fprintf(stderr, "archive_fuzz: could not run %s\n", command);
      std::exit(2);
    }
    for (const char* ext : {".zip", ".7z"}) {
      fs::path made = folder / ("s" + std::to_string(n) + ext);
      if (fs::exists(made)) seeds.push_back(read_bytes(made));
    }
    ++n;
  }
  // An empty zip: its end record alone.
  seeds.push_back(Bytes{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  return seeds;
}

[[maybe_unused]] Bytes mutate(const std::vector<Bytes>& seeds, std::mt19937_64& random) {
  auto pick = [&](uint64_t n) { return n == 0 ? 0 : random() % n; };
  Bytes data = seeds[pick(seeds.size())];
  int steps = 1 + int(pick(4));
  for (int s = 0; s < steps; ++s) {
    switch (pick(7)) {
      case 0:  // flip a few bytes
        for (int i = 0, n = 1 + int(pick(8)); i < n && !data.empty(); ++i)
          data[pick(data.size())] ^= uint8_t(1 + pick(255));
        break;
      case 1: {  // a boundary value over a field-sized range
        if (data.size() < 8) break;
        static const uint64_t values[] = {0,          0xFF,       0xFFFF,       0xFFFFFFFF,
                                          0x7FFFFFFF, 0x80000000, ~uint64_t(0), 1};
        uint64_t value = values[pick(std::size(values))];
        size_t at = pick(data.size() - 7), width = size_t(1) << pick(4);
        for (size_t i = 0; i < width; ++i) data[at + i] = uint8_t(value >> (8 * i));
        break;
      }
      case 2:  // cut
        data.resize(pick(data.size() + 1));
        break;
      case 3: {  // insert noise
        size_t at = pick(data.size() + 1), n = 1 + pick(64);
        Bytes noise(n);
        for (uint8_t& b : noise) b = uint8_t(random());
        data.insert(data.begin() + std::ptrdiff_t(at), noise.begin(), noise.end());
        break;
      }
      case 4: {  // delete a range
        if (data.empty()) break;
        size_t at = pick(data.size()), n = 1 + pick(std::min<size_t>(64, data.size() - at));
        data.erase(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
        break;
      }
      case 5: {  // splice the tail of another seed
        const Bytes& other = seeds[pick(seeds.size())];
        size_t keep = pick(data.size() + 1), from = pick(other.size() + 1);
        data.resize(keep);
        data.insert(data.end(), other.begin() + std::ptrdiff_t(from), other.end());
        break;
      }
      case 6:  // noise over a range
        for (size_t i = pick(data.size() + 1), end = std::min(data.size(), i + 1 + pick(32)); i < end; ++i)
          data[i] = uint8_t(random());
        break;
    }
  }
  return data;
}

// Counts of what the inputs did.
struct Tally {
  uint64_t inputs = 0, opened = 0, members = 0, good_reads = 0, failed_reads = 0;
};

// Opens the archive at `path` and reads every member (the first 64) forward,
// then backward, then one past the end; false when a read gives bytes of
// another size than its member's.
bool check_archive(const std::string& path, Tally& tally) {
  ++tally.inputs;
  std::unique_ptr<vesk::Archive> archive = vesk::Archive::open(path);
  if (!archive) return true;
  ++tally.opened;
  const auto& list = archive->members();
  tally.members += list.size();
  std::vector<uint64_t> order;
  for (uint64_t i = 0; i < list.size() && i < 64; ++i) order.push_back(i);
  for (uint64_t i = order.size(); i-- > 0;) order.push_back(i);
  order.push_back(list.size());  // out of range
  for (uint64_t index : order) {
    std::optional<Bytes> bytes = archive->read(index);
    if (!bytes) {
      ++tally.failed_reads;
      continue;
    }
    if (index >= list.size() || bytes->size() != list[index].size) {
      std::fprintf(stderr, "archive_fuzz: input %" PRIu64 ": member %" PRIu64 " read %zu bytes\n",
                   tally.inputs, index, bytes->size());
      return false;
    }
    ++tally.good_reads;
  }
  return true;
}

}  // namespace

#ifdef VESK_LIBFUZZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vesk::test::TempDir dir;
  static const std::string path = (dir.path() / "input.bin").string();
  static Tally tally;
  vesk::test::put_file(path, Bytes(data, data + size));
  if (!check_archive(path, tally)) std::abort();
  return 0;
}

#else

int main(int argc, char** argv) {
  const uint64_t iterations = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261214;
  const double seconds = argc > 3 ? std::strtod(argv[3], nullptr) : 0;

  vesk::test::TempDir dir;
  const std::vector<Bytes> seeds = make_seeds(dir.path());
  std::mt19937_64 random(seed);
  const std::string path = (dir.path() / "input.bin").string();
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  while (seconds > 0 ? elapsed() < seconds : tally.inputs < iterations) {
    Bytes data = mutate(seeds, random);
    vesk::test::put_file(path, data);
    if (!check_archive(path, tally)) {
      vesk::test::put_file("archive_fuzz_failure.bin", data);
      return 1;
    }
  }
  std::printf("archive_fuzz: seed %" PRIu64 ", %" PRIu64 " inputs in %.1f s: %" PRIu64 " opened, %" PRIu64
              " members, %" PRIu64 " reads gave bytes, %" PRIu64 " gave nothing\n",
              seed, tally.inputs, elapsed(), tally.opened, tally.members, tally.good_reads,
              tally.failed_reads);
  return 0;
}

#endif

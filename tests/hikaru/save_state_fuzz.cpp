// Feeds damaged save states to a running Hikaru board. A crash, a hang, a
// refusal without an "ERROR: " line, or a refused state that changed the
// board (its memories, devices, CPUs, scheduler, backup RAM or EEPROMs) is a
// failure. A damaged state that still loads is allowed (the memories'
// contents are not checked by anything): the board then takes the clean state
// again before the next round.
//
//   save_state_fuzz [iterations] [seed] [seconds]
//     with seconds above 0 it runs until that time has passed.
//   save_state_libfuzzer [libFuzzer options] corpus
//     the same check as libFuzzer's LLVMFuzzerTestOneInput, built with clang
//     in a sanitizer build (cmake -DVESK_SANITIZE=ON). An input is a state
//     whose items of 64 KB or more are left out (each such count is followed
//     directly by the next item; the body reads as zeros), so that libFuzzer
//     works on the ~170 KB of counts, records and registers; the seed corpus
//     is tests/hikaru/fuzz_corpus/save_state, written by
//     "save_state_fuzz --write-seed FILE".
//
// The states are written without the bodies of their memories (sparse
// files, see CompactState), so a round costs a few megabytes of writing; the
// damage falls on item counts (bit flips and boundary values: 0, 1, all ones,
// the sizes of other items, one more or less), the header and set name, the
// bytes of the small items and records, insertions, removals, cuts and
// trailing bytes.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "hikaru/hikaru.h"
#include "support/temp_dir.h"
#include "tests/hikaru/save_state_fixture.h"

namespace {

using vesk::test::CompactState;

[[noreturn]] void fail(const char* what, int round) {
  std::fprintf(stderr, "FUZZ FAILURE round %d: %s\n", round, what);
#ifdef VESK_LIBFUZZER
  std::abort();  // libFuzzer keeps the input that did it
#else
  std::exit(1);
#endif
}

// Captures standard error into a file for one call.
class ErrorLines {
 public:
  explicit ErrorLines(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(2);
    std::FILE* f = std::fopen(path.c_str(), "w");
    dup2(fileno(f), 2);
    std::fclose(f);
  }
  std::string take() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    return vesk::test::read_text(path_);
  }

 private:
  std::string path_;
  int saved_ = -1;
};

[[maybe_unused]] void damage(CompactState& s, std::mt19937& random) {
  const auto items = s.items();
  const uint32_t sizes[] = {0, 1, 4, 16, 136, 8264, 43616, 197288, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFF0};
  const int kinds = 8;
  const int rounds = 1 + int(random() % 3);
  for (int r = 0; r < rounds && !s.bytes.empty(); ++r) {
    switch (random() % kinds) {
      case 0: {  // a count's bit
        const auto& item = items[random() % items.size()];
        s.bytes[item.offset + random() % 4] ^= char(1u << (random() % 8));
        break;
      }
      case 1: {  // a count set to a boundary or to a neighbour's size
        const auto& item = items[random() % items.size()];
        uint32_t v = sizes[random() % std::size(sizes)];
        if (random() % 3 == 0) v = item.size + (random() % 2 ? 1 : -1);
        if (item.offset + 4 <= s.bytes.size()) std::memcpy(&s.bytes[item.offset], &v, 4);
        break;
      }
      case 2:  // the header or the set name
        s.bytes[random() % std::min<size_t>(72, s.bytes.size())] ^= char(1 + random() % 255);
        break;
      case 3:  // any byte outside the GPU's record, most of the small items and records
      case 4: {
        const auto& item = items[random() % items.size()];
        if (item.size >= CompactState::kHoleFrom || item.size == 3'481'956) break;
        if (item.size == 0 || item.offset + 4 + item.size > s.bytes.size()) break;
        s.bytes[item.offset + 4 + random() % item.size] = char(random());
        break;
      }
      case 5: {  // bytes inserted or removed in the small items at the end
        const size_t from = items.size() > 8 ? items[items.size() - 8].offset : vesk::kStateHeaderBytes;
        if (from >= s.bytes.size()) break;
        const size_t at = from + random() % (s.bytes.size() - from);
        if (random() % 2) {
          const size_t n = 1 + random() % 8;
          s.bytes.insert(at, std::string(n, char(random())));
          s.moved(at, ptrdiff_t(n));
        } else {
          const size_t n = std::min<size_t>(1 + random() % 8, s.bytes.size() - at);
          s.bytes.erase(at, n);
          s.moved(at, -ptrdiff_t(n));
        }
        break;
      }
      case 6: {  // cut anywhere, a hole cut short included
        const size_t at = random() % s.bytes.size();
        s.bytes.resize(at);
        while (!s.holes.empty() && s.holes.back().first > at) s.holes.pop_back();
        if (!s.holes.empty() && s.holes.back().first == at && random() % 2) {
          s.holes.back().second = uint32_t(random() % s.holes.back().second);
        }
        break;
      }
      default:  // bytes after the end
        s.bytes += std::string(1 + random() % 24, char(random()));
        break;
    }
  }
}

// A board holding a clean state, and the check of one damaged state
// against it: a refusal must print an ERROR line and change nothing; a load
// is allowed, after which the clean state must give the same board again.
class Harness {
 public:
  Harness() {
    auto game = vesk::test::board_game();
    game->link.cabinets = 2;  // a linking game: loop mode builds its network board
    vesk::NetLinkSettings link;
    link.mode = 1;  // with a network board: its image and frames item too
    game_ = std::move(game);
    board_ = vesk::make_hikaru(*game_, link);
    if (!board_) fail("no board", -1);
    board_->reset();
    board_->run_frame();
    vesk::test::fill_memories(*board_, 3);
    if (!board_->save_state(clean_path_)) fail("the clean state cannot be saved", -1);
    clean_ = CompactState::of(vesk::test::read_text(clean_path_));
    if (!clean_.write(clean_path_)) fail("the clean state cannot be written", -1);
    print_ = restore();
  }

  const CompactState& clean() const { return clean_; }

  void check(const CompactState& state, int round) {
    if (!state.write(bad_path_)) fail("cannot write the damaged state", round);
    ErrorLines errors(errors_path_);
    std::fflush(stdout);
    const bool ok = board_->load_state(bad_path_);
    const std::string text = errors.take();
    if (ok) {
      ++loaded;
      if (restore() != print_) fail("the clean state gives another board", round);
      return;
    }
    ++refused;
    if (text.rfind("ERROR: ", 0) != 0) fail("a refusal without an ERROR line", round);
    // The line itself, not the words: a damaged set name may hold them.
    const std::string reset_line = "ERROR: load state: resetting machine\n";
    if (text.rfind(reset_line, 0) == 0 || text.find("\n" + reset_line) != std::string::npos)
      fail("the first pass let a broken state through", round);
    if (vesk::test::quick_fingerprint(*board_) != print_) fail("a refused state changed the board", round);
  }

  long refused = 0, loaded = 0;

 private:
  // The board as every round finds it: the clean state, then other contents
  // in its memories, so that a load that wrote anything shows.
  uint32_t restore() {
    if (!board_->load_state(clean_path_)) fail("the clean state does not load", -1);
    vesk::test::fill_memories(*board_, 99);
    return vesk::test::quick_fingerprint(*board_);
  }

  vesk::test::TempDir dir_;
  std::unique_ptr<vesk::Game> game_;
  std::unique_ptr<vesk::Hikaru> board_;
  const std::string clean_path_ = dir_.file("clean.state");
  const std::string bad_path_ = dir_.file("bad.state");
  const std::string errors_path_ = dir_.file("errors.txt");
  CompactState clean_;
  uint32_t print_ = 0;
};

// The libFuzzer form of a state: items of 64 KB or more (the memories, the
// GPU's record, ...) without their bodies. Counts in that range become holes
// again; a count above 64 MB is taken as it is, so the file runs short.
constexpr uint32_t kLeftOutFrom = 64u << 10;
constexpr uint32_t kLeftOutTo = 64u << 20;

[[maybe_unused]] CompactState expand(std::string bytes) {
  CompactState c;
  c.bytes = std::move(bytes);
  size_t at = vesk::kStateHeaderBytes;
  while (at + 4 <= c.bytes.size()) {
    uint32_t n;
    std::memcpy(&n, c.bytes.data() + at, 4);
    if (n >= kLeftOutFrom && n <= kLeftOutTo) {
      c.holes.push_back({at + 4, n});
      at += 4;
      continue;
    }
    if (n > c.bytes.size() - at - 4) break;
    at += 4 + n;
  }
  return c;
}

[[maybe_unused]] std::string shrink(const CompactState& clean) {
  // The compact state keeps items between 64 KB and 4 MB (the GPU's record):
  // they go too.
  std::string out;
  size_t from = 0, hole = 0;
  for (const auto& item : clean.items()) {
    const size_t body = item.offset + 4;
    const bool is_hole = hole < clean.holes.size() && clean.holes[hole].first == body;
    if (is_hole) {
      ++hole;
      continue;
    }
    if (item.size < kLeftOutFrom) continue;
    out.append(clean.bytes, from, body - from);
    from = body + item.size;
  }
  out.append(clean.bytes, from, std::string::npos);
  return out;
}

}  // namespace

#ifdef VESK_LIBFUZZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  static int round = 0;
  harness.check(expand(std::string(reinterpret_cast<const char*>(data), size)), round++);
  return 0;
}

#else

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-seed") {
    Harness harness;
    const std::string seed = shrink(harness.clean());
    std::FILE* f = std::fopen(argv[2], "wb");
    const bool ok = f && std::fwrite(seed.data(), 1, seed.size(), f) == seed.size();
    if (f) std::fclose(f);
    // The seed must give the clean state back.
    const CompactState again = expand(seed);
    if (!ok || again.bytes != harness.clean().bytes || again.holes != harness.clean().holes) return 1;
    std::printf("save_state_fuzz: seed of %zu bytes written to %s\n", seed.size(), argv[2]);
    return 0;
  }
  const long iterations = argc > 1 ? std::atol(argv[1]) : 300;
  const unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 20261214u;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 0;

  Harness harness;
  std::mt19937 random(seed);
  const auto start = std::chrono::steady_clock::now();
  for (long round = 0;; ++round) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0 ? elapsed >= seconds : round >= iterations) break;
    CompactState state = harness.clean();
    damage(state, random);
    harness.check(state, int(round));
  }
  std::printf("save_state_fuzz: %ld refused, %ld loaded, seed %u\n", harness.refused, harness.loaded, seed);
  return 0;
}

#endif

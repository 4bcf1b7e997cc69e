// Feeds damaged save states to a running Hikaru board. A crash, a hang, a
// refusal without an "ERROR: " line, or a refused state that changed the
// board (its memories, devices, CPUs, scheduler, backup RAM or EEPROMs) is a
// failure. A damaged state that still loads is allowed (the memories'
// contents are not checked by anything): the board then takes the clean state
// again before the next round.
//
//   save_state_fuzz [iterations] [seed] [seconds]
//     with seconds above 0 it runs until that time has passed.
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
#include <random>
#include <string>

#include "hikaru/hikaru.h"
#include "support/temp_dir.h"
#include "tests/hikaru/save_state_fixture.h"

namespace {

using vesk::test::CompactState;

[[noreturn]] void fail(const char* what, int round) {
  std::fprintf(stderr, "FUZZ FAILURE round %d: %s\n", round, what);
  std::exit(1);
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

void damage(CompactState& s, std::mt19937& random) {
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

}  // namespace

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::atol(argv[1]) : 300;
  const unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 20261214u;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 0;

  vesk::test::TempDir dir;
  auto game = vesk::test::board_game();
  vesk::NetLinkSettings link;
  link.mode = 1;  // with a network board: its image and frames item too
  auto board = vesk::make_hikaru(*game, link);
  if (!board) return 1;
  board->reset();
  board->run_frame();
  vesk::test::fill_memories(*board, 3);
  const std::string clean_path = dir.file("clean.state");
  if (!board->save_state(clean_path)) return 1;
  const CompactState clean = CompactState::of(vesk::test::read_text(clean_path));
  if (!clean.write(clean_path)) return 1;

  // The board as every round finds it: the clean state, then other contents
  // in its memories, so that a load that wrote anything shows.
  auto restore = [&] {
    if (!board->load_state(clean_path)) fail("the clean state does not load", -1);
    vesk::test::fill_memories(*board, 99);
    return vesk::test::quick_fingerprint(*board);
  };
  const uint32_t print = restore();

  std::mt19937 random(seed);
  const std::string bad_path = dir.file("bad.state");
  const std::string errors_path = dir.file("errors.txt");
  const auto start = std::chrono::steady_clock::now();
  long refused = 0, loaded = 0;
  for (long round = 0;; ++round) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0 ? elapsed >= seconds : round >= iterations) break;
    CompactState state = clean;
    damage(state, random);
    if (!state.write(bad_path)) fail("cannot write the damaged state", int(round));
    ErrorLines errors(errors_path);
    std::fflush(stdout);
    const bool ok = board->load_state(bad_path);
    const std::string text = errors.take();
    if (ok) {
      ++loaded;
      if (restore() != print) fail("the clean state gives another board", int(round));
      continue;
    }
    ++refused;
    if (text.rfind("ERROR: ", 0) != 0) fail("a refusal without an ERROR line", int(round));
    if (text.find("resetting machine") != std::string::npos)
      fail("the first pass let a broken state through", int(round));
    if (vesk::test::quick_fingerprint(*board) != print) fail("a refused state changed the board", int(round));
  }
  std::printf("save_state_fuzz: %ld refused, %ld loaded, seed %u\n", refused, loaded, seed);
  return 0;
}

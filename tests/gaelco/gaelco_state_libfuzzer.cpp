// libFuzzer over the Gaelco board's state loader: a state taken from a
// revision 020419 board running the homebrew release-and-tone program,
// damaged, handed to AtvTrack::load_state, then frames run.
//
// A crash, a sanitizer report or a hang (libFuzzer's -timeout) is a finding.
// So is a refused state without an "ERROR: " line, and a refused state that
// changed anything: the board (its whole state, compared by a CRC of the
// state it saves before and after), its flash (the flash image, compared
// whole) or kept.bin (written again after the refusal, compared whole), or
// after which the board does not go on. A taken state may run as it likes.
//
// An input is the state file with the bodies of its items of 64 KB or more
// left out (each such count followed directly by the next item): libFuzzer
// works on the counts, the flags, words, registers and the flash image; each
// left-out body is the clean state's body of that place, or zeros when its
// count differs (a count past 256 MB gets no body: the file ends there).
// Run by hand:
//   gaelco_state_libfuzzer -timeout=60 -rss_limit_mb=6144 <a copy of the corpus>
// The seed corpus (tests/gaelco/fuzz_corpus/state) is the clean state in that
// form ("clean"), written by "gaelco_state_libfuzzer -write_seed=FILE"; two
// states refused late, after items the board could take (a pmx1 FIFO read
// index of 99; a flash image whose good record is followed by one naming chip
// 9), written by "gaelco_state_libfuzzer -write_refused_seeds=FOLDER", so that
// the short run of the tests meets a refusal every time; and
// "one_nand_block", the clean state of an earlier build of the program, whose
// flash image holds a single NAND block: under 64 KB, it stays in the input,
// where libFuzzer changes the record byte by byte (the clean state's image of
// five blocks is left out). Nothing here writes that one again.

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/log.h"
#include "gaelco/atvtrack.h"
#include "gaelco/gaelco_persist.h"

namespace {

using vesk::Bytes;
constexpr uint32_t kLeftOut = 64 * 1024;
constexpr uint32_t kMostBody = 256u << 20;

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "GAELCO STATE FUZZ FINDING: %s\n", what);
  std::abort();
}

bool& told_error() {
  static bool told = false;
  return told;
}

void sink(vesk::LogLevel level, std::string_view line) {
  if (line.find("ERROR: ") != std::string_view::npos) told_error() = true;
}

// The CRC of the state the board saves now, computed as it is written.
uint32_t state_crc(vesk::AtvTrack& board) {
  uint32_t crc = 0;
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
    auto* c = static_cast<uint32_t*>(cookie);
    *c = vesk::crc32(*c, data, size);
    return ssize_t(size);
  };
  std::FILE* f = fopencookie(&crc, "w", io);
  if (!f || !vesk::write_gaelco_state(board, f)) finding("the board's state cannot be saved");
  std::fclose(f);
  return crc;
}

class Harness {
 public:
  Harness() {
    vesk::set_log_sink(sink);
    const auto program =
        vesk::read_whole_file(std::string(VESK_GAELCO_PROGRAMS) + "/release_and_tone_nand.bin");
    if (!program) finding("no test program");
    board_ = std::make_unique<vesk::Ref020419>("atvtrack", *program,
                                               vesk::NandFlash(std::array<std::vector<uint8_t>, 4>{}));
    board_->build();
    board_->reset();
    for (int i = 0; i < 3; ++i) board_->run_frame();
    board_->nand.chip[1].image[5] = 0;
    board_->nand.changed.insert({1, 0});
    std::FILE* f = std::tmpfile();
    if (!f || !vesk::write_gaelco_state(*board_, f)) finding("no clean state");
    clean_.resize(size_t(std::ftell(f)));
    std::rewind(f);
    if (std::fread(clean_.data(), 1, clean_.size(), f) != clean_.size()) finding("no clean state");
    std::fclose(f);
    for (size_t at = 32; at + 4 <= clean_.size();) {
      const uint32_t size = vesk::load_le<uint32_t>(clean_.data() + at);
      if (size >= kLeftOut) bodies_.push_back({at + 4, size});
      at += 4 + size;
    }
    path_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/gaelco_state_fuzz." +
            std::to_string(getpid());
    kept_path_ = path_ + ".kept.bin";
    kept_ = write_kept();
  }
  ~Harness() {
    std::remove(path_.c_str());
    std::remove(kept_path_.c_str());
  }

  Bytes seed() const {
    Bytes out(clean_.begin(), clean_.begin() + 32);
    for (size_t at = 32; at + 4 <= clean_.size();) {
      const uint32_t size = vesk::load_le<uint32_t>(clean_.data() + at);
      out.insert(out.end(), clean_.begin() + long(at), clean_.begin() + long(at + 4));
      if (size < kLeftOut)
        out.insert(out.end(), clean_.begin() + long(at + 4), clean_.begin() + long(at + 4 + size));
      at += 4 + size;
    }
    return out;
  }

  // The clean seed refused late: "fifo_read" with the pmx1's first FIFO
  // read index at 99, "chip_9" with a flash image of a good record and then
  // one naming chip 9.
  Bytes refused_seed(const std::string& kind) const {
    Bytes out = seed();
    std::vector<size_t> items;  // offset of each item's count
    for (size_t at = 32; at + 4 <= out.size();) {
      items.push_back(at);
      const uint32_t size = vesk::load_le<uint32_t>(out.data() + at);
      at += 4 + (size < kLeftOut ? size : 0);
    }
    if (items.size() != 22) finding("the clean seed has no 22 items");
    if (kind == "fifo_read") {
      vesk::store_le<uint32_t>(out.data() + items[13] + 4 + offsetof(vesk::Pmx1Registers, fifo_read), 99);
      return out;
    }
    Bytes image(vesk::gaelco_flash_magic, vesk::gaelco_flash_magic + 8);
    for (const uint32_t chip : {2u, 9u}) {
      uint8_t head[8];
      vesk::store_le<uint32_t>(head, chip);
      vesk::store_le<uint32_t>(head + 4, 700);
      image.insert(image.end(), head, head + 8);
      image.insert(image.end(), vesk::NandFlash::block_bytes, 0x66);
    }
    out.resize(items[21]);
    uint8_t count[4];
    vesk::store_le<uint32_t>(count, uint32_t(image.size()));
    out.insert(out.end(), count, count + 4);
    out.insert(out.end(), image.begin(), image.end());
    return out;
  }

  void check(const uint8_t* data, size_t size) {
    if (!vesk::replace_file(path_, expand(data, size))) finding("cannot write the state file");
    const uint32_t crc = state_crc(*board_);
    const Bytes flash = board_->flash_image();
    told_error() = false;
    const bool taken = board_->load_state(path_);
    if (!taken) {
      if (!told_error()) finding("a state refused without an ERROR line");
      if (board_->flash_image() != flash) finding("a refused state changed the flash");
      if (write_kept() != kept_) finding("a refused state changed kept.bin");
      if (state_crc(*board_) != crc) finding("a refused state changed the board");
      const uint32_t frames = board_->frames;
      board_->run_frame();
      if (board_->frames != frames + 1) finding("the board did not go on after a refused state");
      return;
    }
    kept_ = write_kept();
    board_->run_frame();
    board_->run_frame();
  }

 private:
  struct Body {
    size_t at;
    uint32_t size;
  };
  Bytes expand(const uint8_t* data, size_t size) const {
    Bytes file(data, data + std::min<size_t>(size, 32));
    size_t at = file.size();
    size_t body = 0;
    while (at + 4 <= size) {
      const uint32_t count = vesk::load_le<uint32_t>(data + at);
      file.insert(file.end(), data + at, data + at + 4);
      at += 4;
      if (count < kLeftOut) {
        const size_t n = std::min<size_t>(count, size - at);
        file.insert(file.end(), data + at, data + at + n);
        at += n;
        continue;
      }
      if (count > kMostBody) break;
      if (body < bodies_.size() && bodies_[body].size == count)
        file.insert(file.end(), clean_.begin() + long(bodies_[body].at),
                    clean_.begin() + long(bodies_[body].at + count));
      else
        file.resize(file.size() + count, 0);
      ++body;
    }
    file.insert(file.end(), data + at, data + size);
    return file;
  }

  // kept.bin as the front end writes it when the game is unloaded: the
  // board's changed flash (never empty here: the clean state's board marked
  // a block).
  Bytes write_kept() {
    if (!board_->save_nvram(kept_path_)) finding("cannot write kept.bin");
    const auto bytes = vesk::read_whole_file(kept_path_);
    if (!bytes) finding("cannot read kept.bin back");
    return *bytes;
  }

  std::unique_ptr<vesk::AtvTrack> board_;
  Bytes clean_;
  std::vector<Body> bodies_;
  std::string path_;
  std::string kept_path_;
  Bytes kept_;
};

Harness& harness() {
  static Harness h;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = (*argv)[i];
    if (arg.rfind("-write_seed=", 0) == 0) {
      const Bytes seed = harness().seed();
      std::exit(vesk::replace_file(arg.substr(12), seed) ? 0 : 1);
    }
    if (arg.rfind("-write_refused_seeds=", 0) == 0) {
      const std::string folder = arg.substr(21);
      bool ok = true;
      for (const char* kind : {"fifo_read", "chip_9"})
        ok = vesk::replace_file(folder + "/refused_" + kind, harness().refused_seed(kind)) && ok;
      std::exit(ok ? 0 : 1);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness().check(data, size);
  return 0;
}

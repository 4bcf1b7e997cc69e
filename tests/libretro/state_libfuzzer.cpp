// libFuzzer over the whole front-end path of a save state: a state taken by
// the core itself from the test BOOTROM's board, damaged, handed to
// retro_unserialize, then a few frames drawn with the OpenGL drawing on an
// EGL pbuffer (llvmpipe), as vesk-testfe's OpenGL mode gives it.
//
// A crash, a sanitizer report or a hang (libFuzzer's -timeout) is a finding.
// So is a refused state without an "ERROR: " line in the frontend's log, and
// a refused state after which the game does not go on. A state that is taken
// may run as it likes; a board that stops on a fatal error in it is allowed
// (the frontend goes on): the game is then loaded afresh.
//
// An input is the state file with the bodies of its items of 64 KB or more
// left out (each such count followed directly by the next item): libFuzzer
// works on the counts, records and registers (~170 KB), and each left-out
// body is the clean state's body of that place, or zeros when its count
// differs (a count past 256 MB gets no body: the file ends there). Run by hand:
//   state_libfuzzer -timeout=60 -rss_limit_mb=6144 <a copy of the corpus>
// The seed corpus (tests/libretro/fuzz_corpus/state) is the clean state in
// that form, written by "state_libfuzzer -write_seed=FILE".

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "hikaru/boot_fixture.h"
#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "linked_core.h"
#include "tools/vesk-testfe/testfe.h"

namespace {

using vesk::Bytes;
constexpr uint32_t kLeftOut = 64 * 1024;
constexpr uint32_t kMostBody = 256u << 20;
constexpr size_t kStateStart = 8 + 32;  // the buffer's count, then the header

[[noreturn]] void finding(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "FRONT-END FUZZ FINDING: %s\n%s\n", what, detail.c_str());
  std::abort();  // libFuzzer keeps the input that did it
}

class Harness {
 public:
  Harness() {
    fe_.use(vesk::test::linked_core_api());
    fe_.config.system_directory = sets_.system.string();
    fe_.config.save_directory = (sets_.dir.path() / "saves").string();
    fe_.config.gl = true;
    fe_.config.variables["vesk_renderer"] = "opengl";
    fe_.attach();
    fe_.api().init();
    start();
    fe_.run_frames(20);
    clean_ = state();
    if (clean_.size() <= kStateStart) finding("no clean state");
    clean_.resize(8 + vesk::load_le<uint64_t>(clean_.data()));  // without the frontend's room
    // The bodies left out of an input, in their order.
    for (size_t at = kStateStart; at + 4 <= clean_.size();) {
      const uint32_t size = vesk::load_le<uint32_t>(clean_.data() + at);
      if (size >= kLeftOut) bodies_.push_back({at + 4, size});
      at += 4 + size;
    }
    forget();
  }

  // The clean state in an input's form.
  Bytes seed() const {
    Bytes out(clean_.begin() + 8, clean_.begin() + kStateStart);
    for (size_t at = kStateStart; at + 4 <= clean_.size();) {
      const uint32_t size = vesk::load_le<uint32_t>(clean_.data() + at);
      out.insert(out.end(), clean_.begin() + long(at), clean_.begin() + long(at + 4));
      if (size < kLeftOut) out.insert(out.end(), clean_.begin() + long(at + 4), clean_.begin() + long(at + 4 + size));
      at += 4 + size;
    }
    return out;
  }

  void check(const uint8_t* data, size_t size) {
    const Bytes buffer = expand(data, size);
    fe_.log.clear();
    const bool taken = fe_.api().unserialize(buffer.data(), buffer.size());
    if (vesk::current_core()->board_failed()) {
      restart();
      return;
    }
    if (!taken) {
      bool told = false;
      for (const auto& line : fe_.log) told = told || line.text.find("ERROR: ") != std::string::npos;
      if (!told) finding("a state refused without an ERROR line");
      const uint32_t frames = frame_number();
      fe_.run_frames(2);
      if (vesk::current_core()->board_failed()) finding("the game stopped after a refused state");
      if (frame_number() != frames + 2) finding("the game did not go on after a refused state");
      forget();
      return;
    }
    fe_.run_frames(3);
    if (vesk::current_core()->board_failed()) {
      restart();
      return;
    }
    // Back to the clean state for the next input.
    if (!fe_.api().unserialize(clean_.data(), clean_.size())) finding("the clean state was refused");
    forget();
  }

 private:
  struct Body {
    size_t at;  // in the clean buffer
    uint32_t size;
  };

  void start() {
    if (!fe_.load(sets_.content)) finding("the test BOOTROM did not load", fe_.error);
  }
  // A board stopped by a fatal error stays parked with its memories for the
  // rest of the process; its thread never runs again, so their pages are
  // given back before the game is loaded afresh.
  void restart() {
    vesk::Hikaru* board = vesk::current_core()->hikaru.get();
    if (board) {
      for (const std::span<uint8_t> memory :
           {board->master_ram.span(), board->slave_ram.span(), board->command_ram.span(),
            board->framebuffer.span(), board->texture_ram[0].span(), board->texture_ram[1].span(),
            board->sound_memory[0].span(), board->sound_memory[1].span()}) {
        const uintptr_t page = 4096;
        const uintptr_t from = (reinterpret_cast<uintptr_t>(memory.data()) + page - 1) & ~(page - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(memory.data()) + memory.size()) & ~(page - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
      }
    }
    ++restarts_;
    fe_.unload();
    start();
    fe_.run_frames(2);
    forget();
  }
  uint32_t frame_number() {
    vesk::current_core()->board_thread.wait_idle();
    return vesk::current_core()->hikaru->frame_number();
  }
  Bytes state() {
    std::optional<Bytes> made = fe_.save_state();
    return made.value_or(Bytes{});
  }
  // What the frontend keeps of each frame is dropped between inputs.
  void forget() {
    fe_.frames.clear();
    fe_.log.clear();
    fe_.messages.clear();
    fe_.timeline.clear();
    fe_.audio_calls.clear();
  }
  Bytes expand(const uint8_t* data, size_t size) const {
    Bytes file;
    size_t at = 0;
    // The header as given (cut inputs included).
    const size_t header = std::min<size_t>(size, 32);
    file.insert(file.end(), data, data + header);
    at = header;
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
      if (body < bodies_.size() && bodies_[body].size == count) {
        const Body& b = bodies_[body];
        file.insert(file.end(), clean_.begin() + long(b.at), clean_.begin() + long(b.at + b.size));
      } else {
        file.resize(file.size() + count, 0);
      }
      ++body;
    }
    file.insert(file.end(), data + at, data + size);
    Bytes buffer(8);
    vesk::store_le<uint64_t>(buffer.data(), file.size());
    buffer.insert(buffer.end(), file.begin(), file.end());
    return buffer;
  }

  vesk::test::BootromSets sets_{vesk::test::SetForm::folder};
  vesk::testfe::TestFrontend fe_;
  Bytes clean_;
  std::vector<Body> bodies_;
  unsigned restarts_ = 0;
};

Harness& harness() {
  static Harness* h = new Harness;  // kept: the core's threads outlive main's return
  return *h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // -write_seed=FILE: writes the clean state in an input's form and ends.
  for (int k = 1; k < *argc; ++k) {
    const std::string arg = (*argv)[k];
    if (arg.rfind("-write_seed=", 0) != 0) continue;
    const Bytes seed = harness().seed();
    std::FILE* f = std::fopen(arg.substr(12).c_str(), "wb");
    const bool ok = f && std::fwrite(seed.data(), 1, seed.size(), f) == seed.size();
    if (f) std::fclose(f);
    std::fprintf(stderr, "seed of %zu bytes %s\n", seed.size(), ok ? "written" : "NOT written");
    std::_Exit(ok ? 0 : 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness().check(data, size);
  return 0;
}

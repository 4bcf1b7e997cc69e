// vesk-runner [--frames N] [--save-every K] [--system DIR] [--save DIR] SET
//
// Loads SET (a set's folder, .zip or .7z named after its set) as the front
// end does, builds its board (Hikaru or Gaelco), runs N frames (60 unless
// told), writes
// the saves (also every K frames when asked: a long run keeps them current,
// and the kill test finds the runner writing them at any moment) and prints
// the frames run and the frames per second, and the network board's status
// bytes whenever they change (a Gaelco board keeps its changed flash in
// kept.bin and prints the samples it made). The board's
// environment switches (VESK_SH4_TRANSLATE, VESK_DUMPS, VESK_STATS, ...) work
// as they do in the core. Exits with 1 when the game cannot be loaded or
// built, the board stops on a fatal error, a save cannot be written or the
// VESK_WAV recording or a VESK_ARM7_TRACE file fails, 2 on a usage error.

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/log.h"
#include "common/wav_writer.h"
#include "content/content.h"
#include "gaelco/gaelco_game.h"
#include "hikaru/hikaru.h"

namespace {

// True when the game was loaded; otherwise tells why not ("ERROR: " lines on
// standard error, one per missing file) and gives false.
bool tell_refusal(const vesk::Content& content) {
  const char* set = content.set_name.c_str();
  switch (content.outcome) {
    case vesk::ContentOutcome::loaded:
      return true;
    case vesk::ContentOutcome::no_game_list:
      return false;  // the list's own lines said why
    case vesk::ContentOutcome::unknown_set:
      std::fprintf(stderr, "ERROR: '%s' is not a known game\n", set);
      return false;
    case vesk::ContentOutcome::files_missing:
      for (const auto& [path, why] : content.unreadable)
        std::fprintf(stderr, "ERROR: '%s' cannot be read: %s\n", path.c_str(), why.c_str());
      for (const vesk::RomFile& file : content.missing) {
        std::fprintf(stderr, "ERROR: '%s' needs %s (%lld bytes) of the set %s\n", set, file.name.c_str(),
                     (long long)file.size, file.set.empty() ? set : file.set.c_str());
      }
      std::fprintf(stderr, "ERROR: '%s' cannot be loaded\n", set);
      return false;
  }
  return false;
}

// A fatal error of the board (a BIOS that runs into what the emulation
// cannot go on from) ends the run with status 1 after its FATAL line, as a
// game that cannot be loaded does, not with an abort and a core dump.
[[noreturn]] void board_stopped(const char*) {
  std::fflush(stdout);
  std::fprintf(stderr, "ERROR: the board stopped: the run ends\n");
  std::_Exit(1);
}

// A VESK_WAV recording that could not be made or broke off (the board or
// the recorder told it when it failed) ends the run with status 1 once the
// frames are run, as a save that cannot be written does.
bool recording_failed(const std::unique_ptr<vesk::WavWriter>& wav) { return wav && wav->failed(); }
// `what` ("the VESK_WAV recording") told as unwritten when it failed.
bool written(bool failed, const char* what) {
  if (!failed) return true;
  std::fflush(stdout);
  std::fprintf(stderr, "ERROR: %s could not be written\n", what);
  return false;
}

// The same for a VESK_ARM7_TRACE file of either sound board that could not
// be made or written (each told by its own line when it failed). Both boards
// are asked, so that each failure is told.
bool trace_failed(vesk::Hikaru& board) {
  const bool master = board.sound[0]->trace_failed();
  const bool slave = board.sound[1]->trace_failed();
  return master || slave;
}

void tell_unsaved(bool saved) {
  if (saved) return;
  std::fflush(stdout);
  std::fprintf(stderr, "ERROR: the saves could not all be written\n");
}

// A Gaelco game: no controls touched, its flash kept as the front end keeps it.
int run_gaelco(const vesk::Game& game, const std::string& save_folder, long frames, long save_every) {
  vesk::GaelcoSetup setup;
  if (!save_folder.empty()) setup.saves_folder = vesk::saves_folder_of(save_folder, game.name);
  std::unique_ptr<vesk::GaelcoGame> g = vesk::make_gaelco(game, setup);
  if (!g) return 1;
  const auto start = std::chrono::steady_clock::now();
  uint64_t samples = 0;
  // As for a Hikaru game: a kept.bin that cannot be written is told by its
  // line and ends the run with status 1 once the frames are run.
  bool saved = true;
  for (long i = 0; i < frames; ++i) {
    g->run_frame(vesk::CabinetInputs{}, 1, 0, false);
    samples += g->board->main_samples.size() / 2;
    if (save_every > 0 && (i + 1) % save_every == 0) saved = g->board->save_nvram(g->saves_path) && saved;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  saved = g->board->save_nvram(g->saves_path) && saved;
  std::printf("display: %s, %llu sample pairs\n", (g->board->control & 1) ? "on" : "off",
              (unsigned long long)samples);
  std::printf("frames: %ld, %.1f frames per second\n", frames, seconds > 0 ? double(frames) / seconds : 0.0);
  tell_unsaved(saved);
  const bool recorded = written(recording_failed(g->board->wav), "the VESK_WAV recording");
  return saved && recorded ? 0 : 1;
}

int usage() {
  std::fprintf(stderr, "usage: vesk-runner [--frames N] [--save-every K] [--system DIR] [--save DIR] SET\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 60, save_every = 0;
  std::string system_folder, save_folder, content;
  for (int k = 1; k < argc; ++k) {
    const bool has_value = k + 1 < argc;
    if (std::strcmp(argv[k], "--frames") == 0 && has_value) {
      char* end = nullptr;
      frames = std::strtol(argv[++k], &end, 10);
      if (*end != 0 || frames < 0) return usage();
    } else if (std::strcmp(argv[k], "--save-every") == 0 && has_value) {
      char* end = nullptr;
      save_every = std::strtol(argv[++k], &end, 10);
      if (*end != 0 || save_every < 1) return usage();
    } else if (std::strcmp(argv[k], "--system") == 0 && has_value) {
      system_folder = argv[++k];
    } else if (std::strcmp(argv[k], "--save") == 0 && has_value) {
      save_folder = argv[++k];
    } else if (argv[k][0] == '-' || !content.empty()) {
      return usage();
    } else {
      content = argv[k];
    }
  }
  if (content.empty()) return usage();
  std::string trimmed = content;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // A bare name is a set in the working folder: without a folder part the
  // ROM search would look beside no content at all.
  if (trimmed.find('/') == std::string::npos) trimmed = "./" + trimmed;
  const std::filesystem::path content_path(trimmed);
  if (system_folder.empty()) {
    system_folder = content_path.has_parent_path() ? content_path.parent_path().string() : ".";
  }

  vesk::set_thread_fatal_handler(&board_stopped);
  vesk::Content loaded = vesk::load_content(trimmed, system_folder);
  if (!tell_refusal(loaded)) return 1;
  const vesk::Game& game = *loaded.game;
  if (vesk::machine_family(game) == vesk::MachineFamily::gaelco)
    return run_gaelco(game, save_folder, frames, save_every);
  if (vesk::machine_family(game) != vesk::MachineFamily::hikaru) {
    std::fprintf(stderr, "ERROR: '%s' is a %s game: this runner runs Hikaru and Gaelco games only\n",
                 game.name.c_str(), game.mach.c_str());
    return 1;
  }
  std::unique_ptr<vesk::Hikaru> board = vesk::build_hikaru(game);
  if (!board) return 1;
  board->load_saves(save_folder.empty() ? std::string() : vesk::saves_folder_of(save_folder, game.name));
  board->reset();

  const auto start = std::chrono::steady_clock::now();
  // A save that cannot be written is told by its line and ends the run
  // with status 1 once the frames are run.
  bool saved = true;
  // The network board's five status bytes (present, cable present, link
  // failed, previous and next cabinet linked), told at the start and at
  // every frame end where they changed.
  std::array<uint8_t, 5> net_told{};
  auto tell_network = [&] {
    const auto net = board->network_status();
    if (net == net_told) return;
    net_told = net;
    std::printf("network status: %u %u %u %u %u\n", net[0], net[1], net[2], net[3], net[4]);
  };
  tell_network();
  for (long i = 0; i < frames; ++i) {
    board->run_frame();
    tell_network();
    if (save_every > 0 && (i + 1) % save_every == 0) saved = board->write_saves() && saved;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  saved = board->write_saves() && saved;
  const bool wav_failed = recording_failed(board->wav);
  const bool traces_failed = trace_failed(*board);
  std::fflush(stdout);
  board.reset();
  std::printf("frames: %ld, %.1f frames per second\n", frames, seconds > 0 ? double(frames) / seconds : 0.0);
  tell_unsaved(saved);
  const bool recorded = written(wav_failed, "the VESK_WAV recording");
  const bool traced = written(traces_failed, "the VESK_ARM7_TRACE file");
  return saved && recorded && traced ? 0 : 1;
}

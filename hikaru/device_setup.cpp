// The board's device set-up: the GPU, the sound boards, the MIE board with its
// I/O board, drive board and card reader, and the network board, each chosen
// and built from the game's description and the environment switches.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/byte_order.h"
#include "common/env.h"
#include "common/log.h"
#include "hikaru/gpu/gpu.h"
#include "hikaru/hikaru.h"
#include "io/drive838_13366.h"
#include "io/io837_13551.h"
#include "io/mie_board_device.h"
#include "net/net_cable.h"
#include "net/net_runner.h"
#include "net/net_setup.h"
#include "net/network_board.h"
#include "sound/aica_board.h"

namespace vesk {

namespace {

// A switch whose one value is "imitation" (VESK_IO, VESK_DRIVE): true when it
// says so; unset gives false, and so does any other value, told as unknown
// (the board is then taken as the game list says).
bool imitation_switch(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return false;
  if (std::string(value) == "imitation") return true;
  log_error("MIE: %s=%s unknown, taken as the list says\n", name, value);
  return false;
}

}  // namespace

// ---- The board's device set-up ----

void Hikaru::build_gpu() {
  GpuMemories memories;
  memories.command_ram = command_ram.span();
  memories.slave_ram = slave_ram.span();
  memories.texture_ram[0] = texture_ram[0].span();
  memories.texture_ram[1] = texture_ram[1].span();
  memories.framebuffer = framebuffer.span();
  GpuLogs logs;
  logs.messages = stderr;
  logs.cp = env_flag("GPU_LOG_CP", false) ? stdout : nullptr;
  logs.idma = env_flag("GPU_LOG_IDMA", false) ? stdout : nullptr;
  logs.dma = env_flag("GPU_LOG_DMA", false) ? stdout : nullptr;
  gpu = std::make_unique<Gpu>(memories, logs);
  GpuCallbacks callbacks;
  callbacks.interrupt = [this] { gpu_interrupt(); };
  callbacks.frame_done = [this] { gpu_frame_done(); };
  callbacks.pages_written = [this](uint64_t offset, uint64_t length) { gpu_pages_written(offset, length); };
  callbacks.texture_written = [this](uint32_t bank, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    gpu_texture_written(bank, x, y, w, h);
  };
  gpu->install_callbacks(std::move(callbacks));
}

void Hikaru::build_sound(unsigned n) {
  // The AICA's line to the main board: the board reads the line itself and
  // recomputes its interrupts unless it is held in reset; the MIE passes the
  // line on to the master through its ports 1 and 2.
  sound[n] = std::make_unique<AicaSoundBoard>(n, sound_memory[n].span(), sh4_clock, [this](bool) {
    if (!in_reset) update_interrupts();
  });
}

void Hikaru::build_mie() {
  // 1-2. The MIE runs the first 2 KB of "mie" with the board's 32 KB of
  // shared RAM above it.
  MieCallbacks callbacks;
  callbacks.port_d_written = [this](uint8_t value) { write_port_d(value); };
  callbacks.poll_inputs = [this](CabinetInputs& inputs) { poll_inputs(inputs); };
  // 3-6. The I/O board: its program, or the imitation of the game's board.
  const bool io_13741 = game_->io == "837-13741";
  auto board = std::make_unique<MieBoardDevice>(
      mie_ram.span(), game_->find_section("mie"), sh4_clock,
      io_13741 ? MieBoardDevice::Imitation::io837_13741 : MieBoardDevice::Imitation::io837_13551,
      std::move(callbacks));
  if (game_->mie_eeprom.size() == Eeprom93c46::kImageBytes)
    std::memcpy(board->eeprom().image().data(), game_->mie_eeprom.data(), Eeprom93c46::kImageBytes);
  board->set_warn([this](const char* text) { warn_board("%s", text); });
  // The I/O board runs its program on an "io_rom" of its size (16 KB for the
  // 837-13551's TMP90PH44, 64 KB for the 837-13741's MIE) unless VESK_IO says
  // "imitation"; another size, or a blank image (one byte repeated, as a set
  // made of stand-in files has, which holds no program), takes the imitation.
  const std::span<const uint8_t> io_rom = game_->find_section("io_rom");
  const bool imitation_chosen = imitation_switch("VESK_IO");
  const bool blank = std::all_of(io_rom.begin(), io_rom.end(), [&](uint8_t b) { return b == io_rom[0]; });
  const bool run_13551 = game_->io == "837-13551" && io_rom.size() == Tmp90ph44::kRomBytes;
  const bool run_13741 = io_13741 && io_rom.size() == Io837_13741::kRomBytes;
  if ((run_13551 || run_13741) && !blank && !imitation_chosen) {
    if (run_13551) {
      auto line = std::make_unique<Io837_13551>(io_rom, *board, env_flag("VESK_TURNS", true));
      MieLine* end = line.get();
      board->set_line_board(std::move(line), end);
    } else {
      auto io = std::make_unique<Io837_13741>(*board, io_rom);
      io->chip.tell_stream = stderr;
      io->chip.skip_enabled = env_flag("VESK_TURNS", true);
      MieLine* end = io.get();
      board->set_line_board(std::move(io), end);
    }
    log_info("I/O board %s: its program run (io_rom)\n", game_->io.c_str());
  } else {
    log_info("I/O board %s: its imitation\n", game_->io.c_str());
  }

  // 7. The drive board: its program on a 64 KB "drive_rom" unless VESK_DRIVE
  // says "imitation", else its imitation, which holds the wheel without
  // force; and the steering channel: that of the last analog control with
  // the steer role.
  if (game_->drive_first_output != 0) {
    const std::span<const uint8_t> drive_rom = game_->find_section("drive_rom");
    const bool imitation_asked = imitation_switch("VESK_DRIVE");
    if (drive_rom.size() == Drive838_13366Board::kRomBytes && !imitation_asked) {
      drive = std::make_unique<Drive838_13366Board>(drive_rom, env_flag("VESK_TURNS", true));
      log_info("drive board: its program run (drive_rom)\n");
    } else {
      drive = std::make_unique<Drive838_13366Imitation>();
      log_info("drive board: its imitation\n");
    }
  }
  steering_channel = -1;
  for (const Game::Control& c : game_->controls) {
    if (c.kind == Game::Control::Kind::analog && c.role == Game::Role::steer) steering_channel = c.channel;
  }

  // 9-10. Telling, and wait-loop skipping.
  Mie& m = board->mie();
  m.tell_stream = stderr;
  m.skip_enabled = env_flag("VESK_TURNS", true);

  // 11. The MIE's trace: VESK_MIE_TRACE names the file, VESK_MIE_TRACE_N the
  // instructions (300,000 unset, 0 none), VESK_MIE_TRACE_START the Z80
  // address where it starts (hexadecimal, 0 unset).
  if (const char* path = std::getenv("VESK_MIE_TRACE")) {
    const int64_t lines = env_number("VESK_MIE_TRACE_N", 0, 0xFFFFFFFF).value_or(300'000);
    const uint16_t start = uint16_t(env_hex("VESK_MIE_TRACE_START", 0xFFFF, 0));
    if (lines != 0) {
      std::FILE* file = std::fopen(path, "w");
      if (!file) {
        log_error("MIE: can't open trace file '%s'\n", path);
      } else {
        if (mie_trace) std::fclose(mie_trace);
        mie_trace = file;
        m.trace_file_pending = file;
        m.trace_lines = uint32_t(lines);
        m.trace_start = start;
        m.trace_armed = true;
        board->set_trace(file);
      }
    }
  }
  // 12. The card reader: VESK_CARD "none" or "reader", else as the list says.
  bool reader = !game_->card_reader.empty();
  if (const char* card = std::getenv("VESK_CARD")) {
    if (std::string(card) == "none") {
      reader = false;
      log_info("MIE: card reader: none (VESK_CARD=none)\n");
    } else if (std::string(card) == "reader") {
      reader = true;
    } else {
      log_error("MIE: VESK_CARD=%s unknown, taken as the list says\n", card);
    }
  }
  if (reader) {
    // Without VESK_CARD_FILE the player's card lives in the saves folder,
    // which the board learns later (load_saves).
    const char* file = std::getenv("VESK_CARD_FILE");
    if (file && !*file) file = nullptr;
    const bool trace = env_number("VESK_CARD_TRACE", INT64_MIN, INT64_MAX).value_or(0) != 0;
    auto card = std::make_unique<CardReader>(file ? file : "", trace ? stderr : nullptr, stderr);
    if (file) {
      log_info("MIE: card reader CRP-1231BR-10 (its replies), card file '%s'%s\n", file,
               card->card_file_note());
    } else {
      log_info("MIE: card reader CRP-1231BR-10 (its replies), its card file in the saves folder\n");
    }
    board->set_card_reader(std::move(card));
  }
  // 13.
  log_info("MIE: LLE (315-6146 ROM + uploaded Z80 program)\n");
  log_info("JVS: I/O board %s\n", game_->io.c_str());
  mie = std::move(board);
}

void Hikaru::build_net(NetLinkSettings& settings) {
  const EnvLookup env = [](const char* name) -> const char* { return std::getenv(name); };
  if (!apply_net_environment(settings, env)) return;
  if (!env("VESK_NETBD") && game_->link.cabinets == 0) return;
  link_settings = settings;
  if (settings.mode != 1 && settings.mode != 2) return;
  const std::optional<NetAddress> next = next_cabinet_address(settings.next_cabinet, settings.port);
  if (!next) return;
  auto board = std::make_unique<NetworkBoard>(env_flag("VESK_TURNS", true));
  if (settings.mode == 1) {
    auto loop = std::make_unique<BoardLoop>(*board);
    board->set_link(loop.get());
    net_loop = std::move(loop);
    net = std::move(board);
    log_info("network board: 837-13404, its ring closed on itself\n");
    return;
  }
  start_ring(std::move(board), *next);
}

void Hikaru::start_ring(std::unique_ptr<NetworkBoard> board, const NetAddress& next) {
  auto runner = std::make_unique<SteadyRunner>(*board);
  auto cable = std::make_unique<TcpCable>(*runner, game_->name, link_settings.port, next.host, next.port);
  board->set_link(cable.get());
  if (!cable->open()) {
    log_error("network board: port %u cannot be opened\n", unsigned(link_settings.port));
    cable.reset();
    runner.reset();
    board.reset();
    link_failed = true;
    log_error("no network board\n");
    return;
  }
  log_info("network board: the previous cabinet comes in on port %u, the next is %s:%u\n",
           unsigned(link_settings.port), next.host.c_str(), unsigned(next.port));
  cable->start();
  runner->start();
  net = std::move(board);
  net_runner = std::move(runner);
  net_cable = std::move(cable);
  log_info("network board: 837-13404, linked to other cabinets\n");
}

}  // namespace vesk

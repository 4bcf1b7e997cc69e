// The devices' stand-ins and the board's device set-up that builds them.
// Each build function below is where the device's real implementation goes
// in when it exists.

#include "hikaru/placeholders.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/byte_order.h"
#include "common/env.h"
#include "common/log.h"
#include "hikaru/gpu.h"
#include "hikaru/hikaru.h"
#include "net/net_cable.h"
#include "net/net_runner.h"
#include "net/net_setup.h"

namespace vesk {

// ---- The board's device set-up ----

void Hikaru::build_gpu() {
  // The GPU gets spans over the board's memories, so it reads and writes the same bytes that the
  // CPUs and the memory map reach.
  GpuMemories memories;
  memories.command_ram = command_ram.span();
  memories.slave_ram = slave_ram.span();
  memories.texture_ram[0] = texture_ram[0].span();
  memories.texture_ram[1] = texture_ram[1].span();
  memories.framebuffer = framebuffer.span();
  GpuLogs logs;
  // Messages always go to standard error. Each of the three trace streams goes to standard output
  // only when its environment flag is set, and is null otherwise.
  logs.messages = stderr;
  logs.cp = env_flag("GPU_LOG_CP", false) ? stdout : nullptr;
  logs.idma = env_flag("GPU_LOG_IDMA", false) ? stdout : nullptr;
  logs.dma = env_flag("GPU_LOG_DMA", false) ? stdout : nullptr;
  gpu = std::make_unique<Gpu>(memories, logs);
  GpuCallbacks callbacks;
  // The callbacks capture this, so they reach back into the board for as long as the GPU holds
  // them. They are installed after the GPU is constructed.
  callbacks.interrupt = [this] { gpu_interrupt(); };
  callbacks.frame_done = [this] { gpu_frame_done(); };
  callbacks.pages_written = [this](uint64_t offset, uint64_t length) { gpu_pages_written(offset, length); };
  callbacks.texture_written = [this](uint32_t bank, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    gpu_texture_written(bank, x, y, w, h);
  };
  gpu->install_callbacks(std::move(callbacks));
}

void Hikaru::build_sound(unsigned n) {
  sound[n] = std::make_unique<PlaceholderSound>(sound_memory[n].span(), sh4_clock);
}

void Hikaru::build_mie() {
  auto board = std::make_unique<PlaceholderMie>(mie_ram.span(), game_->find_section("mie"), sh4_clock);
  if (game_->mie_eeprom.size() == Eeprom93c46::kImageBytes)
    std::memcpy(board->eeprom().image().data(), game_->mie_eeprom.data(), Eeprom93c46::kImageBytes);
  mie = std::move(board);
  // A drive board exists only for games whose drive_first_output is nonzero.
  if (game_->drive_first_output != 0) drive = std::make_unique<PlaceholderDrive>();
}

void Hikaru::build_net(NetLinkSettings& settings) {
  const EnvLookup env = [](const char* name) -> const char* { return std::getenv(name); };
  if (!apply_net_environment(settings, env)) return;
  // When VESK_NETBD is unset and the game has no linked cabinets, nothing is built and
  // link_settings keeps its previous value.
  if (!env("VESK_NETBD") && game_->link.cabinets == 0) return;
  link_settings = settings;
  // Only modes 1 and 2 build a board, and only once the next cabinet's address resolves.
  if (settings.mode != 1 && settings.mode != 2) return;
  const std::optional<NetAddress> next = next_cabinet_address(settings.next_cabinet, settings.port);
  if (!next) return;
  auto board = std::make_unique<NetworkBoard>(env_flag("VESK_TURNS", true));
  // In mode 1 the board is linked to a loop of its own. net_loop keeps that loop alive, so the
  // pointer given to set_link stays valid.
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
  // The cable is built on the runner, which is built on the board, and the board sends through the
  // cable, so the board's link is set before the port is opened.
  auto cable = std::make_unique<TcpCable>(*runner, game_->name, link_settings.port, next.host, next.port);
  board->set_link(cable.get());
  // On failure the pieces are destroyed in the order cable, runner, board, each before what it was
  // built on. net stays empty and link_failed records the failure.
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
  // The cable and runner start before ownership moves into the board's members. Moving a
  // unique_ptr leaves each object at its address, so the links already made stay valid.
  cable->start();
  runner->start();
  net = std::move(board);
  net_runner = std::move(runner);
  net_cable = std::move(cable);
  log_info("network board: 837-13404, linked to other cabinets\n");
}

}  // namespace vesk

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
#include "sound/aica_board.h"

namespace vesk {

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
  // recomputes its interrupts unless it is held in reset.
  sound[n] = std::make_unique<AicaSoundBoard>(n, sound_memory[n].span(), sh4_clock, [this](bool) {
    if (!in_reset) update_interrupts();
  });
}

void Hikaru::build_mie() {
  auto board = std::make_unique<PlaceholderMie>(mie_ram.span(), game_->find_section("mie"), sh4_clock);
  if (game_->mie_eeprom.size() == Eeprom93c46::kImageBytes)
    std::memcpy(board->eeprom().image().data(), game_->mie_eeprom.data(), Eeprom93c46::kImageBytes);
  mie = std::move(board);
  if (game_->drive_first_output != 0) drive = std::make_unique<PlaceholderDrive>();
}

void Hikaru::build_net(NetLinkSettings& settings) {
  // A mode or port out of range builds no network board; a cabinet out of
  // range keeps no seat.
  const bool mode_set = std::getenv("VESK_NETBD") != nullptr;
  const std::optional<int64_t> mode = env_number("VESK_NETBD", 0, 2);
  const bool port_set = std::getenv("VESK_NETBD_PORT") != nullptr;
  const std::optional<int64_t> port = env_number("VESK_NETBD_PORT", 1, 65535);
  if ((mode_set && !mode) || (port_set && !port)) {
    settings.mode = 0;
    log_error("no network board\n");
  } else {
    if (mode) settings.mode = int32_t(*mode);
    if (port) settings.port = uint16_t(*port);
  }
  if (const char* v = std::getenv("VESK_NETBD_NEXT")) settings.next_cabinet = v;
  if (std::getenv("VESK_NETBD_CABINET"))
    settings.cabinet = int32_t(env_number("VESK_NETBD_CABINET", 1, 8).value_or(0));
  link_settings = settings;
  // The network board's stand-in: its 68000 held, no cable to other cabinets.
  if (settings.mode == 1 || settings.mode == 2) net = std::make_unique<PlaceholderNet>();
}

}  // namespace vesk

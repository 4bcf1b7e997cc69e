// What the MEMCTL bus map (MemctlBus) needs of the board: the sound boards'
// windows, the network board's, texture RAM and its stores in the GPU's
// layout, code invalidation and the board's messages.

#include <mutex>
#include <optional>

#include "common/bounded_memory.h"
#include "common/files.h"
#include "hikaru/hikaru.h"
#include "hikaru/gpu/texture_ram.h"

namespace vesk {

// ---- What the MEMCTL bus map needs of the board ----

void Hikaru::MemctlDevices::texture_bank_written(unsigned bank) {
  // A store anywhere in a bank reaches the screen as the rectangle from 0,0 of 2048 by 1024 in
  // that bank, not as the texels the store touched.
  if (board->screen) board->screen->texture_written(bank, 0, 0, 2048, 1024);
}

// Only bit 0 of the bank counts, and the layout is picked on each store by whether the GPU's
// texture RAM mode is then the plain mode.
void Hikaru::MemctlDevices::store_texture_ram(unsigned bank, uint32_t offset, unsigned size, uint64_t value) {
  vesk::store_texture_ram(board->texture_ram[bank & 1].span(), offset, size, value,
                          board->gpu->texture_ram_mode() == kTextureRamPlainMode);
}

// Board n gets the low 24 bits, its offset in the window. When it does not answer, the value is
// zeroed, a warning goes out and false tells the bus the access went unanswered.
bool Hikaru::MemctlDevices::read_sound(unsigned n, uint32_t address, unsigned size, uint64_t& value) {
  if (board->sound[n]->read(address & 0xFFFFFF, size, value)) return true;
  value = 0;
  board->warn_board("AICA unhandled R%u %08X", size * 8, address);
  return false;
}

bool Hikaru::MemctlDevices::write_sound(unsigned n, uint32_t address, unsigned size, uint64_t value) {
  Hikaru& b = *board;
  switch (b.sound[n]->write(address & 0xFFFFFF, size, value)) {
    case SoundBoard::Write::unanswered:
      b.warn_board("AICA unhandled W%u %08X = %llX", size * 8, address, (unsigned long long)value);
      return false;
    // Only board 0 keeps its clock: its offset from the host's time is written as decimal text,
    // which set_aica_clock reads back at reset. A game clock 3600 s ahead of the host gives
    // "3600\n"; one behind gives a negative number through the int32_t cast.
    case SoundBoard::Write::clock_set:
      if (n == 0) {
        const std::string path = b.save_path("clock");
        if (!path.empty()) {
          // How far the game set its clock from the host's.
          const int32_t ahead = int32_t(b.sound[0]->clock_seconds() - rtc_now());
          const std::string text = std::to_string(ahead) + "\n";
          replace_file(path,
                       std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        }
      }
      return true;
    case SoundBoard::Write::done:
      return true;
  }
  return true;
}

// A missing sound board gives an empty span, which the bus's wave_span treats as no direct access.
std::span<uint8_t> Hikaru::MemctlDevices::sound_memory(unsigned n) {
  if (!board->sound[n]) return {};
  return board->sound_memory[n].span();
}

uint32_t Hikaru::MemctlDevices::sound_memory_mask(unsigned n) { return board->sound[n]->memory_mask(); }

// The sound board is told of the range before the bus hands out a span over its wave memory.
void Hikaru::MemctlDevices::before_wave_access(unsigned n, uint32_t offset, uint32_t length, bool write) {
  if (write) {
    board->sound[n]->before_wave_write(offset, length);
  } else {
    board->sound[n]->before_wave_read(offset, length);
  }
}

bool Hikaru::MemctlDevices::has_network_board() { return board->net != nullptr; }

uint32_t Hikaru::MemctlDevices::network_read(uint32_t offset, unsigned size) {
  Hikaru& b = *board;
  // With a runner the network board is under that runner's mutex for the access. Without one it is
  // first run up to net_time on this thread, so it has caught up before it answers.
  if (b.net_runner) {
    std::lock_guard lock(b.net_runner->board_mutex());
    return b.net->host_read(offset, size);
  }
  b.net->run(b.net_time);
  return b.net->host_read(offset, size);
}

void Hikaru::MemctlDevices::network_write(uint32_t offset, unsigned size, uint32_t value) {
  Hikaru& b = *board;
  if (b.net_runner) {
    std::lock_guard lock(b.net_runner->board_mutex());
    b.net->host_write(offset, size, value);
    return;
  }
  b.net->run(b.net_time);
  b.net->host_write(offset, size, value);
}

void Hikaru::MemctlDevices::invalidate_code(uint32_t address, uint64_t length) {
  board->invalidate_code(address, length);
}

// The format goes along with the finished text, with the running processor's context.
void Hikaru::MemctlDevices::warn_cpu(const char* format, std::string_view text) {
  board->tell_error(format, board->cpu_context(board->running), text);
}

bool Hikaru::MemctlDevices::bus_tracing() { return board->bus_trace; }

// cpu_context gives the running processor's context and board_context the board's; the sound
// traces use the board's.
std::string Hikaru::MemctlDevices::cpu_context() { return board->cpu_context(board->running); }

std::string Hikaru::MemctlDevices::board_context() { return board->context(); }

}  // namespace vesk

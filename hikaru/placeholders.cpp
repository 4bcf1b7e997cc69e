// The devices' stand-ins and the board's device set-up that builds them.
// Each build function below is where the device's real implementation goes
// in when it exists.

#include "hikaru/placeholders.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "common/env.h"
#include "common/log.h"
#include "hikaru/bounded_memory.h"
#include "hikaru/gpu.h"
#include "hikaru/hikaru.h"

namespace vesk {

namespace {

bool in(uint32_t a, uint32_t first, uint32_t last) { return a >= first && a <= last; }

}  // namespace

// ---- Sound board ----

uint32_t PlaceholderSound::samples_for(uint32_t sh4_cycles, uint64_t& remainder) const {
  const uint64_t x = uint64_t{sh4_cycles} * 44'100 + remainder;
  remainder = x % sh4_clock_;
  return uint32_t(x / sh4_clock_);
}

void PlaceholderSound::run(uint32_t sh4_cycles) {
  const uint32_t count = samples_for(sh4_cycles, sample_remainder_);
  const size_t first = samples_.size();
  samples_.resize(first + 2 * size_t{count}, 0);
  // The external input (board 1 into board 0): its samples of the same index.
  if (external_) {
    const std::vector<int16_t>& in = external_->samples();
    for (size_t i = first; i < samples_.size() && i < in.size(); ++i) samples_[i] = in[i];
  }
}

void PlaceholderSound::fill_silence(uint32_t sh4_cycles) {
  const uint32_t count = samples_for(sh4_cycles, silence_remainder_);
  samples_.resize(samples_.size() + 2 * size_t{count}, 0);
}

bool PlaceholderSound::read(uint32_t offset, unsigned size, uint64_t& value) {
  if (offset & 0x800000) {
    value = bounded_read(memory_, (offset - 0x800000) & memory_mask(), size);
    return true;
  }
  if (in(offset, 0x700000, 0x707FFF)) {
    value = bounded_read(registers_, offset - 0x700000, size);
    return true;
  }
  if (in(offset, 0x710000, 0x71000F)) {
    // The clock's seconds: high half at +0, low half at +4.
    value = (offset & 4) ? (clock_seconds_ & 0xFFFF) : (clock_seconds_ >> 16);
    return true;
  }
  value = 0;
  return false;
}

SoundBoard::Write PlaceholderSound::write(uint32_t offset, unsigned size, uint64_t value) {
  if (offset & 0x800000) {
    bounded_write(memory_, (offset - 0x800000) & memory_mask(), size, value);
    return Write::done;
  }
  if (in(offset, 0x700000, 0x707FFF)) {
    bounded_write(registers_, offset - 0x700000, size, value);
    return Write::done;
  }
  if (in(offset, 0x710000, 0x71000F)) return Write::done;
  return Write::unanswered;
}

void PlaceholderSound::reset_aica(bool set_clock) {
  std::fill(registers_.begin(), registers_.end(), 0);
  if (set_clock) {
    clock_seconds_ = rtc_now();
    clock_samples_ = 0;
  }
}

void PlaceholderSound::save_state(SoundBoardState& state) {
  state.sample_remainder = sample_remainder_;
  std::memcpy(state.aica_registers, registers_.data(), sizeof state.aica_registers);
  state.clock_seconds = clock_seconds_;
  state.clock_samples = clock_samples_;
}

bool PlaceholderSound::check_state(const SoundBoardState&) const { return true; }

void PlaceholderSound::load_state(const SoundBoardState& state) {
  sample_remainder_ = state.sample_remainder;
  std::memcpy(registers_.data(), state.aica_registers, sizeof state.aica_registers);
  clock_seconds_ = state.clock_seconds;
  clock_samples_ = state.clock_samples;
}

// ---- MIE board ----

PlaceholderMie::PlaceholderMie(std::span<uint8_t> ram, std::span<const uint8_t> rom, uint32_t sh4_clock)
    : ram_(ram), rom_(rom) {
  clock_.sh4_clock = sh4_clock;
}

Mie& PlaceholderMie::mie() { fatal_error("the MIE's processor is not emulated yet"); }

uint8_t* PlaceholderMie::memory_byte(uint32_t z80_address) {
  // The MIE's 32 KB of RAM fill the upper half of its memory.
  if (z80_address >= 0x8000 && z80_address - 0x8000 < ram_.size()) return &ram_[z80_address - 0x8000];
  return nullptr;
}

bool PlaceholderMie::read(unsigned window, uint32_t address, unsigned size, uint64_t& value) {
  value = 0;
  const bool status = window == 0 ? address >= 0x01000000 : address >= 0x1B000000;
  if (status) {
    value = 0x700;  // running, not held
    return true;
  }
  const uint32_t o = address - (window == 0 ? 0x00800000 : 0x1A800000);
  if (o > 0x3FFFF || (size != 1 && size != 2 && size != 4)) return false;
  auto slot = [&](uint32_t off) -> uint64_t {
    if (off < 0x20000) return 0xFF00 | 0xFF;  // ports: every one an input reading 0xFF
    const uint32_t a = (off - 0x20000) / 2;
    uint8_t byte = 0;
    if (const uint8_t* p = memory_byte(a)) {
      byte = *p;
    } else if (a < rom_.size()) {
      byte = rom_[a];
    }
    return byte;
  };
  if (size == 1) {
    value = (o & 1) ? (o < 0x20000 ? 0xFF : 0) : (slot(o) & 0xFF);
  } else if (size == 2) {
    value = slot(o & ~1u);
  } else {
    value = slot(o & ~1u) | (slot((o & ~1u) + 2) << 16);
  }
  return true;
}

bool PlaceholderMie::write(unsigned window, uint32_t address, unsigned size, uint64_t value) {
  const bool status = window == 0 ? address >= 0x01000000 : address >= 0x1B000000;
  if (status) return true;
  const uint32_t o = address - (window == 0 ? 0x00800000 : 0x1A800000);
  if (o > 0x3FFFF || (size != 1 && size != 2 && size != 4)) return false;
  auto store = [&](uint32_t off, uint8_t byte) {
    if (off & 1 || off < 0x20000) return;  // odd offsets and ports take nothing here
    if (uint8_t* p = memory_byte((off - 0x20000) / 2)) *p = byte;
  };
  store(o, uint8_t(value));
  if (size == 4) store(o + 2, uint8_t(value >> 16));
  return true;
}

void PlaceholderMie::reset() {
  clock_.remainder = 0;
  clock_.carry = 0;
  clock_.time = 0;
  eeprom_.reset();
}

void PlaceholderMie::save_record(std::span<uint8_t, kRecordBytes> record) const {
  std::fill(record.begin(), record.end(), 0);
  store_le32(&record[0], clock_.sh4_clock);
  store_le64(&record[4], clock_.remainder);
  store_le32(&record[12], clock_.carry);
  store_le64(&record[16], clock_.time);
  Eeprom93c46::Record eeprom{};
  eeprom_.save_record(eeprom);
  std::memcpy(&record[kRecordEeprom], eeprom.data(), Eeprom93c46::kRecordUsedBytes);
}

bool PlaceholderMie::check_record(std::span<const uint8_t, kRecordBytes> record) const {
  Eeprom93c46::Record eeprom{};
  std::memcpy(eeprom.data(), &record[kRecordEeprom], Eeprom93c46::kRecordUsedBytes);
  return Eeprom93c46::check_record(eeprom);
}

void PlaceholderMie::load_record(std::span<const uint8_t, kRecordBytes> record) {
  clock_.remainder = load_le64(&record[4]);
  clock_.carry = load_le32(&record[12]);
  clock_.time = load_le64(&record[16]);
  Eeprom93c46::Record eeprom{};
  std::memcpy(eeprom.data(), &record[kRecordEeprom], Eeprom93c46::kRecordUsedBytes);
  eeprom_.load_record(eeprom);
}

// ---- Drive board ----

void PlaceholderDrive::reset() {
  cycles_ = 0;
  input_ = 0xFF;
}

void PlaceholderDrive::save_record(std::span<uint8_t, kRecordBytes> record) const {
  std::fill(record.begin(), record.end(), 0);
  store_le64(&record[0], cycles_);
  record[8] = input_;
  record[9] = steering_;
}

void PlaceholderDrive::load_record(std::span<const uint8_t, kRecordBytes> record) {
  cycles_ = load_le64(&record[0]);
  input_ = record[8];
  steering_ = record[9];
}

// ---- Network board ----

void PlaceholderNet::save_image(std::span<uint8_t, kImageBytes> image) const { store_le64(&image[0], time_); }

void PlaceholderNet::load_image(std::span<const uint8_t, kImageBytes> image) { time_ = load_le64(&image[0]); }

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
  sound[n] = std::make_unique<PlaceholderSound>(sound_memory[n].span(), sh4_clock);
}

void Hikaru::build_mie() {
  auto board = std::make_unique<PlaceholderMie>(mie_ram.span(), game_->find_section("mie"), sh4_clock);
  if (game_->mie_eeprom.size() == Eeprom93c46::kImageBytes)
    std::memcpy(board->eeprom().image().data(), game_->mie_eeprom.data(), Eeprom93c46::kImageBytes);
  mie = std::move(board);
  if (game_->drive_first_output != 0) drive = std::make_unique<PlaceholderDrive>();
}

void Hikaru::build_net(NetLinkSettings& settings) {
  if (const char* v = std::getenv("VESK_NETBD")) settings.mode = std::atoi(v);
  if (const char* v = std::getenv("VESK_NETBD_PORT")) settings.port = uint16_t(std::atoi(v));
  if (const char* v = std::getenv("VESK_NETBD_NEXT")) settings.next_cabinet = v;
  if (const char* v = std::getenv("VESK_NETBD_CABINET")) settings.cabinet = std::atoi(v);
  link_settings = settings;
  // The network board's stand-in: its 68000 held, no cable to other cabinets.
  if (settings.mode == 1 || settings.mode == 2) net = std::make_unique<PlaceholderNet>();
}

}  // namespace vesk

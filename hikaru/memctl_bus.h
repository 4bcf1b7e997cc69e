#pragma once

// The Hikaru board's map of the 32-bit MEMCTL bus, one table of address
// ranges: what each bus address reaches (texture RAM, the ROM board, the
// sound boards, the network board, the slave's RAM, the command RAM and the
// master's RAM) for reads, writes, the memory controllers' word copies and the
// SH-4 DMA's spans. It is the memory controllers' MemCtl::Host: their bus
// operations come straight to it, and their three signals go on to the board
// through the function objects the board gives it. What the map needs of the
// board's devices and messages comes through MemctlBus::Devices.
//
// Bit 31 of a bus address is ignored everywhere but in one read: 1 to 4 bytes
// at exactly 0x8C000000 answer 4.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "hikaru/memctl.h"
#include "hikaru/rom_board.h"

namespace vesk {

class MemctlBus final : public MemCtl::Host {
 public:
  // The board's side of the map.
  class Devices {
   public:
    virtual ~Devices() = default;

    // Texture RAM bank 0 or 1 is about to be written: when a screen is
    // attached it drops what it cached of the whole bank (2048 x 1024 texels).
    virtual void texture_bank_written(unsigned bank) = 0;
    // A store into texture RAM in the layout the GPU's texture-RAM mode
    // register selects.
    virtual void store_texture_ram(unsigned bank, uint32_t offset, unsigned size, uint64_t value) = 0;

    // Sound board 0 or 1's window (bus address with bit 31 clear, the low 24
    // bits the offset): wave RAM, AICA registers, real-time clock.
    virtual bool read_sound(unsigned board, uint32_t address, unsigned size, uint64_t& value) = 0;
    virtual bool write_sound(unsigned board, uint32_t address, unsigned size, uint64_t value) = 0;
    // The sound board's memory (8 MB; empty when the board has no such sound
    // board) and the mask of its addresses (0x7FFFFF or 0x1FFFFF).
    virtual std::span<uint8_t> sound_memory(unsigned board) = 0;
    virtual uint32_t sound_memory_mask(unsigned board) = 0;
    // Before a span of wave RAM is handed out: the sound processor leaves an
    // idle-loop skip that the range touches.
    virtual void before_wave_access(unsigned board, uint32_t offset, uint32_t length, bool write) = 0;

    // The network board: its window's 32-bit host view. The board brings the
    // network board up to its time, or holds its runner's lock, around each.
    virtual bool has_network_board() = 0;
    virtual uint32_t network_read(uint32_t offset, unsigned size) = 0;
    virtual void network_write(uint32_t offset, unsigned size, uint32_t value) = 0;

    // A write reached a CPU's RAM without going through that CPU.
    virtual void invalidate_code(uint32_t address, uint64_t length) = 0;

    // A warning with the running processor's context; the format is the
    // message limiter's key.
    virtual void warn_cpu(const char* format, std::string_view text) = 0;
    // The bus-trace switch and the running processor's context for its lines;
    // the sound windows' lines carry the board's context (both processors and
    // the GPU) instead.
    virtual bool bus_tracing() = 0;
    virtual std::string cpu_context() = 0;
    virtual std::string board_context() = 0;

   protected:
    Devices() = default;
    Devices(const Devices&) = default;
    Devices& operator=(const Devices&) = default;
  };

  // The board's memories that the map reaches directly.
  struct Memories {
    std::span<uint8_t> master_ram;      // 32 MB at 0x70000000
    std::span<uint8_t> slave_ram;       // 32 MB at 0x40000000
    std::span<uint8_t> command_ram;     // 4 MB at 0x48000000, written only
    std::span<uint8_t> texture_ram[2];  // 4 MB each at 0x04000000 and 0x06000000
  };

  // What the board does when a memory controller signals; each may be empty.
  struct Signals {
    std::function<void()> interrupts_changed;
    std::function<void()> banks_changed;
    std::function<void(std::string_view text)> report;
  };

  MemctlBus(const Memories& memories, RomBoard& rom_board, Devices& devices, Signals signals = {});

  // ---- MemCtl::Host ----
  bool read(uint32_t address, unsigned size, uint64_t& value) override;
  bool write(uint32_t address, unsigned size, uint64_t value) override;
  uint32_t copy(uint32_t source, uint32_t destination, uint32_t words) override;
  std::span<const uint8_t> read_span(uint32_t address) override;
  std::span<uint8_t> write_span(uint32_t address) override;
  void interrupts_changed() override;
  void banks_changed() override;
  void report(std::string_view text) override;

 private:
  std::span<const uint8_t> source_span(uint32_t address);
  std::span<uint8_t> wave_span(uint32_t address, bool write);
  std::span<uint8_t> memory(uint8_t which, unsigned bank);
  // An access of a device row (its unit, index and trace name), read or
  // written; value in and out.
  bool device(uint8_t unit, uint8_t index, const char* trace_name, bool write, uint32_t address,
              unsigned size, uint64_t& value);
  void trace(const char* unit, bool write, uint32_t address, unsigned size, uint64_t value);
  void trace_sound(const char* unit, bool write, uint32_t offset, unsigned size, uint64_t value);
  bool unanswered(bool write, uint32_t address, unsigned size, uint64_t value);

  Memories memories_;
  RomBoard* rom_board_;
  Devices* devices_;
  Signals signals_;
};

}  // namespace vesk

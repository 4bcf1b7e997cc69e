#pragma once

// The memory controller ("the bridge") of one Hikaru SH-4: a block of 64
// register bytes at 0x04000000-0x0400003F, the bank windows through which the
// master reaches the 32-bit MEMCTL bus, and a DMA that moves 32-bit words
// between MEMCTL-bus addresses. The controller owns no memory: it reaches the
// bus only through its Host, which the board implements.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vesk {

class MemCtl {
 public:
  // The board's side of the MEMCTL bus: 32-bit bus addresses, sizes in bytes,
  // values carried as 64-bit little-endian.
  class Host {
   public:
    virtual ~Host() = default;
    // The value (zero-extended; 0 when nothing answers) and whether the
    // address was answered.
    virtual bool read(uint32_t address, unsigned size, uint64_t& value) = 0;
    virtual bool write(uint32_t address, unsigned size, uint64_t value) = 0;
    // Copies up to `words` 32-bit words and gives how many it copied; 0 means
    // the board cannot copy at these addresses and the controller moves the
    // next word itself.
    virtual uint32_t copy(uint32_t source, uint32_t destination, uint32_t words) = 0;
    // Host memory readable (writable) from the address on; empty when none.
    // The controller's dma_source and dma_destination hand them, cut to the
    // window, to the master SH-4's DMA controller.
    virtual std::span<const uint8_t> read_span(uint32_t address) = 0;
    virtual std::span<uint8_t> write_span(uint32_t address) = 0;
    // The controller's status changed.
    virtual void interrupts_changed() = 0;
    // A bank register changed.
    virtual void banks_changed() = 0;
    // A warning to tell with the running processor's context.
    virtual void report(std::string_view text) = 0;

   protected:
    Host() = default;
    Host(const Host&) = default;
    Host& operator=(const Host&) = default;
  };

  static constexpr uint32_t kRegisterBytes = 64;
  using Registers = std::array<uint8_t, kRegisterBytes>;

  // Register offsets.
  static constexpr uint32_t kWord0 =
      0x00;  // 0 in the master's controller after a reset, all ones in the slave's
  static constexpr uint32_t kStatus = 0x04;  // 16 bits; bit 12: a DMA block has ended
  static constexpr uint32_t kWord6 = 0x06;   // 16 bits, stored
  static constexpr uint32_t kBank16 = 0x12;  // bank of window 0x16
  static constexpr uint32_t kBank17 = 0x13;
  static constexpr uint32_t kBank02 = 0x1A;
  static constexpr uint32_t kBank03 = 0x1B;
  static constexpr uint32_t kBank18 = 0x1C;
  static constexpr uint32_t kDmaSource = 0x30;
  static constexpr uint32_t kDmaDestination = 0x34;
  static constexpr uint32_t kDmaControl = 0x38;  // bits 0-23 words, bit 24 start
  static constexpr uint16_t kDmaEnded = 0x1000;

  // Page of the register block and of its unmapped rest (0x04000040-0x04FFFFFF).
  static constexpr uint32_t kRegisterPage = 0x04;

  MemCtl(Host& host, bool is_master);

  // An SH-4 access routed to the controller: the register block, the
  // unmapped rest of its page, or (on any other page) a window onto the
  // MEMCTL bus. A register access of a width the block does not allow stops
  // the process.
  bool read(uint32_t address, unsigned size, uint64_t& value);
  bool write(uint32_t address, unsigned size, uint64_t value);

  // The window rule: pages 0x02, 0x03, 0x16, 0x17 and 0x18 take their bank
  // register as the bus address's top byte; every other page bank 0.
  uint32_t translate(uint32_t address) const;

  // The master's SH-4 DMA: the bus address of an SH-4 address in windows
  // 0x02, 0x03, 0x16 or 0x17 (bank bit 7 dropped); none elsewhere and none
  // on the slave, whose bus gives no DMA spans.
  std::optional<uint32_t> dma_bus_address(uint32_t address) const;
  // The host's span at that bus address, cut to the end of the 16 MB window.
  std::span<const uint8_t> dma_source(uint32_t address);
  std::span<uint8_t> dma_destination(uint32_t address);

  // The board's reset: word 0 becomes 0 (master) or all ones (slave), the
  // other 60 bytes 0. The report-once flag stays.
  void reset();

  // The marks of the master SH-4's quiet pages over one window of 4096 pages
  // for its bank: a ROM bank (0x10-0x3F) changes nothing when read; a sound
  // board's bank (0x0C, 0x0D) has its wave RAM in the upper half.
  static void fill_quiet_marks(uint8_t bank, std::span<uint8_t, 4096> marks);

  bool is_master() const { return is_master_; }
  uint16_t status() const { return read16(kStatus); }
  uint8_t bank(uint32_t bank_register) const { return registers_[bank_register]; }
  // The 64 bytes as a save state keeps them.
  const Registers& registers() const { return registers_; }
  void set_registers(const Registers& registers) { registers_ = registers; }

 private:
  uint16_t read16(uint32_t offset) const;
  uint32_t read32(uint32_t offset) const;
  void store(uint32_t offset, unsigned size, uint64_t value);
  uint64_t register_read(uint32_t offset, unsigned size) const;
  void report_unmapped(bool write, uint32_t address, unsigned size, uint64_t value);
  void run_dma(uint32_t address, unsigned size);

  Host* host_;
  Registers registers_{};
  bool is_master_;
  bool reported_ = false;
};

}  // namespace vesk

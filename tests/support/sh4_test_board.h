#pragma once

// A small board for SH-4 tests: one CPU on plain RAM mapped in all seven
// views, a bus-only "device memory" that offers DMA spans, a scripted port A,
// and records of every bus access, unanswered access, port write, DMA write
// and hook visit.
//
//   test::Sh4TestBoard board;                 // master, clock mode 5, 1 MB at 0x0C000000
//   board.load_program(0x8C000000, {0xE001, 0x000B, 0x0009});
//   board.cpu().pc() = 0x8C000000;
//   board.cpu().run(100);

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/zero_memory.h"
#include "sh4/sh4.h"

namespace vesk::test {

struct Sh4Access {
  bool write;
  uint32_t address;
  unsigned size;
  uint64_t value;
  bool operator==(const Sh4Access&) const = default;
};

struct Sh4DmaWrite {
  uint32_t address;
  uint64_t length;
  bool operator==(const Sh4DmaWrite&) const = default;
};

// A death-test pattern for Sh4::fail's "...: <message> (<value>)", with the
// message's regular-expression characters escaped.
std::string sh4_fatal(const std::string& message, uint32_t value);

class Sh4TestBoard final : public Sh4Bus {
 public:
  struct Options {
    bool master = true;
    uint8_t slave_endian = 1;
    uint32_t clock_mode = 5;
    uint32_t ram_base = 0x0C000000;  // 29-bit physical address, 4 KB aligned
    uint32_t ram_size = 0x100000;
    // How the RAM goes into the page tables: read and write pages (false: no
    // pages at all, every access goes to the bus), write pages deferred
    // (installed by the first write), pages marked quiet.
    bool map_ram = true;
    bool defer_writes = false;
    bool quiet_ram = true;
    uint32_t device_base = 0x10000000;  // bus-only memory with DMA spans
    uint32_t device_size = 0x10000;
  };

  Sh4TestBoard();
  explicit Sh4TestBoard(const Options& options);
  ~Sh4TestBoard() override;

  Sh4& cpu() { return *cpu_; }
  std::vector<uint8_t>& onchip() { return onchip_; }
  uint8_t* ram() { return ram_->data(); }
  uint8_t* device() { return device_.data(); }
  const Options& options() const { return options_; }

  // Puts the RAM into the CPU's page tables as the options say (done by the
  // constructor when map_ram is set), registering every host page.
  void map_ram();

  // RAM access by any program address in the RAM (any of the seven views).
  uint8_t* ram_at(uint32_t address);
  void load_program(uint32_t address, std::initializer_list<uint16_t> opcodes);
  void load_program(uint32_t address, const std::vector<uint16_t>& opcodes);
  void load_bytes(uint32_t address, const void* data, size_t size);
  uint32_t ram32(uint32_t address);
  void set_ram32(uint32_t address, uint32_t value);

  // Records.
  std::vector<Sh4Access> bus_log;     // every read and write that reached the bus
  std::vector<Sh4Access> unanswered;  // report_unanswered, in order
  std::vector<uint16_t> port_writes;
  std::vector<Sh4DmaWrite> dma_writes;
  unsigned hooks_reached = 0;

  // Port A inputs: the script's front value is used (and dropped) by each
  // read; when it is empty, port_input.
  std::deque<uint16_t> port_script;
  uint16_t port_input = 0xFFFF;

  // Extra devices: called for bus accesses outside RAM and device memory;
  // return true to answer.
  std::function<bool(uint32_t address, unsigned size, uint64_t& value)> on_read;
  std::function<bool(uint32_t address, unsigned size, uint64_t value)> on_write;
  std::function<void(Sh4TestBoard&)> on_hook;

  // Sh4Bus
  bool read(uint32_t address, unsigned size, uint64_t& value) override;
  bool write(uint32_t address, unsigned size, uint64_t value) override;
  std::span<const uint8_t> dma_source(uint32_t address) override;
  std::span<uint8_t> dma_destination(uint32_t address) override;
  void dma_wrote(uint32_t address, uint64_t length) override;
  uint16_t read_port() override;
  void write_port(uint16_t value) override;
  void report_unanswered(bool write, uint32_t address, unsigned size, uint64_t value) override;
  void reached_hook() override;

 private:
  uint8_t* memory_at(uint32_t physical, unsigned size);

  Options options_;
  std::vector<uint8_t> onchip_;
  // A ZeroMemory, so that a CPU with fast memory maps the same pages.
  std::unique_ptr<ZeroMemory> ram_;
  std::vector<uint8_t> device_;
  std::unique_ptr<Sh4> cpu_;
};

// The first 32-bit word in which two captured states differ, as a message
// ("Sh4State word at 0x...: interpreted ..., translated ..."), or "" when
// they are alike.
std::string sh4_state_difference(const Sh4State& interpreted, const Sh4State& translated);

}  // namespace vesk::test

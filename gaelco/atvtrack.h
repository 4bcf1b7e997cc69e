#pragma once

// The Gaelco SH-4 board: a master and a slave SH-4, the pmx1 graphics
// processor over 32 MB of video RAM, the scene builder that turns its 3D lists
// into scenes, each CPU's SDRAM and cache RAM, the master's sound block and
// the devices on the master's port A. Two revisions differ only in where the
// program lives: Ref020419 boots from a 4 KB page that both CPUs share,
// Ref010131 runs from a 64 MB program image with a 4 MB NOR flash beside it.

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/wav_writer.h"
#include "common/zero_memory.h"
#include "gaelco/atvtrack_map.h"
#include "gaelco/gaelco_flash.h"
#include "pmx1/pmx1_core.h"
#include "pmx1/pmx_scene.h"
#include "sh4/sh4.h"
#include "sh4/sh4_bus.h"

namespace vesk {

class GaelcoLink;  // a cabinet link; no board attaches one

class AtvTrack {
 public:
  static constexpr uint32_t master_sdram_bytes = 8u << 20;
  static constexpr uint32_t slave_sdram_bytes = 16u << 20;
  static constexpr uint32_t video_ram_bytes = 32u << 20;
  static constexpr uint32_t video_pages = video_ram_bytes >> 12;
  static constexpr uint32_t boot_page_bytes = 4096;
  static constexpr uint32_t cache_ram_bytes = 8192;
  static constexpr uint32_t rom_bytes = 64u << 20;
  static constexpr uint32_t nor_bytes = 4u << 20;
  // The board's slice is 1/120,000 s: 1,650 cycles of each 198 MHz SH-4
  // and 833 pmx1 ops.
  static constexpr int32_t cycles_per_slice = 1650;
  // The sound clock: 33,000,000 a slice against 122,880,000 a sample,
  // 32,226.56 samples a second.
  static constexpr uint32_t sample_step = 33000000;
  static constexpr uint32_t sample_period = 122880000;
  static constexpr uint32_t wav_rate = 32227;
  static constexpr uint32_t frame_slices = 2000;
  static constexpr uint32_t longest_frame = 2500;
  // Interrupt sources: the master's IRL level 10 is the sound block, the
  // slave's IRL level 1 the pmx1.
  static constexpr unsigned sound_source = 6;
  static constexpr unsigned pmx1_source = 15;

  class Bus final : public Sh4Bus {
   public:
    Bus(AtvTrack& board, unsigned which) : owner(&board), index(which) {}
    bool read(uint32_t address, unsigned size, uint64_t& value) override;
    bool write(uint32_t address, unsigned size, uint64_t value) override;
    std::span<const uint8_t> dma_source(uint32_t) override { return {}; }
    std::span<uint8_t> dma_destination(uint32_t) override { return {}; }
    void dma_wrote(uint32_t, uint64_t) override {}
    uint16_t read_port() override;
    void write_port(uint16_t value) override;
    void report_unanswered(bool, uint32_t, unsigned, uint64_t) override {}
    void reached_hook() override {}

    AtvTrack* owner;
    unsigned index;  // 0 master, 1 slave
  };

  virtual ~AtvTrack();
  AtvTrack(const AtvTrack&) = delete;
  AtvTrack& operator=(const AtvTrack&) = delete;

  // Puts the revision's memories and marks into a CPU's page tables (cpu 0
  // the master, 1 the slave).
  virtual void map_memory(Sh4& cpu, unsigned which) = 0;
  // The revision's own devices on the master's bus (the NAND ports, the boot
  // page window, the NOR flash's command cycles): false when not answered.
  virtual bool read_board(uint32_t address, unsigned size, uint64_t* value) = 0;
  virtual bool write_board(uint32_t address, unsigned size, uint64_t value) = 0;

  // Once, after construction: the recorder, the pmx1's and the scene
  // builder's callbacks, the page stamps, the on-chip images, both CPUs.
  void build();
  // Power-on: memories cleared, page tables filled, both CPUs reset, the
  // slave held.
  void reset();
  // One video frame: 2,000 slices, or up to 2,500 while the pmx1 has
  // flipped before and has not flipped again.
  void run_frame();

  // The flash changed since the board was built, as a "VEVOROR1" image, and
  // such an image applied (false at the first bad record; those before it
  // stay applied). kept.bin at `path`, and save states.
  std::vector<uint8_t> flash_image() const;
  bool restore_flash(std::span<const uint8_t> image);
  void load_nvram(const std::string& path);
  bool save_nvram(const std::string& path);
  bool load_state(const std::string& path);

  // The pmx1 wrote [offset, offset + length) of video RAM.
  void pmx1_wrote(uint32_t offset, uint32_t length);
  // Video RAM page stamps (offsets into video RAM).
  bool unchanged_since(uint32_t begin, uint32_t end, uint64_t since);
  uint64_t stamp_range(uint32_t begin, uint32_t end);

  // Port A of the master.
  void port_written(uint16_t value);
  uint16_t port_inputs() const;

  // The master's control register, link word and sound block.
  void write_control(uint32_t offset, unsigned size, uint64_t value);
  void write_sound(uint32_t offset, unsigned size, uint64_t value);

  // The address map of one CPU.
  std::span<const GaelcoRange> map(unsigned which) const { return maps[which]; }
  // The memory a map row names.
  std::span<uint8_t> memory_of(GaelcoUnit unit, unsigned which);

  Sh4& master() { return *cpu[0]; }
  Sh4& slave() { return *cpu[1]; }

  // Members in this order.
  std::vector<uint8_t> boot_image;
  std::vector<uint8_t> rom_image;
  std::vector<uint8_t> nor_flash;
  std::string set_name;
  uint32_t control_address;
  uint32_t sound_address;
  std::vector<uint8_t> boot_page;
  // Mapped, not filled: pages are taken when a program first writes them,
  // and a reset hands them back.
  ZeroMemory master_sdram;
  ZeroMemory slave_sdram;
  ZeroMemory video_ram;
  std::vector<uint8_t> onchip_image[2];
  std::vector<uint8_t> cache_ram[2];
  Bus bus[2];
  std::unique_ptr<Sh4> cpu[2];
  std::unique_ptr<PmxSceneBuilder> scene_builder;
  std::unique_ptr<Pmx1Core> pmx1;
  std::vector<uint64_t> page_stamps;
  uint64_t stamp = 0;
  uint32_t control = 0;
  uint16_t port_out = 0;
  uint8_t switches[4] = {};
  uint8_t sound_block[64] = {};
  uint8_t adc[4] = {0x80, 0x80, 0x80, 0x80};
  uint32_t adc_count = 0, adc_address = 0, adc_latch = 0;
  bool adc_clock = false;
  uint8_t motor[4] = {};
  uint16_t motor_shift = 0, out_pins = 0;
  bool motor_clock = false, motor_strobe = false;
  float platform[4] = {-62.0f, 0.0f, -62.0f, 0.0f};
  GaelcoLink* link = nullptr;
  bool has_platform = false;
  uint8_t kick[6] = {};
  bool kick_active[2] = {};
  bool kick_on = false;
  bool kick_clock = false;
  uint32_t kick_count = 0;
  uint32_t sample_clock = 0, sample_index = 0, sample_half = 0;
  bool sound_irq = false;
  uint32_t nor_state = 0;
  std::set<uint32_t> nor_changed;
  NandFlash nand;  // revision 020419's four chips; none on 010131
  // The kept.bin that load_nvram left in place without taking it (it could
  // not be read, or it was refused and could not be moved aside): the board
  // never saves over it, and keeps its flash in `kept_beside` instead (made
  // at the first such save, a fresh name). Empty when there is none.
  std::string kept_untaken, kept_beside;
  std::vector<int16_t> main_samples, second_samples;
  std::unique_ptr<WavWriter> wav;
  uint16_t lamps = 0;
  bool slave_armed = false, slave_runs = false;
  uint32_t frames = 0;
  uint32_t last_slices = frame_slices;

 protected:
  AtvTrack(std::string set, uint32_t control_at, uint32_t sound_at, std::span<const GaelcoRange> master_map,
           std::span<const GaelcoRange> slave_map);
  // Installs the memory rows of a CPU's map and its quiet and shared-code
  // marks: what both revisions' map_memory do.
  void map_rows(Sh4& cpu, unsigned which);

 private:
  std::span<const GaelcoRange> maps[2];
  void arm_page(uint32_t page);
  void mark_and_arm(uint32_t begin, uint32_t end);
  void run_platform();
  void run_sound_clock();
  void run_link_dma();
};

// Revision 020419: the program in NAND flash; a 1 KB boot program copied to
// a 4 KB page at address 0 that both CPUs share.
class Ref020419 final : public AtvTrack {
 public:
  Ref020419(std::string set, std::vector<uint8_t> boot, NandFlash chips = {});
  void map_memory(Sh4& cpu, unsigned which) override;
  bool read_board(uint32_t address, unsigned size, uint64_t* value) override;
  bool write_board(uint32_t address, unsigned size, uint64_t value) override;
};

// Revision 010131: a 64 MB program image at address 0 and a 4 MB NOR flash;
// the slave's 4 KB page at 0 is the master's at 0x10000000 for its first KB.
class Ref010131 final : public AtvTrack {
 public:
  Ref010131(std::string set, std::vector<uint8_t> rom, std::vector<uint8_t> nor);
  void map_memory(Sh4& cpu, unsigned which) override;
  bool read_board(uint32_t address, unsigned size, uint64_t* value) override;
  bool write_board(uint32_t address, unsigned size, uint64_t value) override;
};

}  // namespace vesk

#pragma once

// The Hikaru main board as one object: two SH-4s with their buses, the
// board's memories, the two memory controllers with the ROM board behind
// them, the main board's serial EEPROM, the scheduler and video timing, and
// the devices it owns (GPU, two sound boards, the MIE board with its I/O
// board and the optional drive board, the optional network board).
//
// The front end sees it through Board; the board reaches the front end only
// through HikaruScreen and HikaruPanel. Fields are public so that the
// board's own parts (bus, frame loop, reset, saves) and its tests reach them
// by name.

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "board/board.h"
#include "board/eeprom_93c46.h"
#include "common/clock_ratio.h"
#include "games/game.h"
#include "hikaru/gpu/framebuffer_watch.h"
#include "hikaru/gpu/gpu_device.h"
#include "hikaru/memctl.h"
#include "hikaru/memctl_bus.h"
#include "hikaru/rom_board.h"
#include "common/zero_memory.h"
#include "io/mie_board.h"
#include "net/net_board.h"
#include "sh4/sh4.h"
#include "sound/sound_board.h"

namespace vesk {

class WavWriter;
class StateWalk;
class NetworkBoard;
struct NetAddress;
struct StateStream;

// The video frame of the 31 kHz screen: 16,666,666 ns whatever the SH-4 clock.
inline constexpr uint64_t kHikaruFramePeriod = 16'666'666;

// Memory sizes of the board.
inline constexpr uint32_t kHikaruRamBytes = 32u << 20;  // master RAM, slave RAM
inline constexpr uint32_t kCommandRamBytes = 4u << 20;
inline constexpr uint32_t kFramebufferBytes = 8u << 20;
inline constexpr uint32_t kTextureRamBytes = 4u << 20;   // each bank
inline constexpr uint32_t kSoundMemoryBytes = 8u << 20;  // each sound board
inline constexpr uint32_t kMieRamBytes = 32u << 10;
inline constexpr uint32_t kBackupRamBytes = 64u << 10;
inline constexpr uint32_t kBoxBytes = 64;
inline constexpr uint32_t kBootromBytes = 2u << 20;
inline constexpr uint32_t kMieRomBytes = 2048;

// The dot clock of the 31 kHz screen and its standard timing.
inline constexpr uint32_t kDotClock = 25'947'290;
inline constexpr uint32_t kDotsPerLine = 818;
inline constexpr uint32_t kLinesPerFrame = 528;
inline constexpr uint32_t kShownLines = 480;
// The longest frame a state may hold: retro_run waits for a frame's end, and
// at 31 kHz 1,056 lines (two standard frames, a 30 Hz screen) are 34 ms.
inline constexpr uint32_t kMostLinesPerFrame = 2 * kLinesPerFrame;
inline constexpr uint32_t kEventSlots = 16;
inline constexpr uint64_t kNoEvent = ~uint64_t{0};

// The scheduler's events, each in its own slot (an empty slot holds
// kNoEvent); when several are due they run in slot order. The line event is
// always pending: it ends every slice.
enum SchedulerEvent : uint32_t {
  kLineEvent = 0,  // the end of a video line, and after the last the frame's end
};

// Whether the scheduler runs events of this slot. A device that schedules
// events of its own adds its slot here: a state that holds an event in any
// other slot is refused, and the scheduler stops on one.
constexpr bool known_event_slot(uint32_t slot) { return slot == kLineEvent; }

// The slave's delay loop that the board passes over (see reached_hook).
inline constexpr uint32_t kSlaveHookAddress = 0x0C002030;

// The told-once set stops growing at this many keys. Past it every new
// unanswered access is handed to the message limiter, which prints each
// text once and each format at most 8 times in the life of the process, so
// output stays bounded while memory does too (a program that sweeps an
// unmapped range would otherwise add a key per address for ever).
inline constexpr size_t kToldOnceCap = 1u << 16;

// The format of warnings that pass a text on as it is (the memory
// controllers' and the ROM board's reports): one object, so that all of them
// share one count in the message limiter.
inline constexpr char kPlainFormat[] = "%s";

class Hikaru final : public Board {
 public:
  // One SH-4's view of the board: what its page tables do not serve.
  class Bus final : public Sh4Bus {
   public:
    Bus(Hikaru& board, uint32_t index) : board(&board), index(index) {}
    bool read(uint32_t address, unsigned size, uint64_t& value) override;
    bool write(uint32_t address, unsigned size, uint64_t value) override;
    std::span<const uint8_t> dma_source(uint32_t address) override;
    std::span<uint8_t> dma_destination(uint32_t address) override;
    void dma_wrote(uint32_t address, uint64_t length) override;
    uint16_t read_port() override;
    void write_port(uint16_t value) override;
    void report_unanswered(bool write, uint32_t address, unsigned size, uint64_t value) override;
    void reached_hook() override;

    Hikaru* board;
    uint32_t index;  // 0 master, 1 slave
  };

  // What the MEMCTL bus map needs of the board's devices and messages; the
  // sound windows reach the sound boards from here.
  class MemctlDevices final : public MemctlBus::Devices {
   public:
    explicit MemctlDevices(Hikaru& board) : board(&board) {}
    void texture_bank_written(unsigned bank) override;
    void store_texture_ram(unsigned bank, uint32_t offset, unsigned size, uint64_t value) override;
    bool read_sound(unsigned board, uint32_t address, unsigned size, uint64_t& value) override;
    bool write_sound(unsigned board, uint32_t address, unsigned size, uint64_t value) override;
    std::span<uint8_t> sound_memory(unsigned board) override;
    uint32_t sound_memory_mask(unsigned board) override;
    void before_wave_access(unsigned board, uint32_t offset, uint32_t length, bool write) override;
    bool has_network_board() override;
    uint32_t network_read(uint32_t offset, unsigned size) override;
    void network_write(uint32_t offset, unsigned size, uint32_t value) override;
    void invalidate_code(uint32_t address, uint64_t length) override;
    void warn_cpu(const char* format, std::string_view text) override;
    bool bus_tracing() override;
    std::string cpu_context() override;
    std::string board_context() override;

    Hikaru* board;
  };

  Hikaru(const Game& game, const RomBoardConfig& rom_config, bool rom_board_present,
         const NetLinkSettings& link);
  ~Hikaru() override;
  Hikaru(const Hikaru&) = delete;
  Hikaru& operator=(const Hikaru&) = delete;

  // ---- Board ----
  const Game& game() const override { return *game_; }
  uint32_t frame_number() const override { return frame_count; }
  void run_frame() override;
  bool restart_asked() const override { return restart_asked_; }
  bool save_state(const std::string& path) override;
  bool load_state(const std::string& path) override;
  // The same state written into an open file (at its position, unsynced:
  // a scratch file); false with its ERROR line told when refused or unwritten.
  bool save_state_to(std::FILE* file, const std::string& name);
  // A state read from an open file (from its start); `name` for the messages.
  bool load_state_from(std::FILE* file, const std::string& name);
  std::span<const uint8_t> outputs() const override;
  std::span<const uint8_t> spare_bytes() const override { return {}; }
  const std::vector<int16_t>& sound_samples(uint8_t board) const override;
  std::optional<int32_t> drive_torque() const override;
  std::array<uint8_t, 5> network_status() const override;
  uint64_t frame_period() const override { return kHikaruFramePeriod; }

  // ---- Reset, interrupts, box (interrupts.cpp, box.cpp) ----
  void reset();
  void update_interrupts();
  bool read_box(uint32_t address, unsigned size, uint64_t& value);
  bool write_box(uint32_t address, unsigned size, uint64_t value);
  bool read_configuration(uint32_t address, unsigned size, uint64_t& value);
  bool write_configuration(uint32_t address, unsigned size, uint64_t value);
  void gpu_interrupt();
  void gpu_frame_done();
  void gpu_pages_written(uint64_t offset, uint64_t length);
  void gpu_texture_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

  // ---- Page tables and code invalidation (hikaru_bus.cpp) ----
  void fill_page_tables();
  void remap_banks();
  void invalidate_code(uint32_t memctl_address, uint64_t length);

  // ---- Frame loop (scheduler.cpp) ----
  // One slice up to the next event; true when its line event ended the frame.
  bool run_slice();
  // The line event due at `time`: the next line's event, or the frame's end
  // (then true).
  bool line_event(uint64_t time);
  void start_frame_timing();
  void trace_cpu(uint32_t index);
  uint64_t next_event() const;

  // ---- Devices' set-up (device_setup.cpp) ----
  void build_gpu();
  void build_mie();
  void build_sound(unsigned n);
  void build_net(NetLinkSettings& settings);
  void start_ring(std::unique_ptr<NetworkBoard> board, const NetAddress& next);
  // ---- The MIE's port D and the input poll (port_d.cpp) ----
  // The MIE wrote its port D: the video clock, the GPU's, the slave's and
  // the sound boards' resets.
  void write_port_d(uint8_t value);
  // The MIE samples the cabinet: the panel, the steering value.
  void poll_inputs(CabinetInputs& inputs);

  // ---- Saves folder (saves.cpp) ----
  std::vector<std::pair<const char*, std::span<uint8_t>>> saved_memories();
  std::string save_path(const char* name) const;
  void load_saves(const std::string& folder);
  // False when a save could not be written (its ERROR line told).
  bool write_saves();
  void set_aica_clock(unsigned n);
  // The cabinet's number in the link: 1 in loop mode, else the settings'
  // cabinet; 0 when it has none.
  uint32_t seat_cabinet() const;
  // The link setting and seat that load_saves writes into the game's settings.
  void place_seat();
  void keep_refused_save(const std::string& path);
  // The player's card file, when the MIE board has a card reader: the
  // saves folder's "card" unless VESK_CARD_FILE names one.
  void load_card_file();
  // Writes the seat into the game's settings and says which seat it is;
  // false when the settings cannot take it (nothing said).
  bool store_seat();
  bool write_seat(uint32_t cabinet);
  void write_dumps();

  // ---- Save states (save_state.cpp) ----
  // The board's items after the header, in their order: one walk that saves
  // them, checks them (changing nothing) or loads them.
  bool walk_items(StateWalk& walk);
  bool walk_net_items(StateWalk& walk);
  // The GPU's held flags follow a port D value as the MIE's port D write sets them.
  void gpu_follow_port_d(uint8_t value);
  // Whether a stored scheduler (now, then the event slots) and video timing
  // (line, dots a line, lines a frame, shown lines, dot remainder) are ones
  // the frame loop can go on from.
  bool timing_acceptable(const std::array<uint64_t, 1 + kEventSlots>& scheduler,
                         const uint32_t (&timing)[5]) const;

  // ---- Messages (messages.cpp) ----
  std::string cpu_context(uint32_t index) const;
  std::string context() const;
  void tell_error(const char* format, const std::string& context, std::string_view text);
  void warn_cpu(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void warn_board(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void trace_access(const char* unit, char direction, unsigned size, uint32_t address, uint64_t value);

  Sh4& cpu(uint32_t index) { return index == 0 ? *master_cpu : *slave_cpu; }

  // ======================================================================
  // Fields, in the board's order.
  const Game* game_;
  bool bus_trace = false;  // nothing turns it on
  HikaruScreen* screen = nullptr;
  HikaruPanel* panel = nullptr;
  uint32_t sh4_clock = 200'000'000;
  // The clocks the frame loop derives from the SH-4's, and the dot clock's
  // dots in SH-4 cycles; each remainder is kept beside what it counts.
  ClockRatio mie_ratio{sh4_clock, MieBoard::kClockHz};
  ClockRatio drive_ratio{sh4_clock, Drive838_13366::kClockHz};
  ClockRatio net_ratio{sh4_clock, NetBoard837_13404::kClockHz};
  ClockRatio dot_ratio{kDotClock, sh4_clock};
  uint32_t frame_count = 0;
  bool in_reset = true;
  uint32_t running = 0;  // 0 master, 1 slave

  ZeroMemory master_ram{kHikaruRamBytes};
  ZeroMemory slave_ram{kHikaruRamBytes};
  ZeroMemory command_ram{kCommandRamBytes};
  ZeroMemory framebuffer{kFramebufferBytes};
  FramebufferWatch framebuffer_watch;
  ZeroMemory texture_ram[2]{ZeroMemory{kTextureRamBytes}, ZeroMemory{kTextureRamBytes}};
  ZeroMemory sound_memory[2]{ZeroMemory{kSoundMemoryBytes}, ZeroMemory{kSoundMemoryBytes}};
  ZeroMemory mie_ram{kMieRamBytes};
  ZeroMemory backup_ram{kBackupRamBytes};
  std::array<uint8_t, kBoxBytes> box{};
  ZeroMemory onchip[2]{ZeroMemory{sh4_onchip_size}, ZeroMemory{sh4_onchip_size}};
  std::span<const uint8_t> bootrom;
  std::string saves_folder;
  // Saves refused at load that could not be moved aside: never written over.
  std::vector<std::string> refused_saves;

  RomBoard rom_board;
  MemctlDevices memctl_devices{*this};
  MemctlBus memctl_bus;
  MemCtl master_memctl;
  MemCtl slave_memctl;

  Eeprom93c46 eeprom;

  std::unique_ptr<MieBoard> mie;
  std::unique_ptr<Drive838_13366> drive;
  uint64_t drive_remainder = 0;
  uint64_t drive_target = 0;
  uint16_t steering = 0x8000;
  int32_t steering_channel = -1;

  std::unique_ptr<NetBoard837_13404> net;
  uint64_t net_remainder = 0;
  uint64_t net_time = 0;
  std::unique_ptr<NetLoop> net_loop;
  std::unique_ptr<NetBoardRunner> net_runner;
  std::unique_ptr<NetCable> net_cable;
  bool link_failed = false;
  NetLinkSettings link_settings;

  bool seat_check_armed = false;
  bool restart_asked_ = false;

  std::unique_ptr<HikaruGpu> gpu;
  std::unique_ptr<SoundBoard> sound[2];
  std::unique_ptr<WavWriter> wav;

  Bus master_bus{*this, 0};
  Bus slave_bus{*this, 1};
  std::unique_ptr<Sh4> master_cpu;
  std::unique_ptr<Sh4> slave_cpu;
  bool slave_hook_armed = false;

  uint64_t now = 0;
  std::array<uint64_t, kEventSlots> events;
  uint16_t port_a[2] = {0xFFFF, 0xFFFF};
  uint8_t interrupt_byte = 0;
  uint8_t mie_port_d = 0xFF;

  uint32_t line = 0;
  uint32_t dots_per_line = kDotsPerLine;
  uint32_t lines_per_frame = kLinesPerFrame;
  uint32_t shown_lines = kShownLines;
  uint32_t dot_remainder = 0;

  std::unordered_set<uint64_t> told_once;

  std::FILE* mie_trace = nullptr;
  std::FILE* sh4_trace[2] = {nullptr, nullptr};

  bool stats_on = false;
  enum Part : unsigned { kMasterPart, kSlavePart, kChipsPart, kMiePart, kSoundPart, kParts };
  uint64_t part_time[kParts] = {};
  uint64_t slices = 0;
  uint64_t parts_line_time[kParts] = {};
  uint64_t parts_line_clock = 0;

 private:
  void print_stats();
};

// Builds the board for a game after checking that it can: a BOOTROM of 2 MB,
// a MIE ROM of 2048 bytes, a known I/O board, an EPROM exactly when the list
// tells the ROM board. Null after an "ERROR: " line on standard error;
// nothing is allocated before the checks pass.
std::unique_ptr<Hikaru> make_hikaru(const Game& game, const NetLinkSettings& link);

// The SH-4 clock from VESK_SH4_MHZ: 1 to 200 MHz, else 200 MHz.
uint32_t hikaru_sh4_clock();

}  // namespace vesk

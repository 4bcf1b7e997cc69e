#pragma once

// The main board's side of the MIE: the MIE with everything on its lines. It
// implements the MIE's host (its parallel ports: the main board's interrupt
// status on port 1, its own 93C46 EEPROM on port 5, the main board's resets
// and video clock on port 3 (port D), the cabinet's service bits on port 6)
// and the cabinet as the JVS I/O board reads it. The JVS line ends in a bus
// with one imitated I/O board.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "board/cabinet_inputs.h"
#include "io/card_reader.h"
#include "io/io837_13741.h"
#include "io/jvs.h"
#include "io/mie.h"
#include "io/mie_board.h"

namespace vesk {

class MieBoardDevice final : public MieBoard, public MieHost, public JvsInputs {
 public:
  enum class Imitation : uint8_t { io837_13551 = 1, io837_13741 = 2 };

  // Offsets in the save record (the board's own fields first, the EEPROM,
  // the board's JVS and input state, the MIE's ports and serial lines, its
  // Z80, then its memories).
  static constexpr uint32_t kRecordLineBoard = 24;  // 0: no I/O board runs its program
  static constexpr uint32_t kRecordImitation = 25;
  // The group of the I/O board that runs its program, by its kind (1, 2).
  static constexpr uint32_t kRecordGroupStart[3] = {0, 32, 1240};
  static constexpr uint32_t kRecordGroupBytes[3] = {0, 1208, 36616};
  static constexpr uint32_t kRecordBoard = 38'012;
  static constexpr uint32_t kRecordMie = 38'592;
  static constexpr uint32_t kRecordZ80 = 39'056;
  static constexpr uint32_t kRecordMemories = 39'096;
  static constexpr uint32_t kRecordCardGroup = 42'316;
  static constexpr uint32_t kRecordCardReader = 43'612;

  // ram: the board's 32 KB MIE RAM; rom: the "mie" section (its first 2 KB run).
  MieBoardDevice(std::span<uint8_t> ram, std::span<const uint8_t> rom, uint32_t sh4_clock, Imitation imitation,
                 MieCallbacks callbacks);
  MieBoardDevice(const MieBoardDevice&) = delete;
  MieBoardDevice& operator=(const MieBoardDevice&) = delete;

  // ---- MieBoard ----
  MieClock& clock() override { return clock_; }
  IoLineBoard* io_line_board() override { return line_board_.get(); }
  Mie& mie() override { return mie_; }
  uint32_t run_mie(uint32_t cycles) override { return mie_.run(cycles); }
  std::span<const uint8_t> outputs() const override {
    return line_board_ ? line_board_->outputs() : std::span<const uint8_t>(imitation_->output_bytes);
  }
  Eeprom93c46& eeprom() override { return eeprom_; }
  void set_interrupt_byte(uint8_t byte) override { main_status = byte; }
  uint8_t port(unsigned n) const override { return mie_.latch[n & 7]; }
  uint8_t port_direction() const override { return mie_.direction; }
  uint8_t port_d_latch() const override { return mie_.latch[3]; }
  bool read(unsigned window, uint32_t address, unsigned size, uint64_t& value) override;
  bool write(unsigned window, uint32_t address, unsigned size, uint64_t value) override;
  void reset() override;
  void save_record(std::span<uint8_t, kRecordBytes> record) const override;
  bool check_record(std::span<const uint8_t, kRecordBytes> record) const override;
  void load_record(std::span<const uint8_t, kRecordBytes> record) override;

  // ---- MieHost ----
  uint8_t read_port(unsigned port) override;
  void write_port(unsigned port, uint8_t value) override;
  uint8_t read_cycled(unsigned) override { return 0; }
  bool read_other(uint8_t, uint8_t&) override { return false; }
  bool write_other(uint8_t, uint8_t) override { return false; }
  bool read_sense(uint8_t&) override { return false; }
  void jvs_control(uint8_t) override {}

  // ---- JvsInputs ----
  uint8_t system() override;
  uint16_t player(unsigned p) override { return p < 2 ? inputs.players[p] : 0; }
  uint16_t analog(unsigned channel) override { return channel < 8 ? inputs.analog[channel] : 0x8000; }

  // The poll: the board fills the inputs, then each coin pulse hands one
  // coin to the I/O board.
  void refresh_inputs();
  // Where window accesses are traced ("host ..." lines); null: none.
  void set_trace(std::FILE* file) { trace_ = file; }
  // Where unexpected window accesses are warned; the board's context goes
  // with them.
  void set_warn(std::function<void(const char* text)> warn) { warn_ = std::move(warn); }
  JvsIoBoard& imitation() { return *imitation_; }
  // An I/O board that runs its own program takes the JVS line from the
  // imitation; `line` is its end of the line.
  void set_line_board(std::unique_ptr<IoLineBoard> board, MieLine* line);
  // The card reader on the MIE's second serial port (null: none).
  void set_card_reader(std::unique_ptr<CardReader> reader) {
    card_reader_ = std::move(reader);
    mie_.serial_device = card_reader_.get();
  }
  CardReader* card_reader() override { return card_reader_.get(); }
  JvsBus& jvs_bus() { return bus_; }

  CabinetInputs inputs;
  uint8_t main_status = 0;  // bit 0 the GPU's interrupt, bit 4 the sound boards'
  uint8_t hold_mask = 0;    // one bit per SH-4 window

 private:
  struct Decoded;
  std::optional<Decoded> decode(std::span<const uint8_t, kRecordBytes> record) const;
  bool held() const { return mie_.host_hold && (mie_.int_enable & 0x40); }
  void trace_host(char kind, uint32_t address, uint8_t value);
  void warn(const char* format, unsigned bits, uint32_t address, uint64_t value, bool write);

  MieCallbacks callbacks_;
  std::array<uint8_t, Mie::kRomBytes> rom_copy_{};
  Eeprom93c46 eeprom_{kEepromBusyTime};
  JvsBus bus_;
  Imitation imitation_kind_;
  std::unique_ptr<JvsIoBoard> imitation_;
  std::unique_ptr<IoLineBoard> line_board_;
  Mie mie_;
  std::unique_ptr<CardReader> card_reader_;
  MieClock clock_;
  std::FILE* trace_ = nullptr;
  bool traced_held_ = false;
  std::function<void(const char* text)> warn_;
};

}  // namespace vesk

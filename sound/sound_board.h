#pragma once

// What a board calls on each of its sound boards (an AICA with its ARM7 over
// 8 MB of sound memory), and the sound board's record in a save state. A
// sound board implements SoundBoard; the board calls it only through this
// interface. Its interrupt line reaches the board through a callback that the
// board gives it when it builds it (the board recomputes its interrupts unless
// it is in reset).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

namespace vesk {

// One sound board in a Hikaru save state, little-endian.
struct SoundBoardState {
  uint64_t sample_remainder;  // of SoundBoard::run
  uint32_t arm7_cycle_carry;
  uint8_t arm7_registers[152];    // an Arm7Registers record
  uint8_t aica_registers[32768];  // the AICA's register image
  uint16_t timer_counters[3];     // timers A, B and C
  uint8_t zero_80aa[2];
  uint32_t timer_prescale[3];        // countdowns of timers A, B and C
  uint16_t main_interrupts_pending;  // pending main-CPU interrupt bits
  uint16_t arm_interrupt_request;    // what the INTREQ register reads
  uint8_t arm_held;                  // the ARMRST state
  uint8_t fiq_level;
  uint8_t main_line_level;  // the main-board interrupt line
  uint8_t clock_write_enable;
  uint32_t clock_seconds;    // the real-time clock
  uint32_t clock_samples;    // samples counted within the second
  uint8_t channels[64][60];  // the first 60 bytes of each channel's state
  uint8_t dsp[840];
  uint64_t sample_counter;
  uint8_t board_arm_held;  // the sound board's own ARM-held flag
  uint8_t zero_9319[7];
};

static_assert(sizeof(SoundBoardState) == 37'664);
static_assert(offsetof(SoundBoardState, arm7_cycle_carry) == 0x0008);
static_assert(offsetof(SoundBoardState, arm7_registers) == 0x000C);
static_assert(offsetof(SoundBoardState, aica_registers) == 0x00A4);
static_assert(offsetof(SoundBoardState, timer_counters) == 0x80A4);
static_assert(offsetof(SoundBoardState, zero_80aa) == 0x80AA);
static_assert(offsetof(SoundBoardState, timer_prescale) == 0x80AC);
static_assert(offsetof(SoundBoardState, main_interrupts_pending) == 0x80B8);
static_assert(offsetof(SoundBoardState, arm_interrupt_request) == 0x80BA);
static_assert(offsetof(SoundBoardState, arm_held) == 0x80BC);
static_assert(offsetof(SoundBoardState, fiq_level) == 0x80BD);
static_assert(offsetof(SoundBoardState, main_line_level) == 0x80BE);
static_assert(offsetof(SoundBoardState, clock_write_enable) == 0x80BF);
static_assert(offsetof(SoundBoardState, clock_seconds) == 0x80C0);
static_assert(offsetof(SoundBoardState, clock_samples) == 0x80C4);
static_assert(offsetof(SoundBoardState, channels) == 0x80C8);
static_assert(offsetof(SoundBoardState, dsp) == 0x8FC8);
static_assert(offsetof(SoundBoardState, sample_counter) == 0x9310);
static_assert(offsetof(SoundBoardState, board_arm_held) == 0x9318);
static_assert(offsetof(SoundBoardState, zero_9319) == 0x9319);

class SoundBoard {
 public:
  // What a write to the sound board's window did.
  enum class Write {
    unanswered,  // nothing there: the board warns "AICA unhandled W..."
    done,
    clock_set,  // the real-time clock was set: board 0's clock file is written again
  };

  // Stereo samples a second of every sound board.
  static constexpr uint32_t kSampleHz = 44'100;

  virtual ~SoundBoard();

  // Makes (cycles x 44,100 + remainder) / SH-4 clock stereo samples and
  // appends them; a board given an external input mixes that board's sample
  // of the same index in.
  virtual void run(uint32_t sh4_cycles) = 0;
  // Appends as many zero samples as run would make, with a remainder of its own.
  virtual void fill_silence(uint32_t sh4_cycles) = 0;
  // Interleaved stereo samples; the frame loop empties it at each frame start.
  virtual std::vector<int16_t>& samples() = 0;
  virtual bool interrupt_line() const = 0;
  // Sound board 0 takes sound board 1's samples as its external input.
  virtual void set_external_input(SoundBoard* board) = 0;
  // Bytes of the ARM7's host code in use (for the statistics line).
  virtual size_t arm7_host_code_bytes() const = 0;
  // Whether the ARM7's trace file (VESK_ARM7_TRACE) could not be made or a
  // write to it failed; the lines held back are written out first, and a
  // failure is told once.
  virtual bool trace_failed() = 0;
  virtual uint64_t silence_remainder() const = 0;
  virtual void set_silence_remainder(uint64_t remainder) = 0;

  // The sound processor drops a loop being recorded or ends an idle-loop
  // skip, so that the sound memory is exact.
  virtual void settle_idle_loop() = 0;

  // The window's offsets (the low 24 bits of the MEMCTL-bus address): bit 23
  // wave RAM, 0x700000-0x707FFF the AICA's registers, 0x710000-0x71000F the
  // real-time clock. A read of anything else answers false; the board warns.
  virtual bool read(uint32_t offset, unsigned size, uint64_t& value) = 0;
  virtual Write write(uint32_t offset, unsigned size, uint64_t value) = 0;
  // The mask of sound-memory offsets: 0x7FFFFF with 8 MB, 0x1FFFFF with 2 MB.
  virtual uint32_t memory_mask() const = 0;
  // Before a span of wave RAM is handed out: an idle-loop skip of the sound
  // processor that the range touches ends first (a write also drops a loop
  // being recorded).
  virtual void before_wave_read(uint32_t offset, uint32_t length) = 0;
  virtual void before_wave_write(uint32_t offset, uint32_t length) = 0;

  // Clears the AICA's registers, channels, DSP and timers; with set_clock the
  // real-time clock takes the host's time and its sample count 0; then holds
  // the ARM7 and lowers its interrupt lines.
  virtual void reset_aica(bool set_clock) = 0;
  virtual uint32_t clock_seconds() const = 0;
  virtual void set_clock(uint32_t seconds, uint32_t samples) = 0;

  // Settles the idle loop and fills the zeroed record field by field.
  virtual void save_state(SoundBoardState& state) = 0;
  // Whether a record's levels, indices and enumerations are in range.
  virtual bool check_state(const SoundBoardState& state) const = 0;
  // Restores the AICA (the 8 MB flag from register 0x2800 bit 9, each
  // channel's unstored cached word all ones, the DSP program decoded again,
  // flag bytes as not zero), tells the board's side the ARM-held, FIQ and
  // main-line levels in that order, then restores the board's remainders and
  // flag and the ARM7's registers, its idle-loop machinery as after a reset.
  virtual void load_state(const SoundBoardState& state) = 0;

 protected:
  SoundBoard() = default;
  SoundBoard(const SoundBoard&) = default;
  SoundBoard& operator=(const SoundBoard&) = default;
};

// The host's local time as the AICA's real-time clock counts it: seconds
// since 1 January 1964 00:00.
uint32_t rtc_now();
// The same count for a broken-down local time.
uint32_t rtc_seconds(const std::tm& local);

}  // namespace vesk

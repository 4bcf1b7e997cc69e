#pragma once

// The AICA sound chip of a sound board: its 32 KB register space (seen by the
// ARM7 at 0x800000 and by the SH-4 at 0x700000 of the board's window), the
// interrupt logic towards the ARM7's FIQ and towards the main board, three
// sample-clocked timers, the wave-RAM DMA, the real-time clock, and the
// synthesis of one stereo sample at 44,100 Hz: 64 channels (fetch,
// interpolation, filter, envelopes, LFOs, sends), the effect DSP and the
// output mix. All arithmetic is integer; shifts of signed values are
// arithmetic. The chip reaches its board only through AicaHost.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vesk {

// What the AICA drives on its board.
class AicaHost {
 public:
  virtual ~AicaHost();
  virtual void set_fiq(bool level) = 0;
  virtual void hold_arm(bool held) = 0;        // the ARM reset bit (0x2C00 bit 0)
  virtual void set_interrupt(bool level) = 0;  // the line to the main board
};

// The chip's view of wave RAM during one sample. The address mask follows the
// 2/8 MB flag; every byte address is masked on its own. While the board's ARM7
// records or skips an idle loop, the pages it depends on are marked (one bit
// per 4 KB page) and the Watcher hears of an access first.
struct WaveMemory {
  class Watcher {
   public:
    virtual ~Watcher();
    virtual void before_read(uint32_t address, uint32_t length) = 0;
    virtual void before_write(uint32_t address, uint32_t length) = 0;
  };

  uint8_t* bytes = nullptr;
  uint32_t mask = 0x1FFFFF;
  Watcher* watcher = nullptr;
  const uint8_t* read_marked = nullptr;  // 2048 bits, or none
  const uint8_t* write_marked = nullptr;

  static bool marked(const uint8_t* bitmap, uint32_t a) { return (bitmap[a >> 15] >> ((a >> 12) & 7)) & 1; }
  uint32_t read8(uint32_t address) const {
    const uint32_t a = address & mask;
    if (read_marked && marked(read_marked, a)) watcher->before_read(a, 1);
    return bytes[a];
  }
  uint32_t read16(uint32_t address) const {
    const uint32_t a = address & mask;
    if (read_marked && marked(read_marked, a)) watcher->before_read(a, 2);
    return bytes[a] | uint32_t(bytes[(a + 1) & mask]) << 8;
  }
  void write16(uint32_t address, uint32_t value) const {
    const uint32_t a = address & mask;
    if (write_marked && marked(write_marked, a)) watcher->before_write(a, 2);
    bytes[a] = uint8_t(value);
    bytes[(a + 1) & mask] = uint8_t(value >> 8);
  }
};

// One channel's synthesis state. The first 60 bytes go into a save state;
// the cached filter key and coefficients are rebuilt.
struct AicaChannel {
  uint32_t phase;     // fraction of the current sample, 0x40000 = one sample
  uint32_t position;  // sample index from the start address
  int32_t current, next;
  int32_t adpcm_step, adpcm_loop_step, adpcm_loop_sample;
  uint32_t envelope_level;  // attenuation: 0 loudest, 0x3BF last audible, 0x1FFF idle
  uint8_t envelope_state;   // 0 attack, 1 decay 1, 2 decay 2, 3 release
  uint8_t playing;
  uint8_t loop_end;
  uint8_t adpcm_loop_saved;
  uint32_t lfo_phase;
  uint32_t filter_value;  // 13-bit cutoff
  uint8_t filter_state;   // 0 attack, 1 decay 1, 2 decay 2, 3 release
  uint8_t padding[3];
  int32_t y1, y2, filter_remainder;
  uint32_t padding2;
  uint64_t filter_key;  // (filter value << 5) | Q of the coefficients below
  int64_t a, b1, b2;
};
static_assert(offsetof(AicaChannel, lfo_phase) == 36);
static_assert(offsetof(AicaChannel, filter_remainder) == 56);
static_assert(offsetof(AicaChannel, filter_key) == 64);

// The effect mixer and DSP registers, 840 bytes in a save state.
struct AicaDsp {
  int32_t temp[128];  // 24-bit values
  int32_t mems[32];
  int32_t mixer[16];  // the sums of the current sample
  int32_t mixs[16];   // the sums clamped and scaled
  int16_t efreg[16];
  int16_t exts[2];  // the external inputs
  int32_t read_ring[4];
  int32_t acc, frc, y, adrs, mdec;
};
static_assert(sizeof(AicaDsp) == 840);

// One decoded DSP step.
struct AicaDspStep {
  enum : uint32_t {
    kMemsWrite = 1u << 0,
    kTempWrite = 1u << 1,
    kXInput = 1u << 2,
    kBZero = 1u << 3,
    kBAcc = 1u << 4,
    kBNegate = 1u << 5,
    kYLoad = 1u << 6,
    kFrcLoad = 1u << 7,
    kMemory = 1u << 8,
    kMemRead = 1u << 9,
    kMemWrite = 1u << 10,
    kTable = 1u << 11,
    kAddAdrs = 1u << 12,
    kNextAddress = 1u << 13,
    kNoFloat = 1u << 14,
    kAdrsLoad = 1u << 15,
    kEfregWrite = 1u << 16,
  };
  uint32_t flags;
  uint8_t step, input, mems, temp_read, temp_write, shift, y_select, memory_index, efreg;
};

class Aica {
 public:
  static constexpr uint32_t kRegisterBytes = 0x8000;
  static constexpr uint32_t kSamplesPerSecond = 44'100;
  // Interrupt bits (ARM and main pending and enable registers).
  static constexpr uint16_t kDmaEnd = 0x10, kSoftware = 0x20, kTimerA = 0x40, kTimerB = 0x80, kTimerC = 0x100,
                            kOneSample = 0x400;

  AicaHost* host = nullptr;
  uint8_t* wave = nullptr;
  uint32_t wave_size = 0;
  std::FILE* log = nullptr;
  uint8_t registers[kRegisterBytes] = {};
  uint16_t timer_counter[3] = {};
  int32_t timer_countdown[3] = {1, 1, 1};
  uint16_t main_pending = 0;
  uint16_t arm_request = 0;
  bool memory_8mb = false;
  bool arm_reset = true;
  bool fiq_raised = false;
  bool main_line = false;
  bool clock_write_enable = false;
  uint32_t clock_seconds = 0;
  uint32_t clock_samples = 0;
  uint32_t message_count = 0;
  AicaChannel channels[64] = {};
  AicaDsp dsp = {};
  AicaDspStep program[128] = {};
  uint32_t step_count = 0;
  uint64_t sample_counter = 0;
  uint32_t noise_seed = 0;
  int16_t output[2] = {};
  WaveMemory view;

  Aica();

  uint32_t mask() const { return memory_8mb ? 0x7FFFFF : 0x1FFFFF; }
  // The 16-bit register at r (a multiple of 4) as last written.
  uint32_t reg(uint32_t r) const { return registers[r] | uint32_t(registers[r + 1]) << 8; }
  void set_reg(uint32_t r, uint32_t value) {
    registers[r] = uint8_t(value);
    registers[r + 1] = uint8_t(value >> 8);
  }

  // Clears registers, timers, interrupts, channels and DSP; with set_clock the
  // clock takes the host's time. Then holds the ARM7 and lowers both lines.
  void reset(bool set_clock);
  uint32_t read_register(uint32_t address, unsigned size, bool side_effects);
  void write_register(uint32_t address, unsigned size, uint32_t value);
  void raise_interrupt(uint16_t bits);
  void update_arm_interrupt();
  void update_main_interrupt();
  void decode_dsp();
  // Channel records idle: envelope 0x1FFF in release, no cached filter.
  void clear_channels();

  // One output sample into `output` (the wave-RAM view must be set).
  void make_sample();
  // After each sample: the sample counter, timers, the one-sample interrupt
  // and the clock.
  void advance();

  // The pair at the record's position (noise, PCM or ADPCM).
  void step_channel(AicaChannel& ch, const uint8_t* regs);

 private:
  void key_pass();
  void run_dma(uint32_t value);
  void register_message(char kind, uint32_t offset, unsigned size, uint32_t value);
  uint32_t dsp_read(uint32_t r, uint32_t address) const;
  void dsp_write(uint32_t r, uint32_t address, uint32_t value);
  void channel_sample(AicaChannel& ch, const uint8_t* regs, int32_t& left, int32_t& right);
  void envelope(AicaChannel& ch, const uint8_t* regs);
  void filter_envelope(AicaChannel& ch, const uint8_t* regs);
  void stop(AicaChannel& ch);
  void run_program();
  uint32_t next_noise() { return noise_seed = noise_seed * 1103515245u + 12345u; }
};

// One ADPCM nibble decoded against the previous sample; the step adapts.
int32_t adpcm_step(uint32_t nibble, int32_t previous, int32_t& step);
// The DSP memory's 16-bit float form of a 24-bit value, and back.
uint32_t aica_to_float(int32_t value);
int32_t aica_from_float(uint32_t word);

}  // namespace vesk

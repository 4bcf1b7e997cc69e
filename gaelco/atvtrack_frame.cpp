// One video frame of the Gaelco board: the motion platform, then slices of
// 1/120,000 s in which the master, its link DMA, the slave, the pmx1 and the
// sound clock take turns, until the pmx1 flips its picture.

#include <algorithm>
#include <cmath>

#include "gaelco/atvtrack.h"

namespace vesk {

namespace {

// DMAC registers of channel 1 and the controller (low 24 bits of P4).
constexpr uint32_t kSar1 = 0xA00010, kDmatcr1 = 0xA00018, kChcr1 = 0xA0001C, kDmaor = 0xA00040;

// A platform axis: its speed moves toward the target by at most 1/150 a
// frame, its position by 0.44 x speed, held within +-64.
void move_axis(float& position, float& speed, bool on, uint8_t drive, bool negative) {
  float target = on ? float(drive) / 255.0f : 0.0f;
  if (negative) target = -target;
  const float step = 0.006666667f;
  if (speed < target)
    speed = std::min(speed + step, target);
  else if (speed > target)
    speed = std::max(speed - step, target);
  position = std::clamp(position + 0.44f * speed, -64.0f, 64.0f);
}

uint8_t adc_of(float value) { return uint8_t(std::clamp<long>(std::lround(value), 0, 255)); }

}  // namespace

void AtvTrack::run_platform() {
  const uint32_t f = out_pins >> 8;  // bit 0 on, bit 1 X negative, bit 2 Y negative
  move_axis(platform[0], platform[1], f & 1, motor[2], f & 2);
  move_axis(platform[2], platform[3], f & 1, motor[3], f & 4);
  adc[2] = adc_of(128.0f - platform[0]);
  adc[3] = adc_of(128.0f + platform[2]);
}

// Channel 1 of the master's DMAC carries link words out on an external
// request (resource select 2): without a link the whole transfer runs at
// once, each unit read and dropped.
void AtvTrack::run_link_dma() {
  Sh4& m = *cpu[0];
  static constexpr uint32_t unit_bytes[8] = {8, 1, 2, 4, 32, 0, 0, 0};
  for (;;) {
    const uint32_t dmaor = m.read_onchip32(kDmaor);
    const uint32_t chcr = m.read_onchip32(kChcr1);
    const uint32_t count = m.read_onchip32(kDmatcr1);
    const uint32_t select = (chcr >> 8) & 0xF;
    const uint32_t ts = (chcr >> 4) & 7;
    const bool armed = (dmaor & 7) == 1 && (chcr & 3) == 1 && (select == 2 || select == 3) && ts >= 1 &&
                       ts <= 3 && count != 0;
    if (!armed || select != 2) return;
    const uint32_t size = unit_bytes[ts];
    const uint32_t source_mode = (chcr >> 12) & 3;
    uint32_t sar = m.read_onchip32(kSar1);
    if (source_mode == 2) sar -= size;
    m.read_memory(sar, size);  // the unit, for a link to send
    if (source_mode == 1) sar += size;
    m.write_onchip32(kSar1, sar);
    m.write_onchip32(kDmatcr1, count - 1);
    if (count == 1) m.write_onchip32(kChcr1, chcr | 2);
    m.update_dma_interrupts();
  }
}

void AtvTrack::run_sound_clock() {
  sample_clock += sample_step;
  while (sample_clock >= sample_period) {
    sample_clock -= sample_period;
    // Entry i of half h: four int16 channels; the main pair is channels 3
    // and 2, the second pair 1 and 0.
    const uint8_t* entry = sound_block + 32 * sample_half + 8 * sample_index;
    auto channel = [entry](unsigned k) { return int16_t(entry[2 * k] | entry[2 * k + 1] << 8); };
    main_samples.push_back(channel(3));
    main_samples.push_back(channel(2));
    second_samples.push_back(channel(1));
    second_samples.push_back(channel(0));
    if (++sample_index == 4) {
      sample_index = 0;
      sample_half ^= 1;
      // Raised after every fourth sample, acknowledged or not.
      sound_irq = true;
      cpu[0]->set_interrupt_line(sound_source, 1);
    }
  }
}

void AtvTrack::run_frame() {
  main_samples.clear();
  second_samples.clear();
  if (has_platform) run_platform();
  // The scenes that the pmx1's renders build in this frame share one
  // frame's work, however often the program renders.
  scene_builder->begin_frame();
  const uint32_t f0 = pmx1->regs.flips;
  uint32_t n = 0;
  for (;;) {
    cpu[0]->run(cycles_per_slice);
    run_link_dma();
    if (slave_runs) cpu[1]->run(cycles_per_slice);
    pmx1->run();
    run_sound_clock();
    ++n;
    // Before the first flip a frame is 2,000 slices; after it, the frame
    // ends with the slice that flips, or at 2,500.
    if (f0 == 0 ? n >= frame_slices : (pmx1->regs.flips != f0 || n >= longest_frame)) break;
  }
  ++frames;
  last_slices = n;
  if (wav) wav->append(main_samples);
}

}  // namespace vesk

#include "tools/aica-render/aica_patches.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vesk {

namespace {

constexpr uint32_t kSineAt = 0x1000;
constexpr uint32_t kAdpcmAt = 0x2000;
constexpr uint32_t kSawAt = 0x3000;
constexpr int kAmplitude = 12'000;
constexpr uint32_t kEchoDelay = 11'025;  // 0.25 s
constexpr uint32_t kBurstSamples = 4'410;

std::vector<int16_t> sine_cycle(int periods) {
  std::vector<int16_t> s;
  for (int i = 0; i < 32 * periods; ++i)
    s.push_back(int16_t(std::lround(kAmplitude * std::sin(2 * M_PI * i / 32))));
  return s;
}

void put16(std::vector<uint8_t>& wave, uint32_t at, const std::vector<int16_t>& s) {
  std::memcpy(&wave[at], s.data(), 2 * s.size());
}

// Channel c: the wave at `start` in `format`, looping from `loop_start` to
// `loop_end`, one sample per output sample, full level at once, direct send
// 15 at pan 0, filter off; keyed by key_on.
void plain_channel(PatchChip& chip, uint32_t c, uint32_t start, uint32_t format, uint32_t loop_start,
                   uint32_t loop_end) {
  const uint32_t r = c * 0x80;
  chip.set(r + 0x04, start & 0xFFFF);
  chip.set(r + 0x08, loop_start);
  chip.set(r + 0x0C, loop_end);
  chip.set(r + 0x10, 31);      // attack 31, decays 0
  chip.set(r + 0x14, 0x3C00);  // no key rate scaling, decay level 0, release 0
  chip.set(r + 0x24, 0x0F00);
  chip.set(r + 0x28, 0x0020);  // total level 0, filter off
  chip.set(r + 0x00, 0x4000 | 0x200 | format << 7 | start >> 16);
}

void key_on(PatchChip& chip) { chip.set(0x0000, chip.aica().reg(0) | 0x8000); }

void step(Aica& aica, uint32_t t, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  aica.write_register(0x3400 + 16 * t, 2, w0);
  aica.write_register(0x3404 + 16 * t, 2, w1);
  aica.write_register(0x3408 + 16 * t, 2, w2);
  aica.write_register(0x340C + 16 * t, 2, w3);
}

}  // namespace

PatchChip::PatchChip() : wave_(0x800000, 0) {
  aica_.host = &host_;
  aica_.wave = wave_.data();
  aica_.wave_size = uint32_t(wave_.size());
  aica_.view.bytes = wave_.data();
  aica_.reset(false);
}

void PatchChip::sample(std::vector<int16_t>& out) {
  aica_.view.mask = aica_.mask();
  aica_.make_sample();
  aica_.advance();
  out.push_back(aica_.output[0]);
  out.push_back(aica_.output[1]);
}

std::vector<uint8_t> encode_adpcm(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out((samples.size() + 1) / 2, 0);
  int32_t previous = 0, step = 127;
  for (size_t i = 0; i < samples.size(); ++i) {
    uint32_t best = 0;
    int64_t best_error = -1;
    for (uint32_t n = 0; n < 16; ++n) {
      int32_t s = step;
      const int64_t error = std::llabs(int64_t(adpcm_step(n, previous, s)) - samples[i]);
      if (best_error < 0 || error < best_error) {
        best = n;
        best_error = error;
      }
    }
    previous = adpcm_step(best, previous, step);
    out[i / 2] |= uint8_t(best << ((i & 1) * 4));
  }
  return out;
}

bool set_up_patch(PatchChip& chip, const std::string& name, PatchPrediction& p) {
  chip.set(0x2800, 15);  // master volume 15: a full-level sample comes out unchanged
  if (name == "sine") {
    put16(chip.wave(), kSineAt, sine_cycle(1));
    plain_channel(chip, 0, kSineAt, 0, 0, 32);
    p = {44'100.0 / 32, kAmplitude, "32-sample sine, one sample per output sample"};
  } else if (name == "adpcm") {
    // Four periods encoded; the loop repeats the last two, whose decoder
    // state the channel saves at the loop start and restores each pass.
    const std::vector<uint8_t> nibbles = encode_adpcm(sine_cycle(4));
    std::memcpy(&chip.wave()[kAdpcmAt], nibbles.data(), nibbles.size());
    plain_channel(chip, 0, kAdpcmAt, 2, 64, 128);
    p = {44'100.0 / 32, kAmplitude, "the sine as ADPCM: its peak within the encoder's error"};
  } else if (name == "sweep") {
    std::vector<int16_t> saw;
    for (int i = 0; i < 32; ++i) saw.push_back(int16_t((i - 16) * 600));
    put16(chip.wave(), kSawAt, saw);
    plain_channel(chip, 0, kSawAt, 0, 0, 32);
    chip.set(0x28, 0x0004);   // filter on, Q 4
    chip.set(0x2C, 0x0200);   // cutoff from 0x200 ...
    chip.set(0x30, 0x1FF0);   // ... up to 0x1FF0 by the filter envelope's attack
    chip.set(0x40, 22 << 8);  // about 0.2 steps a sample: open after about 0.9 s
    p = {44'100.0 / 32, 0, "a sawtooth whose filter opens over the first seconds"};
  } else if (name == "echo") {
    put16(chip.wave(), kSineAt, sine_cycle(1));
    plain_channel(chip, 0, kSineAt, 0, 0, 32);
    chip.set(0x14, 0x3C00 | 31);  // release at the top rate
    chip.set(0x20, 0x00F0);       // effect send 15 into mixer 0
    Aica& a = chip.aica();
    chip.set(0x2804, 1 << 13 | 0x100);  // ring of 16K words at 0x80000
    chip.set(0x3000, 0x7FF8);           // coefficients: 1.0 and 0.5
    chip.set(0x3000 + 4 * 6, 0x4000);
    chip.set(0x3200, 0);                                  // write address
    chip.set(0x3204, kEchoDelay);                         // read address: the sample written this long ago
    step(a, 0, 0, 0x8000 | 1 << 13 | 0x20 << 7, 0x2, 0);  // ACC = MIXS0
    step(a, 1, 0, 0, 0x4000, 0x8000);                     // into the ring, 16 bits
    step(a, 3, 0, 0, 0x2000, 0x8000 | 1 << 9);            // out of the ring, delayed
    step(a, 5, 0, 0x40, 0, 0);                            // MEMS0 = what was read
    step(a, 6, 0, 0x8000 | 1 << 13, 0x2, 0);              // ACC = MEMS0 x 0.5
    step(a, 7, 0, 0, 0x1000, 0);                          // EFREG0
    chip.set(0x2000, 0x0F00);                             // effect output 0 at level 15, pan 0
    p = {44'100.0 / 32, kAmplitude, "a 0.1 s burst, then its echo 0.25 s later at half the level"};
  } else {
    return false;
  }
  key_on(chip);
  return true;
}

std::vector<int16_t> render_patch(PatchChip& chip, const std::string& name, uint32_t samples) {
  std::vector<int16_t> out;
  out.reserve(2 * size_t{samples});
  for (uint32_t i = 0; i < samples; ++i) {
    if (name == "echo" && i == kBurstSamples) chip.set(0x0000, (chip.aica().reg(0) & ~0x4000u) | 0x8000);
    chip.sample(out);
  }
  return out;
}

void set_up_busy_channels(Aica& aica, std::vector<uint8_t>& wave) {
  const std::vector<uint8_t> nibbles = encode_adpcm(sine_cycle(4));
  std::memcpy(&wave[kAdpcmAt], nibbles.data(), nibbles.size());
  aica.write_register(0x2800, 2, 15);
  for (uint32_t c = 0; c < 64; ++c) {
    const uint32_t r = c * 0x80;
    auto set = [&](uint32_t o, uint32_t v) { aica.write_register(r + o, 2, v); };
    set(0x04, kAdpcmAt);
    set(0x08, 64);
    set(0x0C, 128);
    set(0x10, 31 | 8 << 6);
    set(0x14, 0x3C00 | 8 << 5);
    set(0x18, ((c % 4 + 14) & 15) << 11 | (c * 37) % 1024);  // octaves -2 to 1
    set(0x1C, 0x0A00 | 2 << 8 | 3 << 5 | 2 << 3 | 2);
    set(0x20, 0x80 | (c & 15));
    set(0x24, 0x0C00 | (c & 31));
    set(0x28, 0x0800 | 2);  // filter on, Q 2: never passed by
    for (uint32_t k = 0; k < 5; ++k) set(0x2C + 4 * k, 0x0400 + 0x300 * k);
    set(0x40, 20 << 8 | 10);
    set(0x44, 5 << 8 | 10);
    set(0x00, 0x4000 | 0x200 | 2 << 7);
  }
  aica.write_register(0x0000, 2, aica.reg(0) | 0x8000);
}

void set_up_full_dsp(Aica& aica) {
  aica.write_register(0x2804, 2, 1 << 13 | 0x100);
  for (uint32_t t = 0; t < 128; ++t) {
    aica.write_register(0x3000 + 4 * t, 2, 0x1000 + 16 * t);
    if (t < 64) aica.write_register(0x3200 + 4 * t, 2, 0x100 * t);
    const uint32_t input = t & 1 ? 0x20 + (t & 15) : t & 31;
    const uint32_t memory = (t & 1) ? (t & 2 ? 0x2000 : 0x4000) : 0;
    step(aica, t, (t & 127) << 9 | 0x100 | ((t + 5) & 127) << 1,
         0x8000 | (t & 3) << 13 | input << 7 | 0x40 | (t & 31) << 1,
         memory | 0x1000 | (t & 15) << 8 | 0x40 | (t & 3) << 4 | (t & 2 ? 0x8 : 0) | (t & 4 ? 0x1 : 0),
         (t & 8 ? 0x8000 : 0) | (t & 63) << 9 | (t & 16 ? 0x100 : 0));
  }
}

}  // namespace vesk

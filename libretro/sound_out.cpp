// The frame's sound handed to the frontend: mixed by the game's sound mode,
// then given at once through its batch or multi-channel function, or put in
// a shared buffer that its audio thread drains through audio_callback.

#include "libretro/sound_out.h"

#include <libretro.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <mutex>
#include <vector>

#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "libretro/frontend.h"
#include "libretro/libretro_extra.h"

namespace vesk {

namespace {

// Shared with the frontend's audio thread. The frontend may call the audio
// callback until the process ends, after every core and static object has
// gone, so the buffer and its mutex are made once and never destroyed.
struct AudioBuffer {
  // Guards every field below, for both the frame path and the audio thread.
  std::mutex mutex;
  // Interleaved frames of `channels` samples each: send_audio appends at the end and
  // audio_callback takes from the front.
  std::vector<int16_t> samples;
  // Changed only together with emptying samples (send_audio, reset_audio_buffer), so the stored
  // frames always have this width.
  uint32_t channels = 2;
  // The frontend's functions as the audio thread may call them.
  retro_multichannel_audio_t multichannel = nullptr;
  retro_audio_sample_batch_t batch = nullptr;
};

AudioBuffer& audio_buffer() {
  static AudioBuffer* const buffer = new AudioBuffer;
  return *buffer;
}

// Any count other than 4 is given to the frontend as stereo.
unsigned layout_of(uint32_t channels) { return channels == 4 ? kSpeakerLayoutQuad : kSpeakerLayoutStereo; }

// Saturates rather than wraps: 40,000 becomes 32,767 and -40,000 becomes -32,768.
int16_t limit16(int64_t value) { return int16_t(std::clamp<int64_t>(value, -32768, 32767)); }

void real_sleep(std::chrono::nanoseconds time) {
  // Split into whole seconds and a nanosecond remainder: 2 ms is {0, 2,000,000}.
  timespec left{time_t(time.count() / 1'000'000'000), long(time.count() % 1'000'000'000)};
  // On a signal nanosleep writes the time still left into `left`, so the loop sleeps only the
  // remainder; any other error ends the wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::atomic<AudioSleep>& audio_sleep() {
  // Atomic, so a test can swap the function while the audio thread loads it.
  static std::atomic<AudioSleep> sleep{real_sleep};
  return sleep;
}

}  // namespace

// Example: 0 dB gives 32,768, unity for the 15-bit shift in scale_sample; -6 dB gives 10^-0.3 x
// 32,768 = 16,422.9, rounded to 16,423.
int64_t level_gain(double db) { return std::llround(std::pow(10.0, db / 20.0) * 32768.0); }

// The product is taken in 64 bits so it cannot overflow before the shift; with gain 65,536 (twice
// unity) a sample of 20,000 gives 40,000, limited to 32,767.
int16_t scale_sample(int32_t sample, int64_t gain) { return limit16((int64_t{sample} * gain) >> 15); }

int16_t filter_sample(WooferFilter& f, int16_t input) {
  const double x = input;
  const double y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
  f.x2 = f.x1;
  f.x1 = x;
  f.y2 = f.y1;
  // The unrounded output is kept as feedback, so the filter's history carries no rounding.
  f.y1 = y;
  return int16_t(std::clamp(std::round(y), -32768.0, 32767.0));
}

uint32_t mix_hikaru(std::string_view mode, bool multichannel, int64_t gain, std::span<const int16_t> board0,
                    std::span<const int16_t> board1, std::vector<int16_t>& out) {
  out.clear();
  // Indexes past board 1's end read as silence, so a shorter board 1 stream is never read out of
  // bounds.
  auto b1 = [&](size_t i) -> int32_t { return i < board1.size() ? board1[i] : 0; };
  if (mode == "quad" && multichannel) {
    // One stereo pair per pass, so an odd trailing sample of board 0 is dropped; board 0 goes to
    // the front unscaled and board 1 scaled to the rear.
    for (size_t i = 1; i < board0.size(); i += 2) {
      out.push_back(board0[i - 1]);
      out.push_back(board0[i]);
      out.push_back(scale_sample(b1(i - 1), gain));
      out.push_back(scale_sample(b1(i), gain));
    }
    return 4;
  }
  // Each two-channel mode gives exactly one output sample per board 0 sample.
  out.reserve(board0.size());
  if (mode == "option") {
    for (size_t i = 0; i < board0.size(); ++i) out.push_back(int16_t(b1(i)));
  } else if (mode == "mix" || mode == "quad") {
    // Board 1's share is not limited on its own: only the sum is.
    for (size_t i = 0; i < board0.size(); ++i)
      out.push_back(limit16(int64_t{board0[i]} + ((int64_t{b1(i)} * gain) >> 15)));
  } else {
    out.assign(board0.begin(), board0.end());
  }
  return 2;
}

uint32_t mix_gaelco(std::string_view mode, bool multichannel, int64_t gain, WooferFilter& filter,
                    std::span<const int16_t> main, std::span<const int16_t> second,
                    std::vector<int16_t>& woofer, std::vector<int16_t>& out) {
  enum class Mix { main, woofer, both, four } mix = Mix::both;
  if (mode == "main") {
    mix = Mix::main;
  } else if (mode == "option") {
    mix = Mix::woofer;
  } else if (mode == "quad" && multichannel) {
    mix = Mix::four;
  }
  // Only these two modes run the filter, so in main and four modes its history does not advance.
  const bool filtered = mix == Mix::woofer || mix == Mix::both;
  woofer.clear();
  // The first channel of each second-board pair is doubled into a woofer pair: second {10, 20, 30,
  // 40} gives {w10, w10, w30, w30}, and an odd length rounds up to an even one.
  for (size_t k = 0; 2 * k < second.size(); ++k) {
    const int16_t w = filtered ? filter_sample(filter, second[2 * k]) : second[2 * k];
    woofer.push_back(w);
    woofer.push_back(w);
  }
  // Scaled after filtering, so the filter always sees the unscaled signal.
  for (int16_t& w : woofer) w = scale_sample(w, gain);
  out.clear();
  // Woofer samples past its end count as silence, as board 1 does in mix_hikaru.
  auto wf = [&](size_t i) -> int32_t { return i < woofer.size() ? woofer[i] : 0; };
  // The main stream alone sets the output length; an odd last main sample is dropped.
  for (size_t i = 1; i < main.size(); i += 2) {
    switch (mix) {
      case Mix::main:
        out.push_back(main[i - 1]);
        out.push_back(main[i]);
        break;
      case Mix::woofer:
        out.push_back(int16_t(wf(i - 1)));
        out.push_back(int16_t(wf(i)));
        break;
      case Mix::both:
        // Summed in 64 bits and limited once: 30,000 + 10,000 gives 32,767.
        out.push_back(limit16(int64_t{main[i - 1]} + wf(i - 1)));
        out.push_back(limit16(int64_t{main[i]} + wf(i)));
        break;
      case Mix::four:
        out.push_back(main[i - 1]);
        out.push_back(main[i]);
        out.push_back(int16_t(wf(i - 1)));
        out.push_back(int16_t(wf(i)));
        break;
    }
  }
  return mix == Mix::four ? 4 : 2;
}

void set_audio_sleep(AudioSleep sleep) { audio_sleep() = sleep ? sleep : real_sleep; }

retro_multichannel_audio_callback& multichannel_audio() {
  static retro_multichannel_audio_callback record{};
  return record;
}

void publish_audio_functions() {
  const retro_multichannel_audio_t multichannel = multichannel_audio().write;
  const retro_audio_sample_batch_t batch = frontend().audio_sample_batch;
  AudioBuffer& buffer = audio_buffer();
  std::lock_guard lock(buffer.mutex);
  buffer.multichannel = multichannel;
  buffer.batch = batch;
}

void forget_multichannel_audio() {
  multichannel_audio() = {};
  publish_audio_functions();
}

void reset_audio_buffer() {
  publish_audio_functions();
  AudioBuffer& buffer = audio_buffer();
  std::lock_guard lock(buffer.mutex);
  buffer.samples.clear();
  buffer.channels = 2;
}

size_t audio_buffer_frames() {
  AudioBuffer& buffer = audio_buffer();
  std::lock_guard lock(buffer.mutex);
  return buffer.samples.size() / buffer.channels;
}

void mix_sound(LibretroCore& core) {
  const CoreSettings& s = core.settings;
  // The four-channel modes use multi-channel only when the frontend gave a write function; without
  // one they fall back to stereo.
  const bool multichannel = multichannel_audio().write != nullptr;
  const int64_t gain = level_gain(s.option_level);
  // With no Hikaru board the Gaelco board is dereferenced, so one of the two must be present.
  if (core.hikaru) {
    core.channels = mix_hikaru(s.sound_mode, multichannel, gain, core.hikaru->sound_samples(0),
                               core.hikaru->sound_samples(1), core.samples);
  } else {
    core.channels = mix_gaelco(s.sound_mode, multichannel, gain, core.settings.woofer, core.gaelco->samples(),
                               core.gaelco->second_samples(), core.woofer_samples, core.samples);
  }
  core.samples_pending = true;
}

void send_audio(LibretroCore& core) {
  const uint32_t channels = core.channels;
  // Example: 7 samples at 2 channels lose the last one, leaving 3 frames.
  core.samples.resize(core.samples.size() - core.samples.size() % channels);  // whole frames only
  if (core.audio_thread) {
    AudioBuffer& buffer = audio_buffer();
    std::lock_guard lock(buffer.mutex);
    // A change of width discards the older frames rather than mix two widths in one buffer.
    if (buffer.channels != channels) {
      buffer.samples.clear();
      buffer.channels = channels;
    }
    buffer.samples.insert(buffer.samples.end(), core.samples.begin(), core.samples.end());
    const size_t limit = size_t{channels} * kAudioBufferFrames;
    // Past the limit the oldest frames are erased, so the newest ones are the ones kept when the
    // audio thread falls behind.
    if (buffer.samples.size() > limit)
      buffer.samples.erase(buffer.samples.begin(), buffer.samples.end() - std::ptrdiff_t(limit));
    return;
  }
  const retro_multichannel_audio_t multichannel = multichannel_audio().write;
  const retro_audio_sample_batch_t batch = frontend().audio_sample_batch;
  const size_t frames = core.samples.size() / channels;
  size_t done = 0;
  // A frontend may take fewer frames than offered, so the rest is offered again from where the
  // last call stopped.
  while (done < frames) {
    const int16_t* rest = core.samples.data() + done * channels;
    size_t taken = 0;
    if (multichannel) {
      // The multi-channel function is preferred whenever it exists, even for stereo.
      taken = multichannel(rest, frames - done, channels, layout_of(channels));
    } else if (batch) {
      taken = batch(rest, frames - done);
    } else {
      break;
    }
    if (taken == 0) break;  // the rest of this frame's sound is dropped
    // A count above what was offered is capped, so done never passes frames.
    done += std::min(taken, frames - done);
  }
}

void audio_callback() {
  // Room for the largest callback at four channels.
  int16_t local[kAudioCallbackFrames * 4];
  size_t frames = 0;
  uint32_t channels = 2;
  retro_multichannel_audio_t multichannel = nullptr;
  retro_audio_sample_batch_t batch = nullptr;
  {
    AudioBuffer& buffer = audio_buffer();
    std::lock_guard lock(buffer.mutex);
    channels = buffer.channels;
    multichannel = buffer.multichannel;
    batch = buffer.batch;
    // At most kAudioCallbackFrames whole frames per call; the rest stays for the next callback.
    frames = std::min(buffer.samples.size() / channels, kAudioCallbackFrames);
    std::copy_n(buffer.samples.begin(), frames * channels, local);
    // Copied out and erased under the lock, so send_audio can append while the frontend plays the
    // local copy.
    buffer.samples.erase(buffer.samples.begin(), buffer.samples.begin() + std::ptrdiff_t(frames * channels));
  }
  // The frontend's functions are called with the mutex released.
  if (frames == 0) {
    // Nothing yet: the audio thread waits a little rather than spin.
    audio_sleep().load()(kAudioIdleSleep);
    return;
  }
  // Four-channel frames left from a game that is gone are not handed to a
  // stereo batch, where they would play as noise at the wrong speed.
  if (multichannel) {
    multichannel(local, frames, channels, layout_of(channels));
  } else if (batch && channels == 2) {
    batch(local, frames);
  }
}

}  // namespace vesk

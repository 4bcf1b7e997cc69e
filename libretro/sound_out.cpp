// The frame's sound handed to the frontend: at once through its batch or
// multi-channel function, or into a shared buffer that its audio thread
// drains through audio_callback.

#include <libretro.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "hikaru/hikaru.h"
#include "libretro/core.h"
#include "libretro/frontend.h"
#include "libretro/libretro_extra.h"

namespace vesk {

namespace {

// Shared with the frontend's audio thread; outlives every core.
struct AudioBuffer {
  std::mutex mutex;
  std::vector<int16_t> samples;
  uint32_t channels = 2;
};

AudioBuffer& audio_buffer() {
  static AudioBuffer buffer;
  return buffer;
}

// One second at most, so that a frontend that stops draining cannot make it grow.
constexpr size_t kBufferFrames = 44100;
constexpr size_t kCallbackFrames = 1024;

unsigned layout_of(uint32_t channels) { return channels == 4 ? kSpeakerLayoutQuad : kSpeakerLayoutStereo; }

}  // namespace

retro_multichannel_audio_callback& multichannel_audio() {
  static retro_multichannel_audio_callback record{};
  return record;
}

void forget_multichannel_audio() { multichannel_audio() = {}; }

void reset_audio_buffer() {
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
  // The main stereo stream; the per-game sound modes, the second board and
  // the woofer join it with the sound mixing work.
  const std::vector<int16_t>& main = core.hikaru ? core.hikaru->sound_samples(0) : core.gaelco->samples();
  core.samples.assign(main.begin(), main.end());
  core.channels = 2;
  core.samples_pending = true;
}

void send_audio(LibretroCore& core) {
  const uint32_t channels = core.channels;
  core.samples.resize(core.samples.size() - core.samples.size() % channels);  // whole frames only
  if (core.audio_thread) {
    AudioBuffer& buffer = audio_buffer();
    std::lock_guard lock(buffer.mutex);
    if (buffer.channels != channels) {
      buffer.samples.clear();
      buffer.channels = channels;
    }
    buffer.samples.insert(buffer.samples.end(), core.samples.begin(), core.samples.end());
    const size_t limit = size_t{channels} * kBufferFrames;
    if (buffer.samples.size() > limit)
      buffer.samples.erase(buffer.samples.begin(), buffer.samples.end() - std::ptrdiff_t(limit));
    return;
  }
  const retro_multichannel_audio_t multichannel = multichannel_audio().write;
  const retro_audio_sample_batch_t batch = frontend().audio_sample_batch;
  const size_t frames = core.samples.size() / channels;
  size_t done = 0;
  while (done < frames) {
    const int16_t* rest = core.samples.data() + done * channels;
    size_t taken = 0;
    if (multichannel) {
      taken = multichannel(rest, frames - done, channels, layout_of(channels));
    } else if (batch) {
      taken = batch(rest, frames - done);
    } else {
      break;
    }
    if (taken == 0) break;  // the rest of this frame's sound is dropped
    done += taken;
  }
}

void audio_callback() {
  int16_t local[kCallbackFrames * 4];
  size_t frames = 0;
  uint32_t channels = 2;
  {
    AudioBuffer& buffer = audio_buffer();
    std::lock_guard lock(buffer.mutex);
    channels = buffer.channels;
    frames = std::min(buffer.samples.size() / channels, kCallbackFrames);
    std::copy_n(buffer.samples.begin(), frames * channels, local);
    buffer.samples.erase(buffer.samples.begin(), buffer.samples.begin() + std::ptrdiff_t(frames * channels));
  }
  if (frames == 0) {
    // Nothing yet: the audio thread waits a little rather than spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return;
  }
  if (const retro_multichannel_audio_t multichannel = multichannel_audio().write) {
    multichannel(local, frames, channels, layout_of(channels));
  } else if (const retro_audio_sample_batch_t batch = frontend().audio_sample_batch) {
    batch(local, frames);
  }
}

void stop_rumble(LibretroCore& core) {
  if (!core.set_rumble_state) return;
  for (unsigned port = 0; port < 2; ++port) {
    if (core.settings.last_strength[port] == 0) continue;
    core.set_rumble_state(port, RETRO_RUMBLE_STRONG, 0);
    core.set_rumble_state(port, RETRO_RUMBLE_WEAK, 0);
  }
}

}  // namespace vesk

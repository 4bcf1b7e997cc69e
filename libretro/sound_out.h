#pragma once

// The frame's sound as the frontend gets it: the two boards' streams mixed by
// the game's sound mode and level, the Gaelco woofer's low-pass, and the
// shared buffer that the frontend's audio thread drains. The mixes are plain
// functions of their inputs so that each rule can be checked on its own.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "libretro/woofer_filter.h"

namespace vesk {

// The level's gain in 1/32,768ths: 10^(dB / 20) x 32,768, rounded half away
// from zero (0 dB is 32,768; +12 dB is 130,452).
int64_t level_gain(double db);

// A sample times the gain, shifted right 15 bits, limited to 16 bits.
int16_t scale_sample(int32_t sample, int64_t gain);

// One woofer input through the filter: the output rounded half away from
// zero and limited to 16 bits; the filter keeps its last two inputs and
// outputs for the next call.
int16_t filter_sample(WooferFilter& filter, int16_t input);

// The Hikaru boards' streams (interleaved stereo; board 1 counts as silence
// beyond its end) mixed into `out` by the sound mode: "quad" with a
// multi-channel function gives four channels (board 1 scaled in the rear),
// "option" board 1 alone unscaled, "mix" (and "quad" without the function)
// board 0 plus scaled board 1 limited once after the sum, anything else board
// 0 alone. Returns the channel count, 2 or 4.
uint32_t mix_hikaru(std::string_view mode, bool multichannel, int64_t gain, std::span<const int16_t> board0,
                    std::span<const int16_t> board1, std::vector<int16_t>& out);

// A Gaelco board's main pair and second pair (whose first channel feeds the
// woofer) mixed into `out`: "main" the main pair alone, "option" the filtered
// woofer alone, "quad" with a multi-channel function four channels with the
// unfiltered woofer in the rear, anything else the main pair plus the
// filtered woofer. The woofer is scaled by the gain in every mode; the filter
// runs only in the modes that use it. `woofer` receives the woofer pairs.
// Returns the channel count.
uint32_t mix_gaelco(std::string_view mode, bool multichannel, int64_t gain, WooferFilter& filter,
                    std::span<const int16_t> main, std::span<const int16_t> second,
                    std::vector<int16_t>& woofer, std::vector<int16_t>& out);

// What the audio thread does when the buffer is empty: waits this long.
// Tests give a sleep of their own (null puts back the real one, which resumes
// after a signal until the whole time has passed).
using AudioSleep = void (*)(std::chrono::nanoseconds);
void set_audio_sleep(AudioSleep sleep);
inline constexpr std::chrono::milliseconds kAudioIdleSleep{2};

// The shared buffer's limit in frames (one second at 44,100 Hz) and the most
// frames one audio callback hands over.
inline constexpr size_t kAudioBufferFrames = 44100;
inline constexpr size_t kAudioCallbackFrames = 1024;

// Copies the frontend's batch and multi-channel functions for the audio
// thread, under the audio mutex: the audio thread never reads the frontend's
// records themselves, which the frontend's thread rewrites.
void publish_audio_functions();

}  // namespace vesk

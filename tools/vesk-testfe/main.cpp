// vesk-testfe [--frames N] [--system DIR] [--save DIR] [--gl | --vulkan] [--ppm FILE]
//             [--wav FILE] [--load-state FILE] [--save-state FILE] [--input SCRIPT] CORE CONTENT
//
// Loads the core and the content as a frontend would, restores the state in
// FILE when asked, runs N frames (1 unless told), saves a state to FILE when
// asked, and prints the core's log lines, on-screen messages and the frames
// it handed over. With --gl it gives the core an OpenGL core context (EGL
// pbuffer) and reads its framebuffer back after each valid frame; with
// --vulkan it makes the core's device on the system's Vulkan loader (the
// validation layers on when installed: any message makes the exit status 1)
// and reads the image handed over after each valid frame; --ppm writes the
// last such picture (binary PPM, rows from the top). --wav refuses
// the core's audio callback, so that the core hands its sound over in each
// frame, and writes the stereo samples it handed over to FILE (16-bit WAV at
// the core's sample rate); --input plays the pads' buttons and sticks from a
// script (input_script.h). Exits with 1
// when the core or the content does not load or a state cannot be restored
// or saved, 2 on a usage error.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/wav_writer.h"
#include "tools/vesk-testfe/input_script.h"
#include "tools/vesk-testfe/testfe.h"
#include "tools/vesk-testfe/testfe_vk.h"
#include "tools/vesk-testfe/vulkan_instance.h"

int main(int argc, char** argv) {
  unsigned frames = 1;
  vesk::testfe::Config config;
  const char* load_state = nullptr;
  const char* save_state = nullptr;
  const char* core = nullptr;
  const char* content = nullptr;
  const char* ppm = nullptr;
  const char* wav = nullptr;
  bool vulkan_mode = false;
  for (int k = 1; k < argc; ++k) {
    const bool has_value = k + 1 < argc;
    if (std::strcmp(argv[k], "--frames") == 0 && has_value) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[++k], &end, 10);
      if (*end != 0 || n > 1000000) return 2;
      frames = unsigned(n);
    } else if (std::strcmp(argv[k], "--system") == 0 && has_value) {
      config.system_directory = argv[++k];
    } else if (std::strcmp(argv[k], "--save") == 0 && has_value) {
      config.save_directory = argv[++k];
    } else if (std::strcmp(argv[k], "--load-state") == 0 && has_value) {
      load_state = argv[++k];
    } else if (std::strcmp(argv[k], "--save-state") == 0 && has_value) {
      save_state = argv[++k];
    } else if (std::strcmp(argv[k], "--input") == 0 && has_value) {
      const char* path = argv[++k];
      std::ifstream in(path, std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      std::string error;
      std::optional<vesk::testfe::InputScript> script;
      if (in.good() || in.eof()) script = vesk::testfe::parse_input_script(text, error);
      if (!in.is_open()) error = "cannot be read";
      if (!script) {
        std::fprintf(stderr, "ERROR: input script '%s': %s\n", path, error.c_str());
        return 2;
      }
      config.input = [s = std::move(*script)](unsigned frame, unsigned port, unsigned device, unsigned index,
                                              unsigned id) {
        return s.value(frame, port, device, index, id);
      };
    } else if (std::strcmp(argv[k], "--gl") == 0) {
      config.gl = true;
    } else if (std::strcmp(argv[k], "--vulkan") == 0) {
      vulkan_mode = true;
    } else if (std::strcmp(argv[k], "--ppm") == 0 && has_value) {
      ppm = argv[++k];
    } else if (std::strcmp(argv[k], "--wav") == 0 && has_value) {
      wav = argv[++k];
      config.accept_audio_callback = false;
    } else if (!core) {
      core = argv[k];
    } else if (!content) {
      content = argv[k];
    } else {
      return 2;
    }
  }
  if (!core || !content || (vulkan_mode && config.gl)) {
    std::fprintf(stderr,
                 "usage: vesk-testfe [--frames N] [--system DIR] [--save DIR] [--gl | --vulkan] [--ppm FILE] "
                 "[--wav FILE] "
                 "[--load-state FILE] [--save-state FILE] [--input SCRIPT] CORE CONTENT\n");
    return 2;
  }
  vesk::testfe::VulkanInstance vulkan;
  vesk::testfe::VulkanHost host;
  if (vulkan_mode) {
    std::string error;
    if (!vulkan.make_for(host, error)) {
      std::fprintf(stderr, "ERROR: %s\n", error.c_str());
      return 1;
    }
    host.read_pictures = true;
    config.vulkan = &host;
    config.preferred_context = RETRO_HW_CONTEXT_VULKAN;
  }
  vesk::testfe::TestFrontend fe(config);
  if (!fe.open(core)) {
    std::fprintf(stderr, "ERROR: %s\n", fe.error.c_str());
    return 1;
  }
  fe.attach();
  fe.api().init();
  const bool loaded = fe.load(content);
  bool states_ok = true;
  if (loaded && load_state) {
    const std::optional<vesk::Bytes> buffer = vesk::read_whole_file(load_state);
    states_ok = buffer && fe.load_state(*buffer);
    std::printf("state %s: %s\n", load_state, states_ok ? "restored" : "refused");
  }
  double sample_rate = 44'100;
  if (loaded) {
    retro_system_av_info av{};
    fe.api().get_system_av_info(&av);
    if (av.timing.sample_rate > 0) sample_rate = av.timing.sample_rate;
    fe.run_frames(frames);
  }
  if (loaded && save_state) {
    const std::optional<std::vector<uint8_t>> buffer = fe.save_state();
    std::ofstream out(save_state, std::ios::binary | std::ios::trunc);
    if (buffer) out.write(reinterpret_cast<const char*>(buffer->data()), std::streamsize(buffer->size()));
    const bool saved = buffer && out.good();
    std::printf("state %s: %s\n", save_state, saved ? "saved" : "not saved");
    states_ok = states_ok && saved;
  }
  if (loaded && !fe.error.empty()) std::fprintf(stderr, "ERROR: %s\n", fe.error.c_str());
  if (loaded) fe.unload();
  fe.api().deinit();
  vulkan.destroy_devices();
  for (const std::string& fault : host.faults)
    std::fprintf(stderr, "ERROR: the Vulkan interface: %s\n", fault.c_str());
  const bool vulkan_ok = vulkan.messages == 0 && host.faults.empty();
  for (const auto& line : fe.log) std::printf("log %d: %s", line.level, line.text.c_str());
  for (const auto& message : fe.messages)
    std::printf("message (%u frames): %s\n", message.frames, message.text.c_str());
  for (const auto& frame : fe.frames)
    std::printf("frame %ux%u%s\n", frame.width, frame.height, frame.has_data ? "" : " (no picture)");
  if (ppm) {
    const vesk::testfe::VideoFrame* last = nullptr;
    for (const auto& frame : fe.frames)
      if (!frame.pixels.empty()) last = &frame;
    if (!last) {
      std::fprintf(stderr, "ERROR: no picture was handed over\n");
      return 1;
    }
    std::FILE* file = std::fopen(ppm, "wb");
    if (!file) {
      std::fprintf(stderr, "ERROR: cannot write '%s'\n", ppm);
      return 1;
    }
    std::fprintf(file, "P6\n%u %u\n255\n", last->width, last->height);
    for (size_t k = 0; k < last->pixels.size(); k += 4) std::fwrite(&last->pixels[k], 1, 3, file);
    if (std::fclose(file) != 0) return 1;
  }
  if (wav) {
    vesk::WavWriter writer(wav, uint32_t(sample_rate + 0.5), 2);
    if (!writer.is_open()) {
      std::fprintf(stderr, "ERROR: cannot write '%s'\n", wav);
      return 1;
    }
    size_t written = 0;
    for (const auto& call : fe.audio_calls) {
      if (call.channels != 2) continue;
      writer.append(call.samples);
      written += call.samples.size() / 2;
    }
    std::printf("audio: %zu frames to %s\n", written, wav);
    // The recorder told a write that failed; the run is not a success.
    if (writer.failed()) return 1;
  }
  return loaded && states_ok && vulkan_ok ? 0 : 1;
}

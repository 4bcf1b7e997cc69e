#pragma once

// vesk-testfe: a libretro frontend for tests. It loads a core (dlopen, or the
// functions of a core linked into the test), records every environment call
// with its arguments decoded, answers as configured (options version,
// language, variables, preferred and accepted contexts, multi-channel audio,
// audio callback, rumble, log) and drives frames with a scripted input per
// frame. Without a graphics mode its pictures are recorded by size only; in
// its OpenGL mode it makes an OpenGL core context (EGL pbuffer on llvmpipe)
// and reads its framebuffer back after every valid frame; in its Vulkan mode
// a VulkanHost makes the core's device through the negotiation and takes the
// images the core hands over.

#include <libretro.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::testfe {

class GlHost;
class VulkanHost;

// The 25 exports.
struct CoreApi {
  unsigned (*api_version)(void) = nullptr;
  void (*init)(void) = nullptr;
  void (*deinit)(void) = nullptr;
  void (*set_environment)(retro_environment_t) = nullptr;
  void (*set_video_refresh)(retro_video_refresh_t) = nullptr;
  void (*set_audio_sample)(retro_audio_sample_t) = nullptr;
  void (*set_audio_sample_batch)(retro_audio_sample_batch_t) = nullptr;
  void (*set_input_poll)(retro_input_poll_t) = nullptr;
  void (*set_input_state)(retro_input_state_t) = nullptr;
  void (*set_controller_port_device)(unsigned, unsigned) = nullptr;
  void (*get_system_info)(retro_system_info*) = nullptr;
  void (*get_system_av_info)(retro_system_av_info*) = nullptr;
  unsigned (*get_region)(void) = nullptr;
  bool (*load_game)(const retro_game_info*) = nullptr;
  bool (*load_game_special)(unsigned, const retro_game_info*, size_t) = nullptr;
  void (*unload_game)(void) = nullptr;
  void (*run)(void) = nullptr;
  void (*reset)(void) = nullptr;
  size_t (*serialize_size)(void) = nullptr;
  bool (*serialize)(void*, size_t) = nullptr;
  bool (*unserialize)(const void*, size_t) = nullptr;
  void (*cheat_reset)(void) = nullptr;
  void (*cheat_set)(unsigned, bool, const char*) = nullptr;
  void* (*get_memory_data)(unsigned) = nullptr;
  size_t (*get_memory_size)(unsigned) = nullptr;
};

// The export names, in the order of CoreApi.
extern const char* const kExportNames[25];

struct Config {
  std::optional<unsigned> options_version = 2;  // none: the call fails
  std::optional<unsigned> language = 0;
  std::map<std::string, std::string> variables;
  bool variables_updated = false;  // answered once, then cleared
  std::optional<unsigned> preferred_context = RETRO_HW_CONTEXT_OPENGL_CORE;
  std::set<unsigned> accepted_contexts = {RETRO_HW_CONTEXT_OPENGL_CORE, RETRO_HW_CONTEXT_VULKAN};
  bool offer_multichannel = false;
  bool accept_audio_callback = true;
  bool give_log = true;
  bool give_rumble = true;
  // The highest negotiation interface version the frontend tells of (command
  // 73); none: the command is unknown, as in RetroArch before 1.15.
  std::optional<unsigned> negotiation_support = 2;
  // OpenGL mode: an accepted OpenGL context is made, reset and read back.
  bool gl = false;
  // Vulkan mode: an accepted Vulkan context is negotiated through this host
  // (the core's device made, unless the host ignores the negotiation) and
  // reset with its render interface. Without a host the caller plays that
  // part; `render_interface` is then what GET_HW_RENDER_INTERFACE hands over
  // (none: the call fails).
  VulkanHost* vulkan = nullptr;
  const retro_hw_render_interface* render_interface = nullptr;
  std::optional<std::string> system_directory;
  std::optional<std::string> save_directory;
  // The value of a read in frame n (counted from 0 at each run_frames).
  std::function<int16_t(unsigned frame, unsigned port, unsigned device, unsigned index, unsigned id)> input;
};

struct EnvCall {
  unsigned command = 0;
  bool answered = false;
  std::string decoded;  // the arguments as text
};

struct LogLine {
  int level = 0;
  std::string text;
};

struct Message {
  std::string text;
  unsigned frames = 0;
};

struct VideoFrame {
  bool has_data = false;
  unsigned width = 0, height = 0;
  size_t pitch = 0;
  // OpenGL mode: the frontend's framebuffer after a valid frame; Vulkan mode
  // with read_pictures: the image handed over; width x height RGBA8, rows
  // from the top.
  std::vector<uint8_t> pixels;
};

// A copy of one option definition as the frontend was given it.
struct OptionCopy {
  std::string key;
  std::optional<std::string> desc, info;
  std::vector<std::pair<std::string, std::optional<std::string>>> values;
  std::optional<std::string> default_value;
  bool operator==(const OptionCopy&) const = default;
};

struct OptionsRegistration {
  unsigned command = 0;  // 68 (v2), 54 (v1) or 16 (variables)
  std::vector<OptionCopy> us;
  std::optional<std::vector<OptionCopy>> local;                // none: a null local table
  std::vector<std::pair<std::string, std::string>> variables;  // command 16
};

struct Descriptor {
  unsigned port, device, index, id;
  std::string text;
  bool operator==(const Descriptor&) const = default;
};

class TestFrontend {
 public:
  explicit TestFrontend(Config config = {});
  ~TestFrontend();
  TestFrontend(const TestFrontend&) = delete;
  TestFrontend& operator=(const TestFrontend&) = delete;

  // Loads a core from a shared object: every export resolved and the API
  // version 1. False with `error` set otherwise. The object stays in the
  // process after close unless `unloadable`, as with frontends that never
  // unload a core (a core's process-wide objects, a locale made once or the
  // log sink, stay valid); an unloadable one leaves at close as RetroArch's
  // cores do when content closes.
  bool open(const std::string& path, bool unloadable = false);
  // dlclose of the opened core; its functions are then gone.
  void close();
  // Uses the functions of a core linked into the program.
  void use(const CoreApi& api) { api_ = api; }
  const CoreApi& api() const { return api_; }

  // retro_set_environment and the other callbacks, as a frontend does before retro_init.
  void attach();
  // retro_set_environment again with a callback that answers false to
  // everything (RetroArch 1.14 does this after loading).
  void attach_refusing_environment();
  bool load(const std::string& path);
  // Polls and runs `count` frames with the input script.
  void run_frames(unsigned count);
  // A state as a frontend keeps it: retro_serialize_size, then
  // retro_serialize into a buffer of that size. None when either fails.
  std::optional<std::vector<uint8_t>> save_state();
  bool load_state(const std::vector<uint8_t>& buffer);
  // Unloads as RetroArch does: the hardware context destroyed first.
  void unload();
  // Forgets what the core did (the calls, log, messages, pictures, sound,
  // rumble and requests below), their memory given back: a frontend that
  // goes on for many loads keeps none of it.
  void forget_records();

  Config config;
  std::string error;

  // What the core did.
  std::vector<EnvCall> env_calls;
  std::vector<LogLine> log;  // the lines of the core's own threads as the frontend's thread took them
  std::vector<Message> messages;
  std::vector<VideoFrame> frames;
  size_t audio_frames = 0;
  // The samples of every audio call in order, with its channel count and
  // speaker layout (2 and 0 for the stereo batch).
  struct AudioCall {
    std::vector<int16_t> samples;
    unsigned channels = 2, layout = 0;
  };
  std::vector<AudioCall> audio_calls;
  // Polls, pictures and sound in the order they came: "poll", "video WxH"
  // (" empty" without data), "audio". Tests add their stand-ins' calls.
  std::vector<std::string> timeline;
  unsigned polls = 0;
  std::vector<std::pair<std::string, bool>> option_display;  // SET_CORE_OPTIONS_DISPLAY in order
  std::vector<OptionsRegistration> registrations;
  std::vector<Descriptor> descriptors;  // the last SET_INPUT_DESCRIPTORS
  std::vector<std::vector<std::pair<std::string, unsigned>>> controller_info;
  std::vector<std::tuple<unsigned, unsigned, uint16_t>> rumble;  // port, motor, strength
  std::optional<retro_hw_render_callback> hw_render;             // the accepted request
  std::vector<unsigned> hw_requests;                             // context types asked for
  std::vector<retro_game_geometry> geometries;                   // SET_GEOMETRY in order
  bool negotiation_given = false;
  // The last negotiation interface given (the core keeps it alive).
  const retro_hw_render_context_negotiation_interface* negotiation = nullptr;
  unsigned negotiation_version = 0;
  retro_audio_callback audio_callback{};
  bool audio_callback_set = false;

  // Moves the lines the core told on its own threads into `log`; loading,
  // running frames and unloading do it too.
  void take_waiting_lines();
  // Log lines of a level, in order.
  std::vector<std::string> log_of(int level) const;
  // Commands called, in order.
  std::vector<unsigned> commands() const;

 private:
  bool environment(unsigned command, void* data);
  friend struct Callbacks;

  void* library_ = nullptr;
  GlHost* gl_ = nullptr;  // the process's OpenGL host once OpenGL was given
  CoreApi api_;
  unsigned frame_ = 0;
  std::string system_, save_;
};

}  // namespace vesk::testfe

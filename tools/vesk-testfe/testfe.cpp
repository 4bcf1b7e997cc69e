/*
 * Implements the test frontend: it loads a core's exports into a CoreApi, hands the core static
 * Callbacks that forward to the one active TestFrontend, and answers and records every environment
 * call as the Config says. Libretro callbacks carry no user pointer, so g_active routes them, and
 * each entry point that calls into the core sets g_active to itself first. Log lines from the
 * core's other threads wait in a shared queue until the frontend's thread merges them into `log`.
 * The expected order is open (or use), attach, the core's init, load, then run_frames and the
 * state calls, unload, and the core's deinit.
 */
#include "tools/vesk-testfe/testfe.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "libretro/libretro_extra.h"
#include "tools/vesk-testfe/testfe_gl.h"
#include "tools/vesk-testfe/testfe_vk.h"

namespace vesk::testfe {

// open writes the dlsym result for entry k into slot k of CoreApi, so this order must match
// CoreApi's fields exactly, or functions land in the wrong pointers.
const char* const kExportNames[25] = {
    "retro_api_version",
    "retro_init",
    "retro_deinit",
    "retro_set_environment",
    "retro_set_video_refresh",
    "retro_set_audio_sample",
    "retro_set_audio_sample_batch",
    "retro_set_input_poll",
    "retro_set_input_state",
    "retro_set_controller_port_device",
    "retro_get_system_info",
    "retro_get_system_av_info",
    "retro_get_region",
    "retro_load_game",
    "retro_load_game_special",
    "retro_unload_game",
    "retro_run",
    "retro_reset",
    "retro_serialize_size",
    "retro_serialize",
    "retro_unserialize",
    "retro_cheat_reset",
    "retro_cheat_set",
    "retro_get_memory_data",
    "retro_get_memory_size",
};

namespace {

// The frontend that every callback reaches. The constructor, attach, load, unload, run_frames,
// save_state and load_state each set it, so with several frontends the last one used gets the
// calls.
TestFrontend* g_active = nullptr;

// Lines the core tells on threads of its own (the board thread, a cabinet
// link's) wait here until the frontend's thread next calls into the core, as
// a frontend's log queues them: the records are that thread's alone, so a
// test reads them without racing the core's threads.
std::atomic<std::thread::id> g_frontend_thread;
// Guards g_waiting_lines, which core threads append to while the frontend's thread drains it.
std::mutex g_waiting_mutex;
std::vector<LogLine> g_waiting_lines;

// A null C string becomes none, so a missing description, label or default stays distinct from an
// empty one in the copies.
std::optional<std::string> text_of(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// Walks the definitions until a null key, and each one's values until a null value or the fixed
// array size; a null list gives an empty vector.
std::vector<OptionCopy> copy_v2(const retro_core_option_v2_definition* list) {
  std::vector<OptionCopy> copies;
  for (size_t k = 0; list && list[k].key; ++k) {
    OptionCopy c{
        list[k].key, text_of(list[k].desc), text_of(list[k].info), {}, text_of(list[k].default_value)};
    for (size_t i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && list[k].values[i].value; ++i)
      c.values.push_back({list[k].values[i].value, text_of(list[k].values[i].label)});
    copies.push_back(std::move(c));
  }
  return copies;
}

// The same copy as copy_v2 for the v1 definition layout.
std::vector<OptionCopy> copy_v1(const retro_core_option_definition* list) {
  std::vector<OptionCopy> copies;
  for (size_t k = 0; list && list[k].key; ++k) {
    OptionCopy c{
        list[k].key, text_of(list[k].desc), text_of(list[k].info), {}, text_of(list[k].default_value)};
    for (size_t i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && list[k].values[i].value; ++i)
      c.values.push_back({list[k].values[i].value, text_of(list[k].values[i].label)});
    copies.push_back(std::move(c));
  }
  return copies;
}

}  // namespace

// Static functions handed to the core as plain function pointers; as a friend it reaches the
// private environment handler, gl_ and frame_. Each one gives a neutral answer when no frontend is
// active.
struct Callbacks {
  static bool environment(unsigned command, void* data) {
    return g_active && g_active->environment(command, data);
  }
  // Installed by attach_refusing_environment: every call is recorded as unanswered with the text
  // "refused".
  static bool refuse(unsigned command, void* data) {
    if (g_active) g_active->env_calls.push_back({command, false, "refused"});
    return false;
  }
  static void log(retro_log_level level, const char* format, ...) {
    // Lines longer than the buffer are cut short by vsnprintf rather than overflowing it.
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A line from any thread other than the one that built the frontend only waits in the queue.
    // On the frontend's thread, waiting lines are merged first, so they come before the current
    // line in `log`.
    if (std::this_thread::get_id() != g_frontend_thread.load()) {
      std::lock_guard lock(g_waiting_mutex);
      g_waiting_lines.push_back({int(level), text});
      return;
    }
    if (!g_active) return;
    g_active->take_waiting_lines();
    g_active->log.push_back({int(level), text});
  }
  // has_data is true for any non-null data. Pixels are read back only for a hardware frame, from
  // the GL host or, when read_pictures is set, from the Vulkan host; software frames keep their
  // size only. A 320x240 call without data adds "video 320x240 empty" to the timeline.
  static void video(const void* data, unsigned width, unsigned height, size_t pitch) {
    if (!g_active) return;
    g_active->frames.push_back({data != nullptr, width, height, pitch, {}});
    if (data == RETRO_HW_FRAME_BUFFER_VALID && g_active->gl_) {
      g_active->frames.back().pixels = g_active->gl_->read(width, height);
    } else if (data == RETRO_HW_FRAME_BUFFER_VALID && g_active->config.vulkan &&
               g_active->config.vulkan->read_pictures) {
      g_active->frames.back().pixels = g_active->config.vulkan->read_last_image(width, height);
    }
    g_active->timeline.push_back("video " + std::to_string(width) + "x" + std::to_string(height) +
                                 (data ? "" : " empty"));
  }
  // The stereo batch: 2 samples per frame are copied, so 512 frames store 1024 samples. Returning
  // `frames` tells the core that all of them were taken.
  static size_t audio(const int16_t* samples, size_t frames) {
    if (!g_active) return frames;
    g_active->audio_frames += frames;
    g_active->audio_calls.push_back({std::vector<int16_t>(samples, samples + 2 * frames), 2, 0});
    g_active->timeline.push_back("audio");
    return frames;
  }
  static void poll() {
    if (!g_active) return;
    ++g_active->polls;
    g_active->timeline.push_back("poll");
  }
  // frame_ is the index within the current run_frames, so script frames start again at 0 on each
  // run. With no input function every read gives 0.
  static int16_t input(unsigned port, unsigned device, unsigned index, unsigned id) {
    if (!g_active || !g_active->config.input) return 0;
    return g_active->config.input(g_active->frame_, port, device, index, id);
  }
  // Every request is recorded as port, effect and strength, and each one reports success.
  static bool set_rumble(unsigned port, retro_rumble_effect effect, uint16_t strength) {
    if (g_active) g_active->rumble.emplace_back(port, unsigned(effect), strength);
    return true;
  }
  // Gives 0 when no GL host was made.
  static uintptr_t current_framebuffer() {
    return g_active && g_active->gl_ ? g_active->gl_->framebuffer() : 0;
  }
  static retro_proc_address_t proc_address(const char* name) {
    return reinterpret_cast<retro_proc_address_t>(GlHost::proc_address(name));
  }
  // Copies channels × frames samples, e.g. 6 channels of 256 frames store 1536. Unlike the stereo
  // batch, it adds nothing to the timeline.
  static size_t multichannel(const int16_t* samples, size_t frames, unsigned channels, unsigned layout) {
    if (!g_active) return frames;
    g_active->audio_frames += frames;
    g_active->audio_calls.push_back(
        {std::vector<int16_t>(samples, samples + channels * frames), channels, layout});
    return frames;
  }
};

// The building thread becomes the frontend's thread. Log lines from every other thread are queued.
TestFrontend::TestFrontend(Config c) : config(std::move(c)) {
  g_active = this;
  g_frontend_thread = std::this_thread::get_id();
}

// Appends the queued lines in arrival order, then empties the queue under the same lock.
void TestFrontend::take_waiting_lines() {
  std::lock_guard lock(g_waiting_mutex);
  log.insert(log.end(), g_waiting_lines.begin(), g_waiting_lines.end());
  g_waiting_lines.clear();
}

// Clears g_active only if it still points here, so a frontend made later stays active.
TestFrontend::~TestFrontend() {
  if (g_active == this) g_active = nullptr;
  close();
}

// api_ is reset to all null pointers, because the core's functions are gone once the library is
// closed.
void TestFrontend::close() {
  if (library_) dlclose(library_);
  library_ = nullptr;
  api_ = CoreApi{};
}

// RTLD_NODELETE keeps the object mapped after dlclose unless `unloadable` is set.
bool TestFrontend::open(const std::string& path, bool unloadable) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (unloadable ? 0 : RTLD_NODELETE));
  if (!library_) {
    error = dlerror();
    return false;
  }
  // Treats CoreApi as an array of 25 function pointers, which the static_assert checks. The first
  // export not found is named in `error`.
  void** slots = reinterpret_cast<void**>(&api_);
  static_assert(sizeof(CoreApi) == 25 * sizeof(void*));
  for (size_t k = 0; k < 25; ++k) {
    slots[k] = dlsym(library_, kExportNames[k]);
    if (!slots[k]) {
      error = std::string("missing export ") + kExportNames[k];
      return false;
    }
  }
  // The version is checked only after every export has been resolved.
  if (api_.api_version() != RETRO_API_VERSION) {
    error = "API version " + std::to_string(api_.api_version());
    return false;
  }
  return true;
}

// Sets g_active first, so environment calls the core makes inside these setters are already routed
// here.
void TestFrontend::attach() {
  g_active = this;
  api_.set_environment(Callbacks::environment);
  api_.set_video_refresh(Callbacks::video);
  api_.set_audio_sample_batch(Callbacks::audio);
  api_.set_input_poll(Callbacks::poll);
  api_.set_input_state(Callbacks::input);
}

void TestFrontend::attach_refusing_environment() { api_.set_environment(Callbacks::refuse); }

bool TestFrontend::load(const std::string& path) {
  g_active = this;
  // Only the path is passed, with no data and a size of 0, so the core reads the file itself.
  retro_game_info info{path.c_str(), nullptr, 0, nullptr};
  const bool loaded = api_.load_game(&info);
  take_waiting_lines();
  if (!loaded) return false;
  // The GL context is made only in OpenGL mode when the accepted request was for an OpenGL core
  // context. A core reporting at most 320x240 gets a 640x480 framebuffer, while 1024x768 is kept
  // as reported.
  if (config.gl && hw_render && hw_render->context_type == RETRO_HW_CONTEXT_OPENGL_CORE) {
    // The framebuffer holds the largest picture, as a frontend sizes it.
    retro_system_av_info av{};
    api_.get_system_av_info(&av);
    std::string failure;
    gl_ = &GlHost::shared();
    if (!gl_->make(std::max(av.geometry.max_width, 640u), std::max(av.geometry.max_height, 480u), failure)) {
      error = "OpenGL: " + failure;
      gl_ = nullptr;
      // A failed context still counts as loaded content: true is returned with `error` set and no
      // GL host.
      return true;
    }
    hw_render->context_reset();
  }
  // The negotiation pointer may be null if the core gave none. The render interface is stored
  // before context_reset, so that GET_HW_RENDER_INTERFACE inside the reset can hand it over.
  if (config.vulkan && hw_render && hw_render->context_type == RETRO_HW_CONTEXT_VULKAN) {
    config.vulkan->negotiate(negotiation);
    config.render_interface = config.vulkan->render_interface();
    hw_render->context_reset();
  }
  return true;
}

void TestFrontend::unload() {
  g_active = this;
  // The core's context_destroy runs before unload_game, and only when a GL context was made or a
  // Vulkan host is configured.
  if (hw_render && hw_render->context_destroy && (gl_ || config.vulkan)) hw_render->context_destroy();
  api_.unload_game();
  take_waiting_lines();
}

// Assigning empty values releases the memory. descriptors, controller_info, hw_render and the
// negotiation fields are kept.
void TestFrontend::forget_records() {
  env_calls = {};
  log = {};
  messages = {};
  frames = {};
  audio_frames = 0;
  audio_calls = {};
  timeline = {};
  polls = 0;
  option_display = {};
  registrations = {};
  rumble = {};
  hw_requests = {};
  geometries = {};
}

// A size of 0 or a failed serialize gives none. The buffer starts zero-filled.
std::optional<std::vector<uint8_t>> TestFrontend::save_state() {
  g_active = this;
  const size_t size = api_.serialize_size();
  if (size == 0) return std::nullopt;
  std::vector<uint8_t> buffer(size, 0);
  if (!api_.serialize(buffer.data(), buffer.size())) return std::nullopt;
  return buffer;
}

bool TestFrontend::load_state(const std::vector<uint8_t>& buffer) {
  g_active = this;
  return api_.unserialize(buffer.data(), buffer.size());
}

void TestFrontend::run_frames(unsigned count) {
  g_active = this;
  // frame_ restarts at 0 on every call, and lines queued by the core's threads are taken after
  // each frame.
  for (frame_ = 0; frame_ < count; ++frame_) {
    api_.run();
    take_waiting_lines();
  }
}

// Returns the text of each line at that exact level, in the order the lines were logged.
std::vector<std::string> TestFrontend::log_of(int level) const {
  std::vector<std::string> lines;
  for (const LogLine& line : log)
    if (line.level == level) lines.push_back(line.text);
  return lines;
}

std::vector<unsigned> TestFrontend::commands() const {
  std::vector<unsigned> list;
  for (const EnvCall& call : env_calls) list.push_back(call.command);
  return list;
}

// `answer` records each call exactly once, with its result and decoded text, and returns that
// result.
bool TestFrontend::environment(unsigned command, void* data) {
  EnvCall call{command, false, ""};
  auto answer = [&](bool result, std::string decoded) {
    call.answered = result;
    call.decoded = std::move(decoded);
    env_calls.push_back(call);
    return result;
  };
  switch (command) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
      if (!config.give_log) return answer(false, "log refused");
      static_cast<retro_log_callback*>(data)->log = Callbacks::log;
      return answer(true, "log given");
    case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
      // Always accepted; only the flag's value is recorded.
      return answer(true, *static_cast<bool*>(data) ? "no game: true" : "no game: false");
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
      if (!config.options_version) return answer(false, "no options version");
      *static_cast<unsigned*>(data) = *config.options_version;
      return answer(true, "options version " + std::to_string(*config.options_version));
    case RETRO_ENVIRONMENT_GET_LANGUAGE:
      if (!config.language) return answer(false, "no language");
      *static_cast<unsigned*>(data) = *config.language;
      return answer(true, "language " + std::to_string(*config.language));
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL: {
      auto* intl = static_cast<retro_core_options_v2_intl*>(data);
      // A null `us` table gives an empty list, and a null local table leaves `local` as none.
      OptionsRegistration r{command, copy_v2(intl->us ? intl->us->definitions : nullptr), std::nullopt, {}};
      if (intl->local) r.local = copy_v2(intl->local->definitions);
      registrations.push_back(std::move(r));
      return answer(true, "options v2");
    }
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL: {
      auto* intl = static_cast<retro_core_options_intl*>(data);
      OptionsRegistration r{command, copy_v1(intl->us), std::nullopt, {}};
      if (intl->local) r.local = copy_v1(intl->local);
      registrations.push_back(std::move(r));
      return answer(true, "options v1");
    }
    case RETRO_ENVIRONMENT_SET_VARIABLES: {
      OptionsRegistration r{command, {}, std::nullopt, {}};
      // Reads key and value pairs until a null key.
      for (auto* v = static_cast<const retro_variable*>(data); v->key; ++v)
        r.variables.push_back({v->key, v->value});
      registrations.push_back(std::move(r));
      return answer(true, "variables");
    }
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY: {
      auto* display = static_cast<retro_core_option_display*>(data);
      option_display.push_back({display->key, display->visible});
      return answer(true, std::string(display->key) + (display->visible ? " shown" : " hidden"));
    }
    case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO: {
      std::vector<std::vector<std::pair<std::string, unsigned>>> ports;
      // Reads ports until one has null types, and replaces any earlier controller info.
      for (auto* p = static_cast<const retro_controller_info*>(data); p->types; ++p) {
        std::vector<std::pair<std::string, unsigned>> types;
        for (unsigned k = 0; k < p->num_types; ++k) types.push_back({p->types[k].desc, p->types[k].id});
        ports.push_back(types);
      }
      controller_info = ports;
      return answer(true, std::to_string(ports.size()) + " ports");
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
      auto* variable = static_cast<retro_variable*>(data);
      auto found = config.variables.find(variable->key);
      if (found == config.variables.end()) return answer(false, std::string(variable->key) + " unset");
      // The value points into config.variables, so it stays valid until that entry is changed or
      // erased.
      variable->value = found->second.c_str();
      return answer(true, std::string(variable->key) + " = " + found->second);
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE: {
      *static_cast<bool*>(data) = config.variables_updated;
      const bool updated = config.variables_updated;
      config.variables_updated = false;
      return answer(true, updated ? "updated" : "not updated");
    }
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY: {
      const std::optional<std::string>& folder =
          command == RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY ? config.system_directory : config.save_directory;
      // The answer points into system_ or save_, so it outlives the call and stays valid until the
      // same folder is asked for again.
      std::string& kept = command == RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY ? system_ : save_;
      if (!folder) return answer(false, "no folder");
      kept = *folder;
      *static_cast<const char**>(data) = kept.c_str();
      return answer(true, kept);
    }
    case RETRO_ENVIRONMENT_SET_MESSAGE: {
      auto* message = static_cast<const retro_message*>(data);
      messages.push_back({message->msg, message->frames});
      return answer(true, message->msg);
    }
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
      return answer(true, "pixel format " + std::to_string(*static_cast<unsigned*>(data)));
    case RETRO_ENVIRONMENT_GET_PREFERRED_HW_RENDER:
      if (!config.preferred_context) return answer(false, "no preference");
      *static_cast<unsigned*>(data) = *config.preferred_context;
      return answer(true, "preferred " + std::to_string(*config.preferred_context));
    case RETRO_ENVIRONMENT_SET_HW_RENDER: {
      auto* request = static_cast<retro_hw_render_callback*>(data);
      // Every requested type is recorded, including refused ones.
      hw_requests.push_back(request->context_type);
      if (!config.accepted_contexts.count(request->context_type))
        return answer(false, "context " + std::to_string(request->context_type) + " refused");
      // The callbacks are filled into the core's own request before the copy below, so both the
      // core and hw_render hold them.
      if (config.gl && request->context_type == RETRO_HW_CONTEXT_OPENGL_CORE) {
        // The frontend fills these in the core's own request.
        request->get_current_framebuffer = Callbacks::current_framebuffer;
        request->get_proc_address = Callbacks::proc_address;
      }
      hw_render = *request;
      return answer(true, "context " + std::to_string(request->context_type) + " accepted");
    }
    case RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE: {
      auto* interface = static_cast<const retro_hw_render_context_negotiation_interface*>(data);
      negotiation_given = true;
      // Only the pointer is kept; a later call replaces it.
      negotiation = interface;
      negotiation_version = interface->interface_version;
      return answer(true, "negotiation version " + std::to_string(interface->interface_version));
    }
    case 73: {  // which negotiation interface version the frontend takes
      if (!config.negotiation_support) return answer(false, "unknown command 73");
      auto* support = static_cast<unsigned*>(data);
      // The configured version is written into the second unsigned of the data.
      support[1] = *config.negotiation_support;
      return answer(true, "negotiation support " + std::to_string(*config.negotiation_support));
    }
    case RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE:
      if (!config.render_interface) return answer(false, "no render interface");
      *static_cast<const retro_hw_render_interface**>(data) = config.render_interface;
      return answer(true, "render interface type " + std::to_string(config.render_interface->interface_type));
    case RETRO_ENVIRONMENT_SET_GEOMETRY: {
      const auto* geometry = static_cast<const retro_game_geometry*>(data);
      geometries.push_back(*geometry);
      return answer(true, "geometry " + std::to_string(geometry->base_width) + "x" +
                              std::to_string(geometry->base_height));
    }
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS: {
      // Cleared first, so only the most recent descriptor list is kept.
      descriptors.clear();
      for (auto* d = static_cast<const retro_input_descriptor*>(data); d->description; ++d)
        descriptors.push_back({d->port, d->device, d->index, d->id, d->description});
      return answer(true, std::to_string(descriptors.size()) + " descriptors");
    }
    case RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE:
      if (!config.give_rumble) return answer(false, "no rumble");
      static_cast<retro_rumble_interface*>(data)->set_rumble_state = Callbacks::set_rumble;
      return answer(true, "rumble given");
    case RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK:
      // main turns this off for --wav, so the core hands its sound over through the batch
      // callback.
      if (!config.accept_audio_callback) return answer(false, "audio callback refused");
      audio_callback = *static_cast<retro_audio_callback*>(data);
      audio_callback_set = true;
      return answer(true, "audio callback set");
    case kRetroEnvironmentGetMultichannelAudio:
      if (!config.offer_multichannel) return answer(false, "no multi-channel audio");
      static_cast<retro_multichannel_audio_callback*>(data)->write = Callbacks::multichannel;
      return answer(true, "multi-channel audio given");
    // Unknown commands are answered false and recorded with their number.
    default:
      return answer(false, "unknown command " + std::to_string(command));
  }
}

}  // namespace vesk::testfe

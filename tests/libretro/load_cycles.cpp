// vesk-load-cycles [--cycles N] [--frames F] [--context kept|each|none|vulkan]
//                  [--set bootrom|atvtrack|smashdrv] [--reopen] [--trim]
//                  [--smaps DIR] CORE
//
// A frontend with a playlist loads and unloads many games in one process.
// This program does the same with a homebrew set (the test BIOS's "bootrom"
// unless told, or a homebrew Gaelco set of either shape): it opens the core
// through dlopen (unloadable, as RetroArch opens it), calls retro_init, then
// N times (10 unless told) loads the set, runs F frames (30 unless told) and
// unloads it, and prints which allocator it counts ("allocator: glibc" or
// "allocator: sanitizer") and after each cycle what the process holds:
//
//   cycle K rss KB in-use KB arena KB free KB mappings M descriptors D threads T
//
// rss is the resident size; in-use is what the allocator has handed out and
// not had back (mallinfo2's uordblks plus its mapped blocks; under a
// sanitizer, its allocator's count), arena is what it holds from the system,
// free is what of that it holds unused; mappings, descriptors and threads
// count the lines of /proc/self/maps and the entries of /proc/self/fd and
// /proc/self/task. glibc's per-thread caches keep freed blocks that
// mallinfo2 counts as in use: GLIBC_TUNABLES=glibc.malloc.tcache_count=0
// makes in-use exact. With an OpenGL context, a line before it tells the
// objects left in the context after the unload:
//
//   left in the context: textures N buffers N framebuffers N ...
//
// With --smaps the process's /proc/self/smaps is copied to DIR/cycle-K after
// each cycle, to tell which mappings grow.
//
// The graphics context: "kept" makes one OpenGL context (llvmpipe behind an
// EGL pbuffer) at the first load and keeps it, as a frontend keeps its video
// driver; "each" destroys it after every unload and makes a new one at the
// next load; "none" accepts OpenGL but never makes the context, so the board
// is built and destroyed but no drawing is made and no frame runs; "vulkan"
// gives the core a Vulkan device on the system's loader (lavapipe). With
// --reopen each cycle is also retro_deinit, dlclose, dlopen and retro_init,
// as RetroArch does when content closes; --trim calls malloc_trim(0) after
// every unload, which gives back what the allocator holds free.
//
// Exits with 1 when the core or the set does not load, 2 on a usage error.

#include <GL/glew.h>
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#include <sanitizer/allocator_interface.h>
#define VESK_SANITIZER_HEAP 1
#endif
#endif

#include "hikaru/boot_fixture.h"
#include "support/gaelco_sets.h"
#include "tools/vesk-testfe/testfe.h"
#include "tools/vesk-testfe/testfe_gl.h"
#include "tools/vesk-testfe/testfe_vk.h"
#include "tools/vesk-testfe/vulkan_instance.h"

namespace {

size_t count_entries(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return 0;
  size_t count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

size_t count_lines(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (!file) return 0;
  size_t count = 0;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) count += c == '\n';
  std::fclose(file);
  return count;
}

size_t resident_kb() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(file, "%lu %lu", &size, &resident);
  std::fclose(file);
  return read == 2 ? resident * size_t(sysconf(_SC_PAGESIZE)) / 1024 : 0;
}

void report(unsigned cycle) {
  const struct mallinfo2 info = mallinfo2();
#ifdef VESK_SANITIZER_HEAP
  // The sanitizer's allocator serves every malloc; glibc's arenas stay empty.
  const size_t in_use = __sanitizer_get_current_allocated_bytes();
#else
  const size_t in_use = info.uordblks + info.hblkhd;
#endif
  std::printf(
      "cycle %u rss %zu KB in-use %zu KB arena %zu KB free %zu KB mappings %zu descriptors %zu threads %zu\n",
      cycle, resident_kb(), in_use / 1024, (info.arena + info.hblkhd) / 1024, info.fordblks / 1024,
      count_lines("/proc/self/maps"), count_entries("/proc/self/fd"), count_entries("/proc/self/task"));
  std::fflush(stdout);
}

// The OpenGL objects alive in the current context, by kind: names 1 to
// 65535 asked about (Mesa hands out the lowest free names).
std::string gl_objects() {
  struct Kind {
    const char* name;
    GLboolean (*is)(GLuint);
  };
  const Kind kinds[] = {{"textures", [](GLuint n) { return glIsTexture(n); }},
                        {"buffers", [](GLuint n) { return glIsBuffer(n); }},
                        {"framebuffers", [](GLuint n) { return glIsFramebuffer(n); }},
                        {"renderbuffers", [](GLuint n) { return glIsRenderbuffer(n); }},
                        {"vertex-arrays", [](GLuint n) { return glIsVertexArray(n); }},
                        {"samplers", [](GLuint n) { return glIsSampler(n); }},
                        {"programs", [](GLuint n) { return glIsProgram(n); }},
                        {"shaders", [](GLuint n) { return glIsShader(n); }},
                        {"queries", [](GLuint n) { return glIsQuery(n); }}};
  std::string text;
  for (const Kind& kind : kinds) {
    unsigned count = 0;
    for (GLuint n = 1; n < 65536; ++n) count += kind.is(n) ? 1 : 0;
    text += std::string(text.empty() ? "" : " ") + kind.name + " " + std::to_string(count);
  }
  return text;
}

bool parse_count(const char* text, unsigned& value) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (*end != 0 || n > 100000) return false;
  value = unsigned(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned cycles = 10, frames = 30;
  std::string context = "kept";
  std::string set = "bootrom";
  bool reopen = false, trim = false;
  const char* smaps = nullptr;
  const char* core = nullptr;
  for (int k = 1; k < argc; ++k) {
    const bool has_value = k + 1 < argc;
    if (std::strcmp(argv[k], "--cycles") == 0 && has_value) {
      if (!parse_count(argv[++k], cycles)) return 2;
    } else if (std::strcmp(argv[k], "--frames") == 0 && has_value) {
      if (!parse_count(argv[++k], frames)) return 2;
    } else if (std::strcmp(argv[k], "--context") == 0 && has_value) {
      context = argv[++k];
    } else if (std::strcmp(argv[k], "--set") == 0 && has_value) {
      set = argv[++k];
    } else if (std::strcmp(argv[k], "--smaps") == 0 && has_value) {
      smaps = argv[++k];
    } else if (std::strcmp(argv[k], "--reopen") == 0) {
      reopen = true;
    } else if (std::strcmp(argv[k], "--trim") == 0) {
      trim = true;
    } else if (!core) {
      core = argv[k];
    } else {
      return 2;
    }
  }
  const bool gaelco = set == "atvtrack" || set == "smashdrv";
  if (!core || (context != "kept" && context != "each" && context != "none" && context != "vulkan") ||
      (set != "bootrom" && !gaelco)) {
    std::fprintf(stderr,
                 "usage: vesk-load-cycles [--cycles N] [--frames F] [--context kept|each|none|vulkan] "
                 "[--set bootrom|atvtrack|smashdrv] [--reopen] [--trim] [--smaps DIR] CORE\n");
    return 2;
  }
  const vesk::test::BootromSets sets{vesk::test::SetForm::zip};
  if (sets.written.empty()) return 1;
  std::string content = sets.content;
  if (gaelco) {
    const std::string program = std::string(VESK_GAELCO_PROGRAMS) + "/release_and_tone_" +
                                (set == "atvtrack" ? "nand" : "nor") + ".bin";
    const std::optional<vesk::Bytes> bytes = vesk::read_whole_file(program);
    if (!bytes) {
      std::fprintf(stderr, "ERROR: no program %s\n", program.c_str());
      return 1;
    }
    content = vesk::test::write_gaelco_set(sets.dir.path() / "gaelco", set, *bytes).string();
  }

  vesk::testfe::Config config;
  config.system_directory = sets.system.string();
  config.save_directory = (sets.dir.path() / "saves").string();
  config.gl = context == "kept" || context == "each";
  vesk::testfe::VulkanInstance vulkan;
  vesk::testfe::VulkanHost host;
  if (context == "vulkan") {
    std::string error;
    if (!vulkan.make_for(host, error)) {
      std::fprintf(stderr, "ERROR: %s\n", error.c_str());
      return 1;
    }
    config.vulkan = &host;
    config.preferred_context = RETRO_HW_CONTEXT_VULKAN;
  } else {
    config.variables["vesk_renderer"] = "opengl";
  }

  vesk::testfe::TestFrontend fe(config);
  auto start = [&] {
    if (!fe.open(core, true)) {
      std::fprintf(stderr, "ERROR: %s\n", fe.error.c_str());
      return false;
    }
    fe.attach();
    fe.api().init();
    return true;
  };
  if (!start()) return 1;
#ifdef VESK_SANITIZER_HEAP
  std::printf("allocator: sanitizer\n");
#else
  std::printf("allocator: glibc\n");
#endif
  report(0);
  for (unsigned cycle = 1; cycle <= cycles; ++cycle) {
    if (!fe.load(content) || !fe.error.empty()) {
      std::fprintf(stderr, "ERROR: cycle %u: the set did not load %s\n", cycle, fe.error.c_str());
      return 1;
    }
    fe.run_frames(frames);
    fe.unload();
    // What the frontend recorded goes (a picture read back is 1.2 MB), so
    // that only the core's and the drivers' memory is counted.
    fe.forget_records();
    if (config.gl) std::printf("left in the context: %s\n", gl_objects().c_str());
    if (context == "each") vesk::testfe::GlHost::shared().drop();
    if (context == "vulkan") {
      vulkan.destroy_devices();
      host.images.clear();
      host.images.shrink_to_fit();
    }
    if (reopen) {
      fe.api().deinit();
      fe.close();
      if (!start()) return 1;
    }
    if (trim) malloc_trim(0);
    report(cycle);
    if (smaps) {
      // /proc files tell no size: they are read to the end, not copied.
      std::ifstream in("/proc/self/smaps");
      const std::string path = std::string(smaps) + "/cycle-" + std::to_string(cycle);
      std::ofstream out(path, std::ios::trunc);
      out << in.rdbuf();
      if (!out.good()) {
        std::fprintf(stderr, "ERROR: %s cannot be written\n", path.c_str());
        return 1;
      }
    }
  }
  fe.api().deinit();
  return 0;
}
